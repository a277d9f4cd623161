// Components, controls, windowed controls, canvases of controls, scrolling, dragging and the mouse.
#include "Controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <type_traits>

#include "Forms.h"
#include "Menus.h"

// The one shared mouse object. The drag code below reads the pointer position and the system drag
// threshold from it.
TMouse Mouse;

// =============================================================================================
// TComponent

TComponent::TComponent(TComponent *AOwner) {
    // Registering with the owner puts this component in the owner's list. The owner then frees it
    // in DestroyComponents, or drops it from the list when it is freed on its own.
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Marks this component and everything it owns, down the whole tree, before any teardown. Event
    // methods guarded by Destroying() then stay quiet while the objects are being taken apart.
    SetDestroying();
    // Free-notification partners forget this component.
    std::vector<TComponent *> partners;
    // The list is swapped out first, so that partners removing themselves cannot change the vector
    // being walked. Each partner's link back is erased before the partner is told, so its
    // Notification finds the pair already unlinked.
    partners.swap(FFreeNotifies);
    for (TComponent *partner : partners) {
        auto &list = partner->FFreeNotifies;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        partner->Notification(this, opRemove);
    }
    // Owned components are freed after the notifications, the last one inserted first. Then the
    // owner drops this one, which in turn notifies the owner's remaining components.
    DestroyComponents();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::SetDestroying() {
    // The flag ends the recursion for a subtree that is already marked. This matters because
    // derived destructors and the base destructor each call this.
    if (FDestroying)
        return;
    FDestroying = true;
    for (TComponent *component : FComponents)
        component->SetDestroying();
}

void TComponent::DestroyComponents() {
    // Each time, takes the last component and removes it before deleting it. Its own destructor
    // then finds FOwner null and does not remove itself a second time. The loop reads the vector
    // again on every pass, so components added during a deletion are freed as well.
    while (!FComponents.empty()) {
        TComponent *component = FComponents.back();
        RemoveComponent(component);
        delete component;
    }
}

void TComponent::InsertComponent(TComponent *AComponent) {
    // The owner list keeps insertion order, and DestroyComponents frees from its end.
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
}

void TComponent::RemoveComponent(TComponent *AComponent) {
    // Erases every occurrence and clears the back link. ChangeOwner relies on this before it
    // inserts the component elsewhere.
    FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
    AComponent->FOwner = nullptr;
    // The owner's other components are told as with a free notification.
    for (TComponent *component : FComponents)
        component->Notification(AComponent, opRemove);
}

// Returns the first owned component whose name matches, ignoring case. An empty name never
// matches, so unnamed components cannot be found by asking for "".
TComponent *TComponent::FindComponent(const std::string &AName) const {
    for (TComponent *component : FComponents)
        if (!AName.empty() && SameText(component->FName, AName))
            return component;
    return nullptr;
}

// Moving to another owner goes through RemoveComponent. The old owner's other components therefore
// get an opRemove notification for this one, even though it goes on living.
void TComponent::ChangeOwner(TComponent *NewOwner) {
    if (FOwner)
        FOwner->RemoveComponent(this);
    if (NewOwner)
        NewOwner->InsertComponent(this);
}

// Null and self are ignored. The recursive call registers the reverse link. On the other side the
// find then sees this component already listed, so that call returns at once. Each side ends with
// exactly one entry.
void TComponent::FreeNotification(TComponent *AComponent) {
    if (!AComponent || AComponent == this)
        return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
        FFreeNotifies.push_back(AComponent);
        AComponent->FreeNotification(this); // both sides forget each other when one goes
    }
}

// Unlinks both directions in one call, without sending any Notification. A null argument changes
// neither list.
void TComponent::RemoveFreeNotification(TComponent *AComponent) {
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent),
                        FFreeNotifies.end());
    if (AComponent)
        AComponent->FFreeNotifies.erase(
            std::remove(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this),
            AComponent->FFreeNotifies.end());
}

// The base does nothing. TControl's override calls it before clearing its popup menu reference.
void TComponent::Notification(TComponent *, TOperation) {}

// =============================================================================================
// Helpers

std::string GetShortHint(const std::string &Hint) {
    // A hint has the form "short|long". For example, "Open|Opens a file" gives "Open" here and
    // "Opens a file" from GetLongHint. Without a bar, both return the whole hint.
    size_t bar = Hint.find('|');
    return bar == std::string::npos ? Hint : Hint.substr(0, bar);
}

std::string GetLongHint(const std::string &Hint) {
    size_t bar = Hint.find('|');
    return bar == std::string::npos ? Hint : Hint.substr(bar + 1);
}

// GetKeyState sets the sign bit while a key is held down, hence the tests for < 0.
TShiftState KeyboardStateToShiftState() {
    TShiftState result = 0;
    if (GetKeyState(VK_SHIFT) < 0)
        result |= ssShift;
    if (GetKeyState(VK_CONTROL) < 0)
        result |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0)
        result |= ssAlt;
    return result;
}

// A mouse message carries Shift, Ctrl and the button states in WParam, but not Alt. Alt is read
// from the key state instead.
TShiftState KeysToShiftState(WPARAM Keys) {
    TShiftState result = 0;
    if (Keys & MK_SHIFT)
        result |= ssShift;
    if (Keys & MK_CONTROL)
        result |= ssCtrl;
    if (Keys & MK_LBUTTON)
        result |= ssLeft;
    if (Keys & MK_RBUTTON)
        result |= ssRight;
    if (Keys & MK_MBUTTON)
        result |= ssMiddle;
    if (GetKeyState(VK_MENU) < 0)
        result |= ssAlt;
    return result;
}

namespace {

// The cursor set with SetScreenCursor. While it is anything but crDefault, the WM_SETCURSOR case
// of TWinControl::WndProc shows it over every control in place of the controls' own cursors.
TCursor ScreenCursorOverride = crDefault;
// Cursors registered by SetCustomCursor, with the map created on first use. CursorHandle checks it
// before the built-in mapping, so an entry can also replace a standard cursor number.
std::map<int, HCURSOR> *CustomCursors = nullptr;

// The range from WM_MOUSEFIRST to WM_MOUSELAST covers the client-area mouse messages, the wheel
// included. Non-client mouse messages fall outside it.
bool IsMouseMessage(UINT Msg) {
    return Msg >= WM_MOUSEFIRST && Msg <= WM_MOUSELAST;
}

// Mouse messages whose position is in the client coordinates of their window (the wheel's is
// on the screen).
bool HasClientMousePos(UINT Msg) {
    return IsMouseMessage(Msg) && Msg != WM_MOUSEWHEEL && Msg != WM_MOUSEHWHEEL;
}

// LParam carries client coordinates of Window. The result is in screen coordinates, which is what
// the drag code uses throughout.
TPoint MessageScreenPos(HWND Window, LPARAM LParam) {
    POINT pos{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
    ClientToScreen(Window, &pos);
    return {pos.x, pos.y};
}

// Where the pointer was when the mouse message now being handled was made, if one is. A busy
// program handles a press after the pointer has moved on: a drag measures from the press.
struct TMouseMessagePos {
    // Valid only while a client-area mouse message is being handled in ControlWindowProc.
    // StartDrag takes Pos as the start of a drag that waits for its threshold.
    bool Valid = false;
    TPoint Pos;
};
// ControlWindowProc saves and restores this around each message. A message sent from inside a
// handler therefore does not leave the outer message's position overwritten.
TMouseMessagePos CurrentMouseMessage;

// The control under the pointer, for mouse enter and leave.
TControl *MouseControl = nullptr;

} // namespace

// Custom handles are checked first. crNone gives no cursor at all. Any cursor without a case
// below, crDefault included, becomes the arrow.
HCURSOR CursorHandle(TCursor Cursor) {
    if (CustomCursors) {
        auto found = CustomCursors->find(Cursor);
        if (found != CustomCursors->end())
            return found->second;
    }
    LPCSTR id = IDC_ARROW;
    switch (Cursor) {
    case crNone:
        return nullptr;
    case crCross:
        id = IDC_CROSS;
        break;
    case crIBeam:
        id = IDC_IBEAM;
        break;
    case crSizeNESW:
        id = IDC_SIZENESW;
        break;
    case crSizeNS:
    // The split cursors reuse the system's sizing arrows.
    case crVSplit:
        id = IDC_SIZENS;
        break;
    case crSizeNWSE:
        id = IDC_SIZENWSE;
        break;
    case crSizeWE:
    case crHSplit:
        id = IDC_SIZEWE;
        break;
    case crUpArrow:
        id = IDC_UPARROW;
        break;
    case crHourGlass:
    case crSQLWait:
        id = IDC_WAIT;
        break;
    case crNoDrop:
    case crNo:
        id = IDC_NO;
        break;
    case crAppStart:
        id = IDC_APPSTARTING;
        break;
    case crHelp:
        id = IDC_HELP;
        break;
    case crHandPoint:
        id = IDC_HAND;
        break;
    case crSizeAll:
        id = IDC_SIZEALL;
        break;
    default:
        break;
    }
    // Loaded from the system with a null instance; such shared cursors are not destroyed by the
    // caller.
    return LoadCursorA(nullptr, id);
}

// A later call for the same cursor number replaces the earlier handle in the map without
// destroying it.
void SetCustomCursor(TCursor Cursor, HCURSOR Handle) {
    if (!CustomCursors)
        CustomCursors = new std::map<int, HCURSOR>;
    (*CustomCursors)[Cursor] = Handle;
}

TCursor GetScreenCursor() {
    return ScreenCursorOverride;
}

void SetScreenCursor(TCursor Cursor) {
    // The value is stored first, so that WM_SETCURSOR handling sees it when the pointer is next
    // asked about.
    ScreenCursorOverride = Cursor;
    if (Cursor != crDefault) {
        SetCursor(CursorHandle(Cursor));
    } else {
        POINT pos;
        GetCursorPos(&pos);
        SetCursorPos(pos.x, pos.y); // lets the window under the pointer set its own cursor again
    }
}

// The control's destructor calls this, so enter and leave tracking never sends CM_MOUSELEAVE to a
// freed control.
void ForgetMouseControl(TControl *Control) {
    if (MouseControl == Control)
        MouseControl = nullptr;
}

// =============================================================================================
// Dragging

class TDragManager {
public:
    // The control that started the drag. While a drop is running, TControl's destructor clears it,
    // which tells Finish that the source is gone.
    TControl *Source = nullptr;
    // The object every CM_DRAG carries. It is either the one the source made in OnStartDrag or
    // OwnObject.
    TDragObject *Object = nullptr;
    // Holds the default control drag object when the source supplied none. It is freed together
    // with the manager.
    std::unique_ptr<TDragObject> OwnObject;
    // The control under the pointer that got dmDragEnter. A target that is freed clears it.
    TControl *Target = nullptr;
    TPoint StartPos;
    TPoint LastPos;
    // Pixels the pointer must move past, on either axis, before the drag becomes active. -1
    // activates it on the first DragTo, since no abs() is ever at most -1.
    int Threshold = 0;
    // False while the press has not yet passed the threshold. Finish treats a drag that never
    // became active as a click.
    bool Active = false;
    // The answer to the last dmDragEnter or dmDragMove. Only a target that accepted gets
    // dmDragDrop.
    bool Accepted = false;
    // The window holding mouse capture. HandleDragMessage only takes messages of this window.
    HWND CaptureWindow = nullptr;

    // Delivers a drag message at once through Perform. The TDragRec lives on the stack for the
    // length of the call, and a nonzero Result means the target accepts.
    bool SendDrag(TControl *To, TDragMessage Message, TPoint Pos) {
        TDragRec rec{Pos, Object, To, false};
        return To->Perform(CM_DRAG, Message, reinterpret_cast<LPARAM>(&rec)) != 0;
    }

    // Example with a threshold of 4 and a start at (100,100): a move to (103,104) keeps waiting,
    // while (105,100) activates the drag. Once active, a new target gets enter and the old one
    // leave; the same target gets move. The drag object picks the cursor from the position in the
    // target's client coordinates, or in screen coordinates without a target.
    void DragTo(TPoint Pos) {
        LastPos = Pos;
        if (!Active) {
            if (std::abs(Pos.X - StartPos.X) <= Threshold && std::abs(Pos.Y - StartPos.Y) <= Threshold)
                return;
            Active = true;
        }
        TControl *target = FindDragTarget(Pos, false);
        if (target != Target) {
            if (Target)
                SendDrag(Target, dmDragLeave, Pos);
            Target = target;
            // The object learns its new target before dmDragEnter is sent to it.
            Object->FDragTarget = target;
            Accepted = Target ? SendDrag(Target, dmDragEnter, Pos) : false;
        } else if (Target) {
            Accepted = SendDrag(Target, dmDragMove, Pos);
        }
        Object->FDragPos = Pos;
        TPoint local = Target ? Target->ScreenToClient(Pos) : Pos;
        SetCursor(CursorHandle(Object->GetDragCursor(Accepted, local.X, local.Y)));
    }

