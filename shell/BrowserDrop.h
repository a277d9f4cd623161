// Dragging from the browser into the shell's windows (the text editor and the fractal window):
// what a drag carries as these windows take it, and the reader through which they take it. The
// browser lives in a layer above and installs the reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TObject;

// Entry names of the file Folder, or names of files in the folder Folder; Kind is the browser
// kind of what is dragged (1 fractal, 2 parameter set, 3 gradient, 4 transformation, 5 fractal
// formula, 6 coloring; 0 mixed or none).
struct TBrowserDrop {
    std::uint8_t Kind = 0;
    bool Entries = false;
    std::string Folder;
    std::vector<std::string> Names;

    // The file a drop opens: the file of the entries, or the first file in its folder; empty
    // without names.
    std::string FirstFile() const;
    // The first entry of dragged entries; empty for files.
    std::string FirstEntry() const;
};

// Reads a drag source into a drop; false for sources that are no browser drag. Returns the reader
// set before.
using TBrowserDropReader = std::function<bool(TObject *Source, TBrowserDrop &Drop)>;
TBrowserDropReader SetBrowserDropReader(TBrowserDropReader Reader);
// False when no reader is installed, the source is no browser drag or it carries no names.
bool ReadBrowserDrop(TObject *Source, TBrowserDrop &Drop);
