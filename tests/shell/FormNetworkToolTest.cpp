// The Network tool window over a manager of its own (entries on 127.0.0.x whose port is closed, or
// that stay inactive), and the connection dialog's port rules.
#include "FormNetworkTool.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "AdvBars.h"
#include "FormConnection.h"
#include "FracCalculate.h"
#include "NetConnections.h"
#include "NetGeneral.h"
#include "tests/WindowTestSupport.h"
#include "tests/shell/ConfiguredFontSupport.h"

using window_test::PumpPending;
using window_test::PumpUntil;

namespace {

// Only plain decimal digits from 1 to 65535 pass: a leading space, a sign, a trailing letter, the
// empty text, 0, 65536 and 100000 are all refused. The test compares the port only for accepted
// texts.
TEST(ConnectionDialog, PortTextIsAnIntegerFrom1To65535) {
    struct TCase {
        const char *Text;
        bool Valid;
        std::uint16_t Port;
    };
    const TCase cases[] = {
        {"1", true, 1},      {"65535", true, 65535}, {"8691", true, 8691}, {"0", false, 0},
        {"65536", false, 0}, {"", false, 0},         {"-1", false, 0},     {"80x", false, 0},
        {" 80", false, 0},   {"100000", false, 0},   {"abc", false, 0},
    };
    for (const TCase &c : cases) {
        std::uint16_t port = 0;
        EXPECT_EQ(ParsePortText(c.Text, port), c.Valid) << c.Text;
        if (c.Valid)
            EXPECT_EQ(port, c.Port) << c.Text;
    }
}

TEST(ConnectionDialog, DefaultPortCheckFollowsThePort) {
    TConnectionForm dialog(nullptr, true);
    EXPECT_EQ(dialog.Caption(), "Edit Connection");
    // SetPort ties the default-port check to the value. With 9000 the check stays clear and the
    // input is enabled. With 8691 the check is ticked and the input disabled. The input shows the
    // number either way.
    dialog.SetPort(9000);
    EXPECT_FALSE(dialog.DefaultPortCheck->Checked());
    EXPECT_TRUE(dialog.PortInput->Enabled());
    EXPECT_EQ(dialog.PortInput->Text(), "9000");
    dialog.SetPort(8691);
    EXPECT_TRUE(dialog.DefaultPortCheck->Checked());
    EXPECT_FALSE(dialog.PortInput->Enabled());
    EXPECT_EQ(dialog.PortInput->Text(), "8691");
    dialog.SetHost("calc.example");
    // Clearing the check by hand and typing 65535, the top of the range ParsePortText allows,
    // makes Accept take the typed port.
    dialog.DefaultPortCheck->SetChecked(false);
    dialog.PortInput->SetText("65535");
    EXPECT_TRUE(dialog.Accept());
    EXPECT_EQ(dialog.Port(), 65535);
    EXPECT_EQ(dialog.Host(), "calc.example");
}

// The factory and matcher lambdas given to AddTool capture nothing, so the window reaches the
// fixture's manager through this pointer. SetUp sets it before AddTool, and TearDown clears it.
TNetworkManager *ToolManager = nullptr;

class NetworkToolWindow : public testing::Test {
protected:
    // The network layer is started once for the whole suite and stopped after its last test,
    // around all the per-test managers.
    static void SetUpTestSuite() { InitializeNetGeneral(); }
    static void TearDownTestSuite() { FinalizeNetGeneral(); }
    void SetUp() override {
        {
            // Listening on port 0 lets the system pick a free port. The listener closes at the end
            // of the block, so a later connection to that port is refused rather than answered.
            TTcpListener probe;
            probe.Listen("127.0.0.1", 0);
            ClosedPort = probe.LocalPort();
        }
        // Calculation is declared before Manager, so it is built first and outlives the manager
        // that points at it.
        Manager = std::make_unique<TNetworkManager>(nullptr, &Calculation);
        ToolManager = Manager.get();
        Host = std::make_unique<TForm>(nullptr);
        Host->SetBounds(0, 0, 300, 400);
        // The dock bar fills the host. The fixture keeps only raw pointers to it and to the panel
        // it adds, and deletes neither.
        Bar = new TAdvDockBar(Host.get());
        Bar->SetParent(Host.get());
        Bar->SetAlign(alClient);
        Panel = Bar->AddTool(
            {[](TToolPanel *Panel) -> TToolForm * { return new TNetworkToolForm(Panel, ToolManager); },
             [](const TToolForm *Form) { return dynamic_cast<const TNetworkToolForm *>(Form) != nullptr; }});
        Host->Show();
        // The tool form comes into being while the host is shown and its pending messages run, so
        // ToolForm is read only after pumping.
        PumpPending();
        Tool = dynamic_cast<TNetworkToolForm *>(Panel->ToolForm());
        ASSERT_NE(Tool, nullptr);
    }
    void TearDown() override {
        // The host goes before the manager, and the tool window it contains goes with it, since
        // that window was given the manager. The final pump drains messages posted during
        // teardown.
        Host.reset();
        Manager.reset();
        ToolManager = nullptr;
        PumpPending();
    }

