/*
 * Checks the TIFF reader mostly on files that TTiffBuilder assembles tag by tag, so that one
 * property of a file can be changed while the rest stays put. Tables of cases cover the small
 * pictures and the files that must be refused; the error cases tell EReadError, for missing data,
 * from exceptions with a fixed message. Further tests build the same picture in two layouts, or
 * load it both from memory and from disk, and expect equal pixels, which reaches the reader's
 * separate paths for bands, tiles and row buffers. The public suites are compared by hash, by
 * tolerance or by error message.
 */
#include "RasterTestSupport.h"
#include "TiffTestSupport.h"
#include "support/PnmFile.h"

#include "formats/FormatRegistry.h"
#include "formats/TIFFGraphic.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/PixelBudget.h"
#include "support/TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace rastertest;
using namespace tifftest;

namespace {

// Spreads a level over red, green and blue in the form PixelsRGB returns: 50 becomes 0x323232.
// Levels must lie within 0 to 255, or they would carry into the next channel.
std::vector<uint32_t> Grey(std::initializer_list<int> levels)
{
    std::vector<uint32_t> out;
    for (int v : levels)
        out.push_back(uint32_t(v) * 0x010101u);
    return out;
}

// One file and the picture it must give. The pixels are compared as colours after the palette is
// applied, so format is what tells a 4-bit bitmap from an 8-bit one that looks the same.
struct TCase {
    const char* name;
    Bytes file;
    // The bitmap's format, which need not be the file's depth: 2-bit samples come out as pf4bit,
    // 16-bit grey as pf8bit and CMYK as pf24bit.
    TPixelFormat format;
    int width, height;
    std::vector<uint32_t> pixels; // 0xRRGGBB, row by row
};

} // namespace

