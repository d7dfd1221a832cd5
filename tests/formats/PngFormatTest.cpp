/*
 * Tests the PNG reader, drawing, object model and writer on files built in memory. PngBuilder and
 * SampleImage make the bytes, Load passes them through a TMemoryStream into a TPNGObject, and the
 * result is read as pixels, chunks or a TBitmap filled by Assign. Many damaged files go through
 * ExpectLoadError, which asks for a particular error class. Writer tests run the other way, from a
 * TBitmap through WriteBitmap and Save to bytes, which ListChunks takes apart or Load reads again.
 * Random content comes from fixed seeds, so failures repeat.
 */
#include "PngTestSupport.h"

#include "formats/FormatRegistry.h"
#include "formats/Icon.h"
#include "formats/PngChunks.h"
#include "formats/PngFormat.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/Streams.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <random>

using namespace pngtest;

namespace {

void Load(TPNGObject& png, const std::vector<uint8_t>& bytes)
{
    TMemoryStream stream(bytes);
    png.LoadFromStream(stream);
}

// Passes only if the load throws E or a class derived from it. The handler for E stands first, so
// what reaches the second handler is an error of the wrong kind, reported with its text.
template <class E>
void ExpectLoadError(const std::vector<uint8_t>& bytes, const char* what)
{
    TPNGObject png;
    try {
        Load(png, bytes);
        ADD_FAILURE() << what << ": loaded";
    } catch (const E&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": wrong error: " << e.what();
    }
}

std::vector<uint8_t> Save(TPNGObject& png)
{
    TMemoryStream out;
    png.SaveToStream(out);
    return out.Data();
}

std::vector<uint8_t> TinyGreyFile()
{
    PngBuilder b;
    b.Header(2, 2, 8, 0);
    // The zero in front of each pair is the row's filter byte, so the pixels are 10, 20 above 30,
    // 40.
    return b.ImageData({0, 10, 20, 0, 30, 40}).End().Bytes;
}

} // namespace

// ---- decoding

TEST(PngReader, EveryColourTypeDepthAndSizeDecodes)
{
    struct Format {
        int colorType, depth;
    };
    // These are the fifteen pairs of colour type and depth that PNG allows.
    const Format formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
                              {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    // Odd widths leave part of the last byte unused at depths below 8. In the small pictures some
    // interlace passes hold no pixels, and those must take no bytes from the stream.
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 3}, {9, 5}, {17, 7}, {1, 9}};
    unsigned seed = 1;
    for (const Format& f : formats)
        for (const auto& [w, h] : sizes)
            for (bool interlaced : {false, true}) {
                const SampleImage img = RandomImage(w, h, f.depth, f.colorType, seed++);
                SCOPED_TRACE(testing::Message() << "type " << f.colorType << " depth " << f.depth << " " << w << "x"
                                                << h << (interlaced ? " interlaced" : ""));
                TPNGObject png;
                // Interlaced files also have their data split over three IDAT chunks, so both
                // difficulties meet in one load.
                ASSERT_NO_THROW(Load(png, img.File(interlaced, interlaced ? 3 : 1)));
                ASSERT_EQ(png.Width(), w);
                ASSERT_EQ(png.Height(), h);
                TBitmap bitmap;
                bitmap.Assign(png);
                // Only the first three wrong pixels are reported, so that one decoding mistake
                // does not flood the log.
                int wrong = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        if (bitmap.GetPixel(x, y) != img.Expected(x, y) && wrong++ < 3)
                            ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << bitmap.GetPixel(x, y)
                                          << " expected " << img.Expected(x, y);
            }
}

TEST(PngReader, ConversionPixelFormats)
{
    struct Case {
        int colorType, depth;
        TPixelFormat format;
    };
    // A depth of 2 has no pixel format of its own here and widens to four bits. Grey of 8 bits
    // becomes pf24bit, whereas a palette picture of 8 bits stays pf8bit.
    const Case cases[] = {{0, 1, pf1bit}, {0, 2, pf4bit}, {0, 4, pf4bit}, {0, 8, pf24bit}, {0, 16, pf24bit},
                          {2, 8, pf24bit}, {2, 16, pf24bit}, {3, 1, pf1bit}, {3, 2, pf4bit}, {3, 4, pf4bit},
                          {3, 8, pf8bit}, {4, 8, pf24bit}, {6, 16, pf24bit}};
    for (const Case& c : cases) {
        TPNGObject png;
        Load(png, RandomImage(3, 2, c.depth, c.colorType, 7).File(false));
        TBitmap bitmap;
        bitmap.Assign(png);
        EXPECT_EQ(bitmap.PixelFormat(), c.format) << c.colorType << "/" << c.depth;
    }
}

TEST(PngReader, TwoBitGreyKeepsItsFourLevels)
{
    SampleImage img{4, 1, 2, 0, {{0}, {1}, {2}, {3}}, {}};
    TPNGObject png;
    Load(png, img.File(false));
    const TChunkIHDR* header = png.Header();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->Image().PixelFormat(), pf4bit);
    EXPECT_EQ(header->Image().PaletteSize(), 16);
    // Stored as indexes 0, 5, 10, 15 of the 16-entry ramp: full brightness stays white.
    EXPECT_EQ(header->ImageRow(0)[0], 0x05);
    // Two pixels share a byte with the left one in the high half, so 10 and 15 give 0xAF.
    EXPECT_EQ(header->ImageRow(0)[1], 0xAF);
    // Entry n of the ramp is grey 17 × n, so value 2 goes to entry 10 and reads as 170, which is
    // 85 × 2.
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(png.Pixel(x, 0), RGB(85 * x, 85 * x, 85 * x));
}

TEST(PngReader, DamagedSignatureInAnyByte)
{
    const std::vector<uint8_t> good = TinyGreyFile();
    for (size_t i = 0; i < 8; ++i) {
        // A fresh copy for each position leaves exactly one byte wrong, which shows that all eight
        // are compared.
        std::vector<uint8_t> bad = good;
        bad[i] ^= 0x40;
        ExpectLoadError<EPNGInvalidFileHeader>(bad, "signature byte");
    }
    // A file shorter than the signature counts as a bad header, not as an unexpected end.
    ExpectLoadError<EPNGInvalidFileHeader>({137, 80, 78}, "short signature");
    ExpectLoadError<EPNGInvalidFileHeader>({}, "empty file");
}

