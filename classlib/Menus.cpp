// Menu items, menus and shortcut texts.
#include "Menus.h"

#include <algorithm>
#include <cstring>

#include "Forms.h"

// =============================================================================================
// Shortcuts

TShortCut ShortCut(WORD Key, TShiftState Shift) {
    // The shift flags share the high byte with the key, so a key with any bit above the low byte
    // cannot be stored and gives scNone. For example, 'S' (0x53) with ssCtrl gives 0x4053.
    if (Key & 0xFF00)
        return scNone;
    TShortCut result = Key;
    if (Shift & ssShift)
        result |= scShift;
    if (Shift & ssCtrl)
        result |= scCtrl;
    if (Shift & ssAlt)
        result |= scAlt;
    return result;
}

// This is the reverse of ShortCut: the low byte becomes the key and each flag bit becomes its
// shift state. scNone gives key 0 and an empty shift state.
void ShortCutToKey(TShortCut Value, WORD &Key, TShiftState &Shift) {
    Key = Value & 0xFF;
    Shift = 0;
    if (Value & scShift)
        Shift |= ssShift;
    if (Value & scCtrl)
        Shift |= ssCtrl;
    if (Value & scAlt)
        Shift |= ssAlt;
}

namespace {

struct TKeyName {
    WORD Key;
    const char *Name;
};

// These are the names for the keys that KeyText does not derive from a numeric range. KeyText
// searches the table in order after it has tried the ranges.
const TKeyName KeyNames[] = {
    {VK_BACK, "BkSp"},      {VK_TAB, "Tab"},        {VK_RETURN, "Enter"}, {VK_ESCAPE, "Esc"},
    {VK_SPACE, "Space"},    {VK_PRIOR, "PgUp"},     {VK_NEXT, "PgDn"},    {VK_END, "End"},
    {VK_HOME, "Home"},      {VK_LEFT, "Left"},      {VK_UP, "Up"},        {VK_RIGHT, "Right"},
    {VK_DOWN, "Down"},      {VK_INSERT, "Ins"},     {VK_DELETE, "Del"},   {VK_ADD, "Num +"},
    {VK_SUBTRACT, "Num -"}, {VK_MULTIPLY, "Num *"}, {VK_DIVIDE, "Num /"}, {VK_OEM_PLUS, "="},
    {VK_OEM_MINUS, "-"},    {VK_OEM_COMMA, ","},    {VK_OEM_PERIOD, "."}, {VK_OEM_4, "["},
    {VK_OEM_6, "]"},
};

// The key's text is worked out in this order: digits and capital letters stand for themselves, F1
// to F24 are numbered, and keypad digits become "Num 0" to "Num 9". After that the table is
// searched. Any other key gives "". For example, VK_F3 gives "F3" and VK_NUMPAD7 gives "Num 7".
std::string KeyText(WORD Key) {
    if ((Key >= '0' && Key <= '9') || (Key >= 'A' && Key <= 'Z'))
        return std::string(1, static_cast<char>(Key));
    if (Key >= VK_F1 && Key <= VK_F24)
        return "F" + IntToStr(Key - VK_F1 + 1);
    if (Key >= VK_NUMPAD0 && Key <= VK_NUMPAD9)
        return "Num " + IntToStr(Key - VK_NUMPAD0);
    for (const TKeyName &name : KeyNames)
        if (name.Key == Key)
            return name.Name;
    return "";
}

} // namespace

// The prefixes always come out in the order Ctrl, Shift, Alt, whatever bits are set. For example,
// scShift|scCtrl|'E' gives "Ctrl+Shift+E". A key that has no name gives "" even when modifier bits
// are set.
std::string ShortCutToText(TShortCut Value) {
    std::string key = KeyText(Value & 0xFF);
    if (key.empty())
        return "";
    std::string result;
    if (Value & scCtrl)
        result += "Ctrl+";
    if (Value & scShift)
        result += "Shift+";
    if (Value & scAlt)
        result += "Alt+";
    return result + key;
}

