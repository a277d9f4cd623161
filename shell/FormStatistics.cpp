/*
 * Builds and drives the statistics tool window. The constructor lays out a two-tab page control,
 * subscribes UpdateValues to the fractal manager's fractal, calculation and progress events, and
 * hooks ApplyOptions to configuration changes; the destructor undoes both and stores the chosen
 * histogram scale. UpdateValues fills the General tab from statistics_view::StatisticsTexts, and
 * repaints the Iterations panel only while that tab is active. The panel's paint handler draws
 * axes, bars and ticks from the active layer's histogram. Mouse moves and a 100 ms timer both go
 * through ShowIterationAt, which keeps the timer running only while the pointer is over the panel.
 */
#include "FormStatistics.h"

#include <algorithm>

#include "FracInteractive.h"
#include "FracManager.h"
#include "FractalWindowHost.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "ShellToolForms.h"
#include "ToolFormSupport.h"

namespace {

const char *const FormName = "TStatisticsToolForm";
const char *const BaseCaption = "Statistics";

// Shorthand for ScaleForScreenFont. Every layout size in this file goes through it except the
// minimum size constraints and the page control's edge offsets.
int S(int Size) {
    return ScaleForScreenFont(Size);
}

// The order must match the Values fields and the pointer array in UpdateValues. The constructor
// draws a separator line before index 4, "Precision:".
const char *const LabelCaptions[TStatisticsToolForm::ValueCount] = {
    "Progress:", "Elapsed:",    "Remaining:", "Pixels/sec:",      "Precision:",
    "Decimals:", "Calculated:", "Inside:",    "Min. iterations:", "Max. iterations:"};

} // namespace

