// The fractal window's commands: saving, saving parameters, exporting, the clipboard, duplicating,
// full screen and the gradient commands, and the state of their menu items and buttons.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Clipbrd.h"
#include "ColorCycling.h"
#include "CompEntries.h"
#include "CompFileManager.h"
#include "CompPersistent.h"
#include "FileHistory.h"
#include "FormFractal.h"
#include "FormFullScreen.h"
#include "FormMain.h"
#include "FormRender.h"
#include "FracClipboard.h"
#include "FracExport.h"
#include "FracGradient.h"
#include "FracLayer.h"
#include "FracProgress.h"
#include "FracReaders.h"
#include "FracUpdate.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "SelectArea.h"
#include "SysUtils.h"

namespace {

// Called by ExecuteFractalFileDialog in place of the save dialog's own Execute when it is set, so
// every save, export and parameter dialog in these commands goes through it; it is installed by
// SetFractalFileDialog.
TFractalFileDialog FileDialog;
// When set, SaveParameters asks it for the file, entry and title instead of calling
// AskParameterFile.
TSaveParametersDialog ParametersDialog;
// When set, ExportImage calls it instead of ExecuteExportOptions for formats that have options.
TExportOptionsDialog ExportOptions;
// An empty hook disables its menu item in UpdateCommandItems and makes GradientCommand return
// without changing the gradient.
TGradientDialogHook RandomizeDialogHook;
TGradientDialogHook AdjustDialogHook;

// Parameter texts longer than this go packed (with the option set).
constexpr std::size_t PackThreshold = 2048;
// Inches per metre, to turn the print resolution into pixels per metre.
constexpr double InchesPerMetre = 39.3701;

// Compares the tail of Text with End through SameText. An empty End never matches, and the size
// check keeps substr in range: "a.OFR" with ".ofr" compares ".OFR" with ".ofr".
bool EndsWithText(const std::string &Text, const std::string &End) {
    return !End.empty() && Text.size() >= End.size() && SameText(Text.substr(Text.size() - End.size()), End);
}

// Adapter that ReadPastedParameters hands to ReadParameters as an event, passing each layer's
// percentage on to the progress manager when one exists.
struct TLayerProgress {
    void Changed(TObject *, int Percent) {
        if (TProgressManager *progress = ProgressManager())
            progress->SetProgress(Percent);
    }
};

// The program's own question for a parameter set: the parameter file in a save dialog; the entry
// is named after the title.
bool AskParameterFile(TParameterSaveChoice &Choice) {
    TSaveDialog dialog(nullptr);
    dialog.Title = "Save Parameters";
    dialog.Filter = "Parameter files (*.opr)|*.opr";
    dialog.DefaultExt = "opr";
    // No overwrite prompt: SaveParameters appends an entry to the chosen file rather than
    // replacing it.
    dialog.OverwritePrompt = false;
    dialog.FileName = Choice.FileName;
    // The configured parameter folder is used only when there is no remembered file name to start
    // from.
    if (dialog.FileName.empty())
        if (const TConfigManager *config = ConfigManager())
            dialog.InitialDir = config->Folder->Parameter;
    // A cancelled dialog returns false and leaves Choice as it was.
    if (!ExecuteFractalFileDialog(dialog))
        return false;
    Choice.FileName = dialog.FileName;
    // A name without an extension gets ".opr", so "sets" becomes "sets.opr"; a name with any other
    // extension is kept.
    if (ExtractFileExt(Choice.FileName).empty())
        Choice.FileName += ".opr";
    // An entry name that was already chosen is kept; only an empty one is made from the title.
    if (Choice.Entry.empty())
        Choice.Entry = TitleToName(Choice.Title);
    return true;
}

// The global memory block of the clipboard's bitmap; freed unless the clipboard took it.
class TGlobalBlock {
public:
    // The handle is null when the allocation fails, so callers check Get() before using it.
    explicit TGlobalBlock(std::size_t Size) : FHandle(GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, Size)) {}
    ~TGlobalBlock() {
        if (FHandle)
            GlobalFree(FHandle);
    }
    TGlobalBlock(const TGlobalBlock &) = delete;
    TGlobalBlock &operator=(const TGlobalBlock &) = delete;
    HGLOBAL Get() const { return FHandle; }
    // Hands the handle out and leaves null behind, so the destructor no longer frees memory that
    // the clipboard now owns.
    HGLOBAL Detach() { return std::exchange(FHandle, nullptr); }

private:
    HGLOBAL FHandle;
};

} // namespace

