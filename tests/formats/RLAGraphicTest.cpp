/*
 * Checks the RLA reader against files built in memory, damaged ones and a public suite. MakeRLA
 * lays out header, offset table and packed rows from a TRLAFile, taking pixel values from Sample,
 * and the decoding test calls Sample again to know what each pixel must be. The damage test cuts
 * or patches such files at fixed offsets, which hold only while that layout stays as it is. The
 * suite test skips itself when its folder is absent.
 */
#include "RasterTestSupport.h"

#include "formats/FormatRegistry.h"
#include "formats/RLAGraphic.h"
#include "platform/graphics/Picture.h"

#include <cstring>
#include <map>
#include <typeinfo>

using namespace rastertest;

namespace {

// Compared for exact equality with the exception text, so a change of wording in the reader must
// be made here too.
const char* const kNotRGB = "RLA: image must be RGB(A).";

// Neighbours in a row differ by 23 or 73 modulo 256, rows by multiples of 41 and channels by
// multiples of 77, so a swapped channel, a flipped picture or a shift by one column shows up as a
// mismatch.
uint8_t Sample(int x, int y, int c) { return uint8_t(x * 23 + y * 41 + c * 77 + (x / 4) * 50); }

// RLA run-length: a count n >= 0 repeats the next byte n + 1 times, n < 0 copies the next -n bytes.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& row)
{
    std::vector<uint8_t> out;
    size_t x = 0;
    while (x < row.size()) {
        size_t run = 1;
        // A run stops at 128 because the count byte holds run - 1, and 127 is the largest value
        // that still reads as non-negative. The row 5 5 5 7 8 8 becomes 2 5, then 0xFF 7, then 1
        // 8.
        while (x + run < row.size() && row[x + run] == row[x] && run < 128)
            ++run;
        if (run >= 2) {
            out.push_back(uint8_t(run - 1));
            out.push_back(row[x]);
            x += run;
            continue;
        }
        size_t literal = 1;
        // The literal ends just before the next equal pair, leaving that pair to the run branch. A
        // row of 200 bytes without repeats is cut into 128 and 72, with count bytes 0x80 and 0xB8.
        while (x + literal < row.size() && literal < 128 &&
               !(x + literal + 1 < row.size() && row[x + literal] == row[x + literal + 1]))
            ++literal;
        out.push_back(uint8_t(-int(literal)));
        out.insert(out.end(), row.begin() + long(x), row.begin() + long(x + literal));
        x += literal;
    }
    return out;
}

struct TRLAFile {
    int W = 1, H = 1;
    int Channels = 3;
    int Mattes = 0;
    int Bits = 8;
    bool BottomUp = true;
};

std::vector<uint8_t> MakeRLA(const TRLAFile& f)
{
    TBytes b;
    b.Zeros(740);
    const int left = 10, bottom = 5;
    const int right = left + f.W - 1;
    // Row 0 lies at bottom, and the orientation shows only in the side on which top falls. For H =
    // 7, top is 11 bottom-up and -1 top-down, stored as 0xFFFF; for H = 1 both give 5.
    const int top = f.BottomUp ? bottom + f.H - 1 : bottom - f.H + 1;
    b.PutU16BE(0, unsigned(left)).PutU16BE(2, unsigned(right)).PutU16BE(4, unsigned(bottom)).PutU16BE(6, unsigned(top));
    // The same window a second time; the damage cases patch this copy.
    b.PutU16BE(8, unsigned(left)).PutU16BE(10, unsigned(right)).PutU16BE(12, unsigned(bottom)).PutU16BE(14, unsigned(top));
    b.PutU16BE(20, unsigned(f.Channels)).PutU16BE(22, unsigned(f.Mattes)).PutU16BE(26, 0xFFFE);
    b.PutU16BE(658, unsigned(f.Bits)).PutU16BE(662, unsigned(f.Bits));
    const size_t table = b.Size();
    // The table is reserved ahead of the rows and filled in as they are written, since a row's
    // offset is known only once the rows before it have been packed.
    b.Zeros(size_t(f.H) * 4);
    const int planes = f.Mattes ? 4 : 3;
    for (int y = 0; y < f.H; ++y) {
        b.PutU32BE(table + size_t(y) * 4, uint32_t(b.Size()));
        for (int c = 0; c < planes; ++c) {
            std::vector<uint8_t> row;
            if (f.Bits == 8) {
                for (int x = 0; x < f.W; ++x)
                    row.push_back(Sample(x, y, c));
            } else {
                // Two-byte samples as planes of high bytes then low bytes.
                std::vector<uint16_t> v;
                // The factor 65535 / 255 is 257, which puts the sample into both bytes, 0x12
                // becoming 0x1212. The expected 8-bit result is therefore still exactly Sample.
                for (int x = 0; x < f.W; ++x)
                    v.push_back(uint16_t(Sample(x, y, c) * 65535u / 255));
                for (uint16_t s : v)
                    row.push_back(uint8_t(s >> 8));
                for (uint16_t s : v)
                    row.push_back(uint8_t(s));
            }
            // Both byte planes are packed as one sequence, so a run may cross from the high bytes
            // into the low ones: a 16-bit row one pixel wide holds the same byte twice and becomes
            // a single run.
            const std::vector<uint8_t> packed = Pack(row);
            b.U16BE(unsigned(packed.size())).Append(packed);
        }
    }
    return b.Data;
}

} // namespace

