/*
 * Builds Photoshop documents in memory, loads them and checks size, pixel format, colours and
 * error messages. TPsdSpec describes one document, PsdFile turns it into bytes, and ImageData lays
 * the planes one behind the other, raw or packed by PackRow. A formula in x, y and plane supplies
 * the samples, so the expected colour of a pixel can be worked out without decoding anything. The
 * damaged documents start from a good description or its bytes and spoil one aspect. Two suites
 * load sample documents from disk and are skipped when their directory does not exist.
 */
#include "formats/FormatRegistry.h"
#include "formats/PSDGraphic.h"
#include "platform/graphics/Picture.h"

#include "ReaderTestHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The defaults describe a single 8-bit RGB pixel, stored raw, with all sections empty, so a test
// sets only what it is about. Nothing ties the fields together, which lets a test describe
// contradictions such as Mode 3 with 2 channels.
struct TPsdSpec {
    int Channels = 3;
    int Width = 1;
    int Height = 1;
    int Depth = 8;
    int Mode = 3;
    std::vector<uint8_t> ColorData;
    std::vector<uint8_t> Resources;
    std::vector<uint8_t> Layers;
    int Compression = 0;
};

std::vector<uint8_t> PsdFile(const TPsdSpec& s, const std::vector<uint8_t>& imageData)
{
    TBytes b;
    // Height goes before width. With depth and mode the header comes to 26 bytes, and each section
    // after it starts with a four-byte length, 0 when empty. DamagedFiles relies on these offsets.
    b.Text("8BPS").U16BE(1).Fill(6, 0).U16BE(unsigned(s.Channels)).U32BE(uint32_t(s.Height)).U32BE(uint32_t(s.Width));
    b.U16BE(unsigned(s.Depth)).U16BE(unsigned(s.Mode));
    b.U32BE(uint32_t(s.ColorData.size())).Append(s.ColorData);
    b.U32BE(uint32_t(s.Resources.size())).Append(s.Resources);
    b.U32BE(uint32_t(s.Layers.size())).Append(s.Layers);
    b.U16BE(unsigned(s.Compression)).Append(imageData);
    return b.Data;
}

// PackBits rows: literal packets of up to 3 bytes and runs where bytes repeat; returns the counts too.
std::vector<uint8_t> PackRow(const std::vector<uint8_t>& row)
{
    // The row 5 5 5 9 becomes 254 5 0 9: 257 - 3 = 254 marks a run of three, and 0 marks a literal
    // of one byte.
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < row.size()) {
        // A run stops at 128 bytes because its marker is then 257 - 128 = 129, the lowest there
        // is; PackBits gives the byte 128 no run or literal to stand for. Longer runs are split.
        size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i])
            ++run;
        if (run > 1) {
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
        } else {
            // A literal does not look ahead for runs: 1 2 2 2 comes out as a literal of 1 2 2 and
            // another of 2. The result is longer than it could be, but it unpacks to the same row.
            const size_t n = std::min<size_t>(3, row.size() - i);
            out.push_back(uint8_t(n - 1));
            out.insert(out.end(), row.begin() + long(i), row.begin() + long(i + n));
            i += n;
        }
    }
    return out;
}

// Plane data for the planes (each a list of rows), raw or packed with the row-count table in front.
std::vector<uint8_t> ImageData(const std::vector<std::vector<std::vector<uint8_t>>>& planes, bool packed)
{
    // The counts of all rows in all planes stand in front of the first row, so they are collected
    // apart and joined at the end. For raw data counts stays empty and only the rows remain.
    TBytes counts, data;
    for (const auto& plane : planes)
        for (const auto& row : plane) {
            if (packed) {
                const std::vector<uint8_t> p = PackRow(row);
                counts.U16BE(unsigned(p.size()));
                data.Append(p);
            } else {
                data.Append(row);
            }
        }
    return TBytes().Append(counts.Data).Append(data.Data).Data;
}

// Halving x makes equal neighbours, so packed rows contain runs, and the x * y term breaks some of
// them up: in row 3 of plane 0, x 2 gives 110 and x 3 gives 134. The plane term makes planes
// differ, so that mixed-up planes show.
uint8_t PatternSample(int x, int y, int plane)
{
    return uint8_t((x / 2) * 41 + y * 23 + plane * 97 + ((x * y) & 8) * 3);
}

