// Random gradients within ranges: node spacing, values copied by node index, and settings that
// are clamped as they are read. Expected positions come from gradient_colors_reference.py.
#include <gtest/gtest.h>

#include <vector>

#include "GenColor.h"
#include "GenRegistry.h"
#include "GradientColorsTestSupport.h"
#include "GradientRandomize.h"
#include "tests/foundation/RegistryTestSupport.h"

namespace {

// A random source that always gives the top of the range and fails the test on an empty or
// negative range.
int Top(int Range) {
    EXPECT_GT(Range, 0) << "a random call with an empty or negative range";
    return Range > 0 ? Range - 1 : 0;
}

// The gradient as it was and the one being randomized, with the target adjusting as in the dialog.
struct TRandomizeFixture {
    TGradientUnderTest Target, Source;
    explicit TRandomizeFixture(const std::vector<std::pair<int, std::uint32_t>> &Nodes) {
        Target.SetColors(Nodes);
        Source.SetColors(Nodes);
        Target->BeginAdjust();
    }
    void Generate(const TRandomizeSettings &Settings, const TRandomSource &Random = Top) {
        GenerateRandomGradient(*Target, *Source, Settings, Random);
    }
};

const std::vector<std::pair<int, std::uint32_t>> FiveNodes = {{0, Rgb(1, 2, 3)},
                                                              {50, Rgb(254, 17, 90)},
                                                              {130, Rgb(33, 200, 201)},
                                                              {260, Rgb(128, 128, 127)},
                                                              {390, Rgb(9, 0, 77)}};

TEST(GradientRandomize, NodesAreSpacedByTheRule) {
    struct TCase {
        int Count;
        bool Randomly;
        std::vector<int> Positions;
    };
    const TCase cases[] = {
        {4, false, {0, 100, 200, 300}},
        {7, false, {0, 57, 114, 171, 228, 285, 342}},
        {1, true, {0}},
        {12, true, {0, 48, 95, 139, 181, 220, 256, 291, 321, 348, 372, 392}},
    };
    for (const TCase &c : cases) {
        TRandomizeFixture f(FiveNodes);
        TRandomizeSettings settings;
        settings.MinCount = settings.MaxCount = c.Count;
        settings.SpaceRandomly = c.Randomly;
        f.Generate(settings);
        EXPECT_EQ(f.Target.Positions(), c.Positions) << c.Count << (c.Randomly ? " randomly" : " evenly");
    }
}

// Without Hue (or without every colour channel) the count is the source's, so values can be
// copied node by node; with no channel randomized at all the colours are copied exactly, not
// through hue, saturation and luminance, which would round them.
TEST(GradientRandomize, ValuesNotRandomizedAreCopiedByNodeIndex) {
    TRandomizeFixture f(FiveNodes);
    TRandomizeSettings settings;
    settings.SpaceRandomly = false;
    settings.Color = false;
    f.Generate(settings);
    EXPECT_EQ(f.Target.Positions(), (std::vector<int>{0, 80, 160, 240, 320}));
    EXPECT_EQ(f.Target.Colors(), f.Source.Colors());

    settings.Color = true;
    settings.Hue = settings.Saturation = settings.Luminance = false;
    f.Generate(settings);
    EXPECT_EQ(f.Target.Colors(), f.Source.Colors());

    // Hue off: every node keeps the hue of the source node of its index.
    settings.Saturation = settings.Luminance = true;
    settings.Position = false;
    f.Generate(settings);
    EXPECT_EQ(f.Target.Positions(), f.Source.Positions());
    for (int i = 0; i < f.Target->ColorItems().GetCount(); ++i) {
        const TGradientColorNode &node = *f.Target->ColorItems().GetColorNode(i);
        EXPECT_EQ(node.Hue(), f.Source->ColorItems().GetColorNode(i)->Hue()) << i;
        EXPECT_EQ(node.Saturation(), 255) << i;
        EXPECT_EQ(node.Luminance(), 255) << i;
    }
}

// A source part without nodes gives nothing to copy: with part of the values kept, nothing is
// inserted (and no node of the source is looked for).
TEST(GradientRandomize, PartialRandomizingOfAnEmptyPartInsertsNothing) {
    TRandomizeFixture f(FiveNodes);
    f.Source->ColorItems().Clear();
    TRandomizeSettings settings;
    settings.Hue = false;
    f.Generate(settings);
    EXPECT_EQ(f.Target->ColorItems().GetCount(), 0);

    // Everything random: the count is free, so nodes are made.
    settings.Hue = true;
    settings.MinCount = settings.MaxCount = 3;
    settings.SpaceRandomly = false;
    f.Generate(settings);
    EXPECT_EQ(f.Target.Positions(), (std::vector<int>{0, 133, 266}));
}

TEST(GradientRandomize, RangeSettersKeepTheMinimumAtMostTheMaximum) {
    TRandomizeSettings settings;
    const TRandomizeRange &hue = RandomizeRanges()[1];
    settings.MinHue = 200;
    settings.MaxHue = 300;
    EXPECT_TRUE(SetRandomizeMaximum(settings, hue, 100));
    EXPECT_EQ(settings.MinHue, 100);
    EXPECT_EQ(settings.MaxHue, 100);
    EXPECT_TRUE(SetRandomizeMinimum(settings, hue, 250));
    EXPECT_EQ(settings.MinHue, 250);
    EXPECT_EQ(settings.MaxHue, 250);
    EXPECT_FALSE(SetRandomizeMinimum(settings, hue, 250));
    EXPECT_TRUE(SetRandomizeMaximum(settings, hue, 999));
    EXPECT_EQ(settings.MaxHue, 359);

    // Every hue is then the one value.
    TRandomizeFixture f(FiveNodes);
    SetRandomizeMaximum(settings, hue, 100);
    settings.Saturation = settings.Luminance = true;
    settings.MinSat = 255;
    settings.MinEvenLum = settings.MinOddLum = settings.MaxEvenLum = settings.MaxOddLum = 128;
    f.Generate(settings);
    ASSERT_GT(f.Target->ColorItems().GetCount(), 0);
    for (int i = 0; i < f.Target->ColorItems().GetCount(); ++i)
        EXPECT_EQ(f.Target->ColorItems().GetColorNode(i)->Hue(), 100) << i;
}

// Stored values can be anything: they are clamped as they are read, so that a minimum above its
// maximum or a count beyond the positions neither makes a negative random range nor more nodes
// than there are positions.
using GradientRandomizeSettings = RegistryTest;

TEST_F(GradientRandomizeSettings, StoredSettingsAreClampedWhenRead) {
    const std::string form = "GradientRandomizeClampTest";
    TRegistryManager registry;
    registry.WriteFormInteger(form, "MinCount", 900);
    registry.WriteFormInteger(form, "MaxCount", 1000);
    registry.WriteFormInteger(form, "MinHue", 300);
    registry.WriteFormInteger(form, "MaxHue", 20);
    registry.WriteFormInteger(form, "MinSat", -40);
    registry.WriteFormInteger(form, "MaxSat", 4000);
    registry.WriteFormInteger(form, "MinEvenLum", 200);
    registry.WriteFormInteger(form, "MaxEvenLum", 100);
    registry.WriteFormBool(form, "SpaceRandomly", false);
    TRandomizeSettings settings;
    ReadRandomizeSettings(registry, form, settings);
    EXPECT_EQ(settings.MinCount, 400);
    EXPECT_EQ(settings.MaxCount, 400);
    EXPECT_EQ(settings.MinHue, 20);
    EXPECT_EQ(settings.MaxHue, 20);
    EXPECT_EQ(settings.MinSat, 0);
    EXPECT_EQ(settings.MaxSat, 255);
    EXPECT_EQ(settings.MinEvenLum, 100);
    EXPECT_FALSE(settings.SpaceRandomly);

    TRandomizeFixture f(FiveNodes);
    f.Generate(settings);
    const std::vector<int> positions = f.Target.Positions();
    ASSERT_EQ(positions.size(), 400u);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(positions[i], i);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(f.Target->ColorItems().GetColorNode(i)->Hue(), 20) << i;

    WriteRandomizeSettings(registry, form, TRandomizeSettings{});
    TRandomizeSettings back;
    back.MinCount = 7;
    ReadRandomizeSettings(registry, form, back);
    EXPECT_EQ(back.MinCount, 4);
    EXPECT_TRUE(back.SpaceRandomly);
}

} // namespace
