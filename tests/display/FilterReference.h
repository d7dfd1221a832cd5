// The structural filters and noise layers written out literally, pixel by pixel, on a plain array of
// blue, green, red bytes, to check the row-based ones against.
#pragma once

#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace filter_reference {

// Bgr must hold W * H * 3 bytes; At does no range check, so callers keep x, y and c inside.
struct TImage {
    int W = 0;
    int H = 0;
    std::vector<uint8_t> Bgr; // row after row, 3 bytes a pixel, no padding

    uint8_t& At(int x, int y, int c) { return Bgr[(size_t(y) * W + x) * 3 + c]; }
    uint8_t At(int x, int y, int c) const { return Bgr[(size_t(y) * W + x) * 3 + c]; }
    bool operator==(const TImage&) const = default;
};

// A picture with flat areas, edges and noise in it: tracing finds borders, blurs have something to do.
inline TImage Sample(int w, int h, uint32_t seed)
{
    TImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // The seed moves on for flat pixels too, so the noise at a position depends on the
                // starting seed, the width and the position alone.
                seed = seed * 1664525u + 1013904223u;
                const bool flat = ((x / 3 + y / 2) % 3) == 0;
                img.At(x, y, c) = flat ? uint8_t(40 * c + 30) : uint8_t(seed >> 24);
            }
    return img;
}

// Flat blocks of 23 x 5 pixels in a few colours, a border now and then with long runs between.
inline TImage Blocks(int w, int h)
{
    TImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    // The highest value is 3 * 70 + 2 * 20 = 250, so no channel wraps. One block right adds 1 to
    // the colour index and one down adds 2, so adjoining blocks differ.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                img.At(x, y, c) = uint8_t(((x / 23 + y / 5 * 2) % 4) * 70 + c * 20);
    return img;
}

// The bitmap must already be 24-bit: width * 3 bytes of each row are copied as they are, without
// the row padding.
inline TImage FromBitmap(const TBitmap& b)
{
    TImage img{b.Width(), b.Height(), std::vector<uint8_t>(size_t(b.Width()) * b.Height() * 3)};
    for (int y = 0; y < b.Height(); ++y)
        std::memcpy(&img.Bgr[size_t(y) * b.Width() * 3], b.ScanLine(y), size_t(b.Width()) * 3);
    return img;
}

inline void ToBitmap(const TImage& img, TBitmap& b)
{
    b.SetHandle(0);
    b.SetPixelFormat(pf24bit);
    b.SetSize(img.W, img.H);
    for (int y = 0; y < img.H; ++y)
        std::memcpy(b.ScanLine(y), &img.Bgr[size_t(y) * img.W * 3], size_t(img.W) * 3);
}

// Works in place from the top, so the row below is still unchanged when read. The last row reads
// row H - 2 instead, which is already embossed; at least two rows are needed. A value of 100
// against 55 gives (100 + 200) / 2 = 150.
inline void Emboss(TImage& p)
{
    const int W = p.W, H = p.H;
    for (int y = 0; y <= H - 2; ++y)
        for (int x = 0; x < W; ++x) {
            const int sx = x <= W - 4 ? x + 3 : x;
            for (int c = 0; c < 3; ++c)
                p.At(x, y, c) = uint8_t((p.At(x, y, c) + (255 - p.At(sx, y + 1, c))) / 2);
        }
    const int y = H - 1;
    for (int x = 0; x < W; ++x) {
        const int sx = x <= W - 4 ? x + 3 : x;
        for (int c = 0; c < 3; ++c)
            p.At(x, y, c) = uint8_t((p.At(x, y, c) + (255 - p.At(sx, H - 2, c))) / 2);
    }
}

