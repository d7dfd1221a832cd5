/*
 * Checks reading and writing of Targa pictures through TTargaGraphic, the row packer PackTargaRow
 * and the file extension registration. Reader tests describe a header in a TTargaLayout, turn it
 * into bytes with TargaHeader, append colour map and pixel bytes, and load the result from memory.
 * Writer tests save to a memory stream and then look at single header bytes or load the stream
 * into a second graphic. The message service is global state: a test that may raise the colour
 * depth question installs a TScriptedMessages first and keeps it alive during the save. One test
 * needs sample files on disk and skips itself when their folder is absent.
 */
#include "formats/FormatRegistry.h"
#include "formats/TargaGraphic.h"
#include "platform/graphics/Picture.h"
#include "platform/services/MessageService.h"

#include "ReaderTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

// The defaults give a valid 1 x 1 unpacked 24-bit picture, stored top row first and without a
// colour map, so a test sets just the fields it is about.
struct TTargaLayout {
    int ImageType = 2;
    int Depth = 24;
    int Width = 1;
    int Height = 1;
    int Descriptor = 0x20;
    int ColorMapType = 0;
    int ColorMapLength = 0;
    int ColorMapEntrySize = 0;
    std::string Id;
};

// Writes the 18 fixed header bytes, low byte first in each 16-bit field, and then the
// identification text. The length byte comes from Id itself, so the two agree here; a test that
// wants a cut-off text shortens the finished bytes.
std::vector<uint8_t> TargaHeader(const TTargaLayout& s)
{
    TBytes b;
    b.U8(unsigned(s.Id.size())).U8(unsigned(s.ColorMapType)).U8(unsigned(s.ImageType));
    b.U16LE(0).U16LE(unsigned(s.ColorMapLength)).U8(unsigned(s.ColorMapEntrySize));
    b.U16LE(0).U16LE(0).U16LE(unsigned(s.Width)).U16LE(unsigned(s.Height));
    b.U8(unsigned(s.Depth)).U8(unsigned(s.Descriptor)).Text(s.Id);
    return b.Data;
}

// A pixel value of the test pattern: some neighbours repeat, so that packing makes runs and raw packets.
uint32_t PatternPixel(int x, int y, int pixelSize)
{
    // x / 3 gives three neighbours the same value, and the (x * y) & 4 term breaks some of these
    // groups up in lower rows. Multiplying by a large odd number spreads small differences into
    // the higher bytes, so that a swapped or lost byte shows.
    const uint32_t v = uint32_t((x / 3) * 37 + y * 101 + ((x * y) & 4) * 5) * 2654435761u;
    // Four-byte pixels are returned unmasked because shifting a 32-bit 1 by 32 is undefined. For
    // two bytes the mask is 0xFFFF, so 15-bit pictures also get values with their unused top bit
    // set.
    return pixelSize == 4 ? v : v & ((1u << (8 * pixelSize)) - 1);
}

// Lowest byte first, which for true colour is blue, green, red: 0x112233 with three bytes becomes
// 33 22 11.
void PutPixel(std::vector<uint8_t>& out, uint32_t v, int pixelSize)
{
    for (int i = 0; i < pixelSize; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Stored pixels in file order, bottom row first unless topFirst.
std::vector<uint32_t> StoredPixels(int width, int height, int pixelSize, bool topFirst)
{
    // n counts rows as they lie in the file. With height 3 and bottom-first storage, n = 0 takes
    // picture row 2, so the values still belong to picture coordinates and the reader has to put
    // them back there.
    std::vector<uint32_t> pixels;
    for (int n = 0; n < height; ++n)
        for (int x = 0; x < width; ++x)
            pixels.push_back(PatternPixel(x, topFirst ? n : height - 1 - n, pixelSize));
    return pixels;
}

// Packs the whole pixel stream with packets that freely cross row ends: runs where pixels repeat, short
// raw packets elsewhere.
std::vector<uint8_t> PackAcrossRows(const std::vector<uint32_t>& pixels, int pixelSize)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < pixels.size()) {
        size_t run = 1;
        // A packet holds at most 128 pixels, since its count is stored less one in seven bits.
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i])
            ++run;
        if (run > 1) {
            // The high bit marks a run: three equal pixels give 128 + 3 - 1 = 130, followed by one
            // pixel value.
            out.push_back(uint8_t(128 + run - 1));
            PutPixel(out, pixels[i], pixelSize);
            i += run;
        } else {
            // Takes up to five pixels without looking for a run that starts among them, which is
            // still valid packing. In the 7 x 3 top-first picture, the single pixel at the end of
            // row 0 starts a raw packet that also holds four pixels of row 1, so a reader must
            // carry a packet over the row end.
            const size_t n = std::min<size_t>(5, pixels.size() - i);
            out.push_back(uint8_t(n - 1));
            for (size_t k = 0; k < n; ++k)
                PutPixel(out, pixels[i + k], pixelSize);
            i += n;
        }
    }
    return out;
}