std::string PsdError(const std::vector<uint8_t>& bytes)
{
    return LoadErrorOf<TPSDGraphic>(bytes);
}

} // namespace

// Grey, indexed, duotone, RGB (with an extra alpha plane) and bitmap pictures, 8 and 16 bits, raw and
// packed, at sizes that straddle byte and row boundaries; layer and resource sections are passed over.
TEST(PSDGraphic, ReadsModesDepthsAndCompressions)
{
    struct Mode {
        int mode, channels, planes, depth;
        TPixelFormat format;
    };
    const Mode modes[] = {{1, 1, 1, 8, pf8bit},  {1, 2, 1, 16, pf8bit}, {2, 1, 1, 8, pf8bit}, {8, 1, 1, 8, pf8bit},
                          {3, 3, 3, 8, pf24bit}, {3, 4, 3, 8, pf24bit}, {3, 3, 3, 16, pf24bit}, {0, 1, 1, 1, pf1bit}};
    const int sizes[][2] = {{1, 1}, {7, 3}, {9, 5}, {17, 7}, {300, 2}};
    // The colour table is three planes of 256 bytes, not triples: entry v has its red at v, green
    // at 256 + v and blue at 512 + v.
    std::vector<uint8_t> table(768);
    for (int i = 0; i < 768; ++i)
        table[size_t(i)] = uint8_t(i * 7);
    for (const Mode& m : modes)
        for (const auto& size : sizes)
            for (bool packed : {false, true}) {
                TPsdSpec s;
                s.Mode = m.mode;
                s.Channels = m.channels;
                s.Depth = m.depth;
                s.Width = size[0];
                s.Height = size[1];
                s.Compression = packed ? 1 : 0;
                // Both sections hold filler instead of complete records, so the reader has to step
                // over them by their length to reach the picture.
                s.Resources = {'8', 'B', 'I', 'M', 1, 2, 3, 4};
                s.Layers = std::vector<uint8_t>(10, 0x55);
                if (m.mode == 2)
                    s.ColorData = table;
                if (m.mode == 8)
                    s.ColorData = std::vector<uint8_t>(40, 0x99); // duotone data, passed over
                const int bps = m.depth == 16 ? 2 : 1;
                // A bitmap row is rounded up to whole bytes: 9 pixels take 2 bytes and 300 take
                // 38. At 16 bits a row of 300 takes 600.
                const int rowBytes = m.depth == 1 ? (s.Width + 7) / 8 : s.Width * bps;
                std::vector<std::vector<std::vector<uint8_t>>> planes(size_t(m.channels));
                for (int c = 0; c < m.channels; ++c)
                    for (int y = 0; y < s.Height; ++y) {
                        // A 16-bit sample is stored high byte first, with the pattern in the high
                        // byte and 0x5A in the low one. The expected colour uses the high byte
                        // alone, so 0x295A has to show as 41.
                        std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
                        for (int i = 0; i < rowBytes; ++i)
                            row[size_t(i)] = bps == 2 && i % 2 ? uint8_t(0x5A) : PatternSample(i / bps, y, c);
                        planes[size_t(c)].push_back(row);
                    }
                SCOPED_TRACE(testing::Message() << "mode " << m.mode << " depth " << m.depth << " " << s.Width << "x"
                                                << s.Height << (packed ? " packed" : " raw"));
                TPSDGraphic g;
                LoadFromBytes(g, PsdFile(s, ImageData(planes, packed)));
                ASSERT_EQ(g.Width(), s.Width);
                ASSERT_EQ(g.Height(), s.Height);
                ASSERT_EQ(g.PixelFormat(), m.format);
                for (int y = 0; y < s.Height; ++y)
                    for (int x = 0; x < s.Width; ++x) {
                        TColor want;
                        const int v = PatternSample(x, y, 0);
                        switch (m.mode) {
                        // A set bit is black and the highest bit is the leftmost pixel: x 9 looks
                        // at bit 6 of byte 1.
                        case 0: want = (PatternSample(x / 8, y, 0) >> (7 - x % 8)) & 1 ? clBlack : clWhite; break;
                        case 2: want = RGB(table[size_t(v)], table[size_t(256 + v)], table[size_t(512 + v)]); break;
                        case 3: want = RGB(v, PatternSample(x, y, 1), PatternSample(x, y, 2)); break;
                        // Grey and duotone both end up here. A duotone picture is expected as
                        // plain grey from its one plane, whatever its colour data says.
                        default: want = RGB(v, v, v); break;
                        }
                        ASSERT_EQ(g.GetPixel(x, y), want) << x << "," << y;
                    }
            }
}

