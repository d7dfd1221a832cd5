#include "gif/ColorReduction.h"
#include "gif/Dithering.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const TDitherMode kAllModes[] = {DitherNearest,    DitherFloydSteinberg, DitherStucki, DitherSierra,
                                 DitherJaJuNi,     DitherSteveArche,     DitherBurkes};

// Runs an engine over a 24-bit picture the way the reduction does and returns the indexes, row by row.
std::vector<std::vector<uint8_t>> RunEngine(TDitherMode mode, TColorLookup& lookup, const std::vector<std::vector<TColor>>& rows)
{
    const int width = int(rows[0].size());
    const auto engine = CreateDitherEngine(mode, width, lookup);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& row : rows) {
        std::vector<uint8_t> indexes(size_t(width), 0xEE);
        uint8_t r, g, b;
        for (int x = engine->Column(); x >= 0 && x < width; x = engine->Column()) {
            const TColor c = row[size_t(x)];
            indexes[size_t(x)] = engine->DitherPixel(uint8_t(GetRValue(c)), uint8_t(GetGValue(c)), uint8_t(GetBValue(c)), r, g, b);
        }
        engine->EndRow();
        out.push_back(indexes);
    }
    return out;
}

} // namespace

TEST(Dithering, PaletteColoursGoThroughUnchanged)
{
    // Exact palette colours leave no error, so every engine gives the nearest-colour answer everywhere,
    // on every row, whichever way the row is walked.
    TNetscapeColorLookup cube;
    const std::vector<std::vector<TColor>> rows = {{RGB(0, 51, 102), RGB(255, 255, 255), RGB(153, 0, 204)},
                                                   {RGB(51, 51, 51), RGB(0, 0, 0), RGB(204, 153, 102)},
                                                   {RGB(102, 0, 0), RGB(0, 102, 0), RGB(0, 0, 102)}};
    const auto expected = RunEngine(DitherNearest, cube, rows);
    EXPECT_EQ(expected[0][0], 36 * 0 + 6 * 1 + 2);
    for (TDitherMode mode : kAllModes)
        EXPECT_EQ(RunEngine(mode, cube, rows), expected) << int(mode);
}

TEST(Dithering, SerpentineOrderAndWidthOne)
{
    TNetscapeColorLookup cube;
    for (TDitherMode mode : kAllModes) {
        const auto engine = CreateDitherEngine(mode, 4, cube);
        EXPECT_EQ(engine->Column(), 0);
        EXPECT_EQ(engine->Direction(), 1);
        uint8_t r, g, b;
        for (int i = 0; i < 4; ++i)
            engine->DitherPixel(128, 128, 128, r, g, b);
        engine->EndRow();
        EXPECT_EQ(engine->Column(), 3) << int(mode);
        EXPECT_EQ(engine->Direction(), -1);
        for (int i = 0; i < 4; ++i)
            engine->DitherPixel(128, 128, 128, r, g, b);
        engine->EndRow();
        EXPECT_EQ(engine->Column(), 0);

        // A single column: every spread lands in guard cells or that column. The share of an error that
        // goes straight down (at most 5/16) settles grey 128 near 140, below the 150 that reaches 153,
        // so every row keeps grey 102 (entry 86).
        const std::vector<std::vector<TColor>> column(6, std::vector<TColor>{RGB(128, 128, 128)});
        EXPECT_EQ(RunEngine(mode, cube, column), std::vector<std::vector<uint8_t>>(6, std::vector<uint8_t>{86}))
            << int(mode);
    }
}

