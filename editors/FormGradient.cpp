/*
 * Runs the gradient editor window. Each window shows one gradient, either a standalone document
 * read from an entry or a .map file, or the gradient of a fractal window's active layer. Seven
 * curve controls draw and edit the gradient, and the gradient's change event, caught in
 * GradientChanged, repaints them and refreshes every input, menu check and undo caption through
 * UpdateControls. Menu items, popup items, toolbar buttons and the colour box all carry a command
 * tag and share the CommandClick handler. Prompts, optional dialogs and the drag-source reader are
 * held in this file's shared state, and each can be replaced through its setter so the window runs
 * without the stock dialogs. Bar roll states and the client size go into the gradient settings and
 * the file history.
 */
#include "FormGradient.h"

#include <algorithm>

#include "AdvBars.h"
#include "AdvCtrls.h"
#include "AdvDlgs.h"
#include "Buttons.h"
#include "CompEntries.h"
#include "CompFileManager.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "FileHistory.h"
#include "FormBrowse.h"
#include "FormEditor.h"
#include "FormFractal.h"
#include "FormFractalStartup.h"
#include "FormMain.h"
#include "FracClipboard.h"
#include "FracLayer.h"
#include "FracReaders.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "HelpHandler.h"
#include "Menus.h"
#include "ShellToolForms.h"
#include "StdCtrls.h"
#include "SysUtils.h"
#include "TrackBar.h"

namespace {

// The prompts used when no others are set; CurrentPrompts points back here whenever
// SetGradientPrompts gets null.
TGradientPrompts WindowPrompts;
TGradientPrompts *CurrentPrompts = &WindowPrompts;
// Optional dialogs. An empty hook disables its menu item in UpdateControls and turns its command
// into nothing.
TGradientDialogHooks DialogHooks;
// Turns a drag source into a TGradientDrop. Without a reader the curves accept no drops.
TGradientDropReader DropReader;

// Scales a size given for the standard screen font to the current one. Every layout number below
// that passes through S grows with it.
int S(int Size) {
    return ScaleForScreenFont(Size);
}

// Null when there is no configuration manager, so every caller has to test the pointer before
// reading or writing settings.
TGradientConfiguration *GradientSettings() {
    return ConfigManager() ? ConfigManager()->Gradient.get() : nullptr;
}

// Menu group indices: the window's File menu takes the place of the main window's.
constexpr int FileGroup = 1, EditGroup = 2, GradientGroup = 3;

// The item has no owner and is handed to the menu's items. Its group index decides where it lands
// when the menus merge.
TMenuItem *TopMenu(TMainMenu &Menu, const std::string &Caption, int Group) {
    auto *item = new TMenuItem(nullptr);
    item->SetCaption(Caption);
    item->SetGroupIndex(Group);
    Menu.Items().Add(item);
    return item;
}

// Uses \r as the line break in the message box, the same way OpenGradientWindow joins its question
// on.
std::string AlreadyOpenText(const std::string &FileName, const std::string &Entry) {
    return "This document is already open:\r'" + Entry + "' in '" + FileName + "'.";
}

// Compares the extension without regard to case, so "FIRE.MAP" counts as a map file.
bool IsMapFile(const std::string &FileName) {
    return SameText(ExtractFileExt(FileName), ".map");
}

std::string UniqueGradientCaption() {
    return MakeUniqueCaption("Gradient");
}

// The bars' sizes that the layout does not derive from the window's height.
constexpr int ControlBarHeight = 86, CommentsBarHeight = 64;
// What the curve bars take of the height left to them: RGB 3, HSL 3, opacity 1.
constexpr int BarShares[3] = {3, 3, 1};

// A roll-up bar whose height once unrolled the window's layout keeps up to date while it is
// rolled up, so that unrolling it gives the height the layout had in mind.
class TGradientBar : public TAdvBar {
public:
    using TAdvBar::TAdvBar;
    // Writes only the height the bar will take when it unrolls. The bar's current, rolled-up
    // height stays as it is.
    void SetUnrolledHeight(int Value) { FUnrolledHeight = Value; }
};

// The height a bar has when shown unrolled.
int UnrolledHeight(const TAdvBar &Bar) {
    // ArrangeBars sizes the curves by this height, so they keep their shape while their bar is
    // rolled up.
    return Bar.RolledUp() ? Bar.UnrolledHeight() : Bar.Height();
}

// The main window is brought up first, because an MDI child cannot be seen while its frame window
// is hidden.
void ShowWindow(TGradientForm &Form) {
    if (MainForm)
        MainForm->ShowMainWindow();
    Form.Show();
}

// Command tags of the menu items, popup items and buttons that share one handler.
enum TCommand {
    // Starts at 1 because 0 is the tag that controls have by default. A click from an untagged
    // control therefore reaches no case in CommandClick.
    cmNewGradient = 1,
    cmDuplicate,
    cmReplace,
    cmClose,
    cmSave,
    cmSaveAs,
    cmSaveCopy,
    cmExit,
    cmUndo,
    cmRedo,
    cmCopy,
    cmCopyColor,
    cmCopyOpacity,
    cmPaste,
    cmInsert,
    cmDelete,
    cmSelectAll,
    cmInvertSelection,
    cmFractal,
    cmGradient,
    cmColor,
    cmOpacity,
    cmLink,
    cmSmooth,
    cmRandomize,
    cmRandomizeBright,
    cmRandomizeMisty,
    cmRandomizeCustom,
    cmAdjustColors,
    cmReverse,
    cmInvert,
    cmSelectColor,
    cmRandomizeColor,
    cmEyedropper,
    cmNewFractal,
    cmOpen,
    cmBrowse,
    cmHelp,
    cmSaveAll
};

} // namespace

// =============================================================================================
// The program's own prompts

int TGradientPrompts::AskSaveChanges(const std::string &Caption) {
    // Returns the modal result of the Yes/No/Cancel box. FormCloseQuery treats anything other than
    // mrYes and mrNo as Cancel.
    return AdvMessageDlg(Format("Save changes to '%s'?", Caption), mtConfirmation, {mbYes, mbNo, mbCancel},
                         0);
}

// Returns false when the user cancels. On true, Choice holds the file, entry name, title, and
// which of colour and opacity to write.
bool TGradientPrompts::AskSaveGradient(TGradientSaveChoice &Choice) {
    // The browser's save mode: file, entry name, title and what to save.
    return BrowseSaveGradient(Choice.FileName, Choice.Entry, Choice.Title, Choice.SaveColor,
                              Choice.SaveOpacity);
}

// Both arguments are read as the starting selection and then overwritten with the choice.
bool TGradientPrompts::AskReplaceEntry(std::string &FileName, std::string &Entry) {
    // The browser's select mode on gradients, .map palettes included.
    return BrowseSelectEntry(bkGradient, FileName, Entry, false);
}

// True only when the user answers Yes. Closing the box any other way counts as No.
bool TGradientPrompts::Confirm(const std::string &Text) {
    return AdvMessageDlg(Text, mtConfirmation, {mbYes, mbNo}, 0) == mrYes;
}

void TGradientPrompts::Warn(const std::string &Text) {
    AdvMessageDlg(Text, mtWarning, {mbOK}, 0);
}

void TGradientPrompts::ShowError(const std::string &Text) {
    AdvMessageDlg(Text, mtError, {mbOK}, 0);
}

// Passing null goes back to the stock window prompts, so CurrentPrompts is never null.
void SetGradientPrompts(TGradientPrompts *Prompts) {
    CurrentPrompts = Prompts ? Prompts : &WindowPrompts;
}

// Every prompt in this file goes through here, so a replacement set with SetGradientPrompts takes
// effect for all open windows at once.
TGradientPrompts &GradientPrompts() {
    return *CurrentPrompts;
}

// The hooks are copied in. A window reads them at each use, so later changes reach windows that
// are already open.
void SetGradientDialogHooks(const TGradientDialogHooks &Hooks) {
    DialogHooks = Hooks;
}

const TGradientDialogHooks &GradientDialogHooks() {
    return DialogHooks;
}

// Moved in. CurveDragOver and CurveDragDrop call it with every drag event.
void SetGradientDropReader(TGradientDropReader Reader) {
    DropReader = std::move(Reader);
}

// =============================================================================================
// TGradientForm

TGradientForm::TGradientForm(TComponent *AOwner, bool MDIChild)
    : TGradientForm(AOwner, std::make_unique<TGradientTable>(), nullptr, MDIChild) {}

// Each gradient window that owns its gradient goes through this constructor. Either argument may
// be null, and a default is then made for it.
TGradientForm::TGradientForm(TComponent *AOwner, std::unique_ptr<TGradientTable> ATable,
                             std::unique_ptr<TGradient> AGradient, bool MDIChild)
    : TDocumentForm(AOwner, MDIChild), FTable(std::move(ATable)) {
    if (!FTable)
        FTable = std::make_unique<TGradientTable>();
    // A new gradient starts from the defaults with a unique "Gradient" caption. Its history is
    // cleared and it is marked unmodified, so an untouched new window closes without asking to
    // save.
    if (!AGradient) {
        AGradient = std::make_unique<TGradient>(*FTable);
        AGradient->LoadDefault();
        AGradient->SetTitle(UniqueGradientCaption());
        AGradient->History().Clear();
        AGradient->SetModified(false);
    }
    // The window owns the gradient, and the gradient refers to FTable, so FTable must outlive it.
    FOwnedGradient = std::move(AGradient);
    // Build has to run before SetGradient because SetGradient hands the gradient to the curves and
    // menu items that Build creates.
    Build();
    SetGradient(FOwnedGradient.get());
    if (FileHistoryManager())
        FileHistoryManager()->AttachWindow(this);
}

// A layer window: the gradient belongs to the fractal's layer, and the window only borrows it.
TGradientForm::TGradientForm(TComponent *AOwner, TFractalForm &Window, TGradient &Layer, bool MDIChild)
    : TDocumentForm(AOwner, MDIChild) {
    // LayerGradient changes closing, saving, pasting and captions throughout: no save prompt, no
    // file name, and the caption comes from the fractal.
    LayerGradient = true;
    FFractalWindow = &Window;
    // Asks for a Notification call when the fractal window is destroyed, so the borrowed gradient
    // is never used after its owner is gone.
    Window.FreeNotification(this);
    Build();
    SetGradient(&Layer);
    if (FileHistoryManager())
        FileHistoryManager()->AttachWindow(this);
}

// Returns null when the fractal has no active layer, and makes no window in that case.
TGradientForm *TGradientForm::CreateForFractal(TFractalForm &Window, bool MDIChild) {
    TLayer *layer = Window.Fractal().GetActiveLayer();
    if (!layer)
        return nullptr;
    // The file history keeps this window's placement per fractal title.
    if (FileHistoryManager())
        FileHistoryManager()->DocumentOpened("", "Gradient:" + Window.Fractal().GetTitle());
    // Owned by Application and not shown here. OpenForFractal shows it.
    auto *form = new TGradientForm(Application, Window, layer->GetGradient(), MDIChild);
    // Sets the mask mode and the "Gradient - title, layer" caption right after construction.
    form->FollowActiveLayer();
    return form;
}

// Called when the fractal window's active layer may have changed. Only a layer window with a live
// fractal window reacts.
void TGradientForm::FollowActiveLayer() {
    if (!LayerGradient || !FFractalWindow)
        return;
    TInteractiveFractal *fractal = FFractalWindow->HostFractal();
    TLayer *layer = fractal ? fractal->GetActiveLayer() : nullptr;
    if (!layer)
        return;
    // Detaching first means the UpdateControls inside SetMaskMode finds no gradient and returns
    // early, so it cannot switch on the opacity part of the gradient that is being left.
    if (&layer->GetGradient() != FGradient) {
        // The mask mode is the new layer's before its gradient shows: mask mode makes the shown
        // gradient's opacity part active, which only a mask's gradient may have done to it.
        SetGradient(nullptr);
        SetMaskMode(layer->GetMask());
        SetGradient(&layer->GetGradient());
    } else {
        SetMaskMode(layer->GetMask());
    }
    // Set only when it differs, which avoids redrawing the caption on every call that leaves the
    // layer unchanged.
    const std::string caption = "Gradient - " + fractal->GetTitle() + ", " + layer->GetCaption();
    if (Caption() != caption)
        SetCaption(caption);
}

