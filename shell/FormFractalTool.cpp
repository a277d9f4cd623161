/*
 * Builds the fractal properties tool window in code and keeps it showing the active host fractal,
 * with four tabs: layers, image, history and comments. The constructor subscribes to fractal,
 * clipboard and option events, and the destructor removes the same handlers. Each event leads to
 * RefreshPage, which fills only the visible tab while FFilling is held, so the input handlers
 * ignore the control changes a fill makes. User edits go straight to the active fractal, and edits
 * of several steps are bracketed by InChange under one caption. A preview timer repaints stale
 * thumbnails, and the unit, aspect and credits-height settings persist through the config manager.
 */
#include "FormFractalTool.h"

#include <algorithm>

#include "AdvDlgs.h"
#include "CompEntries.h"
#include "CompPersistent.h"
#include "FormFractal.h"
#include "FracClipboard.h"
#include "FracInteractive.h"
#include "FracManager.h"
#include "FracReaders.h"
#include "FractalWindowHost.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "ToolFormSupport.h"
#include "ToolGlyphs.h"

namespace {

const char *const FormName = "TFractalToolForm";
const char *const BaseCaption = "Fractal Properties";

// Every size and position handed to the builders is in design pixels and goes through this
// scaling, except MakeButton's Left and Top, which callers pass already scaled.
int S(int Size) {
    return ScaleForScreenFont(Size);
}

// The order matters: LayerMergeInput's item index is used as the layer's merge mode, so caption n
// names mode n. The 19 captions match SetDropDownCount(19) in BuildLayersTab.
const char *const MergeModeCaptions[] = {"Normal",       "Multiply", "Screen",    "Overlay",    "Soft Light",
                                         "Hard Light",   "Darken",   "Lighten",   "Difference", "Hue",
                                         "Saturation",   "Color",    "Luminance", "Addition",   "Subtraction",
                                         "HSL Addition", "Red",      "Green",     "Blue"};

// A dotted line of one pixel: an 8 x 8 checker brush of two colours.
void DottedLine(TCanvas &Canvas, const RECT &Line, TColor A, TColor B) {
    // Colours are resolved to RGB once, outside the loop. Pixels alternate by the parity of x + y,
    // so a one-pixel line alternates A and B pixel by pixel, starting with A where x + y is even.
    const TColor a = ColorToRGB(A), b = ColorToRGB(B);
    for (int y = Line.top; y < Line.bottom; ++y)
        for (int x = Line.left; x < Line.right; ++x)
            Canvas.SetPixel(x, y, ((x + y) & 1) ? b : a);
}

// The copy cursor the main window loads for drags that copy.
constexpr TCursor crDragCopy = 12;

// Drops the accelerator marks of a menu caption so it can name a change: each '&' is removed and
// the character after it is kept. "Duplicate as &Mask" gives "Duplicate as Mask", "&&" gives "&",
// and a trailing '&' with nothing after it is kept.
std::string WithoutAccelerator(const std::string &Caption) {
    std::string text;
    for (std::size_t i = 0; i < Caption.size(); ++i) {
        if (Caption[i] == '&' && i + 1 < Caption.size())
            ++i;
        text += Caption[i];
    }
    return text;
}

// Each \r breaks the dialog text, and \r\r leaves an empty line between paragraphs.
const char *const ResetCreditsQuestion =
    "You are about to clear the credits list.\r\rIf you are modifying a fractal created by someone else, "
    "\ryou should not clear the list, because you should give \rproper credit to the other authors. Only "
    "clear the list \rif you created the fractal from scratch yourself.\r\rDo you still want to clear the "
    "credits list?";

} // namespace

// A function-local static gives one hook set, made on first use and shared by every tool form. Any
// of its members may be empty, and each user checks the member before calling it.
TPredefinedLayerHooks &PredefinedLayerHooks() {
    static TPredefinedLayerHooks hooks;
    return hooks;
}

// =============================================================================================
// Building

TAdvLabel *TFractalToolForm::MakeLabel(TWinControl *Parent, const char *Caption, int Left, int Top,
                                       int Width) {
    // AutoSize is off so the given width holds; the height is a fixed 16 design pixels, and all
    // four values are scaled.
    auto *label = new TAdvLabel(this);
    label->SetParent(Parent);
    label->SetAutoSize(false);
    label->SetBounds(S(Left), S(Top), S(Width), S(16));
    label->SetCaption(Caption);
    return label;
}

TAdvComboBox *TFractalToolForm::MakeCombo(TWinControl *Parent, int Left, int Top, int Width, bool List,
                                          std::initializer_list<const char *> Rows) {
    // List chooses a pick-only drop-down list over an editable combo. The drop-down shows at least
    // 8 rows, or every row when there are more; the 7 width presets give 8.
    auto *combo = new TAdvComboBox(this);
    combo->SetParent(Parent);
    combo->SetStyle(List ? csDropDownList : csDropDown);
    combo->SetBounds(S(Left), S(Top), S(Width), S(21));
    for (const char *row : Rows)
        combo->Items().Add(row);
    combo->SetDropDownCount(std::max<int>(8, static_cast<int>(Rows.size())));
    return combo;
}

TAdvSpeedButton *TFractalToolForm::MakeButton(TWinControl *Parent, const char *Caption, const char *Hint,
                                              int Left, int Top) {
    // Unlike the other makers, Left and Top arrive already scaled, while the size is scaled here
    // to 22 by 22.
    auto *button = new TAdvSpeedButton(this);
    button->SetParent(Parent);
    button->SetCaption(Caption);
    button->SetHint(Hint);
    button->SetFlat(true);
    button->SetBounds(Left, Top, S(22), S(22));
    return button;
}

TMenuItem *TFractalToolForm::MakeItem(TMenuItem &Parent, const char *Caption, const char *ShortCutText,
                                      const char *Hint, TNotifyEvent Click) {
    // An empty or null ShortCutText leaves the item without a shortcut. Items with no handler pass
    // an empty TNotifyEvent.
    auto *item = new TMenuItem(this);
    item->SetCaption(Caption);
    if (ShortCutText && *ShortCutText)
        item->SetShortCut(TextToShortCut(ShortCutText));
    item->SetHint(Hint);
    item->OnClick = Click;
    Parent.Add(item);
    return item;
}