TEST(TIFFGraphic, DecodesHandMadeFiles)
{
    const Bytes grey6 = {0, 50, 100, 150, 200, 255};
    // A TIFF colour map holds all the reds, then all the greens, then all the blues, as 16-bit
    // values; 8-bit indices need 3 x 256 of them.
    std::vector<uint32_t> colourMap(768, 0);
    for (int i = 0; i < 256; ++i) {
        // The level sits in the high byte, the one that reaches the palette. Index 201 has red
        // 201, green 54 and blue 255, which gives the 0xC936FF expected below.
        colourMap[size_t(i)] = uint32_t(i) << 8;               // red
        colourMap[size_t(256 + i)] = uint32_t(255 - i) << 8;   // green
        colourMap[size_t(512 + i)] = uint32_t(i % 2) * 0xFFFF; // blue
    }
    // Two entries for each colour: index 0 is red, and index 1 has full green and half blue. The
    // strip byte 0x40 starts with the bits 0 and 1 and so shows both.
    std::vector<uint32_t> map1 = {0xFFFF, 0x0000, 0x0000, 0xFFFF, 0x0000, 0x8000}; // red, green+blue/2
    // Sixteen greys in steps of 17, so that index 15 reaches 255; the nibbles 1, F and 2 give 17,
    // 255 and 34.
    std::vector<uint32_t> map4(48, 0);
    for (int i = 0; i < 16; ++i)
        map4[size_t(i)] = map4[size_t(16 + i)] = map4[size_t(32 + i)] = uint32_t(i * 17) << 8;

    // Rows start on a byte boundary. The bilevel picture 9 wide takes two bytes a row: 0x55 0x80
    // holds the bits 01010101 and 1, and with white as zero they alternate from white to black and
    // end in a second black. In the PackBits case 0xFD repeats the 7 four times, 1 copies two
    // bytes and 0x80 does nothing, so the last two pixels stay 0. The RGB predictor adds per
    // channel modulo 256: red runs 10, 11, then 11 + 255 = 10.
    const TCase cases[] = {
        {"grey, little-endian", TTiffBuilder(false).Image(3, 2, 1, 8, 1).Strips({grey6}).Build(), pf8bit, 3, 2,
         Grey({0, 50, 100, 150, 200, 255})},
        {"grey, big-endian", TTiffBuilder(true).Image(3, 2, 1, 8, 1).Strips({grey6}).Build(), pf8bit, 3, 2,
         Grey({0, 50, 100, 150, 200, 255})},
        {"directory out of tag order", TTiffBuilder(true).Image(3, 2, 1, 8, 1).Strips({grey6}).Unsorted().Build(), pf8bit,
         3, 2, Grey({0, 50, 100, 150, 200, 255})},
        {"grey, white is zero", TTiffBuilder().Image(3, 2, 1, 8, 0).Strips({grey6}).Build(), pf8bit, 3, 2,
         Grey({255, 205, 155, 105, 55, 0})},
        {"grey in strips of SHORT offsets, one row each",
         TTiffBuilder(true).Image(3, 2, 1, 8, 1).Short(278, 1).Strips({{0, 50, 100}, {150, 200, 255}}, tSHORT).Build(),
         pf8bit, 3, 2, Grey({0, 50, 100, 150, 200, 255})},
        // One strip is the whole picture, whatever rows per strip says.
        {"one strip while rows per strip says 1",
         TTiffBuilder().Image(1, 3, 1, 8, 1).Short(278, 1).Strips({{7, 8, 9}}).Build(), pf8bit, 1, 3, Grey({7, 8, 9})},
        {"rows-per-strip list shorter than the strips repeats its last value",
         TTiffBuilder().Image(1, 5, 1, 8, 1).Tag(278, tSHORT, {2, 1}).Strips({{1, 2}, {3}, {4}, {5}}).Build(), pf8bit, 1,
         5, Grey({1, 2, 3, 4, 5})},
        // Packed strips may end early or be missing: the rows they reach are kept, the rest is black.
        // Uncompressed ones the file cannot hold are refused (BadFilesRaiseClearErrors).
        {"packed strips missing at the end leave black rows",
         TTiffBuilder().Image(1, 3, 1, 8, 1).Short(259, 32773).Short(278, 1).Strips({{0, 9}, {0, 8}}).Build(), pf8bit,
         1, 3, Grey({9, 8, 0})},
        {"16-bit grey, big-endian: the high byte",
         TTiffBuilder(true).Image(2, 1, 1, 16, 1).Strips({{0x12, 0x34, 0xAB, 0xCD}}).Build(), pf8bit, 2, 1,
         Grey({0x12, 0xAB})},
        {"16-bit grey, little-endian: the high byte",
         TTiffBuilder(false).Image(2, 1, 1, 16, 1).Strips({{0x34, 0x12, 0xCD, 0xAB}}).Build(), pf8bit, 2, 1,
         Grey({0x12, 0xAB})},
        {"grey and alpha keeps the grey",
         TTiffBuilder().Image(2, 1, 2, 8, 1).Short(338, 2).Strips({{10, 255, 20, 0}}).Build(), pf8bit, 2, 1,
         Grey({10, 20})},
        {"bilevel, white is zero, 9 wide",
         TTiffBuilder().Image(9, 2, 1, 1, 0).Strips({{0x80, 0x00, 0x55, 0x80}}).Build(), pf1bit, 9, 2,
         {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0xFFFFFF,
          0, 0xFFFFFF, 0, 0xFFFFFF, 0, 0}},
        {"bilevel, black is zero, no bits-per-sample entry",
         TTiffBuilder().Image(3, 1, 1, 1, 1).Remove(258).Strips({{0xA0}}).Build(), pf1bit, 3, 1,
         {0xFFFFFF, 0, 0xFFFFFF}},
        {"bilevel with a colour map", TTiffBuilder().Image(2, 1, 1, 1, 3).Tag(320, tSHORT, map1).Strips({{0x40}}).Build(),
         pf1bit, 2, 1, {0xFF0000, 0x00FF80}},
        {"2-bit grey, 7 wide", TTiffBuilder().Image(7, 1, 1, 2, 1).Strips({{0x1B, 0xE4}}).Build(), pf4bit, 7, 1,
         Grey({0, 85, 170, 255, 255, 170, 85})},
        {"4-bit grey, white is zero", TTiffBuilder().Image(3, 1, 1, 4, 0).Strips({{0x0F, 0x10}}).Build(), pf4bit, 3, 1,
         Grey({255, 0, 238})},
        {"4-bit palette", TTiffBuilder(true).Image(3, 1, 1, 4, 3).Tag(320, tSHORT, map4).Strips({{0x1F, 0x20}}).Build(),
         pf4bit, 3, 1, Grey({17, 255, 34})},
        {"8-bit palette", TTiffBuilder().Image(2, 1, 1, 8, 3).Tag(320, tSHORT, colourMap).Strips({{0, 201}}).Build(),
         pf8bit, 2, 1, {0x00FF00, 0xC936FF}},
        {"RGB", TTiffBuilder().Image(2, 1, 3, 8, 2).Strips({{1, 2, 3, 250, 251, 252}}).Build(), pf24bit, 2, 1,
         {0x010203, 0xFAFBFC}},
        {"RGB, 16 bits big-endian",
         TTiffBuilder(true).Image(1, 1, 3, 16, 2).Strips({{0x10, 1, 0x20, 2, 0x30, 3}}).Build(), pf24bit, 1, 1,
         {0x102030}},
        {"RGB in separate planes",
         TTiffBuilder().Image(2, 1, 3, 8, 2).Short(284, 2).Strips({{1, 4}, {2, 5}, {3, 6}}).Build(), pf24bit, 2, 1,
         {0x010203, 0x040506}},
        {"RGB with associated alpha", TTiffBuilder().Image(1, 1, 4, 8, 2).Short(338, 1).Strips({{9, 8, 7, 128}}).Build(),
         pf32bit, 1, 1, {0x090807}},
        {"RGB with unassociated alpha",
         TTiffBuilder().Image(1, 1, 4, 8, 2).Short(338, 2).Strips({{9, 8, 7, 128}}).Build(), pf32bit, 1, 1, {0x090807}},
        {"CMYK", TTiffBuilder().Image(3, 1, 4, 8, 5).Strips({{0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255}}).Build(), pf24bit,
         3, 1, {0xFFFFFF, 0x00FFFF, 0x000000}},
        {"CIE L*a*b* white and black", TTiffBuilder().Image(2, 1, 3, 8, 8).Strips({{255, 0, 0, 0, 0, 0}}).Build(),
         pf24bit, 2, 1, {0xFFFFFF, 0x000000}},
        {"LZW", TTiffBuilder().Image(3, 2, 1, 8, 1).Short(259, 5).Strips({LiteralLZW(grey6)}).Build(), pf8bit, 3, 2,
         Grey({0, 50, 100, 150, 200, 255})},
        {"PackBits", TTiffBuilder().Image(4, 2, 1, 8, 1).Short(259, 32773).Strips({{0xFD, 7, 1, 1, 2, 0x80}}).Build(),
         pf8bit, 4, 2, Grey({7, 7, 7, 7, 1, 2, 0, 0})},
        {"predictor, RGB",
         TTiffBuilder().Image(3, 1, 3, 8, 2).Short(317, 2).Strips({{10, 20, 30, 1, 1, 1, 255, 0, 2}}).Build(), pf24bit, 3,
         1, {0x0A141E, 0x0B151F, 0x0A1521}},
        // 0x12FF + 0x0001 carries into the high byte: 0x1300.
        {"predictor, 16-bit grey little-endian carries",
         TTiffBuilder(false).Image(2, 1, 1, 16, 1).Short(317, 2).Strips({{0xFF, 0x12, 0x01, 0x00}}).Build(), pf8bit, 2,
         1, Grey({0x12, 0x13})},
        // Each plane holds one sample a pixel: the difference is with the sample just before.
        {"predictor, RGB in separate planes",
         TTiffBuilder().Image(3, 1, 3, 8, 2).Short(284, 2).Short(317, 2).Strips({{10, 1, 2}, {20, 3, 4}, {30, 5, 6}})
             .Build(),
         pf24bit, 3, 1, {0x0A141E, 0x0B1723, 0x0D1B29}},
        {"predictor, LZW grey",
         TTiffBuilder().Image(4, 1, 1, 8, 1).Short(259, 5).Short(317, 2).Strips({LiteralLZW({5, 1, 1, 250})}).Build(),
         pf8bit, 4, 1, Grey({5, 6, 7, 1})},
        {"tiles of 2 x 2 over 3 x 3, the last ones cut", [] {
             TTiffBuilder b;
             // Two tiles across and two down cover 3 x 3 pixels. Tiles 2 and 4 have one column
             // inside the picture, tiles 3 and 4 one row; the zeros in them are padding and must
             // not show.
             b.Image(3, 3, 1, 8, 1).Short(322, 2).Short(323, 2);
             // Tiles are stored whole; append them by hand after building once to learn the layout.
             const std::vector<Bytes> tiles = {{1, 2, 4, 5}, {3, 0, 6, 0}, {7, 8, 0, 0}, {9, 0, 0, 0}};
             // The zeros hold the place of the offsets, which are unknown until the directory has
             // been laid out. Four LONG values do not fit in an entry, so the entry holds the
             // position of the list.
             Bytes f = b.Tag(324, tLONG, {0, 0, 0, 0}).Tag(325, tLONG, {4, 4, 4, 4}).Build();
             // The tiles are appended here, so tile k starts at base + 4 * k.
             const size_t base = f.size();
             for (const Bytes& t : tiles)
                 f.insert(f.end(), t.begin(), t.end());
             // Point the four offsets (stored outside the entry) at the tiles.
             const size_t ifd = size_t(f[4]) | size_t(f[5]) << 8;
             const int n = f[ifd];
             // A directory is a 2-byte count followed by entries of 12 bytes, each with its tag at
             // +0 and its value, or the position of its values, at +8. The builder's default byte
             // order is little-endian, as these reads assume.
             for (int e = 0; e < n; ++e) {
                 const size_t at = ifd + 2 + 12 * size_t(e);
                 if ((f[at] | f[at + 1] << 8) == 324) {
                     const size_t values = size_t(f[at + 8]) | size_t(f[at + 9]) << 8;
                     // Writes the low byte of each offset and relies on the zeros given to Tag for
                     // the other three. This works as long as base + 12 is below 256; a larger
                     // directory would need more bytes written.
                     for (int k = 0; k < 4; ++k)
                         f[values + 4 * size_t(k)] = uint8_t(base + 4 * size_t(k));
                 }
             }
             return f;
         }(),
         pf8bit, 3, 3, Grey({1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"packed strip past the end of the file reads as black", [] {
             Bytes f = TTiffBuilder().Image(2, 1, 1, 8, 1).Short(259, 32773).Strips({{1, 7, 7}}).Build();
             // Point the strip far away: the entry after 259, 262 is 273 (the fifth), value at +8.
             const size_t ifd = size_t(f[4]);
             // Entries are counted from 0 here: 256, 257, 258, 259 and 262 come first, so the
             // strip offset is entry 5. Another tag below 273 would move it.
             const size_t entry = ifd + 2 + 12 * 5;
             // A single offset is stored in the entry itself. These two bytes make it at least
             // 0xFFF0, far beyond this small file. The strip is packed, so it counts as missing;
             // an uncompressed one would be refused.
             f[entry + 8] = 0xF0;
             f[entry + 9] = 0xFF;
             return f;
         }(),
         pf8bit, 2, 1, Grey({0, 0})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the try block so that the checks below can use it. A file that raises
        // is reported and skipped, and the later cases still run.
        std::unique_ptr<TTIFFGraphic> g;
        try {
            g = Load<TTIFFGraphic>(c.file);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised " << e.what();
            continue;
        }
        EXPECT_EQ(g->PixelFormat(), c.format);
        // The sizes end the test when they are wrong, since a comparison of pixels would then say
        // little.
        ASSERT_EQ(g->Width(), c.width);
        ASSERT_EQ(g->Height(), c.height);
        EXPECT_EQ(PixelsRGB(*g), c.pixels);
    }
}

TEST(TIFFGraphic, StripsOverTheSameBytesAreReadABoundedNumberOfTimes)
{
    // Twenty strips of one row all point at one block of 100 packed bytes: a literal 7, then no-ops. Each
    // strip would take the whole block again; together they take no more than twice the file, so the
    // first rows decode and the last ones read as missing.
    std::vector<uint32_t> block(100, 0x80);
    block[0] = 0;
    block[1] = 7;
    const Bytes file = TTiffBuilder()
                           .Image(1, 20, 1, 8, 1)
                           .Short(259, 32773)
                           .Short(278, 1)
                           .Tag(254, tBYTE, block) // the block, stored first at offset 8
                           .Tag(273, tLONG, std::vector<uint32_t>(20, 8))
                           .Tag(279, tLONG, std::vector<uint32_t>(20, 100))
                           .Build();
    // The twenty strips claim 2000 bytes in all. With the file under 1000, twice its size is less
    // than that, so the allowance must run out before the last strip. A builder that wrote larger
    // files would break this premise.
    ASSERT_LT(file.size(), 20u * 100u / 2);
    const auto g = Load<TTIFFGraphic>(file);
    EXPECT_EQ(g->ScanLine(0)[0], 7);
    // Black stands for a strip that was not read; with its bytes decoded, this row would hold 7
    // like the first.
    EXPECT_EQ(g->ScanLine(19)[0], 0);
}

TEST(TIFFGraphic, AlphaIsTheFourthByte)
{
    const auto g = Load<TTIFFGraphic>(TTiffBuilder().Image(1, 1, 4, 8, 2).Short(338, 1).Strips({{9, 8, 7, 128}}).Build());
    ASSERT_EQ(g->PixelFormat(), pf32bit);
    const uint8_t* p = g->ScanLine(0);
    // The file stores 9, 8, 7 as red, green, blue and the bitmap keeps them reversed. The colours
    // are not scaled by the alpha of 128, although the extra sample is marked as associated.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{7, 8, 9, 128}));
}

TEST(TIFFGraphic, BadFilesRaiseClearErrors)
{
    const Bytes grey = {1, 2, 3, 4};
    // Returns a new builder at each call, so a case can change or remove a tag without touching
    // the others.
    auto base = [&] { return TTiffBuilder().Image(2, 2, 1, 8, 1).Strips({grey}); };
    // A case is checked in one of two ways: with readError set, the class EReadError is enough and
    // message is not looked at; otherwise the message must match in full.
    struct Case {
        const char* name;
        Bytes file;
        std::string message; // empty: an EReadError is enough
        bool readError = false;
    };
    // In the bad LZW strip the first nine bits, 1 0000 0000, are the clear code 256 and the next
    // nine are 511. Right after a clear the table ends at 257, so no such code exists. A tile 3
    // wide at 4 bits a sample would have rows of 12 bits, which do not end on a byte. The tile
    // 1048576 wide and 16 long is refused for its 256 tiles down a picture one pixel wide.
    const Case cases[] = {
        {"version 43", base().Version(43).Build(), "Invalid TIFF file."},
        {"no compression tag", base().Remove(259).Build(), "TIFF: Unknown compression scheme"},
        {"compression 7", base().Short(259, 7).Build(), "TIFF: Unknown compression scheme"},
        {"zero width", base().Short(256, 0).Build(), "Invalid TIFF file."},
        {"zero height", base().Short(257, 0).Build(), "Invalid TIFF file."},
        {"bad LZW code", TTiffBuilder().Image(2, 1, 1, 8, 1).Short(259, 5).Strips({{0x80, 0x7F, 0xF0}}).Build(),
         "TIF LZW: invalid opcode."},
        {"palette without colour map", base().Short(262, 3).Build(), "TIFF: Palette image without a complete colour map"},
        {"short colour map", base().Short(262, 3).Tag(320, tSHORT, std::vector<uint32_t>(700, 0)).Build(),
         "TIFF: Palette image without a complete colour map"},
        {"16-bit palette", TTiffBuilder().Image(1, 1, 1, 16, 3).Strips({{0, 0}}).Build(),
         "TIFF: Palette images of more than 8 bits per pixel are not supported"},
        {"12-bit samples", TTiffBuilder().Image(2, 1, 1, 12, 1).Strips({{0, 0, 0}}).Build(),
         "TIFF: Unsupported bit depth (12 bits per sample)"},
        {"two samples without extra", TTiffBuilder().Image(1, 1, 2, 8, 1).Strips({{0, 0}}).Build(),
         "TIFF: Unsupported image layout (2 samples of 8 bits, photometric 1)"},
        {"huge picture", base().Tag(256, tLONG, {1u << 20}).Tag(257, tLONG, {1u << 20}).Build(),
         PixelBudgetMessage(1 << 20, 1 << 20)},
        {"tiles without a size", TTiffBuilder().Image(2, 2, 1, 8, 1).Tag(324, tLONG, {8}).Build(), "Invalid TIFF file."},
        {"tiles of a bit and a half", TTiffBuilder().Image(4, 1, 1, 4, 1).Short(322, 3).Short(323, 1).Tag(324, tLONG, {8, 8})
             .Build(), "TIFF: Unsupported tile width (3)"},
        {"huge tiles", TTiffBuilder().Image(4, 1, 1, 8, 1).Tag(322, tLONG, {1u << 16}).Tag(323, tLONG, {1u << 16})
             .Tag(324, tLONG, {8}).Build(), PixelBudgetMessage(1 << 16, 1 << 16)},
        {"tiles far beyond a small picture", TTiffBuilder().Image(4, 1, 1, 8, 1).Tag(322, tLONG, {8192})
             .Tag(323, tLONG, {8192}).Tag(324, tLONG, {8}).Build(), "TIFF: Unsupported tile size (8192x8192)"},
        // Each tile fits, but every one of the 4096 rows would be unpacked a megabyte wide.
        {"tiles far wider than a tall picture", TTiffBuilder().Image(1, 4096, 1, 8, 1).Tag(322, tLONG, {1u << 20})
             .Tag(323, tLONG, {16}).Tag(324, tLONG, std::vector<uint32_t>(256, 8)).Build(),
         "TIFF: Unsupported tile size (1048576x16)"},
        {"neither strips nor tiles", TTiffBuilder().Image(2, 2, 1, 8, 1).Build(), "Invalid TIFF file."},
        {"empty file", {}, "", true},
        {"header only", Bytes{'I', 'I', 42, 0}, "", true},
        {"directory past the end", [] {
             Bytes f = TTiffBuilder().Image(1, 1, 1, 8, 1).Strips({{0}}).Build();
             // This is the third byte of the directory's position in the little-endian header, so
             // the position grows past 8 million.
             f[6] = 0x7F;
             return f;
         }(),
         "", true},
        {"directory cut short", [&] {
             Bytes f = base().Build();
             f.resize(f.size() - 20);
             return f;
         }(),
         "", true},
        // Uncompressed pixels the file cannot hold are refused before the bitmap is allocated.
        {"122-byte header of a 16384 x 16384 RGBA picture",
         TTiffBuilder().Image(16384, 16384, 4, 8, 2).Short(338, 2).Strips({{1, 2, 3, 4}}).Build(), "", true},
        {"last strip outside the file", [] {
             TTiffBuilder b = TTiffBuilder().Image(3, 2, 1, 8, 1).Short(278, 1);
             // Builds once to learn the file's size, then points the second strip beyond it.
             // Adding the two tags makes the final file longer than the measured one, and the 100
             // extra bytes allow for that. The first strip, at offset 8, lies inside the file, so
             // the last one alone is out of reach.
             return b.Tag(273, tLONG, {8, uint32_t(b.Build().size() + 100)}).Tag(279, tLONG, {3, 3}).Build();
         }(),
         "", true},
        {"separate planes without the last one",
         TTiffBuilder().Image(2, 2, 3, 8, 2).Short(284, 2).Strips({{1, 2, 3, 4}, {5, 6, 7, 8}}).Build(),
         "", true},
        {"strips missing for the last rows",
         TTiffBuilder().Image(2, 4, 1, 8, 1).Short(278, 1).Strips({{1, 2}, {3, 4}}).Build(), "", true},
        {"tiled 16384 x 16384 without its tiles",
         TTiffBuilder().Image(16384, 16384, 3, 8, 2).Short(322, 256).Short(323, 256).Tag(324, tLONG, {8}).Build(),
         "", true},
        {"uncompressed tiles cut short",
         TTiffBuilder().Image(3, 16, 1, 8, 1).Short(322, 16).Short(323, 16).Tag(324, tLONG, {8}).Build(), "", true},
        {"strip table outside the file", [] {
             Bytes f = TTiffBuilder().Image(1, 4, 1, 8, 1).Short(278, 1).Strips({{1}, {2}, {3}, {4}}).Build();
             // The offsets of the four strips are stored outside the entry: point them past the end.
             const size_t ifd = size_t(f[4]);
             // Entry 5 is the list of strip offsets, counted from 0 as the first five tags are
             // lower. Its value is the position of the list, and 0x40 in the third byte adds about
             // 4 million to it. The list itself cannot be read, unlike the cases where an offset
             // in it is wrong.
             f[ifd + 2 + 12 * 5 + 10] = 0x40;
             return f;
         }(),
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readError) {
            // Checks the type alone. Any other exception class fails, including the reader's own
            // Exception with a fixed message.
            EXPECT_THROW(Load<TTIFFGraphic>(c.file), EReadError);
            continue;
        }
        EXPECT_EQ(MessageOf<Exception>([&] { Load<TTIFFGraphic>(c.file); }), c.message);
    }
}

// The public suites. Every file that other programs read decodes to their pixels: the FNV-1a hash of
// the RGB rendering given by netpbm's converter, or, for 16-bit and CMYK files whose 8-bit rounding
// differs, a sibling file within a tolerance. The others raise a clear exception.
namespace {

// Each byte is mixed in before the multiplication, in the order red, green, blue, with the 64-bit
// product wrapping. Another order of channels or steps would change the hashes in the table below.
// Width and height do not enter: the hash covers the sequence of pixels.
uint64_t Fnv(const std::vector<uint32_t>& rgb)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t p : rgb)
        for (int shift : {16, 8, 0}) {
            h ^= (p >> shift) & 0xFF;
            h *= 0x100000001b3ull;
        }
    return h;
}

std::unique_ptr<TTIFFGraphic> LoadFile(const std::filesystem::path& path)
{
    return Load<TTIFFGraphic>(ReadFileBytes(path));
}

// Gives the largest difference of a single channel over all pixels, so one stray pixel is enough
// to exceed a tolerance. For 0x102030 and 0x112030 it is 1.
int MaxDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size())
        return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift : {16, 8, 0})
            worst = std::max(worst, std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)));
    return worst;
}