// Unregisters every callback that Build registered, so that no manager calls a freed window.
TGradientForm::~TGradientForm() {
    // Only this window's own pick is cancelled. An eyedropper run for another window keeps going.
    if (Eyedropper().IsActive() && Eyedropper().PickOwner() == this)
        Eyedropper().Cancel();
    if (ClipboardManager())
        ClipboardManager()->RemoveHandler(MakeNotifyEvent<&TGradientForm::UpdatePasteEnabled>(this));
    if (FileHistoryManager())
        FileHistoryManager()->RemoveHandler(MakeNotifyEvent<&TGradientForm::HistoryChanged>(this));
    if (ConfigManager())
        ConfigManager()->RemoveHandler(MakeNotifyEvent<&TGradientForm::ConfigurationChanged>(this));
    // Clears the gradient's OnChange and OnDestroy. A layer's gradient outlives this window, and
    // its events must not reach it afterwards.
    SetGradient(nullptr);
    // Tells the fractal window that its gradient editor is gone, and stops watching it.
    if (FFractalWindow) {
        FFractalWindow->RemoveFreeNotification(this);
        FFractalWindow->GradientFormClosed();
        FFractalWindow = nullptr;
    }
}

// When the fractal window is destroyed, the layer's gradient goes with it. The window drops it and
// releases itself instead of freeing itself inside the notification.
void TGradientForm::Notification(TComponent *AComponent, TOperation Operation) {
    TDocumentForm::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FFractalWindow) {
        FFractalWindow = nullptr;
        SetGradient(nullptr);
        Release();
    }
}

// Builds every control, menu and handler, then sizes the window. FUpdating blocks ArrangeBars and
// UpdateControls until the controls exist.
void TGradientForm::Build() {
    FUpdating = true;
    SetCaption("");
    // The tool bar is created hidden. The main window shows it through GetToolBar.
    ToolBar = new TPanel(this);
    ToolBar->SetVisible(false);
    // Each bar reports the start and end of a roll. Between the two, BarRollChanging sets
    // FBarRolling, which stops ArrangeBars and the size limits.
    auto bar = [&](const char *Caption, int Height) {
        auto *made = new TGradientBar(this);
        made->SetParent(this);
        made->SetCaption(Caption);
        made->SetHeight(Height);
        made->OnRollChanging = MakeNotifyEvent<&TGradientForm::BarRollChanging>(this);
        made->OnRollChange = MakeNotifyEvent<&TGradientForm::BarRollChange>(this);
        return made;
    };
    // The curve bars' heights come from the layout; the others keep theirs.
    RGBColorBar = bar("RGB Color", 0);
    HSLColorBar = bar("HSL Color", 0);
    OpacityBar = bar("Opacity", 0);
    ControlBar = bar("Controls", S(ControlBarHeight));
    CommentsBar = bar("Comments", S(CommentsBarHeight));
    // The order matters everywhere else: indexes 0 to 2 are red, green and blue; 3 to 5 are hue,
    // saturation and luminance; 6 is opacity. SetMaskMode and ArrangeBars index by these
    // positions.
    FCurves = {new TGradientRedCurve(this),        new TGradientGreenCurve(this),
               new TGradientBlueCurve(this),       new TGradientHueCurve(this),
               new TGradientSaturationCurve(this), new TGradientLuminanceCurve(this),
               new TGradientOpacityCurve(this)};
    // Every curve sends insert-mode changes, mouse moves and drops to this window, so all seven
    // behave alike.
    for (std::size_t i = 0; i < FCurves.size(); ++i) {
        TGradientCurve *curve = FCurves[i];
        // Indexes 0 to 2 go into the RGB bar, 3 to 5 into the HSL bar, and 6 into the opacity bar.
        // GradientChanged later casts each curve's parent to a bar.
        curve->SetParent(i < 3 ? RGBColorBar : i < 6 ? HSLColorBar : OpacityBar);
        curve->SetAnchors(akLeft | akTop | akRight);
        curve->OnInsertModeChange = MakeNotifyEvent<&TGradientForm::CurveInsertModeChanged>(this);
        curve->OnMouseMove = MakeEvent<&TGradientForm::CurveMouseMove>(this);
        curve->OnDragOver = MakeEvent<&TGradientForm::CurveDragOver>(this);
        curve->OnDragDrop = MakeEvent<&TGradientForm::CurveDragDrop>(this);
    }
    // The range of -200 to 200 is the rotation that RotationChange passes on unchanged to the
    // active part.
    RotationTrackBar = new TAdvTrackBar(this);
    RotationTrackBar->SetParent(this);
    RotationTrackBar->SetMin(-200);
    RotationTrackBar->SetMax(200);
    RotationTrackBar->OnChange = MakeNotifyEvent<&TGradientForm::RotationChange>(this);
    // CreateInputs places its controls on ControlBar, so it must run after the bars exist.
    CreateInputs();
    CommentsMemo = new TMemo(this);
    CommentsMemo->SetParent(CommentsBar);
    CommentsMemo->SetAlign(alClient);
    CommentsMemo->OnChange = MakeNotifyEvent<&TGradientForm::CommentsChange>(this);
    CreateMenus();
    CreateToolBar();
    // The close and shortcut handlers are assigned after the menus exist, because they refer to
    // menu state.
    OnCloseQuery = MakeEvent<&TGradientForm::FormCloseQuery>(this);
    OnClose = MakeEvent<&TGradientForm::FormClose>(this);
    OnShortCut = MakeEvent<&TGradientForm::FormShortCut>(this);
    // Keeps the Paste commands enabled only while the clipboard holds a gradient, as it changes.
    if (ClipboardManager())
        ClipboardManager()->AddHandler(MakeNotifyEvent<&TGradientForm::UpdatePasteEnabled>(this));
    if (FileHistoryManager()) {
        FileHistoryManager()->AddHandler(MakeNotifyEvent<&TGradientForm::HistoryChanged>(this));
        FileHistoryManager()->UpdateMenu(*MainMenu->Items()[0]);
    }
    // The window follows the configured interface font, also when the options change it.
    if (ConfigManager())
        ConfigManager()->AddHandler(MakeNotifyEvent<&TGradientForm::ConfigurationChanged>(this));
    // Applies the font before the size is set, since the S sizes depend on it.
    ApplyInterfaceFont(Font());
    // Cleared before RollBarsAtStart, because rolling a bar calls BarRollChange. FInitializing is
    // still set then, so that handler returns early.
    FUpdating = false;
    RollBarsAtStart();
    // A stored width or height of 0 or less counts as none. Example: no settings gives a client
    // area of S(446) by S(307).
    const TGradientConfiguration *settings = GradientSettings();
    const int width = settings && settings->Width > 0 ? settings->Width : S(446);
    const int height = settings && settings->Height > 0 ? settings->Height : S(307);
    // The frame's size, and so the client size, is known only once the window exists.
    HandleNeeded();
    SetClientSize(width, height);
    ArrangeBars();
    FInitializing = false;
    UpdatePasteEnabled();
}

// Uses the configured bar states first, and then the file history's flags for this document when
// there are any.
void TGradientForm::RollBarsAtStart() {
    const TGradientConfiguration *settings = GradientSettings();
    // With no settings only the RGB and control bars show. Example: no configuration leaves HSL,
    // opacity and comments rolled up.
    const bool shown[BarCount] = {!settings || settings->RGBColorBar, settings && settings->HSLColorBar,
                                  settings && settings->OpacityBar, !settings || settings->ControlBar,
                                  settings && settings->CommentsBar};
    for (int i = 0; i < BarCount; ++i)
        Bar(static_cast<TBar>(i))->SetRolledUp(!shown[i]);
    // The document's own bar states, when the file history keeps them, win over the defaults.
    const std::int32_t flags = FileHistoryManager() ? FileHistoryManager()->GetWindowFlags() : -1;
    // Bit i set means bar i, in the order of Bar(), is rolled up. Example: 22, that is 2 + 4 + 16,
    // rolls up HSL, opacity and comments. -1 means the history keeps no flags for this document.
    if (flags != -1)
        for (int i = 0; i < BarCount; ++i)
            Bar(static_cast<TBar>(i))->SetRolledUp((flags & (1 << i)) != 0);
}

// Lays the nine labelled number inputs over the control bar in a three-by-three grid, with the
// colour box after them.
void TGradientForm::CreateInputs() {
    struct TInputInfo {
        const char *Caption;
        TInput Which;
    };
    static const TInputInfo inputs[] = {
        {"Position:", inPosition}, {"Rotation:", inRotation},     {"Opacity:", inOpacity},
        {"Red:", inRed},           {"Green:", inGreen},           {"Blue:", inBlue},
        {"Hue:", inHue},           {"Saturation:", inSaturation}, {"Luminance:", inLuminance},
    };
    // Sized for nine because FInputs and FLabels are indexed by TInput value, not by the order of
    // the table above.
    FInputs.assign(9, nullptr);
    FLabels.assign(9, nullptr);
    // Three columns of label and input beside the bar's grip, and the colour box after them: all
    // of it fits the narrowest window (s(446) client pixels).
    const int first = S(16), pitch = S(120), labelWidth = S(66), editWidth = S(40);
    int column = 0;
    for (const TInputInfo &info : inputs) {
        // Example: the fourth entry (column 3) lands in row 1, column 0, so left is S(16) and top
        // is S(6) + S(26) = S(32).
        const int left = first + (column % 3) * pitch, top = S(6) + (column / 3) * S(26);
        auto *label = new TLabel(this);
        label->SetParent(ControlBar);
        label->SetCaption(info.Caption);
        label->SetBounds(left, top + S(3), labelWidth, S(16));
        auto *edit = new TAdvEdit(this);
        edit->SetParent(ControlBar);
        edit->SetBounds(left + labelWidth + S(2), top, editWidth, S(21));
        edit->SetTag(info.Which);
        edit->OnInput = MakeNotifyEvent<&TGradientForm::InputInput>(this);
        label->SetFocusControl(edit);
        // The edit's tag holds the same TInput value, which is how InputInput finds out which
        // input changed.
        FInputs[static_cast<std::size_t>(info.Which)] = edit;
        FLabels[static_cast<std::size_t>(info.Which)] = label;
        ++column;
    }
    // The colour box takes clicks as the Select Color command through its tag.
    SelectedBox = new TAdvColorBox(this);
    SelectedBox->SetParent(ControlBar);
    SelectedBox->SetDualView(true);
    SelectedBox->SetCheckerSize(8);
    // Left is S(16) + 3*S(120) - S(4) = S(372), so its right edge at S(428) stays inside the
    // narrowest client width of S(446).
    SelectedBox->SetBounds(first + 3 * pitch - S(4), S(6), S(56), S(73));
    SelectedBox->OnClick = MakeNotifyEvent<&TGradientForm::CommandClick>(this);
    SelectedBox->SetTag(cmSelectColor);
}

