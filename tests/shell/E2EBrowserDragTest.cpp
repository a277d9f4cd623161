// Dragging in and out of the browser as a user does it: a parameter set dragged with the mouse from
// the browser's list onto the render queue's window opens the render dialog for that set; files and
// folders dragged within the browser move, or copy with Ctrl, and no folder goes into itself.
#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "E2EDriver.h"
#include "E2EEditorFiles.h"
#include "E2EFractalSupport.h"

#include <algorithm>
#include <optional>

namespace {

using namespace e2e;

// The dragging test's folder, made afresh: a parameter file of one small set, "Small"
// (ov-e2e-drag.opr), a file and two folders to drag about.
const std::string DragFolder = e2e_files::TempPath("ov-e2e-drag\\");

std::string WriteParameterFile() {
    std::error_code error;
    std::filesystem::remove_all(DragFolder, error);
    std::filesystem::create_directories(DragFolder + "Outer\\Inner", error);
    std::filesystem::create_directories(DragFolder + "Target", error);
    const std::string file = DragFolder + "ov-e2e-drag.opr";
    const bool written = e2e_files::WriteSmallParameterFile(file, ShippedFormulas(), "Mandelbrot") &&
                         e2e_files::WriteText(DragFolder + "Move.opr", "comment {\r\n}\r\n") &&
                         e2e_files::WriteText(DragFolder + "Outer\\Inner\\c.opr", "comment {\r\n}\r\n");
    return written ? file : std::string();
}

bool Exists(const std::string &Path) {
    return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The middle of a row's caption (its icon and first characters), where a user grabs it.
std::optional<POINT> RowPoint(HWND List, int Row) {
    const auto rect = ListViewItemRect(List, Row);
    if (!rect)
        return std::nullopt;
    return POINT{rect->left + 24, (rect->top + rect->bottom) / 2};
}

// The middle of a tree node's text, kept inside the tree; the node is scrolled into view first.
std::optional<POINT> NodePoint(HWND Tree, void *Item) {
    if (Item)
        SendMessageA(Tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(Item));
    const auto rect = Item ? TreeViewItemTextRect(Tree, Item) : std::nullopt;
    if (!rect)
        return std::nullopt;
    RECT client{};
    GetClientRect(Tree, &client);
    const LONG x = std::min<LONG>((rect->left + rect->right) / 2, client.right - 8);
    return POINT{std::max<LONG>(x, rect->left + 2), (rect->top + rect->bottom) / 2};
}

void *ShownNode(HWND Tree) {
    return reinterpret_cast<void *>(SendMessageA(Tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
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

    HWND tree = FindDescendant(browser, "TTreeView");
    ASSERT_NE(tree, nullptr);
    const auto small = RowPoint(list, RowOfCaption(list, "Small"));
    ASSERT_TRUE(small.has_value());

    // Up in the folder, a file row dragged onto a folder row moves the file into that folder.
    // (Backspace is pressed again only while the caption still names the file: going up shows
    // the folder's name at once.)
    ASSERT_TRUE(ClickAt(list, *small));
    ASSERT_TRUE(WaitUntil([&] { return FocusedWindow(list) == list; })) << "the list has no focus";
    ASSERT_TRUE(InputUntil([&] { return PressKeys(main, {VK_BACK}); },
                           [&] { return WindowText(browser) == "Browsing - ov-e2e-drag"; }, 120000))
        << WindowText(browser);
    ASSERT_TRUE(WaitUntil([&] { return RowOfCaption(list, "Target") >= 0; }, 120000))
        << "the folder is not listed";
    ASSERT_TRUE(program.WaitForIdle());
    const auto target = [&] { return RowPoint(list, RowOfCaption(list, "Target")); };
    const auto file1 = RowPoint(list, RowOfCaption(list, "Move.opr"));
    ASSERT_TRUE(file1.has_value() && target().has_value());
    ASSERT_TRUE(InputUntil(
        [&] { return DragMouse(list, *file1, list, *target()); },
        [&] { return Exists(DragFolder + "Target\\Move.opr") && !Exists(DragFolder + "Move.opr"); }, 90000))
        << "Move.opr was not moved into Target";

    // A folder dragged with Ctrl onto the empty part of the list, the folder that holds it, is
    // copied as "Copy of Outer" with its contents. (The press selects the row; a click before it
    // would make a double click that opens the folder.)
    ASSERT_TRUE(WaitUntil([&] { return RowOfCaption(list, "Move.opr") < 0; }));
    const auto outer = RowPoint(list, RowOfCaption(list, "Outer"));
    ASSERT_TRUE(outer.has_value());
    RECT listArea{};
    GetClientRect(list, &listArea);
    const auto lastRow = ListViewItemRect(list, int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)) - 1);
    ASSERT_TRUE(lastRow.has_value());
    const POINT empty{listArea.right / 2, (lastRow->bottom + listArea.bottom) / 2};
    ASSERT_GT(listArea.bottom - empty.y, 30) << "no empty part of the list away from its edge";
    ASSERT_TRUE(InputUntil([&] { return DragMouseWithKey(list, *outer, list, empty, VK_CONTROL); },
                           [&] { return Exists(DragFolder + "Copy of Outer\\Inner\\c.opr"); }, 90000))
        << "no copy of the folder";
    EXPECT_TRUE(Exists(DragFolder + "Outer\\Inner\\c.opr")) << "the copied folder stays";

    // The shown folder's own node dragged from the tree onto its sub-folder's row is refused:
    // nothing moves.
    ASSERT_TRUE(WaitUntil([&] { return RowOfCaption(list, "Copy of Outer") >= 0; }));
    ASSERT_TRUE(program.WaitForIdle());
    const auto shownNode = NodePoint(tree, ShownNode(tree));
    ASSERT_TRUE(shownNode.has_value());
    ASSERT_TRUE(DragMouse(tree, *shownNode, list, *target()));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(SaveScreenshot("browser-drag-refused").has_value());
    EXPECT_TRUE(Exists(DragFolder + "Target\\Move.opr"));
    EXPECT_TRUE(Exists(DragFolder + "Outer\\Inner\\c.opr"));
    EXPECT_FALSE(Exists(DragFolder + "Target\\ov-e2e-drag")) << "a folder went into itself";

    DWORD exitCode = 1;
    EXPECT_TRUE(program.Close(&exitCode, main));
    EXPECT_EQ(0u, exitCode);
    std::error_code error;
    std::filesystem::remove_all(DragFolder, error);
}

} // namespace
