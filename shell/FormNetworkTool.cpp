/*
 * Shows the network manager's client connections in a list, one row per connection with its
 * caption, a state text and a state image, plus a popup menu, two buttons and three labels
 * describing the selected row. RefreshList is the single point of resync. It rebuilds rows only
 * when the count changes, rewrites only differing texts and images, restores the selection, runs
 * the timer while any connection is active, and then refreshes labels and menu. Manager
 * notifications are turned into a posted window message and handled in WndProc, so the list is
 * only touched on the window's thread. Commands, icon clicks and drags all address connections by
 * list row, relying on rows following the manager's order.
 */
#include "FormNetworkTool.h"

#include <cmath>
#include <memory>

#include "FormConnection.h"
#include "GenSetup.h"
#include "NetConnections.h"
#include "ShellImages.h"
#include "ShellToolForms.h"

namespace {

// A change of the manager, posted from whichever thread it happened in.
constexpr UINT WM_NETWORKCHANGED = WM_USER;

} // namespace

// Inactive connections get only a status, and a NotConnected one reports its status text as the
// error. Others get whole minutes since connecting as h:mm, and the rate with two decimals. A
// connect time of 0 shows 0:00. Example: Now - connected = 0.0625 days gives 0.0625 * 1440 = 90
// minutes, so the time reads "1:30". The 1e-7 keeps a product like 89.9999999 from flooring to 89.
TConnectionStatusTexts ConnectionStatusTexts(const TClientConnection &Connection, TDateTime Now) {
    TConnectionStatusTexts texts;
    if (!Connection.Active()) {
        texts.Status = "Inactive";
        return texts;
    }
    const TClientState state = Connection.GetState();
    texts.Status = ClientStateText(state);
    if (state == TClientState::NotConnected) {
        texts.ErrorShown = true;
        texts.Error = Connection.GetStatusText();
        return texts;
    }
    const TDateTime connected = Connection.GetConnectTime();
    const std::int64_t minutes =
        connected == 0 ? 0 : std::int64_t(std::floor(double(Now - connected) * 24 * 60 + 1e-7));
    texts.Time = Format("%d:%.2d", int(minutes / 60), int(minutes % 60));
    texts.Rate = Format("%.2f", Connection.GetRate());
    return texts;
}

// The result indexes the row image strip in the order listed below. Every state except Connecting,
// Connected and Calculating, NotConnected included, maps to 1.
int ConnectionButtonImage(bool Active, TClientState State) {
    // Images: connecting, not connected, connected, calculating, inactive.
    if (!Active)
        return 4;
    switch (State) {
    case TClientState::Connecting:
        return 0;
    case TClientState::Connected:
        return 2;
    case TClientState::Calculating:
        return 3;
    default:
        return 1;
    }
}