// Builds the window's menu bar and the popup menu shared by the curves. Every item goes through
// one handler and is told apart by its tag.
void TGradientForm::CreateMenus() {
    const TNotifyEvent command = MakeNotifyEvent<&TGradientForm::CommandClick>(this);
    // Each item made here is also pushed to FCommandItems.
    auto item = [&](TMenuItem &Parent, const char *Caption, const char *ShortCut, const char *Hint, int Tag) {
        TMenuItem *made = AddMenuItem(Parent, Caption, ShortCut, Hint, command);
        made->SetTag(Tag);
        FCommandItems.push_back(made);
        return made;
    };
    // The top menus take the group indices at the head of this file, so the main window's File,
    // Edit and other menus are swapped for these while the window is active.
    MainMenu = new TMainMenu(this);
    TMenuItem &file = *TopMenu(*MainMenu, "&File", FileGroup);
    auto *newMenu = new TMenuItem(nullptr);
    newMenu->SetCaption("&New");
    newMenu->SetHint("Creates a new document.");
    file.Add(newMenu);
    item(*newMenu, "&Fractal", "Ctrl+N", "Creates a new fractal.", cmNewFractal);
    item(*newMenu, "&Gradient", "", "Creates a new gradient.", cmNewGradient);
    item(file, "&Duplicate", "Ctrl+D", "Creates a copy of the gradient in a new window.", cmDuplicate);
    item(file, "&Open...", "Ctrl+O", "Opens an existing document.", cmOpen);
    ReplaceItem =
        item(file, "&Replace...", "Ctrl+R", "Replaces the gradient with one from a file.", cmReplace);
    item(file, "&Close", "Ctrl+F4", "Closes the document.", cmClose);
    item(file, "&Browse...", "Ctrl+B", "Opens a browser window to open and organize your documents.",
         cmBrowse);
    AddMenuSeparator(file);
    item(file, "&Save", "Ctrl+S", "Saves the gradient.", cmSave);
    item(file, "Save &As...", "", "Saves the gradient under a new name.", cmSaveAs);
    item(file, "Save a Cop&y...", "", "Saves a copy of the gradient under a new name.", cmSaveCopy);
    SaveAllItem = item(file, "Sa&ve All", "", "Saves all open documents.", cmSaveAll);
    AddMenuSeparator(file);
    // Placeholder slots for the recent files. They start hidden, and HistoryChanged fills them
    // through the file history's UpdateMenu on the first top menu.
    for (int i = 1; i <= TFileHistoryManager::MenuItems; ++i) {
        auto *history = new TMenuItem(nullptr);
        history->SetName(Format("History%dItem", i));
        history->SetVisible(false);
        file.Add(history);
    }
    AddMenuSeparator(file);
    item(file, "E&xit", "Alt+F4", "Closes Orbisk Vantel.", cmExit);

    TMenuItem &edit = *TopMenu(*MainMenu, "&Edit", EditGroup);
    UndoItem = item(edit, "&Undo", "Ctrl+Z", "Undoes the last action.", cmUndo);
    RedoItem = item(edit, "&Redo", "Ctrl+Y", "Cancels the last Undo command.", cmRedo);
    AddMenuSeparator(edit);
    item(edit, "&Copy", "Ctrl+C", "Copies the gradient to the Clipboard.", cmCopy);
    item(edit, "Copy Co&lor", "", "Copies the colors of the gradient to the Clipboard.", cmCopyColor);
    item(edit, "Copy &Opacity", "", "Copies the opacity of the gradient to the Clipboard.", cmCopyOpacity);
    PasteItem =
        item(edit, "&Paste", "Ctrl+V", "Replaces the gradient with the one on the Clipboard.", cmPaste);
    AddMenuSeparator(edit);
    InsertItem = item(edit, "&Insert", "Ins", "Inserts a control point where you click next.", cmInsert);
    DeleteItem = item(edit, "&Delete", "Ctrl+Del", "Deletes the selected control points.", cmDelete);
    AddMenuSeparator(edit);
    item(edit, "Select &All", "Ctrl+A", "Selects all control points.", cmSelectAll);
    item(edit, "In&vert Selection", "", "Selects the control points that are not selected.",
         cmInvertSelection);

    TMenuItem &gradient = *TopMenu(*MainMenu, "&Gradient", GradientGroup);
    FractalItem = item(gradient, "&Fractal", "F3", "Shows the fractal window.", cmFractal);
    GradientItem = item(gradient, "&Gradient", "F4", "Shows the gradient editor.", cmGradient);
    AddMenuSeparator(gradient);
    ColorItem = item(gradient, "&Color", "F2", "Edits the colors of the gradient.", cmColor);
    OpacityItem = item(gradient, "&Opacity", "Ctrl+F2", "Edits the opacity of the gradient.", cmOpacity);
    LinkItem = item(gradient, "&Link Color and Opacity", "Ctrl+L",
                    "Links the control points of the colors and the opacity.", cmLink);
    SmoothItem =
        item(gradient, "&Smooth Curves", "", "Draws smooth curves through the control points.", cmSmooth);
    AddMenuSeparator(gradient);
    item(gradient, "&Randomize", "F5", "Fills the gradient with random colors.", cmRandomize);
    RandomizeBrightItem = item(gradient, "Randomize &Bright", "F6",
                               "Fills the gradient with bright random colors.", cmRandomizeBright);
    RandomizeMistyItem = item(gradient, "Randomize &Misty", "F7",
                              "Fills the gradient with misty random colors.", cmRandomizeMisty);
    RandomizeCustomItem =
        item(gradient, "Randomize &Custom...", "F8",
             "Shows a dialog with various options to randomize the gradient.", cmRandomizeCustom);
    AdjustColorsItem = item(gradient, "&Adjust Colors...", "Ctrl+J",
                            "Adjusts the color balance and brightness of the gradient.", cmAdjustColors);
    AddMenuSeparator(gradient);
    item(gradient, "Re&verse", "", "Reverses the order of the control points.", cmReverse);
    item(gradient, "&Invert", "", "Inverts the values of the control points.", cmInvert);
    // Merged into the main window's menu bar while this window is active.
    SetMenu(MainMenu);

    // The popup menu repeats the Edit commands that act on the curve being clicked.
    PopupMenu = new TPopupMenu(this);
    TMenuItem &popup = PopupMenu->Items();
    PopupUndoItem = item(popup, "&Undo", "", "Undoes the last action.", cmUndo);
    PopupRedoItem = item(popup, "&Redo", "", "Cancels the last Undo command.", cmRedo);
    AddMenuSeparator(popup);
    item(popup, "&Copy", "", "Copies the gradient to the Clipboard.", cmCopy);
    PopupPasteItem =
        item(popup, "&Paste", "", "Replaces the gradient with the one on the Clipboard.", cmPaste);
    item(popup, "&Duplicate", "", "Creates a copy of the gradient in a new window.", cmDuplicate);
    item(popup, "&Replace...", "", "Replaces the gradient with one from a file.", cmReplace);
    AddMenuSeparator(popup);
    PopupInsertItem = item(popup, "&Insert", "", "Inserts a control point where you click next.", cmInsert);
    PopupDeleteItem = item(popup, "&Delete", "", "Deletes the selected control points.", cmDelete);
    PopupSelectColorItem = item(popup, "&Select Color...", "Ctrl+Enter",
                                "Selects the color of the selected points.", cmSelectColor);
    PopupRandomizeColorItem =
        item(popup, "Randomize Co&lor", "", "Gives the selected points random values.", cmRandomizeColor);
    PopupEyedropperItem = item(popup, "&Eyedropper", "",
                               "Picks the color of the selected points from the screen.", cmEyedropper);
    AddMenuSeparator(popup);
    PopupLinkItem = item(popup, "&Link Color and Opacity", "", "Links the control points.", cmLink);
    PopupSmoothItem = item(popup, "&Smooth Curves", "", "Draws smooth curves.", cmSmooth);
    // All seven curves share the one popup menu.
    for (TGradientCurve *curve : FCurves)
        curve->SetPopupMenu(PopupMenu);
}

// Creates one flat speed button per table row. Each width comes from the caption length, and the
// buttons are placed side by side.
void TGradientForm::CreateToolBar() {
    ToolBar->SetBevelOuter(bvNone);
    // The width set here is temporary; it is replaced once the buttons have been counted, at the
    // end.
    ToolBar->SetBounds(0, 0, 0, 28);
    ToolBar->SetParent(this);
    const TNotifyEvent command = MakeNotifyEvent<&TGradientForm::CommandClick>(this);
    struct TButtonInfo {
        const char *Caption, *Hint;
        int Tag;
        TSpeedButton **Button;
    };
    // Rows whose last field is not null store the button in that member, so UpdateControls can
    // enable or press it later.
    const TButtonInfo buttons[] = {
        {"New", "New Fractal (Ctrl+N)|Creates a new fractal.", cmNewFractal, nullptr},
        {"Open", "Open (Ctrl+O)|Opens an existing document.", cmOpen, nullptr},
        {"Browse", "Browse (Ctrl+B)|Opens a browser window to open and organize your documents.", cmBrowse,
         nullptr},
        {"Save", "Save (Ctrl+S)|Saves the gradient.", cmSave, nullptr},
        {"Fractal", "Fractal (F3)|Shows the fractal window.", cmFractal, nullptr},
        {"Gradient", "Gradient (F4)|Shows the gradient editor.", cmGradient, nullptr},
        {"Undo", "Undo (Ctrl+Z)|Undoes the last action.", cmUndo, &UndoButton},
        {"Redo", "Redo (Ctrl+Y)|Cancels the last Undo command.", cmRedo, &RedoButton},
        {"Copy", "Copy (Ctrl+C)|Copies the gradient to the Clipboard.", cmCopy, nullptr},
        {"Paste", "Paste (Ctrl+V)|Replaces the gradient with the one on the Clipboard.", cmPaste,
         &PasteButton},
        {"Insert", "Insert (Ins)|Inserts a control point where you click next.", cmInsert, &InsertButton},
        {"Delete", "Delete (Ctrl+Del)|Deletes the selected control points.", cmDelete, &DeleteButton},
        {"Color", "Select Color (Ctrl+Enter)|Selects the color of the selected points.", cmSelectColor,
         &SelectColorButton},
        {"Random", "Randomize Color|Gives the selected points random values.", cmRandomizeColor,
         &RandomizeColorButton},
        {"Pick", "Eyedropper|Picks the color of the selected points from the screen.", cmEyedropper,
         &EyedropperButton},
        {"Link", "Link Color and Opacity (Ctrl+L)|Links the control points.", cmLink, &LinkButton},
        {"Smooth", "Smooth Curves|Draws smooth curves through the control points.", cmSmooth, &SmoothButton},
        {"Help", "Help (F1)|Shows context-sensitive help.", cmHelp, nullptr},
    };
    // Runs left to right, starting 4 pixels in.
    int left = 4;
    for (const TButtonInfo &info : buttons) {
        // Example: "Browse" has 6 characters, so its button is 8 + 36 = 44 pixels wide.
        const int width = 8 + 6 * static_cast<int>(std::string(info.Caption).size());
        auto *button = new TAdvSpeedButton(ToolBar);
        button->SetParent(ToolBar);
        button->SetFlat(true);
        button->SetCaption(info.Caption);
        button->SetBounds(left, 3, width, 22);
        button->SetHint(info.Hint);
        button->SetShowHint(true);
        button->SetTag(info.Tag);
        button->OnClick = command;
        // Each toggle button gets a group of its own, 100 plus its tag, with AllowAllUp set, so it
        // stays down or up by itself without releasing the others.
        if (info.Tag == cmInsert || info.Tag == cmEyedropper || info.Tag == cmLink || info.Tag == cmSmooth ||
            info.Tag == cmGradient) {
            // Buttons that stay down while their state is on.
            button->SetGroupIndex(100 + info.Tag);
            button->SetAllowAllUp(true);
        }
        // Stored before the next row, so the member pointers are ready once Build goes on.
        if (info.Button)
            *info.Button = button;
        left += width;
    }
    ToolBar->SetWidth(left + 4);
}

// ---------------------------------------------------------------------------------------------
// Layout

void TGradientForm::Resize() {
    // The base class resizes first, and then the bars are fitted to the new client size.
    TDocumentForm::Resize();
    ArrangeBars();
}

