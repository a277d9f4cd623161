/*
 * Builds and runs a modal, tabbed options dialog that edits FValues, a working copy of the
 * settings loaded from a TConfigManager, and writes it back only when OK is accepted. The Add*
 * helpers place a control, seed it from FValues and register a handler keyed by that control in
 * FClicks, FTexts or FInputs. The shared ControlClick, TextChange, InputValidate and InputDone
 * events look up the sender and run its handler, so each edit lands in FValues at once.
 * ControlClick then runs UpdateControls to re-enable dependent controls; it and ListSelect stay
 * idle until FBuilding is cleared after every page exists. File, font, color, entry and error
 * dialogs go through a replaceable TOptionsDialogs set, with standard dialogs as fallbacks where
 * one exists.
 */
#include "FormOptions.h"

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>

#include "AdvCtrls.h"
#include "AdvDlgs.h"
#include "FormBrowse.h"
#include "CommonDialogs.h"
#include "FormMain.h"
#include "FormOptionsLayout.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "ShellUtils.h"
#include "SysUtils.h"

namespace {

// Used both as the form's component name and as the section key for the stored window placement
// and active page.
constexpr const char *OptionsFormName = "OptionsForm";

using options_layout::AddGroup;
using options_layout::Place;

// Modifier prefixes, one per mouse kind; a list row's caption is the prefix plus "Left-drag" or
// "Right-drag", so row 1 reads "Shift + Left-drag".
const char *const kMouseEvents[kMouseKindCount] = {"",       "Shift + ",        "Ctrl + ",
                                                   "Alt + ", "Shift + Ctrl + ", "Ctrl + Alt + "};
// Shown in the action combo in this order, so a stored action number is the index into this table
// and into the combo.
const char *const kMouseActions[] = {"(nothing)", "Select",  "Drag", "Zoom",
                                     "Rotate",    "Stretch", "Skew", "Popup menu"};
constexpr int kMouseActionCount = 8;

// Clamps instead of failing on a stored number out of range: -1 shows "(nothing)" and 12 shows
// "Popup menu".
std::string MouseActionName(int Action) {
    return kMouseActions[std::clamp(Action, 0, kMouseActionCount - 1)];
}

// A function-local static, created on first use, so the dialog set exists before any form or
// module hook touches it.
TOptionsDialogs &Dialogs() {
    static TOptionsDialogs dialogs;
    return dialogs;
}

} // namespace

// Read-only view of the current dialog set; changes go through SetOptionsDialogs.
const TOptionsDialogs &OptionsDialogs() {
    return Dialogs();
}

// Installs a whole new set and hands back the one it replaced, so a caller can swap in its own
// dialogs and later put the previous set back.
TOptionsDialogs SetOptionsDialogs(TOptionsDialogs Value) {
    TOptionsDialogs previous = std::move(Dialogs());
    Dialogs() = std::move(Value);
    return previous;
}

// =============================================================================================
// TWallpaperPicture

TWallpaperPicture::TWallpaperPicture(TComponent *AOwner) : TCustomControl(AOwner) {}

// Defaulted here rather than in the header, where the complete TBitmap type that the unique_ptr
// must destroy may not be visible.
TWallpaperPicture::~TWallpaperPicture() = default;

// Takes ownership of the bitmap (or null to show none) and repaints.
void TWallpaperPicture::SetPicture(std::unique_ptr<TBitmap> Picture) {
    FPicture = std::move(Picture);
    Invalidate();
}

// Paints the workspace color over the whole client area first, so an empty or missing picture
// shows a plain background and the bars around a scaled one are filled.
void TWallpaperPicture::PaintWindow(HDC DC) {
    RECT client{};
    GetClientRect(Handle(), &client);
    FillRect(DC, &client, GetSysColorBrush(COLOR_APPWORKSPACE));
    if (!FPicture || FPicture->Empty())
        return;
    // Scaled to fit, its shape kept; a smaller picture keeps its size.
    const int width = FPicture->Width(), height = FPicture->Height();
    // Example: an 800x600 picture in a 400x400 client gives min(1, 0.5, 0.667) = 0.5, so it draws
    // at 400x300 with x = 0 and y = 50; a 100x50 picture keeps scale 1 and is centered.
    const double scale = std::min({1.0, double(client.right) / width, double(client.bottom) / height});
    // The floor of 1 keeps a very thin picture from scaling to a zero-sized blit.
    const int w = std::max(1, int(width * scale)), h = std::max(1, int(height * scale));
    const int x = (client.right - w) / 2, y = (client.bottom - h) / 2;
    // The bitmap must be selected into a memory DC to be a StretchBlt source.
    HDC memory = CreateCompatibleDC(DC);
    HGDIOBJ old = SelectObject(memory, FPicture->Handle());
    // HALFTONE averages pixels when shrinking; GDI requires the brush origin to be reset after
    // choosing it, which the next line does.
    SetStretchBltMode(DC, HALFTONE);
    SetBrushOrgEx(DC, 0, 0, nullptr);
    StretchBlt(DC, x, y, w, h, memory, 0, 0, width, height, SRCCOPY);
    // The old object goes back in before the DC is deleted, so the bitmap is released from the DC
    // and stays owned by FPicture.
    SelectObject(memory, old);
    DeleteDC(memory);
}

// =============================================================================================
// Building blocks

