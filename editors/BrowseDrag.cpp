// Dragging rows out of the browser's list.
#include "BrowseDrag.h"

#include <windows.h>

#include "BrowseItems.h"
#include "BrowserDrop.h"
#include "FormBrowse.h"
#include "FormGradient.h"
#include "FormLayerTool.h"
#include "FormRenderTool.h"
#include "GenUtils.h"

namespace {

// The main window registers the copy cursor under this number.
constexpr TCursor crDragCopy = 12;

// True when Control or any of its ancestors is a browser form; a null Control gives false.
bool InsideBrowser(const TControl *Control) {
    for (const TControl *control = Control; control; control = control->Parent())
        if (dynamic_cast<const TBrowseForm *>(control))
            return true;
    return false;
}

} // namespace

TCursor TBrowseDragObject::GetDragCursor(bool Accepted, int, int) {
    if (!Accepted)
        return crNoDrop;
    // GetKeyState is negative while the key is down. A null drag target counts as outside a
    // browser, so it also shows the copy cursor.
    if (CopyOnly || GetKeyState(VK_CONTROL) < 0 || !InsideBrowser(DragTarget()))
        return crDragCopy;
    return crDrag;
}

bool ReadBrowseDrag(std::uint8_t Content, const std::string &Location, const std::string &CurrentFile,
                    const TVirtualListItems &Items, const std::vector<int> &Rows, TBrowseDragObject &Object) {
    std::vector<std::string> names;
    std::uint8_t common = 0;
    bool first = true;
    // Rows outside the list are skipped silently, and a repeated row adds its name again. In entry
    // contents a row without sub-items adds nothing.
    for (int row : Rows) {
        if (row < 0 || row >= Items.Count())
            continue;
        const TVirtualListItem &item = Items.Item(row);
        if (Content == bcFolder) {
            names.push_back(item.Caption);
            // Only the file kinds 1 to 6 make a common kind; a folder among them makes it mixed.
            const std::uint8_t kind = item.ImageIndex >= bkFractal && item.ImageIndex <= bkColoring
                                          ? std::uint8_t(item.ImageIndex)
                                          : 0;
            // The first row sets the common kind and any later mismatch makes it 0. Because 0
            // never equals a kind from bkFractal to bkColoring, it stays 0 afterwards. For
            // example, fractal, fractal, folder gives 0.
            common = first ? kind : (common == kind ? common : 0);
            first = false;
        } else if (!item.SubItems.empty()) {
            names.push_back(item.SubItems.front());
        }
    }
    // Returning here leaves Object exactly as it was.
    if (names.empty())
        return false;
    if (Content == bcFolder) {
        Object.Folder = RemoveTrailingBackslash(Location);
        Object.Entries = false;
        Object.CopyOnly = false;
        Object.Kind = common;
    } else if (Content >= bcParameters && !CurrentFile.empty()) {
        const std::string ext = LowerCase(ExtractFileExt(CurrentFile));
        Object.Folder = CurrentFile;
        Object.Entries = true;
        // A fractal file lends its parameter set; neither it nor a palette file gives entries away.
        Object.CopyOnly = ext == ".ofr" || ext == ".map";
        // Entries of a .ofr file count as a parameter set; any other file takes its kind from
        // KindOfFile.
        Object.Kind = ext == ".ofr" ? bkParameters : KindOfFile(CurrentFile);
    } else {
        return false;
    }
    Object.Names = std::move(names);
    return true;
}

bool ReadBrowseRenderDrop(TObject *Source, TRenderDrop &Drop) {
    auto *object = dynamic_cast<TBrowseDragObject *>(Source);
    // The queue renders parameter sets and fractal or parameter files, nothing else.
    if (!object || (object->Entries && object->Kind != bkParameters))
        return false;
    Drop.Entries = object->Entries;
    Drop.Folder = object->Folder;
    Drop.Names = object->Names;
    return true;
}

bool ReadBrowseGradientDrop(TObject *Source, TGradientDrop &Drop) {
    auto *object = dynamic_cast<TBrowseDragObject *>(Source);
    if (!object)
        return false;
    Drop.Kind = object->Kind;
    Drop.Entries = object->Entries;
    // Folder holds the file for entries and the folder for files, so exactly one of FileName and
    // Folder is filled and the other is empty.
    Drop.FileName = object->Entries ? object->Folder : std::string();
    Drop.Folder = object->Entries ? std::string() : object->Folder;
    Drop.Items = object->Names;
    return true;
}

bool ReadBrowseLayerDrop(TObject *Source, TLayerDrop &Drop) {
    auto *object = dynamic_cast<TBrowseDragObject *>(Source);
    if (!object || !object->Entries)
        return false;
    Drop.Kind = object->Kind;
    Drop.FileName = object->Folder;
    Drop.Entries = object->Names;
    return true;
}

// Install and remove are meant as a pair: removal clears the same four readers, in reverse order,
// by setting each to nullptr.
void InstallBrowseDropReaders() {
    SetRenderDropReader(ReadBrowseRenderDrop);
    SetGradientDropReader(ReadBrowseGradientDrop);
    SetLayerDropReader(ReadBrowseLayerDrop);
    SetBrowserDropReader(ReadBrowseWindowDrop);
}

void RemoveBrowseDropReaders() {
    SetBrowserDropReader(nullptr);
    SetLayerDropReader(nullptr);
    SetGradientDropReader(nullptr);
    SetRenderDropReader(nullptr);
}

bool ReadBrowseWindowDrop(TObject *Source, TBrowserDrop &Drop) {
    auto *object = dynamic_cast<TBrowseDragObject *>(Source);
    if (!object)
        return false;
    Drop.Kind = object->Kind;
    Drop.Entries = object->Entries;
    Drop.Folder = object->Folder;
    Drop.Names = object->Names;
    return true;
}
