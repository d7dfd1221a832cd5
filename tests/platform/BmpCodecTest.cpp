/*
 * Feeds the BMP reader with files put together here byte by byte, without the writer, so that an
 * error made the same way on both sides cannot hide. A layout value describes one file; MakeBmp
 * turns it into headers, palette and pixels, and Expected works out a pixel's colour from the same
 * index formula that EncodePixels used, so the two must stay in step. Other tests run the writer
 * and read its output back, or look at its header fields. The rest hand the reader damaged,
 * shortened or large files, where it must either decode or raise EInvalidGraphic.
 */
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/BmpCodec.h"
#include "support/TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

namespace {

// The colour of pixel (x, y) of the test pictures: one of `count` palette indexes.
int IndexAt(int x, int y, int count)
{
    // The steps differ in x and y, so turned or mirrored rows give other colours: with 8 indexes
    // (0, 0) is 1, (1, 0) is 4 and (0, 1) is 6. The count must not be 0.
    return (x * 3 + y * 5 + 1) % count;
}

// Colours every direct format holds exactly: each channel 0 or 255.
TColor CornerColour(int i)
{
    // Bit 0 is red, bit 1 green and bit 2 blue, so 6 gives green and blue, and 0 to 7 cover the
    // eight corners of the colour cube.
    return RGB((i & 1) ? 255 : 0, (i & 2) ? 255 : 0, (i & 4) ? 255 : 0);
}

const std::vector<TPaletteEntry>& TestPalette()
{
    // Built once and shared. 37 is odd, so i * 37 runs through 256 different red values before it
    // repeats; no two entries are alike, and a wrong index shows as a wrong colour.
    static const std::vector<TPaletteEntry> p = [] {
        std::vector<TPaletteEntry> v;
        for (int i = 0; i < 256; ++i)
            v.push_back(PaletteEntry((i * 37) & 255, (i * 91 + 7) & 255, (255 - i * 13) & 255));
        return v;
    }();
    return p;
}

// Describes one file, and may describe a contradictory one, since nothing here is checked. The
// defaults give a plain 24-bit file with a 40-byte header; the width and height have to be set.
struct TBmpLayout {
    uint32_t headerSize = 40;
    int width = 0;
    int height = 0; // negative: top-down
    int bits = 24;
    uint32_t compression = 0;
    int paletteEntries = -1; // -1: 2^bits for indexed pictures
    // Written to the header as it is, apart from paletteEntries, so that a short palette can be
    // present without being stated there.
    uint32_t colorsUsed = 0;
    // Red, green, blue and alpha, in that order. They reach the file when the header has at least
    // 52 bytes (56 for alpha), or, without alpha, after a 40-byte header with compression 3.
    uint32_t masks[4] = {0, 0, 0, 0};
    bool fileHeader = true;
    std::vector<uint8_t> pixels; // given as they stand in the file (RLE data); empty: encoded here
};

// Encodes the test picture in the layout it describes, bottom-up unless the height is negative.
std::vector<uint8_t> EncodePixels(const TBmpLayout& s, int paletteCount)
{
    const int w = s.width, h = std::abs(s.height);
    // Rows are padded to 4 bytes: 7 pixels of 24 bits are 168 bits, (168 + 31) / 32 is 6 words, so
    // 24 bytes for 21 used.
    const size_t stride = size_t((w * s.bits + 31) / 32 * 4);
    std::vector<uint8_t> data(stride * size_t(h), 0);
    for (int fileRow = 0; fileRow < h; ++fileRow) {
        const int y = s.height < 0 ? fileRow : h - 1 - fileRow;
        uint8_t* row = data.data() + stride * size_t(fileRow);
        for (int x = 0; x < w; ++x) {
            const int index = IndexAt(x, y, s.bits <= 8 ? paletteCount : 8);
            const TColor c = CornerColour(index);
            const uint32_t r = uint32_t(GetRValue(c)), g = uint32_t(GetGValue(c)), b = uint32_t(GetBValue(c));
            switch (s.bits) {
            // The leftmost pixel sits in the highest bits: pixel 9 at 1 bit goes to byte 1,
            // shifted by 7 - 1 = 6. The bytes start at zero, so or-ing is enough.
            case 1: row[x / 8] |= uint8_t(index << (7 - x % 8)); break;
            case 2: row[x / 4] |= uint8_t(index << (6 - 2 * (x % 4))); break;
            case 4: row[x / 2] |= uint8_t(x % 2 ? index : index << 4); break;
            case 8: row[x] = uint8_t(index); break;
            case 24:
                row[3 * x] = uint8_t(b);
                row[3 * x + 1] = uint8_t(g);
                row[3 * x + 2] = uint8_t(r);
                break;
            default: {
                uint32_t v = 0;
                const uint32_t m[3] = {s.masks[0], s.masks[1], s.masks[2]};
                const bool fields = s.compression == 3;
                const uint32_t rm = fields ? m[0] : (s.bits == 16 ? 0x7C00 : 0xFF0000);
                const uint32_t gm = fields ? m[1] : (s.bits == 16 ? 0x03E0 : 0xFF00);
                const uint32_t bm = fields ? m[2] : (s.bits == 16 ? 0x001F : 0xFF);
                // Channels are 0 or 255 here, so each is either its whole mask or nothing, and no
                // scaling is needed: yellow with 5-6-5 masks is 0xF800 | 0x07E0 = 0xFFE0.
                v |= r ? rm : 0;
                v |= g ? gm : 0;
                v |= b ? bm : 0;
                v |= s.masks[3]; // opaque
                for (int i = 0; i < s.bits / 8; ++i)
                    row[size_t(x * s.bits / 8 + i)] = uint8_t(v >> (8 * i));
            }
            }
        }
    }
    return data;
}

// Puts the info header, masks and palette together first, because the file header in front of them
// needs their total size. A negative width or height goes into a 32-bit field in two's complement.
std::vector<uint8_t> MakeBmp(const TBmpLayout& s)
{
    const int paletteCount = s.bits <= 8 ? (s.paletteEntries < 0 ? 1 << s.bits : s.paletteEntries) : 0;
    // Given pixels skip the encoder, which lets a test state a size or depth that EncodePixels
    // could not handle. The lower bound of 1 keeps IndexAt from dividing by zero.
    const std::vector<uint8_t> pixels = s.pixels.empty() ? EncodePixels(s, std::max(paletteCount, 1)) : s.pixels;
    TTestBytes info;
    if (s.headerSize == 12) {
        info.U32LE(12).U16LE(unsigned(s.width)).U16LE(unsigned(s.height)).U16LE(1).U16LE(unsigned(s.bits));
    } else {
        info.U32LE(s.headerSize).U32LE(uint32_t(s.width)).U32LE(uint32_t(s.height)).U16LE(1).U16LE(unsigned(s.bits));
        info.U32LE(s.compression).U32LE(uint32_t(pixels.size())).U32LE(2835).U32LE(2835).U32LE(s.colorsUsed).U32LE(0);
        if (s.headerSize >= 52)
            info.U32LE(s.masks[0]).U32LE(s.masks[1]).U32LE(s.masks[2]);
        if (s.headerSize >= 56)
            info.U32LE(s.masks[3]);
        if (s.headerSize > info.Size())
            info.Zeros(s.headerSize - info.Size());
        if (s.headerSize < info.Size() && s.headerSize >= 16) { // a short OS/2 header keeps its first fields
            const std::vector<uint8_t> full = info.Data();
            info = TTestBytes();
            info.Append(std::vector<uint8_t>(full.begin(), full.begin() + s.headerSize));
        }
        // These 12 bytes lie after the header and are not part of its stated size, so a reader
        // must step over them before the palette.
        if (s.headerSize == 40 && s.compression == 3)
            info.U32LE(s.masks[0]).U32LE(s.masks[1]).U32LE(s.masks[2]);
    }
    for (int i = 0; i < paletteCount; ++i) {
        const TPaletteEntry& e = TestPalette()[size_t(i)];
        info.U8(e.peBlue).U8(e.peGreen).U8(e.peRed);
        if (s.headerSize != 12)
            info.U8(0);
    }
    TTestBytes file;
    if (s.fileHeader) {
        // The palette is already counted in, so this points at the first pixel byte: a 40-byte
        // header with 3 colours gives 14 + 40 + 12 = 66, from which a reader can count the
        // colours.
        const uint32_t offBits = uint32_t(14 + info.Size());
        file.Text("BM").U32LE(uint32_t(offBits + pixels.size())).U32LE(0).U32LE(offBits);
    }
    return file.Append(info).Append(pixels).Data();
}

std::vector<uint8_t> Save(const TBitmap& b)
{
    TMemoryStream stream;
    WriteBmp(stream, b);
    return stream.Data();
}

void Load(const std::vector<uint8_t>& data, TBitmap& b)
{
    TMemoryStream stream(data);
    ReadBmp(stream, b);
}

// The expected colour of a test picture's pixel.
TColor Expected(const TBmpLayout& s, int x, int y)
{
    if (s.bits <= 8) {
        const int count = s.paletteEntries < 0 ? 1 << s.bits : s.paletteEntries;
        const TPaletteEntry& e = TestPalette()[size_t(IndexAt(x, y, count))];
        return RGB(e.peRed, e.peGreen, e.peBlue);
    }
    return CornerColour(IndexAt(x, y, 8));
}

} // namespace