TEST(Dithering, MidGreyOnTheCube)
{
    TNetscapeColorLookup cube;
    struct TCase {
        const char* Name;
        uint8_t First, Second; // grey levels, or reds on black
        bool Grey;
        int FirstIndex;
        uint8_t FirstRed, SecondRed;
    };
    const TCase cases[] = {
        // The error of 26 reaches the next pixel as 7/16 of it: 128 + (182 + 8) / 16 = 139, still entry 102
        // (139 -> (139 + 3) / 51 = 2).
        {"mid grey", 128, 128, true, 36 * 2 + 6 * 2 + 2, 102, 102},
        // The error of 2 gives 14 sixteenths, rounded to 1: 47 + 1 = 48 reaches the level 51.
        {"rounded spread", 2, 47, false, 0, 0, 51},
    };
    uint8_t r, g, b;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFloydSteinbergDitherer engine(3, cube);
        const uint8_t other1 = c.Grey ? c.First : 0, other2 = c.Grey ? c.Second : 0;
        EXPECT_EQ(engine.DitherPixel(c.First, other1, other1, r, g, b), c.FirstIndex);
        EXPECT_EQ(r, c.FirstRed);
        engine.DitherPixel(c.Second, other2, other2, r, g, b);
        EXPECT_EQ(r, c.SecondRed);
    }
    // Errors never push a channel outside 0..255.
    TBurkesDitherer burkes(2, cube);
    for (int i = 0; i < 2; ++i)
        burkes.DitherPixel(255, 0, 255, r, g, b);
    EXPECT_EQ(r, 255);
}

TEST(Dithering, ReductionDithersAGradient)
{
    // Floyd-Steinberg onto black and white keeps the mean brightness of a grey field.
    TBitmap grey;
    grey.SetPixelFormat(pf24bit);
    grey.SetSize(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            grey.SetPixel(x, y, RGB(64, 64, 64));
    const auto result = ReduceToPalette(grey, ReduceMonochrome, DitherFloydSteinberg, nullptr, 8);
    int white = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            white += result->ScanLine(y)[x];
    EXPECT_NEAR(white, 32 * 32 / 4, 32);
}

TEST(Dithering, FloydSteinbergRowsGiveThePixelRoutinesAnswers)
{
    // A grainy picture with fields at both ends of the scale, so that corrections clamp, errors vanish
    // and come back, and the lookup fills its cells as it goes; the rows (with their faster loops) and
    // the pixel routine must choose the same entries and leave the same errors, row after row.
    // The widths take the rows' stretches of columns whole, cut, and with an odd column over, and the
    // narrowest rows.
    for (const int w : {1, 2, 17, 131, 256, 301, 515}) {
        const int h = 9;
        std::vector<uint8_t> bgr(size_t(w) * h * 3);
        uint32_t seed = 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    seed = seed * 1103515245u + 12345u;
                    const int base = x < 20 ? 250 : x < 40 ? 3 : (x * (c + 2) + y * 40) % 256;
                    bgr[(size_t(y) * w + size_t(x)) * 3 + size_t(c)] =
                        uint8_t(std::clamp(base + int(seed >> 28) - 8, 0, 255));
                }
        TPaletteEntries palette;
        for (int i = 0; i < 40; ++i)
            palette.push_back(PaletteEntry(uint8_t(i * 37 % 256), uint8_t(i * 91 % 256), uint8_t(i * 53 % 256)));
        palette.push_back(PaletteEntry(0, 0, 0));
        palette.push_back(PaletteEntry(255, 255, 255));
        TFastColorLookup rowLookup(palette), pixelLookup(palette);
        TFloydSteinbergDitherer rows(w, rowLookup), pixels(w, pixelLookup);
        for (int y = 0; y < h; ++y) {
            const uint8_t* line = bgr.data() + size_t(y) * w * 3;
            std::vector<uint8_t> fromRow(static_cast<size_t>(w)), fromPixels(static_cast<size_t>(w));
            rows.DitherRow(line, fromRow.data());
            uint8_t r, g, b;
            for (int x = pixels.Column(); x >= 0 && x < w; x = pixels.Column())
                fromPixels[size_t(x)] = pixels.DitherPixel(line[3 * x + 2], line[3 * x + 1], line[3 * x], r, g, b);
            pixels.EndRow();
            ASSERT_EQ(fromRow, fromPixels) << "width " << w << ", row " << y;
        }
    }
}
