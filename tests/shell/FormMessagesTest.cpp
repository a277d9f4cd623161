// The rows of the compiler messages window and the help pages of its messages.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AdvBars.h"
#include "ComCtrls.h"
#include "CompFileManager.h"
#include "CompMessages.h"
#include "FormMessages.h"
#include "Forms.h"
#include "HelpCommandRecorder.h"
#include "HelpHandler.h"
#include "TestFormulas.h"
#include "tests/WindowTestSupport.h"
#include "tests/shell/ConfiguredFontSupport.h"

namespace {

std::string DataPath(const std::string &Name) {
    return std::string(TEST_DATA_DIR) + "shell\\data\\" + Name;
}

std::vector<std::string> Texts(const TMessageRows &Rows) {
    std::vector<std::string> texts;
    for (const TMessageRow &row : Rows.Rows)
        texts.push_back(row.Text);
    return texts;
}

// A manager of the test's own, following a formula object named after a file and an entry.
class FormMessagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FOwnsFileManager = FileManager() == nullptr;
        if (FOwnsFileManager)
            InitializeCompFileManager();
    }
    static void TearDownTestSuite() {
        if (FOwnsFileManager)
            FinalizeCompFileManager();
    }
    void SetUp() override {
        Formula.SetSource(DataPath("FormMessages_entries.ofm"), "Broken");
        Manager.SetFormula(&Formula);
    }
    void TearDown() override { Manager.ClearFormula(); }
    TErrorManager Manager;
    TTestFormula Formula;
    static inline bool FOwnsFileManager = false;
};

TEST_F(FormMessagesTest, WarningThenStatusRow) {
    Manager.BeginCompile(&Formula);
    Manager.AddWarning(&Formula, cwResultIgnored, "Result ignored.", {2, 4});
    Manager.EndCompile(&Formula);
    const TMessageRows rows = MakeMessageRows(Manager, true);
    EXPECT_EQ(Texts(rows), (std::vector<std::string>{
                               "Warning: FormMessages_entries.ofm (3:5): Result ignored.",
                               "Successfully compiled 'Broken' in 'FormMessages_entries.ofm'.",
                           }));
    EXPECT_EQ(rows.Rows[0].Icon, TMessageIcon::Warning);
    EXPECT_EQ(rows.Rows[1].Icon, TMessageIcon::Compiled);
    EXPECT_EQ(rows.WarningsAndErrors, 1);
    EXPECT_EQ(rows.Status, 1);
}

TEST_F(FormMessagesTest, ErrorMakesTheStatusUnableAndIsTheRowToSelect) {
    Manager.BeginCompile(&Formula);
    Manager.AddWarning(&Formula, cwVariableNeverUsed, "Never used.", {0, 0});
    Manager.AddError(&Formula, ceNoStartLabel, {5, 2}, "Label expected.");
    const TMessageRows rows = MakeMessageRows(Manager, true);
    ASSERT_EQ(rows.Rows.size(), 3u);
    EXPECT_EQ(rows.Rows[1].Text, "Error: FormMessages_entries.ofm (6:3): Label expected.");
    EXPECT_EQ(rows.Rows[2].Text, "Unable to compile 'Broken' in 'FormMessages_entries.ofm'.");
    EXPECT_EQ(rows.Rows[2].Icon, TMessageIcon::NotCompiled);
    EXPECT_EQ(rows.LastErrorRow, 1);
    EXPECT_EQ(rows.Rows[1].MessageIndex, 1);
}

TEST_F(FormMessagesTest, OutputComesAfterTheStatusRowWithOrWithoutItsPosition) {
    Manager.BeginCompile(&Formula);
    Manager.EndCompile(&Formula);
    Manager.AddOutput(&Formula, {7, 0}, okPrint, "z = 1", "Broken", "C:\\f\\FormMessages_entries.ofm");
    const TMessageRows rows = MakeMessageRows(Manager, true);
    EXPECT_EQ(Texts(rows), (std::vector<std::string>{
                               "Successfully compiled 'Broken' in 'FormMessages_entries.ofm'.",
                               "Message: Broken in FormMessages_entries.ofm (8:1): z = 1",
                           }));
    EXPECT_TRUE(rows.HasOutput);
    EXPECT_EQ(rows.WarningsAndErrors, 0);
    EXPECT_EQ(MakeMessageRows(Manager, false).Rows[1].Text, "Message: z = 1");
}