// Lays out a top panel with the merge combo and opacity bar, a bottom panel of buttons, the
// context and Add menus, and the layer list filling the rest. Every list callback reads the active
// fractal afresh, so the list never holds layer data of its own beyond the row captions.
void TFractalToolForm::BuildLayersTab() {
    LayerTopPanel = new TAdvPanel(this);
    LayerTopPanel->SetParent(LayersTab);
    LayerTopPanel->SetBevelOuter(bvNone);
    LayerTopPanel->SetCaption("");
    LayerTopPanel->SetHeight(S(54));
    LayerTopPanel->SetAlign(alTop);
    // The combo starts empty and 100 wide, is stretched to the design width, and gets its captions
    // below in MergeModeCaptions order, so the item index equals the merge mode.
    LayerMergeInput = MakeCombo(LayerTopPanel, 4, 4, 100, true, {});
    LayerMergeInput->SetWidth(FDesignWidth - S(8));
    LayerMergeInput->SetAnchors(akLeft | akTop | akRight);
    for (const char *caption : MergeModeCaptions)
        LayerMergeInput->Items().Add(caption);
    LayerMergeInput->SetDropDownCount(19);
    LayerMergeInput->SetHint("Merge Mode (Shift+Alt+M)|");
    LayerMergeInput->OnClick = MakeNotifyEvent<&TFractalToolForm::LayerMergeInputClick>(this);
    // The range 0 to 100 matches layer opacity, which SetOpacity also clamps to 0 to 100.
    LayerOpacityTrackBar = new TAdvTrackBar(this);
    LayerOpacityTrackBar->SetParent(LayerTopPanel);
    LayerOpacityTrackBar->SetBounds(S(4), S(29), FDesignWidth - S(8), S(22));
    LayerOpacityTrackBar->SetAnchors(akLeft | akTop | akRight);
    LayerOpacityTrackBar->SetMin(0);
    LayerOpacityTrackBar->SetMax(100);
    LayerOpacityTrackBar->SetHint("Opacity (Shift+Alt+1..9, 0, Left, Right)|");
    LayerOpacityTrackBar->OnChange = MakeNotifyEvent<&TFractalToolForm::LayerOpacityTrackBarChange>(this);
    // The interior paint draws the gradient and the percentage text; see
    // LayerOpacityTrackBarPaintInterior.
    LayerOpacityTrackBar->OnPaintInterior =
        MakeEvent<&TFractalToolForm::LayerOpacityTrackBarPaintInterior>(this);

    LayerButtonPanel = new TAdvPanel(this);
    LayerButtonPanel->SetParent(LayersTab);
    LayerButtonPanel->SetBevelOuter(bvNone);
    LayerButtonPanel->SetCaption("");
    LayerButtonPanel->SetHeight(S(26));
    LayerButtonPanel->SetAlign(alBottom);

    // The menus: the list's context menu and the Add button's menu.
    LayerMenu = new TPopupMenu(this);
    LayerMenu->OnPopup = MakeNotifyEvent<&TFractalToolForm::LayerMenuPopup>(this);
    TMenuItem &menu = LayerMenu->Items();
    VisibleItem = MakeItem(menu, "&Visible", "Shift+Alt+F", "Shows or hides the selected layer.",
                           MakeNotifyEvent<&TFractalToolForm::VisibleClick>(this));
    EditableItem =
        MakeItem(menu, "&Editable", "Shift+Alt+E", "Makes the selected layer editable or not editable.",
                 MakeNotifyEvent<&TFractalToolForm::EditableClick>(this));
    TransparentItem = MakeItem(menu, "&Transparent", "Shift+Alt+T",
                               "Turns layer transparency on or off. This does not affect the merge mode or "
                               "opacity settings.",
                               MakeNotifyEvent<&TFractalToolForm::TransparentClick>(this));
    MakeItem(menu, "-", "", "", TNotifyEvent());
    // AddItem has no click handler of its own and holds the Add choices as a submenu. Its first
    // child, Duplicate Layer, is the item that Shift+Alt+A clicks in FormShortCut.
    AddItem = MakeItem(menu, "&Add", "", "", TNotifyEvent());
    MakeItem(*AddItem, "&Duplicate Layer", "Shift+Alt+A",
             "Makes a copy of the current layer and inserts it into the layers list.",
             MakeNotifyEvent<&TFractalToolForm::DuplicateLayerClick>(this))
        ->SetDefault(true);
    MakeItem(*AddItem, "Duplicate as &Mask", "",
             "Makes a copy of the current layer and turns it into a mask.",
             MakeNotifyEvent<&TFractalToolForm::DuplicateAsMaskClick>(this));
    AddPredefinedLayout(*AddItem);
    DeleteItem = MakeItem(menu, "&Delete", "Shift+Alt+D", "Deletes the selected layer.",
                          MakeNotifyEvent<&TFractalToolForm::DeleteLayerClick>(this));
    RenameItem = MakeItem(menu, "&Rename", "F2", "Renames the selected layer.",
                          MakeNotifyEvent<&TFractalToolForm::RenameClick>(this));
    MakeItem(menu, "-", "", "", TNotifyEvent());
    MoveUpItem = MakeItem(menu, "Move &Up", "Shift+Alt+Up", "Moves the selected layer one place up.",
                          MakeNotifyEvent<&TFractalToolForm::MoveUpClick>(this));
    MoveDownItem = MakeItem(menu, "Move D&own", "Shift+Alt+Down", "Moves the selected layer one place down.",
                            MakeNotifyEvent<&TFractalToolForm::MoveDownClick>(this));
    MakeItem(menu, "-", "", "", TNotifyEvent());
    CopyItem = MakeItem(menu, "&Copy", "Shift+Alt+C", "Copies the selected layer to the Clipboard.",
                        MakeNotifyEvent<&TFractalToolForm::CopyLayerClick>(this));
    PasteItem =
        MakeItem(menu, "&Paste", "Shift+Alt+V", "Pastes the layer on the Clipboard into the layers list.",
                 MakeNotifyEvent<&TFractalToolForm::PasteLayerClick>(this));
    MakeItem(menu, "-", "", "", TNotifyEvent());
    UseAsMaskItem =
        MakeItem(menu, "Use as &Mask", "Shift+Alt+K",
                 "Turns the selected layer into a mask for the layer above it, or turns it into a "
                 "normal layer again.",
                 MakeNotifyEvent<&TFractalToolForm::UseAsMaskClick>(this));
    MaskOnlyItem =
        MakeItem(menu, "Show Mask O&nly", "Shift+Alt+O",
                 "Shows the transparency of the layer in grayscale, making it easier to edit the mask.",
                 MakeNotifyEvent<&TFractalToolForm::MaskOnlyClick>(this));

    // The same Add choices again, for the Add button's drop-down. These copies carry no shortcut
    // text, and the menu keeps its own age counter, so each menu's predefined items are brought up
    // to date separately.
    LayerAddMenu = new TPopupMenu(this);
    LayerAddMenu->OnPopup = MakeNotifyEvent<&TFractalToolForm::LayerAddMenuPopup>(this);
    MakeItem(LayerAddMenu->Items(), "&Duplicate Layer", "", "",
             MakeNotifyEvent<&TFractalToolForm::DuplicateLayerClick>(this))
        ->SetDefault(true);
    MakeItem(LayerAddMenu->Items(), "Duplicate as &Mask", "", "",
             MakeNotifyEvent<&TFractalToolForm::DuplicateAsMaskClick>(this));
    AddPredefinedLayout(LayerAddMenu->Items());

    // Buttons are laid left to right, and left moves on by each button's width plus a gap. In
    // design pixels they start at 4, 40, 64 and 88, with the Add button widened to 34.
    int left = S(4);
    LayerAddButton = MakeButton(LayerButtonPanel, "+", "Add...|", left, S(2));
    SetToolGlyph(*LayerAddButton, TToolGlyph::AddLayer);
    LayerAddButton->SetWidth(S(34));
    LayerAddButton->SetMenu(LayerAddMenu);
    // A plain click on the Add button duplicates the active layer, and its attached menu offers
    // the other choices.
    LayerAddButton->OnClick = MakeNotifyEvent<&TFractalToolForm::DuplicateLayerClick>(this);
    left += S(36);
    LayerRemoveButton = MakeButton(LayerButtonPanel, "X", "Delete (Shift+Alt+D)|", left, S(2));
    SetToolGlyph(*LayerRemoveButton, TToolGlyph::Remove);
    LayerRemoveButton->OnClick = MakeNotifyEvent<&TFractalToolForm::DeleteLayerClick>(this);
    // The remove button also takes drags from the layer list, and dropping a row on it deletes the
    // active layer.
    LayerRemoveButton->OnDragOver = MakeEvent<&TFractalToolForm::LayerRemoveButtonDragOver>(this);
    LayerRemoveButton->OnDragDrop = MakeEvent<&TFractalToolForm::LayerRemoveButtonDragDrop>(this);
    left += S(24);
    LayerMaskButton = MakeButton(LayerButtonPanel, "M", "Use as Mask (Shift+Alt+K)", left, S(2));
    SetToolGlyph(*LayerMaskButton, TToolGlyph::Mask);
    LayerMaskButton->SetGroupIndex(1);
    LayerMaskButton->SetAllowAllUp(true);
    LayerMaskButton->OnClick = MakeNotifyEvent<&TFractalToolForm::UseAsMaskClick>(this);
    left += S(24);
    LayerMaskOnlyButton = MakeButton(LayerButtonPanel, "O", "Show Mask Only (Shift+Alt+O)|", left, S(2));
    SetToolGlyph(*LayerMaskOnlyButton, TToolGlyph::MaskOnly);
    LayerMaskOnlyButton->SetGroupIndex(2);
    LayerMaskOnlyButton->SetAllowAllUp(true);
    LayerMaskOnlyButton->OnClick = MakeNotifyEvent<&TFractalToolForm::MaskOnlyClick>(this);

    LayerList = new TEditListBox(this);
    LayerList->SetParent(LayersTab);
    LayerList->SetAlign(alClient);
    // The three row buttons are numbered as LayerListButtonGet and LayerListButtonSet read them: 0
    // visible, 1 editable, 2 transparent. This matches the order of the glyphs in
    // FLayerButtonImages.
    LayerList->SetButtonCount(3);
    LayerList->SetGutter(S(65));
    FLayerButtonImages =
        MakeToolGlyphList({TToolGlyph::Visible, TToolGlyph::Editable, TToolGlyph::Transparent});
    LayerList->SetImages(FLayerButtonImages.get());
    LayerList->SetItemSeparators(true);
    // With automatic drag mode, a row drag starts from the list itself. It can be dropped back on
    // the list to move or copy the layer, on the remove button to delete it, or on another fractal
    // window's image to copy it there.
    LayerList->SetDragMode(dmAutomatic);
    LayerList->SetPopupMenu(LayerMenu);
    LayerList->OnClick = MakeNotifyEvent<&TFractalToolForm::LayerListClick>(this);
    LayerList->OnButtonGet = MakeEvent<&TFractalToolForm::LayerListButtonGet>(this);
    LayerList->OnButtonSet = MakeEvent<&TFractalToolForm::LayerListButtonSet>(this);
    LayerList->OnButtonDraw = MakeEvent<&TFractalToolForm::LayerListButtonDraw>(this);
    LayerList->OnButtonBeginUpdate = MakeNotifyEvent<&TFractalToolForm::LayerListButtonBeginUpdate>(this);
    LayerList->OnButtonEndUpdate = MakeNotifyEvent<&TFractalToolForm::LayerListButtonEndUpdate>(this);
    LayerList->OnDrawMargin = MakeEvent<&TFractalToolForm::LayerListDrawMargin>(this);
    LayerList->OnDrawSeparator = MakeEvent<&TFractalToolForm::LayerListDrawSeparator>(this);
    LayerList->OnDrawText = MakeEvent<&TFractalToolForm::LayerListDrawText>(this);
    LayerList->OnEditing = MakeEvent<&TFractalToolForm::LayerListEditing>(this);
    LayerList->OnEdited = MakeEvent<&TFractalToolForm::LayerListEdited>(this);
    LayerList->OnDragOver = MakeEvent<&TFractalToolForm::LayerListDragOver>(this);
    LayerList->OnDragDrop = MakeEvent<&TFractalToolForm::LayerListDragDrop>(this);
}

void TFractalToolForm::BuildImageTab() {
    auto *group = new TAdvGroup(this);
    group->SetParent(ImageTab);
    group->SetAlign(alClient);
    // top runs in design pixels. Each label sits 3 below its combo to line up with the text, and
    // rows advance by 24, with 26 around the check box and 30 before the memory line.
    int top = 8;
    MakeLabel(group, "Wi&dth:", 4, top + 3, 60);
    // Width and height are editable combos, so any value can be typed and the rows are only
    // presets. OnValidate checks the text, and OnInput applies it.
    ImgWidthInput =
        MakeCombo(group, 68, top, 80, false, {"320", "640", "800", "1024", "1280", "1600", "2048"});
    ImgWidthInput->OnValidate = MakeEvent<&TFractalToolForm::ImgWidthInputValidate>(this);
    ImgWidthInput->OnInput = MakeNotifyEvent<&TFractalToolForm::ImgWidthInputInput>(this);
    ImgPixelUnitInput = MakeCombo(group, 152, top, 70, true, {"pixels", "inch", "cm"});
    ImgPixelUnitInput->OnClick = MakeNotifyEvent<&TFractalToolForm::ImgUnitInputChange>(this);
    top += 24;
    MakeLabel(group, "Heigh&t:", 4, top + 3, 60);
    ImgHeightInput =
        MakeCombo(group, 68, top, 80, false, {"200", "240", "480", "600", "768", "1024", "1200", "2048"});
    ImgHeightInput->OnValidate = MakeEvent<&TFractalToolForm::ImgHeightInputValidate>(this);
    ImgHeightInput->OnInput = MakeNotifyEvent<&TFractalToolForm::ImgHeightInputInput>(this);
    top += 26;
    ImgAspectCheck = new TAdvCheckBox(this);
    ImgAspectCheck->SetParent(group);
    ImgAspectCheck->SetBounds(S(68), S(top), S(150), S(17));
    ImgAspectCheck->SetCaption("&Maintain aspect ratio");
    ImgAspectCheck->OnClick = MakeNotifyEvent<&TFractalToolForm::ImgAspectCheckClick>(this);
    top += 26;
    MakeLabel(group, "&Resolution:", 4, top + 3, 60);
    ImgResolutionInput =
        MakeCombo(group, 68, top, 80, false, {"72", "150", "180", "300", "360", "600", "720"});
    ImgResolutionInput->OnValidate = MakeEvent<&TFractalToolForm::ImgResolutionInputValidate>(this);
    ImgResolutionInput->OnInput = MakeNotifyEvent<&TFractalToolForm::ImgResolutionInputInput>(this);
    ImgResolutionUnitInput = MakeCombo(group, 152, top, 90, true, {"pixels / inch", "pixels / cm"});
    ImgResolutionUnitInput->OnClick = MakeNotifyEvent<&TFractalToolForm::ImgUnitInputChange>(this);
    top += 24;
    MakeLabel(group, "&Gamma:", 4, top + 3, 60);
    ImgGammaInput = MakeCombo(group, 68, top, 80, false, {"1.0", "2.5"});
    ImgGammaInput->OnValidate = MakeEvent<&TFractalToolForm::ImgGammaInputValidate>(this);
    ImgGammaInput->OnInput = MakeNotifyEvent<&TFractalToolForm::ImgGammaInputInput>(this);
    top += 30;
    // FillImageTab leaves ImgMemoryValue's enabled state alone and clears its caption when no
    // fractal is active.
    ImgMemoryLabel = MakeLabel(group, "Memory allocated:", 4, top, 100);
    ImgMemoryValue = MakeLabel(group, "0 MB", 108, top, 100);
}

