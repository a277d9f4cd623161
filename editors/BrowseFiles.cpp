/*
 * File-system and entry-collection operations behind the browser's paste, drop, rename, create,
 * delete and location commands. Confirmations and warnings go through two replaceable function
 * objects, which fall back to the stock message dialog when empty. PasteFiles and PasteEntries
 * walk a list of names and ask Confirm about each clash; a "to all" answer carries over to the
 * remaining names. A move that must not overwrite merges folders item by item. Deletion first
 * plans every path depth-first, contents before their folder, and links to folders are never
 * walked into when merging or deleting.
 */
#include "BrowseFiles.h"

#include <windows.h>

#include <algorithm>

#include "AdvDlgs.h"
#include "CompEntries.h"
#include "Forms.h"
#include "GenClasses.h"
#include "GenUtils.h"

namespace {

// The function-local static is created on first use. An empty function object means the stock
// dialog is shown.
TBrowseConfirm &ConfirmSeam() {
    static TBrowseConfirm confirm;
    return confirm;
}

TBrowseWarning &WarningSeam() {
    static TBrowseWarning warning;
    return warning;
}

// Any readable attributes mean the path exists, whether it is a file or a folder.
bool PathExists(const std::string &Path) {
    return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string &Path) {
    const DWORD attributes = GetFileAttributesA(Path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> FolderNames(const std::string &Folder) {
    std::vector<std::string> names;
    TFileEnumerator entries(AddTrailingBackslash(Folder) + "*.*", faAnyFile);
    while (entries.Next())
        if (entries.GetName() != "." && entries.GetName() != "..")
            names.push_back(entries.GetName());
    return names;
}

// Moves Source into Dest without overwriting anything: items that Dest lacks move whole, clashing
// folders are merged the same way, clashing files stay. The source folder goes only when empty.
void MoveWithoutOverwriting(const std::string &Source, const std::string &Dest) {
    // When Dest is absent, one MoveFileA moves the whole item, folder or file; if that fails it
    // throws.
    if (!PathExists(Dest)) {
        if (!MoveFileA(Source.c_str(), Dest.c_str()))
            throw EFileMoveError("Could not move '%s' to '%s'.", Source, Dest);
        return;
    }
    // A clashing file, or a folder clashing with a file, stays where it is, so nothing is
    // overwritten.
    if (!IsFolder(Source) || !IsFolder(Dest))
        return;
    // A linked folder is never walked into: its contents belong to another place.
    if (GetFileAttributesA(Source.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)
        return;
    const std::string source = AddTrailingBackslash(Source);
    const std::string dest = AddTrailingBackslash(Dest);
    for (const std::string &name : FolderNames(source))
        MoveWithoutOverwriting(source + name, dest + name);
    // If a clashing file stayed inside, the folder is not empty; RemoveDirectoryA then fails and
    // the folder is left in place, with the result ignored.
    RemoveDirectoryA(RemoveTrailingBackslash(Source).c_str());
}

// The path the system ends at for Path, links followed; empty when it cannot tell.
std::string FinalPath(const std::string &Path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileA open a folder. Access 0 only queries the path,
    // and full sharing avoids blocking other handles.
    HANDLE folder = CreateFileA(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return std::string();
    char buffer[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleA(folder, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
    CloseHandle(folder);
    // A result of 0 means failure; a length at least the buffer size means the path did not fit,
    // since the call then returns the size it needs.
    if (length == 0 || length >= sizeof buffer)
        return std::string();
    return RemoveTrailingBackslash(std::string(buffer, length));
}

// Whether sub-folder Name of Folder is a link: marked as a reparse point, or ending somewhere else
// than inside Folder (Wine shows host symbolic links as plain folders). Links above Folder do not
// count: only this one step is compared.
bool IsLinkedFolderStep(const std::string &Folder, const std::string &Name) {
    const std::string path = Folder + Name;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A path that cannot be read counts as linked, so callers never walk into it.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    const std::string parent = FinalPath(Folder);
    const std::string child = FinalPath(path);
    // If either path cannot be resolved, the step is treated as a plain folder.
    if (parent.empty() || child.empty())
        return false;
    // Both paths come from the same call, so any prefix it adds is on both. For example, if "C:\a"
    // resolves to itself but "C:\a\b" resolves to "D:\x", the step is linked.
    return !SameText(child, parent + "\\" + Name);
}

bool IsLetter(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

} // namespace

void SetBrowseConfirmDialog(TBrowseConfirm Confirm) {
    ConfirmSeam() = std::move(Confirm);
}

// Returns the modal result. With WithAll the dialog offers Yes, No, Cancel, No to All and Yes to
// All; without it, only Yes and No.
int BrowseConfirm(const std::string &Message, bool WithAll) {
    if (ConfirmSeam())
        return ConfirmSeam()(Message, WithAll);
    if (WithAll)
        return AdvMessageDlg(Message, mtConfirmation, {mbYes, mbNo, mbCancel, mbNoToAll, mbYesToAll}, 0);
    return AdvMessageDlg(Message, mtConfirmation, {mbYes, mbNo}, 0);
}

void SetBrowseWarningDialog(TBrowseWarning Warning) {
    WarningSeam() = std::move(Warning);
}

void BrowseWarning(const std::string &Message) {
    if (WarningSeam())
        WarningSeam()(Message);
    else
        AdvMessageDlg(Message, mtWarning, {mbOK}, 0);
}

// Into the source folder itself, only a copy is allowed. Otherwise the target must be neither a
// named item nor inside one. Example: source "C:\a", name "b" and target "C:\a\b\c" match the
// prefix "C:\a\b\", giving false. The added backslash keeps "C:\a\bc" from counting as inside
// "C:\a\b".
bool NotIntoItself(const std::string &SourceFolder, const std::vector<std::string> &Names,
                   const std::string &Target, bool CopyMode) {
    const std::string source = RemoveTrailingBackslash(SourceFolder);
    const std::string target = RemoveTrailingBackslash(Target);
    if (SameText(source, target))
        return CopyMode;
    for (const std::string &name : Names) {
        const std::string item = source + "\\" + name;
        if (SameText(item, target))
            return false;
        const std::string inside = item + "\\";
        if (target.size() >= inside.size() && SameText(target.substr(0, inside.size()), inside))
            return false;
    }
    return true;
}

// Applies MakeCopyName again and again until no item of that name exists in Folder. It returns the
// name only, not the full path.
std::string MakeCopyTarget(const std::string &Folder, const std::string &Name) {
    const std::string folder = AddTrailingBackslash(Folder);
    std::string name = MakeCopyName(Name);
    while (PathExists(folder + name))
        name = MakeCopyName(name);
    return name;
}

bool PasteFiles(const std::string &SourceFolder, const std::string &TargetFolder, int Mode,
                const std::vector<std::string> &Names, const TBrowseConfirm &Confirm) {
    const std::string source = AddTrailingBackslash(SourceFolder);
    const std::string target = AddTrailingBackslash(TargetFolder);
    // In the same folder every item gets a fresh copy name and is copied, even in move mode, so no
    // question is asked.
    const bool sameFolder = SameText(source, target);
    const bool copy = Mode == pmCopy;
    bool yesToAll = false;
    bool noToAll = false;
    for (const std::string &name : Names) {
        std::string targetName = name;
        bool overwrite = false;
        if (sameFolder) {
            targetName = MakeCopyTarget(target, name);
        } else if (PathExists(target + name)) {
            // Yes to All overwrites without asking. No to All, or a plain No, leaves overwrite
            // false without stopping the loop.
            if (yesToAll) {
                overwrite = true;
            } else if (!noToAll) {
                const std::string path = target + name;
                const std::string question =
                    IsFolder(path)
                        ? Format("The folder '%s' already exists. Do you want \rto overwrite existing "
                                 "files and folders in this folder?",
                                 path)
                        : Format("The file '%s' already exists. Do you want to overwrite it?", path);
                switch (Confirm(question, true)) {
                case mrCancel:
                    return false;
                case mrYes:
                    overwrite = true;
                    break;
                case mrYesToAll:
                    overwrite = yesToAll = true;
                    break;
                case mrNoToAll:
                    noToAll = true;
                    break;
                default:
                    break;
                }
            }
        }
        // A move onto an existing item without overwriting merges through MoveWithoutOverwriting,
        // keeping the clashing files. Every other case goes to CopyOrMoveFolder with the overwrite
        // and copy flags.
        if (!copy && !overwrite && !sameFolder && PathExists(target + targetName))
            MoveWithoutOverwriting(source + name, target + targetName);
        else
            CopyOrMoveFolder(source + name, target + targetName,
                             (overwrite ? cmfOverwrite : 0) | (copy || sameFolder ? cmfCopy : 0));
    }
    return true;
}

bool PasteEntries(TEntryCollection &Source, TEntryCollection &Target, bool SameFile, bool Copy,
                  const std::vector<std::string> &Names, const std::string &TargetName,
                  const TBrowseConfirm &Confirm) {
    TEntryCollectionLock sourceLock(Source);
    TEntryCollectionLock targetLock(Target);
    bool yesToAll = false;
    bool noToAll = false;
    for (const std::string &name : Names) {
        // Names that the source does not hold are skipped.
        int index = Source.IndexOfName(name);
        if (index < 0)
            continue;
        TEntryData *entry = Source.GetEntry(index);
        const std::string title = entry->GetTitle();
        // Within one file the entry is added under a unique name made from its title, then
        // retitled with a copy title that no target entry has. Nothing is replaced, and the source
        // entry stays even when moving.
        if (SameFile) {
            std::string copyTitle = MakeCopyName(title);
            while (Target.IndexOfTitle(copyTitle) >= 0)
                copyTitle = MakeCopyName(copyTitle);
            const std::string newName = Target.MakeUniqueName(TitleToName(title));
            Target.CopyEntryAs(*entry, newName, cmAsSource);
            const int added = Target.IndexOfName(newName);
            if (added >= 0)
                Target.ChangeTitle(added, copyTitle);
            continue;
        }
        // The clashing entries are known before the new one goes in, so that they, and never the
        // new one, are deleted once it is in.
        std::vector<std::string> clashing;
        // For names containing ':' no clash is searched, so such entries go in without a question.
        if (name.find(':') == std::string::npos) {
            for (int i = 0; i < Target.GetCount(); ++i)
                if (SameText(Target.GetEntry(i)->GetTitle(), title))
                    clashing.push_back(Target.GetEntry(i)->Name());
        }
        if (!clashing.empty()) {
            if (noToAll)
                continue;
            if (!yesToAll) {
                const int answer =
                    Confirm(Format("The entry '%s' already exists in '%s'.\rDo you want to overwrite it?",
                                   title, TargetName),
                            true);
                if (answer == mrCancel)
                    return false;
                if (answer == mrNoToAll)
                    noToAll = true;
                if (answer == mrNo || answer == mrNoToAll)
                    continue;
                if (answer == mrYesToAll)
                    yesToAll = true;
            }
        }
        const int before = Target.GetCount();
        Target.CopyEntry(*entry, cmAsSource);
        // Deleted from the highest index down: the new entry is last and lower indices stay put.
        for (int i = std::min(before, Target.GetCount()) - 1; i >= 0; --i)
            if (std::find_if(clashing.begin(), clashing.end(), [&](const std::string &n) {
                    // A listed entry is deleted only while both its name and its title still
                    // match, so an entry retitled meanwhile survives.
                    return SameText(n, Target.GetEntry(i)->Name()) &&
                           SameText(Target.GetEntry(i)->GetTitle(), title);
                }) != clashing.end())
                Target.DeleteEntry(i);
        if (!Copy) {
            // Moving deletes the source entry, looked up again by name rather than by the index
            // found earlier.
            index = Source.IndexOfName(name);
            if (index >= 0)
                Source.DeleteEntry(index);
        }
    }
    return true;
}

std::string CreateNewFolder(const std::string &Folder) {
    const std::string folder = AddTrailingBackslash(Folder);
    std::string name = "New Folder";
    // Tries "New Folder", then "New Folder (2)", "New Folder (3)" and so on, until the name is
    // free.
    for (int n = 2; PathExists(folder + name); ++n)
        name = Format("%s (%d)", std::string("New Folder"), n);
    CreateDirectoryA((folder + name).c_str(), nullptr);
    return folder + name;
}

std::string CreateNewFile(const std::string &Folder, const std::string &Template) {
    const std::string folder = AddTrailingBackslash(Folder);
    const std::string extension = ExtractFileExt(Template);
    const std::string title = Template.substr(0, Template.size() - extension.size());
    std::string name = Template;
    // For example, a clashing "Untitled.ofr" becomes "Untitled (2).ofr". CREATE_NEW with the
    // handle closed at once leaves an empty file.
    for (int n = 2; PathExists(folder + name); ++n)
        name = Format("%s (%d)", title, n) + extension;
    HANDLE file = CreateFileA((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return folder + name;
}

std::string CleanEntryTitle(const std::string &Text) {
    std::string title;
    // Drops every double quote and brace and keeps the other characters in order.
    for (char c : Text)
        if (c != '"' && c != '{' && c != '}')
            title += c;
    return title;
}

std::string RenamedItemName(const std::string &OldName, const std::string &Typed, bool Folder,
                            const TBrowseConfirm &Confirm) {
    // An empty result means no rename: the name is blank once made valid, or it is unchanged.
    std::string name = MakeValidFileName(Typed);
    if (Trim(name).empty() || name == OldName)
        return std::string();
    const std::string oldExtension = ExtractFileExt(OldName);
    // Changing a file's extension asks Confirm without the "to all" buttons; any answer but Yes
    // restores the old extension. That can bring back OldName, hence the final check. Example:
    // "a.ofr" typed as "a.txt" and answered No gives "a.ofr", then empty.
    if (!Folder && !SameText(ExtractFileExt(name), oldExtension) &&
        Confirm(
            "Changing the file extension can make a file unusable.\r\nAre you sure you want to change it?",
            false) != mrYes)
        name = ChangeFileExt(name, oldExtension);
    return name == OldName ? std::string() : name;
}

bool RenameBrowseItem(const std::string &Folder, const std::string &OldName, const std::string &NewName) {
    const std::string folder = AddTrailingBackslash(Folder);
    // A change of letter case only names the same item: the file system renames it in place.
    return MoveFileA((folder + OldName).c_str(), (folder + NewName).c_str()) != 0;
}

bool RenameEntry(TEntryCollection &File, const std::string &EntryName, const std::string &Title) {
    TEntryCollectionLock lock(File);
    const int index = File.IndexOfName(EntryName);
    // False, and nothing changed, when the file holds no entry of that name.
    if (index < 0)
        return false;
    File.ChangeTitle(index, Title);
    return true;
}

TSaveTarget ProbeSaveTarget(const std::string &FileName) {
    if (FileName.empty())
        return TSaveTarget::Invalid;
    const DWORD attributes = GetFileAttributesA(FileName.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? TSaveTarget::Invalid : TSaveTarget::Exists;
    // Probes by creating the file with CREATE_NEW and deleting it again at once. An empty name or
    // a folder is Invalid.
    HANDLE file =
        CreateFileA(FileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Someone made the file between the two looks: it exists, and it is not ours to delete.
        return GetLastError() == ERROR_FILE_EXISTS ? TSaveTarget::Exists : TSaveTarget::Invalid;
    }
    CloseHandle(file);
    DeleteFileA(FileName.c_str());
    return TSaveTarget::Creatable;
}

std::string CannotFindMessage(const std::string &Text) {
    return "Cannot find the file or folder '" + Text + "'." + "\r" + "Make sure the path is correct.";
}

std::string ResolveLocation(const std::string &Text, std::uint8_t Filter) {
    // The text must begin with a letter, a colon and a backslash, and the drive must be present in
    // GetLogicalDrives. Clearing bit 0x20 upper-cases the letter, so 'c' becomes 'C'.
    if (Text.size() < 3 || Text[1] != ':' || Text[2] != '\\' || !IsLetter(Text[0]))
        throw EBrowseException(CannotFindMessage(Text));
    const char drive = static_cast<char>(Text[0] & ~0x20);
    if (!(GetLogicalDrives() & (1u << (drive - 'A'))))
        throw EBrowseException(CannotFindMessage(Text));
    std::string path = std::string(1, drive) + ":\\";
    std::size_t start = 3;
    while (start < Text.size()) {
        const std::size_t end = std::min(Text.find('\\', start), Text.size());
        const std::string component = Text.substr(start, end - start);
        // An empty component, as from a doubled or trailing backslash, ends the walk; for example,
        // "C:\a\\b" stops after "a".
        if (component.empty())
            break;
        // Only folders lead further down; a file must be the last component and of the kind shown.
        if (!IsFolder(RemoveTrailingBackslash(path)) && path.size() > 3)
            throw EBrowseException(CannotFindMessage(Text));
        const std::string full = path + component;
        const DWORD attributes = GetFileAttributesA(full.c_str());
        // Hidden and system items count as not found, the same as missing ones.
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            throw EBrowseException(CannotFindMessage(Text));
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && !FileMatchesKind(KindOfFile(component), Filter))
            throw EBrowseException(CannotFindMessage(Text));
        // Each component is appended as GetLongComponentName gives it. A backslash is added only
        // when more text follows, so "c:\data\" ends without one.
        path += GetLongComponentName(path, component);
        if (end < Text.size() && end + 1 < Text.size())
            path += "\\";
        start = end + 1;
    }
    return path;
}

bool IsLinkedFolder(const std::string &Folder, const std::string &Name) {
    return IsLinkedFolderStep(AddTrailingBackslash(Folder), Name);
}

// Children are pushed before their folder, so removing the list in order empties each folder
// before removing it. A linked folder is pushed alone, without its contents.
void PlanDeletion(const std::string &Path, std::vector<std::string> &Items) {
    const std::string path = RemoveTrailingBackslash(Path);
    if (IsFolder(path)) {
        const std::string folder = ExtractFilePath(path);
        const std::string name = ExtractFileName(path);
        // A link is removed as a link; what it leads to is never touched.
        if (folder.empty() || name.empty() || !IsLinkedFolder(folder, name))
            for (const std::string &child : FolderNames(path))
                PlanDeletion(path + "\\" + child, Items);
    }
    Items.push_back(path);
}

void DeleteBrowseItem(const std::string &Path) {
    std::vector<std::string> items;
    PlanDeletion(Path, items);
    for (const std::string &item : items) {
        // Each item is first removed by its kind. On failure both ways are tried, and if both fail
        // the method throws with the path; items before it are already gone.
        if (IsFolder(item) ? RemoveDirectoryA(item.c_str()) : DeleteFileA(item.c_str()))
            continue;
        // A link to a folder may be a file to the system that holds it.
        if (!DeleteFileA(item.c_str()) && !RemoveDirectoryA(item.c_str()))
            throw Exception("Could not delete '%s'.", item);
    }
}

std::string DeleteQuestion(const std::string &What) {
    return "Are you sure you want to permanently delete " + What + "?";
}
