/*
 * Builds and runs the layer properties tool window, with five tabs for the active layer of the
 * active fractal window: its location, its list of transformations, its formula, and its inside
 * and outside colorings. Fractal-change notifications and tab switches refill only the shown tab,
 * with FFilling set so the controls' change events write nothing back. Otherwise the input
 * handlers write straight into the layer. Commands that change several values wrap them in an
 * update bracket of the layer, mapping or object, so each becomes one undo step with its own
 * caption. The constructor registers the clipboard, configuration and fractal-manager handlers,
 * and the destructor removes them; predefined-item menus refresh on popup, and eyedropper picks
 * report back through callbacks that look the edited value up again.
 */
#include "FormLayerTool.h"

#include <algorithm>
#include <utility>

#include "CompDefinitions.h"
#include "CompEntries.h"
#include "FormEditor.h"
#include "FormFractal.h"
#include "CompMessages.h"
#include "PredefinedItemsForm.h"
#include "FracClipboard.h"
#include "FracInteractive.h"
#include "FracManager.h"
#include "FracReaders.h"
#include "FractalWindowHost.h"
#include "GenColor.h"
#include "GenEyedrop.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "ToolFormSupport.h"
#include "ToolGlyphs.h"

namespace {

const char *const FormName = "TLayerToolForm";

// Turns a drag source into a TLayerDrop. It stays empty until SetLayerDropReader installs one, and
// while it is empty ReadEntryDrop refuses every drop.
TLayerDropReader DropReader;
const char *const BaseCaption = "Layer Properties";

// Scales a design size for the screen font. The layout code passes its unscaled design numbers
// through it, except where a caller already holds a width in pixels.
int S(int Size) {
    return ScaleForScreenFont(Size);
}

// Trims the text and parses it only when IsValidFloatText accepts it. Value is left untouched on
// failure.
bool NumberIn(const std::string &Text, long double &Value) {
    const std::string trimmed = Trim(Text);
    if (!IsValidFloatText(trimmed))
        return false;
    Value = FloatTextToExtended(trimmed);
    return true;
}

// Per formula tab: the clipboard kind, the word in undo captions and the help word.
// The browser's entry kinds of the objects.
constexpr int BrowserTransformation = 4, BrowserFormula = 5, BrowserColoring = 6, BrowserOutsideColoring = 7,
              BrowserInsideColoring = 8;

// Per formula tab: the clipboard kind, the word in undo captions, the help word and the browser's
// entry kind.
struct TTabKind {
    std::uint8_t ClipboardKind;
    const char *Word;
    const char *HelpWord;
    const char *PasteCaption;
    int BrowserKind;
};
// The rows follow the order in which the constructor creates the tab sheets and are looked up by
// the active page's index. Inside and Outside share one clipboard kind, so a coloring copied on
// either tab enables Paste on both.
const TTabKind TabKinds[5] = {
    {cbLocation, "", "", "Paste Location", 0},
    {cbTransformation, "Transformation", "selected transformation", "Paste Transformation",
     BrowserTransformation},
    {cbFormula, "Fractal Formula", "fractal formula", "Paste Formula", BrowserFormula},
    {cbColoring, "Coloring Algorithm", "coloring algorithm", "Paste Inside", BrowserInsideColoring},
    {cbColoring, "Coloring Algorithm", "coloring algorithm", "Paste Outside", BrowserOutsideColoring},
};

// Pictures of the item buttons in the menu image list.
constexpr int ErrorImage = 40, TransformImage = 64;

// An object with no file name counts as built in. Reload, Edit and the error button refuse it, and
// FillHeader greys their buttons.
bool IsBuiltIn(const TFormulaBase &Object) {
    return Object.GetFileName().empty();
}

} // namespace

namespace layer_input {

// Any number the float parser accepts after trimming; used for the centre and corner coordinates.
bool FloatText(const std::string &Text) {
    return IsValidFloatText(Trim(Text));
}

bool PositiveText(const std::string &Text) {
    long double value = 0;
    return NumberIn(Text, value) && value > 0;
}

// Both ends count: -360 and 360 pass, 361 fails.
bool AngleText(const std::string &Text) {
    long double value = 0;
    return NumberIn(Text, value) && value >= -360 && value <= 360;
}

// An open range: -90 and 90 fail, 89.9 passes.
bool SkewText(const std::string &Text) {
    long double value = 0;
    return NumberIn(Text, value) && value > -90 && value < 90;
}

bool IntegerText(const std::string &Text) {
    long long value = 0;
    return ParseIntegerText(Text, value);
}

// At least 1: zero and negative counts fail.
bool MaxIterationsText(const std::string &Text) {
    long long value = 0;
    return ParseIntegerText(Text, value) && value > 0;
}

// Zero passes, negative densities fail.
bool DensityText(const std::string &Text) {
    long double value = 0;
    return NumberIn(Text, value) && value >= 0;
}

// The offset must lie in 0 .. 399, both ends included.
bool OffsetText(const std::string &Text) {
    long long value = 0;
    return ParseIntegerText(Text, value) && value >= 0 && value <= 399;
}

} // namespace layer_input

// =============================================================================================
// Building

TAdvLabel *TLayerToolForm::MakeLabel(TWinControl *Parent, const char *Caption, int Left, int Top, int Width) {
    // Left, Top and Width are design units scaled by S, and the height is a scaled 16. Help
    // requests on the label go to ControlHelp.
    auto *label = new TAdvLabel(this);
    label->SetParent(Parent);
    label->SetAutoSize(false);
    label->SetBounds(S(Left), S(Top), S(Width), S(16));
    label->SetCaption(Caption);
    label->OnHelp = MakeEvent<&TLayerToolForm::ControlHelp>(this);
    return label;
}

TAdvComboBox *TLayerToolForm::MakeCombo(TWinControl *Parent, int Left, int Top, int Width, bool List,
                                        std::initializer_list<const char *> Rows) {
    // Left and Top are scaled here but Width is not, because callers pass a width already computed
    // from FDesignWidth. A list style only lets the user pick rows; otherwise the rows are
    // suggestions for typed text.
    auto *combo = new TAdvComboBox(this);
    combo->SetParent(Parent);
    combo->SetStyle(List ? csDropDownList : csDropDown);
    combo->SetBounds(S(Left), S(Top), Width, S(21));
    combo->SetAnchors(akLeft | akTop | akRight);
    for (const char *row : Rows)
        combo->Items().Add(row);
    // The drop-down has room for at least eight rows, and for every row of a longer list.
    combo->SetDropDownCount(std::max<int>(8, static_cast<int>(Rows.size())));
    combo->OnHelp = MakeEvent<&TLayerToolForm::ControlHelp>(this);
    return combo;
}

TAdvSpeedButton *TLayerToolForm::MakeButton(TWinControl *Parent, const char *Caption, const char *Hint,
                                            int Left, int Top, const TToolPicture &Picture) {
    // Left is taken in pixels and Top in design units. Every button is a flat square of S(22).
    auto *button = new TAdvSpeedButton(this);
    button->SetParent(Parent);
    button->SetCaption(Caption); // shown only when the picture cannot be had
    button->SetHint(Hint);
    button->SetFlat(true);
    button->SetBounds(Left, S(Top), S(22), S(22));
    SetToolPicture(*button, Picture);
    return button;
}

void TLayerToolForm::BuildHeader(TTabSheet *Tab, TTabHeader &Header) {
    // The four right-hand buttons (Browse, Reload, Edit, More) sit S(24) apart. Their right
    // anchors keep them at the edge as the window widens. The error button and the title share the
    // left end, and FillHeader moves the title when the error button shows.
    const int width = FDesignWidth;
    Header.ErrorButton = MakeButton(Header.Panel, "!", "Trace Error|Shows the error in the formula editor.",
                                    S(4), 2, DrawnPicture(TToolGlyph::Error));
    Header.ErrorButton->OnClick = MakeNotifyEvent<&TLayerToolForm::ErrorClick>(this);
    Header.ErrorButton->Hide();
    Header.Title = MakeLabel(Header.Panel, "", 4, 5, 100);
    Header.Title->SetClipStyle(csEndEllipsis);
    Header.Title->SetShowAccelChar(false);
    Header.Title->SetShowHint(true);
    // The title accepts the same browser drags as Browse, so dropping an entry on the tab's name
    // selects it.
    Header.Title->OnDragOver = MakeEvent<&TLayerToolForm::BrowseButtonDragOver>(this);
    Header.Title->OnDragDrop = MakeEvent<&TLayerToolForm::BrowseButtonDragDrop>(this);
    struct THeaderButton {
        TAdvSpeedButton **Target;
        const char *Caption;
        const char *Hint;
        TNotifyEvent Click;
        TToolPicture Picture;
    };
    const THeaderButton buttons[] = {
        {&Header.BrowseButton, "...", "Browse... (Ctrl+Alt+Enter)|",
         MakeNotifyEvent<&TLayerToolForm::BrowseClick>(this),
         TFractalForm::ToolPicture(TFractalForm::ToolBrowse)},
        {&Header.ReloadButton, "R", "Reload (Ctrl+Alt+R)|",
         MakeNotifyEvent<&TLayerToolForm::ReloadClick>(this), DrawnPicture(TToolGlyph::Reload)},
        {&Header.EditButton, "E", "Edit (Ctrl+Alt+E)|", MakeNotifyEvent<&TLayerToolForm::EditClick>(this),
         DrawnPicture(TToolGlyph::Editable)},
        {&Header.MoreButton, ">>", "More...|", TNotifyEvent(), DrawnPicture(TToolGlyph::More)},
    };
    // If S leaves sizes unchanged, FDesignWidth is 242 and the buttons start at 144, 168, 192 and
    // 216, ending at 238.
    int left = width - 4 * S(24) - S(2);
    for (const THeaderButton &button : buttons) {
        *button.Target = MakeButton(Header.Panel, button.Caption, button.Hint, left, 2, button.Picture);
        (*button.Target)->SetAnchors(akTop | akRight);
        (*button.Target)->OnClick = button.Click;
        left += S(24);
    }
    // More opens the tab menu with Copy, Paste, Reset and Help. Browse gets its own menu from the
    // constructor once all tabs exist.
    Header.MoreButton->SetMenu(TabMenu);
    Header.BrowseButton->OnDragOver = MakeEvent<&TLayerToolForm::BrowseButtonDragOver>(this);
    Header.BrowseButton->OnDragDrop = MakeEvent<&TLayerToolForm::BrowseButtonDragDrop>(this);
}

