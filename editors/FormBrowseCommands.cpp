// The browser window's commands: its menus, tool bar and status, the clipboard of files and
// entries, delete, rename and new, the settings, and the modal select and save modes.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>

#include "AdvCtrls.h"
#include "BrowseClipboard.h"
#include "BrowseDrop.h"
#include "BrowseFiles.h"
#include "Buttons.h"
#include "ComCtrls.h"
#include "CompEntries.h"
#include "CompFileManager.h"
#include "ExtCtrls.h"
#include "FileHistory.h"
#include "FormBrowse.h"
#include "FormFindEntries.h"
#include "FormFractalStartup.h"
#include "FormMain.h"
#include "FracClipboard.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "HelpHandler.h"
#include "FracFiles.h"
#include "FracGradient.h"
#include "Menus.h"
#include "PostedCalls.h"
#include "StdCtrls.h"

namespace {

// Menu group indices: the browser's File menu takes the place of the main window's.
constexpr int FileGroup = 1, EditGroup = 2, ViewGroup = 3;

// The order matches the popup's New file items, and NewFileClick indexes this array by the clicked
// item's Tag, 0 to 4. NewFile derives each template's kind from its extension through KindOfFile.
const char *const NewFileTemplates[] = {"New Parameter File.opr", "New Gradient File.ogr",
                                        "New Transformation File.oxf", "New Fractal Formula File.ofm",
                                        "New Coloring Algorithm File.ocl"};

// Builds one menu item with its caption, a shortcut parsed from text, a status hint and a Tag,
// hooks the click handler and appends the item to Parent. The item is returned so callers can keep
// it for later enabling or checking. Tag defaults to 0 and carries the file kind, view style or
// template index for handlers that share one click event.
TMenuItem *AddItem(TMenuItem &Parent, const std::string &Caption, const std::string &ShortCut,
                   const std::string &Hint, TNotifyEvent Click, int Tag = 0) {
    auto *item = new TMenuItem(nullptr);
    item->SetCaption(Caption);
    item->SetShortCut(TextToShortCut(ShortCut));
    item->SetHint(Hint);
    item->SetTag(Tag);
    item->OnClick = Click;
    Parent.Add(item);
    return item;
}

// A caption of a single hyphen is the menu convention for a separator line, so the item gets no
// handler.
void AddSeparator(TMenuItem &Parent) {
    auto *item = new TMenuItem(nullptr);
    item->SetCaption("-");
    Parent.Add(item);
}

// GetModuleFileNameA with a null module gives the running executable's full path, and only its
// folder part is returned. ValidateSave prefixes relative file names with it.
std::string ProgramFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return ExtractFilePath(path);
}

// Gives null when no configuration manager exists or it holds no browser settings, and every
// caller checks for that before use.
TBrowserConfiguration *BrowserSettings() {
    TConfigManager *config = ConfigManager();
    return config ? config->Browser.get() : nullptr;
}

} // namespace

// The default folder of a kind, with a trailing backslash; empty when none is set.
std::string BrowseDefaultFolder(std::uint8_t Kind) {
    const TConfigManager *config = ConfigManager();
    if (!config || !config->Folder)
        return {};
    std::string folder;
    // bkAll uses the Open folder, and every kind not listed here falls to the Formula folder. With
    // no configuration or no folder settings the function has already returned empty.
    switch (Kind) {
    case bkFractal:
        folder = config->Folder->Fractal;
        break;
    case bkParameters:
        folder = config->Folder->Parameter;
        break;
    case bkGradient:
        folder = config->Folder->Gradient;
        break;
    case bkAll:
        folder = config->Folder->Open;
        break;
    default:
        folder = config->Folder->Formula;
        break;
    }
    // The backslash is added only to a non-empty folder, so an unset folder stays empty rather
    // than becoming a lone backslash.
    return folder.empty() ? folder : AddTrailingBackslash(folder);
}

// =============================================================================================
// Menus and tool bar

void TBrowseForm::CreateMenus() {
    // The main menu is built in every mode but becomes the menu bar only in normal mode, at the
    // end of this method. Modal windows still keep its items so that FormShortCut can match their
    // shortcuts.
    MainMenu = new TMainMenu(this);
    FileMenu = new TMenuItem(nullptr);
    FileMenu->SetCaption("&File");
    FileMenu->SetGroupIndex(FileGroup);
    MainMenu->Items().Add(FileMenu);
    auto *newItem = new TMenuItem(nullptr);
    newItem->SetCaption("&New");
    FileMenu->Add(newItem);
    AddItem(*newItem, "&Fractal", "Ctrl+N", "Creates a new fractal.",
            MakeNotifyEvent<&TBrowseForm::NewFractalClick>(this));
    AddItem(*FileMenu, "&Open...", "Ctrl+O", "Opens an existing document.",
            MakeNotifyEvent<&TBrowseForm::OpenClick>(this));
    AddItem(*FileMenu, "&Close", "Ctrl+F4", "Closes the browser.",
            MakeNotifyEvent<&TBrowseForm::CloseClick>(this));
    AddItem(*FileMenu, "&Browse...", "Ctrl+B", "Opens a browser window to open and organize your documents.",
            MakeNotifyEvent<&TBrowseForm::BrowseClick>(this));
    AddSeparator(*FileMenu);
    AddItem(*FileMenu, "E&xit", "Alt+F4", "Closes Orbisk Vantel.",
            MakeNotifyEvent<&TBrowseForm::ExitClick>(this));

    EditMenu = new TMenuItem(nullptr);
    EditMenu->SetCaption("&Edit");
    EditMenu->SetGroupIndex(EditGroup);
    MainMenu->Items().Add(EditMenu);
    CutItem = AddItem(*EditMenu, "Cu&t", "Ctrl+X", "Moves the selected items to the Clipboard.",
                      MakeNotifyEvent<&TBrowseForm::CutClick>(this));
    CopyItem = AddItem(*EditMenu, "&Copy", "Ctrl+C", "Copies the selected items to the Clipboard.",
                       MakeNotifyEvent<&TBrowseForm::CopyClick>(this));
    PasteItem = AddItem(*EditMenu, "&Paste", "Ctrl+V", "Inserts the items of the Clipboard.",
                        MakeNotifyEvent<&TBrowseForm::PasteClick>(this));
    DeleteItem = AddItem(*EditMenu, "&Delete", "Ctrl+Del", "Deletes the selected items.",
                         MakeNotifyEvent<&TBrowseForm::DeleteClick>(this));
    RenameItem = AddItem(*EditMenu, "&Rename", "F2", "Renames the selected item.",
                         MakeNotifyEvent<&TBrowseForm::RenameClick>(this));
    AddSeparator(*EditMenu);
    AddItem(*EditMenu, "Select &All", "Ctrl+A", "Selects all items.",
            MakeNotifyEvent<&TBrowseForm::SelectAllClick>(this));
    AddItem(*EditMenu, "&Invert Selection", "Ctrl+I", "Reverses the selection.",
            MakeNotifyEvent<&TBrowseForm::InvertSelectionClick>(this));
    AddSeparator(*EditMenu);
    FindEntriesItem = AddItem(*EditMenu, "Find &Entries...", "Ctrl+F",
                              "Finds entries by their title, comments or author.",
                              MakeNotifyEvent<&TBrowseForm::FindEntriesClick>(this));

    ViewMenu = new TMenuItem(nullptr);
    ViewMenu->SetCaption("&View");
    ViewMenu->SetGroupIndex(ViewGroup);
    MainMenu->Items().Add(ViewMenu);
    auto *types = new TMenuItem(nullptr);
    types->SetCaption("File &Types");
    ViewMenu->Add(types);
    // One radio item per kind from bkAll through bkColoring. The Tag carries the kind, so
    // FileTypeClick passes it straight to SetFileKind, and FileTypeItems is indexed by the kind
    // value.
    for (std::uint8_t kind = bkAll; kind <= bkColoring; ++kind) {
        FileTypeItems[kind] = AddItem(*types, KindFilterName(kind), "", "Shows files of this kind.",
                                      MakeNotifyEvent<&TBrowseForm::FileTypeClick>(this), kind);
        FileTypeItems[kind]->SetRadioItem(true);
    }
    AddSeparator(*ViewMenu);
    const char *const styles[] = {"Lar&ge Icons", "S&mall Icons", "&List", "&Details"};
    // Four styles whose Tag, 0 to 3, is the index SetViewStyle maps to icon, small icon, list and
    // report. SetViewStyle also checks the matching item here.
    for (int style = 0; style < 4; ++style) {
        ViewStyleItems[style] = AddItem(*ViewMenu, styles[style], "", "Changes how the items are shown.",
                                        MakeNotifyEvent<&TBrowseForm::ViewStyleClick>(this), style);
        ViewStyleItems[style]->SetRadioItem(true);
    }
    AddSeparator(*ViewMenu);
    LibraryOnlyItem =
        AddItem(*ViewMenu, "Library &Only", "Ctrl+L", "Shows only the library of the files shown.",
                MakeNotifyEvent<&TBrowseForm::LibraryOnlyClick>(this));
    AddItem(*ViewMenu, "&Refresh", "F5", "Reads the folders again.",
            MakeNotifyEvent<&TBrowseForm::RefreshClick>(this));

    // One popup menu serves both the list and the tree. Its OnPopup refreshes enabling first, so
    // its items follow whichever control has focus when it opens.
    PopupMenu = new TPopupMenu(this);
    TMenuItem &popup = PopupMenu->Items();
    PopupCutItem = AddItem(popup, "Cu&t", "Ctrl+X", "", MakeNotifyEvent<&TBrowseForm::CutClick>(this));
    PopupCopyItem = AddItem(popup, "&Copy", "Ctrl+C", "", MakeNotifyEvent<&TBrowseForm::CopyClick>(this));
    PopupPasteItem = AddItem(popup, "&Paste", "Ctrl+V", "", MakeNotifyEvent<&TBrowseForm::PasteClick>(this));
    AddSeparator(popup);
    PopupDeleteItem =
        AddItem(popup, "&Delete", "Ctrl+Del", "", MakeNotifyEvent<&TBrowseForm::DeleteClick>(this));
    PopupRenameItem = AddItem(popup, "&Rename", "F2", "", MakeNotifyEvent<&TBrowseForm::RenameClick>(this));
    AddSeparator(popup);
    auto *popupNew = new TMenuItem(nullptr);
    popupNew->SetCaption("&New");
    popup.Add(popupNew);
    AddItem(*popupNew, "&Folder", "", "", MakeNotifyEvent<&TBrowseForm::NewFolderClick>(this));
    AddSeparator(*popupNew);
    const char *const fileItems[] = {"&Parameter File", "&Gradient File", "&Transformation File",
                                     "Fractal F&ormula File", "&Coloring Algorithm File"};
    // Tags 0 to 4 index NewFileTemplates in NewFileClick, so this caption order must stay in step
    // with that array.
    for (int i = 0; i < 5; ++i)
        AddItem(*popupNew, fileItems[i], "", "", MakeNotifyEvent<&TBrowseForm::NewFileClick>(this), i);
    PopupMenu->OnPopup = MakeNotifyEvent<&TBrowseForm::PopupMenuPopup>(this);
    List->SetPopupMenu(PopupMenu);
    Tree->SetPopupMenu(PopupMenu);
    // Modal modes get no menu bar, and their shortcuts are matched by hand in FormShortCut.
    if (FMode == bmNormal)
        SetMenu(MainMenu);
}

