/*
 * Follows a thumbnail through its steps: the size it may take in a square, its place in the grid,
 * the reduction by area averaging and the framed square it is drawn into. Expected values are
 * worked out by hand for an 89-pixel square, whose one-pixel frame leaves 87 for the picture.
 */
#include "display/ThumbnailReduction.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The arguments come in the byte order of a row: blue, green, red. Solid(..., 10, 20, 30)
// therefore reads back as RGB(30, 20, 10).
void Solid(TBitmap& bitmap, int width, int height, uint8_t b, uint8_t g, uint8_t r)
{
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = bitmap.ScanLine(y) + 3 * x;
            p[0] = b, p[1] = g, p[2] = r;
        }
}

TEST(ThumbnailSize, ReducesTheLongerSideAndNeverEnlarges)
{
    // Source size, then expected size. For 1600 x 1200 the numbers fit 89 * 1200 / 1600 = 66, less
    // 2 for the frame, 64. For 2000 x 50 that gives 2 - 2 = 0, raised to 1. A source with an empty
    // side gives 0 x 0.
    struct Row {
        int W, H, w, h;
    } rows[] = {
        {1600, 1200, 87, 64}, {89, 89, 87, 87},  {100, 50, 87, 42}, {60, 40, 60, 40}, {1200, 1600, 64, 87},
        {87, 60, 87, 60},     {88, 88, 87, 87},  {3000, 2000, 87, 57}, {2, 1, 2, 1},
        // A side the formula takes below one pixel stays one pixel high (or wide).
        {1000, 1, 87, 1},     {1, 1000, 1, 87},  {2000, 50, 87, 1}, {0, 10, 0, 0},
    };
    for (const Row& row : rows) {
        const TThumbnailSize s = ThumbnailSize(row.W, row.H, 89);
        EXPECT_EQ(s.Width, row.w) << row.W << " x " << row.H;
        EXPECT_EQ(s.Height, row.h) << row.W << " x " << row.H;
    }
}

TEST(ThumbnailGrid, ColumnsFromTheClientWidthRowsToHoldAll)
{
    // Squares repeat every 92 pixels, 89 and a gap of 3, after a margin of 3. Eight end at 3 + 8 *
    // 92 = 739, and a ninth would not fit into 760. Item 19 is in column 3, row 2: 3 + 3 * 92 =
    // 279 and 3 + 2 * 92 = 187.
    const TThumbnailGrid twenty(760, 20);
    EXPECT_EQ(twenty.Columns, 8);
    EXPECT_EQ(twenty.Rows, 3);
    EXPECT_EQ(twenty.Left(19), 279);
    EXPECT_EQ(twenty.Top(19), 187);
    EXPECT_EQ(twenty.Left(8), 3);
    EXPECT_EQ(twenty.Top(8), 95);
    const TThumbnailGrid five(760, 5);
    // Fewer items than would fit: the columns shrink to the count.
    EXPECT_EQ(five.Columns, 5);
    EXPECT_EQ(five.Rows, 1);
    const TThumbnailGrid sixteen(760, 16);
    EXPECT_EQ(sixteen.Rows, 2);
    EXPECT_EQ(TThumbnailGrid(760, 0).Rows, 0);
}