void TLayerToolForm::BuildLocationTab() {
    LocGroup = new TAdvGroup(this);
    LocGroup->SetParent(LocationTab);
    LocGroup->SetAlign(alClient);
    // Inputs start at S(108) and end S(4) short of the design width.
    const int width = FDesignWidth - S(112);
    LocCopyButton = MakeButton(LocGroup, "C", "Copy Location (Ctrl+Alt+C)|", S(108), 4,
                               TFractalForm::ToolPicture(TFractalForm::ToolCopy));
    LocCopyButton->OnClick = MakeNotifyEvent<&TLayerToolForm::LocCopyButtonClick>(this);
    LocPasteButton = MakeButton(LocGroup, "P", "Paste Location (Ctrl+Alt+V)|", S(132), 4,
                                TFractalForm::ToolPicture(TFractalForm::ToolPaste));
    LocPasteButton->OnClick = MakeNotifyEvent<&TLayerToolForm::LocPasteButtonClick>(this);
    LocResetButton =
        MakeButton(LocGroup, "Z", "Reset Location (Ctrl+Alt+Z)|", S(156), 4, DrawnPicture(TToolGlyph::Reset));
    LocResetButton->OnClick = MakeNotifyEvent<&TLayerToolForm::LocResetButtonClick>(this);

    // Rows start at 30 and step by 24. The lambdas capture top by reference, so the order of the
    // calls below is the order of the rows on screen.
    int top = 30;
    // Each complex edit reports input, validation, copy, paste and eyedropper events for its half
    // of a value. LocPairOf later finds the pair and its value from the sender.
    auto complexEdit = [&](TAdvComplexEdit *&Edit, const char *Caption) {
        MakeLabel(LocGroup, Caption, 4, top + 3, 101);
        Edit = new TAdvComplexEdit(this);
        Edit->SetParent(LocGroup);
        Edit->SetBounds(S(108), S(top), width, S(21));
        Edit->SetAnchors(akLeft | akTop | akRight);
        Edit->OnInput = MakeNotifyEvent<&TLayerToolForm::LocInput>(this);
        Edit->OnValidate = MakeEvent<&TLayerToolForm::LocValidate>(this);
        Edit->OnComplexCopy = MakeEvent<&TLayerToolForm::LocComplexCopy>(this);
        Edit->OnComplexPaste = MakeEvent<&TLayerToolForm::LocComplexPaste>(this);
        Edit->OnEyedropper = MakeNotifyEvent<&TLayerToolForm::LocEyedropper>(this);
        Edit->OnHelp = MakeEvent<&TLayerToolForm::ControlHelp>(this);
        top += 24;
    };
    auto comboInput = [&](TAdvComboBox *&Combo, const char *Caption,
                          std::initializer_list<const char *> Rows) {
        MakeLabel(LocGroup, Caption, 4, top + 3, 101);
        Combo = MakeCombo(LocGroup, 108, top, width, false, Rows);
        Combo->OnInput = MakeNotifyEvent<&TLayerToolForm::LocInput>(this);
        Combo->OnValidate = MakeEvent<&TLayerToolForm::LocValidate>(this);
        top += 24;
    };
    complexEdit(LocCenterRealInput, "&Center (Re):");
    complexEdit(LocCenterImagInput, "Ce&nter (Im):");
    MakeLabel(LocGroup, "&Magnification:", 4, top + 3, 101);
    // Magnification is a plain edit without a row list, built inline because neither lambda fits
    // it.
    LocMagnInput = new TAdvEdit(this);
    LocMagnInput->SetParent(LocGroup);
    LocMagnInput->SetBounds(S(108), S(top), width, S(21));
    LocMagnInput->SetAnchors(akLeft | akTop | akRight);
    LocMagnInput->OnInput = MakeNotifyEvent<&TLayerToolForm::LocInput>(this);
    LocMagnInput->OnValidate = MakeEvent<&TLayerToolForm::LocValidate>(this);
    LocMagnInput->OnHelp = MakeEvent<&TLayerToolForm::ControlHelp>(this);
    top += 24;
    comboInput(LocAngleInput, "&Rotation Angle:", {"0", "45", "90", "135", "180", "225", "270", "315"});
    comboInput(LocStretchInput, "&Stretch (X/Y):",
               {"0.5", "0.666666666667", "0.75", "0.8", "1", "1.25", "1.33333333333", "1.5", "2"});
    LocStretchInput->SetDropDownCount(10);
    comboInput(LocSkewInput, "S&kew Angle:", {"-45", "-30", "-15", "0", "15", "30", "45"});
    complexEdit(LocLTRealInput, "&Left Top (Re):");
    complexEdit(LocLTImagInput, "Left &Top (Im):");
    complexEdit(LocRTRealInput, "R&ight Top (Re):");
    complexEdit(LocRTImagInput, "Right To&p (Im):");
    complexEdit(LocRBRealInput, "Right &Bottom (Re):");
    complexEdit(LocRBImagInput, "Right Botto&m (Im):");
}

TMenuItem *TLayerToolForm::MakeMenuItem(TMenuItem &Parent, const char *Caption, const char *ShortCut,
                                        const char *Hint, TNotifyEvent Click) {
    // A null ShortCut or Hint leaves that property unset. Each item is owned by the form and
    // appended to Parent.
    auto *item = new TMenuItem(this);
    item->SetCaption(Caption);
    if (ShortCut)
        item->SetShortCut(TextToShortCut(ShortCut));
    if (Hint)
        item->SetHint(Hint);
    item->OnClick = Click;
    Parent.Add(item);
    return item;
}

TPopupMenu *TLayerToolForm::MakePredefinedMenu(const char *Fixed, TNotifyEvent Click,
                                               TPredefinedKind DefineKind) {
    // Builds the fixed default item, a separator that starts hidden, a second separator and
    // Define. Define's Tag carries DefineKind so that DefineItemClick can tell which predefined
    // kind to edit.
    auto *menu = new TPopupMenu(this);
    MakeMenuItem(menu->Items(), Fixed, nullptr, nullptr, Click)->SetDefault(true);
    MakeMenuItem(menu->Items(), "-", nullptr, nullptr, TNotifyEvent())->SetVisible(false);
    MakeMenuItem(menu->Items(), "-", nullptr, nullptr, TNotifyEvent());
    MakeMenuItem(menu->Items(), "D&efine...", nullptr, nullptr,
                 MakeNotifyEvent<&TLayerToolForm::DefineItemClick>(this))
        ->SetTag(static_cast<int>(DefineKind));
    return menu;
}

void TLayerToolForm::BuildMappingTab() {
    // The list with its buttons stacked on the right; the splitter under it sets its height.
    MapListPanel = new TAdvPanel(this);
    MapListPanel->SetParent(MappingTab);
    MapListPanel->SetBevelOuter(bvNone);
    MapListPanel->SetCaption("");
    MapListPanel->SetTop(0);
    MapListPanel->SetHeight(S(77));
    MapListPanel->SetAlign(alTop);
    // The list's single row button shows each transformation's enabled or error state through the
    // ButtonGet, ButtonSet, ButtonClick and ButtonDraw handlers. In-place edits rename a row, and
    // drags reorder rows or add new ones.
    MapTransformList = new TEditListBox(this);
    MapTransformList->SetParent(MapListPanel);
    MapTransformList->SetBounds(S(4), S(4), FDesignWidth - S(36), S(73));
    MapTransformList->SetAnchors(akLeft | akTop | akRight | akBottom);
    MapTransformList->SetButtonCount(1);
    MapTransformList->SetGutter(S(25));
    MapTransformList->SetItemSeparators(true);
    MapTransformList->OnClick = MakeNotifyEvent<&TLayerToolForm::MapTransformListClick>(this);
    MapTransformList->OnButtonGet = MakeEvent<&TLayerToolForm::MapTransformListButtonGet>(this);
    MapTransformList->OnButtonSet = MakeEvent<&TLayerToolForm::MapTransformListButtonSet>(this);
    MapTransformList->OnButtonClick = MakeEvent<&TLayerToolForm::MapTransformListButtonClick>(this);
    MapTransformList->OnButtonDraw = MakeEvent<&TLayerToolForm::MapTransformListButtonDraw>(this);
    MapTransformList->OnButtonBeginUpdate =
        MakeNotifyEvent<&TLayerToolForm::MapTransformListButtonBeginUpdate>(this);
    MapTransformList->OnButtonEndUpdate =
        MakeNotifyEvent<&TLayerToolForm::MapTransformListButtonEndUpdate>(this);
    MapTransformList->OnEditing = MakeEvent<&TLayerToolForm::MapTransformListEditing>(this);
    MapTransformList->OnEdited = MakeEvent<&TLayerToolForm::MapTransformListEdited>(this);
    MapTransformList->OnDragOver = MakeEvent<&TLayerToolForm::MapTransformListDragOver>(this);
    MapTransformList->OnDragDrop = MakeEvent<&TLayerToolForm::MapTransformListDragDrop>(this);

    // The Add button's menu refreshes its predefined items on popup through MapAddMenuPopup. It
    // keeps its own file age, separate from the context menu's Add submenu.
    MapAddMenu =
        MakePredefinedMenu("&Add Transformation...", MakeNotifyEvent<&TLayerToolForm::MapAddItemClick>(this),
                           TPredefinedKind::Transformations);
    MapAddMenu->OnPopup = MakeNotifyEvent<&TLayerToolForm::MapAddMenuPopup>(this);

    MapMenu = new TPopupMenu(this);
    MapMenu->OnPopup = MakeNotifyEvent<&TLayerToolForm::MapMenuPopup>(this);
    TMenuItem &items = MapMenu->Items();
    MapEnabledItem =
        MakeMenuItem(items, "&Enabled", "Ctrl+Alt+T", "Enables or disables the selected transformation.",
                     MakeNotifyEvent<&TLayerToolForm::MapEnabledItemClick>(this));
    // The Add submenu repeats MakePredefinedMenu's layout by hand because it hangs inside MapMenu
    // rather than being a popup of its own. Its Define item also carries the Transformations kind.
    MapAddSubmenu = MakeMenuItem(items, "&Add", nullptr, nullptr, TNotifyEvent());
    MakeMenuItem(*MapAddSubmenu, "&Add Transformation", "Ctrl+Alt+A", nullptr,
                 MakeNotifyEvent<&TLayerToolForm::MapAddItemClick>(this));
    MakeMenuItem(*MapAddSubmenu, "-", nullptr, nullptr, TNotifyEvent())->SetVisible(false);
    MakeMenuItem(*MapAddSubmenu, "-", nullptr, nullptr, TNotifyEvent());
    MakeMenuItem(*MapAddSubmenu, "D&efine...", nullptr, nullptr,
                 MakeNotifyEvent<&TLayerToolForm::DefineItemClick>(this))
        ->SetTag(static_cast<int>(TPredefinedKind::Transformations));
    MapRemoveItem = MakeMenuItem(items, "&Delete", "Ctrl+Alt+D", "Deletes the selected transformation.",
                                 MakeNotifyEvent<&TLayerToolForm::MapRemoveButtonClick>(this));
    MapRenameItem = MakeMenuItem(items, "Re&name", "F2", "Renames the selected transformation.",
                                 MakeNotifyEvent<&TLayerToolForm::MapRenameItemClick>(this));
    MapMoveUpItem =
        MakeMenuItem(items, "Move &Up", nullptr, "Moves the selected transformation one place up.",
                     MakeNotifyEvent<&TLayerToolForm::MapMoveUpItemClick>(this));
    MapMoveDownItem =
        MakeMenuItem(items, "Move D&own", nullptr, "Moves the selected transformation one place down.",
                     MakeNotifyEvent<&TLayerToolForm::MapMoveDownItemClick>(this));
    MapReloadItem = MakeMenuItem(items, "&Reload", "Ctrl+Alt+R", "Reloads the selected transformation.",
                                 MakeNotifyEvent<&TLayerToolForm::ReloadClick>(this));
    MapEditItem =
        MakeMenuItem(items, "Edi&t", "Ctrl+Alt+E", "Opens the selected transformation in the formula editor.",
                     MakeNotifyEvent<&TLayerToolForm::EditClick>(this));
    MapCopyItem =
        MakeMenuItem(items, "&Copy", "Ctrl+Alt+C", "Copies the selected transformation to the Clipboard.",
                     MakeNotifyEvent<&TLayerToolForm::CopyClick>(this));
    MapPasteItem =
        MakeMenuItem(items, "&Paste", "Ctrl+Alt+V",
                     "Pastes the transformation on the Clipboard into the list of transformations.",
                     MakeNotifyEvent<&TLayerToolForm::PasteClick>(this));
    MapTransformList->SetPopupMenu(MapMenu);

    // The buttons stack at the right edge, S(24) apart. More starts on Reload's row, and
    // MapListPanelResize moves it under the last button that fits.
    const int right = FDesignWidth - S(28);
    struct TListButton {
        TAdvSpeedButton **Target;
        const char *Caption;
        const char *Hint;
        int Top;
        TNotifyEvent Click;
        TToolPicture Picture;
    };
    const TListButton buttons[] = {
        {&MapAddButton, "+", "Add...|", 4, MakeNotifyEvent<&TLayerToolForm::MapAddItemClick>(this),
         DrawnPicture(TToolGlyph::AddLayer)},
        {&MapRemoveButton, "X", "Delete (Ctrl+Alt+D)|", 28,
         MakeNotifyEvent<&TLayerToolForm::MapRemoveButtonClick>(this), DrawnPicture(TToolGlyph::Remove)},
        {&MapReloadButton, "R", "Reload (Ctrl+Alt+R)|", 52,
         MakeNotifyEvent<&TLayerToolForm::ReloadClick>(this), DrawnPicture(TToolGlyph::Reload)},
        {&MapEditButton, "E", "Edit (Ctrl+Alt+E)|", 76, MakeNotifyEvent<&TLayerToolForm::EditClick>(this),
         DrawnPicture(TToolGlyph::Editable)},
        {&MapMoreButton, ">>", "More...|", 52, TNotifyEvent(), DrawnPicture(TToolGlyph::More)},
    };
    for (const TListButton &button : buttons) {
        *button.Target =
            MakeButton(MapListPanel, button.Caption, button.Hint, right, button.Top, button.Picture);
        (*button.Target)->SetAnchors(akTop | akRight);
        (*button.Target)->OnClick = button.Click;
    }
    MapAddButton->SetMenu(MapAddMenu);
    MapMoreButton->SetMenu(TabMenu);
    // Dropping a list row on Delete removes the active transformation.
    MapRemoveButton->OnDragOver = MakeEvent<&TLayerToolForm::MapRemoveButtonDragOver>(this);
    MapRemoveButton->OnDragDrop = MakeEvent<&TLayerToolForm::MapRemoveButtonDragDrop>(this);
    MapListPanel->OnResize = MakeNotifyEvent<&TLayerToolForm::MapListPanelResize>(this);

    // The splitter resizes the list panel above it but never below S(77), the same floor the
    // constructor applies to the saved height.
    MapSplitter = new TSplitter(this);
    MapSplitter->SetParent(MappingTab);
    MapSplitter->SetTop(S(78));
    MapSplitter->SetHeight(S(4));
    MapSplitter->SetAlign(alTop);
    MapSplitter->SetMinSize(S(77));

    auto *solidPanel = new TAdvPanel(this);
    solidPanel->SetParent(MappingTab);
    solidPanel->SetBevelOuter(bvNone);
    solidPanel->SetCaption("");
    solidPanel->SetTop(S(90));
    solidPanel->SetHeight(S(28));
    solidPanel->SetAlign(alTop);
    // The label's accelerator opens the colour dialog through SolidLabelSetFocus, since a label
    // cannot take the focus itself.
    MapSolidLabel = MakeLabel(solidPanel, "&Solid Color:", 4, 7, 101);
    MapSolidLabel->OnSetFocus = MakeNotifyEvent<&TLayerToolForm::SolidLabelSetFocus>(this);
    MapSolidSelector = new TColorSelector(this);
    MapSolidSelector->SetParent(solidPanel);
    MapSolidSelector->SetBounds(S(108), S(4), FDesignWidth - S(112), S(21));
    MapSolidSelector->SetAnchors(akLeft | akTop | akRight);
    MapSolidSelector->OnChange = MakeNotifyEvent<&TLayerToolForm::MapSolidSelectorChange>(this);
    MapSolidSelector->OnEyedropper = MakeNotifyEvent<&TLayerToolForm::SolidSelectorEyedropper>(this);
    MapSolidSelector->OnSelect = MakeNotifyEvent<&TLayerToolForm::SolidSelectorSelect>(this);

    // The parameters of the active transformation fill the rest of the tab; FParams puts their
    // controls into this group.
    MapParamGroup = new TAdvGroup(this);
    MapParamGroup->SetParent(MappingTab);
    MapParamGroup->SetAlign(alClient);
}