TStatisticsToolForm::TStatisticsToolForm(TToolPanel *APanel) : TToolForm(APanel) {
    SetName(FormName);
    SetCaption(BaseCaption);
    SetClientSize(S(180), S(230));
    // These minimums are plain pixels and are not scaled with the screen font.
    Constraints().SetMinWidth(167);
    Constraints().SetMinHeight(183);

    PageControl = new TAdvPageControl(this);
    PageControl->SetParent(this);
    // The page control reaches one pixel left of the client area and two pixels past its right and
    // bottom edges, so its outer edge lies outside the form's client area. Resize reapplies the
    // same offsets.
    PageControl->SetBounds(-1, 0, ClientWidth() + 3, ClientHeight() + 2);
    GeneralTab = new TTabSheet(PageControl);
    GeneralTab->SetPageControl(PageControl);
    GeneralTab->SetCaption("General");
    IterationsTab = new TTabSheet(PageControl);
    IterationsTab->SetPageControl(PageControl);
    IterationsTab->SetCaption("Iterations");
    // Switching tabs runs UpdateValues, which invalidates the histogram panel once the Iterations
    // tab is the active page.
    PageControl->OnChange = MakeNotifyEvent<&TStatisticsToolForm::UpdateValues>(this);

    auto *group = new TAdvGroup(this);
    group->SetParent(GeneralTab);
    group->SetAlign(alClient);
    // Rows run from S(4) to this width, leaving 12 scaled pixels for the group's margins.
    const int width = ClientWidth() - S(12);
    ProgressBar = new TProgressBarControl(this);
    ProgressBar->SetParent(group);
    ProgressBar->SetBounds(S(4), S(6), width - S(4), S(14));
    ProgressBar->SetAnchors(akLeft | akTop | akRight);
    ProgressBar->SetRange(0, 100);
    // top is kept in unscaled units and passed through S at each use. Each row adds 16 and the
    // separator adds 8, so rows 0 to 3 sit at 26, 42, 58 and 74, the line at 93 and "Precision:"
    // at 98.
    int top = 26;
    for (int i = 0; i < ValueCount; ++i) {
        // The line separates the first four values, which come from the fractal's timer, from the
        // active layer's values below it.
        if (i == 4) {
            // The separating line: a panel two pixels high with a lowered edge.
            auto *line = new TAdvPanel(this);
            line->SetParent(group);
            line->SetBevelOuter(bvLowered);
            line->SetCaption("");
            line->SetBounds(S(4), S(top + 3), width - S(4), S(2));
            line->SetAnchors(akLeft | akTop | akRight);
            top += 8;
        }
        Labels[i] = new TAdvLabel(this);
        Labels[i]->SetParent(group);
        Labels[i]->SetAutoSize(false);
        Labels[i]->SetBounds(S(4), S(top), S(86), S(15));
        Labels[i]->SetCaption(LabelCaptions[i]);
        Values[i] = new TAdvLabel(this);
        Values[i]->SetParent(group);
        Values[i]->SetAutoSize(false);
        Values[i]->SetBounds(S(92), S(top), width - S(92), S(15));
        Values[i]->SetAnchors(akLeft | akTop | akRight);
        // An ampersand in a value is shown as it is rather than taken as an accelerator marker.
        Values[i]->SetShowAccelChar(false);
        top += 16;
    }

    auto *bottom = new TAdvPanel(this);
    bottom->SetParent(IterationsTab);
    bottom->SetBevelOuter(bvNone);
    bottom->SetCaption("");
    // This strip holds the scale combo box below the histogram panel, which fills the rest of the
    // tab.
    bottom->SetHeight(S(27));
    bottom->SetAlign(alBottom);
    IterationsDisplayInput = new TAdvComboBox(this);
    IterationsDisplayInput->SetParent(bottom);
    IterationsDisplayInput->SetStyle(csDropDownList);
    IterationsDisplayInput->SetBounds(S(4), S(3), S(80), S(21));
    IterationsDisplayInput->Items().Add("Linear");
    IterationsDisplayInput->Items().Add("Log");
    IterationsDisplayInput->OnClick =
        MakeNotifyEvent<&TStatisticsToolForm::IterationsDisplayInputClick>(this);
    IterationsPanel = new TAdvPanel(this);
    IterationsPanel->SetParent(IterationsTab);
    IterationsPanel->SetBevelOuter(bvLowered);
    IterationsPanel->SetCaption("");
    IterationsPanel->SetAlign(alClient);
    IterationsPanel->SetColor(clWindow);
    IterationsPanel->OnPaint = MakeNotifyEvent<&TStatisticsToolForm::IterationsPanelPaint>(this);
    IterationsPanel->OnMouseMove = MakeEvent<&TStatisticsToolForm::IterationsPanelMouseMove>(this);
    // This label is the pointer readout, docked to the panel's bottom. The paint handler puts the
    // plot's baseline 24 scaled pixels above the panel bottom, which leaves room for this 16-pixel
    // label.
    IterationsLabel = new TAdvLabel(this);
    IterationsLabel->SetParent(IterationsPanel);
    IterationsLabel->SetAutoSize(false);
    IterationsLabel->SetAlignment(taCenter);
    IterationsLabel->SetHeight(S(16));
    IterationsLabel->SetAlign(alBottom);
    IterationsLabel->SetTransparent(true);
    IterationsLabel->SetCaption("");

    // The timer starts disabled; only ShowIterationAt turns it on.
    Timer = new TTimer(this);
    Timer->SetEnabled(false);
    Timer->SetInterval(100);
    Timer->SetOnTimer(MakeNotifyEvent<&TStatisticsToolForm::TimerTimer>(this));

    TConfigManager *config = ConfigManager();
    // The stored index is clamped to the two items. Without a configuration the scale is Linear.
    IterationsDisplayInput->SetItemIndex(
        config ? Clamp(config->ReadFormInteger(FormName, "IterationsDisplay", 0), 0, 1) : 0);
    // The destructor removes this subscription by building the same event from the same method and
    // object.
    if (TFractalManager *manager = FractalManager())
        manager->Subscribe(FractalEventSet({fekFractal, fekCalculation, fekProgress}),
                           MakeNotifyEvent<&TStatisticsToolForm::UpdateValues>(this));
    if (config)
        config->AddHandler(MakeNotifyEvent<&TStatisticsToolForm::ApplyOptions>(this));
    // Layout, font and values are applied once here, so the window shows whatever fractal is
    // active when it is created.
    Resize();
    ApplyOptions();
    UpdateValues();
}