// Pixels of a binary PNM reference (P4, P5, P6 at 8 or 16 bits; 16-bit samples keep their high byte).
std::vector<uint32_t> ReadPnm(const std::filesystem::path& path, int& width, int& height)
{
    testsupport::TPnm pnm;
    // A file that cannot be read is reported with its path, but the function goes on with whatever
    // pnm holds. The caller's comparison of sizes and pixels then runs as usual.
    EXPECT_TRUE(testsupport::ReadPnmFile(path.string(), pnm)) << path;
    width = pnm.Width;
    height = pnm.Height;
    return pnm.RgbPixels();
}

} // namespace

TEST(TIFFGraphic, PublicSuitesMatchTheirRenderings)
{
    PIXALTO_NEED_TESTDATA("libtiff");
    PIXALTO_NEED_TESTDATA("libtiffpic");
    struct Expected {
        const char* file;
        uint64_t hash;
    };
    // Equal hashes mean equal pictures: the chunky and the planar flower share one, and so do the
    // 1-bit palette file and its white-is-zero sibling. A change that alters one of such a pair
    // points at the layout, one that alters both at the code they share.
    const Expected decodes[] = {
        {"libtiff/32bpp-None-jpeg.tiff", 0xbf34f0ff22d6da1aull},
        {"libtiff/32bpp-None.tiff", 0x72ea4f608cdf75b1ull},
        {"libtiff/custom_dir_EXIF_GPS.tiff", 0xd87637186b5800adull},
        {"libtiff/lzw-single-strip.tiff", 0x8931ab53272b762eull},
        {"libtiff/minisblack-1c-16b.tiff", 0xb0b8818437a93fafull},
        {"libtiff/minisblack-1c-8b.tiff", 0xc9b908db012f9e4eull},
        {"libtiff/miniswhite-1c-1b.tiff", 0x33cb0802ac96bbceull},
        {"libtiff/palette-1c-1b.tiff", 0x33cb0802ac96bbceull},
        {"libtiff/palette-1c-4b.tiff", 0xe0884c1bf490a866ull},
        {"libtiff/palette-1c-8b.tiff", 0x3ca4a9a95c2febadull},
        {"libtiff/quad-lzw-compat.tiff", 0xc932dc855e8e7575ull},
        {"libtiff/rgb-3c-8b.tiff", 0x0b299ee566860693ull},
        {"libtiff/test_ifd_loop_subifd.tif", 0xd87637186b5800adull},
        {"libtiff/test_ifd_loop_to_first.tif", 0x3d9954193631fe28ull},
        {"libtiff/test_ifd_loop_to_self.tif", 0xeb39dec9b5eb4dd1ull},
        {"libtiff/test_two_ifds.tif", 0x3d9954193631fe28ull},
        {"libtiff/tiff_with_subifd_chain.tif", 0x11095fe428222325ull}, // tiled, LZW
        {"libtiffpic/cramps.tif", 0xb599b42e13813ce4ull},
        {"libtiffpic/jello.tif", 0x0d53a044f7f0153bull},
        {"libtiffpic/jim___ah.tif", 0x025f3a59a4c603b4ull},
        {"libtiffpic/jim___cg.tif", 0xdcd8ed6bc391b6adull},
        {"libtiffpic/jim___dg.tif", 0xcb4045ec9bd105a3ull},
        {"libtiffpic/oxford.tif", 0xc9ad89941a2bb246ull},
        {"libtiffpic/strike.tif", 0x2df85ed511a82edbull}, // colour channels; the alpha is kept besides
        {"libtiffpic/depth/flower-minisblack-02.tif", 0x3560914a111c01f6ull},
        {"libtiffpic/depth/flower-minisblack-08.tif", 0xeb14987df5051585ull},
        {"libtiffpic/depth/flower-minisblack-16.tif", 0x3fe10569989a6ef5ull},
        {"libtiffpic/depth/flower-palette-02.tif", 0xf88db8ad369e59abull},
        {"libtiffpic/depth/flower-palette-04.tif", 0xae318eb2e140a4bcull},
        {"libtiffpic/depth/flower-palette-08.tif", 0x5673fdab1c861fd3ull},
        {"libtiffpic/depth/flower-rgb-contig-08.tif", 0x0478f86b05a9de61ull},
        {"libtiffpic/depth/flower-rgb-planar-08.tif", 0x0478f86b05a9de61ull},
    };
    const std::filesystem::path root = PIXALTO_TESTDATA;
    for (const Expected& e : decodes) {
        SCOPED_TRACE(e.file);
        // One file that raises is noted and the loop goes on, so a run lists all the files that
        // changed.
        try {
            EXPECT_EQ(Fnv(PixelsRGB(*LoadFile(root / e.file))), e.hash);
        } catch (const std::exception& x) {
            ADD_FAILURE() << x.what();
        }
    }

    // Files checked against a reference picture or a sibling, within a tolerance.
    struct Near {
        const char* file;
        const char* reference; // a PNM, or a TIFF decoded by us
        int tolerance;
    };
    // A tolerance of 0 asks for equal pixels. For the 16-bit files, 1 or 2 levels cover references
    // rounded to 8 bits where the reader keeps the high byte. With 255 any colours pass and the
    // number of pixels is what is compared.
    const Near near[] = {
        {"libtiff/rgb-3c-16b.tiff", "libtiff/rgb-3c-16b.ppm", 1},
        {"libtiff/rgb-3c-8b.tiff", "libtiff/rgb-3c-8b.ppm", 0},
        {"libtiff/minisblack-1c-8b.tiff", "libtiff/minisblack-1c-8b.pgm", 0},
        {"libtiff/miniswhite-1c-1b.tiff", "libtiff/miniswhite-1c-1b.pbm", 0},
        {"libtiff/minisblack-1c-16b.tiff", "libtiff/minisblack-1c-8b.tiff", 1},
        // Four bits keep 16 of the 256 grey levels.
        {"libtiffpic/depth/flower-minisblack-04.tif", "libtiffpic/depth/flower-minisblack-08.tif", 32},
        {"libtiffpic/depth/flower-rgb-contig-16.tif", "libtiffpic/depth/flower-rgb-contig-08.tif", 1},
        {"libtiffpic/depth/flower-rgb-planar-16.tif", "libtiffpic/depth/flower-rgb-contig-16.tif", 0},
        {"libtiffpic/depth/flower-separated-planar-08.tif", "libtiffpic/depth/flower-separated-contig-08.tif", 0},
        {"libtiffpic/depth/flower-separated-contig-16.tif", "libtiffpic/depth/flower-separated-contig-08.tif", 2},
        {"libtiffpic/depth/flower-separated-planar-16.tif", "libtiffpic/depth/flower-separated-contig-16.tif", 0},
        {"libtiffpic/jim___dg.tif", "libtiffpic/jim___cg.tif", 255}, // same picture, another tone range
    };
    for (const Near& n : near) {
        SCOPED_TRACE(n.file);
        try {
            const auto g = LoadFile(root / n.file);
            std::vector<uint32_t> ref;
            const std::string r = n.reference;
            // Recognises .ppm, .pgm and .pbm by the dot and the p. A reference ending in .tif has
            // a t there, and in .tiff the dot is one place further left, so both go to the reader
            // under test. The length check keeps the index from running below 0.
            if (r.size() > 4 && r[r.size() - 4] == '.' && r[r.size() - 3] == 'p') {
                int w = 0, h = 0;
                ref = ReadPnm(root / r, w, h);
                // Checked for PNM references alone; between two TIFF files MaxDifference compares
                // the number of pixels.
                EXPECT_EQ(w, g->Width());
                EXPECT_EQ(h, g->Height());
            } else {
                ref = PixelsRGB(*LoadFile(root / r));
            }
            EXPECT_LE(MaxDifference(PixelsRGB(*g), ref), n.tolerance);
        } catch (const std::exception& x) {
            ADD_FAILURE() << x.what();
        }
    }
    // Decodes, with no rendering to compare with.
    EXPECT_EQ(LoadFile(root / "libtiff/minisblack-2c-8b-alpha.tiff")->PixelFormat(), pf8bit);

    // Outside what the reader handles: a clear exception of the reader's class, never a crash.
    const char* fails[] = {
        "libtiff/logluv-3c-16b.tiff",
        "libtiffpic/depth/flower-minisblack-06.tif",
        "libtiffpic/depth/flower-minisblack-10.tif",
        "libtiffpic/depth/flower-minisblack-12.tif",
        "libtiffpic/depth/flower-minisblack-14.tif",
        "libtiffpic/depth/flower-minisblack-24.tif",
        "libtiffpic/depth/flower-minisblack-32.tif",
        "libtiffpic/depth/flower-rgb-contig-02.tif",
        "libtiffpic/depth/flower-rgb-contig-04.tif",
        "libtiffpic/depth/flower-rgb-contig-10.tif",
        "libtiffpic/depth/flower-rgb-contig-12.tif",
        "libtiffpic/depth/flower-rgb-contig-14.tif",
        "libtiffpic/depth/flower-rgb-contig-24.tif",
        "libtiffpic/depth/flower-rgb-contig-32.tif",
        "libtiffpic/depth/flower-rgb-planar-02.tif",
        "libtiffpic/depth/flower-rgb-planar-04.tif",
        "libtiffpic/depth/flower-rgb-planar-10.tif",
        "libtiffpic/depth/flower-rgb-planar-12.tif",
        "libtiffpic/depth/flower-rgb-planar-14.tif",
        "libtiffpic/depth/flower-rgb-planar-24.tif",
        "libtiffpic/depth/flower-rgb-planar-32.tif",
    };
    for (const char* f : fails) {
        SCOPED_TRACE(f);
        const std::string message = MessageOf<Exception>([&] { LoadFile(root / f); });
        // The prefix tells an unsupported layout from a broken file: "Invalid TIFF file." and the
        // LZW error do not begin with it, so a file turned down for one of those reasons would
        // fail here.
        EXPECT_EQ(message.rfind("TIFF: ", 0), 0u) << message;
    }
}