namespace {

// Buttons without pictures show their caption, so they are as wide as it needs.
int BarButtonWidth(const char *Caption) {
    // The width depends only on caption length: "Copy" gives 8 + 6 × 4 = 32 pixels and "Library"
    // gives 8 + 6 × 7 = 50. That lets CreateLocationButtons sum the widths before any button
    // exists.
    return 8 + 6 * static_cast<int>(std::string(Caption).size());
}

} // namespace

// Maps each button to its caption, its "short|long" hint and its click handler. Buttons whose
// enabled state changes later also get the address of the member that will hold them, and nullptr
// marks buttons that stay enabled. The final return gives an empty entry for values outside the
// switch.
TBrowseForm::TBarButtonInfo TBrowseForm::BarButtonInfo(TBarButton Which) {
    switch (Which) {
    case bbNew:
        return {"New", "New Fractal (Ctrl+N)|Creates a new fractal.",
                MakeNotifyEvent<&TBrowseForm::NewFractalClick>(this), nullptr};
    case bbOpen:
        return {"Open", "Open (Ctrl+O)|Opens an existing document.",
                MakeNotifyEvent<&TBrowseForm::OpenClick>(this), nullptr};
    case bbBrowse:
        return {"Browse", "Browse (Ctrl+B)|Opens a browser window.",
                MakeNotifyEvent<&TBrowseForm::BrowseClick>(this), nullptr};
    case bbCut:
        return {"Cut", "Cut (Ctrl+X)|Moves the selected items to the Clipboard.",
                MakeNotifyEvent<&TBrowseForm::CutClick>(this), &CutButton};
    case bbCopy:
        return {"Copy", "Copy (Ctrl+C)|Copies the selected items to the Clipboard.",
                MakeNotifyEvent<&TBrowseForm::CopyClick>(this), &CopyButton};
    case bbPaste:
        return {"Paste", "Paste (Ctrl+V)|Inserts the items of the Clipboard.",
                MakeNotifyEvent<&TBrowseForm::PasteClick>(this), &PasteButton};
    case bbDelete:
        return {"Delete", "Delete (Del)|Deletes the selected items.",
                MakeNotifyEvent<&TBrowseForm::DeleteClick>(this), &DeleteButton};
    case bbUp:
        return {"Up", "Up One Level (Backspace)|Shows the folder that holds this one.",
                MakeNotifyEvent<&TBrowseForm::UpClick>(this), &UpButton};
    case bbLibraryOnly:
        return {"Library", "Library Only (Ctrl+L)|Shows only the library of the files shown.",
                MakeNotifyEvent<&TBrowseForm::LibraryOnlyClick>(this), &LibraryOnlyButton};
    case bbFindEntries:
        return {"Find", "Find Entries (Ctrl+F)|Finds entries by their title, comments or author.",
                MakeNotifyEvent<&TBrowseForm::FindEntriesClick>(this), &FindEntriesButton};
    case bbHelp:
        return {"Help", "Help (F1)|Shows the help page of this window.",
                MakeNotifyEvent<&TBrowseForm::HelpClick>(this), nullptr};
    }
    return {"", "", TNotifyEvent(), nullptr};
}

// Creates the given buttons left to right, starting at Left, each 3 pixels from the top and 22
// high. It returns the x just past the last button so callers can place further controls there.
// For example, starting at 4 with New (26) and Open (32) returns 62.
int TBrowseForm::AddBarButtons(TWinControl &Bar, std::initializer_list<TBarButton> Buttons, int Left,
                               TAnchors Anchors) {
    for (TBarButton which : Buttons) {
        const TBarButtonInfo info = BarButtonInfo(which);
        auto *button = new TAdvSpeedButton(&Bar);
        button->SetParent(&Bar);
        button->SetFlat(true);
        button->SetCaption(info.Caption);
        button->SetBounds(Left, 3, BarButtonWidth(info.Caption), 22);
        button->SetAnchors(Anchors);
        button->SetHint(info.Hint);
        button->SetShowHint(true);
        button->OnClick = info.Click;
        // Only buttons with a slot in BarButtonInfo are stored, and that is how UpdateCommands
        // finds them.
        if (info.Button)
            *info.Button = button;
        Left += button->Width();
    }
    // Library Only stays down while it is on.
    if (LibraryOnlyButton) {
        // A non-zero group index together with AllowAllUp lets the button toggle up and down on
        // its own. This runs after every call, whichever set of buttons was just created.
        LibraryOnlyButton->SetGroupIndex(1);
        LibraryOnlyButton->SetAllowAllUp(true);
    }
    return Left;
}

void TBrowseForm::CreateToolBar() {
    ToolBar->SetBevelOuter(bvNone);
    ToolBar->SetBounds(12, 4, 0, 28);
    // The ten buttons add up to 344 pixels, so from 4 this returns 348 and the combo box starts at
    // 352.
    int left = AddBarButtons(*ToolBar,
                             {bbNew, bbOpen, bbBrowse, bbCut, bbCopy, bbPaste, bbDelete, bbUp, bbLibraryOnly, bbFindEntries},
                             4, akLeft | akTop);
    FileTypeInput = new TComboBox(this);
    FileTypeInput->SetParent(ToolBar);
    FileTypeInput->SetStyle(csDropDownList);
    FileTypeInput->SetBounds(left + 4, 3, 150, 21);
    // Items are added in kind order from bkAll, and FileTypeInputChange passes the selected index
    // back on as the kind.
    for (std::uint8_t kind = bkAll; kind <= bkColoring; ++kind)
        FileTypeInput->Items().Add(KindFilterName(kind));
    // The index is capped at bkColoring, so an FFileKind above that still selects an existing
    // item.
    FileTypeInput->SetItemIndex(std::min<int>(FFileKind, bkColoring));
    FileTypeInput->SetHint("File Types (Ctrl+T)|Chooses the kind of files shown.");
    FileTypeInput->SetShowHint(true);
    FileTypeInput->OnSelect = MakeNotifyEvent<&TBrowseForm::FileTypeInputChange>(this);
    // This covers the combo's 150 pixels, its 4-pixel gap and 4 more. With the example above the
    // tool bar becomes 510 wide.
    left += 158;
    ToolBar->SetWidth(left + 4);
}

int TBrowseForm::CreateLocationButtons() {
    // The modal window has no tool bar of the main window: these stand in for its buttons and
    // follow the same enabling rules.
    const std::initializer_list<TBarButton> buttons = {bbUp,    bbLibraryOnly, bbCut,         bbCopy,
                                                       bbPaste, bbDelete,      bbFindEntries, bbHelp};
    // Widths are summed first so the buttons can be right-aligned. Up 20, Library 50, Cut 26, Copy
    // 32, Paste 38, Delete 44, Find 32 and Help 32 give 274, so on a 600-pixel panel they start at
    // 600 − 274 − 4 = 322. The returned left edge tells the caller where the location controls
    // must end.
    int width = 0;
    for (TBarButton which : buttons)
        width += BarButtonWidth(BarButtonInfo(which).Caption);
    const int left = LocationPanel->ClientWidth() - width - 4;
    // Right anchors keep the group at the panel's right edge when the window is resized.
    AddBarButtons(*LocationPanel, buttons, left, akTop | akRight);
    return left;
}