TEST(PngReader, ChunkSequenceErrors)
{
    const std::vector<uint8_t> idat = FilterRows({10, 20, 30, 40}, 2, 1, {0});
    // The builder is returned by value, so each case below extends its own copy from the same
    // valid header.
    auto start = [] {
        PngBuilder b;
        b.Header(2, 2, 8, 0);
        return b;
    };
    // No IEND: the file ends right after a chunk.
    ExpectLoadError<EPngUnexpectedEnd>(start().ImageData(idat).Bytes, "no IEND");
    // The file ends inside a chunk, or inside the length of the next one.
    std::vector<uint8_t> cut = start().ImageData(idat).End().Bytes;
    // IEND takes 12 bytes: length, name and CRC. Dropping six leaves its length and the first two
    // letters of its name.
    cut.resize(cut.size() - 6);
    ExpectLoadError<EPngUnexpectedEnd>(cut, "cut in IEND");
    ExpectLoadError<EPNGIHDRNotFirst>(PngBuilder().Chunk("gAMA", {0, 0, 177, 143}).Header(2, 2, 8, 0).Bytes,
                                      "gAMA first");
    // The case of the first letter decides: capital A marks a chunk the reader must understand, so
    // an unknown one is refused. The lower-case abCD of the next check could be passed over, and
    // fails there only for its CRC.
    ExpectLoadError<EPNGUnknownCriticalChunk>(start().Chunk("ABCD", {1, 2}).ImageData(idat).End().Bytes, "ABCD");
    ExpectLoadError<EPngInvalidCRC>(start().Chunk("abCD", {1, 2}, false).ImageData(idat).End().Bytes, "bad CRC");
    ExpectLoadError<EPNGNoImageData>(start().End().Bytes, "no IDAT");
    // Twelve bytes are given instead of the 13 an IHDR holds; the interlace byte is gone.
    ExpectLoadError<EPngInvalidIHDR>(PngBuilder().Chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 0, 0, 0}).Bytes,
                                     "short IHDR");
    // The eleventh byte is the compression method, where only 0 is defined.
    ExpectLoadError<EPNGUnknownCompression>(
        PngBuilder().Chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 0, 1, 0, 0}).Bytes, "compression 1");
    ExpectLoadError<EPNGUnknownInterlace>(PngBuilder().Header(2, 2, 8, 0, 2).Bytes, "interlace 2");
    // Palette entries take three bytes each, so a length of 4 is no whole number of them, and tRNS
    // can hold at most 256 entries. Neither file goes on to image data, so the error has to come
    // from reading the chunk itself.
    ExpectLoadError<EPNGInvalidPalette>(start().Chunk("PLTE", {1, 2, 3, 4}).Bytes, "PLTE of 4 bytes");
    ExpectLoadError<EPNGInvalidPalette>(start().Chunk("tRNS", std::vector<uint8_t>(257, 1)).Bytes, "tRNS of 257");
    ExpectLoadError<EPngInvalidIHDR>(start().Header(2, 2, 8, 0).ImageData(idat).End().Bytes, "second IHDR");
}

TEST(PngReader, AncillaryChunksAreKeptOrPassedOver)
{
    const std::vector<uint8_t> idat = FilterRows({10, 20, 30, 40}, 2, 1, {0});
    PngBuilder b;
    b.Header(2, 2, 8, 0)
        .Chunk("cHRM", std::vector<uint8_t>(32, 7), false)
        .Chunk("prIv", {9, 8, 7})
        .ImageData(idat)
        .Chunk("IDAT", {1, 2, 3}, false) // after the image: not even looked at
        .End();
    TPNGObject png;
    ASSERT_NO_THROW(Load(png, b.Bytes));
    std::vector<std::string> names;
    for (int i = 0; i < png.Chunks().Count(); ++i)
        names.push_back(png.Chunks().Item(i)->Name());
    // cHRM is left out and its wrong CRC does not stop the load, while prIv is kept with its raw
    // bytes. The damaged IDAT after the image adds no second entry.
    EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "prIv", "IDAT", "IEND"}));
    const TChunk* priv = png.Chunks().Item(1);
    EXPECT_EQ(priv->DataSize(), 3u);
    EXPECT_EQ(priv->Data()[2], 7);
    // An index outside the list, on either side, gives null rather than an exception.
    EXPECT_EQ(png.Chunks().Item(99), nullptr);
    EXPECT_EQ(png.Chunks().Item(-1), nullptr);
}

TEST(PngReader, WidthLimit)
{
    // 65535 x 1 at one bit per pixel loads; 65536 is refused by the header check.
    const size_t rowBytes = (65535 + 7) / 8;
    // 0xAA sets every other bit, so even columns are white and odd ones black. The final byte
    // holds columns 65528 to 65534, and the one bit left over is padding.
    std::vector<uint8_t> raw(rowBytes, 0xAA);
    PngBuilder ok;
    ok.Header(65535, 1, 1, 0).ImageData(FilterRows(raw, rowBytes, 1, {0})).End();
    TPNGObject png;
    ASSERT_NO_THROW(Load(png, ok.Bytes));
    EXPECT_EQ(png.Width(), 65535);
    EXPECT_EQ(png.Pixel(65534, 0), clWhite);
    EXPECT_EQ(png.Pixel(65533, 0), clBlack);
    PngBuilder wide;
    // The file stops after the header, so the refusal cannot depend on later chunks.
    ExpectLoadError<EPNGSizeExceeds>(wide.Header(65536, 1, 1, 0).Bytes, "65536 wide");
}

TEST(PngReader, HostileHeadersAreRefusedBeforeAllocating)
{
    // One tiny data chunk serves the size and type cases. For the 16000 x 16000 one-bit picture
    // the rows alone come to 16000 × 2001 bytes, about 32 MB, which a deflate stream of a few
    // bytes cannot yield.
    std::vector<uint8_t> idat = FilterRows({0}, 1, 1, {0});
    // Over the pixel budget.
    ExpectLoadError<EPNGSizeExceeds>(PngBuilder().Header(65535, 65535, 8, 6).ImageData(idat).End().Bytes,
                                     "65535 x 65535");
    // Within the budget but far more than a 100-byte file can hold.
    ExpectLoadError<EPngUnexpectedEnd>(PngBuilder().Header(16000, 16000, 1, 0).ImageData(idat).End().Bytes,
                                       "16000 x 16000 in a tiny file");
    // Zero sizes, and colour types or depths without a conversion.
    ExpectLoadError<EPngInvalidIHDR>(PngBuilder().Header(0, 5, 8, 0).ImageData(idat).End().Bytes, "zero width");
    ExpectLoadError<EPngInvalidIHDR>(PngBuilder().Header(5, 0, 8, 0).ImageData(idat).End().Bytes, "zero height");
    // Types 1, 5 and 7 do not exist, nor do depths 0, 3, 32 and 99. The others pair a real type
    // with a depth it may not have, such as a palette at 16 bits or RGB at 4.
    const std::pair<int, int> invalid[] = {{1, 8}, {5, 8}, {7, 8}, {0, 3}, {0, 0}, {0, 32}, {2, 4}, {2, 1},
                                           {3, 16}, {4, 4}, {4, 1}, {6, 2}, {6, 4}, {2, 99}};
    for (const auto& [type, depth] : invalid)
        ExpectLoadError<EPngInvalidIHDR>(PngBuilder().Header(4, 4, depth, type).ImageData(idat).End().Bytes,
                                         "invalid type or depth");
    // A chunk length beyond the end of the file.
    std::vector<uint8_t> longChunk = PngBuilder().Header(2, 2, 8, 0).Bytes;
    // Read as a signed number this length is -16, and added to a position in the file it wraps
    // past 32 bits. Either reading could make the chunk seem to fit, yet the result has to be an
    // unexpected end.
    PutBE32(longChunk, 0xFFFFFFF0u);
    longChunk.insert(longChunk.end(), {'t', 'E', 'X', 't', 1, 2, 3});
    ExpectLoadError<EPngUnexpectedEnd>(longChunk, "huge chunk length");
    std::vector<uint8_t> longIdat = PngBuilder().Header(2, 2, 8, 0).Bytes;
    // This is the largest length PNG permits: the number itself is legal and only the file is too
    // short for it.
    PutBE32(longIdat, 0x7FFFFFFFu);
    longIdat.insert(longIdat.end(), {'I', 'D', 'A', 'T', 0x78, 0x9C});
    ExpectLoadError<EPngUnexpectedEnd>(longIdat, "huge IDAT length");
}

