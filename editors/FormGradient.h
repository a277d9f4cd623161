// The gradient editor window: one gradient, either an entry of a gradient file (or an untitled
// one) that the window owns, or the gradient of a fractal window's active layer, which the layer
// owns. Seven curve controls show the colour and opacity points; inputs, menus, tool buttons and
// keys run the gradient's own operations, each of which records its undo step, and the gradient's
// change event repaints the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FormDocument.h"
#include "FracGradient.h"
#include "GenEyedrop.h"
#include "GradientCurves.h"

class TAdvBar;
class TAdvColorBox;
class TAdvEdit;
class TAdvTrackBar;
class TFractalForm;
class TLabel;
class TMainMenu;
class TMemo;
class TMenuItem;
class TPanel;
class TPopupMenu;
class TSpeedButton;

// Where and how a gradient is saved: the file, the entry name, the gradient's title and the parts.
struct TGradientSaveChoice {
    std::string FileName;
    std::string Entry;
    std::string Title;
    bool SaveColor = true;
    bool SaveOpacity = true;
};

// The questions the gradient window asks. The program answers through message boxes and file
// dialogs; tests put their own answers in place (SetGradientPrompts).
class TGradientPrompts {
public:
    virtual ~TGradientPrompts() = default;
    // "Save changes to '<caption>'?": mrYes, mrNo or mrCancel.
    virtual int AskSaveChanges(const std::string &Caption);
    // Where to save, starting from the choice given; false when cancelled.
    virtual bool AskSaveGradient(TGradientSaveChoice &Choice);
    // A gradient entry (or a .map file with an empty entry) to replace the gradient with.
    virtual bool AskReplaceEntry(std::string &FileName, std::string &Entry);
    // A confirmation with Yes and No.
    virtual bool Confirm(const std::string &Text);
    virtual void Warn(const std::string &Text);
    virtual void ShowError(const std::string &Text);
};

// nullptr restores the program's own prompts; the caller keeps ownership.
void SetGradientPrompts(TGradientPrompts *Prompts);
TGradientPrompts &GradientPrompts();

// The dialogs the window opens that live elsewhere. A command whose hook is unset stays greyed.
struct TGradientDialogHooks {
    // The colour dialog: colour (0x00BBGGRR) and opacity in and out, whether opacity is shown, the
    // preview switch in and out, and the preview callback (called with the dialog's colour and
    // opacity while preview is on, and with preview off to withdraw the candidate). True on OK.
    std::function<bool(TColor &Color, int &Opacity, bool OpacityEnabled, bool &Preview,
                       const std::function<void(bool Preview, TColor Color, int Opacity)> &OnPreview)>
        SelectColor;
    // The randomize and adjust-colours dialogs on the gradient; true on OK.
    std::function<bool(TGradient &Gradient)> RandomizeCustom;
    std::function<bool(TGradient &Gradient)> AdjustColors;
};
void SetGradientDialogHooks(const TGradientDialogHooks &Hooks);
const TGradientDialogHooks &GradientDialogHooks();

// What a drag from the browser carries, as the curves take it: the entry kind (3 gradients), and
// either entries of FileName or files of Folder.
struct TGradientDrop {
    int Kind = 0;
    bool Entries = false;
    std::string FileName;
    std::string Folder;
    std::vector<std::string> Items;
};
// Reads a drag source into a drop; false for sources that are no browser drag. The browser
// installs it.
using TGradientDropReader = std::function<bool(TObject *Source, TGradientDrop &Drop)>;
void SetGradientDropReader(TGradientDropReader Reader);

class TGradientForm : public TDocumentForm, public TEyedropGradientTarget {
public:
    DECLARE_CLASS_NAME(TGradientForm)
    static constexpr int CurveCount = 7;

