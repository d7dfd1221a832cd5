// Red and blue exchanged over a run of pixels: bitmaps hold blue, green, red (and alpha), while TIFF,
// PPM and most other files hold red first.
#pragma once

#include <cstddef>
#include <cstdint>

// pixels pixels of step bytes (3 or 4; a fourth byte is kept) from src to dst, red and blue exchanged.
// src and dst may be the same run (in place), but must not overlap otherwise.
void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels, int step);
