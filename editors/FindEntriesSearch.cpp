/*
 * Walks folders for the entry files of one kind, tests each entry against the search fields and
 * reports matches through callbacks; it also supplies the columns, texts and sort order of the
 * result rows. SearchFolder runs SearchPattern once per file pattern of the kind. SearchPattern
 * recurses into subfolders before reading the folder's own matching files, opening each one
 * through the file manager when there is one and otherwise reading it directly. SearchEntries
 * filters every entry and counts the matches in FFound, which StatusText reports. StopRequested is
 * polled between patterns, folders, files and entries, so a stop ends the walk at the next check.
 */
#include "FindEntriesSearch.h"

#include <windows.h>

#include <algorithm>

#include "BrowseFiles.h"
#include "BrowseItems.h"
#include "CompEntries.h"
#include "CompFileManager.h"
#include "GenClasses.h"
#include "GenUtils.h"
#include "SysUtils.h"

namespace {

bool Contains(const std::string &Value, const std::string &Input) {
    // An empty field matches anything; otherwise the test is a case-insensitive substring search,
    // so "julia" matches "My Julia Set".
    return Input.empty() || LowerCase(Value).find(LowerCase(Input)) != std::string::npos;
}

std::string WithoutStars(std::string S) {
    // A wildcard-style field such as "*mand*" becomes the plain substring "mand".
    S.erase(std::remove(S.begin(), S.end(), '*'), S.end());
    return S;
}

} // namespace

std::vector<TFoundColumn> FoundColumns(bool BrowserMode, std::uint8_t Kind) {
    std::vector<TFoundColumn> columns = {TFoundColumn::Title, TFoundColumn::Identifier,
                                         TFoundColumn::Comments};
    // Outside the browser only the three text columns exist.
    if (!BrowserMode)
        return columns;
    if (Kind == bkParameters) {
        columns.push_back(TFoundColumn::Author);
        columns.push_back(TFoundColumn::Date);
    }
    columns.push_back(TFoundColumn::Location);
    return columns;
}

const std::string &FoundText(const TFoundEntry &Entry, TFoundColumn Column) {
    switch (Column) {
    case TFoundColumn::Title:
        return Entry.Title;
    case TFoundColumn::Identifier:
        return Entry.Identifier;
    case TFoundColumn::Comments:
        return Entry.Comments;
    case TFoundColumn::Author:
        return Entry.Author;
    case TFoundColumn::Date:
        return Entry.Date;
    case TFoundColumn::Location:
        // Location leaves the switch and is returned after it; so does any value outside the
        // enumerators.
        break;
    }
    return Entry.Location;
}

void SortFoundEntries(std::vector<TFoundEntry> &Entries, TFoundColumn Column, bool Ascending) {
    // The comparator gives a strict order (greater-than when descending), as stable_sort needs;
    // rows that compare equal give false both ways.
    std::stable_sort(Entries.begin(), Entries.end(), [&](const TFoundEntry &A, const TFoundEntry &B) {
        // The date's text is a month name: only the day number orders it.
        const int order = Column == TFoundColumn::Date
                              ? (A.Day < B.Day   ? -1
                                 : A.Day > B.Day ? 1
                                                 : 0)
                              : CompareText(FoundText(A, Column), FoundText(B, Column));
        return Ascending ? order < 0 : order > 0;
    });
}

TFindEntriesSearch::TFindEntriesSearch(std::uint8_t AKind, bool ABrowserMode)
    : FKind(AKind >= bkParameters && AKind <= bkInsideColoring ? AKind : bkParameters),
      FBrowserMode(ABrowserMode) {}

std::string TFindEntriesSearch::EntityName() const {
    if (!FBrowserMode)
        return "formula";
    // Kinds 7 and 8 use the name of kind 6, so every coloring search reports the same entity.
    return LowerCase(KindName(FKind >= bkColoring ? bkColoring : FKind));
}

std::vector<std::string> TFindEntriesSearch::Patterns() const {
    switch (FKind) {
    case bkParameters:
        return {"*.opr", "*.par"};
    case bkGradient:
        return {"*.ogr", "*.oal"};
    case bkTransform:
        return {"*.oxf"};
    case bkFormula:
        return {"*.ofm", "*.frm"};
    default:
        // Kinds 6 to 8 all read ".ocl" files; SearchEntries tells the sides apart entry by entry.
        return {"*.ocl"};
    }
}

std::string TFindEntriesSearch::StatusText() const {
    // For example, 3 matches of gradients give " 3 gradient(s) found".
    return Format(" %d %s(s) found", FFound, EntityName());
}

