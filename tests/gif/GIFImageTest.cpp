// The GIF document: reading, validation and warnings, writing, frame building and the registry row.
#include "gif/GIFImage.h"
#include "gif/GIFModule.h"

#include "formats/FormatRegistry.h"
#include "formats/PngChunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds GIF bytes block by block.
struct TGifBytes {
    // Tests end a chain with `.B`. The chained calls return an lvalue, so the vector is copied out
    // before the temporary builder is destroyed.
    std::vector<uint8_t> B;
    // Takes ints so that characters, sizes and hex values mix in one list. Each is cut to its low
    // byte, and returning the builder itself lets blocks be chained in stream order.
    TGifBytes& Raw(std::initializer_list<int> bytes)
    {
        for (int b : bytes)
            B.push_back(uint8_t(b));
        return *this;
    }
    TGifBytes& Text(const std::string& s)
    {
        B.insert(B.end(), s.begin(), s.end());
        return *this;
    }
    // GIF stores 16-bit values low byte first: 300 (0x012C) is written as 0x2C, 0x01.
    TGifBytes& U16(int v) { return Raw({v & 0xFF, (v >> 8) & 0xFF}); }
    // Header with a global table of two colours (black, white).
    TGifBytes& Header(int width = 2, int height = 2, const char* version = "GIF89a")
    {
        // The flag byte 0x80 announces a global table, and its low three bits of 0 give 2^(0+1) =
        // 2 entries, which the six bytes on the next line must fill. The two zeros are the
        // background index and the aspect ratio.
        Text(version).U16(width).U16(height).Raw({0x80, 0, 0});
        return Raw({0, 0, 0, 255, 255, 255});
    }
    // A frame whose pixels are all index 1, from an encoder run in the test.
    TGifBytes& Frame(int left, int top, int width, int height)
    {
        // The closing flag byte of 0 means no local table and no interlacing, so the pixels use
        // the header's global table. Position and size are not checked against the screen, which
        // lets tests build frames that do not fit.
        Raw({0x2C}).U16(left).U16(top).U16(width).U16(height).Raw({0});
        // A width of 0 leaves this vector empty, so the encoder is handed no pixels. The
        // zero-width reader case depends on that.
        std::vector<uint8_t> pixels(size_t(width) * height, 1);
        TMemoryStream s;
        // EncodeFrame takes the height before the width. With 2 colours, index 1 is the highest
        // pixel value the table covers.
        TLZWEncoder().EncodeFrame(s, 2, 2, pixels.data(), false, height, width);
        B.insert(B.end(), s.Data().begin(), s.Data().end());
        return *this;
    }
    TGifBytes& Trailer() { return Raw({0x3B}); }
};

// The outcome of one load. After a failed load, Error holds the message while Warnings keeps
// whatever was reported before the exception.
struct TLoaded {
    std::unique_ptr<TGIFImage> Image = std::make_unique<TGIFImage>();
    std::vector<std::string> Warnings;
    std::string Error;
};

// Loads bytes with warnings and fatal errors recorded instead of ending the test. Only
// GIFException is turned into text; another kind of exception passes through and fails the calling
// test.
TLoaded Load(const std::vector<uint8_t>& bytes)
{
    TLoaded r;
    r.Image->OnFormatWarning = [&r](TObject*, int severity, const std::string& message) {
        EXPECT_EQ(severity, 1);
        r.Warnings.push_back(message);
    };
    TMemoryStream stream(bytes);
    try {
        r.Image->LoadFromStream(stream);
    } catch (const GIFException& e) {
        r.Error = e.what();
    }
    // The handler refers to the local `r`, so it must be detached before the image is handed to
    // the caller. A later warning would otherwise write through a reference to an object that is
    // gone.
    r.Image->OnFormatWarning = nullptr;
    return r;
}

// Lets the exceptions of SaveToStream through, which the test of saving an image without frames
// relies on.
std::vector<uint8_t> Save(TGIFImage& image)
{
    TMemoryStream stream;
    image.SaveToStream(stream);
    return stream.TakeData();
}

// Joins with " | " so that one string comparison checks the number, the text and the order of the
// warnings. No warnings give an empty string.
std::string Join(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& x : v)
        s += (s.empty() ? "" : " | ") + x;
    return s;
}