// Shares the height left by the fixed bars among the three curve bars, places every bar and the
// rotation track, and sizes the curves for their unrolled bars.
void TGradientForm::ArrangeBars() {
    // Skipped while building, while a bar is rolling (BarRollChange calls this again afterwards),
    // and before the comments bar exists.
    if (FUpdating || FBarRolling || !CommentsBar)
        return;
    const int clientWidth = ClientWidth(), clientHeight = ClientHeight();
    const int top = RGBColorBar->Top();
    // The curve bars share what the other bars and the rotation track bar leave; a rolled-up bar
    // takes only its caption strip.
    TGradientBar *curveBars[3] = {static_cast<TGradientBar *>(RGBColorBar),
                                  static_cast<TGradientBar *>(HSLColorBar),
                                  static_cast<TGradientBar *>(OpacityBar)};
    // Starts from the client height and takes away the comments and control bars, the S(39) gap
    // that holds the rotation track, and the space above the first bar.
    int avail = clientHeight - CommentsBar->Height() - ControlBar->Height() - S(39) - top;
    // Rolled-up bars keep their caption-strip height and give up their share, so the unrolled ones
    // split what is left.
    int shares = 0;
    for (int i = 0; i < 3; ++i) {
        if (curveBars[i]->RolledUp())
            avail -= curveBars[i]->Height();
        else
            shares += BarShares[i];
    }
    // Rolled-up bars keep these current heights. Only the unrolled entries are replaced below.
    int heights[3] = {curveBars[0]->Height(), curveBars[1]->Height(), curveBars[2]->Height()};
    // When every curve bar is rolled up, shares is 0 and nothing is divided.
    if (shares > 0) {
        avail = std::max(avail, 0);
        // Example: all unrolled with avail 300 gives shares 7, unit 42 and rest 6. RGB gets 3*42 +
        // 6 = 132, HSL 126 and opacity 42, which adds up to 300.
        const int unit = avail / shares;
        // The remainder goes to the first unrolled bar only, so the heights always add up to
        // avail.
        int rest = avail % shares;
        for (int i = 0; i < 3; ++i) {
            if (curveBars[i]->RolledUp()) {
                curveBars[i]->SetUnrolledHeight(BarShares[i] * unit);
            } else {
                // A rolled-up bar's unrolled height above leaves out the remainder, so unrolling
                // it gives its plain share.
                heights[i] = BarShares[i] * unit + rest;
                rest = 0;
            }
        }
    }
    // The curve bars are stacked from the first bar's top with no gaps between them.
    int y = top;
    for (int i = 0; i < 3; ++i) {
        curveBars[i]->SetBounds(0, y, clientWidth, heights[i]);
        y += heights[i];
    }
    // The track bar, control bar and comments bar all hang below the last curve bar.
    const int opacityBottom = y;
    // The S(39) gap holds the track bar, from S(6) down to S(30).
    RotationTrackBar->SetBounds(S(16) + 2, opacityBottom + S(6), std::max(clientWidth - S(20) - 3, 0), S(24));
    ControlBar->SetBounds(0, opacityBottom + S(39), clientWidth, ControlBar->Height());
    CommentsBar->SetBounds(0, ControlBar->Top() + ControlBar->Height(), clientWidth, CommentsBar->Height());

    // The curves inside their bars, sized for the bar unrolled: red, green and blue share the RGB
    // bar in thirds; hue takes half the HSL bar and saturation a quarter; the opacity curve fills
    // its bar.
    const int curveWidth = std::max(clientWidth - S(20), 0), left = S(16);
    // Curves are sized by the unrolled height, so they already fit when their bar unrolls.
    const int rgbHeight = UnrolledHeight(*RGBColorBar), hslHeight = UnrolledHeight(*HSLColorBar),
              opacityHeight = UnrolledHeight(*OpacityBar);
    // Example: rgbHeight 132 at scale 1 gives red and green 40 each, at tops 2 and 46. Blue starts
    // at 90 and takes 132 - 80 - 12 = 40.
    const int redHeight = std::max(rgbHeight / 3 - S(4), 0);
    FCurves[0]->SetBounds(left, S(2), curveWidth, redHeight);
    FCurves[1]->SetBounds(left, S(2) + redHeight + S(4), curveWidth, redHeight);
    // Blue takes whatever the two thirds leave, so rounding errors end up in the last curve.
    FCurves[2]->SetBounds(left, S(2) + 2 * (redHeight + S(4)), curveWidth,
                          std::max(rgbHeight - 2 * redHeight - S(12), 0));
    // Example: hslHeight 126 gives hue 59 and saturation 27. Luminance gets 126 - 59 - 27 - 12 =
    // 28.
    const int hueHeight = std::max(hslHeight / 2 - S(4), 0),
              saturationHeight = std::max(hslHeight / 4 - S(4), 0);
    FCurves[3]->SetBounds(left, S(2), curveWidth, hueHeight);
    FCurves[4]->SetBounds(left, S(2) + hueHeight + S(4), curveWidth, saturationHeight);
    FCurves[5]->SetBounds(left, S(2) + hueHeight + S(4) + saturationHeight + S(4), curveWidth,
                          std::max(hslHeight - hueHeight - saturationHeight - S(12), 0));
    // The single opacity curve fills its bar except for a S(2) margin at each end.
    FCurves[6]->SetBounds(left, S(2), curveWidth, std::max(opacityHeight - S(4), 0));
    // Every layout also stores the roll states and client size, so the next window starts the same
    // way.
    StoreBarState();
}

// The order here defines the bit order of the bar flags and the index order of RollBarsAtStart.
TAdvBar *TGradientForm::Bar(TBar Which) const {
    TAdvBar *const bars[BarCount] = {RGBColorBar, HSLColorBar, OpacityBar, ControlBar, CommentsBar};
    return bars[Which];
}

// Example: RGB and comments rolled up give 1 | 16 = 17. This value goes to the file history when
// the document closes.
int TGradientForm::GetBarFlags() const {
    int flags = 0;
    for (int i = 0; i < BarCount; ++i)
        if (Bar(static_cast<TBar>(i))->RolledUp())
            flags |= 1 << i;
    return flags;
}

// Saves which bars are unrolled and the client size as defaults for new windows.
void TGradientForm::StoreBarState() {
    TGradientConfiguration *settings = GradientSettings();
    // Skipped during Build, so the startup rolls and first sizing do not overwrite the settings
    // they were read from.
    if (FInitializing || !settings)
        return;
    settings->RGBColorBar = !RGBColorBar->RolledUp();
    settings->HSLColorBar = !HSLColorBar->RolledUp();
    settings->OpacityBar = !OpacityBar->RolledUp();
    settings->ControlBar = !ControlBar->RolledUp();
    settings->CommentsBar = !CommentsBar->RolledUp();
    settings->Width = ClientWidth();
    settings->Height = ClientHeight();
}

// Stops ArrangeBars and the size limits until BarRollChange ends the roll.
void TGradientForm::BarRollChanging(TObject *) {
    FBarRolling = true;
}

// After a roll, a window that is not maximized changes height by what the bar gained or lost, so
// the other bars keep their heights.
void TGradientForm::BarRollChange(TObject *) {
    FBarRolling = false;
    if (FInitializing)
        return; // the window takes its first size once every bar is set
    // A maximized window keeps its size, and the curve bars take up the difference instead.
    if (!Maximized()) {
        // The window grows or shrinks by what the bar gained or lost, within the main window's
        // area, and moves up when its bottom would leave that area.
        int wanted = S(39) + RGBColorBar->Top();
        // wanted is the sum of every bar's height, plus the S(39) gap and the first bar's top,
        // which is the client height that fits them all.
        for (int i = 0; i < BarCount; ++i)
            wanted += Bar(static_cast<TBar>(i))->Height();
        // The frame height is the outer height less the client height. It is added back below to
        // keep the outer window within the main window's area.
        const int frameHeight = Height() - ClientHeight();
        // Applies only to an MDI child whose main window has a client area to measure.
        if (FormStyle() == fsMDIChild && MainForm && MainForm->ClientHandle()) {
            RECT area;
            GetClientRect(MainForm->ClientHandle(), &area);
            // Example: area.bottom 700 and frame 30 cap wanted at 654. At Top 100 with wanted 600,
            // the bottom 730 passes 692, so the window moves up to 62.
            wanted = std::clamp(wanted, 0, std::max<int>(area.bottom - 16 - frameHeight, 0));
            if (Top() + frameHeight + wanted > area.bottom - 8)
                SetTop(area.bottom - 8 - frameHeight - wanted);
        }
        // ArrangeBars runs again because Resize may not fire when the size stays the same.
        SetClientSize(ClientWidth(), wanted);
        ArrangeBars();
    } else {
        ArrangeBars();
    }
    UpdateControls();
    StoreBarState();
}

// Works out the smallest allowed outer size, and a largest height when every curve bar is rolled
// up. Returns false when no limit should apply now.
bool TGradientForm::GetSizeLimits(int &MinWidth, int &MinHeight, int &MaxHeight) {
    // No limits while building, while rolling, maximized or minimized. Limits in those states
    // would fight the size the window is given.
    if (FInitializing || FBarRolling || !CommentsBar || Maximized() || Minimized())
        return false;
    // The frame is measured on the window itself: while the window is being sized the stored
    // bounds may already hold the size asked for.
    RECT client = {0, 0, 0, 0}, outer = {0, 0, 0, 0};
    // Fails when the window has no handle yet or a zero client area. No limits are set then.
    if (!HandleAllocated() || !GetClientRect(Handle(), &client) || !GetWindowRect(Handle(), &outer) ||
        client.right <= 0 || client.bottom <= 0)
        return false;
    const int frameWidth = (outer.right - outer.left) - client.right,
              frameHeight = (outer.bottom - outer.top) - client.bottom;
    // The width never goes below the S(446) that the control bar's grid needs.
    MinWidth = frameWidth + S(446);
    MinHeight = frameHeight + S(39) + CommentsBar->Height() + ControlBar->Height() + RGBColorBar->Top();
    // An unrolled RGB or HSL bar needs at least three S(32) curves and the opacity bar one.
    // Example at scale 1: 96 + 96 + 32 = 224 pixels for the three curve bars.
    MinHeight += RGBColorBar->RolledUp() ? RGBColorBar->Height() : 3 * S(32);
    MinHeight += HSLColorBar->RolledUp() ? HSLColorBar->Height() : 3 * S(32);
    MinHeight += OpacityBar->RolledUp() ? OpacityBar->Height() : S(32);
    // With every curve bar rolled up nothing would take more height.
    const bool allRolled = RGBColorBar->RolledUp() && HSLColorBar->RolledUp() && OpacityBar->RolledUp();
    // A MaxHeight of 0 means no upper limit. Only when all three curve bars are rolled up is the
    // height pinned to the minimum.
    MaxHeight = allRolled ? MinHeight : 0;
    return true;
}

// Applies the same limits to sizes set in code as WMGetMinMaxInfo applies to sizing by the user.
void TGradientForm::ConstrainSize(int &AWidth, int &AHeight) {
    TDocumentForm::ConstrainSize(AWidth, AHeight);
    int minWidth = 0, minHeight = 0, maxHeight = 0;
    // When no limits apply, the size from the base class stands.
    if (!GetSizeLimits(minWidth, minHeight, maxHeight))
        return;
    // Only raises the width; there is no maximum width.
    AWidth = std::max(AWidth, minWidth);
    AHeight = std::max(AHeight, minHeight);
    // The height is also capped when every curve bar is rolled up.
    if (maxHeight > 0)
        AHeight = std::min(AHeight, maxHeight);
}

// Raises the tracking minimum that Windows proposes, and caps the tracking height when
// GetSizeLimits gives a maximum.
void TGradientForm::WMGetMinMaxInfo(MINMAXINFO &Info) {
    int minWidth = 0, minHeight = 0, maxHeight = 0;
    if (!GetSizeLimits(minWidth, minHeight, maxHeight))
        return;
    // Keeps the larger of Windows' own minimum and this window's, so the system minimum is never
    // lowered.
    Info.ptMinTrackSize.x = std::max<LONG>(Info.ptMinTrackSize.x, minWidth);
    Info.ptMinTrackSize.y = std::max<LONG>(Info.ptMinTrackSize.y, minHeight);
    if (maxHeight > 0)
        Info.ptMaxTrackSize.y = maxHeight;
}

// Handles palette messages before the base class sees them, and adjusts WM_GETMINMAXINFO after the
// base class has filled it in.
void TGradientForm::WndProc(TMessage &Message) {
    // On a display with a palette the curves' backgrounds are drawn again with the palette now
    // realized: when the window is asked to realize its own, and when another window changed it.
    if (Message.Msg == WM_QUERYNEWPALETTE ||
        (Message.Msg == WM_PALETTECHANGED && reinterpret_cast<HWND>(Message.WParam) != Handle())) {
        // Only the curves are repainted. They draw the gradient and so depend on the realized
        // palette.
        for (TGradientCurve *curve : FCurves)
            curve->Invalidate();
        // Returns 1 for WM_QUERYNEWPALETTE, as the window's own answer to that query.
        // WM_PALETTECHANGED gets 0.
        Message.Result = Message.Msg == WM_QUERYNEWPALETTE ? 1 : 0;
        return;
    }
    TDocumentForm::WndProc(Message);
    // Runs after the base class so this window's limits are applied over the values it set.
    if (Message.Msg == WM_GETMINMAXINFO)
        WMGetMinMaxInfo(*reinterpret_cast<MINMAXINFO *>(Message.LParam));
}