void TBrowseForm::HelpClick(TObject *) {
    ShowHelp();
}

// Builds the bottom panel of the modal modes. Save mode adds title and file name inputs with their
// labels, plus check boxes for formulas, color and opacity, so the panel is 88 high instead of 36.
void TBrowseForm::CreateModalPanel() {
    ModalPanel = new TPanel(this);
    ModalPanel->SetParent(this);
    ModalPanel->SetAlign(alBottom);
    ModalPanel->SetBevelOuter(bvNone);
    const bool save = FMode == bmSave;
    ModalPanel->SetHeight(save ? 88 : 36);
    int top = 6;
    if (save) {
        auto *titleLabel = new TLabel(this);
        titleLabel->SetParent(ModalPanel);
        titleLabel->SetCaption("&Title:");
        titleLabel->SetBounds(8, top + 3, 64, 16);
        TitleInput = new TEdit(this);
        TitleInput->SetParent(ModalPanel);
        TitleInput->SetBounds(76, top, 300, 21);
        // Both inputs share FileInputChange, which keeps FTitle and the OK caption in step with
        // what is typed.
        TitleInput->OnChange = MakeNotifyEvent<&TBrowseForm::FileInputChange>(this);
        // SetFocusControl lets the label's accelerator key move focus to its input.
        titleLabel->SetFocusControl(TitleInput);
        auto *nameLabel = new TLabel(this);
        nameLabel->SetParent(ModalPanel);
        nameLabel->SetCaption("File &name:");
        nameLabel->SetBounds(8, top + 30, 64, 16);
        FileNameInput = new TEdit(this);
        FileNameInput->SetParent(ModalPanel);
        FileNameInput->SetBounds(76, top + 27, 300, 21);
        FileNameInput->OnChange = MakeNotifyEvent<&TBrowseForm::FileInputChange>(this);
        nameLabel->SetFocusControl(FileNameInput);
        SaveFormulasBox = new TCheckBox(this);
        SaveFormulasBox->SetParent(ModalPanel);
        SaveFormulasBox->SetCaption("Save &Formulas");
        SaveFormulasBox->SetBounds(76, top + 56, 120, 18);
        SaveColorBox = new TCheckBox(this);
        SaveColorBox->SetParent(ModalPanel);
        SaveColorBox->SetCaption("Save &Color");
        SaveColorBox->SetBounds(76, top + 56, 100, 18);
        // Color and opacity start checked, and ValidateSave refuses a gradient save with both
        // cleared.
        SaveColorBox->SetChecked(true);
        SaveOpacityBox = new TCheckBox(this);
        SaveOpacityBox->SetParent(ModalPanel);
        SaveOpacityBox->SetCaption("Save &Opacity");
        SaveOpacityBox->SetBounds(186, top + 56, 110, 18);
        SaveOpacityBox->SetChecked(true);
    }
    OKButton = new TButton(this);
    OKButton->SetParent(ModalPanel);
    // The OK button goes through OKClick to OpenSelection; only Cancel closes the window directly,
    // through its modal result.
    OKButton->SetCaption(save ? "Save" : "Open");
    // Default and Cancel make Enter and Escape press these buttons. FormShortCut takes Enter first
    // when the location box has focus, or the tree outside save mode.
    OKButton->SetDefault(true);
    OKButton->OnClick = MakeNotifyEvent<&TBrowseForm::OKClick>(this);
    CancelButton = new TButton(this);
    CancelButton->SetParent(ModalPanel);
    CancelButton->SetCaption("Cancel");
    CancelButton->SetCancel(true);
    CancelButton->SetModalResult(mrCancel);
    const int width = ClientWidth();
    // Each button is 75 wide. With a client width of 500, OK spans 341 to 416 and Cancel 421 to
    // 496, leaving a 5-pixel gap and a 4-pixel margin that the right anchors keep on resize.
    OKButton->SetBounds(width - 159, top, 75, 25);
    CancelButton->SetBounds(width - 79, top, 75, 25);
    OKButton->SetAnchors(akTop | akRight);
    CancelButton->SetAnchors(akTop | akRight);
}

// =============================================================================================
// Settings

void TBrowseForm::ApplySettings() {
    // Only the normal window reads the shared browser settings; modal windows use
    // LoadModalSettings instead.
    const TBrowserConfiguration *settings = BrowserSettings();
    if (!settings || FMode != bmNormal)
        return;
    // FLoading stays set while controls are resized and the view changes. StoreSettings returns
    // while it is set, so half-applied values are never written back.
    FLoading = true;
    // Zero or negative stored sizes are skipped. Positive ones are raised to at least 200 for the
    // window and 30 for each panel, so a stored 10 becomes 30.
    if (settings->Width > 0 && settings->Height > 0)
        SetClientSize(std::max(200, settings->Width), std::max(200, settings->Height));
    if (settings->TreePanelWidth > 0)
        Tree->SetWidth(std::max(30, settings->TreePanelWidth));
    if (settings->BottomPanelHeight > 0)
        BottomPanel->SetHeight(std::max(30, settings->BottomPanelHeight));
    if (settings->PreviewPanelWidth > 0)
        Display->SetWidth(std::max(30, settings->PreviewPanelWidth));
    // Stored values are capped: a file kind above bkColoring becomes bkColoring, and a view style
    // above 3 becomes 3, the details view.
    FFileKind = std::min<std::uint8_t>(settings->VisibleFiles, bkColoring);
    // The library folder follows the kind's default folder, which may be empty.
    FLibraryFolder = BrowseDefaultFolder(FFileKind);
    FLibraryOnly = settings->LibraryOnly;
    ShowLibraryOnly();
    SetViewStyle(std::min<std::uint8_t>(settings->ViewStyle, 3));
    FLoading = false;
}

namespace {

// Section name under which both select and save windows keep their placement, panel sizes, library
// flag and view style.
constexpr const char *ModalFormName = "ModalBrowseForm";

} // namespace

void TBrowseForm::LoadModalSettings() {
    TConfigManager *config = ConfigManager();
    if (!config)
        return;
    // Centred on the screen until a placement was stored.
    HandleNeeded();
    // The handle is needed before a placement can be applied. When one is loaded the position
    // switches to poDesigned, so the form keeps that placement instead of being centred.
    if (config->LoadWindowPlacement(Handle(), ModalFormName, true))
        SetPosition(poDesigned);
    // Each size defaults to the control's current size and is raised to at least 30.
    Tree->SetWidth(std::max(30, config->ReadFormInteger(ModalFormName, "TreeWidth", Tree->Width())));
    Display->SetWidth(
        std::max(30, config->ReadFormInteger(ModalFormName, "PreviewPanelWidth", Display->Width())));
    BottomPanel->SetHeight(
        std::max(30, config->ReadFormInteger(ModalFormName, "BottomHeight", BottomPanel->Height())));
    // Library Only defaults to on. The view style defaults to 3, details, and any stored value is
    // clamped to 0–3.
    FLibraryOnly = config->ReadFormBool(ModalFormName, "LibraryOnly", true);
    ShowLibraryOnly();
    SetViewStyle(
        static_cast<std::uint8_t>(std::clamp(config->ReadFormInteger(ModalFormName, "ViewStyle", 3), 0, 3)));
}

// Writes back what LoadModalSettings reads. RunModalBrowser calls it after the dialog closes,
// whether it was accepted or cancelled.
void TBrowseForm::StoreModalSettings() {
    TConfigManager *config = ConfigManager();
    if (!config || FMode == bmNormal)
        return;
    // The placement is saved only if the window ever got a handle.
    if (HandleAllocated())
        config->SaveWindowPlacement(Handle(), ModalFormName, true);
    config->WriteFormInteger(ModalFormName, "TreeWidth", Tree->Width());
    config->WriteFormInteger(ModalFormName, "PreviewPanelWidth", Display->Width());
    config->WriteFormInteger(ModalFormName, "BottomHeight", BottomPanel->Height());
    config->WriteFormBool(ModalFormName, "LibraryOnly", FLibraryOnly);
    config->WriteFormInteger(ModalFormName, "ViewStyle", FViewStyle);
    // Column widths and sorting go into the browser settings through StoreColumns.
    StoreColumns();
}

void TBrowseForm::StoreSettings() {
    TBrowserConfiguration *settings = BrowserSettings();
    // Skipped while ApplySettings is running, so partly applied values are not saved.
    if (!settings || FMode != bmNormal || FLoading)
        return;
    settings->Width = ClientWidth();
    settings->Height = ClientHeight();
    settings->TreePanelWidth = Tree->Width();
    settings->BottomPanelHeight = BottomPanel->Height();
    settings->PreviewPanelWidth = Display->Width();
    settings->VisibleFiles = FFileKind;
    settings->LibraryOnly = FLibraryOnly;
    settings->ViewStyle = FViewStyle;
    // ":" marks the location as reset while the tree is rebuilt, as Refresh, DeleteSelection and
    // TreeEdited do, so it is never stored as the last location.
    if (FLocation != ":")
        settings->LastLocation = FLocation;
}

