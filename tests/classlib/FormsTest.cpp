// Forms with standard controls: layout by alignment, recreation that keeps state, handle
// accounting, typed input, reflected notifications, the exception display and shortcuts.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../WindowTestSupport.h"
#include "Buttons.h"
#include "ComCtrls.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Menus.h"
#include "StdCtrls.h"

using namespace window_test;

namespace {

// Registered at static initialization, before any test runs. Google Test takes ownership of the
// environment and calls its SetUp before the first test of the program.
const auto *const Environment = testing::AddGlobalTestEnvironment(new FormsEnvironment);

// Counts events of controls.
struct Counter {
    // Notify and Shown both add to Count, so one Counter can count clicks, ticks or shown
    // exceptions, whichever handler it is bound to.
    int Count = 0;
    std::string Last;
    void Notify(TObject *) { ++Count; }
    // The message ends in three dots. The tests that use Fail expect the shown text to end in a
    // single dot, "Click handler failed.".
    void Fail(TObject *) { throw Exception("Click handler failed..."); }
    // Has the signature of an Application->OnException handler. Last keeps the text of the most
    // recent exception only.
    void Shown(TObject *, std::exception_ptr E) {
        ++Count;
        Last = ExceptionDisplayText(E);
    }
};

// A form of the kind the program builds in code.
struct SampleForm {
    // Every control is owned by the form, so deleting the form frees them all. The edit and the
    // combo box have the panel as their window parent.
    explicit SampleForm(TForm *Form) {
        Panel = new TPanel(Form);
        Panel->SetParent(Form);
        Panel->SetAlign(alTop);
        Panel->SetHeight(40);
        Edit = new TEdit(Form);
        Edit->SetParent(Panel);
        Edit->SetBounds(8, 8, 100, 21);
        Combo = new TComboBox(Form);
        Combo->SetParent(Panel);
        Combo->SetBounds(120, 8, 100, 21);
        // No alignment is set here. ExpectAligned still expects the status bar along the bottom
        // edge at the full client width.
        Status = new TStatusBar(Form);
        Status->SetParent(Form);
        Status->AddPanel("Ready", 100);
        Status->AddPanel("", 100);
        List = new TListView(Form);
        List->SetParent(Form);
        List->SetViewStyle(vsReport);
        List->SetAlign(alLeft);
        List->SetWidth(150);
        List->AddColumn("Name", 100);
        // Added last with alClient, so it takes the space left after the top panel, the status bar
        // and the left list.
        Client = new TPanel(Form);
        Client->SetParent(Form);
        Client->SetAlign(alClient);
    }
    TPanel *Panel;
    TEdit *Edit;
    TComboBox *Combo;
    TStatusBar *Status;
    TListView *List;
    TPanel *Client;
};

// Checks the places that alignment gives: top, bottom, left, then the rest.
void ExpectAligned(TForm &Form, SampleForm &Sample) {
    // Alignment works in the form's client area. Left and top are zero there, so right and bottom
    // are the client width and height.
    RECT client;
    GetClientRect(Form.Handle(), &client);
    int width = client.right, height = client.bottom;
    int statusHeight = Sample.Status->Height();
    EXPECT_EQ(Sample.Panel->Left(), 0);
    EXPECT_EQ(Sample.Panel->Top(), 0);
    EXPECT_EQ(Sample.Panel->Width(), width);
    EXPECT_EQ(Sample.Panel->Height(), 40);
    EXPECT_EQ(Sample.Status->Top(), height - statusHeight);
    EXPECT_EQ(Sample.Status->Width(), width);
    EXPECT_EQ(Sample.List->Left(), 0);
    EXPECT_EQ(Sample.List->Top(), 40);
    EXPECT_EQ(Sample.List->Width(), 150);
    // For example, a client height of 320 with a 20-pixel status bar gives the list 320 - 40 - 20
    // = 260.
    EXPECT_EQ(Sample.List->Height(), height - 40 - statusHeight);
    EXPECT_EQ(Sample.Client->Left(), 150);
    EXPECT_EQ(Sample.Client->Top(), 40);
    EXPECT_EQ(Sample.Client->Width(), width - 150);
    EXPECT_EQ(Sample.Client->Height(), height - 40 - statusHeight);
    // The windows are where the controls say.
    RECT r;
    GetWindowRect(Sample.Client->Handle(), &r);
    // The RECT is passed as two POINTs, so both corners are mapped from screen to form client
    // coordinates. This compares the real window position with the control's own properties.
    MapWindowPoints(nullptr, Form.Handle(), reinterpret_cast<POINT *>(&r), 2);
    EXPECT_EQ(r.left, 150);
    EXPECT_EQ(r.bottom, height - statusHeight);
}

// Counts the thread's windows, the GDI objects, the library's own GDI count and the USER objects
// before and after. A form that leaks any of them fails the last four checks.
TEST(FormLifeTest, LaysOutRecreatesAndFreesEverything) {
    // Handles leftover messages of earlier tests first, so that their late cleanup does not shift
    // the baseline.
    PumpPending();
    int windowsBefore = ThreadWindowCount();
    DWORD gdiBefore = GdiObjectCount();
    int libraryBefore = LibraryGdiObjectCount();
    DWORD userBefore = UserObjectCount();
    {
        auto *form = new TForm(nullptr);
        form->SetBounds(30, 30, 500, 360);
        SampleForm sample(form);
        sample.Combo->Items().Add("one");
        sample.Combo->Items().Add("two");
        sample.Combo->Items().Add("three");
        // Index 1 is "two". The checks after recreation expect this selection and this text to
        // survive.
        sample.Combo->SetItemIndex(1);
        form->Show();
        PumpPending();
        ExpectAligned(*form, sample);

        form->SetBounds(30, 30, 640, 420);
        // The form's client width at 500 is below 500, so the client panel is narrower than 350
        // until the new size has been laid out. The wait ends only after realignment.
        ASSERT_TRUE(PumpUntil([&] { return sample.Client->Width() > 500 - 150; }));
        ExpectAligned(*form, sample);

        // Keeping the old handle proves that the combo box's window was really destroyed and not
        // reused.
        HWND oldCombo = sample.Combo->Handle();
        form->RecreateWnd();
        PumpPending();
        EXPECT_FALSE(IsWindow(oldCombo));
        EXPECT_EQ(sample.Combo->Items().Count(), 3);
        EXPECT_EQ(sample.Combo->ItemIndex(), 1);
        // Checked in the native window as well as in the control, so the items were written into
        // the new window.
        EXPECT_EQ(SendMessageA(sample.Combo->Handle(), CB_GETCOUNT, 0, 0), 3);
        EXPECT_EQ(sample.Combo->Text(), "two");
        ExpectAligned(*form, sample);
        // Fonts, brushes and canvases of the controls are counted while they live.
        EXPECT_GT(LibraryGdiObjectCount(), libraryBefore);
        delete form;
    }
    // Pumps so that destruction work queued by the delete is done before counting.
    PumpPending();
    EXPECT_EQ(ThreadWindowCount(), windowsBefore);
    EXPECT_EQ(GdiObjectCount(), gdiBefore);
    EXPECT_EQ(LibraryGdiObjectCount(), libraryBefore);
    EXPECT_EQ(UserObjectCount(), userBefore);
}

class FormInputTest : public HostFormTest {};

TEST_F(FormInputTest, TypingFiresOneChangePerKey) {
    auto *edit = new TEdit(Form);
    edit->SetParent(Form);
    Counter changes;
    edit->OnChange = MakeNotifyEvent<&Counter::Notify>(&changes);
    edit->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return edit->Focused(); }));
    // These are real keystrokes through the input queue. The text is compared lowercased, so the
    // case the keys produce does not decide the result.
    SendKeys({'A'});
    SendKeys({'B'});
    SendKeys({'C'});
    // The keys arrive asynchronously, so the test waits for three characters. The streamed text
    // shows what arrived on failure.
    ASSERT_TRUE(PumpUntil([&] { return edit->Text().size() == 3; })) << edit->Text();
    EXPECT_EQ(LowerCase(edit->Text()), "abc");
    EXPECT_EQ(changes.Count, 3);
    // Text set by the program is one change too.
    edit->SetText("xyz");
    // A change made in code fires OnChange at once, with no pumping before the check.
    EXPECT_EQ(changes.Count, 4);
}