TEST(FormMessagesRowsTest, NothingFollowedShowsNoMessages) {
    TErrorManager manager;
    const TMessageRows rows = MakeMessageRows(manager, true);
    EXPECT_EQ(Texts(rows), (std::vector<std::string>{"No messages."}));
    EXPECT_FALSE(rows.Rows[0].IsMessage());
}

TEST(FormMessagesHelpTest, PagesAreNamedAfterTheCodes) {
    TCompilerMessage error;
    error.Kind = mkError;
    error.ErrorCode = ceNoStartLabel;
    EXPECT_EQ(MessageHelpPage(error), "Html/writing/reference/errors/NoStartLabel.html");
    TCompilerMessage warning;
    warning.Kind = mkWarning;
    warning.WarningCode = cwResultIgnored;
    EXPECT_EQ(MessageHelpPage(warning), "Html/writing/reference/warnings/ResultIgnored.html");
    TCompilerMessage runTime;
    runTime.Kind = mkOutput;
    runTime.OutputKind = okIncompatibleArrays;
    EXPECT_EQ(MessageHelpPage(runTime), "Html/writing/reference/errors/IncompatibleArrays.html");
    runTime.OutputKind = okPrint;
    EXPECT_EQ(MessageHelpPage(runTime), "");
}

// The window over the global message list, in a dock bar of a host form, following a formula of
// the test's own. The output of the formula comes from threads of the test, the way a running
// formula's print reaches the list from a calculation thread.
class MessagesToolWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        FOwnsForms = Application == nullptr;
        if (FOwnsForms)
            InitializeForms();
        FOwnsMessages = ErrorManager() == nullptr;
        if (FOwnsMessages)
            InitializeCompMessages();
        FOwnsFileManager = FileManager() == nullptr;
        if (FOwnsFileManager)
            InitializeCompFileManager();
    }
    static void TearDownTestSuite() {
        if (FOwnsFileManager)
            FinalizeCompFileManager();
        if (FOwnsMessages)
            FinalizeCompMessages();
        if (FOwnsForms)
            FinalizeForms();
    }
    void SetUp() override {
        Formula.SetSource(DataPath("FormMessages_entries.ofm"), "Broken");
        ErrorManager()->SetFormula(&Formula);
        ErrorManager()->BeginCompile(&Formula);
        ErrorManager()->EndCompile(&Formula);
        Host = std::make_unique<TForm>(nullptr);
        Host->SetBounds(0, 0, 400, 300);
        auto *bar = new TAdvDockBar(Host.get());
        bar->SetParent(Host.get());
        bar->SetAlign(alClient);
        TToolPanel *panel = bar->AddTool(
            {[](TToolPanel *Panel) -> TToolForm * { return new TMessagesToolForm(Panel); },
             [](const TToolForm *Form) { return dynamic_cast<const TMessagesToolForm *>(Form) != nullptr; }});
        Host->Show();
        window_test::PumpPending();
        Tool = dynamic_cast<TMessagesToolForm *>(panel->ToolForm());
        ASSERT_NE(Tool, nullptr);
    }
    void TearDown() override {
        Host.reset();
        ErrorManager()->ClearFormula();
        window_test::PumpPending();
    }
    // Prints the lines "line <First>" .. "line <First + Count - 1>" on the calling thread.
    void Print(int First, int Count) {
        for (int i = First; i < First + Count; ++i)
            ErrorManager()->AddOutput(&Formula, {i, 0}, okPrint, "line " + std::to_string(i), "Broken",
                                      "C:\\f\\FormMessages_entries.ofm");
    }
    // Prints Count lines "line <i>" from a thread of its own and waits for it to end.
    void PrintFromThread(int Count) {
        std::thread printer([&] { Print(0, Count); });
        printer.join();
    }
    std::vector<std::string> ListTexts() const {
        std::vector<std::string> texts;
        for (int i = 0; i < Tool->List->ItemCount(); ++i)
            texts.push_back(Tool->List->Items(i)->Caption());
        return texts;
    }

    TTestFormula Formula;
    std::unique_ptr<TForm> Host;
    TMessagesToolForm *Tool = nullptr;
    static inline bool FOwnsForms = false, FOwnsMessages = false, FOwnsFileManager = false;
};