// Each channel follows its own formula, so mixed-up channels or a shifted index give a different
// colour. Entry 1 is blue 3, green 254, red 8.
std::vector<uint8_t> Palette24(int entries)
{
    std::vector<uint8_t> map;
    for (int i = 0; i < entries; ++i) {
        map.push_back(uint8_t(i * 3));      // blue
        map.push_back(uint8_t(255 - i));    // green
        map.push_back(uint8_t(i * 7 + 1));  // red
    }
    return map;
}

// Stands in for the user: it answers each dialog at once with a fixed result and records what was
// asked. The constructor makes it the global service and the destructor sets that to null instead
// of restoring an earlier one, so lifetimes of two instances must not overlap.
class TScriptedMessages : public TMessageService {
public:
    explicit TScriptedMessages(TModalResult answer) : FAnswer(answer) { SetMessageService(this); }
    ~TScriptedMessages() override { SetMessageService(nullptr); }
    TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, const std::string&) override
    {
        // The three lists grow together, so the same index in each describes one dialog.
        // ShowMessage adds to Texts alone, and after such a call the indexes no longer match.
        Texts.push_back(text);
        Types.push_back(type);
        Buttons.push_back(buttons);
        return FAnswer;
    }
    void ShowMessage(const std::string& text) override { Texts.push_back(text); }
    void Beep() override { ++Beeps; }

    std::vector<std::string> Texts;
    std::vector<TMsgDlgType> Types;
    std::vector<TMsgDlgButtons> Buttons;
    int Beeps = 0;

private:
    TModalResult FAnswer;
};

std::string LoadError(const std::vector<uint8_t>& bytes)
{
    return LoadErrorOf<TTargaGraphic>(bytes);
}

} // namespace