    // Ends the drag. Released: the mouse button was let go over the window of a windowed source
    // before the drag began, which is a click that the window's own release reports.
    static void Finish(bool Drop, bool Released = false);
};

namespace {
TDragManager *DragState = nullptr;
// The drag whose drop is being handled: the drop may run messages (a question), during which
// the source control can go, and with it the drag object it owns.
TDragManager *DroppingState = nullptr;

} // namespace

// Takes the manager out of DragState first, so anything the drop sets off sees no drag in
// progress. The unique_ptr frees it on every path. Capture is released only if this drag's window
// still holds it.
void TDragManager::Finish(bool Drop, bool Released) {
    if (!DragState)
        return;
    std::unique_ptr<TDragManager> state(DragState);
    DragState = nullptr;
    if (GetCapture() == state->CaptureWindow)
        ReleaseCapture();
    TControl *source = state->Source;
    TPoint pos = state->LastPos;
    if (!state->Active) {
        // Released before the pointer moved far enough: an ordinary click.
        source->SetControlState(source->ControlState() & ~csLButtonDown);
        // Drop false means the drag was cancelled, so there is no click. With Released, the source
        // window gets the forwarded WM_LBUTTONUP, which makes its own click, so no click is made
        // here.
        if (Drop && !Released) {
            TPoint local = source->ScreenToClient(pos);
            if (PtInRect(source->ClientRect(), local) && (source->ControlStyle() & csClickEvents))
                source->Click();
        }
        // A drag that never started reports a null target at (0,0) to both the object and the
        // source.
        state->Object->Finished(nullptr, 0, 0, false);
        source->DoEndDrag(nullptr, 0, 0);
        return;
    }
    TControl *target = state->Target;
    // The drop happens only when the button was let go rather than cancelled, over a control that
    // accepted its last enter or move. Every other target gets dmDragLeave instead.
    bool accepted = Drop && target && state->Accepted;
    TPoint local = target ? target->ScreenToClient(pos) : pos;
    if (target) {
        // Published while the target handles the drop, so that TControl's destructor can clear
        // Source if the source is freed meanwhile.
        DroppingState = state.get();
        try {
            if (accepted)
                state->SendDrag(target, dmDragDrop, pos);
            else
                state->SendDrag(target, dmDragLeave, pos);
        } catch (...) {
            // On an exception the source still gets its end-drag event before the exception goes
            // on. The object's Finished is not called.
            DroppingState = nullptr;
            if (state->Source)
                state->Source->DoEndDrag(nullptr, 0, 0);
            throw;
        }
        DroppingState = nullptr;
        // The source closed during the drop: its object went with it.
        if (!state->Source)
            return;
    }
    // Coordinates are in the target's client space, or on the screen when there was no target.
    state->Object->Finished(accepted ? target : nullptr, local.X, local.Y, accepted);
    source->DoEndDrag(accepted ? target : nullptr, local.X, local.Y);
}

namespace {
// A shorthand that ends the current drag as a drop or a cancel.
void FinishDrag(bool Drop) {
    TDragManager::Finish(Drop);
}

// Mouse and key messages of the window that holds the drag capture.
bool HandleDragMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
    // Only messages of the capture window belong to the drag; all other windows' messages go their
    // normal way.
    if (!DragState || Window != DragState->CaptureWindow)
        return false;
    // The position each message was made at, not where the pointer is now: on a busy machine
    // the pointer is far ahead of the messages that lead there.
    const TPoint pos = MessageScreenPos(Window, LParam);
    switch (Msg) {
    case WM_MOUSEMOVE:
        DragState->DragTo(pos);
        return true;
    case WM_LBUTTONUP: {
        // A release away from the last move (one that never came: moves merged on a busy
        // machine or taken by a system control's own drag detection) goes there first; a drag
        // that never passed its threshold begins if the release lies beyond it. A release where
        // the last move left the drag drops there without another drag-over.
        if (!DragState->Active || pos.X != DragState->LastPos.X || pos.Y != DragState->LastPos.Y)
            DragState->DragTo(pos);
        // Stored so that Finish reports the release point as the drop point.
        DragState->LastPos = pos;
        // A press that never became a drag is a click. The window of a windowed source gets its
        // release once the drag is gone: a system control ends its own press tracking (a list
        // box reports the selection the press changed only then), and the click and the mouse-up
        // come as from any release.
        const bool released = !DragState->Active && dynamic_cast<TWinControl *>(DragState->Source);
        // Finish runs before the release is forwarded, so the window handles WM_LBUTTONUP with no
        // drag in progress. IsWindow covers a window destroyed by the drop or click handlers.
        TDragManager::Finish(true, released);
        if (released && IsWindow(Window))
            SendMessageA(Window, WM_LBUTTONUP, WParam, LParam);
        return true;
    }
    // A right press or a cancel-mode message cancels the drag. An active drag's target gets
    // dmDragLeave.
    case WM_RBUTTONDOWN:
    case WM_CANCELMODE:
        FinishDrag(false);
        return true;
    case WM_KEYDOWN:
        if (WParam == VK_ESCAPE) {
            FinishDrag(false);
            return true;
        }
        return false;
    case WM_CAPTURECHANGED:
        // Capture passing to another window cancels the drag. A notice naming the capture window
        // itself does not.
        if (reinterpret_cast<HWND>(LParam) != Window)
            FinishDrag(false);
        return true;
    default:
        // While dragging, the capture window's other mouse messages are swallowed, so its controls
        // see no presses or wheel turns. Messages that are not mouse messages pass on.
        return IsMouseMessage(Msg);
    }
}
} // namespace

// A negative Threshold means the system's drag threshold from Mouse.
void TControl::BeginDrag(bool Immediate, int Threshold) {
    StartDrag(Immediate, Threshold, false);
}

// Begins at once, but only if OnStartDrag supplies an object. Without one, the source gets an
// end-drag event with a null target and no default control object is made.
void TControl::BeginObjectDrag() {
    StartDrag(true, -1, true);
}

void TControl::StartDrag(bool Immediate, int Threshold, bool ObjectOnly) {
    // Only one drag at a time. A control without a parent has no window to capture with.
    if (DragState || !FParent)
        return;
    auto state = std::make_unique<TDragManager>();
    state->Source = this;
    TDragObject *object = nullptr;
    // An OnStartDrag handler may fill in object. It runs before capture is taken.
    DoStartDrag(object);
    if (!object && ObjectOnly) {
        DoEndDrag(nullptr, 0, 0);
        return;
    }
    if (!object) {
        state->OwnObject = std::make_unique<TDragControlObject>(this);
        object = state->OwnObject.get();
    }
    state->Object = object;
    // An immediate drag uses -1, so DragTo activates at once. Otherwise a negative Threshold takes
    // Mouse.DragThreshold, which is the larger system drag size, or 5 when the system reports
    // none.
    state->Threshold = Immediate ? -1 : (Threshold < 0 ? Mouse.DragThreshold() : Threshold);
    // A drag that waits for its threshold measures from the press; one that begins at once
    // (its owner saw the threshold passed) starts where the pointer is.
    state->StartPos = state->LastPos =
        !Immediate && CurrentMouseMessage.Valid ? CurrentMouseMessage.Pos : Mouse.CursorPos();
    auto *windowed = dynamic_cast<TWinControl *>(this);
    // A graphic control has no window, so its parent's window takes capture and HandleDragMessage
    // sees that window's messages.
    state->CaptureWindow = windowed ? windowed->Handle() : FParent->Handle();
    // Clears any graphic child's hold on the parent's mouse messages. After the drag, the parent
    // routes by position again.
    FParent->FCaptureControl = nullptr;
    DragState = state.release();
    SetCapture(DragState->CaptureWindow);
    // An immediate drag sends dmDragEnter at once to whatever lies under the start point.
    if (Immediate)
        DragState->DragTo(DragState->StartPos);
}

void TControl::EndDrag(bool Drop) {
    if (DragState && DragState->Source == this)
        FinishDrag(Drop);
}

// True for the source of the drag in progress, including while the drag waits for its threshold.
bool TControl::Dragging() const {
    return DragState && DragState->Source == this;
}

void TControl::DoStartDrag(TDragObject *&DragObject) {
    OnStartDrag(this, DragObject);
}

// Accept starts true only when an OnDragOver handler exists. A control without one refuses every
// drag, and a handler may clear the flag.
void TControl::DragOver(TObject *Source, int X, int Y, TDragState State, bool &Accept) {
    Accept = OnDragOver.Assigned();
    OnDragOver(this, Source, X, Y, State, Accept);
}

void TControl::DragDrop(TObject *Source, int X, int Y) {
    OnDragDrop(this, Source, X, Y);
}

// Also reached for cancelled drags and for clicks, with a null target.
void TControl::DoEndDrag(TObject *Target, int X, int Y) {
    OnEndDrag(this, Target, X, Y);
}

// =============================================================================================
// TControl

TControl::TControl(TComponent *AOwner)
    : TComponent(AOwner), FFont(std::make_unique<TFont>()),
      FConstraints(std::make_unique<TSizeConstraints>(*this)) {
    // Any change of the font, assignment included, reaches FontChanged, which turns ParentFont
    // off.
    FFont->OnChange = MakeNotifyEvent<&TControl::FontChanged>(this);
}

TControl::~TControl() {
    // Marks the control before the drag and mouse cleanup, so that handlers run by that cleanup
    // see it going.
    SetDestroying();
    // Cancels a drag from this control. A drag merely over it loses its target, and a drop in
    // progress learns that its source is gone, so Finish stops using it.
    if (DragState && DragState->Source == this)
        FinishDrag(false);
    if (DragState && DragState->Target == this)
        DragState->Target = nullptr;
    if (DroppingState && DroppingState->Source == this)
        DroppingState->Source = nullptr;
    ForgetMouseControl(this);
    // Unlinks the free-notification pair, so that the menu's later destruction does not notify
    // this freed control.
    if (FPopupMenu)
        FPopupMenu->RemoveFreeNotification(this);
    // Leaving the parent's lists keeps the parent from painting, aligning or routing mouse
    // messages to a freed child.
    if (FParent)
        FParent->RemoveControl(this);
}

void TControl::Notification(TComponent *AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FPopupMenu)
        FPopupMenu = nullptr;
}

// Sends a message straight to WndProc, without the window or the message queue. This works for
// controls without a window, and the handler's Result is returned.
LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
    TMessage message{Msg, WParam, LParam, 0};
    WndProc(message);
    return message.Result;
}

void TControl::DefaultHandler(TMessage &) {}

// Returns the topmost ancestor as a form, or null when the chain ends in something that is not a
// form.
TCustomForm *TControl::ParentForm() const {
    const TControl *control = this;
    while (control->FParent)
        control = control->FParent;
    return dynamic_cast<TCustomForm *>(const_cast<TControl *>(control));
}

void TControl::SetParent(TWinControl *AParent) {
    if (AParent == FParent)
        return;
    if (AParent == this)
        throw Exception("A control cannot have itself as its parent");
    if (FParent) {
        FParent->RemoveControl(this); // which destroys a windowed control's window
    } else if (auto *windowed = dynamic_cast<TWinControl *>(this)) {
        // A top-level window becomes a child window: made again inside the new parent.
        windowed->DestroyHandle();
    }
    // InsertControl sets FParent, makes the window under the new parent when it is showing, and
    // realigns when needed.
    if (AParent)
        AParent->InsertControl(this);
}

// Constraints are applied first, so the early return compares the constrained size. For example,
// with MaxWidth 200, asking for width 300 when the width is already 200 changes nothing.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    ConstrainSize(AWidth, AHeight);
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight)
        return;
    // Invalidated once at the old rectangle and once at the new one, so a graphic control's parent
    // repaints both where it was and where it is now.
    InvalidateControl(FVisible, false);
    bool sized = AWidth != FWidth || AHeight != FHeight;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    // The anchor base is taken again after a move the caller asked for, but not while ApplyAnchors
    // is the one moving the control.
    if (!FAnchoring)
        UpdateAnchorRules();
    InvalidateControl(FVisible, false);
    BoundsChanged();
    RequestAlign();
    if (sized)
        Resize();
}

// --- Size constraints and anchors --------------------------------------------------------------

void TSizeConstraints::Change(int &Field, int Value) {
    // Negative values become 0, which means no limit. Reapplying the current bounds brings the
    // control into the new limits at once.
    Value = std::max(0, Value);
    if (Value == Field)
        return;
    Field = Value;
    FControl.SetBounds(FControl.Left(), FControl.Top(), FControl.Width(), FControl.Height());
}

void TSizeConstraints::SetMinWidth(int Value) {
    Change(FMinWidth, Value);
}

void TSizeConstraints::SetMinHeight(int Value) {
    Change(FMinHeight, Value);
}

void TSizeConstraints::SetMaxWidth(int Value) {
    Change(FMaxWidth, Value);
}

void TSizeConstraints::SetMaxHeight(int Value) {
    Change(FMaxHeight, Value);
}

