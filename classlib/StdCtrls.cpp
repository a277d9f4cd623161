// Standard controls.
#include "StdCtrls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "Forms.h"

// =============================================================================================
// TControlItems

TControlItems::TControlItems(TWinControl &Control, UINT InsertMsg, UINT DeleteMsg, UINT ResetMsg)
    : FControl(Control), FInsertMsg(InsertMsg), FDeleteMsg(DeleteMsg), FResetMsg(ResetMsg) {}

// Valid indices run from 0 to Count()-1. Anything else is reported through RaiseListIndexError.
void TControlItems::CheckIndex(int Index) const {
    if (Index < 0 || Index >= Count())
        RaiseListIndexError(Index);
}

// This reads the stored copy, not the window, so it works before the window exists.
std::string TControlItems::Strings(int Index) const {
    CheckIndex(Index);
    return FItems[Index].Text;
}

// The list messages have no replace, so the entry is deleted and inserted again in both the copy
// and the window. The object pointer is saved first because Insert resets it to nullptr.
void TControlItems::SetStrings(int Index, const std::string &S) {
    CheckIndex(Index);
    TObject *object = FItems[Index].Object;
    Delete(Index);
    Insert(Index, S);
    FItems[Index].Object = object;
}

TObject *TControlItems::Objects(int Index) const {
    CheckIndex(Index);
    return FItems[Index].Object;
}

void TControlItems::PutObject(int Index, TObject *AObject) {
    CheckIndex(Index);
    FItems[Index].Object = AObject;
}

// Index may equal Count(), which appends. The copy and the window take the same index, so they
// stay in step. Without a window only the copy changes, and Fill catches up later.
void TControlItems::Insert(int Index, const std::string &S) {
    if (Index < 0 || Index > Count())
        RaiseListIndexError(Index);
    FItems.insert(FItems.begin() + Index, TItem{S, nullptr});
    if (FControl.HandleAllocated())
        SendMessageA(FControl.Handle(), FInsertMsg, Index, reinterpret_cast<LPARAM>(S.c_str()));
}

void TControlItems::Delete(int Index) {
    CheckIndex(Index);
    FItems.erase(FItems.begin() + Index);
    if (FControl.HandleAllocated())
        SendMessageA(FControl.Handle(), FDeleteMsg, Index, 0);
}

void TControlItems::Clear() {
    FItems.clear();
    if (FControl.HandleAllocated())
        SendMessageA(FControl.Handle(), FResetMsg, 0, 0);
}

// This rebuilds the window's list from the copy after the window is created. The reset comes
// first, so calling it again does not add duplicates.
void TControlItems::Fill() {
    if (!FControl.HandleAllocated())
        return;
    HWND window = FControl.Handle();
    SendMessageA(window, FResetMsg, 0, 0);
    for (size_t i = 0; i < FItems.size(); ++i)
        SendMessageA(window, FInsertMsg, i, reinterpret_cast<LPARAM>(FItems[i].Text.c_str()));
}

// =============================================================================================
// TCustomEdit

TCustomEdit::TCustomEdit(TComponent *AOwner) : TWinControl(AOwner) {
    FWidth = 121;
    FHeight = 21;
    UseInputStyle();
}

void TCustomEdit::CreateParams(TCreateParams &Params) {
    TWinControl::CreateParams(Params);
    Params.SystemClassName = "EDIT";
    Params.Style |= ES_AUTOHSCROLL | (FReadOnly ? ES_READONLY : 0);
    Params.ExStyle |= WS_EX_CLIENTEDGE;
}

// FCreating keeps EN_CHANGE notifications sent during window creation from firing OnChange. It is
// reset before the exception is rethrown; otherwise every later change would stay silent.
void TCustomEdit::CreateWnd() {
    FCreating = true;
    try {
        TWinControl::CreateWnd();
    } catch (...) {
        FCreating = false;
        throw;
    }
    FCreating = false;
    // The limit and the password character are only kept in fields until a window exists, so they
    // are applied here after creation.
    SendMessageA(FHandle, EM_LIMITTEXT, FMaxLength, 0);
    if (FPasswordChar)
        SendMessageA(FHandle, EM_SETPASSWORDCHAR, static_cast<unsigned char>(FPasswordChar), 0);
}

void TCustomEdit::SetReadOnly(bool Value) {
    if (Value == FReadOnly)
        return;
    FReadOnly = Value;
    if (FHandle)
        SendMessageA(FHandle, EM_SETREADONLY, Value, 0);
}

void TCustomEdit::SetMaxLength(int Value) {
    FMaxLength = Value;
    if (FHandle)
        SendMessageA(FHandle, EM_LIMITTEXT, Value, 0);
}

void TCustomEdit::SetPasswordChar(char Value) {
    FPasswordChar = Value;
    if (FHandle) {
        // The cast to unsigned char stops characters above 127 from being sign-extended into
        // WPARAM. Invalidate redraws the text that is already there with the new character.
        SendMessageA(FHandle, EM_SETPASSWORDCHAR, static_cast<unsigned char>(Value), 0);
        Invalidate();
    }
}

