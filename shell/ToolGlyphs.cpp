/*
 * Draws the tool windows' 16-pixel square button pictures in code from character maps, and loads
 * pictures from the program's tool-bar bitmap strip. PixelCodes turns each map character into a
 * colour. Any character it does not list, including '.', becomes fuchsia, which later becomes
 * transparent. GlyphSources pairs each TToolGlyph, in enum order, with a map and the codes that
 * replace the '-' and '|' placeholders. PaintGlyph paints one source at a horizontal offset, so it
 * serves both the single bitmaps of MakeToolGlyph and the strips of MakeToolGlyphList. For
 * buttons, SetToolPicture chooses between a drawn picture and one cut from the resource strip by
 * CopyStripGlyph.
 */
#include "ToolGlyphs.h"

#include <array>
#include <cassert>
#include <cstring>
#include <iterator>

#include "Buttons.h"
#include "SysUtils.h"

namespace {

using TPixelMap = std::array<const char *, ToolGlyphSize>;

// The colours of the pixel maps, one character a pixel; any other character is the background.
struct TPixelCode {
    // The map character; lookups are case-sensitive, so 'g' and 'G', 'r' and 'R', 'b' and 'B' are
    // different colours.
    char Code;
    TColor Color; // 0x00BBGGRR
};
// PixelColor stops at the first entry whose code matches, so each code should appear only once
// here.
constexpr TPixelCode PixelCodes[] = {
    {'k', static_cast<TColor>(0x00202020)}, // outline
    {'w', static_cast<TColor>(0x00FFFFFF)}, // white
    {'g', static_cast<TColor>(0x00C0C0C0)}, // grey checks
    {'b', static_cast<TColor>(0x00C07830)}, // iris
    {'y', static_cast<TColor>(0x0000C8FF)}, // pencil body
    {'o', static_cast<TColor>(0x00008CC8)}, // its shaded side
    {'t', static_cast<TColor>(0x0096C8F0)}, // bare wood
    {'s', static_cast<TColor>(0x00A0A0A0)}, // metal band
    {'r', static_cast<TColor>(0x00786EE6)}, // eraser
    {'G', static_cast<TColor>(0x0000A000)}, // plus
    {'R', static_cast<TColor>(0x000000C8)}, // cross
    {'d', static_cast<TColor>(0x00404040)}, // dark grey
    {'m', static_cast<TColor>(0x00808080)}, // middle grey
    {'c', static_cast<TColor>(0x00F0D8A0)}, // lens glass
    {'B', static_cast<TColor>(0x00B05020)}, // arrows
};

// Finds the colour for a map character by a linear search of PixelCodes.
TColor PixelColor(char Code) {
    for (const TPixelCode &code : PixelCodes)
        if (code.Code == Code)
            return code.Color;
    // This is the fallback for '.', for the placeholders when a source leaves them at '.', and for
    // any unlisted character. MakeToolGlyphList masks this same colour out.
    return clFuchsia;
}

// clang-format off
constexpr TPixelMap EyeMap = {
    "................",
    "................",
    "................",
    "................",
    "......kkkk......",
    "...kkkwwwwkkk...",
    "..kwwwbbbbwwwk..",
    ".kwwwbbkkbbwwwk.",
    "kwwwwbkkkkbwwwwk",
    ".kwwwbbkkbbwwwk.",
    "..kwwwbbbbwwwk..",
    "...kkkwwwwkkk...",
    "......kkkk......",
    "................",
    "................",
    "................",
};

constexpr TPixelMap PencilMap = {
    "................",
    "............kkk.",
    "...........krrrk",
    "..........krrrk.",
    ".........ksssk..",
    "........ksssk...",
    ".......kyyok....",
    "......kyyok.....",
    ".....kyyok......",
    "....kyyok.......",
    "...kyyok........",
    "..ktttk.........",
    ".kttk...........",
    ".kk.............",
    ".k..............",
    "................",
};

constexpr TPixelMap CheckerMap = {
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kwwwgggwwwgggk.",
    ".kwwwgggwwwgggk.",
    ".kwwwgggwwwgggk.",
    ".kgggwwwgggwwwk.",
    ".kgggwwwgggwwwk.",
    ".kgggwwwgggwwwk.",
    ".kwwwgggwwwgggk.",
    ".kwwwgggwwwgggk.",
    ".kwwwgggwwwgggk.",
    ".kgggwwwgggwwwk.",
    ".kgggwwwgggwwwk.",
    ".kgggwwwgggwwwk.",
    ".kkkkkkkkkkkkkk.",
    "................",
};

constexpr TPixelMap AddLayerMap = {
    "................",
    "..kkkkkkkk......",
    "..kwwwwwwkk.....",
    "..kwwwwwwkwk....",
    "..kwwwwwwkkkk...",
    "..kwwwwwwwwwk...",
    "..kwwwwwwwwwk...",
    "..kwwwwwwwwwk...",
    "..kwwwwwwwGGGk..",
    "..kwwwwwwwGGGk..",
    "..kwwwwwGGGGGGG.",
    "..kwwwwwGGGGGGG.",
    "..kwwwwwGGGGGGG.",
    "..kwwwwwwwGGGk..",
    "..kkkkkkkkGGGk..",
    "................",
};

constexpr TPixelMap CrossMap = {
    "................",
    "................",
    "..RR........RR..",
    "..RRR......RRR..",
    "...RRR....RRR...",
    "....RRR..RRR....",
    ".....RRRRRR.....",
    "......RRRR......",
    "......RRRR......",
    ".....RRRRRR.....",
    "....RRR..RRR....",
    "...RRR....RRR...",
    "..RRR......RRR..",
    "..RR........RR..",
    "................",
    "................",
};

constexpr TPixelMap MaskMap = {
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kddddddddddddk.",
    ".kddddwwwwddddk.",
    ".kdddwwwwwwdddk.",
    ".kddwwwwwwwwddk.",
    ".kddwwwwwwwwddk.",
    ".kdwwwwwwwwwwdk.",
    ".kdwwwwwwwwwwdk.",
    ".kddwwwwwwwwddk.",
    ".kddwwwwwwwwddk.",
    ".kdddwwwwwwdddk.",
    ".kddddwwwwddddk.",
    ".kddddddddddddk.",
    ".kkkkkkkkkkkkkk.",
    "................",
};

constexpr TPixelMap MaskOnlyMap = {
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkmmmgggwwwk.",
    ".kkkkkkkkkkkkkk.",
    "................",
};

constexpr TPixelMap CopyrightMap = {
    "................",
    "................",
    ".....kkkkkk.....",
    "...kk......kk...",
    "..k...kkkk...k..",
    "..k..k....k..k..",
    "..k..k.......k..",
    "..k..k.......k..",
    "..k..k.......k..",
    "..k..k....k..k..",
    "..k...kkkk...k..",
    "...kk......kk...",
    ".....kkkkkk.....",
    "................",
    "................",
    "................",
};
// Both zoom pictures: '-' is the bar of the sign, '|' its upright stroke (the plus only).
constexpr TPixelMap MagnifierMap = {
    "................",
    "....kkkkk.......",
    "..kkccccckk.....",
    ".kcccc|cccck....",
    ".kcccc|cccck....",
    "kccccc|ccccck...",
    "kcc-------cck...",
    "kccccc|ccccck...",
    ".kcccc|cccck....",
    ".kcccc|cccck....",
    "..kkccccckkk....",
    "....kkkkkkdd....",
    "..........ddd...",
    "...........ddd..",
    "............ddd.",
    ".............dd.",
};

constexpr TPixelMap CropMap = {
    "................",
    "...kk...........",
    "...kk...........",
    "...kk...........",
    "kkkkkkkkkkkk....",
    "kkkkkkkkkkkk....",
    "...kk.....kk....",
    "...kk.....kk....",
    "...kk.....kk....",
    "...kk.....kk....",
    "...kk.....kk....",
    "...kkkkkkkkkkkkk",
    "...kkkkkkkkkkkkk",
    "..........kk....",
    "..........kk....",
    "..........kk....",
};

constexpr TPixelMap ResizeMap = {
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kwwwwwwwwwwwwk.",
    ".kwBBBBBwwwwwwk.",
    ".kwBBBBwwwwwwwk.",
    ".kwBBBBBwwwwwwk.",
    ".kwBBwBBBwwwwwk.",
    ".kwBwwwBBBwwwwk.",
    ".kwwwwwwBBBwBwk.",
    ".kwwwwwwwBBBBwk.",
    ".kwwwwwwwwBBBwk.",
    ".kwwwwwwwBBBBwk.",
    ".kwwwwwwBBBBBwk.",
    ".kwwwwwwwwwwwwk.",
    ".kkkkkkkkkkkkkk.",
    "................",
};

constexpr TPixelMap StretchMap = {
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kwwwwwwwwwwwwk.",
    ".kwwwwwwwwwwwwk.",
    ".kwwwwwwwwwwwwk.",
    ".kwwBwwwwwwBwwk.",
    ".kwBBwwwwwwBBwk.",
    ".kBBBBBBBBBBBBk.",
    ".kBBBBBBBBBBBBk.",
    ".kwBBwwwwwwBBwk.",
    ".kwwBwwwwwwBwwk.",
    ".kwwwwwwwwwwwwk.",
    ".kwwwwwwwwwwwwk.",
    ".kwwwwwwwwwwwwk.",
    ".kkkkkkkkkkkkkk.",
    "................",
};

constexpr TPixelMap ApplyMap = {
    "................",
    "................",
    "................",
    ".............GG.",
    "............GGG.",
    "...........GGG..",
    "..........GGG...",
    ".GG......GGG....",
    ".GGG....GGG.....",
    "..GGG..GGG......",
    "...GGGGGG.......",
    "....GGGG........",
    ".....GG.........",
    "................",
    "................",
    "................",
};
constexpr TPixelMap ReloadMap = {
    "................",
    "......BBBB......",
    "....BBBBBBBB.B..",
    "...BBB....BBBB..",
    "..BB.......BBB..",
    "..BB......BBBB..",
    ".BB.............",
    ".BB.............",
    ".BB.............",
    ".BB.............",
    "..BB.......BB...",
    "..BB.......BB...",
    "...BBB...BBB....",
    "....BBBBBBB.....",
    "......BBB.......",
    "................",
};

constexpr TPixelMap MoreMap = {
    "................",
    "................",
    "................",
    "...kk....kk.....",
    "....kk....kk....",
    ".....kk....kk...",
    "......kk....kk..",
    ".......kk....kk.",
    "......kk....kk..",
    ".....kk....kk...",
    "....kk....kk....",
    "...kk....kk.....",
    "................",
    "................",
    "................",
    "................",
};

constexpr TPixelMap ErrorMap = {
    "................",
    ".....RRRRRR.....",
    "...RRRRRRRRRR...",
    "..RRRRRwwRRRRR..",
    "..RRRRRwwRRRRR..",
    ".RRRRRRwwRRRRRR.",
    ".RRRRRRwwRRRRRR.",
    ".RRRRRRwwRRRRRR.",
    ".RRRRRRwwRRRRRR.",
    ".RRRRRRRRRRRRRR.",
    "..RRRRRwwRRRRR..",
    "..RRRRRwwRRRRR..",
    "...RRRRRRRRRR...",
    ".....RRRRRR.....",
    "................",
    "................",
};

constexpr TPixelMap ResetMap = {
    "................",
    ".......k........",
    ".....kkkkk......",
    "...kk..k..kk....",
    "...k...k...k....",
    "..k....k....k...",
    "..k....k....k...",
    ".kkkkkkRkkkkkk..",
    "..k....k....k...",
    "..k....k....k...",
    "...k...k...k....",
    "...kk..k..kk....",
    ".....kkkkk......",
    ".......k........",
    "................",
    "................",
};
// clang-format on

// A picture: its pixel map, and the colour codes that the map's placeholders '-' and '|' stand
// for in it.
struct TGlyphSource {
    // A pointer, so several sources can share one map; MagnifierMap serves both zoom pictures.
    const TPixelMap *Map;
    // Both placeholders default to '.', so in a source that does not set them they paint as the
    // transparent background.
    char Bar = '.', Upright = '.';
};

// In the order of TToolGlyph.
constexpr TGlyphSource GlyphSources[] = {
    {&EyeMap},
    {&PencilMap},
    {&CheckerMap},
    {&AddLayerMap},
    {&CrossMap},
    {&MaskMap},
    {&MaskOnlyMap},
    {&CopyrightMap},
    {&MagnifierMap, 'G', 'G'},
    {&MagnifierMap, 'R', 'c'},
    {&CropMap},
    {&ResizeMap},
    {&StretchMap},
    {&ApplyMap},
    {&ReloadMap},
    {&MoreMap},
    {&ErrorMap},
    {&ResetMap},
};
// Adding a TToolGlyph value without a source here fails to compile. This check counts the entries
// but not their order, so the entries must be kept in enum order by hand.
static_assert(std::size(GlyphSources) == static_cast<std::size_t>(TToolGlyph::Reset) + 1);

// Glyph is used directly as an index into GlyphSources. Left shifts the picture along the canvas,
// so picture i of a strip is painted with Left = 16 * i.
void PaintGlyph(TCanvas &Canvas, int Left, TToolGlyph Glyph) {
    const TGlyphSource &source = GlyphSources[static_cast<std::size_t>(Glyph)];
    const TPixelMap &map = *source.Map;
    for (int y = 0; y < ToolGlyphSize; ++y) {
        // Every map row must hold exactly 16 characters; only this assert enforces that, and it
        // does nothing when NDEBUG is defined.
        assert(std::strlen(map[y]) == ToolGlyphSize);
        for (int x = 0; x < ToolGlyphSize; ++x) {
            char code = map[y][x];
            // For ZoomIn, both '-' and '|' become 'G', giving a plus. For ZoomOut, '-' becomes 'R'
            // and '|' becomes 'c', the lens-glass colour, so the upright stroke disappears into
            // the lens and only a minus remains.
            code = code == '-' ? source.Bar : code == '|' ? source.Upright : code;
            // Each of the 256 pixels is set one at a time. Rows map to canvas y from 0, so a strip
            // must be at least 16 pixels high.
            Canvas.SetPixel(Left + x, y, PixelColor(code));
        }
    }
}

} // namespace

