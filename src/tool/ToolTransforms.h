// The geometric options of pixalto-tool convert: --24, quarter turns, mirror and flip.
#pragma once

#include "platform/graphics/Bitmap.h"

enum class TToolTransform { To24Bit, RotateClockwise, RotateCounterClockwise, Mirror, Flip };

// Applies one transform. Turns, mirror and flip give a pf24bit picture, as the viewer's commands do:
// clockwise, pixel (x, y) goes to (H - 1 - y, x); counter-clockwise to (y, W - 1 - x); mirror to
// (W - 1 - x, y); flip to (x, H - 1 - y).
void ApplyToolTransform(TBitmap& picture, TToolTransform transform);