TEST_F(FormInputTest, ChildCommandsReachTheChildControl) {
    // The button sits two levels down: its WM_COMMAND goes to the panel, which reflects it.
    auto *panel = new TPanel(Form);
    panel->SetParent(Form);
    panel->SetAlign(alClient);
    auto *group = new TGroupBox(Form);
    group->SetParent(panel);
    group->SetBounds(10, 10, 200, 100);
    auto *button = new TButton(Form);
    button->SetParent(group);
    button->SetBounds(10, 30, 80, 25);
    Counter clicks, panelClicks;
    button->OnClick = MakeNotifyEvent<&Counter::Notify>(&clicks);
    panel->OnClick = MakeNotifyEvent<&Counter::Notify>(&panelClicks);
    // The button sends its WM_COMMAND to its window parent, the group box. The click must still
    // reach the button's own handler.
    SendMessageA(button->Handle(), BM_CLICK, 0, 0);
    PumpPending();
    EXPECT_EQ(clicks.Count, 1);
    // Zero shows that the reflected command was not taken for a click on the panel.
    EXPECT_EQ(panelClicks.Count, 0);
}

TEST_F(FormInputTest, ClickHandlerExceptionIsShownAndTheLoopGoesOn) {
    auto *button = new TButton(Form);
    button->SetParent(Form);
    Counter failing, shown, later;
    button->OnClick = MakeNotifyEvent<&Counter::Fail>(&failing);
    Application->OnException = MakeEvent<&Counter::Shown>(&shown);
    // Sent, not posted. The exception is caught and shown inside this call, so the count is
    // checked without pumping.
    SendMessageA(button->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(shown.Count, 1);
    EXPECT_EQ(shown.Last, "Click handler failed.");
    // Messages are still handled, and the next click reaches its handler.
    button->OnClick = MakeNotifyEvent<&Counter::Notify>(&later);
    // Posted this time, so only the message loop run by PumpUntil delivers it. This shows that the
    // loop kept working after the exception.
    PostMessageA(button->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return later.Count == 1; }));
    // Resets the global handler, so later tests get the default display.
    Application->OnException = nullptr;
}

// The default display: a message box opened from a posted message, closed here by a timer.
std::string BoxText;

// "#32770" is the system's dialog class, which message boxes use. Returning FALSE stops the
// enumeration at the first visible one and stores its handle through data.
BOOL CALLBACK FindDialog(HWND window, LPARAM data) {
    char name[32] = {};
    GetClassNameA(window, name, sizeof(name));
    if (std::string(name) == "#32770" && IsWindowVisible(window)) {
        *reinterpret_cast<HWND *>(data) = window;
        return FALSE;
    }
    return TRUE;
}

// Appends each child window's text followed by "|". The message text therefore shows up as one
// segment ending in "|".
BOOL CALLBACK CollectText(HWND child, LPARAM) {
    char text[256] = {};
    GetWindowTextA(child, text, sizeof(text));
    BoxText += std::string(text) + "|";
    return TRUE;
}