// Returns a bitmap that the caller owns, with the picture painted at the bitmap's left edge.
std::unique_ptr<TBitmap> MakeToolGlyph(TToolGlyph Glyph) {
    // A 24-bit bitmap, the same pixel format as the strip in MakeToolGlyphList.
    auto bitmap = std::make_unique<TBitmap>(ToolGlyphSize, ToolGlyphSize, pf24bit);
    PaintGlyph(bitmap->Canvas(), 0, Glyph);
    return bitmap;
}

std::unique_ptr<TImageList> MakeToolGlyphList(std::initializer_list<TToolGlyph> Glyphs) {
    auto images = std::make_unique<TImageList>(ToolGlyphSize, ToolGlyphSize);
    // With no pictures requested, the list is returned empty and no zero-width strip is built.
    if (Glyphs.size() == 0)
        return images;
    // One strip, added at once: the list cuts it into its pictures.
    TBitmap strip(ToolGlyphSize * static_cast<int>(Glyphs.size()), ToolGlyphSize, pf24bit);
    // Each picture starts 16 pixels after the one before it. For three glyphs the strip is 48 by
    // 16 and the pictures start at 0, 16 and 32, which keeps image i equal to Glyphs[i].
    int left = 0;
    for (TToolGlyph glyph : Glyphs) {
        PaintGlyph(strip.Canvas(), left, glyph);
        left += ToolGlyphSize;
    }
    // Fuchsia pixels, which is every '.' in the maps, become the masked, transparent part of each
    // image.
    images->AddMasked(strip, clFuchsia);
    return images;
}