// Every header size, depth and layout, at sizes that straddle byte and row boundaries.
TEST(BmpCodec, ReadsEveryVariant)
{
    struct Case {
        const char* name;
        TBmpLayout layout;
        TPixelFormat format;
    };
    auto layout = [](uint32_t header, int w, int h, int bits, uint32_t compression = 0) {
        TBmpLayout s;
        s.headerSize = header;
        s.width = w;
        s.height = h;
        s.bits = bits;
        s.compression = compression;
        return s;
    };
    auto fields = [](TBmpLayout s, uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0) {
        s.masks[0] = r;
        s.masks[1] = g;
        s.masks[2] = b;
        s.masks[3] = a;
        return s;
    };
    // When the count is not stated the field stays 0, which normally means the full 2^bits
    // entries; the shorter palette then follows only from the pixel offset.
    auto shortPalette = [](TBmpLayout s, int entries, bool stated) {
        s.paletteEntries = entries;
        s.colorsUsed = stated ? uint32_t(entries) : 0;
        return s;
    };
    auto packed = [](TBmpLayout s) {
        s.fileHeader = false;
        return s;
    };
    // The expected format shows how the reader chooses: 2 bits are widened to pf4bit, 5-5-5 and
    // 5-6-5 masks keep 16-bit rows, and other masks, such as 4-4-4-4 or 10-10-10, become pf32bit.
    const std::vector<Case> cases = {
        {"core 1 bit", layout(12, 9, 5, 1), pf1bit},
        {"core 4 bits", layout(12, 7, 3, 4), pf4bit},
        {"core 8 bits", layout(12, 17, 7, 8), pf8bit},
        {"core 24 bits", layout(12, 1, 1, 24), pf24bit},
        {"info 1 bit", layout(40, 17, 7, 1), pf1bit},
        {"2 bits, widened to 4", layout(40, 9, 5, 2), pf4bit},
        {"OS/2 header of 16 bytes", layout(16, 9, 5, 8), pf8bit},
        {"OS/2 header of 64 bytes", layout(64, 7, 3, 24), pf24bit},
        {"info 4 bits", layout(40, 9, 5, 4), pf4bit},
        {"info 8 bits", layout(40, 7, 3, 8), pf8bit},
        {"info 16 bits 5-5-5", layout(40, 9, 5, 16), pf15bit},
        {"info 24 bits", layout(40, 7, 3, 24), pf24bit},
        {"info 32 bits", layout(40, 9, 5, 32), pf32bit},
        {"top-down 8 bits", layout(40, 9, -5, 8), pf8bit},
        {"top-down 24 bits", layout(124, 7, -3, 24), pf24bit},
        {"bit fields 5-6-5 after a 40-byte header", fields(layout(40, 9, 5, 16, 3), 0xF800, 0x07E0, 0x001F), pf16bit},
        {"bit fields 5-5-5", fields(layout(40, 7, 3, 16, 3), 0x7C00, 0x03E0, 0x001F), pf15bit},
        {"bit fields 4-4-4-4 in a 56-byte header", fields(layout(56, 7, 3, 16, 3), 0x0F00, 0x00F0, 0x000F, 0xF000),
         pf32bit},
        {"bit fields 10-10-10 in a 52-byte header", fields(layout(52, 9, 5, 32, 3), 0x3FF00000, 0x000FFC00, 0x3FF),
         pf32bit},
        {"bit fields R,G,B,A in a 108-byte header", fields(layout(108, 17, 7, 32, 3), 0xFF, 0xFF00, 0xFF0000, 0xFF000000),
         pf32bit},
        {"bit fields standard 32 bits in a 124-byte header",
         fields(layout(124, 9, -5, 32, 3), 0xFF0000, 0xFF00, 0xFF, 0xFF000000), pf32bit},
        {"8 bits, 5 colours stated", shortPalette(layout(40, 9, 5, 8), 5, true), pf8bit},
        {"8 bits, 3 colours by the pixel offset", shortPalette(layout(40, 7, 3, 8), 3, false), pf8bit},
        {"4 bits, 2 colours, core header", shortPalette(layout(12, 9, 5, 4), 2, false), pf4bit},
        {"packed DIB without a file header", packed(layout(40, 7, 3, 8)), pf8bit},
        {"packed DIB 32 bits", packed(layout(108, 9, 5, 32)), pf32bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap b;
        ASSERT_NO_THROW(Load(MakeBmp(c.layout), b));
        EXPECT_EQ(b.PixelFormat(), c.format);
        ASSERT_EQ(b.Width(), c.layout.width);
        ASSERT_EQ(b.Height(), std::abs(c.layout.height));
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                ASSERT_EQ(b.GetPixel(x, y), Expected(c.layout, x, y)) << x << "," << y;
    }
}

// A channel of n bits is spread over 0..255 as v * 255 / (2^n - 1), rounded to the nearest level.
TEST(BmpCodec, NarrowChannelsRoundToTheNearestLevel)
{
    struct Case {
        const char* name;
        uint32_t headerSize;
        int width, bits;
        uint32_t masks[4];
        std::vector<uint8_t> pixels;
        std::vector<TColor> expected;
    };
    // Pixels are stored low byte first. 0x00, 0x80 is the word 0x8000, whose top five bits are 16,
    // and 16 * 255 / 31 = 131.6 becomes 132. In the last case 0x8C00 is the alpha bit plus red 3,
    // and two zero bytes fill the row to 4.
    const std::vector<Case> cases = {
        // One 5-6-5 pixel with red 16, one with red 1 and green 32: 131.6, 8.2 and 129.5.
        {"5-6-5", 40, 2, 16, {0xF800, 0x07E0, 0x001F, 0}, {0x00, 0x80, 0x00, 0x0C}, {RGB(132, 0, 0), RGB(8, 130, 0)}},
        // Red 3 of 1023 is 0.75: rounded up, where truncating or repeating bits gives 0.
        {"10-10-10, red 3", 40, 1, 32, {0x3FF00000, 0x000FFC00, 0x3FF, 0}, {0x00, 0x00, 0x30, 0x00}, {RGB(1, 0, 0)}},
        // Red 3 of 31 is 24.7: rounded to 25, where repeating bits gives 24.
        {"1-5-5-5, red 3", 56, 1, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x00, 0x8C, 0, 0}, {RGB(25, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBmpLayout s;
        s.headerSize = c.headerSize;
        s.width = c.width;
        s.height = 1;
        s.bits = c.bits;
        s.compression = 3;
        std::copy(std::begin(c.masks), std::end(c.masks), s.masks);
        s.pixels = c.pixels;
        TBitmap b;
        ASSERT_NO_THROW(Load(MakeBmp(s), b));
        for (int x = 0; x < c.width; ++x)
            EXPECT_EQ(b.GetPixel(x, 0), c.expected[size_t(x)]) << x;
    }
}

TEST(BmpCodec, RunLengthPackets)
{
    struct Case {
        const char* name;
        int width, height, bits;
        std::vector<uint8_t> packets;
        std::string expected; // rows from the top, one hex digit an index
    };
    // A packet is a count and a value, or 0 and a code: 0 ends the line, 1 ends the bitmap, 2
    // moves by the next two bytes, and from 3 on that many literal pixels follow. Rows are built
    // from the bottom, while the expected text starts at the top. In the RLE4 delta, 0, 2, 3, 1
    // goes three right and one up, and 1, 0xF0 sets one pixel to f.
    const std::vector<Case> cases = {
        // Bottom row: a run of three 1s; top row: literal 2,1,2 (padded to a word).
        {"RLE8 run and literal", 3, 2, 8, {3, 1, 0, 0, 0, 3, 2, 1, 2, 0, 0, 1}, "212|111|"},
        // A delta of (2, 1) from the start, then a run of one 3; all other pixels keep index 0.
        {"RLE8 delta", 5, 3, 8, {0, 2, 2, 1, 1, 3, 0, 1}, "00000|00300|00000|"},
        // End of line in the middle of a row; the run after it starts the next row up.
        {"RLE8 end of line", 4, 2, 8, {2, 5, 0, 0, 1, 6, 0, 1}, "6000|5500|"},
        // A run longer than the row is cut at its end; rows past the top are ignored.
        {"RLE8 clipped", 2, 1, 8, {5, 7, 0, 0, 3, 1, 0, 1}, "77|"},
        // Missing end of bitmap: decoding stops with the data.
        {"RLE8 without end", 3, 1, 8, {3, 4}, "444|"},
        // RLE4: runs alternate the two nibbles; literals are nibbles, padded to a word.
        {"RLE4 run and literal", 5, 2, 4, {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1}, "34500|12121|"},
        {"RLE4 odd literal", 5, 1, 4, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, "12345|"},
        {"RLE4 delta", 4, 2, 4, {0, 2, 3, 1, 1, 0xF0, 0, 1}, "000f|0000|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBmpLayout s;
        s.width = c.width;
        s.height = c.height;
        s.bits = c.bits;
        s.compression = c.bits == 8 ? 1 : 2;
        s.paletteEntries = 16;
        s.colorsUsed = 16;
        s.pixels = c.packets;
        TBitmap b;
        ASSERT_NO_THROW(Load(MakeBmp(s), b));
        EXPECT_EQ(b.PixelFormat(), c.bits == 8 ? pf8bit : pf4bit);
        std::string rows;
        for (int y = 0; y < b.Height(); ++y) {
            for (int x = 0; x < b.Width(); ++x) {
                const uint8_t* line = b.ScanLine(y);
                // Reads the stored index rather than the colour. At 4 bits the even column is the
                // high nibble, so 0x34 gives 3, then 4.
                const int index = c.bits == 8 ? line[x] : (x % 2 ? line[x / 2] & 15 : line[x / 2] >> 4);
                rows += "0123456789abcdef"[index & 15];
            }
            rows += '|';
        }
        EXPECT_EQ(rows, c.expected);
    }
}

TEST(BmpCodec, DamagedFilesRaiseInvalidGraphic)
{
    auto with = [](std::function<void(TBmpLayout&)> change) {
        TBmpLayout s;
        s.width = 7;
        s.height = 3;
        s.bits = 8;
        change(s);
        return MakeBmp(s);
    };
    std::vector<uint8_t> truncated = with([](TBmpLayout&) {});
    truncated.erase(truncated.end() - 8, truncated.end());
    std::vector<uint8_t> farPixels = with([](TBmpLayout&) {});
    // Bytes 10 to 13 hold the pixel offset; this makes it 65535 in a file of 14 + 40 + 1024 + 24 =
    // 1102 bytes.
    farPixels[10] = 0xFF;
    farPixels[11] = 0xFF;
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* message; // a part of the text
    };
    // The message part tells the refusals apart, since they raise the same class. Where the stated
    // size or depth does not suit the encoder, a byte or two of pixels is given instead: the
    // budget cases claim 1.6 billion and 2^32 pixels that way, so the size has to be refused from
    // the header.
    const std::vector<Case> cases = {
        {"empty", {}, "Image bitmap non valide"},
        {"not a bitmap", {'G', 'I', 'F', '8', '9', 'a'}, "Image bitmap non valide"},
        {"file header only", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}, "fin de fichier"},
        {"header size 200", with([](TBmpLayout& s) { s.headerSize = 200; }), "en-tête de 200 octets"},
        {"OS/2 Huffman", with([](TBmpLayout& s) { s.headerSize = 64; s.bits = 1; s.compression = 3; s.pixels = {0}; }),
         "Huffman"},
        {"7 bits per pixel", with([](TBmpLayout& s) { s.bits = 7; s.pixels = {0}; }), "7 bits"},
        {"RLE8 on 4 bits", with([](TBmpLayout& s) { s.bits = 4; s.compression = 1; s.pixels = {0, 1}; }), "RLE8"},
        {"bit fields on 24 bits", with([](TBmpLayout& s) { s.bits = 24; s.compression = 3; }), "champs de bits"},
        {"empty masks", with([](TBmpLayout& s) { s.bits = 32; s.compression = 3; s.pixels = {0}; }), "masques"},
        {"JPEG inside", with([](TBmpLayout& s) { s.compression = 4; s.pixels = {0}; }), "compression 4"},
        {"negative width", with([](TBmpLayout& s) { s.width = -7; s.pixels = {0}; }), "largeur"},
        {"truncated pixels", truncated, "tronquées"},
        {"pixels past the end", farPixels, "hors du fichier"},
        {"over the pixel budget", with([](TBmpLayout& s) { s.width = 40000; s.height = 40000; s.pixels = {0}; }),
         "too large"},
        {"over the budget in RLE", with([](TBmpLayout& s) { s.width = 1 << 20; s.height = 1 << 12; s.compression = 1; s.pixels = {0, 1}; }),
         "too large"},
    };
    for (const Case& c : cases) {
        TBitmap b;
        try {
            Load(c.data, b);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.name << ": " << e.Message();
        }
    }
}

// Every prefix of valid files either decodes or raises EInvalidGraphic.
TEST(BmpCodec, EveryPrefixDecodesOrRaises)
{
    TBmpLayout plain;
    plain.width = 9;
    plain.height = 5;
    plain.bits = 4;
    TBmpLayout rle;
    rle.width = 5;
    rle.height = 2;
    rle.bits = 4;
    rle.compression = 2;
    rle.pixels = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1};
    for (const TBmpLayout& s : {plain, rle}) {
        const std::vector<uint8_t> file = MakeBmp(s);
        // From an empty file to the complete one. Both results are accepted; an exception of
        // another class fails the test. The RLE file may decode without its end marker, as
        // decoding stops with the data.
        for (size_t n = 0; n <= file.size(); ++n) {
            TBitmap b;
            try {
                Load(std::vector<uint8_t>(file.begin(), file.begin() + std::ptrdiff_t(n)), b);
            } catch (const EInvalidGraphic& e) {
                EXPECT_FALSE(e.Message().empty()) << "prefix of " << n << " bytes";
            }
        }
    }
}

// What the writer puts out, the reader gives back: format, palette and every pixel byte.
TEST(BmpCodec, RoundTripKeepsThePixelFormat)
{
    for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
        for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {9, 5}, {17, 7}}) {
            SCOPED_TRACE(std::string(PixelFormatName(f)) + " " + std::to_string(w) + "x" + std::to_string(h));
            TBitmap b;
            b.SetPixelFormat(f);
            b.SetSize(w, h);
            if (IsIndexedFormat(f))
                b.SetPalette(std::vector<TPaletteEntry>(TestPalette().begin(),
                                                        TestPalette().begin() + (1 << BitsPerPixelOf(f))));
            for (int y = 0; y < h; ++y)
                for (int i = 0; i < b.BytesPerScanLine(); ++i)
                    b.ScanLine(y)[i] = uint8_t((i * 73 + y * 151 + 11) & 255);
            // The top bit of a 5-5-5 word belongs to no channel; it is cleared so that the byte
            // comparison does not depend on it.
            if (f == pf15bit)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        b.ScanLine(y)[2 * x + 1] &= 0x7F;
            TBitmap back;
            Load(Save(b), back);
            EXPECT_EQ(back.PixelFormat(), f == pfDevice ? pf32bit : f);
            ASSERT_EQ(back.Width(), w);
            ASSERT_EQ(back.Height(), h);
            EXPECT_EQ(back.PaletteEntries(), b.PaletteEntries());
            const size_t used = size_t((w * b.BitsPerPixel() + 7) / 8);
            for (int y = 0; y < h; ++y) {
                // Bits past the width in a packed row's last byte carry no pixel.
                const int spare = int(used * 8) - w * b.BitsPerPixel();
                // Nine pixels of 1 bit use 2 bytes with 7 spare bits, and 0xFF << 7 cut to a byte
                // is 0x80, which keeps just the ninth pixel.
                const uint8_t lastMask = uint8_t(0xFF << spare);
                ASSERT_EQ(0, std::memcmp(back.ScanLine(y), b.ScanLine(y), used - 1)) << "row " << y;
                ASSERT_EQ(back.ScanLine(y)[used - 1] & lastMask, b.ScanLine(y)[used - 1] & lastMask) << "row " << y;
            }
        }
    }
}

