/*
 * Computes adjusted colours one channel at a time: colour balance first, then an HSL round trip
 * for hue, saturation and luminance, then contrast followed by brightness, then gamma.
 * ApplyColorAdjustment passes each colour node's SavedValue through AdjustColor inside one
 * BeginUpdate/EndUpdate bracket. Every call therefore starts from the saved colours and never from
 * the output of an earlier adjustment.
 */
#include "GradientAdjust.h"

#include <algorithm>
#include <cmath>

#include "FracGradient.h"
#include "GenColor.h"
#include "GenUtils.h"

namespace {

// Moves a channel towards 255 by Amount percent (Amount > 0) or towards 0 (Amount <= 0); C++
// division truncates toward zero as the integer rules want.
int Scale(int X, int Amount) {
    // Amount 0 gives (100 * X) / 100 = X. Example: Scale(100, 50) = 255 - (50 * 155) / 100 = 178,
    // and Scale(100, -50) = (50 * 100) / 100 = 50.
    if (Amount > 0)
        return 255 - ((100 - Amount) * (255 - X)) / 100;
    return ((Amount + 100) * X) / 100;
}

// A positive K pushes a channel away from 128, towards 0 or 255; zero or negative K pulls it
// towards 128. K = -100 makes every channel 128, and K = 100 sends X <= 128 to 0 and the rest to
// 255.
int Contrast(int X, int K) {
    if (K > 0)
        return X <= 128 ? ((100 - K) * X) / 100 : 255 - ((100 - K) * (255 - X)) / 100;
    return X >= 128 ? 128 + ((K + 100) * (X - 128)) / 100 : 128 - ((K + 100) * (128 - X)) / 100;
}

int Gamma(int X, long double G) {
    // Black stays black, and PowerFloat is not called with a zero base.
    if (X == 0)
        return 0;
    const long double value = PowerFloat(static_cast<long double>(X) / 255, G) * 255;
    return std::clamp(static_cast<int>(std::lround(static_cast<double>(value))), 0, 255);
}

} // namespace

long double GammaOfPosition(int Position) {
    // Position 0 gives 0.1, 50 gives 0.1 * 100^0.5 = 1, and 100 gives 10.
    return 0.1L * std::exp(static_cast<long double>(Position) * std::log(100.0L) / 100);
}

int PositionOfGamma(long double Gamma) {
    // The negated test also sends NaN to 0, not only zero and negative gammas.
    if (!(Gamma > 0))
        return 0;
    // Inverse of GammaOfPosition: gamma 1 gives 100 * ln 10 / ln 100 = 50.
    const long double position = 100 * std::log(10 * Gamma) / std::log(100.0L);
    if (position <= 0)
        return 0;
    if (position >= 100)
        return 100;
    return static_cast<int>(std::lround(static_cast<double>(position)));
}

std::uint32_t AdjustColor(std::uint32_t Color, const TColorAdjustment &A) {
    // The low byte is red, so the colour is read as red, green, blue.
    int channel[3] = {static_cast<int>(Color & 0xFF), static_cast<int>((Color >> 8) & 0xFF),
                      static_cast<int>((Color >> 16) & 0xFF)};
    int balance[3] = {A.Red, A.Green, A.Blue};
    if (A.PreserveLuminosity) {
        // Example: Red 60, Green 0, Blue 0 gives a mean of 20 and the balances 40, -20, -20.
        const int mean = (balance[0] + balance[1] + balance[2]) / 3;
        for (int &b : balance)
            b = std::clamp(b - mean, -100, 100);
    }
    for (int i = 0; i < 3; ++i)
        channel[i] = Scale(channel[i], balance[i]);

    // With neutral hue, saturation and luminance, the channels do not pass through the HSL
    // conversion at all.
    if (A.Hue != 0 || A.Saturation != 0 || A.Luminance != 0) {
        const std::uint32_t hsl =
            RGBToHSL(static_cast<std::uint32_t>(channel[0] | (channel[1] << 8) | (channel[2] << 16)));
        int hue = PackedHue(hsl) + A.Hue;
        // A single wrap is enough while the packed hue is within 0 .. 359 and Hue stays within
        // -180 .. 180.
        if (hue < 0)
            hue += 360;
        else if (hue > 359)
            hue -= 360;
        const int saturation = Scale(PackedSaturation(hsl), A.Saturation);
        const int lightness = Scale(PackedLightness(hsl), A.Luminance);
        const std::uint32_t rgb = HSLToRGB(MakePackedHSL(hue, saturation, lightness));
        channel[0] = rgb & 0xFF;
        channel[1] = (rgb >> 8) & 0xFF;
        channel[2] = (rgb >> 16) & 0xFF;
    }

    // Contrast is applied before brightness on every channel.
    for (int &x : channel)
        x = Scale(Contrast(x, A.Contrast), A.Brightness);

    // GammaOfPosition(50) is 1, so the neutral position skips the per-channel gamma work.
    if (A.GammaPosition != NeutralGammaPosition) {
        const long double g = GammaOfPosition(A.GammaPosition);
        for (int &x : channel)
            x = Gamma(x, g);
    }
    return static_cast<std::uint32_t>(channel[0] | (channel[1] << 8) | (channel[2] << 16));
}

void ApplyColorAdjustment(TGradient &Gradient, const TColorAdjustment &Adjustment, bool SelectionOnly) {
    TGradientColorItems &colors = Gradient.ColorItems();
    Gradient.BeginUpdate();
    for (int i = 0; i < colors.GetCount(); ++i) {
        TGradientColorNode &node = *colors.GetColorNode(i);
        const std::uint32_t start = node.SavedValue;
        // With SelectionOnly, an unselected node is set back to its saved colour. This also undoes
        // any change it got earlier in the same adjusting session.
        node.SetColor(SelectionOnly && !node.Selected() ? start : AdjustColor(start, Adjustment));
    }
    Gradient.EndUpdate();
}