// Replaces the button's picture with a freshly drawn one and clears the caption, so only the
// picture shows.
void SetToolGlyph(TSpeedButton &Button, TToolGlyph Glyph) {
    Button.Glyph().Assign(*MakeToolGlyph(Glyph));
    // Without transparency, the fuchsia background of the drawn picture would show on the button.
    Button.Glyph().SetTransparent(true);
    Button.SetCaption("");
}

// Pictures in a strip are 16 pixels wide and placed side by side from x = 0.
bool CopyStripGlyph(TBitmap &Glyph, TBitmap &Strip, int Index) {
    // For example, Index 2 needs a strip at least 48 wide and 16 high. Every check comes before
    // SetSize, so a failing call leaves Glyph untouched.
    if (Index < 0 || Strip.Width() < ToolGlyphSize * (Index + 1) || Strip.Height() < ToolGlyphSize)
        return false;
    Glyph.SetSize(ToolGlyphSize, ToolGlyphSize);
    // Copies the 16-by-16 square starting at x = 16 * Index, for example x 32 to 48 when Index is
    // 2, into the whole of Glyph.
    Glyph.Canvas().CopyRect({0, 0, ToolGlyphSize, ToolGlyphSize}, Strip.Canvas(),
                            {ToolGlyphSize * Index, 0, ToolGlyphSize * (Index + 1), ToolGlyphSize});
    Glyph.SetTransparent(true);
    return true;
}

// The caption stays in two cases: when the resource fails to load, and when the strip is too small
// for Index.
void SetStripGlyph(TSpeedButton &Button, const char *Strip, int Index) {
    TBitmap strip;
    try {
        // The null module handle names the program's own executable, so Strip is looked up among
        // its bitmap resources.
        strip.LoadFromResourceName(GetModuleHandleA(nullptr), Strip);
    } catch (const Exception &) {
        return; // the caption stands in for the picture
    }
    // The caption is cleared only after a picture has actually been copied into the button's
    // glyph.
    if (CopyStripGlyph(Button.Glyph(), strip, Index))
        Button.SetCaption("");
}

// A ToolBarIndex of 0 or more takes that picture from the fractal window's tool-bar strip and
// ignores Glyph. The default of -1, as in DrawnPicture, draws Glyph in code instead.
void SetToolPicture(TSpeedButton &Button, const TToolPicture &Picture) {
    if (Picture.ToolBarIndex >= 0)
        SetStripGlyph(Button, "TOOLBAR_FRACTAL", Picture.ToolBarIndex);
    else
        SetToolGlyph(Button, Picture.Glyph);
}