void TLayerToolForm::BuildFormulaTab() {
    // The header panel is also the input area. Its height holds the header row, four input rows
    // and the checkbox.
    FormHeader.Panel = new TAdvPanel(this);
    FormHeader.Panel->SetParent(FormulaTab);
    FormHeader.Panel->SetBevelOuter(bvNone);
    FormHeader.Panel->SetCaption("");
    FormHeader.Panel->SetHeight(S(146));
    FormHeader.Panel->SetAlign(alTop);
    BuildHeader(FormulaTab, FormHeader);
    FormInputs = FormHeader.Panel;
    const int width = FDesignWidth - S(112);
    // Input rows start at 26, 50, 74 and 98, with each label 3 lower so its text lines up with the
    // input's text. The checkbox follows at 124.
    MakeLabel(FormInputs, "Drawing &Method:", 4, 29, 101);
    FormMethodInput =
        MakeCombo(FormInputs, 108, 26, width, true, {"Guessing", "Multi-pass Linear", "One-pass Linear"});
    // Method and periodicity are pick-only lists whose row index is written as the value.
    // Precision and iterations are typed and validated.
    FormMethodInput->OnClick = MakeNotifyEvent<&TLayerToolForm::FormMethodInputClick>(this);
    MakeLabel(FormInputs, "Periodicity &Checking:", 4, 53, 101);
    FormPerCheckInput =
        MakeCombo(FormInputs, 108, 50, width, true, {"Off", "Conservative", "Normal", "Rough"});
    FormPerCheckInput->OnClick = MakeNotifyEvent<&TLayerToolForm::FormPerCheckInputClick>(this);
    MakeLabel(FormInputs, "Additional &Precision:", 4, 77, 101);
    FormPrecisionInput = MakeCombo(FormInputs, 108, 74, width, false, {"0", "10", "20", "30"});
    FormPrecisionInput->OnInput = MakeNotifyEvent<&TLayerToolForm::FormPrecisionInputInput>(this);
    FormPrecisionInput->OnValidate = MakeEvent<&TLayerToolForm::IntValidate>(this);
    MakeLabel(FormInputs, "Ma&ximum Iterations:", 4, 101, 101);
    FormMaxIterInput =
        MakeCombo(FormInputs, 108, 98, width, false,
                  {"100", "250", "500", "1000", "2500", "5000", "10000", "25000", "50000", "100000"});
    FormMaxIterInput->SetDropDownCount(10);
    FormMaxIterInput->OnInput = MakeNotifyEvent<&TLayerToolForm::FormMaxIterInputInput>(this);
    FormMaxIterInput->OnValidate = MakeEvent<&TLayerToolForm::FormMaxIterInputValidate>(this);
    FormAdjustCheck = new TAdvCheckBox(this);
    FormAdjustCheck->SetParent(FormInputs);
    FormAdjustCheck->SetBounds(S(108), S(124), width, S(17));
    FormAdjustCheck->SetCaption("A&djust Automatically");
    FormAdjustCheck->OnClick = MakeNotifyEvent<&TLayerToolForm::FormAdjustCheckClick>(this);

    FormParamGroup = new TAdvGroup(this);
    FormParamGroup->SetParent(FormulaTab);
    FormParamGroup->SetAlign(alClient);
}

void TLayerToolForm::BuildColoringTab(TTabSheet *Tab, TColoringTab &Controls) {
    // The same layout serves Inside and Outside. FillColoringTab later moves every row down when
    // the direct-coloring note shows.
    Controls.Header.Panel = new TAdvPanel(this);
    Controls.Header.Panel->SetParent(Tab);
    Controls.Header.Panel->SetBevelOuter(bvNone);
    Controls.Header.Panel->SetCaption("");
    Controls.Header.Panel->SetHeight(S(144));
    Controls.Header.Panel->SetAlign(alTop);
    BuildHeader(Tab, Controls.Header);
    Controls.Inputs = Controls.Header.Panel;
    TWinControl *parent = Controls.Inputs;
    const int width = FDesignWidth - S(112);
    // The note wraps over two lines and stays hidden until the tab's coloring reports a direct
    // output mode.
    Controls.DirectNote = new TLabel(this);
    Controls.DirectNote->SetParent(parent);
    Controls.DirectNote->SetAutoSize(false);
    Controls.DirectNote->SetWordWrap(true);
    Controls.DirectNote->SetBounds(S(4), S(26), FDesignWidth - S(8), S(30));
    Controls.DirectNote->SetCaption(
        "This is a direct coloring algorithm. Changes to the gradient will recalculate the layer.");
    Controls.DirectNote->Hide();
    Controls.DensityLabel = MakeLabel(parent, "&Color Density:", 4, 29, 101);
    Controls.DensityInput =
        MakeCombo(parent, 108, 26, width, false, {"0.1", "0.25", "0.5", "1", "2", "4", "8", "16"});
    Controls.DensityInput->OnInput = MakeNotifyEvent<&TLayerToolForm::DensityInputInput>(this);
    Controls.DensityInput->OnValidate = MakeEvent<&TLayerToolForm::DensityInputValidate>(this);
    Controls.TransferLabel = MakeLabel(parent, "&Transfer Function:", 4, 53, 101);
    Controls.TransferInput =
        MakeCombo(parent, 108, 50, width, true,
                  {"None", "Linear", "Sqr", "Sqrt", "Cube", "CubeRoot", "Log", "Exp", "Sin", "ArcTan"});
    Controls.TransferInput->SetDropDownCount(10);
    Controls.TransferInput->OnClick = MakeNotifyEvent<&TLayerToolForm::TransferInputClick>(this);
    Controls.SolidLabel = MakeLabel(parent, "&Solid Color:", 4, 77, 101);
    Controls.SolidLabel->OnSetFocus = MakeNotifyEvent<&TLayerToolForm::SolidLabelSetFocus>(this);
    Controls.SolidSelector = new TColorSelector(this);
    Controls.SolidSelector->SetParent(parent);
    Controls.SolidSelector->SetBounds(S(108), S(74), width, S(21));
    Controls.SolidSelector->SetAnchors(akLeft | akTop | akRight);
    Controls.SolidSelector->OnChange = MakeNotifyEvent<&TLayerToolForm::SolidSelectorChange>(this);
    Controls.SolidSelector->OnEyedropper = MakeNotifyEvent<&TLayerToolForm::SolidSelectorEyedropper>(this);
    Controls.SolidSelector->OnSelect = MakeNotifyEvent<&TLayerToolForm::SolidSelectorSelect>(this);
    Controls.OffsetLabel = MakeLabel(parent, "&Gradient Offset:", 4, 101, 101);
    Controls.OffsetInput = MakeCombo(parent, 108, 98, width, false, {"0", "100", "200", "300"});
    Controls.OffsetInput->OnInput = MakeNotifyEvent<&TLayerToolForm::OffsetInputInput>(this);
    Controls.OffsetInput->OnValidate = MakeEvent<&TLayerToolForm::OffsetInputValidate>(this);
    Controls.RepeatCheck = new TAdvCheckBox(this);
    Controls.RepeatCheck->SetParent(parent);
    Controls.RepeatCheck->SetBounds(S(108), S(122), width, S(17));
    Controls.RepeatCheck->SetCaption("&Repeat Gradient");
    Controls.RepeatCheck->OnClick = MakeNotifyEvent<&TLayerToolForm::RepeatCheckClick>(this);

    Controls.ParamGroup = new TAdvGroup(this);
    Controls.ParamGroup->SetParent(Tab);
    Controls.ParamGroup->SetAlign(alClient);
}

