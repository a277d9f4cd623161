// Status bar, list view, tree view, page control, rich edit and up-down.
#include "ComCtrls.h"

#include <richedit.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>

#include "Forms.h"

// =============================================================================================
// TStatusBar

TStatusBar::TStatusBar(TComponent *AOwner) : TWinControl(AOwner), FCanvas(std::make_unique<TCanvas>()) {
    // Docks to the bottom of its parent by default, and the brush takes the face color so that it
    // matches the bar's color.
    FAlign = alBottom;
    FHeight = 19;
    FWidth = 200;
    FColor = clBtnFace;
    FBrush->SetColor(FColor);
    // The bar shows its panels' texts or the simple text, so the caption flag is dropped.
    FControlStyle &= ~csSetCaption;
}

void TStatusBar::CreateParams(TCreateParams &Params) {
    TWinControl::CreateParams(Params);
    // CCS_NOPARENTALIGN, CCS_NORESIZE and CCS_NOMOVEY stop the common control from placing and
    // sizing itself at its parent's bottom, so the framework's Align and bounds decide where it
    // goes. The size grip is a window style read only here, which is why SetSizeGrip needs a new
    // window.
    Params.SystemClassName = STATUSCLASSNAMEA;
    Params.Style |= CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NOMOVEY | (FSizeGrip ? SBARS_SIZEGRIP : 0);
}

// Panels live in FPanels and reach the window only while it has a handle, so a newly created
// window is given all of them at once.
void TStatusBar::CreateWnd() {
    TWinControl::CreateWnd();
    UpdatePanels();
}

// The new panel is appended, so the returned index is always the last one.
int TStatusBar::AddPanel(const std::string &Text, int Width, TStatusPanelStyle Style) {
    TStatusPanel panel;
    panel.Text = Text;
    panel.Width = Width;
    panel.Style = Style;
    FPanels.push_back(panel);
    UpdatePanels();
    return PanelCount() - 1;
}

void TStatusBar::DeletePanel(int Index) {
    if (Index < 0 || Index >= PanelCount())
        RaiseListIndexError(Index);
    FPanels.erase(FPanels.begin() + Index);
    UpdatePanels();
}

void TStatusBar::ClearPanels() {
    FPanels.clear();
    UpdatePanels();
}

// Only the call that brings the count down to zero pushes the panels. Extra calls made while the
// count is already zero do nothing, so the count never goes negative.
void TStatusBar::EndUpdate() {
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        UpdatePanels();
}