TEST(PngReader, ImageDataOverSeveralChunks)
{
    const SampleImage img = RandomImage(17, 7, 8, 2, 99);
    // The filtered rows come to 7 × 52 = 364 bytes, so 40 parts hold a few bytes each and many
    // borders fall inside a row.
    for (int parts : {1, 2, 5, 40}) {
        TPNGObject png;
        ASSERT_NO_THROW(Load(png, img.File(false, parts))) << parts;
        TBitmap bitmap;
        bitmap.Assign(png);
        // The last pixel depends on every piece before it, so a piece lost or taken twice would
        // disturb it.
        EXPECT_EQ(bitmap.GetPixel(16, 6), img.Expected(16, 6)) << parts;
        EXPECT_EQ(bitmap.GetPixel(0, 0), img.Expected(0, 0)) << parts;
    }
    // A chunk of another kind while the stream still needs data.
    const std::vector<uint8_t> packed = PngBuilder::Deflate(img.Filtered(false));
    // Half of the stream cannot finish the picture, so the reader has to look for more and meets
    // tEXt where the next IDAT should stand.
    const size_t half = packed.size() / 2;
    PngBuilder b;
    b.Header(17, 7, 8, 2)
        .Chunk("IDAT", std::vector<uint8_t>(packed.begin(), packed.begin() + std::ptrdiff_t(half)))
        .Chunk("tEXt", {'a', 0, 'b'})
        .Chunk("IDAT", std::vector<uint8_t>(packed.begin() + std::ptrdiff_t(half), packed.end()))
        .End();
    ExpectLoadError<EPNGMissingMultipleIDAT>(b.Bytes, "tEXt between IDATs");
    // A bad CRC on a later IDAT.
    PngBuilder c;
    c.Header(17, 7, 8, 2)
        .Chunk("IDAT", std::vector<uint8_t>(packed.begin(), packed.begin() + std::ptrdiff_t(half)))
        .Chunk("IDAT", std::vector<uint8_t>(packed.begin() + std::ptrdiff_t(half), packed.end()), false)
        .End();
    // The first IDAT is sound here, so the error shows that the CRC is also checked on a further
    // piece, not just on the one that starts the image.
    ExpectLoadError<EPngInvalidCRC>(c.Bytes, "second IDAT CRC");
}

TEST(PngReader, DamagedCompressedData)
{
    std::vector<uint8_t> packed = PngBuilder::Deflate(FilterRows({1, 2, 3, 4}, 2, 1, {0}));
    // Bytes 0 and 1 are the zlib header. The low three bits of byte 2 are then all set: a last
    // block of type 3, which deflate does not define. The CRC is worked out from the damaged
    // bytes, so the damage is left for zlib to find.
    packed[2] = 0xFF; // an invalid block type
    PngBuilder b;
    b.Header(2, 2, 8, 0).Chunk("IDAT", packed).End();
    TPNGObject png;
    try {
        Load(png, b.Bytes);
        FAIL() << "loaded";
    } catch (const EPNGZLIBError& e) {
        EXPECT_EQ(e.Message(), "Could not decompress the image because it contains invalid compressed data.\r\n"
                               " Description: data error (-3)");
    }
    // A stream that ends before the image does keeps the rows decoded so far.
    const std::vector<uint8_t> shortStream = PngBuilder::Deflate(FilterRows({50, 60}, 2, 1, {0}));
    PngBuilder s;
    s.Header(2, 2, 8, 0).Chunk("IDAT", shortStream).End();
    TPNGObject partial;
    ASSERT_NO_THROW(Load(partial, s.Bytes));
    EXPECT_EQ(partial.Pixel(1, 0), RGB(60, 60, 60));
    // A row that never arrived reads as white.
    EXPECT_EQ(partial.Pixel(1, 1), clWhite);
}

TEST(PngReader, GammaTables)
{
    // Builds a one-pixel RGB file whose gAMA value is the argument, and gives back the table made
    // from it together with the pixel as read.
    auto withGamma = [](uint32_t g) {
        std::vector<uint8_t> d;
        PutBE32(d, g);
        PngBuilder b;
        b.Header(1, 1, 8, 2).Chunk("gAMA", d).ImageData(FilterRows({100, 150, 200}, 3, 3, {0})).End();
        TPNGObject png;
        Load(png, b.Bytes);
        return std::make_pair(png.GammaTable(), png.Pixel(0, 0));
    };
    // In effect the table raises v/255 to the power 1 / (2.2 × gamma). For 0.45455 that power is
    // about 1, so each entry stays within one of its index.
    const auto [near, nearPixel] = withGamma(45455);
    for (int v = 0; v < 256; ++v)
        EXPECT_LE(std::abs(near[size_t(v)] - v), 1) << v;
    // A gamma of 0 has no such power, since it would be divided by; the table then leaves the
    // values as they are.
    const auto [none, nonePixel] = withGamma(0);
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(none[size_t(v)], v);
    EXPECT_EQ(nonePixel, RGB(100, 150, 200));
    // A linear file (1.0) is brightened for display: 255 × (100/255)^(1/2.2) = 166.6.
    const auto [linear, linearPixel] = withGamma(100000);
    EXPECT_EQ(linear[100], 167);
    // The pixel changed as well, so the table is applied to the picture and not just built.
    EXPECT_EQ(GetRValue(linearPixel), 167);
}