// Every depth, stored either way up, packed or not, at sizes that straddle byte and row boundaries; the
// packed data runs its packets across row ends.
TEST(TargaGraphic, ReadsEveryDepthOrientationAndPacking)
{
    struct Depth {
        int depth, pixelSize, imageType;
        TPixelFormat format;
    };
    // 8-bit data appears twice, as colour map indexes (type 1) and as grey levels (type 3). Depths
    // 15 and 16 both have to arrive as pf15bit.
    const Depth depths[] = {{8, 1, 1, pf8bit}, {8, 1, 3, pf8bit}, {15, 2, 2, pf15bit}, {16, 2, 2, pf15bit},
                            {24, 3, 2, pf24bit}, {32, 4, 2, pf32bit}};
    // None of these widths makes a 24-bit row a multiple of four bytes (7 pixels take 21), so
    // mistaking the file's row length for a padded one would show.
    const int sizes[][2] = {{1, 1}, {7, 3}, {9, 5}, {17, 7}, {130, 2}};
    for (const Depth& d : depths)
        for (const auto& size : sizes)
            for (bool topFirst : {false, true})
                for (bool packed : {false, true}) {
                    const int w = size[0], h = size[1];
                    TTargaLayout s;
                    // The packed variant of a type is the type plus 8: 1, 2 and 3 become 9, 10 and
                    // 11.
                    s.ImageType = d.imageType + (packed ? 8 : 0);
                    s.Depth = d.depth;
                    s.Width = w;
                    s.Height = h;
                    // Bit 0x20 says that the top row comes first, and the low bits give the number
                    // of alpha bits, so a top-first 32-bit picture has 0x28.
                    s.Descriptor = (topFirst ? 0x20 : 0) | (d.depth == 32 ? 8 : 0);
                    // A non-empty text moves the colour map and pixels two bytes along, so a
                    // reader that ignores its length would start at the wrong place.
                    s.Id = "id";
                    std::vector<uint8_t> map;
                    if (d.imageType == 1) {
                        s.ColorMapType = 1;
                        s.ColorMapLength = 256;
                        s.ColorMapEntrySize = 24;
                        map = Palette24(256);
                    }
                    const std::vector<uint32_t> pixels = StoredPixels(w, h, d.pixelSize, topFirst);
                    std::vector<uint8_t> body;
                    if (packed) {
                        body = PackAcrossRows(pixels, d.pixelSize);
                    } else {
                        for (uint32_t v : pixels)
                            PutPixel(body, v, d.pixelSize);
                    }
                    const std::vector<uint8_t> file = TBytes().Append(TargaHeader(s)).Append(map).Append(body).Data;
                    SCOPED_TRACE(testing::Message() << "depth " << d.depth << " type " << s.ImageType << " " << w << "x"
                                                    << h << (topFirst ? " top-first" : " bottom-first"));
                    TTargaGraphic g;
                    LoadFromBytes(g, file);
                    // Size and format must stop the test when wrong, because the loops below read
                    // raw row memory by these dimensions.
                    ASSERT_EQ(g.Width(), w);
                    ASSERT_EQ(g.Height(), h);
                    ASSERT_EQ(g.PixelFormat(), d.format);
                    EXPECT_EQ(g.ImageID(), "id");
                    for (int y = 0; y < h; ++y) {
                        const uint8_t* row = g.ScanLine(y);
                        for (int x = 0; x < w; ++x) {
                            // Rebuilds the value from the bitmap's own bytes instead of using
                            // GetPixel, so bits that a colour does not show, such as alpha, are
                            // compared too. Using picture row y also proves the orientation.
                            uint32_t v = 0;
                            for (int i = 0; i < d.pixelSize; ++i)
                                v |= uint32_t(row[x * d.pixelSize + i]) << (8 * i);
                            ASSERT_EQ(v, PatternPixel(x, y, d.pixelSize)) << "pixel " << x << "," << y;
                        }
                    }
                    // The pattern is 0 at the top left corner, so the grey picture must show black
                    // there and the mapped one entry 0, which is red 1, green 255, blue 0.
                    const int index = g.ScanLine(0)[0];
                    if (d.imageType == 3) {
                        EXPECT_EQ(g.GetPixel(0, 0), RGB(index, index, index));
                    } else if (d.imageType == 1) {
                        EXPECT_EQ(g.GetPixel(0, 0), RGB(uint8_t(index * 7 + 1), uint8_t(255 - index), uint8_t(index * 3)));
                    }
                }
}

TEST(TargaGraphic, ColorMapEntrySizes)
{
    struct Case {
        int entrySize;
        std::vector<uint8_t> entry;
        TColor expected;
    };
    // In the two-byte entries the low byte comes first, with blue in the lowest five bits. 0x21
    // 0x04 is the word 0x0421, a 1 in each channel, which widens to 8; 0xFF 0x7F has 31 in each
    // and widens to 255.
    const Case cases[] = {
        {24, {0x10, 0x20, 0x30}, RGB(0x30, 0x20, 0x10)},
        {32, {0x10, 0x20, 0x30, 0x99}, RGB(0x30, 0x20, 0x10)},
        // 16-bit entries: 5 bits a channel, widened like the bitmap's own 15-bit pixels
        {16, {0xFF, 0x7F}, RGB(255, 255, 255)},
        {15, {0x1F, 0x00}, RGB(0, 0, 255)},
        {16, {0x00, 0x7C}, RGB(255, 0, 0)},
        {16, {0x21, 0x04}, RGB(8, 8, 8)},
        // 8-bit entries are grey levels of one byte
        {8, {0x5A}, RGB(0x5A, 0x5A, 0x5A)},
    };
    for (const Case& c : cases) {
        TTargaLayout s;
        s.ImageType = 1;
        s.Depth = 8;
        s.ColorMapType = 1;
        s.ColorMapLength = 2;
        s.ColorMapEntrySize = c.entrySize;
        TBytes b;
        // The entry under test is the second one, behind an entry of zeros, and the single pixel
        // selects index 1. A reader that steps through the map with the wrong entry size therefore
        // misses the expected colour.
        b.Append(TargaHeader(s)).Fill(c.entry.size(), 0).Append(c.entry).U8(1);
        TTargaGraphic g;
        LoadFromBytes(g, b.Data);
        EXPECT_EQ(g.GetPixel(0, 0), c.expected) << "entry size " << c.entrySize;
        // The palette keeps the length from the header and is not filled up to 256 entries.
        EXPECT_EQ(g.PaletteSize(), 2);
    }
}