// A thread-timer callback has no user data, so the collected text goes to the global BoxText. If
// no box is visible yet, it returns, and the timer fires again 50 ms later.
void CALLBACK CloseMessageBox(HWND, UINT, UINT_PTR, DWORD) {
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&box));
    if (!box)
        return;
    EnumChildWindows(box, CollectText, 0);
    // Posting IDOK ends the message box's own modal loop, which unblocks whatever opened it.
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}

TEST_F(FormInputTest, WithoutAHandlerTheExceptionGoesToAMessageBox) {
    auto *button = new TButton(Form);
    button->SetParent(Form);
    Counter failing;
    button->OnClick = MakeNotifyEvent<&Counter::Fail>(&failing);
    BoxText.clear();
    // A thread timer with no window is dispatched by any message loop on this thread, including
    // the message box's modal loop.
    UINT_PTR timer = SetTimer(nullptr, 0, 50, CloseMessageBox);
    SendMessageA(button->Handle(), BM_CLICK, 0, 0);
    // The box may open during the send or from messages handled here. Either way, the wait ends
    // once the timer has read the box.
    EXPECT_TRUE(PumpUntil([&] { return !BoxText.empty(); }));
    KillTimer(nullptr, timer);
    // Searching with the trailing "|" requires a segment ending exactly in the collapsed single
    // dot.
    EXPECT_NE(BoxText.find("Click handler failed.|"), std::string::npos) << BoxText;
}

TEST_F(FormInputTest, MenuShortcutsAndKeyPreview) {
    auto *menu = new TMainMenu(Form);
    auto *file = new TMenuItem(Form);
    file->SetCaption("&File");
    menu->Items().Add(file);
    auto *export_ = new TMenuItem(Form);
    export_->SetCaption("&Export");
    // Ctrl+Shift+E, the same keys that SendKeys presses below.
    export_->SetShortCut(ShortCut('E', ssCtrl | ssShift));
    file->Add(export_);
    Form->SetMenu(menu);
    Counter commands;
    export_->OnClick = MakeNotifyEvent<&Counter::Notify>(&commands);
    auto *edit = new TEdit(Form);
    edit->SetParent(Form);
    edit->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return edit->Focused(); }));
    SendKeys({VK_CONTROL, VK_SHIFT, 'E'});
    EXPECT_TRUE(PumpUntil([&] { return commands.Count == 1; }));
    // Empty text shows that the shortcut consumed the 'E' before the edit could type it.
    EXPECT_EQ(edit->Text(), "");
    // The menu command itself, as the window's menu sends it.
    SendMessageA(Form->Handle(), WM_COMMAND, export_->Command(), 0);
    EXPECT_EQ(commands.Count, 2);
}

TEST(ShortCutTextTest, TextsAndTheirInverse) {
    struct Case {
        TShortCut Key;
        const char *Text;
    } cases[] = {
        {ShortCut('E', ssCtrl | ssShift), "Ctrl+Shift+E"},
        {ShortCut(VK_F3, 0), "F3"},
        {ShortCut(VK_DELETE, ssCtrl), "Ctrl+Del"},
        {ShortCut('1', ssAlt), "Alt+1"},
        {ShortCut(VK_RETURN, ssShift | ssAlt), "Shift+Alt+Enter"},
        {ShortCut(VK_OEM_PLUS, ssCtrl), "Ctrl+="},
    };
    // Each text must round-trip. The modifiers always appear in the order Ctrl, Shift, Alt.
    for (const Case &c : cases) {
        EXPECT_EQ(ShortCutToText(c.Key), c.Text);
        EXPECT_EQ(TextToShortCut(c.Text), c.Key) << c.Text;
    }
    // No shortcut gives empty text, and an unknown key name parses to scNone.
    EXPECT_EQ(ShortCutToText(scNone), "");
    EXPECT_EQ(TextToShortCut("Ctrl+Nothing"), scNone);
}

TEST(ExceptionTextTest, TrailingDotsCollapseToOne) {
    struct Case {
        const char *Message, *Shown;
    } cases[] = {
        {"Failed...", "Failed."}, {"Failed.", "Failed."}, {"Failed", "Failed"}, {"...", "."}, {"", ""}};
    // "..." becomes "." and an empty message stays empty. Only trailing dots are collapsed.
    for (const Case &c : cases)
        EXPECT_EQ(ExceptionDisplayText(std::make_exception_ptr(Exception(std::string(c.Message)))), c.Shown);
    // A thrown value that is not an Exception has no message, so a fixed text is shown.
    EXPECT_EQ(ExceptionDisplayText(std::make_exception_ptr(42)), "Unknown exception");
}

// An application whose default help call is recorded instead of starting the system's help.
class TRecordingHelpApplication : public TApplication {
public:
    using TApplication::TApplication;
    // Each default help call in order, as (command, data).
    std::vector<std::pair<WORD, intptr_t>> DefaultCalls;

protected:
    // Returns true as if the system's help succeeded. Where the default runs, HelpCommand's
    // expected result is therefore true.
    bool CallDefaultHelp(WORD Command, intptr_t Data) override {
        DefaultCalls.emplace_back(Command, Data);
        return true;
    }
};

struct HelpHandler {
    bool Answer = false;
    bool ClearCallHelp = false;
    // CallHelp is cleared only when the case asks for it. The return value is always Answer.
    bool Help(WORD, intptr_t, bool &CallHelp) {
        if (ClearCallHelp)
            CallHelp = false;
        return Answer;
    }
};