TEST(PngReader, PaletteTransparencyModes)
{
    // Entry 0 is red, entry 1 blue and entry 2 green; the two pixels use the first two. The tRNS
    // bytes are the alphas of the entries in order, and the argument may be shorter than the
    // palette.
    auto load = [](const std::vector<uint8_t>& trns) {
        PngBuilder b;
        b.Header(2, 1, 8, 3)
            .Chunk("PLTE", {255, 0, 0, 0, 0, 255, 0, 255, 0})
            .Chunk("tRNS", trns)
            .ImageData(FilterRows({0, 1}, 2, 1, {0}))
            .End();
        auto png = std::make_unique<TPNGObject>();
        Load(*png, b.Bytes);
        return png;
    };
    // One entry at 0 with the rest at 255 can be expressed as a single transparent colour, here
    // blue.
    auto single = load({255, 0, 255});
    EXPECT_EQ(single->TransparencyMode(), TPNGTransparencyMode::SingleColor);
    EXPECT_EQ(single->TransparentColor(), RGB(0, 0, 255));
    TBitmap bitmap;
    bitmap.Assign(*single);
    // Drawn over white: the transparent pixel shows white, the bitmap remembers the colour.
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    EXPECT_TRUE(bitmap.Transparent());
    EXPECT_EQ(bitmap.TransparentColor(), RGB(0, 0, 255));
    EXPECT_EQ(bitmap.GetPixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(bitmap.GetPixel(1, 0), clWhite);

    auto partial = load({128, 0});
    EXPECT_EQ(partial->TransparencyMode(), TPNGTransparencyMode::Partial);
    TBitmap blended;
    blended.Assign(*partial);
    EXPECT_EQ(blended.PixelFormat(), pf24bit);
    // Red at alpha 128 over white: green and blue become (255 × 127 + 255) >> 8 = 127, while red
    // stays 255.
    EXPECT_EQ(blended.GetPixel(0, 0), RGB(255, 127, 127));
    EXPECT_EQ(blended.GetPixel(1, 0), clWhite);
    // One entry below 255 that is not fully transparent needs blending too.
    EXPECT_EQ(load({255, 100})->TransparencyMode(), TPNGTransparencyMode::Partial);
    // Even a tRNS that makes nothing transparent counts as Partial.
    EXPECT_EQ(load({255, 255})->TransparencyMode(), TPNGTransparencyMode::Partial);
}

TEST(PngReader, GreyAndRgbTransparentColour)
{
    struct TGreyCase {
        const char* Name;
        int Depth;
        std::vector<uint8_t> Trns, Row;
        TColor Transparent, Second;
    };
    // A grey tRNS is one two-byte number, high byte first, in the units of the picture's own
    // depth. The row 0x90 starts with the bits 10 01, so its pixels are 2, the transparent one,
    // and 1, which is grey 85.
    const TGreyCase greys[] = {
        {"8-bit grey 40", 8, {0, 40}, {40, 41}, RGB(40, 40, 40), RGB(41, 41, 41)},
        // 2-bit grey is kept on a 16-entry ramp: the value 2 is entry 10, grey 170.
        {"2-bit grey 2", 2, {0, 2}, {0x90}, RGB(170, 170, 170), RGB(85, 85, 85)},
    };
    for (const TGreyCase& c : greys) {
        SCOPED_TRACE(c.Name);
        PngBuilder grey;
        grey.Header(2, 1, c.Depth, 0).Chunk("tRNS", c.Trns).ImageData(FilterRows(c.Row, c.Row.size(), 1, {0})).End();
        TPNGObject png;
        Load(png, grey.Bytes);
        EXPECT_EQ(png.TransparencyMode(), TPNGTransparencyMode::SingleColor);
        EXPECT_EQ(png.TransparentColor(), c.Transparent);
        TBitmap bitmap;
        bitmap.Assign(png);
        // The transparent pixel takes the white background and its neighbour keeps its colour, so
        // a value one level away is no match.
        EXPECT_EQ(bitmap.GetPixel(0, 0), clWhite);
        EXPECT_EQ(bitmap.GetPixel(1, 0), c.Second);
    }

    // 16-bit RGB: the colour is matched by the high bytes the picture keeps.
    PngBuilder rgb;
    rgb.Header(1, 1, 16, 2)
        .Chunk("tRNS", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})
        .ImageData(FilterRows({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 6, 6, {0}))
        .End();
    TPNGObject png16;
    Load(png16, rgb.Bytes);
    // Each sample is stored high byte first, so 0x1234, 0x5678 and 0x9ABC are reduced to 0x12,
    // 0x56 and 0x9A.
    EXPECT_EQ(png16.TransparentColor(), RGB(0x12, 0x56, 0x9A));
    TBitmap b16;
    b16.Assign(png16);
    EXPECT_EQ(b16.GetPixel(0, 0), clWhite);
}

TEST(PngReader, TextChunks)
{
    // A zTXt chunk is the keyword, a zero, a compression method byte of 0, then a zlib stream.
    std::vector<uint8_t> ztxt = {'T', 'i', 't', 'l', 'e', 0, 0};
    const std::string text = "Le chat et la lune";
    const std::vector<uint8_t> packed = PngBuilder::Deflate(std::vector<uint8_t>(text.begin(), text.end()));
    ztxt.insert(ztxt.end(), packed.begin(), packed.end());
    // A text that inflates to 64 MiB is dropped, not allocated.
    std::vector<uint8_t> bomb = {'B', 0, 0};
    // A repeated byte deflates about a thousandfold, so the chunk stays near 65 KB and its own
    // length does not give the inflated size away.
    const std::vector<uint8_t> huge = PngBuilder::Deflate(std::vector<uint8_t>(size_t(64) << 20, 'x'), 9);
    bomb.insert(bomb.end(), huge.begin(), huge.end());
    PngBuilder b;
    b.Header(1, 1, 8, 0)
        .Chunk("tEXt", {'A', 'u', 't', 'h', 'o', 'r', 0, 'M', 'o', 'i'})
        .Chunk("zTXt", ztxt)
        .Chunk("zTXt", bomb)
        .Chunk("zTXt", {'K', 0, 0, 1, 2, 3})
        .ImageData(FilterRows({7}, 1, 1, {0}))
        .End();
    TPNGObject png;
    ASSERT_NO_THROW(Load(png, b.Bytes));
    auto* t = dynamic_cast<TChunktEXt*>(png.Chunks().Item(1));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Keyword, "Author");
    EXPECT_EQ(t->Text, "Moi");
    auto* z = dynamic_cast<TChunkzTXt*>(png.Chunks().Item(2));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->Keyword, "Title");
    EXPECT_EQ(z->Text, text);
    // The oversized text and the bytes that are no zlib stream both leave an empty Text. Their
    // chunks stay in the list and the picture still loads, since no pixel depends on a text.
    EXPECT_EQ(dynamic_cast<TChunkzTXt*>(png.Chunks().Item(3))->Text, "");
    EXPECT_EQ(dynamic_cast<TChunkzTXt*>(png.Chunks().Item(4))->Text, "");
}

TEST(PngReader, ErrorTexts)
{
    EXPECT_EQ(std::string(EPngInvalidCRC().what()), "This \"Portable Network Graphics\" image is not valid because it "
                                                    "contains invalid pieces of data (crc error)");
    EXPECT_EQ(std::string(EPNGIHDRNotFirst().what()), "This \"Portable Network Graphics\" image is not supported or it "
                                                      "might be invalid.\r\n(IHDR chunk is not the first)");
    EXPECT_EQ(std::string(EPngUnexpectedEnd().what()), "This \"Portable Network Graphics\" image is invalid because "
                                                        "the decoder found an unexpected end of the file.");
    // The numbers are zlib return codes, which may be positive or negative, and the code itself is
    // part of the text.
    EXPECT_EQ(PngZlibErrorText(2), "need dictionary (2)");
    EXPECT_EQ(PngZlibErrorText(-6), "incompatible version (-6)");
    // The errors are not invalid-graphic errors: the loading code does not swallow them.
    const EPNGNoImageData noData;
    // Going through the base class makes this a question about the object's run-time type.
    EXPECT_EQ(dynamic_cast<const EInvalidGraphic*>(static_cast<const Exception*>(&noData)), nullptr);
}

