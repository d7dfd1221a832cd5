/*
 * Tests how TIcon picks one image out of an icon file, turns it into 32-bit pixels with alpha, and
 * passes it on by assigning, drawing or saving. The files are assembled in memory from TIconLayout
 * descriptions, where functions of x and y give the colour index and the mask, so expected pixels
 * can be worked out by hand. PNG images go through the static hook TIcon::PngDecoder, which one
 * test sets itself and the suite test has installed by RegisterPictureFormats.
 */
#include "IconTestSupport.h"

#include "formats/Icon.h"
#include "platform/graphics/Canvas.h"
#include "support/TestBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace icontest;

namespace {

void Load(const std::vector<uint8_t>& data, TIcon& icon)
{
    TMemoryStream stream(data);
    icon.LoadFromStream(stream);
}

// Expected colour of an index; it has to agree with the colour table that IconImage writes.
TColor Palette(int i)
{
    return RGB(i * 7, i * 5, i * 3);
}

} // namespace

TEST(Icon, TakesTheLargestAndDeepestImageWithItsMask)
{
    TIconLayout small{16, 16, 8, [](int, int) { return 1; }, nullptr};
    TIconLayout shallow{32, 32, 4, [](int x, int) { return x % 16; }, nullptr};
    TIconLayout deep{32, 32, 8, [](int x, int y) { return (x + y) % 200; }, [](int x, int y) { return x < 3 && y == 0; }};
    // The wanted image stands in the middle, so neither taking the first nor the last one passes.
    // The 16 x 16 image has the same depth but is smaller, and the 4-bit one has the same size but
    // fewer colours.
    const auto file = IconFile({IconImage(small), IconImage(deep), IconImage(shallow)}, {16, 32, 32});
    TIcon icon;
    Load(file, icon);
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(icon.Height(), 32);
    EXPECT_EQ(icon.BitCount(), 8);
    EXPECT_TRUE(icon.Transparent());
    const TBitmap& image = icon.Image();
    EXPECT_EQ(image.PixelFormat(), pf32bit);
    EXPECT_EQ(image.ScanLine(0)[3], 0);       // (0, 0) masked
    // Alpha is the fourth byte of a pixel, so x = 3, the first pixel past the mask, has it at
    // offset 15.
    EXPECT_EQ(image.ScanLine(0)[4 * 3 + 3], 255);
    EXPECT_EQ(image.GetPixel(5, 7), Palette(12));

    // As a bitmap: 24 bits, masked parts white.
    TBitmap bitmap;
    bitmap.Assign(icon);
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    EXPECT_EQ(bitmap.GetPixel(0, 0), clWhite);
    EXPECT_EQ(bitmap.GetPixel(3, 0), Palette(3));
    EXPECT_EQ(bitmap.GetPixel(31, 31), Palette(62));

    // Drawn: masked pixels leave the canvas as it was.
    TBitmap canvas;
    canvas.SetPixelFormat(pf24bit);
    canvas.SetSize(40, 40);
    canvas.Canvas().Brush.Color = clRed;
    canvas.Canvas().FillRect(Rect(0, 0, 40, 40));
    canvas.Canvas().Draw(4, 4, icon);
    EXPECT_EQ(canvas.GetPixel(4, 4), clRed);
    // Drawn at (4, 4), the icon puts its pixel (3, 0) here, the first unmasked one. The pixel at
    // (4, 4) is masked and (3, 3) lies outside, so both stay red.
    EXPECT_EQ(canvas.GetPixel(7, 4), Palette(3));
    EXPECT_EQ(canvas.GetPixel(3, 3), clRed);
}

