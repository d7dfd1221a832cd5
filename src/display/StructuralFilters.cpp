#include "StructuralFilters.h"
#include "platform/graphics/CpuLevel.h"

#include "PictureTransforms.h"


#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PIXALTO_X86 1
#endif

namespace {

void Make24Bit(TBitmap& bitmap)
{
    if (bitmap.PixelFormat() != pf24bit)
        bitmap.SetPixelFormat(pf24bit);
}

// row[i] := (row[i] + 255 - other[i + shift]) div 2 for i in [begin, end). row and other never alias.
void EmbossBytes(uint8_t* row, const uint8_t* other, size_t begin, size_t end, size_t shift)
{
    size_t i = begin;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(char(0xFF));
    const __m128i low = _mm_set1_epi8(1);
    for (; i + 16 <= end; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i + shift)), ones);
        // The rounded-up mean less the lost half gives the mean rounded down.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), mean);
    }
#endif
    for (; i < end; ++i)
        row[i] = uint8_t((row[i] + 255 - other[i + shift]) >> 1);
}

void EmbossRow(uint8_t* row, const uint8_t* other, int width)
{
    const size_t shifted = size_t(std::max(0, width - 3)) * 3;
    EmbossBytes(row, other, 0, shifted, 9);
    EmbossBytes(row, other, shifted, size_t(width) * 3, 0);
}

#if defined(PIXALTO_X86)
// floor((a + b + c + d) / 4) of each byte, without widening: the rounded-up means less their lost halves
// give the means of pairs rounded down, and their rounded-up mean is right unless both pairs lost a half.
__attribute__((target("avx2"))) inline __m256i QuarterSum256(__m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i x1 = _mm256_xor_si256(a, b), x2 = _mm256_xor_si256(c, d);
    const __m256i h1 = _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(x1, one));
    const __m256i h2 = _mm256_sub_epi8(_mm256_avg_epu8(c, d), _mm256_and_si256(x2, one));
    return _mm256_sub_epi8(_mm256_avg_epu8(h1, h2),
                           _mm256_and_si256(_mm256_andnot_si256(_mm256_and_si256(x1, x2), _mm256_xor_si256(h1, h2)), one));
}

// SplitBlurBytes thirty-two bytes at a time, as far as it goes; returns where it stopped.
__attribute__((target("avx2"))) size_t SplitBlurBytesAvx2(uint8_t* row, const uint8_t* u, const uint8_t* v,
                                                           size_t begin, size_t end, size_t dl, size_t dr)
{
    size_t i = begin;
    for (; i + 32 <= end; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i - dl));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i - dl));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i + dr));
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + dr));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), QuarterSum256(a, b, c, e));
    }
    return i;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized" // GCC 12 on the AVX-512 intrinsics' pass-through operand
// The columns x from x0 on whose right pixel falls outside and comes back as W - x, sixteen pixels at a
// time: their left pixel is x - distance and the right ones run backwards. The caller makes sure that
// every column read lies before x0, so that the row may read itself. Returns the pixels done.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) int SplitBlurRightEdge512(
    uint8_t* row, const uint8_t* u, const uint8_t* v, int w, int x0, int distance)
{
    alignas(64) uint8_t back[64] = {};
    for (int k = 0; k < 16; ++k)
        for (int c = 0; c < 3; ++c)
            back[3 * k + c] = uint8_t(3 * (15 - k) + c);
    const __m512i reverse = _mm512_load_si512(back);
    const __mmask64 bytes = (uint64_t(1) << 48) - 1;
    const __m512i one = _mm512_set1_epi8(1);
    int x = x0;
    for (; x + 16 <= w; x += 16) {
        const size_t p = size_t(x - distance) * 3, q = size_t(w - x - 15) * 3;
        const __m512i a = _mm512_maskz_loadu_epi8(bytes, u + p);
        const __m512i b = _mm512_maskz_loadu_epi8(bytes, v + p);
        const __m512i c = _mm512_permutexvar_epi8(reverse, _mm512_maskz_loadu_epi8(bytes, u + q));
        const __m512i d = _mm512_permutexvar_epi8(reverse, _mm512_maskz_loadu_epi8(bytes, v + q));
        const __m512i x1 = _mm512_xor_si512(a, b), x2 = _mm512_xor_si512(c, d);
        const __m512i h1 = _mm512_sub_epi8(_mm512_avg_epu8(a, b), _mm512_and_si512(x1, one));
        const __m512i h2 = _mm512_sub_epi8(_mm512_avg_epu8(c, d), _mm512_and_si512(x2, one));
        const __m512i mean = _mm512_sub_epi8(
            _mm512_avg_epu8(h1, h2),
            _mm512_and_si512(_mm512_andnot_si512(_mm512_and_si512(x1, x2), _mm512_xor_si512(h1, h2)), one));
        _mm512_mask_storeu_epi8(row + size_t(x) * 3, bytes, mean);
    }
    return x - x0;
}
#pragma GCC diagnostic pop
#endif

// A run of a split-blur row: row[i] := (u[i-dl] + v[i-dl] + u[i+dr] + v[i+dr]) >> 2, in order. u or v
// may be the row itself (readsItself) when dl is 0 or at least 16 and dr at least 16: each block then
// reads its left bytes already written and its right ones not yet, as a pixel-by-pixel pass does.
void SplitBlurBytes(uint8_t* row, const uint8_t* u, const uint8_t* v, size_t begin, size_t end, size_t dl,
                    size_t dr, bool readsItself)
{
    size_t i = begin;
#if defined(PIXALTO_X86)
    // Blocks of 32 read their own row only 32 or more bytes away.
    static const bool avx2 = __builtin_cpu_supports("avx2") && CpuLevelAllowed(TCpuLevel::Avx2);
    if (avx2 && (!readsItself || ((dl == 0 || dl >= 32) && dr >= 32)))
        i = SplitBlurBytesAvx2(row, u, v, i, end, dl, dr);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= end; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i - dl));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i - dl));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i + dr));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + dr));
        const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                                         _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(e, zero)));
        const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                                         _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(e, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i),
                         _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2)));
    }
