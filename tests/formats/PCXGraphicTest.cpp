/*
 * Assembles PCX files from a TPcxSpec header, pixel bytes and an optional 256-colour tail, then
 * loads them through TPCXGraphic. The expected pixels are computed from the same pattern bytes
 * that went into the file, so the writing and checking loops must agree on plane order, bit order
 * and palette formulas. Damaged input is checked by its error text, and a missing palette by the
 * beeps that a substitute message service counts.
 */
#include "formats/FormatRegistry.h"
#include "formats/PCXGraphic.h"
#include "platform/graphics/Picture.h"
#include "platform/services/MessageService.h"

#include "PcxTestSupport.h"
#include "ReaderTestHelpers.h"

#include <gtest/gtest.h>

using namespace pcxtest;

namespace {

// The tail is the marker byte 12 and 256 RGB triples, 769 bytes in all. Components are taken
// modulo 256: with seed 7, entry 100 is (107, 155, 44), because 100 * 3 = 300 wraps to 44. A
// changed formula must be changed in the pf8bit expectation too.
std::vector<uint8_t> Tail256(int seed)
{
    TBytes b;
    b.U8(12);
    for (int i = 0; i < 256; ++i)
        b.U8(unsigned(i + seed)).U8(unsigned(255 - i)).U8(unsigned(i * 3));
    return b.Data;
}

class TCountingMessages : public TMessageService {
public:
    // The object installs itself for its own lifetime, so it has to exist before the load whose
    // beeps it counts. The destructor sets null rather than an earlier service, so two of these
    // should not overlap.
    TCountingMessages() { SetMessageService(this); }
    ~TCountingMessages() override { SetMessageService(nullptr); }
    TModalResult MessageDlg(const std::string&, TMsgDlgType, TMsgDlgButtons, const std::string&) override { return mrOk; }
    void ShowMessage(const std::string&) override {}
    void Beep() override { ++Beeps; }
    int Beeps = 0;
};

std::string PcxError(const std::vector<uint8_t>& bytes)
{
    return LoadErrorOf<TPCXGraphic>(bytes);
}

} // namespace