TEST(Icon, ThirtyTwoBitsUseTheirAlphaAndOtherDepthsDecode)
{
    struct Case {
        const char* name;
        TIconLayout layout;
        TColor colour11; // pixel (1, 1) through Assign to a bitmap
    };
    // Pixel (1, 1) has index 1 in the first case, 1 + 1 = 2 in the second and 9 in the last. The
    // half transparent case works out as 34945 / 255, which is 137 in whole numbers. In the case
    // with a mask, column 1 is masked and so turns white.
    const std::vector<Case> cases = {
        {"1 bit", {9, 5, 1, [](int x, int) { return x % 2; }, nullptr}, Palette(1)},
        {"4 bits", {7, 3, 4, [](int x, int y) { return x + y; }, nullptr}, Palette(2)},
        {"24 bits", {17, 7, 24, [](int x, int) { return x; }, nullptr}, RGB(20, 20, 20)},
        // Half transparent over white: (20 * 128 + 255 * 127) / 255.
        {"32 bits with alpha", {9, 5, 32, [](int x, int) { return x; }, nullptr, 128}, RGB(137, 137, 137)},
        // Alpha all zero: the mask decides.
        {"32 bits with mask", {9, 5, 32, [](int x, int) { return x; }, [](int x, int) { return x == 1; }}, clWhite},
        {"no mask at all", {7, 3, 8, [](int, int) { return 9; }, nullptr, -1, false}, Palette(9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIcon icon;
        ASSERT_NO_THROW(Load(IconFile({IconImage(c.layout)}, {c.layout.width}), icon));
        EXPECT_EQ(icon.Width(), c.layout.width);
        EXPECT_EQ(icon.Height(), c.layout.height);
        TBitmap bitmap;
        bitmap.Assign(icon);
        EXPECT_EQ(bitmap.GetPixel(1, 1), c.colour11);
    }
}

TEST(Icon, SaveAndLoadAgain)
{
    TIconLayout layout{9, 5, 32, [](int x, int) { return x; }, nullptr, 255};
    TIcon icon;
    Load(IconFile({IconImage(layout)}, {9}), icon);
    TMemoryStream stream;
    icon.SaveToStream(stream);
    TIcon back;
    Load(stream.Data(), back);
    ASSERT_EQ(back.Width(), 9);
    // Comparing whole rows of 9 * 4 bytes covers the alpha as well as the colours.
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(0, std::memcmp(back.Image().ScanLine(y), icon.Image().ScanLine(y), 9 * 4)) << y;
}

TEST(Icon, PngImagesGoThroughTheInstalledDecoder)
{
    // Just the signature and the start of a 48 x 48 header, followed by zeros: enough to be
    // recognised as a PNG, but with no picture data to decode.
    TTestBytes png;
    png.Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}).U32BE(13).Text("IHDR").U32BE(48).U32BE(48).U8(8).U8(6);
    png.Zeros(20);
    TIconLayout small{16, 16, 8, [](int, int) { return 1; }, nullptr};
    const auto file = IconFile({IconImage(small), png.Data()}, {16, 0});
    TIcon icon;
    // The PNG is preferred to the 16 x 16 image, and a failure to decode it is raised rather than
    // hidden by falling back to the smaller one.
    EXPECT_THROW(Load(file, icon), EInvalidGraphic);

    TIcon::PngDecoder = [](const uint8_t* data, size_t size, TBitmap& bitmap) {
        ASSERT_GE(size, 8u);
        ASSERT_EQ(data[1], 'P');
        bitmap.SetPixelFormat(pf24bit);
        bitmap.SetSize(48, 48);
    };
    Load(file, icon);
    // The hook is shared by the whole process, so the lambda must not stay installed for later
    // tests.
    TIcon::PngDecoder = nullptr;
    EXPECT_EQ(icon.Width(), 48);
    // The decoder delivered 24 bits without alpha, which the icon has to treat as opaque.
    EXPECT_EQ(icon.Image().ScanLine(0)[3], 255);
}

