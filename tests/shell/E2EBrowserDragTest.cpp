// Dragging out of the browser as a user does it: a parameter set dragged with the mouse from the
// browser's list onto the render queue's window opens the render dialog for that set; dropped on a
// fractal window's image it becomes that window's fractal; a formula file dropped on a changed
// text editor asks the close question first. A layer dragged from the Fractal Properties list of
// one fractal window onto another's image is copied there. Within the browser, files and folders
// dragged move, or copy with Ctrl, and no folder goes into itself.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "E2EDriver.h"
#include "E2EEditorFiles.h"
#include "E2EFractalSupport.h"

namespace {

using namespace e2e;

// A folder of its own holding a parameter file of one small set, "Small", and a formula file.
const std::string DragFolder = e2e_files::TempPath("ov-e2e-drag");
const std::string FormulaText = "Grow {\r\ninit:\r\n  z = 0\r\nloop:\r\n  z = z^2 + #pixel\r\nbailout:\r\n"
                                "  |z| < 4\r\n}\r\n";

std::string WriteParameterFile() {
    CreateDirectoryA(DragFolder.c_str(), nullptr);
    const std::string file = DragFolder + "\\drag.opr";
    return e2e_files::WriteSmallParameterFile(file, ShippedFormulas(), "Mandelbrot") &&
                   e2e_files::WriteText(DragFolder + "\\grow.ofm", FormulaText)
               ? file
               : std::string();
}

// The text without its line ends (the rich edit control keeps CR alone).
std::string WithoutLineEnds(std::string Text) {
    Text.erase(std::remove_if(Text.begin(), Text.end(), [](char c) { return c == '\r' || c == '\n'; }),
               Text.end());
    return Text;
}

HWND MdiClient(HWND Child) {
    return GetParent(Child);
}

// Makes an MDI child the active one (its menus join the main window's bar, its status shows).
bool Activate(HWND Child) {
    SendMessageA(MdiClient(Child), WM_MDIACTIVATE, reinterpret_cast<WPARAM>(Child), 0);
    return WaitUntil([&] {
        return reinterpret_cast<HWND>(SendMessageA(MdiClient(Child), WM_MDIGETACTIVE, 0, 0)) == Child;
    });
}

// The message box that asks whether to save the editor's changes.
HWND SaveChangesBox(const TProgramProcess &Program) {
    HWND box = Program.FindWindow("#32770", "");
    if (!box)
        return nullptr;
    for (const std::string &text : DialogTexts(box))
        if (text.find("Save changes to '") != std::string::npos)
            return box;
    return nullptr;
}

// The location box: the combo box whose text names the shown place.
struct TBoxSearch {
    std::string Shown;
    HWND Found = nullptr;
};

BOOL CALLBACK FindShownBox(HWND Window, LPARAM Data) {
    auto &search = *reinterpret_cast<TBoxSearch *>(Data);
    if (WindowClassName(Window) == "TComboBox" && WindowText(Window).find(search.Shown) != std::string::npos)
        search.Found = Window;
    return search.Found == nullptr;
}

HWND LocationBox(HWND Browser, const std::string &Shown) {
    TBoxSearch search{Shown};
    EnumChildWindows(Browser, FindShownBox, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// The middle of a window's client area.
POINT Middle(HWND Window) {
    RECT area;
    GetClientRect(Window, &area);
    return POINT{area.right / 2, area.bottom / 2};
}

int RowOfCaption(HWND List, const std::string &Caption) {
    const auto rows = ListViewRows(List);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].empty() && rows[i][0] == Caption)
            return int(i);
    return -1;
}

TEST(E2EBrowserDragTest, BrowserRowsDraggedOntoTheRenderQueueAFractalWindowAndATextEditor) {
    const std::string file = WriteParameterFile();
    ASSERT_FALSE(file.empty());
    // File > New > Fractal opens a default fractal other than the dragged one.
    const std::string defaultFile = WriteDefaultFile();
    ASSERT_FALSE(defaultFile.empty());
    ASSERT_TRUE(WriteProgramInteger("Fractal", "NewAction", 1));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultFile", defaultFile));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultEntry", "Small"));
    ASSERT_TRUE(WriteProgramInteger("Forms\\TFractalToolForm", "ActivePage", 0));
    TProgramProcess program({file});
    ASSERT_TRUE(program.Started());
    HWND main = nullptr;
    HWND browser = WaitForBrowserWindow(program, main);
    ASSERT_NE(browser, nullptr) << "no browser window";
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

    // A fractal window of the default fractal, beside the browser.
    HWND statusBar = FindDescendant(main, "TTaskStatusBar", "");
    ASSERT_NE(statusBar, nullptr);
    HWND fractal = NewFractalWindow(program, main, statusBar);
    ASSERT_NE(fractal, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(fractal) == "Small Mandelbrot"; })) << WindowText(fractal);
    const std::optional<TMenuEntry> tile = program.FindMenuItem(main, {"Window", "Tile Vertical"});
    ASSERT_TRUE(tile.has_value());
    ASSERT_TRUE(PostCommand(main, tile->Command));
    ASSERT_TRUE(program.WaitForIdle());

    // The set dropped on the image is read into that window as one undo step.
    HWND display = FindDescendant(fractal, "TFractalDisplay", "");
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(InputUntil(
        [&] {
            const auto shown = ListViewItemRect(list, RowOfCaption(list, "Small"));
            return shown && DragMouse(list, POINT{shown->left + 24, (shown->top + shown->bottom) / 2},
                                      display, Middle(display));
        },
        [&] {
            return WindowText(fractal).rfind("Small", 0) == 0 &&
                   WindowText(fractal).find("Mandelbrot") == std::string::npos;
        }))
        << WindowText(fractal);
    ASSERT_TRUE(Activate(fractal));
    EXPECT_TRUE(WaitForStatus(statusBar, " Completed", 300000));
    EXPECT_TRUE(WaitUntil([&] { return WindowText(fractal) == "Small"; })) << WindowText(fractal);
    EXPECT_TRUE(program.FindMenuItem(main, {"Edit", "Undo Paste"}).has_value()) << "no undo step \"Paste\"";
    EXPECT_TRUE(SaveScreenshot("browser-drag-fractal").has_value());

    // A second fractal window: its layer, dragged from the Fractal Properties list, goes on top of
    // the first window's layers as one undo step, and that window becomes the active one.
    HWND second = NewFractalWindow(program, main, statusBar);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(PostCommand(main, tile->Command));
    ASSERT_TRUE(program.WaitForIdle());
    HWND properties = FindDescendant(main, "TFractalToolForm", "");
    ASSERT_NE(properties, nullptr);
    HWND layers = FindDescendant(properties, "TEditListBox", "");
    ASSERT_NE(layers, nullptr);
    ASSERT_TRUE(ScrollIntoView(layers));
    ASSERT_TRUE(WaitUntil([&] {
        return WindowText(properties) == "Fractal Properties - Small Mandelbrot" && ListBoxCount(layers) == 1;
    })) << WindowText(properties);
    const int rowHeight = static_cast<int>(SendMessageA(layers, LB_GETITEMHEIGHT, 0, 0));
    RECT layerArea;
    GetClientRect(layers, &layerArea);
    ASSERT_TRUE(InputUntil(
        [&] {
            return DragMouse(layers, POINT{layerArea.right * 2 / 3, rowHeight / 2}, display, Middle(display));
        },
        [&] { return WindowText(properties) == "Fractal Properties - Small" && ListBoxCount(layers) == 2; }))
        << WindowText(properties) << ", " << ListBoxCount(layers) << " layers";
    EXPECT_TRUE(program.FindMenuItem(main, {"Edit", "Undo Drag Layer"}).has_value())
        << "no undo step \"Drag Layer\"";
    EXPECT_TRUE(SaveScreenshot("browser-drag-layer").has_value());

    // A new formula window with text of the user's own.
    const std::optional<TMenuEntry> newFormula =
        program.FindMenuItem(main, {"File", "New", "Fractal Formula File"});
    ASSERT_TRUE(newFormula.has_value());
    ASSERT_TRUE(PostCommand(main, newFormula->Command));
    HWND editor = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (editor = FindDescendant(main, "TEditForm", "")) != nullptr; }));
    EXPECT_TRUE(WaitUntil([&] { return WindowText(editor) == "Formula1"; })) << WindowText(editor);
    HWND text = nullptr;
    for (const char *name : {"TAdvRichEdit", "RichEdit20A"})
        if (!text)
            text = FindDescendant(editor, name, "");
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(PostCommand(main, tile->Command));
    ASSERT_TRUE(program.WaitForIdle());
    ASSERT_TRUE(TypeOver(main, text, "mine"));

    // The browser shows the folder with every kind of file.
    ASSERT_TRUE(Activate(browser));
    const std::optional<TMenuEntry> allFiles =
        program.FindMenuItem(main, {"View", "File Types", "All Files"});
    ASSERT_TRUE(allFiles.has_value());
    ASSERT_TRUE(PostCommand(main, allFiles->Command));
    ASSERT_TRUE(program.WaitForIdle());
    HWND location = FindDescendant(LocationBox(browser, "drag.opr"), "Edit", "");
    ASSERT_NE(location, nullptr);
    ASSERT_TRUE(TypeOver(main, location, DragFolder));
    ASSERT_TRUE(PressKeys(main, {VK_RETURN}));
    ASSERT_TRUE(WaitUntil([&] { return RowOfCaption(list, "grow.ofm") >= 0; }))
        << testing::PrintToString(ListViewRows(list));

    // The formula file dragged onto the changed text: Cancel keeps the text, No lets the file in.
    // Right after a question box closes, the program may not take the foreground or the pointer
    // at once on a busy machine: a drag that could not be made is made again once it is idle.
    // On a slow machine the presses of two drags can come close enough to open the file in the
    // browser: then its entry is dragged, which the editor takes the same way.
    auto dragFormula = [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            int row = RowOfCaption(list, "grow.ofm");
            if (row < 0)
                row = RowOfCaption(list, "Grow");
            const auto shown = ListViewItemRect(list, row);
            if (shown &&
                DragMouse(list, POINT{shown->left + 24, (shown->top + shown->bottom) / 2}, text, Middle(text)))
                return true;
            program.WaitForIdle();
            Sleep(1000);
        }
        return false;
    };
    HWND box = nullptr;
    ASSERT_TRUE(InputUntil(dragFormula, [&] { return (box = SaveChangesBox(program)) != nullptr; }))
        << "no close question";
    EXPECT_TRUE(SaveScreenshot("browser-drag-editor-question").has_value());
    ASSERT_TRUE(PressButton(box, "Cancel"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box) || !IsVisibleWindow(box); }));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_EQ(WindowText(text), "mine");
    EXPECT_EQ(WindowText(editor), "Formula1");
    ASSERT_TRUE(InputUntil(dragFormula, [&] { return (box = SaveChangesBox(program)) != nullptr; }))
        << "no close question the second time";
    ASSERT_TRUE(PressButton(box, "No"));
    EXPECT_TRUE(WaitUntil([&] { return WindowText(editor) == "grow.ofm"; })) << WindowText(editor);
    EXPECT_EQ(WithoutLineEnds(WindowText(text)), WithoutLineEnds(FormulaText));
    EXPECT_TRUE(SaveScreenshot("browser-drag-editor").has_value());

    // The changed fractals ask to be saved: not this time.
    PostMessageA(main, WM_CLOSE, 0, 0);
    for (int question = 0; question < 3 && program.Running(); ++question)
        if (HWND asked = program.WaitForWindow("TMessageForm", "", 15000)) {
            EXPECT_TRUE(PressButton(asked, "No"));
            WaitUntil([&] { return !IsWindow(asked) || !IsVisibleWindow(asked); }, 20000);
        }
    const std::optional<DWORD> exitCode = program.WaitForExit();
    EXPECT_TRUE(exitCode.has_value());
    EXPECT_EQ(0u, exitCode.value_or(1));
    EXPECT_TRUE(WriteProgramInteger("Fractal", "NewAction", 0));
    for (const char *name : {"\\drag.opr", "\\grow.ofm"})
        DeleteFileA((DragFolder + name).c_str());
    RemoveDirectoryA(DragFolder.c_str());
    DeleteFileA(defaultFile.c_str());
}

