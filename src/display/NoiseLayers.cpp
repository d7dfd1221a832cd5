#include "NoiseLayers.h"
#include "platform/graphics/CpuLevel.h"

#include "PictureTransforms.h"

#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PIXALTO_X86 1
#endif

namespace {

inline uint8_t Clamped(uint32_t draw, int32_t offset)
{
    const int64_t v = int64_t(draw) - offset;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The next count seeds of a generator at seed, and the step seed * A + C that moves a seed count draws on.
struct TLeap {
    uint32_t A = 1, C = 0;
};
inline TLeap NextSeeds(uint32_t seed, int count, uint32_t* seeds)
{
    TLeap leap;
    for (int k = 0; k < count; ++k) {
        seed = seed * TRandomGenerator::kMultiplier + 1;
        seeds[k] = seed;
        leap.A *= TRandomGenerator::kMultiplier;
        leap.C = leap.C * TRandomGenerator::kMultiplier + 1;
    }
    return leap;
}

// drawn: every pixel will be written.
void MakeLayer(TBitmap& layer, int width, int height, bool drawn)
{
    layer.SetHandle(0);
    layer.SetPixelFormat(pf24bit);
    if (!drawn || width <= 0 || height <= 0) {
        layer.SetSize(width, height);
        return;
    }
    NewDrawnImage(layer, width, height);
}

#if defined(__SSE2__)
// The low 32 bits of the four products a * b.
inline __m128i MulLow(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The high 32 bits of the four 64-bit products a * range.
inline __m128i MulHigh(__m128i a, __m128i range)
{
    const __m128i even = _mm_mul_epu32(a, range);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), range);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 3, 1)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 3, 1)));
}
#endif

#if defined(PIXALTO_X86)
// Thirty-two lanes, each 32 steps of the generator ahead of where it was. The packing instructions
// interleave their 128-bit halves, so lane k of register j holds draw 4j + k for k < 4 and 16 + 4j + k - 4
// for the others: the 32 bytes of one round come out in drawing order. Returns the draws made (a
// multiple of 32) and leaves seed at the last one.
__attribute__((target("avx2"))) size_t FillAvx2(uint32_t& seed, uint8_t* out, size_t count, uint32_t range,
                                                int32_t offset)
{
    constexpr int kLanes = 32;
    alignas(32) uint32_t seeds[kLanes];
    const TLeap leap = NextSeeds(seed, kLanes, seeds);
    const uint32_t a = leap.A, c = leap.C;
    alignas(32) uint32_t placed[kLanes];
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 8; ++k)
            placed[8 * j + k] = seeds[k < 4 ? 4 * j + k : 16 + 4 * j + k - 4];
    __m256i lane[4];
    for (int j = 0; j < 4; ++j)
        lane[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(placed + 8 * j));
    const __m256i leapA = _mm256_set1_epi32(int(a)), leapC = _mm256_set1_epi32(int(c));
    const __m256i r = _mm256_set1_epi32(int(range));
    const __m256i off = _mm256_set1_epi32(offset);
    size_t i = 0;
    uint32_t last = seed;
    for (; i + kLanes <= count; i += kLanes) {
        last = uint32_t(_mm256_extract_epi32(lane[3], 7)); // draw 31 of the round
        __m256i v[4];
        for (int j = 0; j < 4; ++j) {
            const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(lane[j], r), 32);
            const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(lane[j], 32), r);
            const __m256i high = _mm256_blend_epi32(even, odd, 0xAA);
            v[j] = _mm256_sub_epi32(high, off);
            lane[j] = _mm256_add_epi32(_mm256_mullo_epi32(lane[j], leapA), leapC);
        }
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    if (i > 0)
        seed = last;
    return i;
}
#endif