    // An untitled file gradient "GradientN" with a table and gradient of its own.
    explicit TGradientForm(TComponent *AOwner, bool MDIChild = true);
    // A file gradient over the given table and gradient, which the window takes over.
    TGradientForm(TComponent *AOwner, std::unique_ptr<TGradientTable> ATable,
                  std::unique_ptr<TGradient> AGradient, bool MDIChild = true);
    // The gradient of the fractal window's active layer; the layer keeps it.
    static TGradientForm *CreateForFractal(TFractalForm &Window, bool MDIChild = true);
    ~TGradientForm() override;

    bool LayerGradient = false;
    std::string EntryName, FileName;
    TGradient *Gradient() const { return FGradient; }
    bool MaskMode() const { return FMaskMode; }
    TFractalForm *FractalWindow() const { return FFractalWindow; }
    TGradientCurve *GetCurveControl(int Index) const { return FCurves[static_cast<std::size_t>(Index)]; }
    TControl *GetCurve(int Index) override;

    void SetMaskMode(bool Value);
    void SetGradient(TGradient *Value);
    void UpdateControls();
    // A layer window takes its fractal window's active layer again: that layer's gradient, its
    // mask mode and the caption naming it.
    void FollowActiveLayer();
    // The roll-up state of the five bars as the file history keeps it: bit 0 RGB, 1 HSL,
    // 2 opacity, 3 controls, 4 comments (set = rolled up).
    int GetBarFlags() const;
    enum TBar { brRGB, brHSL, brOpacity, brControl, brComments };
    static constexpr int BarCount = 5;
    TAdvBar *Bar(TBar Which) const;

    // The commands.
    void CopyToClipboard(bool Color, bool Opacity);
    void Paste();
    void Duplicate();
    // Replaces the gradient with an entry of a gradient file or with a .map palette (empty entry);
    // one undo step "Replace".
    void ReplaceGradient(const std::string &AFileName, const std::string &Entry);
    // Save (Ask false), Save As (Ask true), Save a Copy (Ask and Copy); false when cancelled.
    bool SaveGradient(bool Ask, bool Copy);
    bool SaveDocument() override { return SaveGradient(false, false); }
    // Drops on a curve: gradient entries, or a .map palette file.
    bool AcceptsDrop(const TGradientDrop &Drop) const;
    void DropGradient(const TGradientDrop &Drop);
    void SelectColor();
    void ToggleEyedropper();
    void EyedropperPicked(uint8_t Action, TColor Color);
    // The selected inputs, applied as the user's typing is: an empty text does nothing.
    enum TInput {
        inPosition,
        inRotation,
        inOpacity,
        inRed,
        inGreen,
        inBlue,
        inHue,
        inSaturation,
        inLuminance
    };
    TAdvEdit *Input(TInput Which) const { return FInputs[static_cast<std::size_t>(Which)]; }
    void ApplyInput(TInput Which);

    TWinControl *GetToolBar() override;
    void UpdateStatusBar() override;
    void ShowHelp() override;

