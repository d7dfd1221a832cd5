// The per-pixel tone pass of the image display control: posterize or solarize, contrast, lightness,
// darkness, brightness, the noise layer, split light, grey levels or saturation, negative.
#pragma once

#include "platform/graphics/Bitmap.h"

struct TToneSettings {
    int Brightness = 0; // -255..255
    int Contrast = 0;   // from -255 up
    int Lightness = 0;  // up to 255
    int Darkness = 0;   // up to 255
    int Saturation = 0; // from -255 up
    int Splitlight = 0; // 0..10 passes
    int Posterize = 0;  // step, 0 = off
    int Solorize = 0;   // threshold 0..255, 0 = off
    bool GrayScale = false;
    bool Invert = false;

    // True when the pass gives its input unchanged.
    bool IsNeutral() const;
};

// Writes the toned pixels of input (pf24bit) into dest (pf24bit) at the same coordinates. Only the area
// both bitmaps share is touched, so a dest of another size is never written past. noise, when given,
// is a pf24bit layer whose bytes are added to the channels where it covers the input. Large pictures are
// done in bands of rows on up to maxThreads threads (0: as many as the machine offers, at most 8).
void ApplyTones(const TToneSettings& settings, const TBitmap& input, const TBitmap* noise, TBitmap& dest,
                int maxThreads = 0);