TLayerToolForm::TLayerToolForm(TToolPanel *APanel) : TToolForm(APanel) {
    // The form's name and the configuration section both use FormName, so the saved list height
    // and chosen tab come back for the same form.
    SetName(FormName);
    SetCaption(BaseCaption);
    SetClientSize(S(250), S(360));
    // Key preview lets KeyDown see the Ctrl+Alt shortcuts before the focused control does.
    SetKeyPreview(true);
    // The tab sheets have no size of their own yet: controls are laid out for the width they get
    // at this client size and stretch with the window through their anchors.
    FDesignWidth = ClientWidth() - S(8);
    // FParams builds and clears the parameter controls that the Fill methods hand it, so it must
    // exist before any tab is filled.
    FParams = new TFormulaInterface(this);

    TabMenu = new TPopupMenu(this);
    TabMenu->OnPopup = MakeNotifyEvent<&TLayerToolForm::TabMenuPopup>(this);
    // Unlike MakeMenuItem, every tab menu item gets a shortcut; KeyDown catches the same keys.
    auto addItem = [this](const char *Caption, const char *ShortCutText, TNotifyEvent Click) {
        auto *item = new TMenuItem(TabMenu);
        item->SetCaption(Caption);
        item->SetShortCut(TextToShortCut(ShortCutText));
        item->OnClick = Click;
        TabMenu->Items().Add(item);
        return item;
    };
    CopyItem = addItem("&Copy", "Ctrl+Alt+C", MakeNotifyEvent<&TLayerToolForm::CopyClick>(this));
    PasteItem = addItem("&Paste", "Ctrl+Alt+V", MakeNotifyEvent<&TLayerToolForm::PasteClick>(this));
    ResetItem =
        addItem("Re&set Parameters", "Ctrl+Alt+Z", MakeNotifyEvent<&TLayerToolForm::ResetClick>(this));
    HelpItem = addItem("&Help", "Ctrl+Alt+F1", MakeNotifyEvent<&TLayerToolForm::HelpClick>(this));

    PageControl = new TAdvPageControl(this);
    PageControl->SetParent(this);
    FitToolPages(*this, PageControl);
    // Creation order fixes the page indices, from Location at 0 to Outside at 4, matching the rows
    // of TabKinds.
    TTabSheet **tabs[] = {&LocationTab, &MappingTab, &FormulaTab, &InsideTab, &OutsideTab};
    const char *captions[] = {"Location", "Mapping", "Formula", "Inside", "Outside"};
    for (int i = 0; i < 5; ++i) {
        *tabs[i] = new TTabSheet(PageControl);
        (*tabs[i])->SetPageControl(PageControl);
        (*tabs[i])->SetCaption(captions[i]);
    }
    // The tabs must be built before the browse menus below, which hang on the headers' Browse
    // buttons, and before any Fill or resize handler runs.
    BuildLocationTab();
    BuildMappingTab();
    BuildFormulaTab();
    BuildColoringTab(InsideTab, Inside);
    BuildColoringTab(OutsideTab, Outside);
    struct TBrowseMenu {
        TPopupMenu **Target;
        TTabHeader *Header;
        TPredefinedKind Kind;
    };
    const TBrowseMenu browseMenus[] = {{&FormBrowseMenu, &FormHeader, TPredefinedKind::FractalFormulas},
                                       {&InBrowseMenu, &Inside.Header, TPredefinedKind::InsideColorings},
                                       {&OutBrowseMenu, &Outside.Header, TPredefinedKind::OutsideColorings}};
    // Each of the Formula, Inside and Outside tabs gets its own Browse menu, so BrowseMenuPopup
    // and PredefinedObjectClick can tell the tab by the menu.
    for (const TBrowseMenu &menu : browseMenus) {
        *menu.Target =
            MakePredefinedMenu("&Browse...", MakeNotifyEvent<&TLayerToolForm::BrowseClick>(this), menu.Kind);
        (*menu.Target)->OnPopup = MakeNotifyEvent<&TLayerToolForm::BrowseMenuPopup>(this);
        menu.Header->BrowseButton->SetMenu(*menu.Target);
    }
    PageControl->OnChange = MakeNotifyEvent<&TLayerToolForm::PageControlChange>(this);

    // Only fractal events are subscribed; each one refills the shown tab through FractalChanged.
    if (TFractalManager *manager = FractalManager())
        manager->Subscribe(FractalEventSet({fekFractal}),
                           MakeNotifyEvent<&TLayerToolForm::FractalChanged>(this));
    if (TClipboardManager *clipboard = ClipboardManager())
        clipboard->AddHandler(MakeNotifyEvent<&TLayerToolForm::UpdatePasteCommands>(this));
    if (TConfigManager *config = ConfigManager()) {
        config->AddHandler(MakeNotifyEvent<&TLayerToolForm::ApplyOptions>(this));
        // A saved list height below the splitter's floor of S(77) is raised to it.
        LoadToolPage(*config, FormName, *PageControl);
        const int height = config->ReadFormInteger(FormName, "MappingListHeight", S(77));
        MapListPanel->SetHeight(std::max(height, S(77)));
    }
    // The first fill runs once every handler is registered and the saved height applied. It lays
    // out the list, fills the shown tab, then applies options and page sizes.
    MapListPanelResize(this);
    FractalChanged(this);
    ApplyOptions();
    Resize();
}

TLayerToolForm::~TLayerToolForm() {
    // The parameter groups go before the scrolling groups they stand on.
    FParams->ClearControls();
    // A pick still running for this form would call back into it after destruction, so it is
    // cancelled first.
    if (Eyedropper().IsActive() && Eyedropper().PickOwner() == this)
        Eyedropper().Cancel();
    if (TConfigManager *config = ConfigManager())
        config->RemoveHandler(MakeNotifyEvent<&TLayerToolForm::ApplyOptions>(this));
    if (TClipboardManager *clipboard = ClipboardManager())
        clipboard->RemoveHandler(MakeNotifyEvent<&TLayerToolForm::UpdatePasteCommands>(this));
    if (TFractalManager *manager = FractalManager())
        manager->Unsubscribe(MakeNotifyEvent<&TLayerToolForm::FractalChanged>(this));
    if (TConfigManager *config = ConfigManager()) {
        // The list height and the shown tab are saved for the next window.
        config->WriteFormInteger(FormName, "MappingListHeight", MapListPanel->Height());
        SaveToolPage(*config, FormName, *PageControl);
    }
}

void TLayerToolForm::Resize() {
    // The pages are refitted after the base class has resized the form.
    TToolForm::Resize();
    FitToolPages(*this, PageControl);
}

// =============================================================================================
// Following the active layer

TLayer *TLayerToolForm::ActiveLayer() const {
    // The layer is the active fractal window's active layer, nullptr when either is missing.
    // Handlers ask for it afresh each time rather than keeping it.
    TInteractiveFractal *fractal = ActiveHostFractal();
    return fractal ? fractal->GetActiveLayer() : nullptr;
}

TFormulaBase *TLayerToolForm::TabObject(int Page) const {
    // Location has no formula object and yields nullptr, as does a mapping whose active index lies
    // outside its list. Copy, Reset, Help and the Paste checks all rely on this.
    TLayer *layer = ActiveLayer();
    if (!layer)
        return nullptr;
    switch (Page) {
    case tpMapping: {
        TMapping &mapping = layer->GetMapping();
        const int index = mapping.GetActiveIndex();
        return index >= 0 && index < mapping.GetTransformations().GetCount()
                   ? &mapping.GetTransformations().GetItem(index)
                   : nullptr;
    }
    case tpFormula:
        return &layer->GetFormula();
    case tpInside:
        return &layer->GetInsideColoring();
    case tpOutside:
        return &layer->GetOutsideColoring();
    default:
        return nullptr;
    }
}

void TLayerToolForm::FractalChanged(TObject *) {
    // A notification handler is a border: nothing may unwind into the manager's other subscribers.
    try {
        // With a layer, the caption adds the fractal's title and the layer's caption to the base
        // caption; without one, only the base caption remains.
        TLayer *layer = ActiveLayer();
        if (layer)
            SetCaption(std::string(BaseCaption) + " - " + ActiveHostFractal()->GetTitle() + ", " +
                       layer->GetCaption());
        else
            SetCaption(BaseCaption);
        RefreshPage();
    } catch (...) {
        if (Application)
            Application->HandleException(this);
    }
}

void TLayerToolForm::PageControlChange(TObject *) {
    RefreshPage();
}

void TLayerToolForm::RefreshPage() {
    // Only the shown tab is filled. PageControlChange fills a tab as it comes into view, so hidden
    // tabs may show stale values until then.
    switch (PageControl->ActivePageIndex()) {
    case tpLocation:
        FillLocationTab();
        break;
    case tpMapping:
        FillMappingTab();
        break;
    case tpFormula:
        FillFormulaTab();
        break;
    case tpInside:
        // The two coloring tabs share one fill method and differ only in the coloring they pass.
        FillColoringTab(Inside, ActiveLayer() ? &ActiveLayer()->GetInsideColoring() : nullptr);
        break;
    case tpOutside:
        FillColoringTab(Outside, ActiveLayer() ? &ActiveLayer()->GetOutsideColoring() : nullptr);
        break;
    default:
        break;
    }
    // Paste commands depend on the clipboard as well as on the layer, so they are updated after
    // every fill.
    UpdatePasteCommands();
}

void TLayerToolForm::UpdatePasteCommands(TObject *) {
    TClipboardManager *clipboard = ClipboardManager();
    // Without a clipboard manager the kind counts as nothing, which disables every paste.
    const std::uint8_t kind = clipboard ? clipboard->GetKind() : std::uint8_t{cbNothing};
    const int page = PageControl->ActivePageIndex();
    const bool layer = ActiveLayer() != nullptr;
    // The Location tab pastes through its button and the other tabs through the shared Paste item.
    // The list menu's MapPasteItem is kept in step on every call.
    if (page == tpLocation)
        LocPasteButton->SetEnabled(layer && kind == cbLocation);
    else if (page > tpLocation)
        PasteItem->SetEnabled(layer && kind == TabKinds[page].ClipboardKind);
    MapPasteItem->SetEnabled(layer && kind == cbTransformation);
}

void TLayerToolForm::ApplyOptions(TObject *) {
    if (!ConfigManager())
        return;
    ApplyToolOptions(*this, FInputDelay);
    // The titles of the three headers follow the form's current font, in bold.
    for (TTabHeader *header : {&FormHeader, &Inside.Header, &Outside.Header}) {
        header->Title->Font().Assign(Font());
        header->Title->Font().SetStyle(Font().Style() | fsBold);
    }
}

// =============================================================================================
// Filling the tabs

void TLayerToolForm::FillHeader(TTabHeader &Header, TTabSheet *Tab, TFormulaBase *Object) {
    const bool error = Object && Object->GetHasError();
    if (Object) {
        Header.Title->SetCaption(Object->GetCaption());
        Header.Title->SetHint("'" + Object->GetEntryName() + "' in '" + Object->GetFileName() + "'");
    } else {
        Header.Title->SetCaption("");
        Header.Title->SetHint("");
    }
    // The title runs from the left edge, or from S(32) beside the error button, to just before the
    // four right-hand buttons. Its width is clamped at 0 on a tab too narrow for it.
    const int right = Tab->ClientWidth() - 4 * S(24) - S(4);
    const int left = error ? S(32) : S(4);
    Header.Title->SetBounds(left, S(5), std::max(0, right - left), S(16));
    Header.ErrorButton->SetVisible(error);
    // Reload and Edit need an object from a file, Browse needs only an object, and More needs only
    // a layer.
    Header.ReloadButton->SetEnabled(Object && !IsBuiltIn(*Object));
    Header.EditButton->SetEnabled(Object && !IsBuiltIn(*Object));
    Header.BrowseButton->SetEnabled(Object != nullptr);
    Header.MoreButton->SetEnabled(ActiveLayer() != nullptr);
}

void TLayerToolForm::FillLocationTab() {
    TLayer *layer = ActiveLayer();
    // FFilling is held for the whole fill, so the text changes below do not write back through
    // LocInput.
    TFillGuard filling(FFilling);
    // The paste button is left out here because UpdatePasteCommands enables it by the clipboard
    // kind.
    for (int i = 0; i < LocGroup->ControlCount(); ++i)
        if (LocGroup->Controls(i) != LocPasteButton)
            LocGroup->Controls(i)->SetEnabled(layer != nullptr);
    // The inputs array and the texts array below are paired by position, so both must keep the
    // same order.
    TWinControl *inputs[] = {LocCenterRealInput, LocCenterImagInput, LocMagnInput,   LocStretchInput,
                             LocAngleInput,      LocSkewInput,       LocLTRealInput, LocLTImagInput,
                             LocRTRealInput,     LocRTImagInput,     LocRBRealInput, LocRBImagInput};
    // Without a layer the inputs are emptied as well as disabled.
    if (!layer) {
        for (TWinControl *input : inputs)
            SetTextWhenDifferent(*input, "");
        LocPasteButton->SetEnabled(false);
        return;
    }
    const TMapping &mapping = layer->GetMapping();
    const std::string texts[] = {
        mapping.Center.Re.GetText(),   mapping.Center.Im.GetText(),      mapping.Magnification.GetText(),
        mapping.Stretch.GetText(),     mapping.AngleDegrees.GetText(),   mapping.SkewDegrees.GetText(),
        mapping.LeftTop.Re.GetText(),  mapping.LeftTop.Im.GetText(),     mapping.RightTop.Re.GetText(),
        mapping.RightTop.Im.GetText(), mapping.RightBottom.Re.GetText(), mapping.RightBottom.Im.GetText()};
    for (int i = 0; i < 12; ++i)
        SetTextWhenDifferent(*inputs[i], texts[i]);
}

