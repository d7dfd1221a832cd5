/*
 * Checks the reader of portable bitmap, grey map and pixmap files by loading byte sequences and
 * comparing size, pixel format and colours, one 0xRRGGBB value a pixel, row by row. Three formulas
 * in x and y supply the picture; ValidCases encodes them as types P1 to P6 and works out the
 * expected pixels beside the file bytes, and the first test decodes them all. Header variants and
 * damaged files are written out as literals. The last two tests use outside encoders and sample
 * collections, where two encodings of one picture have to agree or a PNG gives the answer.
 */
#include "RasterTestSupport.h"
#include "ReferencePng.h"

#include "formats/FormatRegistry.h"
#include "formats/PPMGraphic.h"
#include "platform/graphics/Picture.h"

#include <typeinfo>

using namespace rastertest;

namespace {

struct TSize {
    int W, H;
};
// Widths 1, 7, 9 and 17 take 1, 1, 2 and 3 bytes in a packed P4 row. None is a multiple of 8, so
// each such row ends in padding bits that the reader must drop before the next row.
const TSize kSizes[] = {{1, 1}, {7, 3}, {9, 5}, {17, 7}};

bool Black(int x, int y) { return (x * 3 + y * 5) % 7 < 3; }
uint8_t Grey(int x, int y) { return uint8_t(x * 37 + y * 91 + 5); }
// The casts keep each sample inside its own byte. Blue goes below zero at the right of the widest
// picture: at x 16, y 0 it is 200 - 208 = -8, which becomes 248.
uint32_t Colour(int x, int y)
{
    return uint32_t(uint8_t(x * 37 + y * 11)) << 16 | uint32_t(uint8_t(x * 5 + y * 71 + 3)) << 8 |
           uint8_t(200 - x * 13 - y * 7);
}

// The text ends in exactly one line end, because in the raw types the samples start directly
// behind it. Without withMax it stops after the size, which suits P1 and P4 and lets callers
// append a maximum of their own, such as 65535.
std::string Header(const char* magic, TSize s, bool withMax)
{
    return std::string(magic) + "\n# made by the test\n" + std::to_string(s.W) + " " + std::to_string(s.H) + "\n" +
           (withMax ? "255\n" : "");
}

struct TCase {
    std::string Name;
    std::vector<uint8_t> File;
    TPixelFormat Format;
    TSize Size;
    std::vector<uint32_t> Pixels;
};

// Yields 46 cases: 11 encodings at each of the 4 sizes, and 2 short literals. The expected colours
// are computed here, apart from the reader, so a change to the reader's rounding has to be matched
// by the formulas below.
std::vector<TCase> ValidCases()
{
    std::vector<TCase> cases;
    for (TSize s : kSizes) {
        const std::string dims = std::to_string(s.W) + "x" + std::to_string(s.H);
        std::vector<uint32_t> bw, grey, colour;
        for (int y = 0; y < s.H; ++y)
            for (int x = 0; x < s.W; ++x) {
                bw.push_back(Black(x, y) ? 0 : 0xFFFFFF);
                grey.push_back(uint32_t(Grey(x, y)) * 0x010101);
                colour.push_back(Colour(x, y));
            }

        TBytes p1, p1tight, p2, p3, p4, p5, p6, p5wide, p6wide, p5narrow, p3narrow;
        p1.Str(Header("P1", s, false));
        p1tight.Str(Header("P1", s, false));
        p2.Str(Header("P2", s, true));
        p3.Str(Header("P3", s, true));
        p4.Str(Header("P4", s, false));
        p5.Str(Header("P5", s, true));
        p6.Str(Header("P6", s, true));
        p5wide.Str(Header("P5", s, false) + "65535\n");
        p6wide.Str(Header("P6", s, false) + "1000\n");
        p5narrow.Str(Header("P5", s, false) + "15\n");
        p3narrow.Str(Header("P3", s, false) + "15\n");
        for (int y = 0; y < s.H; ++y) {
            // Bits fill a byte from the top, and it is written at its eighth column or at the end
            // of the row. Row 0 at width 9 gives 0x95 and then 0x00. Clearing packed keeps old
            // bits out of the next byte.
            uint8_t packed = 0;
            for (int x = 0; x < s.W; ++x) {
                const uint32_t c = Colour(x, y);
                const uint8_t r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
                p1.Str(Black(x, y) ? "1 " : "0 ");
                // Nothing separates these digits, not even at the end of a row, so the reader has
                // to take one character a sample instead of parsing a number.
                p1tight.Str(Black(x, y) ? "1" : "0");
                p2.Str(std::to_string(Grey(x, y)) + (x % 5 == 4 ? "\n" : " "));
                p3.Str(std::to_string(r) + " " + std::to_string(g) + "  " + std::to_string(b) + "\t");
                if (Black(x, y))
                    packed |= uint8_t(0x80 >> (x & 7));
                if ((x & 7) == 7 || x == s.W - 1) {
                    p4.U8(packed);
                    packed = 0;
                }
                p5.U8(Grey(x, y));
                p6.U8(r).U8(g).U8(b);
                // 65535 is 257 * 255, so this factor spreads 0..255 exactly: 5 becomes 0x0505 and
                // has to come back as 5. The case can therefore share the 8-bit expectations.
                p5wide.U16BE(Grey(x, y) * 257u);
                // 8-bit values spread over 0..1000 scale back to themselves.
                p6wide.U16BE(r * 1000u / 255).U16BE(g * 1000u / 255).U16BE(b * 1000u / 255);
                // Samples of a 4-bit file show spread over 0..255, as other programs show them.
                p5narrow.U8(uint8_t(Grey(x, y) >> 4));
                p3narrow.Str(std::to_string(r >> 4) + " " + std::to_string(g >> 4) + " " + std::to_string(b >> 4) + " ");
            }
            p1.Str("\n");
        }
        std::vector<uint32_t> colourWide;
        for (uint32_t c : colour) {
            // Encoding cuts off less than one step of 1000, about a quarter of a level, so
            // rounding on the way back restores the sample. For 100: 100000 / 255 is 392, 392 *
            // 255 + 500 is 100460, and dividing by 1000 gives 100.
            auto back = [](uint32_t v) { return ((v * 1000 / 255) * 255 + 500) / 1000; };
            colourWide.push_back(back(c >> 16) << 16 | back((c >> 8) & 255) << 8 | back(c & 255));
        }
        // The lower four bits never get into the file and cannot be expected back. 200 is stored
        // as 12 and shows as (12 * 255 + 7) / 15 = 204.
        auto narrow = [](uint32_t v) { return ((v >> 4) * 255 + 7) / 15; };
        std::vector<uint32_t> greyNarrow, colourNarrow;
        for (uint32_t c : grey)
            greyNarrow.push_back(narrow(c & 255) * 0x010101);
        for (uint32_t c : colour)
            colourNarrow.push_back(narrow(c >> 16) << 16 | narrow((c >> 8) & 255) << 8 | narrow(c & 255));
        cases.push_back({"P1 " + dims, p1.Data, pf1bit, s, bw});
        cases.push_back({"P1 without blanks " + dims, p1tight.Data, pf1bit, s, bw});
        cases.push_back({"P2 " + dims, p2.Data, pf8bit, s, grey});
        cases.push_back({"P3 " + dims, p3.Data, pf24bit, s, colour});
        cases.push_back({"P4 " + dims, p4.Data, pf1bit, s, bw});
        cases.push_back({"P5 " + dims, p5.Data, pf8bit, s, grey});
        cases.push_back({"P6 " + dims, p6.Data, pf24bit, s, colour});
        cases.push_back({"P5 16-bit " + dims, p5wide.Data, pf8bit, s, grey});
        cases.push_back({"P6 maximum 1000 " + dims, p6wide.Data, pf24bit, s, colourWide});
        cases.push_back({"P5 maximum 15 " + dims, p5narrow.Data, pf8bit, s, greyNarrow});
        cases.push_back({"P3 maximum 15 " + dims, p3narrow.Data, pf24bit, s, colourNarrow});
    }
    // Other maximums are spread over 0..255 rounded to the nearest level: 2/1000 is 0.51, 500 is 127.5,
    // 998 is 254.49, 7/15 is 119.
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    cases.push_back({"P3 maximum 1000, rounded", text("P3\n3 1\n1000\n0 1 2  500 501 998  1000 3 4\n"), pf24bit,
                     {3, 1}, {0x000001, 0x8080FE, 0xFF0101}});
    cases.push_back({"P2 maximum 15, rounded", text("P2\n3 1\n15\n0 7 15\n"), pf8bit, {3, 1},
                     {0x000000, 0x777777, 0xFFFFFF}});
    return cases;
}

} // namespace