// The folder of the drags within the browser, made afresh: a parameter file of one small set,
// "Small" (ov-e2e-drag.opr), a file and two folders to drag about.
const std::string FilesFolder = e2e_files::TempPath("ov-e2e-dragfiles\\");

std::string WriteFolderFiles() {
    std::error_code error;
    std::filesystem::remove_all(FilesFolder, error);
    std::filesystem::create_directories(FilesFolder + "Outer\\Inner", error);
    std::filesystem::create_directories(FilesFolder + "Target", error);
    const std::string file = FilesFolder + "ov-e2e-drag.opr";
    const bool written = e2e_files::WriteSmallParameterFile(file, ShippedFormulas(), "Mandelbrot") &&
                         e2e_files::WriteText(FilesFolder + "Move.opr", "comment {\r\n}\r\n") &&
                         e2e_files::WriteText(FilesFolder + "Outer\\Inner\\c.opr", "comment {\r\n}\r\n");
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

TEST(E2EBrowserDragTest, FilesAndFoldersDraggedWithinTheBrowserMoveOrCopyAndNeverGoIntoThemselves) {
    const std::string file = WriteFolderFiles();
    ASSERT_FALSE(file.empty());
    TProgramProcess program({file});
    ASSERT_TRUE(program.Started());
    HWND main = nullptr;
    HWND browser = WaitForBrowserWindow(program, main);
    ASSERT_NE(browser, nullptr) << "no browser window";
    HWND list = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (list = FindListView(browser)) != nullptr; })) << "no list";
    ASSERT_TRUE(WaitUntil([&] { return RowOfCaption(list, "Small") >= 0; })) << "the set is not listed";
    ASSERT_TRUE(program.WaitForIdle());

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
                           [&] { return WindowText(browser) == "Browsing - ov-e2e-dragfiles"; }, 120000))
        << WindowText(browser);
    ASSERT_TRUE(WaitUntil([&] { return RowOfCaption(list, "Target") >= 0; }, 120000))
        << "the folder is not listed";
    ASSERT_TRUE(program.WaitForIdle());
    const auto target = [&] { return RowPoint(list, RowOfCaption(list, "Target")); };
    const auto file1 = RowPoint(list, RowOfCaption(list, "Move.opr"));
    ASSERT_TRUE(file1.has_value() && target().has_value());
    ASSERT_TRUE(InputUntil(
        [&] { return DragMouse(list, *file1, list, *target()); },
        [&] { return Exists(FilesFolder + "Target\\Move.opr") && !Exists(FilesFolder + "Move.opr"); }, 90000))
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
                           [&] { return Exists(FilesFolder + "Copy of Outer\\Inner\\c.opr"); }, 90000))
        << "no copy of the folder";
    EXPECT_TRUE(Exists(FilesFolder + "Outer\\Inner\\c.opr")) << "the copied folder stays";

    // The shown folder's own node dragged from the tree onto its sub-folder's row is refused:
    // nothing moves.
    ASSERT_TRUE(WaitUntil([&] { return RowOfCaption(list, "Copy of Outer") >= 0; }));
    ASSERT_TRUE(program.WaitForIdle());
    const auto shownNode = NodePoint(tree, ShownNode(tree));
    ASSERT_TRUE(shownNode.has_value());
    ASSERT_TRUE(DragMouse(tree, *shownNode, list, *target()));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(SaveScreenshot("browser-drag-refused").has_value());
    EXPECT_TRUE(Exists(FilesFolder + "Target\\Move.opr"));
    EXPECT_TRUE(Exists(FilesFolder + "Outer\\Inner\\c.opr"));
    EXPECT_FALSE(Exists(FilesFolder + "Target\\ov-e2e-dragfiles")) << "a folder went into itself";

    DWORD exitCode = 1;
    EXPECT_TRUE(program.Close(&exitCode, main));
    EXPECT_EQ(0u, exitCode);
    std::error_code error;
    std::filesystem::remove_all(FilesFolder, error);
}

} // namespace