// FManager falls back to the global manager and may still be null. The handlers test it directly
// or go through SelectedConnection, which does.
TNetworkToolForm::TNetworkToolForm(TToolPanel *APanel, TNetworkManager *AManager)
    : TToolForm(APanel), FManager(AManager ? AManager : NetworkManager()) {
    SetName("TNetworkToolForm");
    SetCaption("Network");
    SetClientSize(180, 200);

    // The items are kept as fields so UpdateMenu can enable and check them, and PopupOpening runs
    // UpdateMenu just before the menu shows.
    PopupMenu = new TPopupMenu(this);
    PopupMenu->OnPopup = MakeNotifyEvent<&TNetworkToolForm::PopupOpening>(this);
    ActiveItem = AddMenuItem(PopupMenu->Items(), "A&ctive", "", "",
                             MakeNotifyEvent<&TNetworkToolForm::ActiveClick>(this));
    AddItem = AddMenuItem(PopupMenu->Items(), "&Add...", "", "",
                          MakeNotifyEvent<&TNetworkToolForm::AddClick>(this));
    DeleteItem = AddMenuItem(PopupMenu->Items(), "&Delete", "", "",
                             MakeNotifyEvent<&TNetworkToolForm::DeleteClick>(this));
    MoveUpItem = AddMenuItem(PopupMenu->Items(), "Move &Up", "", "",
                             MakeNotifyEvent<&TNetworkToolForm::MoveUpClick>(this));
    MoveDownItem = AddMenuItem(PopupMenu->Items(), "&Move Down", "", "",
                               MakeNotifyEvent<&TNetworkToolForm::MoveDownClick>(this));
    EditItem = AddMenuItem(PopupMenu->Items(), "&Edit...", "", "",
                           MakeNotifyEvent<&TNetworkToolForm::EditClick>(this));
    RenameItem = AddMenuItem(PopupMenu->Items(), "&Rename", "F2", "",
                             MakeNotifyEvent<&TNetworkToolForm::RenameClick>(this));

    // The 96 pixel bottom strip stacks the two buttons at tops 4 and 30 and the three labels at
    // 58, 70 and 82.
    auto *bottom = new TPanel(this);
    bottom->SetParent(this);
    bottom->SetAlign(alBottom);
    bottom->SetHeight(96);
    bottom->SetBevelOuter(bvNone);
    AddButton = new TButton(this);
    AddButton->SetParent(bottom);
    AddButton->SetCaption("Add Connection");
    AddButton->SetBounds(4, 4, 110, 23);
    AddButton->OnClick = MakeNotifyEvent<&TNetworkToolForm::AddClick>(this);
    DeleteButton = new TButton(this);
    DeleteButton->SetParent(bottom);
    DeleteButton->SetCaption("Delete Connection");
    DeleteButton->SetBounds(4, 30, 110, 23);
    DeleteButton->OnClick = MakeNotifyEvent<&TNetworkToolForm::DeleteClick>(this);
    // A row dropped on the button is deleted like a click on it.
    DeleteButton->OnDragOver = MakeEvent<&TNetworkToolForm::DeleteDragOver>(this);
    DeleteButton->OnDragDrop = MakeEvent<&TNetworkToolForm::DeleteDragDrop>(this);
    auto addLabel = [&](int Top) {
        auto *label = new TLabel(this);
        label->SetParent(bottom);
        label->SetBounds(4, Top, 172, 14);
        return label;
    };
    StatusLabel = addLabel(58);
    TimeLabel = addLabel(70);
    RateLabel = addLabel(82);

    List = new TListView(this);
    List->SetParent(this);
    List->SetAlign(alClient);
    List->SetViewStyle(vsReport);
    List->SetRowSelect(true);
    List->AddColumn("Connection", 110);
    List->AddColumn("State", 66);
    List->SetPopupMenu(PopupMenu);
    List->OnSelectItem = MakeEvent<&TNetworkToolForm::ListSelect>(this);
    List->OnEdited = MakeEvent<&TNetworkToolForm::ListEdited>(this);
    List->OnDblClick = MakeNotifyEvent<&TNetworkToolForm::EditClick>(this);
    // Each row's image is its check button: a click on it switches the entry.
    // Without pictures the state column still tells.
    FButtonImages = LoadImageStrip("NETWORK_IMAGES");
    // The strip stays owned by FButtonImages; the list only refers to it.
    List->SetSmallImages(FButtonImages.get());
    List->OnMouseDown = MakeEvent<&TNetworkToolForm::ListMouseDown>(this);
    // Rows are dragged onto other rows to reorder the entries.
    List->SetDragMode(dmAutomatic);
    List->OnDragOver = MakeEvent<&TNetworkToolForm::ListDragOver>(this);
    List->OnDragDrop = MakeEvent<&TNetworkToolForm::ListDragDrop>(this);

    // Each tick calls RefreshList, so the elapsed time and rate of the selected row advance every
    // 2.5 seconds while RefreshList keeps the timer enabled.
    Timer = new TTimer(this);
    Timer->SetEnabled(false);
    Timer->SetInterval(2500);
    Timer->SetOnTimer(MakeNotifyEvent<&TNetworkToolForm::TimerTick>(this));

    // Client threads notify from the start on: the window's handle must exist to post to it.
    Handle();
    if (FManager)
        FManager->AddHandler(MakeNotifyEvent<&TNetworkToolForm::ManagerChanged>(this));
    if (TConfigManager *config = ConfigManager())
        config->AddHandler(MakeNotifyEvent<&TNetworkToolForm::ConfigChanged>(this));
    ApplyInterfaceFont(Font());
    // Fills the list for the first time, after the manager handler is in place, so a change that
    // arrives later is not missed.
    RefreshList();
}

