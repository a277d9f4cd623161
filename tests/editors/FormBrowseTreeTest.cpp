// The browser's folder tree after files change, and the location box: the shown folder's node
// keeps its sub-folders and its expand button through every change, opened branches stay open,
// folders not read yet have their expand button; Enter in a modal browser's location box goes
// to the typed place, and in its tree on to the list, and leaves the dialog open. The location box
// lists the top node, the drives and the shown place's chain with their indents, goes to an item
// chosen from its drop-down list, and takes the focus when a place is not found.
#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BrowseDrop.h"
#include "BrowseItems.h"
#include "BrowseTestSupport.h"
#include "Buttons.h"
#include "ComCtrls.h"
#include "GenSetup.h"
#include "FormBrowse.h"
#include "Menus.h"
#include "StdCtrls.h"
#include "tests/WindowTestSupport.h"
#include "tests/shell/EditorWindowTestSupport.h"

namespace {

// The texts of the window's items below Node, in the window's order: what the user sees when the
// node is opened. A node without items in the window has no expand button.
std::vector<std::string> WindowChildren(TTreeView &Tree, TTreeNode *Node) {
    std::vector<std::string> texts;
    HTREEITEM item = TreeView_GetChild(Tree.Handle(), Node->ItemId());
    for (; item; item = TreeView_GetNextSibling(Tree.Handle(), item)) {
        char text[MAX_PATH] = {};
        TVITEMA info = {};
        info.mask = TVIF_TEXT;
        info.hItem = item;
        info.pszText = text;
        info.cchTextMax = MAX_PATH;
        SendMessageA(Tree.Handle(), TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&info));
        texts.push_back(text);
    }
    return texts;
}

TTreeNode *ChildNamed(TTreeNode *Node, const std::string &Name) {
    for (int i = 0; i < Node->Count(); ++i)
        if (Node->Item(i)->Text() == Name)
            return Node->Item(i);
    return nullptr;
}

class FormBrowseTreeTest : public TEditorWindowTest<TBrowseManagedFolderTest> {
protected:
    void TearDown() override {
        Browser.reset();
        window_test::PumpPending();
        TBrowseManagedFolderTest::TearDown();
    }
    // A shown select-mode browser of parameter sets at Place.
    void OpenBrowser(const std::string &Place) {
        Browser = TBrowseForm::CreateSelect(nullptr, bkParameters, Place);
        Browser->Show();
        window_test::PumpPending();
    }
    // The tree's node of the shown place.
    TTreeNode *ShownNode() { return Browser->Tree->Selected(); }
    std::unique_ptr<TBrowseForm> Browser;
};

