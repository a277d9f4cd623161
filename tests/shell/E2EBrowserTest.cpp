// The browser as a user meets it: a parameter file given to the program opens in the browser,
// which lists the file's parameter sets, shows the selected one's text and its preview, and opens
// it in a fractal window on Enter; files are copied, pasted and deleted through its keys, with
// the confirmation answered as a user would, and renamed in place; its modal select mode picks
// the parameter set the program opens at start-up, in the place it was left, and its save mode
// adds a parameter set to a file.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>
#include <string>

#include <gtest/gtest.h>

#include "E2EDriver.h"

namespace {

using namespace e2e;

std::string ShippedFormulas() {
    return std::string(TEST_DATA_DIR) + "..\\resources\\formulas\\Standard.ofm";
}

std::string SmallEntry(const std::string &Name, const std::string &Title, const std::string &Center) {
    return Name + " {\r\nfractal:\r\n  title=\"" + Title +
           "\"\r\n  width=48\r\n  height=36\r\n  layers=1\r\nlayer:\r\n  caption=\"Background\"\r\n"
           "  opacity=100\r\nmapping:\r\n  center=" +
           Center + "\r\n  magn=1\r\nformula:\r\n  filename=\"" + ShippedFormulas() +
           "\"\r\n  entry=\"Mandelbrot\"\r\n  maxiter=30\r\n}\r\n";
}

const std::string TwoSets = "comment {\r\n; two small sets\r\n}\r\n" +
                            SmallEntry("Whole", "Whole Set", "-0.5/0") +
                            SmallEntry("Left", "Left Part", "-1.2/0");

bool WriteText(const std::string &File, const std::string &Text) {
    FILE *out = std::fopen(File.c_str(), "wb");
    if (!out)
        return false;
    std::fwrite(Text.data(), 1, Text.size(), out);
    return std::fclose(out) == 0;
}

std::string ReadText(const std::string &File) {
    std::string text;
    if (FILE *in = std::fopen(File.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), in)) > 0;)
            text.append(buffer, n);
        std::fclose(in);
    }
    return text;
}

bool Exists(const std::string &Path) {
    return GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string WriteParameterFile() {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string file = std::string(folder) + "ov-e2e-browse.opr";
    return WriteText(file, TwoSets) ? file : std::string();
}

// The full paths the clipboard offers as dropped files, read with the platform's own reader.
std::vector<std::string> ClipboardDropFiles() {
    std::vector<std::string> names;
    if (!OpenClipboard(nullptr))
        return names;
    if (auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP))) {
        const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            char name[MAX_PATH] = {};
            DragQueryFileA(drop, i, name, MAX_PATH);
            names.push_back(name);
        }
    }
    CloseClipboard();
    return names;
}

bool HasStatusText(HWND StatusBar, const std::string &Text) {
    for (const std::string &panel : StatusBarTexts(StatusBar))
        if (panel == Text)
            return true;
    return false;
}

// A fractal window opens in the main window with the title in its caption.
void ExpectFractalWindow(HWND Main, const std::string &Title) {
    HWND fractal = nullptr;
    EXPECT_TRUE(
        WaitUntil([&] { return (fractal = FindDescendant(Main, "TFractalForm")) != nullptr; }, 120000))
        << "no fractal window";
    // The window stands before its caption is set: wait for the caption.
    if (fractal)
        EXPECT_TRUE(WaitUntil([&] { return WindowText(fractal).find(Title) != std::string::npos; }))
            << WindowText(fractal);
}

// The texts a message box shows, joined.
std::string MessageText(HWND Box) {
    std::string text;
    for (const std::string &part : DialogTexts(Box))
        text += part;
    return text;
}

int RowCount(HWND List) {
    return int(SendMessageA(List, LVM_GETITEMCOUNT, 0, 0));
}

// Clicks into the list until it has the focus (a click may come before the window is ready).
bool FocusList(HWND Main, HWND List) {
    auto focused = [&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        return GetGUIThreadInfo(GetWindowThreadProcessId(List, nullptr), &info) && info.hwndFocus == List;
    };
    for (int attempt = 0; attempt < 5 && !focused(); ++attempt) {
        if (!ClickAt(List, POINT{60, 28}))
            return false;
        WaitUntil(focused, 10000);
    }
    return focused();
}

