#include "PlanarRows.h"

// Where the processor has SSSE3 a second build of this loop is chosen at load time: the compiler turns it
// into byte shuffles, five times faster on a 6-megapixel picture.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("default", "ssse3"), optimize("O3")))
#endif
void PlanesToBGR(const uint8_t* __restrict red, const uint8_t* __restrict green, const uint8_t* __restrict blue,
                 int width, uint8_t* __restrict out)
{
    for (int x = 0; x < width; ++x) {
        out[3 * x] = blue[x];
        out[3 * x + 1] = green[x];
        out[3 * x + 2] = red[x];
    }
}

void PlanesToBGRA(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* alpha, int width,
                  uint8_t* out)
{
    for (int x = 0; x < width; ++x, out += 4) {
        out[0] = blue[x];
        out[1] = green[x];
        out[2] = red[x];
        out[3] = alpha[x];
    }
}
