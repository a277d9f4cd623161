// The colour rules of the Adjust dialog and their application to a gradient's colour nodes.
// Expected colours come from gradient_colors_reference.py.
#include <gtest/gtest.h>

#include <cmath>

#include "GradientAdjust.h"
#include "GradientColorsTestSupport.h"

namespace {

TColorAdjustment Neutral() {
    return TColorAdjustment{};
}

struct TAdjustCase {
    const char *Name;
    std::uint32_t Color;
    TColorAdjustment Adjustment;
    std::uint32_t Expected;
};

TColorAdjustment With(void (*Set)(TColorAdjustment &)) {
    TColorAdjustment a = Neutral();
    Set(a);
    return a;
}

TEST(GradientAdjust, ColorsFollowTheChannelRules) {
    const TAdjustCase cases[] = {
        // Preserve luminosity takes the mean amount (10) off: red +20, green and blue -10.
        {"red +30 preserving", Rgb(100, 100, 100), With([](TColorAdjustment &a) { a.Red = 30; }),
         Rgb(131, 90, 90)},
        {"red +30 preserving, mixed", Rgb(0, 128, 255), With([](TColorAdjustment &a) { a.Red = 30; }),
         Rgb(51, 115, 229)},
        {"red +100 alone", Rgb(10, 20, 30), With([](TColorAdjustment &a) {
             a.Red = 100;
             a.PreserveLuminosity = false;
         }),
         Rgb(255, 20, 30)},
        {"red -100 alone", Rgb(200, 20, 30), With([](TColorAdjustment &a) {
             a.Red = -100;
             a.PreserveLuminosity = false;
         }),
         Rgb(0, 20, 30)},
        // Hue 270 turned by 180 is hue 90.
        {"hue +180", Rgb(102, 0, 204), With([](TColorAdjustment &a) { a.Hue = 180; }), Rgb(102, 204, 0)},
        {"hue -180", Rgb(102, 0, 204), With([](TColorAdjustment &a) { a.Hue = -180; }), Rgb(102, 204, 0)},
        {"contrast +50", Rgb(100, 128, 200), With([](TColorAdjustment &a) { a.Contrast = 50; }),
         Rgb(50, 64, 228)},
        {"contrast -50", Rgb(100, 128, 200), With([](TColorAdjustment &a) { a.Contrast = -50; }),
         Rgb(114, 128, 164)},
        {"gamma 10", Rgb(200, 100, 250), With([](TColorAdjustment &a) { a.GammaPosition = 100; }),
         Rgb(22, 0, 209)},
        {"gamma 0.1", Rgb(200, 100, 3), With([](TColorAdjustment &a) { a.GammaPosition = 0; }),
         Rgb(249, 232, 164)},
    };
    for (const TAdjustCase &c : cases)
        EXPECT_EQ(AdjustColor(c.Color, c.Adjustment), c.Expected) << c.Name;
}

// Every control at its start value, gamma position 50 included, gives the colour back unchanged,
// also for colours whose hue, saturation and luminance would not come back exactly.
TEST(GradientAdjust, StartValuesAndGammaFiftyAreTheIdentity) {
    const std::uint32_t colors[] = {Rgb(0, 0, 0),     Rgb(255, 255, 255), Rgb(1, 2, 3),
                                    Rgb(254, 17, 90), Rgb(128, 128, 127), Rgb(33, 200, 201)};
    for (std::uint32_t color : colors) {
        EXPECT_EQ(AdjustColor(color, Neutral()), color) << color;
        TColorAdjustment gammaOnly = Neutral();
        gammaOnly.GammaPosition = 50;
        gammaOnly.PreserveLuminosity = false;
        EXPECT_EQ(AdjustColor(color, gammaOnly), color) << color;
    }
}

TEST(GradientAdjust, GammaPositionsAndValuesConvert) {
    EXPECT_NEAR(static_cast<double>(GammaOfPosition(0)), 0.1, 1e-12);
    EXPECT_NEAR(static_cast<double>(GammaOfPosition(50)), 1.0, 1e-12);
    EXPECT_NEAR(static_cast<double>(GammaOfPosition(100)), 10.0, 1e-12);
    const struct {
        long double Gamma;
        int Position;
    } cases[] = {{10, 100}, {1, 50}, {0.1L, 0}, {2, 65}, {50, 100}, {0.01L, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(PositionOfGamma(c.Gamma), c.Position) << static_cast<double>(c.Gamma);
}

// The adjustment always starts from the saved colours: applying it twice does not compound, and
// with Selection Only the unselected nodes get their start colours back; opacity stays.
TEST(GradientAdjust, ApplyingStartsFromTheSavedColors) {
    TGradientUnderTest g;
    g.SetColors({{0, Rgb(100, 100, 100)}, {200, Rgb(0, 128, 255)}});
    TGradient &gradient = *g;
    gradient.OpacityItems().SetActive(true);
    gradient.OpacityItems().GetOpacityNode(0)->SetOpacity(77);
    gradient.BeginAdjust();
    TColorAdjustment red = Neutral();
    red.Red = 30;
    ApplyColorAdjustment(gradient, red, false);
    ApplyColorAdjustment(gradient, red, false);
    EXPECT_EQ(g.Colors(), (std::vector<std::uint32_t>{Rgb(131, 90, 90), Rgb(51, 115, 229)}));

    gradient.ColorItems().SelectNone();
    gradient.ColorItems().GetNode(1)->SetSelected(true);
    ApplyColorAdjustment(gradient, red, true);
    EXPECT_EQ(g.Colors(), (std::vector<std::uint32_t>{Rgb(100, 100, 100), Rgb(51, 115, 229)}));
    gradient.ColorItems().SelectNone();
    ApplyColorAdjustment(gradient, red, true);
    EXPECT_EQ(g.Colors(), (std::vector<std::uint32_t>{Rgb(100, 100, 100), Rgb(0, 128, 255)}));
    EXPECT_EQ(gradient.OpacityItems().GetOpacityNode(0)->Opacity(), 77);
    gradient.EndAdjust(1, "");
}

} // namespace