// ---------------------------------------------------------------------------------------------
// The gradient

TControl *TGradientForm::GetCurve(int Index) {
    // Out of range, including negative indexes, returns null instead of indexing past the seven
    // curves.
    return Index >= 0 && Index < CurveCount ? FCurves[static_cast<std::size_t>(Index)] : nullptr;
}

// Moves the change and destroy events from the old gradient to the new one, and gives the new one
// to every curve. Null detaches the window.
void TGradientForm::SetGradient(TGradient *Value) {
    // The old gradient's events are cleared first so it stops calling this window after the
    // switch.
    if (FGradient) {
        FGradient->OnChange = nullptr;
        FGradient->OnDestroy = nullptr;
    }
    // The curves get the same pointer, null included, so they never draw a gradient the window has
    // dropped.
    FGradient = Value;
    for (TGradientCurve *curve : FCurves)
        curve->SetGradient(Value);
    if (FGradient) {
        FGradient->OnChange = MakeNotifyEvent<&TGradientForm::GradientChanged>(this);
        FGradient->OnDestroy = MakeNotifyEvent<&TGradientForm::GradientDestroyed>(this);
    }
    // With a null gradient UpdateControls returns at once and the controls keep their old
    // contents.
    UpdateControls();
}

// Clears the pointer the moment the gradient is destroyed, so nothing later reaches a freed
// object.
void TGradientForm::GradientDestroyed(TObject *) {
    // A layer's gradient goes with its layer (deleted, or replaced by an undo step); the fractal
    // window's change that follows gives this window the gradient of the layer now active.
    SetGradient(nullptr);
}

// Repaints the curves at once, so edits while dragging show without delay, and then refreshes
// every other control.
void TGradientForm::GradientChanged(TObject *) {
    for (TGradientCurve *curve : FCurves) {
        // Each curve's parent is one of the roll-up bars, so a curve that cannot be seen is not
        // drawn.
        if (static_cast<TAdvBar *>(curve->Parent())->RolledUp())
            continue;
        curve->Invalidate();
        // Update paints right away, and only once a window handle exists.
        if (HandleAllocated())
            curve->Update();
    }
    UpdateControls();
}

// Mask mode leaves only the opacity curve enabled and switches its background. Setting the same
// value again does nothing.
void TGradientForm::SetMaskMode(bool Value) {
    if (Value == FMaskMode)
        return;
    FMaskMode = Value;
    // Curves 0 to 5 are the RGB and HSL curves, in the order made in Build.
    for (int i = 0; i < 6; ++i)
        FCurves[static_cast<std::size_t>(i)]->SetEnabled(!Value);
    // Background mode 2 in mask mode, 0 otherwise.
    FCurves[6]->SetBackgroundMode(Value ? 2 : 0);
    UpdateControls();
}

// Colour when its part is active, opacity otherwise. Assumes FGradient is set; every caller tests
// it first.
TGradientItems &TGradientForm::ActiveItems() const {
    if (FGradient->ColorItems().Active())
        return FGradient->ColorItems();
    return FGradient->OpacityItems();
}

// Shows one labelled value. -2 disables the input and leaves it empty, -1 leaves it editable but
// empty, and any other value is written out.
void TGradientForm::ShowNodeValue(TLabel *Label, TAdvEdit *Edit, bool PartActive, int Value) {
    Label->SetEnabled(PartActive);
    // A part that is not active disables the input whatever the value.
    if (!PartActive || Value == -2) {
        Edit->SetEnabled(false);
        Edit->SetText("");
    } else {
        Edit->SetEnabled(true);
        // Example: 128 shows "128"; -1 shows an empty input the user can still type into.
        Edit->SetText(Value == -1 ? std::string() : IntToStr(Value));
    }
}

// Brings every input, check mark, enabled state, undo caption, comment and caption into line with
// the gradient. Both the gradient's change event and CommandClick call it.
void TGradientForm::UpdateControls() {
    if (!FGradient || FUpdating)
        return;
    // A mask has only its opacity to edit; the part's change event runs this again.
    if (FMaskMode && !FGradient->OpacityItems().Active())
        FGradient->OpacityItems().SetActive(true);
    // Set so that the inputs' and memo's own change events, fired by the writes below, do not send
    // the values back to the gradient.
    FUpdating = true;
    TGradientColorItems &colors = FGradient->ColorItems();
    TGradientOpacityItems &opacity = FGradient->OpacityItems();
    const bool colorActive = colors.Active(), opacityActive = opacity.Active();
    // Passes the label and input for a TInput value to ShowNodeValue.
    auto show = [&](TInput which, bool active, int value) {
        ShowNodeValue(FLabels[static_cast<std::size_t>(which)], FInputs[static_cast<std::size_t>(which)],
                      active, value);
    };
    // The position shown belongs to the opacity points when that part is active, otherwise to the
    // colour points.
    TGradientItems &positionPart = opacityActive ? static_cast<TGradientItems &>(opacity) : colors;
    // A position of -1 becomes -2, so the position input is disabled, not just emptied.
    show(inPosition, colorActive || opacityActive,
         positionPart.GetSelectedPosition() == -1 ? -2 : positionPart.GetSelectedPosition());
    show(inRed, colorActive, colors.GetSelectedRed());
    show(inGreen, colorActive, colors.GetSelectedGreen());
    show(inBlue, colorActive, colors.GetSelectedBlue());
    show(inHue, colorActive, colors.GetSelectedHue());
    show(inSaturation, colorActive, colors.GetSelectedSaturation());
    show(inLuminance, colorActive, colors.GetSelectedLuminance());
    show(inOpacity, opacityActive, opacity.GetSelectedOpacity());
    // Rotation is always editable. It shows the rotation of the same part the position comes from.
    const int rotation = opacityActive ? opacity.Rotation() : colors.Rotation();
    FLabels[inRotation]->SetEnabled(true);
    FInputs[inRotation]->SetEnabled(true);
    FInputs[inRotation]->SetText(IntToStr(rotation));
    RotationTrackBar->SetPosition(rotation);

    // The colour box.
    if (colorActive) {
        // -2 paints the box in the button face colour and -1 in black. Any other value is that
        // colour.
        const int common = colors.GetSelectedColor();
        // The value is used as a TColor directly, with no byte swap, unlike the table colour
        // below.
        SelectedBox->SetColor(common == -2 ? clBtnFace : common == -1 ? TColor(0) : TColor(common));
    }
    // With opacity active the box also shows the common opacity, and 255 when the getter gives a
    // negative value.
    if (opacityActive) {
        const int common = opacity.GetSelectedOpacity();
        SelectedBox->SetOpacity(common < 0 ? 255 : common);
        // With only opacity active, the box colour is read from the table at the first selected
        // position.
        if (!colorActive) {
            const int position = opacity.GetSelectedPosition();
            const int count = opacity.GetSelectedCount();
            // The table entry keeps opacity in its top byte and the colour in the low 24 bits,
            // with red and blue in swapped places compared with TColor, which SwapRedBlue undoes.
            SelectedBox->SetColor(
                count == 0 ? clBtnFace
                : position < 0
                    ? TColor(0)
                    : TColor(SwapRedBlue(FGradient->Table()[position * GradientStepsPerPosition] & 0xFFFFFF) &
                             0xFFFFFF));
        }
    } else {
        // With only colour active, the box's opacity comes from the table's top byte at the
        // selected position. Example: an entry 0x80xxxxxx shows opacity 128.
        const int position = colors.GetSelectedPosition();
        // 255 is used when no position is selected.
        SelectedBox->SetOpacity(
            position >= 0 ? static_cast<int>(FGradient->Table()[position * GradientStepsPerPosition] >> 24)
                          : 255);
    }

    // Smooth and the selection-based commands follow the active part, the same as the toolbar
    // buttons.
    TGradientItems &active = ActiveItems();
    const bool linked = FGradient->Linked();
    ColorItem->SetChecked(colorActive);
    OpacityItem->SetChecked(opacityActive);
    SmoothItem->SetChecked(active.Smooth());
    PopupSmoothItem->SetChecked(active.Smooth());
    SmoothButton->SetDown(active.Smooth());
    LinkItem->SetChecked(linked);
    PopupLinkItem->SetChecked(linked);
    LinkButton->SetDown(linked);
    RandomizeBrightItem->SetEnabled(colorActive);
    RandomizeMistyItem->SetEnabled(colorActive);
    // A dialog command is enabled only when its hook is set, because CommandClick does nothing
    // without it.
    AdjustColorsItem->SetEnabled(colorActive && DialogHooks.AdjustColors != nullptr);
    RandomizeCustomItem->SetEnabled(DialogHooks.RandomizeCustom != nullptr);
    // Select Color and the eyedropper need colour active and at least one colour point selected,
    // since they set colours only.
    const bool colorSelection = colorActive && colors.GetSelectedCount() > 0;
    PopupSelectColorItem->SetEnabled(colorSelection && DialogHooks.SelectColor != nullptr);
    SelectColorButton->SetEnabled(colorSelection && DialogHooks.SelectColor != nullptr);
    PopupEyedropperItem->SetEnabled(colorSelection);
    EyedropperButton->SetEnabled(colorSelection);
    // Randomize Color and Delete act on the active part, so they follow its selection count.
    const bool selection = active.GetSelectedCount() > 0;
    PopupRandomizeColorItem->SetEnabled(selection);
    RandomizeColorButton->SetEnabled(selection);
    DeleteItem->SetEnabled(selection);
    PopupDeleteItem->SetEnabled(selection);
    DeleteButton->SetEnabled(selection);
    // The Fractal command has a window to show only for a layer gradient.
    FractalItem->SetEnabled(LayerGradient);

    // Undo and redo captions name the step they act on when it has a caption. Example: a last step
    // "Paste" gives "&Undo Paste".
    THistoryList &history = FGradient->History();
    // GetCurrent is called only when undo is possible.
    const THistoryItem *current = history.CanUndo() ? history.GetCurrent() : nullptr;
    if (current && !current->Caption.empty()) {
        UndoItem->SetCaption("&Undo " + current->Caption);
        UndoButton->SetHint("Undo " + current->Caption + " (Ctrl+Z)|Undoes the last action.");
    } else {
        UndoItem->SetCaption("&Undo");
        UndoButton->SetHint("Undo (Ctrl+Z)|Undoes the last action.");
    }
    // The step that Redo would apply is the one after the current index.
    const THistoryItem *next = history.CanRedo() ? history.GetItem(history.ItemIndex() + 1) : nullptr;
    if (next && !next->Caption.empty()) {
        RedoItem->SetCaption("&Redo " + next->Caption);
        RedoButton->SetHint("Redo " + next->Caption + " (Ctrl+Y)|Cancels the last Undo command.");
    } else {
        RedoItem->SetCaption("&Redo");
        RedoButton->SetHint("Redo (Ctrl+Y)|Cancels the last Undo command.");
    }
    // The popup items copy the menu captions, so both always name the same step.
    PopupUndoItem->SetCaption(UndoItem->Caption());
    PopupRedoItem->SetCaption(RedoItem->Caption());
    for (TMenuItem *undo : {UndoItem, PopupUndoItem})
        undo->SetEnabled(history.CanUndo());
    UndoButton->SetEnabled(history.CanUndo());
    for (TMenuItem *redo : {RedoItem, PopupRedoItem})
        redo->SetEnabled(history.CanRedo());
    RedoButton->SetEnabled(history.CanRedo());

    // Written only when it differs, so the user's cursor in the memo is left alone while typing.
    if (CommentsMemo->Text() != FGradient->Comments())
        CommentsMemo->SetText(FGradient->Comments());
    // A layer window keeps the caption FollowActiveLayer gives it, not the gradient's title.
    if (!LayerGradient && Caption() != FGradient->Title())
        SetCaption(FGradient->Title());
    // Mask mode disables the colour part and linking, because a mask edits opacity only.
    if (FMaskMode) {
        ColorItem->SetEnabled(false);
        LinkItem->SetEnabled(false);
        PopupLinkItem->SetEnabled(false);
        LinkButton->SetEnabled(false);
    } else {
        ColorItem->SetEnabled(true);
        LinkItem->SetEnabled(true);
        PopupLinkItem->SetEnabled(true);
        LinkButton->SetEnabled(true);
    }
    // Cleared before the status bar update, which writes to no input and so needs no guard.
    FUpdating = false;
    // The status bar shows the point count of the part shown above.
    UpdateSelectionStatus();
}

