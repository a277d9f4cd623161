// The Layer Properties window as a user meets it: it shows the default fractal's layer, typing a new
// maximum iteration count into its Formula tab recalculates the fractal, and typing a new value for
// the formula's bailout parameter changes the picture; a second fractal window takes the window over
// and going back shows the first one's values again. A second start opens it on the Mapping tab,
// whose list switches a transformation off and renames it in place.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2EDriver.h"

namespace {

using namespace e2e;

std::string ShippedFile(const char *Name) {
    return std::string(TEST_DATA_DIR) + "..\\resources\\formulas\\" + Name;
}

// A small Mandelbrot set; Transforms, when given, is the mapping's list of transformations.
std::string WriteSmallFractal(const std::string &Transforms = "") {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string file = std::string(folder) + "ov-e2e-layer.opr";
    const std::string text =
        "Small {\r\nfractal:\r\n  title=\"Small Mandelbrot\"\r\n  width=120\r\n  height=90\r\n"
        "  layers=1\r\nlayer:\r\n  caption=\"Background\"\r\n  opacity=100\r\nmapping:\r\n  center=-0.5/0\r\n"
        "  magn=1\r\n" +
        Transforms + "formula:\r\n  filename=\"" + ShippedFile("Standard.ofm") +
        "\"\r\n  entry=\"Mandelbrot\"\r\n  maxiter=40\r\n}\r\n";
    FILE *out = std::fopen(file.c_str(), "wb");
    if (!out)
        return {};
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return file;
}

bool HasUndoItem(TProgramProcess &Program, HWND Main, const std::string &Caption) {
    const auto item = Program.FindMenuItem(Main, {"Edit", Caption});
    return item.has_value() && item->Enabled;
}

// What a start of the program shows once its default fractal is calculated.
struct TStarted {
    HWND Main = nullptr, Window = nullptr, StatusBar = nullptr, Tool = nullptr;
};

bool StatusIs(HWND StatusBar, const std::string &Text) {
    const std::vector<std::string> texts = StatusBarTexts(StatusBar);
    return !texts.empty() && texts[0] == Text;
}

// Has the program open File's entry "Small" at its start, with the layer window on Page.
testing::AssertionResult PrepareStart(const std::string &File, DWORD Page) {
    if (File.empty())
        return testing::AssertionFailure() << "no fractal file";
    if (!WriteProgramInteger("General", "StartupAction", 3) ||
        !WriteProgramString("Fractal", "DefaultFile", File) ||
        !WriteProgramString("Fractal", "DefaultEntry", "Small") ||
        !WriteProgramInteger("Forms\\TLayerToolForm", "ActivePage", Page))
        return testing::AssertionFailure() << "settings not written";
    return testing::AssertionSuccess();
}

// Waits until the started program shows its fractal calculated and is idle.
testing::AssertionResult WaitForCalculatedStart(TProgramProcess &Program, TStarted &Started) {
    if (!Program.Started() || !(Started.Main = Program.WaitForWindow("TMainForm", "")))
        return testing::AssertionFailure() << "no main window";
    if (!WaitUntil(
            [&] { return (Started.Window = FindDescendant(Started.Main, "TFractalForm", "")) != nullptr; }))
        return testing::AssertionFailure() << "no fractal window";
    if (!(Started.StatusBar = FindDescendant(Started.Main, "TTaskStatusBar", "")) ||
        !WaitUntil([&] { return StatusIs(Started.StatusBar, " Completed"); }, 300000) ||
        !Program.WaitForIdle())
        return testing::AssertionFailure() << "the calculation did not complete";
    if (!(Started.Tool = FindDescendant(Started.Main, "TLayerToolForm", "")))
        return testing::AssertionFailure() << "no layer window";
    return testing::AssertionSuccess();
}

// Replaces the text of an edit field by typing and confirms it with Enter. The keys go through
// the main window, which holds the focus of the edit.
testing::AssertionResult TypeAndEnter(HWND Main, HWND Edit, const std::string &Text) {
    testing::AssertionResult typed = TypeOver(Main, Edit, Text);
    if (!typed)
        return typed;
    if (!PressKeys(Main, {VK_RETURN}))
        return testing::AssertionFailure() << "Enter could not be sent";
    return testing::AssertionSuccess();
}

TEST(E2ELayerToolTest, TypedValuesRecalculateTheActiveFractal) {
    const std::string file = WriteSmallFractal();
    ASSERT_TRUE(PrepareStart(file, 2));
    TProgramProcess program;
    TStarted started;
    ASSERT_TRUE(WaitForCalculatedStart(program, started));
    HWND main = started.Main, window = started.Window, statusBar = started.StatusBar, tool = started.Tool;
    EXPECT_EQ("Layer Properties - Small Mandelbrot, Background", WindowText(tool));
    SaveScreenshot("layer-window-e2e");

    // The maximum iterations: one undo step with its caption, and the fractal calculates again.
    HWND maxIter = FindDescendant(tool, "TAdvComboBox", "40");
    ASSERT_NE(nullptr, maxIter);
    HWND maxIterEdit = FindDescendant(maxIter, "Edit", "");
    ASSERT_NE(nullptr, maxIterEdit);
    HWND display = FindDescendant(window, "TFractalDisplay", "");
    ASSERT_NE(nullptr, display);
    ASSERT_TRUE(TypeAndEnter(main, maxIterEdit, "60"));
    ASSERT_TRUE(WaitUntil([&] { return StatusIs(statusBar, " Completed"); }, 300000));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_EQ("60", WindowText(maxIter));
    EXPECT_TRUE(WaitUntil([&] { return HasUndoItem(program, main, "Undo Maximum Iterations"); }))
        << "no undo step for the typed count";

    // The formula's bailout parameter: the picture changes.
    const TImage before = CropImage(CaptureSettledScreen(), ClientScreenRect(display));
    HWND bailout = FindDescendant(tool, "TAdvEdit", "4");
    ASSERT_NE(nullptr, bailout);
    ASSERT_TRUE(TypeAndEnter(main, bailout, "1.5"));
    ASSERT_TRUE(WaitUntil([&] { return StatusIs(statusBar, " Completed"); }, 300000));
    ASSERT_TRUE(program.WaitForIdle());
    const TImage after = CropImage(CaptureSettledScreen(), ClientScreenRect(display));
    ASSERT_EQ(before.Width, after.Width);
    ASSERT_EQ(before.Height, after.Height);
    EXPECT_NE(before.Rgb, after.Rgb) << "the picture did not change";

    // A second fractal window takes the window over; a count typed there stays its own, and going
    // back to the first window shows the first one's layer and count again.
    // The focus is in the layer window's field: the menu's item makes the copy.
    const auto duplicate = program.FindMenuItem(main, {"File", "Duplicate"});
    ASSERT_TRUE(duplicate.has_value() && duplicate->Enabled) << "no File > Duplicate";
    ASSERT_TRUE(PostCommand(main, duplicate->Command));
    const auto showsLayerOf = [&](const std::string &Title) {
        return WindowText(tool) == "Layer Properties - " + Title + ", Background";
    };
    ASSERT_TRUE(WaitUntil([&] { return showsLayerOf("Copy of Small Mandelbrot"); }, 120000))
        << WindowText(tool);
    ASSERT_TRUE(WaitUntil([&] { return StatusIs(statusBar, " Completed"); }, 300000));
    ASSERT_TRUE(program.WaitForIdle());
    HWND copyMaxIter = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (copyMaxIter = FindDescendant(tool, "TAdvComboBox", "60")) != nullptr; }));
    HWND copyMaxIterEdit = FindDescendant(copyMaxIter, "Edit", "");
    ASSERT_NE(nullptr, copyMaxIterEdit);
    ASSERT_TRUE(TypeAndEnter(main, copyMaxIterEdit, "80"));
    ASSERT_TRUE(WaitUntil([&] { return WindowText(copyMaxIter) == "80"; }));
    ASSERT_TRUE(WaitUntil([&] { return StatusIs(statusBar, " Completed"); }, 300000));
    ASSERT_TRUE(program.WaitForIdle());
    // With the windows side by side, a click on the first window's caption brings it back.
    const auto tile = program.FindMenuItem(main, {"Window", "Tile Vertical"});
    ASSERT_TRUE(tile.has_value() && tile->Enabled) << "no Window > Tile Vertical";
    ASSERT_TRUE(PostCommand(main, tile->Command));
    ASSERT_TRUE(program.WaitForIdle());
    RECT frame;
    ASSERT_TRUE(GetWindowRect(window, &frame));
    POINT onCaption = {frame.left + 60, frame.top + GetSystemMetrics(SM_CYFRAME) + 4};
    ScreenToClient(window, &onCaption);
    EXPECT_TRUE(InputUntil([&] { return ClickAt(window, onCaption); },
                           [&] { return showsLayerOf("Small Mandelbrot"); }))
        << WindowText(tool);
    EXPECT_TRUE(WaitUntil([&] { return FindDescendant(tool, "TAdvComboBox", "60") != nullptr; }))
        << "the first window's count is not shown";
    EXPECT_EQ(nullptr, FindDescendant(tool, "TAdvComboBox", "80"));

    program.Terminate();
    EXPECT_TRUE(WriteProgramInteger("General", "StartupAction", 0));
    DeleteFileA(file.c_str());
}