// A 24-bit bitmap with a smooth gradient: many more than 256 colours.
std::unique_ptr<TBitmap> Photo(int width, int height)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x, p += 3) {
            // Rows hold blue, green, red. Blue grows along the row and green down the picture, and
            // max(1, ...) avoids dividing by zero when a side is one pixel. Red wraps past 255: x
            // + y = 100 gives 300, stored as 44.
            p[0] = uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = uint8_t(y * 255 / std::max(1, height - 1));
            p[2] = uint8_t((x + y) * 3);
        }
    }
    return bitmap;
}

} // namespace

TEST(GIFReader, AcceptsTheVariantsReadersMeet)
{
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int Frames;
        std::string Warnings;
    };
    // The rows that expect text are accepted with warnings, so Error must be empty for all of
    // them. The wrong trailer is reported twice, first as an unknown block and then as a bad
    // trailer. A file with only extensions still counts one frame, which carries them.
    const std::vector<TCase> cases = {
        {"plain", TGifBytes().Header().Frame(0, 0, 2, 2).Trailer().B, 1, ""},
        {"four unrelated bytes first", TGifBytes().Raw({1, 2, 3, 4}).Header().Frame(0, 0, 2, 2).Trailer().B, 1, ""},
        {"lower-case signature, any version", TGifBytes().Header(2, 2, "gifXYZ").Frame(0, 0, 2, 2).Trailer().B, 1, ""},
        {"no trailer", TGifBytes().Header().Frame(0, 0, 2, 2).B, 1, ""},
        {"wrong trailer", TGifBytes().Header().Frame(0, 0, 2, 2).Raw({0x2B}).B, 1,
         "Unknown GIF block type | Invalid Image trailer"},
        {"zero bytes between blocks", TGifBytes().Header().Raw({0, 0}).Frame(0, 0, 2, 2).Raw({0, 0}).Frame(1, 1, 1, 1).Trailer().B,
         2, ""},
        {"frame of width 0 takes the screen", TGifBytes().Header(3, 2).Frame(0, 0, 0, 5).Trailer().B, 1,
         "Image exceeds Logical Screen size"},
        {"extensions only", TGifBytes().Header().Raw({0x21, 0xFE, 2, 'h', 'i', 0}).Trailer().B, 1, ""},
    };
    for (const TCase& c : cases) {
        TLoaded r = Load(c.Bytes);
        EXPECT_EQ(r.Error, "") << c.Name;
        EXPECT_EQ(r.Image->FrameCount(), c.Frames) << c.Name;
        EXPECT_EQ(Join(r.Warnings), c.Warnings) << c.Name;
    }
    // Index 6 is the zero-width case, so a row inserted before it must move this number. Its frame
    // asks for 0 x 5 on a 3 x 2 screen and must come out as 3 x 2.
    TLoaded wide = Load(cases[6].Bytes);
    EXPECT_EQ(wide.Image->Frames(0)->Width(), 3);
    EXPECT_EQ(wide.Image->Frames(0)->Height(), 2);
}

TEST(GIFReader, FatalErrorsHaveTheirMessages)
{
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Error;
    };
    // Each row breaks off or lies about a size at a different place. A flag byte of 0x81 promises
    // 2^(1+1) = 4 colours, or 12 bytes, but the global case supplies 3 and the local case 2. The
    // looping sub-block holds 2 bytes where its id and a 16-bit count need 3.
    const std::vector<TCase> cases = {
        {"not a GIF", TGifBytes().Text("PNG is not it at all").B, "Invalid GIF signature"},
        {"short header", TGifBytes().Text("GIF89a").Raw({1, 0}).B, "Premature end of data"},
        {"short global table", TGifBytes().Text("GIF89a").U16(1).U16(1).Raw({0x81, 0, 0, 1, 2, 3}).B,
         "Premature end of data"},
        {"short local table", TGifBytes().Header().Raw({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x81, 1, 2}).B,
         "Premature end of data"},
        {"application block size 5", TGifBytes().Header().Raw({0x21, 0xFF, 5, 1, 2, 3, 4, 5, 0}).Trailer().B,
         "Unsupported Application Extension block size"},
        {"looping sub-block too short",
         TGifBytes().Header().Raw({0x21, 0xFF, 11}).Text("NETSCAPE2.0").Raw({2, 1, 0, 0}).Trailer().B,
         "Invalid GIF data"},
        {"short plain text", TGifBytes().Header().Raw({0x21, 0x01, 12, 0, 0}).B, "Premature end of data"},
    };
    for (const TCase& c : cases) {
        TLoaded r = Load(c.Bytes);
        EXPECT_EQ(r.Error, c.Error) << c.Name;
    }
}

