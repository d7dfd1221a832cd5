/*
 * Checks ApplyTones against a slow literal version of the same formula and against a few values
 * worked out by hand. MakeSource builds a repeatable picture, Blank a destination, and
 * ExpectMatchesReference runs the fast pass once over the whole picture before it recomputes every
 * pixel with ReferencePixel. The table of settings feeds two parameterised tests, one without a
 * noise layer and one with it. Other tests cover amounts that would overflow the reference,
 * destinations of another size, and the split into bands.
 */
#include "display/ToneEffects.h"
#include "display/ToneReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using tone_reference::ReferencePixel;

// A picture whose pixels walk through every channel value, with mixed channels, ties of the grey sum
// and the extremes; 37 columns so that rows are padded.
std::unique_ptr<TBitmap> MakeSource(int width = 37, int height = 29)
{
    auto result = std::make_unique<TBitmap>();
    TBitmap& bitmap = *result;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(width, height);
    unsigned seed = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            seed = seed * 1103515245u + 12345u;
            // At the default size i runs to 1072, so blue passes through its 256 values four
            // times; 7 shares no factor with 256, so red reaches all of them as well.
            row[3 * x] = uint8_t(i % 256);                 // blue walks 0..255
            row[3 * x + 1] = uint8_t((seed >> 16) & 0xFF); // green at random
            row[3 * x + 2] = uint8_t(255 - (i * 7) % 256); // red walks the other way
        }
    }
    // Exact halves of the grey sum: (10, 20, 30)-like rows and a few known ties.
    const int ties[][3] = {{5, 0, 0}, {0, 0, 5}, {1, 1, 0}, {15, 0, 0}, {255, 255, 255}, {0, 0, 0}, {10, 20, 30}};
    for (int i = 0; i < 7 && i < width; ++i) {
        uint8_t* row = bitmap.ScanLine(0);
        row[3 * i + 2] = uint8_t(ties[i][0]);
        row[3 * i + 1] = uint8_t(ties[i][1]);
        row[3 * i] = uint8_t(ties[i][2]);
    }
    return result;
}

// The size test counts on the new pixels being white: it expects clWhite wherever ApplyTones must
// not write.
std::unique_ptr<TBitmap> Blank(int width, int height)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    return bitmap;
}