TEST(BmpCodec, WriterHeaders)
{
    struct Case {
        TPixelFormat format;
        unsigned headerSize, bits, compression, colorsUsed;
    };
    // 5-6-5 needs its masks in the file, hence compression 3 and the 108-byte header, while 5-5-5
    // is the plain meaning of 16 bits. The colour count is stated for the short palette of 5 and
    // left 0 for the other formats.
    for (const Case& c : {Case{pf1bit, 40, 1, 0, 0}, Case{pf4bit, 40, 4, 0, 0}, Case{pf8bit, 40, 8, 0, 5},
                          Case{pf15bit, 40, 16, 0, 0}, Case{pf16bit, 108, 16, 3, 0}, Case{pf24bit, 40, 24, 0, 0},
                          Case{pf32bit, 40, 32, 0, 0}, Case{pfDevice, 40, 32, 0, 0}}) {
        TBitmap b;
        b.SetPixelFormat(c.format);
        b.SetSize(3, 2);
        if (c.format == pf8bit)
            b.SetPalette(std::vector<TPaletteEntry>(5));
        const std::vector<uint8_t> file = Save(b);
        // Puts four bytes together, lowest first. Offsets count from the start of the file, so the
        // info header begins at 14: height is at 14 + 8 = 22 and the masks at 14 + 40 = 54.
        auto u32 = [&](size_t at) { return unsigned(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24); };
        SCOPED_TRACE(PixelFormatName(c.format));
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(u32(2), file.size());
        EXPECT_EQ(u32(14), c.headerSize);
        EXPECT_EQ(u32(22), 2u); // bottom-up
        EXPECT_EQ(file[28], c.bits);
        EXPECT_EQ(u32(30), c.compression);
        EXPECT_EQ(u32(46), c.colorsUsed);
        if (c.compression == 3) {
            EXPECT_EQ(u32(54), 0xF800u);
            EXPECT_EQ(u32(58), 0x07E0u);
            EXPECT_EQ(u32(62), 0x001Fu);
        }
    }
}

