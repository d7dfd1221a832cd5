/*
 * Checks the TIFF encoder by exact bytes, by reading its files back and by handing them to outside
 * decoders. Pattern makes repeatable bitmaps, the encoder turns them into bytes, and then TagValue
 * picks entries out of the directory or TTIFFGraphic loads the whole file again. Round trips
 * compare colours through PixelsRGB, so outside the bilevel test a picture may come back in
 * another pixel format and still pass. The layout tests expect literal offsets, so a change to
 * what the encoder puts ahead of the pixels must be carried through to them.
 */
#include "RasterTestSupport.h"

#include "formats/TIFFGraphic.h"
#include "formats/TiffWriter.h"
#include "support/PnmFile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace rastertest;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U32At(const Bytes& b, size_t at)
{
    // Each byte is widened before its shift; left as uint8_t it would become an int, and a top
    // byte of 0x80 or more would land in the sign bit. at() throws when the file ends too early,
    // so a truncated file fails the test.
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}
uint16_t U16At(const Bytes& b, size_t at)
{
    return uint16_t(b.at(at) | b.at(at + 1) << 8);
}

// The value field of a tag in the written directory (the file is little-endian).
uint32_t TagValue(const Bytes& file, uint16_t tag, uint32_t* count = nullptr)
{
    const size_t ifd = U32At(file, 4);
    const int n = U16At(file, ifd);
    for (int i = 0; i < n; ++i) {
        // Entries are 12 bytes each after a two-byte count: tag at 0, type at 2, count at 4, value
        // at 8. With the directory at 58, the second entry starts at 58 + 2 + 12 = 72.
        const size_t e = ifd + 2 + 12 * size_t(i);
        if (U16At(file, e) == tag) {
            if (count)
                *count = U32At(file, e + 4);
            // A single SHORT (type 3) uses just the first two value bytes. Values too long for the
            // field leave their file offset there, and that is what comes back: 8 for the 768
            // shorts of the colour map. For a SHORT tag this is the offset's low 16 bits.
            return U16At(file, e + 2) == 3 ? U16At(file, e + 8) : U32At(file, e + 8);
        }
    }
    // A missing tag fails the test without stopping it; count then keeps its old value.
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// A bitmap of the format filled with a pattern of colours (indexed formats use their palette).
std::unique_ptr<TBitmap> Pattern(TPixelFormat format, int w, int h, unsigned seed = 1)
{
    auto bitmap = std::make_unique<TBitmap>();
    TBitmap& b = *bitmap;
    b.SetPixelFormat(format);
    b.SetSize(w, h);
    if (format == pf8bit) {
        std::vector<TPaletteEntry> pal(256);
        // Red equals the index, so no two entries are alike and a wrong index shows up as a wrong
        // colour. Blue wraps at 256: entry 37 gets 259 - 256 = 3.
        for (int i = 0; i < 256; ++i)
            pal[size_t(i)] = TPaletteEntry{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
        b.SetPalette(pal);
    }
    // The standard fixes this generator's sequence, so a seed gives the same bytes on each run and
    // platform.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int i = 0; i < b.BytesPerScanLine(); ++i)
            row[i] = uint8_t(rng());
    }
    return bitmap;
}

} // namespace

TEST(TiffWriter, TrueColourLayout)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 2);
    b.SetPixel(0, 0, RGB(10, 20, 30));
    b.SetPixel(2, 1, RGB(200, 100, 50));
    const Bytes file = EncodeTiff(b);
    // 40 bytes ahead of the pixels, 2 rows of 9 bytes, and 186 for the directory: a two-byte
    // count, 15 entries of 12 and a four-byte link.
    EXPECT_EQ(file.size(), 244u);
    EXPECT_EQ(U32At(file, 4), 58u);
    EXPECT_EQ((Bytes{file[40], file[41], file[42]}), (Bytes{10, 20, 30}));
    // Pixel (2, 1) lies at 40 + 1 * 9 + 2 * 3 = 55, which holds only if rows are stored top down
    // and unpadded.
    EXPECT_EQ((Bytes{file[55], file[56], file[57]}), (Bytes{200, 100, 50}));
    EXPECT_EQ(TagValue(file, 273), 40u);
    EXPECT_EQ(TagValue(file, 279), 18u);
    EXPECT_EQ(std::string(file.begin() + 30, file.begin() + 40), "Pemolatrix");

    // 32-bit pixels lose their fourth byte.
    TBitmap wide;
    wide.Assign(b);
    wide.SetPixelFormat(pf32bit);
    wide.ScanLine(0)[3] = 0x77;
    const Bytes file32 = EncodeTiff(wide);
    EXPECT_EQ(file32, file);
}

