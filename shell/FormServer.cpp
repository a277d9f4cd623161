/*
 * Is the server program's main window. Its constructor builds the menu, tool bar, log, status bar,
 * connection list and tray icon, then restores the saved layout. It then creates the log file, the
 * connection manager and the listener, which starts at once. The manager's list and log events do
 * not touch controls: they post messages, and WndProc later refreshes the list and appends log
 * lines. A timer re-reads the list every 2.5 seconds while any connection exists. The destructor
 * stops the listener before the manager and saves the layout. RunServer shows the window, runs the
 * message loop and finally saves the settings.
 */
#include "FormServer.h"

#include "HelpHandler.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "FormAbout.h"
#include "FormServerOptions.h"
#include "GenClasses.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "NetClient.h"
#include "NetServer.h"
#include "ShellImages.h"
#include "ShellInstance.h"
#include "SystemTray.h"

namespace {

// The section under which placement, column widths, log height and the tray state are read at
// start and written at the end.
constexpr const char *ServerFormName = "ServerForm";
constexpr int ColumnWidth = 100;
constexpr int StatusPanelWidth = 200;
constexpr int HintPanelWidth = 500;
constexpr int DefaultLogHeight = 120;
// The image of a connection's row in the list (a connected client).
constexpr int ConnectionImage = 2;

// The computer's name and the first IPv4 address a look-up of it gives; the name alone when the
// look-up finds none.
std::string HostText() {
    // Zero-filled; a failing gethostname returns an empty text and skips the address look-up.
    char name[256] = {};
    if (gethostname(name, sizeof(name)) != 0)
        return std::string();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    std::string address;
    // Only the first result is used; the result list is freed only when the look-up succeeded and
    // returned one.
    if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
        char text[INET_ADDRSTRLEN] = {};
        const auto *in = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
        if (inet_ntop(AF_INET, const_cast<in_addr *>(&in->sin_addr), text, sizeof(text)))
            address = text;
        freeaddrinfo(found);
    }
    // On success the text is the name followed by the address in parentheses.
    return address.empty() ? std::string(name) : Format("%s (%s)", name, address);
}

// Writes a cell only when its text changes, so a timer refresh that changes nothing leaves the row
// untouched.
void SetCellText(TListItem &Item, int SubItem, const std::string &Text) {
    if (Item.SubItems().Strings(SubItem) != Text)
        Item.SubItems().SetStrings(SubItem, Text);
}

} // namespace

std::string ConnectionTimeText(TDateTime Elapsed) {
    // The elapsed time is a fraction of a day, so multiplying by 24 x 60 gives minutes. The small
    // 1e-7 keeps a value such as 89.9999999 from flooring to one minute too few. Example: 0.0625
    // days is 90 minutes, shown as "1:30".
    const std::int64_t minutes = std::int64_t(std::floor(double(Elapsed) * 24 * 60 + 1e-7));
    return Format("%d:%.2d", int(minutes / 60), int(minutes % 60));
}

// Unknown state values show an empty cell.
std::string ServerStateText(std::uint8_t State) {
    switch (State) {
    case 0:
        return "Not connected";
    case 1:
        return "Authenticating";
    case 2:
        return "Connected";
    case 3:
        return "Calculating";
    default:
        return std::string();
    }
}

