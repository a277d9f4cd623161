/*
 * Turns a fractal's timer and active-layer statistics into the General tab's texts, and computes
 * the histogram geometry that the window draws and hit-tests, without touching a window.
 * ReadHistogram copies the layer's bins on each paint or pointer readout. BarHeight, BarRight,
 * BinAt and TickValues are pure integer functions, so painting and pointer lookup agree as long as
 * both pass the same plot width.
 */
#include "FormStatisticsLogic.h"

#include <algorithm>
#include <cmath>

#include "FracDocument.h"
#include "FracLayer.h"
#include "SysUtils.h"

namespace statistics_view {

std::string PercentText(std::uint32_t Part, std::uint32_t Total) {
    if (Total < 1)
        return "0%";
    // For example, Part 37 and Total 200 give "18.5%".
    return Format("%.1f%%", static_cast<double>(Part) * 100.0 / static_cast<double>(Total));
}

TStatisticsTexts StatisticsTexts(TCustomFractal &Fractal) {
    TStatisticsTexts texts;
    TFractalTimer &timer = Fractal.GetTimer();
    texts.Percentage = timer.GetPercentage();
    texts.Progress = Format("%.1f%%", timer.GetProgress() * 100.0);
    texts.Elapsed = timer.GetElapsedText();
    texts.Remaining = timer.GetRemainingText();
    texts.PixelsPerSecond = Format("%.1f", timer.GetPixelsPerSecond());
    TLayer *layer = Fractal.GetActiveLayer();
    // Without an active layer the timer texts are filled and the layer texts stay empty.
    if (!layer)
        return texts;
    static const char *const precisions[] = {"Double", "Extended", "Arbitrary"};
    const std::uint8_t precision = layer->GetPrecision();
    // The precision byte indexes this table; a value of 3 or above gives an empty text.
    texts.Precision = precision < 3 ? precisions[precision] : "";
    texts.Decimals = std::to_string(layer->GetDigits());
    const TLayerStatistics &statistics = layer->GetStatistics();
    texts.Calculated = PercentText(statistics.Calculated(), statistics.Total());
    texts.Inside = PercentText(statistics.Inside(), statistics.Total());
    texts.MinIterations = std::to_string(statistics.MinIteration());
    texts.MaxIterations = std::to_string(statistics.MaxIteration());
    return texts;
}

std::uint32_t THistogram::Largest() const {
    return Counts.empty() ? 0 : *std::max_element(Counts.begin(), Counts.end());
}

THistogram ReadHistogram(const TLayerStatistics &Statistics) {
    THistogram histogram;
    // The clamp keeps a negative or oversized bin count from reading outside the fixed-size
    // histogram.
    const int bins = std::clamp(Statistics.BinCount(), 0, TLayerStatistics::HistogramSize);
    for (int i = 0; i < bins; ++i) {
        histogram.Counts.push_back(Statistics.GetBinCount(i));
        histogram.FirstIterations.push_back(Statistics.GetBinIteration(i));
    }
    return histogram;
}

int BarHeight(std::uint32_t Count, std::uint32_t Largest, int PlotHeight, THistogramScale Scale) {
    if (Largest == 0)
        return 0;
    if (Scale == THistogramScale::Log)
        return static_cast<int>(
            std::lround(std::log(Count + 1.0) * PlotHeight / std::log(static_cast<double>(Largest) + 1.0)));
    // The product is taken in 64 bits before the truncating division. For example, Count 50,
    // Largest 200 and PlotHeight 160 give 40.
    return static_cast<int>(static_cast<std::int64_t>(Count) * PlotHeight / Largest);
}

int BarRight(int Index, int Bins, int PlotWidth) {
    // For example, 3 bins over 100 pixels end at 33, 66 and 100, so the last bar always ends
    // exactly at PlotWidth.
    return Bins > 0 ? static_cast<int>(static_cast<std::int64_t>(Index + 1) * PlotWidth / Bins) : 0;
}

int BinAt(int X, int Bins, int PlotWidth) {
    if (Bins <= 0 || PlotWidth <= 0)
        return 0;
    // This is the inverse of BarRight: X 50 with 3 bins over 100 pixels gives 150 / 100 = 1.
    const std::int64_t bin = static_cast<std::int64_t>(X) * Bins / PlotWidth;
    return static_cast<int>(std::clamp<std::int64_t>(bin, 0, Bins - 1));
}

std::vector<std::uint32_t> TickValues(std::uint32_t Largest, THistogramScale Scale) {
    std::vector<std::uint32_t> ticks;
    if (Scale == THistogramScale::Linear) {
        std::uint64_t step = 1;
        // For example, Largest 300 doubles the step to 32 (320 ≥ 300), giving ticks 0, 32 and so
        // on up to 288.
        while (Largest > 10 * step)
            step *= 2;
        for (std::uint64_t value = 0; value <= Largest; value += step)
            ticks.push_back(static_cast<std::uint32_t>(value));
        return ticks;
    }
    // For example, Largest 250 gives 0, 1 to 9, 10 to 90, 100 and 200.
    ticks.push_back(0);
    for (std::uint64_t decade = 1; decade <= Largest; decade *= 10)
        for (std::uint64_t digit = 1; digit <= 9 && digit * decade <= Largest; ++digit)
            ticks.push_back(static_cast<std::uint32_t>(digit * decade));
    return ticks;
}

} // namespace statistics_view
