/*
 * Checks the SGI reader against pictures whose pixels are known beforehand. Header, PackRow and
 * MakeSGI build files in memory from the formula in Sample, so a test can recompute an expected
 * byte from its column, stored row and channel. The damaged-file test cuts and patches those same
 * files at fixed offsets, which ties it to the layout MakeSGI writes. The later tests read files
 * made by netpbm and ImageMagick or taken from two public suites, and compare most of them with a
 * source pixmap or a reference picture.
 */
#include "RasterTestSupport.h"
#include "ReferencePng.h"

#include "formats/FormatRegistry.h"
#include "formats/PPMGraphic.h"
#include "formats/SGIGraphic.h"
#include "platform/graphics/Picture.h"
#include "support/TestBytes.h"

#include <typeinfo>

using namespace rastertest;

namespace {

// Compared as a whole with the exception's message in DamagedFiles, so it has to match the
// reader's wording letter for letter.
const char* const kNotSGI = "Not a valid sgi, bw or rgb(a) image.";

// Here y counts stored rows, from the bottom of the picture. Modulo 256, neighbours differ by 31
// within a group of three columns and by 71 across groups, rows by 17 and channels by 67, so a
// slipped column, a flipped picture or swapped channels give other values. Sample(4, 1, 2) is 124
// + 17 + 134 + 40 = 315, stored as 59.
uint8_t Sample(int x, int y, int c) { return uint8_t(x * 31 + y * 17 + c * 67 + (x / 3) * 40); }

// The fields take 20 bytes and zeros fill the rest of the 512, after which row tables or pixels
// begin. Tests patch the low byte of the magic number at offset 1 and the number of dimensions at
// offset 4, so the order of the fields must stay. Sizes are written as given, which lets a test
// ask for 0 or 65535.
TBytes Header(bool rle, int bpc, int w, int h, int channels)
{
    TBytes b;
    b.U16BE(474).U8(rle ? 1 : 0).U8(unsigned(bpc)).U16BE(channels > 1 ? 3 : 2).U16BE(unsigned(w)).U16BE(unsigned(h));
    b.U16BE(unsigned(channels)).U32BE(0).U32BE(255);
    b.Zeros(512 - b.Size());
    return b;
}

// One row packed the way SGI files pack it: repeat runs for three or more equal samples, copy runs for
// the rest, then the terminating count. 16-bit samples carry a low byte that must be dropped.
std::vector<uint8_t> PackRow(const std::vector<uint8_t>& row, int bpc)
{
    std::vector<uint8_t> out;
    // Counts are as wide as samples: with two bytes a sample, the count 3 is written 00 03.
    auto count = [&](unsigned v) {
        if (bpc == 2)
            out.push_back(0);
        out.push_back(uint8_t(v));
    };
    // The low byte is not zero, so a reader that took it for the sample would show 0x5A
    // everywhere.
    auto sample = [&](uint8_t v) {
        out.push_back(v);
        if (bpc == 2)
            out.push_back(0x5A);
    };
    size_t x = 0;
    // The row 5 5 5 1 2 becomes 03 05 82 01 02 00 at one byte a sample: repeat 5 three times, copy
    // two samples, stop.
    while (x < row.size()) {
        size_t run = 1;
        // A count has seven bits for the length, as the top bit marks a copy run; longer runs are
        // split at 127.
        while (x + run < row.size() && row[x + run] == row[x] && run < 127)
            ++run;
        if (run >= 3) {
            count(unsigned(run));
            sample(row[x]);
            x += run;
            continue;
        }
        size_t literal = 0;
        while (x + literal < row.size() && literal < 127) {
            const size_t at = x + literal;
            // A copy run stops where three equal samples begin, so that the next turn can pack
            // them. This cannot happen at the first sample, because the repeat branch would have
            // taken it; literal is therefore at least 1 and the outer loop moves on.
            if (at + 2 < row.size() && row[at] == row[at + 1] && row[at] == row[at + 2])
                break;
            ++literal;
        }
        count(0x80 | unsigned(literal));
        for (size_t i = 0; i < literal; ++i)
            sample(row[x + i]);
        x += literal;
    }
    count(0);
    return out;
}

// Planes follow one another, channel 0 first, each from stored row 0 upwards. The run-length form
// keeps the same order in both of its tables, so row y of channel c is entry c * h + y.
std::vector<uint8_t> MakeSGI(bool rle, int bpc, int w, int h, int channels)
{
    TBytes file = Header(rle, bpc, w, h, channels);
    auto rowOf = [&](int y, int c) {
        std::vector<uint8_t> row(static_cast<size_t>(w));
        for (int x = 0; x < w; ++x)
            row[size_t(x)] = Sample(x, y, c);
        return row;
    };
    if (!rle) {
        for (int c = 0; c < channels; ++c)
            for (int y = 0; y < h; ++y)
                for (uint8_t v : rowOf(y, c)) {
                    file.U8(v);
                    if (bpc == 2)
                        file.U8(0xA5);
                }
        return file.Data;
    }
    // Tables first, then the rows; lengths are given in samples, as the reader multiplies by the sample size.
    const size_t entries = size_t(h) * size_t(channels);
    // Rows are packed before anything is written, because the offset table needs the size of each
    // one.
    std::vector<std::vector<uint8_t>> packed;
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < h; ++y)
            packed.push_back(PackRow(rowOf(y, c), bpc));
    // Two tables of 4 bytes an entry come before the first row. With 5 rows and 3 channels there
    // are 15 entries, so the rows start at 512 + 120 = 632.
    uint32_t at = uint32_t(512 + entries * 8);
    for (const auto& p : packed) {
        file.U32BE(at);
        at += uint32_t(p.size());
    }
    // The division leaves no remainder, since PackRow writes its counts and samples bpc bytes
    // wide.
    for (const auto& p : packed)
        file.U32BE(uint32_t(p.size() / size_t(bpc)));
    for (const auto& p : packed)
        file.Append(p);
    return file.Data;
}

} // namespace

