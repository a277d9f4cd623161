// The Fractal Properties and Statistics windows as a user meets them: Shift+Alt+A duplicates the
// layer, Shift+Alt+M and two rows down choose "Screen" in the merge list of the new layer, and
// the fractal window then shows, pixel for pixel, what the same two-layer document gives headless.
// A predefined layer chosen from the list's context menu joins the list; a left click on another
// row makes that layer the active one; a row dragged to the bottom moves its layer, and undo puts
// it back. The Statistics window, opened with its shortcut, follows the fractal window. One
// program start.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2EFractalSupport.h"

namespace {

using namespace e2e;

// The default fractal with its layer duplicated and the copy on top in Screen mode.
std::string WriteScreenMergeFile() {
    const std::string layer = "mapping:\r\n  center=-0.5/0\r\n  magn=1\r\nformula:\r\n  filename=\"" +
                              ShippedFormulas() + "\"\r\n  entry=\"Mandelbrot\"\r\n  maxiter=40\r\n";
    const std::string text =
        "Merged {\r\nfractal:\r\n  title=\"Small Mandelbrot\"\r\n  width=120\r\n"
        "  height=90\r\n  layers=2\r\nlayer:\r\n  caption=\"Layer 1\"\r\n  opacity=100\r\n"
        "  mergemode=screen\r\n" +
        layer + "layer:\r\n  caption=\"Background\"\r\n  opacity=100\r\n" + layer + "}\r\n";
    return WriteTempFile("ov-e2e-screen-merge.opr", text);
}

// The predefined layers of the program's System folder (a folder of its own for the test): one
// layer, "Gold Rim".
std::string WritePredefinedLayers(const std::string &Folder) {
    CreateDirectoryA(TempPath(Folder).c_str(), nullptr);
    const std::string text = "GoldRim {\r\nlayer:\r\n  caption=\"Gold Rim\"\r\n  opacity=60\r\n"
                             "mapping:\r\n  center=-0.5/0\r\n  magn=1\r\nformula:\r\n  filename=\"" +
                             ShippedFormulas() + "\"\r\n  entry=\"Mandelbrot\"\r\n  maxiter=30\r\n}\r\n";
    return WriteTempFile(Folder + "\\Ob3.pla", text);
}

TEST(E2EFractalToolTest, AddingAScreenLayerShowsTheHeadlessMergeOfBothLayers) {
    const std::string file = WriteDefaultFile();
    const std::string merged = WriteScreenMergeFile();
    ASSERT_FALSE(file.empty());
    ASSERT_FALSE(merged.empty());
    ASSERT_TRUE(WriteProgramInteger("General", "StartupAction", 3));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultFile", file));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultEntry", "Small"));
    ASSERT_TRUE(WriteProgramInteger("Forms\\TFractalToolForm", "ActivePage", 0));
    const std::string systemFolder = TempPath("ov-e2e-system");
    const std::string predefined = WritePredefinedLayers("ov-e2e-system");
    ASSERT_FALSE(predefined.empty());
    ASSERT_TRUE(WriteProgramString("Folder", "System", systemFolder));

    TProgramProcess program;
    ASSERT_TRUE(program.Started());
    HWND main = program.WaitForWindow("TMainForm", "");
    ASSERT_NE(nullptr, main);
    HWND window = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (window = FindDescendant(main, "TFractalForm", "")) != nullptr; }));
    HWND statusBar = FindDescendant(main, "TTaskStatusBar", "");
    ASSERT_NE(nullptr, statusBar);
    ASSERT_TRUE(WaitForStatus(statusBar, " Completed", 300000));
    ASSERT_TRUE(program.WaitForIdle());

    HWND tool = FindDescendant(main, "TFractalToolForm", "");
    ASSERT_NE(nullptr, tool);
    EXPECT_EQ("Fractal Properties - Small Mandelbrot", WindowText(tool));
    HWND list = FindDescendant(tool, "TEditListBox", "");
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(1, ListBoxCount(list));

    // Shift+Alt+A duplicates the layer, as the Add button's click does.
    ASSERT_TRUE(PressKeys(main, {VK_SHIFT, VK_MENU, 'A'}));
    ASSERT_TRUE(WaitUntil([&] { return ListBoxCount(list) == 2; })) << "no layer was added";
    ASSERT_TRUE(program.WaitForIdle());

    // The merge list of the new top layer: Normal, Multiply, Screen.
    HWND merge = FindDescendant(tool, "TAdvComboBox", "Normal");
    ASSERT_NE(nullptr, merge);
    // Shift+Alt+M puts the focus on it; two rows down is Screen.
    ASSERT_TRUE(PressKeys(main, {VK_SHIFT, VK_MENU, 'M'}));
    ASSERT_TRUE(
        WaitUntil([&] { return GetWindowThreadProcessId(merge, nullptr) && IsWindowEnabled(merge); }));
    ASSERT_TRUE(PressKeys(main, {VK_DOWN}));
    ASSERT_TRUE(PressKeys(main, {VK_DOWN}));
    ASSERT_TRUE(WaitUntil([&] { return WindowText(merge) == "Screen"; })) << WindowText(merge);
    ASSERT_TRUE(WaitForStatus(statusBar, " Completed", 300000));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(SaveScreenshot("fractal-properties").has_value());

    HWND display = FindDescendant(window, "TFractalDisplay", "");
    ASSERT_NE(nullptr, display);
    const THeadlessPicture expected = RenderHeadless(merged, "Merged");
    const THeadlessPicture single = RenderHeadless(file, "Small");
    const RECT area = ClientScreenRect(display);
    ASSERT_EQ(expected.Width, area.right - area.left);
    ASSERT_EQ(expected.Height, area.bottom - area.top);
    if (!expected.Direct) {
        GTEST_SKIP() << "the screen is not a true-colour screen; the picture is dithered";
    } else {
        // The merge differs from one layer alone, so the comparison below shows the merge.
        ASSERT_NE(single.Pixels, expected.Pixels);
        // The status can still say " Completed" of the calculation before the merge mode
        // changed: the picture is compared once the new one has had time to come.
        TImage shown;
        std::string first;
        int differing = -1;
        WaitUntil(
            [&] {
                shown = CropImage(CaptureSettledScreen(), area);
                differing = shown.Width == expected.Width && shown.Height == expected.Height
                                ? DifferingPixels(shown, expected, first)
                                : -1;
                return differing == 0;
            },
            60000);
        ASSERT_EQ(expected.Width, shown.Width);
        ASSERT_EQ(expected.Height, shown.Height);
        EXPECT_EQ(0, differing) << "pixels that differ from the headless merge, the first " << first;
    }

    // The list's context menu: Add, then the last item but Define, "Add Gold Rim". It goes above
    // the active layer.
    const int activeRow = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
    const auto menuShown = [&] { return program.FindWindow("#32768") != nullptr; };
    const int rowHeight = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
    // The dock bar may have scrolled the window's list out of view.
    ASSERT_TRUE(ScrollIntoView(list));
    const RECT listArea = ClientScreenRect(list);
    const POINT onRow = {(listArea.right - listArea.left) / 2, rowHeight * activeRow + rowHeight / 2};
    // Each try starts with the right click; a try that lost a key leaves a menu open, which Escape
    // closes first.
    const auto chooseGoldRim = [&] {
        for (int level = 0; level < 3 && menuShown(); ++level) {
            PressKeys(main, {VK_ESCAPE});
            WaitUntil([&] { return !menuShown(); }, 5000);
        }
        if (menuShown())
            return false;
        if (!ClickAt(list, onRow, true))
            return false;
        if (!WaitUntil(menuShown, 30000))
            return true; // the click was lost: the next try makes it again
        return PressKeys(main, {'A'}) && PressKeys(main, {VK_END}) && PressKeys(main, {VK_UP}) &&
               PressKeys(main, {VK_RETURN});
    };
    ASSERT_TRUE(InputUntil(chooseGoldRim, [&] { return ListBoxCount(list) == 3; })) << "no layer was added";
    EXPECT_EQ("Gold Rim", ListBoxRow(list, activeRow));
    ASSERT_TRUE(WaitForStatus(statusBar, " Completed", 300000));
    ASSERT_TRUE(program.WaitForIdle());

    // A left click on another row, while the list does not hold the focus, makes that layer the
    // active one: the Layer Properties window follows it. The focus is given away first
    // (Shift+Alt+M puts it on the merge list). A click that arrived selects its row; only a click
    // lost on the way is sent again.
    const int clickedRow = activeRow + 1;
    const std::string clickedCaption = ListBoxRow(list, clickedRow);
    ASSERT_FALSE(clickedCaption.empty());
    HWND layerTool = FindDescendant(main, "TLayerToolForm", "");
    ASSERT_NE(nullptr, layerTool);
    EXPECT_EQ("Layer Properties - Small Mandelbrot, Gold Rim", WindowText(layerTool));
    const auto focusMergeList = [&] { return PressKeys(main, {VK_SHIFT, VK_MENU, 'M'}); };
    const auto listUnfocused = [&] { return FocusedWindow(main) != list; };
    ASSERT_TRUE(InputUntil(focusMergeList, listUnfocused, 60000));
    const auto clickOtherRow = [&] {
        return ClickAt(list, {(listArea.right - listArea.left) / 2, rowHeight * clickedRow + rowHeight / 2});
    };
    const auto rowSelected = [&] { return SendMessageA(list, LB_GETCURSEL, 0, 0) == clickedRow; };
    ASSERT_TRUE(InputUntil(clickOtherRow, rowSelected, 60000));
    const std::string followed = "Layer Properties - Small Mandelbrot, " + clickedCaption;
    EXPECT_TRUE(WaitUntil([&] { return WindowText(layerTool) == followed; }, 30000)) << WindowText(layerTool);
    ASSERT_TRUE(program.WaitForIdle());

    // Dragging the top row onto the bottom one moves that layer to the bottom; Ctrl+Z puts it back.
    const std::vector<std::string> before = {ListBoxRow(list, 0), ListBoxRow(list, 1), ListBoxRow(list, 2)};
    const std::vector<std::string> moved = {before[1], before[2], before[0]};
    const auto rows = [&] {
        return std::vector<std::string>{ListBoxRow(list, 0), ListBoxRow(list, 1), ListBoxRow(list, 2)};
    };
    const auto dragTopToBottom = [&] {
        const int x = (listArea.right - listArea.left) / 2;
        return DragMouse(list, {x, rowHeight / 2}, list, {x, rowHeight * 2 + rowHeight / 2});
    };
    EXPECT_TRUE(InputUntil(
        dragTopToBottom, [&] { return rows() == moved; }, 90000))
        << rows()[0] << ", " << rows()[1] << ", " << rows()[2];
    ASSERT_TRUE(program.WaitForIdle());
    const auto undo = [&] { return PressKeys(main, {VK_CONTROL, 'Z'}); };
    EXPECT_TRUE(InputUntil(
        undo, [&] { return rows() == before; }, 60000))
        << rows()[0] << ", " << rows()[1] << ", " << rows()[2];
    ASSERT_TRUE(program.WaitForIdle());

    // Shift+F5 shows the Statistics window, which follows the fractal window.
    ASSERT_TRUE(PressKeys(main, {VK_SHIFT, VK_F5}));
    HWND statistics = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        statistics = FindDescendant(main, "TStatisticsToolForm", "");
        return statistics && IsVisibleWindow(statistics);
    }));
    EXPECT_TRUE(WaitUntil([&] { return WindowText(statistics) == "Statistics - Small Mandelbrot"; }))
        << WindowText(statistics);
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(SaveScreenshot("statistics").has_value());

    program.Terminate();
    EXPECT_TRUE(WriteProgramInteger("General", "StartupAction", 0));
    EXPECT_TRUE(WriteProgramString("Folder", "System", ""));
    DeleteFileA(file.c_str());
    DeleteFileA(merged.c_str());
    DeleteFileA(predefined.c_str());
    RemoveDirectoryA(systemFolder.c_str());
}

} // namespace
