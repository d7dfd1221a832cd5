#include "PictureTransforms.h"
#include "platform/graphics/CpuLevel.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__) || defined(__i386__)
#define PIXALTO_X86 1
// Four source rows, four pixels at a time: each of the four destination rows gets its twelve bytes from
// byte shuffles of the four source loads. s is the first pixel of the top row, out the destination of
// that pixel's column, step the distance to the next column's. Returns the pixels done (count rounded
// down to four); the caller leaves two pixels after them in the row for the sixteen-byte loads.
__attribute__((target("ssse3"))) int TurnFourRowsSsse3(const uint8_t* s, size_t sStride, int count,
                                                        uint8_t* out, ptrdiff_t step, bool clockwise)
{
    struct TMasks {
        alignas(16) uint8_t From[2][4][4][16]; // [clockwise][column j][source row r]
        TMasks()
        {
            for (int cw = 0; cw < 2; ++cw)
                for (int j = 0; j < 4; ++j)
                    for (int r = 0; r < 4; ++r)
                        for (int b = 0; b < 16; ++b) {
                            const int k = b / 3; // destination slot
                            const int row = cw ? 3 - k : k;
                            From[cw][j][r][b] = b < 12 && row == r ? uint8_t(3 * j + b % 3) : 0x80;
                        }
        }
    };
    static const TMasks masks;
    __m128i sel[4][4];
    for (int j = 0; j < 4; ++j)
        for (int r = 0; r < 4; ++r)
            sel[j][r] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.From[clockwise][j][r]));
    int x = 0;
    for (; x + 4 <= count; x += 4, s += 12) {
        const __m128i in[4] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + sStride)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * sStride)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * sStride))};
        for (int j = 0; j < 4; ++j) {
            const __m128i v = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(in[0], sel[j][0]), _mm_shuffle_epi8(in[1], sel[j][1])),
                _mm_or_si128(_mm_shuffle_epi8(in[2], sel[j][2]), _mm_shuffle_epi8(in[3], sel[j][3])));
            uint8_t* o = out + ptrdiff_t(x + j) * step;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
            const uint32_t high = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
            std::memcpy(o + 8, &high, 4);
        }
    }
    return x;
}

// Sixteen rows of sixteen pixels at a time, for `blocks` blocks side by side: four rounds of interleaving
// row i with row i + 8, pixel by pixel, turn the rows into the columns. first is the row that comes first
// in the destination, step the distance to the next one; column c of block b goes to out + (16 b + c)
// tile rows. The tile has room for the sixty-four bytes written where forty-eight are the column's.
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline void
InterleaveRows512(const __m512i* from, __m512i* to, __m512i low, __m512i high)
{
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        to[2 * i] = _mm512_permutex2var_epi8(from[i], low, from[i + 8]);
        to[2 * i + 1] = _mm512_permutex2var_epi8(from[i], high, from[i + 8]);
    }
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void TurnBlocks512(const uint8_t* first, ptrdiff_t step,
                                                                          int blocks, uint8_t* out, size_t tStride)
{
    struct TIndexes {
        alignas(64) uint8_t Low[64], High[64];
        TIndexes()
        {
            for (int b = 0; b < 64; ++b) {
                const int e = b / 3, k = b % 3;
                const int from = (e & 1 ? 64 : 0) + (e >> 1) * 3 + k;
                Low[b] = b < 48 ? uint8_t(from) : 0;
                High[b] = b < 48 ? uint8_t(from + 24) : 0;
            }
        }
    };
    static const TIndexes indexes;
    const __m512i low = _mm512_load_si512(indexes.Low), high = _mm512_load_si512(indexes.High);
    constexpr __mmask64 kPixels = (__mmask64(1) << 48) - 1;
    for (int b = 0; b < blocks; ++b, first += 48, out += 16 * tStride) {
        __m512i r[16], n[16];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i)
            r[i] = _mm512_maskz_loadu_epi8(kPixels, first + i * step);
        InterleaveRows512(r, n, low, high);
        InterleaveRows512(n, r, low, high);
        InterleaveRows512(r, n, low, high);
        InterleaveRows512(n, r, low, high);
#pragma GCC unroll 16
        for (int c = 0; c < 16; ++c)
            _mm512_storeu_si512(out + c * tStride, r[c]);
    }
}
#endif