TEST(PPMGraphic, DecodesEveryTypeAtSizesAcrossByteAndRowBoundaries)
{
    for (const TCase& c : ValidCases()) {
        SCOPED_TRACE(c.Name);
        auto g = Load<TPPMGraphic>(c.File);
        EXPECT_EQ(g->PixelFormat(), c.Format);
        // Pixel lists of different sizes cannot be compared sensibly, so a wrong size ends the
        // test, and the cases after it are not tried.
        ASSERT_EQ(g->Width(), c.Size.W);
        ASSERT_EQ(g->Height(), c.Size.H);
        EXPECT_EQ(PixelsRGB(*g), c.Pixels);
        // The colours alone would also match with palette and bits both swapped. Fixing entry 0 as
        // white and entry 1 as black settles the meaning of the stored bits as well.
        if (c.Format == pf1bit) {
            EXPECT_EQ(g->GetPaletteEntry(0), PaletteEntry(255, 255, 255));
            EXPECT_EQ(g->GetPaletteEntry(1), PaletteEntry(0, 0, 0));
        }
        if (c.Format == pf8bit) {
            EXPECT_EQ(g->PaletteSize(), 256);
        }
    }
}

TEST(PPMGraphic, HeaderLayouts)
{
    // 18 bytes make two rows of three pixels. They include 0x09 to 0x0D, which are blanks in a
    // header but samples here. A first pixel of 0x010203 shows that reading began directly behind
    // the maximum; one byte late it would be 0x020304.
    const std::string data18 = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12";
    struct THeaderCase {
        const char* Name;
        std::string File;
        int W, H;
        uint32_t FirstPixel;
    };
    const THeaderCase cases[] = {
        {"numbers on the second line", "P6\n3 2 255\n" + data18, 3, 2, 0x010203},
        // A header written on one line is read as well, not taken from the pixel bytes.
        {"whole header on the first line", "P6 3 2 255\n" + data18, 3, 2, 0x010203},
        {"comment after the magic", "P6 # comment 9 9\n3 2 255\n" + data18, 3, 2, 0x010203},
        {"CR line ends", "P6\r3\r2\r255\r" + data18, 3, 2, 0x010203},
        {"comment between width and height", "P1\n2\n# note 5 5\n1\n1 0\n", 2, 1, 0x000000},
        {"last number at the end of the file", "P2\n1 1\n255\n7", 1, 1, 0x070707},
        // Samples above the maximum are clamped to it, as netpbm reads them, never wrapped (300 is not 44).
        {"text grey above the maximum", "P2\n1 1\n255\n300", 1, 1, 0xFFFFFF},
        {"text pixmap above the maximum", "P3\n1 1\n255\n300 70000 4294967295", 1, 1, 0xFFFFFF},
        {"text grey above a small maximum", "P2\n1 1\n15\n99", 1, 1, 0xFFFFFF},
        {"text grey above a wide maximum", "P2\n1 1\n1000\n1001", 1, 1, 0xFFFFFF},
        {"raw wide grey above the maximum", "P5\n1 1\n1000\n\xff\xff", 1, 1, 0xFFFFFF},
        {"text grey with maximum 0", "P2\n1 1\n0\n300", 1, 1, 0xFFFFFF},
    };
    for (const THeaderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto g = Load<TPPMGraphic>(std::vector<uint8_t>(c.File.begin(), c.File.end()));
        ASSERT_EQ(g->Width(), c.W);
        ASSERT_EQ(g->Height(), c.H);
        EXPECT_EQ(PixelsRGB(*g)[0], c.FirstPixel);
    }
}