TEST(PngReader, LoadsThroughTheRegistry)
{
    RegisterPictureFormats();
    // The extension is in capitals, which the lookup has to accept.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "pixalto-png-registry.PNG";
    {
        // The braces close the file before LoadFromFile opens it again.
        TFileStream out(path.string(), fmCreate);
        const std::vector<uint8_t> bytes = TinyGreyFile();
        out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    }
    TPicture picture;
    picture.LoadFromFile(path.string());
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TPNGObject");
    EXPECT_EQ(picture.Width(), 2);
    std::filesystem::remove(path);
}

// ---- drawing

TEST(PngDraw, PartialTransparencyStretchedOverTheDestination)
{
    // 2 x 1 RGBA: opaque red, half-transparent blue.
    PngBuilder b;
    b.Header(2, 1, 8, 6).ImageData(FilterRows({255, 0, 0, 255, 0, 0, 255, 128}, 8, 4, {0})).End();
    TPNGObject png;
    Load(png, b.Bytes);
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(6, 2);
    target.Canvas().Brush.Color = RGB(0, 200, 0);
    target.Canvas().FillRect(Rect(0, 0, 6, 2));
    // The right edge 5 is exclusive, so two source pixels cover four columns: 1 and 2 red, 3 and 4
    // blue. Columns 0 and 5 must keep the green.
    target.Canvas().StretchDraw(Rect(1, 0, 5, 2), png);
    EXPECT_EQ(target.GetPixel(0, 0), RGB(0, 200, 0));
    EXPECT_EQ(target.GetPixel(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(target.GetPixel(2, 0), RGB(255, 0, 0));
    // Alpha 128 over green 200 gives g = 25655 >> 8 = 100 and blue = 32895 >> 8 = 128. Adding 255
    // before the shift makes up for dividing by 256 instead of 255: a full 255 × 255 still comes
    // out as 255.
    const int g = (200 * 127 + 255) >> 8, blue = (255 * 128 + 255) >> 8;
    EXPECT_EQ(target.GetPixel(3, 0), RGB(0, g, blue));
    EXPECT_EQ(target.GetPixel(4, 1), RGB(0, g, blue));
    EXPECT_EQ(target.GetPixel(5, 0), RGB(0, 200, 0));
    // On an indexed target the blend goes through a work copy.
    TBitmap indexed;
    indexed.SetPixelFormat(pf8bit);
    indexed.SetSize(2, 1);
    indexed.Canvas().Draw(0, 0, png);
    EXPECT_EQ(indexed.GetPixel(0, 0), RGB(255, 0, 0));
}

TEST(PngDraw, ClipboardGoesThroughBitmaps)
{
    // Out: the picture drawn on a bitmap of its size, half-transparent blue over the new bitmap's white.
    PngBuilder b;
    b.Header(2, 1, 8, 6).ImageData(FilterRows({255, 0, 0, 255, 0, 0, 255, 128}, 8, 4, {0})).End();
    TPNGObject png;
    Load(png, b.Bytes);
    const std::unique_ptr<TBitmap> clip = png.SaveToClipboardFormat();
    ASSERT_EQ(clip->Width(), 2);
    ASSERT_EQ(clip->Height(), 1);
    EXPECT_EQ(clip->GetPixel(0, 0), RGB(255, 0, 0));
    // With white below, blue collects both shares, 65280 >> 8 = 255, while red and green get only
    // the background's 127.
    const int light = (255 * 127 + 255) >> 8, blue = (255 * 128 + 255 * 127 + 255) >> 8;
    EXPECT_EQ(clip->GetPixel(1, 0), RGB(light, light, blue));

    // In: a transparent bitmap gives an image without tRNS.
    TBitmap rgb;
    rgb.SetPixelFormat(pf24bit);
    rgb.SetSize(2, 1);
    rgb.SetPixel(1, 0, RGB(10, 20, 30));
    rgb.SetTransparentColor(RGB(10, 20, 30));
    rgb.SetTransparent(true);
    TPNGObject pasted;
    pasted.LoadFromClipboardFormat(rgb);
    EXPECT_EQ(pasted.Chunks().ItemFromClass<TChunktRNS>(), nullptr);
    EXPECT_FALSE(pasted.Transparent());
    EXPECT_EQ(pasted.Pixel(1, 0), RGB(10, 20, 30));
    // The bitmap handed in keeps its own flag; only the pasted image goes without transparency.
    EXPECT_TRUE(rgb.Transparent());
}

TEST(PngDraw, EmptyObjectDrawsNothing)
{
    TPNGObject png;
    EXPECT_TRUE(png.Empty());
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(2, 2);
    target.Canvas().Draw(0, 0, png);
    EXPECT_EQ(target.GetPixel(0, 0), clWhite);
    // There is no header to resize yet. A width of 0 still gives the size error, so the size is
    // checked before the header.
    EXPECT_THROW(png.SetWidth(4), EPNGHeaderNotPresent);
    EXPECT_THROW(png.SetWidth(0), EPNGInvalidNewSize);
}

// Each side is set on its own; the storage follows, and a size below 1 is refused.
TEST(PngModel, ResizingSetsTheSideAskedFor)
{
    PngBuilder b;
    b.Header(2, 1, 8, 2).ImageData(FilterRows({1, 2, 3, 4, 5, 6}, 6, 3, {0})).End();
    TPNGObject png;
    Load(png, b.Bytes);
    png.SetWidth(5);
    EXPECT_EQ(png.Width(), 5);
    EXPECT_EQ(png.Height(), 1);
    png.SetHeight(3);
    EXPECT_EQ(png.Width(), 5);
    EXPECT_EQ(png.Height(), 3);
    // The bitmap that stores the rows has to follow the new width and height, or later access by
    // those numbers would run outside it.
    EXPECT_EQ(png.RequireHeader().Image().Width(), 5);
    EXPECT_EQ(png.RequireHeader().Image().Height(), 3);
    EXPECT_THROW(png.SetHeight(0), EPNGInvalidNewSize);
    // A refused size leaves the old one in place.
    EXPECT_EQ(png.Height(), 3);
}

TEST(PngModel, AssignCopiesEverything)
{
    PngBuilder b;
    b.Header(2, 1, 8, 3)
        .Chunk("PLTE", {255, 0, 0, 0, 0, 255})
        .Chunk("tRNS", {255, 0})
        .Chunk("tEXt", {'k', 0, 'v'})
        .ImageData(FilterRows({0, 1}, 2, 1, {0}))
        .End();
    auto source = std::make_unique<TPNGObject>();
    Load(*source, b.Bytes);
    TPNGObject copy;
    copy.Assign(*source);
    // The source is saved while it still exists; after the reset below, anything the copy had
    // merely borrowed from it would be gone.
    const std::vector<uint8_t> before = Save(*source);
    source.reset();
    // The six are IHDR, PLTE, tRNS, tEXt, IDAT and IEND.
    EXPECT_EQ(copy.Chunks().Count(), 6);
    EXPECT_EQ(copy.TransparentColor(), RGB(0, 0, 255));
    EXPECT_EQ(copy.PaletteEntry(1), PaletteEntry(0, 0, 255));
    // PLTE held two colours, so entry 2 is out of range although a depth of 8 bits could address
    // it.
    EXPECT_THROW(copy.PaletteEntry(2), EPngError);
    EXPECT_EQ(Save(copy), before);
    TChunkIHDR header(&copy);
    TChunkgAMA gama(&copy);
    EXPECT_THROW(header.Assign(gama), EPngError);
    // A new gAMA chunk starts at 1, and being offered as a source does not alter it.
    EXPECT_EQ(gama.Gamma(), 1u);
    // Every class refuses a chunk of another class, the generic one and a text from a packed text included.
    std::vector<std::unique_ptr<TChunk>> kinds;
    // There is one object of each of eleven kinds, so two different objects always mean two
    // different classes, and all 110 ordered pairs are tried.
    kinds.push_back(std::make_unique<TChunk>(&copy));
    kinds.push_back(std::make_unique<TChunkIEND>(&copy));
    kinds.push_back(std::make_unique<TChunkIHDR>(&copy));
    kinds.push_back(std::make_unique<TChunkIDAT>(&copy));
    kinds.push_back(std::make_unique<TChunkPLTE>(&copy));
    kinds.push_back(std::make_unique<TChunkgAMA>(&copy));
    kinds.push_back(std::make_unique<TChunktRNS>(&copy));
    kinds.push_back(std::make_unique<TChunkpHYs>(&copy));
    kinds.push_back(std::make_unique<TChunktIME>(&copy));
    kinds.push_back(std::make_unique<TChunktEXt>(&copy));
    kinds.push_back(std::make_unique<TChunkzTXt>(&copy));
    for (const auto& target : kinds)
        for (const auto& source : kinds) {
            if (target == source)
                continue;
            try {
                target->Assign(*source);
                ADD_FAILURE() << "a " << target->GetName() << " took a " << source->GetName();
            } catch (const EPngError& e) {
                EXPECT_STREQ(e.what(), kPngIncompatibleChunks);
            }
        }
}

// ---- writing

namespace {

// Fills the rows with raw random bytes rather than chosen colours, so bits that a format ignores
// vary too. Indexed formats first get a random palette of 2, 16 or 256 entries, enough for every
// index the bytes can contain.
void FillRandom(TBitmap& bitmap, TPixelFormat format, int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    bitmap.SetPixelFormat(format);
    if (IsIndexedFormat(format)) {
        std::vector<TPaletteEntry> palette;
        for (int i = 0; i < (1 << BitsPerPixelOf(format)); ++i)
            palette.push_back(PaletteEntry(int(rng() & 255), int(rng() & 255), int(rng() & 255)));
        bitmap.SetPalette(palette);
    }
    bitmap.SetSize(w, h);
    // Only bytes that hold pixels are written. For 33 pixels of four bits that is (132 + 7) / 8 =
    // 17, and any padding behind them is left alone.
    const size_t used = size_t((int64_t(w) * bitmap.BitsPerPixel() + 7) / 8);
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < used; ++i)
            bitmap.ScanLine(y)[i] = uint8_t(rng());
}

std::vector<uint8_t> WriteBitmap(const TBitmap& bitmap, int interlace = 0)
{
    TPNGObject png;
    png.Assign(bitmap);
    // Assign creates the image that this setting belongs to, so it comes first, and Save comes
    // last to write the rows in the chosen order.
    png.SetInterlaceMethod(interlace);
    return Save(png);
}

} // namespace

TEST(PngWriter, RoundTripOfEveryPixelFormat)
{
    const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 3}, {17, 7}, {33, 9}};
    unsigned seed = 11;
    for (TPixelFormat format : formats)
        for (const auto& [w, h] : sizes)
            for (int interlace : {0, 1}) {
                TBitmap source;
                FillRandom(source, format, w, h, seed++);
                TPNGObject png;
                ASSERT_NO_THROW(Load(png, WriteBitmap(source, interlace)));
                TBitmap back;
                back.Assign(png);
                const bool indexed = IsIndexedFormat(format);
                // Indexed pictures come back in their own format. The others are stored as 8-bit
                // RGB and return as pf24bit, so 15 and 16-bit colours are compared as GetPixel
                // widens them, and the fourth byte of pf32bit plays no part.
                EXPECT_EQ(back.PixelFormat(), indexed ? format : pf24bit) << PixelFormatName(format);
                int wrong = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        if (back.GetPixel(x, y) != source.GetPixel(x, y) && wrong++ < 3)
                            ADD_FAILURE() << PixelFormatName(format) << " " << w << "x" << h << " pixel " << x << ","
                                          << y;
            }
}