TEST(TargaGraphic, GreyPictureSkipsAColorMapItDoesNotUse)
{
    TTargaLayout s;
    s.ImageType = 3;
    s.Depth = 8;
    s.Width = 2;
    s.ColorMapType = 1;
    s.ColorMapLength = 3;
    s.ColorMapEntrySize = 24;
    TTargaGraphic g;
    // Three entries of three bytes make the 9 filler bytes. If they were not skipped, the first
    // pixel would come out as 0xEE instead of 10.
    LoadFromBytes(g, TBytes().Append(TargaHeader(s)).Fill(9, 0xEE).U8(10).U8(200).Data);
    EXPECT_EQ(g.GetPixel(0, 0), RGB(10, 10, 10));
    EXPECT_EQ(g.GetPixel(1, 0), RGB(200, 200, 200));
}

TEST(TargaGraphic, UpsideDownAndUprightStorageGiveTheSameBitmap)
{
    // Rows 0 (red) and 1 (blue) of a 1 x 2 picture.
    TTargaLayout s;
    s.Height = 2;
    s.Descriptor = 0;
    TTargaGraphic bottomFirst, topFirst;
    // Pixel bytes are blue, green, red, so the bottom-first file starts with the blue row and the
    // top-first file below starts with the red one.
    LoadFromBytes(bottomFirst, TBytes().Append(TargaHeader(s)).U8(255).U8(0).U8(0).U8(0).U8(0).U8(255).Data);
    s.Descriptor = 0x20;
    LoadFromBytes(topFirst, TBytes().Append(TargaHeader(s)).U8(0).U8(0).U8(255).U8(255).U8(0).U8(0).Data);
    for (TTargaGraphic* g : {&bottomFirst, &topFirst}) {
        EXPECT_EQ(g->GetPixel(0, 0), RGB(255, 0, 0));
        EXPECT_EQ(g->GetPixel(0, 1), RGB(0, 0, 255));
    }
}

TEST(TargaGraphic, LeavesTheStreamAfterThePicture)
{
    TTargaLayout s;
    s.ImageType = 10;
    s.Width = 4;
    TBytes b;
    // The header byte 131 is a run of four pixels, which fills the whole row. Text before and
    // after the picture imitates a picture embedded in a larger stream.
    b.Text("xyz").Append(TargaHeader(s)).U8(128 + 3).U8(1).U8(2).U8(3).Text("tail");
    TMemoryStream stream(b.Data);
    // Loading has to begin at the current position, not at the start of the stream.
    stream.SetPosition(3);
    TTargaGraphic g;
    g.LoadFromStream(stream);
    // The stream holds 3 + 18 + 4 + 4 = 29 bytes, so the position must be 25. Bytes read ahead
    // would have to be given back, or whatever follows the picture could not be read.
    EXPECT_EQ(stream.Position(), int64_t(b.Size() - 4));
    EXPECT_EQ(g.GetPixel(3, 0), RGB(3, 2, 1));
}