TShortCut TextToShortCut(const std::string &Text) {
    std::string rest = Text;
    TShortCut shift = 0;
    // The loop strips modifier prefixes in any order and any number of times. Each size check
    // strips a prefix only when something follows it, so "Ctrl+" on its own stays whole and
    // matches no key. For example, "shift+ctrl+f3" sets scShift and scCtrl and leaves "f3".
    for (;;) {
        if (rest.size() > 5 && SameText(rest.substr(0, 5), "Ctrl+")) {
            shift |= scCtrl;
            rest = rest.substr(5);
        } else if (rest.size() > 6 && SameText(rest.substr(0, 6), "Shift+")) {
            shift |= scShift;
            rest = rest.substr(6);
        } else if (rest.size() > 4 && SameText(rest.substr(0, 4), "Alt+")) {
            shift |= scAlt;
            rest = rest.substr(4);
        } else {
            break;
        }
    }
    // The key is found by trying every code from 1 to 255 against its KeyText, so exactly the
    // names that ShortCutToText writes are accepted, in any letter case. The first code whose name
    // matches wins.
    for (int key = 1; key < 256; ++key) {
        std::string name = KeyText(static_cast<WORD>(key));
        if (!name.empty() && SameText(name, rest))
            return static_cast<TShortCut>(key | shift);
    }
    return scNone;
}

// =============================================================================================
// TMenuItem

namespace {
// This counter is shared by every menu item in the program, so command ids are unique among the
// items created since the last wrap.
UINT NextCommand = 100;
}

// The command id is fixed at construction. Once the counter reaches 0xF000, numbering starts again
// at 100.
TMenuItem::TMenuItem(TComponent *AOwner) : TComponent(AOwner), FCommand(NextCommand++) {
    if (NextCommand >= 0xF000)
        NextCommand = 100; // below the system commands
}

TMenuItem::~TMenuItem() {
    // Marking the item as destroying first makes its own Changed calls during Clear return at
    // once. Only the parent's Remove below reports the change to the menu.
    SetDestroying();
    Clear();
    if (FParent)
        FParent->Remove(this);
}

void TMenuItem::Add(TMenuItem *Item) {
    Insert(Count(), Item);
}

// The item is detached from any former parent first, so it is never in two lists; inserting an
// item into its own parent moves it. Dropping the owner leaves this parent as the only one to free
// it. The index is clamped after that removal: with 3 children, Insert(99, x) puts x at 3 and
// Insert(-1, x) puts it at 0.
void TMenuItem::Insert(int Index, TMenuItem *Item) {
    if (Item->FParent)
        Item->FParent->Remove(Item);
    if (Item->Owner())
        Item->ChangeOwner(nullptr); // the parent item frees it
    Index = std::clamp(Index, 0, Count());
    FItems.insert(FItems.begin() + Index, Item);
    Item->FParent = this;
    Changed();
}

// An item that is not a child here is ignored, and no change is reported.
void TMenuItem::Remove(TMenuItem *Item) {
    auto found = std::find(FItems.begin(), FItems.end(), Item);
    if (found == FItems.end())
        return;
    FItems.erase(found);
    Item->FParent = nullptr;
    Changed();
}

void TMenuItem::Clear() {
    // Children are freed from last to first. Each child's parent is cleared before delete so that
    // its destructor does not call Remove on the list being emptied.
    while (!FItems.empty()) {
        TMenuItem *item = FItems.back();
        FItems.pop_back();
        item->FParent = nullptr;
        delete item;
    }
    Changed();
}

int TMenuItem::IndexOf(const TMenuItem *Item) const {
    auto found = std::find(FItems.begin(), FItems.end(), Item);
    return found == FItems.end() ? -1 : static_cast<int>(found - FItems.begin());
}

// Only the root item has FMenu, so an item in a subtree that is not attached under a menu's root
// gives nullptr.
TMenu *TMenuItem::Menu() const {
    const TMenuItem *item = this;
    while (item->FParent)
        item = item->FParent;
    return item->FMenu;
}

// A change only discards the menu's built handle (MenuChanged), and Handle() builds it again on
// its next call. Nothing is reported while the item or its menu is being destroyed.
void TMenuItem::Changed() {
    if (Destroying())
        return;
    if (TMenu *menu = Menu())
        if (!menu->Destroying())
            menu->MenuChanged();
}

// This setter and the ones below report a change only when the value really differs, so setting
// the same value again does not cause a rebuild.
void TMenuItem::SetCaption(const std::string &Value) {
    if (Value != FCaption) {
        FCaption = Value;
        Changed();
    }
}

