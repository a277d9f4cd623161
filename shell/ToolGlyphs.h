// Button pictures of the tool windows, drawn in code from small pixel maps.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "Graphics.h"

class TSpeedButton;

enum class TToolGlyph : std::uint8_t {
    Visible,     // an eye
    Editable,    // a pencil
    Transparent, // a checkerboard
    AddLayer,    // a page with a plus
    Remove,      // a cross
    Mask,        // a white disc on dark ground
    MaskOnly,    // grey steps from dark to white
    Copyright,   // the copyright sign
    ZoomIn,      // a magnifier with a plus
    ZoomOut,     // a magnifier with a minus
    Crop,        // two crop corners
    Resize,      // a box with a corner arrow
    Stretch,     // a box with a double arrow across
    Apply,       // a tick
    Reload,      // a circling arrow
    More,        // a double chevron
    Error,       // an exclamation mark on a red disc
    Reset,       // cross hairs
};

// Pictures are this many pixels square.
constexpr int ToolGlyphSize = 16;

// The picture on a fuchsia background (clFuchsia, the colour drawn transparently).
std::unique_ptr<TBitmap> MakeToolGlyph(TToolGlyph Glyph);

// An image list with the pictures in the order given (image i is Glyphs[i]).
std::unique_ptr<TImageList> MakeToolGlyphList(std::initializer_list<TToolGlyph> Glyphs);

// The button shows the picture in place of its caption.
void SetToolGlyph(TSpeedButton &Button, TToolGlyph Glyph);

// Copies picture Index of a strip of pictures 16 pixels wide into Glyph, drawn transparently;
// false (Glyph untouched) when the strip does not reach that far.
bool CopyStripGlyph(TBitmap &Glyph, TBitmap &Strip, int Index);

// The button shows picture Index of the program's bitmap resource Strip in place of its caption;
// it keeps the caption when the resource cannot be had.
void SetStripGlyph(TSpeedButton &Button, const char *Strip, int Index);

// A button's picture: one drawn in code, or picture ToolBarIndex of the fractal window's tool-bar
// strip (TFractalForm::ToolPicture), so that a command shows the same picture wherever it has a
// button.
struct TToolPicture {
    TToolGlyph Glyph = TToolGlyph::Apply;
    int ToolBarIndex = -1;
};
inline TToolPicture DrawnPicture(TToolGlyph Glyph) {
    return {Glyph, -1};
}
inline TToolPicture StripPicture(int Index) {
    return {TToolGlyph::Apply, Index};
}
void SetToolPicture(TSpeedButton &Button, const TToolPicture &Picture);