TEST(TiffWriter, PaletteLayout)
{
    const auto pb = Pattern(pf8bit, 5, 3);
    const TBitmap& b = *pb;
    const Bytes file = EncodeTiff(b);
    uint32_t count = 0;
    EXPECT_EQ(TagValue(file, 320, &count), 8u);
    EXPECT_EQ(count, 768u);
    EXPECT_EQ(TagValue(file, 273), 1570u);
    EXPECT_EQ(TagValue(file, 262), 3u);
    // Red of entry 200 at 8 + 2 * 200, green of entry 1 at 8 + 512 + 2.
    EXPECT_EQ(U16At(file, 8 + 400), 200 * 257);
    // Multiplying by 257 stretches 8 bits to 16, so that 255 becomes 65535. Green of entry 1 is
    // 255 - 1 = 254 in Pattern's palette.
    EXPECT_EQ(U16At(file, 8 + 512 + 2), 254 * 257);
    EXPECT_EQ(Bytes(file.begin() + 1570, file.begin() + 1575), Bytes(b.ScanLine(0), b.ScanLine(0) + 5));

    // Four bits, seven wide: all seven pixels are kept, in four bytes a row.
    const auto b4 = Pattern(pf4bit, 7, 2);
    const Bytes file4 = EncodeTiff(*b4);
    EXPECT_EQ(TagValue(file4, 256), 7u);
    EXPECT_EQ(TagValue(file4, 279), 8u);
}