#endif
    for (; i < end; ++i)
        row[i] = uint8_t((u[i - dl] + v[i - dl] + u[i + dr] + v[i + dr]) >> 2);
}

} // namespace

void EmbossPass(TBitmap& bitmap)
{
    Make24Bit(bitmap);
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (w <= 0 || h <= 0)
        return;
    if (h == 1) {
        const std::vector<uint8_t> before(bitmap.ScanLine(0), bitmap.ScanLine(0) + size_t(w) * 3);
        EmbossRow(bitmap.ScanLine(0), before.data(), w);
    } else {
        for (int y = 0; y + 1 < h; ++y)
            EmbossRow(bitmap.ScanLine(y), bitmap.ScanLine(y + 1), w);
        EmbossRow(bitmap.ScanLine(h - 1), bitmap.ScanLine(h - 2), w);
    }
    bitmap.Modified();
}

void MosaicPass(TBitmap& bitmap, int size)
{
    Make24Bit(bitmap);
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (size <= 1 || w <= 0 || h <= 0)
        return;
    const size_t rowBytes = size_t(w) * 3;
    for (int band = 0; band < h; band += size) {
        uint8_t* top = bitmap.ScanLine(band);
        for (int run = 0; run < w; run += size) {
            uint8_t* px = top + size_t(run) * 3;
            const int end = std::min(w, run + size);
            for (uint8_t* p = px + 3; p < top + size_t(end) * 3; p += 3)
                std::memcpy(p, px, 3);
        }
        const int last = std::min(h, band + size);
        for (int y = band + 1; y < last; ++y)
            std::memcpy(bitmap.ScanLine(y), top, rowBytes);
    }
    bitmap.Modified();
}

void SplitBlurPass(TBitmap& bitmap, int distance)
{
    Make24Bit(bitmap);
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    const int a = distance;
    if (a <= 0 || w <= 0 || h <= 0)
        return;
    auto left = [&](int x) { return x - a < 0 ? x : x - a; };
    // W - x is W itself only at x = 0: the last column stands in for it (likewise for rows).
    auto right = [&](int x) { return x + a < w ? x + a : std::min(w - x, w - 1); };
    // Columns whose four pixels are all distance away: [a, w - a).
    const int midBegin = std::min(a, w);
    const int midEnd = std::max(midBegin, w - a);
    for (int y = 0; y < h; ++y) {
        const int u = y - a < 0 ? y : y - a;
        const int v = y + a < h ? y + a : std::min(h - y, h - 1);
        uint8_t* row = bitmap.ScanLine(y);
        const uint8_t* up = bitmap.ScanLine(u);
        const uint8_t* down = bitmap.ScanLine(v);
        auto pixel = [&](int x) {
            const size_t p = size_t(left(x)) * 3, q = size_t(right(x)) * 3, o = size_t(x) * 3;
            for (int c = 0; c < 3; ++c)
                row[o + c] = uint8_t((up[p + c] + down[p + c] + up[q + c] + down[q + c]) >> 2);
        };
        const size_t d = size_t(a) * 3;
        if ((u == y || v == y) && d < 16) {
            // The row reads itself too near: pixel by pixel, in order.
            for (int x = 0; x < w; ++x)
                pixel(x);
            continue;
        }
        // The left columns whose right pixel is still inside read themselves on the left.
        const int leftEnd = std::min(midBegin, std::max(0, w - a));
        const bool readsItself = u == y || v == y;
        SplitBlurBytes(row, up, down, 0, size_t(leftEnd) * 3, 0, d, readsItself);
        for (int x = leftEnd; x < midBegin; ++x)
            pixel(x);
        SplitBlurBytes(row, up, down, size_t(midBegin) * 3, size_t(midEnd) * 3, d, d, readsItself);
        int x = midEnd;
#if defined(PIXALTO_X86)
        // Past w - a the right pixel is w - x; with w > 2a both it and x - a lie before the edge columns.
        static const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                 __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                                 CpuLevelAllowed(TCpuLevel::Avx512);
        if (vbmi && w > 2 * a && midEnd == w - a)
            x += SplitBlurRightEdge512(row, up, down, w, x, a);
#endif
        for (; x < w; ++x)
            pixel(x);
    }
    bitmap.Modified();
}

void BlurPasses(TBitmap& bitmap, int strength)
{
    for (int i = 0; i <= strength; ++i)
        SplitBlurPass(bitmap, 3);
}

namespace {

// Smooths row y alone, left to right: above is final, below and right are still as they were.
void AntiAliasRow(uint8_t* row, const uint8_t* up, const uint8_t* down, int w, std::vector<uint16_t>& sum)
{
    const size_t end = size_t(w - 1) * 3;
    // Above, below and right do not depend on what this row has smoothed yet: summed first.
    size_t i = 3;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= end; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 3));
        const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                                         _mm_unpacklo_epi8(c, zero));
        const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                                         _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum.data() + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum.data() + i + 8), hi);
    }
#endif
    for (; i < end; ++i)
        sum[i] = uint16_t(up[i] + down[i] + row[i + 3]);
    // Left is the pixel just smoothed: three running chains, one per channel.
    unsigned l0 = row[0], l1 = row[1], l2 = row[2];
    for (i = 3; i < end; i += 3) {
        l0 = (sum[i] + l0) >> 2;
        l1 = (sum[i + 1] + l1) >> 2;
        l2 = (sum[i + 2] + l2) >> 2;
        row[i] = uint8_t(l0);
        row[i + 1] = uint8_t(l1);
        row[i + 2] = uint8_t(l2);
    }
}

#if defined(PIXALTO_X86)
#define PIXALTO_AVX2 __attribute__((target("avx2")))