// From the table: when the default runs, the result is true even with Answer false (row two). When
// the handler clears CallHelp, the default is skipped and the result is the handler's Answer (rows
// four and five).
TEST(ApplicationHelpTest, DefaultHelpRunsUnlessOnHelpClearsCallHelp) {
    struct Case {
        bool Assigned, Answer, ClearCallHelp;
        bool DefaultRuns, Result;
    } cases[] = {
        {false, false, false, true, true}, {true, false, false, true, true},  {true, true, false, true, true},
        {true, true, true, false, true},   {true, false, true, false, false},
    };
    for (const Case &c : cases) {
        // A fresh application per case, so DefaultCalls starts empty each time.
        TRecordingHelpApplication app(nullptr);
        HelpHandler handler{c.Answer, c.ClearCallHelp};
        if (c.Assigned)
            app.OnHelp = MakeEvent<&HelpHandler::Help>(&handler);
        // The streamed flags identify the failing row.
        EXPECT_EQ(app.HelpCommand(HELP_CONTEXT, 42), c.Result) << c.Assigned << c.Answer << c.ClearCallHelp;
        const std::vector<std::pair<WORD, intptr_t>> expected =
            c.DefaultRuns ? std::vector<std::pair<WORD, intptr_t>>{{HELP_CONTEXT, 42}}
                          : std::vector<std::pair<WORD, intptr_t>>{};
        EXPECT_EQ(app.DefaultCalls, expected) << c.Assigned << c.Answer << c.ClearCallHelp;
    }
    // Without a help file the system's help is not asked.
    ASSERT_TRUE(Application->HelpFile().empty());
    // Uses the global Application. The assertion above makes sure there is no help file.
    EXPECT_FALSE(Application->HelpContext(7));
}

class TimerTest : public HostFormTest {};

TEST_F(TimerTest, FiresWhileEnabledAndStopsWhenDisabled) {
    auto *timer = new TTimer(Form);
    Counter ticks;
    timer->SetInterval(30);
    // SetEnabled(true) is never called. The timer ticks with only an interval and a handler given.
    timer->SetOnTimer(MakeNotifyEvent<&Counter::Notify>(&ticks));
    ASSERT_TRUE(PumpUntil([&] { return ticks.Count >= 2; }));
    timer->SetEnabled(false);
    int stopped = ticks.Count;
    // Bounded wait for a tick that must not come: the timer messages of three intervals.
    PumpUntil([] { return false; }, 150);
    EXPECT_EQ(ticks.Count, stopped);
}

class GraphicControlTest : public HostFormTest {};

TEST_F(GraphicControlTest, PressAndReleaseInsideClickOnce) {
    // A speed button has no window of its own. The mouse messages below go to the form's window in
    // form client coordinates.
    auto *button = new TSpeedButton(Form);
    button->SetParent(Form);
    button->SetBounds(20, 20, 24, 24);
    Counter clicks;
    button->OnClick = MakeNotifyEvent<&Counter::Notify>(&clicks);
    HWND window = Form->Handle();
    struct Case {
        POINT Down, Up;
        int Clicks;
    } cases[] = {{{30, 30}, {31, 31}, 1}, {{30, 30}, {200, 200}, 0}, {{100, 100}, {30, 30}, 0}};
    for (const Case &c : cases) {
        // Reset per case, so each row counts only its own clicks.
        clicks.Count = 0;
        SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.Down.x, c.Down.y));
        SendMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(c.Up.x, c.Up.y));
        SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(c.Up.x, c.Up.y));
        EXPECT_EQ(clicks.Count, c.Clicks);
    }
    // Each press must release any capture it took, or later mouse input would go to the form.
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(GraphicControlTest, LabelAndPanelPaintWithTheirColours) {
    auto *panel = new TPanel(Form);
    panel->SetParent(Form);
    panel->SetBounds(0, 0, 60, 40);
    panel->SetBevelOuter(bvNone);
    panel->SetColor(clRed);
    TBitmap image;
    PaintControl(*panel, image);
    // A COLORREF keeps red in its low byte, so red reads back as 0x0000FF.
    EXPECT_EQ(PixelAt(image, 30, 20), 0x0000FFu);
    panel->SetBevelOuter(bvRaised);
    PaintControl(*panel, image);
    // A raised bevel lights the top-left corner pixel and shades the bottom-right one, (59, 39)
    // for a 60x40 panel.
    EXPECT_EQ(PixelAt(image, 0, 0), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(PixelAt(image, 59, 39), ColorToRGB(clBtnShadow));

    auto *label = new TLabel(Form);
    label->SetParent(Form);
    label->SetAutoSize(false);
    label->SetBounds(0, 50, 80, 20);
    // A new label takes its parent's colour.
    EXPECT_EQ(label->Color(), Form->Color()); // parent colour
    PaintControl(*label, image);
    // The bottom-right corner lies away from any caption, so it shows the label's background
    // colour.
    EXPECT_EQ(PixelAt(image, 79, 19), ColorToRGB(clBtnFace));
}

} // namespace

