// Panel, timer and splitter.
#include "ExtCtrls.h"

#include <algorithm>

#include "Forms.h"

// =============================================================================================
// TCustomPanel

TCustomPanel::TCustomPanel(TComponent *AOwner) : TCustomControl(AOwner) {
    FControlStyle |= csAcceptsControls | csSetCaption | csOpaque | csReplicatable;
    FWidth = 185;
    FHeight = 41;
    FColor = clBtnFace;
    FParentColor = false;
    FBrush->SetColor(FColor);
}

void TCustomPanel::CreateParams(TCreateParams &Params) {
    TCustomControl::CreateParams(Params);
    // With the class redraw styles removed, a resize no longer repaints the whole window by
    // itself. WndProc invalidates after WM_SIZE only when FFullRepaint is set.
    Params.ClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TCustomPanel::SetBevelInner(TBevelCut Value) {
    if (Value != FBevelInner) {
        FBevelInner = Value;
        // Realign runs before the repaint because the inset that DisplayRect reports depends on
        // this value, so aligned children move with the bevel.
        Realign();
        Invalidate();
    }
}

void TCustomPanel::SetBevelOuter(TBevelCut Value) {
    if (Value != FBevelOuter) {
        FBevelOuter = Value;
        Realign();
        Invalidate();
    }
}

void TCustomPanel::SetBevelWidth(int Value) {
    if (Value != FBevelWidth) {
        FBevelWidth = Value;
        Realign();
        Invalidate();
    }
}

void TCustomPanel::SetBorderWidth(int Value) {
    if (Value != FBorderWidth) {
        FBorderWidth = Value;
        Realign();
        Invalidate();
    }
}

// Alignment only moves the caption inside the same rect, so it repaints without realigning the
// children.
void TCustomPanel::SetAlignment(TAlignment Value) {
    if (Value != FAlignment) {
        FAlignment = Value;
        Invalidate();
    }
}

RECT TCustomPanel::DisplayRect() {
    RECT r = ClientRect();
    // Each bevel that is not bvNone adds FBevelWidth, and the border adds FBorderWidth, on every
    // side. For example, border 2 with both bevels of width 1 gives an inset of 4, so a 185x41
    // client becomes 177x33.
    int inset =
        FBorderWidth + (FBevelOuter != bvNone ? FBevelWidth : 0) + (FBevelInner != bvNone ? FBevelWidth : 0);
    InflateRect(&r, -inset, -inset);
    return r;
}

void TCustomPanel::Paint() {
    TCanvas &canvas = Canvas();
    RECT r = ClientRect();
    // Draws one bevel ring. Paint draws the outer bevel, the border and the inner bevel in the
    // same order that DisplayRect sums them, then fills what is left of r.
    auto bevel = [&](TBevelCut cut) {
        if (cut == bvNone)
            return;
        // A lowered cut swaps highlight and shadow so the ring looks sunk. bvSpace keeps the width
        // but paints both sides in the panel colour.
        TColor top = cut == bvLowered ? clBtnShadow : clBtnHighlight;
        TColor bottom = cut == bvLowered ? clBtnHighlight : clBtnShadow;
        if (cut == bvSpace)
            top = bottom = FColor;
        Frame3D(canvas, r, top, bottom, FBevelWidth);
    };
    bevel(FBevelOuter);
    // The border ring uses the panel's own colour on both sides, so it only adds space.
    Frame3D(canvas, r, FColor, FColor, FBorderWidth);
    bevel(FBevelInner);
    canvas.Brush().SetColor(FColor);
    canvas.FillRect(r);
    std::string text = Text();
    if (!text.empty()) {
        // Indexed directly by FAlignment, so the order of this array must follow the order of the
        // TAlignment values.
        static const UINT alignments[] = {DT_LEFT, DT_RIGHT, DT_CENTER};
        canvas.Font().Assign(*FFont);
        // A clear brush keeps the text from painting its own background over the face that was
        // just filled.
        canvas.Brush().SetStyle(bsClear);
        canvas.TextRect(r, text, DT_SINGLELINE | DT_VCENTER | alignments[FAlignment]);
    }
}

void TCustomPanel::WndProc(TMessage &Message) {
    // A caption change only repaints; the message is not passed to the base class.
    if (Message.Msg == CM_TEXTCHANGED) {
        Invalidate();
        return;
    }
    TCustomControl::WndProc(Message);
    // The base class handles WM_SIZE first. A full repaint then follows only when FFullRepaint is
    // set, because CreateParams removed the class redraw styles.
    if (Message.Msg == WM_SIZE && FFullRepaint)
        Invalidate();
}

// =============================================================================================
// TTimer

namespace {
const char *const TimerClassName = "TTimerWindow";
}

TTimer::TTimer(TComponent *AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() {
    // Marks destruction first, so Timer and UpdateTimer no longer call the handler or start a
    // timer while the object is torn down.
    SetDestroying();
    if (FWindow) {
        // Id 1 is the only timer id this class sets on its window.
        if (FRunning)
            KillTimer(FWindow, 1);
        DestroyWindow(FWindow);
    }
}

LRESULT CALLBACK TTimer::WindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
    if (Msg != WM_TIMER)
        return DefWindowProcA(Window, Msg, WParam, LParam);
    // The TTimer is read from the window's user data. A null pointer or a stopped timer drops the
    // tick.
    auto *timer = reinterpret_cast<TTimer *>(GetWindowLongPtrA(Window, GWLP_USERDATA));
    if (timer && timer->FRunning) {
        // Exceptions from the handler go to Application, so none leave the window procedure.
        // Without Application they are dropped.
        try {
            timer->Timer();
        } catch (...) {
            if (Application)
                Application->HandleException(timer);
        }
    }
    return 0;
}

void TTimer::UpdateTimer() {
    // Runs only when enabled, with a nonzero interval and a handler, and not during destruction.
    // For example, Interval 0 stops it.
    bool run = FEnabled && FInterval > 0 && FOnTimer.Assigned() && !Destroying();
    // A running timer is always killed first, so a new interval takes effect by setting the timer
    // again.
    if (FRunning) {
        KillTimer(FWindow, 1);
        FRunning = false;
    }
    if (!run)
        return;
    // The message-only window is made on the first run and kept until the destructor.
    if (!FWindow)
        FWindow = AllocateUtilityWindow(TimerClassName, WindowProc, HWND_MESSAGE, this);
    if (!SetTimer(FWindow, 1, FInterval, nullptr))
        throw Exception("Not enough timers available");
    FRunning = true;
}

void TTimer::SetEnabled(bool Value) {
    if (Value != FEnabled) {
        FEnabled = Value;
        UpdateTimer();
    }
}

void TTimer::SetInterval(UINT Value) {
    if (Value != FInterval) {
        FInterval = Value;
        UpdateTimer();
    }
}

void TTimer::SetOnTimer(TNotifyEvent Value) {
    // No equality check: each assignment rechecks the run conditions, so clearing the handler
    // stops the timer.
    FOnTimer = Value;
    UpdateTimer();
}

void TTimer::Timer() {
    // Ticks already queued when the timer was disabled are ignored here.
    if (FEnabled && !Destroying())
        FOnTimer(this);
}

// =============================================================================================
// TSplitter

TSplitter::TSplitter(TComponent *AOwner) : TGraphicControl(AOwner) {
    // Starts as a 3-pixel bar on the left with the sideways split cursor.
    FAlign = alLeft;
    FWidth = 3;
    FHeight = 100;
    FCursor = crHSplit;
    FParentColor = true;
}

void TSplitter::SetBeveled(bool Value) {
    // No change check: each call repaints.
    FBeveled = Value;
    Invalidate();
}

void TSplitter::Notification(TComponent *AComponent, TOperation Operation) {
    TGraphicControl::Notification(AComponent, Operation);
    // Drops the target when that control is removed, so a drag under way does not resize a freed
    // control.
    if (Operation == opRemove && AComponent == FControl)
        FControl = nullptr;
}

TControl *TSplitter::FindControl() {
    if (!FParent)
        return nullptr;
    // The aligned control whose edge touches the splitter on the side of its alignment.
    for (int i = 0; i < FParent->ControlCount(); ++i) {
        TControl *c = FParent->Controls(i);
        // Only visible siblings with the splitter's own alignment count. The first match in
        // control order wins.
        if (c == this || !c->Visible() || c->Align() != FAlign)
            continue;
        switch (FAlign) {
        case alLeft:
            // For example, a splitter at FLeft 100 matches a left-aligned control at Left 0 with
            // Width 100.
            if (c->Left() + c->Width() == FLeft)
                return c;
            break;
        case alRight:
            // A right-aligned control starts at the splitter's far edge. For example, FLeft 200
            // and FWidth 3 match Left 203.
            if (c->Left() == FLeft + FWidth)
                return c;
            break;
        case alTop:
            if (c->Top() + c->Height() == FTop)
                return c;
            break;
        case alBottom:
            if (c->Top() == FTop + FHeight)
                return c;
            break;
        default:
            break;
        }
    }
    return nullptr;
}

void TSplitter::RequestAlign() {
    // A cursor of the owner's own choice stays.
    if (FCursor == crHSplit || FCursor == crVSplit)
        FCursor = FAlign == alTop || FAlign == alBottom ? crVSplit : crHSplit;
    TGraphicControl::RequestAlign();
}

bool TSplitter::CanResize(int &NewSize) {
    bool accept = true;
    // The handler may change NewSize through the reference, or refuse it by clearing accept.
    OnCanResize(this, NewSize, accept);
    return accept;
}

void TSplitter::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft)
        return;
    // The target is looked up again on each press, so it follows controls that were moved or
    // realigned between drags.
    SetComponentReference(this, FControl, FindControl());
    if (!FControl)
        return;
    // Screen coordinates keep the delta right while the splitter itself moves as the control
    // changes size.
    FDownPos = ClientToScreen({X, Y});
    FStartSize = (FAlign == alLeft || FAlign == alRight) ? FControl->Width() : FControl->Height();
    FSizing = true;
}