PIXALTO_AVX2 inline __m256i Load256(const uint16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight bytes as eight 32-bit lanes.
PIXALTO_AVX2 inline __m256i Widen8(const uint8_t* p)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Eight smoothed bytes from the fold and the smoothed bytes 24 before them (l, updated), stored at out.
PIXALTO_AVX2 inline __m256i FoldStep(uint8_t* out, const uint16_t* fold, __m256i l)
{
    const __m256i f = _mm256_add_epi32(
        _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fold))), 8),
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fold - 12))));
    l = _mm256_srli_epi32(_mm256_add_epi32(f, l), 16);
    // The low byte of each lane, in order.
    const __m256i low = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(l, low), _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    return l;
}

// The same row in closed form. With s the sum of above, below and right, each smoothed value is
// l(x) = (s(x) + l(x - 1)) >> 2, and since floor((a + floor(b / 4)) / 4) = floor((4a + b) / 16), eight
// steps fold into one: l(x) = (F(x) + l(x - 8)) >> 16 with F(x) = sum over j < 8 of 4^(7 - j) s(x - j).
// F needs no smoothed value, so it is summed for the whole row first; the chain then links bytes
// 24 apart, three registers of eight, each updated in place. The first eight pixels and the tail
// follow the plain chain.
// Sums of above, below and right from done up to limit (to the end when limit is the end); returns how
// far it got.
PIXALTO_AVX2 size_t SumRow(const uint8_t* row, const uint8_t* up, const uint8_t* down, uint16_t* sum, size_t done,
                           size_t limit, size_t end)
{
    size_t i = done;
    for (; i + 16 <= limit; i += 16) {
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(down + i)));
        const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 3)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + i), _mm256_add_epi16(_mm256_add_epi16(a, b), c));
    }
    if (limit == end)
        for (; i < end; ++i)
            sum[i] = uint16_t(up[i] + down[i] + row[i + 3]);
    return i;
}

// Four steps of the fold in 16 bits (at most 85 * 765 = 65025), likewise.
PIXALTO_AVX2 size_t FoldRow(const uint16_t* sum, uint16_t* fold, size_t done, size_t limit, size_t end)
{
    size_t i = done;
    for (; i + 16 <= limit; i += 16) {
        const __m256i v = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_slli_epi16(Load256(sum + i), 6), _mm256_slli_epi16(Load256(sum + i - 3), 4)),
            _mm256_add_epi16(_mm256_slli_epi16(Load256(sum + i - 6), 2), Load256(sum + i - 9)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(fold + i), v);
    }
    if (limit == end)
        for (; i < end; ++i)
            fold[i] = uint16_t((sum[i] << 6) + (sum[i - 3] << 4) + (sum[i - 6] << 2) + sum[i - 9]);
    return i;
}

PIXALTO_AVX2 void AntiAliasRowAvx2(uint8_t* row, const uint8_t* up, const uint8_t* down, int w, uint16_t* sum,
                                   uint16_t* fold)
{
    const size_t end = size_t(w - 1) * 3;
    // Sums and folds are made a chunk ahead of the chain, each read while still in the first-level cache;
    // a sum reads the right pixel before the chain reaches it.
    constexpr size_t kChunk = 960;
    size_t summed = 3, folded = 12;
    auto prepare = [&](size_t limit) {
        limit = std::min(limit, end);
        summed = SumRow(row, up, down, sum, summed, limit, end);
        folded = FoldRow(sum, fold, std::max<size_t>(folded, 12), std::min(limit, summed), end);
    };
    prepare(27 + kChunk);
    // The first eight pixels one by one.
    size_t i = 3;
    for (; i < std::min<size_t>(end, 27); ++i)
        row[i] = uint8_t((sum[i] + row[i - 3]) >> 2);
    if (i + 24 <= end) {
        __m256i l0 = Widen8(row + 3), l1 = Widen8(row + 11), l2 = Widen8(row + 19);
        for (;;) {
            for (; i + 24 <= folded; i += 24) {
                l0 = FoldStep(row + i, fold + i, l0);
                l1 = FoldStep(row + i + 8, fold + i + 8, l1);
                l2 = FoldStep(row + i + 16, fold + i + 16, l2);
            }
            if (folded >= end)
                break;
            prepare(i + kChunk);
        }
    }
    prepare(end);
    for (; i < end; ++i)
        row[i] = uint8_t((sum[i] + row[i - 3]) >> 2);
}

#define PIXALTO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
// GCC 12 takes the undefined pass-through operand of the AVX-512 intrinsics for an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The AVX-512 forms of SumRow and FoldRow: thirty-two lanes a step.
PIXALTO_AVX512 size_t SumRow512(const uint8_t* row, const uint8_t* up, const uint8_t* down, uint16_t* sum,
                                size_t done, size_t limit, size_t end)
{
    size_t i = done;
    for (; i + 32 <= limit; i += 32) {
        const __m512i a = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + i)));
        const __m512i b = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(down + i)));
        const __m512i c = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i + 3)));
        _mm512_storeu_si512(sum + i, _mm512_add_epi16(_mm512_add_epi16(a, b), c));
    }
    return SumRow(row, up, down, sum, i, limit, end);
}

PIXALTO_AVX512 size_t FoldRow512(const uint16_t* sum, uint16_t* fold, size_t done, size_t limit, size_t end)
{
    size_t i = done;
    for (; i + 32 <= limit; i += 32) {
        const __m512i v = _mm512_add_epi16(
            _mm512_add_epi16(_mm512_slli_epi16(_mm512_loadu_si512(sum + i), 6),
                             _mm512_slli_epi16(_mm512_loadu_si512(sum + i - 3), 4)),
            _mm512_add_epi16(_mm512_slli_epi16(_mm512_loadu_si512(sum + i - 6), 2), _mm512_loadu_si512(sum + i - 9)));
        _mm512_storeu_si512(fold + i, v);
    }
    return FoldRow(sum, fold, i, limit, end);
}

