/*
 * Keeps one installed drop reader; a read counts only when a reader exists, accepts the source and
 * leaves both a folder and names.
 */
#include "BrowserDrop.h"

#include <utility>

#include "SysUtils.h"

namespace {
TBrowserDropReader Reader;
} // namespace

std::string TBrowserDrop::FirstFile() const {
    if (Names.empty() || Folder.empty())
        return std::string();
    // With entries, Folder is the file itself; otherwise the first name is joined to Folder.
    return Entries ? Folder : IncludeTrailingPathDelimiter(Folder) + Names.front();
}

std::string TBrowserDrop::FirstEntry() const {
    return Entries && !Names.empty() ? Names.front() : std::string();
}

TBrowserDropReader SetBrowserDropReader(TBrowserDropReader AReader) {
    return std::exchange(Reader, std::move(AReader));
}

bool ReadBrowserDrop(TObject *Source, TBrowserDrop &Drop) {
    return Source && Reader && Reader(Source, Drop) && !Drop.Names.empty() && !Drop.Folder.empty();
}