void TFindEntriesSearch::SearchFolder(const std::string &Folder) {
    for (const std::string &pattern : Patterns()) {
        if (Stopped())
            return;
        // The backslash is added once here; the recursion appends each subfolder name together
        // with its own backslash.
        SearchPattern(AddTrailingBackslash(Folder), pattern);
    }
}

void TFindEntriesSearch::SearchPattern(const std::string &Folder, const std::string &Pattern) {
    // Hidden and system folders are walked too; "." and ".." are skipped so the walk does not loop
    // back on itself.
    if (SubFolders) {
        std::vector<std::string> folders;
        TFileEnumerator entries(Folder + "*.*", faDirectory | faReadOnly | faArchive | faHidden | faSysFile);
        while (entries.Next())
            if (entries.HasAttribute(faDirectory) && entries.GetName() != "." && entries.GetName() != "..")
                folders.push_back(entries.GetName());
        for (const std::string &name : folders) {
            if (Stopped())
                return;
            // Under Wine a drive can expose the whole host file system through links.
            if (IsLinkedFolder(Folder, name))
                continue;
            SearchPattern(Folder + name + "\\", Pattern);
        }
    }
    // FilesFilter narrows file names only, never subfolders: "*julia*" keeps "Julia Sets.opr" and
    // drops "Mandel.opr".
    const std::string filter = LowerCase(WithoutStars(FilesFilter));
    std::vector<std::string> files;
    TFileEnumerator entries(Folder + Pattern, faReadOnly | faArchive);
    while (entries.Next())
        if (filter.empty() || LowerCase(entries.GetName()).find(filter) != std::string::npos)
            files.push_back(entries.GetName());
    // The names are collected first, so a stop request is checked before each file is opened.
    for (const std::string &name : files) {
        if (Stopped())
            return;
        const std::string fileName = Folder + name;
        // OnFile is called even for a file that then fails to read.
        if (OnFile)
            OnFile(fileName);
        try {
            if (TFileManager *manager = FileManager()) {
                TEntryFileReference file(manager->OpenFile(fileName));
                SearchEntries(*file, fileName);
            } else {
                auto file = TEntryReader::CreateFromFile(fileName, false);
                SearchEntries(*file, fileName);
            }
        } catch (const Exception &) {
            // A file that cannot be read has no matches.
        }
    }
}

void TFindEntriesSearch::SearchEntries(TEntryCollection &Collection, const std::string &FileName) {
    // The lock lives until the function returns and covers every entry read below.
    TEntryCollectionLock lock(Collection);
    for (int i = 0; i < Collection.GetCount(); ++i) {
        if (Stopped())
            return;
        TEntryData &entry = *Collection.GetEntry(i);
        // Entries named "comment" are skipped, except in parameter-set and gradient searches.
        if (FKind != bkParameters && FKind != bkGradient && SameText(entry.Name(), "comment"))
            continue;
        // Every filled field has to match, so a title and a comment given together narrow the
        // results rather than widening them.
        if (!Contains(entry.Name(), Identifier) || !Contains(entry.GetComments(), Comments) ||
            !Contains(entry.GetTitle(), Title))
            continue;
        if (FKind == bkParameters) {
            if (!Contains(entry.GetAuthor(), Author))
                continue;
            const std::string formulaFile = WithoutStars(FormulaFile);
            // The formula-file field loses its stars; the entry then has to reference that file.
            if (!formulaFile.empty() && !entry.ReferencesFile(formulaFile))
                continue;
            if (!FormulaEntry.empty() && !entry.ReferencesEntry(FormulaEntry))
                continue;
        }
        // Entries titled exactly "inside" (in any case) are left out of outside-coloring searches,
        // and "outside" ones out of inside searches; entries with any other title show in both.
        if (FKind == bkOutsideColoring && SameText(entry.Title(), "inside"))
            continue;
        if (FKind == bkInsideColoring && SameText(entry.Title(), "outside"))
            continue;
        TFoundEntry found;
        found.Title = entry.GetTitle();
        found.Identifier = entry.Name();
        found.Comments = JoinLines(entry.GetComments());
        if (FKind == bkParameters) {
            found.Author = entry.GetAuthor();
            const TDateTime date = entry.GetDate();
            // A date of zero or less counts as missing: its text is empty and its day is 0, so it
            // sorts first when ascending.
            found.Date = date > 0 ? DateToLongText(date) : std::string();
            // Only the whole-day part is kept, dropping the time of day: 45000.75 sorts as 45000.
            found.Day = date > 0 ? double(static_cast<long long>(date)) : 0;
        }
        found.Location = FileName;
        ++FFound;
        if (OnFound)
            OnFound(found);
    }
}