TCheckBox *TOptionsForm::AddCheck(TWinControl *Parent, const char *Caption, int Left, int Top, int Width,
                                  bool Checked, std::function<void(bool)> Changed) {
    // Fixed 18-pixel height for every check box; Place creates the control as a child of Parent at
    // the given position.
    auto *check = Place<TCheckBox>(Parent, Left, Top, Width, 18);
    check->SetCaption(Caption);
    check->SetChecked(Checked);
    // The handler reads the box's state at click time, so Changed always gets the value after the
    // toggle.
    FClicks[check] = [check, Changed = std::move(Changed)] { Changed(check->Checked()); };
    // Every Add* control shares ControlClick, which finds the handler through FClicks and then
    // refreshes enablement.
    check->OnClick = MakeNotifyEvent<&TOptionsForm::ControlClick>(this);
    return check;
}

// Same pattern as AddCheck, but the callback takes no value; the radio's index or meaning is baked
// into the Chosen lambda.
TRadioButton *TOptionsForm::AddRadio(TWinControl *Parent, const char *Caption, int Left, int Top, int Width,
                                     bool Checked, std::function<void()> Chosen) {
    auto *radio = Place<TRadioButton>(Parent, Left, Top, Width, 18);
    radio->SetCaption(Caption);
    // Only the chosen radio is set at build time; the rest stay unchecked as created.
    if (Checked)
        radio->SetChecked(true);
    // A radio also reports clicks that leave it checked, so Chosen runs only when this radio is
    // the checked one.
    FClicks[radio] = [radio, Chosen = std::move(Chosen)] {
        if (radio->Checked())
            Chosen();
    };
    radio->OnClick = MakeNotifyEvent<&TOptionsForm::ControlClick>(this);
    return radio;
}

// Builds a drop-down list (no free text); Index picks the initial item and is clamped into range,
// so a stored 9 with five items selects the last one.
TComboBox *TOptionsForm::AddBox(TWinControl *Parent, int Left, int Top, int Width,
                                std::initializer_list<const char *> Items, int Index,
                                std::function<void(int)> Chosen) {
    auto *box = Place<TComboBox>(Parent, Left, Top, Width, 21);
    box->SetStyle(csDropDownList);
    for (const char *item : Items)
        box->Items().Add(item);
    // With no items, no index is set; the mouse page fills its action box after creation and sets
    // the index through ShowMouseAction.
    if (Items.size() > 0)
        box->SetItemIndex(std::clamp(Index, 0, int(Items.size()) - 1));
    // No item chosen (index -1) passes nothing on.
    FClicks[box] = [box, Chosen = std::move(Chosen)] {
        if (box->ItemIndex() >= 0)
            Chosen(box->ItemIndex());
    };
    box->OnClick = MakeNotifyEvent<&TOptionsForm::ControlClick>(this);
    return box;
}

// The handler is stored as given; it receives no control state.
TButton *TOptionsForm::AddButton(TWinControl *Parent, const char *Caption, int Left, int Top, int Width,
                                 std::function<void()> Clicked) {
    auto *button = Place<TButton>(Parent, Left, Top, Width, 23);
    button->SetCaption(Caption);
    FClicks[button] = std::move(Clicked);
    button->OnClick = MakeNotifyEvent<&TOptionsForm::ControlClick>(this);
    return button;
}

// Plain text field whose handler runs on every change, keystroke by keystroke, with no validation.
TEdit *TOptionsForm::AddText(TWinControl *Parent, int Left, int Top, int Width, const std::string &Text,
                             std::function<void(const std::string &)> Changed) {
    auto *edit = Place<TEdit>(Parent, Left, Top, Width, 21);
    edit->SetText(Text);
    FTexts[edit] = std::move(Changed);
    edit->OnChange = MakeNotifyEvent<&TOptionsForm::TextChange>(this);
    return edit;
}

// Validated input: the handler is called with Store false to check the text and with Store true to
// commit it.
TAdvEdit *TOptionsForm::AddInput(TWinControl *Parent, int Left, int Top, int Width, const std::string &Text,
                                 TInputHandler Handler) {
    auto *edit = Place<TAdvEdit>(Parent, Left, Top, Width, 21);
    // No input while typing: a half-typed number ("6" on the way to "640") is no value of its own.
    // Enter or leaving the input offers the text; a refused one gives way to the last accepted.
    edit->SetDelay(-1);
    edit->SetText(Text);
    FInputs[edit] = std::move(Handler);
    // OnValidate only asks whether the text would be accepted; InputDone commits it.
    edit->OnValidate = MakeEvent<&TOptionsForm::InputValidate>(this);
    edit->OnInput = MakeNotifyEvent<&TOptionsForm::InputDone>(this);
    return edit;
}

TAdvEdit *TOptionsForm::AddIntegerInput(TWinControl *Parent, int Left, int Top, int Width, int &Value, int Lo,
                                        int Hi) {
    return AddInput(Parent, Left, Top, Width, std::to_string(Value),
                    [&Value, Lo, Hi](const std::string &Text, bool Store) {
                        int parsed;
                        if (!ParseIntegerInRange(Text, Lo, Hi, parsed))
                            return false;
                        if (Store)
                            Value = parsed;
                        return true;
                    });
}

// Same as AddIntegerInput for doubles; the initial text comes from FloatToStr, and parsing and the
// Lo..Hi check are left to ParseRealInRange.
TAdvEdit *TOptionsForm::AddRealInput(TWinControl *Parent, int Left, int Top, int Width, double &Value,
                                     double Lo, double Hi) {
    return AddInput(Parent, Left, Top, Width, FloatToStr(Value),
                    [&Value, Lo, Hi](const std::string &Text, bool Store) {
                        double parsed;
                        if (!ParseRealInRange(Text, Lo, Hi, parsed))
                            return false;
                        if (Store)
                            Value = parsed;
                        return true;
                    });
}