// AntiAliasRowAvx2 with each group of 24 bytes in one register of sixteen lanes and one of eight.
PIXALTO_AVX512 void AntiAliasRowAvx512(uint8_t* row, const uint8_t* up, const uint8_t* down, int w, uint16_t* sum,
                                       uint16_t* fold)
{
    const size_t end = size_t(w - 1) * 3;
    constexpr size_t kChunk = 960;
    size_t summed = 3, folded = 12;
    auto prepare = [&](size_t limit) {
        limit = std::min(limit, end);
        summed = SumRow512(row, up, down, sum, summed, limit, end);
        folded = FoldRow512(sum, fold, std::max<size_t>(folded, 12), std::min(limit, summed), end);
    };
    prepare(27 + kChunk);
    size_t i = 3;
    for (; i < std::min<size_t>(end, 27); ++i)
        row[i] = uint8_t((sum[i] + row[i - 3]) >> 2);
    if (i + 24 <= end) {
        __m512i wide = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3)));
        __m256i narrow = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 19)));
        for (;;) {
            for (; i + 24 <= folded; i += 24) {
                const __m512i f = _mm512_add_epi32(
                    _mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(fold + i))), 8),
                    _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(fold + i - 12))));
                wide = _mm512_srli_epi32(_mm512_add_epi32(f, wide), 16);
                const __m256i g = _mm256_add_epi32(
                    _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fold + i + 16))), 8),
                    _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fold + i + 4))));
                narrow = _mm256_srli_epi32(_mm256_add_epi32(g, narrow), 16);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm512_cvtepi32_epi8(wide));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i + 16), _mm256_cvtepi32_epi8(narrow));
            }
            if (folded >= end)
                break;
            prepare(i + kChunk);
        }
    }
    prepare(end);
    for (; i < end; ++i)
        row[i] = uint8_t((sum[i] + row[i - 3]) >> 2);
}
#pragma GCC diagnostic pop
#endif

} // namespace

void AntiAliasPass(TBitmap& bitmap)
{
    Make24Bit(bitmap);
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (w < 3 || h < 3)
        return;
    std::vector<uint16_t> sum(size_t(w) * 3);
#if defined(PIXALTO_X86)
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vl") && CpuLevelAllowed(TCpuLevel::Avx512);
    static const bool avx2 = __builtin_cpu_supports("avx2") && CpuLevelAllowed(TCpuLevel::Avx2);
    if (avx2) {
        std::vector<uint16_t> fold(size_t(w) * 3);
        for (int y = 1; y + 1 < h; ++y)
            (avx512 ? AntiAliasRowAvx512 : AntiAliasRowAvx2)(bitmap.ScanLine(y), bitmap.ScanLine(y - 1), bitmap.ScanLine(y + 1), w, sum.data(),
                             fold.data());
        bitmap.Modified();
        return;
    }
#endif
    for (int y = 1; y + 1 < h; ++y)
        AntiAliasRow(bitmap.ScanLine(y), bitmap.ScanLine(y - 1), bitmap.ScanLine(y + 1), w, sum);
    bitmap.Modified();
}

namespace {

// The 8-bit conversion maps each channel to its level on its own (3 bits of red, 3 of green, 2 of blue):
// its three tables, read from the platform's own conversion of one ramp per channel.
struct TIndexTables {
    alignas(64) uint8_t Red[256];
    alignas(64) uint8_t Green[256];
    alignas(64) uint8_t Blue[256];
    TIndexTables()
    {
        TBitmap ramp;
        ramp.SetPixelFormat(pf24bit);
        ramp.SetSize(256, 3);
        for (int c = 0; c < 3; ++c) {
            uint8_t* row = ramp.ScanLine(c);
            std::memset(row, 0, 256 * 3);
            for (int i = 0; i < 256; ++i)
                row[3 * i + (2 - c)] = uint8_t(i); // red, green, blue ramps (bytes are blue, green, red)
        }
        ramp.SetPixelFormat(pf8bit);
        // The other two channels are 0 on each ramp, whose level is index bits 0.
        std::memcpy(Red, ramp.ScanLine(0), 256);
        std::memcpy(Green, ramp.ScanLine(1), 256);
        std::memcpy(Blue, ramp.ScanLine(2), 256);
    }
};

// The index row of a picture row, and the same sixty-four pixels at a time (below).
void IndexRow(const uint8_t* p, uint8_t* out, int w, const TIndexTables& tables)
{
    for (int x = 0; x < w; ++x, p += 3)
        out[x] = uint8_t(tables.Red[p[2]] | tables.Green[p[1]] | tables.Blue[p[0]]);
}
void IndexRow512(const uint8_t* p, uint8_t* out, int w, const TIndexTables& tables);

// The rows of the 256-colour copy, made as the sweeps reach them: they look one row up or down at most,
// so three are kept.
class TIndexRows {
public:
    TIndexRows(const TBitmap& bitmap, bool vector)
        : FBitmap(bitmap), FW(bitmap.Width()), FVector(vector), FRows(3 * size_t(FW))
    {
    }
    const uint8_t* Row(int y)
    {
        const int slot = y % 3;
        uint8_t* row = FRows.data() + size_t(slot) * size_t(FW);
        if (FHeld[slot] != y) {
            (FVector ? IndexRow512 : IndexRow)(FBitmap.ScanLine(y), row, FW, FTables);
            FHeld[slot] = y;
        }
        return row;
    }

private:
    static const TIndexTables FTables;
    const TBitmap& FBitmap;
    int FW;
    bool FVector;
    std::vector<uint8_t> FRows;
    int FHeld[3] = {-1, -1, -1};
};

const TIndexTables TIndexRows::FTables;

// Once the reference index R is known, what the sweeps mark does not depend on their order: marks only
// clear pixels and the indexes never change. A pixel of the reference colour is never marked; any other
// is marked when one of the tests that the sweeps make marks it:
//  forward, at (x, y) for y < H - 1 and x < max(W - 2, 1): itself when its right or lower neighbour
//  differs; its right or lower neighbour when it has the reference colour and they differ;
//  backward (second iteration on), at (x, y) for y >= 1 and x >= 2: itself when its left or upper
//  neighbour differs; its left or upper neighbour when it has the reference colour and they differ.
// R is the first differing neighbour the sweeps meet.
struct TTraceMap {
    TIndexRows& Rows;
    int W, H;
    int Reference;
    bool Backward;