// Max is applied before min, so the minimum wins when they conflict. For example, min 300, max 200
// and width 250 give 200 and then 300.
void TSizeConstraints::Apply(int &Width, int &Height) const {
    if (FMaxWidth > 0)
        Width = std::min(Width, FMaxWidth);
    if (FMinWidth > 0)
        Width = std::max(Width, FMinWidth);
    if (FMaxHeight > 0)
        Height = std::min(Height, FMaxHeight);
    if (FMinHeight > 0)
        Height = std::max(Height, FMinHeight);
}

void TControl::ConstrainSize(int &AWidth, int &AHeight) {
    FConstraints->Apply(AWidth, AHeight);
}

void TControl::SetAnchors(TAnchors Value) {
    if (Value == FAnchors)
        return;
    FAnchors = Value;
    UpdateAnchorRules();
}

void TControl::UpdateAnchorRules() {
    // Left and top anchors with no alignment mean nothing moves when the parent resizes. Aligned
    // controls are placed by alignment instead.
    if (FAnchors == (akLeft | akTop) || FAlign != alNone)
        return;
    FAnchorOrigin = BoundsRect();
    // A zero base size tells ApplyAnchors to take the base at the next alignment instead of moving
    // the control.
    FAnchorParentSize = {0, 0};
    // A parent without its window does not know its client size yet: the base is taken at the
    // first alignment after the window is there. The size is that of the area the parent
    // aligns its children in, as alignment later gives it.
    if (FParent && FParent->HandleAllocated()) {
        RECT area = FParent->DisplayRect();
        if (area.right > area.left && area.bottom > area.top)
            FAnchorParentSize = {area.right - area.left, area.bottom - area.top};
    }
}

void TControl::ApplyAnchors(int ParentWidth, int ParentHeight) {
    // Aligned controls are skipped, and so are area sizes of zero or less, such as a window not
    // yet sized.
    if (FAnchors == (akLeft | akTop) || FAlign != alNone || ParentWidth <= 0 || ParentHeight <= 0)
        return;
    // The first alignment after the base was unknown records the current bounds and area size and
    // moves nothing.
    if (FAnchorParentSize.X <= 0 || FAnchorParentSize.Y <= 0) {
        FAnchorOrigin = BoundsRect();
        FAnchorParentSize = {ParentWidth, ParentHeight};
        return;
    }
    // One direction: the near edge, the far edge, both (stretch) or neither (the centre keeps
    // its relative place).
    auto place = [](int &Pos, int &Size, int OldParent, int NewParent, bool Near, bool Far) {
        if (Near && Far)
            Size += NewParent - OldParent;
        else if (Far)
            Pos += NewParent - OldParent;
        else if (!Near)
            Pos = MulDiv(Pos + Size / 2, NewParent, OldParent) - Size / 2;
    };
    // Always computed from the stored origin rather than the current bounds, so repeated resizes
    // do not pile up rounding errors.
    int left = FAnchorOrigin.left, top = FAnchorOrigin.top;
    int width = FAnchorOrigin.right - FAnchorOrigin.left, height = FAnchorOrigin.bottom - FAnchorOrigin.top;
    place(left, width, FAnchorParentSize.X, ParentWidth, FAnchors & akLeft, FAnchors & akRight);
    place(top, height, FAnchorParentSize.Y, ParentHeight, FAnchors & akTop, FAnchors & akBottom);
    // The flag keeps SetBounds from taking a new anchor base. It is cleared again when SetBounds
    // throws.
    FAnchoring = true;
    try {
        // Width and height are kept at zero or more when the parent shrinks below the original
        // margins.
        SetBounds(left, top, std::max(0, width), std::max(0, height));
    } catch (...) {
        FAnchoring = false;
        throw;
    }
    FAnchoring = false;
}

// Takes bounds without moving anything or telling the parent; only a size change triggers Resize.
void TControl::UpdateBoundsRect(const RECT &R) {
    bool sized = R.right - R.left != FWidth || R.bottom - R.top != FHeight;
    FLeft = R.left;
    FTop = R.top;
    FWidth = R.right - R.left;
    FHeight = R.bottom - R.top;
    if (sized)
        Resize();
}

void TControl::Resize() {
    if (!Destroying())
        OnResize(this);
}

// A graphic control's client area is its whole size. TWinControl asks its window instead.
RECT TControl::ClientRect() {
    return Rect(0, 0, FWidth, FHeight);
}

void TControl::SetClientSize(int AWidth, int AHeight) {
    RECT client = ClientRect();
    // Adds the border: a width of 120 with a client width of 100 and AWidth 200 gives 220.
    SetBounds(FLeft, FTop, FWidth + AWidth - client.right, FHeight + AHeight - client.bottom);
}

// Adds positions up the parent chain. Windowed controls override this with their window's real
// screen origin.
TPoint TControl::ClientOrigin() const {
    if (!FParent)
        return {FLeft, FTop};
    TPoint origin = FParent->ClientOrigin();
    return {origin.X + FLeft, origin.Y + FTop};
}

TPoint TControl::ClientToScreen(TPoint P) const {
    TPoint origin = ClientOrigin();
    return {P.X + origin.X, P.Y + origin.Y};
}

TPoint TControl::ScreenToClient(TPoint P) const {
    TPoint origin = ClientOrigin();
    return {P.X - origin.X, P.Y - origin.Y};
}

void TControl::SetAlign(TAlign Value) {
    if (Value == FAlign)
        return;
    FAlign = Value;
    RequestAlign();
}

// A parent realigns only for aligned children, or while its alignment is disabled. In that case
// Realign just records that alignment is needed.
void TControl::RequestAlign() {
    if (FParent && (FAlign != alNone || FParent->FAlignLevel > 0))
        FParent->Realign();
}

void TControl::SetVisible(bool Value) {
    if (Value == FVisible)
        return;
    // Invalidated while still visible, so the area under a control being hidden is repainted.
    InvalidateControl(true, false);
    FVisible = Value;
    Perform(CM_VISIBLECHANGED, Value);
    if (FAlign != alNone)
        RequestAlign();
}

void TControl::SetEnabled(bool Value) {
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    Perform(CM_ENABLEDCHANGED);
}

void TControl::SetColor(TColor Value) {
    // Setting the same colour still counts when the colour was inherited, since it turns
    // ParentColor off.
    if (Value == FColor && !FParentColor)
        return;
    FColor = Value;
    FParentColor = false;
    Perform(CM_COLORCHANGED);
}

void TControl::SetParentColor(bool Value) {
    if (Value == FParentColor)
        return;
    FParentColor = Value;
    // Turning ParentColor on copies the parent's colour at once. Turning it off keeps the current
    // colour.
    if (Value && FParent)
        Perform(CM_PARENTCOLORCHANGED);
}

void TControl::FontChanged(TObject *) {
    // Every font change clears ParentFont, even one pushed by the parent. The CM_PARENTFONTCHANGED
    // handler sets the flag back after its Assign.
    FParentFont = false;
    Perform(CM_FONTCHANGED);
}

void TControl::SetParentFont(bool Value) {
    if (Value == FParentFont)
        return;
    FParentFont = Value;
    if (Value && FParent)
        Perform(CM_PARENTFONTCHANGED);
}

// An explicit setting ends inheriting the parent's value, as with colour and font.
void TControl::SetShowHint(bool Value) {
    FShowHint = Value;
    FParentShowHint = false;
}

void TControl::SetParentShowHint(bool Value) {
    FParentShowHint = Value;
    // Turning inheritance on copies the parent's current value; turning it off leaves FShowHint as
    // it is.
    if (Value && FParent)
        FShowHint = FParent->ShowHint();
}

void TControl::SetPopupMenu(TPopupMenu *Value) {
    // Notification clears FPopupMenu when the menu is removed, and the destructor unlinks from the
    // menu.
    SetComponentReference(this, FPopupMenu, Value);
}

void TControl::SetCursor(TCursor Value) {
    if (Value == FCursor)
        return;
    FCursor = Value;
    Perform(CM_CURSORCHANGED);
}

std::string TControl::Text() {
    return GetText();
}

// Nothing is sent when the text is unchanged, so CM_TEXTCHANGED follows only real changes.
void TControl::SetText(const std::string &Value) {
    if (Value != GetText())
        SetTextBuf(Value);
}

std::string TControl::GetText() {
    return FText;
}

void TControl::SetTextBuf(const std::string &Value) {
    FText = Value;
    Perform(CM_TEXTCHANGED);
}

// A windowed control holds the system capture itself. A graphic control has it when its parent's
// window holds capture and has recorded this control as the one to route to.
bool TControl::MouseCapture() const {
    if (auto *windowed = dynamic_cast<const TWinControl *>(this))
        return windowed->HandleAllocated() && GetCapture() == windowed->FHandle;
    return FParent && FParent->FCaptureControl == this && GetCapture() == FParent->FHandle;
}

void TControl::SetMouseCapture(bool Value) {
    if (Value == MouseCapture())
        return;
    if (auto *windowed = dynamic_cast<TWinControl *>(this)) {
        if (Value)
            SetCapture(windowed->Handle());
        else
            ReleaseCapture();
        return;
    }
    if (!FParent)
        return;
    // For a graphic control, the parent's window captures and records this child, so
    // IsControlMouseMsg sends it every mouse message until release.
    if (Value) {
        FParent->FCaptureControl = this;
        SetCapture(FParent->Handle());
    } else {
        FParent->FCaptureControl = nullptr;
        ReleaseCapture();
    }
}

void TControl::InvalidateControl(bool IsVisible, bool IsOpaque) {
    // Only graphic controls draw on the parent's surface. Windowed controls repaint their own
    // window, and hidden or parentless controls need nothing.
    if (!IsVisible || !FParent || !FParent->HandleAllocated() || dynamic_cast<TWinControl *>(this))
        return;
    RECT r = BoundsRect();
    // The background is erased unless the caller or the control's style says every pixel gets
    // painted.
    InvalidateRect(FParent->FHandle, &r, !(IsOpaque || (FControlStyle & csOpaque)));
}

void TControl::Invalidate() {
    InvalidateControl(FVisible, (FControlStyle & csOpaque) != 0);
}

// A graphic control paints inside its parent's window, so updating means flushing the parent's
// pending paint.
void TControl::Update() {
    if (FParent)
        FParent->Update();
}

void TControl::Repaint() {
    Invalidate();
    Update();
}