void TBrowseForm::StoreColumns() {
    TBrowserConfiguration *settings = BrowserSettings();
    // bcNothing means no list is shown, so there are no columns to store.
    if (!settings || FContent == bcNothing)
        return;
    std::vector<int> widths;
    // Stores only as many widths as both FColumnCount and the list's real column count allow, so a
    // list with fewer columns stores fewer widths.
    for (int i = 0; i < FColumnCount && i < List->ColumnCount(); ++i)
        widths.push_back(List->ColumnWidth(i));
    // The layout is stored per mode and per content, together with the sort column and its
    // direction.
    settings->SaveColumns(FMode, FContent, FSortAscending, FSortColumn, widths);
}

void TBrowseForm::LoadColumns(std::vector<int> &Widths) {
    // Defaults come first: the first column, sorted ascending. The settings may override them and
    // fill Widths.
    FSortColumn = 0;
    FSortAscending = true;
    if (TBrowserConfiguration *settings = BrowserSettings())
        settings->LoadColumns(FMode, FContent, FSortAscending, FSortColumn, Widths);
    // A stored sort column beyond the loaded widths falls back to 0; with 4 widths, a stored
    // column 6 becomes 0.
    if (FSortColumn < 0 || FSortColumn >= int(Widths.size()))
        FSortColumn = 0;
}

// Settings and columns are stored on every close. Only the normal window reports itself closed to
// the file history and frees itself with caFree; modal forms are held by the unique_ptr of the
// function that created them.
void TBrowseForm::FormClose(TObject *, TCloseAction &Action) {
    StoreSettings();
    StoreColumns();
    if (FMode == bmNormal) {
        if (FileHistoryManager())
            FileHistoryManager()->DocumentClosed(this, -1);
        Action = caFree;
    }
}

void TBrowseForm::SetViewStyle(std::uint8_t Style) {
    // Styles above 3 are ignored and leave the view unchanged.
    if (Style > 3)
        return;
    FViewStyle = Style;
    // The index order matches the View menu items and the stored ViewStyle values.
    static const TViewStyle styles[] = {vsIcon, vsSmallIcon, vsList, vsReport};
    List->SetViewStyle(styles[Style]);
    for (int i = 0; i < 4; ++i)
        if (ViewStyleItems[i])
            ViewStyleItems[i]->SetChecked(i == Style);
}

// FTitle is kept even where no title input exists, which is every mode but save.
void TBrowseForm::SetTitle(const std::string &Text) {
    FTitle = Text;
    if (TitleInput)
        TitleInput->SetText(Text);
}

void TBrowseForm::ShowHelp() {
    HelpJump("Html/browsers/browsers.html");
}

// =============================================================================================
// Status

void TBrowseForm::UpdateStatusBar() {
    // Adds two panels, 160 and 240 wide, which UpdateStatus fills with the item text and the size
    // text.
    TStatusBar *bar = GetStatusBar();
    if (!bar)
        return;
    bar->AddPanel("", 160);
    bar->AddPanel("", 240);
    UpdateStatus();
}

void TBrowseForm::UpdateStatus() {
    TStatusBar *bar = GetStatusBar();
    // There is nothing to write before UpdateStatusBar has added both panels.
    if (!bar || bar->PanelCount() < 2)
        return;
    // Collects the sizes of the selected rows, or of all rows when none is selected, taken from
    // each row's PrimaryValue.
    const std::vector<int> rows = SelectedRows();
    std::vector<std::int64_t> sizes;
    for (int i = 0; i < FItems->Count(); ++i)
        if (rows.empty() || std::find(rows.begin(), rows.end(), i) != rows.end())
            sizes.push_back(static_cast<std::int64_t>(FItems->Item(i).PrimaryValue));
    // A value of -1 tells BrowseStatusTexts there is no free space to show. Free space is read
    // only for a folder view with no selection, and a failing GetDiskFreeSpaceExA gives 0.
    std::int64_t freeSpace = -1;
    if (FContent == bcFolder && rows.empty()) {
        ULARGE_INTEGER freeBytes{}, total{}, totalFree{};
        // The bytes free to the calling user are read for FLocation with a trailing backslash
        // added.
        freeSpace =
            GetDiskFreeSpaceExA(AddTrailingBackslash(FLocation).c_str(), &freeBytes, &total, &totalFree)
                ? static_cast<std::int64_t>(freeBytes.QuadPart)
                : 0;
    }
    const TBrowseStatus status = BrowseStatusTexts(FItems->Count(), static_cast<int>(rows.size()),
                                                   FContent == bcFolder, sizes, freeSpace);
    bar->SetPanelText(0, status.Items);
    bar->SetPanelText(1, status.Size);
}

// =============================================================================================
// Focus, selection and enabling

std::vector<int> TBrowseForm::SelectedRows() {
    // Walks the selection through the native list view. Each ListView_GetNextItem call returns the
    // next selected index after the one given, starting from -1, and -1 when none is left. An
    // index at or beyond FItems' count also ends the walk. A list without a handle or items gives
    // an empty vector.
    std::vector<int> rows;
    const int count = FItems->Count();
    if (!List->HandleAllocated() || count == 0)
        return rows;
    for (int i = ListView_GetNextItem(List->Handle(), -1, LVNI_SELECTED); i >= 0 && i < count;
         i = ListView_GetNextItem(List->Handle(), i, LVNI_SELECTED))
        rows.push_back(i);
    return rows;
}

bool TBrowseForm::TreeFocused() {
    return Tree->Focused();
}

// Packs the shown content, location, current file and items into a TPasteList for the free
// function of the same name. That function decides the target and may change Row.
bool TBrowseForm::CanPasteToList(const TPasteSource &Source, std::string &Target, int &Row) {
    TPasteList list;
    list.Content = FContent;
    list.Location = FLocation;
    list.CurrentFile = FCurrentFile;
    list.Items = FItems.get();
    return ::CanPasteToList(Source, list, Target, Row);
}

bool TBrowseForm::CanPasteToNode(const TPasteSource &Source, TTreeNode *Node, std::string &Target) {
    // Target is cleared first so a null node leaves no stale target behind.
    Target.clear();
    return Node && ::CanPasteToNode(Source, NodePath(Node), Node->ImageIndex(), Target);
}

// Computes three permissions for the focused control: MayModify for cut, delete and rename,
// MayCopy for copy, and MayPaste, with FDropTarget set to where a paste would go. Every command
// re-runs it before acting, so enabling and action follow the same rules.
void TBrowseForm::CheckPaste(bool &MayModify, bool &MayCopy, bool &MayPaste) {
    MayModify = MayCopy = MayPaste = false;
    FDropTarget.clear();
    TClipboardManager *clipboard = ClipboardManager();
    // With no clipboard manager the kind counts as cbNothing.
    const std::uint8_t clipKind = clipboard ? clipboard->GetKind() : std::uint8_t(cbNothing);
    TPasteSource source;
    // For files on the clipboard it uses the container and names cached by ClipboardManaged; a cut
    // becomes a move and anything else a copy.
    if (clipKind == cbFiles) {
        source.Folder = FClipContainer;
        source.Names = FClipItems;
        source.CopyMode = !FClipCut;
    } else {
        // Otherwise the clipboard may hold entries. PastedEntryKind relates the clipboard kind to
        // the shown file kind, and 0 means nothing pasteable.
        source.EntryKind = PastedEntryKind(clipKind, FFileKind);
        source.Entries = true;
        source.CopyMode = true;
        // The clipboard's entries are read when they are pasted; one name stands for them here.
        if (source.EntryKind != 0)
            source.Names.emplace_back();
    }
    if (TreeFocused()) {
        TTreeNode *node = Tree->Selected();
        const int icon = node ? node->ImageIndex() : 0;
        // A tree node may be copied, cut, deleted or renamed only when it has a parent and its
        // image lies between bkFractal and biOpenFolder, the same range MayRenameNode uses.
        MayModify = MayCopy = node && node->Parent() && icon >= bkFractal && icon <= biOpenFolder;
        MayPaste = CanPasteToNode(source, node, FDropTarget);
        return;
    }
    const std::vector<int> rows = SelectedRows();
    const std::string ext = LowerCase(ExtractFileExt(FCurrentFile));
    // In the list, copying needs a selection and content of at least bcFolder.
    MayCopy = !rows.empty() && FContent >= bcFolder;
    // Modifying also excludes entries shown from .ofr and .map files. CopyToClipboard treats those
    // as whole files and never cuts them.
    MayModify = MayCopy && (FContent == bcFolder || (ext != ".ofr" && ext != ".map"));
    // Without a mouse the selected row is the drive or the file pasted onto; files pasted into a
    // folder go into the folder shown.
    int row = !rows.empty() && (FContent == bcDrives || source.Entries) ? rows.front() : -1;
    MayPaste = CanPasteToList(source, FDropTarget, row);
}