TEST(TIFFGraphic, RegisteredForBothExtensions)
{
    RegisterPictureFormats();
    // One lower-case and one upper-case form check that the lookup ignores case.
    for (const char* ext : {"tif", "TIFF"}) {
        const TFileFormat* f = TPicture::FindFileFormat(ext);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GraphicClass.ClassName, "TTIFFGraphic");
    }
}

TEST(TIFFGraphic, RowsConvertedInPlaceAtEveryWidth)
{
    // Rows that fill the bitmap row exactly are converted where they were read, several pixels at a
    // time; every width must give the same pixels as the plain rule.
    for (uint32_t samples : {3u, 4u})
        for (int w = 1; w <= 48; ++w) {
            SCOPED_TRACE(std::to_string(samples) + " samples, width " + std::to_string(w));
            Bytes strip;
            std::vector<uint32_t> expected;
            // A second row shows whether converting the first one wrote past its end.
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < w; ++x) {
                    // Each channel follows its own rule, so swapping red and blue changes the
                    // colours. The two cannot be equal by design at most widths: at x = 0 they are
                    // 0 and 255.
                    const uint8_t r = uint8_t(x * 5 + y), g = uint8_t(x * 7 + 100), b = uint8_t(255 - x);
                    strip.insert(strip.end(), {r, g, b});
                    if (samples == 4)
                        strip.push_back(uint8_t(x));
                    expected.push_back(uint32_t(r) << 16 | uint32_t(g) << 8 | b);
                }
            TTiffBuilder builder;
            builder.Image(uint32_t(w), 2, samples, 8, 2).Strips({strip});
            // Marks the fourth sample as unassociated alpha; without this tag, four RGB samples
            // would not be described as colour plus alpha.
            if (samples == 4)
                builder.Short(338, 2);
            const auto g = Load<TTIFFGraphic>(builder.Build());
            EXPECT_EQ(PixelsRGB(*g), expected);
            if (samples == 4) {
                // PixelsRGB carries no alpha, so it is read from the bitmap. The last pixel of the
                // last row is the one a loop over blocks of pixels would be the first to miss.
                EXPECT_EQ(g->ScanLine(1)[4 * (w - 1) + 3], uint8_t(w - 1));
            }
        }
}