void TControl::BringToFront() {
    if (!FParent)
        return;
    // The list order is the z-order for graphic controls: they paint first to last and are
    // hit-tested last to first, so the end of the list is the front.
    auto &list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    list.push_back(this);
    if (auto *windowed = dynamic_cast<TWinControl *>(this)) {
        if (windowed->HandleAllocated())
            SetWindowPos(windowed->FHandle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    Invalidate();
}

void TControl::SendToBack() {
    if (!FParent)
        return;
    auto &list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    list.insert(list.begin(), this);
    if (auto *windowed = dynamic_cast<TWinControl *>(this)) {
        if (windowed->HandleAllocated())
            SetWindowPos(windowed->FHandle, HWND_BOTTOM, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    Invalidate();
}

// The control's own menu is used first, otherwise the nearest ancestor's menu.
TPopupMenu *TControl::GetPopupMenu() {
    if (FPopupMenu)
        return FPopupMenu;
    return FParent ? FParent->GetPopupMenu() : nullptr;
}

void TControl::Click() {
    if (!Destroying())
        OnClick(this);
}

void TControl::DblClick() {
    if (!Destroying())
        OnDblClick(this);
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!Destroying())
        OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!Destroying())
        OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int X, int Y) {
    if (!Destroying())
        OnMouseMove(this, Shift, X, Y);
}

// Coordinates are in this control's client space; IsControlMouseMsg has already shifted them for
// graphic children.
void TControl::HandleMouseMessage(TMessage &Message) {
    int x = GET_X_LPARAM(Message.LParam), y = GET_Y_LPARAM(Message.LParam);
    TShiftState shift = KeysToShiftState(Message.WParam);
    bool stdEvents = !(FControlStyle & csNoStdEvents);
    switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // csClicked records a press that may become a click. The release clicks only inside the
        // client area, so pressing and then letting go outside gives no OnClick.
        if (FControlStyle & csCaptureMouse)
            SetMouseCapture(true);
        if (FControlStyle & csClickEvents)
            FControlState |= csClicked;
        FControlState |= csLButtonDown;
        // The window's default processing runs before the events, so a system control has already
        // updated its state when MouseDown fires.
        DefaultHandler(Message);
        if (Message.Msg == WM_LBUTTONDBLCLK && (FControlStyle & csDoubleClicks)) {
            shift |= ssDouble;
            // A double click gives DblClick and then a MouseDown with ssDouble. The first press of
            // the pair already gave a plain MouseDown.
            DblClick();
        }
        if (stdEvents)
            MouseDown(mbLeft, shift, x, y);
        // Automatic drag mode starts a threshold-waiting drag on every plain press, unless the
        // handlers began freeing the control.
        if (FDragMode == dmAutomatic && Message.Msg == WM_LBUTTONDOWN && !Destroying())
            BeginDrag(false);
        break;
    case WM_LBUTTONUP: {
        FControlState &= ~csLButtonDown;
        // Read and cleared before the handlers run, so a handler that presses again starts from a
        // clean state.
        bool clicked = (FControlState & csClicked) != 0;
        FControlState &= ~csClicked;
        if (FControlStyle & csCaptureMouse)
            SetMouseCapture(false);
        DefaultHandler(Message);
        if (clicked && PtInRect(ClientRect(), Point(x, y)))
            Click();
        if (stdEvents && !Destroying())
            MouseUp(mbLeft, shift, x, y);
        break;
    }
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
        DefaultHandler(Message);
        if (stdEvents)
            MouseDown(Message.Msg == WM_MBUTTONDOWN || Message.Msg == WM_MBUTTONDBLCLK ? mbMiddle : mbRight,
                      shift, x, y);
        break;
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        DefaultHandler(Message);
        if (stdEvents)
            MouseUp(Message.Msg == WM_MBUTTONUP ? mbMiddle : mbRight, shift, x, y);
        // Windowed controls get WM_CONTEXTMENU from the system. Graphic controls get one made here
        // in screen coordinates, handled in the WM_CONTEXTMENU case of WndProc.
        if (Message.Msg == WM_RBUTTONUP && !dynamic_cast<TWinControl *>(this)) {
            // Graphic controls get no WM_CONTEXTMENU of their own.
            TPoint screen = ClientToScreen({x, y});
            Perform(WM_CONTEXTMENU, 0, MAKELPARAM(screen.X, screen.Y));
        }
        break;
    case WM_MOUSEMOVE:
        DefaultHandler(Message);
        if (stdEvents)
            MouseMove(shift, x, y);
        break;
    default:
        DefaultHandler(Message);
        break;
    }
}

void TControl::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case CM_MOUSEENTER:
        FMouseInControl = true;
        if (!Destroying())
            OnMouseEnter(this);
        return;
    case CM_MOUSELEAVE:
        FMouseInControl = false;
        if (!Destroying())
            OnMouseLeave(this);
        return;
    case CM_PARENTFONTCHANGED:
        if (FParentFont && FParent) {
            // Assign fires FontChanged, which clears ParentFont and sends CM_FONTCHANGED to this
            // control.
            FFont->Assign(FParent->Font());
            FParentFont = true; // Assign fired the change handler, which cleared it
        }
        return;
    case CM_PARENTCOLORCHANGED:
        if (FParentColor && FParent) {
            FColor = FParent->Color();
            Perform(CM_COLORCHANGED);
        }
        return;
    case CM_FONTCHANGED:
    case CM_COLORCHANGED:
    case CM_ENABLEDCHANGED:
    case CM_VISIBLECHANGED:
    case CM_TEXTCHANGED:
        // The base reaction to any change of look or state is a repaint.
        Invalidate();
        return;
    case CM_DRAG: {
        // LParam points to the TDragRec made by SendDrag, which is valid only during this call.
        auto *rec = reinterpret_cast<TDragRec *>(Message.LParam);
        TPoint local = ScreenToClient(rec->Pos);
        // A plain control drag shows its control as the source, other drags their object.
        auto *controlObject = dynamic_cast<TDragControlObject *>(rec->Source);
        TObject *source = controlObject ? static_cast<TObject *>(controlObject->Control()) : rec->Source;
        switch (Message.WParam) {
        case dmDragEnter:
        case dmDragLeave:
        case dmDragMove: {
            bool accept = false;
            TDragState state = Message.WParam == dmDragEnter   ? dsDragEnter
                               : Message.WParam == dmDragLeave ? dsDragLeave
                                                               : dsDragMove;
            DragOver(source, local.X, local.Y, state, accept);
            // A nonzero Result tells the drag manager that the control accepts the drop here.
            Message.Result = accept;
            break;
        }
        case dmDragDrop:
            DragDrop(source, local.X, local.Y);
            break;
        default:
            break;
        }
        return;
    }
    case WM_CONTEXTMENU: {
        TPoint pos{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
        bool handled = false;
        // (-1,-1) means the menu was asked for from the keyboard. The handler gets (-1,-1)
        // unchanged, and the menu then opens at the control's top-left corner.
        TPoint local = pos.X == -1 && pos.Y == -1 ? TPoint{-1, -1} : ScreenToClient(pos);
        OnContextPopup(this, local, handled);
        if (handled) {
            Message.Result = 1;
            return;
        }
        TPopupMenu *menu = GetPopupMenu();
        // A menu that does not pop up by itself is left to the default handler.
        if (menu && menu->AutoPopup()) {
            if (pos.X == -1 && pos.Y == -1)
                pos = ClientToScreen({0, 0});
            menu->SetPopupComponent(this);
            menu->Popup(pos.X, pos.Y);
            Message.Result = 1;
            return;
        }
        DefaultHandler(Message);
        return;
    }
    default:
        break;
    }
    // Mouse messages not handled above go through the press, click and move logic.
    if (IsMouseMessage(Message.Msg)) {
        HandleMouseMessage(Message);
        return;
    }
    DefaultHandler(Message);
}

// =============================================================================================
// Window classes and the window procedure

namespace {

// The window property that leads from a window handle back to its TWinControl.
const char *const ControlProperty = "OrbiskControl";
// Set around CreateWindowExA, because the new window's first message arrives before the call
// returns. ControlWindowProc binds the window to the control at that point. Kept per thread, since
// a window belongs to the thread that creates it.
thread_local TWinControl *CreationControl = nullptr;

struct TRegisteredClass {
    WNDPROC DefProc;
};
// One entry per registered class name, holding the procedure that does the class's default work.
// That is DefWindowProcA for classes of our own, or the system procedure for copied system
// classes.
std::map<std::string, TRegisteredClass> *RegisteredClasses = nullptr;

// Registers each class name once. A system class is copied under the new name with
// ControlWindowProc as its procedure, and the system procedure is kept as the default handler.
// Every message then passes through the control's WndProc before the system control sees it.
WNDPROC RegisterControlClass(const TCreateParams &Params) {
    if (!RegisteredClasses)
        RegisteredClasses = new std::map<std::string, TRegisteredClass>;
    auto found = RegisteredClasses->find(Params.WinClassName);
    if (found != RegisteredClasses->end())
        return found->second.DefProc;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    WNDPROC defProc = DefWindowProcA;
    if (!Params.SystemClassName.empty()) {
        if (!GetClassInfoA(nullptr, Params.SystemClassName.c_str(), &windowClass) &&
            !GetClassInfoA(instance, Params.SystemClassName.c_str(), &windowClass))
            throw Exception("Window class %s is not registered", Params.SystemClassName);
        defProc = windowClass.lpfnWndProc;
        // The global flag is dropped because the copy is registered for this module. Of the
        // params' class style only double clicks are taken; other styles stay as the system class
        // has them.
        windowClass.style = (windowClass.style & ~CS_GLOBALCLASS) | (Params.ClassStyle & CS_DBLCLKS);
    } else {
        windowClass.style = Params.ClassStyle;
        // Classes of our own take the params' style, background and cursor, with the arrow as the
        // default cursor.
        windowClass.hCursor = Params.ClassCursor ? Params.ClassCursor : LoadCursorA(nullptr, IDC_ARROW);
        windowClass.hbrBackground = Params.ClassBackground;
    }
    windowClass.lpfnWndProc = ControlWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = Params.WinClassName.c_str();
    if (!RegisterClassA(&windowClass))
        throw Exception("Cannot register window class %s", Params.WinClassName);
    (*RegisteredClasses)[Params.WinClassName] = {defProc};
    return defProc;
}

// Finds the default procedure by class name, for messages that arrive before a window is bound.
// Unknown classes fall back to DefWindowProcA.
WNDPROC ClassDefaultProc(HWND Window) {
    char name[256] = {};
    GetClassNameA(Window, name, sizeof(name));
    if (RegisteredClasses) {
        auto found = RegisteredClasses->find(name);
        if (found != RegisteredClasses->end())
            return found->second.DefProc;
    }
    return DefWindowProcA;
}

} // namespace

TWinControl *FindControl(HWND Window) {
    if (!Window)
        return nullptr;
    // Controls are only returned for windows of the calling thread. Windows of other threads yield
    // null even when they carry the property.
    if (GetWindowThreadProcessId(Window, nullptr) != GetCurrentThreadId())
        return nullptr;
    return static_cast<TWinControl *>(GetPropA(Window, ControlProperty));
}

LRESULT CALLBACK ControlWindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
    auto *control = static_cast<TWinControl *>(GetPropA(Window, ControlProperty));
    // The first message of a window being created binds it to the control waiting in
    // CreationControl. That variable is cleared at once, so windows created from inside handlers
    // are not bound to the same control.
    if (!control) {
        control = CreationControl;
        // A window of these classes with no waiting control gets its class's default processing.
        if (!control)
            return CallWindowProcA(ClassDefaultProc(Window), Window, Msg, WParam, LParam);
        CreationControl = nullptr;
        control->FHandle = Window;
        SetPropA(Window, ControlProperty, control);
    }
    TMessage message{Msg, WParam, LParam, 0};
    // Saved because WndProc can send messages that re-enter this procedure.
    const TMouseMessagePos outerMouseMessage = CurrentMouseMessage;
    CurrentMouseMessage.Valid = HasClientMousePos(Msg);
    if (CurrentMouseMessage.Valid)
        CurrentMouseMessage.Pos = MessageScreenPos(Window, LParam);
    try {
        // The drag gets the first look at the capture window's messages. Those it takes return 0
        // and never reach the control.
        if (DragState && HandleDragMessage(Window, Msg, WParam, LParam)) {
            CurrentMouseMessage = outerMouseMessage;
            return 0;
        }
        control->WndProc(message);
    } catch (...) {
        if (Application)
            Application->HandleException(control);
    }
    CurrentMouseMessage = outerMouseMessage;
    // After the window's last message the property is dropped, and so is the handle, unless the
    // control already has a newer window.
    if (Msg == WM_NCDESTROY) {
        RemovePropA(Window, ControlProperty);
        if (control->FHandle == Window)
            control->FHandle = nullptr;
    }
    return message.Result;
}

// =============================================================================================
// TWinControl

TWinControl::TWinControl(TComponent *AOwner) : TControl(AOwner), FBrush(std::make_unique<TBrush>()) {
    // System controls click and capture the mouse by themselves.
    FControlStyle &= ~(csClickEvents | csCaptureMouse);
    // The brush used for erasing and for control colours starts in the control's colour.
    FBrush->SetColor(FColor);
}

// Owned components go first. Then children are detached from the end, which destroys their
// windows, and this control leaves its parent before its own window is destroyed.
TWinControl::~TWinControl() {
    SetDestroying();
    DestroyComponents();
    // SetParent(nullptr) removes the child from FControls, so the loop ends.
    while (!FControls.empty())
        FControls.back()->SetParent(nullptr);
    if (FParent)
        FParent->RemoveControl(this);
    DestroyHandle();
}

// Asking for the handle creates the window on demand, parents first.
HWND TWinControl::Handle() {
    HandleNeeded();
    return FHandle;
}

void TWinControl::HandleNeeded() {
    if (FHandle)
        return;
    // Creating the parent makes its visible children, which can include this one, so the check
    // below prevents a second window.
    if (FParent)
        FParent->HandleNeeded();
    if (!FHandle)
        CreateHandle();
}

void TWinControl::SetParentWindow(HWND Value) {
    if (Value == FParentWindow)
        return;
    FParentWindow = Value;
    // Only a top-level control's window is remade for a new owner window. A child's window follows
    // its parent control.
    if (!FParent && FHandle)
        RecreateWnd();
}

void TWinControl::CreateParams(TCreateParams &Params) {
    Params.Caption = FText;
    Params.Style = WS_CHILD | WS_CLIPSIBLINGS;
    if (FControlStyle & csAcceptsControls)
        Params.Style |= WS_CLIPCHILDREN;
    Params.ExStyle = (FControlStyle & csAcceptsControls) ? WS_EX_CONTROLPARENT : 0;
    if (FVisible)
        Params.Style |= WS_VISIBLE;
    if (!FEnabled)
        Params.Style |= WS_DISABLED;
    if (FTabStop)
        Params.Style |= WS_TABSTOP;
    Params.X = FLeft;
    Params.Y = FTop;
    Params.Width = FWidth;
    // ExtraWindowHeight makes the window taller than the control's Height. SetBounds adds the same
    // amount, so the two stay in step.
    Params.Height = FHeight + ExtraWindowHeight();
    // Asking for the parent's Handle creates the parent's window first if needed.
    Params.WndParent = FParent ? FParent->Handle() : FParentWindow;
    Params.WinClassName = ClassName();
}

