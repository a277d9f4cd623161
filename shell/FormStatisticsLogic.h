// What the statistics window shows, computed without a window: the value texts of the General tab
// and the geometry of the iteration histogram (bars, ticks, the bin under the pointer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TCustomFractal;
class TLayerStatistics;

namespace statistics_view {

// The General tab's value texts, in the order of its labels.
struct TStatisticsTexts {
    int Percentage = 0;
    std::string Progress, Elapsed, Remaining, PixelsPerSecond;
    std::string Precision, Decimals, Calculated, Inside, MinIterations, MaxIterations;
};
// The texts for a fractal (its timer over all layers) and its active layer.
TStatisticsTexts StatisticsTexts(TCustomFractal &Fractal);
// Part x 100 / Total as "12.3%"; "0%" when Total is below 1.
std::string PercentText(std::uint32_t Part, std::uint32_t Total);

// The histogram as drawn: the count and first iteration of every bin in use.
struct THistogram {
    std::vector<std::uint32_t> Counts;
    std::vector<std::int32_t> FirstIterations;
    std::uint32_t Largest() const;
};
THistogram ReadHistogram(const TLayerStatistics &Statistics);

enum class THistogramScale : std::uint8_t { Linear = 0, Log = 1 };

// The height of a bar of Count in a plot PlotHeight pixels high whose largest bin is Largest.
int BarHeight(std::uint32_t Count, std::uint32_t Largest, int PlotHeight, THistogramScale Scale);
// The right edge of bar Index of Bins, measured from the plot's left edge PlotWidth pixels wide.
int BarRight(int Index, int Bins, int PlotWidth);
// The bin under a point X pixels right of the plot's left edge (clamped to the bins in use).
int BinAt(int X, int Bins, int PlotWidth);
// The values of the vertical axis's ticks up to Largest: linear steps of the smallest power of two
// s with Largest <= 10 s; logarithmic 0..9, 10..90, 100..900 and so on.
std::vector<std::uint32_t> TickValues(std::uint32_t Largest, THistogramScale Scale);

} // namespace statistics_view