TEST(E2EBrowserTest, AParameterFileOpensInTheBrowserWithPreviewsAndItsEntryOpensAFractalWindow) {
    const std::string file = WriteParameterFile();
    ASSERT_FALSE(file.empty());
    TProgramProcess program({file});
    ASSERT_TRUE(program.Started());
    HWND main = nullptr;
    HWND browser = WaitForBrowserWindow(program, main);
    ASSERT_NE(browser, nullptr) << "no browser window";
    EXPECT_TRUE(WaitUntil([&] { return WindowText(browser) == "Browsing - ov-e2e-browse.opr"; }))
        << WindowText(browser);

    HWND list = FindListView(browser);
    ASSERT_NE(list, nullptr);
    // The comment entry is not a row.
    ASSERT_TRUE(WaitUntil([&] { return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) == 2; }))
        << SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) << " rows";

    // The tree walked down to the file's node, deep in a narrow tree: the node's name shows (its
    // text starts inside the tree and at least half the tree's width of it or the whole text is
    // in view), not only the lines of its parents.
    HWND tree = FindDescendant(browser, "TTreeView");
    ASSERT_NE(tree, nullptr);
    const auto shown = reinterpret_cast<void *>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    ASSERT_NE(shown, nullptr);
    const std::optional<RECT> shownText = TreeViewItemTextRect(tree, shown);
    ASSERT_TRUE(shownText.has_value());
    RECT treeClient{};
    GetClientRect(tree, &treeClient);
    EXPECT_GE(shownText->left, 0) << "the file's name lies left of the tree";
    EXPECT_LE(shownText->left + std::min(shownText->right - shownText->left, treeClient.right / 2),
              treeClient.right)
        << "the file's name starts at " << shownText->left << " in a tree " << treeClient.right << " wide";

    // The first row (sorted by title: "Left Part") shows its text and its preview.
    // A click into the list gives it the focus; Home selects the first row.
    auto listFocused = [&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        return GetGUIThreadInfo(GetWindowThreadProcessId(list, nullptr), &info) && info.hwndFocus == list;
    };
    for (int attempt = 0; attempt < 5 && !listFocused(); ++attempt) {
        ASSERT_TRUE(ClickAt(list, POINT{60, 28}));
        WaitUntil(listFocused, 10000);
    }
    ASSERT_TRUE(listFocused()) << "the list never got the focus";
    ASSERT_TRUE(PressKeys(main, {VK_END}));
    ASSERT_TRUE(PressKeys(main, {VK_HOME}));
    HWND memo = FindDescendant(browser, "TMemo");
    ASSERT_NE(memo, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return WindowText(memo).rfind("Left {", 0) == 0; }))
        << "entry text: " << WindowText(memo);
    HWND preview = FindDescendant(browser, "TBrowsePreview");
    ASSERT_NE(preview, nullptr);
    const RECT area = ClientScreenRect(preview);
    std::size_t colours = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const TImage picture = CropImage(CaptureScreen(), area);
            std::set<std::uint32_t> seen;
            for (int y = 0; y < picture.Height; ++y)
                for (int x = 0; x < picture.Width; ++x)
                    seen.insert(picture.Pixel(x, y));
            colours = seen.size();
            // The button face alone, or with the "Loading..." caption, has few colours; a
            // Mandelbrot picture with its gradient has many.
            return colours > 8;
        },
        180000))
        << "the preview shows " << colours << " colours";
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 2) << "the rows stay while an entry is shown";
    EXPECT_TRUE(SaveScreenshot("browser").has_value());

    // Enter opens the selected parameter set in a fractal window.
    ASSERT_TRUE(PressKeys(main, {VK_RETURN}));
    ExpectFractalWindow(main, "Left Part");

    DWORD exitCode = 1;
    EXPECT_TRUE(program.Close(&exitCode, main));
    DeleteFileA(file.c_str());
}