// Enables the menu, popup and bar commands from a single CheckPaste: cut, delete and rename follow
// MayModify, copy follows MayCopy and paste follows MayPaste.
void TBrowseForm::UpdateCommands() {
    bool modify = false, copy = false, paste = false;
    CheckPaste(modify, copy, paste);
    for (TMenuItem *item : {CutItem, DeleteItem, RenameItem, PopupCutItem, PopupDeleteItem, PopupRenameItem})
        if (item)
            item->SetEnabled(modify);
    for (TMenuItem *item : {CopyItem, PopupCopyItem})
        if (item)
            item->SetEnabled(copy);
    for (TMenuItem *item : {PasteItem, PopupPasteItem})
        if (item)
            item->SetEnabled(paste);
    // CutButton stands for the group, since both button sets that include Cut also create Copy,
    // Paste and Delete.
    if (CutButton) {
        CutButton->SetEnabled(modify);
        DeleteButton->SetEnabled(modify);
        CopyButton->SetEnabled(copy);
        PasteButton->SetEnabled(paste);
    }
    if (UpButton)
        UpButton->SetEnabled(FShownNode && FShownNode->Parent());
}

void TBrowseForm::PopupMenuPopup(TObject *) {
    UpdateCommands();
}

// Caches the file list from the clipboard whenever the clipboard changes. The members are cleared
// first, so anything but a readable file list leaves them empty.
void TBrowseForm::ClipboardChanged(TObject *) {
    FClipCut = false;
    FClipContainer.clear();
    FClipItems.clear();
    TClipboardManager *clipboard = ClipboardManager();
    if (clipboard && clipboard->GetKind() == cbFiles) {
        // Reading the clipboard text may throw; the exception is dropped and the cleared state is
        // kept.
        try {
            TClipboardFiles files;
            if (ReadFilesClipboardText(clipboard->GetText(), files)) {
                FClipCut = files.Cut;
                FClipContainer = files.Container;
                FClipItems = files.Items;
            }
        } catch (const Exception &) {
        }
    }
    // Paste enabling depends on the new contents.
    UpdateCommands();
}

// =============================================================================================
// Clipboard

void TBrowseForm::CopyToClipboard(bool Cut) {
    // Works only with the tree focused or with a list that shows a folder or entries.
    if (FContent < bcFolder && !TreeFocused())
        return;
    bool modify = false, copy = false, paste = false;
    CheckPaste(modify, copy, paste);
    // A cut requires MayModify and a copy requires MayCopy; otherwise nothing happens.
    if (!(Cut ? modify : copy))
        return;
    TClipboardFiles files;
    files.Cut = Cut;
    // A tree node goes on the clipboard as one item inside its parent folder. For "C:\A\B\" the
    // container is "C:\A" and the item is "B".
    if (TreeFocused()) {
        TTreeNode *node = Tree->Selected();
        const std::string path = RemoveTrailingBackslash(NodePath(node));
        files.Container = RemoveTrailingBackslash(ExtractFilePath(path));
        files.Items.push_back(ExtractFileName(path));
        CopyFilesToClipboard(files);
        return;
    }
    const std::vector<int> rows = SelectedRows();
    // Files in the shown folder go by their captions, with the folder stripped of its trailing
    // backslash as the container.
    if (FContent == bcFolder) {
        files.Container = RemoveTrailingBackslash(FLocation);
        for (int row : rows)
            files.Items.push_back(FItems->Item(row).Caption);
        CopyFilesToClipboard(files);
        return;
    }
    // Entries: their text, with the clipboard kind of the file's entries.
    std::vector<std::string> names;
    // Entries are identified by the name in their first sub-item, and rows without sub-items are
    // skipped.
    for (int row : rows)
        if (!FItems->Item(row).SubItems.empty())
            names.push_back(FItems->Item(row).SubItems.front());
    const std::string ext = LowerCase(ExtractFileExt(FCurrentFile));
    std::unique_ptr<TEntryCollection> owned;
    TEntryFile *shared = nullptr;
    // .ofr and .map files are converted into a collection owned here and are always copied, never
    // cut. Other files are opened through the file manager and shared.
    if (ext == ".ofr") {
        owned = ReadFractalFileEntries(FCurrentFile);
        Cut = false;
    } else if (ext == ".map") {
        owned = ConvertMapFileToEntry(FCurrentFile);
        Cut = false;
    } else if (FileManager()) {
        shared = FileManager()->OpenFile(FCurrentFile);
    }
    // Holds the shared file for the rest of the method; in that case owned stays null, and the
    // other way round.
    TEntryFileReference release(shared);
    TEntryCollection *source = owned ? owned.get() : shared;
    if (!source)
        return;
    // File-manager updates are bracketed by BeginUpdate and EndUpdate on both the normal and the
    // exception path.
    if (FileManager())
        FileManager()->BeginUpdate();
    try {
        TEntryWriter writer;
        {
            // The collection stays locked while entries are copied and, for a cut, deleted. The
            // lock ends before the clipboard is written.
            TEntryCollectionLock lock(*source);
            const bool whole = ext == ".ofr" || ext == ".map";
            // For whole files the name list is replaced by an empty one, so only the first entry
            // below is copied. Otherwise each selected name found in the file is copied.
            for (const std::string &name : whole ? std::vector<std::string>{} : names) {
                const int index = source->IndexOfName(name);
                if (index >= 0)
                    writer.CopyEntry(*source->GetEntry(index), 0);
            }
            if (whole && source->GetCount() > 0)
                writer.CopyEntry(*source->GetEntry(0), 0);
            // A cut deletes the copied entries after copying. Each name is looked up again because
            // the indices shift after every delete.
            if (Cut)
                for (const std::string &name : names) {
                    const int index = source->IndexOfName(name);
                    if (index >= 0)
                        source->DeleteEntry(index);
                }
        }
        // The text is tagged with the clipboard kind that matches the current file's kind, which
        // PastedEntryKind later compares with the shown kind.
        if (ClipboardManager())
            ClipboardManager()->SetText(writer.GetText(), ClipboardKindOfEntries(KindOfFile(FCurrentFile)));
    } catch (...) {
        if (FileManager())
            FileManager()->EndUpdate();
        throw;
    }
    if (FileManager())
        FileManager()->EndUpdate();
}

// Reads the clipboard's entries into a collection and pastes all of them by name into TargetFile,
// opened through the file manager inside an update bracket. BrowseConfirm is passed along for any
// questions the paste asks. The second parameter is not used.
void TBrowseForm::PasteEntriesInto(const std::string &TargetFile, std::uint8_t) {
    TClipboardManager *clipboard = ClipboardManager();
    if (!clipboard || !FileManager())
        return;
    auto source = TEntryReader::CreateFromString(clipboard->GetText(), false);
    std::vector<std::string> names;
    for (int i = 0; i < source->GetCount(); ++i)
        names.push_back(source->GetEntry(i)->Name());
    FileManager()->BeginUpdate();
    try {
        TEntryFileReference target(FileManager()->OpenFile(TargetFile));
        PasteEntries(*source, *target, false, true, names, TargetFile, BrowseConfirm);
    } catch (...) {
        FileManager()->EndUpdate();
        throw;
    }
    FileManager()->EndUpdate();
}

void TBrowseForm::Paste() {
    bool modify = false, copy = false, paste = false;
    CheckPaste(modify, copy, paste);
    if (!paste)
        return;
    // The target is the FDropTarget that this CheckPaste has just set.
    const std::string target = FDropTarget;
    TClipboardManager *clipboard = ClipboardManager();
    if (clipboard && clipboard->GetKind() == cbFiles) {
        // Local copies keep the file list fixed during the paste, since ClipboardChanged resets
        // these members.
        const bool cut = FClipCut;
        const std::string container = FClipContainer;
        const std::vector<std::string> items = FClipItems;
        BeginWaitCursor();
        try {
            PasteFiles(container, target, cut ? pmCut : pmCopy, items, BrowseConfirm);
        } catch (...) {
            EndWaitCursor();
            // The target is reported changed whether or not the paste succeeds, and so is the
            // source folder for a move. After a successful move the clipboard is cleared.
            ReportFolderChanged(target, cut ? container : std::string());
            throw;
        }
        EndWaitCursor();
        ReportFolderChanged(target, cut ? container : std::string());
        if (cut)
            clipboard->Clear();
        return;
    }
    // Anything else that CheckPaste allowed is an entry paste into the target file.
    PasteEntriesInto(target, 0);
}

// =============================================================================================
// Delete, rename, new