void TLayerToolForm::FillMappingTab() {
    TLayer *layer = ActiveLayer();
    TFillGuard filling(FFilling);
    // A rename in progress belongs to the list as it was.
    MapTransformList->CancelEdit();
    // Relaying out keeps the list and its buttons in step with the panel before the rows change.
    MapListPanelResize(this);
    MapTransformList->SetEnabled(layer != nullptr);
    MapAddButton->SetEnabled(layer != nullptr);
    MapMoreButton->SetEnabled(layer != nullptr);
    TMapping *mapping = layer ? &layer->GetMapping() : nullptr;
    const int count = mapping ? mapping->GetTransformations().GetCount() : 0;
    const bool any = count > 0;
    // The row commands need at least one transformation. The checks that need the active one
    // follow once it is known.
    for (TMenuItem *item :
         {MapEnabledItem, MapRemoveItem, MapRenameItem, MapMoveUpItem, MapMoveDownItem, MapCopyItem})
        item->SetEnabled(any);
    MapSolidLabel->SetEnabled(any);
    MapSolidSelector->SetEnabled(any);
    MapRemoveButton->SetEnabled(any);
    if (!layer) {
        MapTransformList->Items().Clear();
        MapReloadItem->SetEnabled(false);
        MapEditItem->SetEnabled(false);
        MapReloadButton->SetEnabled(false);
        MapEditButton->SetEnabled(false);
        FParams->ClearControls();
        return;
    }
    TTransformList &list = mapping->GetTransformations();
    TStrings &rows = MapTransformList->Items();
    // With the same row count only changed captions are rewritten, so the selection and scroll
    // position survive a refill. A different count rebuilds all rows inside one update.
    if (rows.Count() == count) {
        for (int i = 0; i < count; ++i)
            if (rows.Strings(i) != list.GetItem(i).GetCaption())
                rows.SetStrings(i, list.GetItem(i).GetCaption());
        // The item buttons show states the rows' texts do not.
        MapTransformList->Invalidate();
    } else {
        rows.BeginUpdate();
        rows.Clear();
        for (int i = 0; i < count; ++i)
            rows.Add(list.GetItem(i).GetCaption());
        rows.EndUpdate();
    }
    auto *transform = dynamic_cast<TTransform *>(TabObject(tpMapping));
    // Move Up needs an active row below the first, Move Down one above the last.
    MapMoveUpItem->SetEnabled(transform && mapping->GetActiveIndex() > 0);
    MapMoveDownItem->SetEnabled(transform && mapping->GetActiveIndex() < count - 1);
    const bool fromFile = transform && !IsBuiltIn(*transform);
    MapReloadItem->SetEnabled(fromFile);
    MapEditItem->SetEnabled(fromFile);
    MapReloadButton->SetEnabled(fromFile);
    MapEditButton->SetEnabled(fromFile);
    if (transform) {
        // A row is selected and parameters are shown only with an active transformation; otherwise
        // the Enabled mark is cleared and the parameter controls are removed.
        MapTransformList->SetItemIndex(mapping->GetActiveIndex());
        MapEnabledItem->SetChecked(transform->GetEnabled());
        FParams->SetParameters(MapParamGroup, transform);
        // The solid colour keeps its opacity in the top byte, so 0x80 there shows as opacity 128;
        // the rest goes through PixelToColor.
        const std::uint32_t solid = transform->GetSolidColor();
        MapSolidSelector->SetSelection(static_cast<TColor>(PixelToColor(solid)),
                                       static_cast<int>(solid >> 24));
    } else {
        MapEnabledItem->SetChecked(false);
        FParams->ClearControls();
    }
}

void TLayerToolForm::FillFormulaTab() {
    TLayer *layer = ActiveLayer();
    TFillGuard filling(FFilling);
    // Reload, Edit and the error button are left to FillHeader, which sets them by the formula's
    // file and error state.
    for (int i = 0; i < FormInputs->ControlCount(); ++i) {
        TControl *control = FormInputs->Controls(i);
        if (control != FormHeader.ReloadButton && control != FormHeader.EditButton &&
            control != FormHeader.ErrorButton)
            control->SetEnabled(layer != nullptr);
    }
    if (!layer) {
        FillHeader(FormHeader, FormulaTab, nullptr);
        FormMethodInput->SetItemIndex(-1);
        FormPerCheckInput->SetItemIndex(-1);
        SetTextWhenDifferent(*FormPrecisionInput, "");
        SetTextWhenDifferent(*FormMaxIterInput, "");
        FParams->ClearControls();
        return;
    }
    TFormula &formula = layer->GetFormula();
    FillHeader(FormHeader, FormulaTab, &formula);
    // The method and the periodicity are shown as row indices of their lists.
    FormMethodInput->SetItemIndex(layer->GetMethod());
    FormPerCheckInput->SetItemIndex(formula.GetPeriodicity());
    SetTextWhenDifferent(*FormPrecisionInput, IntToStr(layer->GetAdditionalPrecision()));
    SetTextWhenDifferent(*FormMaxIterInput, IntToStr(formula.GetMaxIter()));
    if (FormAdjustCheck->Checked() != formula.GetAdjustMaxIter())
        FormAdjustCheck->SetChecked(formula.GetAdjustMaxIter());
    FParams->SetParameters(FormParamGroup, &formula);
}

void TLayerToolForm::FillColoringTab(TColoringTab &Controls, TColoring *Coloring) {
    TFillGuard filling(FFilling);
    const bool layer = Coloring != nullptr;
    for (TControl *control : std::initializer_list<TControl *>{
             Controls.DensityLabel, Controls.DensityInput, Controls.TransferLabel, Controls.TransferInput,
             Controls.SolidLabel, Controls.SolidSelector, Controls.OffsetLabel, Controls.OffsetInput,
             Controls.RepeatCheck})
        control->SetEnabled(layer);
    // The tab is chosen by which control set was passed in.
    TTabSheet *tab = &Controls == &Inside ? InsideTab : OutsideTab;
    // An output mode of 2 or more counts as direct coloring. Then the note shows and every row
    // moves down 32 design units: the Repeat check goes from 122 to 154 and the panel from 144 to
    // 176.
    const bool direct = layer && Coloring->GetOutputMode() >= 2;
    Controls.DirectNote->SetVisible(direct);
    const int d = direct ? 58 : 26;
    Controls.DensityLabel->SetTop(S(d + 3));
    Controls.DensityInput->SetTop(S(d));
    Controls.TransferLabel->SetTop(S(d + 27));
    Controls.TransferInput->SetTop(S(d + 24));
    Controls.SolidLabel->SetTop(S(d + 51));
    Controls.SolidSelector->SetTop(S(d + 48));
    Controls.OffsetLabel->SetTop(S(d + 75));
    Controls.OffsetInput->SetTop(S(d + 72));
    Controls.RepeatCheck->SetTop(S(d + 96));
    Controls.Inputs->SetHeight(S(d + 118));
    FillHeader(Controls.Header, tab, Coloring);
    // Without a layer the inputs are emptied, the transfer function unselected and the parameter
    // controls cleared.
    if (!layer) {
        SetTextWhenDifferent(*Controls.DensityInput, "");
        SetTextWhenDifferent(*Controls.OffsetInput, "");
        Controls.TransferInput->SetItemIndex(-1);
        FParams->ClearControls();
        return;
    }
    SetTextWhenDifferent(*Controls.DensityInput, Coloring->Density.GetText());
    Controls.TransferInput->SetItemIndex(Coloring->GetTransfer());
    const std::uint32_t solid = Coloring->GetSolidColor();
    Controls.SolidSelector->SetSelection(static_cast<TColor>(PixelToColor(solid)),
                                         static_cast<int>(solid >> 24));
    SetTextWhenDifferent(*Controls.OffsetInput, IntToStr(Coloring->GetOffset()));
    if (Controls.RepeatCheck->Checked() != Coloring->GetRepeat())
        Controls.RepeatCheck->SetChecked(Coloring->GetRepeat());
    FParams->SetParameters(Controls.ParamGroup, Coloring);
}

// =============================================================================================
// Location inputs

TComplexValue *TLayerToolForm::LocPairOf(TObject *Sender, TAdvComplexEdit *&Re, TAdvComplexEdit *&Im) const {
    // Finds the complex value whose real or imaginary edit is Sender and returns both edits of its
    // pair. Magnification, stretch, angle and skew have no pair and yield nullptr, as does a
    // missing layer; Re and Im then stay untouched.
    TLayer *layer = ActiveLayer();
    if (!layer)
        return nullptr;
    TMapping &mapping = layer->GetMapping();
    struct TPair {
        TAdvComplexEdit *Re, *Im;
        TComplexValue *Value;
    };
    const TPair pairs[] = {{LocCenterRealInput, LocCenterImagInput, &mapping.Center},
                           {LocLTRealInput, LocLTImagInput, &mapping.LeftTop},
                           {LocRTRealInput, LocRTImagInput, &mapping.RightTop},
                           {LocRBRealInput, LocRBImagInput, &mapping.RightBottom}};
    for (const TPair &pair : pairs)
        if (Sender == pair.Re || Sender == pair.Im) {
            Re = pair.Re;
            Im = pair.Im;
            return pair.Value;
        }
    return nullptr;
}

void TLayerToolForm::LocValidate(TObject *Sender, bool &Valid) {
    const std::string text = static_cast<TWinControl *>(Sender)->Text();
    // Validation only decides whether the text is accepted; LocInput is what writes it.
    if (Sender == LocMagnInput || Sender == LocStretchInput)
        Valid = layer_input::PositiveText(text);
    else if (Sender == LocAngleInput)
        Valid = layer_input::AngleText(text);
    else if (Sender == LocSkewInput)
        Valid = layer_input::SkewText(text);
    else
        Valid = layer_input::FloatText(text);
}

void TLayerToolForm::LocInput(TObject *Sender) {
    TLayer *layer = ActiveLayer();
    // Nothing is written while a tab is being filled or without a layer.
    if (FFilling || !layer)
        return;
    // The text is trimmed, so spaces around a typed number never reach the stored text.
    const std::string text = Trim(static_cast<TWinControl *>(Sender)->Text());
    TMapping &mapping = layer->GetMapping();
    if (Sender == LocMagnInput)
        mapping.Magnification.SetText(text);
    else if (Sender == LocStretchInput)
        mapping.Stretch.SetText(text);
    else if (Sender == LocAngleInput)
        mapping.AngleDegrees.SetText(text);
    else if (Sender == LocSkewInput)
        mapping.SkewDegrees.SetText(text);
    else {
        // The sender's half of its pair receives the text.
        TAdvComplexEdit *re = nullptr, *im = nullptr;
        TComplexValue *value = LocPairOf(Sender, re, im);
        // While a pick of the centre is under way its edits show the preview, not an input.
        if (!value || (value == &mapping.Center && re->Eyedropping()))
            return;
        (Sender == re ? value->Re : value->Im).SetText(text);
    }
}

void TLayerToolForm::LocComplexCopy(TObject *Sender, std::string &Re, std::string &Im) {
    TAdvComplexEdit *re = nullptr, *im = nullptr;
    // Copy and paste move both halves of the value together, whichever edit raised the event.
    if (TComplexValue *value = LocPairOf(Sender, re, im)) {
        Re = value->Re.GetText();
        Im = value->Im.GetText();
    }
}

void TLayerToolForm::LocComplexPaste(TObject *Sender, const std::string &Re, const std::string &Im) {
    TAdvComplexEdit *re = nullptr, *im = nullptr;
    // Pasting sets both parts in one call rather than through two separate inputs.
    if (TComplexValue *value = LocPairOf(Sender, re, im))
        value->SetText(Trim(Re), Trim(Im));
}

void TLayerToolForm::LocEyedropper(TObject *Sender) {
    TAdvComplexEdit *re = nullptr, *im = nullptr;
    TComplexValue *value = LocPairOf(Sender, re, im);
    if (!value)
        return;
    // Turning the eyedropper on for one edit marks both edits of the pair and remembers them and
    // their value for LocEyedropperPick. Turning it off cancels the pick only if this form owns
    // it.
    if (static_cast<TAdvComplexEdit *>(Sender)->Eyedropping()) {
        re->SetEyedropping(true);
        im->SetEyedropping(true);
        FPickRe = re;
        FPickIm = im;
        FPickValue = value;
        Eyedropper().StartLocation(this, MakeEvent<&TLayerToolForm::LocEyedropperPick>(this));
    } else if (Eyedropper().PickOwner() == this) {
        Eyedropper().Cancel();
    }
}

void TLayerToolForm::LocEyedropperPick(uint8_t Action, const TComplexValue *Value) {
    // The layer may have gone since the pick began: its value is asked for again.
    TAdvComplexEdit *re = nullptr, *im = nullptr;
    TComplexValue *old = FPickRe ? LocPairOf(FPickRe, re, im) : nullptr;
    // The old value is passed only while the remembered edits still lead to the same value object;
    // otherwise nullptr is passed.
    EyedropperShowLocation(Action, FPickRe, FPickIm, Value, old == FPickValue ? old : nullptr);
}

