// The system's track bar control: a horizontal slider with tick marks below it (the editors'
// owner-painted slider is TAdvTrackBar of the controls library).
#pragma once

#include <vector>

#include "Controls.h"

class TTrackBarControl : public TWinControl {
public:
    DECLARE_CLASS_NAME(TTrackBarControl)
    explicit TTrackBarControl(TComponent *AOwner);
    int Min() const { return FMin; }
    int Max() const { return FMax; }
    void SetMin(int Value);
    void SetMax(int Value);
    // Clamped to the range; kept while there is no window.
    int Position();
    void SetPosition(int Value);
    // A tick every Frequency positions from Min on, and one at each end; 0: the end ticks only.
    int Frequency() const { return FFrequency; }
    void SetFrequency(int Value);
    // The positions of the ticks the control shows, in order, its ends included (as the control
    // itself reports them once its window exists).
    std::vector<int> TickPositions();

    // The user moved the thumb (with the mouse or the keys); setting Position does not call it.
    TNotifyEvent OnChange;

    void WndProc(TMessage &Message) override;

protected:
    void CreateParams(TCreateParams &Params) override;
    void CreateWnd() override;

private:
    void SendRange();

    int FMin = 0;
    int FMax = 10;
    int FPosition = 0;
    int FFrequency = 1;
};