// With Focus set, the label's & accelerator moves focus to that control.
TLabel *TOptionsForm::AddLabel(TWinControl *Parent, const std::string &Caption, int Left, int Top, int Width,
                               TWinControl *Focus) {
    auto *label = Place<TLabel>(Parent, Left, Top, Width, 16);
    label->SetCaption(Caption);
    if (Focus)
        label->SetFocusControl(Focus);
    return label;
}

// Read-only report view with whole-row selection that stays visible when the list loses focus;
// column widths are scaled for the screen font.
TListView *TOptionsForm::AddList(TWinControl *Parent, int Left, int Top, int Width, int Height,
                                 std::initializer_list<std::pair<const char *, int>> Columns) {
    auto *list = Place<TListView>(Parent, Left, Top, Width, Height);
    list->SetViewStyle(vsReport);
    list->SetReadOnly(true);
    list->SetRowSelect(true);
    list->SetHideSelection(false);
    for (const auto &[caption, width] : Columns)
        list->AddColumn(caption, ScaleForScreenFont(width));
    // All lists share ListSelect, which shows the selected row's details in the page's edit
    // controls.
    list->OnSelectItem = MakeEvent<&TOptionsForm::ListSelect>(this);
    return list;
}

// Read-only box showing sample text in the setting's font; ParentFont is switched off so the font
// set here is not replaced by the parent's.
TEdit *TOptionsForm::AddFontSample(TWinControl *Parent, int Left, int Top, int Width,
                                   const TFontSetting &Font) {
    auto *sample = Place<TEdit>(Parent, Left, Top, Width, 24);
    sample->SetReadOnly(true);
    sample->SetText("AaBbXxZz");
    sample->SetParentFont(false);
    sample->Font().SetName(Font.Name);
    sample->Font().SetSize(Font.Size);
    sample->Font().SetStyle(TFontStyles(Font.Style));
    return sample;
}

// Starts the font dialog from the sample's current font, so an unconfirmed pick from an earlier
// call is not lost.
void TOptionsForm::ChooseFontSetting(TWinControl *Sample, TFontSetting &Font) {
    TFont font;
    font.Assign(Sample->Font());
    const auto &choose = Dialogs().PickFont;
    // A cancelled dialog leaves both the setting and the sample untouched.
    if (!(choose ? choose(font) : ExecuteFontDialog(font)))
        return;
    Font.Name = font.Name();
    Font.Size = font.Size();
    // Only bold, italic and underline are kept; any other style bit the dialog returns, such as
    // strikeout, is dropped before storing.
    Font.Style = int(font.Style()) & (fsBold | fsItalic | fsUnderline);
    Sample->Font().SetName(Font.Name);
    Sample->Font().SetSize(Font.Size);
    Sample->Font().SetStyle(TFontStyles(Font.Style));
}

// Returns false on cancel and leaves FileName unchanged; on success FileName holds the chosen
// path, which must already exist.
bool TOptionsForm::OpenFileDialog(const char *Title, const char *DefaultExt, const char *Filter,
                                  std::string &FileName) {
    TOpenDialog dialog;
    dialog.Title = Title;
    dialog.DefaultExt = DefaultExt;
    dialog.Filter = Filter;
    dialog.FileName = FileName;
    dialog.Options = ofPathMustExist | ofFileMustExist;
    const auto &open = Dialogs().OpenFile;
    if (!(open ? open(dialog) : dialog.Execute()))
        return false;
    FileName = dialog.FileName;
    return true;
}

// Passes the current file and entry texts to the installed selector; without one, or when it is
// cancelled, nothing changes.
void TOptionsForm::SelectEntry(int Kind, TEdit *FileInput, TEdit *EntryInput) {
    const auto &select = Dialogs().SelectEntry;
    std::string file = FileInput->Text(), entry = EntryInput->Text();
    if (select && select(Kind, file, entry)) {
        // The inputs' change handlers carry the names into the working copy.
        FileInput->SetText(file);
        EntryInput->SetText(entry);
    }
}

// =============================================================================================
// The frame

