/*
 * Builds a random gradient into a target from a source gradient and a settings record, and loads
 * and saves those settings by name. The Ranges table ties each minimum/maximum member pair to its
 * inclusive bounds, and ClampRandomizeSettings and the two setters keep every pair within bounds
 * with the minimum not above the maximum. GenerateRandomGradient first rebuilds the node positions
 * of one part, then fills each node's values by index, either random or copied from the source
 * node with the same index.
 */
#include "GradientRandomize.h"

#include <algorithm>
#include <random>
#include <vector>

#include "FracGradient.h"
#include "GenRegistry.h"

namespace {

using S = TRandomizeSettings;

// Each entry holds member pointers to a minimum and a maximum, then the inclusive lower and upper
// bound; RangeNames and the loops below depend on this order.
const TRandomizeRange Ranges[6] = {
    {&S::MinCount, &S::MaxCount, 1, MaxRandomNodes},
    {&S::MinHue, &S::MaxHue, 0, 359},
    {&S::MinSat, &S::MaxSat, 0, 255},
    {&S::MinEvenLum, &S::MaxEvenLum, 0, 255},
    {&S::MinOddLum, &S::MaxOddLum, 0, 255},
    {&S::MinOpac, &S::MaxOpac, 0, 255},
};

// The stored names in the order of the ranges: minimum, maximum.
const char *const RangeNames[6][2] = {{"MinCount", "MaxCount"},   {"MinHue", "MaxHue"},
                                      {"MinSat", "MaxSat"},       {"MinEvenLum", "MaxEvenLum"},
                                      {"MinOddLum", "MaxOddLum"}, {"MinOpac", "MaxOpac"}};

// One table drives both reading and writing, so a flag is always stored and loaded under the same
// name.
struct TFlagName {
    bool S::*Flag;
    const char *Name;
};
const TFlagName Flags[] = {{&S::Position, "Position"},     {&S::SpaceRandomly, "SpaceRandomly"},
                           {&S::Color, "Color"},           {&S::Hue, "Hue"},
                           {&S::Saturation, "Saturation"}, {&S::Luminance, "Luminance"},
                           {&S::Opacity, "Opacity"}};

// A value from Min .. Max, both included; the settings are clamped, so the range is never empty.
int Between(const TRandomSource &Random, int Min, int Max) {
    // Random(n) is taken to give 0 .. n - 1; for Min 2 and Max 5 it is Random(4) + 2, which gives
    // 2 .. 5.
    return Max >= Min ? Random(Max + 1 - Min) + Min : Min;
}

} // namespace

const TRandomizeRange (&RandomizeRanges())[6] {
    return Ranges;
}

void ClampRandomizeSettings(TRandomizeSettings &Settings) {
    for (const TRandomizeRange &range : Ranges) {
        // References through the member pointers, so the clamping writes back into Settings.
        int &min = Settings.*range.Min, &max = Settings.*range.Max;
        min = std::clamp(min, range.Low, range.High);
        max = std::clamp(max, range.Low, range.High);
        // Clamping each value on its own can leave min above max, for example hue 300 and 200, so
        // min becomes 200.
        if (min > max)
            min = max;
    }
}

// Returns whether the minimum changed; a new minimum above the maximum raises the maximum too, so
// 20 against a maximum of 15 sets both to 20.
bool SetRandomizeMinimum(TRandomizeSettings &Settings, const TRandomizeRange &Range, int Value) {
    Value = std::clamp(Value, Range.Low, Range.High);
    if (Settings.*Range.Min == Value)
        return false;
    Settings.*Range.Min = Value;
    if (Settings.*Range.Max < Value)
        Settings.*Range.Max = Value;
    return true;
}

// Mirror of the minimum setter: a new maximum below the minimum lowers the minimum.
bool SetRandomizeMaximum(TRandomizeSettings &Settings, const TRandomizeRange &Range, int Value) {
    Value = std::clamp(Value, Range.Low, Range.High);
    if (Settings.*Range.Max == Value)
        return false;
    Settings.*Range.Max = Value;
    if (Settings.*Range.Min > Value)
        Settings.*Range.Min = Value;
    return true;
}

// True when positions and every value of each active part are random, so no value comes from the
// source and the node count can be random as well.
bool RandomizesAll(const TRandomizeSettings &Settings, const TGradient &Target) {
    return Settings.Position && Settings.Color &&
           ((Settings.Hue && Settings.Saturation && Settings.Luminance) || !Target.ColorItems().Active()) &&
           (Settings.Opacity || !Target.OpacityItems().Active());
}

// One generator, seeded once, is shared by all calls; a range of 0 or less gives 0, else the
// result lies in 0 .. Range - 1.
int RandomInRange(int Range) {
    static std::mt19937 source(std::random_device{}());
    if (Range <= 0)
        return 0;
    return static_cast<int>(source() % static_cast<unsigned>(Range));
}