void TLayerToolForm::LocCopyButtonClick(TObject *) {
    TLayer *layer = ActiveLayer();
    if (!layer)
        return;
    TParWriter writer;
    // Only the location part of the mapping is written. The entry name is the layer caption made a
    // name plus "Location", and the kind cbLocation enables the Location tab's paste.
    layer->GetMapping().WriteParameters(writer, TMapping::wpLocation);
    writer.Finish();
    std::string text;
    writer.GetEntryText(TitleToName(layer->GetCaption()) + "Location", false, text);
    if (TClipboardManager *clipboard = ClipboardManager())
        clipboard->SetText(text, cbLocation);
}

void TLayerToolForm::LocPasteButtonClick(TObject *) {
    TLayer *layer = ActiveLayer();
    if (!layer)
        return;
    // The bracket closes with the same caption on success and on failure, so a clipboard text that
    // fails to read leaves no update open when the exception goes on.
    layer->BeginUpdate();
    try {
        auto reader = TParReader::CreateFromClipboard<TParReader>();
        layer->GetMapping().LoadParameters(*reader);
    } catch (...) {
        layer->EndUpdateCaption("Paste Location");
        throw;
    }
    layer->EndUpdateCaption("Paste Location");
}

void TLayerToolForm::LocResetButtonClick(TObject *) {
    if (TLayer *layer = ActiveLayer())
        layer->ResetLocation();
}

// =============================================================================================
// Mapping inputs

void TLayerToolForm::MapTransformListClick(TObject *) {
    TLayer *layer = ActiveLayer();
    // The clamp turns an item index of -1 (no row selected) into 0 and keeps it below the count.
    if (FFilling || !layer)
        return;
    const int count = layer->GetMapping().GetTransformations().GetCount();
    if (count > 0)
        layer->GetMapping().SetActiveTransformation(std::clamp(MapTransformList->ItemIndex(), 0, count - 1));
}

void TLayerToolForm::MapRemoveButtonClick(TObject *) {
    TLayer *layer = ActiveLayer();
    if (!layer)
        return;
    TMapping &mapping = layer->GetMapping();
    // Only an active row within the list is deleted; with none, the click does nothing.
    const int index = mapping.GetActiveIndex();
    if (index >= 0 && index < mapping.GetTransformations().GetCount())
        mapping.GetTransformations().Delete(index);
}

void TLayerToolForm::MapSolidSelectorChange(TObject *) {
    // The selector's colour and opacity are packed back into one pixel value, the reverse of
    // FillMappingTab's split.
    if (FFilling)
        return;
    if (auto *transform = dynamic_cast<TTransform *>(TabObject(tpMapping)))
        transform->SetSolidColor(
            ColorToPixel(static_cast<std::uint32_t>(MapSolidSelector->SelectedColor()),
                         static_cast<std::uint8_t>(MapSolidSelector->SelectedOpacity())));
}

TTransform *TLayerToolForm::TransformAt(int Index) const {
    TLayer *layer = ActiveLayer();
    if (!layer)
        return nullptr;
    TTransformList &list = layer->GetMapping().GetTransformations();
    // Returns nullptr for a row outside the list, which the row-button handlers treat as nothing
    // to show or change.
    return Index >= 0 && Index < list.GetCount() ? &list.GetItem(Index) : nullptr;
}

void TLayerToolForm::MapTransformListButtonGet(TObject *, int Index, int, int &ImageIndex, bool &Down) {
    TTransform *transform = TransformAt(Index);
    if (!transform)
        return;
    // A transformation with an error shows the error picture pressed, whatever its enabled state.
    if (transform->GetHasError()) {
        ImageIndex = ErrorImage;
        Down = true;
    } else {
        ImageIndex = TransformImage;
        Down = transform->GetEnabled();
    }
}

void TLayerToolForm::MapTransformListButtonSet(TObject *, int Index, int, bool Down) {
    // A transformation that does not compile cannot be switched on: its button leads to the error.
    TTransform *transform = TransformAt(Index);
    if (transform && !transform->GetHasError())
        transform->SetEnabled(Down);
}

void TLayerToolForm::MapTransformListButtonClick(TObject *, int Index, int, TShiftState) {
    TTransform *transform = TransformAt(Index);
    // The button leads to the editor only for a failing transformation from a file, opening it at
    // the error's line and column.
    if (!transform || !transform->GetHasError() || IsBuiltIn(*transform))
        return;
    if (TEditForm *editor = OpenEditorWindow(transform->GetFileName()))
        editor->GoToPosition(transform->GetErrorLine(), transform->GetErrorColumn());
}

void TLayerToolForm::MapTransformListButtonDraw(TObject *, int Index, int, TCanvas &Canvas, const RECT &,
                                                const RECT &ButtonRect, bool &DefaultDraw) {
    // The state drawn without pictures: a sunken button with a tick for an enabled transformation,
    // a raised empty one for a disabled one and a red mark for one that does not compile.
    TTransform *transform = TransformAt(Index);
    if (!transform)
        return;
    // Drawing is taken over only for rows with a transformation; other rows keep the default
    // drawing.
    DefaultDraw = false;
    const bool error = transform->GetHasError();
    const bool down = error || transform->GetEnabled();
    RECT r = ButtonRect;
    // Error rows are drawn sunken too, like enabled ones.
    if (down)
        Frame3D(Canvas, r, clBtnShadow, clBtnHighlight, 1);
    else
        Frame3D(Canvas, r, clBtnHighlight, clBtnShadow, 1);
    if (error) {
        Canvas.Brush().SetColor(clRed);
        Canvas.FillRect(::Rect(r.left + 7, r.top + 2, r.left + 9, r.top + 10));
        Canvas.FillRect(::Rect(r.left + 7, r.top + 12, r.left + 9, r.top + 14));
    } else if (down) {
        Canvas.Pen().SetColor(clWindowText);
        for (int dy = 0; dy < 2; ++dy) {
            Canvas.MoveTo(r.left + 3, r.top + 7 + dy);
            Canvas.LineTo(r.left + 6, r.top + 10 + dy);
            Canvas.LineTo(r.left + 12, r.top + 4 + dy);
        }
    }
}

void TLayerToolForm::MapTransformListButtonBeginUpdate(TObject *) {
    if (TLayer *layer = ActiveLayer()) {
        // A gesture across several row buttons is bracketed in one update of the mapping. The
        // layer is remembered so the closing handler can match it.
        FButtonUpdateLayer = layer;
        layer->GetMapping().BeginUpdate();
    }
}

void TLayerToolForm::MapTransformListButtonEndUpdate(TObject *) {
    // The layer the gesture began on, even if the active one changed meanwhile.
    if (TLayer *layer = std::exchange(FButtonUpdateLayer, nullptr); layer && layer == ActiveLayer())
        layer->GetMapping().EndUpdate();
}

void TLayerToolForm::MapTransformListEditing(TObject *, std::string &Text, bool &Allow) {
    TFormulaBase *active = TabObject(tpMapping);
    // Renaming needs an active transformation, and the edit starts from its caption.
    Allow = active != nullptr;
    if (active)
        Text = active->GetCaption();
}

void TLayerToolForm::MapTransformListEdited(TObject *, std::string &Text) {
    TFormulaBase *active = TabObject(tpMapping);
    // An empty name is ignored, and the old caption stays.
    if (active && !Text.empty())
        active->SetCaption(Text);
}

void TLayerToolForm::MapRenameItemClick(TObject *) {
    if (!TabObject(tpMapping))
        return;
    // The mapping tab is shown and refilled first so that the row being edited exists and is
    // selected.
    PageControl->SetActivePageIndex(tpMapping);
    RefreshPage();
    MapTransformList->SetFocus();
    MapTransformList->BeginEdit();
}

void TLayerToolForm::MapEnabledItemClick(TObject *) {
    if (auto *transform = dynamic_cast<TTransform *>(TabObject(tpMapping)))
        transform->SetEnabled(!transform->GetEnabled());
}

void TLayerToolForm::MapAddItemClick(TObject *) {
    TLayer *layer = ActiveLayer();
    if (!layer)
        return;
    std::string file, entry;
    // The dialog returns the chosen file and entry; cancelling leaves the mapping as it was.
    if (!ParReaderDialogs().PickEntry(BrowserTransformation, file, entry))
        return;
    // The dialog may have let another window become active.
    if (TLayer *now = ActiveLayer(); now == layer)
        layer->GetMapping().AddTransformationEntry(file, entry);
}

void TLayerToolForm::MapMoveActiveTo(int Index) {
    TLayer *layer = ActiveLayer();
    if (!layer)
        return;
    TMapping &mapping = layer->GetMapping();
    const int from = mapping.GetActiveIndex();
    const int count = mapping.GetTransformations().GetCount();
    // A missing active row, a target outside the list or a target equal to the active row is
    // refused. So a drop outside the rows, which gives -1, does nothing.
    if (from < 0 || from >= count || Index < 0 || Index >= count || Index == from)
        return;
    // Moving and selecting share one update, so the moved row stays the active one within a single
    // change.
    mapping.BeginUpdate();
    try {
        mapping.GetTransformations().Move(from, Index);
        mapping.SetActiveTransformation(Index);
    } catch (...) {
        // The update closes before the exception goes on.
        mapping.EndUpdate();
        throw;
    }
    mapping.EndUpdate();
}

void TLayerToolForm::MapMoveUpItemClick(TObject *) {
    // Up and Down pass the neighbour's index. At the ends that is -1 or the count, which
    // MapMoveActiveTo refuses.
    if (TLayer *layer = ActiveLayer())
        MapMoveActiveTo(layer->GetMapping().GetActiveIndex() - 1);
}

void TLayerToolForm::MapMoveDownItemClick(TObject *) {
    if (TLayer *layer = ActiveLayer())
        MapMoveActiveTo(layer->GetMapping().GetActiveIndex() + 1);
}

TLayerDropReader SetLayerDropReader(TLayerDropReader Reader) {
    // Returns the reader it replaces, so a caller can put it back later.
    return std::exchange(DropReader, std::move(Reader));
}

namespace {
// A browser drag of entries of one kind; false for anything else.
bool ReadEntryDrop(TObject *Source, TLayerDrop &Drop, int Kind) {
    return Source && DropReader && DropReader(Source, Drop) && !Drop.Entries.empty() &&
           !Drop.FileName.empty() && Drop.Kind == Kind;
}
} // namespace

void TLayerToolForm::MapTransformListDragOver(TObject *, TObject *Source, int X, int Y, TDragState,
                                              bool &Accept) {
    TLayer *layer = ActiveLayer();
    // A drag from outside the list is accepted when it carries transformation entries. A drag
    // within the list is accepted over a row other than the active one.
    if (Source != MapTransformList) {
        TLayerDrop drop;
        Accept = layer && ReadEntryDrop(Source, drop, BrowserTransformation);
        return;
    }
    const int row = MapTransformList->ItemAtPos({X, Y}, true);
    Accept = layer && row >= 0 && row != layer->GetMapping().GetActiveIndex();
}

void TLayerToolForm::MapTransformListDragDrop(TObject *, TObject *Source, int X, int Y) {
    if (Source == MapTransformList) {
        // Inside the list the drag reorders: the active row moves to the row under the pointer.
        MapMoveActiveTo(MapTransformList->ItemAtPos({X, Y}, true));
        return;
    }
    TLayerDrop drop;
    TLayer *layer = ActiveLayer();
    if (!layer || !ReadEntryDrop(Source, drop, BrowserTransformation))
        return;
    TMapping &mapping = layer->GetMapping();
    // A single entry is added with one call and no bracket here; several are bracketed below.
    if (drop.Entries.size() == 1) {
        mapping.AddTransformationEntry(drop.FileName, drop.Entries.front());
        return;
    }
    // Each is inserted at the active row: adding from the last to the first keeps the dragged
    // order, and the whole drop is one undo step.
    mapping.BeginUpdate();
    try {
        for (auto entry = drop.Entries.rbegin(); entry != drop.Entries.rend(); ++entry)
            mapping.AddTransformationEntry(drop.FileName, *entry);
    } catch (...) {
        // The caption "Add Transformations" names the step whether the adding succeeds or fails.
        mapping.EndUpdateCaption("Add Transformations");
        throw;
    }
    mapping.EndUpdateCaption("Add Transformations");
}

bool TLayerToolForm::ReadTabDrop(TObject *Source, TLayerDrop &Drop) const {
    const int page = PageControl->ActivePageIndex();
    // Only the Formula and coloring tabs take dropped entries, and only while their object exists.
    if (page < tpFormula || !TabObject(page))
        return false;
    // A general coloring fits either side.
    return ReadEntryDrop(Source, Drop, TabKinds[page].BrowserKind) ||
           (page != tpFormula && ReadEntryDrop(Source, Drop, BrowserColoring));
}