TOptionsForm::TOptionsForm(TComponent *AOwner, TConfigManager &Config) : TForm(AOwner), FConfig(Config) {
    // Must be set before LoadWindowPlacement and ReadFormInteger below, which use the same name.
    SetName(OptionsFormName);
    SetCaption("Options");
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetKeyPreview(true);
    // Forces the window handle to exist before sizing and placing the children.
    HandleNeeded();
    SetClientSize(556, 424);
    OnCloseQuery = MakeEvent<&TOptionsForm::FormCloseQuery>(this);
    OnShortCut = MakeEvent<&TOptionsForm::FormShortCut>(this);

    // FValues is the working copy that every control edits; the config is changed only through
    // StoreOptions in Accept.
    LoadOptions(FConfig, FValues);
    FStoredOwner = FConfig.General->Owner;

    // Page indexes follow the table below: 0 Mouse, 1 Fractal, 2 Defaults, 3 Gradient, 4 Editor, 5
    // Browser, 6 Environment, 7 Folders; FormShortCut, PageChange and Accept rely on these
    // positions.
    Pages = Place<TPageControl>(this, 6, 6, 544, 378);
    using TBuilder = void (TOptionsForm::*)(TWinControl *);
    const std::pair<const char *, TBuilder> pages[] = {
        {"Mouse", &TOptionsForm::BuildMousePage},
        {"Fractal", &TOptionsForm::BuildFractalPage},
        {"Defaults", &TOptionsForm::BuildDefaultsPage},
        {"Gradient", &TOptionsForm::BuildGradientPage},
        {"Editor", &TOptionsForm::BuildEditorPage},
        {"Browser", &TOptionsForm::BuildBrowserPage},
        {"Environment", &TOptionsForm::BuildEnvironmentPage},
        {"Folders", &TOptionsForm::BuildFoldersPage},
    };
    for (const auto &[caption, build] : pages) {
        // Owned by the form, so it is freed with it.
        auto *sheet = new TTabSheet(this);
        // The caption first: the tab strip takes the sheets' captions when a sheet joins it.
        sheet->SetCaption(caption);
        sheet->SetPageControl(Pages);
        (this->*build)(sheet);
    }

    // Buttons are placed from the right edge of the client area, after SetClientSize has fixed the
    // width.
    auto *ok = Place<TButton>(this, ClientWidth() - 168, 392, 75, 25);
    ok->SetCaption("OK");
    ok->SetDefault(true);
    ok->SetModalResult(mrOk);
    auto *cancel = Place<TButton>(this, ClientWidth() - 86, 392, 75, 25);
    cancel->SetCaption("Cancel");
    cancel->SetCancel(true);
    cancel->SetModalResult(mrCancel);

    // Until now UpdateControls and ListSelect were no-ops, since they touch controls from several
    // pages that did not all exist yet; this is the first point where all of them do.
    FBuilding = false;
    UpdateControls();
    UpdateCacheSizeInfo();
    UpdateWallpaperControls();
    UpdateWallpaperPreview();
    // Selects and focuses the first row of each non-empty list, so the Show* calls below have a
    // row to display.
    for (TListView *list : {MouseList, TemplateList, PreviewList, FolderList})
        if (list->ItemCount() > 0) {
            list->SetItemIndex(0);
            list->Items(0)->SetFocused(true);
        }
    ShowMouseAction();
    ShowTemplate();
    ShowPreviewParameters();
    ShowFolder();

    // poDesigned keeps the restored position instead of recentering the form when it is shown.
    if (FConfig.LoadWindowPlacement(Handle(), OptionsFormName, false))
        SetPosition(poDesigned);
    // Clamped, so a stored index beyond the last page (say 9 with 8 pages) opens page 7, and a
    // negative one opens page 0.
    Pages->SetActivePageIndex(
        std::clamp(FConfig.ReadFormInteger(OptionsFormName, "ActivePage", 0), 0, Pages->PageCount() - 1));
    // Attached only after the restore, so PageChange does not run for the startup page.
    Pages->OnChange = MakeNotifyEvent<&TOptionsForm::PageChange>(this);
}

TOptionsForm::~TOptionsForm() {
    // The active page and placement are saved whether the dialog was confirmed or cancelled.
    FConfig.WriteFormInteger(OptionsFormName, "ActivePage", Pages->ActivePageIndex());
    // Placement needs a live window handle; without one only the page index is written.
    if (HandleAllocated())
        FConfig.SaveWindowPlacement(Handle(), OptionsFormName, false);
}

// Writes FValues to the config; on failure shows the error through the installed ShowError or a
// message box and returns false so the dialog stays open.
bool TOptionsForm::Accept() {
    std::string error;
    if (StoreOptions(FValues, FConfig, &error))
        return true;
    const auto &show = Dialogs().ShowError;
    if (show)
        show(error);
    else
        AdvMessageDlg(error, mtError, {mbOK}, 0);
    // The only refusal comes from the folders.
    Pages->SetActivePageIndex(Pages->PageCount() - 1);
    return false;
}

// Only OK validates; Cancel or closing the window lets the form go and the working copy is
// dropped.
void TOptionsForm::FormCloseQuery(TObject *, bool &CanClose) {
    if (ModalResult() == mrOk)
        CanClose = Accept();
}

void TOptionsForm::FormShortCut(WORD Key, TShiftState Shift, bool &Handled) {
    // Shortcuts apply only on page 4 (Editor) and only with Ctrl alone: Ctrl+Shift+A is ignored.
    if (Pages->ActivePageIndex() != 4 || (Shift & (ssShift | ssAlt | ssCtrl)) != ssCtrl)
        return;
    if (Key == 'A') {
        AddTemplate();
        Handled = true;
    } else if (Key == 'D') {
        DeleteTemplate();
        Handled = true;
    }
}

// Indexed by page number; pages without a list hold nullptr and are skipped, as is an empty list
// or an index outside the table.
void TOptionsForm::PageChange(TObject *) {
    TListView *lists[] = {MouseList,    nullptr,     nullptr, nullptr,
                          TemplateList, PreviewList, nullptr, FolderList};
    const int page = Pages->ActivePageIndex();
    if (page < 0 || page >= int(std::size(lists)) || !lists[page] || lists[page]->ItemCount() == 0)
        return;
    lists[page]->SetFocus();
    // Ensures a row is selected so the page's detail controls show something.
    if (!lists[page]->Selected())
        lists[page]->SetItemIndex(0);
}

// Senders not registered in FClicks are ignored; after a handler runs, UpdateControls brings
// enabled states in line with the new values.
void TOptionsForm::ControlClick(TObject *Sender) {
    const auto click = FClicks.find(Sender);
    if (click == FClicks.end())
        return;
    click->second();
    UpdateControls();
}

void TOptionsForm::TextChange(TObject *Sender) {
    const auto text = FTexts.find(Sender);
    if (text != FTexts.end())
        text->second(static_cast<TWinControl *>(Sender)->Text());
}