TEST(TargaGraphic, DamagedFilesRaiseTheReaderError)
{
    TTargaLayout s;
    s.Width = 3;
    s.Height = 2;
    const std::vector<uint8_t> header = TargaHeader(s);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    auto with = [](TTargaLayout layout) { return TargaHeader(layout); };
    TTargaLayout packed = s;
    packed.ImageType = 10;
    TTargaLayout type0 = s, type32 = s, depth12 = s, huge = s, mapped = s;
    type0.ImageType = 0;
    type32.ImageType = 32;
    depth12.Depth = 12;
    // At three bytes a pixel this size needs nearly 13 billion bytes, more than a 32-bit count can
    // hold.
    huge.Width = huge.Height = 65535;
    mapped.ImageType = 1;
    mapped.Depth = 8;
    mapped.ColorMapType = 1;
    mapped.ColorMapLength = 256;
    mapped.ColorMapEntrySize = 24;
    TTargaLayout id = s;
    id.Id = "0123456789";
    std::vector<uint8_t> shortId = with(id);
    // Leaves the 18 header bytes and 4 of the 10 characters promised by the length byte.
    shortId.resize(22);
    // Each case is damaged in one place. The short row has 17 of its 18 pixel bytes; the packed
    // case fills row 0 with a run of three and then promises nine raw bytes but has four. The bad
    // types and the bad depth come with 18 bytes, enough for the 3 x 2 picture at 24 bits, so the
    // header field is what must cause the refusal.
    const Case cases[] = {
        {"empty", {}, "Targa: invalid image"},
        {"short header", std::vector<uint8_t>(header.begin(), header.begin() + 17), "Targa: invalid image"},
        {"short identification", shortId, "Targa: invalid image"},
        {"short row", TBytes().Append(header).Fill(3 * 3 + 8, 1).Data, "Targa: invalid image"},
        {"packed data ends", TBytes().Append(with(packed)).U8(128 + 2).Fill(3, 9).U8(2).Fill(4, 1).Data, "Targa: invalid image"},
        {"no image type", TBytes().Append(with(type0)).Fill(18, 0).Data, "Targa: invalid image"},
        {"unknown image type", TBytes().Append(with(type32)).Fill(18, 0).Data, "Targa: invalid image"},
        {"unknown depth", TBytes().Append(with(depth12)).Fill(18, 0).Data, "Targa: invalid image"},
        {"colour map past the end", TBytes().Append(with(mapped)).Fill(100, 0).Data, "Targa: invalid image"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadError(c.bytes), c.message) << c.what;
    // A forged size is refused before anything is allocated.
    const std::string message = LoadError(TBytes().Append(with(huge)).Fill(100, 0).Data);
    EXPECT_NE(message.find("too large"), std::string::npos) << message;
}

TEST(TargaGraphic, RowPacking)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> packed;
    };
    std::vector<uint8_t> equal300(300, 7);
    // 300 splits into 128 + 128 + 44, and the last count is stored as 43.
    std::vector<uint8_t> runs = {128 + 127, 7, 128 + 127, 7, 128 + 43, 7};
    // The exact bytes are fixed here, not merely packing that decodes correctly. In A B C the last
    // pixel gets a raw packet of its own, although one packet of three would decode the same, and
    // in A B B the raw packet ends before the repeat begins.
    const Case cases[] = {
        {"A B C", {1, 2, 3}, {1, 1, 2, 0, 3}},
        {"A A A", {1, 1, 1}, {130, 1}},
        {"A B B", {1, 2, 2}, {0, 1, 129, 2}},
        {"A", {5}, {0, 5}},
        {"A B", {5, 6}, {0, 5, 0, 6}},
        {"300 equal", equal300, runs},
    };
    for (const Case& c : cases) {
        // PackTargaRow writes into memory provided by the caller and returns the number of bytes
        // used. Single pixels cost two bytes each here, as A B shows, so twice the pixel count
        // plus two leaves room.
        std::vector<uint8_t> out(2 * c.pixels.size() + 2);
        out.resize(PackTargaRow(c.pixels.data(), int(c.pixels.size()), 1, out.data()));
        EXPECT_EQ(out, c.packed) << c.what;
    }
    // Whole pixels are compared: 3-byte pixels that share bytes but differ make raw packets.
    const std::vector<uint8_t> wide = {1, 2, 3, 1, 2, 3, 1, 2, 4};
    std::vector<uint8_t> out(32);
    out.resize(PackTargaRow(wide.data(), 3, 3, out.data()));
    // Pixels one and two are equal and form the run 129; the third differs in its last byte alone
    // and follows as a raw packet of one.
    EXPECT_EQ(out, (std::vector<uint8_t>{129, 1, 2, 3, 0, 1, 2, 4}));
    // 200 all-different pixels: raw packets of 128 and 71, then the last pixel alone.
    std::vector<uint8_t> different(200);
    for (int i = 0; i < 200; ++i)
        different[size_t(i)] = uint8_t(i);
    // The buffer was cut down to the previous result, so it has to grow again before packing 200
    // pixels.
    out.assign(402, 0);
    out.resize(PackTargaRow(different.data(), 200, 1, out.data()));
    ASSERT_EQ(out.size(), size_t(1 + 128 + 1 + 71 + 1 + 1));
    // Packet headers lie at 0, at 1 + 128 = 129 and at 129 + 1 + 71 = 201, each holding its pixel
    // count less one.
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[129], 70);
    EXPECT_EQ(out[201], 0);
}