TServerForm::TServerForm(TComponent *AOwner, const std::string &Address, int Port) : TForm(AOwner) {
    SetName(ServerFormName);
    SetCaption("Orbisk Vantel Server");
    SetClientSize(520, 360);
    SetPosition(poScreenCenter);
    // Made before the window, so that the window is an unowned one with a task-bar button.
    if (Application && !Application->MainForm())
        Application->SetMainForm(this);

    MainMenu = new TMainMenu(this);
    BuildMenu();
    SetMenu(MainMenu);
    BuildToolBar();

    // Controls aligned to the bottom are stacked by where their lower edges stand, the lowest
    // lowest: the status bar at the bottom, the log above it, the splitter above the log.
    Splitter = new TSplitter(this);
    Splitter->SetParent(this);
    Splitter->SetAlign(alBottom);
    Splitter->SetHeight(3);
    Splitter->SetMinSize(30);

    LogMemo = new TMemo(this);
    LogMemo->SetParent(this);
    LogMemo->SetAlign(alBottom);
    LogMemo->SetHeight(DefaultLogHeight);
    LogMemo->SetReadOnly(true);
    LogMemo->SetScrollBars(ssBoth);
    LogMemo->SetWordWrap(false);

    StatusBar = new TStatusBar(this);
    StatusBar->SetParent(this);
    StatusBar->SetAlign(alBottom);
    // The large top places the bar below the log when the bottom-aligned controls are stacked.
    StatusBar->SetTop(10000);

    List = new TListView(this);
    List->SetParent(this);
    List->SetAlign(alClient);
    List->SetViewStyle(vsReport);
    List->SetReadOnly(true);
    List->SetRowSelect(true);
    // The form owns the image strip; the list only borrows it, and the destructor detaches it
    // before the strip goes.
    FListImages = LoadImageStrip("SERVER_IMAGES");
    List->SetSmallImages(FListImages.get());
    for (const char *caption : {"Address", "Status", "Time", "Pixels/sec"})
        List->AddColumn(caption, ColumnWidth);

    Timer = new TTimer(this);
    Timer->SetEnabled(false);
    // Every 2.5 seconds the times and rates are refreshed; UpdateList switches the timer on only
    // while there are connections.
    Timer->SetInterval(2500);
    Timer->SetOnTimer(MakeNotifyEvent<&TServerForm::TimerTick>(this));
    BuildTray();

    // 1. Placement, column widths and the log's height.
    TConfigManager *config = ConfigManager();
    // The window must exist first, because the placement is loaded onto its handle.
    HandleNeeded();
    if (config) {
        int state = 0;
        // The returned state is kept for RunServer, which decides on maximizing after the first
        // show.
        if (config->LoadWindowPlacement(Handle(), ServerFormName, true, &state)) {
            FPlacementState = state;
            // The restored placement must not be overridden by centring on the screen.
            SetPosition(poDesigned);
        }
        for (int i = 0; i < List->ColumnCount(); ++i)
            List->Columns(i).Width =
                config->ReadFormInteger(ServerFormName, Format("ListColumn%d", i), ColumnWidth);
        List->UpdateColumns();
        // The floor of 30 matches the splitter's minimum size.
        LogMemo->SetHeight(
            std::max(config->ReadFormInteger(ServerFormName, "LogHeight", DefaultLogHeight), 30));
    }
    // 2. Back to the tray when the program ended there.
    if (config && config->ReadFormBool(ServerFormName, "Taskbar", false))
        HideItemClick(this);
    // 3. Hints in the status bar, and later starts handed to this window.
    LogMemo->Lines().Clear();
    if (Application)
        Application->OnHint = MakeNotifyEvent<&TServerForm::ApplicationHint>(this);
    // Only when no earlier window has started receiving later program starts. FReceivesHandOvers
    // tells the destructor to detach.
    if (TInstanceReceiver *receiver = InstanceReceiver(); receiver && !receiver->Started()) {
        receiver->StartupDone(MakeEvent<&TServerForm::InstanceHandOver>(this));
        FReceivesHandOvers = true;
    }
    // Built after the hint hook; FShowingHint is still false, so this gives the two status panels
    // plus the filler.
    BuildPanels();
    FHostText = HostText();

    // 4.-6. The log file, the manager and the listening server.
    TServerConfiguration *configuration = config ? config->Server.get() : nullptr;
    // Defaults that the stored configuration, read under its lock, replaces, and that a non-empty
    // Address or a non-negative Port passed in overrides again.
    int port = DefaultServerPort;
    std::string listenAddress = "0.0.0.0";
    if (configuration) {
        TScopeLock<TServerConfiguration> lock(*configuration);
        if (configuration->LogEnabled && !configuration->LogFileName.empty()) {
            FLogFile = std::make_unique<TLogFile>(configuration->LogFileName);
            FLogFile->AddEmptyLine();
        }
        port = configuration->Port;
        // Not offered by the options dialog: a server that must serve this computer only (tests
        // on loopback) sets it in the registry.
        config->ReadString("Server", "ListenAddress", listenAddress, "0.0.0.0");
    }
    if (!Address.empty())
        listenAddress = Address;
    if (Port >= 0)
        port = Port;
    FManager = std::make_unique<TServerManager>(configuration);
    // Both events are set before the listener starts, so no change or log line from the first
    // connection is missed.
    FManager->OnListChanged = MakeNotifyEvent<&TServerForm::ManagerListChanged>(this);
    FManager->OnLog = MakeEvent<&TServerForm::ManagerLog>(this);
    FServer = std::make_unique<TServerListener>(*FManager);
    FServer->Start(listenAddress, std::uint16_t(port));
    // 7.
    UpdateList();
    FManager->Log("Server started");
    // Logs the port the listener itself reports.
    FManager->Log(Format("Listening on port %d", int(FServer->Port())));
}