// A check only, with Store false; nothing is written to FValues here.
void TOptionsForm::InputValidate(TObject *Sender, bool &Valid) {
    const auto input = FInputs.find(Sender);
    if (input != FInputs.end())
        Valid = input->second(static_cast<TWinControl *>(Sender)->Text(), false);
}

// Commits with Store true; refused text stops here without any refresh.
void TOptionsForm::InputDone(TObject *Sender) {
    const auto input = FInputs.find(Sender);
    if (input == FInputs.end() || !input->second(static_cast<TWinControl *>(Sender)->Text(), true))
        return;
    // These three inputs feed the cache size summary, so it is recomputed after any of them is
    // accepted.
    if (Sender == PreviewWidthInput || Sender == PreviewHeightInput || Sender == CacheSizeInput)
        UpdateCacheSizeInfo();
}

// Routes a selection change to the Show* method for that list; during building it does nothing,
// since the detail controls may not exist yet.
void TOptionsForm::ListSelect(TObject *Sender, TListItem *, bool) {
    if (FBuilding)
        return;
    if (Sender == MouseList)
        ShowMouseAction();
    else if (Sender == TemplateList)
        ShowTemplate();
    else if (Sender == PreviewList)
        ShowPreviewParameters();
    else if (Sender == FolderList)
        ShowFolder();
}

void TOptionsForm::UpdateControls() {
    if (FBuilding)
        return;
    // Animation index 0 means "Off"; the limit check, its size inputs and the duration follow it,
    // and the size inputs also need the limit check.
    const bool animated = FValues.Animation != 0;
    AnimationLimitCheck->SetEnabled(animated);
    AnimationWidthInput->SetEnabled(animated && FValues.AnimationLimitSize);
    AnimationHeightInput->SetEnabled(animated && FValues.AnimationLimitSize);
    AnimationDurationInput->SetEnabled(animated);
    // Keeping the original size only matters when switching opens a new window.
    SwitchSizeCheck->SetEnabled((FValues.SwitchOptions & soNewWindow) != 0);
    // Buttons 0 and 1 are the fractal sound's Test and Select, 2 and 3 the render sound's,
    // matching the 2*i and 2*i+1 slots filled on the fractal page.
    SoundButtons[0]->SetEnabled(FValues.FractalSoundEnabled);
    SoundButtons[1]->SetEnabled(FValues.FractalSoundEnabled);
    SoundButtons[2]->SetEnabled(FValues.RenderSoundEnabled);
    SoundButtons[3]->SetEnabled(FValues.RenderSoundEnabled);
    // Aspect ratio applies only when the parameter set's size is overridden.
    AspectCheck->SetEnabled(!FValues.UseParameterSize);
    CopyrightSample->SetCaption(FormatCopyrightText(FValues.DefaultCopyright, FStoredOwner));
}

// =============================================================================================
// Mouse page

