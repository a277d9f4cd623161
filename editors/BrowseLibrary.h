// The browser's Library Only view without its window: whether a place lies inside the library
// folder of a kind, the kind Library Only takes when all kinds are shown, and the place the
// browser goes back to after the kind or the view changed.
#pragma once

#include <cstdint>
#include <string>

// Whether Location (a folder or file, with or without a trailing backslash) is LibraryFolder
// itself or lies below it; letter case is ignored. A sibling whose name only begins like the
// library ("C:\Lib2" beside "C:\Lib") is outside. An empty library holds nothing.
bool InsideLibrary(const std::string &Location, const std::string &LibraryFolder);

// The part of Location below LibraryFolder ("sub\file.opr"), empty for the library itself; only
// meaningful when InsideLibrary holds.
std::string LibraryRelativePath(const std::string &Location, const std::string &LibraryFolder);

// The kind Library Only shows when it is switched on: FileKind itself, or with all kinds shown
// (kind 0) the kind of Location's extension, and parameter sets (2) when that has none.
std::uint8_t LibraryOnlyKind(std::uint8_t FileKind, const std::string &Location);

// Where the browser goes after the kind or Library Only changed: Location, or the library
// folder when Library Only is on and Location lies outside it (or is nowhere yet), or the
// folder of Location when Location is a file that the kind Kind does not show.
std::string CurrentBrowseFolder(const std::string &Location, std::uint8_t Kind, bool LibraryOnly,
                                const std::string &LibraryFolder);
