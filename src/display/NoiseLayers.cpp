#include "NoiseLayers.h"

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
    uint32_t s = seed, a = 1, c = 0;
    for (int k = 0; k < kLanes; ++k) {
        s = s * TRandomGenerator::kMultiplier + 1;
        seeds[k] = s;
        a *= TRandomGenerator::kMultiplier;
        c = c * TRandomGenerator::kMultiplier + 1;
    }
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

} // namespace

void TRandomGenerator::FillClamped(uint8_t* out, size_t count, uint32_t range, int32_t offset)
{
    size_t i = 0;
#if defined(PIXALTO_X86)
    // The draws are below 2^31 and offset is at least 0: their difference is a signed 32-bit value,
    // narrowed with saturation to 0..255.
    static const bool avx2 = __builtin_cpu_supports("avx2");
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
        uint32_t a = 1, c = 0;
        alignas(16) uint32_t first[kLanes];
        uint32_t s = FSeed;
        for (int k = 0; k < kLanes; ++k) {
            s = s * kMultiplier + 1;
            first[k] = s;
            a *= kMultiplier;
            c = c * kMultiplier + 1;
        }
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
    std::vector<uint8_t> values(Draws == 1 ? size_t(width) : 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = layer.ScanLine(y);
        if constexpr (Draws == 3) {
            // Drawn red, green, blue straight into the row; stored blue, green, red.
            random.FillClamped(row, size_t(width) * 3, uint32_t(amount), amount / 2);
            size_t x = 0;
#if defined(PIXALTO_X86)
            static const bool ssse3 = __builtin_cpu_supports("ssse3");
            if (ssse3)
                x = SwapRedBlueSsse3(row, size_t(width));
#endif
            for (row += 3 * x; x < size_t(width); ++x, row += 3)
                std::swap(row[0], row[2]);
        } else {
            random.FillClamped(values.data(), values.size(), uint32_t(amount), amount / 2);
            // Four bytes a pixel, the fourth overwritten by the next pixel; the last one takes three.
            for (int x = 0; x + 1 < width; ++x, row += 3) {
                const uint32_t v = values[size_t(x)] * 0x01010101u;
                std::memcpy(row, &v, 4);
            }
            row[0] = row[1] = row[2] = values[size_t(width) - 1];
        }
    }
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
