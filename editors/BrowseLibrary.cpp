/*
 * Works out, from the location's text and one file-existence check, where the browser stands in
 * the Library Only view. InsideLibrary and LibraryRelativePath both compare against the library
 * folder without its trailing backslash, so either spelling of the library gives the same result.
 * CurrentBrowseFolder uses InsideLibrary together with the kind helpers of BrowseItems to choose
 * among the library, the computer root and the folder of a file the kind does not show.
 */
#include "BrowseLibrary.h"

#include "BrowseItems.h"
#include "GenUtils.h"
#include "SysUtils.h"

namespace {

constexpr const char *ComputerText = "My Computer";

} // namespace

bool InsideLibrary(const std::string &Location, const std::string &LibraryFolder) {
    // With library "C:\Lib", the location "C:\Lib\a.opr" matches the prefix and has '\' at index
    // 6, so it is inside.
    const std::string library = RemoveTrailingBackslash(LibraryFolder);
    if (library.empty() || Location.size() < library.size())
        return false;
    if (!SameText(Location.substr(0, library.size()), library))
        return false;
    // The library itself, or a name below it: a longer sibling name is another folder.
    return Location.size() == library.size() || Location[library.size()] == '\\';
}

std::string LibraryRelativePath(const std::string &Location, const std::string &LibraryFolder) {
    // Putting one backslash back makes the cut skip the separator: "C:\Lib\sub\" gives "sub". Only
    // the length is checked here, not the prefix.
    const std::string library = AddTrailingBackslash(RemoveTrailingBackslash(LibraryFolder));
    if (Location.size() <= library.size())
        return {};
    return RemoveTrailingBackslash(Location.substr(library.size()));
}

std::uint8_t LibraryOnlyKind(std::uint8_t FileKind, const std::string &Location) {
    if (FileKind != bkAll)
        return FileKind;
    const std::uint8_t kind = KindOfFile(Location);
    return kind == bkAll ? bkParameters : kind;
}

std::string CurrentBrowseFolder(const std::string &Location, std::uint8_t Kind, bool LibraryOnly,
                                const std::string &LibraryFolder) {
    // ":" and the computer caption count as no place, like an empty location.
    const bool nowhere = Location.empty() || Location == ":" || SameText(Location, ComputerText);
    if (LibraryOnly && Kind != bkAll && !LibraryFolder.empty() &&
        (nowhere || !InsideLibrary(Location, LibraryFolder)))
        return RemoveTrailingBackslash(LibraryFolder);
    if (nowhere)
        return ComputerText;
    // A file of another kind is left for its folder.
    if (Location.size() > 3 && FileExists(Location) && !FileMatchesKind(KindOfFile(Location), Kind))
        return RemoveTrailingBackslash(ExtractFilePath(Location));
    return Location;
}