namespace {

struct ModalCloser {
    TButton *Button = nullptr;
    // Posted rather than clicked at once, so the click is handled inside ShowModal's loop and ends
    // it with the button's ModalResult.
    void Shown(TObject *) { PostMessageA(Button->Handle(), BM_CLICK, 0, 0); }
};

TEST(ModalFormTest, ShowModalReturnsTheResultOfTheButton) {
    auto *owner = new TForm(nullptr);
    owner->Show();
    auto *dialog = new TForm(nullptr);
    dialog->SetBorderStyle(bsDialog);
    auto *ok = new TButton(dialog);
    ok->SetParent(dialog);
    ok->SetModalResult(mrOk);
    ModalCloser closer{ok};
    dialog->OnShow = MakeNotifyEvent<&ModalCloser::Shown>(&closer);
    // Returns once the button's mrOk closes the dialog. The dialog is then hidden.
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_FALSE(dialog->Visible());
    // The modal loop disables other windows and must enable them again when it ends.
    EXPECT_TRUE(IsWindowEnabled(owner->Handle())); // enabled again after the modal loop
    // ShowModal on a form that is already visible throws.
    EXPECT_THROW(
        {
            dialog->Show();
            dialog->ShowModal();
        },
        Exception);
    delete dialog;
    delete owner;
}

struct CloseWatcher {
    int Closed = 0;
    void Close(TObject *, TCloseAction &Action) {
        ++Closed;
        // caFree makes the form free itself after closing. Tests that use this never delete that
        // child.
        Action = caFree;
    }
};

// A shown MDI frame as the application's main form.
TForm *ShowFrame() {
    // Becomes the application's main form. Callers reset it to nullptr before deleting the frame.
    auto *main = new TForm(nullptr);
    main->SetFormStyle(fsMDIForm);
    Application->SetMainForm(main);
    main->SetBounds(0, 0, 600, 400);
    main->Show();
    return main;
}

TEST(MDIFormTest, ChildrenLiveInTheClientWindowAndFreeThemselves) {
    TForm *main = ShowFrame();
    // The MDI client window, the frame's child that hosts the document windows.
    ASSERT_NE(main->ClientHandle(), nullptr);
    auto *child = new TForm(nullptr);
    child->SetFormStyle(fsMDIChild);
    child->SetCaption("Child");
    child->Show();
    EXPECT_EQ(GetParent(child->Handle()), main->ClientHandle());
    EXPECT_NE(GetWindowLongA(child->Handle(), GWL_EXSTYLE) & WS_EX_MDICHILD, 0);
    EXPECT_EQ(main->MDIChildCount(), 1);
    EXPECT_EQ(main->MDIChildren(0), child);
    EXPECT_EQ(main->ActiveMDIChild(), child);
    int formsBefore = Screen->FormCount();
    CloseWatcher watcher;
    child->OnClose = MakeEvent<&CloseWatcher::Close>(&watcher);
    child->Close();
    // The form frees itself after the close is handled, so the test waits for the screen's form
    // count to drop.
    EXPECT_TRUE(PumpUntil([&] { return Screen->FormCount() == formsBefore - 1; }));
    EXPECT_EQ(watcher.Closed, 1);
    EXPECT_EQ(main->MDIChildCount(), 0);
    Application->SetMainForm(nullptr);
    delete main;
}

// Show on a document window that stands behind another brings it to the front as the active one,
// restored when it was minimized.
TEST(MDIFormTest, ShowActivatesADocumentWindowBehindAnother) {
    TForm *main = ShowFrame();
    auto *first = new TForm(nullptr);
    first->SetFormStyle(fsMDIChild);
    first->Show();
    auto *second = new TForm(nullptr);
    second->SetFormStyle(fsMDIChild);
    second->Show();
    PumpPending();
    ASSERT_EQ(main->ActiveMDIChild(), second);
    first->Show();
    PumpPending();
    EXPECT_EQ(main->ActiveMDIChild(), first);
    // Minimized through the system directly, not through the form, before Show is called.
    ShowWindow(second->Handle(), SW_MINIMIZE);
    PumpPending();
    second->Show();
    PumpPending();
    EXPECT_EQ(main->ActiveMDIChild(), second);
    EXPECT_FALSE(IsIconic(second->Handle()));
    // The documents are deleted before the frame, and the main form is reset before the frame
    // goes.
    delete first;
    delete second;
    PumpPending();
    Application->SetMainForm(nullptr);
    delete main;
}

// The frame's window keys (Ctrl+F4 closes the active document, Ctrl+F6 and Ctrl+Tab switch) belong
// to the frame: pressed in another top-level window, such as a dialog, they reach that window.
TEST(MDIFormTest, WindowKeysActOnlyInTheFrame) {
    TForm *main = ShowFrame();
    auto *child = new TForm(nullptr);
    child->SetFormStyle(fsMDIChild);
    child->Show();
    CloseWatcher watcher;
    child->OnClose = MakeEvent<&CloseWatcher::Close>(&watcher);
    auto *dialog = new TForm(nullptr);
    dialog->SetBounds(50, 50, 200, 150);
    dialog->Show();
    PumpPending();

    BYTE keys[256] = {};
    GetKeyboardState(keys);
    // Saves the real Ctrl state, so it can be restored after the posted keys.
    const BYTE control = keys[VK_CONTROL];
    keys[VK_CONTROL] = 0x80;
    // Marks Ctrl as down in this thread's keyboard state. Posted WM_KEYDOWN messages then read as
    // Ctrl+F4 without pressing real keys.
    SetKeyboardState(keys);
    // Sent to the dialog, a top-level window other than the frame. The document must stay open.
    PostMessageA(dialog->Handle(), WM_KEYDOWN, VK_F4, 0);
    PumpPending();
    EXPECT_EQ(watcher.Closed, 0) << "Ctrl+F4 in a dialog closed the frame's document";
    EXPECT_EQ(main->MDIChildCount(), 1);

    // Sent to the document itself, so Ctrl+F4 closes it. caFree then frees it.
    PostMessageA(child->Handle(), WM_KEYDOWN, VK_F4, 0);
    EXPECT_TRUE(PumpUntil([&] { return watcher.Closed == 1; })) << "Ctrl+F4 in the document did not close it";
    // Restores the saved state, so later tests do not see Ctrl held down.
    keys[VK_CONTROL] = control;
    SetKeyboardState(keys);

    // The child freed itself, so only the dialog is deleted here.
    delete dialog;
    PumpPending();
    Application->SetMainForm(nullptr);
    delete main;
}

// Closing the frame asks each document window first: one that refuses keeps the frame open, and
// the frame's own question comes only once all of them agreed.
struct CloseQueryRecorder {
    // Shared by all recorders, so the order in which they were asked is kept in one list.
    std::vector<std::string> *Asked;
    std::string Name;
    bool Allow = true;
    void Query(TObject *, bool &CanClose) {
        Asked->push_back(Name);
        CanClose = Allow;
    }
};

TEST(MDIFormTest, TheFrameClosesOnlyWhenEveryChildAgrees) {
    TForm *main = ShowFrame();
    std::vector<std::string> asked;
    // Aggregate initialization sets Asked and Name. Allow keeps its default of true.
    CloseQueryRecorder frame{&asked, "frame"}, child0{&asked, "child0"}, child1{&asked, "child1"};
    main->OnCloseQuery = MakeEvent<&CloseQueryRecorder::Query>(&frame);
    for (int i = 0; i < 2; ++i) {
        auto *child = new TForm(nullptr);
        child->SetFormStyle(fsMDIChild);
        child->Show();
    }
    ASSERT_EQ(main->MDIChildCount(), 2);
    // Named by their place in MDIChildren.
    main->MDIChildren(0)->OnCloseQuery = MakeEvent<&CloseQueryRecorder::Query>(&child0);
    main->MDIChildren(1)->OnCloseQuery = MakeEvent<&CloseQueryRecorder::Query>(&child1);

    struct TCase {
        bool Allow0, Allow1;
        bool Closes;
        std::vector<std::string> Asked;
    } cases[] = {
        {true, true, true, {"child0", "child1", "frame"}},
        {true, false, false, {"child0", "child1"}},
        {false, true, false, {"child0"}},
    };
    // Trace of the third row: child0 refuses, so no one after it is asked, and CloseQuery returns
    // false.
    for (const TCase &c : cases) {
        child0.Allow = c.Allow0;
        child1.Allow = c.Allow1;
        asked.clear();
        // CloseQuery only asks. Nothing closes, so the same two children serve every row.
        EXPECT_EQ(main->CloseQuery(), c.Closes);
        EXPECT_EQ(asked, c.Asked);
    }
    // Deletes index 0 until none remain, because each delete shortens MDIChildren.
    while (main->MDIChildCount() > 0)
        delete main->MDIChildren(0);
    Application->SetMainForm(nullptr);
    delete main;
}

TEST(ScreenTest, FormsMonitorsAndFonts) {
    int before = Screen->FormCount();
    auto *form = new TForm(nullptr);
    EXPECT_EQ(Screen->FormCount(), before + 1);
    // A new form is counted at once and appended at the end of Forms.
    EXPECT_EQ(Screen->Forms(before), form);
    delete form;
    EXPECT_EQ(Screen->FormCount(), before);
    ASSERT_GE(Screen->MonitorCount(), 1);
    // The primary monitor's origin is the screen origin, so (1, 1) lies on it.
    TMonitor primary = Screen->MonitorFromPoint({1, 1});
    EXPECT_TRUE(primary.Primary);
    EXPECT_EQ(primary.BoundsRect.right - primary.BoundsRect.left, Screen->Width());
    EXPECT_GT(Screen->Fonts().Count(), 0);
    // The threshold is the larger of the two system drag sizes, 5 when neither is positive. For
    // example, sizes 4 and 4 give 4.
    EXPECT_EQ(Mouse.DragThreshold(), std::max(GetSystemMetrics(SM_CXDRAG), GetSystemMetrics(SM_CYDRAG)) > 0
                                         ? std::max(GetSystemMetrics(SM_CXDRAG), GetSystemMetrics(SM_CYDRAG))
                                         : 5);
    // The font of controls is the system's message font.
    NONCLIENTMETRICSA metrics = {};
    // cbSize covers the structure only up to lfMessageFont, so the call accepts it whatever
    // trailing fields the headers add.
    metrics.cbSize = offsetof(NONCLIENTMETRICSA, lfMessageFont) + sizeof(LOGFONTA);
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0));
    TFont font;
    EXPECT_EQ(font.Name(), metrics.lfMessageFont.lfFaceName);
    EXPECT_EQ(font.Height(), metrics.lfMessageFont.lfHeight);
    // The screen cursor overrides the controls' own and comes back.
    Screen->SetCursor(crHourGlass);
    EXPECT_EQ(Screen->Cursor(), crHourGlass);
    Screen->SetCursor(crDefault);
    EXPECT_EQ(Screen->Cursor(), crDefault);
}

} // namespace