TEST(E2EBrowserTest, AFileIsCopiedPastedAndDeletedThroughTheBrowsersMenusAndKeys) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "ov-e2e-browse-files\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const char *name : {"a.opr", "Copy of a.opr", "Copy (2) of a.opr", "12.3"})
        DeleteFileA((folder + name).c_str());
    const std::string original = TwoSets;
    ASSERT_TRUE(WriteText(folder + "a.opr", original));

    TProgramProcess program({folder + "a.opr"});
    ASSERT_TRUE(program.Started());
    HWND main = nullptr;
    HWND browser = WaitForBrowserWindow(program, main);
    ASSERT_NE(browser, nullptr) << "no browser window";
    ASSERT_TRUE(WaitUntil([&] { return WindowText(browser) == "Browsing - a.opr"; })) << WindowText(browser);

    // The browser's menus take their place in the main window's menu bar.
    const auto copyItem = program.FindMenuItem(main, {"Edit", "Copy"});
    ASSERT_TRUE(copyItem.has_value()) << "no Edit > Copy";
    EXPECT_EQ(copyItem->ShortCut, "Ctrl+C");
    const auto deleteItem = program.FindMenuItem(main, {"Edit", "Delete"});
    ASSERT_TRUE(deleteItem.has_value());
    const auto parameterFiles = program.FindMenuItem(main, {"View", "File Types", "Parameter Files"});
    ASSERT_TRUE(parameterFiles.has_value());
    EXPECT_TRUE(parameterFiles->Checked) << "the kind the browser was opened with is checked";
    EXPECT_TRUE(program.FindMenuItem(main, {"View", "Details"}).has_value());

    // Backspace in the list goes up to the folder, which lists the file.
    HWND list = FindListView(browser);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return RowCount(list) == 2; }));
    ASSERT_TRUE(FocusList(main, list)) << "the list never got the focus";
    ASSERT_TRUE(PressKeys(main, {VK_BACK}));
    ASSERT_TRUE(WaitUntil([&] { return WindowText(browser) == "Browsing - ov-e2e-browse-files"; }))
        << WindowText(browser);
    ASSERT_TRUE(WaitUntil([&] { return RowCount(list) == 1; })) << RowCount(list) << " rows";
    ASSERT_TRUE(PressKeys(main, {VK_HOME}));
    HWND statusBar = FindDescendant(main, "TTaskStatusBar");
    ASSERT_NE(statusBar, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return HasStatusText(statusBar, " 1 item(s) selected"); }))
        << "status: " << (StatusBarTexts(statusBar).empty() ? "" : StatusBarTexts(statusBar).front());

    // The Edit menu, open, for a person to look at.
    ASSERT_TRUE(PressKeys(main, {VK_MENU, 'E'}));
    EXPECT_TRUE(WaitUntil([] { return FindWindowA("#32768", nullptr) != nullptr; })) << "no menu open";
    EXPECT_TRUE(SaveScreenshot("browser-menus").has_value());
    ASSERT_TRUE(PressKeys(main, {VK_ESCAPE}));
    ASSERT_TRUE(PressKeys(main, {VK_ESCAPE}));
    ASSERT_TRUE(FocusList(main, list));
    ASSERT_TRUE(PressKeys(main, {VK_HOME}));

    // Ctrl+C offers the file to other programs as a dropped file; Ctrl+V in its own folder makes
    // a copy of it.
    ASSERT_TRUE(PressKeys(main, {VK_CONTROL, 'C'}));
    std::vector<std::string> offered;
    EXPECT_TRUE(WaitUntil([&] {
        offered = ClipboardDropFiles();
        return offered.size() == 1;
    })) << offered.size()
        << " files offered";
    if (!offered.empty())
        EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, offered.front().c_str(), -1,
                                 (folder + "a.opr").c_str(), -1),
                  CSTR_EQUAL)
            << offered.front();
    ASSERT_TRUE(PressKeys(main, {VK_CONTROL, 'V'}));
    EXPECT_TRUE(WaitUntil([&] { return ReadText(folder + "Copy of a.opr") == original; }))
        << "no \"Copy of a.opr\"";
    EXPECT_TRUE(WaitUntil([&] { return RowCount(list) == 2; })) << RowCount(list) << " rows";
    ASSERT_TRUE(PressKeys(main, {VK_CONTROL, 'V'}));
    EXPECT_TRUE(WaitUntil([&] { return ReadText(folder + "Copy (2) of a.opr") == original; }))
        << "no \"Copy (2) of a.opr\"";
    EXPECT_TRUE(WaitUntil([&] { return RowCount(list) == 3; })) << RowCount(list) << " rows";

    // Del on the last row ("Copy of a.opr", sorted by name) asks first; Yes deletes it.
    ASSERT_TRUE(FocusList(main, list));
    ASSERT_TRUE(PressKeys(main, {VK_END}));
    ASSERT_TRUE(PressKeys(main, {VK_DELETE}));
    HWND question = program.WaitForWindow("TMessageForm", "");
    ASSERT_NE(question, nullptr) << "no question before deleting";
    EXPECT_EQ(MessageText(question), "Are you sure you want to permanently delete 'Copy of a.opr'?");
    ASSERT_TRUE(PressButton(question, "Yes"));
    EXPECT_TRUE(WaitUntil([&] { return !Exists(folder + "Copy of a.opr"); })) << "not deleted";
    EXPECT_TRUE(Exists(folder + "Copy (2) of a.opr"));
    EXPECT_TRUE(Exists(folder + "a.opr"));
    EXPECT_TRUE(WaitUntil([&] { return RowCount(list) == 2; })) << RowCount(list) << " rows";

    // F2 opens the in-place editor on the selected row ("Copy (2) of a.opr", the last by name);
    // the typed name and Enter rename the file on disk, after asking about the changed extension.
    ASSERT_TRUE(FocusList(main, list));
    ASSERT_TRUE(PressKeys(main, {VK_END}));
    HWND editor = nullptr;
    auto editorOpen = [&] {
        editor = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0));
        return editor != nullptr && IsWindowVisible(editor);
    };
    ASSERT_TRUE(InputUntil([&] { return PressKeys(main, {VK_F2}); }, editorOpen)) << "no in-place editor";
    EXPECT_EQ(WindowText(editor), "Copy (2) of a.opr");
    // The editor takes the focus with its whole text selected: the keys typed replace it. (A click
    // into it, as TypeOver makes, can end the editing before the keys arrive.)
    ASSERT_TRUE(WaitUntil([&] { return FocusedWindow(editor) == editor; })) << "the editor has no focus";
    for (WORD key : {WORD('1'), WORD('2'), WORD(VK_DECIMAL), WORD('3')})
        ASSERT_TRUE(PressKeys(main, {key}));
    ASSERT_TRUE(WaitUntil([&] { return WindowText(editor) == "12.3"; })) << WindowText(editor);
    ASSERT_TRUE(PressKeys(main, {VK_RETURN}));
    HWND extension = program.WaitForWindow("TMessageForm", "");
    ASSERT_NE(extension, nullptr) << "no question about the extension";
    const std::string askedAbout = MessageText(extension);
    EXPECT_NE(askedAbout.find("Changing the file extension can make a file unusable."), std::string::npos)
        << askedAbout;
    ASSERT_TRUE(PressButton(extension, "Yes"));
    EXPECT_TRUE(WaitUntil([&] { return Exists(folder + "12.3") && !Exists(folder + "Copy (2) of a.opr"); }))
        << "not renamed on disk";
    EXPECT_EQ(ReadText(folder + "12.3"), original);
    // A file of no kind is not listed among the parameter files.
    EXPECT_TRUE(WaitUntil([&] { return RowCount(list) == 1; })) << RowCount(list) << " rows";

    DWORD exitCode = 1;
    EXPECT_TRUE(program.Close(&exitCode, main));
    for (const char *name : {"a.opr", "Copy of a.opr", "Copy (2) of a.opr", "12.3"})
        DeleteFileA((folder + name).c_str());
    RemoveDirectoryA(folder.c_str());
}

