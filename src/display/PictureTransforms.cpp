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
#endif

// n bytes copied past the caches where they can be: the turned picture is not read again soon.
void StreamBytes(uint8_t* to, const uint8_t* from, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15;
    if (head < n) {
        std::memcpy(to, from, head);
        for (i = head; i + 16 <= n; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
#endif
    std::memcpy(to + i, from + i, n - i);
}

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
        const size_t tStride = (runMax + 63) / 64 * 64;
        std::vector<uint8_t> tile(size_t(std::min(w, kStrip)) * tStride);
        // A four-byte read of a pixel may pass its row's end only on the last row of the buffer.
        const int wideRows = sStride >= size_t(w) * 3 + 1 ? h : h - 1;
        const int fours = std::max(0, wideRows) / 4 * 4;
#if defined(PIXALTO_X86)
        static const bool ssse3 = __builtin_cpu_supports("ssse3") && CpuLevelAllowed(TCpuLevel::Ssse3);
#endif
        for (int yb = 0; yb < h; yb += kBand) {
            const int ye = std::min(h, yb + kBand);
            // The band's run in a destination row starts at its first (clockwise: last) row's pixel.
            const size_t runStart = size_t(clockwise ? h - ye : yb) * 3;
            const size_t run = size_t(ye - yb) * 3;
            auto columnOf = [&](int y) { return size_t(clockwise ? h - 1 - y : y) * 3 - runStart; };
            const int bandFours = std::max(yb, std::min(ye, fours));
            for (int xs = 0; xs < w; xs += kStrip) {
                const int xe = std::min(w, xs + kStrip);
                auto rowOf = [&](int x) { return tile.data() + size_t(x - xs) * tStride; };
                int y = yb;
                for (; y < bandFours; y += 4) {
                    const uint8_t* s = src + size_t(y) * sStride + size_t(xs) * 3;
#if defined(__SSE2__)
                    // The next strip's part of these rows, fetched while this one is turned.
                    if (xe < w)
                        for (int r = 0; r < 4; ++r)
                            for (size_t at = kStrip * 3; at < 2 * kStrip * 3 + 64; at += 64)
                                _mm_prefetch(reinterpret_cast<const char*>(s + r * sStride + at), _MM_HINT_T0);
#endif
                    int x = xs;
#if defined(PIXALTO_X86)
                    if (ssse3) {
                        x += TurnFourRowsSsse3(s, sStride, std::max(0, std::min(xe, w - 2) - xs),
                                               rowOf(xs) + columnOf(clockwise ? y + 3 : y), ptrdiff_t(tStride),
                                               clockwise);
                        s += size_t(x - xs) * 3;
                    }
#endif
                    for (; x < xe; ++x, s += 3) {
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
                    const uint8_t* s = src + size_t(y) * sStride + size_t(xs) * 3;
                    for (int x = xs; x < xe; ++x, s += 3)
                        std::memcpy(rowOf(x) + columnOf(y), s, 3);
                }
                for (int x = xs; x < xe; ++x)
                    StreamBytes(dst + size_t(clockwise ? x : w - 1 - x) * dStride + runStart, rowOf(x), run);
            }
        }
#if defined(__SSE2__)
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
