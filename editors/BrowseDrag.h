// Dragging rows out of the browser's list: what a drag carries (files of a folder, or entries of
// one file), the cursor it shows, and the readers through which other windows (the render
// queue, the gradient editor's curves, the layer properties window) take it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Controls.h"

class TVirtualListItems;
struct TGradientDrop;
struct TRenderDrop;
struct TLayerDrop;
struct TBrowserDrop;

class TBrowseDragObject : public TDragObject {
public:
    DECLARE_CLASS_NAME(TBrowseDragObject)
    // Control: the dragged control (a browser's list).
    explicit TBrowseDragObject(TControl *AControl = nullptr) : FControl(AControl) {}
    TControl *Control() const { return FControl; }
    // Not accepted: no-drop. The copy cursor when the target is outside a browser, when the
    // object is CopyOnly or while Ctrl is held; the drag cursor otherwise.
    TCursor GetDragCursor(bool Accepted, int X, int Y) override;

    // The folder of dragged files, or the file of dragged entries.
    std::string Folder;
    bool CopyOnly = false;
    // Names are entry names of the file Folder.
    bool Entries = false;
    // The browser kind of what is dragged; 0 when mixed or of no single kind.
    std::uint8_t Kind = 0;
    std::vector<std::string> Names;

private:
    TControl *FControl;
};

// Fills Object with what a drag of the list's Rows carries, for the list's Content (bcFolder:
// files of Location; an entry content: entries of CurrentFile). False, and Object untouched, when
// nothing there can be dragged (no rows, the drives, no content).
bool ReadBrowseDrag(std::uint8_t Content, const std::string &Location, const std::string &CurrentFile,
                    const TVirtualListItems &Items, const std::vector<int> &Rows, TBrowseDragObject &Object);

// The drop readers of the other windows: false when Source is no browser drag.
bool ReadBrowseRenderDrop(TObject *Source, TRenderDrop &Drop);
bool ReadBrowseGradientDrop(TObject *Source, TGradientDrop &Drop);
// Entries only: the layer window takes no files.
bool ReadBrowseLayerDrop(TObject *Source, TLayerDrop &Drop);

// For the text editor and the fractal window.
bool ReadBrowseWindowDrop(TObject *Source, TBrowserDrop &Drop);

// Installs the readers above into the windows that take browser drags (the browser's module).
void InstallBrowseDropReaders();
void RemoveBrowseDropReaders();
