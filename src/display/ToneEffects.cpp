#include "ToneEffects.h"
#include "platform/graphics/BgrSplit.h"
#include "platform/graphics/CpuLevel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PIXALTO_X86 1
#endif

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
    }
    for (int sum = 0; sum < 766; ++sum)
        t.Third[size_t(sum)] = uint8_t(sum / 3);
    if (!s.GrayScale && s.Saturation != 0) {
        for (int delta = -255; delta <= 255; ++delta)
            t.SatDelta[size_t(delta + 255)] = Bound(int64_t(delta) * (int64_t(s.Saturation) + 255) / 255);
    }
}

// Every byte of the rows through one map, eight bytes read and written at once. Forced inline: called
// through its caller, the negative's loop ran at half the speed of memcpy.
template <class WordMap, class ByteMap>
[[gnu::always_inline]] inline void MapRowBytes(const TBitmap& input, TBitmap& dest, int width, int y0, int y1,
                                               WordMap wordMap, ByteMap byteMap)
{
    const size_t bytes = size_t(width) * 3;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* s = input.ScanLine(y);
        uint8_t* d = dest.ScanLine(y);
        size_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            word = wordMap(word);
            std::memcpy(d + i, &word, 8);
        }
        for (; i < bytes; ++i)
            d[i] = byteMap(s[i]);
    }
}