// n bytes copied past the caches where they can be: the turned picture is not read again soon. Only
// whole lines go past them; the partial lines at both ends are written as usual, since a line streamed
// in part costs its memory a read and a write.
template <class TStore>
inline void StreamLines(uint8_t* to, const uint8_t* from, size_t n, TStore storeLine)
{
    size_t i = 0;
    const size_t head = (64 - (reinterpret_cast<uintptr_t>(to) & 63)) & 63;
    if (head < n) {
        std::memcpy(to, from, head);
        for (i = head; i + 64 <= n; i += 64)
            storeLine(to + i, from + i);
    }
    std::memcpy(to + i, from + i, n - i);
}

#if defined(PIXALTO_X86)
__attribute__((target("sse2"))) void StreamBytes128(uint8_t* to, const uint8_t* from, size_t n)
{
    StreamLines(to, from, n, [](uint8_t* t, const uint8_t* f) __attribute__((target("sse2"))) {
        for (int k = 0; k < 64; k += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(t + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + k)));
    });
}

__attribute__((target("avx"))) void StreamBytes256(uint8_t* to, const uint8_t* from, size_t n)
{
    StreamLines(to, from, n, [](uint8_t* t, const uint8_t* f) __attribute__((target("avx"))) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(t), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f)));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(t + 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + 32)));
    });
}

__attribute__((target("avx512f"))) void StreamBytes512(uint8_t* to, const uint8_t* from, size_t n)
{
    StreamLines(to, from, n, [](uint8_t* t, const uint8_t* f) __attribute__((target("avx512f"))) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(t), _mm512_loadu_si512(f));
    });
}
#endif

} // namespace

void NewDrawnImage(TBitmap& bitmap, int width, int height)
{
    if (bitmap.PixelFormat() != pf24bit) {
        bitmap.SetHandle(0); // nothing to convert
        bitmap.SetPixelFormat(pf24bit);
    }
    bitmap.NewImage(width, height);
    if (width <= 0 || height <= 0)
        return;
    const size_t used = size_t(width) * 3, padded = size_t(bitmap.BytesPerScanLine());
    if (padded > used)
        for (int y = 0; y < height; ++y)
            std::memset(bitmap.ScanLine(y) + used, 0xFF, padded - used);
}