    TPanel *ToolBar = nullptr;
    TAdvBar *RGBColorBar = nullptr, *HSLColorBar = nullptr, *OpacityBar = nullptr, *ControlBar = nullptr,
            *CommentsBar = nullptr;
    TAdvTrackBar *RotationTrackBar = nullptr;
    TMemo *CommentsMemo = nullptr;
    TMainMenu *MainMenu = nullptr;
    TPopupMenu *PopupMenu = nullptr;
    TMenuItem *UndoItem = nullptr, *RedoItem = nullptr, *PasteItem = nullptr, *InsertItem = nullptr,
              *DeleteItem = nullptr, *ColorItem = nullptr, *OpacityItem = nullptr, *LinkItem = nullptr,
              *SmoothItem = nullptr, *RandomizeBrightItem = nullptr, *RandomizeMistyItem = nullptr,
              *RandomizeCustomItem = nullptr, *AdjustColorsItem = nullptr, *FractalItem = nullptr,
              *GradientItem = nullptr, *ReplaceItem = nullptr, *SaveAllItem = nullptr;
    TMenuItem *PopupUndoItem = nullptr, *PopupRedoItem = nullptr, *PopupPasteItem = nullptr,
              *PopupDeleteItem = nullptr, *PopupSelectColorItem = nullptr, *PopupRandomizeColorItem = nullptr,
              *PopupEyedropperItem = nullptr, *PopupSmoothItem = nullptr, *PopupLinkItem = nullptr,
              *PopupInsertItem = nullptr;
    TSpeedButton *UndoButton = nullptr, *RedoButton = nullptr, *InsertButton = nullptr,
                 *DeleteButton = nullptr, *SmoothButton = nullptr, *LinkButton = nullptr,
                 *SelectColorButton = nullptr, *RandomizeColorButton = nullptr, *EyedropperButton = nullptr,
                 *PasteButton = nullptr;
    TAdvColorBox *SelectedBox = nullptr;

protected:
    void Activate() override;
    void Resize() override;
    void Notification(TComponent *AComponent, TOperation Operation) override;
    void ConstrainSize(int &AWidth, int &AHeight) override;
    void WndProc(TMessage &Message) override;

private:
    TGradientForm(TComponent *AOwner, TFractalForm &Window, TGradient &Layer, bool MDIChild);
    void Build();
    void CreateMenus();
    void CreateToolBar();
    void CreateInputs();
    void ArrangeBars();
    void RollBarsAtStart();
    void BarRollChanging(TObject *Sender);
    void BarRollChange(TObject *Sender);
    void StoreBarState();
    // The window's size limits while they apply (no bar rolling, neither maximized nor
    // minimized); MaxHeight 0 leaves the height free.
    bool GetSizeLimits(int &MinWidth, int &MinHeight, int &MaxHeight);
    void WMGetMinMaxInfo(MINMAXINFO &Info);
    void GradientChanged(TObject *Sender);
    void GradientDestroyed(TObject *Sender);
    void UpdateSelectionStatus();
    void UpdatePasteEnabled(TObject *Sender = nullptr);
    void HistoryChanged(TObject *Sender);
    void ConfigurationChanged(TObject *Sender);
    void ShowNodeValue(TLabel *Label, TAdvEdit *Edit, bool PartActive, int Value);
    TGradientItems &ActiveItems() const;
    void InputInput(TObject *Sender);
    void RotationChange(TObject *Sender);
    void CommentsChange(TObject *Sender);
    void CurveInsertModeChanged(TObject *Sender);
    void CurveMouseMove(TObject *Sender, TShiftState Shift, int X, int Y);
    void CurveDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State, bool &Accept);
    void CurveDragDrop(TObject *Sender, TObject *Source, int X, int Y);
    void FormCloseQuery(TObject *Sender, bool &CanClose);
    void FormClose(TObject *Sender, TCloseAction &Action);
    void FormShortCut(WORD Key, TShiftState Shift, bool &Handled);
    void CommandClick(TObject *Sender);
    void UpdateCurveCursor(TGradientCurve &Curve);

    std::unique_ptr<TGradientTable> FTable;
    std::unique_ptr<TGradient> FOwnedGradient;
    TGradient *FGradient = nullptr;
    bool FMaskMode = false;
    bool FUpdating = false;
    // True while the window is being made: the bars' states are not stored then.
    bool FInitializing = true;
    // True from a bar's start of rolling to its end: layout and size limits wait.
    bool FBarRolling = false;
    TFractalForm *FFractalWindow = nullptr;
    std::vector<TGradientCurve *> FCurves;
    std::vector<TAdvEdit *> FInputs;
    std::vector<TLabel *> FLabels;
    std::vector<TMenuItem *> FCommandItems;
};

// Module functions: new untitled windows, windows for file entries and palettes.
TGradientForm *NewGradientWindow();
TGradientForm *FindGradientWindow(const std::string &AFileName, const std::string &Entry);
TGradientForm *OpenGradientWindow(const std::string &AFileName, const std::string &Entry);
TGradientForm *OpenGradientMapFile(const std::string &AFileName);

// Installs the fractal window's way to open this window.
void InitializeFormGradient();
void FinalizeFormGradient();
