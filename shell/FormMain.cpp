/*
 * Builds and runs the program's MDI main window: its menus, toolbar, status bar, dock bar of tool
 * windows and workspace wallpaper, the opening of files at start-up, and the routing of exceptions
 * and shortcut keys. The constructor wires every part in a fixed order and loads the placement and
 * dock layout from the configuration manager. It then posts WM_STARTUP, so files open only once
 * the message loop runs. LayOut places the bars by hand around the MDI client window whenever the
 * form or a bar resizes. The status bar switches among document, hint and progress modes kept in
 * StatusMode. Exception texts travel as heap copies in posted messages and show one box at a time,
 * and SaveLayout writes the layout back once, from whichever of DoClose and the destructor runs
 * first.
 */
#include "FormMain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AdvCtrls.h"
#include "AdvDlgs.h"
#include "FormAbout.h"
#include "FileHistory.h"
#include "FormDocument.h"
#include "FormEditor.h"
#include "FormFractalStartup.h"
#include "FormWelcome.h"
#include "GenUpdateFormulas.h"
#include "HelpHandler.h"
#include "FracProgress.h"
#include "GenClasses.h"
#include "GenColor.h"
#include "GenProgram.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "vexHandler.h"
#include "vexTypes.h"
#include "ShellInstance.h"
#include "ShellToolForms.h"
#include "StdCtrls.h"

// The one main window. The constructor sets it, and the destructor clears it only while it still
// points to that object. FocusFirstControl uses it when it is set.
TMainForm *MainForm = nullptr;

namespace {

// Used both as the form's name and as the key under which its placement, dock layout and dock bar
// roll state are stored and read back.
constexpr const char *MainFormName = "MainForm";

// Menu group indices; a document window's menu replaces the groups it uses.
constexpr int FileGroup = 1, OptionsGroup = 5, WindowGroup = 6, HelpGroup = 7;

// Cursor numbers of the program's own cursors.
constexpr TCursor crDragCopy = 12, crEyedropper = 10, crInsert = 11;

// Installs the cursor resource Name of the program's own module under Number. A missing resource
// leaves the screen's cursor for that number unchanged.
void LoadCursor(TCursor Number, const char *Name) {
    if (HCURSOR cursor = LoadCursorA(GetModuleHandleA(nullptr), Name))
        Screen->SetCursors(Number, cursor);
}

// The form that holds a control: the first form met walking up its parents.
TCustomForm *OwningForm(TControl *Control) {
    // Walks the control parents rather than the window handles, so a control in a docked tool
    // window yields the tool form, not the main window that hosts it.
    for (TControl *c = Control; c; c = c->Parent())
        if (auto *form = dynamic_cast<TCustomForm *>(c))
            return form;
    return nullptr;
}

// The focus can rest on a window the library does not wrap, so parent windows are tried until one
// maps to a control. The result is nullptr when none does or when nothing has the focus.
TWinControl *FocusedControl() {
    HWND focus = GetFocus();
    TWinControl *control = nullptr;
    while (focus && !(control = FindControl(focus)))
        focus = GetParent(focus);
    return control;
}

// Gives the focus to the first control, depth first in child order, that is a tab stop; a
// control without a tab stop is searched in turn.
bool FocusFirstControl(TWinControl *Window) {
    // Only children with tab order 0 are considered. At each level the search therefore takes the
    // first control of the parent's tab order, and descends into it when that control is not a tab
    // stop.
    for (int i = 0; i < Window->ControlCount(); ++i) {
        auto *control = dynamic_cast<TWinControl *>(Window->Controls(i));
        if (!control || !control->CanFocus() || control->TabOrder() > 0)
            continue;
        if (control->TabStop()) {
            if (MainForm)
                MainForm->SetActiveControl(nullptr);
            control->SetFocus();
            return true;
        }
        if (FocusFirstControl(control))
            return true;
    }
    return false;
}

} // namespace

// Strips every trailing full stop and adds exactly one: "Failed..." and "Failed" both become
// "Failed.".
std::string ExceptionMessageText(const std::string &Message) {
    size_t end = Message.size();
    while (end > 0 && Message[end - 1] == '.')
        --end;
    return Message.substr(0, end) + ".";
}

// Rethrows the stored exception to sort it by type. Catch clauses are tried in order, so the
// specific types listed are matched before the general std::exception. Aborts and non-standard
// throws are silent; out-of-memory, external, list and crash-library errors go to the crash
// report; any other std::exception gets a message box.
TExceptionRoute ExceptionRoute(std::exception_ptr E) {
    try {
        std::rethrow_exception(E);
    } catch (const EAbort &) {
        return TExceptionRoute::Silent;
    } catch (const EOutOfMemory &) {
        return TExceptionRoute::CrashReport;
    } catch (const std::bad_alloc &) {
        return TExceptionRoute::CrashReport;
    } catch (const EExternal &) {
        return TExceptionRoute::CrashReport;
    } catch (const EListError &) {
        return TExceptionRoute::CrashReport;
    } catch (const VexException &) {
        // The crash library's processor faults and run-time errors.
        return TExceptionRoute::CrashReport;
    } catch (const std::exception &) {
        return TExceptionRoute::MessageBox;
    } catch (...) {
        return TExceptionRoute::Silent;
    }
}

// Keeps the hue and saturation of the workspace colour and sets the third component to 255.
// TintWallpaperPixels scales this colour by each pixel's grey level.
std::uint32_t WallpaperTint(std::uint32_t Workspace) {
    const std::uint32_t hsv = RGBToHSV(Workspace & 0xFFFFFF);
    return HSVToRGB(MakePackedHSL(PackedHue(hsv), PackedSaturation(hsv), 255));
}

// Count is the number of 3-byte pixels from Pixels on, and each becomes the tint scaled by its own
// grey. Example: channels 100, 150 and 200 give grey 150. A tint channel of 255 then gives
// (255*150+127)/255 = 150, and a tint channel of 100 gives (15000+127)/255 = 59.
void TintWallpaperPixels(std::uint8_t *Pixels, int Count, std::uint32_t Tint) {
    // Windows colour: red in the low byte; the pixels hold blue first.
    const int tint[3] = {int((Tint >> 16) & 0xFF), int((Tint >> 8) & 0xFF), int(Tint & 0xFF)};
    for (int i = 0; i < Count; ++i, Pixels += 3) {
        // Integer mean of the three channels, rounded down.
        const int grey = (Pixels[0] + Pixels[1] + Pixels[2]) / 3;
        // (a * b + 127) / 255 is round(a * b / 255) exactly: 255 is odd, so no product lies
        // half-way; it equals the merge code's product table without needing it filled.
        for (int channel = 0; channel < 3; ++channel)
            Pixels[channel] = std::uint8_t((tint[channel] * grey + 127) / 255);
    }
}

// Returns nullptr for an unreadable file, an empty bitmap or an unreachable scan line, so the
// caller only checks the pointer. Colour matching converts the bitmap to 24 bits first, because
// TintWallpaperPixels steps 3 bytes per pixel.
std::unique_ptr<TBitmap> LoadWallpaperBitmap(const std::string &FileName, bool MatchColors) {
    try {
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->LoadFromFile(FileName);
        if (bitmap->Empty())
            return nullptr;
        if (MatchColors) {
            bitmap->SetPixelFormat(pf24bit);
            // The tint is taken from the system's application-workspace colour at the time of
            // loading.
            const std::uint32_t tint = WallpaperTint(GetSysColor(COLOR_APPWORKSPACE));
            for (int row = 0; row < bitmap->Height(); ++row) {
                auto *pixels = static_cast<std::uint8_t *>(bitmap->ScanLine(row));
                if (!pixels)
                    return nullptr;
                TintWallpaperPixels(pixels, bitmap->Width(), tint);
            }
        }
        return bitmap;
    } catch (...) {
        return nullptr; // no wallpaper, and nothing to tell: the workspace shows its colour
    }
}

// =============================================================================================
// Creation and destruction