// Every pixel format, packed and raw, at sizes that straddle byte and row boundaries, with padded lines.
TEST(PCXGraphic, ReadsEveryFormatPackedAndRaw)
{
    struct Format {
        int bits, planes;
        TPixelFormat format;
    };
    const Format formats[] = {{1, 1, pf1bit}, {1, 2, pf4bit}, {1, 3, pf4bit}, {1, 4, pf4bit}, {2, 1, pf4bit},
                              {4, 1, pf4bit}, {8, 1, pf8bit}, {8, 3, pf24bit}};
    const int sizes[][2] = {{1, 1}, {7, 3}, {9, 5}, {10, 2}, {17, 7}, {200, 3}};
    for (const Format& f : formats)
        for (const auto& size : sizes)
            for (int encoding : {0, 1}) {
                TPcxSpec s;
                s.BitsPerPixel = f.bits;
                s.Planes = f.planes;
                s.Width = size[0];
                s.Height = size[1];
                s.Encoding = encoding;
                s.XMin = 3; // the size is max - min + 1
                s.YMin = 2;
                // Two spare bytes per line make a reader that steps by the pixel width instead of
                // BytesPerLine go wrong from the second line on.
                s.BytesPerLine = LineBytes(s) + 2;
                std::vector<uint8_t> palette(48);
                // Entry v starts at byte 3 * v, so its colour is (15v, 15v + 5, 15v + 10). The
                // largest byte is 47 * 5 = 235, so nothing wraps.
                for (int i = 0; i < 48; ++i)
                    palette[size_t(i)] = uint8_t(i * 5);
                s.HeaderPalette = palette;
                const int bpl = s.BytesPerLine;
                std::vector<uint8_t> raw;
                for (int y = 0; y < s.Height; ++y)
                    for (int p = 0; p < f.planes; ++p)
                        for (int i = 0; i < bpl; ++i)
                            raw.push_back(PatternByte(i, y, p));
                TBytes file;
                file.Append(PcxHeader(s)).Append(encoding == 1 ? PcxPack(raw) : raw);
                if (f.format == pf8bit)
                    file.Append(Tail256(7));
                SCOPED_TRACE(testing::Message() << f.bits << "x" << f.planes << " " << s.Width << "x" << s.Height
                                                << " encoding " << encoding);
                TPCXGraphic g;
                LoadFromBytes(g, file.Data);
                ASSERT_EQ(g.Width(), s.Width);
                ASSERT_EQ(g.Height(), s.Height);
                ASSERT_EQ(g.PixelFormat(), f.format);
                for (int y = 0; y < s.Height; ++y)
                    for (int x = 0; x < s.Width; ++x) {
                        TColor want;
                        switch (f.format) {
                        case pf1bit: want = (PatternByte(x / 8, y, 0) >> (7 - x % 8)) & 1 ? clWhite : clBlack; break;
                        case pf4bit: {
                            int v = 0;
                            // The leftmost pixel sits in the highest bits. With 2 bits per pixel,
                            // x = 5 is in byte 1, shifted right by 4. With separate planes, plane
                            // p supplies bit p of the index, so a pixel set in planes 0 and 2 has
                            // index 5.
                            if (f.bits == 4)
                                v = (PatternByte(x / 2, y, 0) >> (x % 2 ? 0 : 4)) & 15;
                            else if (f.bits == 2)
                                v = (PatternByte(x / 4, y, 0) >> (6 - 2 * (x % 4))) & 3;
                            else
                                for (int p = 0; p < f.planes; ++p)
                                    v |= ((PatternByte(x / 8, y, p) >> (7 - x % 8)) & 1) << p;
                            want = RGB(v * 15, v * 15 + 5, v * 15 + 10);
                            break;
                        }
                        case pf8bit: {
                            const int v = PatternByte(x, y, 0);
                            want = RGB(uint8_t(v + 7), uint8_t(255 - v), uint8_t(v * 3));
                            break;
                        }
                        default: want = RGB(PatternByte(x, y, 0), PatternByte(x, y, 1), PatternByte(x, y, 2)); break;
                        }
                        ASSERT_EQ(g.GetPixel(x, y), want) << x << "," << y;
                    }
            }
}

TEST(PCXGraphic, Palettes)
{
    struct Case {
        const char* what;
        int version, bits, planes, paletteKind;
        bool tail;
        TColor pixel3; // colour of index 3
        int beeps;
    };
    // Header palette bytes run from 21, so entry 3 starts at byte 9 and is (30, 31, 32). The 16
    // grey levels go up in steps of 16, giving 48 for index 3, while the 256 levels use the index
    // itself.
    const Case cases[] = {
        {"16 colours from the header", 5, 1, 4, 1, false, RGB(30, 31, 32), 0},
        {"16 grey levels", 5, 1, 4, 2, false, RGB(48, 48, 48), 0},
        {"version 3 takes the default colours", 3, 1, 4, 1, false, RGB(128, 128, 0), 0},
        {"256 colours at the end", 5, 8, 1, 1, true, RGB(3 + 7, 252, 9), 0},
        {"256 grey levels without the tail", 5, 8, 1, 2, false, RGB(3, 3, 3), 0},
        {"no palette: a beep and black", 5, 8, 1, 1, false, RGB(0, 0, 0), 1},
    };
    for (const Case& c : cases) {
        TPcxSpec s;
        s.Version = c.version;
        s.BitsPerPixel = c.bits;
        s.Planes = c.planes;
        s.PaletteKind = c.paletteKind;
        s.Encoding = 0;
        std::vector<uint8_t> palette(48);
        for (int i = 0; i < 48; ++i)
            palette[size_t(i)] = uint8_t(i + 21);
        s.HeaderPalette = palette;
        TBytes file;
        file.Append(PcxHeader(s));
        // Each of the four planes has a two-byte line, whose first bit is the one pixel. Planes 0
        // and 1 add up to 1 + 2 = 3.
        if (c.bits == 1) // index 3: planes 0 and 1 set
            file.U8(0x80).U8(0).U8(0x80).U8(0).U8(0).U8(0).U8(0).U8(0);
        else
            file.U8(3).U8(0);
        // The zero block has the length of a tail but begins with 0 instead of 12, so it must not
        // be taken for a palette.
        if (c.bits == 8)
            file.Append(c.tail ? Tail256(7) : std::vector<uint8_t>(769, 0));
        TCountingMessages messages;
        TPCXGraphic g;
        LoadFromBytes(g, file.Data);
        EXPECT_EQ(g.GetPixel(0, 0), c.pixel3) << c.what;
        EXPECT_EQ(messages.Beeps, c.beeps) << c.what;
    }
}