TEST(TIFFGraphic, LargeFilesReadFromDiskGiveThePixelsOfTheirBytes)
{
    // Files of a megabyte and more are mapped rather than read; both ways give the same picture, for
    // rows converted on their way into the bitmap and rows that go through a buffer (16-bit samples).
    TTempFolder folder;
    for (uint32_t bits : {8u, 16u}) {
        // Halving the height at 16 bits keeps both files at 1,152,000 bytes of samples, just above
        // a megabyte. At 8 bits a row is 1920 bytes, a multiple of four, and so fills its bitmap
        // row.
        const uint32_t w = 640, h = 600 / (bits / 8);
        Bytes strip;
        for (uint32_t i = 0; i < w * h * 3 * (bits / 8); ++i)
            strip.push_back(uint8_t(i * 13 + i / 4099));
        const std::vector<uint8_t> bytes = TTiffBuilder().Image(w, h, 3, bits, 2).Strips({strip}).Build();
        const std::string path = folder.File("big.tif");
        WriteTestFile(path, bytes);
        // Lives inside the loop and is gone before the next round writes over the same path, so no
        // picture is left depending on the old file.
        TTIFFGraphic fromDisk;
        fromDisk.LoadFromFile(path);
        EXPECT_EQ(PixelsRGB(fromDisk), PixelsRGB(*Load<TTIFFGraphic>(bytes))) << bits;
    }
}

