/*
 * Tests the shell's main window and the helpers around it: exception text and routing, the splash
 * timer, the About window, the hand-over of file names from later program starts, and the main
 * form's bars, menus, status bar, tool shortcuts, focus keys and eyedropper behaviour. Most tests
 * drive the form the way input would, through its shortcut handler and then its menu, and pump the
 * message loop so posted work runs before they inspect controls. HandOverTest swaps the global
 * InstanceMessage for a test message and restores it afterwards, collecting each delivered start
 * in Deliveries.
 */
#include "FormMain.h"
#include "FormMainTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FormAbout.h"
#include "FileHistory.h"
#include "FormDocument.h"
#include "FormEditor.h"
#include "GenEyedrop.h"
#include "GenInstance.h"
#include "GenUtils.h"
#include "ShellInstance.h"
#include "ShellToolForms.h"
#include "StdCtrls.h"
#include "tests/WindowTestSupport.h"

using window_test::PumpPending;
using window_test::PumpUntil;

namespace {

// gtest takes ownership of the environment and calls its SetUp before the first test and its
// TearDown after the last; the pointer is kept only so the registration runs during static
// initialization.
const auto *const Environment = testing::AddGlobalTestEnvironment(new window_test::FormsEnvironment);

// A document window with one edit and its own tool-bar panel.
class TTestDocument : public TDocumentForm {
public:
    // ToolPanel gets an owner but no parent here; the main form moves whatever GetToolBar returns
    // into its own tool bar, as the document-window test checks.
    explicit TTestDocument(TComponent *AOwner) : TDocumentForm(AOwner) {
        SetCaption("Document");
        ToolPanel = new TPanel(this);
        Edit = new TEdit(this);
        Edit->SetParent(this);
        Edit->SetBounds(8, 8, 100, 22);
    }
    TWinControl *GetToolBar() override { return ToolPanel; }
    // Adds a panel with a known text, so a test can tell that the document, not the main form,
    // filled the bar; the counter records how often the form asked.
    void UpdateStatusBar() override {
        ++StatusUpdates;
        MainForm->StatusBar->AddPanel("document", 100);
    }
    TPanel *ToolPanel;
    TEdit *Edit;
    int StatusUpdates = 0;
};

// Panel texts in bar order, for comparing a whole bar in one expectation.
std::vector<std::string> PanelTexts(TStatusBar &Bar) {
    std::vector<std::string> texts;
    for (int i = 0; i < Bar.PanelCount(); ++i)
        texts.push_back(Bar.Panels(i).Text);
    return texts;
}

class MainFormTest : public MainWindowTest {
protected:
    // Index is the dock order, the same order as WindowToolItems and the Shift+F2.. shortcuts.
    TToolPanel *Tool(int Index) { return Form->DockBar->GetTool(Index); }
    // A key as the main window's shortcut handling and then its menu take it.
    bool PressKey(WORD Key, TShiftState Shift) {
        // The menu is asked only when the form's own handler leaves the key; the result is true if
        // either of them took it.
        bool handled = false;
        Form->FormShortCut(Key, Shift, handled);
        return handled || Form->MainMenu->IsShortCut(Key, Shift);
    }
};

} // namespace

// Trailing dots collapse to one and a missing dot is added: "Bad..." and "Bad" both give "Bad.",
// "" gives ".", and "x. " ends in a space, so it gets a dot of its own.
TEST(ExceptionMessage, TrailingDotsCollapseToOne) {
    struct Case {
        const char *Message, *Shown;
    } cases[] = {{"Bad...", "Bad."}, {"Bad", "Bad."}, {"Bad.", "Bad."}, {"", "."},
                 {"a.b..", "a.b."},  {"...", "."},    {"x. ", "x. ."}};
    for (const Case &c : cases)
        EXPECT_EQ(ExceptionMessageText(c.Message), c.Shown) << c.Message;
}