// Teardown runs in order. The listener stops before the manager is destroyed, and the "stopped"
// line still reaches the log file. Then the events are cleared, so nothing posts to a window being
// destroyed. The layout is saved last.
TServerForm::~TServerForm() {
    if (FReceivesHandOvers && InstanceReceiver())
        InstanceReceiver()->Detach();
    // OnHint is cleared only if it still points at this form's handler.
    if (Application && Application->OnHint == MakeNotifyEvent<&TServerForm::ApplicationHint>(this))
        Application->OnHint = nullptr;
    // Every connection ends before the manager that lists them.
    if (FServer)
        FServer->Stop();
    FServer.reset();
    if (FManager) {
        FManager->Log("Server stopped");
        FManager->OnLog = nullptr;
        FManager->OnListChanged = nullptr;
    }
    FManager.reset();
    // Closed after the manager's last line has been written to it.
    FLogFile.reset();
    if (TConfigManager *config = ConfigManager()) {
        config->WriteFormBool(ServerFormName, "Taskbar", FTaskbar);
        config->WriteFormInteger(ServerFormName, "LogHeight", LogMemo->Height());
        for (int i = 0; i < List->ColumnCount(); ++i)
            config->WriteFormInteger(ServerFormName, Format("ListColumn%d", i), List->Columns(i).Width);
        // The placement is saved only when a window exists to read it from.
        if (HandleAllocated())
            config->SaveWindowPlacement(Handle(), ServerFormName, true);
    }
    List->SetSmallImages(nullptr);
    if (Application && Application->MainForm() == this)
        Application->SetMainForm(nullptr);
}

void TServerForm::SetLogHeight(int Height) {
    // The same floor of 30 as when the height is restored.
    LogMemo->SetHeight(std::max(Height, 30));
    // A taller log reaches below the status bar's edge: the bar goes back under it.
    StatusBar->SetTop(LogMemo->Top() + LogMemo->Height() + 1);
}

// FServer is always created by the constructor, so this is valid for the form's whole life.
std::uint16_t TServerForm::Port() const {
    return FServer->Port();
}

void TServerForm::BuildMenu() {
    TMenuItem *file = AddMenuBarItem(*MainMenu, "&File", 0, "Contains commands for working with files.");
    AddMenuItem(*file, "&Options...", "", "Sets security and connection options.",
                MakeNotifyEvent<&TServerForm::OptionsClick>(this));
    AddMenuItem(*file, "&Clear Log", "", "Clears the server log.",
                MakeNotifyEvent<&TServerForm::ClearLogClick>(this));
    AddMenuSeparator(*file);
    // Kept as a member, unlike the other items.
    HideItem = AddMenuItem(*file, "&Hide", "Ctrl+H", "Minimizes to an icon in the system tray.",
                           MakeNotifyEvent<&TServerForm::HideItemClick>(this));
    AddMenuItem(*file, "E&xit", "Alt+F4", "Closes Orbisk Vantel Server.",
                MakeNotifyEvent<&TServerForm::ExitClick>(this));
    TMenuItem *help = AddMenuBarItem(*MainMenu, "&Help", 0, "Contains commands for displaying help.");
    AddMenuItem(*help, "&Help", "F1", "Shows context-sensitive help.",
                MakeNotifyEvent<&TServerForm::HelpClick>(this));
    AddMenuItem(*help, "&Contents", "Shift+F1", "Shows an overview of the available help topics.",
                MakeNotifyEvent<&TServerForm::ContentsClick>(this));
    AddMenuItem(*help, "&Index", "Ctrl+F1", "Shows an index containing all help topics.",
                MakeNotifyEvent<&TServerForm::IndexClick>(this));
    AddMenuSeparator(*help);
    AddMenuItem(*help, "&About...", "", "Shows copyright and version information.",
                MakeNotifyEvent<&TServerForm::AboutClick>(this));
}