TEST(GIFReader, ExtensionsReadAndWriteBack)
{
    // The blocks come in the order of the indexes used below: loop 0, comment 1, graphic control
    // 2, unknown label 3, then the two application blocks 4 and 5. They all precede the frame and
    // must end up in its list. Inserting a block here shifts the later indexes.
    const std::vector<uint8_t> bytes =
        TGifBytes()
            .Header()
            .Raw({0x21, 0xFF, 11})
            .Text("ANIMEXTS1.0")
            .Raw({3, 1, 5, 0, 5, 2, 0x10, 0x20, 0, 0, 0})
            .Raw({0x21, 0xFE, 5})
            .Text("Hello")
            .Raw({3})
            .Text("Wor")
            .Raw({0})
            .Raw({0x21, 0xF9, 4, 0x09, 7, 0, 0, 0})
            .Raw({0x21, 0x2A, 2, 'x', 'y', 0}) // a label nobody registered
            .Raw({0x21, 0xFF, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 'a', 0})
            .Raw({0x21, 0xFF, 12})
            .Text("XMP DataXMP!")
            .Raw({1, 'z', 0})
            .Frame(0, 0, 2, 2)
            .Trailer()
            .B;
    TLoaded r = Load(bytes);
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.Image->FrameCount(), 1);
    TGIFSubImage* f = r.Image->Frames(0);
    ASSERT_EQ(f->Extensions().Count(), 6);
    auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(f->Extensions().Extensions(0));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->Identifier() + loop->Authentication(), "ANIMEXTS1.0");
    EXPECT_EQ(loop->LoopCount, 5);
    // The second loop sub-block is id 2 followed by 0x10, 0x20, 0, 0, read low byte first as
    // 0x2010. The first one is id 1 and the count 5, 0.
    EXPECT_EQ(loop->BufferSize, 0x2010u);
    auto* comment = dynamic_cast<TGIFCommentExtension*>(f->Extensions().Extensions(1));
    ASSERT_NE(comment, nullptr);
    // Each comment sub-block becomes a string of its own; the pieces are not joined into one text.
    EXPECT_EQ(comment->Text, (std::vector<std::string>{"Hello", "Wor"}));
    auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(f->Extensions().Extensions(2));
    ASSERT_NE(gce, nullptr);
    // The frame's control block is the very object in the extension list, not a copy, so a change
    // through either is seen by both.
    EXPECT_EQ(f->ControlBlock(), gce);
    EXPECT_TRUE(f->Transparent());
    // The packed byte 0x09 is binary 00001001: bit 0 sets transparency, and bits 2 to 4 hold 010,
    // disposal 2.
    EXPECT_EQ(gce->Disposal(), 2);
    EXPECT_EQ(gce->Delay(), 7);
    EXPECT_EQ(f->Extensions().Extensions(3)->LabelByte(), 0x2A);
    auto* shortApp = dynamic_cast<TGIFUnknownAppExtension*>(f->Extensions().Extensions(4));
    ASSERT_NE(shortApp, nullptr);
    // An application block of size 10 cannot fill the 11-byte identifier, so the identifier stays
    // zero instead of being partly filled, while the extension keeps its place in the list.
    EXPECT_EQ(shortApp->Ident, (std::array<uint8_t, 11>{}));
    auto* longApp = dynamic_cast<TGIFUnknownAppExtension*>(f->Extensions().Extensions(5));
    ASSERT_NE(longApp, nullptr);
    // This block announces 12 bytes, one more than an identifier and authentication code take. The
    // extra byte must not slip into the data, which is why exactly one block holding 'z' is
    // expected below.
    EXPECT_EQ(longApp->Identifier(), "XMP Data");
    ASSERT_EQ(longApp->Blocks.size(), 1u);
    EXPECT_EQ(longApp->Blocks[0].Data, std::vector<uint8_t>{'z'});
    // The transparent index fills the frame before decoding.
    EXPECT_EQ(f->Pixels(1, 1), 1);

    // An empty block added since is left out when writing, not written as a size of 0 ending the data.
    auto* unknown = dynamic_cast<TGIFUnknownExtension*>(f->Extensions().Extensions(3));
    ASSERT_NE(unknown, nullptr);
    unknown->Blocks.insert(unknown->Blocks.begin(), TGIFBlock{});

    // Written back and read again, everything is still there; the identifier of the loop stays.
    const std::vector<uint8_t> saved = Save(*r.Image);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 6), "GIF89a");
    EXPECT_NE(std::string(saved.begin(), saved.end()).find("ANIMEXTS1.0"), std::string::npos);
    TLoaded again = Load(saved);
    ASSERT_EQ(again.Error, "");
    ASSERT_EQ(again.Image->Frames(0)->Extensions().Count(), 6);
    EXPECT_EQ(again.Image->Frames(0)->Extensions().Extensions(3)->LabelByte(), 0x2A);
    auto* unknownAgain = dynamic_cast<TGIFUnknownExtension*>(again.Image->Frames(0)->Extensions().Extensions(3));
    ASSERT_NE(unknownAgain, nullptr);
    ASSERT_EQ(unknownAgain->Blocks.size(), 1u);
    EXPECT_EQ(unknownAgain->Blocks[0].Data, (std::vector<uint8_t>{'x', 'y'}));
    // Compared with the first save and not with the input, because the ten identifier bytes of the
    // short application block are already lost after loading. From the first save onwards, reading
    // and writing must change nothing.
    EXPECT_EQ(Save(*again.Image), saved);
}

