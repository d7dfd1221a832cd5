// The tone pass written out literally, pixel by pixel on 32-bit integers, to check the fast one against.
#pragma once

#include "display/ToneEffects.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace tone_reference {

inline int Clamp255(int v)
{
    return v > 255 ? 255 : v < 0 ? 0 : v;
}

// In the default rounding mode halves go to the even neighbour: 1.5 and 2.5 both give 2.
inline int Nearest(double v)
{
    return int(std::nearbyint(v));
}

// The pass written out literally, pixel by pixel, on 32-bit integers.
inline void ReferencePixel(const TToneSettings& s, int& r, int& g, int& b, const int noise[3])
{
    int ch[3] = {r, g, b};
    // Posterize may leave a channel above 255, such as 255 / 2 = 127.5 giving 128 * 2 = 256; the
    // clamp further down brings it back.
    if (s.Posterize > 0) {
        for (int& c : ch)
            c = Nearest(double(c) / s.Posterize) * s.Posterize;
    } else if (s.Solorize > 0) {
        const int m = (ch[0] + ch[1] + ch[2]) / 3;
        if (m > 255 - s.Solorize)
            for (int& c : ch)
                c = 255 - c;
    }
    for (int i = 0; i < 3; ++i) {
        const int c = ch[i];
        int k = 0, l = 0, d = 0;
        if (s.Contrast != 0) {
            // The distance from 127 sets the strength: Contrast 100 gives 100 * 73 / 255 = 28 for
            // a channel of 200, and -39 for a channel of 27.
            k = s.Contrast * std::abs(127 - c) / 255;
            if (c <= 127)
                k = -k;
        }
        if (s.Lightness != 0)
            l = s.Lightness * (255 - c) / 255;
        if (s.Darkness != 0)
            d = -(c * s.Darkness) / 255;
        // The sum is clamped once, which also keeps the sine's angle between 0 and a right angle;
        // one Splitlight pass lifts 128 to 181.
        int v = Clamp255(c + noise[i] + k + l + d + s.Brightness);
        for (int n = 0; n < s.Splitlight; ++n)
            v = Nearest(std::sin(v / 255.0 * std::numbers::pi / 2) * 255);
        ch[i] = v;
    }
    if (s.GrayScale) {
        const int v = Nearest(0.3 * ch[0] + 0.59 * ch[1] + 0.11 * ch[2]);
        ch[0] = ch[1] = ch[2] = v;
    } else if (s.Saturation != 0) {
        const int m = (ch[0] + ch[1] + ch[2]) / 3;
        for (int& c : ch)
            c = Clamp255((c - m) * (s.Saturation + 255) / 255 + m);
    }
    if (s.Invert)
        for (int& c : ch)
            c = 255 - c;
    r = ch[0];
    g = ch[1];
    b = ch[2];
}

} // namespace tone_reference