TEST(AreaAveraging, EachPixelIsTheMeanOfTheAreaItCovers)
{
    // Columns alternating black and white reduce to mid grey; a 3:2 ratio weights the shared pixel by
    // half on each side.
    TBitmap stripes;
    Solid(stripes, 6, 2, 0, 0, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 1; x < 6; x += 2)
            std::fill_n(stripes.ScanLine(y) + 3 * x, 3, uint8_t(255));
    TBitmap half;
    // Each target pixel covers two black and two white ones: 510 / 4 = 127.5, rounded up to 128.
    ReduceByAreaAveraging(stripes, 3, 1, half);
    ASSERT_EQ(half.Width(), 3);
    ASSERT_EQ(half.Height(), 1);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(half.ScanLine(0)[3 * x], 128) << x;

    TBitmap ramp;
    Solid(ramp, 3, 1, 0, 0, 0);
    ramp.ScanLine(0)[3] = 90;  // pixel 1, blue
    ramp.ScanLine(0)[6] = 180; // pixel 2
    TBitmap two;
    ReduceByAreaAveraging(ramp, 2, 1, two);
    // Target 0 covers pixel 0 and half of pixel 1: (0 + 45) / 1.5 = 30; target 1: (45 + 180) / 1.5 = 150.
    EXPECT_EQ(two.ScanLine(0)[0], 30);
    EXPECT_EQ(two.ScanLine(0)[3], 150);
}

TEST(AreaAveraging, KeepsTheSizeItIsNotAllowedToEnlargeAndReadsAnyFormat)
{
    TBitmap grey;
    grey.SetPixelFormat(pf8bit);
    std::vector<TPaletteEntry> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[size_t(i)] = PaletteEntry(i, i, i);
    grey.SetPalette(palette);
    grey.SetSize(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            grey.ScanLine(y)[x] = uint8_t(x < 2 ? 200 : 100);
    TBitmap out;
    // The sides are treated separately: the width stays 4 because 10 would enlarge it, while the
    // height is halved. In the 24-bit result, bytes 9 and 11 are blue and red of the last pixel.
    ReduceByAreaAveraging(grey, 10, 2, out);
    ASSERT_EQ(out.Width(), 4);
    ASSERT_EQ(out.Height(), 2);
    EXPECT_EQ(out.PixelFormat(), pf24bit);
    EXPECT_EQ(out.ScanLine(1)[0], 200);
    EXPECT_EQ(out.ScanLine(1)[9], 100);
    EXPECT_EQ(out.ScanLine(1)[11], 100);
}

TEST(ThumbnailSquare, FramedBackgroundAndCentredPicture)
{
    const TColor frame = RGB(160, 160, 160), background = RGB(240, 240, 240);
    TBitmap reduced;
    Solid(reduced, 87, 64, 10, 20, 30);
    TBitmap square;
    // Centring puts the picture at (89 - 87) / 2 = 1 and (89 - 64) / 2 = 12, so it fills rows 12
    // to 75.
    DrawThumbnailSquare(&reduced, 89, frame, background, square);
    ASSERT_EQ(square.Width(), 89);
    ASSERT_EQ(square.Height(), 89);
    EXPECT_EQ(square.GetPixel(0, 0), frame);
    EXPECT_EQ(square.GetPixel(88, 88), frame);
    EXPECT_EQ(square.GetPixel(1, 11), background);
    EXPECT_EQ(square.GetPixel(1, 12), RGB(30, 20, 10));
    EXPECT_EQ(square.GetPixel(87, 75), RGB(30, 20, 10));
    EXPECT_EQ(square.GetPixel(1, 76), background);

    TBitmap small;
    Solid(small, 60, 40, 0, 0, 255);
    // The same square is used again: (13, 24) lay inside the larger picture and must be background
    // now. The new one starts at (89 - 60) / 2 = 14 and (89 - 40) / 2 = 24.
    DrawThumbnailSquare(&small, 89, frame, background, square);
    EXPECT_EQ(square.GetPixel(13, 24), background);
    EXPECT_EQ(square.GetPixel(14, 24), RGB(255, 0, 0));
    EXPECT_EQ(square.GetPixel(73, 63), RGB(255, 0, 0));
    EXPECT_EQ(square.GetPixel(74, 64), background);

    // Without a picture the frame and the background are still drawn.
    DrawThumbnailSquare(nullptr, 89, frame, background, square);
    EXPECT_EQ(square.GetPixel(44, 44), background);
    EXPECT_EQ(square.GetPixel(0, 44), frame);
}

} // namespace