TEST(GIFColorMap, LimitsAndLookups)
{
    TGIFImage image;
    TGIFColorMap& map = image.GlobalColorMap();
    // Red alone varies, so the 256 entries are distinct and fill the table to its limit. Add must
    // return the index at which it stored the colour.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(map.Add(RGB(i, 0, 0)), i);
    EXPECT_EQ(map.Capacity(), 256);
    try {
        map.Add(RGB(1, 2, 3));
        // FAIL records the failure and returns from the test, so the catch below does not hide a
        // missing exception.
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color table overflow");
    }
    // Works on a full table because the colour is already there: the existing index is returned
    // without adding. IndexOf, by contrast, answers -1 for a colour that is absent.
    EXPECT_EQ(map.AddUnique(RGB(7, 0, 0)), 7);
    EXPECT_EQ(map.IndexOf(RGB(1, 2, 3)), -1);
    try {
        // One past the last valid index, 255.
        map.Delete(256);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Invalid color index");
    }
    map.Clear();
    try {
        map.Colors(0);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color table is empty");
    }
    // The result is the smallest number of bits whose power of two covers the count: 3 colours
    // need 2 bits (4 entries) and 129 need 8 (256). A single colour still takes 1 bit; only an
    // empty table gives 0.
    EXPECT_EQ(BitsForColors(0), 0);
    EXPECT_EQ(BitsForColors(1), 1);
    EXPECT_EQ(BitsForColors(3), 2);
    EXPECT_EQ(BitsForColors(129), 8);
}

TEST(GIFImage, ShrinkingTheScreenBelowAFrameFails)
{
    // The frame is 3 x 2 at offset (1, 1), so it reaches column 4 and row 3. The sizes tried
    // below, 3 and 2, would hold the frame itself but not its offset, so both must be refused.
    TLoaded r = Load(TGifBytes().Header(4, 4).Frame(1, 1, 3, 2).Trailer().B);
    ASSERT_EQ(r.Error, "");
    try {
        r.Image->SetWidth(3);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Image width too small for contained frames");
    }
    // A refused change leaves the old size in place.
    EXPECT_EQ(r.Image->Width(), 4);
    EXPECT_THROW(r.Image->SetHeight(2), GIFException);
    r.Image->SetWidth(5);
    EXPECT_EQ(r.Image->Width(), 5);
}