TEST(SGIGraphic, DecodesEveryStorageDepthAndChannelCount)
{
    // A width of 300 is more than one run can hold: its rows are copied in pieces of 127, 127 and
    // 46 samples. The odd widths make rows whose length is not a multiple of four bytes.
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {9, 5}, {17, 7}, {300, 2}})
        for (bool rle : {false, true})
            for (int bpc : {1, 2})
                for (int channels : {1, 2, 3, 4}) {
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (rle ? " rle" : " verbatim") +
                                 " bpc " + std::to_string(bpc) + " channels " + std::to_string(channels));
                    auto g = Load<TSGIGraphic>(MakeSGI(rle, bpc, w, h, channels));
                    ASSERT_EQ(g->PixelFormat(), channels == 3 ? pf24bit : channels == 4 ? pf32bit : pf8bit);
                    ASSERT_EQ(g->Width(), w);
                    ASSERT_EQ(g->Height(), h);
                    for (int y = 0; y < h; ++y) {
                        // Stored row y is bitmap row h - 1 - y.
                        const uint8_t* row = g->ScanLine(h - 1 - y);
                        for (int x = 0; x < w; ++x) {
                            // Grey with alpha decodes to the same 8-bit picture as plain grey, so
                            // channel 1 is written to the file but not looked for.
                            if (channels < 3) {
                                ASSERT_EQ(row[x], Sample(x, y, 0)) << x << "," << y;
                                continue;
                            }
                            const uint8_t* p = row + x * (channels == 3 ? 3 : 4);
                            // Bitmap pixels are blue, green, red, while the file's channels 0, 1,
                            // 2 are red, green, blue; hence the crossed indices.
                            ASSERT_EQ(p[0], Sample(x, y, 2)) << x << "," << y;
                            ASSERT_EQ(p[1], Sample(x, y, 1));
                            ASSERT_EQ(p[2], Sample(x, y, 0));
                            if (channels == 4) {
                                ASSERT_EQ(p[3], Sample(x, y, 3));
                            }
                        }
                    }
                    // The pixels compared above are palette indices. They are grey levels only if
                    // entry n is the grey n, which one entry in the middle stands for.
                    if (channels < 3) {
                        ASSERT_EQ(g->PaletteSize(), 256);
                        EXPECT_EQ(g->GetPaletteEntry(77), PaletteEntry(77, 77, 77));
                    }
                }
}

