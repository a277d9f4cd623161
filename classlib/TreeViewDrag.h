// A tree view whose nodes can be dragged within the program, and that shows where a drag would
// drop.
#pragma once

#include "ComCtrls.h"

// The view detects a drag by itself (a node pressed and the pointer moved past the system's drag
// distance) and reports it; that report starts an immediate drag of the class library. OnStartDrag
// decides what is dragged (DragNode() tells which node was pressed): when it hands over no drag
// object, the drag ends at once and nothing is dragged.
class TDragTreeView : public TTreeView {
public:
    // No class name of its own: the window keeps the tree view's class name, which is what
    // accessibility tools and the test driver look for.
    using TTreeView::TTreeView;
    // The node the drag started on; nullptr outside a drag.
    TTreeNode *DragNode() const { return FDragNode; }
    // Shows Node as the place a drop would go (nullptr: none).
    void SetDropTarget(TTreeNode *Node);
    // The node above the first one in view, or below the last one in view, is brought into
    // view; false when there is none.
    bool ShowNodeAboveView();
    bool ShowNodeBelowView();
    void WndProc(TMessage &Message) override;

protected:
    void DoEndDrag(TObject *Target, int X, int Y) override;

private:
    TTreeNode *FDragNode = nullptr;
};
