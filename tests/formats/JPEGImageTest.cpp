/*
 * Checks TJPEGImage by writing, loading and re-reading JPEG data in memory, and by comparing the
 * decoded pixels with pictures computed in the test. The input comes from two sources: TJPEGImage
 * itself, through Save, and MakeJpeg, for kinds such as progressive or CMYK and for files carrying
 * an EXIF block. Bad files are made by cutting valid ones short or by patching the frame header in
 * place, so the entropy-coded data no longer fits the claimed size. Pixels are read by assigning
 * the loaded image to a TBitmap. JPEG is lossy, so comparisons with computed colours allow a
 * tolerance, while comparisons between two decodes are exact.
 */
#include "JpegTestSupport.h"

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

using namespace jpegtest;

namespace {

// A smooth colour picture (JPEG keeps smooth pictures close).
std::unique_ptr<TBitmap> Gradient(int w, int h)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Three bytes a pixel in the order blue, green, red. Blue reaches the clamp at x = 72
            // (40 + 216 = 256, kept at 255), so a wider picture turns flat there instead of
            // wrapping to black.
            uint8_t* p = b->ScanLine(y) + 3 * x;
            p[0] = uint8_t(std::min(255, 40 + x * 3));
            p[1] = uint8_t(std::min(255, 60 + y * 3));
            p[2] = uint8_t(128 + (x - y) / 4);
        }
    return b;
}