void TBrowseForm::DeleteSelection() {
    bool modify = false, copy = false, paste = false;
    CheckPaste(modify, copy, paste);
    if (!modify)
        return;
    if (TreeFocused()) {
        TTreeNode *node = Tree->Selected();
        const std::string path = RemoveTrailingBackslash(NodePath(node));
        // Folders get a stronger question that names all their contents.
        const bool folder = node->ImageIndex() == biFolder || node->ImageIndex() == biOpenFolder;
        const std::string name = ExtractFileName(path);
        if (BrowseConfirm(DeleteQuestion(folder ? "'" + name + "' and all the files and folders it contains"
                                                : "'" + name + "'"),
                          false) != mrYes)
            return;
        const std::string parent = ExtractFilePath(path);
        // The parent is reported changed even when the deletion fails part way.
        try {
            DeleteBrowseItem(path);
        } catch (...) {
            ReportFolderChanged(parent, std::string());
            throw;
        }
        // After a tree node is deleted, the tree is rebuilt and the parent shown. "C:\Data\" is
        // shown as "C:\Data", while a drive root "C:\" keeps its backslash because "C:" is under 3
        // characters.
        FLocation = ":";
        BuildTree();
        SetLocation(RemoveTrailingBackslash(parent).size() >= 3 ? RemoveTrailingBackslash(parent) : parent);
        return;
    }
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    // With several rows the question counts them, as in "these 3 items"; with one row it names the
    // item.
    const std::string what = rows.size() > 1 ? Format("these %d items", int(rows.size()))
                                             : "'" + FItems->Item(rows.front()).Caption + "'";
    if (BrowseConfirm(DeleteQuestion(what), false) != mrYes)
        return;
    // The first selected index is remembered, so after the refresh the row now at that place is
    // selected; SelectRowLater clamps it to the shorter list.
    const int first = rows.front();
    // Files and folders are deleted one by one in the shown folder, and the folder is reported
    // changed on success and on failure.
    if (FContent == bcFolder) {
        const std::string folder = AddTrailingBackslash(FLocation);
        try {
            for (int row : rows)
                DeleteBrowseItem(folder + FItems->Item(row).Caption);
        } catch (...) {
            ReportFolderChanged(FLocation, std::string());
            throw;
        }
        ReportFolderChanged(FLocation, std::string());
    } else if (FileManager()) {
        // Entries are deleted by name under the file's lock inside an update bracket. Each name is
        // looked up again because the indices shift.
        std::vector<std::string> names;
        for (int row : rows)
            if (!FItems->Item(row).SubItems.empty())
                names.push_back(FItems->Item(row).SubItems.front());
        FileManager()->BeginUpdate();
        try {
            TEntryFileReference file(FileManager()->OpenFile(FCurrentFile));
            TEntryCollectionLock lock(*file);
            for (const std::string &name : names) {
                const int index = file->IndexOfName(name);
                if (index >= 0)
                    file->DeleteEntry(index);
            }
        } catch (...) {
            FileManager()->EndUpdate();
            throw;
        }
        FileManager()->EndUpdate();
    }
    Refresh();
    SelectRowLater(first);
}

bool TBrowseForm::MayRenameNode(TTreeNode *Node) const {
    // Files and folders; drives, My Computer and the Library keep their names.
    return Node && Node->ImageIndex() >= bkFractal && Node->ImageIndex() <= biOpenFolder;
}

// Refused unless CheckPaste allows modifying. The tree edits its node only when that node may be
// renamed, and the list starts editing its selected item, which ListEditing checks again.
void TBrowseForm::StartRename() {
    bool modify = false, copy = false, paste = false;
    CheckPaste(modify, copy, paste);
    if (!modify)
        return;
    if (TreeFocused()) {
        if (MayRenameNode(Tree->Selected()))
            Tree->Selected()->EditText();
    } else if (TListItem *item = List->Selected()) {
        item->EditCaption();
    }
}

// CheckPaste runs only for a real edit request; otherwise modify stays false. Editing is allowed
// only when the item may be modified and the list shows a folder or entries.
void TBrowseForm::ListEditing(TObject *, TListItem *Item, bool &AllowEdit) {
    bool modify = false, copy = false, paste = false;
    if (AllowEdit && Item)
        CheckPaste(modify, copy, paste);
    AllowEdit = modify && Item && FContent >= bcFolder;
}

void TBrowseForm::ListEdited(TObject *, TListItem *Item, std::string &S) {
    // Ignores edits on rows that FItems no longer backs.
    if (!Item || FContent < bcFolder || Item->Index() >= FItems->Count())
        return;
    TVirtualListItem &row = FItems->Item(Item->Index());
    if (FContent != bcFolder) {
        // An entry keeps its name; the typed text becomes its title.
        const std::string title = CleanEntryTitle(S);
        // The edit is refused and the caption restored when the row has no entry name, the cleaned
        // title is blank, or nothing changed.
        if (row.SubItems.empty() || Trim(title).empty() || title == row.Caption) {
            S = row.Caption;
            return;
        }
        // The caption changes at once, and the file is updated later.
        S = title;
        row.Caption = title;
        const std::string fileName = FCurrentFile, entryName = row.SubItems.front();
        // The lambda captures the file, entry name and title by value, so it still works once this
        // row is gone. It renames inside an update bracket, refreshes, then clears FSelectedEntry
        // before selecting the entry by its unchanged name.
        FPosted->Post([this, fileName, entryName, title] {
            if (FileManager()) {
                FileManager()->BeginUpdate();
                try {
                    TEntryFileReference file(FileManager()->OpenFile(fileName));
                    RenameEntry(*file, entryName, title);
                } catch (...) {
                    FileManager()->EndUpdate();
                    throw;
                }
                FileManager()->EndUpdate();
            }
            Refresh();
            FSelectedEntry.clear();
            SelectEntry(entryName);
        });
        return;
    }
    // For files and folders, RenamedItemName checks the typed name and may ask through
    // BrowseConfirm. It returns an empty string when the rename is refused, which restores the old
    // caption.
    const std::string oldName = row.Caption;
    const std::string folder = AddTrailingBackslash(FLocation);
    const std::string newName = RenamedItemName(oldName, S, DirectoryExists(folder + oldName), BrowseConfirm);
    if (newName.empty()) {
        S = oldName;
        return;
    }
    S = newName;
    row.Caption = newName;
    // Renamed once the in-place editor has closed.
    FPosted->Post([this, folder, oldName, newName] {
        // After the rename, the folder is reported changed, the list refreshed and the new name
        // selected.
        RenameBrowseItem(folder, oldName, newName);
        ReportFolderChanged(folder, std::string());
        Refresh();
        SelectCaption(newName);
    });
}

void TBrowseForm::TreeEditing(TObject *, TTreeNode *Node, bool &AllowEdit) {
    // Only files and folders may be edited, and an AllowEdit that is already false stays false.
    AllowEdit = AllowEdit && MayRenameNode(Node);
}

void TBrowseForm::TreeEdited(TObject *, TTreeNode *Node, std::string &S) {
    if (!MayRenameNode(Node))
        return;
    // The node's path is split into its folder and its name, and a folder is recognised by its
    // closed or open folder image.
    const std::string path = RemoveTrailingBackslash(NodePath(Node));
    const std::string oldName = ExtractFileName(path);
    const std::string folder = ExtractFilePath(path);
    const bool isFolder = Node->ImageIndex() == biFolder || Node->ImageIndex() == biOpenFolder;
    const std::string newName = RenamedItemName(oldName, S, isFolder, BrowseConfirm);
    // An empty result keeps the node's old text.
    if (newName.empty()) {
        S = Node->Text();
        return;
    }
    S = newName;
    // The node goes with the rebuilt tree: renamed once the in-place editor has closed.
    FPosted->Post([this, folder, oldName, newName] {
        // After the rename the tree is rebuilt and the item is shown at its new path.
        RenameBrowseItem(folder, oldName, newName);
        ReportFolderChanged(folder, std::string());
        FLocation = ":";
        BuildTree();
        SetLocation(folder + newName);
    });
}

void TBrowseForm::NewFolder() {
    // Creates the folder in the selected tree node's folder when the tree has focus, or else in
    // the shown folder. Outside the tree, only a folder view allows it.
    const std::string folder = TreeFocused() && Tree->Selected() ? NodePath(Tree->Selected()) : FLocation;
    if (FContent != bcFolder && !TreeFocused())
        return;
    const std::string path = CreateNewFolder(AddTrailingBackslash(folder));
    ReportFolderChanged(folder, std::string());
    Refresh();
    // CreateNewFolder returns the new folder's path, and its last part is selected after the
    // refresh.
    SelectCaption(ExtractFileName(RemoveTrailingBackslash(path)));
}

void TBrowseForm::NewFile(const std::string &Template) {
    const std::string folder = TreeFocused() && Tree->Selected() ? NodePath(Tree->Selected()) : FLocation;
    if (FContent != bcFolder && !TreeFocused())
        return;
    // If the shown filter would hide the new file, the filter switches to all files first so the
    // new file can be selected.
    const std::uint8_t kind = KindOfFile(Template);
    if (!FileMatchesKind(kind, FFileKind))
        SetFileKind(bkAll);
    const std::string path = CreateNewFile(AddTrailingBackslash(folder), Template);
    ReportFolderChanged(folder, std::string());
    Refresh();
    SelectCaption(ExtractFileName(path));
}

// =============================================================================================
// Refreshing after changes