TEST(TargaGraphic, WriterHeaders)
{
    struct Case {
        TPixelFormat format;
        int mapType, imageType, depth;
        size_t mapBytes;
    };
    // SaveToStream writes packed types: 9 with a colour map, 10 without. Both 15 and 16 bit
    // pictures are stored with depth 16, and the map bytes are 256 entries of 3.
    const Case cases[] = {{pf8bit, 1, 9, 8, 768}, {pf15bit, 0, 10, 16, 0}, {pf16bit, 0, 10, 16, 0},
                          {pf24bit, 0, 10, 24, 0}, {pf32bit, 0, 10, 32, 0}};
    for (const Case& c : cases) {
        TTargaGraphic g;
        g.SetPixelFormat(c.format);
        g.SetSize(5, 3);
        g.SetImageID("abc");
        TMemoryStream out;
        g.SaveToStream(out);
        const std::vector<uint8_t>& d = out.Data();
        // Guards the indexing below. It is a lower bound because the length of the packed pixels
        // is not part of this test.
        ASSERT_GE(d.size(), 18u + 3 + c.mapBytes);
        EXPECT_EQ(d[0], 3);
        EXPECT_EQ(d[1], c.mapType);
        EXPECT_EQ(d[2], c.imageType);
        EXPECT_EQ(d[3] | (d[4] << 8), 0);
        // Map length 256 and entry size 24 are expected for each format, even where the map type
        // is 0 and no map follows.
        EXPECT_EQ(d[5] | (d[6] << 8), 256);
        EXPECT_EQ(d[7], 24);
        EXPECT_EQ(d[12] | (d[13] << 8), 5);
        EXPECT_EQ(d[14] | (d[15] << 8), 3);
        EXPECT_EQ(d[16], c.depth);
        EXPECT_EQ(d[17], 32);
        EXPECT_EQ(std::string(d.begin() + 18, d.begin() + 21), "abc");
    }
}

TEST(TargaGraphic, WriterAsksBeforeWidening1And4BitPictures)
{
    for (TPixelFormat format : {pf1bit, pf4bit}) {
        {
            // Each answer has its own block, so this service is removed before the next one
            // installs itself.
            TScriptedMessages messages(mrCancel);
            TTargaGraphic g;
            g.SetPixelFormat(format);
            g.SetSize(9, 2);
            TMemoryStream out;
            g.SaveToStream(out);
            EXPECT_EQ(out.Data().size(), 0u);
            ASSERT_EQ(messages.Texts.size(), 1u);
            EXPECT_EQ(messages.Texts[0], "Targa image: 1 or 4 bit color depth not allowed. Convert to 256 colors?");
            EXPECT_EQ(messages.Types[0], mtWarning);
            EXPECT_EQ(messages.Buttons[0], unsigned(mbOK | mbCancel));
            // Cancel must leave the picture as it was, besides writing nothing.
            EXPECT_EQ(g.PixelFormat(), format);
        }
        {
            TScriptedMessages messages(mrOk);
            TTargaGraphic g;
            g.SetPixelFormat(format);
            g.SetSize(9, 2);
            g.SetPixel(3, 1, clBlack);
            TMemoryStream out;
            g.SaveToStream(out);
            // Agreeing converts the graphic itself, not a temporary copy, so the caller's picture
            // has 8 bits after the save.
            EXPECT_EQ(g.PixelFormat(), pf8bit);
            EXPECT_EQ(out.Data()[2], 9);
            TTargaGraphic back;
            LoadFromBytes(back, out.Data());
            EXPECT_EQ(back.GetPixel(3, 1), clBlack);
            EXPECT_EQ(back.GetPixel(4, 1), clWhite);
        }
    }
}

TEST(TargaGraphic, EmptyBitmapIsRefusedAndWritesNothing)
{
    TTargaGraphic g;
    g.SetPixelFormat(pf24bit);
    TMemoryStream out;
    // The refusal has to come before the header is written, or the stream would hold the start of
    // a file.
    EXPECT_THROW(g.SaveToStream(out), EInvalidGraphicOperation);
    EXPECT_EQ(out.Data().size(), 0u);
}

namespace {
// Accepts a set number of bytes in total and then writes less than asked, like a full disk.
class TShortStream : public TMemoryStream {
public:
    explicit TShortStream(int64_t room) : FRoom(room) {}
    int64_t Write(const void* buffer, int64_t count) override
    {
        // With room for 10, a write of 18 bytes stores 10 and leaves no room, so later writes
        // store nothing.
        const int64_t n = std::min(count, FRoom);
        FRoom -= n;
        return TMemoryStream::Write(buffer, n);
    }

private:
    int64_t FRoom;
};
} // namespace

