// Fills the active part of a gradient with random nodes and values within ranges, from a copy of
// the gradient as it was before (the source), so that each new result starts from the same
// gradient and values that are not randomized are copied node by node.
#pragma once

#include <functional>
#include <string>

class TGradient;
class TRegistryManager;

struct TRandomizeSettings {
    bool Position = true;
    bool SpaceRandomly = true;
    bool Color = true;
    bool Hue = true, Saturation = true, Luminance = true, Opacity = true;
    int MinCount = 4, MaxCount = 10;
    int MinHue = 0, MaxHue = 359;
    int MinSat = 0, MaxSat = 255;
    int MinEvenLum = 0, MaxEvenLum = 255;
    int MinOddLum = 0, MaxOddLum = 255;
    int MinOpac = 0, MaxOpac = 255;
};

constexpr int MaxRandomNodes = 400;

// A range of the settings with its bounds, so that the dialog and the clamping share one list.
struct TRandomizeRange {
    int TRandomizeSettings::*Min;
    int TRandomizeSettings::*Max;
    int Low, High;
};
const TRandomizeRange (&RandomizeRanges())[6];

// Brings every value within its bounds and every minimum to at most its maximum: stored values
// may come from anywhere, and a minimum above its maximum would make a negative random range.
void ClampRandomizeSettings(TRandomizeSettings &Settings);

// Setting a maximum below its minimum lowers the minimum with it; setting a minimum above its
// maximum raises the maximum. The value is kept within the range's bounds. True when it changed.
bool SetRandomizeMinimum(TRandomizeSettings &Settings, const TRandomizeRange &Range, int Value);
bool SetRandomizeMaximum(TRandomizeSettings &Settings, const TRandomizeRange &Range, int Value);

// Whether the settings randomize every value of the gradient's active parts, so that the
// number of nodes is free (else it is the source's, for copying values by node index).
bool RandomizesAll(const TRandomizeSettings &Settings, const TGradient &Target);

// 0 .. Range - 1, and 0 for Range <= 0.
using TRandomSource = std::function<int(int Range)>;
// The program's generator.
int RandomInRange(int Range);

// Rebuilds the target's active part from Source (a copy of the target taken earlier) within one
// update bracket. The target should be adjusting, so that no undo step is recorded per result.
void GenerateRandomGradient(TGradient &Target, const TGradient &Source, const TRandomizeSettings &Settings,
                            const TRandomSource &Random = RandomInRange);

// The settings stored under a form's key (each value read, then all clamped) and their writing.
void ReadRandomizeSettings(TRegistryManager &Registry, const std::string &FormName,
                           TRandomizeSettings &Settings);
void WriteRandomizeSettings(TRegistryManager &Registry, const std::string &FormName,
                            const TRandomizeSettings &Settings);