// Each block takes the colour of its top-left pixel: with size 4, x = 7 reads x = 4. size must not
// be 0.
inline void Mosaic(TImage& p, int size)
{
    const TImage before = p;
    for (int y = 0; y < p.H; ++y)
        for (int x = 0; x < p.W; ++x)
            for (int c = 0; c < 3; ++c)
                p.At(x, y, c) = before.At(x / size * size, y / size * size, c);
}

// With the fallbacks that would leave the picture (H - 0, W - 0) taken as the last row or column.
inline void SplitBlur(TImage& p, int a)
{
    if (a == 0)
        return;
    const int W = p.W, H = p.H;
    for (int y = 0; y < H; ++y) {
        const int u = y - a < 0 ? y : y - a;
        // Past the bottom the row is counted from the top instead: with H = 10, a = 3 and y = 8 it
        // is row 2. H - y equals H just for y = 0, which the next lines correct.
        int v = y + a < H ? y + a : H - y;
        if (v == H)
            v = H - 1;
        for (int x = 0; x < W; ++x) {
            const int pp = x - a < 0 ? x : x - a;
            int q = x + a < W ? x + a : W - x;
            if (q == W)
                q = W - 1;
            // The picture is read while it is written, so corners above or to the left may already
            // be blurred; a filter compared with this one has to keep that order.
            for (int c = 0; c < 3; ++c)
                p.At(x, y, c) = uint8_t((p.At(pp, u, c) + p.At(pp, v, c) + p.At(q, u, c) + p.At(q, v, c)) >> 2);
        }
    }
}

inline void AntiAlias(TImage& p)
{
    // In place, so the neighbours above and to the left already hold averages. The outer border
    // stays as it is.
    for (int y = 1; y <= p.H - 2; ++y)
        for (int x = 1; x <= p.W - 2; ++x)
            for (int c = 0; c < 3; ++c)
                p.At(x, y, c) =
                    uint8_t((p.At(x, y - 1, c) + p.At(x, y + 1, c) + p.At(x - 1, y, c) + p.At(x + 1, y, c)) / 4);
}

// Every iteration run, the palette indexes from the platform's own 8-bit conversion.
inline void Trace(TImage& p, int n)
{
    TBitmap copy;
    ToBitmap(p, copy);
    copy.SetPixelFormat(pf8bit);
    // Indexes come from the copy, so pixels blackened in p never count as new borders.
    auto idx = [&](int x, int y) { return int(copy.ScanLine(y)[x]); };
    auto mark = [&](int x, int y) { p.At(x, y, 0) = p.At(x, y, 1) = p.At(x, y, 2) = 0; };
    bool found = false;
    int R = 0;
    // The first border found blackens its own pixel and stores the neighbour's index in R. From
    // then on a pixel of index R blackens the neighbour instead of itself: after own 5 beside
    // other 9, R is 9, and a later 9 beside a 5 marks the 5.
    auto test = [&](int x, int y, int own, int other, int nx, int ny) {
        if (other != own) {
            if (!found) {
                mark(x, y);
                R = other;
                found = true;
            } else if (own == R) {
                mark(nx, ny);
            } else {
                mark(x, y);
            }
        }
    };
    for (int i = 1; i <= n; ++i) {
        for (int y = 0; y <= p.H - 2; ++y) {
            // The loop body runs before its test, so two columns are needed. For W = 10, x ends at
            // 7.
            int x = 0;
            do {
                const int c = idx(x, y);
                test(x, y, c, idx(x + 1, y), x + 1, y);
                test(x, y, c, idx(x, y + 1), x, y + 1);
                ++x;
            } while (x < p.W - 2);
        }
        // The backward pass starts with the second iteration. Indexes and R are settled after it,
        // so further iterations repeat the same marks.
        if (i >= 2)
            for (int y = p.H - 1; y >= 1; --y)
                for (int x = p.W - 1; x >= 2; --x) {
                    const int d = idx(x, y);
                    test(x, y, d, idx(x - 1, y), x - 1, y);
                    test(x, y, d, idx(x, y - 1), x, y - 1);
                }
    }
}

