// The browser's folder tree after files change, and the location box: the shown folder's node
// keeps its sub-folders and its expand button through every change, opened branches stay open,
// folders not read yet have their expand button; Enter in a modal browser's location box goes
// to the typed place, and in its tree on to the list, and leaves the dialog open.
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
#include "ComCtrls.h"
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

} // namespace