    const uint8_t* Row(int y) const { return Rows.Row(y); }
    bool Forward(int x, int y) const { return y >= 0 && y <= H - 2 && x >= 0 && x < std::max(W - 2, 1); }
    bool Back(int x, int y) const { return y >= 1 && y <= H - 1 && x >= 2 && x <= W - 1; }
    bool Marked(int x, int y) const
    {
        const int c = Row(y)[x];
        if (c == Reference)
            return false;
        auto differs = [&](int nx, int ny) { return Row(ny)[nx] != c; };
        auto reference = [&](int nx, int ny) { return Row(ny)[nx] == Reference; };
        if (Forward(x, y) && (differs(x + 1, y) || differs(x, y + 1)))
            return true;
        if ((Forward(x - 1, y) && reference(x - 1, y)) || (Forward(x, y - 1) && reference(x, y - 1)))
            return true;
        if (!Backward)
            return false;
        if (Back(x, y) && (differs(x - 1, y) || differs(x, y - 1)))
            return true;
        return (Back(x + 1, y) && reference(x + 1, y)) || (Back(x, y + 1) && reference(x, y + 1));
    }
};

// A bit per index of the sixteen from a: set where it equals both the index at b and the one at c.
inline unsigned Same16(const uint8_t* a, const uint8_t* b, const uint8_t* c)
{
#if defined(__SSE2__)
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))),
                                       _mm_cmpeq_epi8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c))));
    return unsigned(_mm_movemask_epi8(same));
#else
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i)
        mask |= unsigned(a[i] == b[i] && a[i] == c[i]) << i;
    return mask;
#endif
}

// The first differing neighbour of the forward sweep, else (backward: with two iterations) of the
// backward sweep; -1 when there is none. Runs without a border are passed sixteen pixels at a time.
int FindReference(TIndexRows& rows, int w, int h, bool backward)
{
    const int fx = std::max(w - 2, 1);
    for (int y = 0; y + 1 < h; ++y) {
        const uint8_t* here = rows.Row(y);
        const uint8_t* below = rows.Row(y + 1);
        int x = 0;
        for (; x + 16 < fx; x += 16) {
            const unsigned same = Same16(here + x, here + x + 1, below + x);
            if (same != 0xFFFF) {
                x += std::countr_one(same);
                break;
            }
        }
        for (; x < fx; ++x) {
            if (here[x + 1] != here[x])
                return here[x + 1];
            if (below[x] != here[x])
                return below[x];
        }
    }
    if (!backward)
        return -1;
    for (int y = h - 1; y >= 1; --y) {
        const uint8_t* here = rows.Row(y);
        const uint8_t* above = rows.Row(y - 1);
        // The last pixel of the row with a border, in the sweep's order.
        int x = w - 1;
        for (; x - 15 >= 2; x -= 16) {
            // Bit 15 is x itself, bit 0 is x - 15.
            const unsigned same = Same16(here + x - 15, here + x - 16, above + x - 15);
            if (same != 0xFFFF) {
                x -= std::countl_one(same << 16);
                break;
            }
        }
        for (; x >= 2; --x)
            if (here[x - 1] != here[x] || above[x] != here[x])
                return here[x - 1] != here[x] ? here[x - 1] : above[x];
    }
    return -1;
}

// Marks row y from x0 to x1 pixel by pixel.
void MarkPixels(const TTraceMap& map, uint8_t* row, int y, int x0, int x1)
{
    for (int x = std::max(x0, 0); x < x1; ++x)
        if (map.Marked(x, y))
            std::memset(row + size_t(x) * 3, 0, 3);
}

// Marks row y; the pixels whose four neighbours all share their index are never marked and are passed
// sixteen at a time.
void MarkRow(const TTraceMap& map, uint8_t* row, int y)
{
    const int w = map.W;
    int x = 2;
    MarkPixels(map, row, y, 0, std::min(2, w));
#if defined(__SSE2__)
    if (y >= 1 && y + 1 < map.H) {
        const uint8_t* here = map.Row(y);
        const uint8_t* above = map.Row(y - 1);
        const uint8_t* below = map.Row(y + 1);
        for (; x + 17 <= w; x += 16) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here + x));
            auto same = [&](const uint8_t* p) {
                return _mm_cmpeq_epi8(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            };
            const __m128i all = _mm_and_si128(_mm_and_si128(same(here + x - 1), same(here + x + 1)),
                                              _mm_and_si128(same(above + x), same(below + x)));
            if (_mm_movemask_epi8(all) != 0xFFFF)
                MarkPixels(map, row, y, x, x + 16);
        }
    }
#endif
    MarkPixels(map, row, y, x, w);
}

#if defined(PIXALTO_X86)
#define PIXALTO_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Byte k of the three registers from which channel c of pixel p (0..63) comes: 3p + c.
PIXALTO_AVX512VBMI inline __m512i ChannelBytes(int c)
{
    alignas(64) uint8_t at[64];
    for (int p = 0; p < 64; ++p)
        at[p] = uint8_t(3 * p + c);
    return _mm512_load_si512(at);
}

// table[v] for each byte v, from four registers holding the 256 entries.
PIXALTO_AVX512VBMI inline __m512i Lookup(__m512i v, const __m512i* table)
{
    const __m512i low = _mm512_permutex2var_epi8(table[0], v, table[1]);
    const __m512i high = _mm512_permutex2var_epi8(table[2], v, table[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

PIXALTO_AVX512VBMI void IndexRow512(const uint8_t* p, uint8_t* out, int w, const TIndexTables& tables)
{
    __m512i lut[3][4];
    const uint8_t* from[3] = {tables.Blue, tables.Green, tables.Red};
    __m512i pick[3];
    __mmask64 third[3];
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k)
            lut[c][k] = _mm512_load_si512(from[c] + 64 * k);
        pick[c] = ChannelBytes(c);
        // Pixels whose channel c lies in the third register.
        third[c] = _cvtu64_mask64(~uint64_t(0) << ((128 - c + 2) / 3));
    }
    int x = 0;
    for (; x + 64 <= w; x += 64, p += 192) {
        const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64), d = _mm512_loadu_si512(p + 128);
        __m512i index = _mm512_setzero_si512();
        for (int c = 0; c < 3; ++c) {
            __m512i v = _mm512_permutex2var_epi8(a, pick[c], b);
            v = _mm512_mask_permutexvar_epi8(v, third[c], pick[c], d);
            index = _mm512_or_si512(index, Lookup(v, lut[c]));
        }
        _mm512_storeu_si512(out + x, index);
    }
    IndexRow(p, out + x, w - x, tables);
}