TMainForm::TMainForm(TComponent *AOwner) : TForm(AOwner) {
    // Set first, so code reached from the rest of the constructor already finds the global main
    // window.
    MainForm = this;
    // The program's main window before its window is made: a main window has no owner (it is
    // the one on the task bar), every other form gets the main window as owner.
    if (!Application->MainForm())
        Application->SetMainForm(this);
    SetName(MainFormName);
    // The caption names the version; the application's title stays the program's name.
    FMainCaption = ProgramInformation() ? ProgramInformation()->Title : Application->Title();
    SetCaption(FMainCaption);
    SetFormStyle(fsMDIForm);
    SetKeyPreview(true);
    SetColor(clAppWorkSpace);
    Constraints().SetMinWidth(500);
    Constraints().SetMinHeight(400);
    SetBounds(40, 40, 900, 650);

    // All three bars use alNone because LayOut places them by hand: the dock bar stops at the
    // status bar's top, and the toolbar stops at the dock bar's left edge.
    StatusBar = new TTaskStatusBar(this);
    StatusBar->SetParent(this);
    StatusBar->SetAlign(alNone);
    StatusBar->OnDrawPanel = MakeEvent<&TMainForm::StatusBarDrawPanel>(this);
    // The system's status-bar font, not the form's.
    StatusBar->Font().Assign(Screen->HintFont());
    StatusBar->SetParentFont(false);
    ToolBar = new TAdvToolBar(this);
    ToolBar->SetParent(this);
    ToolBar->SetAlign(alNone);
    ToolBar->SetHeight(30);
    ToolBar->OnRollChange = MakeNotifyEvent<&TMainForm::ToolBarRollChange>(this);
    // Resizes of the toolbar and the dock bar also run LayOut, since each bar's size decides where
    // the others and the client window go.
    ToolBar->OnResize = MakeNotifyEvent<&TMainForm::ChildResize>(this);
    DockBar = new TAdvDockBar(this);
    DockBar->SetParent(this);
    DockBar->SetAlign(alNone);
    DockBar->SetBarWidth(ScaleForScreenFont(210));
    DockBar->OnChange = MakeNotifyEvent<&TMainForm::DockBarChange>(this);
    DockBar->OnPopup = MakeEvent<&TMainForm::DockBarPopup>(this);
    DockBar->OnResize = MakeNotifyEvent<&TMainForm::ChildResize>(this);
    // Enabled only while the main window is minimised (see WndProc's WM_SIZE), and then refreshes
    // the title once a second.
    MinimizedTimer = new TTimer(this);
    MinimizedTimer->SetEnabled(false);
    MinimizedTimer->SetInterval(1000);
    MinimizedTimer->SetOnTimer(MakeNotifyEvent<&TMainForm::MinimizedTimerTick>(this));
    // Menus come first: CreateToolBar copies the menu items' click events and enabled states, and
    // LoadMenuImages puts pictures on the items.
    CreateMenus();
    CreateToolBar();
    LoadMenuImages();

    // 1. Placement: maximised unless a stored state says otherwise.
    TConfigManager *config = ConfigManager();
    // LoadWindowPlacement works on the window handle, so the handle is created here.
    HandleNeeded();
    if (config) {
        // state starts at 2, the maximised state that ShowMainWindow tests, and is kept only when
        // a stored placement was read. LayOut also reads FPlacementState before the window first
        // shows.
        int state = 2;
        if (config->LoadWindowPlacement(Handle(), MainFormName, true, &state))
            FPlacementState = state;
    }
    // 2. The tool windows and their layout.
    for (int i = 0; i < ShellToolCount; ++i)
        DockBar->AddTool(ShellTool(i).FormClass);
    // Without a configuration or a stored dock layout, the default layout shows the first three
    // tools.
    if (!config || !config->LoadDockBar(*DockBar))
        SetDefaultToolLayout();
    DockBar->SetRolledUp(config && config->ReadFormBool(MainFormName, "DockBarRolledUp", false));
    // 4. Cursors and dropped files.
    LoadCursor(crDrag, "DRAG");
    LoadCursor(crDragCopy, "DRAGCOPY");
    LoadCursor(crEyedropper, "EYEDROPPER");
    LoadCursor(crInsert, "INSERT");
    OnDropFiles = MakeEvent<&TMainForm::FilesDropped>(this);
    SetAcceptFiles(true);
    // 5. Hooks.
    SavedTitle = Application->Title();
    Application->OnHint = MakeNotifyEvent<&TMainForm::AppHint>(this);
    Screen->OnActiveFormChange = MakeNotifyEvent<&TMainForm::ActiveFormChange>(this);
    OnShortCut = MakeEvent<&TMainForm::FormShortCut>(this);
    // 6.
    UpdateWindowMenu();
    UpdateDocumentToolBar();
    ApplyGeneralOptions();
    UpdateStatusBar();
    FReady = true;
    // 7.
    if (config) {
        // Each wallpaper setter reloads the bitmap only when its value changes.
        SetWallpaperFile(config->General->WallpaperFile);
        SetWallpaperColors(config->General->WallpaperColors);
        SetWallpaperMode(config->General->WallpaperMode);
    }
    // 8. The interface thread's exceptions, through the crash library.
    RegisterExceptionHandler(false, false, MakeEvent<&TMainForm::CrashException>(this));
    // 9.
    if (config)
        config->AddHandler(MakeNotifyEvent<&TMainForm::ConfigurationChanged>(this));
    if (TFileHistoryManager *history = FileHistoryManager()) {
        history->AddHandler(MakeNotifyEvent<&TMainForm::FileHistoryChanged>(this));
        // The file history fills the File menu now, and again on every change through
        // FileHistoryChanged.
        history->UpdateMenu(*FileMenu);
    }
    // 10.
    if (TProgressManager *progress = ProgressManager())
        progress->OnProgress = MakeEvent<&TMainForm::ShowProgress>(this);
    // One explicit layout with every bar in place. Earlier resizes, such as the one from
    // SetBounds, returned early while a bar was still missing.
    Resize();
    // 11.
    PostMessageA(Handle(), WM_STARTUP, 0, 0);
}

// FClosing stops ActiveFormChange from reacting while the child forms go away. The progress
// handler is cleared only if it is still this form's, so a handler another object installed
// meanwhile stays.
TMainForm::~TMainForm() {
    FClosing = true;
    // Does nothing when DoClose has already run SaveLayout.
    SaveLayout();
    if (TProgressManager *progress = ProgressManager())
        if (progress->OnProgress == MakeEvent<&TMainForm::ShowProgress>(this))
            progress->OnProgress = nullptr;
    if (InstanceReceiver())
        InstanceReceiver()->Detach();
    UnregisterExceptionHandler(MakeEvent<&TMainForm::CrashException>(this));
    if (Application)
        Application->OnHint = nullptr;
    if (MainForm == this)
        MainForm = nullptr;
}

// Runs once, guarded by FLayoutSaved. It first unhooks the history, configuration, dropped-file
// and active-form handlers, and then writes the dock layout, the roll state and the placement.
void TMainForm::SaveLayout() {
    if (FLayoutSaved)
        return;
    FLayoutSaved = true;
    if (TFileHistoryManager *history = FileHistoryManager())
        history->RemoveHandler(MakeNotifyEvent<&TMainForm::FileHistoryChanged>(this));
    TConfigManager *config = ConfigManager();
    if (config)
        config->RemoveHandler(MakeNotifyEvent<&TMainForm::ConfigurationChanged>(this));
    SetAcceptFiles(false);
    if (Screen)
        Screen->OnActiveFormChange = nullptr;
    if (config) {
        config->SaveDockBar(*DockBar);
        config->WriteFormBool(MainFormName, "DockBarRolledUp", DockBar->RolledUp());
        // The placement is read from a live window handle; without one it is not written.
        if (HandleAllocated())
            config->SaveWindowPlacement(Handle(), MainFormName, true);
    }
}

// FClosing holds for the whole close, so ActiveFormChange skips the activations of the closing
// child windows. A close refused with caNone clears the flag again. Any accepted close saves the
// layout while the window still exists.
void TMainForm::DoClose(TCloseAction &Action) {
    FClosing = true;
    TForm::DoClose(Action);
    if (Action == caNone)
        FClosing = false;
    else
        SaveLayout();
}

// Maximises after showing when the stored or default placement state is 2.
void TMainForm::ShowMainWindow() {
    Show();
    if (FPlacementState == 2)
        Maximize();
}