TEST(GIFWriter, FramesFromBitmaps)
{
    // An 8-bit bitmap keeps its palette and indices, without dithering.
    TBitmap indexed;
    indexed.SetPixelFormat(pf8bit);
    std::vector<TPaletteEntry> palette;
    for (int i = 0; i < 3; ++i)
        palette.push_back(PaletteEntry(10 * i, 20 * i, 30 * i));
    indexed.SetPalette(palette);
    indexed.SetSize(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            indexed.ScanLine(y)[x] = uint8_t((x + y) % 3);
    TGIFImage image;
    image.Add(indexed);
    ASSERT_EQ(image.FrameCount(), 1);
    const std::vector<uint8_t> bytes = Save(image);
    // GIF87a, screen 5 x 3 without a global table, a frame at (0, 0) whose 3-entry table is padded to 4,
    // minimum code size 2.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
    EXPECT_EQ(bytes[6], 5);
    EXPECT_EQ(bytes[8], 3);
    // Bit 0x80 is the global table flag. Without that table the 13 header bytes are followed
    // directly by the frame, whose flags sit at 13 + 9 = 22. There 0x81 means a local table of 4
    // entries, 12 bytes from 23 to 34, which puts the minimum code size at 35.
    EXPECT_EQ(bytes[10] & 0x80, 0);
    EXPECT_EQ(bytes[13], 0x2C);
    EXPECT_EQ(bytes[22], 0x81);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 23, bytes.begin() + 35),
              (std::vector<uint8_t>{0, 0, 0, 10, 20, 30, 20, 40, 60, 0, 0, 0}));
    EXPECT_EQ(bytes[35], 2);
    EXPECT_EQ(bytes.back(), 0x3B);
    TLoaded r = Load(bytes);
    ASSERT_EQ(r.Error, "");
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(r.Image->Frames(0)->Pixels(x, y), (x + y) % 3);

    // A frame with a local table is written non-interlaced.
    image.Frames(0)->SetInterlaced(true);
    // Bit 0x40 is the interlace flag of the frame descriptor. Offset 22 still applies because the
    // file again has no global table.
    EXPECT_EQ(Save(image)[22] & 0x40, 0);
}

TEST(GIFWriter, TransparentBitmapGainsABlackEntryAndAControlBlock)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(4, 2);
    // The index (x + y) % 4 puts the fourth colour, the one declared transparent, at (3, 0) and
    // (2, 1). Those are the two pixels checked below.
    const TColor colours[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(9, 9, 9)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            bitmap.SetPixel(x, y, colours[(x + y) % 4]);
    bitmap.SetTransparent(true);
    bitmap.SetTransparentColor(RGB(9, 9, 9));
    TGIFImage image;
    image.ReductionMode = ReduceNone;
    image.Add(bitmap);
    TGIFSubImage* f = image.Frames(0);
    ASSERT_NE(f->ControlBlock(), nullptr);
    EXPECT_TRUE(f->Transparent());
    const int t = f->ControlBlock()->TransparentColorIndex();
    // The transparent entry is appended after the picture's colours, so the indexes of the others
    // do not move. It is stored as black, not as the (9, 9, 9) that marked the pixels.
    EXPECT_EQ(t, f->ColorMap().Count() - 1);
    EXPECT_EQ(f->ColorMap().Colors(t), clBlack);
    EXPECT_EQ(f->Pixels(3, 0), t);
    EXPECT_EQ(f->Pixels(2, 1), t);
    EXPECT_NE(f->Pixels(0, 0), t);
    const std::vector<uint8_t> bytes = Save(image);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    TLoaded r = Load(bytes);
    ASSERT_EQ(r.Error, "");
    EXPECT_TRUE(r.Image->Frames(0)->Transparent());
}

TEST(GIFWriter, GraphicsAreTransparentOnlyWhereTheirBitmapSaysSo)
{
    // A 2 x 2 picture with alpha: red everywhere, one pixel fully transparent. As a bitmap it is drawn
    // over white and carries no transparent colour, so the frame has none either: its red pixels stay.
    TBitmap seed;
    seed.SetPixelFormat(pf24bit);
    seed.SetSize(2, 2);
    TPNGObject png;
    png.Assign(seed);
    TChunkIHDR& header = png.RequireHeader();
    // Colour type 6 in PNG is truecolour with alpha. The row pointers are taken only after
    // PrepareImageData has run, and the loop then writes every colour sample and alpha value
    // itself.
    header.ColorType = 6;
    header.PrepareImageData();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            uint8_t* p = header.ImageRow(y) + 3 * x;
            p[0] = 0;
            p[1] = 0;
            p[2] = 255;
            header.AlphaRow(y)[x] = (x == 1 && y == 0) ? 0 : 255;
        }
    ASSERT_TRUE(png.Transparent());
    TGIFImage image;
    image.ReductionMode = ReduceNone;
    image.Add(png);
    TGIFSubImage* f = image.Frames(0);
    EXPECT_EQ(f->ControlBlock(), nullptr);
    EXPECT_FALSE(f->Transparent());
    EXPECT_EQ(f->ColorMap().Colors(f->Pixels(0, 1)), RGB(255, 0, 0));
    EXPECT_EQ(f->ColorMap().Colors(f->Pixels(1, 0)), clWhite);
}