TEST(TargaGraphic, ShortWriteRaises)
{
    // The limits fall before the header, inside it, right after header and palette, and five bytes
    // into the pixels. The 1600 pixels need at least 13 packets of two bytes, so five cannot be
    // enough.
    for (int64_t room : {0, 10, 18 + 768, 18 + 768 + 5}) {
        TTargaGraphic g;
        g.SetPixelFormat(pf8bit);
        g.SetSize(40, 40);
        TShortStream out(room);
        try {
            g.SaveToStream(out);
            FAIL() << room;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Targa: could not write image data");
        }
    }
}

// What is written reads back unchanged, for every pixel format, packed and not.
TEST(TargaGraphic, RoundTripsEveryPixelFormat)
{
    // Answers the question for the 1 and 4 bit pictures, which are widened when saved.
    TScriptedMessages messages(mrOk);
    const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};
    // A width of 300 exceeds two full packets of 128 pixels, so packed rows have to be split.
    const int sizes[][2] = {{1, 1}, {7, 3}, {9, 5}, {17, 7}, {300, 2}};
    for (TPixelFormat format : formats)
        for (const auto& size : sizes)
            for (bool packed : {true, false}) {
                SCOPED_TRACE(testing::Message() << PixelFormatName(format) << " " << size[0] << "x" << size[1]
                                                << (packed ? " packed" : " raw"));
                TTargaGraphic g;
                g.SetPixelFormat(format);
                g.SetSize(size[0], size[1]);
                if (format == pf8bit) {
                    std::vector<TPaletteEntry> palette;
                    for (int i = 0; i < 256; ++i)
                        palette.push_back(PaletteEntry(uint8_t(i), uint8_t(255 - i), uint8_t(i * 5)));
                    g.SetPalette(palette);
                }
                for (int y = 0; y < g.Height(); ++y)
                    for (int x = 0; x < g.Width(); ++x)
                        g.SetPixel(x, y, RGB((x / 2) * 40 + y * 9, x * 13, (y * 77) ^ (x / 4)));
                // The copy is made before saving because the save may convert g. It then gets the
                // same change to 8 bits, so both sides have lost the same precision.
                TTargaGraphic expected;
                expected.Assign(g);
                if (format == pf1bit || format == pf4bit)
                    expected.SetPixelFormat(pf8bit);
                TMemoryStream out;
                g.SaveTarga(out, packed);
                TTargaGraphic back;
                LoadFromBytes(back, out.Data());
                ASSERT_EQ(back.Width(), expected.Width());
                ASSERT_EQ(back.Height(), expected.Height());
                for (int y = 0; y < g.Height(); ++y)
                    for (int x = 0; x < g.Width(); ++x) {
                        TColor want = expected.GetPixel(x, y);
                        if (format == pf16bit) { // Targa keeps 5 bits of green: the 5-5-5 word it writes
                            const uint8_t* p = expected.ScanLine(y) + 2 * x;
                            const unsigned w = unsigned(p[0]) | (unsigned(p[1]) << 8);
                            // Shifting right by one drops the lowest green bit and moves red and
                            // green into their 5-5-5 places, while blue stays. Pure green 0x07E0
                            // becomes 0x03E0, and the smallest green, 0x0020, becomes 0.
                            const unsigned v = ((w >> 1) & 0x7FE0) | (w & 0x1F);
                            // A one-pixel bitmap turns the word into a colour, so the expected
                            // value uses the bitmap's own widening instead of a second formula
                            // here.
                            TBitmap five;
                            five.SetPixelFormat(pf15bit);
                            five.SetSize(1, 1);
                            five.ScanLine(0)[0] = uint8_t(v);
                            five.ScanLine(0)[1] = uint8_t(v >> 8);
                            want = five.GetPixel(0, 0);
                        }
                        ASSERT_EQ(back.GetPixel(x, y), want) << x << "," << y;
                    }
                if (format == pf32bit) {
                    // Compares whole pixels including the fourth byte, which the colour comparison
                    // need not cover. 1 % height picks row 1, or row 0 when there is only one row.
                    EXPECT_EQ(std::memcmp(back.ScanLine(1 % back.Height()), g.ScanLine(1 % g.Height()), size_t(g.Width()) * 4), 0);
                }
            }
}