TEST(PngWriter, LayoutOfWrittenFiles)
{
    struct Case {
        TPixelFormat format;
        int colorType, depth;
        size_t plteBytes;
    };
    // The palette takes 3 × 2^depth bytes: 6, 48 or 768. Formats without a palette have 0 here and
    // must have no PLTE at all.
    const Case cases[] = {{pf1bit, 3, 1, 6}, {pf4bit, 3, 4, 48}, {pf8bit, 3, 8, 768}, {pf24bit, 2, 8, 0},
                          {pf32bit, 2, 8, 0}, {pf15bit, 2, 8, 0}};
    for (const Case& c : cases) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(c.format);
        // Just two colours are given, yet PLTE must still come to 768 bytes, which is all 256
        // entries.
        if (c.format == pf8bit)
            bitmap.SetPalette({PaletteEntry(1, 2, 3), PaletteEntry(4, 5, 6)}); // fewer than 256 colours
        bitmap.SetSize(1, 1);
        const std::vector<uint8_t> file = WriteBitmap(bitmap);
        const std::vector<ChunkView> chunks = ListChunks(file);
        std::vector<std::string> names;
        for (const auto& ch : chunks)
            names.push_back(ch.Name);
        std::vector<std::string> expected = {"IHDR", "IDAT", "IEND"};
        // PLTE has to stand between the header and the image data, because a reader needs the
        // colours before the indexes.
        if (c.plteBytes)
            expected.insert(expected.begin() + 1, "PLTE");
        EXPECT_EQ(names, expected) << PixelFormatName(c.format);
        ASSERT_EQ(chunks[0].Data.size(), 13u);
        // IHDR holds width and height in four bytes each, then the depth at 8, the colour type at
        // 9 and the interlace method at 12.
        EXPECT_EQ(chunks[0].Data[8], c.depth);
        EXPECT_EQ(chunks[0].Data[9], c.colorType);
        EXPECT_EQ(chunks[0].Data[12], 0);
        if (c.plteBytes) {
            EXPECT_EQ(chunks[1].Data.size(), c.plteBytes);
        }
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + 8, std::begin({137, 80, 78, 71, 13, 10, 26, 10})));
    }
    // 1 x 1 at 24 bits reads back with its colour.
    TBitmap one;
    one.SetPixelFormat(pf24bit);
    one.SetSize(1, 1);
    // The three channel values differ, so a swap of red and blue would show.
    one.SetPixel(0, 0, RGB(12, 34, 56));
    TPNGObject png;
    Load(png, WriteBitmap(one));
    EXPECT_EQ(png.Pixel(0, 0), RGB(12, 34, 56));
}