void TOptionsForm::BuildMousePage(TWinControl *Page) {
    // Rows are grouped by button: the first kMouseKindCount rows are left-drag, the rest
    // right-drag, with the modifier kind as the offset inside each group.
    MouseList = AddList(Page, 8, 8, 250, 220, {{"Event", 140}, {"Action", 100}});
    for (int button = 0; button < 2; ++button)
        for (int kind = 0; kind < kMouseKindCount; ++kind) {
            TListItem *item = MouseList->AddItem();
            item->SetCaption(std::string(kMouseEvents[kind]) + (button == 0 ? "Left-drag" : "Right-drag"));
            const int action = button == 0 ? FValues.MouseLeft[kind] : FValues.MouseRight[kind];
            item->SubItems().Add(MouseActionName(action));
        }
    // Created empty and filled from kMouseActions below; the chosen action is written to the array
    // slot of the selected row and echoed into that row's Action column.
    MouseActionBox = AddBox(Page, 8, 254, 250, {}, 0, [this](int Action) {
        const int row = MouseList->ItemIndex();
        if (row < 0)
            return;
        (row < kMouseKindCount ? FValues.MouseLeft[row] : FValues.MouseRight[row - kMouseKindCount]) = Action;
        MouseList->Items(row)->SubItems().SetStrings(0, MouseActionName(Action));
        MouseList->UpdateItems(row, row);
    });
    for (const char *action : kMouseActions)
        MouseActionBox->Items().Add(action);
    // Placeholder caption; ShowMouseAction replaces it with the selected row's event name.
    MouseActionLabel = AddLabel(Page, "Left-drag &action:", 8, 236, 250, MouseActionBox);

    TGroupBox *zooms = AddGroup(Page, "Animated zooms", 268, 4, 198, 170);
    const char *animations[] = {"&Off", "Only &single-layer images", "Al&ways"};
    for (int i = 0; i < 3; ++i)
        AnimationRadios[i] = AddRadio(zooms, animations[i], 10, 18 + 20 * i, 180, FValues.Animation == i,
                                      [this, i] { FValues.Animation = i; });
    AnimationLimitCheck =
        AddCheck(zooms, "&Not with images larger than", 10, 80, 184, FValues.AnimationLimitSize,
                 [this](bool On) { FValues.AnimationLimitSize = On; });
    AnimationWidthInput = AddIntegerInput(zooms, 26, 100, 44, FValues.AnimationMaxWidth, 1, INT_MAX);
    AddLabel(zooms, "x", 74, 103, 10);
    AnimationHeightInput = AddIntegerInput(zooms, 86, 100, 44, FValues.AnimationMaxHeight, 1, INT_MAX);
    AddLabel(zooms, "pixels", 136, 103, 50);
    // The text shows seconds while the setting holds milliseconds; ParseAnimationSeconds does the
    // conversion and refuses text it cannot read.
    AnimationDurationInput = AddInput(zooms, 130, 136, 56, AnimationSecondsText(FValues.AnimationDuration),
                                      [this](const std::string &Text, bool Store) {
                                          int milliseconds;
                                          if (!ParseAnimationSeconds(Text, milliseconds))
                                              return false;
                                          if (Store)
                                              FValues.AnimationDuration = milliseconds;
                                          return true;
                                      });
    AddLabel(zooms, "&Duration (seconds):", 10, 139, 118, AnimationDurationInput);

    TGroupBox *zoom = AddGroup(Page, "Zoom", 268, 178, 198, 106);
    ZoomRadios[0] = AddRadio(zoom, "Zoom to mo&use position", 10, 18, 180, FValues.ZoomDestination == 0,
                             [this] { FValues.ZoomDestination = 0; });
    ZoomRadios[1] = AddRadio(zoom, "Zoom to &center of window", 10, 38, 180, FValues.ZoomDestination == 1,
                             [this] { FValues.ZoomDestination = 1; });
    const auto factors = {"2x", "3x", "4x", "5x", "6x"};
    ZoomFactorBox =
        AddBox(zoom, 120, 58, 66, factors, FValues.ZoomFactor, [this](int I) { FValues.ZoomFactor = I; });
    AddLabel(zoom, "Dou&ble-click:", 10, 61, 108, ZoomFactorBox);
    ZoomShiftFactorBox = AddBox(zoom, 120, 82, 66, factors, FValues.ZoomShiftFactor,
                                [this](int I) { FValues.ZoomShiftFactor = I; });
    AddLabel(zoom, "S&hift+double-click:", 10, 85, 108, ZoomShiftFactorBox);

    TGroupBox *open = AddGroup(Page, "Switch to another formula", 8, 288, 522, 60);
    const bool newWindow = (FValues.SwitchOptions & soNewWindow) != 0;
    SwitchNewRadio = AddRadio(open, "To n&ew window", 10, 16, 120, newWindow,
                              [this] { FValues.SwitchOptions |= soNewWindow; });
    SwitchSameRadio = AddRadio(open, "To sa&me window", 10, 36, 120, !newWindow,
                               [this] { FValues.SwitchOptions &= ~soNewWindow; });
    // Makes a setter for one bit of SwitchOptions that leaves the other bits alone: with
    // soOriginalSize and soOriginalGradient set, clearing the size check leaves only
    // soOriginalGradient.
    auto flag = [this](int Flag) {
        return [this, Flag](bool On) {
            FValues.SwitchOptions = On ? (FValues.SwitchOptions | Flag) : (FValues.SwitchOptions & ~Flag);
        };
    };
    SwitchSizeCheck = AddCheck(open, "Use si&ze from original window", 136, 10, 310,
                               (FValues.SwitchOptions & soOriginalSize) != 0, flag(soOriginalSize));
    SwitchGradientCheck =
        AddCheck(open, "Use &gradient from original window", 136, 26, 310,
                 (FValues.SwitchOptions & soOriginalGradient) != 0, flag(soOriginalGradient));
    SwitchColoringCheck =
        AddCheck(open, "Use colo&ring settings from original window", 136, 42, 310,
                 (FValues.SwitchOptions & soOriginalColoring) != 0, flag(soOriginalColoring));
}

// Shows the selected row's event in the label and its stored action in the combo; with no
// selection nothing changes.
void TOptionsForm::ShowMouseAction() {
    const int row = MouseList->ItemIndex();
    if (row < 0)
        return;
    MouseActionLabel->SetCaption(Format("%s &action:", MouseList->Items(row)->Caption().c_str()));
    MouseActionBox->SetItemIndex(row < kMouseKindCount ? FValues.MouseLeft[row]
                                                       : FValues.MouseRight[row - kMouseKindCount]);
}

// =============================================================================================
// Fractal page