TEST(TargaGraphic, IdentificationTextIsWrittenBack)
{
    TTargaLayout s;
    // 255 is the longest text that the one-byte length field can describe.
    s.Id = std::string(255, 'x');
    TTargaGraphic g;
    LoadFromBytes(g, TBytes().Append(TargaHeader(s)).U8(1).U8(2).U8(3).Data);
    EXPECT_EQ(g.ImageID().size(), 255u);
    TMemoryStream out;
    g.SaveToStream(out);
    TTargaGraphic back;
    LoadFromBytes(back, out.Data());
    EXPECT_EQ(back.ImageID(), g.ImageID());
    TTargaGraphic copy;
    copy.Assign(g);
    EXPECT_EQ(copy.ImageID(), g.ImageID());
}

TEST(TargaGraphic, RegisteredExtensions)
{
    // Lookup depends on the formats being registered first. The list has both tga and TGA because
    // case must not matter.
    RegisterPictureFormats();
    for (const char* ext : {"tga", "TGA", "win", "vst", "vda", "icb"}) {
        const TFileFormat* f = TPicture::FindFileFormat(ext);
        ASSERT_NE(f, nullptr) << ext;
        EXPECT_EQ(f->GraphicClass.ClassName, "TTargaGraphic");
        EXPECT_EQ(f->Description, "Truevision images");
    }
}

// The public Truevision samples: every one decodes, and matches its reference rendering.
TEST(TargaGraphic, TruevisionSuite)
{
    const std::string dir = TestDataDir("truevision-tga");
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "test suite not found: " << dir;
    // One reference serves several files that hold the same picture in different storage; alpha
    // says whether that channel is compared as well.
    struct Entry {
        const char* file;
        const char* reference;
        TPixelFormat format;
        bool alpha;
    };
    // The manifest: all ten files are valid.
    const Entry manifest[] = {
        {"UBW8.TGA", "UBW8.TGA.png", pf8bit, false},   {"CBW8.TGA", "UBW8.TGA.png", pf8bit, false},
        {"UCM8.TGA", "UTC24.TGA.png", pf8bit, false},  {"CCM8.TGA", "UTC24.TGA.png", pf8bit, false},
        {"UTC16.TGA", "UTC24.TGA.png", pf15bit, false}, {"CTC16.TGA", "UTC24.TGA.png", pf15bit, false},
        {"UTC24.TGA", "UTC24.TGA.png", pf24bit, false}, {"CTC24.TGA", "UTC24.TGA.png", pf24bit, false},
        {"UTC32.TGA", "UTC32.TGA.png", pf32bit, true},  {"CTC32.TGA", "UTC32.TGA.png", pf32bit, true},
    };
    for (const Entry& e : manifest) {
        SCOPED_TRACE(e.file);
        TReferenceImage ref;
        ASSERT_TRUE(ReadReferencePng(dir + "/reference/" + e.reference, ref));
        TTargaGraphic g;
        g.LoadFromFile(dir + "/" + e.file);
        EXPECT_EQ(g.PixelFormat(), e.format);
        // No tolerance is allowed, so the mapped and 15-bit files must give exactly the colours of
        // their reference.
        EXPECT_EQ(CountDifferences(g, ref, e.alpha), 0);
        EXPECT_EQ(g.ImageID().size(), 26u);
    }
}

// A picture without width or without height is empty, whatever its packing.
TEST(TargaGraphic, ZeroSizedPicturesAreEmpty)
{
    for (int imageType : {2, 10})
        for (auto size : {std::pair{0, 5}, std::pair{5, 0}}) {
            TTargaLayout s;
            s.ImageType = imageType;
            s.Width = size.first;
            s.Height = size.second;
            TTargaGraphic g;
            LoadFromBytes(g, TBytes().Append(TargaHeader(s)).Fill(4, 0).Data);
            EXPECT_TRUE(g.Empty());
            // The other dimension is kept: 0 x 5 still reports height 5. Reading such a picture is
            // no error, while saving a bitmap without a size is.
            EXPECT_EQ(g.Width(), size.first);
            EXPECT_EQ(g.Height(), size.second);
        }
}

// Answering Cancel to the question leaves the file the caller created empty.
TEST(TargaGraphic, CancelledSaveLeavesAnEmptyFile)
{
    TScriptedMessages messages(mrCancel);
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "pixalto-targa-cancel.tga";
    TTargaGraphic g;
    g.SetPixelFormat(pf1bit);
    g.SetSize(10, 3);
    g.SaveToFile(path.string());
    // The file is already created when the question is asked, so Cancel leaves it behind with no
    // bytes and raises nothing.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    std::filesystem::remove(path);
}
