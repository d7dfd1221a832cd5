#include "formats/JPEGImage.h"
#include "support/TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// A smooth colour picture (JPEG keeps smooth pictures close).
std::unique_ptr<TBitmap> Gradient(int w, int h)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b->ScanLine(y) + 3 * x;
            p[0] = uint8_t(std::min(255, 40 + x * 3));
            p[1] = uint8_t(std::min(255, 60 + y * 3));
            p[2] = uint8_t(128 + (x - y) / 4);
        }
    return b;
}

int MaxDifference(const TBitmap& a, const TBitmap& b)
{
    int worst = 0;
    std::vector<uint8_t> ra(size_t(a.Width()) * 4), rb(size_t(b.Width()) * 4);
    for (int y = 0; y < a.Height(); ++y) {
        a.DecodeRowBGRA(y, ra.data());
        b.DecodeRowBGRA(y, rb.data());
        for (int x = 0; x < a.Width(); ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(ra[size_t(4 * x + c)] - rb[size_t(4 * x + c)]));
    }
    return worst;
}

// Makes JPEG data with libjpeg directly, for the kinds our writer does not produce (progressive, CMYK, YCCK).
struct TFixtureError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void FixtureErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<TFixtureError*>(cinfo->err)->jump, 1);
}

std::vector<uint8_t> MakeJpeg(int w, int h, J_COLOR_SPACE input, J_COLOR_SPACE stored, bool progressive,
                              const std::vector<uint8_t>& samples)
{
    jpeg_compress_struct info;
    TFixtureError err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = FixtureErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = input == JCS_CMYK ? 4 : input == JCS_GRAYSCALE ? 1 : 3;
    info.in_color_space = input;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, stored);
    jpeg_set_quality(&info, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    const size_t stride = size_t(w) * size_t(info.input_components);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + stride * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> data(buffer, buffer + size);
    std::free(buffer);
    return data;
}

void Load(const std::vector<uint8_t>& data, TJPEGImage& jpeg)
{
    TMemoryStream stream(data);
    jpeg.LoadFromStream(stream);
}

std::vector<uint8_t> Save(TJPEGImage& jpeg)
{
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    return stream.Data();
}

} // namespace

TEST(JPEGImage, RoundTripThroughLibjpeg)
{
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {17, 9}, {64, 48}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto source = Gradient(w, h);
        TJPEGImage jpeg;
        jpeg.SetCompressionQuality(100);
        jpeg.Assign(*source);
        EXPECT_EQ(jpeg.Width(), w);
        const std::vector<uint8_t> data = Save(jpeg);
        ASSERT_GT(data.size(), 2u);
        EXPECT_EQ(data[0], 0xFF);
        EXPECT_EQ(data[1], 0xD8);
        TJPEGImage back;
        Load(data, back);
        EXPECT_EQ(back.PixelFormat(), pf24bit);
        ASSERT_EQ(back.Width(), w);
        ASSERT_EQ(back.Height(), h);
        TBitmap pixels;
        pixels.Assign(back);
        EXPECT_EQ(pixels.PixelFormat(), pf24bit);
        EXPECT_LE(MaxDifference(pixels, *source), 12);
    }
}

TEST(JPEGImage, QualityAndGreySettingsApplyWhenSaving)
{
    auto source = Gradient(64, 64);
    auto sizeAt = [&](int quality, bool grey) {
        TJPEGImage jpeg;
        jpeg.Assign(*source);
        jpeg.SetCompressionQuality(quality);
        jpeg.SetGrayscale(grey);
        return Save(jpeg);
    };
    EXPECT_LT(sizeAt(10, false).size(), sizeAt(95, false).size());
    TJPEGImage grey;
    Load(sizeAt(90, true), grey);
    EXPECT_EQ(grey.PixelFormat(), pf8bit);
    TBitmap pixels;
    pixels.Assign(grey);
    EXPECT_EQ(pixels.GetPaletteEntry(200), PaletteEntry(200, 200, 200));
    // A grey picture saved in colour has three channels.
    TJPEGImage colour;
    colour.Assign(pixels);
    colour.SetGrayscale(false);
    TJPEGImage reread;
    Load(Save(colour), reread);
    EXPECT_EQ(reread.PixelFormat(), pf24bit);
}

TEST(JPEGImage, UnchangedPictureSavesTheBytesAsLoaded)
{
    auto source = Gradient(20, 10);
    TJPEGImage jpeg;
    jpeg.Assign(*source);
    const std::vector<uint8_t> first = Save(jpeg);
    TJPEGImage loaded;
    Load(first, loaded);
    EXPECT_EQ(Save(loaded), first);
    // Changing a saving setting compresses again.
    loaded.SetCompressionQuality(5);
    EXPECT_NE(Save(loaded), first);
}