// MarkRow sixty-four pixels at a time where every test applies to every pixel (x from 2 to W - 3); the
// marked bytes are cleared with masked stores.
PIXALTO_AVX512VBMI void MarkRow512(const TTraceMap& map, uint8_t* row, int y)
{
    const int w = map.W;
    MarkPixels(map, row, y, 0, std::min(2, w));
    int x = 2;
    // Missing rows are read as the row itself; their tests are off.
    const uint8_t* above = map.Row(y >= 1 ? y - 1 : y);
    const uint8_t* here = map.Row(y);
    const uint8_t* below = map.Row(y + 1 < map.H ? y + 1 : y);
    const __mmask64 notLast = y + 1 < map.H ? ~__mmask64(0) : 0; // forward tests here, backward from below
    const __mmask64 notFirst = y >= 1 ? ~__mmask64(0) : 0;      // backward tests here, forward from above
    const __mmask64 back = map.Backward ? ~__mmask64(0) : 0;
    const __m512i reference = _mm512_set1_epi8(char(map.Reference));
    const __m512i zero = _mm512_setzero_si512();
    alignas(64) uint8_t third[3][64];
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 64; ++j)
            third[k][j] = uint8_t((64 * k + j) / 3);
    const __m512i pixelOf[3] = {_mm512_load_si512(third[0]), _mm512_load_si512(third[1]), _mm512_load_si512(third[2])};
    const int bodyEnd = w - 2;
    if (bodyEnd - x >= 64) {
        for (int at = x;; at += 64) {
            // The last block ends with the body, over pixels already marked or not: marks repeat.
            at = std::min(at, bodyEnd - 64);
            const __m512i c = _mm512_loadu_si512(here + at);
            const __m512i r = _mm512_loadu_si512(here + at + 1);
            const __m512i l = _mm512_loadu_si512(here + at - 1);
            const __m512i u = _mm512_loadu_si512(above + at);
            const __m512i d = _mm512_loadu_si512(below + at);
            const __mmask64 ownIsReference = _mm512_cmpeq_epi8_mask(c, reference);
            const __mmask64 fwd = notLast & (_mm512_cmpneq_epi8_mask(r, c) | _mm512_cmpneq_epi8_mask(d, c) |
                                             _mm512_cmpeq_epi8_mask(l, reference));
            const __mmask64 fromAbove = notFirst & _mm512_cmpeq_epi8_mask(u, reference);
            const __mmask64 bwd =
                back & ((notFirst & (_mm512_cmpneq_epi8_mask(l, c) | _mm512_cmpneq_epi8_mask(u, c) |
                                     _mm512_cmpeq_epi8_mask(r, reference))) |
                        (notLast & _mm512_cmpeq_epi8_mask(d, reference)));
            const __mmask64 marked = ~ownIsReference & (fwd | fromAbove | bwd);
            if (marked != 0) {
                const __m512i bytes = _mm512_movm_epi8(marked);
                uint8_t* out = row + size_t(at) * 3;
                for (int k = 0; k < 3; ++k)
                    _mm512_mask_storeu_epi8(out + 64 * k,
                                            _mm512_movepi8_mask(_mm512_permutexvar_epi8(pixelOf[k], bytes)), zero);
            }
            if (at + 64 >= bodyEnd)
                break;
        }
        x = bodyEnd;
    }
    MarkPixels(map, row, y, x, w);
}
#pragma GCC diagnostic pop
#endif

} // namespace

void TracePass(TBitmap& bitmap, int iterations)
{
    Make24Bit(bitmap);
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (w < 2 || h < 2 || iterations <= 0)
        return;
#if defined(PIXALTO_X86)
    static const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi") && CpuLevelAllowed(TCpuLevel::Avx512);
#else
    constexpr bool vbmi = false;
#endif
    // The 256-colour copy is read through a constant view, each row before it is marked: a picture
    // without borders is never written, nor copied.
    const TBitmap& source = bitmap;
    TIndexRows rows(source, vbmi);
    // Iterations past the second mark the same pixels again.
    const bool backward = iterations >= 2;
    const int reference = FindReference(rows, w, h, backward);
    if (reference < 0)
        return;
    const TTraceMap map{rows, w, h, reference, backward};
    for (int y = 0; y < h; ++y) {
        // The index rows round y are made before the row is marked.
        map.Row(y + 1 < h ? y + 1 : y);
#if defined(PIXALTO_X86)
        if (vbmi) {
            MarkRow512(map, bitmap.ScanLine(y), y);
            continue;
        }
#endif
        MarkRow(map, bitmap.ScanLine(y), y);
    }
    bitmap.Modified();
}

#if defined(__SSE2__)
namespace {

// A pixel read as four bytes: the fourth is the next pixel's or padding, and is not used.
inline __m128i Load4(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(int(v));
}

} // namespace
#endif