TEST(PPMGraphic, DamagedFilesRaiseClearErrors)
{
    struct TBad {
        const char* Name;
        std::string File;
        std::string Message; // empty: only the class is checked
        bool Convert;
    };
    // The short files miss narrowly: the raw pixmap needs 3 * 2 * 3 = 18 bytes and has 17, the
    // bitmap needs two rows of 2 bytes and has 3. At the other end, 4000000000 squared is 1.6e19,
    // more than a signed 64-bit number holds, and 70000 squared is 4.9e9, which would wrap to
    // 605032704 in 32 bits.
    const TBad cases[] = {
        {"empty file", "", "PPM: Stream read error.", false},
        {"magic only", "P6", "PPM: Stream read error.", false},
        {"no P", "Q6\n1 1 255\nabc", "Not a valid ppm file.", false},
        {"type not a digit", "PX\n1 1 255\nabc", "", true},
        // Types we do not read are errors, not empty pictures that would pass as loaded.
        {"unknown type P7", "P7\nWIDTH 2\n", "Not a valid ppm file.", false},
        {"unknown type P9", "P9\n1 1 255\nabc", "Not a valid ppm file.", false},
        {"unknown type P0", "P0", "Not a valid ppm file.", false},
        {"raw pixmap one byte short", "P6\n3 2 255\n" + std::string(17, 'x'), "PPM: Stream read error.", false},
        {"raw bitmap short", "P4\n9 2\n" + std::string(3, 'x'), "PPM: Stream read error.", false},
        {"text grey map short", "P2\n2 2\n255\n1 2 3\n", "PPM: Stream read error.", false},
        {"text pixmap short", "P3\n1 1\n255\n1 2\n", "PPM: Stream read error.", false},
        {"comment to the end", "P5\n2 2 # and nothing more", "PPM: Stream read error.", false},
        {"no rows", "P6\n3 0\n255\n", "Not a valid ppm file.", false},
        {"no columns", "P2\n0 3\n255\n", "Not a valid ppm file.", false},
        {"huge raw size", "P5\n4000000000 4000000000\n255\n", "", false},
        {"over the pixel budget", "P5\n70000 70000\n255\n", "", false},
    };
    for (const TBad& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> bytes(c.File.begin(), c.File.end());
        try {
            Load<TPPMGraphic>(bytes);
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError&) {
            EXPECT_TRUE(c.Convert);
        } catch (const Exception& e) {
            EXPECT_FALSE(c.Convert);
            // This compares the exact class, so an error of a class derived from Exception fails
            // here although the handler accepts it.
            EXPECT_EQ(typeid(e), typeid(Exception)) << e.what();
            if (!c.Message.empty()) {
                EXPECT_EQ(e.Message(), c.Message);
            }
        }
    }
}