// The history menu is not attached as the list's popup. HistoryListMouseUp shows it after a
// refresh, so its items are enabled to match the current history.
void TFractalToolForm::BuildHistoryTab() {
    HistoryMenu = new TPopupMenu(this);
    TMenuItem &menu = HistoryMenu->Items();
    HistoryUndoItem = MakeItem(menu, "&Undo", "Ctrl+Z", "Undoes the last action.",
                               MakeNotifyEvent<&TFractalToolForm::HistoryUndoItemClick>(this));
    HistoryRedoItem = MakeItem(menu, "&Redo", "Ctrl+Y", "Cancels the last Undo command.",
                               MakeNotifyEvent<&TFractalToolForm::HistoryRedoItemClick>(this));
    MakeItem(menu, "-", "", "", TNotifyEvent());
    HistoryClearItem = MakeItem(
        menu, "&Clear History", "",
        "Clears the fractal history list. This will free memory and disk space occupied by the history "
        "list.",
        MakeNotifyEvent<&TFractalToolForm::HistoryClearItemClick>(this));
    HistoryList = new TAdvListBox(this);
    HistoryList->SetParent(HistoryTab);
    HistoryList->SetAlign(alClient);
    HistoryList->SetStyle(lbOwnerDrawFixed);
    HistoryList->SetItemHeight(S(23));
    HistoryList->OnClick = MakeNotifyEvent<&TFractalToolForm::HistoryListClick>(this);
    HistoryList->OnMouseUp = MakeEvent<&TFractalToolForm::HistoryListMouseUp>(this);
    HistoryList->OnDrawItem = MakeEvent<&TFractalToolForm::HistoryListDrawItem>(this);
}

void TFractalToolForm::BuildCommentsTab() {
    ComCreditsPanel = new TAdvPanel(this);
    ComCreditsPanel->SetParent(CommentsTab);
    ComCreditsPanel->SetBevelOuter(bvNone);
    ComCreditsPanel->SetCaption("");
    ComCreditsPanel->SetHeight(S(79));
    ComCreditsPanel->SetAlign(alTop);
    // Right-anchored buttons are placed from FDesignWidth, so they follow the panel's right edge
    // as the form widens. The list and memo beside them leave 34 pixels for them and stretch with
    // the panel.
    ComResetCreditsButton = MakeButton(ComCreditsPanel, "X", "Reset Credits|", FDesignWidth - S(26), S(2));
    SetToolGlyph(*ComResetCreditsButton, TToolGlyph::Remove);
    ComResetCreditsButton->SetAnchors(akTop | akRight);
    ComResetCreditsButton->OnClick = MakeNotifyEvent<&TFractalToolForm::ComResetCreditsButtonClick>(this);
    ComCreditsList = new TCreditsList(this);
    ComCreditsList->SetParent(ComCreditsPanel);
    ComCreditsList->SetBounds(S(4), S(2), FDesignWidth - S(34), S(75));
    ComCreditsList->SetAnchors(akLeft | akTop | akRight | akBottom);

    ComSplitter = new TAdvSplitter(this);
    ComSplitter->SetParent(CommentsTab);
    // A bar across the tab. Aligned first: until then it is an upright bar, which the empty tab
    // gives a height below zero.
    ComSplitter->SetAlign(alTop);
    ComSplitter->SetTop(S(80));
    ComSplitter->SetHeight(S(4));
    ComSplitter->SetMinSize(S(55));
    ComSplitter->SetCanDisappear(false);
    ComSplitter->OnCanResize = MakeEvent<&TFractalToolForm::ComSplitterCanResize>(this);
    // Resizing the tab clamps the credits panel again, so the comments pane always keeps room for
    // its memo.
    CommentsTab->OnResize = MakeNotifyEvent<&TFractalToolForm::FitCredits>(this);

    auto *memoPanel = new TAdvPanel(this);
    memoPanel->SetParent(CommentsTab);
    memoPanel->SetBevelOuter(bvNone);
    memoPanel->SetCaption("");
    memoPanel->SetAlign(alClient);
    ComCopyrightButton = MakeButton(memoPanel, "(c)", "Insert Copyright|", FDesignWidth - S(26), S(2));
    SetToolGlyph(*ComCopyrightButton, TToolGlyph::Copyright);
    ComCopyrightButton->SetAnchors(akTop | akRight);
    ComCopyrightButton->OnClick = MakeNotifyEvent<&TFractalToolForm::ComCopyrightButtonClick>(this);
    ComResetCommentsButton = MakeButton(memoPanel, "X", "Reset Comments|", FDesignWidth - S(26), S(26));
    SetToolGlyph(*ComResetCommentsButton, TToolGlyph::Remove);
    ComResetCommentsButton->SetAnchors(akTop | akRight);
    ComResetCommentsButton->OnClick = MakeNotifyEvent<&TFractalToolForm::ComResetCommentsButtonClick>(this);
    ComCommentsMemo = new TAdvMemo(this);
    ComCommentsMemo->SetParent(memoPanel);
    ComCommentsMemo->SetBounds(S(4), S(2), FDesignWidth - S(34), S(150));
    // The memo fills its pane beside the buttons whatever height the pane had when it was made.
    memoPanel->OnResize = MakeNotifyEvent<&TFractalToolForm::ComMemoPanelResize>(this);
    ComMemoPanelResize(memoPanel);
    ComCommentsMemo->SetScrollBars(ssVertical);
    ComCommentsMemo->OnChange = MakeNotifyEvent<&TFractalToolForm::ComCommentsMemoChange>(this);
}

// The client size is set before FDesignWidth is read because every builder sizes from it, and the
// tab sheets exist before the Build methods place controls in them. Handlers are registered only
// after every control exists, because each handler reaches into the tabs.
TFractalToolForm::TFractalToolForm(TToolPanel *APanel) : TToolForm(APanel) {
    SetName(FormName);
    SetCaption(BaseCaption);
    SetClientSize(S(250), S(300));
    OnShortCut = MakeEvent<&TFractalToolForm::FormShortCut>(this);
    // FDesignWidth is the client width less the two 4-pixel margins and is the starting width of
    // controls that stretch to the right; a client 250 wide at unit scale gives 242.
    FDesignWidth = ClientWidth() - S(8);

    PageControl = new TAdvPageControl(this);
    PageControl->SetParent(this);
    FitToolPages(*this, PageControl);
    // Pointers to the tab members let one loop create and caption all four. Their order fixes each
    // tab's page index, which RefreshPage switches on.
    TTabSheet **tabs[] = {&LayersTab, &ImageTab, &HistoryTab, &CommentsTab};
    const char *captions[] = {"Layers", "Image", "History", "Comments"};
    for (int i = 0; i < 4; ++i) {
        *tabs[i] = new TTabSheet(PageControl);
        (*tabs[i])->SetPageControl(PageControl);
        (*tabs[i])->SetCaption(captions[i]);
    }
    BuildLayersTab();
    BuildImageTab();
    BuildHistoryTab();
    BuildCommentsTab();
    PageControl->OnChange = MakeNotifyEvent<&TFractalToolForm::PageControlChange>(this);

    // The timer ticks every 3000 ms but stays off until filling the layers or history tab turns it
    // on. RefreshPage turns it off first, so it runs only while one of those tabs shows an active
    // fractal.
    PreviewTimer = new TTimer(this);
    PreviewTimer->SetEnabled(false);
    PreviewTimer->SetInterval(3000);
    PreviewTimer->SetOnTimer(MakeNotifyEvent<&TFractalToolForm::PreviewTimerTimer>(this));

    if (TFractalManager *manager = FractalManager())
        manager->Subscribe(FractalEventSet({fekFractal}),
                           MakeNotifyEvent<&TFractalToolForm::FractalChanged>(this));
    if (TClipboardManager *clipboard = ClipboardManager())
        clipboard->AddHandler(MakeNotifyEvent<&TFractalToolForm::ClipboardChanged>(this));
    if (TConfigManager *config = ConfigManager()) {
        config->AddHandler(MakeNotifyEvent<&TFractalToolForm::ApplyOptions>(this));
        // Saved values are clamped into the combos' ranges: pixel unit 0 to 2 (pixels, inch, cm)
        // and resolution unit 0 to 1.
        LoadToolPage(*config, FormName, *PageControl);
        ImgAspectCheck->SetChecked(config->ReadFormBool(FormName, "MaintainAspect", true));
        ImgPixelUnitInput->SetItemIndex(Clamp(config->ReadFormInteger(FormName, "PixelUnits", 0), 0, 2));
        ImgResolutionUnitInput->SetItemIndex(
            Clamp(config->ReadFormInteger(FormName, "ResolutionUnits", 0), 0, 1));
        // The credits height is clamped between 55 and the client height less 70, and never below
        // 55; a client 300 high at unit scale allows up to 230.
        const int height = config->ReadFormInteger(FormName, "CreditsHeight", S(79));
        FCreditsHeight = Clamp(height, S(55), std::max(S(55), ClientHeight() - S(70)));
    } else {
        FCreditsHeight = S(79);
        ImgAspectCheck->SetChecked(true);
        ImgPixelUnitInput->SetItemIndex(0);
        ImgResolutionUnitInput->SetItemIndex(0);
    }
    // The first fill is made here because the subscriptions report only later changes.
    // ApplyOptions fetches the input delay, Resize fits the pages, and FitCredits applies the
    // saved credits height.
    FractalChanged(this);
    ApplyOptions();
    Resize();
    FitCredits();
}