void TLayerToolForm::BrowseButtonDragOver(TObject *, TObject *Source, int, int, TDragState, bool &Accept) {
    TLayerDrop drop;
    Accept = ReadTabDrop(Source, drop);
}

void TLayerToolForm::BrowseButtonDragDrop(TObject *, TObject *Source, int, int) {
    TLayerDrop drop;
    if (!ReadTabDrop(Source, drop))
        return;
    const int page = PageControl->ActivePageIndex();
    // Only the first entry of a multiple drop is used.
    SelectSource(page, TabObject(page), drop.FileName, drop.Entries.front());
}

void TLayerToolForm::MapRemoveButtonDragOver(TObject *, TObject *Source, int, int, TDragState, bool &Accept) {
    // Delete accepts only rows dragged from the list, and only while a transformation is active.
    Accept = Source == MapTransformList && TabObject(tpMapping) != nullptr;
}

void TLayerToolForm::MapRemoveButtonDragDrop(TObject *, TObject *Source, int, int) {
    if (Source == MapTransformList)
        MapRemoveButtonClick(this);
}

void TLayerToolForm::MapListPanelResize(TObject *) {
    // The buttons that fit stay stacked under Add and Delete; More follows the last one shown.
    const int height = MapListPanel->Height();
    // Laid out here rather than by anchors: the panel has no width of its own yet when the
    // controls are made.
    const int width = MapListPanel->ClientWidth();
    // Below S(40) of width the existing layout is kept.
    if (width > S(40)) {
        MapTransformList->SetBounds(S(4), S(4), width - S(36), std::max(height - S(4), 0));
        for (TAdvSpeedButton *button :
             {MapAddButton, MapRemoveButton, MapReloadButton, MapEditButton, MapMoreButton})
            button->SetLeft(width - S(28));
    }
    // Example with sizes unscaled: at height 77, Reload and Edit are hidden and More sits at 52 in
    // Reload's place. At 101, Reload shows and More moves to 76. At 125, Edit shows too and More
    // sits at 100, where it stays for taller panels.
    MapReloadButton->SetVisible(height >= S(101));
    MapEditButton->SetVisible(height >= S(125));
    MapMoreButton->SetTop(S(52) + S(24) * std::clamp((height - S(77)) / S(24), 0, 2));
}

// =============================================================================================
// Predefined items

void TLayerToolForm::FillPredefinedMenu(TMenuItem &Menu, TPredefinedKind Kind, int AgeSlot,
                                        TNotifyEvent Click) {
    // Each menu has its own age slot: 0 for the Add button, 1 for the list's Add submenu and 2 to
    // 4 for the Browse menus. So refreshing one menu does not mark the others current. Without a
    // layer every item is greyed.
    UpdatePredefinedMenu(Menu, Kind, FMenuAges[AgeSlot], Click);
    const bool layer = ActiveLayer() != nullptr;
    for (int i = 0; i < Menu.Count(); ++i)
        Menu.Items(i)->SetEnabled(layer);
}

void TLayerToolForm::MapAddMenuPopup(TObject *) {
    FillPredefinedMenu(MapAddMenu->Items(), TPredefinedKind::AddTransformations, 0,
                       MakeNotifyEvent<&TLayerToolForm::PredefinedTransformClick>(this));
}

void TLayerToolForm::MapMenuPopup(TObject *) {
    FillPredefinedMenu(*MapAddSubmenu, TPredefinedKind::AddTransformations, 1,
                       MakeNotifyEvent<&TLayerToolForm::PredefinedTransformClick>(this));
    // The context menu also carries Paste, whose state depends on the clipboard.
    UpdatePasteCommands();
}

void TLayerToolForm::BrowseMenuPopup(TObject *Sender) {
    const TNotifyEvent click = MakeNotifyEvent<&TLayerToolForm::PredefinedObjectClick>(this);
    // The sender tells which tab's Browse menu opened; each menu uses its own kind and age slot.
    if (Sender == FormBrowseMenu)
        FillPredefinedMenu(FormBrowseMenu->Items(), TPredefinedKind::FractalFormulas, 2, click);
    else if (Sender == InBrowseMenu)
        FillPredefinedMenu(InBrowseMenu->Items(), TPredefinedKind::InsideColorings, 3, click);
    else if (Sender == OutBrowseMenu)
        FillPredefinedMenu(OutBrowseMenu->Items(), TPredefinedKind::OutsideColorings, 4, click);
}

namespace {

// The undo caption of a predefined item: its menu text as shown.
std::string ItemCaption(const TMenuItem &Item) {
    std::string caption;
    const std::string &text = Item.Caption();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each "&&" becomes one "&", so "R&&D" yields "R&D".
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&')
            ++i;
        caption += text[i];
    }
    return caption;
}

} // namespace

void TLayerToolForm::PredefinedTransformClick(TObject *Sender) {
    TLayer *layer = ActiveLayer();
    auto *item = dynamic_cast<TMenuItem *>(Sender);
    if (!layer || !item)
        return;
    TMapping &mapping = layer->GetMapping();
    // The item's Tag holds the index of its predefined entry. The transformation is read and its
    // warnings shown before the mapping changes. Only the add itself falls inside the bracket that
    // names the undo step after the item.
    auto reader = GetPredefinedReader(TPredefinedKind::Transformations, static_cast<int>(item->Tag()));
    std::unique_ptr<TTransform> transform = mapping.CreateTransformation();
    transform->LoadFromReader(*reader);
    reader->ShowWarnings();
    mapping.BeginUpdate();
    try {
        mapping.AddTransformation(transform);
    } catch (...) {
        mapping.EndUpdateCaption(ItemCaption(*item));
        throw;
    }
    mapping.EndUpdateCaption(ItemCaption(*item));
}

void TLayerToolForm::PredefinedObjectClick(TObject *Sender) {
    TLayer *layer = ActiveLayer();
    auto *item = dynamic_cast<TMenuItem *>(Sender);
    if (!layer || !item)
        return;
    // The parent menu tells which tab the item belongs to: the Formula, Inside or Outside Browse
    // menu. An item under any other parent does nothing.
    TMenuItem *menu = item->Parent();
    TPredefinedKind kind;
    TFormulaBase *object;
    if (menu == &FormBrowseMenu->Items()) {
        kind = TPredefinedKind::FractalFormulas;
        object = &layer->GetFormula();
    } else if (menu == &InBrowseMenu->Items()) {
        kind = TPredefinedKind::InsideColorings;
        object = &layer->GetInsideColoring();
    } else if (menu == &OutBrowseMenu->Items()) {
        kind = TPredefinedKind::OutsideColorings;
        object = &layer->GetOutsideColoring();
    } else {
        return;
    }
    // Reading happens inside the layer's bracket, so the whole load is one undo step named after
    // the item. Warnings show only once the bracket is closed.
    auto reader = GetPredefinedReader(kind, static_cast<int>(item->Tag()));
    layer->BeginUpdate();
    try {
        object->LoadFromReader(*reader);
    } catch (...) {
        layer->EndUpdateCaption(ItemCaption(*item));
        throw;
    }
    layer->EndUpdateCaption(ItemCaption(*item));
    reader->ShowWarnings();
}

void TLayerToolForm::DefineItemClick(TObject *Sender) {
    // The Tag holds the predefined kind set when the Define item was made.
    if (auto *item = dynamic_cast<TMenuItem *>(Sender); item && ActiveLayer())
        EditPredefined(static_cast<TPredefinedKind>(item->Tag()));
}

// =============================================================================================
// Formula inputs

void TLayerToolForm::FormMethodInputClick(TObject *) {
    TLayer *layer = ActiveLayer();
    // An item index of -1 (nothing picked) writes nothing; otherwise the row index is the method.
    if (!FFilling && layer && FormMethodInput->ItemIndex() >= 0)
        layer->SetMethod(static_cast<std::uint8_t>(FormMethodInput->ItemIndex()));
}

void TLayerToolForm::FormPerCheckInputClick(TObject *) {
    TLayer *layer = ActiveLayer();
    if (!FFilling && layer && FormPerCheckInput->ItemIndex() >= 0)
        layer->GetFormula().SetPeriodicity(static_cast<std::uint8_t>(FormPerCheckInput->ItemIndex()));
}

void TLayerToolForm::IntValidate(TObject *Sender, bool &Valid) {
    Valid = layer_input::IntegerText(static_cast<TWinControl *>(Sender)->Text());
}

void TLayerToolForm::FormPrecisionInputInput(TObject *) {
    TLayer *layer = ActiveLayer();
    long long value = 0;
    // The value is written only when it parses as an integer, the same parse IntValidate checks.
    if (!FFilling && layer && ParseIntegerText(FormPrecisionInput->Text(), value))
        layer->SetAdditionalPrecision(static_cast<std::int32_t>(value));
}

void TLayerToolForm::FormMaxIterInputValidate(TObject *Sender, bool &Valid) {
    Valid = layer_input::MaxIterationsText(static_cast<TWinControl *>(Sender)->Text());
}

void TLayerToolForm::FormMaxIterInputInput(TObject *) {
    TLayer *layer = ActiveLayer();
    long long value = 0;
    // Counts of 0 or below are not written, matching MaxIterationsText.
    if (!FFilling && layer && ParseIntegerText(FormMaxIterInput->Text(), value) && value > 0)
        layer->GetFormula().SetMaxIter(static_cast<std::int32_t>(value));
}

void TLayerToolForm::FormAdjustCheckClick(TObject *) {
    TLayer *layer = ActiveLayer();
    if (!FFilling && layer)
        layer->GetFormula().SetAdjustMaxIter(FormAdjustCheck->Checked());
}

// =============================================================================================
// Coloring inputs

TLayerToolForm::TColoringTab &TLayerToolForm::ColoringTabOf(TObject *Sender) {
    // Any control outside the Inside set counts as Outside, so the Outside controls need no list
    // of their own.
    const TColoringTab &inside = Inside;
    for (TControl *control :
         std::initializer_list<TControl *>{inside.DensityInput, inside.TransferInput, inside.SolidSelector,
                                           inside.OffsetInput, inside.RepeatCheck})
        if (Sender == control)
            return Inside;
    return Outside;
}

TColoring *TLayerToolForm::ColoringOf(TObject *Sender) const {
    TLayer *layer = ActiveLayer();
    // Returns nullptr while filling or without a layer, so every coloring handler below writes
    // nothing in those cases.
    if (FFilling || !layer)
        return nullptr;
    return &const_cast<TLayerToolForm *>(this)->ColoringTabOf(Sender) == &Inside
               ? &layer->GetInsideColoring()
               : &layer->GetOutsideColoring();
}

void TLayerToolForm::DensityInputValidate(TObject *Sender, bool &Valid) {
    Valid = layer_input::DensityText(static_cast<TWinControl *>(Sender)->Text());
}

void TLayerToolForm::DensityInputInput(TObject *Sender) {
    // The trimmed text becomes the density's text.
    if (TColoring *coloring = ColoringOf(Sender))
        coloring->Density.SetText(Trim(static_cast<TWinControl *>(Sender)->Text()));
}

void TLayerToolForm::TransferInputClick(TObject *Sender) {
    const int index = static_cast<TAdvComboBox *>(Sender)->ItemIndex();
    // The row index is the transfer function; -1 writes nothing.
    if (TColoring *coloring = ColoringOf(Sender); coloring && index >= 0)
        coloring->SetTransfer(static_cast<TTransferFunction>(index));
}

void TLayerToolForm::SolidSelectorChange(TObject *Sender) {
    auto *selector = static_cast<TColorSelector *>(Sender);
    if (TColoring *coloring = ColoringOf(Sender))
        coloring->SetSolidColor(ColorToPixel(static_cast<std::uint32_t>(selector->SelectedColor()),
                                             static_cast<std::uint8_t>(selector->SelectedOpacity())));
}