void QuarterTurn(TBitmap& picture, bool clockwise)
{
    Make24Bit(picture);
    const int w = picture.Width();
    const int h = picture.Height();
    TBitmap turned;
    NewDrawnImage(turned, h, w);
    if (w > 0 && h > 0) {
        const size_t sStride = size_t(picture.BytesPerScanLine());
        const size_t dStride = size_t(turned.BytesPerScanLine());
        const uint8_t* src = picture.Bits();
        uint8_t* dst = turned.Bits();
        // Blocks of source rows and columns are turned into a tile that stays in the second-level cache,
        // then streamed out a run of each destination row at a time: writing twelve bytes at a time
        // straight into the new picture would fetch each of its lines first. The blocks of one band of
        // rows share their source lines while those are still in the cache.
        constexpr int kStrip = 64;
        constexpr int kBand = 256;
        const size_t runMax = size_t(std::min(h, kBand)) * 3;
        // Each tile row has a line to spare for the sixteen bytes the widest blocks write past their run.
        const size_t tStride = (runMax + 63) / 64 * 64 + 64;
        std::vector<uint8_t> tile(size_t(std::min(w, kStrip)) * tStride);
        // A four-byte read of a pixel may pass its row's end only on the last row of the buffer.
        const int wideRows = sStride >= size_t(w) * 3 + 1 ? h : h - 1;
        const int fours = std::max(0, wideRows) / 4 * 4;
#if defined(PIXALTO_X86)
        static const bool ssse3 = __builtin_cpu_supports("ssse3") && CpuLevelAllowed(TCpuLevel::Ssse3);
        static const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                 __builtin_cpu_supports("avx512vbmi") && CpuLevelAllowed(TCpuLevel::Avx512);
        // The widest stores write a line in one go.
        static const auto streamBytes = vbmi ? StreamBytes512
                                        : __builtin_cpu_supports("avx") && CpuLevelAllowed(TCpuLevel::Avx2)
                                            ? StreamBytes256
                                            : StreamBytes128;
#else
        const auto streamBytes = [](uint8_t* to, const uint8_t* from, size_t n) { std::memcpy(to, from, n); };
#endif
        for (int yb = 0; yb < h; yb += kBand) {
            const int ye = std::min(h, yb + kBand);
            // The band's run in a destination row starts at its first (clockwise: last) row's pixel.
            const size_t runStart = size_t(clockwise ? h - ye : yb) * 3;
            const size_t run = size_t(ye - yb) * 3;
            auto columnOf = [&](int y) { return size_t(clockwise ? h - 1 - y : y) * 3 - runStart; };
            for (int xs = 0; xs < w; xs += kStrip) {
                const int xe = std::min(w, xs + kStrip);
                auto rowOf = [&](int x) { return tile.data() + size_t(x - xs) * tStride; };
                // Rows y0..y1 and columns x0..x1 of the strip into the tile, four rows at a time where
                // they can be, then one.
                auto turnRows = [&](int y0, int y1, int x0, int x1) {
                    int y = y0;
                    for (; y + 4 <= std::min(y1, fours); y += 4) {
                        const uint8_t* s = src + size_t(y) * sStride + size_t(x0) * 3;
#if defined(__SSE2__)
                        // The next strip's part of these rows, fetched while this one is turned.
                        if (xe < w)
                            for (int r = 0; r < 4; ++r)
                                for (size_t at = kStrip * 3; at < 2 * kStrip * 3 + 64; at += 64)
                                    _mm_prefetch(reinterpret_cast<const char*>(s + r * sStride + at), _MM_HINT_T0);
#endif
                        int x = x0;
#if defined(PIXALTO_X86)
                        if (ssse3) {
                            x += TurnFourRowsSsse3(s, sStride, std::max(0, std::min(x1, w - 2) - x0),
                                                   rowOf(x0) + columnOf(clockwise ? y + 3 : y),
                                                   ptrdiff_t(tStride), clockwise);
                            s += size_t(x - x0) * 3;
                        }
#endif
                        for (; x < x1; ++x, s += 3) {
                            const uint32_t a = Pixel(s), b = Pixel(s + sStride), c = Pixel(s + 2 * sStride),
                                           d = Pixel(s + 3 * sStride);
                            // In destination order: d c b a turned clockwise, a b c d the other way.
                            const uint32_t p0 = clockwise ? d : a, p1 = clockwise ? c : b,
                                           p2 = clockwise ? b : c, p3 = clockwise ? a : d;
                            const uint64_t low = p0 | uint64_t(p1) << 24 | uint64_t(p2 & 0xFFFF) << 48;
                            const uint32_t high = (p2 >> 16) | p3 << 8;
                            uint8_t* out = rowOf(x) + columnOf(clockwise ? y + 3 : y);
                            std::memcpy(out, &low, 8);
                            std::memcpy(out + 8, &high, 4);
                        }
                    }
                    for (; y < y1; ++y) {
                        const uint8_t* s = src + size_t(y) * sStride + size_t(x0) * 3;
                        for (int x = x0; x < x1; ++x, s += 3)
                            std::memcpy(rowOf(x) + columnOf(y), s, 3);
                    }
                };
                int y16 = yb, x16 = xs;
#if defined(PIXALTO_X86)
                if (vbmi) {
                    y16 = yb + (ye - yb) / 16 * 16;
                    x16 = xs + (xe - xs) / 16 * 16;
                    // Each block writes sixteen bytes past its columns, over the next block's place: the
                    // blocks go in the destination's order, clockwise from the bottom up.
                    for (int i = 0; i < (y16 - yb) / 16; ++i) {
                        const int y = clockwise ? y16 - 16 * (i + 1) : yb + 16 * i;
                        const uint8_t* top = src + size_t(y) * sStride + size_t(xs) * 3;
                        if (xe < w)
                            for (int r = 0; r < 16; ++r)
                                for (size_t at = kStrip * 3; at < 2 * kStrip * 3 + 64; at += 64)
                                    _mm_prefetch(reinterpret_cast<const char*>(top + r * sStride + at), _MM_HINT_T0);
                        // Clockwise, the block's bottom row comes first in the destination.
                        const uint8_t* first = clockwise ? top + 15 * sStride : top;
                        TurnBlocks512(first, clockwise ? -ptrdiff_t(sStride) : ptrdiff_t(sStride), (x16 - xs) / 16,
                                      rowOf(xs) + columnOf(clockwise ? y + 15 : y), tStride);
                    }
                    if (x16 < xe)
                        turnRows(yb, y16, x16, xe);
                }
#endif
                turnRows(y16, ye, xs, xe);
                for (int x = xs; x < xe; ++x)
                    streamBytes(dst + size_t(clockwise ? x : w - 1 - x) * dStride + runStart, rowOf(x), run);
            }
        }
#if defined(PIXALTO_X86)
        _mm_sfence();
#endif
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
