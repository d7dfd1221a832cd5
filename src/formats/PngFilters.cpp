#include "PngFilters.h"

#include "PngChunks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace {

// The Paeth predictor in a form that compiles to conditional moves: a threshold against the smaller
// and the larger of left and up gives the same choices, ties included, as the distance comparisons.
inline uint8_t Paeth(int a, int b, int c)
{
    const int threshold = c * 3 - (a + b);
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    const int t0 = hi <= threshold ? lo : c;
    return uint8_t(threshold <= lo ? hi : t0);
}

#if defined(__SSE2__)
// Paeth on whole pixels of N bytes, all channels of a pixel at once in 16-bit lanes: the chain of
// dependent predictions then runs once per pixel instead of once per byte.
template <int N>
void PaethPixels(uint8_t* row, const uint8_t* previous, size_t pixels)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    __m128i a = zero, c = zero;
    for (size_t p = 0; p < pixels; ++p, row += N, previous += N) {
        // Gathered by shifts: a 3-byte copy through memory would stall on store forwarding.
        uint32_t upBytes = uint32_t(previous[0]) | (uint32_t(previous[1]) << 8) | (uint32_t(previous[2]) << 16);
        uint32_t rawBytes = uint32_t(row[0]) | (uint32_t(row[1]) << 8) | (uint32_t(row[2]) << 16);
        if constexpr (N == 4) {
            upBytes |= uint32_t(previous[3]) << 24;
            rawBytes |= uint32_t(row[3]) << 24;
        }
        const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(upBytes)), zero);
        const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(rawBytes)), zero);
        const __m128i dbc = _mm_sub_epi16(b, c);
        const __m128i dac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(dbc), pb = abs16(dac), pc = abs16(_mm_add_epi16(dbc, dac));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i notB = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
        const __m128i predicted = _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
        a = _mm_and_si128(_mm_add_epi16(x, predicted), low);
        c = b;
        const uint32_t out = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        row[0] = uint8_t(out);
        row[1] = uint8_t(out >> 8);
        row[2] = uint8_t(out >> 16);
        if constexpr (N == 4)
            row[3] = uint8_t(out >> 24);
    }
}
#endif

// The filters with the left byte carried in registers, one loop per pixel size, so that the chain of
// dependent additions does not go through memory.
template <int N>
void UnfilterFixed(uint8_t filterType, uint8_t* row, const uint8_t* previous, size_t rowBytes)
{
    uint8_t left[N] = {};
    [[maybe_unused]] uint8_t upLeft[N] = {};
    const size_t pixels = rowBytes / N;
    switch (filterType) {
    case 1:
        for (size_t p = 0; p < pixels; ++p, row += N)
#pragma GCC unroll 4
            for (int c = 0; c < N; ++c)
                left[c] = row[c] = uint8_t(row[c] + left[c]);
        break;
    case 3:
        for (size_t p = 0; p < pixels; ++p, row += N, previous += N)
#pragma GCC unroll 4
            for (int c = 0; c < N; ++c)
                left[c] = row[c] = uint8_t(row[c] + ((left[c] + previous[c]) >> 1));
        break;
    case 4:
#if defined(__SSE2__)
        PaethPixels<N>(row, previous, pixels);
#else
        for (size_t p = 0; p < pixels; ++p, row += N, previous += N)
#pragma GCC unroll 4
            for (int c = 0; c < N; ++c) {
                const uint8_t up = previous[c];
                left[c] = row[c] = uint8_t(row[c] + Paeth(left[c], up, upLeft[c]));
                upLeft[c] = up;
            }
#endif
        break;
    default: break;
    }
}

} // namespace

int PngFilterOffsetFor(int colorType, int depth)
{
    int offset = 1;
    switch (colorType) {
    case 0: offset = depth == 16 ? 2 : 1; break;
    case 2: offset = depth * 3 / 8; break;
    case 4: offset = depth / 4; break;
    case 6: offset = depth / 2; break;
    default: offset = 1; break;
    }
    return std::max(offset, 1);
}

int PngFilterOffset(const TChunkIHDR& header)
{
    return PngFilterOffsetFor(header.ColorType, header.BitDepth);
}

void PngUnfilterRow(uint8_t filterType, uint8_t* row, const uint8_t* previous, size_t rowBytes, int offset)
{
    if (filterType == 0 || filterType > 4)
        return;
    if (filterType == 2) {
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + previous[i]);
        return;
    }
    // Rows of whole pixels of 3 or 4 bytes (8-bit RGB and RGBA, the common pictures) take the fast path.
    if (offset == 3 && rowBytes % 3 == 0) {
        UnfilterFixed<3>(filterType, row, previous, rowBytes);
        return;
    }
    if (offset == 4 && rowBytes % 4 == 0) {
        UnfilterFixed<4>(filterType, row, previous, rowBytes);
        return;
    }
    const size_t off = std::min(size_t(offset), rowBytes);
    switch (filterType) {
    case 1:
        for (size_t i = off; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + row[i - off]);
        break;
    case 3:
        for (size_t i = 0; i < off; ++i)
            row[i] = uint8_t(row[i] + (previous[i] >> 1));
        for (size_t i = off; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + ((row[i - off] + previous[i]) >> 1));
        break;
    case 4:
        for (size_t i = 0; i < off; ++i)
            row[i] = uint8_t(row[i] + previous[i]);
        for (size_t i = off; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + Paeth(row[i - off], previous[i], previous[i - off]));
        break;
    default: break;
    }
}

void PngFilterRow(uint8_t filters, const uint8_t* raw, const uint8_t* previous, size_t n, int offset, uint8_t* out)
{
    uint8_t type = 0;
    if (filters & pngfSub)
        type = 1;
    else if (filters & pngfUp)
        type = 2;
    else if (filters & pngfAverage)
        type = 3;
    else if (filters & pngfPaeth)
        type = 4;
    out[0] = type;
    uint8_t* o = out + 1;
    const size_t off = size_t(offset);
    switch (type) {
    case 1:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - (i >= off ? raw[i - off] : 0));
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - previous[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - (((i >= off ? raw[i - off] : 0) + previous[i]) >> 1));
        break;
    case 4:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - Paeth(i >= off ? raw[i - off] : 0, previous[i], i >= off ? previous[i - off] : 0));
        break;
    default: std::memcpy(o, raw, n); break;
    }
}

