/*
 * Holds the render dialog's arithmetic without touching any control. It maps anti-aliasing choices
 * to their values and converts sizes and resolutions between pixels, inches and centimetres. It
 * also formats and parses the numbers typed into the inputs and estimates the disk space a job
 * needs from bytes per pixel and the image or portion size. Finally it checks a portion, a
 * destination name and a size against a format's writer. Each function stands alone; they share
 * only the header's constants.
 */
#include "FormRenderValues.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "FracExport.h"
#include "SysUtils.h"

// Indexed by TRenderAntiAliasing's values, so the order must follow the enum's.
const char *const RenderAntiAliasingNames[RenderAntiAliasingCount] = {"Off", "Quick", "Normal",
                                                                      "Non-adaptive", "Custom..."};

// Fixed choices return built-in values; Custom falls out of the switch and returns the caller's
// custom values unchanged.
TRenderAntiAliasingValues RenderAntiAliasingOf(TRenderAntiAliasing Choice,
                                               const TRenderAntiAliasingValues &Custom) {
    switch (Choice) {
    case TRenderAntiAliasing::Off:
        return {0, false, 0};
    case TRenderAntiAliasing::Quick:
        return {1, false, 0.3};
    case TRenderAntiAliasing::Normal:
        return {1, true, 0.1};
    case TRenderAntiAliasing::NonAdaptive:
        // Only the subdivision comes from the custom values; depth is fixed at 1 and the threshold
        // at 0.
        return {1, Custom.Subdivide3x3, 0};
    case TRenderAntiAliasing::Custom:
        break;
    }
    return Custom;
}

// Example: 600 pixels at 300 dpi give 2 inches, or 600 x 2.54 / 300 = 5.08 centimetres; Pixels
// returns the count as it is.
double RenderPixelsToUnit(std::int32_t Pixels, TRenderSizeUnit Unit, double Dpi) {
    switch (Unit) {
    case TRenderSizeUnit::Inches:
        return Pixels / Dpi;
    case TRenderSizeUnit::Centimetres:
        return Pixels * CentimetresPerInch / Dpi;
    case TRenderSizeUnit::Pixels:
        break;
    }
    return Pixels;
}

// Pixels is written only on success, so on false the caller's old value stays. Example: 2.54 cm at
// 300 dpi gives 300 pixels.
bool RenderUnitToPixels(double Value, TRenderSizeUnit Unit, double Dpi, std::int32_t &Pixels) {
    double pixels = Value;
    if (Unit == TRenderSizeUnit::Inches)
        pixels = Value * Dpi;
    else if (Unit == TRenderSizeUnit::Centimetres)
        pixels = Value * Dpi / CentimetresPerInch;
    // Compared before the conversion so that huge values cannot overflow the integer.
    const double rounded = std::round(pixels);
    // Written as a negated range test so that a NaN, for which both comparisons are false, is
    // rejected too.
    if (!(rounded >= 1 && rounded <= RenderMaxSide))
        return false;
    Pixels = static_cast<std::int32_t>(rounded);
    return true;
}

double RenderDpiToUnit(double Dpi, TRenderResolutionUnit Unit) {
    return Unit == TRenderResolutionUnit::PerCentimetre ? Dpi / CentimetresPerInch : Dpi;
}

// Example: 100 per centimetre is 254 dpi and passes; 5000 per centimetre is 12700 dpi and fails,
// leaving Dpi untouched.
bool RenderUnitToDpi(double Value, TRenderResolutionUnit Unit, double &Dpi) {
    const double dpi = Unit == TRenderResolutionUnit::PerCentimetre ? Value * CentimetresPerInch : Value;
    if (!(dpi >= RenderMinResolution && dpi <= RenderMaxResolution))
        return false;
    Dpi = dpi;
    return true;
}

// A zero, negative or NaN aspect falls back to 1. Example: width 1920 at aspect 1.7778 gives
// round(1079.99) = 1080; the result is clamped to 1..RenderMaxSide, so width 0 still yields 1.
std::int32_t RenderHeightForWidth(std::int32_t Width, double Aspect) {
    const double aspect = Aspect > 0 ? Aspect : 1;
    return static_cast<std::int32_t>(std::clamp<double>(std::round(Width / aspect), 1, RenderMaxSide));
}