TEST(Icon, DamagedFilesRaiseInvalidGraphic)
{
    TIconLayout layout{7, 3, 8, [](int, int) { return 1; }, nullptr};
    const auto good = IconFile({IconImage(layout)}, {7});
    auto outside = good;
    outside[18] = 0xF0; // image offset far past the end
    auto huge = good;
    // The image header starts at 22, after 6 bytes of file header and one directory entry of 16.
    // Width is at offset 4 and height at 8, low byte first. The height counts colour and mask rows
    // together, hence the halving: 65536 x 32768 is 2 to the power of 31 pixels.
    huge[22 + 4] = 0x00;
    huge[22 + 5] = 0x00;
    huge[22 + 6] = 0x01; // width 65536
    huge[22 + 8] = 0x00;
    huge[22 + 9] = 0x00;
    huge[22 + 10] = 0x01; // height 65536 / 2
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"cursor type 3", {0, 0, 3, 0, 1, 0}},
        {"no images", {0, 0, 1, 0, 0, 0}},
        {"directory cut short", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
        {"image outside the file", outside},
        {"colour rows cut short", std::vector<uint8_t>(good.begin(), good.end() - 40)},
        {"over the pixel budget", huge},
    };
    for (const auto& [name, data] : cases) {
        TIcon icon;
        EXPECT_THROW(Load(data, icon), EInvalidGraphic) << name;
    }
}

#include "formats/FormatRegistry.h"
#include "formats/PngFormat.h"

#include <filesystem>

// The icons of the image-rs suite decode to its reference renderings (colour where visible, and alpha).
TEST(Icon, PublicSuiteMatchesItsReferences)
{
    const std::filesystem::path images = std::filesystem::path(PIXALTO_TESTDATA) / "image-rs/images/ico/images";
    const std::filesystem::path references = std::filesystem::path(PIXALTO_TESTDATA) / "image-rs/reference/ico/images";
    if (!std::filesystem::is_directory(references))
        GTEST_SKIP() << "no image-rs suite in " << PIXALTO_TESTDATA;
    RegisterPictureFormats(); // installs the PNG decoder for PNG icons
    int compared = 0;
    // The references lead the loop: dropping ".png" from the name gives the icon to load.
    for (const auto& entry : std::filesystem::directory_iterator(references)) {
        const std::string name = entry.path().filename().string(); // NAME.ico.png
        SCOPED_TRACE(name);
        TIcon icon;
        TMemoryStream iconData(ReadTestFile((images / entry.path().stem()).string()));
        ASSERT_NO_THROW(icon.LoadFromStream(iconData));
        TPNGObject png;
        TMemoryStream pngData(ReadTestFile(entry.path().string()));
        png.LoadFromStream(pngData);
        TBitmap expected;
        PngToAlphaBitmap(png, expected);
        // The comparison below reads four bytes per pixel, so an opaque reference is widened and
        // given full alpha first.
        if (expected.PixelFormat() != pf32bit) { // opaque
            expected.SetPixelFormat(pf32bit);
            for (int y = 0; y < expected.Height(); ++y)
                for (int x = 0; x < expected.Width(); ++x)
                    expected.ScanLine(y)[4 * x + 3] = 255;
        }
        ASSERT_EQ(icon.Width(), expected.Width());
        ASSERT_EQ(icon.Height(), expected.Height());
        int wrong = 0;
        for (int y = 0; y < expected.Height(); ++y) {
            const uint8_t* a = icon.Image().ScanLine(y);
            const uint8_t* b = expected.ScanLine(y);
            // Alpha must match exactly; colour is ignored where alpha is 0, because it cannot be
            // seen there.
            for (int x = 0; x < expected.Width(); ++x, a += 4, b += 4)
                if (a[3] != b[3] || (a[3] != 0 && (a[0] != b[0] || a[1] != b[1] || a[2] != b[2])))
                    ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        ++compared;
    }
    // Keeps an empty or partly filled reference folder from passing unnoticed.
    EXPECT_GE(compared, 9);
    // Files without a reference decode all the same.
    for (const char* name : {"bmp-32bpp-conflicting-and-mask.ico", "bmp_v5_with_icc.ico", "truncated_mask_32bpp.ico"}) {
        TIcon icon;
        TMemoryStream data(ReadTestFile((images / name).string()));
        EXPECT_NO_THROW(icon.LoadFromStream(data)) << name;
    }
}
