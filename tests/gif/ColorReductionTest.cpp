#include "gif/ColorReduction.h"
#include "gif/GIFException.h"

#include <gtest/gtest.h>

namespace {

void Fill(TBitmap& b, int w, int h, const std::vector<TColor>& colors)
{
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, colors[size_t(y * w + x) % colors.size()]);
}

uint8_t Index(const TBitmap& b, int x, int y)
{
    return b.ScanLine(y)[x];
}

} // namespace

TEST(ColorLookup, FixedLookups)
{
    uint8_t r, g, b;
    TMonochromeLookup mono;
    EXPECT_EQ(mono.MatchColour(128, 128, 128, r, g, b), 1); // 32768 > 32512
    EXPECT_EQ(r, 255);
    EXPECT_EQ(mono.MatchColour(127, 127, 127, r, g, b), 0);

    TNetscapeColorLookup cube;
    struct {
        uint8_t in, out;
    } levels[] = {{47, 0}, {48, 51}, {252, 255}, {0, 0}, {255, 255}};
    for (auto c : levels) {
        cube.MatchColour(c.in, 0, 0, r, g, b);
        EXPECT_EQ(r, c.out) << int(c.in);
    }
    EXPECT_EQ(cube.MatchColour(255, 255, 255, r, g, b), 215);

    TGrayScaleLookup grey;
    EXPECT_EQ(grey.MatchColour(255, 0, 0, r, g, b), 76); // (77 * 255) >> 8
}

TEST(ColorLookup, FastLookupKeepsFirstOfEqualsAndCaches)
{
    const TPaletteEntries palette = {PaletteEntry(0, 0, 0), PaletteEntry(100, 100, 100), PaletteEntry(100, 100, 100),
                                     PaletteEntry(255, 255, 255)};
    TFastColorLookup lookup(palette);
    uint8_t r, g, b;
    EXPECT_EQ(lookup.MatchColour(101, 99, 100, r, g, b), 1);
    EXPECT_EQ(r, 100);
    EXPECT_EQ(lookup.MatchColour(250, 250, 250, r, g, b), 3);
    EXPECT_EQ(lookup.Colors(), 4);
}

TEST(ColorReduction, PalettesOfTheModes)
{
    TBitmap source;
    Fill(source, 4, 3, {clRed, clLime, clBlue});
    const std::unique_ptr<TBitmap> result = ReduceToPalette(source, ReduceQuantizeWindows, DitherFloydSteinberg, nullptr, 8);
    ASSERT_EQ(result->PixelFormat(), pf8bit);
    ASSERT_EQ(result->PaletteSize(), 256);
    const TPaletteEntries system = SystemPalette20();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(result->GetPaletteEntry(i), PaletteEntry(system[size_t(i)].peRed, system[size_t(i)].peGreen, system[size_t(i)].peBlue));
        EXPECT_EQ(result->GetPaletteEntry(246 + i).peRed, system[size_t(10 + i)].peRed);
    }
    EXPECT_EQ(source.PixelFormat(), pf24bit);
}

TEST(ColorReduction, QuantizeThreeColoursIntoSixteen)
{
    TBitmap source;
    Fill(source, 3, 2, {clBlue, clRed, clLime});
    source.SetPixelFormat(pf32bit); // the reader converts it to 24 bits
    TDIBReader reader(source, pf24bit);
    const TPaletteEntries palette = OctreePalette(reader, 16, 8, false);
    ASSERT_EQ(palette.size(), 16u);
    // Tree order: child index 4r + 2g + b at the top level puts blue (1), green (2), red (4) in that order.
    EXPECT_EQ(palette[0], PaletteEntry(0, 0, 255));
    EXPECT_EQ(palette[1], PaletteEntry(0, 255, 0));
    EXPECT_EQ(palette[2], PaletteEntry(255, 0, 0));
    EXPECT_EQ(palette[3], PaletteEntry(0, 0, 0));
    EXPECT_EQ(source.PixelFormat(), pf24bit);
}