TEST(TIFFGraphic, SeparatePlanesReadInBandsMatchChunkyRows)
{
    // Planes of more than a megabyte are read a band of rows at a time, strips of several rows too;
    // every band boundary must give the same pixels as the interleaved file. Without the last strip of
    // the blue plane the file cannot hold its pixels and is refused.
    const uint32_t w = 1024, h = 1100;
    // The first value makes each plane one strip. With 7 rows a strip, a plane has 158 of them and
    // the last holds a single row, so strips and bands do not end together.
    for (uint32_t rowsPerStrip : {h, 7u}) {
        SCOPED_TRACE(rowsPerStrip);
        std::vector<Bytes> planes(3), strips;
        Bytes chunky;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // The shifted terms tell distant rows apart. In green, x + 3 * y repeats after 256
                // rows, and (y >> 8) * 17 moves each such block, so a band placed 256 rows off is
                // noticed.
                const uint8_t rgb[3] = {uint8_t(x ^ (y >> 3)), uint8_t(x + 3 * y + (y >> 8) * 17), uint8_t(x * 7 + (y >> 5))};
                for (int p = 0; p < 3; ++p) {
                    planes[size_t(p)].push_back(rgb[p]);
                    chunky.push_back(rgb[p]);
                }
            }
        const size_t stripBytes = size_t(rowsPerStrip) * w;
        // The strips of a planar file are listed plane by plane: all of red, then all of green,
        // then all of blue. The last strip of a plane is cut at the plane's end and not filled up.
        for (int p = 0; p < 3; ++p)
            for (size_t at = 0; at < planes[size_t(p)].size(); at += stripBytes)
                strips.emplace_back(planes[size_t(p)].begin() + long(at),
                                    planes[size_t(p)].begin() + long(std::min(at + stripBytes, planes[size_t(p)].size())));
        TTiffBuilder planar;
        planar.Image(w, h, 3, 8, 2).Short(284, 2).Tag(278, tLONG, {rowsPerStrip}).Strips(strips);
        TTiffBuilder contig;
        contig.Image(w, h, 3, 8, 2).Strips({chunky});
        EXPECT_EQ(PixelsRGB(*Load<TTIFFGraphic>(planar.Build())), PixelsRGB(*Load<TTIFFGraphic>(contig.Build())));
        // The last strip belongs to blue, so red and green are still complete. It is the whole
        // blue plane in the first round and one row of it in the second, and both must be refused.
        strips.pop_back();
        // Gives the same builder the shorter list; the tags set before stay in force for the
        // second Build.
        planar.Strips(strips);
        EXPECT_THROW(Load<TTIFFGraphic>(planar.Build()), EReadError);
    }
}