void TBrowseForm::FileChanged(TFileManager *, TStrings *ChangedFiles) {
    // Nothing happens until a node is shown or when no list of changes comes.
    if (!ChangedFiles || !FShownNode)
        return;
    // The watched place is the current file's folder when entries are shown, otherwise the shown
    // location, both with a trailing backslash.
    const std::string location =
        AddTrailingBackslash(FContent >= bcParameters ? ExtractFilePath(FCurrentFile) : FLocation);
    for (int i = 0; i < ChangedFiles->Count(); ++i) {
        const std::string changed =
            AddTrailingBackslash(ExtractFilePath(RemoveTrailingBackslash((*ChangedFiles)[i])));
        const std::string whole = AddTrailingBackslash((*ChangedFiles)[i]);
        // A change counts when the changed file's folder is the watched folder or one above it,
        // when the changed path is the shown location itself, or when it is the current file. For
        // example, watching "C:\A\B\", a change to "C:\A\x.opr" gives "C:\A\", which matches the
        // first 5 characters.
        if (SameText(location.substr(0, std::min(location.size(), changed.size())), changed) ||
            SameText(AddTrailingBackslash(FLocation), whole) || SameText(FCurrentFile, (*ChangedFiles)[i])) {
            // The refresh is posted rather than run here. The loop stops at the first match, so
            // one notification queues at most one refresh.
            FPosted->Post([this] { Refresh(); });
            return;
        }
    }
}

// Rebuilds the tree and shows the same place again, keeping the selected caption where it can.
void TBrowseForm::Refresh() {
    if (!FShownNode)
        return;
    std::string caption;
    const std::vector<int> rows = SelectedRows();
    // Only the first selected row's caption is kept for reselection.
    if (!rows.empty())
        caption = FItems->Item(rows.front()).Caption;
    // The shown place may be gone (deleted or renamed): its nearest existing folder is shown.
    std::string location = FLocation;
    // If "C:\A\B\old.opr" is gone, this tries "C:\A\B" and then "C:\A". It stops at 3 characters
    // or fewer, such as "C:\".
    while (location.size() > 3 && !FileExists(location) && !DirectoryExists(location))
        location = RemoveTrailingBackslash(ExtractFilePath(location));
    const std::uint8_t content = FContent;
    // The location is reset before BuildTree, and StoreSettings never stores this marker.
    FLocation = ":";
    BuildTree();
    try {
        SetLocation(location);
    } catch (const EBrowseException &) {
        // A place the browser cannot show falls back to My Computer.
        SetLocation("My Computer");
    }
    // The caption is reselected only when the same kind of content is shown again.
    if (!caption.empty() && FContent == content)
        SelectCaption(caption);
}

void TBrowseForm::SelectCaption(const std::string &Caption) {
    // The match is case-insensitive, and the first match is selected.
    for (int i = 0; i < FItems->Count(); ++i)
        if (SameText(FItems->Item(i).Caption, Caption)) {
            SelectRowLater(i);
            return;
        }
}

// Deferred through FPosted. When it runs, the index is clamped to the rows present then: 7 with 5
// rows selects row 4, and an empty list selects nothing.
void TBrowseForm::SelectRowLater(int Index) {
    FPosted->Post([this, Index] {
        const int count = FItems->Count();
        if (count == 0)
            return;
        const int row = std::clamp(Index, 0, count - 1);
        // Clears the old selection, then selects, focuses and scrolls to the chosen row, and
        // updates the commands and status for it.
        for (int i : SelectedRows())
            if (TListItem *item = List->Items(i))
                item->SetSelected(false);
        if (TListItem *item = List->Items(row)) {
            item->SetSelected(true);
            item->SetFocused(true);
        }
        List->SetItemIndex(row);
        ListView_EnsureVisible(List->Handle(), row, FALSE);
        UpdateCommands();
        UpdateStatus();
    });
}

// =============================================================================================
// Commands

void TBrowseForm::NewFractalClick(TObject *) {
    NewFractalWindow();
}

void TBrowseForm::OpenClick(TObject *) {
    ExecuteOpenDialog();
}

void TBrowseForm::BrowseClick(TObject *) {
    OpenBrowser();
}

void TBrowseForm::CloseClick(TObject *) {
    Close();
}

void TBrowseForm::ExitClick(TObject *) {
    // Exit closes the main window, if one exists, rather than only this browser.
    if (MainForm)
        MainForm->Close();
}

void TBrowseForm::CutClick(TObject *) {
    CopyToClipboard(true);
}

void TBrowseForm::CopyClick(TObject *) {
    CopyToClipboard(false);
}

void TBrowseForm::PasteClick(TObject *) {
    Paste();
}

void TBrowseForm::DeleteClick(TObject *) {
    DeleteSelection();
}

void TBrowseForm::RenameClick(TObject *) {
    StartRename();
}

// Rows without a list item are skipped.
void TBrowseForm::SelectAllClick(TObject *) {
    for (int i = 0; i < FItems->Count(); ++i)
        if (TListItem *item = List->Items(i))
            item->SetSelected(true);
}

void TBrowseForm::InvertSelectionClick(TObject *) {
    // The selection is read once before any change, so each row flips against its state at the
    // start.
    const std::vector<int> rows = SelectedRows();
    for (int i = 0; i < FItems->Count(); ++i)
        if (TListItem *item = List->Items(i))
            item->SetSelected(std::find(rows.begin(), rows.end(), i) == rows.end());
}

void TBrowseForm::FindEntriesClick(TObject *) {
    FindEntries();
}

// Creates one find dialog and reuses it while it lives. OnDestroyed clears the pointer, so the
// next call creates a new dialog.
void TBrowseForm::FindEntries(TTreeNode *Node) {
    if (!FFindEntriesForm) {
        auto *dialog = new TFindEntriesForm(Application);
        dialog->SetBrowserMode(true);
        // With all kinds shown, the dialog searches parameter files.
        dialog->SetKind(FFileKind == bkAll ? bkParameters : FFileKind);
        const std::string path = Node ? NodePath(Node) : FLocation;
        // A folder path becomes the search location with no file name; a file path is split into
        // its folder and its file name.
        if (DirectoryExists(path)) {
            dialog->LocationInput->SetText(path);
            dialog->FilesInput->SetText("");
        } else {
            dialog->LocationInput->SetText(ExtractFileDir(path));
            dialog->FilesInput->SetText(ExtractFileName(path));
        }
        dialog->OnEntrySelected = [this] { FindEntrySelected(); };
        dialog->OnDestroyed = [this] { FFindEntriesForm = nullptr; };
        FFindEntriesForm = dialog;
    }
    FFindEntriesForm->Show();
}

void TBrowseForm::FindEntrySelected() {
    if (!FFindEntriesForm)
        return;
    const TFindEntriesForm &dialog = *FFindEntriesForm;
    // The shown kind switches to the dialog's only when a specific kind is filtered and differs,
    // since with all kinds shown the file is already visible.
    if (FFileKind != bkAll && FFileKind != dialog.Kind())
        SetFileKind(dialog.Kind());
    // The found file is shown first, then its entry is selected.
    SetLocation(dialog.SelectedFile());
    SelectEntry(dialog.SelectedEntry());
}

void TBrowseForm::FileTypeClick(TObject *Sender) {
    // The clicked item's Tag is the kind set in CreateMenus.
    if (auto *item = dynamic_cast<TMenuItem *>(Sender))
        SetFileKind(static_cast<std::uint8_t>(item->Tag()));
}

void TBrowseForm::FileTypeInputChange(TObject *) {
    const int index = FileTypeInput->ItemIndex();
    // An index of -1, meaning no selection, is ignored. Focus then goes back to the tree.
    if (index >= 0)
        SetFileKind(static_cast<std::uint8_t>(index));
    if (Tree->CanFocus())
        Tree->SetFocus();
}

void TBrowseForm::ViewStyleClick(TObject *Sender) {
    // The Tag is the view style, 0 to 3, set in CreateMenus.
    if (auto *item = dynamic_cast<TMenuItem *>(Sender))
        SetViewStyle(static_cast<std::uint8_t>(item->Tag()));
}

void TBrowseForm::RefreshClick(TObject *) {
    Refresh();
}

void TBrowseForm::LibraryOnlyClick(TObject *) {
    // On failure ShowLibraryOnly shows the state FLibraryOnly holds at that point before the
    // exception goes on.
    try {
        SetLibraryOnly(!FLibraryOnly);
    } catch (...) {
        ShowLibraryOnly();
        throw;
    }
}

void TBrowseForm::UpClick(TObject *) {
    // Up needs a shown node with a parent.
    if (!FShownNode || !FShownNode->Parent())
        return;
    // FLocation is set to the parent's path first. FWalking is raised only around the tree
    // selection change, and then ShowNode shows the parent.
    FLocation = NodePath(FShownNode->Parent());
    FWalking = true;
    Tree->SetSelected(FShownNode->Parent());
    FWalking = false;
    ShowNode(FShownNode->Parent());
}

void TBrowseForm::NewFolderClick(TObject *) {
    NewFolder();
}

void TBrowseForm::NewFileClick(TObject *Sender) {
    // Tags outside 0 to 4 are ignored, so only the five template items create files.
    if (auto *item = dynamic_cast<TMenuItem *>(Sender))
        if (item->Tag() >= 0 && item->Tag() < 5)
            NewFile(NewFileTemplates[item->Tag()]);
}