void TWinControl::CreateWindowHandle(const TCreateParams &Params) {
    CreationControl = this;
    HWND window = CreateWindowExA(Params.ExStyle, Params.WinClassName.c_str(), Params.Caption.c_str(),
                                  Params.Style, Params.X, Params.Y, Params.Width, Params.Height,
                                  Params.WndParent, nullptr, GetModuleHandleA(nullptr), Params.Param);
    CreationControl = nullptr;
    if (!window)
        throw Exception("Error creating window of %s (%lu)", std::string(ClassName()), GetLastError());
    // When messages arrived during creation, ControlWindowProc has already bound the window;
    // otherwise it is bound here.
    if (!FHandle) {
        // A window that sent nothing during creation.
        FHandle = window;
        SetPropA(window, ControlProperty, this);
    }
}

void TWinControl::CreateWnd() {
    TCreateParams params;
    CreateParams(params);
    // A child window needs a parent window. Only a control without WS_CHILD may be created without
    // one.
    if ((params.Style & WS_CHILD) && !params.WndParent)
        throw Exception("Control '%s' has no parent window", Name());
    // Kept so that DefaultHandler calls the class's real default procedure.
    FDefWndProc = RegisterControlClass(params);
    CreateWindowHandle(params);
    UpdateWindowFont();
}

void TWinControl::UpdateWindowFont() {
    if (FHandle)
        SendMessageA(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont->Handle()), 0);
}

void TWinControl::CreateHandle() {
    if (FHandle)
        return;
    // csCreating marks the time the window is being made. It is cleared on failure too.
    FControlState |= csCreating;
    try {
        CreateWnd();
    } catch (...) {
        FControlState &= ~csCreating;
        throw;
    }
    FControlState &= ~csCreating;
    // Window order follows the control list.
    CreateChildHandles();
    // Alignment runs once the window exists and DisplayRect is real. Anchors with no base yet take
    // it in this pass.
    Realign();
}

void TWinControl::DestroyWnd() {
    // The text is kept in FText, so the next window gets its caption back through CreateParams.
    FText = GetText();
    DestroyWindowHandle();
}

void TWinControl::DestroyWindowHandle() {
    HWND window = FHandle;
    if (window) {
        DestroyWindow(window);
        // WM_NCDESTROY has usually cleared the handle already in ControlWindowProc. This clears it
        // when it has not.
        if (FHandle == window) {
            RemovePropA(window, ControlProperty);
            FHandle = nullptr;
        }
    }
}

void TWinControl::DestroyHandle() {
    if (!FHandle)
        return;
    // Children first, so that each keeps its state.
    for (TControl *child : FControls)
        if (auto *windowed = dynamic_cast<TWinControl *>(child))
            windowed->DestroyHandle();
    if (FHandle)
        DestroyWnd();
}

void TWinControl::RecreateWnd() {
    // Only a control with a window is recreated, and the flag stops a nested recreation set off
    // during the teardown. Focus is given back if this window had it.
    if (!FHandle || FRecreating)
        return;
    FRecreating = true;
    bool focused = Focused();
    try {
        DestroyHandle();
        UpdateShowing();
        // A hidden control stays without a window until it is shown. SetVisible or
        // CreateChildHandles make the window then.
        if (FVisible && (!FParent || FParent->HandleAllocated()))
            HandleNeeded();
    } catch (...) {
        FRecreating = false;
        throw;
    }
    FRecreating = false;
    if (focused && FHandle)
        ::SetFocus(FHandle);
}

void TWinControl::UpdateShowing() {}

void TWinControl::CreateChildHandles() {
    // Windows destroyed to save resources (hidden pages) come back when shown.
    for (TControl *child : FControls)
        if (auto *windowed = dynamic_cast<TWinControl *>(child))
            if (windowed->FVisible && !windowed->FHandle)
                windowed->CreateHandle();
}

bool TWinControl::Showing() const {
    // Requires a window, the Visible flag and the system's view of visibility, which includes
    // every parent window being shown.
    if (!FHandle || !FVisible)
        return false;
    return IsWindowVisible(FHandle) != FALSE;
}

void TWinControl::InsertControl(TControl *AControl) {
    // New children are appended, so a new child is frontmost and last in the tab order.
    AControl->FParent = this;
    FControls.push_back(AControl);
    if (auto *windowed = dynamic_cast<TWinControl *>(AControl))
        FTabList.push_back(windowed);
    // Sent on every insert; the handlers only copy when the child's Parent flags are on.
    AControl->Perform(CM_PARENTCOLORCHANGED);
    AControl->Perform(CM_PARENTFONTCHANGED);
    if (AControl->FParentShowHint)
        AControl->FShowHint = FShowHint;
    if (auto *windowed = dynamic_cast<TWinControl *>(AControl)) {
        // A visible windowed child gets its window at once when the parent has one.
        if (FHandle && windowed->FVisible)
            windowed->HandleNeeded();
    } else {
        AControl->Invalidate();
    }
    if (AControl->FAlign != alNone)
        Realign();
}

void TWinControl::RemoveControl(TControl *AControl) {
    // A child leaving must not keep receiving the parent's captured mouse messages.
    if (FCaptureControl == AControl)
        FCaptureControl = nullptr;
    if (auto *windowed = dynamic_cast<TWinControl *>(AControl)) {
        // A windowed child's window is destroyed (its text saved). A graphic child's area is
        // repainted.
        windowed->DestroyHandle();
        FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), windowed), FTabList.end());
    } else {
        AControl->Invalidate();
    }
    FControls.erase(std::remove(FControls.begin(), FControls.end(), AControl), FControls.end());
    AControl->FParent = nullptr;
    // No realignment while the parent itself is being destroyed.
    if (AControl->FAlign != alNone && !Destroying())
        Realign();
}

bool TWinControl::ContainsControl(TControl *Control) const {
    while (Control && Control != this)
        Control = Control->Parent();
    return Control == this;
}

TControl *TWinControl::ControlAtPos(TPoint Pos, bool AllowDisabled, bool AllowWinControls) {
    // Searches from the front of the z-order. Pos is in this control's client coordinates, and
    // windowed children are skipped unless AllowWinControls is set.
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
        TControl *control = *it;
        bool windowed = dynamic_cast<TWinControl *>(control) != nullptr;
        if (windowed && !AllowWinControls)
            continue;
        if (!control->FVisible || (!control->FEnabled && !AllowDisabled))
            continue;
        if (PtInRect(control->BoundsRect(), Pos))
            return control;
    }
    return nullptr;
}

// Walks up from the window under the point, past windows that belong to no control, to the first
// control's window. It then looks for a graphic child of that control at the point.
TControl *FindDragTarget(TPoint Pos, bool AllowDisabled) {
    HWND window = WindowFromPoint({Pos.X, Pos.Y});
    TWinControl *control = nullptr;
    while (window && !(control = FindControl(window)))
        window = GetParent(window);
    if (!control)
        return nullptr;
    TControl *child = control->ControlAtPos(control->ScreenToClient(Pos), AllowDisabled);
    return child ? child : control;
}

void TWinControl::DisableAlign() {
    // Calls nest. Alignment asked for meanwhile is only recorded, and runs once when the count
    // returns to zero.
    ++FAlignLevel;
}

void TWinControl::EnableAlign() {
    if (--FAlignLevel == 0 && (FControlState & csAlignmentNeeded))
        Realign();
}

void TWinControl::Realign() {
    // While alignment is off or already running, the request is recorded. EnableAlign or
    // AlignChildren's second pass handles it later.
    if (FAlignLevel > 0 || FAligning) {
        FControlState |= csAlignmentNeeded;
        return;
    }
    FControlState &= ~csAlignmentNeeded;
    AlignChildren();
}

void TWinControl::AlignChildren() {
    FAligning = true;
    try {
        RECT rect = DisplayRect();
        AlignControls(nullptr, rect);
    } catch (...) {
        FAligning = false;
        throw;
    }
    FAligning = false;
    // Requests made during the first pass, such as a child's SetBounds asking to realign, get
    // exactly one more pass. Requests made during that pass stay recorded.
    if (FControlState & csAlignmentNeeded) {
        FControlState &= ~csAlignmentNeeded;
        FAligning = true;
        RECT rect = DisplayRect();
        try {
            AlignControls(nullptr, rect);
        } catch (...) {
            FAligning = false;
            throw;
        }
        FAligning = false;
    }
}

void TWinControl::AlignControls(TControl *, RECT &Rect) {
    // Children without alignment follow their anchors within the whole area.
    if (FHandle) {
        const int areaWidth = Rect.right - Rect.left, areaHeight = Rect.bottom - Rect.top;
        // Walks a copy of the list, since a child's handlers may change the children.
        for (TControl *control : std::vector<TControl *>(FControls))
            control->ApplyAnchors(areaWidth, areaHeight);
    }
    // Top, bottom, left, right, client, each group in order of its place on the edge it sits on.
    static const TAlign order[] = {alTop, alBottom, alLeft, alRight, alClient};
    for (TAlign align : order) {
        std::vector<TControl *> group;
        for (TControl *control : FControls)
            if (control->FAlign == align && control->FVisible)
                group.push_back(control);
        // Sort keys: top-aligned controls at tops 50 and 10 stack with the one at 10 first. Bottom
        // and right groups use the far edge negated, so the control nearest that edge goes first.
        auto key = [align](TControl *c) {
            switch (align) {
            case alTop:
                return c->FTop;
            case alBottom:
                return -(c->FTop + c->FHeight);
            case alLeft:
                return c->FLeft;
            case alRight:
                return -(c->FLeft + c->FWidth);
            default:
                return 0;
            }
        };
        // A stable sort keeps list order for equal keys.
        std::stable_sort(group.begin(), group.end(),
                         [&](TControl *a, TControl *b) { return key(a) < key(b); });
        for (TControl *control : group) {
            int width = Rect.right - Rect.left, height = Rect.bottom - Rect.top;
            switch (align) {
            case alTop:
                // Each placed control shrinks the remaining area. Every alClient control gets the
                // same remaining area, so several of them overlap.
                control->SetBounds(Rect.left, Rect.top, width, control->FHeight);
                Rect.top += control->FHeight;
                break;
            case alBottom:
                control->SetBounds(Rect.left, Rect.bottom - control->FHeight, width, control->FHeight);
                Rect.bottom -= control->FHeight;
                break;
            case alLeft:
                control->SetBounds(Rect.left, Rect.top, control->FWidth, height);
                Rect.left += control->FWidth;
                break;
            case alRight:
                control->SetBounds(Rect.right - control->FWidth, Rect.top, control->FWidth, height);
                Rect.right -= control->FWidth;
                break;
            default:
                control->SetBounds(Rect.left, Rect.top, width, height);
                break;
            }
        }
    }
}

// Unlike TControl::SetBounds, nothing is invalidated here, because the window repaints itself when
// it moves.
void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    ConstrainSize(AWidth, AHeight);
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight)
        return;
    bool sized = AWidth != FWidth || AHeight != FHeight;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    if (!FAnchoring)
        UpdateAnchorRules();
    if (FHandle) {
        // WM_WINDOWPOSCHANGED reads back what the window took (and reports a size other than
        // the one asked for itself).
        SetWindowPos(FHandle, nullptr, ALeft, ATop, AWidth, AHeight + ExtraWindowHeight(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        // Resize fires at once for the requested size; WM_WINDOWPOSCHANGED fires it again if the
        // window took another size.
        if (sized && !Destroying())
            Resize();
    } else if (sized) {
        // Without a window, children are realigned for the new size at once.
        Realign();
        Resize();
    }
    RequestAlign();
}

void TWinControl::BoundsChanged() {}

// Sets up an input control: a tab stop, the window colour with no inherited colour, and
// csSetCaption removed.
void TWinControl::UseInputStyle() {
    FTabStop = true;
    FColor = clWindow;
    FParentColor = false;
    FBrush->SetColor(FColor);
    FControlStyle &= ~csSetCaption;
}

// A hidden helper window whose class is registered on first use. It is message-only under
// HWND_MESSAGE, and otherwise a zero-size tool popup. Data goes into GWLP_USERDATA for Proc to
// read.
HWND AllocateUtilityWindow(const char *ClassName, WNDPROC Proc, HWND Parent, void *Data) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    if (!GetClassInfoA(instance, ClassName, &windowClass)) {
        windowClass.lpfnWndProc = Proc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = ClassName;
        RegisterClassA(&windowClass);
    }
    HWND window = CreateWindowExA(Parent == HWND_MESSAGE ? 0 : WS_EX_TOOLWINDOW, ClassName, "",
                                  Parent == HWND_MESSAGE ? 0 : WS_POPUP, 0, 0, 0, 0, Parent, nullptr,
                                  instance, nullptr);
    if (!window)
        throw Exception("Error creating window of %s (%lu)", std::string(ClassName), GetLastError());
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Data));
    return window;
}