// Writes the point count and active parts to panels 0 to 2. Does nothing until UpdateStatusBar has
// added the six panels.
void TGradientForm::UpdateSelectionStatus() {
    TStatusBar *bar = GetStatusBar();
    // Fewer than six panels means the status bar belongs to something else or has not been set up
    // yet.
    if (!bar || !FGradient || bar->PanelCount() < 6)
        return;
    TGradientItems &active = ActiveItems();
    const int selected = active.GetSelectedCount();
    // Example: 3 selected shows " 3 control point(s) selected"; none selected shows the part's
    // total.
    bar->SetPanelText(0, selected > 0 ? Format(" %d control point(s) selected", selected)
                                      : Format(" %d control point(s)", active.GetCount()));
    bar->SetPanelText(1, FGradient->ColorItems().Active() ? " Color" : "");
    bar->SetPanelText(2, FGradient->OpacityItems().Active() ? " Opacity" : "");
}

// Adds the six panels this window writes to: counts, the two part names, and R, G and B under the
// mouse.
void TGradientForm::UpdateStatusBar() {
    TStatusBar *bar = GetStatusBar();
    if (!bar)
        return;
    // Panels are added on each call.
    for (int width : {200, 60, 60, 45, 45, 45})
        bar->AddPanel("", width);
    UpdateSelectionStatus();
}

// Shows the colour under the mouse on a curve as decimal R, G and B in panels 3 to 5.
void TGradientForm::CurveMouseMove(TObject *Sender, TShiftState, int X, int Y) {
    TStatusBar *bar = GetStatusBar();
    if (!bar || bar->PanelCount() < 6)
        return;
    // The curve works out the colour at the point. Rows without a colour return whatever ColorAt
    // gives.
    const TColor color = static_cast<TGradientCurve *>(Sender)->ColorAt(TPoint{X, Y});
    // TColor keeps red in the low byte, green in the next and blue in the third. Example:
    // 0x00FF8040 shows R 64, G 128, B 255.
    bar->SetPanelText(3, Format(" R: %d", color & 0xFF));
    bar->SetPanelText(4, Format(" G: %d", (color >> 8) & 0xFF));
    bar->SetPanelText(5, Format(" B: %d", (color >> 16) & 0xFF));
}

// Called from Build and by the clipboard manager. Each control is tested first because the handler
// may run before or after they exist.
void TGradientForm::UpdatePasteEnabled(TObject *) {
    // Paste is allowed only when the clipboard's kind is gradient.
    const bool allowed = ClipboardManager() && ClipboardManager()->GetKind() == cbGradient;
    if (PasteItem)
        PasteItem->SetEnabled(allowed);
    if (PopupPasteItem)
        PopupPasteItem->SetEnabled(allowed);
    if (PasteButton)
        PasteButton->SetEnabled(allowed);
}

// Follows changes to the interface font made in the options while the window is open.
void TGradientForm::ConfigurationChanged(TObject *) {
    ApplyInterfaceFont(Font());
}

// Rebuilds the recent-file slots in the first top menu, the File menu, whenever the history
// changes.
void TGradientForm::HistoryChanged(TObject *) {
    if (FileHistoryManager() && MainMenu)
        FileHistoryManager()->UpdateMenu(*MainMenu->Items()[0]);
}

// Marks this window as the gradient editor in the merged menu and presses the toolbar's Gradient
// button. The button is found by its tag because no member points to it.
void TGradientForm::Activate() {
    TDocumentForm::Activate();
    GradientItem->SetChecked(true);
    // The cast picks only speed buttons among the tool bar's controls.
    for (int i = 0; i < ToolBar->ControlCount(); ++i)
        if (auto *button = dynamic_cast<TSpeedButton *>(ToolBar->Controls(i));
            button && button->Tag() == cmGradient)
            button->SetDown(true);
}

TWinControl *TGradientForm::GetToolBar() {
    return ToolBar;
}

// The help topic for the gradient editor.
void TGradientForm::ShowHelp() {
    HelpJump("Html/gradients/gradients.html");
}

// ---------------------------------------------------------------------------------------------
// Inputs

void TGradientForm::InputInput(TObject *Sender) {
    // Ignores input events fired while UpdateControls is writing values.
    if (FUpdating)
        return;
    // The edit's tag holds its TInput value from CreateInputs.
    ApplyInput(static_cast<TInput>(static_cast<TAdvEdit *>(Sender)->Tag()));
}

// Checks and applies one typed value. An empty input is left as it is so the user can clear it and
// type again.
void TGradientForm::ApplyInput(TInput Which) {
    if (!FGradient)
        return;
    // Leading and trailing spaces are removed, so " 12 " is read as 12.
    const std::string text = Trim(FInputs[static_cast<std::size_t>(Which)]->Text());
    if (text.empty())
        return;
    // Both tables are indexed by Which, so entry k bounds the input whose TInput value is k. Their
    // order must follow that enum, not the layout table.
    static const int lows[] = {0, -200, 0, 0, 0, 0, 0, 0, 0};
    static const int highs[] = {399, 199, 255, 255, 255, 255, 359, 255, 255};
    int value = 0;
    // Text that is not a number, or that falls outside the bounds, puts the last accepted value
    // back. Example: 400 where the high bound is 399 is replaced, and the gradient is not changed.
    if (!TryStrToInt(text, value) || value < lows[Which] || value > highs[Which]) {
        UpdateControls(); // the last accepted value again
        return;
    }
    TGradientColorItems &colors = FGradient->ColorItems();
    // Position and rotation go to the active part. The colour and opacity inputs always set their
    // own part, whichever part is active.
    switch (Which) {
    case inPosition:
        ActiveItems().SetSelectedPosition(value);
        break;
    case inRotation:
        ActiveItems().SetRotation(value);
        break;
    case inOpacity:
        FGradient->OpacityItems().SetSelectedOpacity(value);
        break;
    case inRed:
        colors.SetSelectedRed(value);
        break;
    case inGreen:
        colors.SetSelectedGreen(value);
        break;
    case inBlue:
        colors.SetSelectedBlue(value);
        break;
    case inHue:
        colors.SetSelectedHue(value);
        break;
    case inSaturation:
        colors.SetSelectedSaturation(value);
        break;
    case inLuminance:
        colors.SetSelectedLuminance(value);
        break;
    }
}

// Passes each track bar move to the active part, except moves caused by UpdateControls setting the
// position.
void TGradientForm::RotationChange(TObject *) {
    if (!FUpdating && FGradient)
        ActiveItems().SetRotation(RotationTrackBar->Position());
}

// Sends memo edits to the gradient. The text is compared first so an unchanged memo adds no step.
void TGradientForm::CommentsChange(TObject *) {
    if (!FUpdating && FGradient && CommentsMemo->Text() != FGradient->Comments())
        FGradient->SetComments(CommentsMemo->Text());
}

// ---------------------------------------------------------------------------------------------
// Insert mode and the eyedropper

void TGradientForm::CurveInsertModeChanged(TObject *Sender) {
    // The curve whose mode changed is the source, and the other six and the menu follow it.
    auto &sender = *static_cast<TGradientCurve *>(Sender);
    const bool on = sender.InsertMode();
    // Setting the same mode on the sender again still updates its cursor together with the others.
    for (TGradientCurve *curve : FCurves) {
        curve->SetInsertMode(on);
        UpdateCurveCursor(*curve);
    }
    InsertItem->SetChecked(on);
    PopupInsertItem->SetChecked(on);
    InsertButton->SetDown(on);
}

// Picks the cursor by priority: this window's eyedropper first, then insert mode, then the
// default.
void TGradientForm::UpdateCurveCursor(TGradientCurve &Curve) {
    // The main window registers the pictures under these numbers.
    constexpr TCursor EyedropperCursor = 10, InsertCursor = 11;
    // The eyedropper cursor shows only when this window started the pick, not when another window
    // did.
    Curve.SetCursor(Eyedropper().IsActive() && Eyedropper().PickOwner() == this ? EyedropperCursor
                    : Curve.InsertMode()                                        ? InsertCursor
                                                                                : crDefault);
}

// A second click on this window's eyedropper cancels it. Otherwise it starts a colour pick owned
// by this window.
void TGradientForm::ToggleEyedropper() {
    // Cancel's result reaches EyedropperPicked, which releases the button and check mark.
    if (Eyedropper().IsActive() && Eyedropper().PickOwner() == this) {
        Eyedropper().Cancel();
    } else {
        // The button is pressed right away; EyedropperPicked releases it when the pick ends.
        Eyedropper().StartColor(this, MakeEvent<&TGradientForm::EyedropperPicked>(this));
        PopupEyedropperItem->SetChecked(true);
        EyedropperButton->SetDown(true);
    }
    for (TGradientCurve *curve : FCurves)
        UpdateCurveCursor(*curve);
}

// Handles the eyedropper's reports for this window: previews go to the colour box only, and just a
// final pick changes the gradient.
void TGradientForm::EyedropperPicked(uint8_t Action, TColor Color) {
    if (!FGradient)
        return;
    TGradientColorItems &colors = FGradient->ColorItems();
    // Each case leaves the gradient alone except eaPicked.
    switch (Action) {
    // When the pointer leaves or the pick is cancelled, the box shows the selection's common
    // colour again, or black when the colours differ or nothing is selected.
    case eaLeft:
    case eaCancelled: {
        const int common = colors.GetSelectedColor();
        SelectedBox->SetColor(common >= 0 ? TColor(common) : TColor(0));
        break;
    }
    // A preview shows in the box only; the gradient is unchanged.
    case eaPreview:
        SelectedBox->SetColor(Color);
        break;
    // Only the colour bits are applied, so an opacity held in the top byte is dropped.
    case eaPicked:
        colors.SetSelectedColor(Color & 0xFFFFFF);
        break;
    default:
        break;
    }
    // The pick is still running after eaLeft or eaPreview, and ended after every other action.
    const bool running = Action == eaLeft || Action == eaPreview;
    PopupEyedropperItem->SetChecked(running);
    EyedropperButton->SetDown(running);
    for (TGradientCurve *curve : FCurves)
        UpdateCurveCursor(*curve);
}

// Opens the colour dialog hook on the selected points, with optional live preview. The whole
// session becomes one undo step, or none when nothing changed.
void TGradientForm::SelectColor() {
    if (!FGradient || !DialogHooks.SelectColor)
        return;
    TGradientColorItems &colors = FGradient->ColorItems();
    TGradientOpacityItems &opacity = FGradient->OpacityItems();
    // The opacity of the points is offered only while the opacity part is active.
    const bool withOpacity = opacity.Active();
    // The getters' negative values (mixed or none) start the dialog from 0.
    const int startColor = std::max(colors.GetSelectedColor(), 0);
    const int startOpacity = std::max(opacity.GetSelectedOpacity(), 0);
    TColor color = startColor;
    int alpha = startOpacity;
    TGradientConfiguration *settings = GradientSettings();
    // Preview is on by default when there are no settings, and the dialog's choice is stored back
    // afterwards.
    bool preview = !settings || settings->PreviewEnabled;
    // BeginAdjust starts the session. Every path below ends it with EndAdjust, the exception path
    // included.
    FGradient->BeginAdjust();
    bool ok = false;
    try {
        // Applies the colour and, when offered, the opacity in one update, so the curves redraw
        // once per change. EndUpdate runs even when a setter throws.
        auto apply = [&](TColor C, int A) {
            FGradient->BeginUpdate();
            try {
                colors.SetSelectedColor(C & 0xFFFFFF);
                if (withOpacity)
                    opacity.SetSelectedOpacity(A);
            } catch (...) {
                FGradient->EndUpdate();
                throw;
            }
            FGradient->EndUpdate();
        };
        // The callback applies each preview value, and a call with On false undoes the previews
        // through CancelAdjust.
        ok = DialogHooks.SelectColor(color, alpha, withOpacity, preview, [&](bool On, TColor C, int A) {
            if (On)
                apply(C, A);
            else
                FGradient->CancelAdjust();
        });
        // The preview choice is saved even when the dialog is cancelled.
        if (settings)
            settings->PreviewEnabled = preview;
        // On OK the final values are applied again, since preview may have been off or cancelled.
        if (ok)
            apply(color, alpha);
    } catch (...) {
        // An exception ends the session with 1 and no caption, then passes on.
        FGradient->EndAdjust(1, "");
        throw;
    }
    // Example: OK with the starting colour and opacity gives unchanged, so EndAdjust gets 1. Any
    // changed colour, or changed opacity while it was offered, gives 0 with the caption "Select
    // color".
    const bool changed = ok && (color != startColor || (withOpacity && alpha != startOpacity));
    FGradient->EndAdjust(changed ? 0 : 1, "Select color");
}

