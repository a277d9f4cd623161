// Where the browser's clipboard or a browser drag may go, and dropping a drag there.
#include "BrowseDrop.h"

#include <memory>

#include "BrowseItems.h"
#include "CompEntries.h"
#include "CompFileManager.h"
#include "FracFiles.h"
#include "FracGradient.h"
#include "GenUtils.h"
#include "SysUtils.h"

namespace {

// Fractal files lend their parameter text and .map files their palette as one entry: neither
// is an entry file that could take entries or give them away.
bool IsBorrowedEntryFile(const std::string &FileName) {
    const std::string ext = LowerCase(ExtractFileExt(FileName));
    return ext == ".ofr" || ext == ".map";
}

// Whether an entry file of FileKind, or a file row or node of that icon, takes entries of Kind.
bool FileTakesEntries(const std::string &FileName, int FileKind, std::uint8_t EntryKind) {
    return !IsBorrowedEntryFile(FileName) && EntryKind >= bkParameters && EntryKind <= bkColoring &&
           FileKind == EntryKind;
}

// The file-manager update bracket of one drop: the windows showing the changed files refresh once.
class TUpdateBracket {
public:
    explicit TUpdateBracket(TFileManager *Manager) : FManager(Manager) {
        if (FManager)
            FManager->BeginUpdate();
    }
    ~TUpdateBracket() {
        if (FManager)
            FManager->EndUpdate();
    }
    TUpdateBracket(const TUpdateBracket &) = delete;
    TUpdateBracket &operator=(const TUpdateBracket &) = delete;

private:
    TFileManager *FManager;
};

bool DropEntries(const TPasteSource &Source, const std::string &Target, const TBrowseConfirm &Confirm) {
    TFileManager *manager = FileManager();
    if (!manager)
        return true;
    const std::string ext = LowerCase(ExtractFileExt(Source.Folder));
    std::unique_ptr<TEntryCollection> borrowed;
    if (ext == ".ofr")
        borrowed = ReadFractalFileEntries(Source.Folder);
    else if (ext == ".map")
        borrowed = ConvertMapFileToEntry(Source.Folder);
    TEntryFileReference shared(borrowed ? nullptr : manager->OpenFile(Source.Folder));
    TEntryCollection *source = borrowed ? borrowed.get() : shared.Get();
    TEntryFileReference target(manager->OpenFile(Target));
    if (!source || !target.Get())
        return true;
    std::vector<std::string> names = Source.Names;
    if (borrowed) {
        // Their one entry is what the row showed, whatever name the conversion gave it.
        names.clear();
        TEntryCollectionLock lock(*source);
        for (int i = 0; i < source->GetCount(); ++i)
            names.push_back(source->GetEntry(i)->Name());
    }
    const bool sameFile = !borrowed && SameText(Source.Folder, Target);
    return PasteEntries(*source, *target, sameFile, Source.CopyMode || borrowed != nullptr, names, Target,
                        Confirm);
}

} // namespace

void ReportFolderChanged(const std::string &Folder, const std::string &Other) {
    TFileManager *manager = FileManager();
    if (!manager)
        return;
    TUpdateBracket bracket(manager);
    manager->FileChanged(RemoveTrailingBackslash(Folder));
    if (!Other.empty())
        manager->FileChanged(RemoveTrailingBackslash(Other));
}

bool CanPasteToList(const TPasteSource &Source, const TPasteList &List, std::string &Target, int &Row) {
    Target.clear();
    const TVirtualListItem *row =
        List.Items && Row >= 0 && Row < List.Items->Count() ? &List.Items->Item(Row) : nullptr;
    if (!row)
        Row = -1;
    if (Source.Names.empty())
        return false;
    if (Source.Entries) {
        if (List.Content >= bcParameters && List.Content <= bcFormulas) {
            Row = -1;
            if (!FileTakesEntries(List.CurrentFile, KindOfFile(List.CurrentFile), Source.EntryKind))
                return false;
            Target = List.CurrentFile;
        } else if (List.Content == bcFolder && row) {
            const std::string file = AddTrailingBackslash(List.Location) + row->Caption;
            if (!FileTakesEntries(file, row->ImageIndex, Source.EntryKind))
                return false;
            Target = file;
        } else {
            return false;
        }
    } else if (List.Content == bcDrives) {
        // A drive's caption ends in its letter, a colon and a closing parenthesis.
        if (!row || !IsDrive(row->ImageIndex) || row->Caption.size() < 3)
            return false;
        Target = std::string(1, row->Caption[row->Caption.size() - 3]) + ":\\";
    } else if (List.Content == bcFolder) {
        if (row && (row->ImageIndex == biFolder || row->ImageIndex == biOpenFolder)) {
            Target = AddTrailingBackslash(List.Location) + row->Caption;
        } else {
            Row = -1;
            Target = RemoveTrailingBackslash(List.Location);
        }
    } else {
        return false;
    }
    if (!NotIntoItself(Source.Folder, Source.Names, Target, Source.CopyMode)) {
        Target.clear();
        return false;
    }
    return true;
}

bool CanPasteToNode(const TPasteSource &Source, const std::string &NodePath, int NodeIcon,
                    std::string &Target) {
    Target.clear();
    if (Source.Names.empty())
        return false;
    if (Source.Entries) {
        const bool formulaFile = NodeIcon >= bkTransform && NodeIcon <= bkColoring;
        const bool takes =
            FileTakesEntries(NodePath, NodeIcon, Source.EntryKind) || (formulaFile && Source.EntryKind == 0);
        if (!takes)
            return false;
    } else if (NodeIcon < biFolder || NodeIcon > biCDROMDrive) {
        return false;
    }
    // A drive keeps its backslash ("X:\"), anything else goes without.
    const std::string target =
        IsDrive(NodeIcon) ? AddTrailingBackslash(NodePath) : RemoveTrailingBackslash(NodePath);
    if (!NotIntoItself(Source.Folder, Source.Names, target, Source.CopyMode))
        return false;
    Target = target;
    return true;
}

bool DropBrowseItems(const TPasteSource &Source, const std::string &Target, const TBrowseConfirm &Confirm) {
    TUpdateBracket bracket(FileManager());
    if (Source.Entries)
        return DropEntries(Source, Target, Confirm);
    const std::string moved = Source.CopyMode ? std::string() : Source.Folder;
    bool done = false;
    try {
        done = PasteFiles(Source.Folder, Target, Source.CopyMode ? pmCopy : pmDrag, Source.Names, Confirm);
    } catch (...) {
        ReportFolderChanged(Target, moved);
        throw;
    }
    ReportFolderChanged(Target, moved);
    return done;
}
