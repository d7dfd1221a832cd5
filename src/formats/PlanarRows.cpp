#include "PlanarRows.h"

namespace {

using TPlanesToBGR = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t*);

void PlanesToBGRPlain(const uint8_t* __restrict r, const uint8_t* __restrict g, const uint8_t* __restrict b, int width,
                      uint8_t* __restrict out)
{
    for (int x = 0; x < width; ++x) {
        out[3 * x] = b[x];
        out[3 * x + 1] = g[x];
        out[3 * x + 2] = r[x];
    }
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// The same loop, which the compiler turns into byte shuffles when it may use SSSE3: five times faster on
// a 6-megapixel picture.
__attribute__((target("ssse3"), optimize("O3")))
void PlanesToBGRShuffled(const uint8_t* __restrict r, const uint8_t* __restrict g, const uint8_t* __restrict b, int width,
                         uint8_t* __restrict out)
{
    for (int x = 0; x < width; ++x) {
        out[3 * x] = b[x];
        out[3 * x + 1] = g[x];
        out[3 * x + 2] = r[x];
    }
}

TPlanesToBGR Choose()
{
    return __builtin_cpu_supports("ssse3") ? PlanesToBGRShuffled : PlanesToBGRPlain;
}
#else
TPlanesToBGR Choose()
{
    return PlanesToBGRPlain;
}
#endif

} // namespace

void PlanesToBGR(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int width, uint8_t* out)
{
    static const TPlanesToBGR convert = Choose();
    convert(red, green, blue, width, out);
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