TEST(E2ELayerToolTest, MappingListSwitchesAndRenamesTransformations) {
    // Two transformations that leave the picture as it is: a stretch of 1 and the view window of
    // Fractint's own aspect.
    const std::string transforms = "  transforms=2\r\ntransform:\r\n  caption=\"Stretch\"\r\n  filename=\"" +
                                   ShippedFile("Fractint.oxf") +
                                   "\"\r\n  entry=\"SkewStretch\"\r\ntransform:\r\n  caption=\"View\"\r\n"
                                   "  filename=\"" +
                                   ShippedFile("Fractint.oxf") + "\"\r\n  entry=\"ViewWindow\"\r\n";
    const std::string file = WriteSmallFractal(transforms);
    ASSERT_TRUE(PrepareStart(file, 1));
    TProgramProcess program;
    TStarted started;
    ASSERT_TRUE(WaitForCalculatedStart(program, started));
    HWND main = started.Main, statusBar = started.StatusBar, tool = started.Tool;
    HWND list = FindDescendant(tool, "TEditListBox", "");
    ASSERT_NE(nullptr, list);
    ASSERT_TRUE(WaitUntil([&] { return ListBoxCount(list) == 2; })) << ListBoxCount(list) << " rows";
    EXPECT_EQ("Stretch", ListBoxRow(list, 0));
    EXPECT_EQ("View", ListBoxRow(list, 1));
    const int rowHeight = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
    ASSERT_GT(rowHeight, 0);

    // A click on the first row's text selects it and gives the list the focus; Ctrl+Alt+T, the
    // list menu's "Enabled", switches it off: one undo step.
    const RECT area = ClientScreenRect(list);
    const POINT firstRow = {(area.right - area.left) * 2 / 3, rowHeight / 2};
    // The focus in the list or in its in-place edit: a click that arrives late after a repeated
    // one falls on the selected row and starts the edit.
    const auto inList = [&] {
        HWND focus = FocusedWindow(main);
        return SendMessageA(list, LB_GETCURSEL, 0, 0) == 0 && focus &&
               (focus == list || GetParent(focus) == list);
    };
    ASSERT_TRUE(InputUntil([&] { return ClickAt(list, firstRow); }, inList));
    ASSERT_TRUE(program.WaitForIdle());
    ASSERT_TRUE(PressKeys(main, {VK_CONTROL, VK_MENU, 'T'}));
    ASSERT_TRUE(WaitUntil([&] { return HasUndoItem(program, main, "Undo Disable Transformation"); }))
        << "the transformation was not switched off";
    ASSERT_TRUE(WaitUntil([&] { return StatusIs(statusBar, " Completed"); }, 300000));
    ASSERT_TRUE(program.WaitForIdle());

    // F2 renames it in place.
    if (GetParent(FocusedWindow(main)) != list)
        ASSERT_TRUE(PressKeys(main, {VK_F2}));
    HWND editor = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        editor = FocusedWindow(main);
        return editor && GetParent(editor) == list && WindowText(editor) == "Stretch";
    })) << "no in-place edit";
    // The edit starts with the whole caption selected: typing replaces it.
    for (char ch : std::string("squeeze"))
        ASSERT_TRUE(PressKeys(main, {static_cast<WORD>(std::toupper(static_cast<unsigned char>(ch)))}));
    ASSERT_TRUE(WaitUntil([&] { return WindowText(editor) == "squeeze"; })) << WindowText(editor);
    ASSERT_TRUE(PressKeys(main, {VK_RETURN}));
    EXPECT_TRUE(WaitUntil([&] { return ListBoxRow(list, 0) == "squeeze"; })) << ListBoxRow(list, 0);
    EXPECT_EQ("View", ListBoxRow(list, 1));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(SaveScreenshot("layer-window-mapping").has_value());

    program.Terminate();
    EXPECT_TRUE(WriteProgramInteger("General", "StartupAction", 0));
    EXPECT_TRUE(WriteProgramInteger("Forms\\TLayerToolForm", "ActivePage", 2));
    DeleteFileA(file.c_str());
}

} // namespace