void TMenuItem::SetImage(HBITMAP Value) {
    if (Value != FImage) {
        FImage = Value;
        Changed();
    }
}

void TMenuItem::SetShortCut(TShortCut Value) {
    if (Value != FShortCut) {
        FShortCut = Value;
        Changed();
    }
}

void TMenuItem::SetChecked(bool Value) {
    if (Value == FChecked)
        return;
    FChecked = Value;
    // Checking a radio item clears the check on the sibling radio items that have the same group
    // index. Their fields are set directly, so the single Changed below covers the whole group.
    // Unchecking never touches siblings.
    if (Value && FRadioItem && FParent)
        for (TMenuItem *sibling : FParent->FItems)
            if (sibling != this && sibling->FRadioItem && sibling->FGroupIndex == FGroupIndex)
                sibling->FChecked = false;
    Changed();
}

void TMenuItem::SetEnabled(bool Value) {
    if (Value != FEnabled) {
        FEnabled = Value;
        Changed();
    }
}

void TMenuItem::SetVisible(bool Value) {
    if (Value != FVisible) {
        FVisible = Value;
        Changed();
    }
}

void TMenuItem::SetRadioItem(bool Value) {
    if (Value != FRadioItem) {
        FRadioItem = Value;
        Changed();
    }
}

void TMenuItem::SetDefault(bool Value) {
    if (Value != FDefault) {
        FDefault = Value;
        Changed();
    }
}

// Disabled items ignore clicks. With AutoCheck on, a radio item always ends up checked, even if it
// already was, and any other item toggles. OnClick runs after the check changes, so the handler
// sees the new state.
void TMenuItem::Click() {
    if (!FEnabled || Destroying())
        return;
    if (FAutoCheck)
        SetChecked(FRadioItem ? true : !FChecked);
    OnClick(this);
}

TMenuItem *TMenuItem::FindCommand(UINT Command) {
    // The root item is left out because its command never appears in a built menu. The search is
    // depth-first, and the first match is returned.
    if (Command == FCommand && FParent)
        return this;
    for (TMenuItem *item : FItems)
        if (TMenuItem *found = item->FindCommand(Command))
            return found;
    return nullptr;
}

TMenuItem *TMenuItem::FindShortCut(TShortCut Value) {
    // A hidden or disabled item hides its whole subtree from shortcut lookup. scNone never
    // matches, so items without a shortcut are never found.
    if (!FVisible || !FEnabled)
        return nullptr;
    if (FParent && FShortCut == Value && Value != scNone)
        return this;
    for (TMenuItem *item : FItems)
        if (TMenuItem *found = item->FindShortCut(Value))
            return found;
    return nullptr;
}

// Hidden items add nothing, and neither do their sub-items. A caption of "-" becomes a separator
// line.
void TMenuItem::AppendTo(HMENU Menu) {
    if (!FVisible)
        return;
    if (IsLine()) {
        AppendMenuA(Menu, MF_SEPARATOR, 0, nullptr);
        return;
    }
    std::string text = FCaption;
    std::string keys = ShortCutToText(FShortCut);
    // The shortcut text follows a tab, which Win32 menus show aligned at the right of the item.
    if (!keys.empty())
        text += "\t" + keys;
    MENUITEMINFOA info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_STRING;
    info.fType = FRadioItem ? MFT_RADIOCHECK : MFT_STRING;
    info.fState = (FChecked ? MFS_CHECKED : 0) | (FEnabled ? 0 : MFS_GRAYED) | (FDefault ? MFS_DEFAULT : 0);
    info.wID = FCommand;
    if (FImage) {
        info.fMask |= MIIM_BITMAP;
        info.hbmpItem = FImage;
    }
    // The text buffer only has to last until the call below, because the menu keeps its own copy
    // of the string.
    info.dwTypeData = text.data();
    // Sub-items are built recursively into a new pop-up menu, which hangs under this item.
    // FSubHandle records it for SubMenuHandle.
    if (!FItems.empty()) {
        HMENU sub = CreatePopupMenu();
        for (TMenuItem *item : FItems)
            item->AppendTo(sub);
        info.fMask |= MIIM_SUBMENU;
        info.hSubMenu = sub;
        FSubHandle = sub;
    }
    // Passing the current item count as the position, with TRUE (by position), appends the item at
    // the end.
    InsertMenuItemA(Menu, GetMenuItemCount(Menu), TRUE, &info);
}

