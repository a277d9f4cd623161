/*
 * Helpers for the fractal properties window that need no window. They walk a layer list to find
 * mask groups and the next free layer name, and reorder layers the way a drop does. They also
 * convert the image tab's texts between pixels, inches, centimetres and per-inch resolutions. The
 * only state they touch is the fractal and layer list passed in. MoveLayer wraps all its edits in
 * one BeginChange/EndChange pair.
 */
#include "FormFractalToolLogic.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "CompDefinitions.h"
#include "FracDocument.h"
#include "FracLayer.h"
#include "GenUtils.h"
#include "SysUtils.h"

namespace fractal_tool {

namespace {

constexpr long double CmPerInch = 2.54L;

// Accepts only a text that IsValidFloatText takes after trimming, and refuses a parsed value that
// is infinite or NaN, so callers never compare against a non-finite number.
bool NumberText(const std::string &Text, long double &Value) {
    const std::string trimmed = Trim(Text);
    if (!IsValidFloatText(trimmed))
        return false;
    Value = FloatTextToExtended(trimmed);
    return std::isfinite(Value);
}

// A whole number without sign or with '-', nothing else; false when it does not fit an int.
bool WholeNumber(const std::string &Text, long long &Value) {
    // Twelve characters bound the value: even a sign and eleven digits stay far inside the long
    // long range, so the loop cannot overflow. A lone '-' has no digits and fails.
    if (Text.empty() || Text.size() > 12)
        return false;
    std::size_t i = Text[0] == '-' ? 1 : 0;
    if (i == Text.size())
        return false;
    long long value = 0;
    for (; i < Text.size(); ++i) {
        if (Text[i] < '0' || Text[i] > '9')
            return false;
        value = value * 10 + (Text[i] - '0');
    }
    Value = Text[0] == '-' ? -value : value;
    return true;
}

} // namespace

int GroupHead(const TLayerList &Layers, int Index) {
    // Row 0 stops the walk, so the result is never below 0.
    while (Index >= 1 && Layers.Items(Index).GetMask())
        --Index;
    return Index;
}

int MaskCount(const TLayerList &Layers, int Head) {
    int count = 0;
    // Counts the consecutive masks starting at Head + 1, stopping at the first non-mask or at the
    // end of the list.
    while (Head + count + 1 < Layers.Count() && Layers.Items(Head + count + 1).GetMask())
        ++count;
    return count;
}

std::string NextLayerName(const TLayerList &Layers, const std::string &Prefix) {
    long long largest = 0;
    const std::string prefix = LowerCase(Prefix);
    for (int i = 0; i < Layers.Count(); ++i) {
        const std::string caption = LowerCase(Layers.Items(i).GetCaption());
        if (caption.compare(0, prefix.size(), prefix) != 0)
            continue;
        // Example with Prefix "Layer ": captions "Layer 2", "layer 7" and "Layer x" give 2, 7 and
        // -1. Since largest starts at 0, the result is "Layer 8", and with no matching caption it
        // is "Layer 1".
        long long number = -1;
        if (!WholeNumber(caption.substr(prefix.size()), number))
            number = -1;
        largest = std::max(largest, number);
    }
    return Prefix + std::to_string(largest + 1);
}

bool MoveLayer(TCustomFractal &Fractal, int From, int To, bool Apply, bool Copy) {
    TLayerList &layers = Fractal.GetLayers();
    if (From < 0 || To < 0 || From >= layers.Count() || To >= layers.Count())
        return false;
    // A trial changes nothing and mirrors the applied branches below. It accepts a drop on another
    // group, or a mask moving inside its own group to a row other than the head or itself.
    if (!Apply) {
        if (Copy)
            return true;
        const int gf = GroupHead(layers, From), gt = GroupHead(layers, To);
        if (gf != gt)
            return true;
        return layers.Items(From).GetMask() && To != gt && To != From;
    }
    bool accepted = Copy;
    Fractal.BeginChange();
    try {
        if (Copy) {
            Fractal.DuplicateLayer(NextLayerName(layers, "Layer "));
            // The copy went in above the original, at From: rows below it moved down by one.
            if (To > From)
                ++To;
        }
        const int n = layers.Count();
        const int gf = GroupHead(layers, From), gt = GroupHead(layers, To);
        if (gt != gf) {
            accepted = true;
            // A mask goes to p, the row after the target group's last mask. Example [A, m1, B, m3]
            // with From 1 and To 2: gt is 2 and p runs to 4. Taking out row 1 shifts the later
            // rows up, so p becomes 3, giving [A, B, m3, m1].
            if (layers.Items(From).GetMask()) {
                int p = gt + 1;
                while (p < n && layers.Items(p).GetMask())
                    ++p;
                if (p > From)
                    --p;
                layers.Move(From, p);
                Fractal.SetActiveLayer(p);
            } else {
                const int m = MaskCount(layers, gf), k = MaskCount(layers, gt);
                // Upward, the group's bottom row goes to gt m + 1 times, which keeps its order:
                // [A, B, mB] from 1 to 0 becomes [mB, A, B], then [B, mB, A]. Downward, its top
                // row goes below the target's masks: [A, mA, B, mB] from 0 to 2 ends as [B, mB, A,
                // mA], with A active at gt + k - m = 2.
                if (gt <= gf) {
                    for (int i = 0; i <= m; ++i)
                        layers.Move(gf + m, gt);
                    Fractal.SetActiveLayer(gt);
                } else {
                    for (int i = 0; i <= m; ++i)
                        layers.Move(gf, gt + k);
                    Fractal.SetActiveLayer(gt + k - m);
                }
            }
        } else if (layers.Items(From).GetMask() && To != gt && To != From) {
            accepted = true;
            layers.Move(From, To);
            Fractal.SetActiveLayer(To);
        }
    } catch (...) {
        Fractal.EndChange();
        throw;
    }
    Fractal.EndChange();
    return accepted;
}

std::string SizeText(std::int32_t Pixels, TSizeUnit Unit, long double Resolution) {
    // Example at 300 per inch: 3000 pixels show as 10 inches or as 25.4 cm.
    switch (Unit) {
    case TSizeUnit::Inch:
        return FloatToShortText(Pixels / Resolution);
    case TSizeUnit::Cm:
        return FloatToShortText(Pixels * CmPerInch / Resolution);
    default:
        return std::to_string(Pixels);
    }
}

std::string ResolutionText(const std::string &PerInchText, TResolutionUnit Unit) {
    if (Unit == TResolutionUnit::PerInch)
        return PerInchText;
    // Example: "300" per inch shows as 300 / 2.54, about 118.11 per cm.
    return FloatToShortText(FloatTextToExtended(PerInchText) / CmPerInch);
}

bool ToPixels(const std::string &Text, TSizeUnit Unit, long double Resolution, std::int32_t &Pixels) {
    const std::string trimmed = Trim(Text);
    if (Unit == TSizeUnit::Pixels) {
        long long value = 0;
        if (!WholeNumber(trimmed, value) || value < INT_MIN || value > INT_MAX)
            return false;
        Pixels = static_cast<std::int32_t>(value);
        return true;
    }
    long double value = 0;
    if (!NumberText(trimmed, value))
        return false;
    long double pixels = value * Resolution;
    if (Unit == TSizeUnit::Cm)
        pixels /= CmPerInch;
    // Example: 10 cm at 300 per inch is 3000 / 2.54 = 1181.1, stored as 1181. A product that is
    // infinite or too large fails the range test that follows.
    pixels = std::nearbyint(pixels);
    if (!(pixels >= INT_MIN && pixels <= INT_MAX))
        return false;
    Pixels = static_cast<std::int32_t>(pixels);
    return true;
}

bool ResolutionInput(const std::string &Text, TResolutionUnit Unit, std::string &PerInchText) {
    long double value = 0;
    if (!NumberText(Text, value))
        return false;
    if (Unit == TResolutionUnit::PerCm) {
        value *= CmPerInch;
        // 15 significant digits drop the binary noise of the product: 118.110 per cm is stored as
        // 299.9994 per inch, not as 299.99939999999999...
        PerInchText = FloatToStrF(value, ffGeneral, 15, 0);
    } else {
        PerInchText = Trim(Text);
    }
    // The range test uses the per-inch value, so 4000 per cm (10160 per inch) fails. PerInchText
    // is written even when the result is false.
    return value >= 1 && value <= 10000;
}

bool GammaInputValid(const std::string &Text) {
    long double value = 0;
    return NumberText(Text, value) && value >= 0.1L && value <= 10;
}

std::string MemoryText(std::int32_t Width, std::int32_t Height, int Layers) {
    // Example: 1000 x 1000 pixels with 2 layers take 1000000 x 9 bytes, shown as "9.00 MB". The
    // long double product cannot overflow for large sides.
    const long double bytes = static_cast<long double>(Width) * Height * (2.0L * Layers + 5);
    return FloatToStrF(bytes / 1000000, ffFixed, 18, 2) + " MB";
}

std::int32_t AspectSide(std::int32_t OtherSide, std::int32_t OldSide, std::int32_t NewSide) {
    if (OldSide <= 0)
        return std::max(OtherSide, 1);
    // The product is taken in long long so two large sides cannot overflow. Example: OtherSide
    // 600, OldSide 800 and NewSide 1200 give 900.
    const long long side = static_cast<long long>(OtherSide) * NewSide / OldSide;
    return static_cast<std::int32_t>(std::clamp<long long>(side, 1, INT_MAX));
}

int HistoryTopIndex(int Current, int ListHeight, int RowHeight) {
    if (RowHeight <= 0)
        return std::max(Current, 0);
    // Example: Current 20 in a list 200 high with rows of 20 leaves 5 rows above it, so the top
    // row is 15. Near the start of the list the result stops at 0.
    return std::max(Current - ListHeight / (2 * RowHeight), 0);
}

} // namespace fractal_tool