namespace {

// Filters and hooks that record what they saw; Take says whether they handle it.
struct Filter {
    std::vector<UINT> Seen;
    bool Take = false;
    // Has the signature of a message filter. Handled set to true stops later filters from seeing
    // the message.
    void OnMessage(MSG &Msg, bool &Handled) {
        Seen.push_back(Msg.message);
        Handled = Take;
    }
    // Has the signature of a main-window hook. A hook that takes the message answers it with 77.
    bool OnWindow(TMessage &Message) {
        Seen.push_back(Message.Msg);
        if (Take)
            Message.Result = 77;
        return Take;
    }
};

// A private message in the WM_APP range, so no other code reacts to it.
constexpr UINT TestMessage = WM_APP + 0x321;

std::vector<std::string> MenuBarTexts(HMENU Menu) {
    std::vector<std::string> texts;
    for (int i = 0; i < GetMenuItemCount(Menu); ++i) {
        char text[64] = {};
        // Reads each bar item's text by position, with its & kept.
        GetMenuStringA(Menu, i, text, sizeof(text), MF_BYPOSITION);
        texts.push_back(text);
    }
    return texts;
}

// A window subclass that records the client height of each WM_SIZE in a std::vector<int>.
LRESULT CALLBACK RecordClientHeights(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam, UINT_PTR,
                                     DWORD_PTR Data) {
    if (Msg == WM_SIZE)
        reinterpret_cast<std::vector<int> *>(Data)->push_back(HIWORD(LParam));
    // Passes every message on, so the window's behaviour is unchanged.
    return DefSubclassProc(Window, Msg, WParam, LParam);
}

TMenuItem *AddGroupedItem(TMenuItem &Parent, const std::string &Caption, int GroupIndex = 0) {
    // Created without an owner. Adding it to Parent makes it part of that menu.
    auto *item = new TMenuItem(nullptr);
    item->SetCaption(Caption);
    item->SetGroupIndex(GroupIndex);
    Parent.Add(item);
    return item;
}

} // namespace