// =============================================================================================
// TMenu, TMainMenu, TPopupMenu

TMenu::TMenu(TComponent *AOwner) : TComponent(AOwner), FItems(new TMenuItem(nullptr)) {
    // The root item is created without an owner and belongs to the menu, which deletes it in the
    // destructor. FMenu is how every item finds its menu through Menu().
    FItems->FMenu = this;
}

TMenu::~TMenu() {
    // Marking the menu as destroying first makes Changed calls from the items being deleted skip
    // MenuChanged.
    SetDestroying();
    delete FItems;
    DestroyMenuHandle();
}

void TMenu::DestroyMenuHandle() {
    if (FHandle)
        DestroyMenu(FHandle);
    FHandle = nullptr;
}

void TMenu::MenuChanged() {
    DestroyMenuHandle();
}

// The handle is built lazily. It is built on first use and again after any MenuChanged has
// discarded it.
HMENU TMenu::Handle() {
    if (!FHandle) {
        FHandle = CreateMenuHandle();
        BuildItems(FHandle);
    }
    return FHandle;
}

void TMenu::BuildItems(HMENU Menu) {
    // A main menu builds from BarItems, so merged items appear in its bar. Other menus use the
    // root's children directly.
    if (auto *main = dynamic_cast<TMainMenu *>(this)) {
        for (TMenuItem *item : main->BarItems())
            item->AppendTo(Menu);
        return;
    }
    for (TMenuItem *item : FItems->FItems)
        item->AppendTo(Menu);
}

bool TMenu::DispatchCommand(UINT Command) {
    // A merged child menu gets the command first, so its items run through the host's WM_COMMAND
    // handling.
    if (auto *main = dynamic_cast<TMainMenu *>(this))
        if (main->FMerged && main->FMerged->DispatchCommand(Command))
            return true;
    TMenuItem *item = FItems->FindCommand(Command);
    if (!item)
        return false;
    item->Click();
    return true;
}

bool TMenu::IsShortCut(WORD Key, TShiftState Shift) {
    // Only this menu's own items are searched. Items of a merged menu are not searched here.
    TShortCut shortCut = ShortCut(Key, Shift);
    if (shortCut == scNone)
        return false;
    TMenuItem *item = FItems->FindShortCut(shortCut);
    if (!item)
        return false;
    item->Click();
    return true;
}

TMainMenu::~TMainMenu() {
    // The merge links are cleared in both directions so that neither menu keeps a pointer to this
    // one.
    if (FMergedInto)
        FMergedInto->Merge(nullptr);
    if (FMerged)
        FMerged->FMergedInto = nullptr;
}

// Merging the menu that is already merged does nothing. A menu that is merged into another host is
// first taken back from that host, so each menu is merged into at most one host.
void TMainMenu::Merge(TMainMenu *Menu) {
    if (Menu == FMerged)
        return;
    if (FMerged)
        FMerged->FMergedInto = nullptr;
    FMerged = Menu;
    if (Menu) {
        if (Menu->FMergedInto && Menu->FMergedInto != this)
            Menu->FMergedInto->Merge(nullptr);
        Menu->FMergedInto = this;
    }
    MenuChanged();
}

// For example, take own items File(0), Edit(1) and Window(2), and a merged menu with Doc(1). Edit
// is dropped because group 1 is in the merged menu. That leaves File, Window, Doc, which the
// stable sort orders as File, Doc, Window. Within each source, the original order is kept.
std::vector<TMenuItem *> TMainMenu::BarItems() {
    std::vector<TMenuItem *> items;
    const std::vector<TMenuItem *> own = FItems->FItems;
    if (!FMerged) {
        items = own;
        return items;
    }
    const std::vector<TMenuItem *> &merged = FMerged->FItems->FItems;
    auto mergedHasGroup = [&](int group) {
        return std::any_of(merged.begin(), merged.end(),
                           [&](TMenuItem *item) { return item->GroupIndex() == group; });
    };
    for (TMenuItem *item : own)
        if (!mergedHasGroup(item->GroupIndex()))
            items.push_back(item);
    items.insert(items.end(), merged.begin(), merged.end());
    std::stable_sort(items.begin(), items.end(),
                     [](TMenuItem *a, TMenuItem *b) { return a->GroupIndex() < b->GroupIndex(); });
    return items;
}