std::string TWinControl::GetText() {
    // With a window, the text comes from the window, where the user may have changed it. FText is
    // a copy that is kept only while there is no window.
    if (!FHandle)
        return FText;
    int length = GetWindowTextLengthA(FHandle);
    // One extra byte holds the terminator. The returned count trims the string, and a failed call
    // gives an empty one.
    std::string text(length + 1, '\0');
    int got = GetWindowTextA(FHandle, text.data(), length + 1);
    text.resize(got > 0 ? got : 0);
    return text;
}

void TWinControl::SetTextBuf(const std::string &Value) {
    FText = Value;
    if (FHandle)
        SetWindowTextA(FHandle, Value.c_str()); // WM_SETTEXT reports the change
    else
        Perform(CM_TEXTCHANGED);
}

RECT TWinControl::ClientRect() {
    if (FHandle) {
        RECT r;
        GetClientRect(FHandle, &r);
        return r;
    }
    return TControl::ClientRect();
}

TPoint TWinControl::ClientOrigin() const {
    if (FHandle) {
        POINT p = {0, 0};
        ::ClientToScreen(FHandle, &p);
        return {p.x, p.y};
    }
    return TControl::ClientOrigin();
}

void TWinControl::SetVisible(bool Value) {
    if (Value == FVisible)
        return;
    FVisible = Value;
    if (FHandle) {
        // Showing creates missing child windows first. A child window is shown without being
        // activated.
        if (Value)
            CreateChildHandles();
        ShowWindow(FHandle, Value ? (FParent ? SW_SHOWNA : SW_SHOW) : SW_HIDE);
    } else if (Value && FParent && FParent->HandleAllocated()) {
        // A control without a window gets one when its parent has a window.
        HandleNeeded();
    }
    Perform(CM_VISIBLECHANGED, Value);
    if (FAlign != alNone)
        RequestAlign();
}

void TWinControl::SetEnabled(bool Value) {
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    if (FHandle)
        EnableWindow(FHandle, Value);
    Perform(CM_ENABLEDCHANGED);
}

void TWinControl::Invalidate() {
    if (FHandle)
        InvalidateRect(FHandle, nullptr, !(FControlStyle & csOpaque));
}

void TWinControl::Update() {
    if (FHandle)
        UpdateWindow(FHandle);
}

bool TWinControl::Focused() const {
    return FHandle && GetFocus() == FHandle;
}

bool TWinControl::CanFocus() {
    // The control and every ancestor must be visible and enabled. Whether a window exists is not
    // checked, since SetFocus creates it.
    for (TWinControl *control = this; control; control = control->FParent)
        if (!control->FVisible || !control->FEnabled)
            return false;
    return true;
}

void TWinControl::SetFocus() {
    ::SetFocus(Handle());
}

void TWinControl::SetTabStop(bool Value) {
    if (Value == FTabStop)
        return;
    FTabStop = Value;
    if (FHandle) {
        LONG style = GetWindowLongA(FHandle, GWL_STYLE);
        SetWindowLongA(FHandle, GWL_STYLE, Value ? style | WS_TABSTOP : style & ~WS_TABSTOP);
    }
}

int TWinControl::TabOrder() const {
    if (!FParent)
        return -1;
    auto &list = FParent->FTabList;
    auto found = std::find(list.begin(), list.end(), this);
    // The tab order is the index in the parent's tab list; it is -1 without a parent.
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

void TWinControl::SetTabOrder(int Value) {
    if (!FParent)
        return;
    auto &list = FParent->FTabList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // Clamped: 10 among 3 other controls puts the control last, at 3.
    Value = std::clamp(Value, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + Value, this);
}

TWinControl *TWinControl::FindNextControl(TWinControl *CurControl, bool GoForward, bool CheckTabStop,
                                          bool CheckParent) {
    // All focusable windowed controls inside this one, in tab order, depth first.
    std::vector<TWinControl *> list;
    std::vector<TWinControl *> stack{this};
    // Depth first: each child comes before its own children, in the order of each parent's tab
    // list.
    auto collect = [&](auto &&self, TWinControl *parent) -> void {
        for (TWinControl *child : parent->FTabList) {
            list.push_back(child);
            self(self, child);
        }
    };
    collect(collect, this);
    if (list.empty())
        return nullptr;
    int start = -1;
    // The last match wins. It stays -1 when CurControl is not inside, so a forward search begins
    // at the first control and a backward search at the last.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == CurControl)
            start = static_cast<int>(i);
    int count = static_cast<int>(list.size());
    int index = start;
    for (int step = 0; step < count; ++step) {
        // Wraps around. With 3 controls and a start at 2, a forward search tries 0 and then 1, and
        // stops on reaching CurControl again.
        index = GoForward ? (index + 1) % count : (index <= 0 ? count - 1 : index - 1);
        TWinControl *candidate = list[index];
        if (candidate == CurControl)
            break;
        // CheckParent limits the result to direct children.
        if ((!CheckTabStop || candidate->FTabStop) && (!CheckParent || candidate->FParent == this) &&
            candidate->CanFocus())
            return candidate;
    }
    return nullptr;
}

void TWinControl::SelectNext(TWinControl *CurControl, bool GoForward, bool CheckTabStop) {
    TWinControl *next = FindNextControl(CurControl, GoForward, CheckTabStop, false);
    if (next)
        next->SetFocus();
}

bool TWinControl::DoKeyDown(WORD &Key, TShiftState Shift) {
    // With KeyPreview the form sees the key first. Either handler setting Key to 0 consumes it,
    // and true stops the message.
    TCustomForm *form = ParentForm();
    if (form && form != static_cast<TControl *>(this) && form->KeyPreview()) {
        static_cast<TWinControl *>(form)->KeyDown(Key, Shift);
        if (Key == 0)
            return true;
    }
    if (!(FControlStyle & csNoStdEvents)) {
        KeyDown(Key, Shift);
        if (Key == 0)
            return true;
    }
    return false;
}

void TWinControl::KeyDown(WORD &Key, TShiftState Shift) {
    if (!Destroying())
        OnKeyDown(this, Key, Shift);
}

void TWinControl::KeyUp(WORD &Key, TShiftState Shift) {
    if (!Destroying())
        OnKeyUp(this, Key, Shift);
}

void TWinControl::KeyPress(char &Key) {
    if (!Destroying())
        OnKeyPress(this, Key);
}

void TWinControl::DoEnter() {
    if (!Destroying())
        OnEnter(this);
}

void TWinControl::DoExit() {
    if (!Destroying())
        OnExit(this);
}

void TWinControl::PaintWindow(HDC DC) {
    // The DC goes to the window's default procedure as WM_PAINT's WParam.
    TMessage message{WM_PAINT, reinterpret_cast<WPARAM>(DC), 0, 0};
    DefaultHandler(message);
}

void TWinControl::PaintControls(HDC DC, TControl *First) {
    // Paints graphic children in list order, starting at First, or at the start when First is
    // null. Each gets the DC moved to its top-left corner and clipped to its size, then restored.
    bool started = First == nullptr;
    for (TControl *control : FControls) {
        if (!started) {
            started = control == First;
            if (!started)
                continue;
        }
        if (dynamic_cast<TWinControl *>(control) || !control->FVisible)
            continue;
        RECT bounds = control->BoundsRect();
        if (!RectVisible(DC, &bounds))
            continue;
        int saved = SaveDC(DC);
        POINT origin;
        GetViewportOrgEx(DC, &origin);
        SetViewportOrgEx(DC, origin.x + control->FLeft, origin.y + control->FTop, nullptr);
        IntersectClipRect(DC, 0, 0, control->FWidth, control->FHeight);
        control->Perform(WM_PAINT, reinterpret_cast<WPARAM>(DC));
        RestoreDC(DC, saved);
    }
}

void TWinControl::PaintHandler(TMessage &Message) {
    // A WM_PAINT with a DC in WParam paints into that DC. Otherwise BeginPaint and EndPaint
    // surround the painting, with EndPaint also reached when painting throws.
    HDC dc = reinterpret_cast<HDC>(Message.WParam);
    PAINTSTRUCT paint;
    if (!dc)
        dc = BeginPaint(FHandle, &paint);
    try {
        // The rectangles of opaque graphic children are cut out while the window paints, so its
        // background is not drawn beneath them. The clip is restored before the children paint.
        int saved = SaveDC(dc);
        // Opaque graphic children are left out of the window's own painting.
        for (TControl *control : FControls)
            if (!dynamic_cast<TWinControl *>(control) && control->FVisible &&
                (control->FControlStyle & csOpaque))
                ExcludeClipRect(dc, control->FLeft, control->FTop, control->FLeft + control->FWidth,
                                control->FTop + control->FHeight);
        PaintWindow(dc);
        RestoreDC(dc, saved);
        PaintControls(dc, nullptr);
    } catch (...) {
        if (!Message.WParam)
            EndPaint(FHandle, &paint);
        throw;
    }
    if (!Message.WParam)
        EndPaint(FHandle, &paint);
}

// A notice sent to a parent about a child window is sent back to that child as CN_BASE plus the
// message. A button's WM_COMMAND, for example, reaches the button as CN_BASE + WM_COMMAND.
void TWinControl::ReflectMessage(TMessage &Message) {
    HWND child = nullptr;
    switch (Message.Msg) {
    case WM_COMMAND:
        child = reinterpret_cast<HWND>(Message.LParam);
        break;
    case WM_NOTIFY:
        child = reinterpret_cast<NMHDR *>(Message.LParam)->hwndFrom;
        break;
    case WM_DRAWITEM: {
        auto *item = reinterpret_cast<DRAWITEMSTRUCT *>(Message.LParam);
        if (item->CtlType == ODT_MENU) {
            DefaultHandler(Message);
            return;
        }
        child = item->hwndItem;
        break;
    }
    case WM_MEASUREITEM: {
        auto *item = reinterpret_cast<MEASUREITEMSTRUCT *>(Message.LParam);
        if (item->CtlType == ODT_MENU) {
            DefaultHandler(Message);
            return;
        }
        // WM_MEASUREITEM names no window, only the control ID, which is looked up among this
        // window's children.
        child = GetDlgItem(FHandle, item->CtlID);
        break;
    }
    default: // WM_CTLCOLOR..., WM_HSCROLL, WM_VSCROLL
        child = reinterpret_cast<HWND>(Message.LParam);
        break;
    }
    TWinControl *control = child ? FindControl(child) : nullptr;
    if (control && control != this) {
        Message.Result = control->Perform(CN_BASE + Message.Msg, Message.WParam, Message.LParam);
        return;
    }
    if (Message.Msg == WM_COMMAND && !child)
        return; // menu and accelerator commands: forms handle them
    DefaultHandler(Message);
}

bool TWinControl::IsControlMouseMsg(TMessage &Message) {
    // Routes mouse messages to graphic children. The captured child gets all of them; otherwise
    // the child under the point does, with coordinates shifted into its space. Enter and leave are
    // tracked here too.
    auto *self = this;
    TControl *control = nullptr;
    TPoint pos{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
    if (self->FCaptureControl && GetCapture() == self->FHandle) {
        // A captured child that has since moved to another parent gets nothing.
        control = self->FCaptureControl->FParent == self ? self->FCaptureControl : nullptr;
    } else {
        control = self->ControlAtPos(pos, false);
    }
    if (Message.Msg == WM_MOUSEMOVE) {
        TControl *under = control ? control : this;
        if (under != MouseControl) {
            TControl *old = MouseControl;
            MouseControl = under;
            if (old)
                old->Perform(CM_MOUSELEAVE);
            // A leave handler may itself change MouseControl. Enter goes out only if this is still
            // the control under the pointer.
            if (MouseControl == under)
                under->Perform(CM_MOUSEENTER);
            // Asks for WM_MOUSELEAVE when the pointer leaves this window, which then ends the last
            // enter.
            TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, self->FHandle, 0};
            TrackMouseEvent(&track);
        }
    }
    if (!control)
        return false;
    LPARAM local = MAKELPARAM(pos.X - control->FLeft, pos.Y - control->FTop);
    Message.Result = control->Perform(Message.Msg, Message.WParam, local);
    return true;
}

void TWinControl::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case WM_PAINT:
        // Classes of our own and windows with children are painted here, graphic children
        // included. A system control without children paints through its default procedure.
        if (FDefWndProc == DefWindowProcA || !FControls.empty() || FDefWndProc == nullptr) {
            PaintHandler(Message);
            Message.Result = 0;
            return;
        }
        break;
    case WM_ERASEBKGND:
        // Only classes of our own erase, filling with the control's colour unless opaque. Result 1
        // stops the system from erasing again.
        if (FDefWndProc == DefWindowProcA) {
            if (!(FControlStyle & csOpaque)) {
                RECT r;
                GetClientRect(FHandle, &r);
                FBrush->SetColor(FColor);
                ::FillRect(reinterpret_cast<HDC>(Message.WParam), &r, FBrush->Handle());
            }
            Message.Result = 1;
            return;
        }
        break;
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORSCROLLBAR:
    case WM_HSCROLL:
    case WM_VSCROLL:
        ReflectMessage(Message);
        return;
    case CN_CTLCOLOREDIT:
    case CN_CTLCOLORLISTBOX:
    case CN_CTLCOLORBTN:
    case CN_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(Message.WParam);
        // Colour requests reflected to the child: the child answers with its font colour, its
        // colour and its brush, which stays owned by the control.
        SetTextColor(dc, ColorToRGB(FFont->Color()));
        SetBkColor(dc, ColorToRGB(FColor));
        FBrush->SetColor(FColor);
        Message.Result = reinterpret_cast<LRESULT>(FBrush->Handle());
        return;
    }
    case WM_WINDOWPOSCHANGED: {
        // After the default processing, the bounds are read back from the window, in parent client
        // coordinates for child windows. Alignment follows any size request, and Resize only a
        // real size change.
        DefaultHandler(Message);
        auto *pos = reinterpret_cast<WINDOWPOS *>(Message.LParam);
        if (!(pos->flags & SWP_NOSIZE) || !(pos->flags & SWP_NOMOVE)) {
            RECT r;
            GetWindowRect(FHandle, &r);
            HWND parent = GetParent(FHandle);
            if (parent && (GetWindowLongA(FHandle, GWL_STYLE) & WS_CHILD))
                MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&r), 2);
            bool sized = r.right - r.left != FWidth || r.bottom - r.top != FHeight;
            FLeft = r.left;
            FTop = r.top;
            FWidth = r.right - r.left;
            FHeight = r.bottom - r.top;
            if (sized || !(pos->flags & SWP_NOSIZE)) {
                Realign();
                if (sized)
                    Resize();
            }
        }
        return;
    }
    case WM_GETMINMAXINFO: {
        // The user's sizing of a window stays within the size constraints.
        DefaultHandler(Message);
        auto *info = reinterpret_cast<MINMAXINFO *>(Message.LParam);
        if (FConstraints->MinWidth() > 0)
            info->ptMinTrackSize.x = FConstraints->MinWidth();
        if (FConstraints->MinHeight() > 0)
            info->ptMinTrackSize.y = FConstraints->MinHeight();
        if (FConstraints->MaxWidth() > 0)
            info->ptMaxTrackSize.x = FConstraints->MaxWidth();
        if (FConstraints->MaxHeight() > 0)
            info->ptMaxTrackSize.y = FConstraints->MaxHeight();
        return;
    }
    case WM_SETFOCUS:
        DefaultHandler(Message);
        if (TCustomForm *form = ParentForm())
            form->FocusChanged(this);
        DoEnter();
        return;
    case WM_KILLFOCUS:
        DefaultHandler(Message);
        DoExit();
        return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        // The key goes through KeyPreview and the control's own handler first; a handler may
        // replace the code before the window sees it.
        WORD key = static_cast<WORD>(Message.WParam);
        if (DoKeyDown(key, KeyboardStateToShiftState()))
            return;
        Message.WParam = key;
        break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        WORD key = static_cast<WORD>(Message.WParam);
        if (!(FControlStyle & csNoStdEvents))
            KeyUp(key, KeyboardStateToShiftState());
        if (key == 0)
            return;
        Message.WParam = key;
        break;
    }
    case WM_CHAR: {
        char key = static_cast<char>(Message.WParam);
        if (!(FControlStyle & csNoStdEvents))
            KeyPress(key);
        if (key == 0)
            return;
        // The cast back through unsigned char keeps characters above 127 from turning negative in
        // WParam.
        Message.WParam = static_cast<unsigned char>(key);
        break;
    }
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN:
        Message.Result = HandleFormKey(static_cast<WORD>(Message.WParam), Message.LParam) ? 1 : 0;
        return;
    case CN_SYSCHAR:
        // Alt with a letter: the accelerators of the form's controls.
        if (TCustomForm *form = ParentForm())
            Message.Result = form->Perform(CM_DIALOGCHAR, Message.WParam, Message.LParam);
        return;
    case WM_SETCURSOR:
        // Only for the client area of this window itself. Child windows answer their own
        // WM_SETCURSOR.
        if (reinterpret_cast<HWND>(Message.WParam) == FHandle && LOWORD(Message.LParam) == HTCLIENT) {
            TCursor cursor = GetScreenCursor();
            if (cursor == crDefault) {
                POINT pos;
                GetCursorPos(&pos);
                ::ScreenToClient(FHandle, &pos);
                TControl *child = ControlAtPos({pos.x, pos.y}, false);
                // A graphic child under the pointer with its own cursor beats this control's
                // cursor. When both are crDefault, the default handler sets the class cursor.
                cursor = child && child->Cursor() != crDefault ? child->Cursor() : FCursor;
            }
            if (cursor != crDefault) {
                ::SetCursor(CursorHandle(cursor));
                Message.Result = 1;
                return;
            }
        }
        break;
    case WM_MOUSELEAVE:
        // The pointer left the window: the control marked as under it is told, if it is this
        // control or a graphic child.
        if (MouseControl && (MouseControl == this || MouseControl->FParent == this)) {
            TControl *old = MouseControl;
            MouseControl = nullptr;
            old->Perform(CM_MOUSELEAVE);
        }
        break;
    case WM_CANCELMODE:
        if (FCaptureControl) {
            // A cancel takes the press state from the captured graphic child, so a later release
            // cannot click it.
            FCaptureControl->FControlState &= ~(csLButtonDown | csClicked);
            FCaptureControl = nullptr;
            if (GetCapture() == FHandle)
                ReleaseCapture();
        }
        break;
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(Message.LParam) != FHandle)
            FCaptureControl = nullptr;
        break;
    case CM_FONTCHANGED:
        // The window takes the new font, and children inheriting the font copy it.
        UpdateWindowFont();
        for (TControl *child : FControls)
            child->Perform(CM_PARENTFONTCHANGED);
        Invalidate();
        return;
    case CM_COLORCHANGED:
        FBrush->SetColor(FColor);
        for (TControl *child : FControls)
            child->Perform(CM_PARENTCOLORCHANGED);
        Invalidate();
        return;
    case CM_TEXTCHANGED:
        // No repaint here; the window redraws its own text.
        return;
    case WM_SETTEXT:
        // SetWindowTextA on this window arrives here and becomes CM_TEXTCHANGED once the window
        // holds the text.
        DefaultHandler(Message);
        Perform(CM_TEXTCHANGED);
        return;
    case CM_SYSCOLORCHANGE:
        for (TControl *child : FControls)
            child->Perform(CM_SYSCOLORCHANGE);
        Invalidate();
        return;
    case WM_SYSCOLORCHANGE:
        DefaultHandler(Message);
        Perform(CM_SYSCOLORCHANGE);
        return;
    case CM_DIALOGCHAR:
    case CM_DIALOGKEY:
        // Offered to the children until one takes it.
        for (TControl *child : FControls) {
            // Hidden and disabled children are skipped. The first nonzero answer ends the search
            // with Result 1; without one, Result stays 0.
            if (child->FVisible && child->FEnabled &&
                child->Perform(Message.Msg, Message.WParam, Message.LParam)) {
                Message.Result = 1;
                return;
            }
        }
        return;
    case CM_RECREATEWND:
        RecreateWnd();
        return;
    default:
        break;
    }
    // Graphic children get mouse messages only when this window exists; otherwise they are handled
    // as this control's own.
    if (IsMouseMessage(Message.Msg) && FHandle) {
        if (IsControlMouseMsg(Message))
            return;
    }
    TControl::WndProc(Message);
}