int TCustomEdit::SelStart() {
    DWORD start = 0;
    SendMessageA(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
    return static_cast<int>(start);
}

void TCustomEdit::SetSelStart(int Value) {
    SendMessageA(Handle(), EM_SETSEL, Value, Value);
}

// The length is the end minus the start. For example, a selection from 3 to 7 gives 4.
int TCustomEdit::SelLength() {
    DWORD start = 0, end = 0;
    SendMessageA(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return static_cast<int>(end - start);
}

// The current start is kept and only the end moves. For example, with the start at 3,
// SetSelLength(4) selects 3 to 7.
void TCustomEdit::SetSelLength(int Value) {
    int start = SelStart();
    SendMessageA(Handle(), EM_SETSEL, start, start + Value);
}

std::string TCustomEdit::SelText() {
    int start = SelStart(), length = SelLength();
    return Text().substr(start, length);
}

void TCustomEdit::SetSelText(const std::string &Value) {
    // TRUE makes the replacement undoable.
    SendMessageA(Handle(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(Value.c_str()));
}

void TCustomEdit::SelectAll() {
    SendMessageA(Handle(), EM_SETSEL, 0, -1);
}

// Without a window this answers false and does not create one. CanUndo below behaves the same way.
bool TCustomEdit::Modified() {
    return FHandle && SendMessageA(FHandle, EM_GETMODIFY, 0, 0) != 0;
}

void TCustomEdit::SetModified(bool Value) {
    SendMessageA(Handle(), EM_SETMODIFY, Value, 0);
}

bool TCustomEdit::CanUndo() {
    return FHandle && SendMessageA(FHandle, EM_CANUNDO, 0, 0) != 0;
}

void TCustomEdit::Undo() {
    SendMessageA(Handle(), EM_UNDO, 0, 0);
}

void TCustomEdit::ClearSelection() {
    SendMessageA(Handle(), WM_CLEAR, 0, 0);
}

void TCustomEdit::CopyToClipboard() {
    SendMessageA(Handle(), WM_COPY, 0, 0);
}

void TCustomEdit::CutToClipboard() {
    SendMessageA(Handle(), WM_CUT, 0, 0);
}

void TCustomEdit::PasteFromClipboard() {
    SendMessageA(Handle(), WM_PASTE, 0, 0);
}

void TCustomEdit::Change() {
    if (!Destroying())
        OnChange(this);
}

void TCustomEdit::WndProc(TMessage &Message) {
    // The edit's notification code is in the high word, and only EN_CHANGE is acted on. Every
    // reflected command stops here and is not passed to the base class.
    if (Message.Msg == CN_COMMAND) {
        if (HIWORD(Message.WParam) == EN_CHANGE && !FCreating)
            Change();
        return;
    }
    TWinControl::WndProc(Message);
}

// =============================================================================================
// TCustomMemo

namespace {

// The memo's lines keep no copy of their own. Each read splits the memo's current text, and each
// change joins all lines and writes the whole text back. Every indexed access therefore costs a
// full split.
class TMemoStrings : public TStrings {
public:
    explicit TMemoStrings(TCustomMemo &Memo) : FMemo(Memo) {}
    int Count() const override { return static_cast<int>(Split().size()); }
    std::string Strings(int Index) const override {
        auto lines = Split();
        if (Index < 0 || Index >= static_cast<int>(lines.size()))
            RaiseListIndexError(Index);
        return lines[Index];
    }
    void SetStrings(int Index, const std::string &S) override {
        auto lines = Split();
        if (Index < 0 || Index >= static_cast<int>(lines.size()))
            RaiseListIndexError(Index);
        lines[Index] = S;
        Join(lines);
    }
    void Insert(int Index, const std::string &S) override {
        auto lines = Split();
        if (Index < 0 || Index > static_cast<int>(lines.size()))
            RaiseListIndexError(Index);
        lines.insert(lines.begin() + Index, S);
        Join(lines);
    }
    void Delete(int Index) override {
        auto lines = Split();
        if (Index < 0 || Index >= static_cast<int>(lines.size()))
            RaiseListIndexError(Index);
        lines.erase(lines.begin() + Index);
        Join(lines);
    }
    void Clear() override { FMemo.SetText(""); }
    void SetText(const std::string &Value) override {
        // Every line break becomes CR LF, as the edit window shows only those.
        TStringList lines;
        // TStringList does the line splitting, and Join then puts the lines together with CR LF.
        lines.SetText(Value);
        std::vector<std::string> list;
        for (int i = 0; i < lines.Count(); ++i)
            list.push_back(lines[i]);
        Join(list);
    }

private:
    // A line ends at CR LF, at a lone CR or at a lone LF. For example, "a\r\nb\nc" gives a, b, c.
    // A final break adds no empty line, so "a\r\n" gives only a, and an empty text gives no lines.
    std::vector<std::string> Split() const {
        std::string text = FMemo.Text();
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find_first_of("\r\n", start);
            if (end == std::string::npos) {
                lines.push_back(text.substr(start));
                break;
            }
            lines.push_back(text.substr(start, end - start));
            // The scan skips two characters only for a CR LF pair and one for a lone CR or LF.
            start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
        return lines;
    }
    // CR LF goes between lines and never after the last one. For example, {"a", "b"} becomes
    // "a\r\nb".
    void Join(const std::vector<std::string> &Lines) {
        std::string text;
        for (size_t i = 0; i < Lines.size(); ++i) {
            if (i)
                text += "\r\n";
            text += Lines[i];
        }
        FMemo.SetText(text);
    }
    TCustomMemo &FMemo;
};

} // namespace

TCustomMemo::TCustomMemo(TComponent *AOwner)
    : TCustomEdit(AOwner), FLines(std::make_unique<TMemoStrings>(*this)) {
    FWidth = 185;
    FHeight = 89;
}

TCustomMemo::~TCustomMemo() = default;

void TCustomMemo::AppendLine(const std::string &Line, int MaxLines) {
    // Without a window the work goes through Lines: lines are deleted from the top until there is
    // room for one more, then the line is added. For example, with MaxLines 3 and 3 lines, one is
    // deleted and the new one makes 3 again. MaxLines of 0 or less means no limit.
    if (!HandleAllocated()) {
        while (MaxLines > 0 && FLines->Count() >= MaxLines)
            FLines->Delete(0);
        FLines->Add(Line);
        return;
    }
    HWND window = Handle();
    // A log may outgrow the edit window's default limit of typed text.
    SendMessageA(window, EM_SETLIMITTEXT, 0, 0);
    const int length = GetWindowTextLengthA(window);
    // An empty edit window still reports one line, so empty text is counted as 0 lines.
    const int lines = length == 0 ? 0 : static_cast<int>(SendMessageA(window, EM_GETLINECOUNT, 0, 0));
    if (MaxLines > 0 && lines >= MaxLines) {
        const int cut = static_cast<int>(SendMessageA(window, EM_LINEINDEX, lines - MaxLines + 1, 0));
        SendMessageA(window, EM_SETSEL, 0, cut);
        SendMessageA(window, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    }
    const int end = GetWindowTextLengthA(window);
    // A CR LF goes before the new line only when there is text already. This way the first line
    // does not start empty and the text never ends with a break.
    const std::string text = (end > 0 ? std::string("\r\n") : std::string()) + Line;
    SendMessageA(window, EM_SETSEL, end, end);
    SendMessageA(window, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    // The caret scroll keeps the newest line in view.
    SendMessageA(window, EM_SCROLLCARET, 0, 0);
}

void TCustomMemo::CreateParams(TCreateParams &Params) {
    TCustomEdit::CreateParams(Params);
    // ES_AUTOHSCROLL is cleared from the edit's style and set again only without word wrap. A
    // multiline edit that has it scrolls sideways instead of wrapping.
    Params.Style &= ~ES_AUTOHSCROLL;
    Params.Style |= ES_MULTILINE | ES_AUTOVSCROLL | (FWordWrap ? 0 : ES_AUTOHSCROLL);
    if (FScrollBars == ssVertical || FScrollBars == ssBoth)
        Params.Style |= WS_VSCROLL;
    if (FScrollBars == ssHorizontal || FScrollBars == ssBoth)
        Params.Style |= WS_HSCROLL;
}

void TCustomMemo::SetScrollBars(TScrollStyle Value) {
    RecreateOnChange(FScrollBars, Value);
}

void TCustomMemo::SetWordWrap(bool Value) {
    RecreateOnChange(FWordWrap, Value);
}

void TCustomMemo::WndProc(TMessage &Message) {
    if (Message.Msg == WM_GETDLGCODE) {
        TCustomEdit::WndProc(Message);
        // The edit's own claims on all keys and on Tab are replaced by the memo's settings.
        // Without WantReturns, Enter goes to the dialog. Without WantTabs, Tab moves the focus.
        Message.Result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
        if (FWantReturns)
            Message.Result |= DLGC_WANTALLKEYS;
        if (FWantTabs)
            Message.Result |= DLGC_WANTTAB;
        return;
    }
    TCustomEdit::WndProc(Message);
}

// =============================================================================================
// TCustomComboBox

LRESULT CALLBACK ComboChildProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam, UINT_PTR,
                                DWORD_PTR Data) {
    // Data is the combo pointer that was passed to SetWindowSubclass for the combo's edit and list
    // child windows. Exceptions are caught here because they cannot leave a Win32 callback; they
    // are reported through Application, and the message counts as handled.
    auto *combo = reinterpret_cast<TCustomComboBox *>(Data);
    TMessage message{Msg, WParam, LParam, 0};
    bool handled = false;
    try {
        combo->ComboWndProc(message, Window, handled);
    } catch (...) {
        handled = true;
        if (Application)
            Application->HandleException(combo);
    }
    // WM_NCDESTROY is a child window's last message. The subclass is removed and the stored handle
    // is cleared so that DestroyWnd does not touch a window that is gone.
    if (Msg == WM_NCDESTROY) {
        RemoveWindowSubclass(Window, ComboChildProc, 1);
        if (combo->FEditHandle == Window)
            combo->FEditHandle = nullptr;
        if (combo->FListHandle == Window)
            combo->FListHandle = nullptr;
    }
    // Messages that ComboWndProc left unhandled go on to the child's own window procedure.
    if (!handled)
        return DefSubclassProc(Window, Msg, WParam, LParam);
    return message.Result;
}

TCustomComboBox::TCustomComboBox(TComponent *AOwner)
    : TWinControl(AOwner),
      FItems(std::make_unique<TControlItems>(*this, CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT)),
      FCanvas(std::make_unique<TCanvas>()) {
    FWidth = 145;
    FHeight = 21;
    UseInputStyle();
}

TCustomComboBox::~TCustomComboBox() {
    // The handle is destroyed here, in this class's destructor, so the virtual DestroyWnd of this
    // class still runs and removes the subclasses that point at this object.
    SetDestroying();
    DestroyHandle();
}

int TCustomComboBox::ExtraWindowHeight() {
    // This is the height the dropped list adds below the box. For example, with FDropDownCount 8
    // and no item height set, it is 8*16+4 = 132. A simple box adds none.
    if (FStyle == csSimple)
        return 0;
    int item = FItemHeight > 0 ? FItemHeight : 16;
    return FDropDownCount * item + 4;
}

void TCustomComboBox::CreateParams(TCreateParams &Params) {
    TWinControl::CreateParams(Params);
    Params.SystemClassName = "COMBOBOX";
    // The table is indexed by FStyle, so its order follows the style values.
    static const DWORD styles[] = {CBS_DROPDOWN,
                                   CBS_SIMPLE,
                                   CBS_DROPDOWNLIST,
                                   CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED,
                                   CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE,
                                   CBS_DROPDOWN | CBS_OWNERDRAWFIXED};
    Params.Style |= WS_VSCROLL | CBS_AUTOHSCROLL | CBS_HASSTRINGS | styles[FStyle];
}

void TCustomComboBox::CreateWnd() {
    // The text is copied before the window is created. It is written back only when no stored item
    // index is valid.
    std::string text = FText;
    TWinControl::CreateWnd();
    FItems->Fill();
    if (FMaxLength)
        SendMessageA(FHandle, CB_LIMITTEXT, FMaxLength, 0);
    // The variable style gets its heights per item through CN_MEASUREITEM, so no fixed height is
    // set for it.
    if (FItemHeight > 0 && FStyle != csOwnerDrawVariable)
        SendMessageA(FHandle, CB_SETITEMHEIGHT, 0, FItemHeight);
    COMBOBOXINFO info = {};
    info.cbSize = sizeof(info);
    // The reported edit window may be the combo itself. In that case no separate edit is
    // subclassed and FEditHandle stays null.
    if (GetComboBoxInfo(FHandle, &info)) {
        FEditHandle = info.hwndItem;
        FListHandle = info.hwndList;
        if (FEditHandle && FEditHandle != FHandle)
            SetWindowSubclass(FEditHandle, ComboChildProc, 1, reinterpret_cast<DWORD_PTR>(this));
        else
            FEditHandle = nullptr;
        if (FListHandle)
            SetWindowSubclass(FListHandle, ComboChildProc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    if (FItemIndex >= 0 && FItemIndex < FItems->Count())
        SendMessageA(FHandle, CB_SETCURSEL, FItemIndex, 0);
    else if (FStyle == csDropDown || FStyle == csSimple || FStyle == csOwnerDrawEdit)
        SetWindowTextA(FHandle, text.c_str());
}

void TCustomComboBox::DestroyWnd() {
    // The selection is saved so that CreateWnd can restore it when the window is created again.
    // The subclasses are removed while the child windows still exist.
    FItemIndex = static_cast<int>(SendMessageA(FHandle, CB_GETCURSEL, 0, 0));
    if (FEditHandle)
        RemoveWindowSubclass(FEditHandle, ComboChildProc, 1);
    if (FListHandle)
        RemoveWindowSubclass(FListHandle, ComboChildProc, 1);
    FEditHandle = FListHandle = nullptr;
    TWinControl::DestroyWnd();
}

int TCustomComboBox::ItemIndex() {
    if (!FHandle)
        return FItemIndex;
    return static_cast<int>(SendMessageA(FHandle, CB_GETCURSEL, 0, 0));
}

void TCustomComboBox::SetItemIndex(int Value) {
    // Values outside -1 to Count()-1 become -1. For example, with 3 items, SetItemIndex(5) clears
    // the selection. Without a window, choosing an item also sets FText to that item's text.
    if (Value < -1 || Value >= FItems->Count())
        Value = -1;
    FItemIndex = Value;
    if (FHandle)
        SendMessageA(FHandle, CB_SETCURSEL, Value, 0);
    else if (Value >= 0)
        FText = FItems->Strings(Value);
}

void TCustomComboBox::SetStyle(TComboBoxStyle Value) {
    RecreateOnChange(FStyle, Value);
}

int TCustomComboBox::ItemHeight() {
    // For the owner-drawn styles the stored height is returned. For the others, the window's
    // current height is returned.
    if (FHandle && FStyle != csOwnerDrawFixed && FStyle != csOwnerDrawVariable && FStyle != csOwnerDrawEdit)
        return static_cast<int>(SendMessageA(FHandle, CB_GETITEMHEIGHT, 0, 0));
    return FItemHeight;
}

void TCustomComboBox::SetItemHeight(int Value) {
    // Values of zero or less are ignored, as is the current value.
    if (Value <= 0 || Value == FItemHeight)
        return;
    FItemHeight = Value;
    if (FHandle)
        SendMessageA(FHandle, CB_SETITEMHEIGHT, 0, Value);
}

bool TCustomComboBox::DroppedDown() {
    return FHandle && SendMessageA(FHandle, CB_GETDROPPEDSTATE, 0, 0) != 0;
}

void TCustomComboBox::SetDroppedDown(bool Value) {
    SendMessageA(Handle(), CB_SHOWDROPDOWN, Value, 0);
}

void TCustomComboBox::SetMaxLength(int Value) {
    FMaxLength = Value;
    if (FHandle)
        SendMessageA(FHandle, CB_LIMITTEXT, Value, 0);
}

void TCustomComboBox::SelectAll() {
    // Start 0 and end -1 select the whole edit text.
    SendMessageA(Handle(), CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
}

void TCustomComboBox::Change() {
    if (!Destroying())
        OnChange(this);
}

void TCustomComboBox::Select() {
    if (!Destroying())
        OnSelect(this);
}

void TCustomComboBox::DropDown() {
    if (!Destroying())
        OnDropDown(this);
}

void TCustomComboBox::CloseUp() {
    if (!Destroying())
        OnCloseUp(this);
}

void TCustomComboBox::DrawItem(int Index, RECT Rect, TOwnerDrawState State) {
    // The default drawing fills the row and writes the item's text 2 pixels in. An index outside
    // the items, such as -1, is only filled.
    if (OnDrawItem.Assigned()) {
        OnDrawItem(this, Index, Rect, State);
        return;
    }
    FCanvas->FillRect(Rect);
    if (Index >= 0 && Index < FItems->Count())
        FCanvas->TextOut(Rect.left + 2, Rect.top, FItems->Strings(Index));
}

void TCustomComboBox::MeasureItem(int Index, int &Height) {
    OnMeasureItem(this, Index, Height);
}

// Keys typed in the edit or list child go through the combo's key events. When DoKeyDown reports a
// key as handled, it is swallowed. Otherwise the key, which a handler may have changed, is written
// back into the message.
void TCustomComboBox::ComboWndProc(TMessage &Message, HWND ChildWindow, bool &Handled) {
    switch (Message.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        WORD key = static_cast<WORD>(Message.WParam);
        if (DoKeyDown(key, KeyboardStateToShiftState())) {
            Handled = true;
            return;
        }
        Message.WParam = key;
        break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        WORD key = static_cast<WORD>(Message.WParam);
        KeyUp(key, KeyboardStateToShiftState());
        // A handler that set the key to 0 swallows the message.
        if (key == 0)
            Handled = true;
        Message.WParam = key;
        break;
    }
    case WM_CHAR: {
        char key = static_cast<char>(Message.WParam);
        KeyPress(key);
        if (key == 0)
            Handled = true;
        // The cast to unsigned char stops characters above 127 from being sign-extended.
        Message.WParam = static_cast<unsigned char>(key);
        break;
    }
    case WM_SETFOCUS:
        // Focus in a child window is reported to the form as focus on the combo.
        if (TCustomForm *form = ParentForm())
            form->FocusChanged(this);
        break;
    case WM_CONTEXTMENU:
        if (GetPopupMenu()) {
            // The menu request is sent again to the combo itself, with the combo's handle, so that
            // the combo's popup menu shows instead of the child's own.
            Message.Result = Perform(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(FHandle), Message.LParam);
            Handled = true;
        }
        break;
    default:
        break;
    }
    (void)ChildWindow;
}

void TCustomComboBox::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case CN_COMMAND:
        switch (HIWORD(Message.WParam)) {
        case CBN_EDITCHANGE:
            Change();
            break;
        // The chosen item's text is written into the edit before Click, Select and Change run, in
        // that order.
        case CBN_SELCHANGE: {
            int index = ItemIndex();
            if (index >= 0 && FEditHandle)
                SetWindowTextA(FEditHandle, FItems->Strings(index).c_str());
            Click();
            Select();
            Change();
            break;
        }
        case CBN_DROPDOWN:
            DropDown();
            break;
        case CBN_CLOSEUP:
            CloseUp();
            break;
        case CBN_SETFOCUS:
            DoEnter();
            break;
        case CBN_KILLFOCUS:
            DoExit();
            break;
        default:
            break;
        }
        return;
    case CN_DRAWITEM: {
        auto *item = reinterpret_cast<DRAWITEMSTRUCT *>(Message.LParam);
        DrawOwnerItem(*FCanvas, *FFont, FColor, *item, true,
                      [&] { DrawItem(static_cast<int>(item->itemID), item->rcItem, item->itemState); });
        // A result of 1 tells the sender that the item has been drawn.
        Message.Result = 1;
        return;
    }
    case CN_MEASUREITEM: {
        auto *item = reinterpret_cast<MEASUREITEMSTRUCT *>(Message.LParam);
        // A set FItemHeight overrides the height the system proposes. The variable style then asks
        // MeasureItem for each item.
        int height = FItemHeight > 0 ? FItemHeight : static_cast<int>(item->itemHeight);
        if (FStyle == csOwnerDrawVariable)
            MeasureItem(static_cast<int>(item->itemID), height);
        item->itemHeight = height;
        Message.Result = 1;
        return;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // CBN_SETFOCUS and CBN_KILLFOCUS report the focus of the whole box.
        DefaultHandler(Message);
        return;
    default:
        break;
    }
    TWinControl::WndProc(Message);
}

// =============================================================================================
// TCustomListBox

TCustomListBox::TCustomListBox(TComponent *AOwner)
    : TWinControl(AOwner),
      FItems(std::make_unique<TControlItems>(*this, LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT)),
      FCanvas(std::make_unique<TCanvas>()) {
    FWidth = 121;
    FHeight = 97;
    UseInputStyle();
}

TCustomListBox::~TCustomListBox() {
    SetDestroying();
    DestroyHandle();
}

void TCustomListBox::CreateParams(TCreateParams &Params) {
    TWinControl::CreateParams(Params);
    Params.SystemClassName = "LISTBOX";
    // LBS_NOTIFY makes the list send the LBN_ notifications handled below. LBS_NOINTEGRALHEIGHT
    // keeps the window at its set height rather than a whole number of rows.
    Params.Style |= LBS_NOTIFY | WS_VSCROLL | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT;
    if (FMultiSelect)
        Params.Style |= LBS_EXTENDEDSEL;
    if (FStyle == lbOwnerDrawFixed)
        Params.Style |= LBS_OWNERDRAWFIXED;
    else if (FStyle == lbOwnerDrawVariable)
        Params.Style |= LBS_OWNERDRAWVARIABLE;
    Params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TCustomListBox::CreateWnd() {
    TWinControl::CreateWnd();
    // The items are filled before the selection is restored, so the stored index refers to
    // existing rows.
    FItems->Fill();
    if (FStyle == lbOwnerDrawFixed)
        SendMessageA(FHandle, LB_SETITEMHEIGHT, 0, FItemHeight);
    if (FItemIndex >= 0)
        SetItemIndex(FItemIndex);
}

void TCustomListBox::DestroyWnd() {
    // The current index is saved so that CreateWnd can restore it when the window is created
    // again.
    FItemIndex = ItemIndex();
    TWinControl::DestroyWnd();
}

int TCustomListBox::ItemIndex() {
    if (!FHandle)
        return FItemIndex;
    // With multi-select, the caret row stands for the item index, since several rows can be
    // selected.
    if (FMultiSelect)
        return static_cast<int>(SendMessageA(FHandle, LB_GETCARETINDEX, 0, 0));
    return static_cast<int>(SendMessageA(FHandle, LB_GETCURSEL, 0, 0));
}

void TCustomListBox::SetItemIndex(int Value) {
    FItemIndex = Value;
    if (!FHandle)
        return;
    if (FMultiSelect)
        SendMessageA(FHandle, LB_SETCARETINDEX, Value, FALSE);
    else
        SendMessageA(FHandle, LB_SETCURSEL, Value, 0);
}

bool TCustomListBox::Selected(int Index) {
    // LB_ERR, which comes back for an index outside the list, is reported as an index error.
    LRESULT result = SendMessageA(Handle(), LB_GETSEL, Index, 0);
    if (result == LB_ERR)
        RaiseListIndexError(Index);
    return result != 0;
}

void TCustomListBox::SetSelected(int Index, bool Value) {
    // In single-selection mode, deselecting clears the whole selection, whatever the index.
    if (FMultiSelect)
        SendMessageA(Handle(), LB_SETSEL, Value, Index);
    else
        SendMessageA(Handle(), LB_SETCURSEL, Value ? Index : -1, 0);
}

int TCustomListBox::SelCount() {
    // Without multi-select this is 0 or 1, depending on whether an item is chosen.
    if (!FMultiSelect)
        return ItemIndex() >= 0 ? 1 : 0;
    return static_cast<int>(SendMessageA(Handle(), LB_GETSELCOUNT, 0, 0));
}

void TCustomListBox::SetMultiSelect(bool Value) {
    RecreateOnChange(FMultiSelect, Value);
}

void TCustomListBox::SetStyle(TListBoxStyle Value) {
    RecreateOnChange(FStyle, Value);
}

void TCustomListBox::SetItemHeight(int Value) {
    if (Value > 0 && Value != FItemHeight) {
        FItemHeight = Value;
        if (FHandle)
            SendMessageA(FHandle, LB_SETITEMHEIGHT, 0, Value);
        Invalidate();
    }
}

int TCustomListBox::TopIndex() {
    return static_cast<int>(SendMessageA(Handle(), LB_GETTOPINDEX, 0, 0));
}

void TCustomListBox::SetTopIndex(int Value) {
    SendMessageA(Handle(), LB_SETTOPINDEX, Value, 0);
}

int TCustomListBox::ItemAtPos(TPoint Pos, bool Existing) {
    int count = FItems->Count();
    // The scan starts at the top visible row and stops once a row starts below the point. When no
    // row is hit, Existing gives -1; otherwise the result is the item count, the position after
    // the last item, for example 5 with 5 items.
    for (int i = TopIndex(); i < count; ++i) {
        RECT r = ItemRect(i);
        if (r.top > Pos.Y)
            break;
        if (Pos.Y >= r.top && Pos.Y < r.bottom && Pos.X >= r.left && Pos.X < r.right)
            return i;
    }
    return Existing ? -1 : count;
}

RECT TCustomListBox::ItemRect(int Index) {
    RECT r = {0, 0, 0, 0};
    // If the message fails, the rectangle stays all zero.
    SendMessageA(Handle(), LB_GETITEMRECT, Index, reinterpret_cast<LPARAM>(&r));
    return r;
}

void TCustomListBox::DrawItem(int Index, RECT Rect, TOwnerDrawState State) {
    if (OnDrawItem.Assigned()) {
        OnDrawItem(this, Index, Rect, State);
        return;
    }
    FCanvas->FillRect(Rect);
    if (Index >= 0 && Index < FItems->Count())
        FCanvas->TextOut(Rect.left + 2, Rect.top, FItems->Strings(Index));
}

void TCustomListBox::MeasureItem(int Index, int &Height) {
    OnMeasureItem(this, Index, Height);
}

void TCustomListBox::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case CN_COMMAND:
        switch (HIWORD(Message.WParam)) {
        case LBN_SELCHANGE:
            Click();
            break;
        case LBN_DBLCLK:
            DblClick();
            break;
        default:
            break;
        }
        return;
    case WM_LBUTTONDBLCLK:
        // LBN_DBLCLK reports it.
        DefaultHandler(Message);
        if (!(FControlStyle & csNoStdEvents))
            MouseDown(mbLeft, KeysToShiftState(Message.WParam) | ssDouble, GET_X_LPARAM(Message.LParam),
                      GET_Y_LPARAM(Message.LParam));
        return;
    case CN_DRAWITEM: {
        auto *item = reinterpret_cast<DRAWITEMSTRUCT *>(Message.LParam);
        DrawOwnerItem(*FCanvas, *FFont, FColor, *item, true, [&] {
            // An itemID of -1 means there is no item to draw, such as in an empty list that has
            // focus, so only the rectangle is filled.
            if (static_cast<int>(item->itemID) >= 0)
                DrawItem(static_cast<int>(item->itemID), item->rcItem, item->itemState);
            else
                FCanvas->FillRect(item->rcItem);
        });
        Message.Result = 1;
        return;
    }
    case CN_MEASUREITEM: {
        auto *item = reinterpret_cast<MEASUREITEMSTRUCT *>(Message.LParam);
        int height = FItemHeight;
        if (FStyle == lbOwnerDrawVariable)
            MeasureItem(static_cast<int>(item->itemID), height);
        item->itemHeight = height;
        Message.Result = 1;
        return;
    }
    default:
        break;
    }
    TWinControl::WndProc(Message);
}

// =============================================================================================
// TCheckListBox

TCheckListBox::TCheckListBox(TComponent *AOwner) : TCustomListBox(AOwner) {
    // Fixed owner draw lets DrawItem paint the check box in front of each row.
    FStyle = lbOwnerDrawFixed;
}

TCheckBoxState TCheckListBox::State(int Index) {
    if (Index < 0 || Index >= FItems->Count())
        RaiseListIndexError(Index);
    // The states are kept by position and grow to the item count on demand. New entries start
    // unchecked.
    if (static_cast<int>(FStates.size()) < FItems->Count())
        FStates.resize(FItems->Count(), cbUnchecked);
    return FStates[Index];
}

void TCheckListBox::SetState(int Index, TCheckBoxState Value) {
    State(Index); // checks the index and sizes the list
    if (FStates[Index] == Value)
        return;
    FStates[Index] = Value;
    // Only the changed row is repainted, and only when a window exists.
    if (FHandle) {
        RECT r = ItemRect(Index);
        InvalidateRect(FHandle, &r, FALSE);
    }
}

bool TCheckListBox::Checked(int Index) {
    return State(Index) == cbChecked;
}

void TCheckListBox::SetChecked(int Index, bool Value) {
    SetState(Index, Value ? cbChecked : cbUnchecked);
}

void TCheckListBox::ClickCheck() {
    if (!Destroying())
        OnClickCheck(this);
}

void TCheckListBox::ToggleClickCheck(int Index) {
    // An index outside the items, such as -1 when nothing is chosen, is ignored.
    if (Index < 0 || Index >= FItems->Count())
        return;
    SetChecked(Index, !Checked(Index));
    ClickCheck();
}

void TCheckListBox::DrawItem(int Index, RECT Rect, TOwnerDrawState State) {
    int size = FItemHeight;
    // The check box is a square FItemHeight wide at the row's left edge. A grayed state is drawn
    // both checked and inactive. The text then starts after the square, in highlight colours when
    // the row is selected.
    RECT box = {Rect.left, Rect.top, Rect.left + size, Rect.top + size};
    FCanvas->Brush().SetColor(FColor);
    FCanvas->FillRect(box);
    InflateRect(&box, -2, -2);
    UINT flags = DFCS_BUTTONCHECK | (this->State(Index) == cbChecked ? DFCS_CHECKED : 0) |
                 (this->State(Index) == cbGrayed ? DFCS_INACTIVE | DFCS_CHECKED : 0);
    DrawFrameControl(FCanvas->Handle(), &box, DFC_BUTTON, flags);
    Rect.left += size;
    if (State & ODS_SELECTED) {
        FCanvas->Brush().SetColor(clHighlight);
        FCanvas->Font().SetColor(clHighlightText);
    }
    TCustomListBox::DrawItem(Index, Rect, State);
}

void TCheckListBox::WndProc(TMessage &Message) {
    if (Message.Msg == WM_LBUTTONDOWN || Message.Msg == WM_LBUTTONDBLCLK) {
        int x = GET_X_LPARAM(Message.LParam), y = GET_Y_LPARAM(Message.LParam);
        // The row is found before the base class handles the click. The box toggles only when x
        // falls inside the box column. For example, with FItemHeight 16, a click at x 10 toggles
        // and a click at x 20 only selects.
        int index = ItemAtPos({x, y}, true);
        TCustomListBox::WndProc(Message);
        if (index >= 0 && x < FItemHeight && !Destroying())
            ToggleClickCheck(index);
        return;
    }
    // Space toggles the current item and is not passed on to the list.
    if (Message.Msg == WM_CHAR && Message.WParam == ' ') {
        ToggleClickCheck(ItemIndex());
        return;
    }
    TCustomListBox::WndProc(Message);
}

// =============================================================================================
// Buttons

TStaticText::TStaticText(TComponent *AOwner) : TWinControl(AOwner) {
    FColor = clBtnFace;
    FBrush->SetColor(FColor);
}

void TStaticText::CreateParams(TCreateParams &Params) {
    TWinControl::CreateParams(Params);
    Params.SystemClassName = "STATIC";
    // Left-aligned, broken at word ends, '&' shown as it is.
    Params.Style |= SS_LEFT | SS_NOPREFIX;
}

TButtonControl::TButtonControl(TComponent *AOwner) : TWinControl(AOwner) {
    FTabStop = true;
    FColor = clBtnFace;
    FBrush->SetColor(FColor);
}

void TButtonControl::WndProc(TMessage &Message) {
    // Only BN_CLICKED is acted on, and every other reflected command stops here.
    if (Message.Msg == CN_COMMAND) {
        if (HIWORD(Message.WParam) == BN_CLICKED)
            Click();
        return;
    }
    TWinControl::WndProc(Message);
}

TButton::TButton(TComponent *AOwner) : TButtonControl(AOwner) {
    FWidth = 75;
    FHeight = 25;
}

void TButton::CreateParams(TCreateParams &Params) {
    TButtonControl::CreateParams(Params);
    Params.SystemClassName = "BUTTON";
    Params.Style |= FDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
}

void TButton::SetDefault(bool Value) {
    if (Value == FDefault)
        return;
    FDefault = Value;
    // With TRUE, BM_SETSTYLE redraws the button in its new style.
    if (FHandle)
        SendMessageA(FHandle, BM_SETSTYLE, Value ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::Click() {
    // The form's modal result is set before the base Click runs the click handler.
    if (FModalResult != 0)
        if (TCustomForm *form = ParentForm())
            form->SetModalResult(FModalResult);
    TButtonControl::Click();
}

void TButton::WndProc(TMessage &Message) {
    if (Message.Msg == CM_DIALOGKEY) {
        // Enter is claimed by the default button and Escape by the cancel button, and only when
        // the button can take focus. A result of 1 claims the key.
        if (((Message.WParam == VK_RETURN && FDefault) || (Message.WParam == VK_ESCAPE && FCancel)) &&
            CanFocus()) {
            Click();
            Message.Result = 1;
        }
        return;
    }
    TButtonControl::WndProc(Message);
}

void TCheckButtonControl::CreateWnd() {
    TButtonControl::CreateWnd();
    // The check state is stored in the field while there is no window, so it is carried across
    // re-creation of the window.
    SendMessageA(FHandle, BM_SETCHECK, FCheckState, 0);
}

void TCheckButtonControl::DestroyWnd() {
    FCheckState = static_cast<int>(SendMessageA(FHandle, BM_GETCHECK, 0, 0));
    TButtonControl::DestroyWnd();
}

int TCheckButtonControl::CheckState() {
    // The cached value is refreshed from the window whenever one exists.
    if (FHandle)
        FCheckState = static_cast<int>(SendMessageA(FHandle, BM_GETCHECK, 0, 0));
    return FCheckState;
}

void TCheckButtonControl::SetCheckState(int Value) {
    FCheckState = Value;
    if (FHandle)
        SendMessageA(FHandle, BM_SETCHECK, Value, 0);
}

TCustomCheckBox::TCustomCheckBox(TComponent *AOwner) : TCheckButtonControl(AOwner) {
    FWidth = 97;
    FHeight = 17;
}

void TCustomCheckBox::CreateParams(TCreateParams &Params) {
    TCheckButtonControl::CreateParams(Params);
    Params.SystemClassName = "BUTTON";
    // BS_AUTO3STATE lets a click cycle through the grayed state too.
    Params.Style |= FAllowGrayed ? BS_AUTO3STATE : BS_AUTOCHECKBOX;
}

void TCustomCheckBox::SetState(TCheckBoxState Value) {
    // Click runs only when the state really changes.
    if (Value == State())
        return;
    SetCheckState(Value);
    Click();
}

void TCustomCheckBox::SetAllowGrayed(bool Value) {
    RecreateOnChange(FAllowGrayed, Value);
}

void TCustomCheckBox::WndProc(TMessage &Message) {
    if (Message.Msg == CM_DIALOGCHAR) {
        // A matching accelerator focuses the box and flips its check, and the result claims the
        // character.
        if (IsAccel(static_cast<char>(Message.WParam), Text()) && CanFocus()) {
            SetFocus();
            SetState(Checked() ? cbUnchecked : cbChecked);
            Message.Result = 1;
        }
        return;
    }
    TCheckButtonControl::WndProc(Message);
}

TRadioButton::TRadioButton(TComponent *AOwner) : TCheckButtonControl(AOwner) {
    FWidth = 113;
    FHeight = 17;
}

void TRadioButton::CreateParams(TCreateParams &Params) {
    TCheckButtonControl::CreateParams(Params);
    Params.SystemClassName = "BUTTON";
    Params.Style |= BS_AUTORADIOBUTTON;
}

void TRadioButton::SetChecked(bool Value) {
    if (Value == Checked())
        return;
    SetCheckState(Value ? BST_CHECKED : BST_UNCHECKED);
    // Checking unchecks every other TRadioButton with the same parent, with no regard to grouping.
    // Click runs only when a button becomes checked.
    if (Value) {
        if (FParent)
            for (int i = 0; i < FParent->ControlCount(); ++i)
                if (auto *other = dynamic_cast<TRadioButton *>(FParent->Controls(i)))
                    if (other != this)
                        other->SetChecked(false);
        Click();
    }
}

void TRadioButton::WndProc(TMessage &Message) {
    if (Message.Msg == CN_COMMAND) {
        if (HIWORD(Message.WParam) == BN_CLICKED)
            Click();
        return;
    }
    TCheckButtonControl::WndProc(Message);
}

// =============================================================================================
// TCustomGroupBox

TCustomGroupBox::TCustomGroupBox(TComponent *AOwner) : TCustomControl(AOwner) {
    // The box can hold child controls, and its caption is set like a control's text.
    FControlStyle |= csAcceptsControls | csSetCaption;
    FWidth = 185;
    FHeight = 105;
    FColor = clBtnFace;
    FParentColor = true;
}

void TCustomGroupBox::CreateParams(TCreateParams &Params) {
    TCustomControl::CreateParams(Params);
    // Removing the redraw-on-resize class styles means resizing does not repaint the whole box.
    Params.ClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

RECT TCustomGroupBox::DisplayRect() {
    RECT r = ClientRect();
    // The font height is negated because it is stored negative. 13 is used when it is not
    // positive. For example, a height of -11 moves the top down by 13, and the inflate then leaves
    // a 2 pixel margin.
    int height = -FFont->Height();
    if (height <= 0)
        height = 13;
    r.top += height + 2;
    InflateRect(&r, -2, -2);
    return r;
}

void TCustomGroupBox::Paint() {
    TCanvas &canvas = Canvas();
    RECT r = ClientRect();
    canvas.Brush().SetColor(FColor);
    canvas.FillRect(r);
    canvas.Font().Assign(*FFont);
    int height = canvas.TextHeight("0");
    // The frame starts half a text line down so that the caption sits across the top edge. The
    // caption's background is filled from 8 pixels in, with 4 pixels of padding, to break the
    // line.
    RECT frame = {0, height / 2, r.right, r.bottom};
    DrawEdge(canvas.Handle(), &frame, EDGE_ETCHED, BF_RECT);
    std::string text = Text();
    if (!text.empty()) {
        SIZE size = canvas.TextExtent(text);
        RECT textRect = {8, 0, 8 + size.cx + 4, height};
        canvas.Brush().SetColor(FColor);
        canvas.FillRect(textRect);
        canvas.Brush().SetStyle(bsClear);
        if (!FEnabled)
            canvas.Font().SetColor(clGrayText);
        canvas.TextRect(textRect, text, DT_CENTER | DT_SINGLELINE);
    }
}

// =============================================================================================
// TCustomLabel

bool IsAccel(char Key, const std::string &Text) {
    // The first single '&' marks the accelerator, and "&&" is a literal ampersand skipped as a
    // pair. For example, in "Save &&&As", the pair is skipped and '&A' matches 'a' or 'A'. A
    // trailing '&' matches nothing.
    size_t pos = 0;
    while ((pos = Text.find('&', pos)) != std::string::npos && pos + 1 < Text.size()) {
        if (Text[pos + 1] != '&')
            return std::toupper(static_cast<unsigned char>(Text[pos + 1])) ==
                   std::toupper(static_cast<unsigned char>(Key));
        pos += 2;
    }
    return false;
}

TCustomLabel::TCustomLabel(TComponent *AOwner) : TGraphicControl(AOwner) {
    FWidth = 65;
    FHeight = 17;
    FParentColor = true;
    FControlStyle |= csReplicatable | csSetCaption;
}

void TCustomLabel::Notification(TComponent *AComponent, TOperation Operation) {
    TGraphicControl::Notification(AComponent, Operation);
    // The label drops its focus control when that control is removed, so it never refers to a
    // freed control.
    if (Operation == opRemove && AComponent == FFocusControl)
        FFocusControl = nullptr;
}

void TCustomLabel::SetFocusControl(TWinControl *Value) {
    SetComponentReference(this, FFocusControl, Value);
}

void TCustomLabel::SetAutoSize(bool Value) {
    if (Value != FAutoSize) {
        FAutoSize = Value;
        AdjustBounds();
    }
}

void TCustomLabel::SetAlignment(TAlignment Value) {
    if (Value != FAlignment) {
        FAlignment = Value;
        Invalidate();
    }
}

void TCustomLabel::SetLayout(TTextLayout Value) {
    if (Value != FLayout) {
        FLayout = Value;
        Invalidate();
    }
}

void TCustomLabel::SetWordWrap(bool Value) {
    if (Value != FWordWrap) {
        FWordWrap = Value;
        AdjustBounds();
        Invalidate();
    }
}

void TCustomLabel::SetShowAccelChar(bool Value) {
    if (Value != FShowAccelChar) {
        FShowAccelChar = Value;
        Invalidate();
    }
}

void TCustomLabel::SetTransparent(bool Value) {
    if (Value != FTransparent) {
        FTransparent = Value;
        Invalidate();
    }
}

UINT TCustomLabel::TextFlags() const {
    static const UINT alignments[] = {DT_LEFT, DT_RIGHT, DT_CENTER};
    // The alignment table is indexed by FAlignment, so its order follows the alignment values.
    UINT flags = alignments[FAlignment] | DT_EXPANDTABS;
    flags |= FWordWrap ? DT_WORDBREAK : 0;
    if (!FShowAccelChar)
        flags |= DT_NOPREFIX;
    return flags;
}

void TCustomLabel::DoDrawText(RECT &Rect, UINT Flags) {
    std::string text = FText;
    // When measuring, empty text or a lone "&" (which draws nothing when prefixes apply) is
    // measured as a space, so an autosized label keeps one line's height.
    if ((Flags & DT_CALCRECT) && (text.empty() || (FShowAccelChar && text == "&")))
        text = " ";
    if (!FShowAccelChar)
        Flags |= DT_NOPREFIX;
    HDC dc = Canvas().Handle();
    Canvas().Font().Assign(*FFont);
    Canvas().Brush().SetStyle(bsClear);
    Canvas().TextExtent(""); // selects the font
    // A disabled label is drawn twice: once 1 pixel down and to the right in the highlight colour,
    // then in its place in the shadow colour.
    if (!FEnabled) {
        OffsetRect(&Rect, 1, 1);
        SetTextColor(dc, ColorToRGB(clBtnHighlight));
        DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &Rect, Flags);
        OffsetRect(&Rect, -1, -1);
        SetTextColor(dc, ColorToRGB(clBtnShadow));
    }
    SetBkMode(dc, TRANSPARENT);
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &Rect, Flags);
}

void TCustomLabel::Paint() {
    RECT r = ClientRect();
    if (!FTransparent) {
        Canvas().Brush().SetColor(FColor);
        Canvas().FillRect(r);
    }
    UINT flags = TextFlags();
    // The text is measured first, then the rectangle moves down by the spare height, or by half of
    // it when centred. For example, with a client height of 40 and text 16 high, the offset is 24
    // at the bottom and 12 in the centre.
    if (FLayout != tlTop) {
        RECT calc = r;
        DoDrawText(calc, flags | DT_CALCRECT);
        int height = calc.bottom - calc.top;
        if (FLayout == tlBottom)
            OffsetRect(&r, 0, r.bottom - r.top - height);
        else
            OffsetRect(&r, 0, (r.bottom - r.top - height) / 2);
    }
    DoDrawText(r, flags);
}

void TCustomLabel::AdjustBounds() {
    // Bounds are adjusted only with AutoSize on and a parent window present. The text is measured
    // on a screen device context.
    if (!FAutoSize || !FParent || !FParent->HandleAllocated())
        return;
    RECT r = ClientRect();
    HDC dc = GetDC(nullptr);
    Canvas().SetHandle(dc);
    DoDrawText(r, TextFlags() | DT_CALCRECT);
    Canvas().SetHandle(nullptr);
    ReleaseDC(nullptr, dc);
    int left = FLeft;
    // A right-justified label keeps its right edge. For example, with left 100 and width 80, a new
    // width of 50 gives left 130.
    if (FAlignment == taRightJustify)
        left += FWidth - (r.right - r.left);
    SetBounds(left, FTop, r.right - r.left, r.bottom - r.top);
}

void TCustomLabel::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case CM_TEXTCHANGED:
    case CM_FONTCHANGED:
        // A change of text or font repaints the label and, with AutoSize, resizes it.
        Invalidate();
        AdjustBounds();
        return;
    case CM_DIALOGCHAR:
        // A matching accelerator moves the focus to FocusControl and claims the character.
        if (FFocusControl && FEnabled && FShowAccelChar &&
            IsAccel(static_cast<char>(Message.WParam), FText) && FFocusControl->CanFocus()) {
            FFocusControl->SetFocus();
            Message.Result = 1;
        }
        return;
    default:
        break;
    }
    TGraphicControl::WndProc(Message);
}