void TMainMenu::MenuChanged() {
    // The host is told first so that its bar, which contains this menu's items, is rebuilt as
    // well.
    if (FMergedInto && !FMergedInto->Destroying())
        FMergedInto->MenuChanged();
    // The form's window shows the new menu at once. The new bar is built before the old one goes
    // and takes its place in one step: a window left without its bar for a moment grows its client
    // area by the bar's height and shrinks it again, and every control laid out in it (the dock
    // bar with its scroll position, the document area) follows both sizes.
    TCustomForm *form = dynamic_cast<TCustomForm *>(Owner());
    // The swap is needed only when the form's window is actually showing this menu's handle.
    // Otherwise, dropping the handle is enough.
    bool shown = form && form->HandleAllocated() && GetMenu(form->Handle()) == FHandle && FHandle;
    if (!shown) {
        TMenu::MenuChanged();
        return;
    }
    HMENU old = FHandle;
    // Clearing FHandle makes the Handle() call below build a new menu while the old one is still
    // attached.
    FHandle = nullptr;
    SetMenu(form->Handle(), Handle());
    DestroyMenu(old);
    // UpdateMDIWindowMenu is called because the bar has just been replaced.
    form->UpdateMDIWindowMenu();
    DrawMenuBar(form->Handle());
}

TPopupMenu::TPopupMenu(TComponent *AOwner) : TMenu(AOwner) {}

void TPopupMenu::SetPopupComponent(TComponent *Value) {
    SetComponentReference(this, FPopupComponent, Value);
}

void TPopupMenu::Notification(TComponent *AComponent, TOperation Operation) {
    TMenu::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FPopupComponent)
        FPopupComponent = nullptr;
}

void TPopupMenu::Popup(int X, int Y) {
    // The point is stored before OnPopup so that the handler can read PopupPoint. The method stops
    // if the handler started destroying the menu.
    FPopupPoint = {X, Y};
    OnPopup(this);
    if (Destroying())
        return;
    // Built afresh, so that changes made by OnPopup show.
    MenuChanged();
    // The table is indexed by FAlignment, so its order follows paLeft, paRight, paCenter.
    static const UINT alignments[] = {TPM_LEFTALIGN, TPM_RIGHTALIGN, TPM_CENTERALIGN};
    HWND owner = Application->Handle();
    // TPM_RETURNCMD makes the call return the chosen command instead of posting it. It returns 0
    // when the menu is dismissed without a choice.
    UINT command = static_cast<UINT>(
        TrackPopupMenuEx(Handle(), alignments[FAlignment] | TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, X,
                         Y, owner, nullptr));
    // Lets the menu's own window go before the item runs.
    PostMessageA(owner, WM_NULL, 0, 0);
    if (command)
        DispatchCommand(command);
}

// The new item has no owner and is freed by Parent. Shortcut text that TextToShortCut does not
// know leaves the item with no shortcut.
TMenuItem *AddMenuItem(TMenuItem &Parent, const std::string &Caption, const std::string &ShortCut,
                       const std::string &Hint, TNotifyEvent Click) {
    auto *item = new TMenuItem(nullptr);
    item->SetCaption(Caption);
    item->SetShortCut(TextToShortCut(ShortCut));
    item->SetHint(Hint);
    item->OnClick = Click;
    item->SetEnabled(Click.Assigned());
    Parent.Add(item);
    return item;
}

void AddMenuSeparator(TMenuItem &Parent) {
    auto *item = new TMenuItem(nullptr);
    item->SetCaption("-");
    Parent.Add(item);
}

TMenuItem *AddSubMenu(TMenuItem &Parent, const std::string &Caption, const std::string &Hint) {
    auto *item = new TMenuItem(nullptr);
    item->SetCaption(Caption);
    item->SetHint(Hint);
    Parent.Add(item);
    return item;
}

// The group index decides which bar items a merged child menu replaces and where the item sorts in
// the bar.
TMenuItem *AddMenuBarItem(TMainMenu &Menu, const std::string &Caption, int GroupIndex,
                          const std::string &Hint) {
    auto *item = new TMenuItem(nullptr);
    item->SetCaption(Caption);
    item->SetGroupIndex(GroupIndex);
    item->SetHint(Hint);
    Menu.Items().Add(item);
    return item;
}
