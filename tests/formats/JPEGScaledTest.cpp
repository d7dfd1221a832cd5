// The JPEG decode reduced in the DCT (thumbnails) and the abandoning of a decode.
#include "formats/JPEGImage.h"
#include "platform/graphics/DecodeCancel.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Compresses a picture with blue rising from left to right, green rising from top to bottom and
// red constant. The slow ramps lose little in compression, so the tests can compare averages
// closely.
std::vector<uint8_t> Smooth(int width, int height, bool grey)
{
    TBitmap picture;
    picture.SetPixelFormat(pf24bit);
    picture.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = uint8_t(x * 255 / width);
            row[3 * x + 1] = uint8_t(y * 255 / height);
            row[3 * x + 2] = 128;
        }
    }
    return TJPEGImage::Compress(picture, 90, grey);
}

TEST(JPEGScaled, TakesTheStrongestScaleThatStillGivesTheWantedSize)
{
    // Both sides leave a remainder of 1 when divided by 8, 4 or 2, so the table also checks that
    // reduced sizes round up: 1601 / 8 = 200.125 gives 201.
    const std::vector<uint8_t> data = Smooth(1601, 1201, false);
    struct Row {
        int WantW, WantH, OutW, OutH;
    } rows[] = {
        {87, 64, 201, 151},    // 1/8
        {201, 151, 201, 151},  // exactly 1/8
        {202, 64, 401, 301},   // 1/4
        {401, 301, 401, 301},  // exactly 1/4
        {402, 10, 801, 601},   // 1/2
        {10, 602, 1601, 1201}, // in full
        {5000, 5000, 1601, 1201},
    };
    // Both wanted sides must be reached. For 202 x 64 the 1/8 picture is high enough but one pixel
    // too narrow, so 1/4 is taken. A wish larger than the file gets the full size, never an
    // enlargement.
    for (const Row& row : rows) {
        TBitmap bitmap;
        int width = 0, height = 0;
        int askedW = 0, askedH = 0;
        TJPEGImage::DecompressScaled(
            data.data(), data.size(),
            [&](int w, int h) {
                askedW = w, askedH = h;
                return TJPEGImage::TWantedSize{row.WantW, row.WantH};
            },
            bitmap, width, height);
        // The callback gets the file's full size before the scale is chosen. Width and height also
        // report the full size, while the bitmap has the reduced one.
        EXPECT_EQ(askedW, 1601);
        EXPECT_EQ(askedH, 1201);
        EXPECT_EQ(width, 1601);
        EXPECT_EQ(height, 1201);
        EXPECT_EQ(bitmap.Width(), row.OutW) << row.WantW << " x " << row.WantH;
        EXPECT_EQ(bitmap.Height(), row.OutH) << row.WantW << " x " << row.WantH;
        EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    }
}

TEST(JPEGScaled, ReducedPixelsAreTheBlockAveragesOfTheFullDecode)
{
    const std::vector<uint8_t> data = Smooth(640, 480, false);
    TBitmap full, eighth;
    TJPEGImage::Decompress(data.data(), data.size(), full);
    int width, height;
    TJPEGImage::DecompressScaled(
        data.data(), data.size(), [](int, int) { return TJPEGImage::TWantedSize{80, 60}; }, eighth, width, height);
    ASSERT_EQ(eighth.Width(), 80);
    // Steps of 7 and 9 sample pixels across the whole picture without checking each one.
    for (int y = 0; y < 60; y += 7)
        for (int x = 0; x < 80; x += 9)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int j = 0; j < 8; ++j)
                    for (int i = 0; i < 8; ++i)
                        sum += full.ScanLine(8 * y + j)[3 * (8 * x + i) + c];
                // At 1/8 a reduced pixel stands for one 8 x 8 block: pixel (1, 0) is compared with
                // the mean of columns 8 to 15 of rows 0 to 7. The tolerance of 4 covers the
                // rounding in the two decodes.
                EXPECT_NEAR(eighth.ScanLine(y)[3 * x + c], sum / 64, 4) << x << "," << y;
            }
}

TEST(JPEGScaled, GreyStaysGreyAndDamagedDataRaises)
{
    const std::vector<uint8_t> grey = Smooth(100, 80, true);
    TBitmap bitmap;
    int width, height;
    TJPEGImage::DecompressScaled(
        grey.data(), grey.size(), [](int, int) { return TJPEGImage::TWantedSize{10, 10}; }, bitmap, width, height);
    EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
    // 100 / 8 = 12.5 rounds up to 13, still enough for the 10 wanted.
    EXPECT_EQ(bitmap.Width(), 13);
    const std::vector<uint8_t> junk(100, 0x55);
    EXPECT_THROW(TJPEGImage::DecompressScaled(
                     junk.data(), junk.size(), [](int, int) { return TJPEGImage::TWantedSize{1, 1}; }, bitmap, width,
                     height),
                 EJPEG);
    // A length of zero must raise the same exception type as junk, even with a valid pointer.
    EXPECT_THROW(TJPEGImage::DecompressScaled(
                     junk.data(), 0, [](int, int) { return TJPEGImage::TWantedSize{1, 1}; }, bitmap, width, height),
                 EJPEG);
}

TEST(JPEGScaled, AnAbandonedDecodeStopsWithAnError)
{
    const std::vector<uint8_t> data = Smooth(256, 256, false);
    // Set before the decode starts, so the test needs no second thread and does not depend on
    // timing.
    std::atomic<bool> cancelled{true};
    TBitmap bitmap;
    {
        // Decompress takes no flag itself; the scope makes this one visible to it until the
        // closing brace. The flag must outlive the scope.
        TDecodeCancelScope scope(&cancelled);
        EXPECT_THROW(TJPEGImage::Decompress(data.data(), data.size(), bitmap), EJPEG);
    }
    // Outside the scope the same data decodes.
    TJPEGImage::Decompress(data.data(), data.size(), bitmap);
    EXPECT_EQ(bitmap.Width(), 256);
}

} // namespace
