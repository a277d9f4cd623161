// A tree view whose nodes can be dragged within the program.
#include "TreeViewDrag.h"

void TDragTreeView::WndProc(TMessage &Message) {
    if (Message.Msg == CN_NOTIFY && reinterpret_cast<NMHDR *>(Message.LParam)->code == TVN_BEGINDRAGA) {
        // A second begin-drag report during a drag, or one while the view is being destroyed, is
        // dropped.
        if (Dragging() || Destroying())
            return;
        // The item's data field carries its TTreeNode, read from the notification's new item.
        FDragNode =
            reinterpret_cast<TTreeNode *>(reinterpret_cast<NMTREEVIEWA *>(Message.LParam)->itemNew.lParam);
        BeginObjectDrag();
        // When OnStartDrag handed over no drag object, no drag is running, so the node is
        // forgotten at once.
        if (!Dragging())
            FDragNode = nullptr;
        return;
    }
    // So DragNode() never reports a node of a window that is gone.
    if (Message.Msg == WM_DESTROY)
        FDragNode = nullptr;
    TTreeView::WndProc(Message);
}

void TDragTreeView::SetDropTarget(TTreeNode *Node) {
    if (!HandleAllocated())
        return;
    HTREEITEM old = TreeView_GetDropHilight(Handle());
    HTREEITEM item = Node ? Node->ItemId() : nullptr;
    TreeView_SelectDropTarget(Handle(), item);
    // Some tree views (Wine's) keep the old node's look when the target is cleared.
    if (old && old != item)
        TreeView_SetItemState(Handle(), old, 0, TVIS_DROPHILITED);
}

bool TDragTreeView::ShowNodeAboveView() {
    if (!HandleAllocated())
        return false;
    HTREEITEM first = TreeView_GetFirstVisible(Handle());
    HTREEITEM above = first ? TreeView_GetPrevVisible(Handle(), first) : nullptr;
    if (!above)
        return false;
    TreeView_EnsureVisible(Handle(), above);
    return true;
}

bool TDragTreeView::ShowNodeBelowView() {
    if (!HandleAllocated())
        return false;
    HTREEITEM item = TreeView_GetFirstVisible(Handle());
    // The last node in view: the visible count counts only fully shown rows.
    const int shown = static_cast<int>(TreeView_GetVisibleCount(Handle()));
    // Steps shown − 1 times from the first row in view: with 10 rows shown, 9 steps reach the
    // tenth. Running out of nodes earlier means every node is already in view.
    for (int i = 1; item && i < shown; ++i) {
        HTREEITEM next = TreeView_GetNextVisible(Handle(), item);
        if (!next)
            return false;
        item = next;
    }
    HTREEITEM below = item ? TreeView_GetNextVisible(Handle(), item) : nullptr;
    if (!below)
        return false;
    TreeView_EnsureVisible(Handle(), below);
    return true;
}

void TDragTreeView::DoEndDrag(TObject *Target, int X, int Y) {
    TTreeView::DoEndDrag(Target, X, Y);
    // Cleared only after the base handling, so end-drag handlers can still read DragNode().
    FDragNode = nullptr;
}
