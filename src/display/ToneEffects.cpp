#include "ToneEffects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <system_error>
#include <thread>
#include <vector>

bool TToneSettings::IsNeutral() const
{
    return Brightness == 0 && Contrast == 0 && Lightness == 0 && Darkness == 0 && Saturation == 0 &&
           Splitlight <= 0 && Posterize <= 0 && Solorize <= 0 && !GrayScale && !Invert;
}

namespace {

// The terms are summed in 64 bits: contrast, saturation, lightness and darkness have no limit on one
// side, and a huge amount must saturate the channel rather than wrap around.
inline int Clamp255(int64_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
}

// Keeps a value that is about to be offset by at most +-510 and clamped to 0..255 within int16 range
// without changing the clamped result.
inline int16_t Bound(int64_t v)
{
    return int16_t(v < -1024 ? -1024 : v > 1024 ? 1024 : v);
}

// Round to nearest, halves to even (the default rounding mode).
inline int64_t Nearest(double v)
{
    return static_cast<int64_t>(std::nearbyint(v));
}

int64_t Posterized(const TToneSettings& s, int c)
{
    if (s.Posterize <= 0)
        return c;
    return Nearest(double(c) / double(s.Posterize)) * s.Posterize;
}

// Channel c (after posterize or solarize) plus the contrast, lightness, darkness and brightness terms,
// before the noise and the clamp.
int64_t ToneSum(const TToneSettings& s, int64_t c)
{
    int64_t k = 0;
    if (s.Contrast != 0) {
        const int64_t distance = c > 127 ? c - 127 : 127 - c;
        k = int64_t(s.Contrast) * distance / 255;
        if (c <= 127)
            k = -k;
    }
    const int64_t l = s.Lightness != 0 ? int64_t(s.Lightness) * (255 - c) / 255 : 0;
    const int64_t d = s.Darkness != 0 ? -(c * int64_t(s.Darkness)) / 255 : 0;
    return c + k + l + d + s.Brightness;
}

int SplitLight(const TToneSettings& s, int c)
{
    for (int i = 0; i < s.Splitlight; ++i)
        c = int(Nearest(std::sin(double(c) / 255.0 * std::numbers::pi / 2.0) * 255.0));
    return c;
}

inline int GreyDouble(int r, int g, int b)
{
    const int64_t v = Nearest(0.3 * r + 0.59 * g + 0.11 * b);
    return v > 255 ? 255 : int(v);
}

// Below this many pixels per band a thread costs more than it saves.
constexpr int64_t kPixelsPerBand = 1 << 18;

struct TTables {
    // Whole channel path without noise: posterize, terms, clamp, split light (and the negative when
    // nothing follows per pixel).
    std::array<uint8_t, 256> Channel{};
    // With a noise layer: the terms before the noise, then split light after the clamp.
    std::array<int16_t, 256> PreNoise{};
    std::array<uint8_t, 256> Split{};
    // Grey levels: weights scaled by 100 and the rounded level of each weighted sum, -1 where the sum
    // lies exactly halfway between two levels (the floating-point sum then decides).
    std::array<int32_t, 256> Red30{}, Green59{}, Blue11{};
    std::array<int16_t, 25501> GreyOfSum{};
    // Saturation: (c - m) * (T + 255) div 255 for c - m in -255..255.
    std::array<int16_t, 511> SatDelta{};
    std::array<uint8_t, 766> Third{};
};

void BuildTables(const TToneSettings& s, bool foldInvert, TTables& t)
{
    for (int c = 0; c < 256; ++c) {
        const int64_t sum = ToneSum(s, Posterized(s, c));
        t.PreNoise[size_t(c)] = Bound(sum);
        t.Split[size_t(c)] = uint8_t(SplitLight(s, c));
        int v = SplitLight(s, Clamp255(sum));
        if (foldInvert && s.Invert)
            v = 255 - v;
        t.Channel[size_t(c)] = uint8_t(v);
    }
    if (s.GrayScale) {
        for (int c = 0; c < 256; ++c) {
            t.Red30[size_t(c)] = 30 * c;
            t.Green59[size_t(c)] = 59 * c;
            t.Blue11[size_t(c)] = 11 * c;
        }
        for (int sum = 0; sum <= 25500; ++sum) {
            int v = (sum + 50) / 100;
            if (sum % 100 == 50)
                v = -1;
            else if (s.Invert)
                v = 255 - v;
            t.GreyOfSum[size_t(sum)] = int16_t(v);
        }
    } else if (s.Saturation != 0) {
        for (int sum = 0; sum < 766; ++sum)
            t.Third[size_t(sum)] = uint8_t(sum / 3);
        for (int delta = -255; delta <= 255; ++delta)
            t.SatDelta[size_t(delta + 255)] = Bound(int64_t(delta) * (int64_t(s.Saturation) + 255) / 255);
    }
}

// Fast path: every channel through one table.
void ChannelRows(const TTables& t, const TBitmap& input, TBitmap& dest, int width, int y0, int y1)
{
    const size_t bytes = size_t(width) * 3;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* s = input.ScanLine(y);
        uint8_t* d = dest.ScanLine(y);
        size_t i = 0;
        for (; i + 4 <= bytes; i += 4) {
            const uint8_t a = t.Channel[s[i]], b = t.Channel[s[i + 1]], c = t.Channel[s[i + 2]],
                          e = t.Channel[s[i + 3]];
            d[i] = a;
            d[i + 1] = b;
            d[i + 2] = c;
            d[i + 3] = e;
        }
        for (; i < bytes; ++i)
            d[i] = t.Channel[s[i]];
    }
}

