// The compiler messages window as a user meets it: a fractal made from a formula file with an
// error lists the error; Enter on the row puts the editor's caret on the error; the fix typed
// and saved compiles the fractal's formula again, and the list says so. One start of the program.
#include <windows.h>

#include <richedit.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "E2EDriver.h"
#include "E2EEditorFiles.h"

namespace {

using namespace e2e;
using namespace e2e_files;

std::string Describe(const RECT &Rect) {
    return "(" + std::to_string(Rect.left) + "," + std::to_string(Rect.top) + ")-(" +
           std::to_string(Rect.right) + "," + std::to_string(Rect.bottom) + ")";
}

// Whether the buttons of the messages window can be seen whole: each one lies inside the client
// area of the window and of every window that holds it, up to the top-level one (a docked window
// is clipped by its tool panel, the dock bar's panel and the main window), and no button covers
// another.
testing::AssertionResult ButtonsShowWhole(HWND Messages) {
    std::vector<std::pair<std::string, RECT>> placed;
    for (const char *caption : {"Go to Source", "Help on Error", "Clear Run-Time Messages"}) {
        const HWND button = FindDescendant(Messages, "TButton", caption);
        if (!button)
            return testing::AssertionFailure() << "no button " << caption;
        const RECT rect = WindowRect(button);
        for (const auto &[other, otherRect] : placed) {
            RECT common;
            if (IntersectRect(&common, &rect, &otherRect))
                return testing::AssertionFailure() << caption << " at " << Describe(rect) << " covers "
                                                   << other << " at " << Describe(otherRect);
        }
        placed.emplace_back(caption, rect);
        for (HWND holder = GetParent(button); holder; holder = GetParent(holder)) {
            const RECT client = ClientScreenRect(holder);
            RECT common;
            IntersectRect(&common, &rect, &client);
            if (!EqualRect(&common, &rect))
                return testing::AssertionFailure()
                       << caption << " at " << Describe(rect) << " is cut by the client area "
                       << Describe(client) << " of " << WindowClassName(holder);
            if (holder == GetAncestor(button, GA_ROOT))
                break;
        }
    }
    return testing::AssertionSuccess();
}

std::vector<std::string> Rows(HWND List) {
    std::vector<std::string> rows;
    for (const std::vector<std::string> &row : ListViewRows(List))
        rows.push_back(row.empty() ? "" : row[0]);
    return rows;
}

TEST(E2EMessagesTest, ErrorRowLeadsToTheSourceAndTheFixCompiles) {
    const std::string formulaFile = TempPath("ov-e2e-messages.ofm");
    const std::string parameterFile = TempPath("ov-e2e-messages.opr");
    // The loop line lacks its closing parenthesis.
    ASSERT_TRUE(WriteText(formulaFile, "Broken {\r\ninit:\r\n  z = 0\r\nloop:\r\n  z = (z^2 + #pixel\r\n"
                                       "bailout:\r\n  |z| < 4\r\ndefault:\r\n  maxiter = 40\r\n}\r\n"));
    ASSERT_TRUE(WriteSmallParameterFile(parameterFile, formulaFile, "Broken"));
    ASSERT_TRUE(WriteProgramInteger("General", "StartupAction", 0));
    ASSERT_TRUE(WriteProgramInteger("Fractal", "NewAction", 1));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultFile", parameterFile));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultEntry", "Small"));

    TProgramProcess program({formulaFile});
    ASSERT_TRUE(program.Started());
    HWND main = program.WaitForWindow("TMainForm", "");
    ASSERT_NE(nullptr, main);
    HWND editor = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (editor = FindDescendant(main, "TEditForm", "")) != nullptr; }))
        << "no editor window";
    // The window stands before its caption is set and its text control made: wait for the caption.
    EXPECT_TRUE(WaitUntil([&] { return WindowText(editor) == "ov-e2e-messages.ofm"; })) << WindowText(editor);
    HWND text = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (const char *name : {"TAdvRichEdit", "RichEdit20A"})
            if (!text)
                text = FindDescendant(editor, name, "");
        return text != nullptr;
    }));
    HWND statusBar = FindDescendant(main, "TTaskStatusBar", "");
    ASSERT_NE(nullptr, statusBar);
    HWND messages = FindDescendant(main, "TMessagesToolForm", "");
    ASSERT_NE(nullptr, messages);
    HWND list = FindDescendant(messages, "TListView", "");
    ASSERT_NE(nullptr, list);
    ASSERT_TRUE(program.WaitForIdle());

    // File > New > Fractal opens the default parameter set, whose formula does not compile.
    const std::optional<TMenuEntry> newFractal = program.FindMenuItem(main, {"File", "New", "Fractal"});
    ASSERT_TRUE(newFractal.has_value());
    ASSERT_TRUE(PostCommand(main, newFractal->Command));
    const std::string errorRow = "Error: ov-e2e-messages.ofm (5:20): ')' expected.";
    const std::vector<std::string> failed = {errorRow,
                                             "Unable to compile 'Broken' in 'ov-e2e-messages.ofm'."};
    HWND warnings = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
        // The load warnings name the formula that did not compile; OK closes them.
        if (!warnings && (warnings = program.FindWindow("", "Warnings")) != nullptr) {
            const HWND ok = FindDescendant(warnings, "TButton", "OK");
            if (ok)
                PostMessageA(GetParent(ok), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(ok), BN_CLICKED),
                             reinterpret_cast<LPARAM>(ok));
        }
        return Rows(list) == failed;
    })) << testing::PrintToString(Rows(list));
    ASSERT_TRUE(program.WaitForNoDialog());
    ASSERT_TRUE(program.WaitForIdle());
    ASSERT_TRUE(IsVisibleWindow(list)) << "the window did not open itself";
    EXPECT_TRUE(SaveScreenshot("compiler-messages-error").has_value());

    // A click selects the error row, Enter goes to its source: the caret stands at the end of
    // the line, where the parenthesis is missing.
    const std::optional<RECT> row = ListViewItemRect(list, 0);
    ASSERT_TRUE(row.has_value());
    // A lost click would send Enter to the editor, which holds the focus before: the click is
    // repeated until the list holds it.
    ASSERT_TRUE(InputUntil(
        [&] {
            return ClickAt(list, {row->left + 40, (row->top + row->bottom) / 2});
        },
        [&] { return FocusedWindow(list) == list; }));
    ASSERT_TRUE(PressKeys(main, {VK_RETURN}));
    const std::string original = ReadText(formulaFile);
    const size_t lineEnd = original.find("\r\nbailout:");
    ASSERT_NE(std::string::npos, lineEnd);
    // The control holds single CRs: one character per line break.
    int offset = 0;
    for (size_t i = 0; i < lineEnd; ++i)
        offset += original[i] == '\n' ? 0 : 1;
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> texts = StatusBarTexts(statusBar);
        return texts.size() >= 2 && texts[0] == " Row: 5" && texts[1] == " Column: 20";
    })) << testing::PrintToString(StatusBarTexts(statusBar));
    // Another process's control answers in the result: both ends fit its two halves here.
    const DWORD selection = static_cast<DWORD>(SendMessageA(text, EM_GETSEL, 0, 0));
    EXPECT_EQ(static_cast<int>(LOWORD(selection)), offset);
    EXPECT_EQ(LOWORD(selection), HIWORD(selection));

    // The missing parenthesis typed at the caret, File > Save: the fractal's formula compiles
    // again and the status row says so; a clean compile collapses the window (HideMsgUponSuccess
    // is on by default).
    ASSERT_TRUE(PressKeys(main, {VK_SHIFT, '0'}));
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> texts = StatusBarTexts(statusBar);
        return texts.size() >= 3 && texts[1] == " Column: 21" && texts[2] == " Modified";
    })) << testing::PrintToString(StatusBarTexts(statusBar));
    const std::optional<TMenuEntry> save = program.FindMenuItem(main, {"File", "Save"});
    ASSERT_TRUE(save.has_value());
    ASSERT_TRUE(PostCommand(main, save->Command));
    ASSERT_TRUE(WaitUntil([&] {
        return ReadText(formulaFile).find("  z = (z^2 + #pixel)\r\n") != std::string::npos;
    })) << ReadText(formulaFile);
    const std::string success = "Successfully compiled 'Broken' in 'ov-e2e-messages.ofm'.";
    EXPECT_TRUE(WaitUntil([&] {
        return Rows(list) == std::vector<std::string>{success} && !IsVisibleWindow(list);
    })) << testing::PrintToString(Rows(list))
        << " visible: " << IsVisibleWindow(list);

    program.Terminate();
    EXPECT_TRUE(WriteProgramInteger("Fractal", "NewAction", 0));
    DeleteFileA(formulaFile.c_str());
    DeleteFileA(parameterFile.c_str());
}