void TLayerToolForm::SolidSelectorSelect(TObject *Sender) {
    auto *selector = static_cast<TColorSelector *>(Sender);
    TLayer *layer = ActiveLayer();
    // The mapping selector needs an active transformation; the coloring selectors need only the
    // layer.
    if (!layer || (selector == MapSolidSelector && !TabObject(tpMapping)))
        return;
    const char *caption = selector == MapSolidSelector       ? "Transformation Solid Color"
                          : selector == Inside.SolidSelector ? "Inside Solid Color"
                                                             : "Outside Solid Color";
    const TColor color = selector->SelectedColor();
    const int opacity = selector->SelectedOpacity();
    // Inside the bracket each colour the dialog shows recolours the layer without an undo step of
    // its own; Cancel has put the old colour back by the time the bracket closes.
    layer->BeginGradientChange();
    bool changed = false;
    try {
        // A dialog that returns false, or one closed on the same colour and opacity, counts as no
        // change and leaves no undo step.
        changed = RunColorSelectorDialog(*selector) &&
                  (selector->SelectedColor() != color || selector->SelectedOpacity() != opacity);
    } catch (...) {
        // A failure closes the bracket as unchanged, with no caption.
        layer->EndGradientChange(false, std::string());
        throw;
    }
    layer->EndGradientChange(changed, caption);
}

void TLayerToolForm::SolidLabelSetFocus(TObject *Sender) {
    // The label has nothing to focus: its accelerator picks a colour, as a click on the selector does.
    TColorSelector *selector = Sender == MapSolidLabel       ? MapSolidSelector
                               : Sender == Inside.SolidLabel ? Inside.SolidSelector
                                                             : Outside.SolidSelector;
    // A disabled selector ignores the accelerator.
    if (selector->Enabled())
        selector->DoSelect();
}

void TLayerToolForm::SolidSelectorEyedropper(TObject *Sender) {
    auto *selector = static_cast<TColorSelector *>(Sender);
    if (!ActiveLayer())
        return;
    // FPickSelector tells SolidColorPick which value the pick is for; picks report back through
    // that callback.
    if (selector->Eyedropping()) {
        FPickSelector = selector;
        Eyedropper().StartColor(this, MakeEvent<&TLayerToolForm::SolidColorPick>(this));
    } else if (Eyedropper().PickOwner() == this) {
        Eyedropper().Cancel();
    }
}

void TLayerToolForm::SolidColorPick(uint8_t Action, TColor Color) {
    // The target is looked up again on each callback, since the layer or its active transformation
    // may have changed since the pick began.
    TLayer *layer = ActiveLayer();
    if (!layer || !FPickSelector)
        return;
    std::uint32_t current = 0;
    TTransform *transform = nullptr;
    TColoring *coloring = nullptr;
    if (FPickSelector == MapSolidSelector) {
        transform = dynamic_cast<TTransform *>(TabObject(tpMapping));
        if (!transform)
            return;
        current = transform->GetSolidColor();
    } else {
        coloring = FPickSelector == Inside.SolidSelector ? &layer->GetInsideColoring()
                                                         : &layer->GetOutsideColoring();
        current = coloring->GetSolidColor();
    }
    // Every action updates the selector's display, with the current colour passed along. Only
    // eaPicked goes on to write.
    EyedropperShowColor(Action, FPickSelector, Color, static_cast<TColor>(PixelToColor(current)));
    if (Action != eaPicked)
        return;
    // A picked colour always gets full opacity, 255, whatever the old opacity was.
    const std::uint32_t picked = ColorToPixel(static_cast<std::uint32_t>(Color), 255);
    if (transform)
        transform->SetSolidColor(picked);
    else
        coloring->SetSolidColor(picked);
}

void TLayerToolForm::OffsetInputValidate(TObject *Sender, bool &Valid) {
    Valid = layer_input::OffsetText(static_cast<TWinControl *>(Sender)->Text());
}

void TLayerToolForm::OffsetInputInput(TObject *Sender) {
    long long value = 0;
    // The text is written whenever it parses as an integer.
    if (TColoring *coloring = ColoringOf(Sender);
        coloring && ParseIntegerText(static_cast<TWinControl *>(Sender)->Text(), value))
        coloring->SetOffset(static_cast<std::int32_t>(value));
}

void TLayerToolForm::RepeatCheckClick(TObject *Sender) {
    if (TColoring *coloring = ColoringOf(Sender))
        coloring->SetRepeat(static_cast<TAdvCheckBox *>(Sender)->Checked());
}

// =============================================================================================
// Commands on the tab object

void TLayerToolForm::BrowseClick(TObject *) {
    const int page = PageControl->ActivePageIndex();
    // Mapping and Location have no object to browse, so the click does nothing there.
    TFormulaBase *object = page == tpMapping ? nullptr : TabObject(page);
    if (!object)
        return;
    std::string file = object->GetFileName(), entry = object->GetEntryName();
    // The dialog opens on the object's current file and entry and writes the choice back into
    // them.
    if (!ParReaderDialogs().PickEntry(TabKinds[page].BrowserKind, file, entry))
        return;
    // The dialog may have let another window become active: the object is asked for again.
    if (TabObject(page) != object)
        return;
    SelectSource(page, object, file, entry);
}

void TLayerToolForm::SelectSource(int Page, TFormulaBase *Object, const std::string &FileName,
                                  const std::string &EntryName) {
    // The error manager is pointed at the object before its source changes.
    if (ErrorManager())
        ErrorManager()->SetFormula(Object);
    // Example: on the Formula tab the undo caption is "Select Fractal Formula".
    const std::string caption = std::string("Select ") + TabKinds[Page].Word;
    Object->BeginUpdate();
    try {
        // Setting the source inside the object's bracket makes the change one undo step with this
        // caption.
        Object->SetSource(FileName, EntryName);
    } catch (...) {
        Object->EndUpdateWithCaption(caption);
        throw;
    }
    Object->EndUpdateWithCaption(caption);
}

void TLayerToolForm::TabMenuPopup(TObject *) {
    const int page = PageControl->ActivePageIndex();
    TFormulaBase *object = TabObject(page);
    CopyItem->SetEnabled(object != nullptr);
    ResetItem->SetEnabled(object != nullptr);
    // Help needs an object with a help file; Paste's state comes from UpdatePasteCommands below.
    HelpItem->SetEnabled(object && object->HasHelpFile());
    if (page == tpMapping) {
        CopyItem->SetHint("Copies the selected transformation to the Clipboard.");
        PasteItem->SetHint("Pastes the transformation on the Clipboard into the list of transformations.");
    } else {
        CopyItem->SetHint("Copies the settings on this tab to the Clipboard.");
        PasteItem->SetHint("Pastes the settings on the Clipboard into this tab.");
    }
    const std::string word = page > tpLocation ? TabKinds[page].HelpWord : "";
    HelpItem->SetHint("Shows help on the " + word + ".");
    ResetItem->SetHint("Resets the parameters of the " + word + " to the default values.");
    UpdatePasteCommands();
}

void TLayerToolForm::CopyClick(TObject *) {
    const int page = PageControl->ActivePageIndex();
    TFormulaBase *object = TabObject(page);
    if (!object)
        return;
    TParWriter writer;
    // The parameters are written to an entry named after the object's caption. The entry goes on
    // the clipboard with the tab's kind, which lets UpdatePasteCommands enable Paste on matching
    // tabs.
    object->WriteParameters(writer, 2);
    writer.Finish();
    std::string text;
    writer.GetEntryText(TitleToName(object->GetCaption()), false, text);
    if (TClipboardManager *clipboard = ClipboardManager())
        clipboard->SetText(text, TabKinds[page].ClipboardKind);
}

void TLayerToolForm::PasteClick(TObject *) {
    TLayer *layer = ActiveLayer();
    const int page = PageControl->ActivePageIndex();
    // Location pastes through LocPasteButtonClick instead.
    if (!layer || page == tpLocation)
        return;
    // One bracket on the layer covers both the read and the change, named with the tab's paste
    // caption. It closes even when reading throws.
    layer->BeginUpdate();
    try {
        auto reader = TCollectionParReader::CreateFromClipboard<TInteractiveParReader>();
        // On Mapping the pasted text becomes a new transformation added to the list. On the other
        // tabs it loads into the tab's object, which exists whenever the layer does.
        if (page == tpMapping) {
            std::unique_ptr<TTransform> transform = layer->GetMapping().CreateTransformation();
            transform->LoadFromReader(*reader);
            reader->ShowWarnings();
            layer->GetMapping().AddTransformation(transform);
        } else {
            TabObject(page)->LoadFromReader(*reader);
            reader->ShowWarnings();
        }
    } catch (...) {
        layer->EndUpdateCaption(TabKinds[page].PasteCaption);
        throw;
    }
    layer->EndUpdateCaption(TabKinds[page].PasteCaption);
}

void TLayerToolForm::ResetClick(TObject *) {
    // Reset acts on the tab object. Location has none; its Ctrl+Alt+Z goes to LocResetButtonClick
    // instead.
    if (TFormulaBase *object = TabObject(PageControl->ActivePageIndex()))
        object->ResetParameters();
}

void TLayerToolForm::HelpClick(TObject *) {
    if (TFormulaBase *object = TabObject(PageControl->ActivePageIndex()))
        object->ShowHelp();
}

void TLayerToolForm::ReloadClick(TObject *) {
    const int page = PageControl->ActivePageIndex();
    TFormulaBase *object = TabObject(page);
    if (!object || IsBuiltIn(*object))
        return;
    // An editor open on the file saves first, so the reload reads the text being edited.
    if (TEditForm *editor = FindEditorWindow(object->GetFileName()))
        editor->Save(object->GetFileName());
    // Example: on the Inside tab the caption is "Reload Coloring Algorithm".
    object->BeginUpdate();
    try {
        object->ReloadSource();
    } catch (...) {
        object->EndUpdateWithCaption(std::string("Reload ") + TabKinds[page].Word);
        throw;
    }
    object->EndUpdateWithCaption(std::string("Reload ") + TabKinds[page].Word);
}

void TLayerToolForm::EditClick(TObject *) {
    TFormulaBase *object = TabObject(PageControl->ActivePageIndex());
    if (!object || IsBuiltIn(*object))
        return;
    // The editor opens on the object's file at its entry.
    if (TEditForm *editor = OpenEditorWindow(object->GetFileName()))
        editor->GoToEntry(object->GetEntryName());
}

void TLayerToolForm::ErrorClick(TObject *) {
    TFormulaBase *object = TabObject(PageControl->ActivePageIndex());
    // Only a failing object from a file leads to the editor, opened at the error's line and
    // column.
    if (!object || !object->GetHasError() || IsBuiltIn(*object))
        return;
    if (TEditForm *editor = OpenEditorWindow(object->GetFileName()))
        editor->GoToPosition(object->GetErrorLine(), object->GetErrorColumn());
}

void TLayerToolForm::ControlHelp(TObject *Sender, int X, int Y) {
    // Help shows the long part of the control's hint at the given point.
    if (auto *control = dynamic_cast<TControl *>(Sender))
        ShowParameterHelp(X, Y, GetLongHint(control->Hint()));
}

void TLayerToolForm::KeyDown(WORD &Key, TShiftState Shift) {
    // Only Ctrl+Alt without Shift is handled here; every other combination goes to the base class.
    if ((Shift & (ssShift | ssCtrl | ssAlt)) != (ssCtrl | ssAlt)) {
        TToolForm::KeyDown(Key, Shift);
        return;
    }
    // On the Location tab, V, Z and C run the location commands; on other tabs they run the
    // tab-menu commands on the tab object.
    const bool location = PageControl->ActivePageIndex() == tpLocation;
    bool handled = true;
    switch (Key) {
    case 'V':
        location ? LocPasteButtonClick(this) : PasteClick(this);
        break;
    case 'Z':
        location ? LocResetButtonClick(this) : ResetClick(this);
        break;
    case 'C':
        location ? LocCopyButtonClick(this) : CopyClick(this);
        break;
    case VK_F1:
        HelpClick(this);
        break;
    case 'R':
        ReloadClick(this);
        break;
    case 'E':
        EditClick(this);
        break;
    // D, T and A act on the mapping list whatever tab is shown, since their handlers look up the
    // active layer themselves.
    case 'D':
        MapRemoveButtonClick(this);
        break;
    case 'T':
        MapEnabledItemClick(this);
        break;
    case 'A':
        MapAddItemClick(this);
        break;
    case VK_RETURN:
        BrowseClick(this);
        break;
    default:
        handled = false;
        break;
    }
    // A handled key is cleared so the base class does not act on it again; other keys go to the
    // base class.
    if (handled)
        Key = 0;
    else
        TToolForm::KeyDown(Key, Shift);
}