void SetFractalFileDialog(TFractalFileDialog Dialog) {
    FileDialog = std::move(Dialog);
}

// Returns true only when the user accepted the dialog.
bool ExecuteFractalFileDialog(TSaveDialog &Dialog) {
    if (FileDialog)
        return FileDialog(Dialog);
    return Dialog.Execute();
}

void SetSaveParametersDialog(TSaveParametersDialog Dialog) {
    ParametersDialog = std::move(Dialog);
}

void SetExportOptionsDialog(TExportOptionsDialog Dialog) {
    ExportOptions = std::move(Dialog);
}

void SetFractalGradientDialogs(TGradientDialogHook Randomize, TGradientDialogHook Adjust) {
    RandomizeDialogHook = std::move(Randomize);
    AdjustDialogHook = std::move(Adjust);
}

// ExportFileExtensions holds two extensions per format, at 2*Format and 2*Format+1. A name already
// ending in either is returned unchanged; otherwise the first is appended. Format must be in
// range, which ExportImage ensures by clamping.
std::string ExportFileName(const std::string &FileName, int Format) {
    const char *first = ExportFileExtensions[2 * Format];
    const char *second = ExportFileExtensions[2 * Format + 1];
    if (EndsWithText(FileName, first) || EndsWithText(FileName, second))
        return FileName;
    return FileName + first;
}

// "orbit" becomes "orbit.ofr"; "orbit.ofr" is returned as it is.
std::string FractalFileName(const std::string &FileName) {
    return EndsWithText(FileName, ".ofr") ? FileName : FileName + ".ofr";
}

bool PackParameterText(const std::string &Text, bool CompressOption, bool Always) {
    // Nothing is packed with the option off. With it on, a 3000-character text is packed, a
    // 100-character one only when Always is set.
    return CompressOption && (Always || Text.size() > PackThreshold);
}

// Builds a packed DIB for CF_DIB: a BITMAPINFOHEADER followed directly by 24-bit rows, with no
// colour table.
std::vector<std::uint8_t> ClipboardImage(TFractal &Fractal, double Resolution) {
    const std::int32_t width = Fractal.GetWidth(), height = Fractal.GetHeight();
    // Each row is rounded up to a multiple of 4 bytes: a width of 10 gives 30 bytes, and (30 + 3)
    // & ~3 = 32.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t(3);
    std::vector<std::uint8_t> block(sizeof(BITMAPINFOHEADER) + stride * static_cast<std::size_t>(height));
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    // A positive height makes the DIB bottom-up, which is why the loop below stores the last row
    // first.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(stride * static_cast<std::size_t>(height));
    // Resolution is in dots per inch: 300 * 39.3701 = 11811.03, stored as 11811 pixels per metre.
    const LONG pixelsPerMetre = static_cast<LONG>(std::lround(Resolution * InchesPerMetre));
    header.biXPelsPerMeter = pixelsPerMetre;
    header.biYPelsPerMeter = pixelsPerMetre;
    std::memcpy(block.data(), &header, sizeof(header));
    // The merged row is written 3 bytes a pixel; the buffer leaves room for the padding.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4 + 16);
    std::uint8_t *out = block.data() + sizeof(header);
    for (std::int32_t y = height - 1; y >= 0; --y) {
        Fractal.GetUpdateManager().GetMergedRow(y, row.data(), true);
        // Only width*3 bytes are copied; the padding bytes up to the stride stay zero from the
        // vector's initialisation.
        std::memcpy(out, row.data(), static_cast<std::size_t>(width) * 3);
        out += stride;
    }
    return block;
}

// =============================================================================================
// Saving

bool TFractalForm::SaveCopy() {
    // Suggests "Copy of" plus the title; the form's own file name and parameter entry are not
    // changed by this save.
    SaveDialog->FileName = "Copy of " + MakeValidFileName(FFractal->GetTitle());
    if (ConfigManager())
        SaveDialog->InitialDir = ConfigManager()->Folder->Fractal;
    if (!ExecuteFractalFileDialog(*SaveDialog))
        return false;
    FFractal->SaveToFile(FractalFileName(SaveDialog->FileName));
    return true;
}