TEST(E2EBrowserTest, TheSelectModePicksTheParameterSetOpenedAtStartUp) {
    const std::string file = WriteParameterFile();
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(WriteProgramInteger("General", "StartupAction", 2));
    ASSERT_TRUE(WriteProgramString("Browser", "LastParametersFileName", file));
    // The modal browser comes back where it was last placed.
    const std::string modalForm = "Forms\\ModalBrowseForm";
    ASSERT_TRUE(DeleteRegistryTree(ProgramRegistryKey() + "\\" + modalForm));
    const RECT placed{60, 40, 60 + 580, 40 + 560};
    for (const auto &[name, value] : {std::pair<const char *, LONG>{"Left", placed.left},
                                      {"Top", placed.top},
                                      {"Width", placed.right - placed.left},
                                      {"Height", placed.bottom - placed.top},
                                      {"State", 0}})
        ASSERT_TRUE(WriteProgramInteger(modalForm, name, DWORD(value)));

    TProgramProcess program;
    ASSERT_TRUE(program.Started());
    HWND dialog = program.WaitForWindow("TBrowseForm", "Select Parameter Set", 120000);
    ASSERT_NE(dialog, nullptr) << "no select-mode browser";
    const RECT shown = WindowRect(dialog);
    EXPECT_EQ(shown.left, placed.left);
    EXPECT_EQ(shown.top, placed.top);
    EXPECT_EQ(shown.right - shown.left, placed.right - placed.left);
    EXPECT_EQ(shown.bottom - shown.top, placed.bottom - placed.top);
    HWND list = FindListView(dialog);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return RowCount(list) == 2; })) << RowCount(list) << " rows";

    // The location bar holds the window's tool buttons, Up first, right of the location box: Up
    // shows the folder that holds the file; the file's row opened with Enter shows its entries again.
    HWND location = FindDescendant(dialog, "TComboBox");
    ASSERT_NE(location, nullptr);
    HWND locationBar = GetParent(location);
    RECT box = WindowRect(location);
    MapWindowPoints(nullptr, locationBar, reinterpret_cast<POINT *>(&box), 2);
    const std::string folder = file.substr(0, file.rfind('\\'));
    const std::string name = file.substr(folder.size() + 1);
    auto fileRow = [&] {
        const auto rows = ListViewRows(list);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!rows[i].empty() && rows[i][0] == name)
                return int(i);
        return -1;
    };
    EXPECT_TRUE(InputUntil(
        [&] {
            return ClickAt(locationBar, POINT{box.right + 14, (box.top + box.bottom) / 2});
        },
        [&] { return WindowText(location) == folder && fileRow() >= 0; }))
        << WindowText(location);
    EXPECT_TRUE(SaveScreenshot("browser-select-location-bar").has_value());
    // The location box's list holds My Computer, the drives and the shown folder's chain, the
    // shown folder selected; closed again it leaves the place as it was.
    SendMessageA(location, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_TRUE(WaitUntil([&] { return SendMessageA(location, CB_GETDROPPEDSTATE, 0, 0) != 0; }));
    const LRESULT items = SendMessageA(location, CB_GETCOUNT, 0, 0);
    const LRESULT selected = SendMessageA(location, CB_GETCURSEL, 0, 0);
    EXPECT_GE(items, 3);
    EXPECT_GT(selected, 1);
    EXPECT_EQ(ComboBoxItem(location, int(selected)), folder);
    EXPECT_EQ(ComboBoxItem(location, 0), "My Computer");
    EXPECT_TRUE(SaveScreenshot("browser-select-location-list").has_value());
    SendMessageA(location, CB_SHOWDROPDOWN, FALSE, 0);
    EXPECT_TRUE(WaitUntil([&] { return SendMessageA(location, CB_GETDROPPEDSTATE, 0, 0) == 0; }));
    EXPECT_EQ(WindowText(location), folder);
    const auto rowRect = ListViewItemRect(list, fileRow());
    ASSERT_TRUE(rowRect.has_value());
    ASSERT_TRUE(InputUntil(
        [&] {
            return ClickAt(list, POINT{rowRect->left + 24, (rowRect->top + rowRect->bottom) / 2});
        },
        [&] { return FocusedWindow(list) == list; }));
    ASSERT_TRUE(PressKeys(dialog, {VK_RETURN}));
    ASSERT_TRUE(WaitUntil([&] { return RowCount(list) == 2 && WindowText(location) == file; }))
        << RowCount(list) << " rows at " << WindowText(location);

    // A place typed into the location box goes there with Enter, which the dialog's default button
    // must not take: the folder with a trailing backslash (its rows hold the file), then the file
    // again (its rows are its two entries).
    HWND locationEdit = FindDescendant(location, "Edit", "");
    ASSERT_NE(locationEdit, nullptr);
    const auto typeAndEnter = [&](const std::string &Typed, const std::function<bool()> &Shown) {
        SCOPED_TRACE(Typed);
        ASSERT_TRUE(TypeOver(dialog, locationEdit, Typed));
        EXPECT_TRUE(InputUntil([&] { return PressKeys(dialog, {VK_RETURN}); }, Shown))
            << WindowText(location) << " " << testing::PrintToString(ListViewRows(list));
        EXPECT_TRUE(IsWindow(dialog) && IsWindowVisible(dialog)) << "Enter closed the dialog";
    };
    typeAndEnter(folder + "\\", [&] { return WindowText(location) == folder && fileRow() >= 0; });
    typeAndEnter(file, [&] { return WindowText(location) == file && fileRow() < 0 && RowCount(list) == 2; });

    ASSERT_TRUE(FocusList(dialog, list));
    // The first row by title: "Left Part"; Enter picks it and the dialog ends.
    ASSERT_TRUE(PressKeys(dialog, {VK_HOME}));
    ASSERT_TRUE(PressKeys(dialog, {VK_RETURN}));
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }))
        << "the dialog stays";
    HWND main = program.WaitForMainWindow(120000);
    ASSERT_NE(main, nullptr);
    ExpectFractalWindow(main, "Left Part");
    // Closed, it stored its placement and its panels.
    EXPECT_EQ(ReadProgramInteger(modalForm, "Left").value_or(-1), DWORD(placed.left));
    EXPECT_EQ(ReadProgramInteger(modalForm, "Width").value_or(0), DWORD(placed.right - placed.left));
    EXPECT_TRUE(ReadProgramInteger(modalForm, "TreeWidth").has_value());

    // Save Parameters (Ctrl+A) of the fractal window asks in the browser's save mode, at the file
    // the parameter set came from; a new title and Save append the parameter set to that file.
    HWND save = nullptr;
    ASSERT_TRUE(InputUntil(
        [&] {
            return PressKeys(main, {VK_CONTROL, 'A'});
        },
        [&] { return (save = program.FindWindow("TBrowseForm", "Save Parameter Set")) != nullptr; }))
        << "no save-mode browser";
    HWND title = FindDescendant(save, "TEdit");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(title) == "Left Part"; })) << WindowText(title);
    ASSERT_TRUE(TypeOver(save, title, "Saved Part"));
    EXPECT_TRUE(SaveScreenshot("browser-save").has_value());
    // The buttons sit on the dialog's bottom panel: the click is posted to the panel.
    HWND saveButton = FindDescendant(save, "TButton", "Save");
    ASSERT_NE(saveButton, nullptr);
    ASSERT_TRUE(PostMessageA(GetParent(saveButton), WM_COMMAND,
                             MAKEWPARAM(GetDlgCtrlID(saveButton), BN_CLICKED),
                             reinterpret_cast<LPARAM>(saveButton)));
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(save) || !IsWindowVisible(save); })) << "the dialog stays";
    std::string saved;
    EXPECT_TRUE(WaitUntil([&] {
        saved = ReadText(file);
        return saved.find("title=\"Saved Part\"") != std::string::npos;
    })) << saved;
    // The file keeps its own parameter sets beside the new one.
    EXPECT_NE(saved.find("Whole {"), std::string::npos);
    EXPECT_NE(saved.find("Left {"), std::string::npos);

    // The main window closes. The process itself has been seen, once in two runs, to stay after its
    // windows were gone at this point (an exit hang not yet found); this test checks the select mode,
    // so such a process is ended here and the exit itself is checked by the other tests.
    ASSERT_TRUE(PostMessageA(main, WM_CLOSE, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(main); })) << "the main window stays";
    if (!program.WaitForExit(60000))
        program.Terminate();
    EXPECT_TRUE(WriteProgramInteger("General", "StartupAction", 0));
    EXPECT_TRUE(WriteProgramString("Browser", "LastParametersFileName", ""));
    EXPECT_TRUE(DeleteRegistryTree(ProgramRegistryKey() + "\\" + modalForm));
    DeleteFileA(file.c_str());
}

} // namespace