void TWinControl::DefaultHandler(TMessage &Message) {
    // Without a window there is nothing to call, and Result keeps its value.
    if (!FHandle)
        return;
    WNDPROC proc = FDefWndProc ? FDefWndProc : DefWindowProcA;
    Message.Result = CallWindowProcA(proc, FHandle, Message.Msg, Message.WParam, Message.LParam);
}

// =============================================================================================
// TControlCanvas, TGraphicControl, TCustomControl

TControlCanvas::~TControlCanvas() {
    FreeHandle();
}

void TControlCanvas::SetControl(TControl *Value) {
    if (Value != FControl) {
        FreeHandle();
        FControl = Value;
    }
}

void TControlCanvas::FreeHandle() {
    // Releases only the DC this canvas took in CreateHandle, detaching it from the canvas first.
    if (FOwnDC) {
        HDC dc = FOwnDC;
        FOwnDC = nullptr;
        SetHandle(nullptr);
        ReleaseDC(FDCWindow, dc);
        classlib_detail::CountGdiObject(-1);
        FDCWindow = nullptr;
    }
}

void TControlCanvas::CreateHandle() {
    // A graphic control draws on its parent's window through a DC whose origin is moved to the
    // control's corner and clipped to its size. A control at (10,20) sized 50x30 draws in
    // (0,0)-(50,30) of its own space.
    if (!FControl)
        return;
    HWND window = nullptr;
    int dx = 0, dy = 0;
    if (auto *windowed = dynamic_cast<TWinControl *>(FControl)) {
        window = windowed->Handle();
    } else if (FControl->Parent()) {
        window = FControl->Parent()->Handle();
        dx = FControl->Left();
        dy = FControl->Top();
    }
    if (!window)
        return;
    // A cached DC must be released; FreeHandle does that, and the GDI count follows both steps.
    HDC dc = GetDCEx(window, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS);
    classlib_detail::CountGdiObject(1);
    SetViewportOrgEx(dc, dx, dy, nullptr);
    IntersectClipRect(dc, 0, 0, FControl->Width(), FControl->Height());
    FOwnDC = dc;
    FDCWindow = window;
    SetHandle(dc);
}

TGraphicControl::TGraphicControl(TComponent *AOwner)
    : TControl(AOwner), FCanvas(std::make_unique<TControlCanvas>()) {
    FCanvas->SetControl(this);
}

TGraphicControl::~TGraphicControl() {
    FCanvas->FreeHandle();
}

void TGraphicControl::WndProc(TMessage &Message) {
    if (Message.Msg == WM_PAINT) {
        // Any DC the canvas took outside painting is let go first. During Paint the canvas uses
        // the paint DC and the control's font.
        FCanvas->FreeHandle();
        TCanvasDCScope scope(*FCanvas, reinterpret_cast<HDC>(Message.WParam));
        FCanvas->Font().Assign(*FFont);
        Paint();
        return;
    }
    TControl::WndProc(Message);
}

TCustomControl::TCustomControl(TComponent *AOwner)
    : TWinControl(AOwner), FCanvas(std::make_unique<TControlCanvas>()) {
    FControlStyle |= csClickEvents | csCaptureMouse;
    FCanvas->SetControl(this);
}

TCustomControl::~TCustomControl() {
    FCanvas->FreeHandle();
}

void TCustomControl::PaintWindow(HDC DC) {
    FCanvas->FreeHandle();
    TCanvasDCScope scope(*FCanvas, DC);
    FCanvas->Font().Assign(*FFont);
    FCanvas->Brush().SetColor(FColor);
    Paint();
}

// =============================================================================================
// Scrolling

void TControlScrollBar::SetPosition(int Value) {
    // The position runs from 0 to the range less the visible page: a range of 1000 with a client
    // height of 300 allows 0 to 700.
    RECT client = FControl.ClientRect();
    int page = FKind == sbHorizontal ? client.right : client.bottom;
    int limit = std::max(0, FRange - page);
    Value = std::clamp(Value, 0, limit);
    if (Value == FPosition)
        return;
    // Contents move against the position: going from 0 to 100 moves every child by -100.
    int delta = FPosition - Value;
    FPosition = Value;
    if (FKind == sbHorizontal)
        FControl.ScrollBy(delta, 0);
    else
        FControl.ScrollBy(0, delta);
    Update();
}

void TControlScrollBar::SetRange(int Value) {
    Value = std::max(0, Value);
    if (Value == FRange)
        return;
    FRange = Value;
    Update();
    SetPosition(FPosition); // clamps to the new range
}

namespace {

// The flat scroll bar functions of comctl32, looked up when first needed (the import library
// does not carry them). Where the system lacks them the window's own scroll bars serve.
struct TFlatScrollBarApi {
    BOOL(WINAPI *Initialize)(HWND) = nullptr;
    HRESULT(WINAPI *Uninitialize)(HWND) = nullptr;
    BOOL(WINAPI *Show)(HWND, int, BOOL) = nullptr;
    int(WINAPI *SetInfo)(HWND, int, LPSCROLLINFO, BOOL) = nullptr;
    BOOL(WINAPI *GetInfo)(HWND, int, LPSCROLLINFO) = nullptr;
    BOOL(WINAPI *SetProp)(HWND, UINT, INT_PTR, BOOL) = nullptr;
};

const TFlatScrollBarApi &FlatScrollBarApi() {
    // Looked up once. If any of the four needed functions is missing, the whole set stays empty,
    // so callers only test SetInfo.
    static const TFlatScrollBarApi api = [] {
        TFlatScrollBarApi result;
        HMODULE comctl = GetModuleHandleA("comctl32.dll");
        if (!comctl)
            comctl = LoadLibraryA("comctl32.dll");
        if (!comctl)
            return result;
        auto find = [comctl](auto &Function, const char *Name) {
            Function = reinterpret_cast<std::remove_reference_t<decltype(Function)>>(
                reinterpret_cast<void *>(GetProcAddress(comctl, Name)));
        };
        find(result.Initialize, "InitializeFlatSB");
        find(result.Uninitialize, "UninitializeFlatSB");
        find(result.Show, "FlatSB_ShowScrollBar");
        find(result.SetInfo, "FlatSB_SetScrollInfo");
        find(result.GetInfo, "FlatSB_GetScrollInfo");
        find(result.SetProp, "FlatSB_SetScrollProp");
        // Initialize and Uninitialize are optional; CreateWnd and DestroyWnd test them on their
        // own.
        if (!result.Show || !result.SetInfo || !result.GetInfo || !result.SetProp)
            result = TFlatScrollBarApi();
        return result;
    }();
    return api;
}

// Whether a control's scroll bars go through the flat scroll bar functions.
bool UsesFlatScrollBars(bool Wanted) {
    return Wanted && FlatScrollBarApi().SetInfo != nullptr;
}

} // namespace