bool TFractalForm::SaveParameters() {
    // Starts from the last parameter file and entry, with formulas not saved unless the dialog
    // sets it.
    TParameterSaveChoice choice{FParameterFile, FParameterEntry, FFractal->GetTitle(), false};
    // A cancelled dialog returns false before any state is changed.
    if (!(ParametersDialog ? ParametersDialog(choice) : AskParameterFile(choice)))
        return false;
    FParameterFile = choice.FileName;
    FParameterEntry = choice.Entry;
    // After this the form refers to the parameter entry and no longer to a fractal file.
    FFractalFile.clear();
    FFractal->SetTitle(choice.Title);
    const std::string text = FFractal->StateText(TPersistentFractal::SaveParametersFlags);
    TFractalConfiguration *options = ConfigManager() ? ConfigManager()->Fractal.get() : nullptr;
    // Without a configuration, compression counts as switched on.
    const bool compressOption = !options || options->CompressParameters;
    // Thrown after the remembered file, entry and title have already been updated, but before
    // anything is written.
    if (!FileManager())
        throw EEntryError("No file manager");
    TEntryFileReference file(FileManager()->OpenFile(FParameterFile, true));
    (*file).AppendEntry(text, FParameterEntry, "",
                        PackParameterText(text, compressOption, choice.SaveFormulas));
    // Saving formulas also forces the parameter entry itself to be packed when compression is on,
    // through PackParameterText's Always argument.
    if (choice.SaveFormulas)
        FFractal->WriteFormulaEntries(*file, compressOption);
    if (TFileHistoryManager *history = FileHistoryManager())
        history->DocumentSaved(this, FParameterFile, FFractal->GetTitle(), FParameterEntry);
    return true;
}

bool TFractalForm::ExportImage() {
    TConfigManager *config = ConfigManager();
    ExportDialog->FileName = MakeValidFileName(FFractal->GetTitle());
    if (config) {
        // FilterIndex counts from 1 and the stored format from 0, so format 0 selects the first
        // filter.
        ExportDialog->FilterIndex = config->General->ExportFormat + 1;
        ExportDialog->InitialDir = config->Folder->Export;
    }
    if (!ExecuteFractalFileDialog(*ExportDialog))
        return false;
    // Keeps the table lookups below in range whatever index the dialog reports: 0 maps to format
    // 0, and anything past the end maps to the last format.
    const int format = std::clamp(ExportDialog->FilterIndex - 1, 0, ExportFormatCount - 1);
    if (config) {
        // The format and folder are remembered even if the options dialog below is then cancelled.
        config->General->ExportFormat = static_cast<std::uint8_t>(format);
        if (config->Folder->RememberExportFolder)
            config->Folder->Export = ExtractFilePath(ExportDialog->FileName);
    }
    TExportChoice choice;
    const std::uint8_t options = ExportFormatOptions[format];
    // Formats whose option mask is 0 skip the options dialog and export with a default
    // TExportChoice.
    if (options != 0 &&
        !(ExportOptions ? ExportOptions(options, choice) : ExecuteExportOptions(options, choice, false)))
        return false;
    FFractal->ExportImage(ExportFileName(ExportDialog->FileName, format), format, choice.Layers,
                          choice.Transparency, choice.Quality);
    return true;
}

// =============================================================================================
// The clipboard

void TFractalForm::Copy(bool Formulas) {
    TFractalConfiguration *options = ConfigManager() ? ConfigManager()->Fractal.get() : nullptr;
    const bool compressOption = !options || options->CompressParameters;
    TParWriter writer;
    // The clipboard text is written with the file flags, not the parameter-save flags used by
    // SaveParameters.
    FFractal->WriteParameters(writer, TPersistentFractal::FileWriteFlags);
    writer.Finish();
    const std::string name = TitleToName(FFractal->GetTitle());
    std::string text;
    if (Formulas) {
        TEntryWriter entries;
        // With formulas, the parameter entry is packed whenever compression is on; without them,
        // only past the length threshold.
        entries.AppendEntry(writer.GetText(), name, "", compressOption);
        FFractal->WriteFormulaEntries(entries, compressOption);
        text = entries.GetText();
    } else {
        writer.GetEntryText(name, PackParameterText(writer.GetText(), compressOption, false), text);
    }
    // The clipboard is opened once around both the text and the image, because CopyImage calls
    // SetClipboardData directly, and that needs an open clipboard.
    Clipboard().Open();
    try {
        if (ClipboardManager())
            ClipboardManager()->SetText(text, cbFractal);
        else
            Clipboard().SetAsText(text);
        CopyImage();
    } catch (...) {
        // The clipboard is closed on a failure too, then the exception is passed on.
        Clipboard().Close();
        throw;
    }
    Clipboard().Close();
}