TEST(PPMGraphic, RegisteredForItsExtensions)
{
    RegisterPictureFormats();
    for (const char* ext : {"ppm", "PGM", "pbm"}) {
        const TFileFormat* f = TPicture::FindFileFormat(ext);
        ASSERT_NE(f, nullptr) << ext;
        EXPECT_EQ(f->GraphicClass.ClassName, "TPPMGraphic");
    }
}

TEST(PPMGraphic, FilesOfOtherProgramsReadAsTheyWroteThem)
{
    PIXALTO_NEED_PROGRAMS("pnmtopnm", "pamdepth", "convert-im6.q16");
    TTempDir dir;
    // 37 x 23 with noise, in every type, written by netpbm and ImageMagick from one raw source each.
    std::string header = "P6\n37 23\n255\n";
    std::vector<uint8_t> ppm(header.begin(), header.end());
    // The fixed seed gives the same noise on each run. Samples come from bits 16 to 23 because the
    // low bits of such a generator repeat after a few steps; the first sample is 83.
    uint32_t seed = 3;
    for (int i = 0; i < 37 * 23 * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        ppm.push_back(uint8_t(seed >> 16));
    }
    dir.Write("source.ppm", ppm);
    ASSERT_TRUE(RunProgram({"convert-im6.q16", dir / "source.ppm", "-colorspace", "gray", "pgm:-"}, dir / "source.pgm"));
    ASSERT_TRUE(RunProgram({"convert-im6.q16", dir / "source.ppm", "-threshold", "50%", "pbm:-"}, dir / "source.pbm"));
    struct TWriter {
        const char* Name;
        const char* Source;
        std::vector<std::string> Args;
    };
    const std::vector<TWriter> writers = {
        {"netpbm plain pixmap", "source.ppm", {"pnmtopnm", "-plain", dir / "source.ppm"}},
        {"netpbm plain grey map", "source.pgm", {"pnmtopnm", "-plain", dir / "source.pgm"}},
        {"netpbm plain bitmap", "source.pbm", {"pnmtopnm", "-plain", dir / "source.pbm"}},
        {"netpbm 16-bit pixmap", "source.ppm", {"pamdepth", "65535", dir / "source.ppm"}},
        {"netpbm 16-bit grey map", "source.pgm", {"pamdepth", "65535", dir / "source.pgm"}},
        {"ImageMagick plain pixmap", "source.ppm", {"convert-im6.q16", dir / "source.ppm", "-compress", "none", "ppm:-"}},
        {"ImageMagick plain grey map", "source.pgm", {"convert-im6.q16", dir / "source.pgm", "-compress", "none", "pgm:-"}},
        {"ImageMagick plain bitmap", "source.pbm", {"convert-im6.q16", dir / "source.pbm", "-compress", "none", "pbm:-"}},
        {"ImageMagick 16-bit pixmap", "source.ppm", {"convert-im6.q16", dir / "source.ppm", "-depth", "16", "ppm:-"}},
    };
    for (const TWriter& w : writers) {
        SCOPED_TRACE(w.Name);
        ASSERT_TRUE(RunProgram(w.Args, dir / "out.pnm"));
        auto ours = Load<TPPMGraphic>(ReadFileBytes(dir / "out.pnm"));
        // The expected pixels come from the same reader, so this checks that the forms agree,
        // while ValidCases covers absolute values. The 16-bit files can match exactly because
        // their samples are the 8-bit ones times 257.
        auto source = Load<TPPMGraphic>(ReadFileBytes(dir / w.Source));
        ASSERT_EQ(ours->Width(), 37);
        ASSERT_EQ(ours->Height(), 23);
        EXPECT_EQ(ours->PixelFormat(), source->PixelFormat());
        EXPECT_EQ(PixelsRGB(*ours), PixelsRGB(*source));
    }
}