TEST(ColorReduction, QuantizerStaysWithinItsColourCount)
{
    TBitmap photo;
    photo.SetPixelFormat(pf24bit);
    photo.SetSize(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            photo.SetPixel(x, y, RGB(x * 4, y * 4, (x * y) & 255));
    TDIBReader reader(photo, pf24bit);
    TColorQuantizer quantizer(16, 8);
    quantizer.ProcessImage(reader, 64, 64);
    std::vector<std::array<uint8_t, 4>> table;
    EXPECT_EQ(quantizer.GetColorTable(table), quantizer.LeafCount());
    EXPECT_LE(quantizer.LeafCount(), 16);
    EXPECT_GE(quantizer.LeafCount(), 9);
}

// The picture's pass (its shape grown in order, then the leaves counted in bands side by side) gives
// the tree of adding the pixels one by one: flat areas keep deep leaves, noise forces reductions at
// every level (noise within one cell of the lookups' 8 x 8 x 8 cells reduces below it), and the large
// pictures are counted on several threads; in the last (spread 0), each lone pixel is a leaf of its own,
// down to the last rows, so that any pixel the growth wrongly skips shows.
TEST(ColorReduction, QuantizerGivesTheTreeOfAddingPixelsInOrder)
{
    struct Row {
        int Width, Height, Colors, Spread; // Spread: the noise's range in each channel
    };
    for (const Row row : {Row{7, 3, 16, 256}, Row{64, 48, 236, 32}, Row{40, 40, 16, 8}, Row{60, 50, 64, 16}, Row{900, 700, 256, 32},
                          Row{900, 700, 16, 256}, Row{1100, 1000, 256, 0}}) {
        SCOPED_TRACE(testing::Message() << row.Width << "x" << row.Height << " into " << row.Colors);
        TBitmap photo;
        photo.SetPixelFormat(pf24bit);
        photo.SetSize(row.Width, row.Height);
        uint32_t seed = 3;
        for (int y = 0; y < row.Height; ++y) {
            uint8_t* p = photo.ScanLine(y);
            for (int x = 0; x < row.Width; ++x, p += 3) {
                seed = seed * 1664525u + 1013904223u;
                // Narrow noise fills the picture; wider noise shares it with flat areas and a gradient.
                const int band =
                    row.Spread == 0 ? 4 : row.Spread <= 16 ? 2 : (y * 4 / row.Height + x * 3 / row.Width) % 4;
                if (band == 4) { // a flat field with lone pixels of new colours all over
                    const bool lone = (x * 31 + y * 17) % 6007 == 0;
                    p[0] = uint8_t(lone ? (x * 5 + y) : 90), p[1] = uint8_t(lone ? y * 3 : 90);
                    p[2] = uint8_t(lone ? (x ^ y) : 90);
                } else if (band == 0) { // a few flat colours
                    p[0] = uint8_t(40 * (x / 50 % 3)), p[1] = 200, p[2] = uint8_t(7 + y / 100);
                } else if (band == 1) { // a gradient
                    p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y);
                } else { // noise, in a corner of the cube or everywhere
                    const int spread = band == 2 ? row.Spread : 256;
                    p[0] = uint8_t((seed >> 8) % unsigned(spread)), p[1] = uint8_t((seed >> 16) % unsigned(spread));
                    p[2] = uint8_t((seed >> 24) % unsigned(spread));
                }
            }
        }
        TDIBReader reader(photo, pf24bit);
        TColorQuantizer whole(row.Colors, 8);
        whole.ProcessImage(reader, row.Width, row.Height);
        TColorQuantizer oneByOne(row.Colors, 8);
        for (int y = 0; y < row.Height; ++y)
            for (int x = 0; x < row.Width; ++x) {
                const uint8_t* p = photo.ScanLine(y) + 3 * x;
                oneByOne.AddColor(p[2], p[1], p[0]);
            }
        std::vector<std::array<uint8_t, 4>> expected, table;
        oneByOne.GetColorTable(expected);
        whole.GetColorTable(table);
        EXPECT_EQ(table, expected);
        EXPECT_EQ(whole.LeafCount(), oneByOne.LeafCount());
        EXPECT_LE(whole.LeafCount(), row.Colors);
    }
}

TEST(ColorReduction, LargePictureAndEmptyResults)
{
    TBitmap big;
    Fill(big, 1000, 501, {clWhite, clBlack});
    const auto mono = ReduceToPalette(big, ReduceMonochrome, DitherNearest, nullptr, 8);
    ASSERT_EQ(mono->Width(), 1000);
    ASSERT_EQ(mono->Height(), 501);
    EXPECT_EQ(Index(*mono, 0, 0), 1);
    EXPECT_EQ(Index(*mono, 1, 0), 0);

    const TPaletteEntries none;
    EXPECT_TRUE(ReduceToPalette(big, ReducePalette, DitherNearest, &none, 8)->Empty());
    EXPECT_TRUE(ReduceToPalette(big, TColorReduction(10), DitherNearest, nullptr, 8)->Empty());
    EXPECT_TRUE(ReduceToPalette(big, ReduceNetscape, TDitherMode(7), nullptr, 8)->Empty());
    // An empty source has no rows for the result: it is refused.
    TBitmap empty;
    EXPECT_THROW(ReduceToPalette(empty, ReduceNetscape, DitherNearest, nullptr, 8), GIFException);
    const auto copy = ReduceToPalette(big, ReduceNone, DitherNearest, nullptr, 8);
    EXPECT_EQ(copy->PixelFormat(), pf24bit);
}

TEST(DIBWriter, Errors)
{
    TBitmap target;
    const TPaletteEntries palette = GrayScalePalette();
    EXPECT_THROW(TDIBWriter(target, palette, 2, 2, pf4bit), GIFException);
    EXPECT_THROW(TDIBWriter(target, palette, 0, 2, pf8bit), GIFException);
    TDIBWriter writer(target, palette, 2, 3, pf8bit);
    EXPECT_THROW(writer.ScanLine(2), EInvalidGraphicOperation);
    writer.ScanLine(0)[2] = 7;
    writer.Finish();
    EXPECT_EQ(target.Width(), 3);
    EXPECT_EQ(target.ScanLine(0)[2], 7);
    EXPECT_EQ(target.GetPaletteEntry(7), PaletteEntry(7, 7, 7));
}