void TBrowseForm::FormShortCut(WORD Key, TShiftState Shift, bool &Handled) {
    // plain means no Shift, Alt or Ctrl, and ctrl means Ctrl alone, so Ctrl+Shift+T does not
    // count.
    const bool plain = (Shift & (ssShift | ssAlt | ssCtrl)) == 0;
    const bool ctrl = (Shift & (ssShift | ssAlt | ssCtrl)) == ssCtrl;
    // In-place editors take their own keys.
    if ((List->HandleAllocated() && ListView_GetEditControl(List->Handle())) ||
        (Tree->HandleAllocated() && TreeView_GetEditControl(Tree->Handle())))
        return;
    // Enter in the location box goes to the typed place, and in the tree (but in save mode) on to
    // the list; a modal window's default button must not take either.
    if (plain && Key == VK_RETURN && LocationFocused()) {
        Handled = true;
        GoToTypedLocation();
        return;
    }
    if (plain && Key == VK_RETURN && Tree->Focused() && FMode != bmSave) {
        Handled = true;
        if (List->CanFocus())
            List->SetFocus();
        return;
    }
    // Delete and Backspace act only while the list or tree has focus, so they keep their usual
    // meaning in text inputs; F2 and F1 work everywhere.
    const bool inLists = List->Focused() || Tree->Focused();
    if (plain && Key == VK_DELETE && inLists) {
        Handled = true;
        DeleteSelection();
    } else if (plain && Key == VK_BACK && inLists) {
        Handled = true;
        UpClick(this);
    } else if (plain && Key == VK_F2) {
        Handled = true;
        StartRename();
    } else if (plain && Key == VK_F1) {
        Handled = true;
        ShowHelp();
    } else if (ctrl && Key == 'T' && FileTypeInput && FileTypeInput->Visible()) {
        // Ctrl+T is handled only when the file type combo exists and is visible; it then takes
        // focus and opens its drop-down.
        Handled = true;
        if (FileTypeInput->CanFocus()) {
            FileTypeInput->SetFocus();
            FileTypeInput->SetDroppedDown(true);
        }
    } else if (FMode != bmNormal && MainMenu) {
        // The modal window has no menu bar: its commands answer their keys here.
        const TShortCut shortCut = ShortCut(Key, Shift);
        // Each listed item whose shortcut matches is clicked directly. The loop does not stop
        // early, but these five shortcuts differ, so at most one matches.
        for (TMenuItem *item : {CutItem, CopyItem, PasteItem, LibraryOnlyItem, FindEntriesItem})
            if (item && item->ShortCut() == shortCut) {
                Handled = true;
                item->OnClick(item);
            }
    }
}

void TBrowseForm::TreeEnter(TObject *) {
    // The tree's commands act on its selected node.
    UpdateCommands();
}

// =============================================================================================
// The modal modes

void TBrowseForm::FileInputChange(TObject *) {
    // Acts only in save mode with both inputs present, and FTitle follows the title as typed.
    if (FMode != bmSave || !TitleInput || !FileNameInput)
        return;
    FTitle = TitleInput->Text();
    // The button reads "Save" only when both the title and the file name are filled in, and "Open"
    // otherwise.
    OKButton->SetCaption(!TitleInput->Text().empty() && !FileNameInput->Text().empty() ? "Save" : "Open");
}

void TBrowseForm::OKClick(TObject *) {
    OpenSelection();
}

// Checks in order: for gradients, at least one of color and opacity; then a usable file name; then
// a title. Each failure warns, focuses the input where possible and returns false.
bool TBrowseForm::ValidateSave() {
    if (FFileKind == bkGradient) {
        FSaveColor = SaveColorBox->Checked();
        FSaveOpacity = SaveOpacityBox->Checked();
        if (!FSaveColor && !FSaveOpacity) {
            BrowseWarning(
                "It's not possible to save no color and no opacity information.\rPlease enable at least one "
                "of the Save Color and Save Opacity check boxes.");
            return false;
        }
    }
    std::string fileName = FileNameInput->Text();
    // A name whose second character is not ':' and that does not start with two backslashes is
    // taken as relative to the program folder, so "my.opr" becomes that folder plus "my.opr".
    if (!fileName.empty() && !(fileName.size() > 1 && (fileName[1] == ':' || fileName.rfind("\\\\", 0) == 0)))
        fileName = ProgramFolder() + fileName;
    // An empty name counts as invalid without being probed.
    const TSaveTarget target = fileName.empty() ? TSaveTarget::Invalid : ProbeSaveTarget(fileName);
    if (target == TSaveTarget::Invalid) {
        BrowseWarning(Format("The file name '%s' is invalid.\rPlease enter a valid file name.",
                             FileNameInput->Text().c_str()));
        if (FileNameInput->CanFocus())
            FileNameInput->SetFocus();
        return false;
    }
    if (TitleInput->Text().empty()) {
        BrowseWarning("Please enter a title first.");
        if (TitleInput->CanFocus())
            TitleInput->SetFocus();
        return false;
    }
    // The title loses its quotes and braces before being turned into an entry name.
    FTitle = RemoveQuotesAndBraces(TitleInput->Text());
    std::string entry = TitleToName(FTitle);
    if (FFileKind == bkParameters)
        FSaveFormulas = SaveFormulasBox->Checked();
    // When the file exists, an entry with the same title is overwritten only after confirmation,
    // and then every entry with that title is deleted. The new entry's name is made unique in the
    // file.
    if (target == TSaveTarget::Exists && FileManager()) {
        TEntryFileReference file(FileManager()->OpenFileWithTexts(fileName));
        TEntryCollectionLock lock(*file);
        if (file->IndexOfTitle(FTitle) >= 0) {
            if (BrowseConfirm(Format("The entry '%s' already exists in '%s'.\rDo you want to overwrite it?",
                                     FTitle.c_str(), fileName.c_str()),
                              false) != mrYes)
                return false;
            // IndexOfTitle is called again after each deletion because the indices shift; the loop
            // ends when no entry has the title.
            for (int index = file->IndexOfTitle(FTitle); index >= 0; index = file->IndexOfTitle(FTitle))
                file->DeleteEntry(index);
        }
        entry = file->MakeUniqueName(entry);
    }
    // On acceptance the chosen file and entry are kept for the caller, and the file is remembered
    // as the last one of this kind.
    FSelectedFile = fileName;
    FSelectedEntry = entry;
    if (TBrowserConfiguration *settings = BrowserSettings())
        settings->SetLastFileName(FFileKind, fileName);
    return true;
}

namespace {

// Runs a modal browser and frees it; the result is the dialog's.
bool RunModalBrowser(TBrowseForm &Form) {
    // Only mrOk counts as chosen, and the settings are stored on cancel too.
    const bool chosen = Form.ShowModal() == mrOk;
    Form.StoreModalSettings();
    return chosen;
}

} // namespace

// Opens a select window on the given file, or on the last file of this kind when none is given.
// EntryName is preselected only for a given file, and Replacing puts both names into the caption.
// On OK the chosen file and entry are returned. The last file is remembered only when the caller
// gave none.
bool BrowseSelectEntry(std::uint8_t Kind, std::string &FileName, std::string &EntryName, bool Replacing) {
    TBrowserConfiguration *settings = BrowserSettings();
    const bool given = !FileName.empty();
    const std::string start = given ? FileName : (settings ? settings->GetLastFileName(Kind) : std::string());
    std::unique_ptr<TBrowseForm> form = TBrowseForm::CreateSelect(Application, Kind, start);
    if (given && !EntryName.empty())
        form->SelectEntry(EntryName);
    if (Replacing)
        form->SetCaption(Format("Select replacement for '%s' in '%s'", EntryName.c_str(), FileName.c_str()));
    if (!RunModalBrowser(*form))
        return false;
    FileName = form->SelectedFile();
    EntryName = form->SelectedEntry();
    if (!given && settings)
        settings->SetLastFileName(Kind, FileName);
    return true;
}

bool BrowseSaveParameters(std::string &FileName, std::string &EntryName, std::string &Title,
                          bool &SaveFormulas) {
    // Starts from the given file name or the last parameter file. The entry and title are preset,
    // and the file name input is filled with the start name when it is still empty.
    TBrowserConfiguration *settings = BrowserSettings();
    const std::string start =
        !FileName.empty() ? FileName : (settings ? settings->GetLastFileName(bkParameters) : std::string());
    std::unique_ptr<TBrowseForm> form = TBrowseForm::CreateSave(Application, bkParameters, start);
    form->SelectEntry(EntryName);
    form->SetTitle(Title);
    if (form->FileNameInput && !start.empty() && form->FileNameInput->Text().empty())
        form->FileNameInput->SetText(start);
    if (!RunModalBrowser(*form))
        return false;
    FileName = form->SelectedFile();
    EntryName = form->SelectedEntry();
    Title = form->Title();
    SaveFormulas = form->SaveFormulas();
    return true;
}

bool BrowseSaveGradient(std::string &FileName, std::string &EntryName, std::string &Title, bool &SaveColor,
                        bool &SaveOpacity) {
    // The gradient save starts only from the given file name, with no fallback to the last one. On
    // OK the file, entry, title and both check box states are returned.
    std::unique_ptr<TBrowseForm> form = TBrowseForm::CreateSave(Application, bkGradient, FileName);
    form->SelectEntry(EntryName);
    form->SetTitle(Title);
    if (!RunModalBrowser(*form))
        return false;
    FileName = form->SelectedFile();
    EntryName = form->SelectedEntry();
    Title = form->Title();
    SaveColor = form->SaveColor();
    SaveOpacity = form->SaveOpacity();
    return true;
}