void TOptionsForm::BuildFractalPage(TWinControl *Page) {
    TGroupBox *window = AddGroup(Page, "Fractal windows", 8, 4, 260, 186);
    MaxWidthInput = AddIntegerInput(window, 120, 18, 60, FValues.MaxWidth, 1, INT_MAX);
    AddLabel(window, "Maximum &width:", 10, 21, 108, MaxWidthInput);
    MaxHeightInput = AddIntegerInput(window, 120, 44, 60, FValues.MaxHeight, 1, INT_MAX);
    AddLabel(window, "Maximum &height:", 10, 47, 108, MaxHeightInput);
    // Swatch showing the current background color; clicking it or the Select button runs the same
    // chooser.
    BackgroundBox = Place<TAdvColorBox>(window, 120, 72, 30, 21);
    BackgroundBox->SetColor(FValues.BackgroundColor);
    auto chooseBackground = [this] {
        TColor color = FValues.BackgroundColor;
        const auto &choose = Dialogs().PickColor;
        if (choose ? choose(color) : ExecuteColorDialog(color)) {
            // The top byte of the returned color is masked off, so only the RGB part is stored.
            FValues.BackgroundColor = color & 0xFFFFFF;
            BackgroundBox->SetColor(FValues.BackgroundColor);
        }
    };
    // Registered by hand because the swatch is placed directly rather than through an Add* helper.
    FClicks[BackgroundBox] = chooseBackground;
    BackgroundBox->OnClick = MakeNotifyEvent<&TOptionsForm::ControlClick>(this);
    TButton *select = AddButton(window, "Select...", 156, 71, 62, chooseBackground);
    AddLabel(window, "Backgro&und color:", 10, 75, 108, select);
    AddCheck(window, "Use crosshair &mouse cursor", 10, 102, 246, FValues.CrosshairCursor,
             [this](bool On) { FValues.CrosshairCursor = On; });
    AddCheck(window, "Ask to &save when closing", 10, 122, 246, FValues.SaveWhenClosing,
             [this](bool On) { FValues.SaveWhenClosing = On; });
    AddCheck(window, "C&ompress parameter sets larger than 2 KB", 10, 142, 246, FValues.CompressParameters,
             [this](bool On) { FValues.CompressParameters = On; });

    TGroupBox *calculation = AddGroup(Page, "Calculation", 274, 4, 256, 100);
    ProcessorsInput = AddIntegerInput(calculation, 140, 18, 40, FValues.Processors, 1, 16);
    AddLabel(calculation, "&Number of processors:", 10, 21, 128, ProcessorsInput);
    const auto priorities = {"Lowest", "Low", "Normal"};
    // Priorities are stored from 1, the combo from 0: a stored 3 shows "Normal" at index 2, and
    // choosing "Low" (index 1) stores 2.
    TComboBox *foreground = AddBox(calculation, 140, 44, 78, priorities, FValues.ForegroundPriority - 1,
                                   [this](int I) { FValues.ForegroundPriority = I + 1; });
    AddLabel(calculation, "&Foreground priority:", 10, 47, 128, foreground);
    TComboBox *background = AddBox(calculation, 140, 70, 78, priorities, FValues.BackgroundPriority - 1,
                                   [this](int I) { FValues.BackgroundPriority = I + 1; });
    AddLabel(calculation, "&Background priority:", 10, 73, 128, background);

    TGroupBox *precision = AddGroup(Page, "Arbitrary precision", 274, 108, 256, 82);
    const char *precisions[] = {"Ne&ver", "When ne&cessary", "&Always"};
    for (int i = 0; i < 3; ++i)
        AddRadio(precision, precisions[i], 10, 18 + 20 * i, 200, FValues.ArbitraryPrecision == i,
                 [this, i] { FValues.ArbitraryPrecision = i; });

    TGroupBox *sounds = AddGroup(Page, "Play sound", 8, 194, 522, 100);
    // Ties a row's caption to pointers into FValues, so the lambdas below, which capture a copy of
    // the row, write straight into the working copy.
    struct TSound {
        const char *Caption;
        bool *Enabled;
        std::string *File;
    };
    const TSound soundRows[] = {
        {"When frac&tal window finishes", &FValues.FractalSoundEnabled, &FValues.FractalSoundFile},
        {"When &render job finishes", &FValues.RenderSoundEnabled, &FValues.RenderSoundFile}};
    for (int i = 0; i < 2; ++i) {
        const TSound sound = soundRows[i];
        const int top = 18 + 24 * i;
        (i == 0 ? FractalSoundCheck : RenderSoundCheck) = AddCheck(
            sounds, sound.Caption, 10, top, 230, *sound.Enabled, [sound](bool On) { *sound.Enabled = On; });
        SoundButtons[2 * i] = AddButton(sounds, "Test", 354, top - 2, 75, [sound] {
            // An empty path plays nothing; SND_NODEFAULT stops the system default sound when the
            // file cannot be played, and SND_ASYNC returns without waiting.
            if (!sound.File->empty())
                PlaySoundA(sound.File->c_str(), nullptr, SND_ASYNC | SND_FILENAME | SND_NODEFAULT);
        });
        // The chosen path goes straight into the FValues field; no text control shows it on this
        // page.
        SoundButtons[2 * i + 1] = AddButton(sounds, "Select...", 436, top - 2, 75, [this, sound] {
            OpenFileDialog("Select sound file", "wav", "Sound files (*.wav)|*.wav|All files (*.*)|*.*",
                           *sound.File);
        });
    }
    auto *note = AddLabel(sounds,
                          "Use the buttons to select and test sound files. Sounds are played only if the "
                          "calculation took more than one minute to finish.",
                          10, 66, 502);
    // Two lines tall with wrapping, since the note is longer than the group's width.
    note->SetHeight(30);
    note->SetWordWrap(true);

    TGroupBox *newFractal = AddGroup(Page, "New fractal", 8, 298, 522, 46);
    AddRadio(newFractal, "S&elect formula", 10, 18, 200, FValues.NewAction == 0,
             [this] { FValues.NewAction = 0; });
    AddRadio(newFractal, "&Load default parameter set", 220, 18, 220, FValues.NewAction == 1,
             [this] { FValues.NewAction = 1; });
}

// =============================================================================================
// Defaults page

