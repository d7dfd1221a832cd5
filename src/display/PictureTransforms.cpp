#include "PictureTransforms.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

void Make24Bit(TBitmap& picture)
{
    if (picture.PixelFormat() != pf24bit)
        picture.SetPixelFormat(pf24bit);
}

static_assert(std::endian::native == std::endian::little, "pixels are packed as little-endian words");

// The three bytes of a pixel, read as four (the fourth is in the row or its padding).
inline uint32_t Pixel(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v & 0xFFFFFFu;
}

} // namespace

void QuarterTurn(TBitmap& picture, bool clockwise)
{
    Make24Bit(picture);
    const int w = picture.Width();
    const int h = picture.Height();
    TBitmap turned;
    turned.SetPixelFormat(pf24bit);
    // Every pixel is written below: the new picture is not cleared first, only its padding is made
    // white as a resized bitmap has it.
    turned.NewImage(h, w);
    if (w > 0 && h > 0) {
        const size_t used = size_t(h) * 3, padded = size_t(turned.BytesPerScanLine());
        if (padded > used)
            for (int y = 0; y < w; ++y)
                std::memset(turned.ScanLine(y) + used, 0xFF, padded - used);
        const size_t sStride = size_t(picture.BytesPerScanLine());
        const size_t dStride = size_t(turned.BytesPerScanLine());
        const uint8_t* src = picture.Bits();
        uint8_t* dst = turned.Bits();
        // Destination row of source column x, and the destination byte of source row y in it.
        auto rowOf = [&](int x) { return dst + size_t(clockwise ? x : w - 1 - x) * dStride; };
        auto columnOf = [&](int y) { return size_t(clockwise ? h - 1 - y : y) * 3; };
        // Four source rows at a time give twelve bytes in a row of the destination, written at once; the
        // blocks keep the destination rows being filled in the cache.
        constexpr int kRows = 64;
        constexpr int kColumns = 256;
        // A four-byte read of a pixel may pass its row's end only on the last row of the buffer.
        const int wideRows = sStride >= size_t(w) * 3 + 1 ? h : h - 1;
        for (int yb = 0; yb < h; yb += kRows) {
            const int ye = std::min(h, yb + kRows);
            for (int xb = 0; xb < w; xb += kColumns) {
                const int xe = std::min(w, xb + kColumns);
                int y = yb;
                for (; y + 4 <= ye && y + 4 <= wideRows; y += 4) {
                    const uint8_t* s = src + size_t(y) * sStride + size_t(xb) * 3;
                    for (int x = xb; x < xe; ++x, s += 3) {
                        const uint32_t a = Pixel(s), b = Pixel(s + sStride), c = Pixel(s + 2 * sStride),
                                       d = Pixel(s + 3 * sStride);
                        // In destination order: d c b a turned clockwise, a b c d the other way.
                        const uint32_t p0 = clockwise ? d : a, p1 = clockwise ? c : b, p2 = clockwise ? b : c,
                                       p3 = clockwise ? a : d;
                        const uint64_t low = p0 | uint64_t(p1) << 24 | uint64_t(p2 & 0xFFFF) << 48;
                        const uint32_t high = (p2 >> 16) | p3 << 8;
                        uint8_t* out = rowOf(x) + columnOf(clockwise ? y + 3 : y);
                        std::memcpy(out, &low, 8);
                        std::memcpy(out + 8, &high, 4);
                    }
                }
                for (; y < ye; ++y) {
                    const uint8_t* s = src + size_t(y) * sStride + size_t(xb) * 3;
                    for (int x = xb; x < xe; ++x, s += 3)
                        std::memcpy(rowOf(x) + columnOf(y), s, 3);
                }
            }
        }
    }
    picture.SwapImage(turned);
}

void MirrorPicture(TBitmap& picture, bool leftToRight)
{
    Make24Bit(picture);
    const int w = picture.Width();
    const int h = picture.Height();
    if (w <= 0 || h <= 0)
        return;
    if (leftToRight) {
        // Each row goes through a copy with one spare byte, so that pixels move as four-byte words: the
        // fourth byte written is overwritten by the next pixel, the last pixel takes three.
        const size_t bytes = size_t(w) * 3;
        std::vector<uint8_t> t(bytes + 1);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = picture.ScanLine(y);
            std::memcpy(t.data(), row, bytes);
            const uint8_t* from = t.data() + bytes - 3;
            for (int x = 0; x + 1 < w; ++x, row += 3, from -= 3) {
                uint32_t v;
                std::memcpy(&v, from, 4);
                std::memcpy(row, &v, 4);
            }
            std::memcpy(row, t.data(), 3);
        }
    } else {
        const size_t bytes = size_t(w) * 3;
        std::vector<uint8_t> t(bytes);
        for (int y = 0; y < h / 2; ++y) {
            uint8_t* a = picture.ScanLine(y);
            uint8_t* b = picture.ScanLine(h - 1 - y);
            std::memcpy(t.data(), a, bytes);
            std::memcpy(a, b, bytes);
            std::memcpy(b, t.data(), bytes);
        }
    }
    picture.Modified();
}