// The timer and the two resize handlers are cleared first, so nothing calls back into the form
// while its controls go away. Handlers are removed with the same MakeNotifyEvent values they were
// added with.
TFractalToolForm::~TFractalToolForm() {
    PreviewTimer->SetEnabled(false);
    CommentsTab->OnResize = nullptr;
    ComCommentsMemo->Parent()->OnResize = nullptr;
    if (TConfigManager *config = ConfigManager())
        config->RemoveHandler(MakeNotifyEvent<&TFractalToolForm::ApplyOptions>(this));
    if (TClipboardManager *clipboard = ClipboardManager())
        clipboard->RemoveHandler(MakeNotifyEvent<&TFractalToolForm::ClipboardChanged>(this));
    if (TFractalManager *manager = FractalManager())
        manager->Unsubscribe(MakeNotifyEvent<&TFractalToolForm::FractalChanged>(this));
    if (TConfigManager *config = ConfigManager()) {
        SaveToolPage(*config, FormName, *PageControl);
        config->WriteFormBool(FormName, "MaintainAspect", ImgAspectCheck->Checked());
        // A combo with no selection has item index -1, which is saved as 0, the first unit.
        config->WriteFormInteger(FormName, "PixelUnits", std::max(ImgPixelUnitInput->ItemIndex(), 0));
        config->WriteFormInteger(FormName, "ResolutionUnits",
                                 std::max(ImgResolutionUnitInput->ItemIndex(), 0));
        config->WriteFormInteger(FormName, "CreditsHeight", FCreditsHeight);
    }
}

// Refits the page control whenever the tool form itself changes size.
void TFractalToolForm::Resize() {
    TToolForm::Resize();
    FitToolPages(*this, PageControl);
}

// Sender is the memo's pane. The memo leaves 34 pixels on the right for the two buttons at right −
// 26, and neither width nor height goes below zero; a pane 242 wide gives a memo 208 wide at unit
// scale.
void TFractalToolForm::ComMemoPanelResize(TObject *Sender) {
    auto *pane = static_cast<TControl *>(Sender);
    if (ComCommentsMemo)
        ComCommentsMemo->SetBounds(S(4), S(2), std::max(pane->ClientWidth() - S(34), 0),
                                   std::max(pane->ClientHeight() - S(4), 0));
}

// Only the shown height is clamped, and FCreditsHeight keeps the user's choice, so a tab that
// grows again gets that height back. The most is the tab height less 80, but at least 55; a tab
// 200 high allows 55 to 120.
void TFractalToolForm::FitCredits(TObject *) {
    if (!ComCreditsPanel || !CommentsTab)
        return;
    const int most = std::max(S(55), CommentsTab->ClientHeight() - S(80));
    ComCreditsPanel->SetHeight(Clamp(FCreditsHeight, S(55), most));
}

// =============================================================================================
// Following the active fractal

TInteractiveFractal *TFractalToolForm::ActiveFractal() const {
    // Every handler reads the fractal afresh through this. Only the button-update pair keeps a
    // pointer across calls.
    return ActiveHostFractal();
}

// Brackets body with BeginChange and EndChangeCaption. When body throws, the change is still ended
// with the same caption before the exception goes on, so the fractal's changes stay balanced; some
// callers pass an empty caption.
template <class Body>
void TFractalToolForm::InChange(TInteractiveFractal &Fractal, const std::string &Caption, Body body) {
    Fractal.BeginChange();
    try {
        body();
    } catch (...) {
        Fractal.EndChangeCaption(Caption);
        throw;
    }
    Fractal.EndChangeCaption(Caption);
}

void TFractalToolForm::FractalChanged(TObject *) {
    // A notification handler is a border: nothing may unwind into the manager's other subscribers.
    try {
        TInteractiveFractal *fractal = ActiveFractal();
        // With no active fractal the caption falls back to the bare base text.
        SetCaption(fractal ? std::string(BaseCaption) + " - " + fractal->GetTitle()
                           : std::string(BaseCaption));
        RefreshPage();
    } catch (...) {
        if (Application)
            Application->HandleException(this);
    }
}

void TFractalToolForm::PageControlChange(TObject *) {
    RefreshPage();
}

// Only the visible tab is filled, and PageControlChange fills a tab when it becomes visible, so
// hidden tabs may be stale until shown. The timer is stopped first, and the layers and history
// fills start it again.
void TFractalToolForm::RefreshPage() {
    PreviewTimer->SetEnabled(false);
    switch (PageControl->ActivePageIndex()) {
    case tpLayers:
        FillLayersTab();
        break;
    case tpImage:
        FillImageTab();
        break;
    case tpHistory:
        FillHistoryTab();
        break;
    case tpComments:
        FillCommentsTab();
        break;
    default:
        break;
    }
}

// Only the layers tab depends on the clipboard, where Paste is enabled while it holds a layer.
void TFractalToolForm::ClipboardChanged(TObject *) {
    if (PageControl->ActivePageIndex() == tpLayers)
        RefreshPage();
}

void TFractalToolForm::ApplyOptions(TObject *) {
    ApplyToolOptions(*this, FInputDelay);
}

// Nothing is drawn while the fractal is in the middle of a change. On the layers tab the loop is
// bounded by both counts, because the list rows can differ in number from the layers until the
// next fill.
void TFractalToolForm::PreviewTimerTimer(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal || fractal->IsChanging())
        return;
    if (PageControl->ActivePageIndex() == tpLayers) {
        TLayerList &layers = fractal->GetLayers();
        for (int i = 0; i < layers.Count() && i < LayerList->Items().Count(); ++i)
            if (layers.Items(i).ThumbnailNeedsUpdate())
                LayerList->InvalidateMargin(i);
    } else if (PageControl->ActivePageIndex() == tpHistory) {
        // Only the current history row is repainted, because its thumbnail is drawn live from the
        // update manager when the step holds no bitmap.
        const int current = fractal->GetHistory().ItemIndex();
        if (current >= 0 && current < HistoryList->Items().Count()) {
            const RECT row = HistoryList->ItemRect(current);
            InvalidateRect(HistoryList->Handle(), &row, FALSE);
        }
    }
}

// =============================================================================================
// Layers tab

void TFractalToolForm::FillLayersTab() {
    // The guard holds FFilling for this scope, and the input handlers check it, so setting the
    // combo, trackbar and list below does not write back to the layer.
    TFillGuard filling(FFilling);
    TInteractiveFractal *fractal = ActiveFractal();
    const bool active = fractal != nullptr;
    for (TMenuItem *item : {AddItem, CopyItem, EditableItem, TransparentItem})
        item->SetEnabled(active);
    LayerList->SetEnabled(active);
    LayerAddButton->SetEnabled(active);
    if (!fractal) {
        LayerMergeInput->SetItemIndex(-1);
        LayerMergeInput->SetEnabled(false);
        LayerOpacityTrackBar->SetPosition(100);
        LayerOpacityTrackBar->SetEnabled(false);
        for (TMenuItem *item : {DeleteItem, PasteItem, UseAsMaskItem, MaskOnlyItem, MoveUpItem, MoveDownItem,
                                VisibleItem, RenameItem})
            item->SetEnabled(false);
        for (TAdvSpeedButton *button : {LayerRemoveButton, LayerMaskButton, LayerMaskOnlyButton}) {
            button->SetDown(false);
            button->SetEnabled(false);
        }
        LayerList->Items().Clear();
    } else {
        TLayerList &layers = fractal->GetLayers();
        const int n = layers.Count();
        const int a = fractal->GetActiveIndex();
        TLayer &layer = *fractal->GetActiveLayer();
        TClipboardManager *clipboard = ClipboardManager();
        // The last layer cannot be deleted, so deleting needs at least two. A mask needs an index
        // of at least 1, because row 0 has no layer above it to mask. Move Down is off on the last
        // row.
        DeleteItem->SetEnabled(n > 1);
        LayerRemoveButton->SetEnabled(n > 1);
        PasteItem->SetEnabled(clipboard && clipboard->GetKind() == cbLayer);
        UseAsMaskItem->SetEnabled(a >= 1);
        LayerMaskButton->SetEnabled(a >= 1);
        MaskOnlyItem->SetEnabled(layer.GetMask());
        LayerMaskOnlyButton->SetEnabled(layer.GetMask());
        MoveUpItem->SetEnabled(a >= 1);
        MoveDownItem->SetEnabled(a < n - 1);
        // A mask has no visibility, merge mode or opacity of its own. Those controls are disabled
        // and show no mode and 100%.
        VisibleItem->SetEnabled(!layer.GetMask());
        RenameItem->SetEnabled(true);
        VisibleItem->SetChecked(layer.GetVisible() && !layer.GetMask());
        EditableItem->SetChecked(layer.GetEditable());
        TransparentItem->SetChecked(layer.GetTransparent());
        UseAsMaskItem->SetChecked(layer.GetMask());
        LayerMaskButton->SetDown(layer.GetMask());
        MaskOnlyItem->SetChecked(layer.GetMask() && layer.GetMaskOnly());
        LayerMaskOnlyButton->SetDown(layer.GetMask() && layer.GetMaskOnly());
        LayerMergeInput->SetEnabled(!layer.GetMask());
        LayerOpacityTrackBar->SetEnabled(!layer.GetMask());
        LayerMergeInput->SetItemIndex(layer.GetMask() ? -1 : layer.GetMergeMode());
        LayerOpacityTrackBar->SetPosition(layer.GetMask() ? 100 : layer.GetOpacity());

        // All rows share one height, taken from the top layer's thumbnail: its height plus 5, but
        // at least 23 scaled. The margin is the thumbnail width plus 4.
        TLayer &top = layers.Items(0);
        LayerList->SetItemHeight(std::max(top.GetThumbnailHeight() + 5, S(23)));
        LayerList->SetMargin(top.GetThumbnailWidth() + 4);
        TStrings &rows = LayerList->Items();
        // When the row count still matches, captions are changed in place so the scroll position
        // and selection survive. Otherwise the rows are rebuilt in one BeginUpdate batch.
        if (rows.Count() == n) {
            for (int i = 0; i < n; ++i)
                if (rows.Strings(i) != layers.Items(i).GetCaption())
                    rows.SetStrings(i, layers.Items(i).GetCaption());
            LayerList->Invalidate();
        } else {
            rows.BeginUpdate();
            rows.Clear();
            for (int i = 0; i < n; ++i)
                rows.Add(layers.Items(i).GetCaption());
            rows.EndUpdate();
        }
        LayerList->SetItemIndex(a);
        PreviewTimer->SetEnabled(true);
    }
    // The interior is repainted only when the active state differs from the state last painted,
    // because the percentage text is drawn only for an active fractal.
    if (active != FOpacityPaintedActive)
        LayerOpacityTrackBar->InteriorChanged();
    // A rename in progress is cancelled because its row may now stand for another layer.
    if (LayerList->Editing())
        LayerList->CancelEdit();
}

