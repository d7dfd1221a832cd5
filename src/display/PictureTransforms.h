// Quarter turns, mirror and flip of a picture, on its rows: the view commands and pixalto-tool use them.
#pragma once

#include "platform/graphics/Bitmap.h"

// Turns the picture a quarter turn in place; it becomes pf24bit, of its height by its width. Clockwise,
// pixel (x, y) goes to (H - 1 - y, x); counter-clockwise to (y, W - 1 - x).
void QuarterTurn(TBitmap& picture, bool clockwise);
// Mirrors the picture in place, as pf24bit: left to right, pixel (x, y) goes to (W - 1 - x, y); upside
// down, to (x, H - 1 - y).
void MirrorPicture(TBitmap& picture, bool leftToRight);
// Gives bitmap a new pf24bit image of width x height for a pass that writes every pixel: not cleared
// first, only its row padding is made white as a resized bitmap has it.
void NewDrawnImage(TBitmap& bitmap, int width, int height);