// Pushes every panel to the window again, whichever one changed; while there is no handle, or an
// update is open, nothing is sent.
void TStatusBar::UpdatePanels() {
    if (!FHandle || FUpdateCount > 0)
        return;
    // With no panels, or in simple mode, the whole bar shows FSimpleText. 255 is the part index
    // the status control uses for its simple-mode text.
    if (FSimplePanel || FPanels.empty()) {
        SendMessageA(FHandle, SB_SIMPLE, TRUE, 0);
        SendMessageA(FHandle, SB_SETTEXTA, 255 | SBT_NOBORDERS,
                     reinterpret_cast<LPARAM>(FSimpleText.c_str()));
        return;
    }
    SendMessageA(FHandle, SB_SIMPLE, FALSE, 0);
    // SB_SETPARTS takes the right edge of each part, not its width. For widths 100, 50 and 80 the
    // edges are 100, 150 and -1. The -1 stretches the last part to the bar's right end, so the
    // last panel's Width is never used.
    std::vector<int> edges;
    int right = 0;
    for (size_t i = 0; i < FPanels.size(); ++i) {
        right += FPanels[i].Width;
        edges.push_back(i + 1 == FPanels.size() ? -1 : right);
    }
    SendMessageA(FHandle, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
    for (size_t i = 0; i < FPanels.size(); ++i) {
        const TStatusPanel &panel = FPanels[i];
        // The low byte of the flags carries the part index; a panel without a bevel adds
        // SBT_NOBORDERS.
        const WPARAM flags = i | (panel.Bevel ? 0 : SBT_NOBORDERS);
        if (panel.Style == psOwnerDraw) {
            // For owner-drawn parts the index is passed as the item data, and the window reports
            // the part back through CN_DRAWITEM for painting.
            SendMessageA(FHandle, SB_SETTEXTA, flags | SBT_OWNERDRAW, static_cast<LPARAM>(i));
        } else {
            // In the status control's text, one leading tab centers it and two tabs right-align
            // it.
            std::string text = panel.Alignment == taCenter         ? "\t" + panel.Text
                               : panel.Alignment == taRightJustify ? "\t\t" + panel.Text
                                                                   : panel.Text;
            SendMessageA(FHandle, SB_SETTEXTA, flags, reinterpret_cast<LPARAM>(text.c_str()));
        }
    }
}

// Changing one text resends every panel through UpdatePanels.
void TStatusBar::SetPanelText(int Index, const std::string &Text) {
    Panels(Index).Text = Text;
    UpdatePanels();
}

// Gives an all-zero rectangle while there is no window.
RECT TStatusBar::PanelRect(int Index) {
    RECT r = {0, 0, 0, 0};
    if (FHandle)
        SendMessageA(FHandle, SB_GETRECT, Index, reinterpret_cast<LPARAM>(&r));
    return r;
}

// Marks only the given area for repainting, not the panel's whole rectangle. FALSE leaves the
// background unerased.
void TStatusBar::InvalidatePanel(int Index, const RECT &Area) {
    if (FHandle && Index >= 0 && Index < PanelCount())
        InvalidateRect(FHandle, &Area, FALSE);
}

void TStatusBar::SetSimplePanel(bool Value) {
    if (Value != FSimplePanel) {
        FSimplePanel = Value;
        UpdatePanels();
    }
}

void TStatusBar::SetSimpleText(const std::string &Value) {
    FSimpleText = Value;
    UpdatePanels();
}

void TStatusBar::SetSizeGrip(bool Value) {
    RecreateOnChange(FSizeGrip, Value);
}

// Without an OnDrawPanel handler, the panel is just filled with the canvas brush.
void TStatusBar::DrawPanel(int Panel, RECT Rect) {
    if (OnDrawPanel.Assigned())
        OnDrawPanel(this, Panel, Rect);
    else
        FCanvas->FillRect(Rect);
}

// CN_DRAWITEM is the reflected draw request for owner-drawn parts. DrawOwnerItem prepares the
// canvas with the bar's font and color, then has DrawPanel paint the part whose index and
// rectangle the window supplied. Returning 1 reports the item as drawn.
void TStatusBar::WndProc(TMessage &Message) {
    if (Message.Msg == CN_DRAWITEM) {
        auto *item = reinterpret_cast<DRAWITEMSTRUCT *>(Message.LParam);
        DrawOwnerItem(*FCanvas, *FFont, FColor, *item, false,
                      [&] { DrawPanel(static_cast<int>(item->itemID), item->rcItem); });
        Message.Result = 1;
        return;
    }
    TWinControl::WndProc(Message);
}

// =============================================================================================
// TListItem, TListView

// An owner-data view's item is the one OnData fills while the view asks for a row (often while
// it paints): redrawing the row from there would ask for another paint, without end.
void TListItem::SetCaption(const std::string &Value) {
    FCaption = Value;
    if (!FOwner.OwnerData())
        FOwner.UpdateItems(FIndex, FIndex);
}

// The image index follows the same rule as the caption: an owner-data view is never redrawn from
// here.
void TListItem::SetImageIndex(int Value) {
    FImageIndex = Value;
    if (!FOwner.OwnerData())
        FOwner.UpdateItems(FIndex, FIndex);
}

// Reads false while the view has no window, since selection is kept only by the window.
bool TListItem::Selected() {
    return FOwner.HandleAllocated() && ListView_GetItemState(FOwner.Handle(), FIndex, LVIS_SELECTED) != 0;
}

void TListItem::SetSelected(bool Value) {
    ListView_SetItemState(FOwner.Handle(), FIndex, Value ? LVIS_SELECTED : 0, LVIS_SELECTED);
}

bool TListItem::Focused() {
    return FOwner.HandleAllocated() && ListView_GetItemState(FOwner.Handle(), FIndex, LVIS_FOCUSED) != 0;
}

void TListItem::SetFocused(bool Value) {
    ListView_SetItemState(FOwner.Handle(), FIndex, Value ? LVIS_FOCUSED : 0, LVIS_FOCUSED);
}

// Starts the window's own label editor. The window then sends LVN_BEGINLABELEDITA, where WndProc
// lets OnEditing refuse the edit.
void TListItem::EditCaption() {
    FOwner.SetFocus();
    SendMessageA(FOwner.Handle(), LVM_EDITLABELA, FIndex, 0);
}

TListView::TListView(TComponent *AOwner) : TWinControl(AOwner) {
    FWidth = 250;
    FHeight = 150;
    UseInputStyle();
}

// Marking the view as destroying before the handle goes keeps the item-change notices sent during
// teardown from raising OnSelectItem and OnChange in WndProc.
TListView::~TListView() {
    SetDestroying();
    DestroyHandle();
}

void TListView::CreateParams(TCreateParams &Params) {
    TWinControl::CreateParams(Params);
    Params.SystemClassName = WC_LISTVIEWA;
    // FViewStyle indexes this table, so the order of TViewStyle must stay icon, small icon, list,
    // report.
    static const DWORD views[] = {LVS_ICON, LVS_SMALLICON, LVS_LIST, LVS_REPORT};
    // LVS_SHAREIMAGELISTS keeps the window from destroying the image lists, which belong to their
    // TImageList objects. Each option that is off adds its inverse style: a read-only view drops
    // label editing, and so on.
    Params.Style |= views[FViewStyle] | LVS_SHAREIMAGELISTS | (FOwnerData ? LVS_OWNERDATA : 0) |
                    (FReadOnly ? 0 : LVS_EDITLABELS) | (FMultiSelect ? 0 : LVS_SINGLESEL) |
                    (FHideSelection ? 0 : LVS_SHOWSELALWAYS) | (FShowColumnHeaders ? 0 : LVS_NOCOLUMNHEADER);
    Params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TListView::CreateWnd() {
    TWinControl::CreateWnd();
    // Full-row select is an extended style and cannot be set through CreateParams, so it is
    // applied once the window exists.
    if (FRowSelect)
        ListView_SetExtendedListViewStyleEx(FHandle, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    if (FSmallImages)
        ListView_SetImageList(FHandle, FSmallImages->Handle(), LVSIL_SMALL);
    if (FLargeImages)
        ListView_SetImageList(FHandle, FLargeImages->Handle(), LVSIL_NORMAL);
    ListView_SetBkColor(FHandle, ColorToRGB(FColor));
    ListView_SetTextBkColor(FHandle, ColorToRGB(FColor));
    UpdateColumns();
    // An owner-data window is told only how many rows there are; each row is asked for later
    // through LVN_GETDISPINFOA, which OnData fills. Otherwise every stored item is inserted again,
    // in order.
    if (FOwnerData) {
        ListView_SetItemCountEx(FHandle, FOwnerDataCount, LVSICF_NOINVALIDATEALL);
    } else {
        for (size_t i = 0; i < FItems.size(); ++i)
            InsertWindowItem(static_cast<int>(i));
    }
    // Restores the selection DestroyWnd saved, so a recreated window keeps its selected row when
    // that row still exists.
    if (FSavedIndex >= 0 && FSavedIndex < ItemCount())
        SetItemIndex(FSavedIndex);
}

void TListView::DestroyWnd() {
    // The selection lives in the window, so it is read before the window is destroyed.
    FSavedIndex = ItemIndex();
    TWinControl::DestroyWnd();
}

// Text and image are given as callbacks, so the window stores neither and asks WndProc for them on
// each paint. lParam points back to the TListItem.
void TListView::InsertWindowItem(int Index) {
    LVITEMA item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = Index;
    item.pszText = LPSTR_TEXTCALLBACKA;
    item.iImage = I_IMAGECALLBACK;
    item.lParam = reinterpret_cast<LPARAM>(FItems[Index].get());
    SendMessageA(FHandle, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

void TListView::SetViewStyle(TViewStyle Value) {
    RecreateOnChange(FViewStyle, Value);
}

// The two modes keep rows in different places, so switching drops all items and the count.
// LVS_OWNERDATA is a creation style, so the window is recreated.
void TListView::SetOwnerData(bool Value) {
    if (Value != FOwnerData) {
        FItems.clear();
        FOwnerDataCount = 0;
        FOwnerData = Value;
        RecreateWnd();
    }
}

void TListView::SetReadOnly(bool Value) {
    RecreateOnChange(FReadOnly, Value);
}

void TListView::SetShowColumnHeaders(bool Value) {
    RecreateOnChange(FShowColumnHeaders, Value);
}

void TListView::SetMultiSelect(bool Value) {
    RecreateOnChange(FMultiSelect, Value);
}

// Applied at once to a live window. Without a window it is stored for CreateWnd.
void TListView::SetRowSelect(bool Value) {
    FRowSelect = Value;
    if (FHandle)
        ListView_SetExtendedListViewStyleEx(FHandle, LVS_EX_FULLROWSELECT, Value ? LVS_EX_FULLROWSELECT : 0);
}

void TListView::SetHideSelection(bool Value) {
    RecreateOnChange(FHideSelection, Value);
}

// A null list detaches the image list from the window.
void TListView::SetSmallImages(TImageList *Value) {
    FSmallImages = Value;
    if (FHandle)
        ListView_SetImageList(FHandle, Value ? Value->Handle() : nullptr, LVSIL_SMALL);
}

void TListView::SetLargeImages(TImageList *Value) {
    FLargeImages = Value;
    if (FHandle)
        ListView_SetImageList(FHandle, Value ? Value->Handle() : nullptr, LVSIL_NORMAL);
}

int TListView::AddColumn(const std::string &Caption, int Width) {
    TListColumn column;
    column.Caption = Caption;
    column.Width = Width;
    FColumns.push_back(column);
    UpdateColumns();
    return ColumnCount() - 1;
}

// Makes the window's columns match FColumns. Columns the window already has are updated, missing
// ones are inserted, and surplus ones are deleted from the end backwards so that the indices still
// to be deleted stay valid. For example, with 3 columns in the window and 2 in FColumns, columns 0
// and 1 are set and column 2 is deleted.
void TListView::UpdateColumns() {
    if (!FHandle)
        return;
    HWND header = ListView_GetHeader(FHandle);
    int existing = header ? Header_GetItemCount(header) : 0;
    // Indexed by the column's Alignment, whose values must run left, right, center in that order.
    static const int formats[] = {LVCFMT_LEFT, LVCFMT_RIGHT, LVCFMT_CENTER};
    for (int i = 0; i < ColumnCount(); ++i) {
        TListColumn &c = FColumns[i];
        LVCOLUMNA column = {};
        // A column without an image must not name one: -1 is the callback value to the header,
        // which then shows the list's first small image.
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | (c.ImageIndex >= 0 ? LVCF_IMAGE : 0);
        column.fmt = formats[c.Alignment] | (c.ImageIndex >= 0 ? LVCFMT_IMAGE : 0);
        column.cx = c.Width;
        // The pointer into the caption is only needed for the duration of the Perform call below.
        column.pszText = c.Caption.data();
        column.iImage = c.ImageIndex;
        // Through the control's own handling, which descendants may adjust.
        Perform(i < existing ? LVM_SETCOLUMNA : LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
    }
    for (int i = existing - 1; i >= ColumnCount(); --i)
        ListView_DeleteColumn(FHandle, i);
}

// The user can drag column widths, so a live window's width is read back and stored first. An
// index out of range makes at() throw.
int TListView::ColumnWidth(int Index) {
    if (FHandle && Index >= 0 && Index < ColumnCount())
        FColumns[Index].Width = ListView_GetColumnWidth(FHandle, Index);
    return FColumns.at(Index).Width;
}

int TListView::ItemCount() {
    return FOwnerData ? FOwnerDataCount : static_cast<int>(FItems.size());
}

// A negative count becomes 0. The count reaches the window only in owner-data mode;
// LVSICF_NOSCROLL keeps the scroll position.
void TListView::SetItemCount(int Value) {
    FOwnerDataCount = std::max(0, Value);
    if (FHandle && FOwnerData)
        ListView_SetItemCountEx(FHandle, FOwnerDataCount, LVSICF_NOSCROLL);
}

TListItem *TListView::AddItem() {
    if (FOwnerData)
        throw Exception("Items of an owner-data list view come from OnData");
    auto item = std::make_unique<TListItem>(*this);
    // Each item knows its own position. DeleteItem renumbers the items that follow it, so the
    // positions stay equal to the vector indices.
    item->FIndex = static_cast<int>(FItems.size());
    FItems.push_back(std::move(item));
    if (FHandle)
        InsertWindowItem(static_cast<int>(FItems.size()) - 1);
    return FItems.back().get();
}

// In owner-data mode the item returned is the one shared item, refilled by each ItemForIndex call.
// A pointer kept from it describes the row only until the next call.
TListItem *TListView::Items(int Index) {
    if (Index < 0 || Index >= ItemCount())
        RaiseListIndexError(Index);
    return ItemForIndex(Index);
}

void TListView::Renumber(int From) {
    for (size_t i = From; i < FItems.size(); ++i)
        FItems[i]->FIndex = static_cast<int>(i);
}

// Owner-data rows cannot be deleted one by one. The window's row is removed first; then the item
// is erased and the items after it are renumbered.
void TListView::DeleteItem(int Index) {
    if (FOwnerData || Index < 0 || Index >= static_cast<int>(FItems.size()))
        RaiseListIndexError(Index);
    if (FHandle)
        ListView_DeleteItem(FHandle, Index);
    FItems.erase(FItems.begin() + Index);
    Renumber(Index);
}

// Clears both the stored items and the owner-data count, so ItemCount gives 0 in either mode.
void TListView::ClearItems() {
    if (FHandle)
        ListView_DeleteAllItems(FHandle);
    FItems.clear();
    FOwnerDataCount = 0;
}

// These calls do not nest: each EndUpdate turns drawing back on, whatever other BeginUpdate calls
// are still open.
void TListView::BeginUpdate() {
    if (FHandle)
        SendMessageA(FHandle, WM_SETREDRAW, FALSE, 0);
}

void TListView::EndUpdate() {
    if (FHandle) {
        SendMessageA(FHandle, WM_SETREDRAW, TRUE, 0);
        // Drawing skipped while redraw was off is made up for by repainting the whole view.
        Invalidate();
    }
}

// In normal mode an index out of range gives null. In owner-data mode there is no range check: one
// item is reset and handed to OnData to fill for the asked index.
TListItem *TListView::ItemForIndex(int Index) {
    if (!FOwnerData)
        return Index >= 0 && Index < static_cast<int>(FItems.size()) ? FItems[Index].get() : nullptr;
    if (!FTempItem)
        FTempItem = std::make_unique<TListItem>(*this);
    FTempItem->FCaption.clear();
    FTempItem->FSubItems.Clear();
    FTempItem->FImageIndex = -1;
    FTempItem->FData = nullptr;
    FTempItem->FIndex = Index;
    OnData(this, FTempItem.get());
    return FTempItem.get();
}

// Without a window this is the saved index; with one, it is the first selected row, or -1 when no
// row is selected.
int TListView::ItemIndex() {
    if (!FHandle)
        return FSavedIndex;
    return ListView_GetNextItem(FHandle, -1, LVNI_SELECTED);
}

// Index -1 in ListView_SetItemState stands for every row, so all selections are cleared first. A
// negative Value then leaves nothing selected.
void TListView::SetItemIndex(int Value) {
    FSavedIndex = Value;
    if (!FHandle)
        return;
    ListView_SetItemState(FHandle, -1, 0, LVIS_SELECTED);
    if (Value >= 0)
        ListView_SetItemState(FHandle, Value, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

TListItem *TListView::Selected() {
    int index = ItemIndex();
    return index >= 0 ? ItemForIndex(index) : nullptr;
}

int TListView::SelCount() {
    return FHandle ? ListView_GetSelectedCount(FHandle) : 0;
}

// X and Y are in the view's client coordinates.
TListItem *TListView::GetItemAt(int X, int Y) {
    LVHITTESTINFO info = {};
    info.pt = {X, Y};
    int index = ListView_HitTest(Handle(), &info);
    return index >= 0 ? ItemForIndex(index) : nullptr;
}

// The window only marks the rows; they are repainted when the window next paints.
void TListView::UpdateItems(int First, int Last) {
    if (FHandle)
        ListView_RedrawItems(FHandle, First, Last);
}

// CN_NOTIFY carries the window's notifications reflected back to the control itself.
void TListView::WndProc(TMessage &Message) {
    if (Message.Msg != CN_NOTIFY) {
        TWinControl::WndProc(Message);
        return;
    }
    auto *header = reinterpret_cast<NMHDR *>(Message.LParam);
    switch (header->code) {
    // The window's own callback request for text or image. The text is copied into the window's
    // buffer, truncated to cchTextMax - 1 characters. With cchTextMax 5 and "abcdefg", the window
    // gets "abcd". Column 0 is the caption and column n is sub-item n - 1; a sub-item that is
    // missing shows as empty.
    case LVN_GETDISPINFOA: {
        auto *info = reinterpret_cast<NMLVDISPINFOA *>(Message.LParam);
        TListItem *item = ItemForIndex(info->item.iItem);
        if (!item)
            return;
        if (info->item.mask & LVIF_TEXT) {
            int sub = info->item.iSubItem;
            FTextBuffer = sub == 0 ? item->FCaption
                                   : (sub - 1 < item->FSubItems.Count() ? item->FSubItems[sub - 1] : "");
            if (info->item.pszText && info->item.cchTextMax > 0) {
                size_t length = std::min<size_t>(FTextBuffer.size(), info->item.cchTextMax - 1);
                std::memcpy(info->item.pszText, FTextBuffer.data(), length);
                info->item.pszText[length] = '\0';
            }
        }
        if (info->item.mask & LVIF_IMAGE)
            info->item.iImage = item->FImageIndex;
        return;
    }
    case LVN_ITEMCHANGED: {
        auto *change = reinterpret_cast<NMLISTVIEW *>(Message.LParam);
        // OnSelectItem fires only when the selected bit actually flips. OnChange fires for every
        // item change, and neither fires during destruction.
        if ((change->uChanged & LVIF_STATE) && ((change->uOldState ^ change->uNewState) & LVIS_SELECTED) &&
            !Destroying()) {
            TListItem *item = change->iItem >= 0 ? ItemForIndex(change->iItem) : nullptr;
            OnSelectItem(this, item, (change->uNewState & LVIS_SELECTED) != 0);
        }
        if (!Destroying())
            OnChange(this);
        return;
    }
    // Result 1 cancels the edit; read-only views refuse by default, and OnEditing may change that.
    case LVN_BEGINLABELEDITA: {
        auto *info = reinterpret_cast<NMLVDISPINFOA *>(Message.LParam);
        bool allow = !FReadOnly;
        OnEditing(this, ItemForIndex(info->item.iItem), allow);
        Message.Result = allow ? 0 : 1;
        return;
    }
    case LVN_ENDLABELEDITA: {
        auto *info = reinterpret_cast<NMLVDISPINFOA *>(Message.LParam);
        // A null text means the user cancelled the edit.
        if (!info->item.pszText)
            return;
        TListItem *item = ItemForIndex(info->item.iItem);
        std::string text = info->item.pszText;
        OnEdited(this, item, text);
        // OnEdited may change the text before it is kept. In an owner-data view it is not stored,
        // since OnData stays the source of the caption.
        if (item && !FOwnerData)
            item->FCaption = text;
        Message.Result = 0; // the caption lives in the item, the window asks again
        UpdateItems(info->item.iItem, info->item.iItem);
        return;
    }
    case NM_DBLCLK:
        DblClick();
        return;
    case LVN_COLUMNCLICK:
        if (!Destroying())
            OnColumnClick(this, reinterpret_cast<NMLISTVIEW *>(Message.LParam)->iSubItem);
        return;
    default:
        break;
    }
    TWinControl::WndProc(Message);
}

// =============================================================================================
// TTreeNode, TTreeView

TTreeNode::~TTreeNode() = default;

// Pushes text and both images to the node's window item, and does nothing while the node has no
// item.
void TTreeNode::UpdateWindowItem() {
    if (!FItemId || !FOwner.HandleAllocated())
        return;
    TVITEMA item = {};
    item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    item.hItem = FItemId;
    item.pszText = FText.data();
    item.iImage = FImageIndex;
    item.iSelectedImage = FSelectedIndex;
    SendMessageA(FOwner.Handle(), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

void TTreeNode::SetText(const std::string &Value) {
    FText = Value;
    UpdateWindowItem();
}

void TTreeNode::SetImageIndex(int Value) {
    FImageIndex = Value;
    UpdateWindowItem();
}

void TTreeNode::SetSelectedIndex(int Value) {
    FSelectedIndex = Value;
    UpdateWindowItem();
}

// Found by a linear search of the sibling list; -1 when the node is not in it.
int TTreeNode::Index() const {
    const auto &list = FParent ? FParent->FChildren : FOwner.FRoots;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this)
            return static_cast<int>(i);
    return -1;
}

// Roots are at level 0.
int TTreeNode::Level() const {
    int level = 0;
    for (TTreeNode *node = FParent; node; node = node->FParent)
        ++level;
    return level;
}

// A live window's state is cached in FExpanded, so DestroyWnd can keep the state for the next
// window.
bool TTreeNode::Expanded() {
    if (FItemId && FOwner.HandleAllocated())
        FExpanded = (TreeView_GetItemState(FOwner.Handle(), FItemId, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
    return FExpanded;
}

void TTreeNode::SetExpanded(bool Value) {
    FExpanded = Value;
    if (FItemId && FOwner.HandleAllocated())
        TreeView_Expand(FOwner.Handle(), FItemId, Value ? TVE_EXPAND : TVE_COLLAPSE);
}

bool TTreeNode::Selected() {
    return FOwner.Selected() == this;
}

// Passing false clears the tree's selection, even when another node is the one selected.
void TTreeNode::SetSelected(bool Value) {
    FOwner.SetSelected(Value ? this : nullptr);
}

// The node is destroyed by this call, so it must not be used afterwards.
void TTreeNode::Delete() {
    FOwner.RemoveNode(this);
}

void TTreeNode::EditText() {
    if (FItemId)
        TreeView_EditLabel(FOwner.Handle(), FItemId);
}

void TTreeNode::MakeVisible() {
    if (!FItemId || !FOwner.HandleAllocated())
        return;
    const HWND tree = FOwner.Handle();
    TreeView_EnsureVisible(tree, FItemId);
    // Ensuring visibility scrolls only the rows on some platforms: the text may still lie right of
    // the tree's edge. It is brought in with its button and icon one indent before it.
    RECT text = {};
    RECT client = {};
    if (!TreeView_GetItemRect(tree, FItemId, &text, TRUE) || !GetClientRect(tree, &client))
        return;
    // Asks that the text, or half the client width for long texts, lies within the client area.
    // For example: position 0, text left 300 and width 80, client width 200. Then shown is 80; 300
    // + 80 > 200, so with an indent of 19 the margin is 23 and the scroll goes to 277. A text left
    // at -40 with position 100 scrolls back to 37. The position never goes below 0.
    const int shown = std::min(static_cast<int>(text.right - text.left), static_cast<int>(client.right) / 2);
    if (text.left >= 0 && text.left + shown <= client.right)
        return;
    const int position = GetScrollPos(tree, SB_HORZ);
    const int margin = static_cast<int>(TreeView_GetIndent(tree)) + 4;
    const int wanted = std::max(0, position + static_cast<int>(text.left) - margin);
    if (wanted != position)
        SendMessageA(tree, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, wanted), 0);
}

TTreeView::TTreeView(TComponent *AOwner) : TWinControl(AOwner) {
    FWidth = 121;
    FHeight = 97;
    UseInputStyle();
}

// The window goes first, while the nodes that its items point to still exist; Destroying silences
// the notifications sent meanwhile.
TTreeView::~TTreeView() {
    SetDestroying();
    DestroyHandle();
    FRoots.clear();
}

void TTreeView::CreateParams(TCreateParams &Params) {
    TWinControl::CreateParams(Params);
    Params.SystemClassName = WC_TREEVIEWA;
    Params.Style |= TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS |
                    (FReadOnly ? 0 : TVS_EDITLABELS);
    Params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TTreeView::InsertWindowNode(TTreeNode *Node, bool InOrder) {
    TVINSERTSTRUCTA insert = {};
    insert.hParent = Node->FParent ? Node->FParent->FItemId : TVI_ROOT;
    // The window's item follows the node's previous sibling, so that the window keeps the nodes'
    // order also for nodes inserted between others. Nodes put in one after the other in their
    // order (a new window) and a last node go at the end.
    const auto &siblings = Node->FParent ? Node->FParent->FChildren : FRoots;
    insert.hInsertAfter = TVI_LAST;
    // Siblings without a window item are skipped, so the new item follows the nearest earlier
    // sibling that has one, or goes first when there is none.
    if (!InOrder && siblings.back().get() != Node) {
        insert.hInsertAfter = TVI_FIRST;
        for (const auto &sibling : siblings) {
            if (sibling.get() == Node)
                break;
            if (sibling->FItemId)
                insert.hInsertAfter = sibling->FItemId;
        }
    }
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = Node->FText.data();
    insert.item.lParam = reinterpret_cast<LPARAM>(Node);
    insert.item.iImage = Node->FImageIndex;
    insert.item.iSelectedImage = Node->FSelectedIndex;
    // The window's handle to the item is stored on the node; NodeFromId maps it back through
    // lParam.
    Node->FItemId = reinterpret_cast<HTREEITEM>(
        SendMessageA(FHandle, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
    // Children are inserted after their parent and in their own order. Expanding comes last, so
    // that the item has children to show.
    for (auto &child : Node->FChildren)
        InsertWindowNode(child.get(), true);
    if (Node->FExpanded)
        TreeView_Expand(FHandle, Node->FItemId, TVE_EXPAND);
}

// Rebuilds the window's items from the node tree and restores the selection kept by DestroyWnd.
void TTreeView::CreateWnd() {
    TWinControl::CreateWnd();
    if (FImages)
        TreeView_SetImageList(FHandle, FImages->Handle(), TVSIL_NORMAL);
    for (auto &root : FRoots)
        InsertWindowNode(root.get(), true);
    if (FSavedSelected && FSavedSelected->FItemId)
        TreeView_SelectItem(FHandle, FSavedSelected->FItemId);
    // Once a window exists, Selected reads the window, so the saved node is no longer needed.
    FSavedSelected = nullptr;
}

void TTreeView::DestroyWnd() {
    // Expansion and selection live in the window: keep them with the nodes.
    FSavedSelected = Selected();
    // For each node, Expanded() caches the window's state into FExpanded, and the item handle is
    // then dropped because the window's items are about to vanish.
    auto keep = [this](auto &&self, TTreeNode *node) -> void {
        node->Expanded();
        node->FItemId = nullptr;
        for (auto &child : node->FChildren)
            self(self, child.get());
    };
    for (auto &root : FRoots) {
        keep(keep, root.get());
    }
    TWinControl::DestroyWnd();
}

// Appends the new node after its last sibling; a null parent adds a root.
TTreeNode *TTreeView::AddChild(TTreeNode *Parent, const std::string &Text) {
    return InsertChild(Parent, Parent ? Parent->Count() : TopCount(), Text);
}

TTreeNode *TTreeView::InsertChild(TTreeNode *Parent, int Index, const std::string &Text) {
    auto node = std::make_unique<TTreeNode>(*this, Parent);
    node->FText = Text;
    TTreeNode *result = node.get();
    auto &siblings = Parent ? Parent->FChildren : FRoots;
    // The index is clamped: with 4 siblings, -3 becomes 0 and 10 becomes 4.
    Index = std::clamp(Index, 0, static_cast<int>(siblings.size()));
    siblings.insert(siblings.begin() + Index, std::move(node));
    // A node under a parent that has no window item gets one later, when that parent is inserted
    // together with its children.
    if (FHandle && (!Parent || Parent->FItemId))
        InsertWindowNode(result);
    return result;
}

// Deleting the window item also deletes its children's items. The node is moved out before it is
// erased, so it and its subtree are destroyed only on return, after the list is consistent again.
void TTreeView::RemoveNode(TTreeNode *Node) {
    if (FSavedSelected == Node)
        FSavedSelected = nullptr;
    if (Node->FItemId && FHandle)
        TreeView_DeleteItem(FHandle, Node->FItemId);
    auto &list = Node->FParent ? Node->FParent->FChildren : FRoots;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == Node) {
            std::unique_ptr<TTreeNode> doomed = std::move(*it);
            list.erase(it);
            return;
        }
    }
}

// Deleting all items can send selection notices. FClearing keeps WndProc from passing them to
// OnChange, and the nodes are freed only after the window no longer refers to them.
void TTreeView::Clear() {
    FClearing = true;
    if (FHandle)
        TreeView_DeleteAllItems(FHandle);
    FClearing = false;
    FRoots.clear();
    FSavedSelected = nullptr;
}

// Maps a window item back to its node through the lParam set in InsertWindowNode; null when there
// is no item or window, or the lookup fails.
TTreeNode *TTreeView::NodeFromId(HTREEITEM Id) {
    if (!Id || !FHandle)
        return nullptr;
    TVITEMA item = {};
    item.mask = TVIF_PARAM;
    item.hItem = Id;
    if (!SendMessageA(FHandle, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)))
        return nullptr;
    return reinterpret_cast<TTreeNode *>(item.lParam);
}

TTreeNode *TTreeView::Selected() {
    if (!FHandle)
        return FSavedSelected;
    return NodeFromId(TreeView_GetSelection(FHandle));
}

// A null node clears the selection; without a window the choice is kept for CreateWnd.
void TTreeView::SetSelected(TTreeNode *Node) {
    if (!FHandle) {
        FSavedSelected = Node;
        return;
    }
    TreeView_SelectItem(FHandle, Node ? Node->FItemId : nullptr);
}

TTreeNode *TTreeView::GetNodeAt(int X, int Y) {
    TVHITTESTINFO info = {};
    info.pt = {X, Y};
    HTREEITEM id = TreeView_HitTest(Handle(), &info);
    // Only hits on an item's row parts count, including the blank area to the right of its text;
    // anything else gives null.
    if (!(info.flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON | TVHT_ONITEMINDENT | TVHT_ONITEMRIGHT)))
        return nullptr;
    return NodeFromId(id);
}

void TTreeView::SetReadOnly(bool Value) {
    RecreateOnChange(FReadOnly, Value);
}

void TTreeView::SetImages(TImageList *Value) {
    FImages = Value;
    if (FHandle)
        TreeView_SetImageList(FHandle, Value ? Value->Handle() : nullptr, TVSIL_NORMAL);
}

void TTreeView::WndProc(TMessage &Message) {
    if (Message.Msg != CN_NOTIFY) {
        TWinControl::WndProc(Message);
        return;
    }
    auto *header = reinterpret_cast<NMHDR *>(Message.LParam);
    switch (header->code) {
    // The new node comes from the item's lParam. The notice is ignored while Clear runs or the
    // tree is destroyed.
    case TVN_SELCHANGEDA:
        if (!FClearing && !Destroying())
            OnChange(this, reinterpret_cast<TTreeNode *>(
                               reinterpret_cast<NMTREEVIEWA *>(Message.LParam)->itemNew.lParam));
        return;
    case TVN_ITEMEXPANDINGA: {
        auto *info = reinterpret_cast<NMTREEVIEWA *>(Message.LParam);
        bool allow = true;
        // Only expanding is put to OnExpanding; collapsing is always allowed. Result 1 stops the
        // action.
        if (info->action & TVE_EXPAND)
            OnExpanding(this, reinterpret_cast<TTreeNode *>(info->itemNew.lParam), allow);
        Message.Result = allow ? 0 : 1;
        return;
    }
    case TVN_BEGINLABELEDITA: {
        auto *info = reinterpret_cast<NMTVDISPINFOA *>(Message.LParam);
        bool allow = !FReadOnly;
        OnEditing(this, reinterpret_cast<TTreeNode *>(info->item.lParam), allow);
        Message.Result = allow ? 0 : 1;
        return;
    }
    case TVN_ENDLABELEDITA: {
        auto *info = reinterpret_cast<NMTVDISPINFOA *>(Message.LParam);
        // A null text means the edit was cancelled. Otherwise OnEdited may change the text, and
        // SetText stores it and pushes it to the window item.
        if (!info->item.pszText)
            return;
        auto *node = reinterpret_cast<TTreeNode *>(info->item.lParam);
        std::string text = info->item.pszText;
        OnEdited(this, node, text);
        if (node)
            node->SetText(text);
        return;
    }
    case NM_DBLCLK:
        DblClick();
        return;
    default:
        break;
    }
    TWinControl::WndProc(Message);
}

// =============================================================================================
// TTabSheet, TPageControl

TTabSheet::TTabSheet(TComponent *AOwner) : TWinControl(AOwner) {
    // A sheet holds controls and stays hidden until its page control makes it the active page.
    FControlStyle |= csAcceptsControls | csSetCaption;
    FVisible = false;
    FColor = clBtnFace;
    FBrush->SetColor(FColor);
}

// Removes itself from its page control, so that the control never keeps a pointer to a destroyed
// sheet.
TTabSheet::~TTabSheet() {
    SetDestroying();
    if (FPageControl)
        FPageControl->RemovePage(this);
}

void TTabSheet::CreateParams(TCreateParams &Params) {
    TWinControl::CreateParams(Params);
    Params.Style |= WS_CLIPCHILDREN;
}

void TTabSheet::SetTextBuf(const std::string &Value) {
    TWinControl::SetTextBuf(Value);
    // The caption is also the text of the page's tab.
    if (FPageControl)
        FPageControl->UpdateTabs();
}

int TTabSheet::PageIndex() const {
    if (!FPageControl)
        return -1;
    auto &pages = FPageControl->FPages;
    auto found = std::find(pages.begin(), pages.end(), this);
    return found == pages.end() ? -1 : static_cast<int>(found - pages.begin());
}

// Leaves the old control, is reparented, then joins the new one as its last page. A null control
// leaves the sheet detached and without a parent.
void TTabSheet::SetPageControl(TPageControl *Value) {
    if (Value == FPageControl)
        return;
    if (FPageControl)
        FPageControl->RemovePage(this);
    SetParent(Value);
    if (Value)
        Value->InsertPage(this);
}

TPageControl::TPageControl(TComponent *AOwner) : TWinControl(AOwner) {
    FControlStyle |= csAcceptsControls;
    FWidth = 289;
    FHeight = 193;
    FTabStop = true;
    FColor = clBtnFace;
    FBrush->SetColor(FColor);
}

// The pages' back pointers are cleared, so pages destroyed later do not call RemovePage on this
// control. The pages themselves are not deleted here.
TPageControl::~TPageControl() {
    SetDestroying();
    for (TTabSheet *page : FPages)
        page->FPageControl = nullptr;
    FPages.clear();
}

void TPageControl::CreateParams(TCreateParams &Params) {
    TWinControl::CreateParams(Params);
    Params.SystemClassName = WC_TABCONTROLA;
    Params.Style |= WS_CLIPCHILDREN;
}

void TPageControl::CreateWnd() {
    TWinControl::CreateWnd();
    UpdateTabs();
}

// All tabs are rebuilt from the pages' captions in page order; the active tab is then reselected
// and the pages are laid out again.
void TPageControl::UpdateTabs() {
    if (!FHandle)
        return;
    TabCtrl_DeleteAllItems(FHandle);
    for (size_t i = 0; i < FPages.size(); ++i) {
        std::string caption = FPages[i]->Text();
        TCITEMA item = {};
        item.mask = TCIF_TEXT;
        item.pszText = caption.data();
        SendMessageA(FHandle, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
    }
    TabCtrl_SetCurSel(FHandle, ActivePageIndex());
    Realign();
}

// The client area minus the tabs. Without a window it is the whole client area.
RECT TPageControl::DisplayRect() {
    RECT r = ClientRect();
    if (FHandle)
        TabCtrl_AdjustRect(FHandle, FALSE, &r);
    return r;
}

// The page is appended, fills the control, and becomes the active page when none was active.
void TPageControl::InsertPage(TTabSheet *Page) {
    FPages.push_back(Page);
    Page->FPageControl = this;
    Page->SetAlign(alClient);
    UpdateTabs();
    if (!FActivePage)
        SetActivePage(Page);
}

// When the active page is removed, the first remaining page takes its place, unless the control is
// being destroyed.
void TPageControl::RemovePage(TTabSheet *Page) {
    FPages.erase(std::remove(FPages.begin(), FPages.end(), Page), FPages.end());
    Page->FPageControl = nullptr;
    if (FActivePage == Page) {
        FActivePage = nullptr;
        if (!Destroying() && !FPages.empty())
            SetActivePage(FPages.front());
    }
    if (!Destroying())
        UpdateTabs();
}

int TPageControl::ActivePageIndex() const {
    auto found = std::find(FPages.begin(), FPages.end(), FActivePage);
    return found == FPages.end() ? -1 : static_cast<int>(found - FPages.begin());
}

// An index out of range leaves no page active and hides the old one.
void TPageControl::SetActivePageIndex(int Value) {
    SetActivePage(Value >= 0 && Value < PageCount() ? FPages[Value] : nullptr);
}

void TPageControl::SetActivePage(TTabSheet *Value) {
    // A page that belongs to another control is ignored. The new page is shown and brought to the
    // front before the old one is hidden.
    if (Value == FActivePage || (Value && Value->FPageControl != this))
        return;
    TTabSheet *old = FActivePage;
    FActivePage = Value;
    if (Value) {
        Value->SetVisible(true);
        Value->BringToFront();
    }
    if (old)
        old->SetVisible(false);
    if (FHandle)
        TabCtrl_SetCurSel(FHandle, ActivePageIndex());
}

bool TPageControl::CanChange() {
    bool allow = true;
    OnChanging(this, allow);
    return allow;
}

void TPageControl::Change() {
    if (!Destroying())
        OnChange(this);
}

// TCN_SELCHANGING asks OnChanging, and a result of 1 keeps the current tab. After a change, the
// window's tab index picks the page to show.
void TPageControl::WndProc(TMessage &Message) {
    if (Message.Msg == CN_NOTIFY) {
        auto *header = reinterpret_cast<NMHDR *>(Message.LParam);
        if (header->code == TCN_SELCHANGING) {
            Message.Result = CanChange() ? 0 : 1;
            return;
        }
        if (header->code == TCN_SELCHANGE) {
            SetActivePageIndex(TabCtrl_GetCurSel(FHandle));
            Change();
            return;
        }
    }
    TWinControl::WndProc(Message);
}

// =============================================================================================
// TRichEdit

TRichEdit::TRichEdit(TComponent *AOwner) : TCustomMemo(AOwner) {
    FScrollBars = ssBoth;
    FWordWrap = false;
}

void TRichEdit::CreateParams(TCreateParams &Params) {
    // The library is loaded on first use and kept loaded; it registers the RICHEDIT_CLASSA window
    // class. Without it no window can be made, so an exception is thrown.
    static HMODULE library = nullptr;
    if (!library)
        library = LoadLibraryA("riched20.dll");
    if (!library)
        throw Exception("Rich edit library not found");
    TCustomMemo::CreateParams(Params);
    Params.SystemClassName = RICHEDIT_CLASSA;
    Params.Style |= ES_NOHIDESEL;
}

void TRichEdit::CreateWnd() {
    TCustomMemo::CreateWnd();
    // Plain text: one character and paragraph format for the whole text, and no rich text
    // pasted in. Only an empty control takes the mode, so it is set before anything else.
    const std::string text = FText;
    SendMessageA(FHandle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
    SendMessageA(FHandle, EM_SETTEXTMODE, TM_PLAINTEXT | TM_MULTILEVELUNDO | TM_MULTICODEPAGE, 0);
    if (!text.empty())
        SendMessageA(FHandle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // Without this mask the control sends neither change nor selection-change notifications.
    SendMessageA(FHandle, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_SELCHANGE);
    // Raises the text limit from the control's default.
    SendMessageA(FHandle, EM_EXLIMITTEXT, 0, 0x7FFFFFF0);
}

std::string TRichEdit::PlainText() {
    // Takes the length in bytes in the ANSI code page, plus one byte for the terminator. The
    // string is then cut to the count actually copied, and a negative result is treated as 0.
    GETTEXTLENGTHEX length = {GTL_DEFAULT | GTL_NUMBYTES, CP_ACP};
    const LRESULT size = SendMessageA(Handle(), EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    std::string text(static_cast<std::size_t>(std::max<LRESULT>(size, 0)) + 1, '\0');
    GETTEXTEX get = {static_cast<DWORD>(text.size()), GT_DEFAULT, CP_ACP, nullptr, nullptr};
    const LRESULT got = SendMessageA(FHandle, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get),
                                     reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
    return text;
}

void TRichEdit::GetSelection(int &Start, int &Length) {
    CHARRANGE range = {0, 0};
    SendMessageA(Handle(), EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    Start = range.cpMin;
    Length = range.cpMax - range.cpMin;
}

void TRichEdit::SetSelection(int Start, int Length) {
    CHARRANGE range = {Start, Start + Length};
    SendMessageA(Handle(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

// Points are converted to twips at 20 per point, so 36 points become 720. Stops beyond
// MAX_TAB_STOPS are dropped. The whole text is selected, so that the format covers every
// paragraph, and the user's selection is restored afterwards.
void TRichEdit::SetTabStops(const std::vector<int> &Points) {
    int start = 0, length = 0;
    GetSelection(start, length);
    PARAFORMAT format = {};
    format.cbSize = sizeof format;
    format.dwMask = PFM_TABSTOPS;
    format.cTabCount = static_cast<SHORT>(std::min<std::size_t>(Points.size(), MAX_TAB_STOPS));
    for (int i = 0; i < format.cTabCount; ++i)
        format.rgxTabs[i] = Points[static_cast<std::size_t>(i)] * 20; // twips
    SendMessageA(FHandle, EM_SETSEL, 0, -1);
    SendMessageA(FHandle, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
    SetSelection(start, length);
}

std::vector<int> TRichEdit::TabStops() {
    PARAFORMAT format = {};
    format.cbSize = sizeof format;
    SendMessageA(Handle(), EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
    std::vector<int> points;
    for (int i = 0; i < format.cTabCount; ++i)
        points.push_back((format.rgxTabs[i] & 0xFFFFFF) / 20);
    return points;
}

int TRichEdit::FirstVisibleLine() {
    return static_cast<int>(SendMessageA(Handle(), EM_GETFIRSTVISIBLELINE, 0, 0));
}

void TRichEdit::ScrollLines(int Lines) {
    SendMessageA(Handle(), EM_LINESCROLL, 0, Lines);
}

void TRichEdit::SetTextLimit(int Characters) {
    SendMessageA(Handle(), EM_EXLIMITTEXT, 0, Characters);
}

// Every reflected notification is consumed here; only a selection change raises an event.
void TRichEdit::WndProc(TMessage &Message) {
    if (Message.Msg == CN_NOTIFY) {
        if (reinterpret_cast<NMHDR *>(Message.LParam)->code == EN_SELCHANGE && !Destroying())
            OnSelectionChange(this);
        return;
    }
    TCustomMemo::WndProc(Message);
}

// =============================================================================================
// TUpDown

TUpDown::TUpDown(TComponent *AOwner) : TWinControl(AOwner) {
    FWidth = 17;
    FHeight = 21;
    FControlStyle &= ~csSetCaption;
}

void TUpDown::CreateParams(TCreateParams &Params) {
    TWinControl::CreateParams(Params);
    Params.SystemClassName = UPDOWN_CLASSA;
    // UDS_SETBUDDYINT makes the buddy control show the position as text, without thousands
    // separators.
    Params.Style |= UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS | (FWrap ? UDS_WRAP : 0) |
                    (FOrientation == udHorizontal ? UDS_HORZ : 0);
}

void TUpDown::CreateWnd() {
    TWinControl::CreateWnd();
    // The range goes as low value in wParam and high value in lParam. A single acceleration step,
    // starting at once, moves by FIncrement.
    SendMessageA(FHandle, UDM_SETRANGE32, FMin, FMax);
    SendMessageA(FHandle, UDM_SETPOS32, 0, FPosition);
    UDACCEL accel = {0, static_cast<UINT>(FIncrement)};
    SendMessageA(FHandle, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
    if (FAssociate)
        SendMessageA(FHandle, UDM_SETBUDDY, reinterpret_cast<WPARAM>(FAssociate->Handle()), 0);
}

// When the buddy control is freed, the reference is dropped and the window is told to release it.
void TUpDown::Notification(TComponent *AComponent, TOperation Operation) {
    TWinControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FAssociate) {
        FAssociate = nullptr;
        if (FHandle)
            SendMessageA(FHandle, UDM_SETBUDDY, 0, 0);
    }
}

void TUpDown::SetAssociate(TWinControl *Value) {
    SetComponentReference(this, FAssociate, Value);
    if (FHandle)
        SendMessageA(FHandle, UDM_SETBUDDY, Value ? reinterpret_cast<WPARAM>(Value->Handle()) : 0, 0);
}

void TUpDown::SetMin(int Value) {
    FMin = Value;
    if (FHandle)
        SendMessageA(FHandle, UDM_SETRANGE32, FMin, FMax);
}

void TUpDown::SetMax(int Value) {
    FMax = Value;
    if (FHandle)
        SendMessageA(FHandle, UDM_SETRANGE32, FMin, FMax);
}

// The user can change the position in the window, so a live window is read first and the value
// cached.
int TUpDown::Position() {
    if (FHandle)
        FPosition = static_cast<int>(SendMessageA(FHandle, UDM_GETPOS32, 0, 0));
    return FPosition;
}

void TUpDown::SetPosition(int Value) {
    // The position is clamped to the range whichever bound is larger: with min 10 and max 0, 15
    // becomes 10.
    FPosition = std::clamp(Value, std::min(FMin, FMax), std::max(FMin, FMax));
    if (FHandle)
        SendMessageA(FHandle, UDM_SETPOS32, 0, FPosition);
}

void TUpDown::SetIncrement(int Value) {
    FIncrement = Value;
    if (FHandle) {
        UDACCEL accel = {0, static_cast<UINT>(Value)};
        SendMessageA(FHandle, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
    }
}

void TUpDown::SetWrap(bool Value) {
    RecreateOnChange(FWrap, Value);
}

void TUpDown::SetOrientation(TUDOrientation Value) {
    RecreateOnChange(FOrientation, Value);
}

void TUpDown::WndProc(TMessage &Message) {
    // UDN_DELTAPOS comes before each step, and a result of 1 cancels the step.
    if (Message.Msg == CN_NOTIFY && reinterpret_cast<NMHDR *>(Message.LParam)->code == UDN_DELTAPOS) {
        bool allow = true;
        OnChanging(this, allow);
        Message.Result = allow ? 0 : 1;
        return;
    }
    if (Message.Msg == CN_VSCROLL || Message.Msg == CN_HSCROLL) {
        // The direction comes from comparing the cached position with the new one. An unchanged
        // position, as at a limit without wrap, counts as btNext. Other scroll codes are
        // swallowed.
        if (LOWORD(Message.WParam) == SB_THUMBPOSITION) {
            int old = FPosition;
            int now = Position();
            OnClick(this, now >= old ? btNext : btPrev);
        }
        return;
    }
    TWinControl::WndProc(Message);
}