TEST(PSDGraphic, ColourConversions)
{
    struct Case {
        const char* what;
        int mode, depth;
        std::vector<int> samples; // one sample a plane (16-bit values for depth 16)
        TColor expected;
    };
    // CMYK samples are stored inverted, 255 being no ink, and each colour is multiplied by black:
    // 128 * 200 / 255 is 100 and 64 * 200 / 255 is 50. In Lab the first sample spreads 0..100 over
    // 0..255 and the other two have their zero at 128. Sample 128 is a lightness of 50.2; ((50.2 +
    // 16) / 116) cubed is 0.186, times 255 is 47, with no gamma curve applied afterwards. Sample
    // 10 is a lightness of 3.9, and 3.9 / 903.3 * 255 rounds to 1.
    const Case cases[] = {
        {"CMYK no ink is white", 4, 8, {255, 255, 255, 255}, RGB(255, 255, 255)},
        {"CMYK full black", 4, 8, {255, 255, 255, 0}, RGB(0, 0, 0)},
        {"CMYK full cyan", 4, 8, {0, 255, 255, 255}, RGB(0, 255, 255)},
        {"CMYK half tones", 4, 8, {128, 64, 255, 200}, RGB(100, 50, 200)},
        {"CMYK 16 bits", 4, 16, {0xFFFF, 0x8000, 0xFFFF, 0xFFFF}, RGB(255, 128, 255)},
        {"Lab white", 9, 8, {255, 128, 128}, RGB(255, 255, 255)},
        {"Lab black", 9, 8, {0, 128, 128}, RGB(0, 0, 0)},
        {"Lab mid grey, linear", 9, 8, {128, 128, 128}, RGB(47, 47, 47)},
        {"Lab dark grey, the linear segment", 9, 8, {10, 128, 128}, RGB(1, 1, 1)},
        {"Lab red", 9, 8, {138, 208, 195}, RGB(255, 0, 6)},
        {"Lab 16 bits", 9, 16, {0xFFFF, 0x8000, 0x8000}, RGB(255, 255, 255)},
    };
    for (const Case& c : cases) {
        TPsdSpec s;
        s.Mode = c.mode;
        s.Depth = c.depth;
        // With a single pixel each plane is one sample, so the list in its order is already the
        // complete raw image data.
        s.Channels = int(c.samples.size());
        TBytes data;
        for (int v : c.samples) {
            if (c.depth == 16)
                data.U16BE(unsigned(v));
            else
                data.U8(unsigned(v));
        }
        TPSDGraphic g;
        LoadFromBytes(g, PsdFile(s, data.Data));
        EXPECT_EQ(g.GetPixel(0, 0), c.expected) << c.what << ": " << std::hex << g.GetPixel(0, 0);
    }
}