// ---------------------------------------------------------------------------------------------
// Clipboard, files and drops

void TGradientForm::CopyToClipboard(bool Color, bool Opacity) {
    // Writes the gradient as an entry to the clipboard as the gradient kind. A layer window uses
    // its caption as the title.
    if (!FGradient)
        return;
    const std::string title = LayerGradient ? Caption() : FGradient->Title();
    TParWriter writer;
    // The flags add 1 for colour and 2 for opacity to 24. Example: Copy Color writes 25 and Copy
    // writes 27.
    FGradient->WriteParameters(writer, 24 + (Color ? 1 : 0) + (Opacity ? 2 : 0), title);
    writer.Finish();
    std::string text;
    // The entry name comes from the title.
    writer.GetEntryText(TitleToName(title), false, text);
    if (ClipboardManager())
        ClipboardManager()->SetText(text, cbGradient);
}

// Replaces the gradient with the clipboard's, as one undo step captioned "Paste".
void TGradientForm::Paste() {
    if (!FGradient)
        return;
    // A standalone window stops being the document in its file: the history closes it with no bar
    // flags and the names are cleared, so the next Save asks where to write.
    if (!LayerGradient) {
        if (FileHistoryManager())
            FileHistoryManager()->DocumentClosed(this, -1);
        FileName.clear();
        EntryName.clear();
    }
    // BeginUpdate is paired with EndUpdateCaption on both the normal and the exception path.
    FGradient->BeginUpdate();
    try {
        auto reader = TCollectionParReader::CreateFromClipboard();
        FGradient->ReadParameters(*reader, 1);
        // A mask keeps its opacity part active even if the pasted data chose colour.
        if (FMaskMode)
            FGradient->OpacityItems().SetActive(true);
    } catch (...) {
        // Ends the update before passing the error on, so the gradient is not left locked.
        FGradient->EndUpdateCaption("Paste");
        throw;
    }
    FGradient->EndUpdateCaption("Paste");
    // The pasted gradient is then registered as a new document under its own title.
    if (!LayerGradient && FileHistoryManager()) {
        FileHistoryManager()->DocumentCreated();
        FileHistoryManager()->SetPendingTitle(FGradient->Title());
        FileHistoryManager()->AttachWindow(this);
    }
}

// Copies the gradient into a new standalone window through a write and read, so the copy shares no
// data with the original.
void TGradientForm::Duplicate() {
    if (!FGradient)
        return;
    TParWriter writer;
    // A layer's copy gets a fresh "Gradient" caption; a standalone one gets a copy name made from
    // its title.
    const std::string title = LayerGradient ? UniqueGradientCaption() : MakeCopyName(FGradient->Title());
    // Written with flags 79 and read back with 7.
    FGradient->WriteParameters(writer, 79, title);
    writer.Finish();
    auto table = std::make_unique<TGradientTable>();
    auto gradient = std::make_unique<TGradient>(*table);
    const std::string text = writer.GetText();
    TParReader reader(text.data(), text.size());
    // The new gradient gets its own table, which the window takes over together with it.
    gradient->ReadParameters(reader, 7);
    if (FileHistoryManager())
        FileHistoryManager()->DocumentCreated();
    // The copy opens with no file name, so its first Save asks where to write.
    auto *form = new TGradientForm(Application, std::move(table), std::move(gradient));
    ShowWindow(*form);
}

// Loads the gradient from an entry or a .map file as one undo step captioned "Replace". A
// standalone window also takes over the file identity.
void TGradientForm::ReplaceGradient(const std::string &AFileName, const std::string &Entry) {
    if (!FGradient)
        return;
    // An entry that another window already has open is refused with a warning. .map files skip the
    // check.
    if (!IsMapFile(AFileName) && FindGradientWindow(AFileName, Entry)) {
        GradientPrompts().Warn(AlreadyOpenText(AFileName, Entry));
        return;
    }
    TFileHistoryManager *history = FileHistoryManager();
    // All of the loading runs inside one update, closed below on success or error.
    FGradient->BeginUpdate();
    try {
        // The history closes the old document with its bar flags before the window becomes the new
        // one.
        if (!LayerGradient && history)
            history->DocumentClosed(this, GetBarFlags());
        // An entry is read with flags 7 and its file and entry become the window's.
        if (!IsMapFile(AFileName)) {
            auto reader = TCollectionParReader::CreateFromEntry(AFileName, Entry);
            FGradient->ReadParameters(*reader, 7);
            if (FMaskMode)
                FGradient->OpacityItems().SetActive(true);
            if (!LayerGradient) {
                if (history) {
                    history->DocumentOpened(AFileName, Entry);
                    history->AttachWindow(this);
                    history->SetPendingTitle(FGradient->Title());
                }
                FileName = AFileName;
                EntryName = Entry;
            }
        } else {
            // A .map file gives colours only. The window becomes an unnamed new document, so Save
            // asks where to write.
            FGradient->LoadFromMapFile(AFileName);
            if (!LayerGradient) {
                if (history) {
                    history->DocumentCreated();
                    history->AttachWindow(this);
                }
                FileName.clear();
                EntryName.clear();
            }
        }
    } catch (...) {
        // The update is closed before the error goes on to CommandClick or the drop handler, which
        // show it.
        FGradient->EndUpdateCaption("Replace");
        throw;
    }
    FGradient->EndUpdateCaption("Replace");
}

// Ask forces the save dialog, and Copy writes without taking the new name or clearing Modified.
// Returns false only when there is no gradient or the dialog is cancelled.
bool TGradientForm::SaveGradient(bool Ask, bool Copy) {
    if (!FGradient)
        return false;
    TGradientSaveChoice choice;
    choice.FileName = FileName;
    choice.Entry = EntryName;
    choice.Title = FGradient->Title();
    // The dialog also opens when the window has no file or entry yet.
    if (choice.FileName.empty() || choice.Entry.empty() || Ask) {
        if (!GradientPrompts().AskSaveGradient(choice))
            return false;
    }
    // The gradient takes the title and loses its Modified mark only once the entry is in the
    // file: a failed write leaves it as it was, so that closing asks again.
    const int flags = 24 + (choice.SaveColor ? 1 : 0) + (choice.SaveOpacity ? 2 : 0);
    // The text is built before the file is opened, so a gradient that cannot be written fails
    // without touching the file.
    TParWriter writer;
    FGradient->WriteParameters(writer, flags, choice.Title);
    writer.Finish();

    std::string entry = choice.Entry;
    {
        // The reference and lock hold the file for this block, and both end at the closing brace.
        TEntryFile *file = FileManager()->OpenFile(choice.FileName, true);
        TEntryFileReference reference(file);
        TEntryCollectionLock lock(*file);
        // Scans so that the title search below sees the file as it is now.
        file->Scan(false);
        // The new entry goes in first and the old ones with this title leave after it, so that a
        // failing write never loses the gradient that was there.
        std::vector<int> stale;
        // Every entry whose title matches, ignoring case, is marked to go once the new one is in.
        for (int i = 0; i < file->GetCount(); ++i)
            if (SameText(file->GetEntry(i)->GetTitle(), choice.Title))
                stale.push_back(i);
        // A name not used in the file, so the append cannot clash with an entry that is still
        // there.
        const std::string appendedName = file->MakeUniqueName(entry);
        file->AppendEntry(writer.GetText(), appendedName, "", false);
        // Deleted from the highest index down, so each index still points at the entry it was
        // taken for.
        for (std::size_t k = stale.size(); k-- > 0;)
            file->DeleteEntry(stale[k]);
        // A name that only a replaced entry bore is free again: the new entry takes it back.
        if (!SameText(appendedName, entry) && file->IndexOfName(entry) < 0) {
            // The appended entry is found again by name because the deletions moved the indexes.
            const int index = file->IndexOfName(appendedName);
            if (index >= 0) {
                TEntryData &appended = *file->GetEntry(index);
                // Copies it under the wanted name and then deletes the appended copy, so the file
                // keeps one entry with the wanted name.
                file->CopyEntryAs(appended, entry, cmPlain);
                file->DeleteEntry(file->IndexOfName(appendedName));
            }
        } else {
            // The wanted name is still taken by an entry with another title, so the window keeps
            // the name actually used.
            entry = appendedName;
        }
    }
    // A plain save takes the chosen title. Modified is cleared only when both colour and opacity
    // were written, so a partial save still asks on close.
    if (!Copy) {
        FGradient->SetTitle(choice.Title);
        if (choice.SaveColor && choice.SaveOpacity)
            FGradient->SetModified(false);
    }
    // Only a standalone window takes the file and entry, and the history records the save under
    // them.
    if (!Copy && !LayerGradient) {
        FileName = choice.FileName;
        EntryName = entry;
        if (FileHistoryManager())
            FileHistoryManager()->DocumentSaved(this, choice.FileName, choice.Title, entry);
    }
    UpdateControls();
    return true;
}

// Accepts only drops of Kind 3 with at least one item: either entries, or files whose first item
// is a .map file.
bool TGradientForm::AcceptsDrop(const TGradientDrop &Drop) const {
    // Example: a file drop of "fire.map" is accepted, a drop of any other file is not, and an
    // entry drop is accepted whatever it names.
    return Drop.Kind == 3 && !Drop.Items.empty() && (Drop.Entries || IsMapFile(Drop.Items.front()));
}

void TGradientForm::DropGradient(const TGradientDrop &Drop) {
    if (!AcceptsDrop(Drop))
        return;
    // Only the first item is used. An entry drop names the file and entry, and a file drop joins
    // the folder and the file name.
    if (Drop.Entries)
        ReplaceGradient(Drop.FileName, Drop.Items.front());
    else
        ReplaceGradient(AddTrailingBackslash(Drop.Folder) + Drop.Items.front(), "");
}

// Accepts the drag only when the reader can describe the source and the result passes AcceptsDrop.
void TGradientForm::CurveDragOver(TObject *, TObject *Source, int, int, TDragState, bool &Accept) {
    TGradientDrop drop;
    // With no reader set, no drag is accepted.
    Accept = DropReader && DropReader(Source, drop) && AcceptsDrop(drop);
}