void TServerForm::BuildToolBar() {
    ToolBar = new TPanel(this);
    ToolBar->SetParent(this);
    ToolBar->SetAlign(alTop);
    ToolBar->SetHeight(28);
    ToolBar->SetBevelOuter(bvNone);
    // A strip that fails to load is dropped, and the loop below falls back to captions.
    std::unique_ptr<TBitmap> strip;
    try {
        strip = std::make_unique<TBitmap>();
        strip->LoadFromResourceName(GetModuleHandleA(nullptr), "TOOLBAR_SERVER");
    } catch (const Exception &) {
        strip.reset(); // buttons without pictures show their captions
    }
    struct TButtonInfo {
        const char *Caption;
        const char *Hint;
        TNotifyEvent Click;
    };
    const TButtonInfo buttons[] = {
        {"Options", "Options|Sets security and connection options.",
         MakeNotifyEvent<&TServerForm::OptionsClick>(this)},
        {"Help", "Help (F1)|Shows context-sensitive help.", MakeNotifyEvent<&TServerForm::HelpClick>(this)},
    };
    // Example: Options sits at x = 4, Help at 4 + 23 + 8 = 35.
    TSpeedButton *made[2] = {};
    int left = 4;
    for (int i = 0; i < 2; ++i) {
        if (i == 1)
            left += 8; // the separator before Help
        auto *button = new TSpeedButton(this);
        button->SetParent(ToolBar);
        button->SetFlat(true);
        button->SetBounds(left, 3, 23, 22);
        button->SetHint(buttons[i].Hint);
        button->SetShowHint(true);
        button->OnClick = buttons[i].Click;
        // Button i needs the strip to reach 16 x (i + 1) pixels, so Help needs a strip at least 32
        // wide; it copies the i-th 16 x 16 cell.
        if (strip && strip->Width() >= 16 * (i + 1)) {
            TBitmap &glyph = button->Glyph();
            glyph.SetSize(16, 16);
            glyph.Canvas().CopyRect({0, 0, 16, 16}, strip->Canvas(), {16 * i, 0, 16 * i + 16, 16});
            glyph.SetTransparent(true);
        } else {
            button->SetCaption(buttons[i].Caption);
        }
        made[i] = button;
        left += 23;
    }
    OptionsButton = made[0];
    HelpButton = made[1];
}

// The icon stays hidden until the window goes to the tray; clicking it or its default Show item
// brings the window back.
void TServerForm::BuildTray() {
    PopupMenu = new TPopupMenu(this);
    TMenuItem *show = AddMenuItem(PopupMenu->Items(), "&Show", "", "",
                                  MakeNotifyEvent<&TServerForm::PopupShowItemClick>(this));
    show->SetDefault(true);
    AddMenuItem(PopupMenu->Items(), "E&xit", "", "", MakeNotifyEvent<&TServerForm::ExitClick>(this));
    SystemTray = new TSystemTray(this);
    SystemTray->SetText("Orbisk Vantel Server");
    SystemTray->SetVisible(false);
    SystemTray->SetPopupMenu(PopupMenu);
    SystemTray->OnClick = MakeNotifyEvent<&TServerForm::PopupShowItemClick>(this);
    try {
        SystemTray->LoadIconResource("SERVER_ICON");
    } catch (const Exception &) {
        // the program's own icon stands in
    }
    // Called after the text, menu and icon are set.
    SystemTray->Loaded();
}