TEST(GIFWriter, TooManyColoursWithoutReductionOverflow)
{
    // Blue takes 40 distinct values across and green 40 down, so the picture has 1600 colours, far
    // beyond the 256 a table holds.
    auto photo = Photo(40, 40);
    TGIFImage image;
    image.ReductionMode = ReduceNone;
    try {
        image.Add(*photo);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color table overflow");
    }
    // The overflow happens while the frame is being built, and no half-made frame may stay behind.
    EXPECT_EQ(image.FrameCount(), 0);
    try {
        // An image without frames cannot be saved; the refusal arrives as a version error.
        Save(image);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Unsupported GIF version");
    }
}

TEST(GIFWriter, AWiderSecondFrameEnlargesTheScreenAndWarns)
{
    TBitmap a, b;
    a.SetPixelFormat(pf8bit);
    a.SetSize(3, 2);
    b.SetPixelFormat(pf8bit);
    b.SetSize(6, 1);
    TGIFImage image;
    std::vector<std::string> warnings;
    image.OnFormatWarning = [&](TObject*, int, const std::string& m) { warnings.push_back(m); };
    image.Add(a);
    EXPECT_TRUE(warnings.empty());
    // The first frame sets the screen to 3 x 2 silently. The second, 6 x 1, widens it to 6 but
    // leaves the height at 2, since each side only grows. Both warnings are expected, in this
    // order.
    image.Add(b);
    EXPECT_EQ(image.Width(), 6);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_EQ(Join(warnings), "Image width too small for contained frames | Image exceeds Logical Screen size");
}

TEST(GIFWriter, SaveCommandSettingsGiveOneFrameWithSystemColours)
{
    auto photo = Photo(120, 80);
    TGIFImage image;
    image.ReductionMode = ReduceQuantizeWindows;
    image.DitherKind = DitherFloydSteinberg;
    image.Assign(*photo);
    // The reduction must work on its own data: the caller's bitmap stays 24-bit.
    EXPECT_EQ(photo->PixelFormat(), pf24bit);
    const std::vector<uint8_t> bytes = Save(image);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
    EXPECT_EQ(bytes[6] | (bytes[7] << 8), 120);
    EXPECT_EQ(bytes[8] | (bytes[9] << 8), 80);
    EXPECT_EQ(bytes[10] & 0x80, 0);
    EXPECT_EQ(bytes[13], 0x2C);
    EXPECT_EQ(bytes[14] | bytes[15] | bytes[16] | bytes[17], 0);
    // 0x87 is a local table with 2^(7+1) = 256 entries. Its 768 bytes start at offset 23, so the
    // minimum code size follows at 23 + 768.
    EXPECT_EQ(bytes[22], 0x87);
    EXPECT_EQ(bytes[23 + 768], 8);
    EXPECT_EQ(bytes.back(), 0x3B);
    TLoaded r = Load(bytes);
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.Image->FrameCount(), 1);
    TGIFColorMap& map = r.Image->Frames(0)->ColorMap();
    ASSERT_EQ(map.Count(), 256);
    // The static colours of the system palette sit at both ends.
    EXPECT_EQ(map.Colors(0), RGB(0, 0, 0));
    EXPECT_EQ(map.Colors(255), RGB(255, 255, 255));
    // Windows reserves ten colours at each end of its 256-entry palette. Indexes 7 and 249 check a
    // member inside each group, in case only the two outermost entries were right.
    EXPECT_EQ(map.Colors(7), RGB(192, 192, 192));
    EXPECT_EQ(map.Colors(249), RGB(255, 0, 0));
}

