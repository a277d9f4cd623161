// A list view whose rows can be dragged within the program.
#include "ListViewDrag.h"

void TDragListView::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case CN_NOTIFY:
        if (reinterpret_cast<NMHDR *>(Message.LParam)->code == LVN_BEGINDRAG) {
            if (Dragging() || Destroying())
                return;
            FDragRow = reinterpret_cast<NMLISTVIEW *>(Message.LParam)->iItem;
            BeginObjectDrag();
            return;
        }
        break;
    case WM_LBUTTONDOWN:
        TListView::WndProc(Message);
        // Some list views (Wine's) watch for a drag only while the pointer moves over them, so a
        // quick move off the list would lose it; the list holds the mouse while the button is
        // down, as the system's drag detection does elsewhere.
        if (!Dragging() && HandleAllocated() && GetKeyState(VK_LBUTTON) < 0 && !GetCapture()) {
            SetCapture(Handle());
            FHoldsMouse = true;
        }
        return;
    case WM_LBUTTONUP:
        TListView::WndProc(Message);
        if (FHoldsMouse && !Dragging() && GetCapture() == Handle())
            ReleaseCapture();
        FHoldsMouse = false;
        return;
    case WM_CAPTURECHANGED:
        FHoldsMouse = false;
        break;
    default:
        break;
    }
    TListView::WndProc(Message);
}

void TDragListView::DoEndDrag(TObject *Target, int X, int Y) {
    TListView::DoEndDrag(Target, X, Y);
    FDragRow = -1;
}

void TDragListView::SetDropHighlight(int Row, bool On) {
    if (HandleAllocated() && Row >= 0)
        ListView_SetItemState(Handle(), Row, On ? LVIS_DROPHILITED : 0, LVIS_DROPHILITED);
}

void TDragListView::ScrollBy(int Pixels) {
    if (HandleAllocated())
        ListView_Scroll(Handle(), 0, Pixels);
}