TEST(SGIGraphic, LargeFilesReadFromDiskGiveThePixelsOfTheirBytes)
{
    // Files of a megabyte and more are mapped rather than read; both ways give the same picture.
    TTempFolder folder;
    for (bool rle : {false, true}) {
        // 700 x 600 x 3 is 1,260,000 bytes of samples, above a megabyte as it stands. Packing does
        // not shrink it: each row of 700 needs six copy counts and a terminator, 707 bytes.
        const std::vector<uint8_t> bytes = MakeSGI(rle, 1, 700, 600, 3);
        const std::string path = folder.File(rle ? "rle.sgi" : "raw.sgi");
        WriteTestFile(path, bytes);
        TSGIGraphic fromDisk;
        fromDisk.LoadFromFile(path);
        EXPECT_EQ(PixelsRGB(fromDisk), PixelsRGB(*Load<TSGIGraphic>(bytes))) << rle;
    }
}

TEST(SGIGraphic, DamagedFiles)
{
    const std::vector<uint8_t> rle = MakeSGI(true, 1, 9, 5, 3);
    const std::vector<uint8_t> verbatim = MakeSGI(false, 1, 9, 5, 1);
    // Refused outright, with the reader's own class.
    struct TBad {
        const char* Name;
        std::vector<uint8_t> File;
        const char* Message;
    };
    // An entry with no message checks the exception's class alone. The tables of the packed file
    // need 120 bytes, so keeping 100 of them cuts the table of lengths, not the table of offsets.
    const TBad refused[] = {
        {"empty", {}, kNotSGI},
        {"one byte", {1}, kNotSGI},
        {"other magic", [] { auto f = MakeSGI(false, 1, 2, 2, 1); f[1] = 0xDB; return f; }(), kNotSGI},
        {"no rows", Header(false, 1, 5, 0, 1).Data, kNotSGI},
        {"no columns", Header(true, 1, 0, 5, 3).Data, kNotSGI},
        {"header cut", std::vector<uint8_t>(rle.begin(), rle.begin() + 300), nullptr},
        {"row tables cut", std::vector<uint8_t>(rle.begin(), rle.begin() + 512 + 100), nullptr},
        {"over the pixel budget", Header(false, 1, 65535, 65535, 3).Data, nullptr},
    };
    for (const TBad& c : refused) {
        SCOPED_TRACE(c.Name);
        try {
            Load<TSGIGraphic>(c.File);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            // typeid looks at the object that was thrown, so a class derived from Exception fails
            // here although the handler catches it. Files short of verbatim pixels, further down,
            // must raise EReadError instead.
            EXPECT_EQ(typeid(e), typeid(Exception)) << e.what();
            if (c.Message) {
                EXPECT_EQ(e.Message(), c.Message);
            }
        }
    }

    // Damaged row data gives what the file holds; the rest stays black.
    {
        auto f = rle;
        TBytes b{f};
        // Red is channel 0, so its row 2 is entry 2 of the offset table.
        b.PutU32BE(512 + 4 * 2, 0x7FFFFFF0);  // row 2 of red starts outside the file
        // The table of lengths follows the 15 offsets. The row's own data is untouched and still
        // ends with its terminating count, so it must decode in full.
        b.PutU32BE(512 + 15 * 4 + 4 * 3, 0x7FFFFFFF); // row 3 of red: huge length
        auto g = Load<TSGIGraphic>(b.Data);
        ASSERT_EQ(g->Width(), 9);
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(g->ScanLine(5 - 1 - 2)[3 * x + 2], 0);
            EXPECT_EQ(g->ScanLine(5 - 1 - 3)[3 * x + 2], Sample(x, 3, 0));
            EXPECT_EQ(g->ScanLine(5 - 1 - 2)[3 * x + 1], Sample(x, 2, 1));
        }
    }
    {
        // A row that never meets its terminating count is cut at the row's end.
        TBytes b = Header(true, 1, 4, 1, 1);
        // One row means one offset and one length, so the data starts at 512 + 8. The first copy
        // run fills the four columns; the second has nowhere to go, and the stated length of 1000
        // runs past the end of the file.
        b.U32BE(512 + 8).U32BE(1000).U8(0x84).U8(1).U8(2).U8(3).U8(4).U8(0x84).U8(9).U8(9).U8(9).U8(9);
        auto g = Load<TSGIGraphic>(b.Data);
        EXPECT_EQ(PixelsRGB(*g), (std::vector<uint32_t>{0x010101, 0x020202, 0x030303, 0x040404}));
    }
    // Verbatim channels the file cannot hold are refused before the bitmap is allocated: a 512-byte
    // header alone must not take the pixel budget.
    for (size_t cut : {size_t(512), size_t(512 + 20), verbatim.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_THROW(Load<TSGIGraphic>(std::vector<uint8_t>(verbatim.begin(), verbatim.begin() + long(cut))),
                     EReadError);
    }
    for (auto [channels, bytes] : {std::pair{3, 1}, {4, 1}, {1, 2}, {3, 2}}) {
        SCOPED_TRACE(std::to_string(channels) + " channels of " + std::to_string(bytes) + " bytes");
        // The header promises 268,435,456 pixels with no data behind it. EReadError, not the plain
        // Exception of the pixel budget, shows that the file's length was what refused it.
        EXPECT_THROW(Load<TSGIGraphic>(Header(false, bytes, 16384, 16384, channels).Data), EReadError);
        const std::vector<uint8_t> whole = MakeSGI(false, bytes, 9, 5, channels);
        // One byte less must fail and the exact size must pass, which pins the length the reader
        // works out from channels and bytes a sample. For 3 channels of 2 bytes that is 512 + 270.
        EXPECT_THROW(Load<TSGIGraphic>(std::vector<uint8_t>(whole.begin(), whole.end() - 1)), EReadError);
        EXPECT_EQ(Load<TSGIGraphic>(whole)->Height(), 5);
    }
    // A grey file with alpha is read for its grey channel only; it must hold that one.
    {
        std::vector<uint8_t> greyAlpha = MakeSGI(false, 1, 9, 5, 2);
        // Drops the second plane and keeps the 9 x 5 bytes of the first.
        greyAlpha.resize(512 + 45);
        EXPECT_EQ(Load<TSGIGraphic>(greyAlpha)->Height(), 5);
    }
}