void TMainForm::CreateMenus() {
    MainMenu = new TMainMenu(this);
    // Each menu bar item carries a group index, so a document window's menu can replace that group
    // (see the group constants).
    FileMenu = AddMenuBarItem(*MainMenu, "&File", FileGroup);
    NewItem = AddMenuItem(*FileMenu, "&New", "", "Creates a new document.");
    NewItem->SetEnabled(true);
    NewFractalItem = AddMenuItem(*NewItem, "&Fractal", "Ctrl+N", "Creates a new fractal.",
                                 MakeNotifyEvent<&TMainForm::NewFractalItemClick>(this));
    NewGradientItem = AddMenuItem(*NewItem, "&Gradient", "", "Creates a new gradient.",
                                  MakeNotifyEvent<&TMainForm::NewGradientItemClick>(this));
    // The three editor items share one handler. The tag set on each, a TEditorKind, tells
    // NewEditorItemClick which editor to open.
    const TNotifyEvent newEditor = MakeNotifyEvent<&TMainForm::NewEditorItemClick>(this);
    NewTransformationItem =
        AddMenuItem(*NewItem, "&Transformation File", "", "Creates a new transformation file.", newEditor);
    NewTransformationItem->SetTag(static_cast<int>(TEditorKind::Transformation));
    NewFormulaItem =
        AddMenuItem(*NewItem, "Fractal F&ormula File", "", "Creates a new fractal formula file.", newEditor);
    NewFormulaItem->SetTag(static_cast<int>(TEditorKind::Formula));
    NewColoringItem = AddMenuItem(*NewItem, "&Coloring Algorithm File", "",
                                  "Creates a new coloring algorithm file.", newEditor);
    NewColoringItem->SetTag(static_cast<int>(TEditorKind::Coloring));
    OpenItem = AddMenuItem(*FileMenu, "&Open...", "Ctrl+O", "Opens an existing document.",
                           MakeNotifyEvent<&TMainForm::OpenItemClick>(this));
    BrowseItem = AddMenuItem(*FileMenu, "&Browse...", "Ctrl+B",
                             "Opens a browser window to open and organize your documents.",
                             MakeNotifyEvent<&TMainForm::BrowseItemClick>(this));
    // The recent files (filled by the file history), between two separators.
    AddMenuSeparator(*FileMenu);
    // Hidden placeholder items History1Item up to the number in TFileHistoryManager::MenuItems.
    // They sit between the two separators for the file history to fill.
    for (int i = 1; i <= TFileHistoryManager::MenuItems; ++i) {
        auto *item = new TMenuItem(nullptr);
        item->SetName(Format("History%dItem", i));
        item->SetVisible(false);
        FileMenu->Add(item);
    }
    AddMenuSeparator(*FileMenu);
    ExitItem = AddMenuItem(*FileMenu, "E&xit", "Alt+F4", "Closes Orbisk Vantel.",
                           MakeNotifyEvent<&TMainForm::ExitItemClick>(this));

    OptionsMenu = AddMenuBarItem(*MainMenu, "&Options", OptionsGroup);
    ToolbarItem = AddMenuItem(*OptionsMenu, "&Toolbar", "", "Shows or hides the toolbar.",
                              MakeNotifyEvent<&TMainForm::ToolbarItemClick>(this));
    ToolWindowsItem = AddMenuItem(*OptionsMenu, "Tool &Windows", "F12", "Shows or hides the tool windows.",
                                  MakeNotifyEvent<&TMainForm::ToolWindowsItemClick>(this));
    StatusBarItem = AddMenuItem(*OptionsMenu, "&Status Bar", "", "Shows or hides the status bar.",
                                MakeNotifyEvent<&TMainForm::StatusBarItemClick>(this));
    WindowPanelItem =
        AddMenuItem(*OptionsMenu, "Window &Panel", "", "Shows or hides the window panel in the status bar.",
                    MakeNotifyEvent<&TMainForm::WindowPanelItemClick>(this));
    ShowHintsItem =
        AddMenuItem(*OptionsMenu, "Show &Hints", "",
                    "Enables or disables hints (information in small windows when you move the mouse "
                    "over a control).",
                    MakeNotifyEvent<&TMainForm::ShowHintsItemClick>(this));
    AddMenuSeparator(*OptionsMenu);
    UpdateFormulasItem =
        AddMenuItem(*OptionsMenu, "&Update Public Formulas...", "",
                    "Copies new and updated formulas from the public formula collection on the "
                    "Internet to your computer.",
                    MakeNotifyEvent<&TMainForm::UpdateFormulasItemClick>(this));
    OptionsItem = AddMenuItem(*OptionsMenu, "&Options...", "", "Sets options.",
                              MakeNotifyEvent<&TMainForm::OptionsItemClick>(this));

    WindowMenu = AddMenuBarItem(*MainMenu, "&Window", WindowGroup);
    CascadeItem = AddMenuItem(*WindowMenu, "&Cascade", "", "Cascades all open windows.",
                              MakeNotifyEvent<&TMainForm::CascadeItemClick>(this));
    TileHorizontalItem =
        AddMenuItem(*WindowMenu, "Tile &Horizontal", "", "Arranges all open windows horizontally.",
                    MakeNotifyEvent<&TMainForm::TileHorizontalItemClick>(this));
    TileVerticalItem = AddMenuItem(*WindowMenu, "Tile &Vertical", "", "Arranges all open windows vertically.",
                                   MakeNotifyEvent<&TMainForm::TileVerticalItemClick>(this));
    MinimizeAllItem = AddMenuItem(*WindowMenu, "&Minimize All", "", "Minimizes all open windows.",
                                  MakeNotifyEvent<&TMainForm::MinimizeAllItemClick>(this));
    UndoMinimizeAllItem =
        AddMenuItem(*WindowMenu, "&Undo Minimize All", "", "Undoes the previous Minimize All command.",
                    MakeNotifyEvent<&TMainForm::UndoMinimizeAllItemClick>(this));
    ArrangeIconsItem =
        AddMenuItem(*WindowMenu, "&Arrange Icons", "", "Arranges the icons of all minimized windows.",
                    MakeNotifyEvent<&TMainForm::ArrangeIconsItemClick>(this));
    AddMenuSeparator(*WindowMenu);
    WindowToolsItem = AddMenuItem(*WindowMenu, "&Tool Windows", "", "Shows or hides tool windows.");
    WindowToolsItem->SetEnabled(true);

    // Each tool item is made twice: once in the Window menu's Tool Windows submenu and once in the
    // dock bar's popup menu. Both copies carry the tool index as their tag, so one ToolItemClick
    // serves both, and DockBarChange checks both arrays.
    BarMenu = new TPopupMenu(this);
    for (int i = 0; i < ShellToolCount; ++i) {
        const TShellTool &tool = ShellTool(i);
        const std::string hint = Format("Shows or hides the %s tool window.", tool.HintName);
        WindowToolItems[i] = AddMenuItem(*WindowToolsItem, tool.MenuCaption, tool.ShortCutText, hint,
                                         MakeNotifyEvent<&TMainForm::ToolItemClick>(this));
        WindowToolItems[i]->SetTag(i);
        BarToolItems[i] = AddMenuItem(BarMenu->Items(), tool.MenuCaption, tool.ShortCutText, hint,
                                      MakeNotifyEvent<&TMainForm::ToolItemClick>(this));
        BarToolItems[i]->SetTag(i);
    }
    AddMenuSeparator(BarMenu->Items());
    BarToolWindowsItem =
        AddMenuItem(BarMenu->Items(), "Tool &Windows", "F12", "Shows or hides the tool windows.",
                    MakeNotifyEvent<&TMainForm::ToolWindowsItemClick>(this));

    HelpMenu = AddMenuBarItem(*MainMenu, "&Help", HelpGroup);
    HelpItem = AddMenuItem(*HelpMenu, "&Help", "F1", "Shows context-sensitive help.");
    ContentsItem =
        AddMenuItem(*HelpMenu, "&Contents", "Shift+F1", "Shows an overview of the available help topics.",
                    MakeNotifyEvent<&TMainForm::ContentsItemClick>(this));
    IndexItem = AddMenuItem(*HelpMenu, "&Index", "Ctrl+F1", "Shows an index containing all help topics.",
                            MakeNotifyEvent<&TMainForm::IndexItemClick>(this));
    TopicSearchItem = AddMenuItem(*HelpMenu, "Topic &Search", "Alt+F1",
                                  "Searches for help on the word at the cursor position.");
    // Hidden until an active document reports HasTopicSearch in ActiveFormChange.
    TopicSearchItem->SetVisible(false);
    AddMenuSeparator(*HelpMenu);
    WhatsNewItem = AddMenuItem(*HelpMenu, "What's &New", "", "Shows what's new in Orbisk Vantel 3.",
                               MakeNotifyEvent<&TMainForm::HelpPageItemClick>(this));
    TutorialsItem = AddMenuItem(*HelpMenu, "&Tutorials", "", "Shows the available tutorials.",
                                MakeNotifyEvent<&TMainForm::HelpPageItemClick>(this));
    WorkspaceItem =
        AddMenuItem(*HelpMenu, "&Workspace", "", "Shows help on the workspace and the tool windows.",
                    MakeNotifyEvent<&TMainForm::HelpPageItemClick>(this));
    KeyboardItem = AddMenuItem(*HelpMenu, "&Keyboard Shortcuts", "", "Shows help on keyboard shortcuts.",
                               MakeNotifyEvent<&TMainForm::HelpPageItemClick>(this));
    SupportItem = AddMenuItem(*HelpMenu, "S&upport", "", "Shows support information.",
                              MakeNotifyEvent<&TMainForm::HelpPageItemClick>(this));
    AddMenuSeparator(*HelpMenu);
    AboutItem = AddMenuItem(*HelpMenu, "&About...", "", "Shows copyright and version information.",
                            MakeNotifyEvent<&TMainForm::AboutItemClick>(this));
    // Maps each of the five page items to its help topic; HelpPageItemClick, which they all share,
    // looks the sender up here.
    const std::pair<TMenuItem *, const char *> pages[] = {{WhatsNewItem, WhatsNewTopic},
                                                          {TutorialsItem, TutorialsTopic},
                                                          {WorkspaceItem, WorkspaceTopic},
                                                          {KeyboardItem, "Html/keyboard/general.html"},
                                                          {SupportItem, "Html/support/support.html"}};
    for (const auto &[item, topic] : pages)
        FHelpPages[item] = topic;
    SetMenu(MainMenu);
    // The system lists the document windows at the end of the Window menu.
    SetWindowMenu(WindowMenu);
}