TEST(PCXGraphic, OneBitPicturesAreBlackAndWhite)
{
    TPcxSpec s;
    s.BitsPerPixel = 1;
    s.Width = 10;
    s.Encoding = 0;
    s.HeaderPalette.assign(48, 0x40);
    TPCXGraphic g;
    // 0xAA supplies the first eight pixels and the top two bits of 0x40 the last two. The uniform
    // header palette must have no effect on them.
    LoadFromBytes(g, TBytes().Append(PcxHeader(s)).U8(0xAA).U8(0x40).Data);
    const char* expected = "wbwbwbwbbw";
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(g.GetPixel(x, 0), expected[x] == 'w' ? clWhite : clBlack) << x;
}

TEST(PCXGraphic, ManufacturerBytes)
{
    for (int manufacturer : {10, 205}) {
        TPcxSpec s;
        s.Manufacturer = manufacturer;
        s.Planes = 3;
        TPCXGraphic g;
        // Bytes from 192 up are run counts, so the value 0xC7 needs a run of one in front of it.
        // The data unpacks to 9, 8, 0xC7, 0, 0. With two bytes per plane line, red is 9, green
        // 0xC7 and blue 0, and the 8 is padding.
        LoadFromBytes(g, TBytes().Append(PcxHeader(s)).U8(0xC1).U8(9).U8(8).U8(0xC1).U8(0xC7).U8(0).U8(0).Data);
        EXPECT_EQ(g.GetPixel(0, 0), RGB(9, 0xC7, 0)) << manufacturer;
    }
    TPcxSpec s;
    s.Manufacturer = 11;
    EXPECT_EQ(PcxError(TBytes().Append(PcxHeader(s)).Fill(800, 0).Data), "Not a PCX or SCR file.");
}

// The count 0 (byte 192) writes nothing and takes its value byte with it.
TEST(PCXGraphic, EmptyRunTakesTwoBytes)
{
    TPcxSpec s;
    s.Width = 2;
    TPCXGraphic g;
    // If the empty run left its value byte in place, the row would read 77, 5.
    LoadFromBytes(g, TBytes().Append(PcxHeader(s)).U8(192).U8(77).U8(5).U8(6).Append(Tail256(0)).Data);
    EXPECT_EQ(g.ScanLine(0)[0], 5);
    EXPECT_EQ(g.ScanLine(0)[1], 6);
}

