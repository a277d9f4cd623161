// Dropping on the image of a fractal window: parameter sets and fractal files dragged from the
// browser, and a layer dragged from the fractal properties window's layer list of another window.
#include <windows.h>

#include <utility>

#include "FileHistory.h"
#include "FormFractal.h"
#include "FormFractalTool.h"
#include "FormMain.h"
#include "FracLayer.h"
#include "FracManager.h"
#include "FracReaders.h"
#include "GenUtils.h"
#include "SysUtils.h"

namespace {

// The width of the drop-highlight frame, in pixels.
constexpr int DropFrameWidth = 2;

bool IsFractalFile(const std::string &FileName) {
    return SameText(ExtractFileExt(FileName), ".ofr");
}

// The browser's drag, read and taken by the image; false for anything else.
bool ReadFractalDrop(TObject *Source, TBrowserDrop &Drop) {
    return ReadBrowserDrop(Source, Drop) && FractalTakesDrop(Drop);
}

} // namespace

bool FractalTakesDrop(const TBrowserDrop &Drop) {
    if ((Drop.Kind != 1 && Drop.Kind != 2) || Drop.Names.empty() || Drop.Folder.empty())
        return false;
    return Drop.Entries || IsFractalFile(Drop.Names.front());
}

bool TFractalForm::IsForeignLayerDrag(TObject *Source) const {
    auto *list = dynamic_cast<TEditListBox *>(Source);
    auto *tool = list ? dynamic_cast<TFractalToolForm *>(list->Owner()) : nullptr;
    if (!tool || tool->LayerList != list || !FractalManager())
        return false;
    // The layer list shows the active window's layers: dropping them on that window itself is no
    // copy from elsewhere.
    TFractalForm *active = FractalManager()->ActiveFractal();
    return active && active != this && active->HostFractal() && active->Fractal().GetActiveLayer();
}

void TFractalForm::DisplayDragOver(TObject *, TObject *Source, int, int, TDragState State, bool &Accept) {
    TBrowserDrop drop;
    Accept = FFractal && (ReadFractalDrop(Source, drop) || IsForeignLayerDrag(Source));
    if (State == dsDragEnter)
        SetDropHighlight(Accept);
    else if (State == dsDragLeave)
        SetDropHighlight(false);
}

void TFractalForm::DisplayDragDrop(TObject *, TObject *Source, int, int) {
    // A drop ends the drag without a leave.
    SetDropHighlight(false);
    if (!FFractal)
        return;
    TBrowserDrop drop;
    if (ReadFractalDrop(Source, drop)) {
        // The entries of a fractal file stand for the file itself.
        if (IsFractalFile(drop.FirstFile()))
            DropFractalFile(drop.FirstFile());
        else
            DropParameterEntry(drop.FirstFile(), drop.FirstEntry());
    } else if (IsForeignLayerDrag(Source)) {
        DropLayer();
    }
}

void TFractalForm::DropParameterEntry(const std::string &FileName, const std::string &Entry) {
    TFractalForm *open = FindFractalWindowByEntry(FileName, Entry);
    if (open && open != this) {
        FractalMessageDialog("This document is already open:\r'" + Entry + "' in '" + FileName + "'.",
                             mtWarning, {mbOK});
        return;
    }
    auto reader = TCollectionParReader::CreateFromEntry<TInteractiveParReader>(FileName, Entry);
    ReadPastedParameters(*reader, "Opening parameter set");
    // The window becomes the entry's document once the entry is read.
    if (TFileHistoryManager *history = FileHistoryManager()) {
        history->DocumentClosed(this, -1);
        history->DocumentOpened(FileName, Entry);
        history->SetPendingTitle(FFractal->GetTitle());
        history->AttachWindow(this);
    }
    FFractalFile.clear();
    SetParameterEntry(FileName, Entry);
    UpdateTitle();
}

void TFractalForm::DropFractalFile(const std::string &FileName) {
    if (TFractalForm *open = FindFractalWindowByFile(FileName); open && open != this) {
        FractalMessageDialog("This document is already open:\r" + FileName + ".", mtWarning, {mbOK});
        return;
    }
    // Loading checks the whole file before it changes the fractal: a file that fails leaves the
    // window's document as it was.
    FFractal->LoadFromFile(FileName);
    if (TFileHistoryManager *history = FileHistoryManager()) {
        history->DocumentClosed(this, -1);
        history->DocumentOpened(FileName, std::string());
        history->AttachWindow(this);
    }
    FFractalFile = FileName;
    SetParameterEntry(std::string(), std::string());
    UpdateTitle();
}

void TFractalForm::DropLayer() {
    TFractalForm *source = FractalManager() ? FractalManager()->ActiveFractal() : nullptr;
    if (!source || source == this || !source->HostFractal() || !source->Fractal().GetActiveLayer())
        return;
    FFractal->BeginChange();
    try {
        std::unique_ptr<TLayer> copy = FFractal->CloneLayer(*source->Fractal().GetActiveLayer());
        // The top layer masks nothing.
        copy->SetMask(false);
        TLayer *inserted = copy.get();
        FFractal->GetLayers().Insert(0, std::move(copy));
        inserted->EndUpdate();
    } catch (...) {
        try {
            FFractal->EndChange();
        } catch (...) {
        }
        throw;
    }
    FFractal->EndChangeCaption("Drag Layer");
    // The window the layer went to becomes the active one, once the drag has ended.
    if (MainForm && MainForm->ClientHandle())
        PostMessageA(MainForm->ClientHandle(), WM_MDIACTIVATE, reinterpret_cast<WPARAM>(Handle()), 0);
}

void TFractalForm::InvertDropFrame() {
    if (!DefaultDisplay || !DefaultDisplay->HandleAllocated())
        return;
    HWND window = DefaultDisplay->Handle();
    HDC dc = GetDC(window);
    if (!dc)
        return;
    RECT client;
    GetClientRect(window, &client);
    const int w = DropFrameWidth;
    const RECT strips[4] = {{client.left, client.top, client.right, client.top + w},
                            {client.left, client.bottom - w, client.right, client.bottom},
                            {client.left, client.top + w, client.left + w, client.bottom - w},
                            {client.right - w, client.top + w, client.right, client.bottom - w}};
    for (const RECT &strip : strips)
        InvertRect(dc, &strip);
    ReleaseDC(window, dc);
}

void TFractalForm::SetDropHighlight(bool Value) {
    if (Value == FDropHighlight)
        return;
    if (!FFractal) {
        FDropHighlight = Value;
        return;
    }
    // The frame is an inversion of what the bitmap drew, and the display update thread draws it
    // too: it changes under the bitmap's lock, so that no drawing of the display falls between.
    TScopeLock<TBaseBitmap> guard(FFractal->GetBitmap());
    FDropHighlight = Value;
    if (FDropFrameDrawn != FDropHighlight) {
        InvertDropFrame();
        FDropFrameDrawn = FDropHighlight;
    }
}