void TFractalForm::CopyImage() {
    // Before the calculation has finished, only the parameter text goes to the clipboard.
    if (!FFractal->IsCalculationDone())
        return;
    // A failure here is not reported: the parameters are on the clipboard already.
    try {
        const double resolution = StrToFloat(FFractal->GetResolution().GetText());
        const std::vector<std::uint8_t> image = ClipboardImage(*FFractal, resolution);
        TGlobalBlock block(image.size());
        // On a failed allocation or lock, the function returns and TGlobalBlock frees whatever was
        // allocated.
        if (!block.Get())
            return;
        void *memory = GlobalLock(block.Get());
        if (!memory)
            return;
        std::memcpy(memory, image.data(), image.size());
        GlobalUnlock(block.Get());
        // Only when the clipboard accepts the block is it detached; otherwise the destructor frees
        // it.
        if (SetClipboardData(CF_DIB, block.Get()))
            block.Detach();
    } catch (const std::exception &) {
    }
}

void TFractalForm::ReadPastedParameters(TInteractiveParReader &Reader, const char *Progress) {
    TProgressScope progress(Progress);
    // Credit tracking is off while the pasted set is read and is turned back on along both the
    // normal and the failure path.
    FFractal->TrackCredits = false;
    FFractal->BeginChange();
    try {
        // Defaults are applied first, so settings absent from the pasted text take default values
        // rather than the previous fractal's.
        ApplyFractalDefaults(*FFractal);
        TLayerProgress layerProgress;
        FFractal->ReadParameters(Reader, GetFractalLoadFlags(),
                                 MakeEvent<&TLayerProgress::Changed>(&layerProgress));
        Reader.ShowWarnings();
    } catch (...) {
        // A failure while ending the change is swallowed, so the caller sees the original
        // exception.
        try {
            FFractal->EndChangeCaption("Paste");
        } catch (...) {
        }
        FFractal->TrackCredits = true;
        throw;
    }
    FFractal->EndChangeCaption("Paste");
    FFractal->TrackCredits = true;
}

void TFractalForm::Paste() {
    // The window stops standing for its previous document, and the file and entry references are
    // cleared, since the pasted set comes from no file.
    if (TFileHistoryManager *history = FileHistoryManager())
        history->DocumentClosed(this, -1);
    FFractalFile.clear();
    FParameterFile.clear();
    FParameterEntry.clear();
    auto reader = TCollectionParReader::CreateFromClipboard<TInteractiveParReader>();
    ReadPastedParameters(*reader, "Pasting parameter set");
    // The paste is then registered with the history as a new document that carries the pasted
    // title.
    if (TFileHistoryManager *history = FileHistoryManager()) {
        history->DocumentCreated();
        history->SetPendingTitle(FFractal->GetTitle());
        history->AttachWindow(this);
    }
}

void TFractalForm::UpdatePasteItem(TObject *) {
    // Without a clipboard manager, pasting is disabled; otherwise it is allowed only when the
    // clipboard holds a fractal.
    const bool fractal = ClipboardManager() && ClipboardManager()->GetKind() == cbFractal;
    PasteItem->SetEnabled(fractal);
    EditPasteItem->SetEnabled(fractal);
    for (TSpeedButton *button : ToolButtons)
        if (button->Tag() == ToolPaste)
            button->SetEnabled(fractal);
}

// =============================================================================================
// Duplicate