TEST(PCXGraphic, DamagedFiles)
{
    TPcxSpec good;
    good.Width = 4;
    good.Height = 4;
    good.Planes = 3;
    auto header = [](TPcxSpec s) { return PcxHeader(s); };
    TPcxSpec bits2 = good, planes4 = good, inverted = good, shortLine = good, huge = good, raw = good, hugeLine = good;
    bits2.BitsPerPixel = 2;
    bits2.Planes = 2;
    planes4.Planes = 4;
    // With the size being max - min + 1, a width of -2 puts x max at 10 - 2 - 1 = 7.
    inverted.XMin = 10;
    inverted.Width = -2;
    shortLine.BytesPerLine = 3;
    huge.Width = huge.Height = 65535;
    huge.BytesPerLine = 65535;
    raw.Encoding = 0;
    hugeLine.BytesPerLine = 65535;
    hugeLine.Height = 100;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The raw picture needs 4 * 3 * 4 = 48 bytes and gets 47. The packed one needs 65535 * 3 * 100
    // = 19660500, but two bytes unpack to 63 at most, so 900 bytes yield no more than 28350. The
    // short header is filled with 10, a valid manufacturer byte, so its length is what fails.
    const Case cases[] = {
        {"empty", {}, "Erreur de lecture du flux"},
        {"short header", std::vector<uint8_t>(100, 10), "Erreur de lecture du flux"},
        {"2 bits in 2 planes", TBytes().Append(header(bits2)).Fill(900, 0).Data, "PCX: wrong pixel format"},
        {"8 bits, 4 planes", TBytes().Append(header(planes4)).Fill(900, 0).Data, "PCX: wrong pixel format"},
        {"x max below x min", TBytes().Append(header(inverted)).Fill(900, 0).Data, "PCX: invalid image size"},
        {"line shorter than a row", TBytes().Append(header(shortLine)).Fill(900, 0).Data, "PCX: invalid image size"},
        {"short raw data", TBytes().Append(header(raw)).Fill(47, 0).Data, "Erreur de lecture du flux"},
        {"packed data far too short", TBytes().Append(header(hugeLine)).Fill(900, 0).Data, "Erreur de lecture du flux"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PcxError(c.bytes), c.message) << c.what;
    // Over the budget by its pixels, and by its lines alone (240 000 pixels in 5.9 GB of lines).
    TPcxSpec hugeLines = hugeLine;
    hugeLines.Height = 30000;
    // The line total of hugeLines, 65535 * 3 * 30000 = 5898150000, does not fit in 32 bits, so the
    // size check has to multiply in a wider type.
    for (const TPcxSpec& s : {huge, hugeLines}) {
        const std::string message = PcxError(TBytes().Append(header(s)).Fill(900, 0).Data);
        EXPECT_NE(message.find("too large"), std::string::npos) << message;
    }
}

// Packed data that ends early gives the rows it has; the rest of the picture is 0.
TEST(PCXGraphic, ShortPackedDataKeepsTheRowsDecoded)
{
    TPcxSpec s;
    s.Width = 4;
    s.Height = 3;
    TCountingMessages messages; // the tail is missing too: the picture is read without its palette
    TPCXGraphic g;
    // The run fills row 0 with four 9s, and 1 and 2 begin row 1. The 769 zeros take the place of
    // the tail.
    LoadFromBytes(g, TBytes().Append(PcxHeader(s)).U8(0xC4).U8(9).U8(1).U8(2).Fill(769, 0).Data);
    EXPECT_EQ(g.ScanLine(0)[0], 9);
    EXPECT_EQ(g.ScanLine(1)[0], 1);
    EXPECT_EQ(g.ScanLine(1)[1], 2);
    EXPECT_EQ(g.ScanLine(1)[2], 0);
    EXPECT_EQ(g.ScanLine(2)[3], 0);
}

TEST(PCXGraphic, RegisteredExtensions)
{
    RegisterPictureFormats();
    // The upper-case entry checks that the lookup ignores case.
    for (const char* ext : {"pcx", "pcc", "scr", "PCC"}) {
        const TFileFormat* f = TPicture::FindFileFormat(ext);
        ASSERT_NE(f, nullptr) << ext;
        EXPECT_EQ(f->GraphicClass.ClassName, "TPCXGraphic");
    }
    TPCXGraphic g;
    // The picture is given a size so that the empty output cannot come from an empty picture.
    g.SetSize(2, 2);
    TMemoryStream out;
    g.SaveToStream(out);
    EXPECT_EQ(out.Data().size(), 0u);
}