namespace {

struct TColumn {
    uint32_t Left, Right, Z;
};

// Destination pixels x0 to x1 of a row, one at a time.
void ResamplePixels(const uint8_t* upper, const uint8_t* lower, const TColumn* columns, int x0, int x1, uint32_t z2,
                    uint8_t* out, bool fourByteReads)
{
    const uint32_t iz2 = 32768 - z2;
    out += size_t(x0) * 3;
    for (int x = x0; x < x1; ++x, out += 3) {
        const TColumn& col = columns[size_t(x)];
        const uint32_t z = col.Z;
        const uint32_t w2 = (z * iz2) >> 15;
        const uint32_t w1 = iz2 - w2;
        const uint32_t w4 = (z * z2) >> 15;
        const uint32_t w3 = z2 - w4;
        const uint8_t* a = upper + col.Left;
        const uint8_t* b = upper + col.Right;
        const uint8_t* c = lower + col.Left;
        const uint8_t* e = lower + col.Right;
#if defined(__SSE2__)
        // Pairs of 16-bit products summed in one step; w1 alone can reach 32768, past a signed
        // 16-bit weight, and then the pixel is a itself, left to the plain formula.
        if (w1 < 32768 && fourByteReads) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i ab = _mm_unpacklo_epi8(_mm_unpacklo_epi8(Load4(a), Load4(b)), zero);
            const __m128i ce = _mm_unpacklo_epi8(_mm_unpacklo_epi8(Load4(c), Load4(e)), zero);
            const __m128i sum = _mm_add_epi32(_mm_madd_epi16(ab, _mm_set1_epi32(int(w1 | w2 << 16))),
                                              _mm_madd_epi16(ce, _mm_set1_epi32(int(w3 | w4 << 16))));
            __m128i v = _mm_srli_epi32(sum, 15);
            v = _mm_packs_epi32(v, v);
            const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
            std::memcpy(out, &bytes, 3);
            continue;
        }
#endif
        for (int k = 0; k < 3; ++k)
            out[k] = uint8_t((a[k] * w1 + b[k] * w2 + c[k] * w3 + e[k] * w4) >> 15);
    }
}

#if defined(PIXALTO_X86)
#define PIXALTO_VBMI_VL __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight destination pixels whose sources lie within 32 bytes of the row (a scale of at most one source
// pixel a destination pixel): per channel, one byte shuffle of that window gives the 16-bit pairs (a, b)
// of the eight pixels, weighted by one multiply-add against the eight pixels' weight pairs.
struct TResampleGroups {
    std::vector<uint32_t> Base;       // first byte of each group's window
    std::vector<uint8_t> Pick;        // per group, per channel, 32 window indexes
    std::vector<uint16_t> Z;          // the column fractions
    int Count = 0;                    // the groups that fit
};

TResampleGroups MakeResampleGroups(const std::vector<TColumn>& columns, int sw)
{
    TResampleGroups groups;
    const int dw = int(columns.size());
    groups.Z.resize(size_t(dw) + 16);
    for (int x = 0; x < dw; ++x)
        groups.Z[size_t(x)] = uint16_t(columns[size_t(x)].Z);
    for (int x0 = 0; x0 + 8 <= dw; x0 += 8) {
        const uint32_t base = columns[size_t(x0)].Left;
        // The window is read whole, inside the row's own pixels.
        if (base + 32 > uint32_t(sw) * 3 || columns[size_t(x0) + 7].Right + 3 - base > 32)
            break;
        groups.Base.push_back(base);
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 8; ++j) {
                const TColumn& col = columns[size_t(x0 + j)];
                const uint8_t pick[4] = {uint8_t(col.Left - base + c), 0, uint8_t(col.Right - base + c), 0};
                groups.Pick.insert(groups.Pick.end(), pick, pick + 4);
            }
        ++groups.Count;
    }
    return groups;
}

// The weight pairs (w1, w2) and (w3, w4) of the first count columns of a row; with plusA (a row on a source
// row, z2 = 0) w1 less one, which stays within a signed 16-bit weight, and a is added back.
PIXALTO_VBMI_VL void ResampleWeights(const uint16_t* z, int count, uint32_t z2, bool plusA, uint32_t* ab,
                                     uint32_t* ce)
{
    const uint32_t iz2 = 32768 - z2;
    // (z * iz2) >> 15 = high half of z * 2 iz2 where iz2 < 32768; z itself when iz2 is 32768.
    const __m256i twiceIz2 = _mm256_set1_epi16(short(uint16_t(2 * iz2)));
    const __m256i twiceZ2 = _mm256_set1_epi16(short(uint16_t(2 * z2)));
    const __m256i first = _mm256_set1_epi16(short(uint16_t(iz2 - (plusA ? 1 : 0))));
    const __m256i second = _mm256_set1_epi16(short(uint16_t(z2)));
    for (int x = 0; x < count; x += 16) {
        const __m256i zz = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(z + x));
        const __m256i w2 = plusA ? zz : _mm256_mulhi_epu16(zz, twiceIz2);
        const __m256i w4 = _mm256_mulhi_epu16(zz, twiceZ2);
        const __m256i w1 = _mm256_sub_epi16(first, w2);
        const __m256i w3 = _mm256_sub_epi16(second, w4);
        const __m256i abLow = _mm256_unpacklo_epi16(w1, w2), abHigh = _mm256_unpackhi_epi16(w1, w2);
        const __m256i ceLow = _mm256_unpacklo_epi16(w3, w4), ceHigh = _mm256_unpackhi_epi16(w3, w4);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ab + x), _mm256_permute2x128_si256(abLow, abHigh, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ab + x + 8), _mm256_permute2x128_si256(abLow, abHigh, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ce + x), _mm256_permute2x128_si256(ceLow, ceHigh, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ce + x + 8), _mm256_permute2x128_si256(ceLow, ceHigh, 0x31));
    }
}