TEST_F(FormBrowseTreeTest, TheShownFolderKeepsItsSubFoldersThroughEveryChange) {
    MakeFolder("Shown\\Empty");
    MakeFolder("Shown\\Open\\Deep");
    MakeFolder("Shown\\Closed\\Inner");
    Put("Shown\\a.opr", "One {\r\n}\r\n");
    Put("Shown\\notes.txt", "not listed");
    OpenBrowser(Root + "Shown");
    ASSERT_TRUE(SameText(Browser->Location(), Root + "Shown")) << Browser->Location();
    TTreeNode *shown = ShownNode();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(WindowChildren(*Browser->Tree, shown), (std::vector<std::string>{"Closed", "Empty", "Open", "a.opr"}));
    // A folder not opened yet shows its expand button; opening it lists its contents.
    TTreeNode *closed = ChildNamed(shown, "Closed");
    ASSERT_NE(closed, nullptr);
    EXPECT_FALSE(WindowChildren(*Browser->Tree, closed).empty()) << "no expand button";
    TTreeNode *open = ChildNamed(shown, "Open");
    ASSERT_NE(open, nullptr);
    open->SetExpanded(true);
    EXPECT_EQ(WindowChildren(*Browser->Tree, open), (std::vector<std::string>{"Deep"}));

    struct TChange {
        const char *What;
        std::function<void()> Make;
        std::vector<std::string> Children;
    };
    const std::string shownFolder = Root + "Shown";
    // Changes from outside reach the browser as other windows report them to the file manager.
    const auto reported = [&](const std::function<void()> &Change) {
        return [&, Change] {
            Change();
            ReportFolderChanged(shownFolder, std::string());
        };
    };
    const std::vector<TChange> changes = {
        {"new file from the browser", [&] { Browser->NewFile("New Parameter File.opr"); },
         {"Closed", "Empty", "Open", "a.opr", "New Parameter File.opr"}},
        {"new folder from the browser", [&] { Browser->NewFolder(); },
         {"Closed", "Empty", "New Folder", "Open", "a.opr", "New Parameter File.opr"}},
        {"file renamed outside",
         reported([&] { MoveFileA((Root + "Shown\\a.opr").c_str(), (Root + "Shown\\b.opr").c_str()); }),
         {"Closed", "Empty", "New Folder", "Open", "b.opr", "New Parameter File.opr"}},
        {"file deleted outside", reported([&] { DeleteFileA((Root + "Shown\\b.opr").c_str()); }),
         {"Closed", "Empty", "New Folder", "Open", "New Parameter File.opr"}},
        {"folder made outside", reported([&] { MakeFolder("Shown\\Added"); }),
         {"Added", "Closed", "Empty", "New Folder", "Open", "New Parameter File.opr"}},
        {"folder removed outside", reported([&] { RemoveDirectoryA((Root + "Shown\\Empty").c_str()); }),
         {"Added", "Closed", "New Folder", "Open", "New Parameter File.opr"}},
        {"folder made outside unreported, then View > Refresh",
         [&] {
             MakeFolder("Shown\\Later");
             TMenuItem *refresh = nullptr;
             for (int i = 0; i < Browser->ViewMenu->Count() && !refresh; ++i)
                 if ((*Browser->ViewMenu)[i]->Caption() == "&Refresh")
                     refresh = (*Browser->ViewMenu)[i];
             ASSERT_NE(refresh, nullptr);
             refresh->Click();
         },
         {"Added", "Closed", "Later", "New Folder", "Open", "New Parameter File.opr"}},
    };
    for (const TChange &change : changes) {
        SCOPED_TRACE(change.What);
        change.Make();
        window_test::PumpPending();
        EXPECT_TRUE(SameText(Browser->Location(), shownFolder)) << Browser->Location();
        shown = ShownNode();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(SameText(shown->Text(), "Shown"));
        EXPECT_EQ(WindowChildren(*Browser->Tree, shown), change.Children);
        // The opened branch stays open with its contents; the unopened one keeps its button.
        open = ChildNamed(shown, "Open");
        ASSERT_NE(open, nullptr);
        EXPECT_TRUE(open->Expanded());
        EXPECT_EQ(WindowChildren(*Browser->Tree, open), (std::vector<std::string>{"Deep"}));
        closed = ChildNamed(shown, "Closed");
        ASSERT_NE(closed, nullptr);
        EXPECT_FALSE(WindowChildren(*Browser->Tree, closed).empty()) << "no expand button";
    }

    // A shown folder whose last sub-folder goes has no expand button.
    Browser->SetLocation(Root + "Shown\\Open");
    ASSERT_TRUE(SameText(Browser->Location(), Root + "Shown\\Open")) << Browser->Location();
    RemoveDirectoryA((Root + "Shown\\Open\\Deep").c_str());
    ReportFolderChanged(Root + "Shown\\Open", std::string());
    window_test::PumpPending();
    shown = ShownNode();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->Text(), "Open");
    EXPECT_TRUE(WindowChildren(*Browser->Tree, shown).empty());
}