TEST_F(MessagesToolWindow, OutputOfAnotherThreadArrivesInOrderAndComplete) {
    constexpr int Lines = 60;
    PrintFromThread(Lines);
    std::vector<std::string> expected = {"Successfully compiled 'Broken' in 'FormMessages_entries.ofm'."};
    for (int i = 0; i < Lines; ++i)
        expected.push_back(Format("Message: Broken in FormMessages_entries.ofm (%d:1): line %d", i + 1, i));
    // Nothing is read on the printing thread: the rows come with the window's next timer tick.
    ASSERT_TRUE(window_test::PumpUntil([&] { return Tool->List->ItemCount() == Lines + 1; }, 60000))
        << testing::PrintToString(ListTexts());
    EXPECT_EQ(ListTexts(), expected);
    EXPECT_TRUE(Tool->ClearButton->Enabled());
    EXPECT_EQ(Tool->RunTimeMessagesText().substr(0, 59),
              "Message: Broken in FormMessages_entries.ofm (1:1): line 0\r\n");

    // A second burst after the refresh arrives as well, behind the first.
    PrintFromThread(3);
    ASSERT_TRUE(window_test::PumpUntil([&] { return Tool->List->ItemCount() == Lines + 4; }, 60000))
        << testing::PrintToString(ListTexts());
    EXPECT_EQ(ListTexts().back(), "Message: Broken in FormMessages_entries.ofm (3:1): line 2");
}

// The buttons take the widths of their texts and wrap into rows as the window narrows: at each
// width every button lies whole in the window's client area and in its own holder's, holds its
// whole text, and covers no other button.
TEST_F(MessagesToolWindow, ButtonsShowWholeAtEachWidth) {
    auto screenClient = [](HWND Window) {
        RECT rect;
        GetClientRect(Window, &rect);
        MapWindowPoints(Window, nullptr, reinterpret_cast<POINT *>(&rect), 2);
        return rect;
    };
    auto describe = [](const RECT &Rect) {
        return Format("(%d,%d)-(%d,%d)", Rect.left, Rect.top, Rect.right, Rect.bottom);
    };
    auto inside = [](const RECT &Inner, const RECT &Outer) {
        RECT common;
        IntersectRect(&common, &Inner, &Outer);
        return EqualRect(&common, &Inner) != FALSE;
    };
    for (const int width : {200, 250, 320, 480}) {
        SCOPED_TRACE(width);
        Host->SetWidth(width);
        window_test::PumpPending();
        const RECT form = screenClient(Tool->Handle());
        std::vector<RECT> placed;
        for (TButton *button : {Tool->TraceButton, Tool->HelpButton, Tool->ClearButton}) {
            const std::string caption = button->Caption();
            RECT rect;
            GetWindowRect(button->Handle(), &rect);
            EXPECT_TRUE(inside(rect, form))
                << caption << " at " << describe(rect) << ", window " << describe(form);
            const RECT holder = screenClient(GetParent(button->Handle()));
            EXPECT_TRUE(inside(rect, holder))
                << caption << " at " << describe(rect) << ", holder " << describe(holder);
            for (const RECT &other : placed) {
                RECT common;
                EXPECT_FALSE(IntersectRect(&common, &rect, &other))
                    << caption << " at " << describe(rect) << " covers " << describe(other);
            }
            placed.push_back(rect);
            HDC dc = GetDC(button->Handle());
            const HGDIOBJ old =
                SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(button->Handle(), WM_GETFONT, 0, 0)));
            SIZE text = {};
            GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &text);
            SelectObject(dc, old);
            ReleaseDC(button->Handle(), dc);
            // The button's frame takes a few pixels on each side.
            EXPECT_GE(rect.right - rect.left, text.cx + 8) << caption;
        }
    }
}