// The writer's way, reducing rows as the encoder takes them, gives the bytes of the frame built whole
// then saved, for every reduction, small pictures and one large enough to be reduced on a thread.
TEST(GIFWriter, StreamedSaveWritesTheBytesOfTheWholeFrame)
{
    struct Row {
        TColorReduction Mode;
        TDitherMode Dither;
        int Width, Height;
    };
    const Row rows[] = {
        {ReduceQuantizeWindows, DitherFloydSteinberg, 1, 1},   {ReduceQuantizeWindows, DitherFloydSteinberg, 17, 7},
        {ReduceQuantizeWindows, DitherFloydSteinberg, 701, 413}, {ReduceQuantize, DitherNearest, 9, 5},
        {ReduceNetscape, DitherStucki, 33, 20},                {ReduceWindows256, DitherBurkes, 640, 420},
        {ReduceMonochrome, DitherFloydSteinberg, 16, 3},       {ReduceGrayScale, DitherSierra, 5, 9},
    };
    const TPixelFormat formats[] = {pf24bit, pf8bit, pf4bit, pf1bit};
    // Pictures over 100 pixels wide run as 24-bit and 8-bit only; the smaller ones run in all four
    // formats.
    for (const Row& row : rows)
    for (const TPixelFormat format : formats) {
        // The indexed pictures keep their own indices and palette, whatever the mode.
        if (format != pf24bit && row.Width > 100 && format != pf8bit)
            continue;
        SCOPED_TRACE(testing::Message() << row.Width << "x" << row.Height << " mode " << int(row.Mode) << " "
                                        << PixelFormatName(format));
        TBitmap photo;
        photo.SetPixelFormat(pf24bit);
        photo.SetSize(row.Width, row.Height);
        // A fixed seed gives the same picture on every run. Noise of 0 to 47 on a ramp of 0 to 199
        // peaks at 246, so no sample wraps.
        uint32_t seed = 11;
        for (int y = 0; y < row.Height; ++y)
            for (int i = 0; i < row.Width * 3; ++i) {
                seed = seed * 1103515245u + 12345u;
                photo.ScanLine(y)[i] = uint8_t((seed >> 16) % 48 + (i * 5 + y * 3) % 200);
            }
        // Converted after painting, so each format starts from the same 24-bit picture.
        photo.SetPixelFormat(format);
        TGIFImage whole;
        whole.ReductionMode = row.Mode;
        whole.DitherKind = row.Dither;
        whole.QuantizeBits = 4;
        whole.Assign(photo);
        TGIFImage streamed;
        // All three settings must match those of `whole`, or the byte comparison would be between
        // different reductions.
        streamed.ReductionMode = row.Mode;
        streamed.DitherKind = row.Dither;
        streamed.QuantizeBits = 4;
        TMemoryStream out;
        streamed.SaveBitmap(photo, out);
        EXPECT_EQ(out.Data(), Save(whole));
        // SaveBitmap writes straight to the stream and leaves no frame in the image.
        EXPECT_EQ(streamed.FrameCount(), 0);
    }
}

// A frame's sides are 16-bit: a wider picture is refused, whichever way it is written, rather than
// cut to shorter rows than the reduction fills.
TEST(GIFWriter, PicturesWiderThanAFrameAreRefused)
{
    for (const bool wide : {true, false}) {
        TBitmap picture;
        picture.SetPixelFormat(pf24bit);
        // 65536 is the first size that does not fit: its low 16 bits are 0. One side at a time is
        // too long, so width and height are each checked alone.
        picture.SetSize(wide ? 65536 : 2, wide ? 2 : 65536);
        TGIFImage image;
        image.ReductionMode = ReduceQuantizeWindows;
        image.DitherKind = DitherFloydSteinberg;
        EXPECT_THROW(image.Assign(picture), GIFException);
        TMemoryStream out;
        try {
            image.SaveBitmap(picture, out);
            // Unlike FAIL, this does not return, so the other orientation is still tried.
            ADD_FAILURE() << "saved";
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), "Image too large for GIF (at most 65535 x 65535 pixels)");
        }
    }
}