TEST(SGIGraphic, OneDimensionalFileIsOneRow)
{
    TBytes b = Header(false, 1, 3, 0, 1);
    // Header writes 2 or 3 dimensions. With 1 here the height of 0 is ignored and a single row is
    // read; with 2 the same height is refused, as the "no rows" case in DamagedFiles shows.
    b.PutU16BE(4, 1);
    b.U8(5).U8(6).U8(7);
    auto g = Load<TSGIGraphic>(b.Data);
    EXPECT_EQ(PixelsRGB(*g), (std::vector<uint32_t>{0x050505, 0x060606, 0x070707}));
}

TEST(SGIGraphic, RegisteredForItsExtensions)
{
    RegisterPictureFormats();
    // Extensions are given without a dot, and the capitals of RGBA check that the lookup ignores
    // case.
    for (const char* ext : {"sgi", "rgb", "RGBA", "bw"}) {
        const TFileFormat* f = TPicture::FindFileFormat(ext);
        ASSERT_NE(f, nullptr) << ext;
        EXPECT_EQ(f->GraphicClass.ClassName, "TSGIGraphic");
    }
}

namespace {

// A 37 x 23 colour picture with flat runs and noise, as a raw pixmap.
std::vector<uint8_t> SourcePixmap(bool grey)
{
    std::string header = std::string(grey ? "P5" : "P6") + "\n37 23\n255\n";
    std::vector<uint8_t> f(header.begin(), header.end());
    // The generator starts from a fixed seed and wraps at 32 bits, so each call gives the same
    // noise. It steps once a pixel whatever the number of channels, which makes the grey picture
    // equal to the red channel of the colour one.
    uint32_t seed = 7;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            seed = seed * 1103515245u + 12345u;
            // A chequerboard of blocks 8 wide and 6 high. The flat ones have the colour 30, 90,
            // 150 and give a run-length writer something to repeat; the noisy ones make it copy.
            const bool flat = (x / 8 + y / 6) % 2 == 0;
            for (int c = 0; c < (grey ? 1 : 3); ++c)
                f.push_back(flat ? uint8_t(60 * c + 30) : uint8_t(seed >> (8 + 5 * c)));
        }
    return f;
}

} // namespace