TEST(PngWriter, IdatChunksOf65535BytesAndSubFilteredRows)
{
    // Noise does not compress: about 300 KB of data, split into full chunks and one remainder.
    TBitmap noise;
    FillRandom(noise, pf24bit, 400, 250, 3);
    const std::vector<uint8_t> file = WriteBitmap(noise);
    std::vector<uint8_t> stream;
    std::vector<size_t> sizes;
    for (const ChunkView& c : ListChunks(file))
        if (c.Name == "IDAT") {
            sizes.push_back(c.Data.size());
            stream.insert(stream.end(), c.Data.begin(), c.Data.end());
        }
    // 250 rows of 1201 bytes make 300250, and at 65535 bytes a chunk that needs at least five.
    ASSERT_GE(sizes.size(), 5u);
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 65535u);
    EXPECT_GT(sizes.back(), 0u);
    EXPECT_LE(sizes.back(), 65535u);
    // Deflated at level 7 (the header says so), in blocks on several cores: within 1 % of one stream.
    const size_t rowBytes = 400 * 3;
    const std::vector<uint8_t> raw = Inflate(stream, (rowBytes + 1) * 250);
    ASSERT_EQ(raw.size(), (rowBytes + 1) * 250);
    // Each row starts with its filter number; 1 is Sub, which stores the difference from the pixel
    // to the left.
    for (int y = 0; y < 250; ++y)
        EXPECT_EQ(raw[size_t(y) * (rowBytes + 1)], 1) << y;
    EXPECT_EQ(stream[0], 0x78);
    // The second header byte 0xDA stands for levels 7 to 9, so the reference below has to be made
    // in that range to be a fair measure.
    EXPECT_EQ(stream[1], 0xDA);
    std::vector<uint8_t> again(compressBound(uLong(raw.size())));
    uLongf againSize = uLongf(again.size());
    compress2(again.data(), &againSize, raw.data(), uLong(raw.size()), 7);
    EXPECT_LE(double(stream.size()), double(againSize) * 1.01);
}

TEST(PngWriter, TransparentBitmaps)
{
    TBitmap indexed;
    indexed.SetPixelFormat(pf4bit);
    indexed.SetSize(2, 2);
    // A TColor keeps red in the lowest byte, then green, then blue, so the entry's fields are put
    // together in that order.
    indexed.SetTransparentColor(DefaultPalette16()[5].peRed | (DefaultPalette16()[5].peGreen << 8) |
                                (DefaultPalette16()[5].peBlue << 16));
    indexed.SetTransparent(true);
    std::vector<ChunkView> chunks = ListChunks(WriteBitmap(indexed));
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[2].Name, "tRNS");
    // The list stops at entry 5, the last one that is not opaque; a reader takes the ten entries
    // after it as 255.
    EXPECT_EQ(chunks[2].Data, (std::vector<uint8_t>{255, 255, 255, 255, 255, 0}));

    // A colour in none of the palette entries cannot be marked.
    indexed.SetTransparentColor(RGB(1, 2, 3));
    chunks = ListChunks(WriteBitmap(indexed));
    // IHDR, PLTE, IDAT and IEND remain: no tRNS is written when there is nothing to mark.
    EXPECT_EQ(chunks.size(), 4u);

    TBitmap rgb;
    rgb.SetPixelFormat(pf24bit);
    rgb.SetSize(2, 1);
    rgb.SetPixel(0, 0, RGB(10, 20, 30));
    rgb.SetTransparentColor(RGB(10, 20, 30));
    rgb.SetTransparent(true);
    chunks = ListChunks(WriteBitmap(rgb));
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[1].Name, "tRNS");
    // An RGB image names the colour itself, with two bytes per sample, so at 8 bits the high byte
    // is zero.
    EXPECT_EQ(chunks[1].Data, (std::vector<uint8_t>{0, 10, 0, 20, 0, 30}));
    TPNGObject back;
    Load(back, WriteBitmap(rgb));
    EXPECT_EQ(back.TransparentColor(), RGB(10, 20, 30));
}

TEST(PngWriter, EmptyBitmapIsNotWritten)
{
    TBitmap empty;
    TPNGObject png;
    // An empty bitmap leaves the object without a header, so saving must fail instead of writing a
    // file of no size.
    png.Assign(empty);
    EXPECT_TRUE(png.Empty());
    TMemoryStream out;
    EXPECT_THROW(png.SaveToStream(out), EPNGHeaderNotPresent);
}

TEST(PngWriter, LoadedImagesWriteBackTheirPixels)
{
    // Every colour type and depth survives a read, write and read (16-bit keeps its high bytes).
    const std::pair<int, int> formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16},
                                           {3, 2}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    for (const auto& [type, depth] : formats) {
        const SampleImage img = RandomImage(9, 5, depth, type, 40);
        TPNGObject first;
        Load(first, img.File(false));
        TPNGObject second;
        ASSERT_NO_THROW(Load(second, Save(first))) << type << "/" << depth;
        TBitmap a, b;
        // The two readings are compared with each other and not with img.Expected, so a mismatch
        // points at the writing between them.
        a.Assign(first);
        b.Assign(second);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                EXPECT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << type << "/" << depth << " " << x << "," << y;
    }
}