// Components add and remove their own filters in any order; one that leaves first does not take
// another's with it (a single replaced hook that was put back out of order was lost).
TEST(MessageFilterTest, FiltersComeAndGoInAnyOrder) {
    Filter first, second, third;
    // Filters are called in the order they were added.
    Application->AddMessageFilter(MakeEvent<&Filter::OnMessage>(&first));
    Application->AddMessageFilter(MakeEvent<&Filter::OnMessage>(&second));
    Application->AddMessageFilter(MakeEvent<&Filter::OnMessage>(&third));
    second.Take = true;
    PostMessageA(Application->Handle(), TestMessage, 0, 0);
    PumpPending();
    // std::count is used because the filters also see other messages that reach the application
    // window.
    EXPECT_EQ(std::count(first.Seen.begin(), first.Seen.end(), TestMessage), 1);
    EXPECT_EQ(std::count(second.Seen.begin(), second.Seen.end(), TestMessage), 1);
    EXPECT_EQ(std::count(third.Seen.begin(), third.Seen.end(), TestMessage), 0); // taken before it
    // Removal takes an event built again from the same target and method. The test relies on such
    // events matching the stored ones.
    Application->RemoveMessageFilter(MakeEvent<&Filter::OnMessage>(&first));
    Application->RemoveMessageFilter(MakeEvent<&Filter::OnMessage>(&second));
    first.Seen.clear();
    third.Seen.clear();
    PostMessageA(Application->Handle(), TestMessage, 0, 0);
    PumpPending();
    EXPECT_TRUE(first.Seen.empty());
    // After the first two leave, the third still sees the message exactly once.
    EXPECT_EQ(std::count(third.Seen.begin(), third.Seen.end(), TestMessage), 1);
    Application->RemoveMessageFilter(MakeEvent<&Filter::OnMessage>(&third));
}

// Hooks of the application window see sent messages too; the one that takes a message answers it.
TEST(MessageFilterTest, ApplicationWindowHooksAnswerSentMessages) {
    Filter first, second;
    Application->HookMainWindow(MakeEvent<&Filter::OnWindow>(&first));
    Application->HookMainWindow(MakeEvent<&Filter::OnWindow>(&second));
    second.Take = true;
    // Sent, not posted. The taking hook's result becomes the return value of SendMessage.
    EXPECT_EQ(SendMessageA(Application->Handle(), TestMessage, 0, 0), 77);
    Application->UnhookMainWindow(MakeEvent<&Filter::OnWindow>(&first));
    first.Seen.clear();
    EXPECT_EQ(SendMessageA(Application->Handle(), TestMessage, 0, 0), 77);
    EXPECT_TRUE(first.Seen.empty());
    Application->UnhookMainWindow(MakeEvent<&Filter::OnWindow>(&second));
    // With no hooks left, the application window's default handling answers 0.
    EXPECT_EQ(SendMessageA(Application->Handle(), TestMessage, 0, 0), 0);
}

// An active MDI child's menu replaces the frame's groups of the same index; the bar goes back
// when the child goes. Its commands and the frame's run through the frame's menu.
TEST(MDIFormTest, ChildMenusMergeByGroupIndex) {
    auto *main = new TForm(nullptr);
    main->SetFormStyle(fsMDIForm);
    auto *mainMenu = new TMainMenu(main);
    AddGroupedItem(mainMenu->Items(), "&File", 1);
    AddGroupedItem(mainMenu->Items(), "&Options", 5);
    AddGroupedItem(mainMenu->Items(), "&Window", 6);
    AddGroupedItem(mainMenu->Items(), "&Help", 7);
    main->SetMenu(mainMenu);
    Application->SetMainForm(main);
    main->SetBounds(0, 0, 600, 400);
    main->Show();
    Counter activations;
    Screen->OnActiveFormChange = MakeNotifyEvent<&Counter::Notify>(&activations);
    // The frame's own bar, before any child menu is merged.
    EXPECT_EQ(MenuBarTexts(GetMenu(main->Handle())),
              (std::vector<std::string>{"&File", "&Options", "&Window", "&Help"}));

    auto *child = new TForm(nullptr);
    auto *childMenu = new TMainMenu(child);
    TMenuItem *childFile = AddGroupedItem(childMenu->Items(), "&File", 1);
    TMenuItem *save = AddGroupedItem(*childFile, "&Save");
    Counter saves;
    save->OnClick = MakeNotifyEvent<&Counter::Notify>(&saves);
    AddGroupedItem(childMenu->Items(), "&Edit", 2);
    AddGroupedItem(childMenu->Items(), "&View", 6);
    // The menu is set before the form becomes an MDI child and is shown.
    child->SetMenu(childMenu);
    child->SetFormStyle(fsMDIChild);
    child->Show();
    PumpPending();
    EXPECT_GE(activations.Count, 1);
    EXPECT_EQ(Screen->ActiveForm(), child);
    // Frame groups 1, 5, 6, 7 and child groups 1, 2, 6. The child's 1 and 6 replace File and
    // Window, Edit joins in group order, and Options and Help stay.
    EXPECT_EQ(MenuBarTexts(GetMenu(main->Handle())),
              (std::vector<std::string>{"&File", "&Edit", "&Options", "&View", "&Help"}));
    // The child's item is reached through the frame's WM_COMMAND, because the merged bar belongs
    // to the frame.
    SendMessageA(main->Handle(), WM_COMMAND, save->Command(), 0);
    EXPECT_EQ(saves.Count, 1);

    delete child;
    PumpPending();
    // Once the child is gone, nothing stays merged and the frame's bar comes back.
    EXPECT_EQ(mainMenu->Merged(), nullptr);
    EXPECT_EQ(MenuBarTexts(GetMenu(main->Handle())),
              (std::vector<std::string>{"&File", "&Options", "&Window", "&Help"}));
    Screen->OnActiveFormChange = nullptr;
    Application->SetMainForm(nullptr);
    delete main;
}