#if defined(PIXALTO_X86)
// Red and blue exchanged in each pixel of the row, sixteen pixels (three registers) at a time. Returns
// the pixels done.
__attribute__((target("ssse3"))) size_t SwapRedBlueSsse3(uint8_t* row, size_t pixels)
{
    // Byte j of output register o comes from input register m / 16 at byte m % 16; the other two
    // selections of that byte are zero (a set high bit).
    struct TMasks {
        alignas(16) uint8_t From[3][3][16];
        TMasks()
        {
            for (int o = 0; o < 3; ++o)
                for (int j = 0; j < 16; ++j) {
                    const int g = 16 * o + j;
                    const int m = 3 * (g / 3) + 2 - g % 3;
                    for (int i = 0; i < 3; ++i)
                        From[o][i][j] = m / 16 == i ? uint8_t(m % 16) : 0x80;
                }
        }
    };
    static const TMasks masks;
    __m128i sel[3][3];
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < 3; ++i)
            sel[o][i] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.From[o][i]));
    size_t x = 0;
    for (; x + 16 <= pixels; x += 16) {
        __m128i* p = reinterpret_cast<__m128i*>(row + 3 * x);
        const __m128i in[3] = {_mm_loadu_si128(p), _mm_loadu_si128(p + 1), _mm_loadu_si128(p + 2)};
        for (int o = 0; o < 3; ++o)
            _mm_storeu_si128(p + o, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], sel[o][0]),
                                                              _mm_shuffle_epi8(in[1], sel[o][1])),
                                                 _mm_shuffle_epi8(in[2], sel[o][2])));
    }
    return x;
}
#endif

#if defined(PIXALTO_X86)
#define PIXALTO_AVX512F __attribute__((target("avx512f")))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Rounds of 16 * Regs draws, lane j of each round making draw order[j] of the round, so that the bytes
// come out as stored; Triple: each byte for the three of a pixel. Returns the draws made and leaves seed
// at the last one.
template <int Regs, bool Triple>
PIXALTO_AVX512F size_t DrawRounds512(uint32_t& seed, uint8_t* out, size_t rounds, uint32_t range, int32_t offset,
                                     const uint8_t* order)
{
    constexpr int kLanes = 16 * Regs;
    if (rounds == 0)
        return 0;
    uint32_t steps[kLanes];
    const TLeap leap = NextSeeds(seed, kLanes, steps);
    const uint32_t a = leap.A, c = leap.C;
    alignas(64) uint32_t placed[kLanes];
    for (int j = 0; j < kLanes; ++j)
        placed[j] = steps[order[j]];
    __m512i lane[Regs];
    for (int k = 0; k < Regs; ++k)
        lane[k] = _mm512_load_si512(placed + 16 * k);
    const __m512i leapA = _mm512_set1_epi32(int(a)), leapC = _mm512_set1_epi32(int(c));
    const __m512i r = _mm512_set1_epi32(int(range));
    const __m512i off = _mm512_set1_epi32(offset);
    const __m512i zero = _mm512_setzero_si512();
    const __m128i spread[3] = {_mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
                               _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
                               _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
    for (size_t n = 0; n < rounds; ++n) {
#pragma GCC unroll 4
        for (int k = 0; k < Regs; ++k) {
            const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(lane[k], r), 32);
            const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(lane[k], 32), r);
            const __m512i draw = _mm512_mask_blend_epi32(0xAAAA, even, odd);
            const __m128i bytes = _mm512_cvtusepi32_epi8(_mm512_max_epi32(_mm512_sub_epi32(draw, off), zero));
            if constexpr (Triple) {
#pragma GCC unroll 3
                for (int t = 0; t < 3; ++t)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48 * k + 16 * t), _mm_shuffle_epi8(bytes, spread[t]));
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), bytes);
            }
            lane[k] = _mm512_add_epi32(_mm512_mullo_epi32(lane[k], leapA), leapC);
        }
        out += Triple ? 3 * kLanes : kLanes;
    }
    // The last draw of the last round.
    uint32_t last = steps[kLanes - 1];
    for (size_t n = 1; n < rounds; ++n)
        last = last * a + c;
    seed = last;
    return rounds * kLanes;
}
#pragma GCC diagnostic pop

// Lane order of a colour round of sixteen pixels: the blue byte takes the pixel's third draw, red its
// first.
struct TColourOrder {
    uint8_t Order[48];
    TColourOrder()
    {
        for (int j = 0; j < 48; ++j)
            Order[j] = uint8_t(j % 3 == 1 ? j : j % 3 == 0 ? j + 2 : j - 2);
    }
};
#endif

} // namespace