// With a hint showing there is one wide panel without a bevel; otherwise there are two panels for
// the connection count and host. A zero-width filler without a bevel ends both layouts.
void TServerForm::BuildPanels() {
    StatusBar->BeginUpdate();
    StatusBar->ClearPanels();
    if (FShowingHint) {
        StatusBar->AddPanel("", ScaleForScreenFont(HintPanelWidth));
        StatusBar->Panels(0).Bevel = false;
    } else {
        StatusBar->AddPanel("", ScaleForScreenFont(StatusPanelWidth));
        StatusBar->AddPanel("", ScaleForScreenFont(StatusPanelWidth));
    }
    const int filler = StatusBar->AddPanel("", 0);
    StatusBar->Panels(filler).Bevel = false;
    StatusBar->EndUpdate();
}

void TServerForm::ApplicationHint(TObject *) {
    const std::string &hint = Application->Hint();
    const bool showHint = !hint.empty();
    // Panels are rebuilt only when switching between the hint and status layouts; an empty hint
    // puts the counts back.
    if (showHint != FShowingHint) {
        FShowingHint = showHint;
        BuildPanels();
    }
    if (showHint)
        StatusBar->SetPanelText(0, " " + hint);
    else
        UpdateStatusBar();
}

void TServerForm::HideItemClick(TObject *) {
    // FTaskbar true means hidden to the tray; the destructor stores it, and the constructor reads
    // it back to start there.
    FTaskbar = true;
    SystemTray->HideOwner();
    SystemTray->SetVisible(true);
}

void TServerForm::PopupShowItemClick(TObject *) {
    FTaskbar = false;
    SystemTray->ShowOwner();
    SystemTray->SetVisible(false);
}

// The arguments of the later start are ignored; it only brings this window forward.
void TServerForm::InstanceHandOver(const std::vector<std::string> &) {
    // A window left hidden to the tray comes back the way "Show" brings it, so that the tray
    // icon and the stored state never disagree with a shown window.
    if (FTaskbar)
        PopupShowItemClick(this);
    OnActivate(this);
    Show();
    if (Minimized())
        Restore();
    SetForegroundWindow(Handle());
}

bool TServerForm::WMSysCommand(WPARAM Command) {
    // Minimizing goes to the tray instead of the task bar.
    if ((Command & 0xFFF0) != SC_MINIMIZE)
        return false;
    HideItemClick(this);
    return true;
}

void TServerForm::ManagerListChanged(TObject *) {
    // Posted rather than handled here, so the list is rebuilt only from WndProc; with no window,
    // the change is dropped.
    if (HandleAllocated())
        PostMessageA(Handle(), WM_SERVERLISTCHANGED, 0, 0);
}

void TServerForm::ManagerLog(TObject *, const std::string &Line) {
    // The log file gets every line, even before the window exists.
    if (FLogFile)
        FLogFile->Add(Line);
    if (!HandleAllocated())
        return;
    // A heap copy travels with the message; WndProc frees it on arrival, and a failed post frees
    // it here instead.
    auto *copy = new char[Line.size() + 1];
    std::memcpy(copy, Line.c_str(), Line.size() + 1);
    if (!PostMessageA(Handle(), WM_SERVERLOGLINE, 0, reinterpret_cast<LPARAM>(copy)))
        delete[] copy;
}

void TServerForm::AddLogLine(const std::string &Line) {
    LogMemo->AppendLine(Line, ServerLogLines);
}

void TServerForm::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case WM_SERVERLISTCHANGED:
        UpdateList();
        return;
    case WM_SERVERLOGLINE: {
        // Takes ownership of the copy made by ManagerLog and frees it once the line is appended.
        std::unique_ptr<char[]> text(reinterpret_cast<char *>(Message.LParam));
        AddLogLine(text.get());
        return;
    }
    case WM_SYSCOMMAND:
        // A handled minimize returns 0 without default processing, so the window never minimizes
        // to the task bar.
        if (WMSysCommand(Message.WParam)) {
            Message.Result = 0;
            return;
        }
        TForm::WndProc(Message);
        return;
    default:
        TForm::WndProc(Message);
    }
}