inline TImage Resample(const TImage& s, int dw, int dh)
{
    TImage d{dw, dh, std::vector<uint8_t>(size_t(dw) * dh * 3)};
    // Positions count in 1/32768 of a source pixel. Dividing W - 1 source steps by dw keeps t + 1
    // inside the row: W = 5 and dw = 2 read from columns 0 and 2.
    const uint32_t xstep = uint32_t((s.W - 1) * 32768) / uint32_t(dw);
    const uint32_t ystep = uint32_t((s.H - 1) * 32768) / uint32_t(dh);
    uint32_t yp = 0;
    for (int y = 0; y < dh; ++y) {
        const int up = int(yp >> 15);
        const int lo = s.H == 1 ? up : up + 1;
        const uint32_t z2 = yp & 32767, iz2 = 32768 - z2;
        uint32_t xp = 0;
        for (int x = 0; x < dw; ++x) {
            const int t = int(xp >> 15);
            const int t1 = s.W == 1 ? t : t + 1; // weight 0 then
            const uint32_t z = xp & 32767;
            // w1 + w2 is iz2 and w3 + w4 is z2, so the four add up to 32768 and the shifted sum
            // cannot exceed 255.
            const uint32_t w2 = (z * iz2) >> 15, w1 = iz2 - w2, w4 = (z * z2) >> 15, w3 = z2 - w4;
            for (int c = 0; c < 3; ++c)
                d.At(x, y, c) = uint8_t((s.At(t, up, c) * w1 + s.At(t1, up, c) * w2 + s.At(t, lo, c) * w3 +
                                         s.At(t1, lo, c) * w4) >>
                                        15);
            xp += xstep;
        }
        yp += ystep;
    }
    return d;
}

// Tiling with the count T as set (its replacement does not change the tile size).
inline void Tile(TImage& p, int T)
{
    // T must not be 0. A height of 100 gives tiles of 25 for T = 4, but 10 for T = 20.
    const int th = std::max(10, p.H / T), tw = std::max(10, p.W / T);
    const TImage tile = Resample(p, tw, th);
    for (int r = 0; r * th <= p.H; ++r)
        for (int k = 0; k * tw <= p.W; ++k)
            for (int y = 0; y < th && r * th + y < p.H; ++y)
                for (int x = 0; x < tw && k * tw + x < p.W; ++x)
                    for (int c = 0; c < 3; ++c)
                        p.At(k * tw + x, r * th + y, c) = tile.At(x, y, c);
}

struct TLcg {
    uint32_t Seed = 0;
    // Scales the 32-bit seed to 0 .. n - 1 by taking the high half of the product: a seed of
    // 0x80000000 with n = 10 gives 5. n must be positive.
    int Next(int n)
    {
        Seed = Seed * 134775813u + 1u;
        return int((uint64_t(Seed) * uint64_t(n)) >> 32);
    }
};

inline uint8_t Clamp255(int v)
{
    return uint8_t(v > 255 ? 255 : v < 0 ? 0 : v);
}

inline TImage ColorNoise(int w, int h, int n, TLcg& random)
{
    TImage layer{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The draws go red, green, blue; another order would give other noise from the same
            // seed. With n = 40 they become -20 .. 19, and the negative ones clamp to 0.
            const int r = random.Next(n), g = random.Next(n), b = random.Next(n);
            layer.At(x, y, 2) = Clamp255(r - n / 2);
            layer.At(x, y, 1) = Clamp255(g - n / 2);
            layer.At(x, y, 0) = Clamp255(b - n / 2);
        }
    return layer;
}

inline TImage MonoNoise(int w, int h, int n, TLcg& random)
{
    TImage layer{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = Clamp255(random.Next(n) - n / 2);
            layer.At(x, y, 0) = layer.At(x, y, 1) = layer.At(x, y, 2) = v;
        }
    return layer;
}

} // namespace filter_reference
