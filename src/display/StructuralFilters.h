// The structural filters of the image display control: emboss, mosaic, split blur, blur, smoothing,
// tracing and tiling. Each works on a 24-bit bitmap in place (a bitmap of another format is made 24-bit
// first), row by row from the top and left to right, so that a pixel read after it was written in the
// same pass gives its new value.
#pragma once

#include "platform/graphics/Bitmap.h"

// Each channel becomes the average of itself and the negative of the pixel three columns right and one
// row down (the last three columns use the pixel straight below; the last row looks at the row above as
// already changed). One column pictures and two column ones use the pixel below for every column; a
// single row stands for its own neighbour row, as it was before the pass.
void EmbossPass(TBitmap& bitmap);

// Bands and runs of size pixels take the colour of the band's top row at the run's first column.
void MosaicPass(TBitmap& bitmap, int size);

// Each pixel becomes the mean of the four pixels distance rows and columns away (diagonally), with the
// fallbacks near the borders. A fallback row or column that would be just outside the picture (H - 0 or
// W - 0, with a distance reaching the far side) is the last row or column.
void SplitBlurPass(TBitmap& bitmap, int distance);

// The blur of strength G: the split blur of distance 3, G + 1 times.
void BlurPasses(TBitmap& bitmap, int strength);

// One smoothing pass: each inner pixel becomes the mean of its four neighbours; borders stay.
void AntiAliasPass(TBitmap& bitmap);

// Black lines along the colour borders of a 256-colour copy (the 3-3-2 palette of the 8-bit
// conversion). Iterations past the second mark the same pixels again, so at most two are run.
// Pictures under two rows or two columns have no borders to trace and stay as they are.
void TracePass(TBitmap& bitmap, int iterations);

// Scales source into dest (whose size and 24-bit format the caller sets) in 15-bit fixed point.
void ResampleBilinear(const TBitmap& source, TBitmap& dest);

// The tile count that tiling a width x height picture with count tiles a side really uses: when both
// tile sides are at their minimum of 10 pixels it becomes the larger side div 10 (0: no tiling).
int TileCount(int width, int height, int count);
// Covers result (a copy of source) with copies of source scaled to the tile size of count, from the
// top-left corner, clipped at the right and bottom (source may be result itself). The tile size comes
// from count as set, also when TileCount replaces it.
void TilePass(const TBitmap& source, TBitmap& result, int count);