TEST_F(FormBrowseTreeTest, InAModalBrowserEnterGoesToTheTypedPlaceAndFromTheTreeToTheList) {
    MakeFolder("Start");
    MakeFolder("Target Folder\\Sub");
    Put("Target Folder\\Sets.opr", "One {\r\n}\r\nTwo {\r\n}\r\n");
    OpenBrowser(Root + "Start");
    ASSERT_TRUE(SameText(Browser->Location(), Root + "Start")) << Browser->Location();
    const std::string target = Root + "Target Folder";
    struct TCase {
        std::string Typed, Location;
        std::uint8_t Content;
        std::vector<std::string> Rows;
    };
    const std::vector<TCase> cases = {
        {target, target, bcFolder, {"Sub", "Sets.opr"}},
        {Root + "Start\\", Root + "Start", bcFolder, {}},
        {UpperCase(target + "\\sub"), target + "\\Sub", bcFolder, {}},
        {"  " + target + "\\Sets.opr ", target + "\\Sets.opr", bcParameters, {"One", "Two"}},
        {target + "\\", target, bcFolder, {"Sub", "Sets.opr"}},
        {Root + "Start", Root + "Start", bcFolder, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Typed);
        Browser->LocationInput->SetFocus();
        const HWND edit = Browser->LocationInput->EditHandle();
        ASSERT_NE(edit, nullptr);
        ASSERT_EQ(GetFocus(), edit);
        SetWindowTextA(edit, c.Typed.c_str());
        // The key as the keyboard brings it: through the message loop, where the dialog's keys are
        // offered to the window before the box sees them.
        PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
        PostMessageA(edit, WM_KEYUP, VK_RETURN, 0xC0000001);
        window_test::PumpPending();
        EXPECT_EQ(Browser->ModalResult(), 0) << "the dialog's default button took Enter";
        EXPECT_TRUE(SameText(Browser->Location(), c.Location)) << Browser->Location();
        EXPECT_EQ(Browser->Location().substr(Root.size()), c.Location.substr(Root.size()))
            << "the on-disk letter case";
        EXPECT_EQ(Browser->Content(), c.Content);
        EXPECT_EQ(Browser->LocationInput->Text(), Browser->Location());
        std::vector<std::string> rows;
        for (int i = 0; i < Browser->Items().Count(); ++i)
            rows.push_back(Browser->Items().Item(i).Caption);
        EXPECT_EQ(rows, c.Rows);
    }

    // Enter in the tree moves on to the list; the dialog stays.
    Browser->Tree->SetFocus();
    ASSERT_EQ(GetFocus(), Browser->Tree->Handle());
    PostMessageA(Browser->Tree->Handle(), WM_KEYDOWN, VK_RETURN, 1);
    PostMessageA(Browser->Tree->Handle(), WM_KEYUP, VK_RETURN, 0xC0000001);
    window_test::PumpPending();
    EXPECT_EQ(GetFocus(), Browser->List->Handle());
    EXPECT_EQ(Browser->ModalResult(), 0) << "the dialog's default button took Enter";
}

// The location box's items as the user sees them: text and indent, and the node each carries.
struct TLocationItem {
    std::string Text;
    int Indent;
};

std::vector<TLocationItem> LocationItems(TBrowseForm &Browser) {
    std::vector<TLocationItem> items;
    for (int i = 0; i < Browser.LocationInput->Items().Count(); ++i)
        items.push_back({Browser.LocationInput->Items().Strings(i), Browser.LocationIndent(i)});
    return items;
}

// The expected items for Place (a full path "X:\...", or empty for My Computer): "My Computer",
// one "X:\" per drive of the machine, and after the place's drive each folder down to the place,
// 10 pixels further in per level.
std::vector<TLocationItem> ExpectedComputerItems(const std::string &Place) {
    std::vector<TLocationItem> items = {{"My Computer", 0}};
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i)))
            continue;
        const std::string drive = std::string(1, char('A' + i)) + ":\\";
        items.push_back({drive, 10});
        if (Place.empty() || toupper(static_cast<unsigned char>(Place[0])) != 'A' + i)
            continue;
        int indent = 10;
        for (std::size_t end = Place.find('\\', 3);; end = Place.find('\\', end + 1)) {
            indent += 10;
            items.push_back({Place.substr(0, end), indent});
            if (end == std::string::npos)
                break;
        }
    }
    return items;
}

// Texts compared as the file system does; below Root (made by the test) in the exact letter case.
void ExpectSameItems(const std::vector<TLocationItem> &Actual, const std::vector<TLocationItem> &Expected,
                     const std::string &Root) {
    ASSERT_EQ(Actual.size(), Expected.size());
    for (std::size_t i = 0; i < Actual.size(); ++i) {
        SCOPED_TRACE(Expected[i].Text);
        EXPECT_TRUE(SameText(Actual[i].Text, Expected[i].Text)) << Actual[i].Text;
        if (Expected[i].Text.size() > Root.size()) {
            EXPECT_EQ(Actual[i].Text.substr(Root.size()), Expected[i].Text.substr(Root.size()));
        }
        EXPECT_EQ(Actual[i].Indent, Expected[i].Indent);
    }
}