// Big uncompressed files take the path that reads the rows straight into the bitmap.
TEST(BmpCodec, LargeFilesReadStraightIntoTheBitmap)
{
    const int w = 401, h = 250; // over 256 KB at 24 bits, rows padded by 1 byte
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i)
            b.ScanLine(y)[i] = uint8_t(i * 7 + y * 13);
    const std::vector<uint8_t> file = Save(b);
    // If the picture were made smaller, the reader could take its other path and the test would no
    // longer check this one.
    ASSERT_GT(file.size(), 300000u);
    auto same = [&](const TBitmap& back) {
        if (back.Width() != w || back.Height() != h)
            return false;
        for (int y = 0; y < h; ++y)
            if (std::memcmp(back.ScanLine(y), b.ScanLine(y), size_t(w) * 3) != 0)
                return false;
        return true;
    };
    TBitmap back;
    Load(file, back);
    EXPECT_TRUE(same(back));

    // Top-down: the same rows in the other order, height negative.
    std::vector<uint8_t> topDown(file.begin(), file.begin() + 54);
    // -250 is 0xFFFFFF06, stored as 06 FF FF FF.
    topDown[22] = uint8_t(-h & 0xFF);
    topDown[23] = uint8_t((-h >> 8) & 0xFF);
    topDown[24] = topDown[25] = 0xFF;
    const size_t stride = size_t(b.BytesPerScanLine());
    // The last row in the bottom-up file is the top of the picture, so walking back from there
    // writes the rows top first.
    for (int y = h - 1; y >= 0; --y)
        topDown.insert(topDown.end(), file.begin() + 54 + std::ptrdiff_t(stride * size_t(y)),
                       file.begin() + 54 + std::ptrdiff_t(stride * size_t(y + 1)));
    TBitmap fromTopDown;
    Load(topDown, fromTopDown);
    EXPECT_TRUE(same(fromTopDown));

    // The last row's padding may be missing; a missing pixel byte may not.
    TBitmap unpadded;
    Load(std::vector<uint8_t>(file.begin(), file.end() - 1), unpadded);
    EXPECT_TRUE(same(unpadded));
    TBitmap cut;
    // The two bytes are the padding byte and the last byte of the top row's last pixel.
    EXPECT_THROW(Load(std::vector<uint8_t>(file.begin(), file.end() - 2), cut), EInvalidGraphic);
}