TFractalForm *TFractalForm::Duplicate() {
    // Returns nullptr without copying while the window is in full screen.
    if (FInFullScreen)
        return nullptr;
    BeginWaitCursor();
    // The destructor ends the wait cursor on every exit, including exceptions.
    struct TWaitCursorEnd {
        ~TWaitCursorEnd() { EndWaitCursor(); }
    } waitCursorEnd;
    // The source's calculation is paused during the copy and resumed on both the success and the
    // failure path.
    FFractal->PauseCalculation();
    std::unique_ptr<TInteractiveFractal> copy;
    try {
        // The copy shares the source's calculate manager and its history's data manager.
        copy = std::make_unique<TInteractiveFractal>(FFractal->GetCalculateManager(),
                                                     FFractal->GetHistory().DataManager());
        copy->BeginChange();
        TUpdateManager &display = copy->GetUpdateManager();
        display.BeginUpdate();
        try {
            copy->SetTitle(MakeUniqueCaption("Fractal"));
            copy->CopyFrom(*FFractal);
            copy->GetTimer().SetElapsed(FFractal->GetTimer().GetElapsed());
            TLayerList &source = FFractal->GetLayers();
            TLayerList &target = copy->GetLayers();
            // Each layer's calculation state is streamed across through memory, rewound before
            // reading; only indices present in both lists are copied.
            for (int i = 0; i < source.Count() && i < target.Count(); ++i) {
                TMemoryStream stream;
                source.Items(i).WriteCalculation(stream);
                stream.Seek(0, soFromBeginning);
                target.Items(i).ReadCalculation(stream);
            }
            copy->SetTitle(MakeCopyName(FFractal->GetTitle()));
        } catch (...) {
            display.EndUpdate();
            copy->EndChange();
            throw;
        }
        display.EndUpdate();
        copy->EndChangeCaption("Duplicate");
    } catch (...) {
        FFractal->ResumeCalculation();
        throw;
    }
    FFractal->ResumeCalculation();
    if (TFileHistoryManager *history = FileHistoryManager())
        history->DocumentCreated();
    // The new form takes ownership of the copy and inherits the parameter file and entry, but no
    // fractal file.
    TFractalForm *form = CreateWithFractal(Owner(), std::move(copy));
    form->SetParameterEntry(FParameterFile, FParameterEntry);
    if (MainForm)
        MainForm->Show();
    form->Show();
    return form;
}

// =============================================================================================
// Full screen

void TFractalForm::SetDisplay(TWinControl *Display) {
    // A null display or the current one is ignored, so repeated calls do nothing.
    if (!Display || Display == FDisplay)
        return;
    FDisplay = Display;
    FFractal->GetBitmap().SetWindow(FDisplay->Handle());
    FDisplay->SetCursor(HostCursor());
    // After the display changes, a selection area that belongs to this form is attached to it
    // again.
    if (SelectArea() && SelectArea()->GetWindow() == this)
        SelectArea()->SetWindow(this);
    FDisplay->Invalidate();
}

void TFractalForm::ShowFullScreen() {
    // A second call while in full screen closes the full-screen form; the first call's ShowModal
    // then returns and restores the window.
    if (FInFullScreen) {
        if (FFullScreen)
            FFullScreen->Close();
        return;
    }
    // The flag is set before the items are updated, so Duplicate is disabled and the full-screen
    // items are checked while the form is shown.
    FInFullScreen = true;
    UpdateCommandItems();
    auto *form = new TFullScreenForm(*this);
    FFullScreen = form;
    try {
        form->SetImageSize(FFractal->GetWidth(), FFractal->GetHeight());
        SetDisplay(form->Display);
        // Blocks until the full-screen form closes; afterwards, and on an exception, the default
        // display is restored, the form released and the flag and items reset.
        form->ShowModal();
    } catch (...) {
        SetDisplay(DefaultDisplay);
        FFullScreen = nullptr;
        FInFullScreen = false;
        form->Release();
        UpdateCommandItems();
        throw;
    }
    SetDisplay(DefaultDisplay);
    FFullScreen = nullptr;
    form->Release();
    FInFullScreen = false;
    UpdateCommandItems();
}

// =============================================================================================
// Gradient commands

namespace {
// Null until installed; GradientEditorInstalled reports whether an opener exists.
TGradientEditorOpener GradientEditorOpener = nullptr;
TGradientEditorFollower GradientEditorFollower = nullptr;
} // namespace

void SetGradientEditorOpener(TGradientEditorOpener Opener) {
    GradientEditorOpener = Opener;
}

void SetGradientEditorFollower(TGradientEditorFollower Follower) {
    GradientEditorFollower = Follower;
}

