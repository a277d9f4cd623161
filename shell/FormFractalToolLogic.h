// What the fractal properties window computes without a window: layer groups and moves, the next
// free layer name, the image tab's units, memory estimate and input checks, and where the history
// list scrolls to. The window and its tests share these.
#pragma once

#include <cstdint>
#include <string>

class TCustomFractal;
class TLayerList;

namespace fractal_tool {

// --- Layers ---
// A mask belongs to the nearest layer above it that is not a mask; that layer and its masks form a
// group. The head of Index's group (Index itself for a non-mask; layer 0 is never a mask).
int GroupHead(const TLayerList &Layers, int Index);
// The number of masks right below Head.
int MaskCount(const TLayerList &Layers, int Head);
// Prefix followed by one more than the largest number that follows Prefix in a caption (letter
// case ignored; a rest that is no whole number counts as -1); Prefix + "1" when none does.
std::string NextLayerName(const TLayerList &Layers, const std::string &Prefix);

// Moves the layer at From to the row To the way a drop on the layer list does, or only answers
// whether the drop is accepted (Apply false). A layer that heads a group takes its masks along; a
// mask dropped on another group becomes that group's last mask, and within its own group it moves
// to the row. With Copy the active layer is duplicated first and the copy is moved (always
// accepted). -1 for either row refuses. Applied moves are one change of the document.
bool MoveLayer(TCustomFractal &Fractal, int From, int To, bool Apply, bool Copy);

// --- Image tab ---
enum class TSizeUnit : std::uint8_t { Pixels = 0, Inch = 1, Cm = 2 };
enum class TResolutionUnit : std::uint8_t { PerInch = 0, PerCm = 1 };

// A size in pixels shown in Unit for a resolution in pixels per inch.
std::string SizeText(std::int32_t Pixels, TSizeUnit Unit, long double Resolution);
// The resolution (its exact text per inch) shown in Unit.
std::string ResolutionText(const std::string &PerInchText, TResolutionUnit Unit);
// A size text in Unit as pixels, rounded to the nearest whole pixel; false for a text that is no
// number (no whole number for pixels) or out of the integer range.
bool ToPixels(const std::string &Text, TSizeUnit Unit, long double Resolution, std::int32_t &Pixels);
// The resolution text that a text typed in Unit stores per inch; false when the text is no number
// or lies outside 1 .. 10000 per inch.
bool ResolutionInput(const std::string &Text, TResolutionUnit Unit, std::string &PerInchText);
// A gamma text: a number in 0.1 .. 10.
bool GammaInputValid(const std::string &Text);
// The memory an image takes: Width x Height x (2 x Layers + 5) bytes, in millions with two decimals.
std::string MemoryText(std::int32_t Width, std::int32_t Height, int Layers);
// The other side that keeps the aspect when one side goes from Old to New (never below 1).
std::int32_t AspectSide(std::int32_t OtherSide, std::int32_t OldSide, std::int32_t NewSide);

// --- History tab ---
// The first visible row that puts Current in the middle of a list ListHeight pixels high.
int HistoryTopIndex(int Current, int ListHeight, int RowHeight);

} // namespace fractal_tool