void TServerForm::UpdateList() {
    int count;
    {
        // The manager stays locked while its connections are read, so the count and the rows
        // cannot change midway.
        TScopeLock<TServerManager> lock(*FManager);
        count = FManager->GetCount();
        const TDateTime now = Now();
        for (int i = 0; i < count; ++i) {
            TServerConnection &connection = *FManager->GetConnection(i);
            TListItem *item;
            // Rows are reused by index. A new row gets the connection image and three empty cells
            // for status, time and rate.
            if (i < List->ItemCount()) {
                item = List->Items(i);
            } else {
                item = List->AddItem();
                item->SetImageIndex(ConnectionImage);
                for (int j = 0; j < 3; ++j)
                    item->SubItems().Add("");
            }
            if (item->Caption() != connection.Caption())
                item->SetCaption(connection.Caption());
            SetCellText(*item, 0, ServerStateText(std::uint8_t(connection.GetState())));
            SetCellText(*item, 1, ConnectionTimeText(now - connection.ConnectTime()));
            SetCellText(*item, 2, Format("%.2f", connection.GetRate()));
            List->UpdateItems(i, i);
        }
        // Surplus rows are deleted from the end, so the indices of the remaining ones do not
        // shift.
        for (int i = List->ItemCount() - 1; i >= count; --i)
            List->DeleteItem(i);
        // With no connections the timer stops; the next list change restarts it.
        Timer->SetEnabled(count > 0);
    }
    UpdateStatusBar();
}

void TServerForm::UpdateStatusBar() {
    // While a hint is shown, the single panel belongs to it.
    if (FShowingHint)
        return;
    StatusBar->SetPanelText(0, Format(" %d connection(s)", FManager->GetCount()));
    StatusBar->SetPanelText(1, " " + FHostText);
}

void TServerForm::TimerTick(TObject *) {
    UpdateList();
}

void TServerForm::OptionsClick(TObject *) {
    // Without a configuration manager or server configuration, the command does nothing.
    if (!ConfigManager() || !ConfigManager()->Server)
        return;
    // The dialog edits the shared server configuration directly.
    auto dialog = std::make_unique<TServerOptionsForm>(nullptr, *ConfigManager()->Server);
    dialog->ShowModal();
}

void TServerForm::ClearLogClick(TObject *) {
    LogMemo->Lines().Clear();
}

void TServerForm::ExitClick(TObject *) {
    Close();
}

void TServerForm::AboutClick(TObject *) {
    ShowAboutForm();
}

void TServerForm::HelpClick(TObject *) {
    HelpJump(ServerHelpPage);
}

void TServerForm::ContentsClick(TObject *) {
    Application->HelpCommand(HelpContentsCommand, 0);
}

void TServerForm::IndexClick(TObject *) {
    // An empty string is passed as the index command's argument.
    static const char Empty[] = "";
    Application->HelpCommand(HelpIndexCommand, reinterpret_cast<intptr_t>(Empty));
}

void RunServer() {
    Application->SetTitle("Orbisk Vantel Server");
    auto form = std::make_unique<TServerForm>(nullptr);
    // Set again here, even though the constructor sets it when none is present.
    Application->SetMainForm(form.get());
    if (HICON icon = LoadIconA(GetModuleHandleA(nullptr), "SERVER_ICON")) {
        // The window's and the task bar's picture.
        SendMessageA(form->Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageA(form->Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    // A window that went to the tray at its start stays there (its hiding is posted and runs
    // from the message loop, after this show).
    form->Show();
    // Maximizing comes after the first show, and only when the window is not going to the tray.
    if (form->PlacementState() == 2 && !form->Taskbar())
        form->Maximize();
    Application->Run();
    // The form is destroyed first, so its destructor has written the layout values before the
    // settings are saved.
    form.reset();
    if (ConfigManager())
        ConfigManager()->SaveSettings();
}
