/*
 * Checks TAutodeskGraphic with files built in memory and with public sample files. Header and
 * WithPalette produce the fixed front part, a test appends one index byte per pixel, and the
 * loaded graphic's size, palette and rows are compared with the values that went in. Broken files
 * must fail in one of two ways: with a read error when the bytes run out, or with the reader's own
 * message when the header is refused. The extension lookup needs the formats registered first.
 */
#include "RasterTestSupport.h"

#include "formats/AutodeskGraphic.h"
#include "formats/FormatRegistry.h"
#include "platform/graphics/Picture.h"

#include <cstring>
#include <typeinfo>

using namespace rastertest;

namespace {

const char* const kNotOldStyle = "Cannot load image. Only old style Autodesk images are supported.";

// The fields take 16 bytes and the zeros another 16, so the header is 32 bytes long. With the 768
// palette bytes after it the pixels start at offset 800, and the cut positions and offsets in the
// tests below depend on that.
TBytes Header(unsigned magic, int w, int h)
{
    TBytes b;
    b.U16LE(magic).U16LE(unsigned(w)).U16LE(unsigned(h)).U16LE(4).U16LE(17).U8(8).U8(0).U32LE(uint32_t(w) * uint32_t(h)).Zeros(16);
    return b;
}

// Palette entry i holds the 6-bit values (i & 63, (i * 7) & 63, 63 - (i & 63)).
TBytes WithPalette(TBytes b)
{
    for (int i = 0; i < 256; ++i)
        b.U8(unsigned(i & 63)).U8(unsigned((i * 7) & 63)).U8(unsigned(63 - (i & 63)));
    return b;
}

// The steps 29 and 83 give neighbours in a row and in a column different values, so a shifted or
// swapped row shows up: (0,0) is 1, (1,0) is 30 and (0,1) is 84.
uint8_t Index(int x, int y) { return uint8_t(x * 29 + y * 83 + 1); }

} // namespace

TEST(AutodeskGraphic, DecodesIndexedRowsWithTheSixBitPaletteTimesFour)
{
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {9, 5}, {17, 7}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        TBytes file = WithPalette(Header(0x9119, w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                file.U8(Index(x, y));
        auto g = Load<TAutodeskGraphic>(file.Data);
        ASSERT_EQ(g->PixelFormat(), pf8bit);
        ASSERT_EQ(g->Width(), w);
        ASSERT_EQ(g->Height(), h);
        ASSERT_EQ(g->PaletteSize(), 256);
        // Entries from 64 on repeat the 6-bit pattern. Entry 200 is stored as (8, 56, 55) and must
        // come back as (32, 224, 220).
        for (int i : {0, 1, 63, 64, 200, 255})
            EXPECT_EQ(g->GetPaletteEntry(i), PaletteEntry((i & 63) * 4, ((i * 7) & 63) * 4, (63 - (i & 63)) * 4));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(g->ScanLine(y)[x], Index(x, y)) << x << "," << y;
    }
}

TEST(AutodeskGraphic, DamagedFiles)
{
    struct TBad {
        const char* Name;
        std::vector<uint8_t> File;
        bool ReadError; // the platform's read error, else the reader's own message
    };
    // A complete 3 x 2 file of 32 + 768 + 6 = 806 bytes; the cut cases are prefixes of it.
    const std::vector<uint8_t> good = [] {
        TBytes b = WithPalette(Header(0x9119, 3, 2));
        return b.Zeros(6).Data;
    }();
    const TBad cases[] = {
        {"empty", {}, true},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 31), true},
        {"palette cut", std::vector<uint8_t>(good.begin(), good.begin() + 32 + 700), true},
        {"last pixel missing", std::vector<uint8_t>(good.begin(), good.end() - 1), true},
        {"other magic", WithPalette(Header(0xAF12, 3, 2)).Zeros(6).Data, false},
        {"huge size, no pixels", WithPalette(Header(0x9119, 65535, 65535)).Data, false},
    };
    for (const TBad& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectLoadFails<TAutodeskGraphic>(c.File, c.ReadError);
    }
    // Refers to the "other magic" case by its position, so a case inserted before it must move
    // this index.
    EXPECT_EQ(MessageOf<Exception>([&] { Load<TAutodeskGraphic>(cases[4].File); }), kNotOldStyle);
}

TEST(AutodeskGraphic, PublicSuite)
{
    PIXALTO_NEED_TESTDATA("autodesk-animator");
    const auto root = TestData("autodesk-animator");
    // Old-style cels decode at their size; the later format and the palette files are refused.
    struct TEntry {
        const char* File;
        int W, H; // 0: refused with the reader's message
    };
    const TEntry manifest[] = {
        {"animator1/CRSHAIR.CEL", 314, 146}, {"animator1/ZIN.CEL", 6, 6},      {"animator1/ZOUT.CEL", 6, 5},
        {"animator1/NEWDEFAU.COL", 0, 0},    {"animator-pro/RED.CEL", 0, 0},   {"animator-pro/EMPTY.CEL", 0, 0},
        {"animator-pro/LOGO.CEL", 0, 0},     {"animator-pro/TEST.CEL", 0, 0},  {"animator-pro/APW.COL", 0, 0},
    };
    for (const TEntry& e : manifest) {
        SCOPED_TRACE(e.File);
        const std::vector<uint8_t> bytes = ReadFileBytes(root / e.File);
        ASSERT_FALSE(bytes.empty());
        // A width of 0 in the manifest marks a file that must be refused, and there is no picture
        // to compare.
        if (e.W == 0) {
            EXPECT_EQ(MessageOf<Exception>([&] { Load<TAutodeskGraphic>(bytes); }), kNotOldStyle);
            continue;
        }
        auto g = Load<TAutodeskGraphic>(bytes);
        ASSERT_EQ(g->Width(), e.W);
        ASSERT_EQ(g->Height(), e.H);
        // The pixels are the bytes after the header and palette, the colours the palette's 6-bit values x 4.
        for (int y = 0; y < e.H; ++y)
            ASSERT_EQ(0, std::memcmp(g->ScanLine(y), bytes.data() + 800 + size_t(y) * size_t(e.W), size_t(e.W)));
        for (int i = 0; i < 256; ++i) {
            const uint8_t* p = bytes.data() + 32 + 3 * i;
            ASSERT_EQ(g->GetPaletteEntry(i), PaletteEntry(p[0] * 4, p[1] * 4, p[2] * 4));
        }
    }
}

TEST(AutodeskGraphic, RegisteredForItsExtensions)
{
    RegisterPictureFormats();
    // One extension is in lower case and one in upper case, and both must find the class.
    for (const char* ext : {"pic", "CEL"}) {
        const TFileFormat* f = TPicture::FindFileFormat(ext);
        ASSERT_NE(f, nullptr) << ext;
        EXPECT_EQ(f->GraphicClass.ClassName, "TAutodeskGraphic");
    }
}
