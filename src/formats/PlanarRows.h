// Rows stored as separate red, green and blue planes, turned into the bitmap's blue, green, red pixels.
#pragma once

#include <cstdint>

// out receives width pixels of 3 bytes; the planes hold width bytes each.
void PlanesToBGR(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int width, uint8_t* out);
// The same with a fourth plane for alpha: out receives width pixels of 4 bytes.
void PlanesToBGRA(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* alpha, int width,
                  uint8_t* out);