// Errors from loading are shown in a box here; they do not pass back into the drag-and-drop code.
void TGradientForm::CurveDragDrop(TObject *, TObject *Source, int, int) {
    TGradientDrop drop;
    if (!DropReader || !DropReader(Source, drop))
        return;
    // DropGradient checks AcceptsDrop again, so a source that changed since the drag-over does
    // nothing.
    try {
        DropGradient(drop);
    } catch (const std::exception &error) {
        GradientPrompts().ShowError(error.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Closing

void TGradientForm::FormCloseQuery(TObject *, bool &CanClose) {
    // A layer gradient is saved with its fractal, and an unmodified one has nothing to lose, so
    // neither asks.
    if (LayerGradient || !FGradient || !FGradient->Modified())
        return;
    // Any answer other than Yes or No, Cancel included, keeps the window open.
    switch (GradientPrompts().AskSaveChanges(Caption())) {
    case mrYes:
        // The window closes only once the gradient is safely in its file: a cancelled Save dialog
        // or a failed write keeps it open.
        try {
            // A save that wrote only colour or only opacity leaves Modified set, so the window
            // stays open.
            CanClose = SaveGradient(false, false) && !FGradient->Modified();
        } catch (const std::exception &error) {
            CanClose = false;
            GradientPrompts().ShowError(error.what());
        }
        break;
    // No closes without saving.
    case mrNo:
        break;
    default:
        CanClose = false;
        break;
    }
}

// Records the bar flags in the history for the next opening, and frees the window when it closes.
void TGradientForm::FormClose(TObject *, TCloseAction &Action) {
    if (FileHistoryManager())
        FileHistoryManager()->DocumentClosed(this, GetBarFlags());
    // caFree makes the window free itself once it closes, which runs the destructor's
    // unregistering.
    Action = caFree;
}

// Handles Ctrl with a digit or arrow key. A combination that adds Shift or Alt is left to the
// other handlers.
void TGradientForm::FormShortCut(WORD Key, TShiftState Shift, bool &Handled) {
    // Only plain Ctrl passes. Example: Ctrl+Shift+1 is not handled here.
    if ((Shift & (ssShift | ssAlt | ssCtrl)) != ssCtrl || !FGradient)
        return;
    // Set first and cleared in the default branch, so only the keys listed here are used up.
    Handled = true;
    switch (Key) {
    case '1':
        ActiveItems().Randomize();
        break;
    case '2':
        if (FGradient->ColorItems().Active())
            FGradient->ColorItems().RandomizeBright();
        break;
    case '3':
        if (FGradient->ColorItems().Active())
            FGradient->ColorItems().RandomizeMisty();
        break;
    case '4':
        // The custom randomizer runs only when its hook is set. UpdateControls is called only when
        // the hook reports a change.
        if (DialogHooks.RandomizeCustom && DialogHooks.RandomizeCustom(*FGradient))
            UpdateControls();
        break;
    // Ctrl+Left and Ctrl+Right move the selection to the previous or next point of the active
    // part.
    case VK_LEFT:
        ActiveItems().SelectPrevious();
        break;
    case VK_RIGHT:
        ActiveItems().SelectNext();
        break;
    default:
        Handled = false;
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

void TGradientForm::CommandClick(TObject *Sender) {
    // Every tagged menu item, popup item, button and the colour box comes here. A sender that is
    // not a component is ignored.
    auto *component = dynamic_cast<TComponent *>(Sender);
    if (!component)
        return;
    // The tag is one of the TCommand values set when the control was made.
    const auto tag = static_cast<int>(component->Tag());
    try {
        // Commands that need no gradient run first, and they return without the UpdateControls at
        // the end.
        switch (tag) {
        case cmNewFractal:
            NewFractalWindow();
            return;
        case cmNewGradient:
            NewGradientWindow();
            return;
        case cmOpen:
            ExecuteOpenDialog();
            return;
        case cmBrowse:
            OpenBrowser();
            return;
        case cmClose:
            Close();
            return;
        case cmExit:
            if (MainForm)
                MainForm->Close();
            return;
        case cmHelp:
            ShowHelp();
            return;
        case cmFractal:
            if (FFractalWindow)
                FFractalWindow->Show();
            return;
        // The Gradient button only marks this window, so a click changes nothing.
        case cmGradient:
            return;
        default:
            break;
        }
        // Every command below acts on the gradient, so with none they do nothing.
        if (!FGradient)
            return;
        TGradientColorItems &colors = FGradient->ColorItems();
        // Each branch changes the gradient, and the changes reach the controls through
        // GradientChanged and the UpdateControls call at the end.
        switch (tag) {
        case cmDuplicate:
            Duplicate();
            break;
        // The file and entry dialog starts at the current ones. A cancelled choice replaces
        // nothing.
        case cmReplace: {
            std::string file = FileName, entry = EntryName;
            if (GradientPrompts().AskReplaceEntry(file, entry))
                ReplaceGradient(file, entry);
            break;
        }
        case cmSave:
            SaveGradient(false, false);
            break;
        case cmSaveAs:
            SaveGradient(true, false);
            break;
        case cmSaveCopy:
            SaveGradient(true, true);
            break;
        case cmSaveAll:
            SaveAllDocuments();
            break;
        case cmUndo:
            FGradient->History().Undo();
            break;
        case cmRedo:
            FGradient->History().Redo();
            break;
        case cmCopy:
            CopyToClipboard(true, true);
            break;
        case cmCopyColor:
            CopyToClipboard(true, false);
            break;
        case cmCopyOpacity:
            CopyToClipboard(false, true);
            break;
        case cmPaste:
            Paste();
            break;
        // Only the first curve is toggled. Its insert-mode event, CurveInsertModeChanged, copies
        // the mode to the other curves and the menu.
        case cmInsert:
            FCurves[0]->SetInsertMode(!FCurves[0]->InsertMode());
            break;
        case cmDelete:
            ActiveItems().DeleteSelected();
            break;
        case cmSelectAll:
            ActiveItems().SelectAll();
            break;
        case cmInvertSelection:
            ActiveItems().InvertSelection();
            break;
        case cmColor:
            colors.SetActive(true);
            break;
        case cmOpacity:
            FGradient->OpacityItems().SetActive(true);
            break;
        case cmLink:
            FGradient->SetLinked(!FGradient->Linked());
            break;
        case cmSmooth:
            ActiveItems().SetSmooth(!ActiveItems().Smooth());
            break;
        case cmRandomize:
            ActiveItems().Randomize();
            break;
        case cmRandomizeBright:
            colors.RandomizeBright();
            break;
        case cmRandomizeMisty:
            colors.RandomizeMisty();
            break;
        case cmRandomizeCustom:
            if (DialogHooks.RandomizeCustom && DialogHooks.RandomizeCustom(*FGradient))
                UpdateControls();
            break;
        case cmAdjustColors:
            if (DialogHooks.AdjustColors && DialogHooks.AdjustColors(*FGradient))
                UpdateControls();
            break;
        case cmReverse:
            ActiveItems().Reverse();
            break;
        case cmInvert:
            ActiveItems().Invert();
            break;
        case cmSelectColor:
            SelectColor();
            break;
        // Gives each selected point of every active part a random value, as one undo step "Adjust
        // Node".
        case cmRandomizeColor: {
            FGradient->BeginUpdate();
            try {
                // Both parts are checked, so with colour and opacity both active each one's
                // selected points change.
                for (TGradientItems *items : {static_cast<TGradientItems *>(&colors),
                                              static_cast<TGradientItems *>(&FGradient->OpacityItems())})
                    if (items->Active())
                        for (int i = 0; i < items->GetCount(); ++i)
                            if (items->GetNode(i)->Selected())
                                items->GetNode(i)->Randomize();
            } catch (...) {
                // The update is closed before the error reaches the handler below.
                FGradient->EndUpdateCaption("Adjust Node");
                throw;
            }
            FGradient->EndUpdateCaption("Adjust Node");
            break;
        }
        case cmEyedropper:
            ToggleEyedropper();
            break;
        default:
            break;
        }
    } catch (const std::exception &error) {
        // Menu clicks arrive from the window procedure: the error is shown here, not passed on.
        GradientPrompts().ShowError(error.what());
    }
    // Runs after every gradient command, even one that threw, so the controls show the state the
    // gradient was left in.
    UpdateControls();
}

// =============================================================================================
// Module functions

TGradientForm *NewGradientWindow() {
    // The history registers a new document before the window exists, and the window's constructor
    // attaches to it.
    if (FileHistoryManager())
        FileHistoryManager()->DocumentCreated();
    auto *form = new TGradientForm(Application);
    ShowWindow(*form);
    return form;
}

// Finds the standalone window showing an entry, comparing file and entry without regard to case.
// Layer windows and unnamed windows never match.
TGradientForm *FindGradientWindow(const std::string &AFileName, const std::string &Entry) {
    if (!Screen)
        return nullptr;
    // Goes through every form on the screen, not only gradient windows, and casts to pick the
    // gradient ones.
    for (int i = 0; i < Screen->FormCount(); ++i) {
        auto *form = dynamic_cast<TGradientForm *>(Screen->Forms(i));
        if (form && !form->LayerGradient && !form->FileName.empty() && SameText(form->FileName, AFileName) &&
            SameText(form->EntryName, Entry))
            return form;
    }
    return nullptr;
}

// Opens an entry in a new window, or shows the window that already has it, optionally reloading it
// from the file.
TGradientForm *OpenGradientWindow(const std::string &AFileName, const std::string &Entry) {
    TGradientForm *form = FindGradientWindow(AFileName, Entry);
    if (form) {
        // Declining shows the open window unchanged, with its edits kept.
        if (!GradientPrompts().Confirm(AlreadyOpenText(AFileName, Entry) + "\r\r" +
                                       "Do you want to revert to the previously saved version?")) {
            form->Show();
            return form;
        }
        // Reverting reads the file's entry into the open gradient, which becomes one change of
        // that gradient.
        auto reader = TCollectionParReader::CreateFromEntry(AFileName, Entry);
        form->Gradient()->ReadParameters(*reader, 7);
        // The window is closed and opened again in the history so the reloaded title and placement
        // are recorded.
        if (FileHistoryManager()) {
            FileHistoryManager()->DocumentClosed(form, -1);
            FileHistoryManager()->DocumentOpened(AFileName, Entry);
            FileHistoryManager()->SetPendingTitle(form->Gradient()->Title());
            FileHistoryManager()->AttachWindow(form);
        }
    } else {
        // A new window gets its own table and gradient, read before the window is made so a failed
        // read makes no window.
        auto table = std::make_unique<TGradientTable>();
        auto gradient = std::make_unique<TGradient>(*table);
        auto reader = TCollectionParReader::CreateFromEntry(AFileName, Entry);
        gradient->ReadParameters(*reader, 7);
        if (FileHistoryManager()) {
            FileHistoryManager()->DocumentOpened(AFileName, Entry);
            FileHistoryManager()->SetPendingTitle(gradient->Title());
        }
        form = new TGradientForm(Application, std::move(table), std::move(gradient));
    }
    // Set after either path, so the reused window and the new one both carry the entry they show.
    form->FileName = AFileName;
    form->EntryName = Entry;
    ShowWindow(*form);
    return form;
}

// Opens a .map file in a new unnamed window, titled after the file name. Saving asks where to
// write.
TGradientForm *OpenGradientMapFile(const std::string &AFileName) {
    auto table = std::make_unique<TGradientTable>();
    auto gradient = std::make_unique<TGradient>(*table);
    gradient->LoadFromMapFile(AFileName);
    // Example: "fire.map" gives the title "fire".
    gradient->SetTitle(ChangeFileExt(ExtractFileName(AFileName), ""));
    // Clears the history so Undo cannot go back to the default gradient that the file replaced.
    gradient->History().Clear();
    if (FileHistoryManager())
        FileHistoryManager()->DocumentCreated();
    auto *form = new TGradientForm(Application, std::move(table), std::move(gradient));
    ShowWindow(*form);
    return form;
}

namespace {

// Opener hook for fractal windows. Returns null, and shows nothing, when the fractal has no active
// layer.
TCustomForm *OpenForFractal(TFractalForm &Window) {
    TGradientForm *form = TGradientForm::CreateForFractal(Window);
    if (form)
        ShowWindow(*form);
    return form;
}

// Follower hook: only a gradient window follows the fractal's active layer. Any other editor form
// is ignored.
void FollowForFractal(TCustomForm &Editor, TFractalForm &) {
    if (auto *form = dynamic_cast<TGradientForm *>(&Editor))
        form->FollowActiveLayer();
}

} // namespace

// Hands the other modules their ways to make a gradient window and to open or update one for a
// fractal.
void InitializeFormGradient() {
    SetNewGradientCommand([] { NewGradientWindow(); });
    SetGradientEditorOpener(OpenForFractal);
    SetGradientEditorFollower(FollowForFractal);
}

// Clears the hooks, so no module calls into this one afterwards.
void FinalizeFormGradient() {
    SetNewGradientCommand(nullptr);
    SetGradientEditorOpener(nullptr);
    SetGradientEditorFollower(nullptr);
}
