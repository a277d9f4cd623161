// A list view whose rows can be dragged within the program.
#include "ListViewDrag.h"

void TDragListView::WndProc(TMessage &Message) {
    if (Message.Msg == CN_NOTIFY && reinterpret_cast<NMHDR *>(Message.LParam)->code == LVN_BEGINDRAG) {
        if (Dragging() || Destroying())
            return;
        FDragRow = reinterpret_cast<NMLISTVIEW *>(Message.LParam)->iItem;
        FObjectGiven = false;
        BeginDrag(true);
        // Without an object of the owner's there is nothing to carry: no plain control drag.
        if (Dragging() && !FObjectGiven)
            EndDrag(false);
        return;
    }
    TListView::WndProc(Message);
}

void TDragListView::DoStartDrag(TDragObject *&DragObject) {
    TListView::DoStartDrag(DragObject);
    FObjectGiven = DragObject != nullptr;
}

void TDragListView::DoEndDrag(TObject *Target, int X, int Y) {
    TListView::DoEndDrag(Target, X, Y);
    FDragRow = -1;
}
