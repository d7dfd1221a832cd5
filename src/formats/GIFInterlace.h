// The row order of interlaced GIF images, shared by the still reader and the document's frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Rows decoded in interlace order (width bytes each) copied to their places: the four passes take every
// 8th row from 0, every 8th from 4, every 4th from 2, then every 2nd from 1. rowAt(y) gives picture row y.
template <class TRowAt>
void PlaceInterlacedRows(const uint8_t* decoded, size_t width, int height, TRowAt&& rowAt)
{
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass], decoded += width)
            std::memcpy(rowAt(y), decoded, width);
}