// A callable that throws nothing counts as Silent. Non-Exception values such as an int stay silent
// like EAbort; list and memory errors, including std::bad_alloc, go to the crash report.
TEST(ExceptionMessage, AbortsAreSilentAndHeapListAndProcessorErrorsGoToTheCrashReport) {
    auto route = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return ExceptionRoute(std::current_exception());
        }
        return TExceptionRoute::Silent;
    };
    EXPECT_EQ(route([] { throw EAbort("stop"); }), TExceptionRoute::Silent);
    EXPECT_EQ(route([] { throw 42; }), TExceptionRoute::Silent);
    EXPECT_EQ(route([] { throw Exception("Bad..."); }), TExceptionRoute::MessageBox);
    EXPECT_EQ(route([] { throw EListError("List index out of bounds (3)"); }), TExceptionRoute::CrashReport);
    EXPECT_EQ(route([] { throw EOutOfMemory("Out of memory"); }), TExceptionRoute::CrashReport);
    EXPECT_EQ(route([] { throw std::bad_alloc(); }), TExceptionRoute::CrashReport);
}

// The wait ends only when more than Duration has passed: 2000 - 1000 = 1000 still waits, 2001 ends
// it. Near the wrap, 0xFFFFFFF0 - 0xFFFFFF00 = 240 waits, but a Now of 5 lies below Start and ends
// the wait, although the unsigned difference is only 261.
TEST(Splash, WaitEndsAfterItsTimeOrWhenTheCounterWraps) {
    struct Case {
        uint32_t Start, Now, Duration;
        bool Over;
    } cases[] = {{1000, 1500, 1000, false},
                 {1000, 2000, 1000, false},
                 {1000, 2001, 1000, true},
                 {0xFFFFFF00u, 0xFFFFFFF0u, 1000, false},
                 {0xFFFFFF00u, 5, 1000, true}};
    for (const Case &c : cases)
        EXPECT_EQ(SplashWaitOver(c.Start, c.Now, c.Duration), c.Over) << c.Start << " " << c.Now;
}

// The About window closes on Esc and on a click; as the splash it ignores both.
TEST(AboutForm, EscClosesTheAboutWindowButNotTheSplash) {
    // Both modes take the Esc key; only the visibility differs, so the expectation compares it
    // with the mode itself.
    for (bool splash : {false, true}) {
        TAboutForm about(nullptr);
        about.SplashMode = splash;
        about.Show();
        PumpPending();
        bool handled = false;
        about.OnShortCut(VK_ESCAPE, 0, handled);
        EXPECT_TRUE(handled);
        PumpPending();
        EXPECT_EQ(about.Visible(), splash) << splash;
        // Hidden before the next round so each round starts from a closed window.
        about.Hide();
    }
}

// ---------------------------------------------------------------------------------------------
// Hand-over of later starts

namespace {

class HandOverTest : public testing::Test {
protected:
    // The receiver is created after the swap; TearDown destroys it before restoring the id, the
    // reverse order.
    void SetUp() override {
        SavedMessage = InstanceMessage;
        InstanceMessage = static_cast<uint16_t>(RegisterWindowMessageA("OrbiskVantel_ShellTests_HandOver"));
        Receiver = std::make_unique<TInstanceReceiver>();
    }
    void TearDown() override {
        Receiver.reset();
        InstanceMessage = SavedMessage;
    }
    // A later start's message as GenInstance sends it; the answer.
    LRESULT Send(WPARAM Kind, const std::string &Text) {
        // The text travels as a global atom, or as 0 for empty text. SendMessage waits for the
        // answer, so the atom is deleted only after the receiver has had its chance to read it
        // during the call.
        ATOM atom = Text.empty() ? 0 : GlobalAddAtomA(Text.c_str());
        LRESULT result = SendMessageA(Application->Handle(), InstanceMessage, Kind, atom);
        if (atom)
            GlobalDeleteAtom(atom);
        return result;
    }

public:
    // Each call appends one start's names, so Deliveries keeps the order in which starts were
    // opened.
    void Received(const std::vector<std::string> &Names) { Deliveries.push_back(Names); }

protected:
    uint16_t SavedMessage = 0;
    std::unique_ptr<TInstanceReceiver> Receiver;
    std::vector<std::vector<std::string>> Deliveries;
};

} // namespace