TEST(PPMGraphic, PublicSuites)
{
    PIXALTO_NEED_TESTDATA("pillow");
    const auto pillow = TestData("pillow");
    auto load = [&](const std::filesystem::path& p) { return Load<TPPMGraphic>(ReadFileBytes(p)); };
    // Text and raw forms of one picture decode alike; so do the 16-bit grey maps.
    const std::pair<const char*, const char*> pairs[] = {
        {"hopper_1bit_plain.pbm", "hopper_1bit.pbm"},
        {"hopper_8bit_plain.pgm", "hopper_8bit.pgm"},
        {"hopper_8bit_plain.ppm", "hopper_8bit.ppm"},
        {"hopper_16bit_plain.pgm", "hopper_16bit.pgm"},
    };
    for (const auto& [plain, raw] : pairs) {
        SCOPED_TRACE(plain);
        auto a = load(pillow / plain);
        auto b = load(pillow / raw);
        // Two pictures that both came out empty would pass the comparisons below.
        EXPECT_FALSE(a->Empty());
        EXPECT_EQ(a->PixelFormat(), b->PixelFormat());
        EXPECT_EQ(PixelsRGB(*a), PixelsRGB(*b));
    }
    {
        auto g = load(pillow / "16_bit_binary.pgm");
        EXPECT_EQ(g->Width(), 20);
        EXPECT_EQ(g->Height(), 100);
        EXPECT_EQ(PixelsRGB(*g)[0], 0xFFFFFFu);
    }
    EXPECT_NE(MessageOf<Exception>([&] { load(pillow / "negative_size.ppm"); }), "no exception");

    // This second collection is optional: without it the test ends here, with the checks above
    // already done.
    if (!std::filesystem::is_directory(TestData("image-rs")))
        return;
    const auto imageRs = TestData("image-rs");
    for (const char* name : {"narrow.pbm", "issue-794.pbm"}) {
        SCOPED_TRACE(name);
        auto g = load(imageRs / "images/pbm/images" / name);
        TRGBAImage reference;
        ASSERT_TRUE(DecodeReferencePng(ReadFileBytes(imageRs / "reference/pbm/images" / (std::string(name) + ".png")), reference));
        ASSERT_EQ(g->Width(), reference.Width);
        ASSERT_EQ(g->Height(), reference.Height);
        const std::vector<uint32_t> pixels = PixelsRGB(*g);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const uint8_t* p = &reference.Pixels[4 * i];
            ASSERT_EQ(pixels[i], uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) << i;
        }
    }
}