TEST(SGIGraphic, FilesOfOtherProgramsReadAsTheirDecoderReadsThem)
{
    PIXALTO_NEED_PROGRAMS("pnmtosgi", "sgitopnm", "convert-im6.q16");
    TTempDir dir;
    dir.Write("colour.ppm", SourcePixmap(false));
    dir.Write("grey.pgm", SourcePixmap(true));
    const std::vector<std::pair<const char*, std::vector<std::string>>> writers = {
        {"netpbm run-length", {"pnmtosgi", "-rle", dir / "colour.ppm"}},
        {"netpbm verbatim", {"pnmtosgi", "-verbatim", dir / "colour.ppm"}},
        {"netpbm grey", {"pnmtosgi", dir / "grey.pgm"}},
        {"ImageMagick", {"convert-im6.q16", dir / "colour.ppm", "sgi:-"}},
        {"ImageMagick 16-bit", {"convert-im6.q16", dir / "colour.ppm", "-depth", "16", "sgi:-"}},
        {"ImageMagick grey", {"convert-im6.q16", dir / "grey.pgm", "sgi:-"}},
        {"ImageMagick RGBA", {"convert-im6.q16", dir / "colour.ppm", "-alpha", "on", "-channel", "A", "-fx", "0.5", "sgi:-"}},
    };
    auto source = Load<TPPMGraphic>(SourcePixmap(false));
    auto sourceGrey = Load<TPPMGraphic>(SourcePixmap(true));
    // The writers share one output file, so each must be run, read and converted back before the
    // next one starts.
    for (const auto& [name, args] : writers) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(RunProgram(args, dir / "out.sgi"));
        auto ours = Load<TSGIGraphic>(ReadFileBytes(dir / "out.sgi"));
        // The reference: what netpbm's own reader makes of the file.
        ASSERT_TRUE(RunProgram({"sgitopnm", dir / "out.sgi"}, dir / "back.pnm"));
        std::vector<uint8_t> back = ReadFileBytes(dir / "back.pnm");
        auto theirs = Load<TPPMGraphic>(back);
        ASSERT_EQ(ours->Width(), 37);
        ASSERT_EQ(ours->Height(), 23);
        // The label decides which source is expected: an entry made from grey.pgm needs the word
        // "grey" in its name.
        const bool grey = std::string(name).find("grey") != std::string::npos;
        EXPECT_EQ(PixelsRGB(*ours), PixelsRGB(*theirs));
        // Agreeing with netpbm's reader shows the same view of the file; agreeing with the source
        // shows that the view is right. The alpha of the RGBA file is not part of this comparison.
        EXPECT_EQ(PixelsRGB(*ours), PixelsRGB(grey ? *sourceGrey : *source));
    }
}