void GenerateRandomGradient(TGradient &Target, const TGradient &Source, const TRandomizeSettings &Settings,
                            const TRandomSource &Random) {
    // Only one part gets new positions: the colour part when active, else the opacity part.
    const bool colorActive = Target.ColorItems().Active();
    TGradientItems &part = colorActive ? static_cast<TGradientItems &>(Target.ColorItems())
                                       : static_cast<TGradientItems &>(Target.OpacityItems());
    const TGradientItems &sourcePart = colorActive
                                           ? static_cast<const TGradientItems &>(Source.ColorItems())
                                           : static_cast<const TGradientItems &>(Source.OpacityItems());
    Target.BeginUpdate();
    part.Clear();
    if (Settings.Position) {
        // Without every value random the values are copied by node index, so the count is the
        // source's; a source part without nodes then gives no nodes at all.
        const int count = RandomizesAll(Settings, Target)
                              ? std::max(Between(Random, Settings.MinCount, Settings.MaxCount), 1)
                              : sourcePart.GetCount();
        if (count > 0) {
            // The first node always sits at position 0; InsertAt returns an index, and the
            // position is read back from that node.
            int last = part.GetNode(part.InsertAt(0))->Position();
            int remaining = GradientPositions;
            for (int i = 0; i < count - 1; ++i) {
                // Random steps may use up more than the room left: the share is then 0, not
                // a negative range.
                const int share = std::max(remaining, 0) / (count - i);
                // Random spacing draws a step from share / 2 to share / 2 + share - 1, so a share
                // of 100 gives a step of 50 to 149.
                int step = Settings.SpaceRandomly && share > 0 ? Random(share) + share / 2 : share;
                // A step of at least 1 makes each node after the first lie past the one before,
                // even when share is 0.
                step = std::max(step, 1);
                // From the last node inserted: steps that run into the end meet at the last
                // position, where no second node is made.
                last = part.GetNode(part.InsertAt(std::min(last + step, GradientPositions - 1)))->Position();
                remaining -= step;
            }
        }
    } else {
        // Without random positions the source's positions are copied, so the node count is the
        // source's.
        for (int i = 0; i < sourcePart.GetCount(); ++i)
            part.InsertAt(sourcePart.GetNode(i)->Position());
    }

    const bool color = Settings.Color;
    if (colorActive) {
        TGradientColorItems &colors = Target.ColorItems();
        const TGradientColorItems &sourceColors = Source.ColorItems();
        // When no channel is random, the loop below copies each colour whole.
        const bool anyChannel = color && (Settings.Hue || Settings.Saturation || Settings.Luminance);
        for (int i = 0; i < colors.GetCount(); ++i) {
            TGradientColorNode &node = *colors.GetColorNode(i);
            const TGradientColorNode *from =
                i < sourceColors.GetCount() ? sourceColors.GetColorNode(i) : nullptr;
            if (!anyChannel) {
                // Through hue, saturation and luminance the colour would come back rounded.
                if (from)
                    node.SetColor(from->GetColor());
                continue;
            }
            const bool hue = color && Settings.Hue, saturation = color && Settings.Saturation,
                       luminance = color && Settings.Luminance;
            // Each channel is either random or copied from the source node with the same index; a
            // node with no source counterpart keeps the value it was inserted with.
            if (hue || from)
                node.SetHue(hue ? Between(Random, Settings.MinHue, Settings.MaxHue) : from->Hue());
            if (saturation || from)
                node.SetSaturation(saturation ? Between(Random, Settings.MinSat, Settings.MaxSat)
                                              : from->Saturation());
            // Nodes at odd indices take their luminance from the odd range and the others from the
            // even range; index 1 uses MinOddLum .. MaxOddLum.
            if (luminance || from)
                node.SetLuminance(luminance ? i % 2 == 1
                                                  ? Between(Random, Settings.MinOddLum, Settings.MaxOddLum)
                                                  : Between(Random, Settings.MinEvenLum, Settings.MaxEvenLum)
                                            : from->Luminance());
        }
    }
    if (Target.OpacityItems().Active()) {
        TGradientOpacityItems &opacities = Target.OpacityItems();
        const TGradientOpacityItems &sourceOpacities = Source.OpacityItems();
        // Random opacity needs both the Color and the Opacity flags.
        const bool random = color && Settings.Opacity;
        for (int i = 0; i < opacities.GetCount(); ++i) {
            if (random)
                opacities.GetOpacityNode(i)->SetOpacity(Between(Random, Settings.MinOpac, Settings.MaxOpac));
            else if (i < sourceOpacities.GetCount())
                opacities.GetOpacityNode(i)->SetOpacity(sourceOpacities.GetOpacityNode(i)->Opacity());
        }
    }
    Target.EndUpdate();
}

void ReadRandomizeSettings(TRegistryManager &Registry, const std::string &FormName,
                           TRandomizeSettings &Settings) {
    // The current value is the default, so a name that is not stored leaves the setting as it is.
    for (const TFlagName &flag : Flags)
        Settings.*flag.Flag = Registry.ReadFormBool(FormName, flag.Name, Settings.*flag.Flag);
    for (int i = 0; i < 6; ++i) {
        int &min = Settings.*Ranges[i].Min, &max = Settings.*Ranges[i].Max;
        min = Registry.ReadFormInteger(FormName, RangeNames[i][0], min);
        max = Registry.ReadFormInteger(FormName, RangeNames[i][1], max);
    }
    // Stored values are clamped after loading, so a bound that is out of range, or a minimum above
    // its maximum, is brought back into a valid range.
    ClampRandomizeSettings(Settings);
}

void WriteRandomizeSettings(TRegistryManager &Registry, const std::string &FormName,
                            const TRandomizeSettings &Settings) {
    // The same tables and names as the reader, so values written here load back in the same
    // members.
    for (const TFlagName &flag : Flags)
        Registry.WriteFormBool(FormName, flag.Name, Settings.*flag.Flag);
    for (int i = 0; i < 6; ++i) {
        Registry.WriteFormInteger(FormName, RangeNames[i][0], Settings.*Ranges[i].Min);
        Registry.WriteFormInteger(FormName, RangeNames[i][1], Settings.*Ranges[i].Max);
    }
}