std::int32_t RenderWidthForHeight(std::int32_t Height, double Aspect) {
    const double aspect = Aspect > 0 ? Aspect : 1;
    return static_cast<std::int32_t>(std::clamp<double>(std::round(Height * aspect), 1, RenderMaxSide));
}

std::string RenderNumberText(double Value) {
    char text[64];
    // "%.4f" always prints a decimal point for a finite value, so the zero stripping below stops
    // at that point and never eats digits of the integer part.
    std::snprintf(text, sizeof(text), "%.4f", Value);
    std::string result = text;
    // Trailing zeros and a bare separator go: 30.4800 reads 30.48, 300.0000 reads 300.
    while (!result.empty() && result.back() == '0')
        result.pop_back();
    if (!result.empty() && result.back() == '.')
        result.pop_back();
    // A small negative value such as -0.00001 prints as "-0.0000" and is stripped to "-0"; it is
    // shown as plain "0".
    if (result == "-0")
        result = "0";
    return result;
}

// The whole trimmed text must be consumed. "1,5" reads 1.5, but "1,000.5" becomes "1.000.5", and
// strtod stops at the second point, so it is rejected. Infinities and NaN are rejected as well.
bool RenderParseNumber(const std::string &Text, double &Value) {
    std::string text = Trim(Text);
    std::replace(text.begin(), text.end(), ',', '.');
    if (text.empty())
        return false;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value))
        return false;
    Value = value;
    return true;
}

// Transparency counts only when the format offers it and the user chose it. Example: both options
// on with 4 layers gives 4 + 4 x 4 = 20 bytes.
std::int32_t RenderBytesPerPixel(std::uint8_t FormatOptions, bool Transparency, bool Layers,
                                 std::int32_t LayerCount) {
    std::int32_t bytes = (FormatOptions & ExportOptionTransparency) && Transparency ? 4 : 3;
    if ((FormatOptions & ExportOptionLayers) && Layers)
        bytes += 4 * LayerCount;
    return bytes;
}

// Computed in 64 bits throughout. A portion whose right edge is left of its left edge clamps to
// width 0, so it needs 0 bytes. Example: 3 x 1000 x 500 = 1500000 bytes.
std::int64_t RenderRequiredBytes(std::int64_t BytesPerPixel, std::int32_t Width, std::int32_t Height,
                                 bool PortionOn, const TRenderRect &Portion) {
    std::int64_t width = Width, height = Height;
    if (PortionOn) {
        width = std::clamp<std::int64_t>(std::int64_t(Portion.Right) - Portion.Left, 0, RenderMaxSide);
        height = std::clamp<std::int64_t>(std::int64_t(Portion.Bottom) - Portion.Top, 0, RenderMaxSide);
    }
    return BytesPerPixel * width * height;
}

double RenderMegabytes(std::int64_t Bytes) {
    return static_cast<double>(Bytes) / 1048576.0;
}

// Example: 2048 MB free on a drive shared with the System folder counts as 1024 MB.
double RenderAvailableMegabytes(std::int64_t FreeBytes, bool SameDrive) {
    if (FreeBytes < 0)
        return -1;
    const double mb = RenderMegabytes(FreeBytes);
    return SameDrive ? mb / 2 : mb;
}

// An unknown destination (negative) never warns; an unknown System folder is simply left out of
// the comparison.
bool RenderSpaceWarning(double RequiredMB, double DestinationMB, double SystemMB) {
    if (DestinationMB < 0)
        return false;
    return RequiredMB > DestinationMB || (SystemMB >= 0 && RequiredMB > SystemMB);
}

std::string RenderMegabytesText(double MB) {
    if (MB < 0)
        return {};
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f MB", MB);
    return text;
}