// A change of a shown menu (an item's caption, an item enabled, a child's menu merged) builds the
// bar again in place: the window never stands without a bar, so its client area keeps its size
// and the controls laid out in it are not moved back and forth.
TEST(MenuBarTest, ChangesOfAShownMenuKeepTheClientSize) {
    auto *main = new TForm(nullptr);
    main->SetFormStyle(fsMDIForm);
    auto *mainMenu = new TMainMenu(main);
    TMenuItem *file = AddGroupedItem(mainMenu->Items(), "&File", 1);
    TMenuItem *open = AddGroupedItem(*file, "&Open");
    AddGroupedItem(mainMenu->Items(), "&Help", 7);
    main->SetMenu(mainMenu);
    Application->SetMainForm(main);
    main->SetBounds(0, 0, 600, 400);
    main->Show();
    PumpPending();
    // Every client size the frame is told of (WM_SIZE, which the program's main window lays out by).
    std::vector<int> heights;
    ASSERT_TRUE(
        SetWindowSubclass(main->Handle(), RecordClientHeights, 1, reinterpret_cast<DWORD_PTR>(&heights)));

    // Three changes to a shown bar: an item disabled, a caption changed, and a child menu merged.
    open->SetEnabled(false);
    file->SetCaption("&Document");
    auto *child = new TForm(nullptr);
    auto *childMenu = new TMainMenu(child);
    AddGroupedItem(childMenu->Items(), "&Edit", 2);
    child->SetMenu(childMenu);
    child->SetFormStyle(fsMDIChild);
    child->Show();
    PumpPending();
    EXPECT_EQ(MenuBarTexts(GetMenu(main->Handle())),
              (std::vector<std::string>{"&Document", "&Edit", "&Help"}));
    const HMENU fileMenu = GetSubMenu(GetMenu(main->Handle()), 0);
    // The first entry of the first popup is Open, disabled above.
    EXPECT_EQ(GetMenuState(fileMenu, 0, MF_BYPOSITION) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    // An empty list means the frame got no WM_SIZE at all while its bar was rebuilt.
    EXPECT_EQ(heights, std::vector<int>{}) << "the frame's client area changed its size";

    // Removed before the child and the frame are deleted.
    RemoveWindowSubclass(main->Handle(), RecordClientHeights, 1);
    delete child;
    PumpPending();
    Application->SetMainForm(nullptr);
    delete main;
}

// With key preview the main form sees the keys typed into an MDI child first, and its menu's
// shortcuts serve the child.
TEST(MDIFormTest, MainFormPreviewsTheKeysOfItsChildren) {
    struct Preview {
        int F11 = 0;
        // Claims only F11. Every other key goes on to its normal handling.
        void ShortCut(WORD Key, TShiftState, bool &Handled) {
            if (Key == VK_F11) {
                ++F11;
                Handled = true;
            }
        }
    } preview;
    auto *main = new TForm(nullptr);
    main->SetFormStyle(fsMDIForm);
    // Key preview lets the frame see keys typed into its children's controls before they do.
    main->SetKeyPreview(true);
    // Handles the shortcut the frame is asked about first.
    main->OnShortCut = MakeEvent<&Preview::ShortCut>(&preview);
    auto *mainMenu = new TMainMenu(main);
    TMenuItem *file = AddGroupedItem(mainMenu->Items(), "&File", 1);
    TMenuItem *exportItem = AddGroupedItem(*file, "&Export");
    exportItem->SetShortCut(ShortCut('E', ssCtrl | ssShift));
    Counter exports;
    exportItem->OnClick = MakeNotifyEvent<&Counter::Notify>(&exports);
    main->SetMenu(mainMenu);
    Application->SetMainForm(main);
    main->SetBounds(0, 0, 600, 400);
    main->Show();
    auto *child = new TForm(nullptr);
    child->SetFormStyle(fsMDIChild);
    auto *edit = new TEdit(child);
    edit->SetParent(child);
    child->Show();
    edit->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return edit->Focused(); }));
    // Typed into the child's edit, yet counted by the frame's handler.
    SendKeys({VK_F11});
    EXPECT_TRUE(PumpUntil([&] { return preview.F11 == 1; }));
    SendKeys({VK_CONTROL, VK_SHIFT, 'E'});
    EXPECT_TRUE(PumpUntil([&] { return exports.Count == 1; }));
    // Empty text shows that neither F11 nor Ctrl+Shift+E was typed into the edit.
    EXPECT_EQ(edit->Text(), "");
    delete child;
    Application->SetMainForm(nullptr);
    delete main;
}