TEST(PSDGraphic, DamagedFiles)
{
    // Four by two pixels in three planes need 24 bytes, exactly the size of raw, so the unchanged
    // description gives a complete file.
    TPsdSpec good;
    good.Width = 4;
    good.Height = 2;
    const std::vector<uint8_t> raw(24, 7);
    auto file = [&](TPsdSpec s, const std::vector<uint8_t>& data) { return PsdFile(s, data); };
    std::vector<uint8_t> badSignature = file(good, raw);
    badSignature[3] = 'T';
    TPsdSpec packed = good, multichannel = good, float32 = good, fewChannels = good, huge = good, zip = good;
    packed.Compression = 1;
    multichannel.Mode = 7;
    float32.Depth = 32;
    fewChannels.Channels = 2;
    // This claims 16000 * 16000 * 3 = 768 million bytes where 24 follow. The error expected is the
    // missing data, so the size itself must still pass the reader's limit, unlike 100000 by 100000
    // at the end of the test.
    huge.Width = huge.Height = 16000;
    zip.Compression = 2;
    std::vector<uint8_t> lyingLength = file(good, raw);
    // The header takes 26 bytes and the empty colour data section 4, so index 33 is the lowest
    // byte of the resources length. The length becomes 240 in a file of 64 bytes.
    lyingLength[26 + 4 + 3] = 0xF0; // image resources length beyond the file
    // Counts that add up to more than the data.
    std::vector<uint8_t> counts = TBytes().U16BE(9000).U16BE(2).U16BE(2).U16BE(2).U16BE(2).U16BE(2).Fill(12, 0).Data;
    // Counts that are there, but far too small to unpack into a big picture.
    TPsdSpec bigPacked = good;
    // 10000 rows in 3 planes need 30000 counts, which fill the 60000 zero bytes in front. PackBits
    // makes at most 128 bytes out of 2, so the 60000 bytes behind them could give 3840000 of the
    // 300000000 needed.
    bigPacked.Width = bigPacked.Height = 10000;
    bigPacked.Channels = 3;
    bigPacked.Compression = 1;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"wrong signature", badSignature, "Not a valid psd file."},
        {"unsupported colour mode", file(multichannel, raw), "PSD: unsupported color mode 7"},
        {"floating-point samples", file(float32, raw), "PSD: unsupported bit depth 32"},
        {"fewer channels than the mode needs", file(fewChannels, raw), "Not a valid psd file."},
        {"zip compression", file(zip, raw), "PSD: unsupported compression 2"},
        {"counts past the data", file(packed, counts), "Unexpected end"},
        {"section past the end", lyingLength, "Unexpected end"},
        {"short raw data", file(good, std::vector<uint8_t>(23, 0)), "Unexpected end"},
        {"short header", std::vector<uint8_t>{'8', 'B', 'P', 'S', 0, 1}, "Unexpected end"},
        {"packed data too short for the size",
         file(bigPacked, TBytes().Fill(60000, 0).Append(std::vector<uint8_t>(60000, 0)).Data), "Photoshop image data too short"},
    };
    for (const Case& c : cases) {
        const std::string message = PsdError(c.bytes);
        // Only the start of the message is compared, so the reader may add details behind it. A
        // file that loads without an error should not pass, since its text would have to begin
        // with the expected message.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.what << ": " << message;
    }
    const std::string message = PsdError(file(huge, raw));
    EXPECT_NE(message.find("Unexpected end"), std::string::npos) << message;
    TPsdSpec tooBig = good;
    tooBig.Width = tooBig.Height = 100000;
    EXPECT_NE(PsdError(file(tooBig, raw)).find("too large"), std::string::npos);
}

// A packed row that unpacks to less than its row leaves the rest 0; one that says more is cut.
TEST(PSDGraphic, PackedRowsStayInTheirRow)
{
    TPsdSpec s;
    s.Mode = 1;
    s.Channels = 1;
    s.Width = 4;
    s.Height = 2;
    s.Compression = 1;
    // Row 0: a run of 10 bytes of 5 (cut to 4); row 1: one literal byte 9.
    const std::vector<uint8_t> data = TBytes().U16BE(2).U16BE(2).U8(257 - 10).U8(5).U8(0).U8(9).Data;
    TPSDGraphic g;
    LoadFromBytes(g, PsdFile(s, data));
    // At 8 bits grey a scan line holds one byte a pixel and can be compared directly. The run has
    // six bytes more than the row; if they were not cut, they would go beyond its four pixels.
    EXPECT_EQ(std::vector<uint8_t>(g.ScanLine(0), g.ScanLine(0) + 4), (std::vector<uint8_t>{5, 5, 5, 5}));
    EXPECT_EQ(std::vector<uint8_t>(g.ScanLine(1), g.ScanLine(1) + 4), (std::vector<uint8_t>{9, 0, 0, 0}));
}

TEST(PSDGraphic, RegisteredExtensions)
{
    RegisterPictureFormats();
    for (const char* ext : {"psd", "pdd", "PSD"}) {
        const TFileFormat* f = TPicture::FindFileFormat(ext);
        ASSERT_NE(f, nullptr) << ext;
        EXPECT_EQ(f->GraphicClass.ClassName, "TPSDGraphic");
    }
}

