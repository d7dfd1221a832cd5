/*
 * Builds Photo-CD packs in memory, loads them through TPCDGraphic and compares sizes, pixels and
 * error texts with expected values. A pack starts with zero luma and neutral chroma, so a test
 * writes just the samples it cares about. The resolution is given twice, to the pack's constructor
 * and to SetResolution, and the second call has to come before loading. Both sides use 2 when it
 * is left out.
 */
#include "formats/FormatRegistry.h"
#include "formats/PCDGraphic.h"
#include "platform/graphics/Picture.h"

#include "ReaderTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Two luma rows share one half-width row of each chroma channel, which makes 3/2 bytes per pixel.
// The total is 196608 + 589824 = 786432 bytes, and packs for the smaller resolutions are allocated
// at this length too.
constexpr size_t kPackSize = 0x30000 + 768 * 512 * 3 / 2;

struct TPack {
    std::vector<uint8_t> Data = std::vector<uint8_t>(kPackSize, 0);
    size_t Offset = 0x30000;
    int W = 768, H = 512;

    TPack(int orientation = 0, int resolution = 2)
    {
        std::memcpy(Data.data() + 2048, "PCD_IPI", 7);
        Data[194635] = uint8_t(0xFC | orientation); // only the two low bits count
        // Resolution must be 0 to 2. The picture for 1 starts at 47104 and takes 384 * 256 * 3 / 2
        // = 147456 bytes, so it ends at 194560, just before the orientation byte.
        const size_t offsets[] = {8192, 0xB800, 0x30000};
        Offset = offsets[resolution];
        W = 192 << resolution;
        H = 128 << resolution;
        for (int y = 0; y < H; y += 2)
            for (int j = 0; j < W / 2; ++j) {
                C1(y, j) = 156;
                C2(y, j) = 137;
            }
    }
    // A row pair takes 3 * W bytes: two luma rows, then W / 2 samples of C1 and W / 2 of C2. With
    // W = 192, Y(5, 3) lies at Offset + 576 + 192 + 5.
    uint8_t& Y(int x, int y) { return Data[Offset + size_t(y / 2) * 3 * W + size_t(y % 2) * W + size_t(x)]; }
    uint8_t& C1(int y, int j) { return Data[Offset + size_t(y / 2) * 3 * W + 2 * size_t(W) + size_t(j)]; }
    uint8_t& C2(int y, int j) { return Data[Offset + size_t(y / 2) * 3 * W + 2 * size_t(W) + size_t(W / 2) + size_t(j)]; }
};

uint8_t Grey(int y)
{
    // Luma 188 gives 255.38, rounded to 255. Above that the limit matters: 200 gives 272, which
    // would wrap to 16 in a byte.
    const double v = std::nearbyint(1.3584 * y);
    return uint8_t(std::min(255.0, v));
}