// Formula code may run on the interface thread itself: its output shows as well, a burst of it
// at once, and the next line after that refresh too.
TEST_F(MessagesToolWindow, OutputOfTheInterfaceThreadShows) {
    auto expected = [](int Lines) {
        std::vector<std::string> rows = {"Successfully compiled 'Broken' in 'FormMessages_entries.ofm'."};
        for (int i = 0; i < Lines; ++i)
            rows.push_back(Format("Message: Broken in FormMessages_entries.ofm (%d:1): line %d", i + 1, i));
        return rows;
    };
    Print(0, 3);
    ASSERT_TRUE(window_test::PumpUntil([&] { return Tool->List->ItemCount() == 4; }, 60000))
        << testing::PrintToString(ListTexts());
    EXPECT_EQ(ListTexts(), expected(3));
    EXPECT_TRUE(Tool->ClearButton->Enabled());
    Print(3, 1);
    ASSERT_TRUE(window_test::PumpUntil([&] { return Tool->List->ItemCount() == 5; }, 60000))
        << testing::PrintToString(ListTexts());
    EXPECT_EQ(ListTexts(), expected(4));
}

// The window takes the configured interface font at its start and after every configuration
// change; the list is filled again and the buttons placed again in it.
// The face name and height of the font a window draws with.
std::pair<std::string, LONG> WindowFont(HWND Window) {
    LOGFONTA font = {};
    const auto handle = reinterpret_cast<HFONT>(SendMessageA(Window, WM_GETFONT, 0, 0));
    if (!handle || !GetObjectA(handle, sizeof font, &font))
        return {"", 0};
    return {font.lfFaceName, std::abs(font.lfHeight)};
}

class MessagesToolFont : public MessagesToolWindow {
protected:
    void SetUp() override {
        Font.emplace(TFontSetting{"Courier New", 12, 0});
        MessagesToolWindow::SetUp();
    }
    void TearDown() override {
        MessagesToolWindow::TearDown();
        Font.reset();
    }
    std::optional<TConfiguredInterfaceFont> Font;
};

TEST_F(MessagesToolFont, FollowsTheConfiguredInterfaceFont) {
    const auto courier = WindowFont(Tool->List->Handle());
    EXPECT_EQ(courier.first, "Courier New");
    EXPECT_EQ(WindowFont(Tool->ClearButton->Handle()).first, "Courier New");
    ConfigManager()->General->Font = TFontSetting{"Arial", 8, 0};
    ConfigManager()->Changed();
    window_test::PumpPending();
    const auto arial = WindowFont(Tool->List->Handle());
    EXPECT_EQ(arial.first, "Arial");
    EXPECT_LT(arial.second, courier.second);
    EXPECT_EQ(WindowFont(Tool->ClearButton->Handle()).first, "Arial");
    EXPECT_EQ(ListTexts(), std::vector<std::string>{"Successfully compiled 'Broken' in 'FormMessages_entries.ofm'."});
    // The buttons were placed again for the smaller font: all three fit side by side now.
    Host->SetWidth(480);
    window_test::PumpPending();
    EXPECT_EQ(Tool->TraceButton->Top(), Tool->ClearButton->Top());
}

// A one-column list without a header whose column takes the widest row (its text in the list's
// font) and room for the row's icon, growing and shrinking with the rows.
TEST_F(MessagesToolWindow, TheColumnTakesTheWidestRowAndTheListHasNoHeader) {
    EXPECT_NE(GetWindowLongA(Tool->List->Handle(), GWL_STYLE) & LVS_NOCOLUMNHEADER, 0);
    auto widestRow = [&] {
        HDC dc = GetDC(Tool->List->Handle());
        const HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(Tool->List->Handle(), WM_GETFONT, 0, 0)));
        int widest = 0;
        for (const std::string &text : ListTexts()) {
            SIZE size = {};
            GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
            widest = std::max(widest, static_cast<int>(size.cx));
        }
        SelectObject(dc, old);
        ReleaseDC(Tool->List->Handle(), dc);
        return widest;
    };
    const int statusOnly = widestRow();
    EXPECT_EQ(Tool->List->ColumnWidth(0), statusOnly + 24);
    std::thread([&] {
        ErrorManager()->AddOutput(&Formula, {0, 0}, okPrint, std::string(80, 'w'), "Broken",
                                  "C:\\f\\FormMessages_entries.ofm");
    }).join();
    ASSERT_TRUE(window_test::PumpUntil([&] { return Tool->List->ItemCount() == 2; }, 60000));
    const int withOutput = widestRow();
    ASSERT_GT(withOutput, statusOnly);
    EXPECT_EQ(Tool->List->ColumnWidth(0), withOutput + 24);
    ErrorManager()->ClearOutput();
    EXPECT_EQ(ListTexts().size(), 1u);
    EXPECT_EQ(Tool->List->ColumnWidth(0), statusOnly + 24);
}

