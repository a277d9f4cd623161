// Colour adjustments of a gradient's colour nodes: colour balance, hue, saturation, luminance,
// contrast, brightness and gamma, always computed from the colour a node had when the adjusting
// started (the saved node values), so that moving a control back undoes its effect exactly.
#pragma once

#include <cstdint>

class TGradient;

struct TColorAdjustment {
    // Colour balance, -100 .. 100 each; with PreserveLuminosity their mean is taken off first.
    int Red = 0, Green = 0, Blue = 0;
    bool PreserveLuminosity = true;
    // -180 .. 180, and -100 .. 100 for the other two.
    int Hue = 0, Saturation = 0, Luminance = 0;
    int Contrast = 0, Brightness = 0;
    // Track position 0 .. 100 of the gamma 0.1 .. 10 on a logarithmic scale; 50 is gamma 1.
    int GammaPosition = 50;
};

constexpr int NeutralGammaPosition = 50;

// 0.1 * 100^(Position / 100).
long double GammaOfPosition(int Position);
// The nearest position of a gamma (> 0), kept within 0 .. 100.
int PositionOfGamma(long double Gamma);

// The colour (red + green * 256 + blue * 65536) after the adjustment.
std::uint32_t AdjustColor(std::uint32_t Color, const TColorAdjustment &Adjustment);

// Sets every colour node of the gradient, inside one update bracket, to its adjusted saved colour;
// with SelectionOnly an unselected node gets its saved colour back. The opacity part is left alone.
// The gradient must be adjusting (TGradient::BeginAdjust saved the starting colours).
void ApplyColorAdjustment(TGradient &Gradient, const TColorAdjustment &Adjustment, bool SelectionOnly);