// Unregisters with the same event values used to register. The list's image pointer is cleared
// here because FButtonImages is released only after this body runs.
TNetworkToolForm::~TNetworkToolForm() {
    if (TConfigManager *config = ConfigManager())
        config->RemoveHandler(MakeNotifyEvent<&TNetworkToolForm::ConfigChanged>(this));
    List->SetSmallImages(nullptr);
    if (FManager)
        FManager->RemoveHandler(MakeNotifyEvent<&TNetworkToolForm::ManagerChanged>(this));
}

// May run on a client thread, so it does no UI work and only posts. Each notification queues its
// own message, so a burst of changes gives several refreshes.
void TNetworkToolForm::ManagerChanged(TObject *) {
    PostMessageA(Handle(), WM_NETWORKCHANGED, 0, 0);
}

void TNetworkToolForm::ConfigChanged(TObject *) {
    ApplyInterfaceFont(Font());
}

// The posted change message ends here in RefreshList; every other message goes to the base window
// procedure.
void TNetworkToolForm::WndProc(TMessage &Message) {
    if (Message.Msg == WM_NETWORKCHANGED) {
        RefreshList();
        return;
    }
    TToolForm::WndProc(Message);
}

// Returns null with no manager, with no selection (-1), or when the list still has more rows than
// the manager, as it can between a change and the next refresh.
TClientConnection *TNetworkToolForm::SelectedConnection() {
    const int index = List->ItemIndex();
    if (!FManager || index < 0 || index >= FManager->GetCount())
        return nullptr;
    return FManager->GetConnection(index);
}

// The selection is read before any rebuild, because clearing the rows drops it.
void TNetworkToolForm::RefreshList() {
    const int count = FManager ? FManager->GetCount() : 0;
    const int selected = List->ItemIndex();
    bool anyActive = false;
    List->BeginUpdate();
    // Rows are recreated only when the count differs, so an unchanged count keeps rows and
    // selection. Each new row gets one empty subitem so that Strings(0) below exists.
    if (List->ItemCount() != count) {
        List->ClearItems();
        for (int i = 0; i < count; ++i) {
            TListItem *item = List->AddItem();
            item->SubItems().Add("");
        }
    }
    for (int i = 0; i < count; ++i) {
        TClientConnection &connection = *FManager->GetConnection(i);
        TListItem &item = *List->Items(i);
        // Each value is written only when it differs, so a periodic refresh leaves unchanged rows
        // as they are.
        if (item.Caption() != connection.Caption())
            item.SetCaption(connection.Caption());
        const std::string state =
            connection.Active() ? ClientStateText(connection.GetState()) : std::string("Inactive");
        if (item.SubItems().Strings(0) != state)
            item.SubItems().SetStrings(0, state);
        const int image = ConnectionButtonImage(connection.Active(), connection.GetState());
        if (item.ImageIndex() != image)
            item.SetImageIndex(image);
        anyActive = anyActive || connection.Active();
    }
    List->EndUpdate();
    List->UpdateItems(0, count - 1);
    // The old selection is clamped into range. Example: none selected (-1) with 3 rows selects row
    // 0; row 5 selected before a delete that leaves 3 rows selects row 2.
    if (count > 0)
        List->SetItemIndex(std::min(std::max(selected, 0), count - 1));
    Timer->SetEnabled(anyActive);
    UpdateStatus();
    UpdateMenu();
}