void TMainForm::CreateToolBar() {
    struct TButtonInfo {
        const char *Hint;
        TMenuItem *Item;
    };
    // The four buttons mirror menu items. ToolButtons keeps them in this order, and
    // UpdateDocumentToolBar places a document's bar after the last one, Help.
    const TButtonInfo buttons[] = {
        {"New Fractal (Ctrl+N)|Creates a new fractal.", NewFractalItem},
        {"Open (Ctrl+O)|Opens an existing document.", OpenItem},
        {"Browse (Ctrl+B)|Opens a browser window to open and organize your documents.", BrowseItem},
        {"Help (F1)|Shows context-sensitive help.", HelpItem},
    };
    std::unique_ptr<TBitmap> strip;
    // A strip that fails to load leaves the buttons without pictures instead of failing the
    // constructor.
    try {
        strip = std::make_unique<TBitmap>();
        strip->LoadFromResourceName(GetModuleHandleA(nullptr), "TOOLBAR_MAIN");
    } catch (const Exception &) {
        strip.reset(); // buttons without pictures
    }
    // Example: with a grip 10 pixels wide the buttons start at 14, 37 and 60, and Help starts at
    // 91 after its 8-pixel gap.
    int left = ToolBar->Grip().Width() + 4;
    for (int i = 0; i < 4; ++i) {
        if (i == 3)
            left += 8; // the separator before Help
        auto *button = new TAdvSpeedButton(ToolBar);
        button->SetParent(ToolBar);
        button->SetFlat(true);
        button->SetBounds(left, 3, 23, 22);
        button->SetHint(buttons[i].Hint);
        button->SetShowHint(true);
        // A button runs its menu item's command and is available exactly when the item is.
        button->OnClick = buttons[i].Item->OnClick;
        button->SetEnabled(buttons[i].Item->Enabled());
        // Picture i is the 16-pixel column at 16*i in the strip. A strip too narrow for it leaves
        // that button without a picture.
        if (strip && strip->Width() >= 16 * (i + 1)) {
            TBitmap &glyph = button->Glyph();
            glyph.SetSize(16, 16);
            glyph.Canvas().CopyRect({0, 0, 16, 16}, strip->Canvas(), {16 * i, 0, 16 * i + 16, 16});
            glyph.SetTransparent(true);
        }
        ToolButtons[i] = button;
        left += 23;
    }
}

// Cuts a strip of 16 x 16 pictures into 32-bit bitmaps whose magenta pixels are transparent.
static std::vector<std::unique_ptr<TBitmap>> CutImageStrip(const std::string &ResourceName, int Count) {
    std::vector<std::unique_ptr<TBitmap>> images;
    TBitmap strip;
    try {
        strip.LoadFromResourceName(GetModuleHandleA(nullptr), ResourceName);
    } catch (const Exception &) {
        return images; // a program without the pictures shows plain items
    }
    // Stops at Count or at the strip's width, whichever comes first: a strip 96 pixels wide gives
    // six images even when Count is 10.
    for (int i = 0; i < Count && strip.Width() >= 16 * (i + 1); ++i) {
        auto image = std::make_unique<TBitmap>(16, 16, pf32bit);
        image->Canvas().CopyRect({0, 0, 16, 16}, strip.Canvas(), {16 * i, 0, 16 * i + 16, 16});
        for (int y = 0; y < 16; ++y) {
            auto *row = static_cast<uint8_t *>(image->ScanLine(y));
            for (int x = 0; x < 16; ++x) {
                uint8_t *pixel = row + 4 * x; // blue, green, red, alpha
                // Pure magenta becomes fully transparent black; every other pixel gets full alpha.
                const bool magenta = pixel[0] == 0xFF && pixel[1] == 0 && pixel[2] == 0xFF;
                if (magenta)
                    pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
                else
                    pixel[3] = 0xFF;
            }
        }
        images.push_back(std::move(image));
    }
    return images;
}

// The images go to these items in strip order; when fewer images were cut, the last items stay
// without one. FMenuImages keeps the bitmaps whose handles the items use.
void TMainForm::LoadMenuImages() {
    TMenuItem *items[] = {NewFractalItem, OpenItem,    BrowseItem,         HelpItem,         ExitItem,
                          OptionsItem,    CascadeItem, TileHorizontalItem, TileVerticalItem, AboutItem};
    FMenuImages = CutImageStrip("MENUIMAGES", 10);
    for (size_t i = 0; i < FMenuImages.size(); ++i)
        items[i]->SetImage(FMenuImages[i]->Handle());
}

// =============================================================================================
// Layout

void TMainForm::ChildResize(TObject *) {
    LayOut(false);
}

void TMainForm::Resize() {
    TForm::Resize();
    LayOut(true);
}

// OwnResize is true only when the form's own Resize calls this; resize events of the bars pass
// false.
void TMainForm::LayOut(bool OwnResize) {
    // During construction this returns until the handle and all three bars exist.
    if (!HandleAllocated() || !StatusBar || !DockBar || !ToolBar)
        return;
    const RECT client = ClientRect();
    int width = client.right, height = client.bottom;
    // Before the window's own first resize its client size is not yet the maximised one: the
    // bars, resized meanwhile, are placed for the work area that the window will fill.
    if (!FFirstResize || !Showing()) {
        if (OwnResize) {
            FFirstResize = true;
        } else if (Maximized() || (!Showing() && FPlacementState == 2)) {
            RECT work;
            if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
                width = work.right - work.left;
                height = work.bottom - work.top;
            }
        }
    }
    // Example: a 900 by 600 client with a 20-pixel status bar and a 210-pixel dock bar puts the
    // status bar at y 580 and the dock bar at x 690 with height 580. The toolbar spans 0 to 690.
    // The client window gets the left 690 pixels from the toolbar's height down to 580.
    StatusBar->SetBounds(0, height - StatusBar->Height(), width, StatusBar->Height());
    // A hidden status bar gives the dock bar the full height.
    const int dockHeight = StatusBar->Visible() ? StatusBar->Top() : height;
    DockBar->SetBounds(width - DockBar->Width(), 0, DockBar->Width(), dockHeight);
    ToolBar->SetBounds(0, 0, DockBar->Left(), ToolBar->Height());
    PlaceClientWindow({0, ToolBar->Height(), DockBar->Left(), DockBar->Height()});
}