TStatisticsToolForm::~TStatisticsToolForm() {
    // The timer is stopped first so that no tick runs ShowIterationAt during teardown.
    Timer->SetEnabled(false);
    TConfigManager *config = ConfigManager();
    if (config)
        config->RemoveHandler(MakeNotifyEvent<&TStatisticsToolForm::ApplyOptions>(this));
    if (TFractalManager *manager = FractalManager())
        manager->Unsubscribe(MakeNotifyEvent<&TStatisticsToolForm::UpdateValues>(this));
    // With no item selected the index is -1, and std::max stores 0 (Linear).
    if (config)
        config->WriteFormInteger(FormName, "IterationsDisplay",
                                 std::max(IterationsDisplayInput->ItemIndex(), 0));
}

void TStatisticsToolForm::Resize() {
    TToolForm::Resize();
    // PageControl is null until the constructor creates it, so a resize that comes earlier during
    // construction skips it.
    if (PageControl)
        PageControl->SetBounds(-1, 0, ClientWidth() + 3, ClientHeight() + 2);
}

void TStatisticsToolForm::ApplyOptions(TObject *) {
    ApplyInterfaceFont(Font());
}

TInteractiveFractal *TStatisticsToolForm::ActiveFractal() const {
    return ActiveHostFractal();
}

// Only item 1 means Log; item 0 and no selection (-1) both give Linear.
statistics_view::THistogramScale TStatisticsToolForm::Scale() {
    return IterationsDisplayInput->ItemIndex() == 1 ? statistics_view::THistogramScale::Log
                                                    : statistics_view::THistogramScale::Linear;
}

void TStatisticsToolForm::UpdateValues(TObject *) {
    // A notification handler is a border: nothing may unwind into the manager's other subscribers.
    try {
        TInteractiveFractal *fractal = ActiveFractal();
        for (int i = 0; i < ValueCount; ++i) {
            Labels[i]->SetEnabled(fractal != nullptr);
            Values[i]->SetEnabled(fractal != nullptr);
        }
        if (!fractal) {
            SetCaption(BaseCaption);
            ProgressBar->SetPosition(0);
            for (TAdvLabel *value : Values)
                value->SetCaption("");
        } else {
            SetCaption(std::string(BaseCaption) + " - " + fractal->GetTitle());
            const statistics_view::TStatisticsTexts texts = statistics_view::StatisticsTexts(*fractal);
            ProgressBar->SetPosition(texts.Percentage);
            // These pointers follow the label order. Adding a value means changing ValueCount,
            // LabelCaptions, TStatisticsTexts and this array together.
            const std::string *values[ValueCount] = {
                &texts.Progress,      &texts.Elapsed,      &texts.Remaining,  &texts.PixelsPerSecond,
                &texts.Precision,     &texts.Decimals,     &texts.Calculated, &texts.Inside,
                &texts.MinIterations, &texts.MaxIterations};
            // Captions are set only when they change, so a burst of progress events repaints only
            // the fields that differ.
            for (int i = 0; i < ValueCount; ++i)
                if (Values[i]->Caption() != *values[i])
                    Values[i]->SetCaption(*values[i]);
        }
        IterationsPanel->SetColor(fractal ? clWindow : clBtnFace);
        // A hidden tab is not repainted, so progress events do not rebuild the histogram nobody
        // sees.
        if (PageControl->ActivePageIndex() == tpIterations)
            IterationsPanel->Invalidate();
    } catch (...) {
        if (Application)
            Application->HandleException(this);
    }
}

void TStatisticsToolForm::IterationsDisplayInputClick(TObject *) {
    IterationsPanel->Invalidate();
}

