// The arithmetic and checks of the render dialog, kept apart from its controls: anti-aliasing
// choices, size and resolution units, the disk space a job needs, and the validation of a
// portion, a destination and an image size for a format.
//
// Sizes and byte counts are 64-bit: a 100000 x 100000 image with layers needs far more than 4 GB.
#pragma once

#include <cstdint>
#include <string>

#include "FracRender.h"

// --- Anti-aliasing --------------------------------------------------------------------------

enum class TRenderAntiAliasing : int { Off = 0, Quick = 1, Normal = 2, NonAdaptive = 3, Custom = 4 };
constexpr int RenderAntiAliasingCount = 5;
extern const char *const RenderAntiAliasingNames[RenderAntiAliasingCount];

struct TRenderAntiAliasingValues {
    std::int32_t Depth = 0;
    bool Subdivide3x3 = false;
    double Threshold = 0;
};

// The depth, subdivision and threshold of a choice; Custom holds the custom values, of which
// "Non-adaptive" takes the subdivision.
TRenderAntiAliasingValues RenderAntiAliasingOf(TRenderAntiAliasing Choice,
                                               const TRenderAntiAliasingValues &Custom);

// --- Units ----------------------------------------------------------------------------------

enum class TRenderSizeUnit : int { Pixels = 0, Inches = 1, Centimetres = 2 };
enum class TRenderResolutionUnit : int { PerInch = 0, PerCentimetre = 1 };

constexpr std::int32_t RenderMaxSide = 100000;
constexpr double RenderMinResolution = 1;
constexpr double RenderMaxResolution = 10000;
constexpr double CentimetresPerInch = 2.54;

// A size in pixels as shown in Unit at Dpi dots per inch.
double RenderPixelsToUnit(std::int32_t Pixels, TRenderSizeUnit Unit, double Dpi);
// A size typed in Unit as pixels (the nearest integer); false when it is not 1..RenderMaxSide.
bool RenderUnitToPixels(double Value, TRenderSizeUnit Unit, double Dpi, std::int32_t &Pixels);
// The resolution (held in dots per inch) as shown in Unit.
double RenderDpiToUnit(double Dpi, TRenderResolutionUnit Unit);
// A resolution typed in Unit as dots per inch; false when that is not 1..10000 dots per inch.
bool RenderUnitToDpi(double Value, TRenderResolutionUnit Unit, double &Dpi);

// The other side of an image kept at Aspect (width / height).
std::int32_t RenderHeightForWidth(std::int32_t Width, double Aspect);
std::int32_t RenderWidthForHeight(std::int32_t Height, double Aspect);

// A number as the inputs show it: the shortest text of at most four decimals, '.' as separator.
std::string RenderNumberText(double Value);
// A number the user typed ('.' or ',' as separator); false when it is not a number.
bool RenderParseNumber(const std::string &Text, double &Value);

// --- Disk space -----------------------------------------------------------------------------

constexpr std::int32_t RenderDefaultLayerCount = 4;

// Bytes per pixel of one image in a format with the given ExportOption* bits.
std::int32_t RenderBytesPerPixel(std::uint8_t FormatOptions, bool Transparency, bool Layers,
                                 std::int32_t LayerCount);
// Bytes the images need on disk: BytesPerPixel x width x height, of the portion when one is on
// (each side limited to 0..RenderMaxSide).
std::int64_t RenderRequiredBytes(std::int64_t BytesPerPixel, std::int32_t Width, std::int32_t Height,
                                 bool PortionOn, const TRenderRect &Portion);
// Megabytes of a byte count (1048576 bytes each).
double RenderMegabytes(std::int64_t Bytes);
// Free megabytes for the job in a folder: -1 when unknown, halved when the destination and the
// System folder share a drive (both fill up).
double RenderAvailableMegabytes(std::int64_t FreeBytes, bool SameDrive);
// The warning sign: the destination's space is known and either folder has less than needed.
bool RenderSpaceWarning(double RequiredMB, double DestinationMB, double SystemMB);
// "%.1f MB", or nothing for an unknown amount.
std::string RenderMegabytesText(double MB);

// The "layers" (or "numlayers") key of an entry's "fractal" section; RenderDefaultLayerCount
// when it has none.
std::int32_t RenderLayerCountOfEntry(const std::string &EntryText);

// --- Validation -----------------------------------------------------------------------------

// The message of a portion that cannot be rendered, or empty.
std::string RenderPortionError(const TRenderRect &Portion);
// Whether a destination file name is absolute: a name that neither begins with '\' nor has ':'
// as its second character is relative.
bool RenderIsAbsoluteFileName(const std::string &FileName);
// An image file of a parameter file's images: every entry but "comment" and the formulas (':').
bool RenderIsImageEntry(const std::string &Name);
// The export's message for an image size the format cannot hold, or empty.
std::string RenderFormatSizeError(int Format, std::int32_t Width, std::int32_t Height, bool Transparency,
                                  bool Layers);
// The index of the format whose extensions hold the file name's extension, or -1.
int RenderFormatOfFileName(const std::string &FileName);