// =============================================================================================
// Wallpaper and the client window

void TMainForm::SetWallpaperFile(const std::string &Value) {
    // Each setter reloads only when its value changes, so setting the same value again costs
    // nothing.
    if (Value == FWallpaperFile)
        return;
    FWallpaperFile = Value;
    LoadWallpaper();
}

void TMainForm::SetWallpaperColors(uint8_t Value) {
    if (Value == FWallpaperColors)
        return;
    FWallpaperColors = Value;
    LoadWallpaper();
}

void TMainForm::SetWallpaperMode(uint8_t Value) {
    if (Value == FWallpaperMode)
        return;
    FWallpaperMode = Value;
    LoadWallpaper();
}

// Drops the old bitmap first. A failed load, a colour depth below 15 bits, an empty file name or
// mode wmOff therefore leaves no wallpaper, and the client shows its plain colour.
void TMainForm::LoadWallpaper() {
    FWallpaper.reset();
    // Fewer than 15 bits of colour would dither the picture and the documents' palettes with it.
    if (GetScreenColorDepth() >= 15 && !FWallpaperFile.empty() && FWallpaperMode != wmOff) {
        BeginWaitCursor();
        FWallpaper = LoadWallpaperBitmap(FWallpaperFile, FWallpaperColors == 1);
        EndWaitCursor();
    }
    // The whole client is invalidated with erasing, so ClientEraseBackground paints the new state.
    if (ClientHandle())
        InvalidateRect(ClientHandle(), nullptr, TRUE);
}

void TMainForm::ClientWndProc(TMessage &Message) {
    switch (Message.Msg) {
    case WM_ERASEBKGND:
        // A result of 1 tells Windows the background is already erased. Without a wallpaper, the
        // default erase runs.
        if (ClientEraseBackground(reinterpret_cast<HDC>(Message.WParam))) {
            Message.Result = 1;
            return;
        }
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // A centred or tiled wallpaper does not scroll with the documents.
        InvalidateRect(ClientHandle(), nullptr, TRUE);
        break;
    default:
        break;
    }
    TForm::ClientWndProc(Message);
}

bool TMainForm::ClientEraseBackground(HDC DC) {
    if (!FWallpaper || !DC)
        return false;
    TCanvas canvas;
    TCanvasDCScope scope(canvas, DC);
    const int bitmapWidth = FWallpaper->Width(), bitmapHeight = FWallpaper->Height();
    // Tiles are counted from the main form's client rectangle and drawn one extra row and column.
    // Example: a client 900 wide and a bitmap 256 wide give columns 3, so four tiles cover 1024
    // pixels.
    if (FWallpaperMode == wmTile) {
        // Enough tiles for the whole main window, so that growing it shows no gap.
        const RECT main = ClientRect();
        const int rows = main.bottom / bitmapHeight, columns = main.right / bitmapWidth;
        for (int row = 0; row <= rows; ++row)
            for (int column = 0; column <= columns; ++column)
                canvas.Draw(column * bitmapWidth, row * bitmapHeight, *FWallpaper);
    } else {
        RECT client;
        GetClientRect(ClientHandle(), &client);
        const int w = client.right, h = client.bottom;
        // Centred: a client 600 wide and a bitmap 200 wide give x 200. A bitmap larger than the
        // client gives a negative offset and shows its middle.
        const int x = (w - bitmapWidth) / 2, y = (h - bitmapHeight) / 2;
        // The bands around the bitmap take the form's colour, which the constructor sets to the
        // application-workspace colour.
        canvas.Brush().SetColor(Color());
        // A bitmap larger than the window leaves bands without area.
        for (const RECT &band :
             {RECT{0, 0, w, y}, RECT{0, y, x, y + bitmapHeight},
              RECT{x + bitmapWidth, y, w, y + bitmapHeight}, RECT{0, y + bitmapHeight, w, h}})
            if (band.right > band.left && band.bottom > band.top)
                canvas.FillRect(band);
        canvas.Draw(x, y, *FWallpaper);
    }
    return true;
}

// =============================================================================================
// Start-up, hand-over and exceptions

void TMainForm::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    // WM_STARTUP and WM_SHOWEXCEPTION are messages this form posts to itself; they are handled
    // here and not passed on.
    case WM_STARTUP:
        WMStartup();
        return;
    case WM_SHOWEXCEPTION:
        WMShowException(reinterpret_cast<char *>(Message.LParam));
        return;
    case WM_NCACTIVATE:
        TForm::WndProc(Message);
        // The dock bar's active state follows the main window's frame activation, set after the
        // default handling.
        if (DockBar)
            DockBar->SetActive(Message.WParam != 0);
        return;
    // Menu-loop and palette-change messages go to every document window and then to the default
    // handling as well.
    case WM_ENTERMENULOOP:
    case WM_EXITMENULOOP:
        PassToChildren(Message.Msg, Message.WParam, Message.LParam);
        break;
    case WM_PALETTECHANGED:
        PassToChildren(Message.Msg, Message.WParam, 0);
        break;
    case WM_QUERYNEWPALETTE:
        Message.Result = QueryChildrenPalette();
        return;
    case CM_DIALOGCHAR:
        if (DialogCharToFocusedForm(Message))
            return;
        break;
    case WM_SIZE:
        // The main window is the program's window on the task bar: minimising it is minimising
        // the program.
        if (Message.WParam == SIZE_MINIMIZED && !MainMinimized) {
            MainMinimized = true;
            // While the window is minimised the timer calls UpdateApplicationTitle every second.
            // Restoring stops the timer and updates the title once.
            MinimizedTimer->SetEnabled(true);
        } else if (Message.WParam != SIZE_MINIMIZED && MainMinimized) {
            MainMinimized = false;
            MinimizedTimer->SetEnabled(false);
            UpdateApplicationTitle();
        }
        TForm::WndProc(Message);
        // Runs after the default handling, so LayOut sees the new client size.
        Resize();
        return;
    default:
        break;
    }
    TForm::WndProc(Message);
}

void TMainForm::PassToChildren(UINT Msg, WPARAM WParam, LPARAM LParam) {
    for (int i = 0; i < MDIChildCount(); ++i)
        MDIChildren(i)->Perform(Msg, WParam, LParam);
}

LRESULT TMainForm::QueryChildrenPalette() {
    // The first document that realises a palette of its own decides.
    for (int i = 0; i < MDIChildCount(); ++i)
        if (LRESULT answer = MDIChildren(i)->Perform(WM_QUERYNEWPALETTE))
            return answer;
    return 0;
}

bool TMainForm::DialogCharToFocusedForm(TMessage &Message) {
    // Alt+letter in a tool window belongs to that window: the same letter may be an
    // accelerator of another tool window too.
    TCustomForm *form = OwningForm(FocusedControl());
    if (!form || form == this)
        return false;
    // The tool form's answer becomes the result, and returning true keeps the main form from
    // handling the character.
    Message.Result = form->Perform(Message.Msg, Message.WParam, Message.LParam);
    return true;
}

// ExpandLongFileName turns each name into its long form before the document opens.
void TMainForm::OpenFiles(const std::vector<std::string> &FileNames) {
    // As at start-up, one file that cannot be opened shows its message and does not keep the
    // files after it from opening: a later start's request is never dropped half done.
    for (const std::string &name : FileNames) {
        try {
            OpenDocumentFile(ExpandLongFileName(name));
        } catch (...) {
            // The failure is reported through the application's exception handling, and the loop
            // goes on with the next name.
            Application->HandleException(this);
        }
    }
}

// Runs from the message posted at the end of the constructor, so the window exists and the message
// loop is running. The splash closes, and pending messages are processed before any file opens.
void TMainForm::WMStartup() {
    CloseSplash();
    Application->ProcessMessages();
    const std::vector<std::string> arguments = SplitCommandLine(GetCommandLineA());
    bool opened = false;
    // Index 0 is skipped. Empty arguments and ones starting with '/' are not files: "prog /x a b"
    // opens a and b.
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].empty() || arguments[i][0] == '/')
            continue;
        opened = true;
        // One file that cannot be opened does not keep the others from opening.
        try {
            OpenDocumentFile(ExpandLongFileName(arguments[i]));
        } catch (...) {
            Application->HandleException(this);
        }
    }
    // The configured start-up action runs only when no file argument was found, even if that file
    // then failed to open.
    if (!opened && ConfigManager()) {
        try {
            PerformStartupAction(ConfigManager()->General->StartupAction);
        } catch (...) {
            Application->HandleException(this);
        }
    }
    // The welcome window follows also when files were opened.
    if (ConfigManager() && ConfigManager()->General->StartupWelcome)
        ShowWelcome();
    // The later starts that came meanwhile are opened now, after the program's own files.
    if (InstanceReceiver())
        InstanceReceiver()->StartupDone(MakeEvent<&TMainForm::AppMessage>(this));
}