    TCalculateManager Calculation{1};
    std::uint16_t ClosedPort = 0;
    std::unique_ptr<TNetworkManager> Manager;
    std::unique_ptr<TForm> Host;
    TAdvDockBar *Bar = nullptr;
    TToolPanel *Panel = nullptr;
    TNetworkToolForm *Tool = nullptr;
};

TEST_F(NetworkToolWindow, ListAndStatusFollowTheEntries) {
    EXPECT_EQ(Tool->List->ItemCount(), 0);
    EXPECT_FALSE(Tool->Timer->Enabled());
    // Entry 0 points at the refused port and stays active. Entry 1 is switched off, so it shows
    // "Inactive" while the timer still runs for entry 0.
    Manager->AddConnection("127.0.0.1", ClosedPort, false, "");
    Manager->AddConnection("127.0.0.3", 9000, false, "");
    Manager->GetConnection(1)->SetActive(false);
    // The changes reach the window through its message queue.
    ASSERT_TRUE(PumpUntil([&] { return Tool->List->ItemCount() == 2; }));
    EXPECT_EQ(Tool->List->Items(0)->Caption(), Format("127.0.0.1 : %d", int(ClosedPort)));
    EXPECT_EQ(Tool->List->Items(1)->Caption(), "127.0.0.3 : 9000");
    EXPECT_EQ(Tool->List->Items(1)->SubItems().Strings(0), "Inactive");
    EXPECT_TRUE(Tool->Timer->Enabled()) << "one entry is active";

    // With row 0 selected, the status is polled for up to 60 seconds until the failed connection
    // attempt reports the refusal. The labels are printed if it never does.
    Tool->List->SetItemIndex(0);
    ASSERT_TRUE(PumpUntil(
        [&] {
            Tool->UpdateStatus();
            return Tool->TimeLabel->Caption() == "Error: Connection refused.";
        },
        60000))
        << Tool->StatusLabel->Caption() << " / " << Tool->TimeLabel->Caption();
    EXPECT_EQ(Tool->StatusLabel->Caption(), "Status: Not connected");
    EXPECT_EQ(Tool->List->Items(0)->SubItems().Strings(0), "Not connected");
    // Calling OnPopup directly sets the menu items as opening the menu would. The selected entry
    // is active, and as the first row it can only move down.
    Tool->PopupMenu->OnPopup(Tool->PopupMenu);
    EXPECT_TRUE(Tool->ActiveItem->Checked());
    EXPECT_FALSE(Tool->MoveUpItem->Enabled());
    EXPECT_TRUE(Tool->MoveDownItem->Enabled());

    // Moving row 0 down swaps the two entries in the manager, and the selection follows the moved
    // row to index 1.
    Tool->MoveDownItem->Click();
    EXPECT_EQ(Manager->GetConnection(1)->Host(), "127.0.0.1");
    EXPECT_EQ(Tool->List->ItemIndex(), 1);
    EXPECT_EQ(Tool->List->Items(0)->Caption(), "127.0.0.3 : 9000");
    // The active item toggles the selected entry, now at index 1, off. With both entries inactive,
    // the timer stops.
    Tool->ActiveItem->Click();
    EXPECT_FALSE(Manager->GetConnection(1)->Active());
    EXPECT_EQ(Tool->StatusLabel->Caption(), "Status: Inactive");
    EXPECT_FALSE(Tool->Timer->Enabled()) << "no entry is active";

    // Deleting the selected second row leaves one entry, and the selection is pulled back to index
    // 0, the only row left.
    Tool->DeleteButton->Click();
    EXPECT_EQ(Manager->GetCount(), 1);
    EXPECT_EQ(Tool->List->ItemCount(), 1);
    EXPECT_EQ(Tool->List->ItemIndex(), 0) << "the selection stays within the list";
}

// Rows dragged onto rows reorder the entries; a row dropped on "Delete Connection" goes.
TEST_F(NetworkToolWindow, DraggedRowsMoveAndDropOnDelete) {
    // AddConnection returns the new entry's index, and all three entries start inactive.
    for (const char *host : {"127.0.0.11", "127.0.0.12", "127.0.0.13"})
        Manager->GetConnection(Manager->AddConnection(host, 9000, false, ""))->SetActive(false);
    ASSERT_TRUE(PumpUntil([&] { return Tool->List->ItemCount() == 3; }));
    // LVM_GETITEMRECT with LVIR_BOUNDS in the rectangle's left field returns the row's whole
    // rectangle in the list's client coordinates. Its centre is a point inside that row.
    auto rowPoint = [&](int Index) {
        RECT r{LVIR_BOUNDS, 0, 0, 0};
        SendMessageA(Tool->List->Handle(), LVM_GETITEMRECT, Index, reinterpret_cast<LPARAM>(&r));
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    // substr(8) drops the "127.0.0." prefix, so the order reads as the last parts, for example "11
    // 12 13 ".
    auto hosts = [&] {
        std::string text;
        for (int i = 0; i < Manager->GetCount(); ++i)
            text += Manager->GetConnection(i)->Host().substr(8) + " ";
        return text;
    };
    Tool->List->SetItemIndex(0);
    const POINT third = rowPoint(2);
    bool accept = false;
    // A drag over the list is accepted only when its source is the list itself. The delete button
    // as source is refused.
    Tool->List->OnDragOver(Tool->List, Tool->List, third.x, third.y, dsDragMove, accept);
    EXPECT_TRUE(accept);
    Tool->List->OnDragOver(Tool->List, Tool->DeleteButton, third.x, third.y, dsDragMove, accept);
    EXPECT_FALSE(accept) << "only the list's own rows";
    // Dropping the selected row 0 (11) onto row 2 moves it to the end, so "11 12 13" becomes "12
    // 13 11". The selection stays on 11, now at index 2.
    Tool->List->OnDragDrop(Tool->List, Tool->List, third.x, third.y);
    EXPECT_EQ(hosts(), "12 13 11 ");
    EXPECT_EQ(Tool->List->ItemIndex(), 2) << "the moved row stays selected";
    const POINT first = rowPoint(0);
    // Dropping the still-selected 11 onto row 0 moves it back to the front, and the selection
    // follows it to index 0.
    Tool->List->OnDragDrop(Tool->List, Tool->List, first.x, first.y);
    EXPECT_EQ(hosts(), "11 12 13 ");
    EXPECT_EQ(Tool->List->ItemIndex(), 0);
    Tool->List->OnDragDrop(Tool->List, Tool->List, first.x, 10000); // below the rows: nothing
    EXPECT_EQ(hosts(), "11 12 13 ");

    Tool->List->SetItemIndex(1);
    // The delete button accepts a drag from the list, and a drop there deletes the selected row,
    // here 12 at index 1.
    Tool->DeleteButton->OnDragOver(Tool->DeleteButton, Tool->List, 5, 5, dsDragMove, accept);
    EXPECT_TRUE(accept);
    Tool->DeleteButton->OnDragDrop(Tool->DeleteButton, Tool->List, 5, 5);
    EXPECT_EQ(hosts(), "11 13 ");
    EXPECT_EQ(Tool->List->ItemCount(), 2);
}

// Inactive entries get picture 4 whatever their client state. Active entries take the picture of
// their state.
TEST(NetworkToolImages, CheckButtonImageFollowsTheState) {
    struct TCase {
        bool Active;
        TClientState State;
        int Image;
    };
    // The pictures, in order: connecting, not connected, connected, calculating, inactive.
    const TCase cases[] = {
        {true, TClientState::NotConnected, 1},  {true, TClientState::Connecting, 0},
        {true, TClientState::Connected, 2},     {true, TClientState::Calculating, 3},
        {false, TClientState::NotConnected, 4}, {false, TClientState::Calculating, 4},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(ConnectionButtonImage(c.Active, c.State), c.Image) << int(c.State) << " " << c.Active;
}

// A click on a row's check button switches the entry; elsewhere on the row it only selects.
TEST_F(NetworkToolWindow, RowCheckButtonSwitchesTheEntry) {
    // Entry 0 is active on the refused port. Entry 1 starts inactive, so it shows picture 4 at
    // once.
    Manager->AddConnection("127.0.0.1", ClosedPort, false, "");
    Manager->GetConnection(Manager->AddConnection("127.0.0.21", 9000, false, ""))->SetActive(false);
    ASSERT_TRUE(PumpUntil([&] { return Tool->List->ItemCount() == 2; }));
    EXPECT_EQ(Tool->List->Items(1)->ImageIndex(), 4);
    // RefreshList is called on each poll so that row 0's picture catches up with its state after
    // the refusal.
    ASSERT_TRUE(PumpUntil(
        [&] {
            Tool->RefreshList();
            return Tool->List->Items(0)->ImageIndex() == 1;
        },
        60000))
        << "the refused connection shows as not connected";
    // part returns the centre of a row's sub-rectangle chosen by LVIR_LABEL or LVIR_ICON. The icon
    // area is what the test treats as the row's check button.
    auto part = [&](int Row, int Part) {
        RECT r{Part, 0, 0, 0};
        SendMessageA(Tool->List->Handle(), LVM_GETITEMRECT, Row, reinterpret_cast<LPARAM>(&r));
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    const POINT label = part(1, LVIR_LABEL);
    // RowButtonAt gives the row whose button lies under the point, or -1 elsewhere, as on the
    // caption.
    EXPECT_EQ(Tool->RowButtonAt(label.x, label.y), -1);
    Tool->List->OnMouseDown(Tool->List, mbLeft, ssLeft, label.x, label.y);
    EXPECT_FALSE(Manager->GetConnection(1)->Active()) << "a click on the caption does not switch";

    const POINT button = part(1, LVIR_ICON);
    EXPECT_EQ(Tool->RowButtonAt(button.x, button.y), 1);
    Tool->List->OnMouseDown(Tool->List, mbLeft, ssLeft, button.x, button.y);
    EXPECT_TRUE(Manager->GetConnection(1)->Active());
    EXPECT_NE(Tool->List->Items(1)->ImageIndex(), 4);
    const POINT first = part(0, LVIR_ICON);
    // A right click on row 0's button leaves the entry active.
    Tool->List->OnMouseDown(Tool->List, mbRight, ssRight, first.x, first.y);
    EXPECT_TRUE(Manager->GetConnection(0)->Active()) << "the right button opens the menu, nothing more";
    // A left click on the same button switches the active entry off, and its picture becomes 4.
    Tool->List->OnMouseDown(Tool->List, mbLeft, ssLeft, first.x, first.y);
    EXPECT_FALSE(Manager->GetConnection(0)->Active());
    EXPECT_EQ(Tool->List->Items(0)->ImageIndex(), 4);
}

// The window takes the configured interface font at its start and after every configuration change.
class NetworkToolFont : public NetworkToolWindow {
protected:
    // The configured font is put in place before the base SetUp creates the window, so the window
    // starts with it. It is removed only after the window is gone.
    void SetUp() override {
        Font.emplace(TFontSetting{"Courier New", 12, 0});
        NetworkToolWindow::SetUp();
    }
    void TearDown() override {
        NetworkToolWindow::TearDown();
        Font.reset();
    }
    std::optional<TConfiguredInterfaceFont> Font;
};

TEST_F(NetworkToolFont, FollowsTheConfiguredInterfaceFont) {
    EXPECT_EQ(Tool->Font().Name(), "Courier New");
    EXPECT_EQ(Tool->Font().Size(), 12);
    // The checks follow Changed with no pumping, so the window must apply the new font while
    // Changed runs.
    ConfigManager()->General->Font = TFontSetting{"Arial", 10, 0};
    ConfigManager()->Changed();
    EXPECT_EQ(Tool->Font().Name(), "Arial");
    EXPECT_EQ(Tool->Font().Size(), 10);
}

} // namespace