// Index -1 is what a mask or a missing fractal shows and is ignored. The index fits in a byte,
// since there are 19 modes.
void TFractalToolForm::LayerMergeInputClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    const int mode = LayerMergeInput->ItemIndex();
    if (FFilling || !fractal || mode < 0)
        return;
    fractal->GetActiveLayer()->SetMergeMode(static_cast<std::uint8_t>(mode));
}

// Values outside 0 to 100 are clamped: Shift+Alt+Left at 0 asks for -1 and gets 0.
void TFractalToolForm::SetOpacity(int Value) {
    if (TInteractiveFractal *fractal = ActiveFractal())
        fractal->GetActiveLayer()->SetOpacity(Clamp(Value, 0, 100));
}

void TFractalToolForm::LayerOpacityTrackBarChange(TObject *) {
    if (!FFilling)
        SetOpacity(LayerOpacityTrackBar->Position());
}

// Records the active state it painted, for FillLayersTab. Each column blends black with an 8-pixel
// silver and white stripe. The weight (x − left) × 255 / width runs from 0 at the left edge to
// just under 255 at the right: in a 100-wide interior, column 50 gets 127.
void TFractalToolForm::LayerOpacityTrackBarPaintInterior(TObject *, TCanvas &Canvas, const RECT &Rect) {
    const bool active = ActiveFractal() != nullptr;
    FOpacityPaintedActive = active;
    if (!LayerOpacityTrackBar->Enabled()) {
        Canvas.Brush().SetColor(clBtnFace);
        Canvas.FillRect(Rect);
    } else {
        const int w = std::max<int>(Rect.right - Rect.left, 1);
        for (int x = Rect.left; x < Rect.right; ++x) {
            const TColor stripe = ((x - Rect.left) / 8) % 2 == 0 ? clSilver : clWhite;
            Canvas.Pen().SetColor(BlendColor(clBlack, stripe, (x - Rect.left) * 255 / w));
            Canvas.MoveTo(x, Rect.top);
            Canvas.LineTo(x, Rect.bottom);
        }
    }
    if (!active)
        return;
    const std::string text = std::to_string(LayerOpacityTrackBar->Position()) + "%";
    Canvas.Font().Assign(Font());
    Canvas.Font().SetSize(8);
    Canvas.Font().SetColor(LayerOpacityTrackBar->Enabled() ? clWhite : clGrayText);
    Canvas.Brush().SetStyle(bsClear);
    // Right-aligned one pixel from the right edge, one pixel above the top, clipped to the interior.
    const int saved = SaveDC(Canvas.Handle());
    // The clip is set inside SaveDC and RestoreDC, so it does not outlast this paint.
    IntersectClipRect(Canvas.Handle(), Rect.left, Rect.top, Rect.right, Rect.bottom);
    Canvas.TextRect(RECT{Rect.left, Rect.top - 1, Rect.right - 1, Rect.bottom}, text,
                    DT_RIGHT | DT_TOP | DT_SINGLELINE);
    RestoreDC(Canvas.Handle(), saved);
}

void TFractalToolForm::LayerListClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal)
        return;
    // With no selected row, ItemIndex is -1 and is clamped to 0, the top layer; an index past the
    // end is clamped to the last layer.
    const int row = Clamp(LayerList->ItemIndex(), 0, fractal->GetLayers().Count() - 1);
    fractal->SetActiveLayer(row);
}

void TFractalToolForm::LayerListButtonGet(TObject *, int Index, int Button, int &ImageIndex, bool &Down) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal || Index < 0 || Index >= fractal->GetLayers().Count())
        return;
    TLayer &layer = fractal->GetLayers().Items(Index);
    // The row buttons' pictures stand in the list in button order; a button that is up shows its
    // picture greyed.
    ImageIndex = Button;
    // Any button number above 1 reads as transparency.
    Down = Button == 0 ? layer.GetVisible() : Button == 1 ? layer.GetEditable() : layer.GetTransparent();
}

void TFractalToolForm::LayerListButtonSet(TObject *, int Index, int Button, bool Down) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal || Index < 0 || Index >= fractal->GetLayers().Count())
        return;
    TLayer &layer = fractal->GetLayers().Items(Index);
    if (Button == 0)
        layer.SetVisible(Down);
    else if (Button == 1)
        layer.SetEditable(Down);
    else
        layer.SetTransparent(Down);
}

// The list brackets a series of button changes with these two calls. The fractal is remembered so
// the change ends on the fractal it began on.
void TFractalToolForm::LayerListButtonBeginUpdate(TObject *) {
    FButtonFractal = ActiveFractal();
    if (FButtonFractal)
        FButtonFractal->BeginChange();
}

// EndChange is called only when the remembered fractal is still the active one.
void TFractalToolForm::LayerListButtonEndUpdate(TObject *) {
    TInteractiveFractal *fractal = FButtonFractal;
    FButtonFractal = nullptr;
    if (fractal && fractal == ActiveFractal())
        fractal->EndChange();
}

void TFractalToolForm::LayerListButtonDraw(TObject *, int Index, int Button, TCanvas &Canvas,
                                           const RECT &ItemRect, const RECT &ButtonRect, bool &DefaultDraw) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal || Index < 0 || Index >= fractal->GetLayers().Count())
        return;
    TLayerList &layers = fractal->GetLayers();
    // In place of the visibility button, a mask row draws a dotted line down the row, to the
    // bottom when the next row is also a mask and to the middle otherwise, then an 8-pixel stub to
    // the right. Two masks under a layer give a ├ then a └ shape.
    if (Button == 0 && layers.Items(Index).GetMask()) {
        // A mask shows a tree connector to its layer in place of the visibility button.
        DefaultDraw = false;
        Canvas.Brush().SetColor(clBtnFace);
        Canvas.FillRect(ButtonRect);
        const bool more = Index + 1 < layers.Count() && layers.Items(Index + 1).GetMask();
        const int middle = (ItemRect.top + ItemRect.bottom) / 2;
        const int x = ButtonRect.left + 8;
        DottedLine(Canvas, RECT{x, ItemRect.top, x + 1, more ? ItemRect.bottom : middle + 1}, clBtnShadow,
                   clBtnFace);
        DottedLine(Canvas, RECT{x + 1, middle, x + 9, middle + 1}, clBtnShadow, clBtnFace);
    }
}

void TFractalToolForm::LayerListDrawMargin(TObject *, int Index, const RECT &Rect, TOwnerDrawState State) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal || Index < 0 || Index >= fractal->GetLayers().Count())
        return;
    TLayer &layer = fractal->GetLayers().Items(Index);
    TCanvas &canvas = LayerList->Canvas();
    const int w = layer.GetThumbnailWidth(), h = layer.GetThumbnailHeight();
    const int x0 = Rect.left;
    // t centres the thumbnail and its frame in the row: (row height − h − 3) / 2, so a 40-high row
    // with a 32-high thumbnail gives top + 2. Only the margin around the frame is filled, and
    // DrawThumbnail fills the inside.
    const int t = Rect.top + (LayerList->ItemHeight() - h - 3) / 2;
    canvas.Brush().SetColor((State & ODS_SELECTED) ? clHighlight : clWindow);
    canvas.FillRect(RECT{x0, Rect.top, x0 + 2, Rect.bottom});
    canvas.FillRect(RECT{x0 + 2, Rect.top, x0 + w + 4, t});
    canvas.FillRect(RECT{x0 + 2, t + h + 2, x0 + w + 4, Rect.bottom});
    canvas.Brush().SetColor(clBlack);
    canvas.FrameRect(RECT{x0 + 2, t, x0 + w + 4, t + h + 2});
    layer.DrawThumbnail(canvas.Handle(), x0 + 3, t + 1);
}

void TFractalToolForm::LayerListDrawSeparator(TObject *, int Index, bool &Separator) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal)
        return;
    TLayerList &layers = fractal->GetLayers();
    // A separator goes under a row unless the next row is a mask, so a layer and its masks read as
    // one group; the last row always gets one.
    Separator = Index + 1 >= layers.Count() || !layers.Items(Index + 1).GetMask();
}