// Fast path: every channel through one table; the table lookups are what is left.
void ChannelRows(const TTables& t, const TBitmap& input, TBitmap& dest, int width, int y0, int y1)
{
    MapRowBytes(
        input, dest, width, y0, y1,
        [&t](uint64_t in) {
            return uint64_t(t.Channel[in & 0xFF]) | uint64_t(t.Channel[(in >> 8) & 0xFF]) << 8 |
                   uint64_t(t.Channel[(in >> 16) & 0xFF]) << 16 | uint64_t(t.Channel[(in >> 24) & 0xFF]) << 24 |
                   uint64_t(t.Channel[(in >> 32) & 0xFF]) << 32 | uint64_t(t.Channel[(in >> 40) & 0xFF]) << 40 |
                   uint64_t(t.Channel[(in >> 48) & 0xFF]) << 48 | uint64_t(t.Channel[in >> 56]) << 56;
        },
        [&t](uint8_t c) { return t.Channel[c]; });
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

// Plain grey levels (and their negative) of one pixel, the tie of an exact half settled in floating point.
inline int PlainGrey(int r, int g, int b, bool invert)
{
    const int sum = 30 * r + 59 * g + 11 * b;
    int v = (sum + 50) / 100;
    if (v * 100 == sum + 50)
        v = GreyDouble(r, g, b);
    return invert ? 255 - v : v;
}

#ifdef PIXALTO_X86
// Sixteen pixels at a time: the weighted sum in 16 bits, its exact division by 100 ((t * 5243) >> 19 for
// t <= 25550), and a scalar retry of any group holding an exact half.
__attribute__((target("ssse3"))) void PlainGreyRowSsse3(const uint8_t* src, uint8_t* d, int width, bool invert)
{
    const __m128i spread0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i spread1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i spread2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    const __m128i zero = _mm_setzero_si128();
    const __m128i w30 = _mm_set1_epi16(30), w59 = _mm_set1_epi16(59), w11 = _mm_set1_epi16(11);
    const __m128i half = _mm_set1_epi16(50), magic = _mm_set1_epi16(5243), hundred = _mm_set1_epi16(100);
    const __m128i flip = invert ? _mm_set1_epi8(-1) : zero;
    int x = 0;
    for (; x + 16 <= width; x += 16, src += 48, d += 48) {
        const TBgrChannels px = SplitBgr16(src);
        const __m128i blue = px.Blue, green = px.Green, red = px.Red;
        __m128i level[2], tie[2];
        for (int part = 0; part < 2; ++part) {
            const __m128i bw = part ? _mm_unpackhi_epi8(blue, zero) : _mm_unpacklo_epi8(blue, zero);
            const __m128i gw = part ? _mm_unpackhi_epi8(green, zero) : _mm_unpacklo_epi8(green, zero);
            const __m128i rw = part ? _mm_unpackhi_epi8(red, zero) : _mm_unpacklo_epi8(red, zero);
            const __m128i t = _mm_add_epi16(
                _mm_add_epi16(_mm_mullo_epi16(rw, w30), _mm_mullo_epi16(gw, w59)),
                _mm_add_epi16(_mm_mullo_epi16(bw, w11), half));
            const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(t, magic), 3);
            tie[part] = _mm_cmpeq_epi16(_mm_mullo_epi16(q, hundred), t);
            level[part] = q;
        }
        const __m128i v = _mm_xor_si128(_mm_packus_epi16(level[0], level[1]), flip);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(v, spread0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_shuffle_epi8(v, spread1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_shuffle_epi8(v, spread2));
        // Exact halves: the floating-point sum decides, pixel by pixel.
        for (unsigned ties = unsigned(_mm_movemask_epi8(_mm_packs_epi16(tie[0], tie[1]))); ties != 0;
             ties &= ties - 1) {
            const int i = __builtin_ctz(ties);
            d[3 * i] = d[3 * i + 1] = d[3 * i + 2] =
                uint8_t(PlainGrey(src[3 * i + 2], src[3 * i + 1], src[3 * i], invert));
        }
    }
    for (; x < width; ++x, src += 3, d += 3)
        d[0] = d[1] = d[2] = uint8_t(PlainGrey(src[2], src[1], src[0], invert));
}
#endif

void PlainGreyRows(bool invert, const TBitmap& input, TBitmap& dest, int width, int y0, int y1)
{
#ifdef PIXALTO_X86
    static const bool ssse3 = __builtin_cpu_supports("ssse3") && CpuLevelAllowed(TCpuLevel::Ssse3);
    if (ssse3) {
        for (int y = y0; y < y1; ++y)
            PlainGreyRowSsse3(input.ScanLine(y), dest.ScanLine(y), width, invert);
        return;
    }
#endif
    for (int y = y0; y < y1; ++y) {
        const uint8_t* src = input.ScanLine(y);
        uint8_t* d = dest.ScanLine(y);
        for (int x = 0; x < width; ++x, src += 3, d += 3)
            d[0] = d[1] = d[2] = uint8_t(PlainGrey(src[2], src[1], src[0], invert));
    }
}

// The negative alone: every byte flipped.
void NegativeRows(const TBitmap& input, TBitmap& dest, int width, int y0, int y1)
{
    MapRowBytes(
        input, dest, width, y0, y1, [](uint64_t word) { return ~word; }, [](uint8_t c) { return uint8_t(~c); });
}

// Every setting, pixel by pixel; the choices are made once per picture, not per pixel.
enum TMix { mixNone, mixGrey, mixSaturation };

template <bool Solarize, bool Noise, TMix Mix, bool Invert>
inline void TonePixel(const TToneSettings& s, const TTables& t, const uint8_t* src, const uint8_t* n, uint8_t* d)
{
    int b = src[0], g = src[1], r = src[2];
    if constexpr (Solarize) {
        if (t.Third[size_t(r + g + b)] > 255 - s.Solorize) {
            r = 255 - r;
            g = 255 - g;
            b = 255 - b;
        }
    }
    if constexpr (Noise) {
        b = t.Split[size_t(Clamp255(t.PreNoise[size_t(b)] + n[0]))];
        g = t.Split[size_t(Clamp255(t.PreNoise[size_t(g)] + n[1]))];
        r = t.Split[size_t(Clamp255(t.PreNoise[size_t(r)] + n[2]))];
    } else {
        b = t.Channel[size_t(b)];
        g = t.Channel[size_t(g)];
        r = t.Channel[size_t(r)];
    }
    if constexpr (Mix == mixGrey) {
        // The grey table holds the negative already.
        int v = t.GreyOfSum[size_t(t.Red30[size_t(r)] + t.Green59[size_t(g)] + t.Blue11[size_t(b)])];
        if (v < 0) {
            v = GreyDouble(r, g, b);
            if (Invert)
                v = 255 - v;
        }
        d[0] = d[1] = d[2] = uint8_t(v);
        return;
    }
    if constexpr (Mix == mixSaturation) {
        const int m = t.Third[size_t(r + g + b)];
        r = Clamp255(t.SatDelta[size_t(r - m + 255)] + m);
        g = Clamp255(t.SatDelta[size_t(g - m + 255)] + m);
        b = Clamp255(t.SatDelta[size_t(b - m + 255)] + m);
    }
    if constexpr (Invert) {
        r = 255 - r;
        g = 255 - g;
        b = 255 - b;
    }
    d[0] = uint8_t(b);
    d[1] = uint8_t(g);
    d[2] = uint8_t(r);
}

template <bool Solarize, TMix Mix, bool Invert>
void GeneralRowsT(const TToneSettings& s, const TTables& t, const TBitmap& input, const TBitmap* noise,
                  TBitmap& dest, int width, int y0, int y1)
{
    for (int y = y0; y < y1; ++y) {
        const uint8_t* src = input.ScanLine(y);
        uint8_t* d = dest.ScanLine(y);
        int x = 0;
        if (noise && y < noise->Height()) {
            // The layer is the source's size; should it be smaller, pixels past it get no noise.
            const uint8_t* n = noise->ScanLine(y);
            const int covered = std::min(width, noise->Width());
            for (; x < covered; ++x)
                TonePixel<Solarize, true, Mix, Invert>(s, t, src + 3 * x, n + 3 * x, d + 3 * x);
        }
        for (; x < width; ++x)
            TonePixel<Solarize, false, Mix, Invert>(s, t, src + 3 * x, nullptr, d + 3 * x);
    }
}

template <bool Solarize, TMix Mix>
void GeneralRowsI(const TToneSettings& s, const TTables& t, const TBitmap& input, const TBitmap* noise,
                  TBitmap& dest, int width, int y0, int y1)
{
    if (s.Invert)
        GeneralRowsT<Solarize, Mix, true>(s, t, input, noise, dest, width, y0, y1);
    else
        GeneralRowsT<Solarize, Mix, false>(s, t, input, noise, dest, width, y0, y1);
}

template <bool Solarize>
void GeneralRowsM(const TToneSettings& s, const TTables& t, const TBitmap& input, const TBitmap* noise,
                  TBitmap& dest, int width, int y0, int y1)
{
    if (s.GrayScale)
        GeneralRowsI<Solarize, mixGrey>(s, t, input, noise, dest, width, y0, y1);
    else if (s.Saturation != 0)
        GeneralRowsI<Solarize, mixSaturation>(s, t, input, noise, dest, width, y0, y1);
    else
        GeneralRowsI<Solarize, mixNone>(s, t, input, noise, dest, width, y0, y1);
}

void GeneralRows(const TToneSettings& s, const TTables& t, const TBitmap& input, const TBitmap* noise,
                 TBitmap& dest, int width, int y0, int y1)
{
    if (s.Posterize <= 0 && s.Solorize > 0)
        GeneralRowsM<true>(s, t, input, noise, dest, width, y0, y1);
    else
        GeneralRowsM<false>(s, t, input, noise, dest, width, y0, y1);
}

// Large pictures are cut into bands of rows run side by side; every band writes its own rows only.
template <class F>
void ForRowBands(int width, int height, int maxThreads, F&& band)
{
    const int64_t pixels = int64_t(width) * height;
    const unsigned hardware = std::thread::hardware_concurrency();
    const int64_t threads = maxThreads > 0 ? maxThreads : std::max(1u, hardware);
    const int bands = int(std::min<int64_t>({threads, 8, pixels / kPixelsPerBand, height}));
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

void ApplyTones(const TToneSettings& settings, const TBitmap& input, const TBitmap* noise, TBitmap& dest,
                int maxThreads)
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
    TToneSettings withoutInvert = settings;
    withoutInvert.Invert = false;
    const bool invertOnly = !perPixel && withoutInvert.IsNeutral();
    withoutInvert.GrayScale = false;
    withoutInvert.Saturation = 0; // grey levels take the place of the saturation
    const bool plainGrey = settings.GrayScale && !noise && withoutInvert.IsNeutral();
    TTables tables;
    if (!invertOnly && !plainGrey)
        BuildTables(settings, !perPixel, tables);
    ForRowBands(width, height, maxThreads, [&](int y0, int y1) {
        if (invertOnly)
            NegativeRows(input, dest, width, y0, y1);
        else if (plainGrey)
            PlainGreyRows(settings.Invert, input, dest, width, y0, y1);
        else if (!perPixel)
            ChannelRows(tables, input, dest, width, y0, y1);
        else if (settings.GrayScale && !noise && !solarize)
            GreyRows(settings, tables, input, dest, width, y0, y1);
        else
            GeneralRows(settings, tables, input, noise, dest, width, y0, y1);
    });
}