// With no selection the labels show their bare captions.
void TNetworkToolForm::UpdateStatus() {
    TClientConnection *connection = SelectedConnection();
    if (!connection) {
        StatusLabel->SetCaption("Status:");
        TimeLabel->SetCaption("Time:");
        RateLabel->SetCaption("Pixels/sec:");
        return;
    }
    const TConnectionStatusTexts texts = ConnectionStatusTexts(*connection, Now());
    StatusLabel->SetCaption("Status: " + texts.Status);
    if (texts.ErrorShown) {
        TimeLabel->SetCaption("Error: " + texts.Error);
        RateLabel->SetCaption("");
    } else {
        TimeLabel->SetCaption("Time: " + texts.Time);
        RateLabel->SetCaption("Pixels/sec: " + texts.Rate);
    }
}

// Move Up needs a row above and Move Down a row below. Example: 3 rows with row 2 selected
// disables Move Down only.
void TNetworkToolForm::UpdateMenu() {
    TClientConnection *connection = SelectedConnection();
    const int index = List->ItemIndex();
    const int count = FManager ? FManager->GetCount() : 0;
    ActiveItem->SetChecked(connection && connection->Active());
    ActiveItem->SetEnabled(connection != nullptr);
    AddItem->SetEnabled(FManager != nullptr);
    AddButton->SetEnabled(FManager != nullptr);
    DeleteItem->SetEnabled(connection != nullptr);
    DeleteButton->SetEnabled(connection != nullptr);
    EditItem->SetEnabled(connection != nullptr);
    RenameItem->SetEnabled(connection != nullptr);
    MoveUpItem->SetEnabled(connection && index > 0);
    MoveDownItem->SetEnabled(connection && index < count - 1);
}

void TNetworkToolForm::ListSelect(TObject *, TListItem *, bool) {
    UpdateStatus();
    UpdateMenu();
}

// Writes an in-place caption edit back to the manager by row index, guarded against a manager that
// has shrunk meanwhile.
void TNetworkToolForm::ListEdited(TObject *, TListItem *Item, std::string &Text) {
    if (FManager && Item && Item->Index() < FManager->GetCount())
        FManager->GetConnection(Item->Index())->SetCaption(Text);
}

void TNetworkToolForm::PopupOpening(TObject *) {
    UpdateMenu();
}

// Refreshes even when nothing was selected.
void TNetworkToolForm::ActiveClick(TObject *) {
    if (TClientConnection *connection = SelectedConnection())
        connection->SetActive(!connection->Active());
    RefreshList();
}