TEST(PngReader, LargePicturesDecodeInTwoStages)
{
    // Large enough (over 4 MiB of rows) for the decoding to run beside the inflating.
    TBitmap source;
    // 1700 × 900 pixels of three bytes are 4590000 bytes, just above the 4194304 of 4 MiB. A
    // smaller picture would leave the two-stage path untested.
    FillRandom(source, pf24bit, 1700, 900, 77);
    for (int y = 0; y < 900; y += 2) // some structure, so that the filters are not all trivial
        std::memset(source.ScanLine(y), y & 0xFF, 1700);
    TPNGObject png;
    png.Assign(source);
    // Paeth predicts from the left, upper and upper-left pixels, so a row can be decoded only once
    // the one above it is finished. Rows handled too early would show in the comparison below.
    png.SetFilters(pngfPaeth);
    const std::vector<uint8_t> file = Save(png);
    TPNGObject back;
    ASSERT_NO_THROW(Load(back, file));
    TBitmap bitmap;
    bitmap.Assign(back);
    for (int y = 0; y < 900; ++y)
        ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), source.ScanLine(y), 1700 * 3), 0) << y;
    // Cut in the middle of the image data: the rows decoded so far stay, the load fails cleanly.
    std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() / 2));
    TPNGObject partial;
    EXPECT_THROW(Load(partial, cut), EPngUnexpectedEnd);
    ASSERT_NE(partial.Header(), nullptr);
    // Row 3 lies far before the cut, so it must already be in the picture when the error is
    // thrown.
    EXPECT_EQ(partial.Pixel(5, 3), source.GetPixel(5, 3));
    // A wrong CRC on a later IDAT chunk, its data intact, is found by the CRC check that runs ahead.
    std::vector<uint8_t> badCrc = file;
    size_t pos = 8;
    // Walks the chunks from behind the signature; each takes 12 bytes plus its data. The third
    // IDAT gets one bit flipped in the first byte of its CRC, which lies right after the data, at
    // pos + 8 + length.
    for (int idat = 0; pos + 12 <= badCrc.size();) {
        const uint32_t length = BE32(&badCrc[pos]);
        if (std::memcmp(&badCrc[pos + 4], "IDAT", 4) == 0 && ++idat == 3) {
            badCrc[pos + 8 + length] ^= 0x01;
            break;
        }
        pos += 12 + length;
    }
    TPNGObject crc;
    EXPECT_THROW(Load(crc, badCrc), EPngInvalidCRC);
    // A damaged stream stops both stages.
    std::vector<uint8_t> damaged = file;
    // The changed bytes can upset the CRC as well as the stream. Which of them is noticed first is
    // left open, so the test asks only for the common base class.
    for (size_t i = file.size() / 3; i < file.size() / 3 + 64; ++i)
        damaged[i] ^= 0x5A;
    TPNGObject bad;
    EXPECT_THROW(Load(bad, damaged), Exception);
}

TEST(PngReader, IconsHoldingPngImages)
{
    RegisterPictureFormats();
    // A 2 x 2 RGBA image: opaque red, half-transparent green, transparent, opaque white.
    PngBuilder png;
    png.Header(2, 2, 8, 6)
        .ImageData(FilterRows({255, 0, 0, 255, 0, 255, 0, 128, 9, 9, 9, 0, 255, 255, 255, 255}, 8, 4, {0, 1}))
        .End();
    auto icon = [](const std::vector<uint8_t>& image) {
        std::vector<uint8_t> file = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0};
        // The directory takes 6 bytes and its one entry 16, so the image starts at 22. Both
        // numbers are added low byte first, as the icon format stores them.
        const uint32_t size = uint32_t(image.size()), offset = 22;
        for (int i = 0; i < 4; ++i)
            file.push_back(uint8_t(size >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            file.push_back(uint8_t(offset >> (8 * i)));
        file.insert(file.end(), image.begin(), image.end());
        return file;
    };
    TIcon ico;
    TMemoryStream stream(icon(png.Bytes));
    ico.LoadFromStream(stream);
    ASSERT_EQ(ico.Width(), 2);
    const uint8_t* row0 = ico.Image().ScanLine(0);
    const uint8_t* row1 = ico.Image().ScanLine(1);
    // Icon pixels are blue, green, red, alpha. The half-transparent green keeps 255 beside its
    // alpha of 128, so colours are not multiplied by alpha.
    EXPECT_EQ(std::vector<uint8_t>(row0, row0 + 8), (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 128}));
    // For the transparent pixel only alpha is checked, as its colour has no visible effect.
    EXPECT_EQ(row1[3], 0);
    EXPECT_EQ(std::vector<uint8_t>(row1 + 4, row1 + 8), (std::vector<uint8_t>{255, 255, 255, 255}));
    // A damaged PNG image makes a damaged icon.
    std::vector<uint8_t> bad = png.Bytes;
    // Byte 30 lies in the CRC of IHDR: 8 bytes of signature, 8 of length and name and 13 of data
    // put that CRC at 29 to 32. PNG errors are not EInvalidGraphic, so the icon reader has to turn
    // this one into it.
    bad[30] ^= 1;
    TMemoryStream badStream(icon(bad));
    TIcon broken;
    EXPECT_THROW(broken.LoadFromStream(badStream), EInvalidGraphic);
}

TEST(PngWriter, AncillaryChunksWriteBack)
{
    std::vector<uint8_t> ztxt = {'C', 0, 0};
    const std::vector<uint8_t> packed = PngBuilder::Deflate({'l', 'u', 'n', 'e'});
    ztxt.insert(ztxt.end(), packed.begin(), packed.end());
    PngBuilder b;
    b.Header(1, 1, 8, 0)
        .Chunk("gAMA", {0, 0, 0xB1, 0x8F})
        .Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x14, 1})
        .Chunk("tIME", {0x07, 0xE6, 12, 24, 23, 59, 58})
        .Chunk("tEXt", {'A', 0, 'b'})
        .Chunk("zTXt", ztxt)
        .Chunk("zTXt", {'E', 0, 0, 0x78, 0x9C, 3, 0, 0, 0, 0, 1}) // an empty text
        .ImageData(FilterRows({77}, 1, 1, {0}))
        .Chunk("IEND", {1, 2, 3}); // an end mark with data it should not have
    TPNGObject png;
    Load(png, b.Bytes);
    const std::vector<uint8_t> saved = Save(png);
    const std::vector<ChunkView> chunks = ListChunks(saved);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back().Name, "IEND");
    // The three stray bytes of the end mark are not carried over.
    EXPECT_TRUE(chunks.back().Data.empty());
    TPNGObject back;
    Load(back, saved);
    // Nine chunks come back in file order, which fixes the indexes below: gAMA at 1, pHYs at 2,
    // tIME at 3, tEXt at 4 and the two zTXt at 5 and 6.
    ASSERT_EQ(back.Chunks().Count(), 9);
    const auto* phys = dynamic_cast<const TChunkpHYs*>(back.Chunks().Item(2));
    ASSERT_NE(phys, nullptr);
    // The two resolutions differ by one, so swapped axes would show.
    EXPECT_EQ(phys->PPUnitX, 0x0B13u);
    EXPECT_EQ(phys->PPUnitY, 0x0B14u);
    EXPECT_EQ(phys->Unit, 1);
    const auto* time = dynamic_cast<const TChunktIME*>(back.Chunks().Item(3));
    ASSERT_NE(time, nullptr);
    // The year is stored in two bytes, high byte first: 0x07E6 is 2022.
    EXPECT_EQ(time->Year, 2022);
    EXPECT_EQ(time->Second, 58);
    EXPECT_EQ(dynamic_cast<const TChunktEXt*>(back.Chunks().Item(4))->Text, "b");
    EXPECT_EQ(dynamic_cast<const TChunkzTXt*>(back.Chunks().Item(5))->Text, "lune");
    // An empty compressed text is written as one space.
    EXPECT_EQ(dynamic_cast<const TChunkzTXt*>(back.Chunks().Item(6))->Text, " ");
    EXPECT_EQ(dynamic_cast<const TChunkgAMA*>(back.Chunks().Item(1))->Gamma(), 45455u);
    // The pixel is compared with the first reading rather than with 77, because a gAMA table close
    // to the identity may still shift a value by one.
    EXPECT_EQ(back.Pixel(0, 0), png.Pixel(0, 0));
}