template <bool PlusA>
PIXALTO_VBMI_VL void ResampleGroupsRow(const uint8_t* upper, const uint8_t* lower, const TResampleGroups& groups,
                                       const uint32_t* ab, const uint32_t* ce, uint8_t* out)
{
    // Bytes 4j and 4j + 2 of each pick are pixel bytes, the others zero: the pairs come out 16-bit.
    const __mmask32 pairs = 0x55555555u;
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    // Channel c of pixel p sits at byte 4c + p of the packed pixels (p < 4), 16 + 4c + p - 4 (p >= 4).
    alignas(32) uint8_t order[32] = {};
    for (int p = 0; p < 8; ++p)
        for (int c = 0; c < 3; ++c)
            order[3 * p + c] = uint8_t(p < 4 ? 4 * c + p : 16 + 4 * c + p - 4);
    const __m256i interleave = _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
    const int count = groups.Count;
    const uint32_t* base = groups.Base.data();
    const uint8_t* pick = groups.Pick.data();
    for (int g = 0; g < count; ++g, out += 24, pick += 96) {
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + base[g]));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + base[g]));
        const __m256i wab = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ab + 8 * g));
        const __m256i wce = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ce + 8 * g));
        __m256i channel[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick + 32 * c));
            const __m256i top = _mm256_maskz_permutexvar_epi8(pairs, at, u);
            const __m256i bottom = _mm256_maskz_permutexvar_epi8(pairs, at, d);
            __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(top, wab), _mm256_madd_epi16(bottom, wce));
            if constexpr (PlusA)
                sum = _mm256_add_epi32(sum, _mm256_and_si256(top, low));
            channel[c] = _mm256_srli_epi32(sum, 15);
        }
        const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(channel[0], channel[1]),
                                                   _mm256_packus_epi32(channel[2], channel[2]));
        // Eight bytes too many, written again by the next group or the pixels after the groups; the
        // last group of a row may end the row.
        const __m256i bytes = _mm256_permutexvar_epi8(interleave, packed);
        if (g + 1 < count)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        else
            _mm256_mask_storeu_epi8(out, 0x00FFFFFFu, bytes);
    }
}
#pragma GCC diagnostic pop
#endif

} // namespace

void ResampleBilinear(const TBitmap& source, TBitmap& dest)
{
    const int sw = source.Width(), sh = source.Height();
    const int dw = dest.Width(), dh = dest.Height();
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    // 64 bits where the steps and positions could pass 2^32 on very wide pictures; the same values
    // as 32 bits wherever those do not overflow.
    const uint64_t xstep = (uint64_t(sw - 1) * 32768) / uint64_t(dw);
    const uint64_t ystep = (uint64_t(sh - 1) * 32768) / uint64_t(dh);
    std::vector<TColumn> columns(static_cast<size_t>(dw));
    uint64_t xp = 0;
    for (int x = 0; x < dw; ++x, xp += xstep) {
        const uint32_t t = uint32_t(std::min<uint64_t>(xp >> 15, uint64_t(sw - 1)));
        columns[size_t(x)] = {t * 3, std::min<uint32_t>(t + 1, uint32_t(sw - 1)) * 3, uint32_t(xp & 32767)};
    }
    const bool padded = size_t(source.BytesPerScanLine()) > size_t(sw) * 3;
#if defined(PIXALTO_X86)
    static const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                             CpuLevelAllowed(TCpuLevel::Avx512);
    // Enlarging or keeping the size: a destination pixel moves at most one source pixel on.
    const TResampleGroups groups =
        vbmi && sw >= 2 && xstep <= 32768 ? MakeResampleGroups(columns, sw) : TResampleGroups();
    std::vector<uint32_t> ab(size_t(groups.Count) * 8 + 16), ce(ab.size());
#endif
    uint64_t yp = 0;
    for (int y = 0; y < dh; ++y, yp += ystep) {
        const int top = int(std::min<uint64_t>(yp >> 15, uint64_t(sh - 1)));
        const uint8_t* upper = source.ScanLine(top);
        const uint8_t* lower = source.ScanLine(std::min(top + 1, sh - 1));
        const uint32_t z2 = uint32_t(yp & 32767);
        uint8_t* out = dest.ScanLine(y);
        int x = 0;
#if defined(PIXALTO_X86)
        if (groups.Count > 0) {
            ResampleWeights(groups.Z.data(), groups.Count * 8, z2, z2 == 0, ab.data(), ce.data());
            (z2 == 0 ? ResampleGroupsRow<true> : ResampleGroupsRow<false>)(upper, lower, groups, ab.data(), ce.data(),
                                                                           out);
            x = groups.Count * 8;
        }
#endif
        // The last pixel of the buffer has no fourth byte after it unless the rows are padded.
        const bool fourByteReads = padded || std::min(top + 1, sh - 1) < sh - 1;
        ResamplePixels(upper, lower, columns.data(), x, dw, z2, out, fourByteReads);
    }
    dest.Modified();
}

int TileCount(int width, int height, int count)
{
    if (count <= 0)
        return 0;
    const int th = std::max(10, height / count);
    const int tw = std::max(10, width / count);
    if (th == 10 && tw == 10)
        return std::max(width, height) / 10;
    return count;
}

void TilePass(const TBitmap& source, TBitmap& result, int count)
{
    Make24Bit(result);
    const int w = result.Width();
    const int h = result.Height();
    if (count <= 0 || w <= 0 || h <= 0)
        return;
    const int th = std::max(10, h / count);
    const int tw = std::max(10, w / count);
    // The tiles cover every pixel: the result gets a new image instead of a copy of the old one, the
    // source kept aside (it may be the result itself).
    TBitmap from;
    from.Assign(source);
    NewDrawnImage(result, w, h);
    if (tw == w && th == h) {
        // A single tile of the picture's own size.
        ResampleBilinear(from, result);
        return;
    }
    TBitmap tile;
    NewDrawnImage(tile, tw, th);
    ResampleBilinear(from, tile);
    // Row y is tile row y mod th repeated across, clipped.
    const size_t rowBytes = size_t(w) * 3;
    const size_t tileBytes = size_t(tw) * 3;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = result.ScanLine(y);
        if (y >= th) {
            std::memcpy(row, result.ScanLine(y - th), rowBytes);
            continue;
        }
        const uint8_t* tileRow = tile.ScanLine(y);
        for (size_t at = 0; at < rowBytes; at += tileBytes)
            std::memcpy(row + at, tileRow, std::min(tileBytes, rowBytes - at));
    }
    result.Modified();
}