TEST_F(MessagesToolWindow, ABurstOfOutputPostsOneRefresh) {
    // Lines printed before the interface thread looks again share one posted message: a formula
    // printing at every pixel must not fill the queue, where posted messages would keep the
    // timer's tick (and the refresh) from ever coming.
    PrintFromThread(50);
    int posted = 0;
    MSG message;
    while (PeekMessageA(&message, Tool->Handle(), WM_USER, WM_USER, PM_REMOVE)) {
        ++posted;
        DispatchMessageA(&message);
    }
    EXPECT_EQ(posted, 1);
    ASSERT_TRUE(window_test::PumpUntil([&] { return Tool->List->ItemCount() == 51; }, 60000))
        << testing::PrintToString(ListTexts());
    // After the refresh the next line posts again.
    PrintFromThread(1);
    posted = 0;
    while (PeekMessageA(&message, Tool->Handle(), WM_USER, WM_USER, PM_REMOVE)) {
        ++posted;
        DispatchMessageA(&message);
    }
    EXPECT_EQ(posted, 1);
    ASSERT_TRUE(window_test::PumpUntil([&] { return Tool->List->ItemCount() == 52; }, 60000));
}

// Help on a message row jumps to the page of its code: the warning's, the error's, the run-time
// error's; the status row and print output have no page and open nothing.
TEST_F(MessagesToolWindow, HelpJumpsToThePageOfTheSelectedMessage) {
    ErrorManager()->BeginCompile(&Formula);
    ErrorManager()->AddWarning(&Formula, cwResultIgnored, "", {2, 3});
    ErrorManager()->AddError(&Formula, ceNoStartLabel, {5, 1}, "");
    ErrorManager()->EndCompile(&Formula);
    // Output comes from a thread of its own, as from a running formula.
    std::thread running([&] {
        ErrorManager()->AddOutput(&Formula, {6, 0}, okIncompatibleArrays, "Arrays are not compatible.", "Broken",
                                  "C:\\f\\FormMessages_entries.ofm");
        ErrorManager()->AddOutput(&Formula, {7, 0}, okPrint, "printed", "Broken",
                                  "C:\\f\\FormMessages_entries.ofm");
    });
    running.join();
    ASSERT_TRUE(window_test::PumpUntil([&] { return Tool->List->ItemCount() == 5; }, 60000))
        << testing::PrintToString(ListTexts());
    THelpCommandRecorder recorder;
    for (int i = 0; i < Tool->List->ItemCount(); ++i) {
        Tool->List->SetItemIndex(i);
        Tool->HelpItemClick(nullptr);
    }
    std::vector<std::string> jumps;
    for (const THelpCommandRecorder::TCall &call : recorder.Calls) {
        EXPECT_EQ(call.Command, HELP_COMMAND) << call.Text;
        jumps.push_back(call.Text);
    }
    EXPECT_EQ(jumps, (std::vector<std::string>{HelpJumpMacro("Html/writing/reference/warnings/ResultIgnored.html"),
                                               HelpJumpMacro("Html/writing/reference/errors/NoStartLabel.html"),
                                               HelpJumpMacro("Html/writing/reference/errors/IncompatibleArrays.html")}))
        << testing::PrintToString(ListTexts());
}

} // namespace