void TFractalForm::FollowWithGradientEditor() {
    // The follower runs only when an editor is open, a follower is installed and the fractal has
    // an active layer.
    if (FGradientForm && GradientEditorFollower && FFractal->GetActiveLayer())
        GradientEditorFollower(*FGradientForm, *this);
}

bool GradientEditorInstalled() {
    return GradientEditorOpener != nullptr;
}

void TFractalForm::ShowGradientEditor() {
    // An existing editor is restored if minimised and shown again; otherwise one is created
    // through the opener and kept. Without an opener, nothing happens.
    if (FGradientForm) {
        if (FGradientForm->Minimized())
            FGradientForm->Restore();
        FGradientForm->Show();
        return;
    }
    if (GradientEditorOpener)
        FGradientForm = GradientEditorOpener(*this);
}

void TFractalForm::GradientCommand(TMenuItem *Item) {
    // Colour cycling is handled before the active-layer check, so it does not need a layer.
    if (Item == CycleForwardItem || Item == CycleBackwardItem) {
        if (TColorCyclingManager *cycling = ColorCyclingManager())
            Item == CycleForwardItem ? cycling->CycleForward() : cycling->CycleBackward();
        return;
    }
    TLayer *layer = FFractal->GetActiveLayer();
    if (!layer)
        return;
    if (Item == RandomizeCustomItem || Item == AdjustColorsItem) {
        const TGradientDialogHook &hook =
            Item == RandomizeCustomItem ? RandomizeDialogHook : AdjustDialogHook;
        if (!hook)
            return;
        // The fractal records the dialog's result as one step of its own, after the dialog.
        layer->BeginGradientChange();
        bool accepted = false;
        try {
            accepted = hook(this, layer->GetGradient());
        } catch (...) {
            // A hook that throws still ends the gradient change, as not accepted and with no
            // caption.
            layer->EndGradientChange(false, std::string());
            throw;
        }
        layer->EndGradientChange(accepted, Item == RandomizeCustomItem ? "Randomize" : "Adjust colors");
        return;
    }
    // The plain randomize items change the colours directly, without the Begin/EndGradientChange
    // pair used for the dialogs; any other item does nothing.
    TGradientColorItems &colors = layer->GetGradient().ColorItems();
    if (Item == RandomizeItem)
        colors.Randomize();
    else if (Item == RandomizeBrightItem)
        colors.RandomizeBright();
    else if (Item == RandomizeMistyItem)
        colors.RandomizeMisty();
}

// =============================================================================================
// Commands and their state

void TFractalForm::CommandClick(TObject *Sender) {
    auto *item = dynamic_cast<TMenuItem *>(Sender);
    // Toolbar buttons are mapped by Tag to their menu items, and those are clicked only when
    // enabled, so the items' state governs the buttons too; an unknown tag is ignored.
    if (auto *button = dynamic_cast<TSpeedButton *>(Sender)) {
        switch (button->Tag()) {
        case ToolSave:
            item = SaveItem;
            break;
        case ToolSaveParameters:
            item = SaveParametersItem;
            break;
        case ToolFractal:
            item = FractalItem;
            break;
        case ToolGradient:
            item = GradientItem;
            break;
        case ToolNormal:
            item = MenuNormalModeItem;
            break;
        case ToolSelect:
            item = MenuSelectModeItem;
            break;
        case ToolSwitch:
            item = MenuSwitchModeItem;
            break;
        case ToolUndo:
            item = EditUndoItem;
            break;
        case ToolRedo:
            item = EditRedoItem;
            break;
        case ToolCopy:
            item = CopyItem;
            break;
        case ToolPaste:
            item = EditPasteItem;
            break;
        case ToolRender:
            item = RenderItem;
            break;
        default:
            return;
        }
        if (item->Enabled())
            item->Click();
        return;
    }
    if (!item)
        return;
    if (item == DuplicateItem || item == PopupDuplicateItem)
        Duplicate();
    else if (item == CloseItem)
        Close();
    else if (item == SaveItem)
        Save(false);
    else if (item == SaveAsItem)
        Save(true);
    else if (item == SaveCopyItem)
        SaveCopy();
    else if (item == SaveAllItem)
        SaveAllDocuments();
    else if (item == SaveParametersItem)
        SaveParameters();
    else if (item == ExportItem) {
        // Re-checks the condition under which UpdateCommandItems enables the item.
        if (FFractal->IsCalculationDone())
            ExportImage();
    } else if (item == CopyItem || item == PopupCopyItem)
        Copy(false);
    else if (item == CopyFormulasItem)
        Copy(true);
    else if (item == EditPasteItem || item == PasteItem) {
        // The clipboard is checked again, since it can have changed after the item was enabled.
        if (ClipboardManager() && ClipboardManager()->GetKind() == cbFractal)
            Paste();
    } else if (item == FractalItem) {
        if (Minimized())
            Restore();
        Show();
    } else if (item == GradientItem)
        ShowGradientEditor();
    else if (item == ResetLocationItem)
        FFractal->ResetLocation();
    else if (item == ZoomInItem || item == ZoomOutItem) {
        if (GetMouseMode() == mmoSelect) {
            item == ZoomInItem ? SelectZoomIn() : SelectZoomOut();
        } else {
            // Outside select mode, the zoom is centred on the image: 640 by 480 gives (320, 240).
            const POINT centre{FFractal->GetWidth() / 2, FFractal->GetHeight() / 2};
            item == ZoomInItem ? FFractal->ZoomInAt(centre, 0) : FFractal->ZoomOutAt(centre, 0);
        }
    } else if (item == FullScreenItem || item == PopupFullScreenItem)
        ShowFullScreen();
    else if (item == RenderItem)
        RenderFractal(*FFractal, Caption());
    else if (item->Parent() == PopupGradientItem)
        GradientCommand(item);
}

