// What the browser puts on the clipboard for files: the "fileinfo" parameter text that other
// browser windows read back (cut or copied, the folder and the names), and the list of full paths
// in the platform's dropped-files form, so that other programs and windows can take the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Files of one folder, cut or copied.
struct TClipboardFiles {
    bool Cut = false;
    std::string Container; // without a trailing backslash
    std::vector<std::string> Items;
};

// The "fileinfo" entry with its "files" section.
std::string FilesClipboardText(const TClipboardFiles &Files);
// Reads a text written by FilesClipboardText; false (and Files empty) when its first section is
// not "files" or the text cannot be read.
bool ReadFilesClipboardText(const std::string &Text, TClipboardFiles &Files);

// The block of the dropped-files clipboard format for the full paths of the items: the DROPFILES
// header, each path with its terminator, and an empty path at the end (ANSI names).
std::vector<std::uint8_t> DropFilesBlock(const TClipboardFiles &Files);

// Puts the files on the clipboard in both forms at once (the text as the clipboard manager's
// kind for files), so that a paste anywhere sees one consistent content.
void CopyFilesToClipboard(const TClipboardFiles &Files);

// The browser kind that clipboard entries of the clipboard kind paste as, with the filter kind
// deciding for collections of no kind of their own; 0 when they do not paste as entries.
std::uint8_t PastedEntryKind(std::uint8_t ClipboardKind, std::uint8_t FilterKind);
// The clipboard kind of entries copied from a file of the browser kind.
std::uint8_t ClipboardKindOfEntries(std::uint8_t FileKind);