TEST(GIFImage, CopiesAndSortsByUse)
{
    TBitmap indexed;
    indexed.SetPixelFormat(pf8bit);
    indexed.SetPalette({PaletteEntry(1, 1, 1), PaletteEntry(2, 2, 2), PaletteEntry(3, 3, 3)});
    indexed.SetSize(4, 1);
    const uint8_t pixels[4] = {2, 2, 0, 2};
    std::copy(pixels, pixels + 4, indexed.ScanLine(0));
    TGIFImage image;
    image.Add(indexed);
    TGIFImage copy;
    copy.Assign(image);
    ASSERT_EQ(copy.FrameCount(), 1);
    EXPECT_EQ(Save(copy), Save(image));

    TGIFSubImage* f = copy.Frames(0);
    // Sorting renumbers as well as reorders: old index 2 (three pixels) becomes 0, old index 0
    // (one pixel) becomes 1, and the unused entry disappears. It is done on the copy, after the
    // comparison of both saved streams.
    EXPECT_TRUE(f->ColorMap().SortByUse());
    // Entry 2 is used most, entry 1 never: the table becomes (3, 1) and the pixels follow.
    EXPECT_EQ(f->ColorMap().Count(), 2);
    EXPECT_EQ(f->ColorMap().Colors(0), RGB(3, 3, 3));
    EXPECT_EQ(f->ColorMap().Colors(1), RGB(1, 1, 1));
    EXPECT_EQ(f->Pixels(0, 0), 0);
    EXPECT_EQ(f->Pixels(2, 0), 1);
    // A sorted table needs GIF89a.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Save(copy).data()), 6), "GIF89a");
}

TEST(GIFImage, ReadersRefuseFramesBeyondThePixelBudget)
{
    // 65535 x 65535 frames that would be filled from a few bytes.
    const std::vector<uint8_t> bytes =
        TGifBytes().Text("GIF89a").U16(65535).U16(65535).Raw({0x80, 0, 0, 0, 0, 0, 1, 1, 1}).Raw({0x2C, 0, 0, 0, 0})
            .U16(65535).U16(65535).Raw({0, 2, 0}).Trailer().B;
    // The frame claims 65535 x 65535 = 4,294,836,225 pixels, while its image data is just a code
    // size and a terminator. The load has to end with an error rather than allocate and fill such
    // a buffer.
    TLoaded r = Load(bytes);
    EXPECT_NE(r.Error.find("Image too large"), std::string::npos) << r.Error;
}

TEST(GIFModule, RegistersAtItsPlaceInTheTable)
{
    // GIF is registered before the call for the other formats, yet its row is expected behind bmp,
    // so the place must not simply follow the order of these two calls.
    RegisterGIFModule();
    RegisterPictureFormats();
    const auto& formats = TPicture::FileFormats();
    // Right after the platform's bitmaps, before PNG.
    size_t bmp = 0;
    while (bmp < formats.size() && formats[bmp].Extension != "bmp")
        ++bmp;
    // Covers both a table without bmp and bmp as the last row, either of which would make the next
    // access run past the end.
    ASSERT_LT(bmp + 1, formats.size());
    EXPECT_EQ(formats[bmp + 1].Extension, "gif");
    EXPECT_EQ(formats[bmp + 1].Description, "GIF Image");
    EXPECT_EQ(formats[bmp + 1].GraphicClass.ClassName, "TGIFImage");
    EXPECT_NE(TGIFImage::ClipboardFormat(), 0u);
    bool found = false;
    for (const auto& c : TPicture::ClipboardFormats())
        found = found || (c.Name == "GIF Image" && c.Format == TGIFImage::ClipboardFormat());
    EXPECT_TRUE(found);

    // The clipboard round trip of the GIF stream.
    TLoaded r = Load(TGifBytes().Header().Frame(0, 0, 2, 2).Trailer().B);
    TGIFImage::TClipboardData data = r.Image->SaveToClipboardFormat();
    ASSERT_NE(data.Bitmap, nullptr);
    TGIFImage pasted;
    // The stream alone must be enough to paste: the bitmap argument is null. An unknown format
    // number with no data is refused with EInvalidGraphic, not GIFException.
    pasted.LoadFromClipboardFormat(TGIFImage::ClipboardFormat(), data.GIF, nullptr);
    EXPECT_EQ(pasted.FrameCount(), 1);
    EXPECT_THROW(pasted.LoadFromClipboardFormat(12345, {}, nullptr), EInvalidGraphic);
    // The format table is shared by the whole process, so the GIF row is taken out again. The
    // table is fetched afresh and searched in full, since no row of that class may remain.
    UnregisterGIFModule();
    for (const auto& f : TPicture::FileFormats())
        EXPECT_NE(f.GraphicClass.ClassName, "TGIFImage");
}