void TControlScrollBar::SetVisible(bool Value) {
    FVisible = Value;
    Update();
}

bool TControlScrollBar::IsScrollBarVisible() {
    if (!FControl.HandleAllocated())
        return false;
    if (UsesFlatScrollBars(FControl.FFlatScrollBars)) {
        SCROLLINFO info = {sizeof(info), SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
        FlatScrollBarApi().GetInfo(FControl.Handle(), FKind == sbHorizontal ? SB_HORZ : SB_VERT, &info);
        // With flat bars the range tells whether the bar shows, since Update sets nMax to 0 to
        // hide it.
        return FVisible && info.nMax > 0;
    }
    LONG style = GetWindowLongA(FControl.Handle(), GWL_STYLE);
    return (style & (FKind == sbHorizontal ? WS_HSCROLL : WS_VSCROLL)) != 0;
}

void TControlScrollBar::Update() {
    if (!FControl.HandleAllocated())
        return;
    RECT client = FControl.ClientRect();
    int page = FKind == sbHorizontal ? client.right : client.bottom;
    SCROLLINFO info = {sizeof(info), SIF_ALL, 0, 0, 0, 0, 0};
    // A range of 1000 with a page of 300 shows the bar with nMax 999 and nPage 300. A range of 300
    // or less hides it and zeroes its values.
    bool show = FVisible && FRange > page;
    info.nMax = show ? FRange - 1 : 0;
    info.nPage = show ? static_cast<UINT>(std::max(page, 0)) : 0;
    info.nPos = show ? FPosition : 0;
    int bar = FKind == sbHorizontal ? SB_HORZ : SB_VERT;
    if (UsesFlatScrollBars(FControl.FFlatScrollBars)) {
        FlatScrollBarApi().Show(FControl.Handle(), bar, show);
        FlatScrollBarApi().SetInfo(FControl.Handle(), bar, &info, TRUE);
    } else {
        ShowScrollBar(FControl.Handle(), bar, show);
        SetScrollInfo(FControl.Handle(), bar, &info, TRUE);
    }
}

void TControlScrollBar::UpdateFlatProps() {
    if (!FControl.HandleAllocated() || !UsesFlatScrollBars(FControl.FFlatScrollBars))
        return;
    const auto setProp = FlatScrollBarApi().SetProp;
    HWND window = FControl.Handle();
    const bool vertical = FKind == sbVertical;
    // Indexed by FStyle in this order: regular, flat, Encarta.
    static const INT_PTR modes[] = {FSB_REGULAR_MODE, FSB_FLAT_MODE, FSB_ENCARTA_MODE};
    setProp(window, vertical ? WSB_PROP_VSTYLE : WSB_PROP_HSTYLE, modes[FStyle], FALSE);
    if (FSize > 0)
        setProp(window, vertical ? WSB_PROP_CXVSCROLL : WSB_PROP_CYHSCROLL, FSize, FALSE);
    if (FButtonSize > 0)
        setProp(window, vertical ? WSB_PROP_CYVSCROLL : WSB_PROP_CXHSCROLL, FButtonSize, FALSE);
    if (FThumbSize > 0)
        setProp(window, vertical ? WSB_PROP_CYVTHUMB : WSB_PROP_CXHTHUMB, FThumbSize, FALSE);
    TColor color = FParentColor ? FControl.Color() : FColor;
    // Only this last call redraws; the ones before only set values.
    setProp(window, vertical ? WSB_PROP_VBKGCOLOR : WSB_PROP_HBKGCOLOR, ColorToRGB(color), TRUE);
}

void TControlScrollBar::SetButtonSize(int Value) {
    FButtonSize = std::max(0, Value);
    UpdateFlatProps();
}

void TControlScrollBar::SetColor(TColor Value) {
    FColor = Value;
    FParentColor = false;
    UpdateFlatProps();
}

void TControlScrollBar::SetParentColor(bool Value) {
    FParentColor = Value;
    UpdateFlatProps();
}

void TControlScrollBar::SetSize(int Value) {
    FSize = std::max(0, Value);
    UpdateFlatProps();
}

void TControlScrollBar::SetStyle(TScrollBarStyle Value) {
    FStyle = Value;
    UpdateFlatProps();
}

void TControlScrollBar::SetThumbSize(int Value) {
    FThumbSize = std::max(0, Value);
    UpdateFlatProps();
}

int TControlScrollBar::LineStep(int Page) const {
    // Smooth steps are a fraction of the visible page, while plain steps use FIncrement.
    return FSmooth ? std::max(1, Page / LineDiv) : FIncrement;
}

int TControlScrollBar::PageStep(int Page) const {
    // Smooth paging keeps part of the old page in view: a page of 300 with a PageDiv of 4 steps
    // 225.
    if (FSmooth)
        return std::max(1, Page - Page / PageDiv);
    // A page increment of 0 or less means a whole client page.
    return FPageIncrement > 0 ? FPageIncrement : Page;
}

void TControlScrollBar::ScrollMessage(WPARAM Code) {
    RECT client = FControl.ClientRect();
    int page = FKind == sbHorizontal ? client.right : client.bottom;
    int bar = FKind == sbHorizontal ? SB_HORZ : SB_VERT;
    switch (LOWORD(Code)) {
    case SB_LINEUP:
        SetPosition(FPosition - LineStep(page));
        break;
    case SB_LINEDOWN:
        SetPosition(FPosition + LineStep(page));
        break;
    case SB_PAGEUP:
        SetPosition(FPosition - PageStep(page));
        break;
    case SB_PAGEDOWN:
        SetPosition(FPosition + PageStep(page));
        break;
    case SB_THUMBTRACK:
        // The thumb scrolls live only with tracking on. Otherwise the position changes when the
        // thumb is let go.
        if (!FTracking)
            break;
        [[fallthrough]];
    case SB_THUMBPOSITION: {
        SCROLLINFO info = {sizeof(info), SIF_TRACKPOS, 0, 0, 0, 0, 0};
        if (UsesFlatScrollBars(FControl.FFlatScrollBars))
            FlatScrollBarApi().GetInfo(FControl.Handle(), bar, &info);
        else
            GetScrollInfo(FControl.Handle(), bar, &info);
        SetPosition(info.nTrackPos);
        break;
    }
    case SB_TOP:
        SetPosition(0);
        break;
    case SB_BOTTOM:
        // SetPosition clamps, so this lands on the last page.
        SetPosition(FRange);
        break;
    default:
        break;
    }
}

TScrollingWinControl::TScrollingWinControl(TComponent *AOwner)
    : TWinControl(AOwner), FHorzScrollBar(std::make_unique<TControlScrollBar>(*this, sbHorizontal)),
      FVertScrollBar(std::make_unique<TControlScrollBar>(*this, sbVertical)) {
    FControlStyle |= csAcceptsControls;
}

void TScrollingWinControl::SetAutoScroll(bool Value) {
    if (Value == FAutoScroll)
        return;
    FAutoScroll = Value;
    // Turning auto-scrolling off leaves the ranges as they were.
    if (Value)
        UpdateScrollBars();
}

void TScrollingWinControl::CreateWnd() {
    TWinControl::CreateWnd();
    // Flat scroll bars draw left to right only; a right-to-left system keeps the normal ones
    // (the FlatSB_ calls then act on them).
    if (UsesFlatScrollBars(FFlatScrollBars) && FlatScrollBarApi().Initialize &&
        !GetSystemMetrics(SM_MIDEASTENABLED)) {
        FFlatInitialized = FlatScrollBarApi().Initialize(FHandle) != FALSE;
        FHorzScrollBar->UpdateFlatProps();
        FVertScrollBar->UpdateFlatProps();
    }
    FHorzScrollBar->Update();
    FVertScrollBar->Update();
}

void TScrollingWinControl::DestroyWnd() {
    // Flat bars are undone only for a window that initialized them, before the window goes.
    if (FFlatInitialized && FHandle && FlatScrollBarApi().Uninitialize)
        FlatScrollBarApi().Uninitialize(FHandle);
    FFlatInitialized = false;
    TWinControl::DestroyWnd();
}

void TScrollingWinControl::ScrollBy(int DeltaX, int DeltaY) {
    // Children move with alignment off. The realign requests their SetBounds calls would make are
    // recorded and then cleared, so nothing realigns.
    DisableAlign();
    for (TControl *control : FControls)
        control->SetBounds(control->Left() + DeltaX, control->Top() + DeltaY, control->Width(),
                           control->Height());
    FControlState &= ~csAlignmentNeeded;
    EnableAlign();
    Invalidate();
}

void TScrollingWinControl::UpdateScrollBars() {
    if (!FAutoScroll)
        return;
    // Only visible, unaligned children count toward the content size.
    int right = 0, bottom = 0;
    for (TControl *control : FControls) {
        if (!control->Visible() || control->Align() != alNone)
            continue;
        right = std::max(right, control->Left() + control->Width());
        bottom = std::max(bottom, control->Top() + control->Height());
    }
    // Children's current positions are shifted by the scroll, so adding the position gives the
    // unscrolled extent. A child whose right edge is at 400 while scrolled by 100, with margin 0,
    // makes the range 500.
    FHorzScrollBar->SetRange(right + FHorzScrollBar->Position() + FHorzScrollBar->Margin());
    FVertScrollBar->SetRange(bottom + FVertScrollBar->Position() + FVertScrollBar->Margin());
}

void TScrollingWinControl::AlignControls(TControl *AControl, RECT &Rect) {
    TWinControl::AlignControls(AControl, Rect);
    UpdateScrollBars();
}

void TScrollingWinControl::ScrollInView(TControl *AControl) {
    // Scrolls just enough to bring the control's far edge into view, or its near edge when it lies
    // above or to the left of the view.
    if (!AControl || !ContainsControl(AControl))
        return;
    RECT client = ClientRect();
    if (AControl->Top() < 0)
        FVertScrollBar->SetPosition(FVertScrollBar->Position() + AControl->Top());
    else if (AControl->Top() + AControl->Height() > client.bottom)
        FVertScrollBar->SetPosition(FVertScrollBar->Position() + AControl->Top() + AControl->Height() -
                                    client.bottom);
    if (AControl->Left() < 0)
        FHorzScrollBar->SetPosition(FHorzScrollBar->Position() + AControl->Left());
    else if (AControl->Left() + AControl->Width() > client.right)
        FHorzScrollBar->SetPosition(FHorzScrollBar->Position() + AControl->Left() + AControl->Width() -
                                    client.right);
}

void TScrollingWinControl::WndProc(TMessage &Message) {
    // LParam 0 marks the window's own scroll bars. Messages from scroll bar controls carry their
    // window and go to reflection.
    if ((Message.Msg == WM_HSCROLL || Message.Msg == WM_VSCROLL) && Message.LParam == 0) {
        (Message.Msg == WM_HSCROLL ? FHorzScrollBar : FVertScrollBar)->ScrollMessage(Message.WParam);
        return;
    }
    TWinControl::WndProc(Message);
    // A new size changes the page, so both bars are computed again.
    if (Message.Msg == WM_SIZE) {
        FHorzScrollBar->Update();
        FVertScrollBar->Update();
    }
}

// =============================================================================================
// TMouse

TPoint TMouse::CursorPos() const {
    POINT p = {0, 0};
    GetCursorPos(&p);
    return {p.x, p.y};
}

void TMouse::SetCursorPos(TPoint P) {
    ::SetCursorPos(P.X, P.Y);
}

int TMouse::DragThreshold() const {
    int x = GetSystemMetrics(SM_CXDRAG), y = GetSystemMetrics(SM_CYDRAG);
    int threshold = std::max(x, y);
    // 5 is used when the system reports no drag size.
    return threshold > 0 ? threshold : 5;
}

int TMouse::WheelScrollLines() const {
    UINT lines = 3;
    // If the call fails, the starting value of 3 stays.
    SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    return static_cast<int>(lines);
}