// Recomputes every command's enabled and checked state from the calculation, the mouse mode, full
// screen, the active layer and the installed dialog hooks.
void TFractalForm::UpdateCommandItems() {
    const bool done = FFractal->IsCalculationDone();
    ExportItem->SetEnabled(done);
    const bool canSwitch = CanSwitch();
    SwitchModeItem->SetEnabled(canSwitch);
    MenuSwitchModeItem->SetEnabled(canSwitch);
    DuplicateItem->SetEnabled(!FInFullScreen);
    PopupDuplicateItem->SetEnabled(!FInFullScreen);
    FullScreenItem->SetChecked(FInFullScreen);
    PopupFullScreenItem->SetChecked(FInFullScreen);
    const bool layer = FFractal->GetActiveLayer() != nullptr;
    for (TMenuItem *item :
         {RandomizeItem, RandomizeBrightItem, RandomizeMistyItem, CycleForwardItem, CycleBackwardItem})
        item->SetEnabled(layer);
    RandomizeCustomItem->SetEnabled(layer && RandomizeDialogHook);
    AdjustColorsItem->SetEnabled(layer && AdjustDialogHook);
    const int mode = GetMouseMode();
    for (TMenuItem *item : {NormalModeItem, MenuNormalModeItem})
        item->SetChecked(mode != mmoSelect && mode != mmoSwitch);
    for (TMenuItem *item : {SelectModeItem, MenuSelectModeItem})
        item->SetChecked(mode == mmoSelect);
    for (TMenuItem *item : {SwitchModeItem, MenuSwitchModeItem})
        item->SetChecked(mode == mmoSwitch);
    for (TSpeedButton *button : ToolButtons) {
        switch (button->Tag()) {
        case ToolFractal:
            // The fractal button is always shown down in this window.
            button->SetDown(true);
            break;
        case ToolNormal:
            button->SetDown(mode != mmoSelect && mode != mmoSwitch);
            break;
        case ToolSelect:
            button->SetDown(mode == mmoSelect);
            break;
        case ToolSwitch:
            button->SetDown(mode == mmoSwitch);
            button->SetEnabled(canSwitch);
            break;
        case ToolUndo:
            // The undo and redo buttons copy the Edit menu items' enabled state and hint, so those
            // items must be up to date before this runs.
            button->SetEnabled(EditUndoItem->Enabled());
            button->SetHint(EditUndoItem->Hint());
            break;
        case ToolRedo:
            button->SetEnabled(EditRedoItem->Enabled());
            button->SetHint(EditRedoItem->Hint());
            break;
        default:
            break;
        }
    }
}

void TFractalForm::HistoryChanged(TObject *) {
    // Rebuilds the file menu's history entries on each change, when a history manager exists.
    if (TFileHistoryManager *history = FileHistoryManager())
        history->UpdateMenu(*FileMenu);
}
