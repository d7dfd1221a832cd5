/*
 * Writes a small generated pattern to disk as a colour and as a grey JPEG, loads the file into
 * both pictures of the control and compares their rows with a direct decode of the same bytes.
 * JPEG is lossy, so the expected rows come from Decompress and not from the pattern.
 */
#include "display/ImageColorizerCore.h"
#include "formats/FormatRegistry.h"
#include "formats/JPEGImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The load step of the viewer: the file goes into Picture first, then into PictureOriginal.
TEST(JpegSource, LoadedJpegBecomesA24BitSourceAndDrawnPicture)
{
    RegisterPictureFormats();
    // The process id keeps test runs that go on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("pixalto-display-jpeg-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const bool grey : {false, true}) {
        TBitmap pattern;
        pattern.SetPixelFormat(pf24bit);
        // A row of 33 pixels takes 99 bytes, not a multiple of four, and neither side is a
        // multiple of JPEG's 8-pixel blocks.
        pattern.SetSize(33, 17);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 33; ++x)
                pattern.SetPixel(x, y, RGB(x * 7, y * 15, 128));
        const std::vector<uint8_t> data = TJPEGImage::Compress(pattern, 90, grey);
        const std::string file = (dir / (grey ? "grey.jpg" : "colour.jpg")).string();
        // The stream is a temporary: it is destroyed at the end of the statement, which flushes
        // and closes the file before the control reads it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                   std::streamsize(data.size()));
        TBitmap decoded;
        TJPEGImage::Decompress(data.data(), data.size(), decoded);
        // The comparison below reads three bytes a pixel, whatever format Decompress chose.
        decoded.SetPixelFormat(pf24bit);

        TImageColorizerCore control;
        control.Picture().LoadFromFile(file);
        control.PictureOriginal().LoadFromFile(file);
        auto* source = dynamic_cast<TBitmap*>(control.PictureOriginal().Graphic());
        auto* drawn = dynamic_cast<TBitmap*>(control.Picture().Graphic());
        ASSERT_TRUE(source && drawn) << file;
        EXPECT_EQ(source->PixelFormat(), pf24bit);
        EXPECT_EQ(drawn->PixelFormat(), pf24bit);
        ASSERT_EQ(drawn->Width(), 33);
        ASSERT_EQ(drawn->Height(), 17);
        for (int y = 0; y < 17; ++y) {
            EXPECT_EQ(0, std::memcmp(drawn->ScanLine(y), decoded.ScanLine(y), 33 * 3)) << file << " row " << y;
            EXPECT_EQ(0, std::memcmp(source->ScanLine(y), decoded.ScanLine(y), 33 * 3)) << file << " row " << y;
        }
    }
    fs::remove_all(dir);
}

} // namespace