// Each item carries its tree node: the top node, a drive, or the node named as the item's last
// folder.
void ExpectItemNodes(TBrowseForm &Browser) {
    TStrings &items = Browser.LocationInput->Items();
    for (int i = 0; i < items.Count(); ++i) {
        SCOPED_TRACE(items.Strings(i));
        auto *node = dynamic_cast<TTreeNode *>(items.Objects(i));
        ASSERT_NE(node, nullptr);
        if (i == 0) {
            EXPECT_EQ(node->Parent(), nullptr);
        } else if (!IsDrive(node->ImageIndex())) {
            const std::string &text = items.Strings(i);
            EXPECT_TRUE(SameText(node->Text(), text.substr(text.rfind('\\') + 1))) << node->Text();
        }
    }
}

// A text typed or chosen in the location box and the place it shows (empty: My Computer).
struct TPlaceCase {
    std::string Text, Place;
};

TEST_F(FormBrowseTreeTest, TheLocationBoxListsTheDrivesAndTheShownPlacesChain) {
    MakeFolder("Loc\\Inner\\Deep");
    Put("Loc\\Sets.opr", "One {\r\n}\r\n");
    OpenBrowser(Root + "Loc");
    const std::vector<TPlaceCase> cases = {
        {Root + "Loc", Root + "Loc"},
        {Root + "loc\\INNER\\deep", Root + "Loc\\Inner\\Deep"},
        {Root + "Loc\\Sets.opr", Root + "Loc\\Sets.opr"},
        {"My Computer", ""},
        {Root + "Loc\\Inner", Root + "Loc\\Inner"},
    };
    for (const TPlaceCase &c : cases) {
        SCOPED_TRACE(c.Text);
        Browser->SetLocation(c.Text);
        window_test::PumpPending();
        const std::vector<TLocationItem> expected = ExpectedComputerItems(c.Place);
        ExpectSameItems(LocationItems(*Browser), expected, Root);
        ExpectItemNodes(*Browser);
        // The shown place's item is selected and is the location.
        const int selected = Browser->LocationInput->ItemIndex();
        ASSERT_GE(selected, 0);
        EXPECT_EQ(Browser->LocationInput->Items().Objects(selected), Browser->Tree->Selected());
        EXPECT_EQ(Browser->Location(), Browser->LocationInput->Items().Strings(selected));
        EXPECT_EQ(Browser->LocationInput->Text(), Browser->Location());
        if (c.Place.empty()) {
            EXPECT_EQ(selected, 0);
        } else {
            EXPECT_TRUE(SameText(Browser->Location(), c.Place)) << Browser->Location();
            EXPECT_EQ(Browser->Location().substr(Root.size()), c.Place.substr(Root.size()));
        }
        // Up only below the top node.
        ASSERT_NE(Browser->UpButton, nullptr);
        EXPECT_EQ(Browser->UpButton->Enabled(), !c.Place.empty());
    }
}

TEST_F(FormBrowseTreeTest, InLibraryOnlyTheLocationBoxStartsWithTheLibraryFolder) {
    ASSERT_NE(ConfigManager(), nullptr);
    // The parameter library is a folder of the test while the browser is open.
    struct TRestore {
        std::string &Folder;
        const std::string Stored;
        ~TRestore() { Folder = Stored; }
    } restore{ConfigManager()->Folder->Parameter, ConfigManager()->Folder->Parameter};
    restore.Folder = Root + "Lib\\";
    MakeFolder("Lib\\Sub\\Deeper");
    OpenBrowser(Root + "Lib\\Sub\\Deeper");
    if (!Browser->LibraryOnly()) {
        Browser->SetLibraryOnly(true);
        Browser->SetLocation(Root + "Lib\\Sub\\Deeper");
    }
    ASSERT_TRUE(Browser->LibraryOnly());
    window_test::PumpPending();
    ExpectSameItems(LocationItems(*Browser),
                    {{Root + "Lib", 0}, {Root + "Lib\\Sub", 20}, {Root + "Lib\\Sub\\Deeper", 30}}, Root);
    ExpectItemNodes(*Browser);
    EXPECT_EQ(Browser->LocationInput->ItemIndex(), 2);
    EXPECT_TRUE(Browser->UpButton->Enabled());

    // The Library node's place is the library folder, selected as the first item.
    Browser->SetLocation("Library");
    window_test::PumpPending();
    ExpectSameItems(LocationItems(*Browser), {{Root + "Lib", 0}}, Root);
    EXPECT_EQ(Browser->LocationInput->ItemIndex(), 0);
    EXPECT_TRUE(SameText(Browser->Location(), Root + "Lib")) << Browser->Location();
    EXPECT_EQ(Browser->LocationInput->Text(), Browser->Location());
    EXPECT_FALSE(Browser->UpButton->Enabled());
}