void TOptionsForm::BuildDefaultsPage(TWinControl *Page) {
    TGroupBox *size = AddGroup(Page, "Image size", 8, 4, 260, 110);
    DefaultWidthInput = AddIntegerInput(size, 80, 18, 60, FValues.DefaultWidth, 1, INT_MAX);
    AddLabel(size, "&Width:", 10, 21, 68, DefaultWidthInput);
    DefaultHeightInput = AddIntegerInput(size, 80, 44, 60, FValues.DefaultHeight, 1, INT_MAX);
    AddLabel(size, "&Height:", 10, 47, 68, DefaultHeightInput);
    // Inverted: a checked box means the parameter set's size is not used.
    SizeOverrideCheck = AddCheck(size, "&Override parameter set", 10, 70, 240, !FValues.UseParameterSize,
                                 [this](bool On) { FValues.UseParameterSize = !On; });
    AspectCheck = AddCheck(size, "&Keep aspect ratio", 26, 88, 224, FValues.UseParameterAspect,
                           [this](bool On) { FValues.UseParameterAspect = On; });

    TGroupBox *output = AddGroup(Page, "Output", 274, 4, 256, 110);
    // Resolution is accepted from 1 to 10000 and gamma from 0.1 to 10; the override checks below
    // are inverted the same way as the size check.
    ResolutionInput = AddRealInput(output, 80, 18, 60, FValues.DefaultResolution, 1, 10000);
    AddLabel(output, "&Resolution:", 10, 21, 68, ResolutionInput);
    AddCheck(output, "O&verride parameter set", 80, 42, 170, !FValues.UseParameterResolution,
             [this](bool On) { FValues.UseParameterResolution = !On; });
    GammaInput = AddRealInput(output, 80, 62, 60, FValues.DefaultGamma, 0.1, 10);
    AddLabel(output, "&Gamma:", 10, 65, 68, GammaInput);
    AddCheck(output, "Overri&de parameter set", 80, 86, 170, !FValues.UseParameterGamma,
             [this](bool On) { FValues.UseParameterGamma = !On; });

    TGroupBox *set = AddGroup(Page, "Default parameter set", 8, 118, 522, 76);
    TEdit *file = AddText(set, 80, 18, 346, FValues.DefaultFile,
                          [this](const std::string &T) { FValues.DefaultFile = T; });
    AddLabel(set, "&File name:", 10, 21, 68, file);
    TEdit *entry = AddText(set, 80, 46, 346, FValues.DefaultEntry,
                           [this](const std::string &T) { FValues.DefaultEntry = T; });
    AddLabel(set, "&Entry:", 10, 49, 68, entry);
    // Enabled only when an entry selector is installed; the picked file and entry go into the two
    // inputs and reach FValues through their change handlers.
    AddButton(set, "Browse...", 434, 17, 78, [this, file, entry] {
        SelectEntry(fkParameters, file, entry);
    })->SetEnabled(bool(Dialogs().SelectEntry));

    TGroupBox *copyright = AddGroup(Page, "Copyright", 8, 198, 522, 146);
    // A multi-line memo placed directly, so its text handler is registered by hand the way AddText
    // does it.
    auto *comments = Place<TMemo>(copyright, 80, 18, 432, 66);
    comments->SetScrollBars(ssVertical);
    comments->SetText(FValues.DefaultComments);
    FTexts[comments] = [this](const std::string &T) { FValues.DefaultComments = T; };
    comments->OnChange = MakeNotifyEvent<&TOptionsForm::TextChange>(this);
    AddLabel(copyright, "&Comments:", 10, 21, 68, comments);
    // Besides storing the text, calls UpdateControls so the sample below follows each keystroke.
    CopyrightInput = AddText(copyright, 80, 92, 432, FValues.DefaultCopyright, [this](const std::string &T) {
        FValues.DefaultCopyright = T;
        UpdateControls();
    });
    AddLabel(copyright, "Copyrigh&t:", 10, 95, 68, CopyrightInput);
    AddLabel(copyright, "Sample:", 10, 124, 68);
    // Empty here; UpdateControls fills it once building is finished.
    CopyrightSample = AddLabel(copyright, "", 80, 124, 432);
}

// =============================================================================================
// Gradient page

void TOptionsForm::BuildGradientPage(TWinControl *Page) {
    TGroupBox *gradient = AddGroup(Page, "Default gradient", 8, 4, 522, 110);
    // Same file-and-entry pair as the default parameter set, but picked with the gradient kind.
    TEdit *file = AddText(gradient, 80, 18, 346, FValues.GradientFile,
                          [this](const std::string &T) { FValues.GradientFile = T; });
    AddLabel(gradient, "&File name:", 10, 21, 68, file);
    TEdit *entry = AddText(gradient, 80, 46, 346, FValues.GradientEntry,
                           [this](const std::string &T) { FValues.GradientEntry = T; });
    AddLabel(gradient, "&Entry:", 10, 49, 68, entry);
    AddButton(gradient, "Browse...", 434, 17, 78, [this, file, entry] {
        SelectEntry(fkGradient, file, entry);
    })->SetEnabled(bool(Dialogs().SelectEntry));
    auto *note =
        AddLabel(gradient,
                 "If you leave these values blank, Orbisk Vantel will use its own internal default gradient.",
                 10, 76, 502);
    // Two lines tall with wrapping to fit the note inside the group.
    note->SetHeight(28);
    note->SetWordWrap(true);
}

// =============================================================================================
// The module

void ShowOptionsForm() {
    // Without a config manager no dialog is shown.
    if (TConfigManager *config = ConfigManager()) {
        // No owner; the unique_ptr frees the form on return, and its destructor saves the active
        // page and placement.
        auto form = std::make_unique<TOptionsForm>(nullptr, *config);
        form->ShowModal();
    }
}

void InitializeFormOptions() {
    // Registers this dialog as the one shown for options.
    SetOptionsDialog(ShowOptionsForm);
    // The Browse buttons of parameter sets and gradients pick entries in the browser's select mode.
    if (!Dialogs().SelectEntry)
        Dialogs().SelectEntry = [](int Kind, std::string &FileName, std::string &Entry) {
            // The kind is narrowed to a byte for the browser; the final false is passed through as
            // given.
            return BrowseSelectEntry(static_cast<std::uint8_t>(Kind), FileName, Entry, false);
        };
}

// Undoes InitializeFormOptions: clears the entry selector, which also disables the Browse buttons
// on later forms, and unregisters the dialog.
void FinalizeFormOptions() {
    Dialogs().SelectEntry = nullptr;
    SetOptionsDialog(nullptr);
}