// Largest difference in any colour channel between two pictures. The loops follow the size of a,
// so b must be at least as wide and as high; callers assert equal sizes first.
int MaxDifference(const TBitmap& a, const TBitmap& b)
{
    int worst = 0;
    // Both rows are expanded to four bytes a pixel, whatever the bitmaps' own formats. The fourth
    // byte is left out of the comparison.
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

// An EXIF block whose first directory holds the orientation tag (and a tag before it), in either byte order.
std::vector<uint8_t> ExifOrientation(unsigned orientation, bool bigEndian, unsigned type = 3)
{
    TTestBytes b;
    // The explicit length keeps the two zero bytes that end the EXIF identifier; a plain literal
    // would stop at the first one.
    b.Text(std::string("Exif\0\0", 6));
    auto u16 = [&](unsigned v) { bigEndian ? b.U16BE(v) : b.U16LE(v); };
    auto u32 = [&](uint32_t v) { bigEndian ? b.U32BE(v) : b.U32LE(v); };
    b.Text(bigEndian ? "MM" : "II");
    u16(42);
    // Offsets count from the byte order mark, not from the EXIF identifier. The directory starts
    // at 8, right after the mark, the 42 and this offset.
    u32(8);
    u16(2);
    u16(0x010F); // the camera's maker, stored elsewhere
    u16(2);
    u32(6);
    // 38 is where the text lands: 8 for the header, 2 for the entry count, 2 entries of 12 bytes
    // and 4 for the link to a next directory.
    u32(38);
    u16(0x0112);
    u16(type);
    u32(1);
    // A 16-bit value fills the first half of the four-byte value field in both byte orders, so the
    // padding comes after it even for big-endian data.
    u16(orientation);
    u16(0);
    u32(0);
    b.Text(std::string("Maker\0", 6));
    return b.Data();
}

// A scan script of 11 scans per coefficient for one grey component: each of DC and the first `bands`
// AC coefficients sent alone, its bits from 10 down one scan at a time.
std::vector<jpeg_scan_info> ManyScans(int bands)
{
    std::vector<jpeg_scan_info> scans;
    for (int k = 0; k <= bands; ++k)
        for (int al = 10; al >= 0; --al) {
            jpeg_scan_info s{};
            s.comps_in_scan = 1;
            s.component_index[0] = 0;
            s.Ss = s.Se = k;
            // The first scan of a coefficient has no earlier one to refine, so Ah is 0. Each later
            // scan names the bit position reached before it: (Ah, Al) runs (0, 10), (10, 9), down
            // to (1, 0).
            s.Ah = al == 10 ? 0 : al + 1;
            s.Al = al;
            scans.push_back(s);
        }
    return scans;
}

// Puts width and height into the frame header (SOF0 or SOF2).
void SetFrameSize(std::vector<uint8_t>& file, unsigned width, unsigned height)
{
    // Starts after the two-byte start marker and stops early enough that i + 8 stays inside the
    // file. The search compares bytes and does not walk the segments; the first match is patched,
    // and a file without one is left unchanged.
    for (size_t i = 2; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            // After the marker come two length bytes and one precision byte, so the height is at 5
            // and 6 and the width at 7 and 8, high byte first. 16000 is written as 0x3E, 0x80.
            file[i + 5] = uint8_t(height >> 8);
            file[i + 6] = uint8_t(height);
            file[i + 7] = uint8_t(width >> 8);
            file[i + 8] = uint8_t(width);
            return;
        }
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
    // A single pixel, two sizes that leave partial blocks at the right and bottom edges, and one
    // whose sides are multiples of 16.
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {17, 9}, {64, 48}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto source = Gradient(w, h);
        TJPEGImage jpeg;
        jpeg.SetCompressionQuality(100);
        jpeg.Assign(*source);
        EXPECT_EQ(jpeg.Width(), w);
        const std::vector<uint8_t> data = Save(jpeg);
        // Stops here on an empty result, since the next lines index the first two bytes, the
        // start-of-image marker.
        ASSERT_GT(data.size(), 2u);
        EXPECT_EQ(data[0], 0xFF);
        EXPECT_EQ(data[1], 0xD8);
        TJPEGImage back;
        Load(data, back);
        EXPECT_EQ(back.PixelFormat(), pf24bit);
        // The sizes are asserted because MaxDifference reads both pictures by the size of the
        // first.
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
    // The settings are made after Assign, so they have to act when the picture is saved, not when
    // it is taken over.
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
    // A grey file becomes an 8-bit bitmap whose palette is a grey ramp: entry 200 is the grey 200,
    // so an index is also its brightness.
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
    // Loading and saving without a change must hand back the same bytes, not a second lossy
    // compression of the decoded pixels.
    EXPECT_EQ(Save(loaded), first);
    // Changing a saving setting compresses again.
    loaded.SetCompressionQuality(5);
    EXPECT_NE(Save(loaded), first);
}

TEST(JPEGImage, ProgressiveGreyCmykAndYcck)
{
    // Neither side is a multiple of 8, so the edge blocks are partial. The sizes also keep the
    // samples within a byte: x * 10 ends at 220, y * 20 at 200 and x * 10 + y at 230.
    const int w = 23, h = 11;
    std::vector<uint8_t> rgb, grey, cmyk;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb.insert(rgb.end(), {uint8_t(200), uint8_t(x * 10), uint8_t(y * 20)});
            grey.push_back(uint8_t(x * 10 + y));
            // Only magenta varies. At x = 10 it is 155, so the green expected is 155 * 225 / 255 =
            // 136, beside a constant red of 225 and blue of 88.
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
    // Both four-ink files are made from the same samples and must give the same colours; YCCK only
    // stores them transformed. They load as 24-bit pictures because the inks are turned into RGB.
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
        // MakeJpeg returns no bytes when libjpeg reports an error, so this tells a broken fixture
        // from a failure of the reader.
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
        // The tolerance is wider than in the round trip: these colours change by 10 to 20 levels a
        // pixel, and libjpeg's defaults store the chroma of YCbCr and YCCK at half the resolution
        // each way.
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
            // 0xEA60 is 60000, written for the height and then the width. The entropy-coded data
            // still describes 32 x 32 pixels, so the refusal has to come from the header's size.
            huge[i + 5] = 0xEA;
            huge[i + 6] = 0x60;
            huge[i + 7] = 0xEA;
            huge[i + 8] = 0x60;
            break;
        }
    // A progressive file of 16000 x 16000 pixels: inside the pixel budget, but its coefficients are not.
    std::vector<uint8_t> rgb(8 * 8 * 3, 128);
    // A progressive decoder must hold the coefficients of the whole picture between scans, which
    // is why this file can pass a limit on pixels and still need too much memory.
    std::vector<uint8_t> progressive = MakeJpeg(8, 8, JCS_RGB, JCS_YCbCr, true, rgb);
    for (size_t i = 2; i + 9 < progressive.size(); ++i)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xC2) {
            // 0x3E80 is 16000. High and low bytes are set in pairs, since width and height are
            // equal.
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
    // Each file must raise EJPEG with the expected text in its message. An exception of another
    // type is not caught here and fails the test.
    for (const Case& c : cases) {
        TJPEGImage jpeg;
        try {
            Load(c.data, jpeg);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EJPEG& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.name << ": " << e.Message();
            EXPECT_FALSE(e.Message().empty()) << c.name;
        }
        // A failed load must leave no picture behind, not even one with the size from the header.
        EXPECT_TRUE(jpeg.Empty()) << c.name;
    }
}

