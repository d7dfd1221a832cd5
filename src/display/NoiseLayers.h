// The noise layers of the image display control and the program's pseudo-random generator.
#pragma once

#include "platform/graphics/Bitmap.h"

#include <cstdint>

// A 32-bit linear congruential generator: seed := seed * 134775813 + 1, and a draw in 0 .. range - 1 is
// the upper half of seed * range. Copyable, so that a test can foresee what the program draws next.
class TRandomGenerator {
public:
    explicit TRandomGenerator(uint32_t seed = 0) : FSeed(seed) {}
    uint32_t Seed() const { return FSeed; }
    // One draw in 0 .. range - 1 (range > 0).
    uint32_t Random(uint32_t range)
    {
        FSeed = FSeed * kMultiplier + 1;
        return uint32_t((uint64_t(FSeed) * range) >> 32);
    }
    // count draws in 0 .. range - 1, in order, each stored as Clamp255(draw - offset).
    void FillClamped(uint8_t* out, size_t count, uint32_t range, int32_t offset);
    // A row of pixels from draws as FillClamped makes them: three a pixel (colour) drawn red, green, blue
    // and stored blue, green, red, or one a pixel stored in all three bytes.
    void FillPixels(uint8_t* row, size_t pixels, uint32_t range, int32_t offset, bool colour);

    static constexpr uint32_t kMultiplier = 134775813u;

private:
    uint32_t FSeed;
};

// The program's one generator: seed 0 at start, never reseeded; every noise layer of a run draws from it.
TRandomGenerator& ProgramRandom();

// Makes layer a pf24bit bitmap of width x height; per pixel, from the top row and the left, draws one
// value in 0 .. amount - 1 for red, then green, then blue, and stores Clamp255(value - amount div 2).
void BuildColorNoise(TBitmap& layer, int width, int height, int amount, TRandomGenerator& random);
// The same with one draw per pixel, stored in all three bytes.
void BuildMonoNoise(TBitmap& layer, int width, int height, int amount, TRandomGenerator& random);