TEST(TIFFGraphic, TilesGiveThePixelsOfStrips)
{
    // Tile rows are read as bands: a tile spanning the width is unpacked into the band, or into the bitmap
    // when its rows are the bitmap's; narrower tiles go through a tile buffer. Each layout must give the
    // pixels of the same picture in one strip. Tiles are stored whole, padded with 0 beyond the picture.
    struct TLayout {
        uint32_t width, height, samples, tileWidth, tileLength;
        bool planar;
    };
    for (const TLayout& t : {TLayout{16, 20, 4, 16, 16, false}, TLayout{20, 20, 3, 32, 16, false},
                             TLayout{40, 20, 3, 16, 16, false}, TLayout{20, 20, 3, 32, 16, true},
                             TLayout{40, 20, 3, 16, 16, true}, TLayout{5, 3, 1, 16, 32, false}}) {
        SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + (t.planar ? " planar" : ""));
        auto sample = [&](uint32_t x, uint32_t y, uint32_t c) { return uint8_t(x * 13 + y * 7 + c * 50 + (y >> 2)); };
        Bytes chunky;
        for (uint32_t y = 0; y < t.height; ++y)
            for (uint32_t x = 0; x < t.width; ++x)
                for (uint32_t c = 0; c < t.samples; ++c)
                    chunky.push_back(sample(x, y, c));
        // Both divisions round up, so a partly used tile counts. A 40 x 20 picture in 16 x 16
        // tiles needs 3 across and 2 down, which makes 6 tiles, or 18 with three planes.
        const uint32_t across = (t.width + t.tileWidth - 1) / t.tileWidth;
        const uint32_t down = (t.height + t.tileLength - 1) / t.tileLength;
        // In a planar file a tile holds one channel and the set of tiles is repeated for each;
        // otherwise there is one set with all the channels in each pixel.
        const uint32_t planes = t.planar ? t.samples : 1, perPixel = t.planar ? 1 : t.samples;
        std::vector<Bytes> tiles;
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < down; ++ty)
                for (uint32_t tx = 0; tx < across; ++tx) {
                    Bytes tile;
                    for (uint32_t r = 0; r < t.tileLength; ++r)
                        for (uint32_t i = 0; i < t.tileWidth; ++i)
                            for (uint32_t c = 0; c < perPixel; ++c) {
                                // Position in the whole picture: in tile (2, 1) of 16 x 16, column
                                // 5 and row 3 are x = 37 and y = 19.
                                const uint32_t x = tx * t.tileWidth + i, y = ty * t.tileLength + r;
                                // In a planar tile c is always 0, so the channel has to come from
                                // the plane p.
                                tile.push_back(x < t.width && y < t.height ? sample(x, y, t.planar ? p : c) : 0);
                            }
                    tiles.push_back(tile);
                }
        const uint32_t photometric = t.samples == 1 ? 1 : 2;
        TTiffBuilder tiled;
        // Strips stores the tiles' bytes and writes their offsets and lengths under the strip tags
        // 273 and 279, which are renamed once the file is built.
        tiled.Image(t.width, t.height, t.samples, 8, photometric).Tag(322, tLONG, {t.tileWidth})
            .Tag(323, tLONG, {t.tileLength}).Strips(tiles);
        if (t.planar)
            tiled.Short(284, 2);
        if (t.samples == 4)
            tiled.Short(338, 2);
        // The strip tags become tile tags: same values, so only the tag numbers change.
        Bytes f = tiled.Build();
        const size_t ifd = size_t(f[4]) | size_t(f[5]) << 8;
        for (size_t e = 0; e < size_t(f[ifd]); ++e) {
            // Points at the entry's tag number, which takes the first two bytes, low byte first.
            uint8_t* tag = f.data() + ifd + 2 + 12 * e;
            const int number = tag[0] | tag[1] << 8;
            if (number == 273 || number == 279) {
                // The low bytes of 324 and 325 are 68 and 69, and the high byte is 1. The entries
                // keep their places, so 324 and 325 now come before 322 and 323; the reader has to
                // accept a directory out of tag order, as a case in DecodesHandMadeFiles requires.
                tag[0] = uint8_t(number == 273 ? 324 : 325);
                tag[1] = 1;
            }
        }
        TTiffBuilder strip;
        strip.Image(t.width, t.height, t.samples, 8, photometric).Strips({chunky});
        if (t.samples == 4)
            strip.Short(338, 2);
        const auto a = Load<TTIFFGraphic>(f);
        const auto b = Load<TTIFFGraphic>(strip.Build());
        ASSERT_EQ(a->Height(), int(t.height));
        EXPECT_EQ(PixelsRGB(*a), PixelsRGB(*b));
        if (t.samples == 4) {
            // Compares whole bitmap rows, which brings in the alpha that PixelsRGB leaves out.
            for (uint32_t y = 0; y < t.height; ++y)
                EXPECT_EQ(std::memcmp(a->ScanLine(int(y)), b->ScanLine(int(y)), 4 * t.width), 0) << y;
        }
    }
}