void TFractalToolForm::LayerListDrawText(TObject *, int Index, const RECT &Rect, TOwnerDrawState State,
                                         bool &DefaultDraw) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal || Index < 0 || Index >= fractal->GetLayers().Count())
        return;
    TLayerList &layers = fractal->GetLayers();
    // Rows head + 1 through head + masks are checked for a mask shown alone other than this row.
    // If there is none, the default drawing stays.
    const int head = fractal_tool::GroupHead(layers, Index);
    const int masks = fractal_tool::MaskCount(layers, head);
    bool otherMaskOnly = false;
    for (int i = head + 1; i <= head + masks; ++i)
        otherMaskOnly = otherMaskOnly || (i != Index && layers.Items(i).GetMaskOnly());
    if (!otherMaskOnly)
        return;
    // Another mask of the group is shown alone: the rest of the group is greyed.
    DefaultDraw = false;
    TCanvas &canvas = LayerList->Canvas();
    const bool selected = State & ODS_SELECTED;
    canvas.Brush().SetColor(selected ? clHighlight : clBtnHighlight);
    canvas.FillRect(Rect);
    canvas.Font().SetColor(clGrayText);
    SetBkMode(canvas.Handle(), TRANSPARENT);
    RECT text = Rect;
    text.left += 2;
    canvas.TextRect(text, layers.Items(Index).GetCaption(), DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// Renaming always applies to the active layer, which the list's selection follows, and the edit
// starts from its caption.
void TFractalToolForm::LayerListEditing(TObject *, std::string &Text, bool &Allow) {
    TInteractiveFractal *fractal = ActiveFractal();
    Allow = fractal != nullptr;
    if (fractal)
        Text = fractal->GetActiveLayer()->GetCaption();
}

// An empty name leaves the caption as it was.
void TFractalToolForm::LayerListEdited(TObject *, std::string &Text) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (fractal && !Text.empty())
        fractal->GetActiveLayer()->SetCaption(Text);
}

void TFractalToolForm::RenameClick(TObject *) {
    if (ActiveFractal())
        LayerList->BeginEdit();
}

bool TFractalToolForm::MoveLayer(int From, int To, bool Apply) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal)
        return false;
    // GetKeyState is negative while Ctrl is held, which turns the move into a copy. With Apply
    // false the move is only tested, which is how the drag-over decides whether to accept.
    const bool copy = GetKeyState(VK_CONTROL) < 0;
    return fractal_tool::MoveLayer(*fractal, From, To, Apply, copy);
}

// Only drags from this list are taken, and the cursor shows a copy only when the move is allowed
// and Ctrl is held.
void TFractalToolForm::LayerListDragOver(TObject *, TObject *Source, int X, int Y, TDragState, bool &Accept) {
    Accept = false;
    if (Source != LayerList)
        return;
    const int to = LayerList->ItemAtPos(Point(X, Y), true);
    Accept = MoveLayer(LayerList->ItemIndex(), to, false);
    LayerList->SetDragCursor(Accept && GetKeyState(VK_CONTROL) < 0 ? crDragCopy : crDrag);
}

void TFractalToolForm::LayerListDragDrop(TObject *, TObject *Source, int X, int Y) {
    if (Source != LayerList)
        return;
    MoveLayer(LayerList->ItemIndex(), LayerList->ItemAtPos(Point(X, Y), true), true);
}

void TFractalToolForm::LayerRemoveButtonDragOver(TObject *, TObject *Source, int, int, TDragState,
                                                 bool &Accept) {
    // The button accepts a row only while the list has more than one row, the same rule as
    // deleting.
    Accept = Source == LayerList && LayerList->Items().Count() > 1;
}

// The drop always deletes the active layer, which the dragged row's selection has made the one
// being dragged.
void TFractalToolForm::LayerRemoveButtonDragDrop(TObject *, TObject *Source, int, int) {
    if (Source == LayerList)
        DeleteLayerClick(this);
}

void TFractalToolForm::AddPredefinedLayout(TMenuItem &Menu) {
    // The first separator shows only while there are predefined items between the two.
    MakeItem(Menu, "-", "", "", TNotifyEvent())->SetVisible(false);
    MakeItem(Menu, "-", "", "", TNotifyEvent());
    MakeItem(Menu, "D&efine...", "",
             "Opens a dialog box that allows you to edit the list of predefined layers.",
             MakeNotifyEvent<&TFractalToolForm::LayerDefineItemClick>(this));
}

// Age belongs to the menu being updated and is handed to the hook together with it, along with the
// click handler for the items it makes.
void TFractalToolForm::UpdatePredefinedItems(TMenuItem &Menu, std::int64_t &Age) {
    const TPredefinedLayerHooks &hooks = PredefinedLayerHooks();
    if (hooks.UpdateMenu)
        hooks.UpdateMenu(Menu, Age, MakeNotifyEvent<&TFractalToolForm::PredefinedLayerClick>(this));
    // The last item is Define..., which AddPredefinedLayout puts at the end. It is enabled only
    // when there is an Edit hook and an active fractal.
    Menu.Items(Menu.Count() - 1)->SetEnabled(hooks.Edit != nullptr && ActiveFractal() != nullptr);
}

void TFractalToolForm::LayerMenuPopup(TObject *) {
    UpdatePredefinedItems(*AddItem, FListAddMenuAge);
}

void TFractalToolForm::LayerAddMenuPopup(TObject *) {
    UpdatePredefinedItems(LayerAddMenu->Items(), FAddMenuAge);
}

void TFractalToolForm::LayerDefineItemClick(TObject *) {
    if (PredefinedLayerHooks().Edit && ActiveFractal())
        PredefinedLayerHooks().Edit();
}

// Sender is the clicked predefined item, from which the hook reads the layer; a null result adds
// nothing.
void TFractalToolForm::PredefinedLayerClick(TObject *Sender) {
    TInteractiveFractal *fractal = ActiveFractal();
    auto *item = dynamic_cast<TMenuItem *>(Sender);
    const TPredefinedLayerHooks &hooks = PredefinedLayerHooks();
    if (!fractal || !item || !hooks.ReadLayer)
        return;
    std::unique_ptr<TLayer> layer = hooks.ReadLayer(*fractal, *item);
    if (!layer)
        return;
    const int a = fractal->GetActiveIndex();
    InChange(*fractal, WithoutAccelerator(item->Caption()), [&] {
        TLayer *inserted = layer.get();
        // A predefined mask goes just below the active layer, at a + 1, to mask it, while any
        // other layer goes above it, at a. The change is named by the item's caption without its
        // '&'.
        fractal->GetLayers().Insert(inserted->GetMask() ? a + 1 : a, std::move(layer));
        inserted->EndUpdate();
    });
}

// The copy gets the next free name after "Layer ".
void TFractalToolForm::DuplicateLayerClick(TObject *) {
    if (TInteractiveFractal *fractal = ActiveFractal())
        fractal->DuplicateLayer(fractal_tool::NextLayerName(fractal->GetLayers(), "Layer "));
}

void TFractalToolForm::DuplicateAsMaskClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal)
        return;
    // The copy becomes a mask and goes just below the active layer, so the active layer is the one
    // above that it masks.
    InChange(*fractal, "Duplicate as Mask", [&] {
        std::unique_ptr<TLayer> copy = fractal->CloneLayer(*fractal->GetActiveLayer());
        copy->SetCaption(fractal_tool::NextLayerName(fractal->GetLayers(), "Mask "));
        copy->SetMask(true);
        TLayer *inserted = copy.get();
        fractal->GetLayers().Insert(fractal->GetActiveIndex() + 1, std::move(copy));
        inserted->EndUpdate();
    });
}

void TFractalToolForm::DeleteLayerClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal || fractal->GetLayers().Count() <= 1)
        return;
    // After a deletion, the layer now at index 0 has its mask flag cleared, because the top layer
    // has nothing above it to mask.
    InChange(*fractal, std::string(), [&] {
        fractal->GetLayers().Delete(fractal->GetActiveIndex());
        fractal->GetLayers().Items(0).SetMask(false);
    });
}

void TFractalToolForm::MoveUpClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal)
        return;
    const int a = fractal->GetActiveIndex();
    // A mask at index 1 cannot rise to 0, because the top layer masks nothing; for any move the
    // active index follows the moved layer.
    if (a < 1 || (a == 1 && fractal->GetActiveLayer()->GetMask()))
        return;
    InChange(*fractal, std::string(), [&] {
        fractal->GetLayers().Move(a, a - 1);
        fractal->SetActiveLayer(a - 1);
    });
}

void TFractalToolForm::MoveDownClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal)
        return;
    const int a = fractal->GetActiveIndex();
    // The last layer cannot move down; otherwise it swaps with the layer below it and stays
    // active.
    if (a >= fractal->GetLayers().Count() - 1)
        return;
    InChange(*fractal, std::string(), [&] {
        fractal->GetLayers().Move(a, a + 1);
        fractal->SetActiveLayer(a + 1);
    });
}

void TFractalToolForm::VisibleClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    // A mask has no visibility of its own, so the toggle is skipped for it.
    if (fractal && !fractal->GetActiveLayer()->GetMask())
        fractal->GetActiveLayer()->SetVisible(!fractal->GetActiveLayer()->GetVisible());
}

void TFractalToolForm::EditableClick(TObject *) {
    if (TInteractiveFractal *fractal = ActiveFractal())
        fractal->GetActiveLayer()->SetEditable(!fractal->GetActiveLayer()->GetEditable());
}

void TFractalToolForm::TransparentClick(TObject *) {
    if (TInteractiveFractal *fractal = ActiveFractal())
        fractal->GetActiveLayer()->SetTransparent(!fractal->GetActiveLayer()->GetTransparent());
}

void TFractalToolForm::UseAsMaskClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    // When the toggle is refused, the refill puts back the check and down state that the click
    // changed.
    if (fractal && fractal->GetActiveIndex() >= 1)
        fractal->GetActiveLayer()->SetMask(!fractal->GetActiveLayer()->GetMask());
    else
        FillLayersTab();
}

void TFractalToolForm::MaskOnlyClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal || !fractal->GetActiveLayer()->GetMask()) {
        FillLayersTab();
        return;
    }
    // Only one mask in the whole document is shown alone: turning it on clears the flag on every
    // layer first, and turning it off clears only this one.
    TLayer &layer = *fractal->GetActiveLayer();
    InChange(*fractal, std::string(), [&] {
        if (!layer.GetMaskOnly()) {
            TLayerList &layers = fractal->GetLayers();
            for (int i = 0; i < layers.Count(); ++i)
                layers.Items(i).SetMaskOnly(false);
            layer.SetMaskOnly(true);
        } else {
            layer.SetMaskOnly(false);
        }
    });
}

