// Dragging out of the browser as a user does it: a parameter set dragged with the mouse from the
// browser's list onto the render queue's window opens the render dialog for that set.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include <gtest/gtest.h>

#include "E2EDriver.h"
#include "E2EEditorFiles.h"
#include "E2EFractalSupport.h"

namespace {

using namespace e2e;

// A parameter file of one small set, "Small".
std::string WriteParameterFile() {
    const std::string file = e2e_files::TempPath("ov-e2e-drag.opr");
    return e2e_files::WriteSmallParameterFile(file, ShippedFormulas(), "Mandelbrot") ? file : std::string();
}

HWND FindListView(HWND Parent) {
    HWND list = FindDescendant(Parent, "TListView");
    return list ? list : FindDescendant(Parent, "SysListView32");
}

int RowOfCaption(HWND List, const std::string &Caption) {
    const auto rows = ListViewRows(List);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].empty() && rows[i][0] == Caption)
            return int(i);
    return -1;
}

TEST(E2EBrowserDragTest, AParameterSetDraggedOntoTheRenderQueueOpensItsRenderDialog) {
    const std::string file = WriteParameterFile();
    ASSERT_FALSE(file.empty());
    TProgramProcess program({file});
    ASSERT_TRUE(program.Started());
    HWND main = program.WaitForMainWindow(120000);
    ASSERT_NE(main, nullptr);
    HWND browser = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (browser = FindDescendant(main, "TBrowseForm")) != nullptr; }, 120000))
        << "no browser window";
    HWND list = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (list = FindListView(browser)) != nullptr; })) << "no list";
    ASSERT_TRUE(WaitUntil([&] { return RowOfCaption(list, "Small") >= 0; })) << "the set is not listed";

    // The render queue's window, from its key.
    HWND tool = nullptr;
    ASSERT_TRUE(InputUntil(
        [&] {
            return PressKeys(main, {VK_SHIFT, VK_F8});
        },
        [&] {
            tool = FindDescendant(main, "TRenderToolForm", "");
            return tool && IsVisibleWindow(tool);
        }));
    HWND queue = FindDescendant(tool, "TEditListBox");
    ASSERT_NE(queue, nullptr);
    ASSERT_TRUE(ScrollIntoView(queue));
    ASSERT_TRUE(program.WaitForIdle());
    const LRESULT jobsBefore = SendMessageA(queue, LB_GETCOUNT, 0, 0);

    // The row is pressed on its caption and dragged to the middle of the queue's list.
    const int row = RowOfCaption(list, "Small");
    const auto rect = ListViewItemRect(list, row);
    ASSERT_TRUE(rect.has_value());
    const POINT from{rect->left + 24, (rect->top + rect->bottom) / 2};
    RECT queueArea;
    GetClientRect(queue, &queueArea);
    const POINT to{queueArea.right / 2, queueArea.bottom / 2};
    HWND dialog = nullptr;
    ASSERT_TRUE(InputUntil([&] { return DragMouse(list, from, queue, to); },
                           [&] {
                               dialog = program.FindWindow("TRenderForm", "Render 'Small' to Disk");
                               return dialog != nullptr;
                           }))
        << "no render dialog for the dragged set";
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_EQ("Render 'Small' to Disk", WindowText(dialog));
    EXPECT_TRUE(SaveScreenshot("browser-drag-render").has_value());
    ASSERT_TRUE(PressButton(dialog, "Cancel"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsVisibleWindow(dialog); }));
    EXPECT_EQ(jobsBefore, SendMessageA(queue, LB_GETCOUNT, 0, 0)) << "a cancelled dialog adds no job";

    DWORD exitCode = 1;
    EXPECT_TRUE(program.Close(&exitCode, main));
    EXPECT_EQ(0u, exitCode);
}

} // namespace