void TStatisticsToolForm::IterationsPanelPaint(TObject *) {
    TInteractiveFractal *fractal = ActiveFractal();
    if (!fractal || !fractal->GetActiveLayer())
        return;
    using namespace statistics_view;
    TCanvas &canvas = IterationsPanel->Canvas();
    const int w = IterationsPanel->ClientWidth(), h = IterationsPanel->ClientHeight();
    // Geometry, traced with a scale of 1 and a panel 180 wide and 200 high: base is 176, plotWidth
    // is 146 and plotHeight is 160. The tallest bar therefore reaches y 16, just below the axis
    // top at 12. Bars start at x 17, just right of the vertical axis at 16.
    const int base = h - S(24);
    canvas.Pen().SetColor(clWindowText);
    canvas.MoveTo(S(16), S(12));
    canvas.LineTo(S(16), base);
    canvas.LineTo(w - S(16), base);
    const THistogram histogram = ReadHistogram(fractal->GetActiveLayer()->GetStatistics());
    const std::uint32_t largest = histogram.Largest();
    const int bins = static_cast<int>(histogram.Counts.size());
    // With no bins, or with every count zero, only the axes are drawn. Without an active layer the
    // handler returns earlier and even the axes are skipped.
    if (largest == 0 || bins == 0)
        return;
    const int plotWidth = w - S(34), plotHeight = h - S(40);
    const int left = S(17);
    canvas.Brush().SetColor(clBtnFace);
    // previous carries the prior bar's right edge, so bars tile without gaps. When there are more
    // bins than pixels, several bins share one right edge, and those with right == previous are
    // skipped.
    int previous = left;
    for (int i = 0; i < bins; ++i) {
        const int right = left + BarRight(i, bins, plotWidth);
        const int height = BarHeight(histogram.Counts[i], largest, plotHeight, Scale());
        if (height > 0 && right > previous)
            canvas.FillRect(RECT{previous, base - height, right, base});
        previous = right;
    }
    // Ticks are 3-pixel marks left of the vertical axis. They are placed through BarHeight, so
    // they follow the same linear or log scale as the bars.
    for (std::uint32_t value : TickValues(largest, Scale())) {
        const int y = base - BarHeight(value, largest, plotHeight, Scale());
        canvas.MoveTo(S(13), y);
        canvas.LineTo(S(16), y);
    }
}

void TStatisticsToolForm::ShowIterationAt(int X, int Y) {
    TInteractiveFractal *fractal = ActiveFractal();
    // X and Y are in the panel's client coordinates. Showing() is false while the Iterations tab
    // is hidden.
    const bool inside =
        X >= 0 && Y >= 0 && X < IterationsPanel->ClientWidth() && Y < IterationsPanel->ClientHeight();
    if (!fractal || !fractal->GetActiveLayer() || !inside || !IterationsPanel->Showing()) {
        IterationsLabel->SetCaption("");
        Timer->SetEnabled(false);
        return;
    }
    const statistics_view::THistogram histogram =
        statistics_view::ReadHistogram(fractal->GetActiveLayer()->GetStatistics());
    const int bins = static_cast<int>(histogram.Counts.size());
    std::string text;
    if (bins > 0) {
        // X is measured from the plot's left edge, with the same plot width the paint handler
        // uses, so the bin matches the drawn bar. Points left or right of the plot clamp to the
        // first or last bin.
        const int bin = statistics_view::BinAt(X - S(17), bins, IterationsPanel->ClientWidth() - S(34));
        text = Format("Iterations: %d", histogram.FirstIterations[bin]);
    }
    if (IterationsLabel->Caption() != text)
        IterationsLabel->SetCaption(text);
    // The timer keeps running while the pointer is over the panel, so the readout follows
    // histogram changes under a still pointer.
    Timer->SetEnabled(true);
}

void TStatisticsToolForm::IterationsPanelMouseMove(TObject *, TShiftState, int X, int Y) {
    ShowIterationAt(X, Y);
}

void TStatisticsToolForm::TimerTimer(TObject *) {
    POINT point;
    // The panel gets no mouse move after the pointer leaves it. Polling the cursor position lets
    // ShowIterationAt see the point outside, clear the label and stop the timer.
    GetCursorPos(&point);
    ::ScreenToClient(IterationsPanel->Handle(), &point);
    ShowIterationAt(point.x, point.y);
}