void TSplitter::UpdateSize(int X, int Y) {
    TPoint pos = ClientToScreen({X, Y});
    int delta = (FAlign == alLeft || FAlign == alRight) ? pos.X - FDownPos.X : pos.Y - FDownPos.Y;
    // For right or bottom bars, moving toward the far edge shrinks the control. For example,
    // dragging a right bar 20 pixels left grows the control by 20.
    if (FAlign == alRight || FAlign == alBottom)
        delta = -delta;
    int newSize = FStartSize + delta;
    // Room left for the client area of the parent.
    RECT client = FParent->ClientRect();
    // The control may not exceed the parent's client extent minus the bar. For example, a client
    // 400 wide with a 3-pixel bar gives 397.
    int limit = (FAlign == alLeft || FAlign == alRight) ? client.right - FWidth : client.bottom - FHeight;
    newSize = std::min(newSize, limit);
    // For example, with MinSize 30 a drag to 30 or less collapses the control to 0.
    if (newSize <= FMinSize)
        newSize = 0; // below the minimum the control disappears
    if (!CanResize(newSize))
        return;
    // Negative results, from the drag or from the handler, end at 0.
    newSize = std::max(newSize, 0);
    if (FAlign == alLeft || FAlign == alRight)
        FControl->SetWidth(newSize);
    else
        FControl->SetHeight(newSize);
}

void TSplitter::MouseMove(TShiftState Shift, int X, int Y) {
    TGraphicControl::MouseMove(Shift, X, Y);
    if (FSizing && FControl)
        UpdateSize(X, Y);
}

void TSplitter::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    // The final position is applied, and OnMoved fires once for each drag that had a target.
    if (FSizing && FControl) {
        UpdateSize(X, Y);
        FSizing = false;
        OnMoved(this);
    }
    // Cleared here too, so a press without a target leaves no drag flag set.
    FSizing = false;
    TGraphicControl::MouseUp(Button, Shift, X, Y);
}

void TSplitter::Paint() {
    RECT r = ClientRect();
    Canvas().Brush().SetColor(FColor);
    Canvas().FillRect(r);
    // Adds a raised inner edge around the bar on top of the fill.
    if (FBeveled)
        DrawEdge(Canvas().Handle(), &r, BDR_RAISEDINNER, BF_RECT);
}
