// A list view whose rows can be dragged within the program.
#pragma once

#include "ComCtrls.h"

// The view detects a drag by itself (a row pressed and the pointer moved past the system's drag
// distance) and reports it; that report starts an immediate drag of the class library, so the
// view keeps its own selection behaviour for plain clicks. While the left button is held the
// list keeps the mouse, so that a quick move off the list still starts the drag. OnStartDrag decides what is
// dragged: when it hands over no drag object, the drag ends at once and nothing is dragged.
class TDragListView : public TListView {
public:
    // No class name of its own: the window keeps the list view's class name, which is what
    // accessibility tools and the test driver look for.
    using TListView::TListView;
    // The row the drag started on; -1 outside a drag.
    int DragRow() const { return FDragRow; }
    // Shows or hides Row as the place a drop would go.
    void SetDropHighlight(int Row, bool On);
    // Scrolls the rows by Pixels (negative: up).
    void ScrollBy(int Pixels);
    void WndProc(TMessage &Message) override;

protected:
    void DoEndDrag(TObject *Target, int X, int Y) override;

private:
    // The list took the mouse at a press and gives it back at the release.
    bool FHoldsMouse = false;
    int FDragRow = -1;
};
