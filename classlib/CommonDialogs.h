// The system's colour and font dialogs, shown modally over the active window.
#pragma once

#include "Graphics.h"

// Starts at Color (an RGB value, or a system colour, which is resolved first); true with Color set
// to the chosen RGB value when the user confirmed.
bool ExecuteColorDialog(TColor &Color);

// Screen fonts that exist, with effects (underline, strike-out, colour); starts at Font. True with
// Font's name, size, style and colour replaced when the user confirmed.
bool ExecuteFontDialog(TFont &Font);
