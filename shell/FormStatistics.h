// The "Statistics" tool window of the main window's dock bar. It follows the active fractal window
// and refreshes on every calculation event, so it doubles as the live progress display: the
// General tab shows progress, times and speed of the whole fractal and the precision and pixel
// counts of the active layer; the Iterations tab draws the active layer's iteration histogram and
// names the iteration under the pointer.
#pragma once

#include "AdvBars.h"
#include "AdvCtrls.h"
#include "FormStatisticsLogic.h"
#include "ProgressBars.h"

class TInteractiveFractal;

class TStatisticsToolForm : public TToolForm {
public:
    DECLARE_CLASS_NAME(TStatisticsToolForm)
    explicit TStatisticsToolForm(TToolPanel *APanel);
    ~TStatisticsToolForm() override;

    static constexpr int tpGeneral = 0, tpIterations = 1;

    TInteractiveFractal *ActiveFractal() const;
    void UpdateValues(TObject *Sender = nullptr);
    void ApplyOptions(TObject *Sender = nullptr);

    TAdvPageControl *PageControl = nullptr;
    TTabSheet *GeneralTab = nullptr, *IterationsTab = nullptr;
    TProgressBarControl *ProgressBar = nullptr;
    // The value fields beside "Progress:", "Elapsed:", "Remaining:", "Pixels/sec:", "Precision:",
    // "Decimals:", "Calculated:", "Inside:", "Min. iterations:" and "Max. iterations:".
    static constexpr int ValueCount = 10;
    TAdvLabel *Labels[ValueCount] = {};
    TAdvLabel *Values[ValueCount] = {};
    TAdvPanel *IterationsPanel = nullptr;
    TAdvLabel *IterationsLabel = nullptr;
    TAdvComboBox *IterationsDisplayInput = nullptr;
    TTimer *Timer = nullptr;

protected:
    void Resize() override;

private:
    void IterationsDisplayInputClick(TObject *Sender);
    void IterationsPanelPaint(TObject *Sender);
    void IterationsPanelMouseMove(TObject *Sender, TShiftState Shift, int X, int Y);
    void TimerTimer(TObject *Sender);
    // The pointer readout for a point of the panel's client area.
    void ShowIterationAt(int X, int Y);
    statistics_view::THistogramScale Scale();
};