namespace {

// The colour of the reference at pixel i, as PixelsRGB gives it; grey references are spread to grey.
uint32_t ReferenceRGB(const TRGBAImage& r, size_t i)
{
    const uint8_t* p = &r.Pixels[4 * i];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// With compareAlpha the bitmap must have four bytes a pixel, because the fourth is read directly.
// The sizes are asserted first, as the loop indexes the reference by the bitmap's pixel count.
// Differences are counted, so a bad picture gives one failure and not one for each pixel.
void ExpectMatchesReference(const TSGIGraphic& g, const TRGBAImage& reference, bool compareAlpha)
{
    ASSERT_EQ(g.Width(), reference.Width);
    ASSERT_EQ(g.Height(), reference.Height);
    const std::vector<uint32_t> pixels = PixelsRGB(g);
    int mismatches = 0, alphaMismatches = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        mismatches += pixels[i] != ReferenceRGB(reference, i);
        if (compareAlpha) {
            // Splits the running index into column and row: at width 10, index 23 is column 3 of
            // row 2.
            const int x = int(i % size_t(g.Width())), y = int(i / size_t(g.Width()));
            alphaMismatches += g.ScanLine(y)[4 * x + 3] != reference.Pixels[4 * i + 3];
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(alphaMismatches, 0);
}

} // namespace

TEST(SGIGraphic, PublicSuiteImageExtras)
{
    PIXALTO_NEED_TESTDATA("image-rs-extras");
    const auto root = TestData("image-rs-extras") / "sgi";
    // Every file is valid and has a reference of the same name (.png); 16-bit samples show their
    // high-order byte, grey files with alpha show the grey.
    const char* const manifest[] = {
        "nc-gray8.rgb",  "nc-gray16.rgb",  "nc-graya8.rgb",  "nc-graya16.rgb",  "nc-rgb8.rgb",  "nc-rgb16.rgb",
        "nc-rgba8.rgb",  "nc-rgba16.rgb",  "rle-gray8.rgb",  "rle-gray16.rgb",  "rle-graya8.rgb", "rle-graya16.rgb",
        "rle-rgb8.rgb",  "rle-rgb16.rgb",  "rle-rgba8.rgb",  "rle-rgba16.rgb",  "heart.rgb",    "spiral.bw",
        "1x1.rgba",
    };
    for (const std::string name : manifest) {
        SCOPED_TRACE(name);
        auto g = Load<TSGIGraphic>(ReadFileBytes(root / name));
        TRGBAImage reference;
        // The extension is cut at the last dot, so 1x1.rgba is compared with 1x1.png.
        ASSERT_TRUE(DecodeReferencePng(ReadFileBytes(root / (name.substr(0, name.rfind('.')) + ".png")), reference));
        ExpectMatchesReference(*g, reference, g->PixelFormat() == pf32bit);
    }
}

TEST(SGIGraphic, PublicSuitePillow)
{
    PIXALTO_NEED_TESTDATA("pillow");
    const auto root = TestData("pillow");
    auto ppm = Load<TPPMGraphic>(ReadFileBytes(root / "hopper.ppm"));
    // The 16-bit file must give the pixels of the 8-bit pixmap exactly, so its samples are cut to
    // their high byte.
    for (const char* name : {"hopper.rgb", "hopper.sgi", "hopper16.rgb"}) {
        SCOPED_TRACE(name);
        auto g = Load<TSGIGraphic>(ReadFileBytes(root / name));
        EXPECT_EQ(g->PixelFormat(), pf24bit);
        EXPECT_EQ(PixelsRGB(*g), PixelsRGB(*ppm));
    }
    {
        // The grey version has no reference here; its format and size are checked against the
        // colour picture.
        auto bw = Load<TSGIGraphic>(ReadFileBytes(root / "hopper.bw"));
        EXPECT_EQ(bw->PixelFormat(), pf8bit);
        EXPECT_EQ(bw->Width(), ppm->Width());
        EXPECT_EQ(bw->Height(), ppm->Height());
    }
    {
        auto g = Load<TSGIGraphic>(ReadFileBytes(root / "transparent.sgi"));
        TRGBAImage reference;
        ASSERT_TRUE(DecodeReferencePng(ReadFileBytes(root / "transparent.png"), reference));
        ASSERT_EQ(g->PixelFormat(), pf32bit);
        ExpectMatchesReference(*g, reference, true);
    }
    // Damaged files: a clear error or a picture, never a crash (the sanitizer build watches).
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match at the start only, which makes it a prefix test.
        if (name.rfind("crash-", 0) != 0 && name.rfind("ossfuzz-", 0) != 0 && name.rfind("sgi_overrun", 0) != 0)
            continue;
        if (name.find(".sgi") == std::string::npos && name.find(".bin") == std::string::npos)
            continue;
        SCOPED_TRACE(name);
        // Decoding without an exception passes as well. Another kind of exception leaves the
        // handler and fails the test.
        try {
            Load<TSGIGraphic>(ReadFileBytes(entry.path()));
        } catch (const Exception& e) {
            EXPECT_FALSE(e.Message().empty());
        }
    }
}