// A formula with DEBUG defined prints while the fractal calculates: the line printed on a
// calculation thread shows in the list under the status row, with the row icons of its kind, and
// the window stays open though the compile was clean. The window's buttons show whole, docked in
// the main window's dock bar and floating. One start of the program.
TEST(E2EMessagesTest, PrintOutputOfACalculationShowsInTheList) {
    const std::string formulaFile = TempPath("ov-e2e-print.ofm");
    const std::string parameterFile = TempPath("ov-e2e-print.opr");
    // One pixel prints: the top left one.
    ASSERT_TRUE(WriteText(formulaFile, "Printer {\r\n$define DEBUG\r\ninit:\r\n  z = 0\r\n"
                                       "  if #x == 0 && #y == 0\r\n    print(\"hello \", 42)\r\n  endif\r\n"
                                       "loop:\r\n  z = z^2 + #pixel\r\nbailout:\r\n  |z| < 4\r\n"
                                       "default:\r\n  maxiter = 40\r\n}\r\n"));
    ASSERT_TRUE(WriteSmallParameterFile(parameterFile, formulaFile, "Printer"));
    // The program opens the default parameter set at its start.
    ASSERT_TRUE(WriteProgramInteger("General", "StartupAction", 3));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultFile", parameterFile));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultEntry", "Small"));

    TProgramProcess program;
    ASSERT_TRUE(program.Started());
    HWND main = program.WaitForMainWindow();
    ASSERT_NE(nullptr, main);
    HWND messages = nullptr;
    ASSERT_TRUE(
        WaitUntil([&] { return (messages = FindDescendant(main, "TMessagesToolForm", "")) != nullptr; }));
    HWND list = FindDescendant(messages, "TListView", "");
    ASSERT_NE(nullptr, list);

    const std::vector<std::string> expected = {"Successfully compiled 'Printer' in 'ov-e2e-print.ofm'.",
                                               "Message: Printer in ov-e2e-print.ofm (6:5): hello 42"};
    EXPECT_TRUE(WaitUntil([&] { return Rows(list) == expected; })) << testing::PrintToString(Rows(list));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(SaveScreenshot("compiler-messages").has_value());
    EXPECT_TRUE(IsVisibleWindow(list)) << "print output collapsed the window";
    EXPECT_TRUE(ButtonsShowWhole(messages));

    // Icons: compiled 3, output 2, from the list's own image list.
    EXPECT_TRUE(ListViewHasSmallImages(list));
    EXPECT_EQ(ListViewItemImages(list), (std::vector<int>{3, 2}));

    // Clear Run-Time Messages leaves the status row alone.
    HWND clear = FindDescendant(messages, "TButton", "Clear Run-Time Messages");
    ASSERT_NE(nullptr, clear);
    EXPECT_TRUE(IsWindowEnabled(clear));
    ASSERT_TRUE(PostMessageA(GetParent(clear), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(clear), BN_CLICKED),
                             reinterpret_cast<LPARAM>(clear)));
    EXPECT_TRUE(WaitUntil([&] { return Rows(list) == std::vector<std::string>{expected[0]}; }))
        << testing::PrintToString(Rows(list));

    // The window's caption dragged out of the dock bar onto the document area: it floats, made
    // again as a window of its own, with the same rows and its buttons whole.
    const HWND toolPanel = GetParent(messages);
    ASSERT_EQ(WindowClassName(toolPanel), "TToolPanel");
    HWND floating = nullptr;
    ASSERT_TRUE(InputUntil(
        [&] {
            return DragMouse(toolPanel, {60, 10}, main, {380, 300});
        },
        [&] { return (floating = program.FindWindow("TMessagesToolForm")) != nullptr; }));
    ASSERT_TRUE(program.WaitForIdle());
    const HWND floatingList = FindDescendant(floating, "TListView", "");
    ASSERT_NE(nullptr, floatingList);
    EXPECT_EQ(Rows(floatingList), std::vector<std::string>{expected[0]});
    EXPECT_TRUE(ButtonsShowWhole(floating));
    EXPECT_TRUE(SaveScreenshot("compiler-messages-floating").has_value());

    program.Terminate();
    EXPECT_TRUE(WriteProgramInteger("General", "StartupAction", 0));
    DeleteFileA(formulaFile.c_str());
    DeleteFileA(parameterFile.c_str());
}

} // namespace