TEST_F(FormBrowseTreeTest, AnItemChosenFromTheDropDownListIsShown) {
    MakeFolder("Pick\\Inner\\Deep");
    OpenBrowser(Root + "Pick\\Inner\\Deep");
    // Up the shown chain, then to the top item.
    const std::vector<TPlaceCase> cases = {
        {Root + "Pick\\Inner", Root + "Pick\\Inner"},
        {Root + "Pick", Root + "Pick"},
        {"My Computer", ""},
    };
    for (const TPlaceCase &c : cases) {
        SCOPED_TRACE(c.Text);
        TStrings &items = Browser->LocationInput->Items();
        int index = -1;
        for (int i = 0; i < items.Count() && index < 0; ++i)
            if (SameText(items.Strings(i), c.Text))
                index = i;
        ASSERT_GE(index, 0) << "no such item";
        // The user opens the list and clicks the item.
        Browser->LocationInput->SetFocus();
        Browser->LocationInput->SetDroppedDown(true);
        window_test::PumpPending();
        ASSERT_TRUE(Browser->LocationInput->DroppedDown());
        const HWND list = Browser->LocationInput->ListHandle();
        ASSERT_NE(list, nullptr);
        RECT rect = {};
        ASSERT_NE(SendMessageA(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rect)), LB_ERR);
        const LPARAM point = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        SendMessageA(list, WM_MOUSEMOVE, 0, point);
        SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, point);
        SendMessageA(list, WM_LBUTTONUP, 0, point);
        window_test::PumpPending();
        EXPECT_FALSE(Browser->LocationInput->DroppedDown());
        if (c.Place.empty()) {
            EXPECT_EQ(Browser->Location(), "My Computer");
            EXPECT_EQ(Browser->Content(), bcDrives);
        } else {
            EXPECT_TRUE(SameText(Browser->Location(), c.Place)) << Browser->Location();
            EXPECT_EQ(Browser->Content(), bcFolder);
        }
        EXPECT_EQ(Browser->LocationInput->Text(), Browser->Location());
        EXPECT_EQ(Browser->LocationInput->Items().Objects(Browser->LocationInput->ItemIndex()),
                  Browser->Tree->Selected());
    }
}

TEST_F(FormBrowseTreeTest, APlaceNotFoundPutsTheFocusInTheLocationBox) {
    MakeFolder("Here");
    OpenBrowser(Root + "Here");
    char missingDrive = 0;
    for (int i = 25; i >= 0 && !missingDrive; --i)
        if (!(GetLogicalDrives() & (1u << i)))
            missingDrive = char('A' + i);
    ASSERT_NE(missingDrive, 0);
    const std::vector<std::string> places = {Root + "Here\\Missing\\Below",
                                             std::string(1, missingDrive) + ":\\x", "C:", "nowhere"};
    for (const std::string &place : places) {
        SCOPED_TRACE(place);
        Browser->Tree->SetFocus();
        ASSERT_EQ(GetFocus(), Browser->Tree->Handle());
        try {
            Browser->SetLocation(place);
            ADD_FAILURE() << "no error";
        } catch (const EBrowseException &e) {
            EXPECT_EQ(e.Message(),
                      "Cannot find the file or folder '" + place + "'.\rMake sure the path is correct.");
        }
        window_test::PumpPending();
        EXPECT_EQ(GetFocus(), Browser->LocationInput->EditHandle());
        // The place shown before stays.
        EXPECT_TRUE(SameText(Browser->Location(), Root + "Here")) << Browser->Location();
    }
}

} // namespace