// Receives the file lists that other starts hand over. The window is restored and brought forward,
// but while a modal form is active the files are not opened.
void TMainForm::AppMessage(const std::vector<std::string> &FileNames) {
    if (Minimized())
        Restore();
    SetForegroundWindow(Handle());
    BringToFront();
    TCustomForm *active = Screen->ActiveForm();
    if (active && active->Modal())
        return;
    OpenFiles(FileNames);
}

// Sends the message text to the window as a heap copy in a posted message's LParam, so the box
// shows from the message loop rather than inside the code that failed. WMShowException takes over
// the copy, and a failed post deletes it here. Silent routes and non-standard throws show nothing.
void TMainForm::AppException(TObject *Sender, std::exception_ptr E) {
    if (ExceptionRoute(E) == TExceptionRoute::Silent)
        return;
    std::string text;
    try {
        std::rethrow_exception(E);
    } catch (const std::exception &error) {
        text = error.what();
    } catch (...) {
        return;
    }
    char *copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    if (!HandleAllocated() || !PostMessageA(Handle(), WM_SHOWEXCEPTION, 0, reinterpret_cast<LPARAM>(copy)))
        delete[] copy;
}

// The handler registered with the crash library. A frozen thread or an empty pointer is left to
// the library. Silent and message-box routes mark the exception handled, and the message-box route
// also posts its text. The crash-report route leaves Handled as it was and only puts a request in
// front of the bug report text.
void TMainForm::CrashException(bool Frozen, std::exception_ptr E, void *, DWORD, std::string &BugReport,
                               std::string &, bool &, bool &Handled) {
    if (Frozen || !E)
        return;
    switch (ExceptionRoute(E)) {
    case TExceptionRoute::Silent:
        Handled = true;
        break;
    case TExceptionRoute::MessageBox:
        Handled = true;
        AppException(this, E);
        break;
    case TExceptionRoute::CrashReport:
        BugReport =
            "If you mail a bug report, please include a detailed description\r\nof what caused the error "
            "to occur, with steps to reproduce it.\r\n\r\n" +
            BugReport;
        break;
    }
}

void TMainForm::WMShowException(char *Text) {
    // From here on this function owns the copy posted by AppException.
    std::unique_ptr<char[]> text(Text);
    if (!text)
        return;
    FPendingErrors.push_back(text.get());
    // A text that arrives while a box shows (its modal loop dispatches the posted message) waits
    // for that box to close: a second box on top would leave the first one unanswerable.
    if (FShowingErrors)
        return;
    // The loop also drains texts that arrive during a box's modal loop, so they show one after
    // another in the order they came.
    FShowingErrors = true;
    while (!FPendingErrors.empty()) {
        const std::string next = FPendingErrors.front();
        FPendingErrors.erase(FPendingErrors.begin());
        try {
            AdvMessageDlg(ExceptionMessageText(next), mtError, {mbOK}, 0);
        } catch (...) {
            // An exception from the box clears the flag before it passes on, so later texts are
            // not held back.
            FShowingErrors = false;
            throw;
        }
    }
    FShowingErrors = false;
}

void TMainForm::FilesDropped(TObject *, const std::vector<std::string> &FileNames) {
    OpenFiles(FileNames);
}

// =============================================================================================
// Status bar

TDocumentForm *TMainForm::ActiveDocument() {
    // A child being destroyed counts as no document, and so does a child that is not a
    // TDocumentForm.
    TCustomForm *child = ActiveMDIChild();
    if (!child || child->Destroying())
        return nullptr;
    return dynamic_cast<TDocumentForm *>(child);
}

// Only the active document gets the bar, and only in document mode; in hint and progress modes
// this returns nullptr.
TStatusBar *TMainForm::GetDocumentStatusBar(TDocumentForm *Document) {
    return Document && ActiveDocument() == Document && StatusMode == smDocument ? StatusBar : nullptr;
}

// The panels are rebuilt from scratch for the mode. Document mode lets the active document add its
// panels, or shows a help prompt when there is none. Hint mode shows Application->Hint in one flat
// panel. Any other mode, progress among them, gets a text panel and an owner-drawn panel. Every
// mode ends with a flat panel of width 0.
void TMainForm::UpdateStatusBar() {
    StatusBar->BeginUpdate();
    StatusBar->ClearPanels();
    switch (StatusMode) {
    case smDocument: {
        TCustomForm *child = ActiveMDIChild();
        if (!child || child->Destroying())
            StatusBar->AddPanel(" Press F1 to get help.", ScaleForScreenFont(200));
        else if (auto *document = dynamic_cast<TDocumentForm *>(child))
            document->UpdateStatusBar();
        break;
    }
    case smHint: {
        int index = StatusBar->AddPanel(" " + Application->Hint(), ScaleForScreenFont(500));
        StatusBar->Panels(index).Bevel = false;
        break;
    }
    default:
        StatusBar->AddPanel("", ScaleForScreenFont(200));
        StatusBar->AddPanel("", ScaleForScreenFont(200), psOwnerDraw);
        break;
    }
    int last = StatusBar->AddPanel("", 0);
    StatusBar->Panels(last).Bevel = false;
    StatusBar->EndUpdate();
    StatusBar->UpdateTaskPanel();
}

// A running progress display keeps the bar; otherwise an empty hint returns to document mode.
void TMainForm::AppHint(TObject *) {
    if (StatusMode == smProgress)
        return;
    StatusMode = Application->Hint().empty() ? smDocument : smHint;
    UpdateStatusBar();
}

// Kind 0 starts progress mode with its text, 1 updates the text and percent, and any other value
// ends progress and returns to document mode. A step that arrives outside progress mode is
// ignored.
void TMainForm::ShowProgress(TObject *, int Kind, const std::string &Text, int Percent) {
    switch (Kind) {
    case 0:
        StatusMode = smProgress;
        FProgressPercent = 0;
        FProgressBlocks = 0;
        UpdateStatusBar();
        StatusBar->SetPanelText(0, Text);
        break;
    case 1: {
        if (StatusMode != smProgress)
            break;
        FProgressPercent = Percent;
        StatusBar->SetPanelText(0, Text);
        // Panel 1 inset by one pixel is the same rectangle that StatusBarDrawPanel fills.
        RECT r = StatusBar->PanelRect(1);
        InflateRect(&r, -1, -1);
        // Repainted only when another block shows, not at every step.
        if (DrawProgressBlocks(nullptr, r, FProgressPercent / 100.0) != FProgressBlocks)
            StatusBar->InvalidatePanel(1, r);
        break;
    }
    default:
        StatusMode = smDocument;
        UpdateStatusBar();
        break;
    }
    // Repaints the bar at once, so the change shows without waiting for the message loop.
    StatusBar->Update();
}

// FProgressBlocks records how many blocks were painted; ShowProgress compares against this count.
void TMainForm::StatusBarDrawPanel(TStatusBar *Sender, int Panel, RECT Rect) {
    if (StatusMode == smProgress) {
        InflateRect(&Rect, -1, -1);
        Sender->Canvas().Brush().SetColor(clBtnFace);
        Sender->Canvas().FillRect(Rect);
        FProgressBlocks = DrawProgressBlocks(&Sender->Canvas(), Rect, FProgressPercent / 100.0);
    } else if (StatusMode == smDocument) {
        if (TDocumentForm *document = ActiveDocument())
            document->DrawStatusPanel(Sender, Panel, Rect);
    }
}

// =============================================================================================
// Active window, title

