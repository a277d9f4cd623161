// Where the browser's clipboard or a browser drag may go: into the list's content or a row of it,
// or onto a tree node; and dropping a browser drag there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BrowseFiles.h"

class TVirtualListItems;

// What a paste or a drop brings.
struct TPasteSource {
    // The folder of the files, or the file of the entries.
    std::string Folder;
    std::vector<std::string> Names;
    // The browser kind of the entries (0: none of its own).
    std::uint8_t EntryKind = 0;
    // Copying, not moving: into the source's own folder or file only copying is allowed.
    bool CopyMode = false;
    bool Entries = false;
};

// What the list shows, as the checks see it.
struct TPasteList {
    std::uint8_t Content = 0;
    // The folder shown (contents bcFolder), and the file whose entries are shown.
    std::string Location;
    std::string CurrentFile;
    const TVirtualListItems *Items = nullptr;
};

// Whether Source may go into the list: into an entry content (the file shown), onto a file row of
// a folder whose kind takes the entries, onto a drive row, or into the folder shown or onto a
// folder row. Row is the row under the mouse (-1: none); it comes back as the row the paste goes
// to, or -1 when it goes into the content itself. Target: the file or folder it goes to (a drive
// as "X:\").
bool CanPasteToList(const TPasteSource &Source, const TPasteList &List, std::string &Target, int &Row);
// Whether Source may go onto a tree node of NodeIcon whose path is NodePath: entries onto a file of
// their kind (a formula file also takes entries of no kind), files onto a folder or a drive.
bool CanPasteToNode(const TPasteSource &Source, const std::string &NodePath, int NodeIcon,
                    std::string &Target);

// Drops Source into Target (a file for entries, a folder for files) inside one file-manager update
// bracket: entries are copied or moved into the target file (those of a fractal or .map file
// always copied), files copied or moved into the target folder, asking Confirm about clashes.
// Returns false when the user cancelled.
bool DropBrowseItems(const TPasteSource &Source, const std::string &Target, const TBrowseConfirm &Confirm);

// Tells the file manager that Folder (and Other, when given) changed, in one notification.
void ReportFolderChanged(const std::string &Folder, const std::string &Other);