// Lines are split at every CR or LF, so a CRLF pair yields an extra empty line, which is skipped.
std::int32_t RenderLayerCountOfEntry(const std::string &EntryText) {
    bool inFractal = false;
    std::size_t start = 0;
    while (start < EntryText.size()) {
        std::size_t end = EntryText.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = EntryText.size();
        const std::string line = Trim(EntryText.substr(start, end - start));
        start = end + 1;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            // A section starts with its name and a colon on a line of its own.
            if (!line.empty() && line.back() == ':')
                inFractal = SameText(Trim(line.substr(0, line.size() - 1)), "fractal");
            continue;
        }
        if (!inFractal)
            continue;
        const std::string key = Trim(line.substr(0, equals));
        if (SameText(key, "layers") || SameText(key, "numlayers")) {
            double value = 0;
            // A value outside 0..1000 or not a number is passed over and the search goes on; a
            // fraction truncates, so "2.7" gives 2.
            if (RenderParseNumber(line.substr(equals + 1), value) && value >= 0 && value <= 1000)
                return static_cast<std::int32_t>(value);
        }
    }
    return RenderDefaultLayerCount;
}

std::string RenderPortionError(const TRenderRect &Portion) {
    // The differences are taken in 64 bits so that extreme edges cannot overflow; width is checked
    // before height, so only the first problem is reported.
    const std::int64_t width = std::int64_t(Portion.Right) - Portion.Left;
    const std::int64_t height = std::int64_t(Portion.Bottom) - Portion.Top;
    if (width <= 0)
        return "The left edge of the portion to be rendered must be smaller than the right edge.";
    if (width > RenderMaxSide)
        return "The width of the portion to be rendered must not exceed 100000 pixels.";
    if (height <= 0)
        return "The top edge of the portion to be rendered must be smaller than the bottom edge.";
    if (height > RenderMaxSide)
        return "The height of the portion to be rendered must not exceed 100000 pixels.";
    return {};
}

bool RenderIsAbsoluteFileName(const std::string &FileName) {
    if (FileName.empty())
        return false;
    // A leading backslash covers both rooted and UNC names. A name such as "C:file" also counts,
    // because only the second character is tested.
    return FileName[0] == '\\' || (FileName.size() >= 2 && FileName[1] == ':');
}

bool RenderIsImageEntry(const std::string &Name) {
    // Compared with SameText. Any name holding a colon is excluded.
    return !SameText(Name, "comment") && Name.find(':') == std::string::npos;
}

std::string RenderFormatSizeError(int Format, std::int32_t Width, std::int32_t Height, bool Transparency,
                                  bool Layers) {
    // Bad input, or a temporary folder that cannot be found, yields an empty message, so no size
    // error is reported.
    if (Format < 0 || Format >= ExportFormatCount || Width < 1 || Height < 1)
        return {};
    TExportImageInfo info;
    info.Width = Width;
    info.Height = Height;
    info.LayerCount = 1;
    // Transparency and layers are requested only when the format's option bits allow them.
    info.Transparency = Transparency && (ExportFormatOptions[Format] & ExportOptionTransparency);
    info.Layers = Layers && (ExportFormatOptions[Format] & ExportOptionLayers);
    // The writer's own limits, so that the dialog and the export never disagree. The writer wants
    // a file: a scratch name in the temporary folder, discarded when the writer goes.
    char folder[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0)
        return {};
    // The process ID keeps concurrent instances from sharing a scratch name; the extension is the
    // format's first one.
    const std::string scratch = std::string(folder) + "ov-size-check-" +
                                std::to_string(GetCurrentProcessId()) + ExportFileExtensions[2 * Format];
    try {
        std::unique_ptr<TExportImage> writer = CreateExportImage(scratch, Format);
        writer->CheckSize(info);
    } catch (const EExportError &E) {
        return E.Message();
    }
    return {};
}

// Each format has two extension slots, either of which may be empty; the lowest format index with
// a match wins.
int RenderFormatOfFileName(const std::string &FileName) {
    const std::string extension = ExtractFileExt(FileName);
    if (extension.empty())
        return -1;
    for (int format = 0; format < ExportFormatCount; ++format)
        for (int i = 0; i < 2; ++i) {
            const char *known = ExportFileExtensions[2 * format + i];
            if (known[0] != '\0' && SameText(extension, known))
                return format;
        }
    return -1;
}