// The oov/psd documents, against their merged renderings. Colour is compared where the reference is
// opaque: the reader shows the merged colour planes and leaves transparency out.
TEST(PSDGraphic, OovSuite)
{
    const std::string dir = TestDataDir("oov-psd");
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "test suite not found: " << dir;
    struct Entry {
        const char* name;
        TPixelFormat format;
        int tolerance;
    };
    // The manifest: every document of the suite is valid and has a reference. The CMYK reference was
    // computed at 16 bits and rounds some values the other way: 1 level either side is allowed there.
    const Entry manifest[] = {
        {"bitmap", pf1bit, 0},        {"cmyk8bit", pf24bit, 1},           {"grayscale16bit", pf8bit, 0},
        {"grayscale8bit", pf8bit, 0}, {"grayscale8bit_transparent", pf8bit, 0}, {"indexed", pf8bit, 0},
        {"indexed_transparent", pf8bit, 0}, {"rgb16bit", pf24bit, 0},     {"rgb8bit", pf24bit, 0},
        {"rgb8bit_nobg_transparent", pf24bit, 0},
    };
    for (const Entry& e : manifest) {
        SCOPED_TRACE(e.name);
        TReferenceImage ref;
        ASSERT_TRUE(ReadReferencePng(dir + "/reference/" + e.name + "_!merged.png", ref));
        TPSDGraphic g;
        g.LoadFromFile(dir + "/" + e.name + ".psd");
        EXPECT_EQ(g.PixelFormat(), e.format);
        ASSERT_EQ(g.Width(), ref.Width);
        ASSERT_EQ(g.Height(), ref.Height);
        // Counting the compared pixels guards against a reference without opaque ones, which would
        // otherwise pass with no differences found.
        int differences = 0, opaque = 0;
        for (int y = 0; y < ref.Height; ++y)
            for (int x = 0; x < ref.Width; ++x) {
                int r[4], b[4];
                ref.Pixel(x, y, r);
                if (r[3] != 255)
                    continue;
                ++opaque;
                BitmapPixel(g, x, y, b);
                for (int i = 0; i < 3; ++i)
                    if (std::abs(r[i] - b[i]) > e.tolerance) {
                        // Leaving the channel loop counts a pixel once, however many of its
                        // channels differ, so the number can be read against opaque.
                        ++differences;
                        break;
                    }
            }
        EXPECT_GT(opaque, 0);
        EXPECT_EQ(differences, 0) << "of " << opaque;
    }
}

