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
};

// Pictures are this many pixels square.
constexpr int ToolGlyphSize = 16;

// The picture on a fuchsia background (clFuchsia, the colour drawn transparently).
std::unique_ptr<TBitmap> MakeToolGlyph(TToolGlyph Glyph);

// An image list with the pictures in the order given (image i is Glyphs[i]).
std::unique_ptr<TImageList> MakeToolGlyphList(std::initializer_list<TToolGlyph> Glyphs);

// The button shows the picture in place of its caption.
void SetToolGlyph(TSpeedButton &Button, TToolGlyph Glyph);