void TMainForm::ActiveFormChange(TObject *) {
    // Ignored while closing or destroying. The window menu is refreshed on every change, the rest
    // only when the active MDI child really changed; a child being destroyed counts as none.
    if (FClosing || Destroying())
        return;
    UpdateWindowMenu();
    TCustomForm *child = ActiveMDIChild();
    if (child && child->Destroying())
        child = nullptr;
    if (child == FLastActiveChild)
        return;
    UpdateDocumentToolBar();
    auto *document = dynamic_cast<TDocumentForm *>(child);
    if (document) {
        document->RefreshStatusBar();
        TopicSearchItem->SetVisible(document->HasTopicSearch());
    } else {
        UpdateStatusBar();
        TopicSearchItem->SetVisible(false);
    }
    FLastActiveChild = child;
}

void TMainForm::UpdateDocumentToolBar() {
    // The panel placed last is looked up by pointer only: its window may be gone.
    for (int i = 0; i < ToolBar->ControlCount(); ++i)
        if (ToolBar->Controls(i) == FDocumentToolBar) {
            FDocumentToolBar->SetParent(nullptr);
            break;
        }
    FDocumentToolBar = nullptr;
    if (TDocumentForm *document = ActiveDocument())
        if (TWinControl *bar = document->GetToolBar()) {
            bar->SetParent(ToolBar);
            // Placed 8 pixels right of the Help button and hidden while the toolbar is rolled up,
            // as ToolBarRollChange also ensures.
            bar->SetLeft(ToolButtons[3]->Left() + ToolButtons[3]->Width() + 8);
            bar->SetVisible(!ToolBar->RolledUp());
            FDocumentToolBar = bar;
        }
}

void TMainForm::MinimizedTimerTick(TObject *) {
    UpdateApplicationTitle();
}

// The title and caption are written only when they differ from the current ones, so the timer's
// calls every second change nothing while the title stays the same.
void TMainForm::UpdateApplicationTitle() {
    // The active fractal's progress ("[%d%%] %s") joins the title once fractal windows exist.
    const std::string title = SavedTitle;
    if (Application->Title() != title)
        Application->SetTitle(title);
    // The task bar shows the main window's caption.
    const std::string caption = title == SavedTitle ? FMainCaption : title;
    if (Caption() != caption)
        SetCaption(caption);
}

void TMainForm::ConfigurationChanged(TObject *) {
    ApplyGeneralOptions();
    // Mode off first, so that the file and the colour matching do not each load the bitmap.
    const TGeneralConfiguration &general = *ConfigManager()->General;
    // Example: a mode of tile both before and after still reloads exactly once. Turning the mode
    // off drops the bitmap, the file and colour setters then load nothing, and the final mode
    // change loads.
    SetWallpaperMode(wmOff);
    SetWallpaperFile(general.WallpaperFile);
    SetWallpaperColors(general.WallpaperColors);
    SetWallpaperMode(general.WallpaperMode);
}

void TMainForm::FileHistoryChanged(TObject *) {
    if (TFileHistoryManager *history = FileHistoryManager())
        history->UpdateMenu(*FileMenu);
}

// =============================================================================================
// Options and window menu

void TMainForm::ApplyGeneralOptions() {
    // Copies the stored general options to the check items and then applies each one from its
    // item, so the menu and the windows agree. Resize lays out the bars again for a shown or
    // hidden status bar.
    TConfigManager *config = ConfigManager();
    if (!config)
        return;
    const TGeneralConfiguration &general = *config->General;
    ShowHintsItem->SetChecked(general.ShowHints);
    ToolbarItem->SetChecked(general.ShowToolbar);
    StatusBarItem->SetChecked(general.ShowStatusBar);
    WindowPanelItem->SetChecked(general.WindowBar);
    Application->SetShowHint(ShowHintsItem->Checked());
    ToolBar->SetRolledUp(!ToolbarItem->Checked());
    StatusBar->SetVisible(StatusBarItem->Checked());
    StatusBar->SetShowTasks(WindowPanelItem->Checked());
    Resize();
}

void TMainForm::ToolbarItemClick(TObject *) {
    // Rolling the toolbar fires ToolBarRollChange, which keeps the menu item, the configuration
    // and the document toolbar in step.
    ToolBar->SetRolledUp(!ToolBar->RolledUp());
}

void TMainForm::ToolBarRollChange(TObject *) {
    ToolbarItem->SetChecked(!ToolBar->RolledUp());
    if (ConfigManager())
        ConfigManager()->General->ShowToolbar = ToolbarItem->Checked();
    if (FDocumentToolBar)
        FDocumentToolBar->SetVisible(!ToolBar->RolledUp());
}

// The menu toggles write their new state back into the general configuration, which
// ApplyGeneralOptions reads at start-up and on each configuration change.
void TMainForm::StatusBarItemClick(TObject *) {
    StatusBar->SetVisible(!StatusBar->Visible());
    StatusBarItem->SetChecked(StatusBar->Visible());
    if (ConfigManager())
        ConfigManager()->General->ShowStatusBar = StatusBar->Visible();
    Resize();
}

void TMainForm::WindowPanelItemClick(TObject *) {
    StatusBar->SetShowTasks(!StatusBar->ShowTasks());
    WindowPanelItem->SetChecked(StatusBar->ShowTasks());
    if (ConfigManager())
        ConfigManager()->General->WindowBar = StatusBar->ShowTasks();
}

void TMainForm::ShowHintsItemClick(TObject *) {
    Application->SetShowHint(!Application->ShowHint());
    ShowHintsItem->SetChecked(Application->ShowHint());
    if (ConfigManager())
        ConfigManager()->General->ShowHints = Application->ShowHint();
}

void TMainForm::OpenItemClick(TObject *) {
    ExecuteOpenDialog();
}

void TMainForm::NewFractalItemClick(TObject *) {
    NewFractalWindow();
}

void TMainForm::NewGradientItemClick(TObject *) {
    RunNewGradientCommand();
}

void TMainForm::NewEditorItemClick(TObject *Sender) {
    if (auto *item = dynamic_cast<TMenuItem *>(Sender))
        NewEditorWindow(static_cast<TEditorKind>(item->Tag()));
}

void TMainForm::BrowseItemClick(TObject *) {
    RunBrowseCommand();
}

void TMainForm::ExitItemClick(TObject *) {
    Close();
}

void TMainForm::UpdateWindowMenu() {
    // The arranging commands are enabled only while at least one document window exists.
    const bool any = MDIChildCount() > 0;
    for (TMenuItem *item : {CascadeItem, TileHorizontalItem, TileVerticalItem, MinimizeAllItem,
                            UndoMinimizeAllItem, ArrangeIconsItem})
        item->SetEnabled(any);
}

void TMainForm::CascadeItemClick(TObject *) {
    Cascade();
}

void TMainForm::TileHorizontalItemClick(TObject *) {
    Tile(true);
}

void TMainForm::TileVerticalItemClick(TObject *) {
    Tile(false);
}

void TMainForm::MinimizeAllItemClick(TObject *) {
    for (int i = MDIChildCount() - 1; i >= 0; --i)
        MDIChildren(i)->Minimize();
}

void TMainForm::UndoMinimizeAllItemClick(TObject *) {
    for (int i = 0; i < MDIChildCount(); ++i)
        MDIChildren(i)->Restore();
}

void TMainForm::ArrangeIconsItemClick(TObject *) {
    ArrangeIcons();
}

void TMainForm::HelpItemClick(TObject *) {
    // With an active document, that document shows its own help; otherwise the help contents open.
    if (TDocumentForm *document = ActiveDocument())
        document->ShowHelp();
    else
        Application->HelpCommand(HELP_CONTENTS, 0);
}

void TMainForm::TopicSearchItemClick(TObject *) {
    if (TDocumentForm *document = ActiveDocument())
        document->TopicSearch();
    else
        Application->HelpCommand(HELP_CONTENTS, 0);
}

void TMainForm::ContentsItemClick(TObject *) {
    Application->HelpCommand(HELP_FINDER, 0);
}

void TMainForm::IndexItemClick(TObject *) {
    Application->HelpCommand(HELP_PARTIALKEY, reinterpret_cast<intptr_t>(""));
}

void TMainForm::HelpPageItemClick(TObject *Sender) {
    // Only the items that CreateMenus registered in FHelpPages open a page; any other sender does
    // nothing.
    const auto page = FHelpPages.find(Sender);
    if (page != FHelpPages.end())
        HelpJump(page->second);
}