// psd-tools' one-document-per-mode samples: no renderings, so the depths of one mode must agree, the
// supported modes decode and the others give a clear error.
TEST(PSDGraphic, PsdToolsSuite)
{
    const std::string dir = TestDataDir("psd-tools");
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "test suite not found: " << dir;
    struct Entry {
        const char* file;
        const char* error; // nullptr: decodes
    };
    const Entry manifest[] = {
        {"colormodes/4x4_16bit_grayscale.psd", nullptr},
        {"colormodes/4x4_16bit_lab.psd", nullptr},
        {"colormodes/4x4_16bit_multichannel.psd", "PSD: unsupported color mode 7"},
        {"colormodes/4x4_16bit_rgb.psd", nullptr},
        {"colormodes/4x4_1bit_bitmap.psd", nullptr},
        {"colormodes/4x4_32bit_grayscale.psd", "PSD: unsupported bit depth 32"},
        {"colormodes/4x4_32bit_rgb.psd", "PSD: unsupported bit depth 32"},
        {"colormodes/4x4_8bit_cmyk.psd", nullptr},
        {"colormodes/4x4_8bit_duotone.psd", nullptr},
        {"colormodes/4x4_8bit_grayscale.psd", nullptr},
        {"colormodes/4x4_8bit_index_color.psd", nullptr},
        {"colormodes/4x4_8bit_lab.psd", nullptr},
        {"colormodes/4x4_8bit_rgb.psd", nullptr},
        {"colormodes/4x4_8bit_rgba.psd", nullptr},
        {"descriptors/stroke-color-descriptors-gray.psd", nullptr},
        {"descriptors/stroke-color-descriptors-lab.psd", nullptr},
    };
    for (const Entry& e : manifest) {
        TPSDGraphic g;
        try {
            g.LoadFromFile(dir + "/" + e.file);
            // Reaching this line means the document decoded, which is wrong if the manifest names
            // an error. In the handler an unexpected error is compared with "(none)", so its real
            // message shows up in the failure.
            EXPECT_EQ(e.error, nullptr) << e.file;
        } catch (const Exception& x) {
            EXPECT_EQ(x.Message(), e.error ? e.error : "(none)") << e.file;
        }
    }
    auto pixels = [&](const char* file) {
        TPSDGraphic g;
        g.LoadFromFile(dir + "/colormodes/" + file);
        std::vector<TColor> out;
        for (int y = 0; y < g.Height(); ++y)
            for (int x = 0; x < g.Width(); ++x)
                out.push_back(g.GetPixel(x, y));
        return out;
    };
    // The documents of one mode were saved from one picture; depths round it differently by a level
    // (which the Lab conversion magnifies a little).
    auto close = [](const std::vector<TColor>& a, const std::vector<TColor>& b, int tolerance = 1) {
        // Two empty lists would count as equal in the loop below, so they are refused along with
        // lists of different length.
        if (a.size() != b.size() || a.empty())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            for (int shift : {0, 8, 16})
                if (std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)) > tolerance)
                    return false;
        return true;
    };
    EXPECT_TRUE(close(pixels("4x4_8bit_rgb.psd"), pixels("4x4_16bit_rgb.psd")));
    EXPECT_TRUE(close(pixels("4x4_8bit_rgb.psd"), pixels("4x4_8bit_rgba.psd")));
    EXPECT_TRUE(close(pixels("4x4_8bit_grayscale.psd"), pixels("4x4_16bit_grayscale.psd")));
    EXPECT_TRUE(close(pixels("4x4_8bit_lab.psd"), pixels("4x4_16bit_lab.psd"), 6));
}

TEST(PSDGraphic, ZeroSizedPicturesAreEmpty)
{
    for (int compression : {0, 1})
        for (auto size : {std::pair{0, 5}, std::pair{5, 0}}) {
            TPsdSpec s;
            s.Width = size.first;
            s.Height = size.second;
            s.Compression = compression;
            TPSDGraphic g;
            // The 64 zero bytes are more than either shape needs: with no width, 5 rows in 3
            // planes still have 15 counts, or 30 bytes, when packed. A missing table therefore
            // cannot be the reason for an empty result.
            LoadFromBytes(g, PsdFile(s, std::vector<uint8_t>(64, 0)));
            EXPECT_TRUE(g.Empty());
        }
}

// An indexed file's colour data longer than the table: the table takes the first 768 bytes and the
// rest is passed over; a shorter one leaves the missing colours black.
TEST(PSDGraphic, IndexedColourDataOfOtherLengths)
{
    for (size_t length : {size_t(800), size_t(768), size_t(300)}) {
        TPsdSpec s;
        s.Mode = 2;
        s.Channels = 1;
        s.Width = 2;
        s.ColorData.assign(length, 0);
        // Positions 1, 257 and 513 get 10, 11 and 12, the three parts of entry 1. Length 300 ends
        // before 513, so blue is missing and stays 0; length 800 also has a 13 at 769, which must
        // not reach the table.
        for (size_t i = 0; i < length; ++i)
            s.ColorData[i] = uint8_t(i % 256 == 1 ? 10 + i / 256 : 0); // entry 1: red 10, green 11, blue 12
        TPSDGraphic g;
        // The two pixels are indexes 1 and 0, so the first shows the entry under test and the
        // second the black entry 0. They are found only if the colour data is passed over at its
        // full length.
        LoadFromBytes(g, PsdFile(s, {1, 0}));
        const TColor expected = length >= 768 ? RGB(10, 11, 12) : RGB(10, 11, 0);
        EXPECT_EQ(g.GetPixel(0, 0), expected) << length;
        EXPECT_EQ(g.GetPixel(1, 0), clBlack) << length;
    }
}