void TFractalToolForm::CopyLayerClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal)
        return;
    TLayer &layer = *fractal->GetActiveLayer();
    // The layer's parameters are written as one entry named from its caption, with short file
    // names. The clipboard kind cbLayer is what enables Paste.
    TParWriter writer;
    layer.WriteParameters(writer, TLayer::wpShortFileName);
    writer.Finish();
    std::string text;
    writer.GetEntryText(TitleToName(layer.GetCaption()), false, text);
    if (TClipboardManager *clipboard = ClipboardManager())
        clipboard->SetText(text, cbLayer);
}

void TFractalToolForm::PasteLayerClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal)
        return;
    // The new layer starts as a copy of the active one, so that it has the document's wiring and
    // size; reading the clipboard's layer replaces its parameters.
    std::unique_ptr<TLayer> layer = fractal->CloneLayer(*fractal->GetActiveLayer());
    // Every path ends the clone's update: here before the reading error goes on, and otherwise
    // after insertion.
    try {
        auto reader = TCollectionParReader::CreateFromClipboard<TInteractiveParReader>();
        layer->LoadFromReader(*reader);
        reader->ShowWarnings();
    } catch (...) {
        layer->EndUpdate();
        throw;
    }
    // The pasted layer goes above the active one, at its index, as a normal layer rather than a
    // mask.
    InChange(*fractal, "Paste Layer", [&] {
        layer->SetMask(false);
        TLayer *inserted = layer.get();
        fractal->GetLayers().Insert(fractal->GetActiveIndex(), std::move(layer));
        inserted->EndUpdate();
    });
}

// Only Alt and Shift+Alt combinations with an active fractal are taken, and a press of Shift or
// Alt alone is ignored.
void TFractalToolForm::FormShortCut(WORD Key, TShiftState Shift, bool &Handled) {
    TInteractiveFractal *fractal = ActiveFractal();
    const TShiftState mods = Shift & (ssShift | ssCtrl | ssAlt);
    if (!fractal || (mods != (ssShift | ssAlt) && mods != ssAlt) || Key == VK_SHIFT || Key == VK_MENU)
        return;
    // Alt+Up and Alt+Down move the active layer with wrap-around: Up from 0 goes to n − 1, and
    // Down from n − 1 goes to 0. Other Alt keys are left unhandled.
    if (mods == ssAlt) {
        const int n = fractal->GetLayers().Count();
        const int a = fractal->GetActiveIndex();
        if (Key == VK_UP)
            fractal->SetActiveLayer(a >= 1 ? a - 1 : n - 1);
        else if (Key == VK_DOWN)
            fractal->SetActiveLayer(a < n - 1 ? a + 1 : 0);
        else
            return;
        Handled = true;
        return;
    }
    // Every Shift+Alt key counts as handled while a fractal window is active.
    TLayer &layer = *fractal->GetActiveLayer();
    // Left and Right step the opacity by 1, '0' sets 100 and '1' to '9' set 10 times the digit, so
    // '5' gives 50. Up and Down move the layer.
    switch (Key) {
    case VK_LEFT:
        SetOpacity(layer.GetOpacity() - 1);
        break;
    case VK_RIGHT:
        SetOpacity(layer.GetOpacity() + 1);
        break;
    case '0':
        SetOpacity(100);
        break;
    case VK_UP:
        MoveUpClick(this);
        break;
    case VK_DOWN:
        MoveDownClick(this);
        break;
    case 'M':
        if (LayerMergeInput->CanFocus())
            LayerMergeInput->SetFocus();
        break;
    default:
        if (Key >= '1' && Key <= '9') {
            SetOpacity(10 * (Key - '0'));
            break;
        }
        struct TKeyItem {
            WORD Key;
            TMenuItem *Item;
        };
        // Menu keys map to the context menu's items, and 'A' maps to Duplicate Layer, the first
        // child of Add.
        const TKeyItem items[] = {{'A', AddItem->Items(0)}, {'C', CopyItem},        {'D', DeleteItem},
                                  {'E', EditableItem},      {'F', VisibleItem},     {'K', UseAsMaskItem},
                                  {'O', MaskOnlyItem},      {'T', TransparentItem}, {'V', PasteItem}};
        // The refill first brings each item's Enabled state up to date, and only an enabled item
        // is clicked, so a shortcut follows the same rules as the menu.
        FillLayersTab();
        for (const TKeyItem &entry : items)
            if (entry.Key == Key && entry.Item->Enabled())
                entry.Item->Click();
        break;
    }
    Handled = true;
}

// =============================================================================================
// Image tab

fractal_tool::TSizeUnit TFractalToolForm::SizeUnit() {
    // A combo with no selection (-1) reads as unit 0.
    return static_cast<fractal_tool::TSizeUnit>(Clamp(ImgPixelUnitInput->ItemIndex(), 0, 2));
}

fractal_tool::TResolutionUnit TFractalToolForm::ResolutionUnit() {
    return static_cast<fractal_tool::TResolutionUnit>(Clamp(ImgResolutionUnitInput->ItemIndex(), 0, 1));
}

// Every control of the image group except the memory value follows whether a fractal is active.
void TFractalToolForm::FillImageTab() {
    TFillGuard filling(FFilling);
    TInteractiveFractal *fractal = ActiveFractal();
    TWinControl *group = ImgWidthInput->Parent();
    for (int i = 0; i < group->ControlCount(); ++i)
        if (group->Controls(i) != ImgMemoryValue)
            group->Controls(i)->SetEnabled(fractal != nullptr);
    if (!fractal) {
        for (TAdvComboBox *input : {ImgWidthInput, ImgHeightInput, ImgResolutionInput, ImgGammaInput})
            SetTextWhenDifferent(*input, "");
        ImgMemoryValue->SetCaption("");
        return;
    }
    // The resolution lets pixel sizes be shown in inches or centimetres.
    const long double resolution = fractal->GetResolution().GetValue();
    SetTextWhenDifferent(*ImgWidthInput, fractal_tool::SizeText(fractal->GetWidth(), SizeUnit(), resolution));
    SetTextWhenDifferent(*ImgHeightInput,
                         fractal_tool::SizeText(fractal->GetHeight(), SizeUnit(), resolution));
    SetTextWhenDifferent(*ImgResolutionInput,
                         fractal_tool::ResolutionText(fractal->GetResolution().GetText(), ResolutionUnit()));
    SetTextWhenDifferent(*ImgGammaInput, fractal->GetGamma().GetText());
    ImgMemoryValue->SetCaption(
        fractal_tool::MemoryText(fractal->GetWidth(), fractal->GetHeight(), fractal->GetLayers().Count()));
}

void TFractalToolForm::ImgUnitInputChange(TObject *) {
    FillImageTab();
}

// The check box is only read when a size is typed.
void TFractalToolForm::ImgAspectCheckClick(TObject *) {}

// Anything is accepted while no fractal is active. Otherwise the text must convert to 1 up to the
// limit in pixels, taken from the Fractal options or the fractal's defaults.
bool TFractalToolForm::SizeInputValid(TAdvComboBox &Input, bool Width) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal)
        return true;
    std::int32_t pixels = 0;
    if (!fractal_tool::ToPixels(Input.Text(), SizeUnit(), fractal->GetResolution().GetValue(), pixels))
        return false;
    TConfigManager *config = ConfigManager();
    const int limit =
        config && config->Fractal
            ? (Width ? config->Fractal->MaxWidth : config->Fractal->MaxHeight)
            : (Width ? TInteractiveFractal::DefaultMaxWidth : TInteractiveFractal::DefaultMaxHeight);
    return pixels > 0 && pixels <= limit;
}

void TFractalToolForm::ImgWidthInputValidate(TObject *, bool &Valid) {
    Valid = SizeInputValid(*ImgWidthInput, true);
}

void TFractalToolForm::ImgHeightInputValidate(TObject *, bool &Valid) {
    Valid = SizeInputValid(*ImgHeightInput, false);
}

void TFractalToolForm::ImgWidthInputInput(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    std::int32_t width = 0;
    // Input is applied whenever it converts; the limit is checked only by validation.
    if (FFilling || !fractal ||
        !fractal_tool::ToPixels(ImgWidthInput->Text(), SizeUnit(), fractal->GetResolution().GetValue(),
                                width))
        return;
    // With the aspect kept, the other side comes from AspectSide given the current height, the
    // current width and the new width, and both sides are set in one call.
    if (ImgAspectCheck->Checked())
        fractal->SetImageSize(width,
                              fractal_tool::AspectSide(fractal->GetHeight(), fractal->GetWidth(), width));
    else
        fractal->SetWidth(width);
}

void TFractalToolForm::ImgHeightInputInput(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    std::int32_t height = 0;
    if (FFilling || !fractal ||
        !fractal_tool::ToPixels(ImgHeightInput->Text(), SizeUnit(), fractal->GetResolution().GetValue(),
                                height))
        return;
    if (ImgAspectCheck->Checked())
        fractal->SetImageSize(fractal_tool::AspectSide(fractal->GetWidth(), fractal->GetHeight(), height),
                              height);
    else
        fractal->SetHeight(height);
}

void TFractalToolForm::ImgResolutionInputValidate(TObject *, bool &Valid) {
    // ResolutionInput yields the value as text per inch, which is the form the fractal stores, so
    // a value per centimetre is converted.
    std::string perInch;
    Valid = !ActiveFractal() ||
            fractal_tool::ResolutionInput(ImgResolutionInput->Text(), ResolutionUnit(), perInch);
}

void TFractalToolForm::ImgResolutionInputInput(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    std::string perInch;
    if (!FFilling && fractal &&
        fractal_tool::ResolutionInput(ImgResolutionInput->Text(), ResolutionUnit(), perInch))
        fractal->GetResolution().SetText(perInch);
}

void TFractalToolForm::ImgGammaInputValidate(TObject *, bool &Valid) {
    Valid = !ActiveFractal() || fractal_tool::GammaInputValid(ImgGammaInput->Text());
}

void TFractalToolForm::ImgGammaInputInput(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    // The gamma text is stored trimmed.
    if (!FFilling && fractal && fractal_tool::GammaInputValid(ImgGammaInput->Text()))
        fractal->GetGamma().SetText(Trim(ImgGammaInput->Text()));
}

// =============================================================================================
// History tab