void TMainForm::UpdateFormulasItemClick(TObject *) {
    ShowUpdateFormulas();
}

// A function-local static, so it exists before SetOptionsDialog is first called.
static TOptionsDialogFunction &OptionsDialogFunction() {
    static TOptionsDialogFunction function;
    return function;
}

// Installs the options dialog and returns the one installed before, so a caller can put it back.
// OptionsItemClick does nothing while no dialog is set.
TOptionsDialogFunction SetOptionsDialog(TOptionsDialogFunction Function) {
    TOptionsDialogFunction previous = std::move(OptionsDialogFunction());
    OptionsDialogFunction() = std::move(Function);
    return previous;
}

void TMainForm::OptionsItemClick(TObject *) {
    if (OptionsDialogFunction())
        OptionsDialogFunction()();
}

void TMainForm::AboutItemClick(TObject *) {
    ShowAboutForm();
}

// =============================================================================================
// Tool windows

void TMainForm::SetDefaultToolLayout() {
    // Makes only the first three tools visible.
    for (int i = 0; i < DockBar->GetToolCount(); ++i)
        DockBar->GetTool(i)->SetToolVisible(i < 3);
    DockBar->SetLayoutScrollPos(0);
}

void TMainForm::ShowToolWindow(const TToolFormClass &FormClass) {
    TToolPanel *panel = DockBar->FindTool(FormClass);
    if (!panel)
        return;
    panel->ShowTool();
    // A docked tool cannot show while the dock bar is rolled up, so the bar is unrolled.
    if (panel->Docked() && DockBar->RolledUp())
        DockBar->SetRolledUp(false);
}

void TMainForm::ToolItemClick(TObject *Sender) {
    auto *item = dynamic_cast<TMenuItem *>(Sender);
    if (!item)
        return;
    TToolPanel *panel = DockBar->FindTool(ShellTool(static_cast<int>(item->Tag())).FormClass);
    // A docked tool of a rolled-up bar is shown and the bar unrolled instead of toggling its flag,
    // because the flag may already be set while nothing shows.
    if (panel->Docked() && DockBar->RolledUp()) {
        panel->ShowTool();
        DockBar->SetRolledUp(false);
    } else {
        panel->SetToolVisible(!panel->ToolVisible());
    }
}

// Checked means the tool windows show. In that case the floating tools are hidden with their
// visibility remembered, and the bar's roll state is saved before it rolls up. Unchecked brings
// back the remembered floating tools and roll state. Docked tools keep their flags either way.
void TMainForm::ToolWindowsItemClick(TObject *) {
    if (ToolWindowsItem->Checked()) {
        for (int i = 0; i < DockBar->GetToolCount(); ++i) {
            TToolPanel *panel = DockBar->GetTool(i);
            if (panel->Docked())
                continue;
            panel->SetRememberedVisible(panel->ToolVisible());
            panel->HideTool();
        }
        FDockBarRolledUpRemembered = DockBar->RolledUp();
        DockBar->SetRolledUp(true);
    } else {
        for (int i = 0; i < DockBar->GetToolCount(); ++i) {
            TToolPanel *panel = DockBar->GetTool(i);
            if (!panel->Docked())
                panel->SetToolVisible(panel->RememberedVisible());
        }
        DockBar->SetRolledUp(FDockBarRolledUpRemembered);
    }
    DockBarChange(DockBar);
}

bool TMainForm::UpdateToolItem(int Index) {
    TToolPanel *panel = DockBar->GetTool(Index);
    // A docked tool counts as shown only while the dock bar is unrolled.
    return panel->Docked() ? panel->ToolVisible() && !DockBar->RolledUp() : panel->ToolVisible();
}

void TMainForm::DockBarChange(TObject *) {
    // Returns while the dock bar holds fewer tools than the menu item arrays expect. The Tool
    // Windows items are checked when the bar is unrolled or when any floating tool shows.
    if (DockBar->GetToolCount() < ShellToolCount)
        return;
    bool floatingShown = false;
    for (int i = 0; i < ShellToolCount; ++i) {
        const bool checked = UpdateToolItem(i);
        WindowToolItems[i]->SetChecked(checked);
        BarToolItems[i]->SetChecked(checked);
        TToolPanel *panel = DockBar->GetTool(i);
        floatingShown = floatingShown || (!panel->Docked() && panel->ToolVisible());
    }
    const bool shown = !DockBar->RolledUp() || floatingShown;
    ToolWindowsItem->SetChecked(shown);
    BarToolWindowsItem->SetChecked(shown);
}

void TMainForm::DockBarPopup(TObject *, int X, int Y) {
    BarMenu->Popup(X, Y);
}

// =============================================================================================
// Keyboard

void TMainForm::FormShortCut(WORD Key, TShiftState Shift, bool &Handled) {
    // The tries run in order: clipboard keys in edits, F11 focus moves, the focused document, then
    // the dock bar's tool shortcuts. The first handler that takes the key ends the search.
    if (HandleEditShortCut(Key, Shift) || HandleFocusKey(Key, Shift))
        Handled = true;
    // A document window that holds the focus answers its own keys before the tool windows do:
    // F2 in the browser renames its row, not the layer of the fractal properties.
    else if (auto *document = dynamic_cast<TDocumentForm *>(OwningForm(FocusedControl()));
             document && document->IsShortCut(Key, Shift))
        Handled = true;
    else if (DockBar->IsShortCut(Key, Shift))
        Handled = true;
}

bool TMainForm::HandleEditShortCut(WORD Key, TShiftState Shift) {
    // Only plain Ctrl, with no Shift or Alt, together with C, V or X. Complex edits use their own
    // clipboard methods, while edits and combo boxes get WM_COPY, WM_PASTE or WM_CUT. Any other
    // focused control leaves the key to the later handlers.
    if ((Shift & (ssShift | ssAlt | ssCtrl)) != ssCtrl || (Key != 'C' && Key != 'V' && Key != 'X'))
        return false;
    TWinControl *control = FocusedControl();
    if (!control)
        return false;
    if (auto *complex = dynamic_cast<TAdvComplexEdit *>(control)) {
        if (Key == 'C')
            complex->CopyToClipboard();
        else if (Key == 'V')
            complex->PasteFromClipboard();
        else
            complex->CutToClipboard();
        return true;
    }
    if (!dynamic_cast<TCustomEdit *>(control) && !dynamic_cast<TCustomComboBox *>(control))
        return false;
    control->Perform(Key == 'C' ? WM_COPY : Key == 'V' ? WM_PASTE : WM_CUT);
    return true;
}

bool TMainForm::FocusWindow(TWinControl *Window) {
    // Returns true whenever the window shows, even when neither a child nor the window itself
    // could take the focus.
    if (!Window || !Window->Showing())
        return false;
    if (!FocusFirstControl(Window) && Window->CanFocus())
        Window->SetFocus();
    return true;
}

bool TMainForm::HandleFocusKey(WORD Key, TShiftState Shift) {
    // F11 is consumed with any modifiers. Outside a tool window it focuses the first tool that
    // shows. Ctrl+F11 moves to the next showing tool and Ctrl+Shift+F11 to the previous one. Plain
    // F11 inside a tool window returns to the active document.
    if (Key != VK_F11)
        return false;
    const int count = DockBar->GetToolCount();
    int current = -1;
    // current ends as the dock index of the tool form that holds the focus, or stays -1.
    if (auto *tool = dynamic_cast<TToolForm *>(OwningForm(FocusedControl())))
        for (int i = 0; i < count; ++i)
            if (DockBar->GetTool(i)->ToolForm() == tool)
                current = i;
    if (current < 0) {
        for (int i = 0; i < count; ++i)
            if (FocusWindow(DockBar->GetTool(i)->ToolForm()))
                break;
        return true;
    }
    if (Shift & ssCtrl) {
        // A step of count - 1 moves backward modulo count. Example: with 5 tools and current 1,
        // Ctrl+Shift tries 0, 4, 3 and 2 and stops at the first that shows, so at most count - 1
        // others are tried.
        const int step = (Shift & ssShift) ? count - 1 : 1;
        for (int k = 1, i = (current + step) % count; k < count; ++k, i = (i + step) % count)
            if (FocusWindow(DockBar->GetTool(i)->ToolForm()))
                break;
        return true;
    }
    FocusWindow(ActiveMDIChild());
    return true;
}