std::string PcdError(const std::vector<uint8_t>& bytes, int resolution = 2)
{
    TPCDGraphic g;
    g.SetResolution(resolution);
    try {
        LoadFromBytes(g, bytes);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

} // namespace

// Each orientation places stored pixel (x, y) where it belongs; neutral chroma gives grey 1.3584 Y.
TEST(PCDGraphic, Orientations)
{
    for (int o = 0; o < 4; ++o) {
        TPack pack(o);
        // Luma stays below 188 so that no grey is clamped and different samples keep different
        // greys.
        for (int y = 0; y < pack.H; ++y)
            for (int x = 0; x < pack.W; ++x)
                pack.Y(x, y) = uint8_t((x * 7 + y * 3) % 188);
        TPCDGraphic g;
        LoadFromBytes(g, pack.Data);
        EXPECT_EQ(g.PixelFormat(), pf24bit);
        const bool portrait = o == 1 || o == 3;
        ASSERT_EQ(g.Width(), portrait ? 512 : 768) << o;
        ASSERT_EQ(g.Height(), portrait ? 768 : 512) << o;
        for (int y = 0; y < pack.H; y += 37)
            for (int x = 0; x < pack.W; x += 29) {
                // Stored pixel (29, 37) is expected at column 37, row 738 for orientation 1, at
                // column 29, row 474 for 2, and at column 37, row 29 for 3.
                int col = x, row = y;
                if (o == 2)
                    row = pack.H - 1 - y;
                else if (o == 1)
                    col = y, row = pack.W - 1 - x;
                else if (o == 3)
                    col = y, row = x;
                const uint8_t v = Grey(pack.Y(x, y));
                ASSERT_EQ(g.GetPixel(col, row), RGB(v, v, v)) << "orientation " << o << " at " << x << "," << y;
            }
    }
}

TEST(PCDGraphic, ColourConversion)
{
    struct Case {
        int y, c1, c2;
        TColor expected;
    };
    const Case cases[] = {
        {0, 156, 137, RGB(0, 0, 0)},
        {188, 156, 137, RGB(255, 255, 255)},
        {100, 156, 200, RGB(251, 77, 136)}, // R = 135.84 + 114.75, G = 135.84 - 58.41
        {100, 100, 137, RGB(136, 160, 12)}, // B = 135.84 - 124.2, G = 135.84 + 24.10
    };
    for (const Case& c : cases) {
        TPack pack(0, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < pack.W; ++x)
                pack.Y(x, y) = uint8_t(c.y);
        // The pixel checked, (5, 1), has an odd column and row, so it blends samples 2 and 3 of
        // this row pair with those of the next. Both pairs need the same chroma to leave the
        // case's values unchanged.
        for (int j = 0; j < pack.W / 2; ++j) {
            pack.C1(0, j) = uint8_t(c.c1);
            pack.C2(0, j) = uint8_t(c.c2);
            pack.C1(2, j) = uint8_t(c.c1);
            pack.C2(2, j) = uint8_t(c.c2);
        }
        TPCDGraphic g;
        g.SetResolution(0);
        LoadFromBytes(g, pack.Data);
        ASSERT_EQ(g.Width(), 192);
        EXPECT_EQ(g.GetPixel(5, 1), c.expected) << c.y << " " << c.c1 << " " << c.c2 << ": " << std::hex << g.GetPixel(5, 1);
    }
}

// Chroma is shared by a row pair and interpolated across and down, the last sample repeated.
TEST(PCDGraphic, ChromaInterpolation)
{
    TPack pack(0, 0);
    // Blue follows C1 alone: with Y = 100, B = round(135.84 + 2.2179 (C1 - 156)).
    for (int y = 0; y < pack.H; ++y)
        for (int x = 0; x < pack.W; ++x)
            pack.Y(x, y) = 100;
    const int last = pack.W / 2 - 1;
    pack.C1(0, 0) = 160, pack.C1(0, 1) = 170, pack.C1(2, 0) = 180, pack.C1(2, 1) = 191;
    pack.C1(0, last) = 150;
    pack.C1(pack.H - 2, 0) = 166; // the last pair interpolates with itself
    TPCDGraphic g;
    g.SetResolution(0);
    LoadFromBytes(g, pack.Data);
    auto blue = [](int c1) { return GetBValue(RGB(0, 0, int(std::nearbyint(135.84 + 2.2179 * (c1 - 156))))); };
    struct Case {
        int x, y, c1;
    };
    const Case cases[] = {
        {0, 0, 160},
        {1, 0, (160 + 170) / 2},
        {0, 1, (160 + 180) / 2},
        {1, 1, (160 + 170 + 180 + 191) / 4},
        {pack.W - 1, 0, 150}, // (150 + 150) / 2 with the repeated sample
        {pack.W - 2, 1, (150 + 156) / 2},
        {0, pack.H - 1, 166},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetBValue(g.GetPixel(c.x, c.y)), blue(c.c1)) << c.x << "," << c.y;
}

TEST(PCDGraphic, Resolutions)
{
    for (int resolution = 0; resolution < 3; ++resolution) {
        TPack pack(0, resolution);
        // The very last luma sample comes out white only if the start offset and the row stride
        // both fit the resolution.
        pack.Y(pack.W - 1, pack.H - 1) = 188;
        TPCDGraphic g;
        g.SetResolution(resolution);
        LoadFromBytes(g, pack.Data);
        EXPECT_EQ(g.Width(), 192 << resolution);
        EXPECT_EQ(g.Height(), 128 << resolution);
        EXPECT_EQ(g.GetPixel(g.Width() - 1, g.Height() - 1), clWhite);
    }
    EXPECT_EQ(TPCDGraphic().Resolution(), 2);
}

TEST(PCDGraphic, DamagedPacks)
{
    TPack pack;
    std::vector<uint8_t> noSignature = pack.Data;
    noSignature[2050] = 'X';
    EXPECT_EQ(PcdError(noSignature), "PCD: wrong image format.");
    EXPECT_EQ(PcdError(pack.Data, 3), "PCD: image size currently not supported");
    EXPECT_EQ(PcdError(pack.Data, -1), "PCD: image size currently not supported");
    // The cuts fall before any data, inside the signature, before the orientation byte, exactly at
    // it, and one byte before the end. The message continues after the compared prefix, hence the
    // test for a match at position 0.
    for (size_t size : {size_t(0), size_t(2050), size_t(100000), size_t(194635), kPackSize - 1}) {
        const std::string message = PcdError(std::vector<uint8_t>(pack.Data.begin(), pack.Data.begin() + long(size)));
        EXPECT_EQ(message.rfind("Photo-CD pack too short", 0), 0u) << size << ": " << message;
    }
    // A pack at a lower resolution needs the data up to the orientation byte only.
    TPack small(0, 1);
    EXPECT_EQ(PcdError(std::vector<uint8_t>(small.Data.begin(), small.Data.begin() + 194636), 1), "");
}

TEST(PCDGraphic, PackAtTheStreamPosition)
{
    TPack pack(2);
    pack.Y(0, 0) = 188;
    // Offsets inside the pack count from where the stream stands, not from its start. Orientation
    // 2 then moves stored row 0 to row 511.
    TMemoryStream stream(TBytes().Fill(100, 0xEE).Append(pack.Data).Data);
    stream.SetPosition(100);
    TPCDGraphic g;
    g.LoadFromStream(stream);
    EXPECT_EQ(g.GetPixel(0, 511), clWhite);
}

TEST(PCDGraphic, Registered)
{
    RegisterPictureFormats();
    const TFileFormat* f = TPicture::FindFileFormat("PCD");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GraphicClass.ClassName, "TPCDGraphic");
    EXPECT_EQ(f->Description, "Kodak Photo-CD images");
}
