// Thumbnails: the size a picture is reduced to in its square, the reduction (area averaging, never
// enlarging) and the framed square itself. Shared by the thumbnails page, pixalto-tool and printing.
#pragma once

#include "platform/graphics/Bitmap.h"

struct TThumbnailSize {
    int Width;
    int Height;
};

// The size of a width x height picture in a square of size pixels: the longer side size - 2, the other
// trunc(size x short / long) - 2; the picture's own size unless that is smaller in both directions.
// A side that the formula takes below one pixel (a picture of 1000 x 1) is kept at one pixel, and that
// side then counts as smaller when the picture's side is one pixel too.
TThumbnailSize ThumbnailSize(int width, int height, int size);

// Reduces source (any pixel format; the fourth byte of 32-bit pixels is ignored) to width x height by
// area averaging: each target pixel is the mean of the source area it covers, partly covered pixels
// weighted by their share. Never enlarges: a side larger than the source's keeps the source's.
// dest becomes pf24bit.
void ReduceByAreaAveraging(const TBitmap& source, int width, int height, TBitmap& dest);

// The thumbnail square: size x size pixels, pf24bit, filled with background, a 1-pixel frame of
// frame colour round its edge, and reduced (when given) drawn at ((size - w) div 2, (size - h) div 2).
void DrawThumbnailSquare(const TBitmap* reduced, int size, TColor frame, TColor background, TBitmap& square);

// The grid of the thumbnails page: columns from the client width (92-pixel steps after a 3-pixel
// margin, never more than the pictures), rows to hold them all; cell i at (92 x column + 3, 92 x row + 3).
struct TThumbnailGrid {
    static constexpr int kSize = 89;
    static constexpr int kGap = 3;
    static constexpr int kStep = kSize + kGap;

    TThumbnailGrid(int clientWidth, int count);
    int Count = 0;
    int Columns = 0;
    int Rows = 0;
    int Left(int index) const { return kStep * (index % Columns) + kGap; }
    int Top(int index) const { return kStep * (index / Columns) + kGap; }
};