TEST(JPEGImage, ScansThatWouldTakeTooLongAreRefusedBeforeDecoding)
{
    // 495 scans (under the scan cap) of one grey block, then the frame header says 16000 x 16000: every
    // scan is a pass over four million blocks, 17 s of decoding for a 16 KB file.
    const std::vector<uint8_t> grey(64, 90);
    // 45 coefficients times 11 scans make the 495. The progressive flag stays false because the
    // scan script by itself makes libjpeg write a progressive file.
    std::vector<uint8_t> file = MakeJpeg(8, 8, JCS_GRAYSCALE, JCS_GRAYSCALE, false, grey, {}, ManyScans(44));
    ASSERT_FALSE(file.empty());
    TJPEGImage small;
    Load(file, small); // a small picture may have as many scans
    EXPECT_EQ(small.Width(), 8);
    struct TCase {
        unsigned Width, Height;
        bool Refused;
    };
    // The work grows with blocks times scans: 4000 x 4000 is 250,000 blocks and about 124 million
    // block visits, which is refused; 1000 x 1000 is 15,625 blocks and about 7.7 million, which is
    // allowed.
    for (TCase c : {TCase{16000, 16000, true}, TCase{4000, 4000, true}, TCase{1000, 1000, false}}) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        SetFrameSize(file, c.Width, c.Height);
        TJPEGImage jpeg;
        if (!c.Refused) {
            // The scans hold data for a single block, so this load also needs the decoder to
            // accept that the data runs out and still deliver the full size.
            Load(file, jpeg);
            EXPECT_EQ(jpeg.Width(), int(c.Width));
            continue;
        }
        try {
            Load(file, jpeg);
            ADD_FAILURE() << "no exception";
        } catch (const EJPEG& e) {
            EXPECT_NE(e.Message().find("JPEG file needs too much decoding"), std::string::npos) << e.Message();
            // The message must name the size claimed by the header, which differs from one turn to
            // the next.
            EXPECT_NE(e.Message().find(std::to_string(c.Width) + " x " + std::to_string(c.Height)), std::string::npos)
                << e.Message();
        }
        EXPECT_TRUE(jpeg.Empty());
    }
}