void TRandomGenerator::FillClamped(uint8_t* out, size_t count, uint32_t range, int32_t offset)
{
    size_t i = 0;
#if defined(PIXALTO_X86)
    // The draws are below 2^31 and offset is at least 0: their difference is a signed 32-bit value,
    // narrowed with saturation to 0..255.
    static const bool avx2 = __builtin_cpu_supports("avx2") && CpuLevelAllowed(TCpuLevel::Avx2);
    if (avx2 && range <= 0x7FFFFFFFu && offset >= 0) {
        i = FillAvx2(FSeed, out, count, range, offset);
        out += i;
        count -= i;
        i = 0;
    }
#endif
#if defined(__SSE2__)
    // Sixteen lanes, each sixteen steps of the generator ahead of where it was: seed(n + 16) =
    // seed(n) * A + C. The draws of one round are stored in order.
    constexpr int kLanes = 16;
    if (count >= kLanes && range <= 0x7FFFFFFFu && offset >= 0) {
        alignas(16) uint32_t first[kLanes];
        const TLeap leap = NextSeeds(FSeed, kLanes, first);
        const uint32_t a = leap.A, c = leap.C;
        __m128i lane[4];
        for (int k = 0; k < 4; ++k)
            lane[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(first + 4 * k));
        const __m128i leapA = _mm_set1_epi32(int(a)), leapC = _mm_set1_epi32(int(c));
        const __m128i r = _mm_set1_epi32(int(range));
        const __m128i off = _mm_set1_epi32(offset);
        uint32_t last = FSeed;
        for (; i + kLanes <= count; i += kLanes) {
            last = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(lane[3], _MM_SHUFFLE(3, 3, 3, 3))));
            __m128i v[4];
            for (int k = 0; k < 4; ++k) {
                v[k] = _mm_sub_epi32(MulHigh(lane[k], r), off);
                lane[k] = _mm_add_epi32(MulLow(lane[k], leapA), leapC);
            }
            const __m128i bytes =
                _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
        }
        FSeed = last;
    }
#endif
    for (; i < count; ++i)
        out[i] = Clamped(Random(range), offset);
}

void TRandomGenerator::FillPixels(uint8_t* row, size_t pixels, uint32_t range, int32_t offset, bool colour)
{
    size_t x = 0;
#if defined(PIXALTO_X86)
    // As in FillClamped: draws below 2^31 less an offset of at least 0 fit a signed 32-bit lane.
    static const bool avx512 = __builtin_cpu_supports("avx512f") && CpuLevelAllowed(TCpuLevel::Avx512);
    if (avx512 && range <= 0x7FFFFFFFu && offset >= 0) {
        if (colour) {
            static const TColourOrder order;
            x = DrawRounds512<3, false>(FSeed, row, pixels / 16, range, offset, order.Order) / 3;
        } else {
            static const uint8_t identity[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
            x = DrawRounds512<2, true>(FSeed, row, pixels / 32, range, offset, identity);
        }
        row += 3 * x;
        pixels -= x;
    }
#endif
    if (pixels == 0)
        return;
    if (colour) {
        FillClamped(row, pixels * 3, range, offset);
        size_t done = 0;
#if defined(PIXALTO_X86)
        static const bool ssse3 = __builtin_cpu_supports("ssse3") && CpuLevelAllowed(TCpuLevel::Ssse3);
        if (ssse3)
            done = SwapRedBlueSsse3(row, pixels);
#endif
        for (row += 3 * done; done < pixels; ++done, row += 3)
            std::swap(row[0], row[2]);
        return;
    }
    // One value a pixel, drawn ahead into the row's last third (at or after where its pixels go), then
    // spread from the left: four bytes a pixel, the fourth overwritten by the next; the last takes three.
    uint8_t* values = row + 2 * pixels;
    FillClamped(values, pixels, range, offset);
    for (size_t i = 0; i + 1 < pixels; ++i, row += 3) {
        const uint32_t v = values[i] * 0x01010101u;
        std::memcpy(row, &v, 4);
    }
    row[0] = row[1] = row[2] = values[pixels - 1];
}

TRandomGenerator& ProgramRandom()
{
    static TRandomGenerator generator(0);
    return generator;
}

namespace {

// Draws values a pixel (3: red, green, blue; 1: one for all three bytes), row after row from the top.
template <int Draws>
void BuildNoise(TBitmap& layer, int width, int height, int amount, TRandomGenerator& random)
{
    MakeLayer(layer, width, height, amount > 0);
    if (width <= 0 || height <= 0 || amount <= 0)
        return;
    for (int y = 0; y < height; ++y)
        random.FillPixels(layer.ScanLine(y), size_t(width), uint32_t(amount), amount / 2, Draws == 3);
    layer.Modified();
}

} // namespace

void BuildColorNoise(TBitmap& layer, int width, int height, int amount, TRandomGenerator& random)
{
    BuildNoise<3>(layer, width, height, amount, random);
}

void BuildMonoNoise(TBitmap& layer, int width, int height, int amount, TRandomGenerator& random)
{
    BuildNoise<1>(layer, width, height, amount, random);
}