// Fast path: grey levels after the channel table, no solarize and no noise.
void GreyRows(const TToneSettings& s, const TTables& t, const TBitmap& input, TBitmap& dest, int width, int y0,
              int y1)
{
    std::array<int32_t, 256> red{}, green{}, blue{};
    for (int c = 0; c < 256; ++c) {
        red[size_t(c)] = t.Red30[t.Channel[size_t(c)]];
        green[size_t(c)] = t.Green59[t.Channel[size_t(c)]];
        blue[size_t(c)] = t.Blue11[t.Channel[size_t(c)]];
    }
    for (int y = y0; y < y1; ++y) {
        const uint8_t* src = input.ScanLine(y);
        uint8_t* d = dest.ScanLine(y);
        for (int x = 0; x < width; ++x, src += 3, d += 3) {
            int v = t.GreyOfSum[size_t(blue[src[0]] + green[src[1]] + red[src[2]])];
            if (v < 0) {
                v = GreyDouble(t.Channel[src[2]], t.Channel[src[1]], t.Channel[src[0]]);
                if (s.Invert)
                    v = 255 - v;
            }
            d[0] = d[1] = d[2] = uint8_t(v);
        }
    }
}

// Every setting, pixel by pixel.
void GeneralRows(const TToneSettings& s, const TTables& t, const TBitmap& input, const TBitmap* noise,
                 TBitmap& dest, int width, int y0, int y1)
{
    const bool solarize = s.Posterize <= 0 && s.Solorize > 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* src = input.ScanLine(y);
        uint8_t* d = dest.ScanLine(y);
        const uint8_t* n = nullptr;
        int noiseWidth = 0;
        if (noise && y < noise->Height()) {
            n = noise->ScanLine(y);
            noiseWidth = noise->Width();
        }
        for (int x = 0; x < width; ++x) {
            int b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
            if (solarize && (r + g + b) / 3 > 255 - s.Solorize) {
                r = 255 - r;
                g = 255 - g;
                b = 255 - b;
            }
            if (n && x < noiseWidth) {
                b = t.Split[size_t(Clamp255(t.PreNoise[size_t(b)] + n[3 * x]))];
                g = t.Split[size_t(Clamp255(t.PreNoise[size_t(g)] + n[3 * x + 1]))];
                r = t.Split[size_t(Clamp255(t.PreNoise[size_t(r)] + n[3 * x + 2]))];
            } else {
                b = t.Channel[size_t(b)];
                g = t.Channel[size_t(g)];
                r = t.Channel[size_t(r)];
            }
            if (s.GrayScale) {
                // The grey table holds the negative already.
                int v = t.GreyOfSum[size_t(t.Red30[size_t(r)] + t.Green59[size_t(g)] + t.Blue11[size_t(b)])];
                if (v < 0) {
                    v = GreyDouble(r, g, b);
                    if (s.Invert)
                        v = 255 - v;
                }
                r = g = b = v;
            } else {
                if (s.Saturation != 0) {
                    const int m = t.Third[size_t(r + g + b)];
                    r = Clamp255(t.SatDelta[size_t(r - m + 255)] + m);
                    g = Clamp255(t.SatDelta[size_t(g - m + 255)] + m);
                    b = Clamp255(t.SatDelta[size_t(b - m + 255)] + m);
                }
                if (s.Invert) {
                    r = 255 - r;
                    g = 255 - g;
                    b = 255 - b;
                }
            }
            d[3 * x] = uint8_t(b);
            d[3 * x + 1] = uint8_t(g);
            d[3 * x + 2] = uint8_t(r);
        }
    }
}

// Large pictures are cut into bands of rows run side by side; every band writes its own rows only.
template <class F>
void ForRowBands(int width, int height, F&& band)
{
    const int64_t pixels = int64_t(width) * height;
    const unsigned hardware = std::thread::hardware_concurrency();
    int bands = int(std::min<int64_t>({hardware == 0 ? 1 : hardware, 8, pixels / kPixelsPerBand, height}));
    if (bands <= 1) {
        band(0, height);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(size_t(bands - 1));
    for (int i = 1; i < bands; ++i) {
        const int y0 = int(int64_t(height) * i / bands), y1 = int(int64_t(height) * (i + 1) / bands);
        try {
            workers.emplace_back([&band, y0, y1] { band(y0, y1); });
        } catch (const std::system_error&) {
            band(y0, y1); // no thread to spare: this one does the band
        }
    }
    band(0, int(int64_t(height) / bands));
    for (std::thread& w : workers)
        w.join();
}

} // namespace

void ApplyTones(const TToneSettings& settings, const TBitmap& input, const TBitmap* noise, TBitmap& dest)
{
    if (input.PixelFormat() != pf24bit || dest.PixelFormat() != pf24bit)
        return;
    const int width = std::min(input.Width(), dest.Width());
    const int height = std::min(input.Height(), dest.Height());
    if (width <= 0 || height <= 0)
        return;
    if (noise && (noise->PixelFormat() != pf24bit || noise->Empty()))
        noise = nullptr;

    const bool solarize = settings.Posterize <= 0 && settings.Solorize > 0;
    if (!noise && settings.IsNeutral()) {
        for (int y = 0; y < height; ++y)
            std::memcpy(dest.ScanLine(y), input.ScanLine(y), size_t(width) * 3);
        return;
    }
    const bool perPixel = noise || solarize || settings.GrayScale || settings.Saturation != 0;
    TTables tables;
    BuildTables(settings, !perPixel, tables);
    ForRowBands(width, height, [&](int y0, int y1) {
        if (!perPixel)
            ChannelRows(tables, input, dest, width, y0, y1);
        else if (settings.GrayScale && !noise && !solarize)
            GreyRows(settings, tables, input, dest, width, y0, y1);
        else
            GeneralRows(settings, tables, input, noise, dest, width, y0, y1);
    });
}