// The eight EXIF orientations: the picture decodes upright, each pixel where the tag puts it, for grey,
// colour and CMYK files, across the bands in which rows are read and at widths off the block size.
TEST(JPEGImage, ExifOrientationTurnsAndMirrorsThePicture)
{
    const int w = 37, h = 21;
    std::vector<uint8_t> grey, rgb, cmyk;
    uint32_t seed = 7;
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 8; ++c) {
            // A fixed seed and unsigned wrap-around give the same noise on each run. Noise makes
            // neighbouring pixels differ, so a pixel put in the wrong place shows up, which a
            // smooth picture could hide.
            seed = seed * 1103515245u + 12345u;
            const uint8_t v = uint8_t(seed >> 16);
            (c == 0 ? grey : c < 4 ? rgb : cmyk).push_back(v);
        }
    struct TKind {
        const char* Name;
        J_COLOR_SPACE Input, Stored;
        // A reference to the sample vectors above, which must be filled before use and outlive the
        // table.
        const std::vector<uint8_t>& Samples;
    };
    const TKind kinds[] = {{"grey", JCS_GRAYSCALE, JCS_GRAYSCALE, grey},
                           {"colour", JCS_RGB, JCS_YCbCr, rgb},
                           {"CMYK", JCS_CMYK, JCS_CMYK, cmyk}};
    for (const TKind& kind : kinds)
        for (bool big : {false, true}) {
            // The same entropy-coded data with orientation 1 gives the file's own rows.
            TJPEGImage plain;
            // The expected pixels come from the same decoder and the same samples, so the
            // compression error is equal on both sides and the comparison below can be exact.
            Load(MakeJpeg(w, h, kind.Input, kind.Stored, false, kind.Samples, ExifOrientation(1, big)), plain);
            TBitmap reference;
            reference.Assign(plain);
            ASSERT_EQ(reference.Width(), w);
            for (unsigned orientation = 1; orientation <= 8; ++orientation) {
                SCOPED_TRACE(std::string(kind.Name) + (big ? " MM " : " II ") + std::to_string(orientation));
                TJPEGImage jpeg;
                Load(MakeJpeg(w, h, kind.Input, kind.Stored, false, kind.Samples, ExifOrientation(orientation, big)),
                     jpeg);
                TBitmap upright;
                upright.Assign(jpeg);
                // Orientations 5 to 8 exchange rows and columns, so the 37 x 21 file is shown as
                // 21 x 37.
                const bool turned = orientation >= 5;
                ASSERT_EQ(upright.Width(), turned ? h : w);
                ASSERT_EQ(upright.Height(), turned ? w : h);
                EXPECT_EQ(upright.PixelFormat(), reference.PixelFormat());
                for (int y = 0; y < upright.Height(); ++y)
                    for (int x = 0; x < upright.Width(); ++x) {
                        // The file's pixel shown at (x, y).
                        int sx = x, sy = y;
                        // Maps a shown pixel back to the stored one. With orientation 6, the shown
                        // (0, 0) comes from the stored (0, 20), the bottom left corner, and the
                        // shown (20, 0) from the stored (0, 0): a quarter turn clockwise.
                        switch (orientation) {
                        case 2: sx = w - 1 - x; break;
                        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                        case 4: sy = h - 1 - y; break;
                        case 5: sx = y; sy = x; break;
                        case 6: sx = y; sy = h - 1 - x; break;
                        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                        case 8: sx = w - 1 - y; sy = x; break;
                        default: break;
                        }
                        // Stops at the first wrong pixel, as a wrong mapping would otherwise
                        // report up to 777 of them.
                        ASSERT_EQ(upright.GetPixel(x, y), reference.GetPixel(sx, sy)) << x << "," << y;
                    }
            }
        }
    // Tags we cannot use leave the picture as stored.
    const std::vector<std::vector<uint8_t>> unusable = {
        ExifOrientation(9, false), ExifOrientation(0, true), ExifOrientation(6, false, 4),
        [] { auto e = ExifOrientation(6, false); e.resize(30); return e; }(),
        [] { auto e = ExifOrientation(6, true); e[6] = 'X'; return e; }(),
    };
    // In order: two values outside 1 to 8, a tag of the wrong type, a block cut just after the
    // orientation tag's number, and a broken byte order mark. The last three carry orientation 6,
    // which would swap the sides if it were applied, so the unchanged size shows it was ignored.
    for (size_t i = 0; i < unusable.size(); ++i) {
        SCOPED_TRACE(i);
        TJPEGImage jpeg;
        Load(MakeJpeg(w, h, JCS_RGB, JCS_YCbCr, false, rgb, unusable[i]), jpeg);
        EXPECT_EQ(jpeg.Width(), w);
        EXPECT_EQ(jpeg.Height(), h);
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
            // Takes bits 16 to 23 of the seed, because the low bits of such a generator repeat
            // after short periods.
            source->ScanLine(y)[i] = uint8_t(seed >> 16);
        }
    TJPEGImage writer;
    writer.Assign(*source);
    const std::vector<uint8_t> good = Save(writer);
    // Makes sure the file is large enough for the cut at half its length to fall in the pixel data
    // and not in the tables before it.
    ASSERT_GT(good.size(), 4000u);
    TJPEGImage jpeg;
    try {
        // Data that ends early must not raise here, unlike a header cut short: the rows already
        // decoded are worth keeping.
        Load(std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), jpeg);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    ASSERT_EQ(jpeg.Height(), 64);
    TBitmap pixels;
    pixels.Assign(jpeg);
    // The writer's file is sequential, so its blocks run from top to bottom and the last corner
    // lies in the lost half. White is what the undecoded area must show.
    EXPECT_EQ(pixels.GetPixel(63, 63), clWhite); // never decoded
    EXPECT_NE(pixels.GetPixel(0, 0), clWhite);
}