// Switches and empty arguments are dropped; a path with a space stays one name.
TEST(HandOverNames, SwitchesAndEmptyArgumentsAreSkipped) {
    EXPECT_EQ(HandOverFileNames({"a.ofr", "/x", "", "D:\\my files\\b.opr", "/server"}),
              (std::vector<std::string>{"a.ofr", "D:\\my files\\b.opr"}));
}

// A start that comes while the splash shows is taken at once and opened after start-up, before
// any later one; from then on each is opened from the message loop, not inside the sender's wait.
TEST_F(HandOverTest, StartsDuringTheSplashQueueUntilStartUpHasRun) {
    // The first token, the quoted program path, is not a file; the /y switch is dropped as well,
    // leaving the two names.
    EXPECT_EQ(Send(InstanceCommandLine, "\"C:\\Program Files\\ov.exe\" a.ofr \"D:\\my files\\b.opr\" /y"),
              InstanceAccepted);
    EXPECT_EQ(Send(InstanceArgument, "c.ofr"), InstanceAccepted);
    PumpPending();
    // Before start-up both starts are only queued, one entry per start, nothing opened.
    EXPECT_TRUE(Deliveries.empty());
    ASSERT_EQ(Receiver->Queue().size(), 2u);

    // StartupDone returns before opening anything; the queued starts arrive later from the message
    // loop, in the order they came.
    Receiver->StartupDone(MakeEvent<&HandOverTest::Received>(this));
    EXPECT_TRUE(Deliveries.empty()); // not inside the start-up message either
    ASSERT_TRUE(PumpUntil([&] { return Deliveries.size() == 2; }));
    EXPECT_EQ(Deliveries[0], (std::vector<std::string>{"a.ofr", "D:\\my files\\b.opr"}));
    EXPECT_EQ(Deliveries[1], (std::vector<std::string>{"c.ofr"}));

    // After start-up a start is no longer held back, but it still opens only on the next pump,
    // never inside the sender's SendMessage.
    EXPECT_EQ(Send(InstanceCommandLine, "ov.exe e.ofr"), InstanceAccepted);
    EXPECT_EQ(Deliveries.size(), 2u);
    ASSERT_TRUE(PumpUntil([&] { return Deliveries.size() == 3; }));
    EXPECT_EQ(Deliveries[2], (std::vector<std::string>{"e.ofr"}));
    EXPECT_TRUE(Receiver->Queue().empty());
}