TEST(JPEGImage, ProgressiveGreyCmykAndYcck)
{
    const int w = 23, h = 11;
    std::vector<uint8_t> rgb, grey, cmyk;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb.insert(rgb.end(), {uint8_t(200), uint8_t(x * 10), uint8_t(y * 20)});
            grey.push_back(uint8_t(x * 10 + y));
            cmyk.insert(cmyk.end(), {uint8_t(255), uint8_t(255 - x * 10), uint8_t(100), uint8_t(225)});
        }
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        TPixelFormat format;
        // The expected colour of pixel (x, y) as R, G, B.
        std::function<TColor(int, int)> colour;
    };
    // libjpeg marks CMYK files with the Adobe marker, whose samples are inverted inks (255 = no ink):
    // R = C * K / 255, and so on.
    auto inks = [](int x, int) { return RGB(225, (255 - x * 10) * 225 / 255, 100 * 225 / 255); };
    const std::vector<Case> cases = {
        {"progressive colour", MakeJpeg(w, h, JCS_RGB, JCS_YCbCr, true, rgb), pf24bit,
         [](int x, int y) { return RGB(200, x * 10, y * 20); }},
        {"baseline grey", MakeJpeg(w, h, JCS_GRAYSCALE, JCS_GRAYSCALE, false, grey), pf8bit,
         [](int x, int y) { return RGB(x * 10 + y, x * 10 + y, x * 10 + y); }},
        {"progressive grey", MakeJpeg(w, h, JCS_GRAYSCALE, JCS_GRAYSCALE, true, grey), pf8bit,
         [](int x, int y) { return RGB(x * 10 + y, x * 10 + y, x * 10 + y); }},
        {"CMYK", MakeJpeg(w, h, JCS_CMYK, JCS_CMYK, false, cmyk), pf24bit, inks},
        {"YCCK", MakeJpeg(w, h, JCS_CMYK, JCS_YCCK, false, cmyk), pf24bit, inks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.empty());
        TJPEGImage jpeg;
        ASSERT_NO_THROW(Load(c.data, jpeg));
        EXPECT_EQ(jpeg.PixelFormat(), c.format);
        ASSERT_EQ(jpeg.Width(), w);
        ASSERT_EQ(jpeg.Height(), h);
        TBitmap pixels;
        pixels.Assign(jpeg);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TColor got = pixels.GetPixel(x, y), want = c.colour(x, y);
                worst = std::max({worst, std::abs(GetRValue(got) - GetRValue(want)),
                                  std::abs(GetGValue(got) - GetGValue(want)),
                                  std::abs(GetBValue(got) - GetBValue(want))});
            }
        EXPECT_LE(worst, 24);
    }
}

TEST(JPEGImage, ErrorsCarryLibjpegsMessage)
{
    auto source = Gradient(32, 32);
    TJPEGImage writer;
    writer.Assign(*source);
    const std::vector<uint8_t> good = Save(writer);
    // Frame header with a width of 60000 and a height of 60000: over the pixel budget.
    std::vector<uint8_t> huge = good;
    for (size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA;
            huge[i + 6] = 0x60;
            huge[i + 7] = 0xEA;
            huge[i + 8] = 0x60;
            break;
        }
    // A progressive file of 16000 x 16000 pixels: inside the pixel budget, but its coefficients are not.
    std::vector<uint8_t> rgb(8 * 8 * 3, 128);
    std::vector<uint8_t> progressive = MakeJpeg(8, 8, JCS_RGB, JCS_YCbCr, true, rgb);
    for (size_t i = 2; i + 9 < progressive.size(); ++i)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xC2) {
            progressive[i + 5] = progressive[i + 7] = 0x3E;
            progressive[i + 6] = progressive[i + 8] = 0x80;
            break;
        }
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"progressive over the budget", progressive, "working memory"},
        {"not a JPEG file", {'B', 'M', 0, 0}, "Not a JPEG file"},
        {"empty", {}, "no image"},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 20), ""},
        {"over the budget", huge, "too large"},
    };
    for (const Case& c : cases) {
        TJPEGImage jpeg;
        try {
            Load(c.data, jpeg);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EJPEG& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.name << ": " << e.Message();
            EXPECT_FALSE(e.Message().empty()) << c.name;
        }
        EXPECT_TRUE(jpeg.Empty()) << c.name;
    }
}

TEST(JPEGImage, DataCutShortDecodesWhatIsThere)
{
    // Noise, so that the entropy-coded data is most of the file.
    auto source = Gradient(64, 64);
    uint32_t seed = 1;
    for (int y = 0; y < 64; ++y)
        for (int i = 0; i < 64 * 3; ++i) {
            seed = seed * 1103515245 + 12345;
            source->ScanLine(y)[i] = uint8_t(seed >> 16);
        }
    TJPEGImage writer;
    writer.Assign(*source);
    const std::vector<uint8_t> good = Save(writer);
    ASSERT_GT(good.size(), 4000u);
    TJPEGImage jpeg;
    try {
        Load(std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), jpeg);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    ASSERT_EQ(jpeg.Height(), 64);
    TBitmap pixels;
    pixels.Assign(jpeg);
    EXPECT_EQ(pixels.GetPixel(63, 63), clWhite); // never decoded
    EXPECT_NE(pixels.GetPixel(0, 0), clWhite);
}

TEST(JPEGImage, EveryPrefixDecodesOrRaises)
{
    const int w = 9, h = 5;
    std::vector<uint8_t> rgb;
    for (int i = 0; i < w * h; ++i)
        rgb.insert(rgb.end(), {uint8_t(i * 5), uint8_t(i * 3), uint8_t(255 - i)});
    for (bool progressive : {false, true}) {
        const std::vector<uint8_t> file = MakeJpeg(w, h, JCS_RGB, JCS_YCbCr, progressive, rgb);
        for (size_t n = 0; n <= file.size(); ++n) {
            TJPEGImage jpeg;
            try {
                Load(std::vector<uint8_t>(file.begin(), file.begin() + std::ptrdiff_t(n)), jpeg);
            } catch (const EJPEG&) {
            }
        }
    }
}
