// The list and tree views that rows and nodes are dragged from: the row or node shown as drop
// target, and the scrolling a drag near an edge asks for.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../WindowTestSupport.h"
#include "ListViewDrag.h"
#include "TreeViewDrag.h"

using namespace window_test;

namespace {

class DragViewsTest : public HostFormTest {};

bool RowDropHighlighted(TListView &View, int Row) {
    return ListView_GetItemState(View.Handle(), Row, LVIS_DROPHILITED) & LVIS_DROPHILITED;
}

int TopRow(TListView &View) {
    return ListView_GetTopIndex(View.Handle());
}

TEST_F(DragViewsTest, AListShowsOneDropRowAndScrollsByPixels) {
    auto *view = new TDragListView(Form);
    view->SetParent(Form);
    view->SetViewStyle(vsReport);
    view->SetBounds(0, 0, 200, 120);
    view->AddColumn("Name", 150);
    for (int i = 0; i < 40; ++i)
        view->AddItem()->SetCaption("Row " + std::to_string(i));
    view->SetDropHighlight(3, true);
    EXPECT_TRUE(RowDropHighlighted(*view, 3));
    EXPECT_FALSE(RowDropHighlighted(*view, 4));
    view->SetDropHighlight(3, false);
    EXPECT_FALSE(RowDropHighlighted(*view, 3));
    view->SetDropHighlight(-1, true); // no row: nothing happens

    RECT row{};
    ListView_GetItemRect(view->Handle(), 0, &row, LVIR_BOUNDS);
    const int height = row.bottom - row.top;
    ASSERT_GT(height, 0);
    view->ScrollBy(4 * height);
    EXPECT_EQ(TopRow(*view), 4);
    view->ScrollBy(-2 * height);
    EXPECT_EQ(TopRow(*view), 2);
    view->ScrollBy(-100 * height);
    EXPECT_EQ(TopRow(*view), 0);
}

bool NodeDropHighlighted(TTreeView &View, TTreeNode *Node) {
    return TreeView_GetItemState(View.Handle(), Node->ItemId(), TVIS_DROPHILITED) & TVIS_DROPHILITED;
}

HTREEITEM FirstVisible(TTreeView &View) {
    return TreeView_GetFirstVisible(View.Handle());
}

TEST_F(DragViewsTest, ATreeShowsItsDropNodeAndBringsTheNodesBeyondItsEdgesIntoView) {
    auto *view = new TDragTreeView(Form);
    view->SetParent(Form);
    view->SetBounds(0, 0, 200, 120);
    TTreeNode *root = view->AddChild(nullptr, "root");
    std::vector<TTreeNode *> nodes;
    for (int i = 0; i < 30; ++i)
        nodes.push_back(view->AddChild(root, "node " + std::to_string(i)));
    root->SetExpanded(true);

    view->SetDropTarget(nodes[2]);
    EXPECT_TRUE(NodeDropHighlighted(*view, nodes[2]));
    view->SetDropTarget(nodes[3]);
    EXPECT_FALSE(NodeDropHighlighted(*view, nodes[2]));
    EXPECT_TRUE(NodeDropHighlighted(*view, nodes[3]));
    view->SetDropTarget(nullptr);
    EXPECT_FALSE(NodeDropHighlighted(*view, nodes[3]));

    // At the top nothing lies above; below the view lies the next node.
    EXPECT_EQ(FirstVisible(*view), root->ItemId());
    EXPECT_FALSE(view->ShowNodeAboveView());
    const int shown = static_cast<int>(TreeView_GetVisibleCount(view->Handle()));
    ASSERT_GT(shown, 1);
    ASSERT_LT(shown, 31);
    EXPECT_TRUE(view->ShowNodeBelowView());
    // The node below the last one in view (node shown - 1) is now the last one in view.
    EXPECT_EQ(FirstVisible(*view), nodes[0]->ItemId());
    EXPECT_TRUE(view->ShowNodeBelowView());
    EXPECT_EQ(FirstVisible(*view), nodes[1]->ItemId());
    EXPECT_TRUE(view->ShowNodeAboveView());
    EXPECT_EQ(FirstVisible(*view), nodes[0]->ItemId());
    EXPECT_TRUE(view->ShowNodeAboveView());
    EXPECT_EQ(FirstVisible(*view), root->ItemId());

    // At the bottom nothing lies below.
    TreeView_EnsureVisible(view->Handle(), nodes.back()->ItemId());
    EXPECT_FALSE(view->ShowNodeBelowView());
}

} // namespace
