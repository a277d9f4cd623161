/*
 * Wraps the system track bar as a class-library control that keeps its range, tick frequency and
 * position in fields, so they can be set before the window exists. CreateWnd sends them all to a
 * new window, and each setter sends its change only while a handle exists. The setters keep Min ≤
 * Position ≤ Max, and OnChange fires only from the scroll notifications the window reflects back.
 */
#include "TrackBars.h"

#include <commctrl.h>

#include <algorithm>

TTrackBarControl::TTrackBarControl(TComponent *AOwner) : TWinControl(AOwner) {
    FWidth = 150;
    FHeight = 30;
    FControlStyle &= ~csSetCaption;
}

void TTrackBarControl::CreateParams(TCreateParams &Params) {
    TWinControl::CreateParams(Params);
    Params.SystemClassName = TRACKBAR_CLASSA;
    // Automatic ticks: the control places them by the frequency it is given.
    Params.Style |= WS_TABSTOP | TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS;
}

void TTrackBarControl::CreateWnd() {
    TWinControl::CreateWnd();
    // Values set before the window existed are sent now; the range goes before the position so the
    // position lands within it.
    SendRange();
    SendMessageA(FHandle, TBM_SETTICFREQ, FFrequency, 0);
    SendMessageA(FHandle, TBM_SETPOS, TRUE, FPosition);
}

void TTrackBarControl::SendRange() {
    if (!FHandle)
        return;
    SendMessageA(FHandle, TBM_SETRANGEMIN, FALSE, FMin);
    // The minimum is sent without a redraw and the maximum with one, so the control repaints once
    // for the new range.
    SendMessageA(FHandle, TBM_SETRANGEMAX, TRUE, FMax);
    // A new range places the automatic ticks anew only with the frequency given again.
    SendMessageA(FHandle, TBM_SETTICFREQ, FFrequency, 0);
}

void TTrackBarControl::SetMin(int Value) {
    FMin = Value;
    // E.g. with Min 0 and Max 10, SetMin(15) raises Max to 15, and the SetPosition call below
    // moves Position to 15.
    FMax = std::max(FMax, FMin);
    SendRange();
    // Rerun so the stored position follows a narrowed range.
    SetPosition(FPosition);
}

void TTrackBarControl::SetMax(int Value) {
    FMax = Value;
    FMin = std::min(FMin, FMax);
    SendRange();
    SetPosition(FPosition);
}

int TTrackBarControl::Position() {
    if (FHandle)
        FPosition = static_cast<int>(SendMessageA(FHandle, TBM_GETPOS, 0, 0));
    return FPosition;
}

void TTrackBarControl::SetPosition(int Value) {
    FPosition = std::clamp(Value, FMin, FMax);
    if (FHandle)
        SendMessageA(FHandle, TBM_SETPOS, TRUE, FPosition);
}

void TTrackBarControl::SetFrequency(int Value) {
    // Negative values become 0, which leaves only the end ticks; the invalidation repaints the new
    // ticks at once.
    FFrequency = std::max(Value, 0);
    if (FHandle) {
        SendMessageA(FHandle, TBM_SETTICFREQ, FFrequency, 0);
        InvalidateRect(FHandle, nullptr, TRUE);
    }
}

std::vector<int> TTrackBarControl::TickPositions() {
    HandleNeeded();
    // The count includes the two end ticks, which TBM_GETTIC does not report.
    const int count = static_cast<int>(SendMessageA(FHandle, TBM_GETNUMTICS, 0, 0));
    std::vector<int> ticks{FMin};
    // E.g. a reported count of 3 gives one interior tick, fetched as index 0, between Min and Max.
    for (int i = 0; i + 2 < count; ++i)
        ticks.push_back(static_cast<int>(SendMessageA(FHandle, TBM_GETTIC, i, 0)));
    // When Min equals Max, both ends are one tick and are listed once.
    if (FMax != FMin)
        ticks.push_back(FMax);
    std::sort(ticks.begin(), ticks.end());
    return ticks;
}

void TTrackBarControl::WndProc(TMessage &Message) {
    if (Message.Msg == CN_HSCROLL || Message.Msg == CN_VSCROLL) {
        // The cached position is compared with the one the window now holds, so a scroll message
        // that leaves the thumb in place raises no OnChange; the read also refreshes the cache.
        const int before = FPosition;
        if (Position() != before)
            OnChange(this);
        Message.Result = 0;
        return;
    }
    TWinControl::WndProc(Message);
}