void TFractalToolForm::FillHistoryTab() {
    // The thumbnail column is as wide and tall as the largest of the live snapshot and every
    // stored step bitmap, so all rows line up.
    TInteractiveFractal *fractal = ActiveFractal();
    HistoryList->SetEnabled(fractal != nullptr);
    if (!fractal) {
        for (TMenuItem *item : {HistoryUndoItem, HistoryRedoItem, HistoryClearItem})
            item->SetEnabled(false);
        HistoryList->Items().Clear();
        return;
    }
    THistoryList &history = fractal->GetHistory();
    HistoryUndoItem->SetEnabled(history.CanUndo());
    HistoryRedoItem->SetEnabled(history.CanRedo());
    HistoryClearItem->SetEnabled(history.GetCount() > 1);
    TUpdateManager &view = fractal->GetUpdateManager();
    FThumbWidth = view.GetSnapshotWidth();
    FThumbHeight = view.GetSnapshotHeight();
    for (int i = 0; i < history.GetCount(); ++i) {
        THistoryItem *step = history.GetItem(i);
        // A step may hold no data, or data whose bitmap is not a TBaseBitmap; such steps add
        // nothing to the size.
        auto *bitmap = step->Data ? dynamic_cast<TBaseBitmap *>(step->Data->Bitmap.get()) : nullptr;
        if (bitmap) {
            FThumbWidth = std::max(FThumbWidth, bitmap->Width());
            FThumbHeight = std::max(FThumbHeight, bitmap->Height());
        }
    }
    // The rows get the thumbnail height plus 5, but at least 23 scaled.
    const int rowHeight = std::max(FThumbHeight + 5, S(23));
    HistoryList->SetItemHeight(rowHeight);
    const int current = history.ItemIndex();
    TStrings &rows = HistoryList->Items();
    // With the same count the rows are only repainted. Otherwise empty rows are rebuilt, since the
    // drawing reads everything from the history, and the list scrolls to show the current step.
    if (rows.Count() == history.GetCount()) {
        HistoryList->Invalidate();
        HistoryList->SetItemIndex(current);
    } else {
        rows.BeginUpdate();
        rows.Clear();
        for (int i = 0; i < history.GetCount(); ++i)
            rows.Add("");
        rows.EndUpdate();
        HistoryList->SetItemIndex(current);
        HistoryList->SetTopIndex(
            fractal_tool::HistoryTopIndex(current, HistoryList->ClientHeight(), rowHeight));
    }
    PreviewTimer->SetEnabled(true);
}

// A step without a stored bitmap shows only a frame, except the current step, which draws the live
// view at the snapshot size.
void TFractalToolForm::DrawHistoryThumbnail(TCanvas &Canvas, int Index, const RECT &Row) {
    TInteractiveFractal *fractal = ActiveFractal();
    THistoryItem *step = fractal->GetHistory().GetItem(Index);
    const bool current = Index == fractal->GetHistory().ItemIndex();
    auto *bitmap = step->Data ? dynamic_cast<TBaseBitmap *>(step->Data->Bitmap.get()) : nullptr;
    TUpdateManager &view = fractal->GetUpdateManager();
    int w = bitmap ? bitmap->Width() : 0, h = bitmap ? bitmap->Height() : 0;
    if (current && !bitmap) {
        w = view.GetSnapshotWidth();
        h = view.GetSnapshotHeight();
    }
    // The thumbnail is centred in the column after 13 scaled pixels left for the arrow;
    // FThumbWidth 64 and w 48 give an offset of 8.
    const int left = Row.left + S(13) + (FThumbWidth - w) / 2;
    const int top = (Row.top + Row.bottom - h - 3) / 2;
    Canvas.Brush().SetColor(clBlack);
    Canvas.FrameRect(RECT{left, top, left + w + 2, top + h + 2});
    if (bitmap)
        bitmap->BlitTo(Canvas.Handle(), RECT{left + 1, top + 1, left + 1 + w, top + 1 + h}, 0, 0);
    else if (current)
        view.DrawTo(Canvas.Handle(), left + 1, top + 1);
}

void TFractalToolForm::HistoryListDrawItem(TWinControl *, int Index, RECT Rect, TOwnerDrawState State) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal || Index < 0 || Index >= fractal->GetHistory().GetCount())
        return;
    TCanvas &canvas = HistoryList->Canvas();
    const int current = fractal->GetHistory().ItemIndex();
    // Steps before the current one use the window colour, the current step the highlight, and
    // later steps, which can be redone, the button face.
    const TColor background = Index < current ? clWindow : Index == current ? clHighlight : clBtnFace;
    const TColor text = Index == current ? clHighlightText : clWindowText;
    canvas.Brush().SetColor(background);
    canvas.FillRect(Rect);
    if (Index == current) {
        // The current-step sign: a small arrow pointing at the thumbnail.
        const int middle = (Rect.top + Rect.bottom) / 2;
        canvas.Brush().SetColor(clHighlightText);
        canvas.Pen().SetColor(clHighlightText);
        canvas.Polygon({Point(Rect.left + 3, middle - 4), Point(Rect.left + 7, middle),
                        Point(Rect.left + 3, middle + 4)});
    }
    DrawHistoryThumbnail(canvas, Index, Rect);
    canvas.Font().Assign(HistoryList->Font());
    canvas.Font().SetColor(text);
    canvas.Font().SetStyle(Index == current ? TFontStyles(fsBold) : TFontStyles());
    SetBkMode(canvas.Handle(), TRANSPARENT);
    const int textHeight = canvas.TextHeight("Pg");
    const std::string caption = fractal->GetHistory().GetItem(Index)->Caption;
    // The text starts after the thumbnail column, its 15-pixel lead-in and a 6-pixel gap, and is
    // centred on the row.
    canvas.TextOut(Rect.left + FThumbWidth + S(15) + 6, (Rect.top + Rect.bottom - textHeight) / 2, caption);
    const RECT bottom{Rect.left, Rect.bottom - 1, Rect.right, Rect.bottom};
    // A dotted bottom line separates the rows; the current row gets one only when the list has
    // focus.
    if (Index != current)
        DottedLine(canvas, bottom, clWindowText, background);
    else if (State & ODS_FOCUS)
        DottedLine(canvas, bottom, clBlack, clHighlight);
}

// A click on another row moves the history to that step, and a click on the current row does
// nothing.
void TFractalToolForm::HistoryListClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    const int row = HistoryList->ItemIndex();
    if (fractal && row >= 0 && row < fractal->GetHistory().GetCount() &&
        row != fractal->GetHistory().ItemIndex())
        fractal->GetHistory().SetItemIndex(row);
}

// A right click refills the tab so the menu's items match the history, then shows the menu at the
// pointer in screen coordinates.
void TFractalToolForm::HistoryListMouseUp(TObject *, TMouseButton Button, TShiftState, int X, int Y) {
    if (Button != mbRight)
        return;
    FillHistoryTab();
    POINT point{X, Y};
    ::ClientToScreen(HistoryList->Handle(), &point);
    HistoryMenu->Popup(point.x, point.y);
}

void TFractalToolForm::HistoryUndoItemClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (fractal && fractal->GetHistory().CanUndo())
        fractal->GetHistory().Undo();
}

void TFractalToolForm::HistoryRedoItemClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (fractal && fractal->GetHistory().CanRedo())
        fractal->GetHistory().Redo();
}

void TFractalToolForm::HistoryClearItemClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (fractal && fractal->GetHistory().GetCount() > 1)
        fractal->ClearHistory();
}

// =============================================================================================
// Comments tab

void TFractalToolForm::FillCommentsTab() {
    // The credits are set inside BeginUpdate and EndUpdate; without a fractal the list is emptied
    // and greyed.
    TFillGuard filling(FFilling);
    TInteractiveFractal *fractal = ActiveFractal();
    const bool active = fractal != nullptr;
    for (TControl *control : std::initializer_list<TControl *>{ComResetCreditsButton, ComCopyrightButton,
                                                               ComResetCommentsButton, ComCommentsMemo})
        control->SetEnabled(active);
    ComCreditsList->BeginUpdate();
    if (fractal) {
        const int count = fractal->GetCreditCount();
        ComCreditsList->SetCount(count);
        for (int i = 0; i < count; ++i) {
            ComCreditsList->SetAuthor(i, fractal->GetCredit(i).Name);
            ComCreditsList->SetDate(i, DateToLongText(fractal->GetCredit(i).Date));
        }
        ComCreditsList->SetColor(clWindow);
        SetTextWhenDifferent(*ComCommentsMemo, fractal->GetComments());
    } else {
        ComCreditsList->SetCount(0);
        ComCreditsList->SetColor(clBtnFace);
        SetTextWhenDifferent(*ComCommentsMemo, "");
    }
    ComCreditsList->EndUpdate();
}

void TFractalToolForm::ComResetCreditsButtonClick(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    // The active fractal is read again after the modal question, rather than keeping the pointer
    // from before it.
    if (fractal && FractalMessageDialog(ResetCreditsQuestion, mtConfirmation, {mbYes, mbNo}) == mrYes)
        if (TInteractiveFractal *still = ActiveFractal())
            still->ResetCredits();
}

void TFractalToolForm::ComCopyrightButtonClick(TObject *) {
    TConfigManager *config = ConfigManager();
    if (config && config->Fractal)
        ComCommentsMemo->SetSelText(config->Fractal->GetCopyright());
}

void TFractalToolForm::ComResetCommentsButtonClick(TObject *) {
    if (TInteractiveFractal *fractal = ActiveFractal())
        fractal->ResetComments();
}

// The comments are written only when they differ, so filling the memo with the same text makes no
// change.
void TFractalToolForm::ComCommentsMemoChange(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!FFilling && fractal && fractal->GetComments() != ComCommentsMemo->Text())
        fractal->SetComments(ComCommentsMemo->Text());
}

// FCreditsHeight keeps the clamped size for FitCredits and for saving on close.
void TFractalToolForm::ComSplitterCanResize(TObject *, int &NewSize, bool &Accept) {
    // The credits keep at least a few rows, and the comments keep room for the memo beside its
    // two buttons.
    const int most = std::max(S(55), CommentsTab->ClientHeight() - S(80));
    NewSize = Clamp(NewSize, S(55), most);
    Accept = true;
    FCreditsHeight = NewSize;
}