TEST(TiffWriter, BilevelFiles)
{
    struct Case {
        const char* name;
        std::vector<TPaletteEntry> palette;
        uint32_t photometric;
    };
    const Case cases[] = {
        {"black and white", {{0, 0, 0, 0}, {255, 255, 255, 0}}, 1},
        {"white and black", {{255, 255, 255, 0}, {0, 0, 0, 0}}, 0},
        {"two colours", {{255, 0, 0, 0}, {0, 0, 255, 0}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nine pixels need two bytes a row, so the last byte is only partly used.
        const auto pb = Pattern(pf1bit, 9, 5);
        TBitmap& b = *pb;
        b.SetPalette(c.palette);
        const Bytes file = EncodeTiff(b);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(TagValue(file, 262), c.photometric);
        EXPECT_EQ(TagValue(file, 258), 1u);
        const auto back = Load<TTIFFGraphic>(file);
        EXPECT_EQ(back->PixelFormat(), pf1bit);
        EXPECT_EQ(PixelsRGB(*back), PixelsRGB(b));
    }
}

TEST(TiffWriter, RoundTripsThroughTheReader)
{
    struct Size {
        int w, h;
    };
    // No width is a multiple of 8, so one-bit rows end within a byte, and the odd widths do the
    // same to four-bit rows.
    const Size sizes[] = {{1, 1}, {7, 3}, {9, 5}, {17, 7}};
    const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice};
    for (TPixelFormat f : formats)
        for (const Size& s : sizes) {
            SCOPED_TRACE(std::string(PixelFormatName(f)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
            const auto pb = Pattern(f, s.w, s.h, unsigned(s.w * 31 + int(f)));
            const TBitmap& b = *pb;
            TMemoryStream stream;
            WriteTiffToStream(stream, b);
            const auto back = Load<TTIFFGraphic>(stream.Data());
            // The sizes are asserted first, since a pixel comparison means little between pictures
            // of different shapes.
            ASSERT_EQ(back->Width(), s.w);
            ASSERT_EQ(back->Height(), s.h);
            EXPECT_EQ(PixelsRGB(*back), PixelsRGB(b));
        }
}

TEST(TiffWriter, WideAndEmptyPictures)
{
    // 70000 pixels do not fit a SHORT: the width is written as a LONG.
    const auto pw = Pattern(pf1bit, 70000, 2);
    const TBitmap& wide = *pw;
    const Bytes file = EncodeTiff(wide);
    // Cut to 16 bits, the width would read as 70000 - 65536 = 4464.
    EXPECT_EQ(TagValue(file, 256), 70000u);
    EXPECT_EQ(PixelsRGB(*Load<TTIFFGraphic>(file)), PixelsRGB(wide));

    TBitmap empty;
    EXPECT_THROW(EncodeTiff(empty), EInvalidGraphicOperation);
    // Like every text of the picture formats, in English.
    EXPECT_EQ(MessageOf<EInvalidGraphicOperation>([&] { EncodeTiff(empty); }), "TIFF: Cannot write an empty image");
}

TEST(TiffWriter, FileIsReplacedOnlyWhenThePictureCanBeWritten)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "pixalto-tiffwriter-test.tif";
    {
        // The temporary stream closes at the end of this statement, so the three bytes are on disk
        // before the writer runs.
        std::ofstream(path) << "old";
    }
    TBitmap empty;
    EXPECT_THROW(WriteTiffToFile(path.string(), empty), EInvalidGraphicOperation);
    // Still three bytes: the refused write neither emptied nor removed the old file.
    EXPECT_EQ(std::filesystem::file_size(path), 3u);
    const auto pb = Pattern(pf24bit, 4, 4);
    const TBitmap& b = *pb;
    WriteTiffToFile(path.string(), b);
    EXPECT_EQ(ReadFileBytes(path), EncodeTiff(b));
    std::filesystem::remove(path);
}

// Pixels of a binary PNM file: P4 (bilevel), P5 (grey) or P6; empty when it cannot be read.
std::vector<uint32_t> PnmPixels(const Bytes& file, int& width, int& height)
{
    testsupport::TPnm pnm;
    // On failure width and height stay untouched; the caller starts them at 0, so its size checks
    // fail too.
    if (!testsupport::ParsePnm(file, pnm))
        return {};
    width = pnm.Width;
    height = pnm.Height;
    return pnm.RgbPixels();
}

// Other programs read our files back unchanged: netpbm, libtiff's own decoder and ImageMagick, each
// where it is installed.
TEST(TiffWriter, OtherProgramsReadTheFiles)
{
    struct Program {
        const char* binary;
        // A plain function pointer, so the lambdas in the table must not capture anything; paths
        // arrive as arguments.
        std::vector<std::string> (*Args)(const std::string& tif, const std::string& out);
        bool toStdout;       // the program writes its result on its standard output
        bool tiffOutput;     // the output is a TIFF that libtiff wrote, read back with our reader
    };
    const Program programs[] = {
        {"/usr/bin/tifftopnm", [](const std::string& tif, const std::string&) {
             return std::vector<std::string>{"/usr/bin/tifftopnm", tif};
         }, true, false},
        {"/usr/bin/tiff2rgba", [](const std::string& tif, const std::string& out) {
             // Uncompressed output keeps the read-back independent of our reader's decompression.
             return std::vector<std::string>{"/usr/bin/tiff2rgba", "-c", "none", tif, out};
         }, false, true},
        {"/usr/bin/convert-im6.q16", [](const std::string& tif, const std::string& out) {
             // The "ppm:" prefix sets the output format, which the .out extension does not tell,
             // and the depth keeps samples to 8 bits.
             return std::vector<std::string>{"/usr/bin/convert-im6.q16", tif, "-depth", "8", "ppm:" + out};
         }, false, false},
    };
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pixalto-tiffwriter-others";
    std::filesystem::create_directories(dir);
    const std::string tif = (dir / "picture.tif").string();
    const std::string out = (dir / "picture.out").string();
    int ran = 0;
    for (const Program& program : programs) {
        if (!std::filesystem::exists(program.binary))
            continue;
        ++ran;
        for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf24bit, pf32bit}) {
            SCOPED_TRACE(std::string(program.binary) + " " + PixelFormatName(f));
            const auto pb = Pattern(f, 9, 5, 3);
            const TBitmap& b = *pb;
            WriteTiffToFile(tif, b);
            // Without this, a program that wrote nothing could pass on the output of the run
            // before it.
            std::filesystem::remove(out);
            ASSERT_TRUE(testsupport::RunProgram(program.Args(tif, out), program.toStdout ? out : ""));
            std::vector<uint32_t> got;
            if (program.tiffOutput) {
                got = PixelsRGB(*Load<TTIFFGraphic>(ReadFileBytes(out)));
            } else {
                int w = 0, h = 0;
                got = PnmPixels(ReadFileBytes(out), w, h);
                EXPECT_EQ(w, 9);
                EXPECT_EQ(h, 5);
            }
            EXPECT_EQ(got, PixelsRGB(b));
        }
    }
    // Cleaning up comes before the skip, because GTEST_SKIP returns from the test.
    std::filesystem::remove_all(dir);
    if (ran == 0)
        GTEST_SKIP() << "none of netpbm, libtiff's tools and ImageMagick is installed";
}

TEST(TiffWriter, DirectoryFollowsThePixels)
{
    const auto pb = Pattern(pf24bit, 3, 3);
    const Bytes file = EncodeTiff(*pb);
    // Three rows of 9 bytes make 27, and the directory starts right behind them at 67. Its 186
    // bytes match those of the 3 x 2 picture, so its size does not grow with the pixels.
    EXPECT_EQ(U32At(file, 4), 40u + 27u);
    EXPECT_EQ(file.size(), 40u + 27u + 186u);
    EXPECT_EQ(PixelsRGB(*Load<TTIFFGraphic>(file)), PixelsRGB(*pb));
}