// The noise layer, when given, must cover at least 37 by 29 pixels in 24-bit rows, because it is
// read at the source's coordinates without a bounds check.
void ExpectMatchesReference(const TToneSettings& s, const TBitmap* noise, const std::string& label)
{
    const auto sourcePtr = MakeSource();
    const TBitmap& source = *sourcePtr;
    auto destPtr = Blank(source.Width(), source.Height());
    TBitmap& dest = *destPtr;
    ApplyTones(s, source, noise, dest);
    int mismatches = 0;
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* in = source.ScanLine(y);
        const uint8_t* out = dest.ScanLine(y);
        for (int x = 0; x < source.Width(); ++x) {
            int r = in[3 * x + 2], g = in[3 * x + 1], b = in[3 * x];
            int n[3] = {0, 0, 0};
            if (noise) {
                const uint8_t* nr = noise->ScanLine(y);
                n[0] = nr[3 * x + 2];
                n[1] = nr[3 * x + 1];
                n[2] = nr[3 * x];
            }
            // ReferencePixel overwrites r, g and b with its result, so the input is kept here for
            // the failure message.
            const int r0 = r, g0 = g, b0 = b;
            ReferencePixel(s, r, g, b, n);
            if (out[3 * x + 2] != r || out[3 * x + 1] != g || out[3 * x] != b) {
                if (++mismatches <= 3)
                    ADD_FAILURE() << label << " at (" << x << ", " << y << ") from (" << r0 << ", " << g0 << ", "
                                  << b0 << "): got (" << int(out[3 * x + 2]) << ", " << int(out[3 * x + 1]) << ", "
                                  << int(out[3 * x]) << "), expected (" << r << ", " << g << ", " << b << ")";
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << label;
}

TEST(ToneEffects, DefaultsCopyTheSourceUnchanged)
{
    const auto sourcePtr = MakeSource();
    const TBitmap& source = *sourcePtr;
    auto destPtr = Blank(source.Width(), source.Height());
    TBitmap& dest = *destPtr;
    ApplyTones(TToneSettings{}, source, nullptr, dest);
    // Padding bytes at the end of a row carry no picture, so just the 111 pixel bytes of each row
    // are compared.
    for (int y = 0; y < source.Height(); ++y)
        EXPECT_EQ(0, std::memcmp(source.ScanLine(y), dest.ScanLine(y), size_t(source.Width()) * 3));
}

TEST(ToneEffects, GreyOfTheWorkedExample)
{
    auto sourcePtr = Blank(1, 1);
    TBitmap& source = *sourcePtr;
    source.SetPixel(0, 0, RGB(10, 20, 30));
    auto destPtr = Blank(1, 1);
    TBitmap& dest = *destPtr;
    TToneSettings s;
    s.GrayScale = true;
    ApplyTones(s, source, nullptr, dest);
    // 0.3 * 10 + 0.59 * 20 + 0.11 * 30 is 18.1, which rounds to 18 in each channel.
    EXPECT_EQ(dest.GetPixel(0, 0), RGB(18, 18, 18));
}

// The halves tell the rounding rules apart: rounding 2.5 up would give 3 * 2 = 6 for the green 5,
// where the nearest even number gives 4.
TEST(ToneEffects, PosterizeRoundsHalvesToEven)
{
    auto sourcePtr = Blank(2, 1);
    TBitmap& source = *sourcePtr;
    source.SetPixel(0, 0, RGB(3, 5, 0));
    source.SetPixel(1, 0, RGB(1, 7, 255));
    auto destPtr = Blank(2, 1);
    TBitmap& dest = *destPtr;
    TToneSettings s;
    s.Posterize = 2;
    ApplyTones(s, source, nullptr, dest);
    EXPECT_EQ(dest.GetPixel(0, 0), RGB(4, 4, 0));   // 1.5 -> 2, 2.5 -> 2
    EXPECT_EQ(dest.GetPixel(1, 0), RGB(0, 8, 255)); // 0.5 -> 0, 3.5 -> 4, 127.5 -> 128 then clamped
}

struct TToneCase {
    const char* Name;
    TToneSettings Settings;
};

// Starts from the default settings, so a case differs from them just in the fields its lambda
// sets. The lambdas must capture nothing, or they would not convert to a function pointer.
TToneSettings With(void (*set)(TToneSettings&))
{
    TToneSettings s;
    set(s);
    return s;
}

// Amounts beyond 255 are there to reach the clamp. Contrast 1000 adds 1000 * 73 / 255 = 286 to a
// channel of 200, which ends at 255; Posterize 300 turns 150 into 0 (0.5 rounds to 0) and 151 into
// 300, clamped to 255.
const TToneCase kToneCases[] = {
    {"brightness +60", With([](TToneSettings& s) { s.Brightness = 60; })},
    {"brightness -255", With([](TToneSettings& s) { s.Brightness = -255; })},
    {"contrast 100", With([](TToneSettings& s) { s.Contrast = 100; })},
    {"contrast -255", With([](TToneSettings& s) { s.Contrast = -255; })},
    {"contrast 1000", With([](TToneSettings& s) { s.Contrast = 1000; })},
    {"lightness 80", With([](TToneSettings& s) { s.Lightness = 80; })},
    {"lightness -300", With([](TToneSettings& s) { s.Lightness = -300; })},
    {"darkness 90", With([](TToneSettings& s) { s.Darkness = 90; })},
    {"darkness -200", With([](TToneSettings& s) { s.Darkness = -200; })},
    {"saturation 120", With([](TToneSettings& s) { s.Saturation = 120; })},
    {"saturation -255", With([](TToneSettings& s) { s.Saturation = -255; })},
    {"saturation 2000", With([](TToneSettings& s) { s.Saturation = 2000; })},
    {"split light 1", With([](TToneSettings& s) { s.Splitlight = 1; })},
    {"split light 10", With([](TToneSettings& s) { s.Splitlight = 10; })},
    {"posterize 2", With([](TToneSettings& s) { s.Posterize = 2; })},
    {"posterize 50", With([](TToneSettings& s) { s.Posterize = 50; })},
    {"posterize 300", With([](TToneSettings& s) { s.Posterize = 300; })},
    {"solarize 1", With([](TToneSettings& s) { s.Solorize = 1; })},
    {"solarize 128", With([](TToneSettings& s) { s.Solorize = 128; })},
    {"solarize 255", With([](TToneSettings& s) { s.Solorize = 255; })},
    {"grey", With([](TToneSettings& s) { s.GrayScale = true; })},
    {"negative", With([](TToneSettings& s) { s.Invert = true; })},
    {"grey and negative", With([](TToneSettings& s) { s.GrayScale = s.Invert = true; })},
    {"grey wins over saturation", With([](TToneSettings& s) { s.GrayScale = true; s.Saturation = 100; })},
    {"brightness and contrast", With([](TToneSettings& s) { s.Brightness = 20; s.Contrast = 60; })},
    {"every tone at once", With([](TToneSettings& s) {
         s.Brightness = -30; s.Contrast = 40; s.Lightness = 25; s.Darkness = 35; s.Saturation = 70;
         s.Splitlight = 2; s.Posterize = 7; s.Invert = true; })},
    {"solarize, saturation and negative", With([](TToneSettings& s) {
         // By the reference, (200, 180, 160) has a mean of 180, above 255 - 90, and becomes (55,
         // 75, 95). Brightness makes it (65, 85, 105), the reduced saturation pulls it towards 85
         // as (73, 85, 97), and the negative gives (182, 170, 158).
         s.Solorize = 90; s.Saturation = -100; s.Invert = true; s.Brightness = 10; })},
    {"posterize, grey and split light", With([](TToneSettings& s) {
         s.Posterize = 3; s.GrayScale = true; s.Splitlight = 3; s.Lightness = 10; })},
};

class ToneFormulaTest : public ::testing::TestWithParam<TToneCase> {};

TEST_P(ToneFormulaTest, GivesTheBytesOfTheFormula)
{
    ExpectMatchesReference(GetParam().Settings, nullptr, GetParam().Name);
}

TEST_P(ToneFormulaTest, WithANoiseLayerGivesTheBytesOfTheFormula)
{
    auto noisePtr = Blank(37, 29);
    TBitmap& noise = *noisePtr;
    // Noise bytes lie between 0 and 39 and differ between the channels of a pixel: the first one
    // gets blue 0, green 13 and red 26. A swapped channel order can therefore show up as a
    // mismatch.
    for (int y = 0; y < noise.Height(); ++y) {
        uint8_t* row = noise.ScanLine(y);
        for (int i = 0; i < noise.Width() * 3; ++i)
            row[i] = uint8_t((i * 13 + y * 7) % 40);
    }
    ExpectMatchesReference(GetParam().Settings, &noise, GetParam().Name);
}

INSTANTIATE_TEST_SUITE_P(Settings, ToneFormulaTest, ::testing::ValuesIn(kToneCases));

TEST(ToneEffects, HugeAmountsSaturateInsteadOfWrapping)
{
    auto sourcePtr = Blank(2, 1);
    TBitmap& source = *sourcePtr;
    source.SetPixel(0, 0, RGB(200, 100, 50));
    source.SetPixel(1, 0, RGB(128, 127, 255));
    auto destPtr = Blank(2, 1);
    TBitmap& dest = *destPtr;
    TToneSettings s;
    // The reference would overflow its 32-bit product here, so the expected bytes are written out.
    // Channels above 127 go to 255, those below go to 0, and 127 itself has a distance of zero and
    // stays.
    s.Contrast = 2147483647;
    ApplyTones(s, source, nullptr, dest);
    EXPECT_EQ(dest.GetPixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(dest.GetPixel(1, 0), RGB(255, 127, 255)); // 127 is the pivot

    s = TToneSettings{};
    s.Saturation = 2147483647;
    ApplyTones(s, source, nullptr, dest);
    EXPECT_EQ(dest.GetPixel(0, 0), RGB(255, 0, 0)); // m = 116
}

TEST(ToneEffects, StaysWithinADestOfAnotherSize)
{
    const auto sourcePtr = MakeSource(9, 5);
    const TBitmap& source = *sourcePtr;
    for (const auto& [w, h] : {std::pair{5, 9}, std::pair{3, 2}, std::pair{12, 7}}) {
        auto destPtr = Blank(w, h);
    TBitmap& dest = *destPtr;
        TToneSettings s;
        s.Invert = true;
        ApplyTones(s, source, nullptr, dest);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Flipping the bits of a byte equals 255 minus it; the mask clears the top byte
                // that the complement also sets.
                const TColor expected = x < 9 && y < 5 ? (~source.GetPixel(x, y) & 0xFFFFFF) : clWhite;
                ASSERT_EQ(dest.GetPixel(x, y), expected) << w << "x" << h << " at " << x << "," << y;
            }
    }
}

} // namespace

namespace {

TEST(ToneEffects, BandsOfRowsGiveTheSameBytesAsOneThread)
{
    // Large enough to be cut into several bands, with an odd width and height.
    const auto sourcePtr = MakeSource(1201, 901);
    const TBitmap& source = *sourcePtr;
    // By the reference, the first two settings mix the three channels of a pixel, while the third
    // treats each channel alone.
    TToneSettings grey;
    grey.GrayScale = true;
    TToneSettings mixed;
    mixed.Brightness = 12;
    mixed.Contrast = 50;
    mixed.Saturation = 40;
    mixed.Solorize = 200;
    TToneSettings channel;
    channel.Darkness = 30;
    channel.Invert = true;
    for (const TToneSettings& s : {grey, mixed, channel}) {
        auto onePtr = Blank(1201, 901), bandsPtr = Blank(1201, 901);
        ApplyTones(s, source, nullptr, *onePtr, 1);
        ApplyTones(s, source, nullptr, *bandsPtr, 4);
        // Compares the buffers whole, so the padding after the 3603 picture bytes of a row has to
        // agree too.
        EXPECT_EQ(0, std::memcmp(onePtr->Bits(), bandsPtr->Bits(), size_t(onePtr->BytesPerScanLine()) * 901));
    }
}

} // namespace
