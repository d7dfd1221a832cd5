#include "ChannelOrder.h"
#include "CpuLevel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__)
// 16 bytes at a time: five 3-byte pixels and the byte after them, which stays as loaded (and is then
// written again by the next block), or four 4-byte pixels. Each block is loaded before the previous one
// is stored, so that in place no load waits on a store that covers part of it. Returns the pixels done.
__attribute__((target("ssse3"))) size_t SwapRedBlueSSSE3(const uint8_t* src, uint8_t* dst, size_t pixels, int step)
{
    size_t x = 0;
    if (step == 4) {
        const __m128i rgba = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        for (; x + 4 <= pixels; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_shuffle_epi8(v, rgba));
        }
        return x;
    }
    if (pixels < 6)
        return 0;
    const __m128i rgb = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    for (; (x + 5) * 3 + 16 <= pixels * 3; x += 5) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 3 + 15));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 3), _mm_shuffle_epi8(v, rgb));
        v = next;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 3), _mm_shuffle_epi8(v, rgb));
    return x + 5;
}
#endif

} // namespace

void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels, int step)
{
    size_t x = 0;
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3") && CpuLevelAllowed(TCpuLevel::Ssse3);
    if (ssse3)
        x = SwapRedBlueSSSE3(src, dst, pixels, step);
#endif
    for (; x < pixels; ++x) {
        const uint8_t* s = src + x * size_t(step);
        uint8_t* d = dst + x * size_t(step);
        const uint8_t red = s[0];
        d[0] = s[2];
        d[1] = s[1];
        d[2] = red;
        if (step == 4)
            d[3] = s[3];
    }
}