TEST(RLAGraphic, DecodesRowsChannelsAndOrientation)
{
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {9, 5}, {17, 7}, {200, 2}})
        for (int mattes : {0, 1})
            for (bool bottomUp : {true, false})
                for (int bits : {8, 16}) {
                    TRLAFile f;
                    f.W = w;
                    f.H = h;
                    f.Mattes = mattes;
                    f.BottomUp = bottomUp;
                    f.Bits = bits;
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " mattes " + std::to_string(mattes) +
                                 (bottomUp ? " bottom-up" : " top-down") + " bits " + std::to_string(bits));
                    auto g = Load<TRLAGraphic>(MakeRLA(f));
                    ASSERT_EQ(g->PixelFormat(), mattes ? pf32bit : pf24bit);
                    ASSERT_EQ(g->Width(), w);
                    ASSERT_EQ(g->Height(), h);
                    const int step = mattes ? 4 : 3;
                    for (int y = 0; y < h; ++y) {
                        // ScanLine counts from the top, while stored row 0 of a bottom-up file is
                        // the lowest one: with h = 5 it is expected at ScanLine(4).
                        const uint8_t* row = g->ScanLine(bottomUp ? h - 1 - y : y);
                        for (int x = 0; x < w; ++x) {
                            const uint8_t* p = row + x * step;
                            // The file stores its planes as R, G, B and matte, but pixels are
                            // expected as B, G, R and matte, hence the reversed channel numbers.
                            ASSERT_EQ(p[0], Sample(x, y, 2)) << x << "," << y;
                            ASSERT_EQ(p[1], Sample(x, y, 1));
                            ASSERT_EQ(p[2], Sample(x, y, 0));
                            if (mattes) {
                                ASSERT_EQ(p[3], Sample(x, y, 3));
                            }
                        }
                    }
                }
}

TEST(RLAGraphic, DamagedFiles)
{
    TRLAFile f;
    f.W = 9;
    f.H = 5;
    const std::vector<uint8_t> good = MakeRLA(f);
    struct TBad {
        const char* Name;
        std::vector<uint8_t> File;
        bool ReadError;
        const char* Message;
    };
    // Each call patches a fresh copy of the good file, so no damage carries over into another
    // case.
    auto patched = [&](size_t at, unsigned v) {
        TBytes b{good};
        b.PutU16BE(at, v);
        return b.Data;
    };
    auto patched32 = [&](size_t at, uint32_t v) {
        TBytes b{good};
        b.PutU32BE(at, v);
        return b.Data;
    };
    // The 9x5 file has its table at 740 to 759, so 750 bytes cut it inside the third entry, the
    // one at 740 + 8. In the 1x1 file the first packed length sits at 744, and 0xFFFF there claims
    // 65535 bytes from a file of 756. The negative width has right at 2 and left at 10. The pixel
    // budget case spans 32758 columns and, from -32768 to 32767, 65536 rows.
    const TBad cases[] = {
        {"empty", {}, true, nullptr},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 739), true, nullptr},
        {"offset table cut", std::vector<uint8_t>(good.begin(), good.begin() + 750), true, nullptr},
        {"last row cut", std::vector<uint8_t>(good.begin(), good.end() - 3), true, nullptr},
        {"row offset outside the file", patched32(740 + 8, 0xFFFFFF00), true, nullptr},
        {"run length past the end", [] { TRLAFile one; TBytes b{MakeRLA(one)}; b.PutU16BE(744, 0xFFFF); return b.Data; }(), true, nullptr},
        {"two channels", patched(20, 2), false, kNotRGB},
        {"no channels", patched(20, 0), false, kNotRGB},
        {"negative width", patched(10, 2), false, nullptr},
        {"over the pixel budget", [&] { auto d = patched(10, 0x7FFF); TBytes b{d}; b.PutU16BE(14, 0x7FFF); b.PutU16BE(12, 0x8000); return b.Data; }(), false, nullptr},
    };
    for (const TBad& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectLoadFails<TRLAGraphic>(c.File, c.ReadError, c.Message);
    }
}

