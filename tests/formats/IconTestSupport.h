// Icon files built in code: DIB images with their masks behind a directory, for the reader's tests.
#pragma once

#include "support/TestBytes.h"

#include <cstdint>
#include <vector>

namespace icontest {

struct TIconLayout {
    int width = 0;
    int height = 0;
    int bits = 4;
    // Colour of pixel (x, y) as a palette index (indexed) or as R,G,B = index * 20 (24 and 32 bits).
    int (*index)(int x, int y) = nullptr;
    bool (*masked)(int x, int y) = nullptr; // AND mask bit
    int alpha = -1;                         // 32 bits: the alpha byte of every pixel, -1 for 0
    bool withMask = true;
};

// One DIB image of an icon: header with twice the height, palette, colour rows, mask rows, bottom-up.
inline std::vector<uint8_t> IconImage(const TIconLayout& s)
{
    TTestBytes b;
    b.U32LE(40).U32LE(uint32_t(s.width)).U32LE(uint32_t(s.height * 2)).U16LE(1).U16LE(unsigned(s.bits));
    b.U32LE(0).U32LE(0).U32LE(0).U32LE(0).U32LE(0).U32LE(0);
    if (s.bits <= 8)
        for (int i = 0; i < (1 << s.bits); ++i)
            b.U8(i * 3).U8(i * 5).U8(i * 7).U8(0); // B, G, R
    for (int y = s.height - 1; y >= 0; --y) {
        const size_t start = b.Size();
        std::vector<uint8_t> row(size_t((s.width * s.bits + 31) / 32 * 4), 0);
        for (int x = 0; x < s.width; ++x) {
            const int v = s.index(x, y);
            switch (s.bits) {
            case 1: row[size_t(x / 8)] |= uint8_t(v << (7 - x % 8)); break;
            case 4: row[size_t(x / 2)] |= uint8_t(x % 2 ? v : v << 4); break;
            case 8: row[size_t(x)] = uint8_t(v); break;
            default:
                for (int c = 0; c < 3; ++c)
                    row[size_t(x * s.bits / 8 + c)] = uint8_t(v * 20);
                if (s.bits == 32)
                    row[size_t(x * 4 + 3)] = uint8_t(s.alpha < 0 ? 0 : s.alpha);
            }
        }
        b.Append(row);
        (void)start;
    }
    if (s.withMask)
        for (int y = s.height - 1; y >= 0; --y) {
            std::vector<uint8_t> row(size_t((s.width + 31) / 32 * 4), 0);
            for (int x = 0; x < s.width; ++x)
                if (s.masked && s.masked(x, y))
                    row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            b.Append(row);
        }
    return b.Data();
}

inline std::vector<uint8_t> IconFile(const std::vector<std::vector<uint8_t>>& images, const std::vector<int>& sizes)
{
    TTestBytes b;
    b.U16LE(0).U16LE(1).U16LE(unsigned(images.size()));
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        b.U8(unsigned(sizes[i])).U8(unsigned(sizes[i])).U8(0).U8(0).U16LE(1).U16LE(0);
        b.U32LE(uint32_t(images[i].size())).U32LE(offset);
        offset += uint32_t(images[i].size());
    }
    for (const auto& image : images)
        b.Append(image);
    return b.Data();
}

} // namespace icontest