// The hook is one of a chain: removing another hook leaves the hand-over working.
TEST_F(HandOverTest, OtherHooksComeAndGoWithoutDroppingTheHandOver) {
    // Both hooks return false, passing every message on; a send after each unhook checks that the
    // receiver's hook is still in the chain.
    struct TOther {
        bool Hook(TMessage &) { return false; }
    } first, second;
    Application->HookMainWindow(MakeEvent<&TOther::Hook>(&first));
    Application->HookMainWindow(MakeEvent<&TOther::Hook>(&second));
    Application->UnhookMainWindow(MakeEvent<&TOther::Hook>(&first));
    EXPECT_EQ(Send(InstanceArgument, "a.ofr"), InstanceAccepted);
    Application->UnhookMainWindow(MakeEvent<&TOther::Hook>(&second));
    EXPECT_EQ(Send(InstanceArgument, "b.ofr"), InstanceAccepted);
    EXPECT_EQ(Receiver->Queue().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Main window

TEST_F(MainFormTest, BarsFillTheWindowAroundTheDocumentArea) {
    // The client rectangle is taken once; the checks assume a top at 0: status bar along the
    // bottom, dock bar at the right down to the status bar, tool bar filling the rest to the dock
    // bar's left edge.
    const RECT client = Form->ClientRect();
    EXPECT_TRUE(Form->StatusBar->Showing());
    EXPECT_TRUE(Form->DockBar->Showing());
    EXPECT_TRUE(Form->ToolBar->Showing());
    EXPECT_EQ(Form->StatusBar->Top() + Form->StatusBar->Height(), client.bottom);
    EXPECT_EQ(Form->DockBar->Left() + Form->DockBar->Width(), client.right);
    EXPECT_EQ(Form->DockBar->Height(), Form->StatusBar->Top());
    EXPECT_EQ(Form->ToolBar->Width(), Form->DockBar->Left());
    // Without the status bar the dock bar reaches the bottom.
    Form->StatusBarItem->Click();
    EXPECT_FALSE(Form->StatusBar->Visible());
    EXPECT_EQ(Form->DockBar->Height(), client.bottom);
    Form->StatusBarItem->Click();
    EXPECT_EQ(Form->DockBar->Height(), Form->StatusBar->Top());
}

TEST_F(MainFormTest, MenusAndDockBarHoldTheToolWindowsInDockOrder) {
    // Tool i gets Shift+F(2+i), so Statistics at index 3 is Shift+F5, the key the rolled-up test
    // presses.
    ASSERT_EQ(Form->DockBar->GetToolCount(), ShellToolCount);
    const char *captions[] = {"Layer Properties", "Fractal Properties", "Fractal Mode",
                              "Statistics",       "Color Cycling",      "Network",
                              "Render to Disk",   "Compiler Messages"};
    for (int i = 0; i < ShellToolCount; ++i) {
        EXPECT_EQ(Tool(i)->ToolForm()->Caption(), captions[i]);
        EXPECT_EQ(Form->WindowToolItems[i]->ShortCut(), ShortCut(static_cast<WORD>(VK_F2 + i), ssShift));
        // The default layout shows the first three.
        EXPECT_EQ(Tool(i)->ToolVisible(), i < 3) << i;
        EXPECT_EQ(Form->WindowToolItems[i]->Checked(), i < 3) << i;
    }
    EXPECT_EQ(Form->BarToolItems[7]->Hint(), "Shows or hides the Messages tool window.");
    const std::vector<std::string> menus = {"&File", "&Options", "&Window", "&Help"};
    ASSERT_EQ(Form->MainMenu->Items().Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Form->MainMenu->Items()[i]->Caption(), menus[i]);
    EXPECT_TRUE(Form->NewFractalItem->Enabled());
    EXPECT_TRUE(Form->ToolButtons[0]->Enabled());
    EXPECT_TRUE(Form->ExitItem->Enabled());
    EXPECT_TRUE(Form->AboutItem->Enabled());
}

// File > New > Gradient and File > Browse run what the gradient editor's and the browser's modules
// set; the New items of the editor kinds open a text editor of their kind.
TEST_F(MainFormTest, NewAndBrowseItemsOpenTheirWindows) {
    int gradients = 0, browsers = 0;
    // Each setter returns the command it replaces; restoring both keeps later tests on the
    // modules' own commands.
    const TDocumentCommand oldGradient = SetNewGradientCommand([&] { ++gradients; });
    const TDocumentCommand oldBrowse = SetBrowseCommand([&] { ++browsers; });
    ASSERT_TRUE(Form->NewGradientItem->Enabled());
    ASSERT_TRUE(Form->BrowseItem->Enabled());
    Form->NewGradientItem->Click();
    Form->BrowseItem->Click();
    EXPECT_EQ(1, gradients);
    EXPECT_EQ(1, browsers);
    SetNewGradientCommand(oldGradient);
    SetBrowseCommand(oldBrowse);

    const struct {
        TMenuItem *Item;
        TEditorKind Kind;
    } kinds[] = {{Form->NewTransformationItem, TEditorKind::Transformation},
                 {Form->NewFormulaItem, TEditorKind::Formula},
                 {Form->NewColoringItem, TEditorKind::Coloring}};
    for (const auto &c : kinds) {
        SCOPED_TRACE(static_cast<int>(c.Kind));
        ASSERT_TRUE(c.Item->Enabled());
        c.Item->Click();
        // The new editor becomes the active MDI child; deleting it each round means the next round
        // reads only its own window.
        auto *editor = dynamic_cast<TEditForm *>(Form->ActiveMDIChild());
        ASSERT_NE(nullptr, editor);
        EXPECT_EQ(c.Kind, editor->Kind());
        delete editor;
    }
}

TEST_F(MainFormTest, StatusBarShowsDocumentPanelsHintsAndProgress) {
    TStatusBar &bar = *Form->StatusBar;
    // Panel texts carry a leading space; the second panel stays empty outside a progress.
    EXPECT_EQ(PanelTexts(bar), (std::vector<std::string>{" Press F1 to get help.", ""}));
    Application->SetHint("Opens an existing document.");
    EXPECT_EQ(Form->StatusMode, smHint);
    EXPECT_EQ(PanelTexts(bar), (std::vector<std::string>{" Opens an existing document.", ""}));
    EXPECT_FALSE(bar.Panels(0).Bevel);
    // An empty hint ends hint mode and returns the bar to the documents.
    Application->SetHint("");
    EXPECT_EQ(Form->StatusMode, smDocument);

    // Starting a progress switches to three panels, the middle one drawn by the form.
    Form->ShowProgress(nullptr, 0, "Calculating", 0);
    EXPECT_EQ(Form->StatusMode, smProgress);
    ASSERT_EQ(bar.PanelCount(), 3);
    EXPECT_EQ(bar.Panels(0).Text, "Calculating");
    EXPECT_EQ(bar.Panels(1).Style, psOwnerDraw);
    // A hint does not interrupt a progress.
    Application->SetHint("Some hint");
    EXPECT_EQ(Form->StatusMode, smProgress);
    Form->ShowProgress(nullptr, 1, "Calculating 50%", 50);
    EXPECT_EQ(Form->ProgressPercent(), 50);
    EXPECT_EQ(bar.Panels(0).Text, "Calculating 50%");
    PumpPending();
    // The bar is drawn for the panel's rectangle shrunk by one pixel on each side; the form's
    // block count must match DrawProgressBlocks for that rectangle at half.
    RECT r = bar.PanelRect(1);
    InflateRect(&r, -1, -1);
    EXPECT_EQ(Form->ProgressBlocks(), DrawProgressBlocks(nullptr, r, 0.5));
    // Called with 2 and an empty text, the progress ends and the bar returns to document mode.
    Form->ShowProgress(nullptr, 2, "", 0);
    EXPECT_EQ(Form->StatusMode, smDocument);
}

TEST_F(MainFormTest, DocumentWindowsEnableTheWindowMenuAndOwnTheStatusBar) {
    // The six arranging items are enabled only while a document window exists.
    auto enabled = [&] {
        return std::vector<bool>{Form->CascadeItem->Enabled(),         Form->TileHorizontalItem->Enabled(),
                                 Form->TileVerticalItem->Enabled(),    Form->MinimizeAllItem->Enabled(),
                                 Form->UndoMinimizeAllItem->Enabled(), Form->ArrangeIconsItem->Enabled()};
    };
    EXPECT_EQ(enabled(), std::vector<bool>(6, false));
    // Constructing the document with no owner is enough to register it with the main form; the
    // pump lets the posted updates run.
    auto *document = new TTestDocument(nullptr);
    PumpPending();
    EXPECT_EQ(enabled(), std::vector<bool>(6, true));
    EXPECT_EQ(Form->StatusBar->TaskPanel().FormCount(), 1);
    EXPECT_EQ(document->GetStatusBar(), Form->StatusBar);
    EXPECT_EQ(PanelTexts(*Form->StatusBar), (std::vector<std::string>{"document", ""}));
    EXPECT_EQ(document->ToolPanel->Parent(), Form->ToolBar);
    // During a hint the document may not write to the bar.
    Application->SetHint("hint");
    // During a hint GetStatusBar answers null, so the document cannot overwrite the hint.
    EXPECT_EQ(document->GetStatusBar(), nullptr);
    Application->SetHint("");
    delete document;
    PumpPending();
    EXPECT_EQ(enabled(), std::vector<bool>(6, false));
    EXPECT_EQ(Form->StatusBar->TaskPanel().FormCount(), 0);
    EXPECT_EQ(PanelTexts(*Form->StatusBar), (std::vector<std::string>{" Press F1 to get help.", ""}));
}

// With the dock bar rolled up, a docked tool's shortcut shows it and unrolls the bar instead of
// hiding it; otherwise the shortcut toggles the tool.
TEST_F(MainFormTest, ToolShortcutOnARolledUpDockBarShowsTheToolAndUnrolls) {
    Form->DockBar->SetRolledUp(true);
    // Tool 0 is shown by the default layout, yet its item reads unchecked while the bar is rolled
    // up.
    EXPECT_FALSE(Form->WindowToolItems[0]->Checked());
    ASSERT_TRUE(PressKey(VK_F2, ssShift));
    EXPECT_FALSE(Form->DockBar->RolledUp());
    EXPECT_TRUE(Tool(0)->ToolVisible());
    EXPECT_TRUE(Form->WindowToolItems[0]->Checked());
    // Once unrolled, the same key hides the tool and leaves the bar unrolled.
    ASSERT_TRUE(PressKey(VK_F2, ssShift));
    EXPECT_FALSE(Tool(0)->ToolVisible());
    EXPECT_FALSE(Form->DockBar->RolledUp());
    ASSERT_TRUE(PressKey(VK_F5, ssShift));
    EXPECT_TRUE(Tool(3)->ToolVisible());
}

// F12 hides the floating tools and rolls the dock bar up; F12 again brings back exactly the
// floating tools that were shown and the bar's former roll state.
TEST_F(MainFormTest, F12TwiceRestoresFloatingToolsAndTheRollState) {
    // Tool 3 floats shown and tool 4 floats hidden, so F12 must remember which floating tools to
    // bring back.
    for (bool rolledUp : {false, true}) {
        Tool(3)->SetDocked(false);
        Tool(4)->SetDocked(false);
        Tool(3)->ShowTool();
        Tool(4)->HideTool();
        Form->DockBar->SetRolledUp(rolledUp);
        // Rolled up with a floating tool shown: the tool windows still count as shown.
        EXPECT_TRUE(Form->ToolWindowsItem->Checked()) << rolledUp;
        ASSERT_TRUE(PressKey(VK_F12, 0));
        EXPECT_FALSE(Tool(3)->ToolVisible()) << rolledUp;
        EXPECT_FALSE(Tool(4)->ToolVisible()) << rolledUp;
        EXPECT_TRUE(Form->DockBar->RolledUp()) << rolledUp;
        EXPECT_FALSE(Form->ToolWindowsItem->Checked()) << rolledUp;
        EXPECT_FALSE(Form->BarToolWindowsItem->Checked()) << rolledUp;
        ASSERT_TRUE(PressKey(VK_F12, 0));
        EXPECT_TRUE(Tool(3)->ToolVisible()) << rolledUp;
        EXPECT_FALSE(Tool(4)->ToolVisible()) << rolledUp;
        EXPECT_EQ(Form->DockBar->RolledUp(), rolledUp);
        EXPECT_TRUE(Form->ToolWindowsItem->Checked()) << rolledUp;
        // Docked tools are outside F12's reach: tool 0 keeps the visibility of the default layout.
        EXPECT_TRUE(Tool(0)->ToolVisible()) << rolledUp; // docked tools keep their state
        // Redocked so the next round and later tests start from the default layout.
        Tool(3)->SetDocked(true);
        Tool(4)->SetDocked(true);
    }
}

// F11 moves the focus from the document to the first visible tool and back; Ctrl+F11 and
// Ctrl+Shift+F11 cycle through the visible tools and wrap.
TEST_F(MainFormTest, F11MovesTheFocusBetweenDocumentAndToolWindows) {
    // Each tool gets an edit first in its tab order, so the focus lands on a known control when a
    // tool is entered.
    std::vector<TEdit *> edits;
    for (int i = 0; i < ShellToolCount; ++i) {
        auto *edit = new TEdit(Tool(i)->ToolForm());
        edit->SetParent(Tool(i)->ToolForm());
        edit->SetBounds(4, 4, 80, 22);
        // First in the tool's tab order, before the tool's own controls.
        edit->SetTabOrder(0);
        edits.push_back(edit);
    }
    auto *document = new TTestDocument(nullptr);
    PumpPending();
    document->Edit->SetFocus();
    ASSERT_EQ(GetFocus(), document->Edit->Handle());

    // Tools 0 to 2 are visible by default. F11 goes from the document to tool 0; Ctrl+F11 steps to
    // 1, then 2, and wraps to 0; Ctrl+Shift+F11 goes back to 2, then 1; F11 from a tool returns to
    // the document, and Ctrl+F11 from the document enters tool 0.
    struct Step {
        TShiftState Shift;
        int Tool; // -1: the document
    } steps[] = {{0, 0},  {ssCtrl, 1}, {ssCtrl, 2}, {ssCtrl, 0}, {ssCtrl | ssShift, 2}, {ssCtrl | ssShift, 1},
                 {0, -1}, {ssCtrl, 0}};
    for (const Step &step : steps) {
        ASSERT_TRUE(PressKey(VK_F11, step.Shift));
        PumpPending();
        HWND expected = step.Tool < 0 ? document->Edit->Handle() : edits[step.Tool]->Handle();
        EXPECT_EQ(GetFocus(), expected) << step.Shift << " " << step.Tool;
    }
    delete document;
    PumpPending();
}

TEST_F(MainFormTest, CtrlCInAToolEditCopiesTheEditsSelection) {
    auto *edit = new TEdit(Tool(0)->ToolForm());
    edit->SetParent(Tool(0)->ToolForm());
    edit->SetBounds(4, 4, 80, 22);
    edit->SetText("copied text");
    edit->SetFocus();
    // Selecting from 0 to -1 selects the whole text, so the clipboard must hold all of it.
    SendMessageA(edit->Handle(), EM_SETSEL, 0, -1);
    EXPECT_TRUE(PressKey('C', ssCtrl));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_TEXT);
    std::string text = data ? static_cast<const char *>(GlobalLock(data)) : "";
    if (data)
        GlobalUnlock(data);
    CloseClipboard();
    EXPECT_EQ(text, "copied text");
    // Without a focused edit the key is left to the menus.
    SetFocus(Form->StatusBar->Handle());
    bool handled = false;
    Form->FormShortCut('C', ssCtrl, handled);
    EXPECT_FALSE(handled);
}

// An exception of the interface thread becomes a posted message with its text; an abort none.
TEST_F(MainFormTest, InterfaceExceptionsArePostedForTheMessageBox) {
    auto posted = [&](auto thrower) {
        try {
            thrower();
        } catch (...) {
            // The posted text is the raw message: "Bad..." keeps its three dots here.
            Form->AppException(Form, std::current_exception());
        }
        MSG msg;
        std::string text = "<none>";
        if (PeekMessageA(&msg, Form->Handle(), WM_SHOWEXCEPTION, WM_SHOWEXCEPTION, PM_REMOVE)) {
            // The message's lParam is a char array that the receiver must free; unique_ptr<char[]>
            // frees it after the copy.
            std::unique_ptr<char[]> copy(reinterpret_cast<char *>(msg.lParam));
            text = copy.get();
        }
        return text;
    };
    EXPECT_EQ(posted([] { throw Exception("Bad..."); }), "Bad...");
    EXPECT_EQ(posted([] { throw EAbort("quiet"); }), "<none>");
}

// While the eyedropper picks, a document window is neither raised nor activated (the pick may
// click into any window); after the pick it is again.
TEST_F(MainFormTest, DocumentsStayBehindWhileTheEyedropperPicks) {
    struct TPick {
        void Color(uint8_t, TColor) {}
    } pick;
    auto *first = new TTestDocument(nullptr);
    auto *second = new TTestDocument(nullptr);
    PumpPending();
    ASSERT_EQ(Form->ActiveMDIChild(), second);
    // A document counts as raised when it is the first child of the MDI client, the top of its
    // z-order.
    auto raise = [&](TTestDocument *document) {
        SetWindowPos(document->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        PumpPending();
        return GetWindow(Form->ClientHandle(), GW_CHILD) == document->Handle();
    };
    // While the pick is active, raising the first document fails and the second stays active;
    // after Cancel the same raise succeeds.
    Eyedropper().StartColor(Form, MakeEvent<&TPick::Color>(&pick));
    ASSERT_TRUE(Eyedropper().IsActive());
    EXPECT_FALSE(raise(first));
    EXPECT_EQ(Form->ActiveMDIChild(), second);
    Eyedropper().Cancel();
    EXPECT_TRUE(raise(first));
    delete first;
    delete second;
    PumpPending();
}