TEST(RLAGraphic, PublicSuite)
{
    PIXALTO_NEED_TESTDATA("wavefront-rla");
    const auto root = TestData("wavefront-rla");
    struct TEntry {
        const char* File;
        TPixelFormat Format; // pfCustom: refused
    };
    const TEntry manifest[] = {
        {"ginsu_a_nc8.rla", pf32bit},      {"ginsu_rgb_nc8.rla", pf24bit},     {"ginsu_rgba_nc8.rla", pf32bit},
        {"ginsu_rgba_nc10.rla", pf32bit},  {"ginsu_rgba_nc16.rla", pf32bit},   {"imgmake_rgba_nc8.rla", pf32bit},
        {"crash1.rla", pfCustom},          {"crash2.rla", pfCustom},
    };
    std::map<std::string, std::unique_ptr<TRLAGraphic>> loaded;
    for (const TEntry& e : manifest) {
        SCOPED_TRACE(e.File);
        const std::vector<uint8_t> bytes = ReadFileBytes(root / e.File);
        ASSERT_FALSE(bytes.empty());
        if (e.Format == pfCustom) {
            // MessageOf returns "no exception" when loading succeeds, so a file that loads instead
            // of being refused fails this comparison too.
            EXPECT_EQ(MessageOf<Exception>([&] { Load<TRLAGraphic>(bytes); }), kNotRGB);
            continue;
        }
        auto g = Load<TRLAGraphic>(bytes);
        EXPECT_EQ(g->PixelFormat(), e.Format);
        EXPECT_EQ(g->Width(), 512);
        EXPECT_EQ(g->Height(), 512);
        loaded[e.File] = std::move(g);
    }
    // Counts differing bytes, not pixels. Both names must be 32-bit pictures in the map, because
    // 2048 bytes are read from each row and a 24-bit row has only 1536 bytes of pixels.
    auto differences = [&](const char* a, const char* b, int tolerance) {
        const TRLAGraphic& x = *loaded.at(a);
        const TRLAGraphic& y = *loaded.at(b);
        int count = 0;
        for (int row = 0; row < 512; ++row)
            for (int i = 0; i < 512 * 4; ++i)
                count += std::abs(x.ScanLine(row)[i] - y.ScanLine(row)[i]) > tolerance;
        return count;
    };
    // Two headers, one picture; and the same render at 8, 10 and 16 bits.
    EXPECT_EQ(differences("ginsu_rgba_nc8.rla", "imgmake_rgba_nc8.rla", 0), 0);
    EXPECT_EQ(differences("ginsu_rgba_nc8.rla", "ginsu_rgba_nc16.rla", 0), 0);
    EXPECT_EQ(differences("ginsu_rgba_nc8.rla", "ginsu_rgba_nc10.rla", 1), 0);
    // The picture is not blank: the RGB file matches the colour planes of the RGBA one.
    const TRLAGraphic& rgb = *loaded.at("ginsu_rgb_nc8.rla");
    const TRLAGraphic& rgba = *loaded.at("ginsu_rgba_nc8.rla");
    // Equality alone would also hold for two black pictures, so more than 26214 of the 262144
    // pixels, a tenth, must have a non-zero colour byte.
    int same = 0, coloured = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const uint8_t* p = rgb.ScanLine(y) + 3 * x;
            const uint8_t* q = rgba.ScanLine(y) + 4 * x;
            same += p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
            coloured += p[0] || p[1] || p[2];
        }
    EXPECT_EQ(same, 512 * 512);
    EXPECT_GT(coloured, 512 * 512 / 10);
}

TEST(RLAGraphic, RegisteredForItsExtensions)
{
    RegisterPictureFormats();
    // One extension is asked for in lower case and the other in upper case, and both must lead to
    // the same class.
    for (const char* ext : {"rla", "RPF"}) {
        const TFileFormat* f = TPicture::FindFileFormat(ext);
        ASSERT_NE(f, nullptr) << ext;
        EXPECT_EQ(f->GraphicClass.ClassName, "TRLAGraphic");
    }
}