TEST(TIFFGraphic, ShortPackedPlanesOfABigPictureLeaveTheirRestBlack)
{
    // Each plane is one LZW strip of a few literal bytes for a picture of 4000 rows: the bytes land at the
    // start of the first row, every other sample is 0, whatever the planes' packed sizes.
    const uint32_t w = 300, h = 4000;
    // Three different lengths, one of them zero, so that a plane ends while another still has
    // data. Pixel 2 has red and green, pixels 3 to 6 have green alone, and blue never has any.
    const Bytes red = {10, 20, 30}, green = {40, 50, 60, 70, 80, 90, 100}, blue = {};
    TTiffBuilder planar;
    // One strip of all the rows for each plane. A full plane would be 1,200,000 bytes, so the few
    // bytes that exist end long before the rows do.
    planar.Image(w, h, 3, 8, 2).Short(259, 5).Short(284, 2).Tag(278, tLONG, {h})
        .Strips({LiteralLZW(red), LiteralLZW(green), LiteralLZW(blue)});
    const auto g = Load<TTIFFGraphic>(planar.Build());
    ASSERT_EQ(g->Height(), int(h));
    // Looks at rows 0 to 4, then at every 397th up to 3974, which samples the height without
    // comparing 1.2 million pixels.
    for (uint32_t y = 0; y < h; y += (y < 4 ? 1 : 397))
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = g->ScanLine(int(y)) + 3 * x;
            // Each plane has its own limit: in row 0 at x = 5, red is past its three bytes and 0,
            // while green is still 90.
            const uint8_t r = y == 0 && x < red.size() ? red[x] : 0, gr = y == 0 && x < green.size() ? green[x] : 0;
            ASSERT_EQ(p[2], r) << x << "," << y;
            ASSERT_EQ(p[1], gr) << x << "," << y;
            ASSERT_EQ(p[0], 0) << x << "," << y;
        }
}

TEST(TIFFGraphic, ShortPackedStripOfABigPictureLeavesItsRestBlack)
{
    // Rows of 903 bytes go through the row buffer (the bitmap's are 904): the few literal bytes land at the
    // start of the first row, every other sample is 0.
    const uint32_t w = 301, h = 4000;
    const Bytes data = {1, 2, 3, 4, 5, 6, 7};
    const auto g = Load<TTIFFGraphic>(
        TTiffBuilder().Image(w, h, 3, 8, 2).Short(259, 5).Tag(278, tLONG, {h}).Strips({LiteralLZW(data)}).Build());
    ASSERT_EQ(g->Height(), int(h));
    for (uint32_t y = 0; y < h; y += (y < 4 ? 1 : 397))
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                const size_t i = 3 * size_t(x) + c;
                // Byte i of the strip is channel c of pixel x, and 2 - c reverses red and blue.
                // The seventh byte, i = 6, is the red of pixel 2 and lands at byte 8 of the bitmap
                // row.
                ASSERT_EQ(g->ScanLine(int(y))[3 * x + 2 - c], y == 0 && i < data.size() ? data[i] : 0) << x << "," << y;
            }
}