// Hit-tests in the list's client coordinates. A row counts only when the point lies on its icon,
// so a click on the caption merely selects; otherwise the result is -1.
int TNetworkToolForm::RowButtonAt(int X, int Y) {
    LVHITTESTINFO hit{};
    hit.pt = POINT{X, Y};
    const int row = int(SendMessageA(List->Handle(), LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    return row >= 0 && (hit.flags & LVHT_ONITEMICON) ? row : -1;
}

// Only a left click on a row's icon toggles that connection, which makes the image work as a check
// button.
void TNetworkToolForm::ListMouseDown(TObject *, TMouseButton Button, TShiftState, int X, int Y) {
    const int row = Button == mbLeft ? RowButtonAt(X, Y) : -1;
    if (!FManager || row < 0 || row >= FManager->GetCount())
        return;
    TClientConnection &connection = *FManager->GetConnection(row);
    connection.SetActive(!connection.Active());
    RefreshList();
}

// The dialog is owned by the unique_ptr and freed on every return path. The index from
// AddConnection selects the new row once the list has been rebuilt, and the labels are then
// refreshed for it.
void TNetworkToolForm::AddClick(TObject *) {
    if (!FManager)
        return;
    auto dialog = std::make_unique<TConnectionForm>(nullptr);
    if (dialog->ShowModal() != mrOk)
        return;
    const int index =
        FManager->AddConnection(dialog->Host(), dialog->Port(), dialog->Reconnect(), dialog->Password());
    RefreshList();
    List->SetItemIndex(index);
    UpdateStatus();
}

// The index is taken first. A non-null SelectedConnection also proves FManager is set and the
// index is in range, and RefreshList then clamps the selection onto a neighbouring row.
void TNetworkToolForm::DeleteClick(TObject *) {
    const int index = List->ItemIndex();
    if (!SelectedConnection())
        return;
    FManager->DeleteConnection(index);
    RefreshList();
}

// Refuses with no selection, a zero offset or a target outside 0..count-1. Example: row 1 with
// offset -1 moves to row 0, and the selection follows it.
void TNetworkToolForm::MoveSelected(int Offset) {
    const int index = List->ItemIndex();
    if (!SelectedConnection() || index + Offset < 0 || index + Offset >= FManager->GetCount() || Offset == 0)
        return;
    FManager->MoveConnection(index, index + Offset);
    RefreshList();
    List->SetItemIndex(index + Offset);
    UpdateStatus();
}

// Only rows dragged from this list with a selection are accepted, and only over another row.
void TNetworkToolForm::ListDragOver(TObject *, TObject *Source, int X, int Y, TDragState, bool &Accept) {
    Accept = Source == List && SelectedConnection() && List->GetItemAt(X, Y);
}

void TNetworkToolForm::ListDragDrop(TObject *, TObject *Source, int X, int Y) {
    TListItem *target = Source == List ? List->GetItemAt(X, Y) : nullptr;
    // The offset is target row minus selected row. Dropping a row on itself gives 0, which
    // MoveSelected ignores.
    if (target)
        MoveSelected(target->Index() - List->ItemIndex());
}

// A drop anywhere on the button is accepted for a selected row of this list.
void TNetworkToolForm::DeleteDragOver(TObject *, TObject *Source, int, int, TDragState, bool &Accept) {
    Accept = Source == List && SelectedConnection();
}

void TNetworkToolForm::DeleteDragDrop(TObject *, TObject *Source, int, int) {
    if (Source == List)
        DeleteClick(DeleteButton);
}

void TNetworkToolForm::MoveUpClick(TObject *) {
    MoveSelected(-1);
}

void TNetworkToolForm::MoveDownClick(TObject *) {
    MoveSelected(1);
}

// The dialog is prefilled from the connection. Its title names the caption only when the caption
// differs from the display name. On OK, host, port and password are set in one call and reconnect
// separately.
void TNetworkToolForm::EditClick(TObject *) {
    TClientConnection *connection = SelectedConnection();
    if (!connection)
        return;
    auto dialog = std::make_unique<TConnectionForm>(nullptr, true);
    dialog->SetHost(connection->Host());
    dialog->SetPassword(connection->Password());
    dialog->SetReconnect(connection->Reconnect());
    dialog->SetPort(connection->Port());
    if (connection->Caption() != connection->DisplayName())
        dialog->SetCaption(Format("%s '%s'", "Edit Connection", connection->Caption()));
    if (dialog->ShowModal() != mrOk)
        return;
    connection->SetConnection(dialog->Host(), dialog->Port(), dialog->Password());
    connection->SetReconnect(dialog->Reconnect());
    RefreshList();
}

void TNetworkToolForm::RenameClick(TObject *) {
    // Starts the in-place edit; the edited text arrives through ListEdited.
    if (TListItem *item = List->Selected())
        item->EditCaption();
}

void TNetworkToolForm::TimerTick(TObject *) {
    RefreshList();
}
