/*
 * Checks a bitmap held in memory, the canvas that draws into it and the picture that holds a
 * graphic for its caller. The bitmap tests set a pixel format and a size, write through SetPixel,
 * raw scan lines or the canvas, and read the result back as colours, as stored bytes or both, so a
 * wrong palette and a wrong bit layout show up separately. The canvas tests turn a small result
 * into a string with one letter a pixel and compare whole images. The picture tests follow
 * copying, change notices and failed loads, using a table of file formats that belongs to the
 * class and not to an object.
 */
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/PixelBudget.h"

#include <gtest/gtest.h>

#include <utility>

TEST(Bitmap, NewAreaIsWhiteAndRowsArePadded)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 2);
    // Three pixels of 3 bytes make 9, and rows are padded to a multiple of 4, hence 12.
    EXPECT_EQ(b.BytesPerScanLine(), 12);
    EXPECT_EQ(b.GetPixel(2, 1), clWhite);
    b.SetPixel(0, 0, clRed);
    // Five pixels need 15 bytes, padded to 16, so the stride grows from 12 and the old rows must
    // be moved one by one; a plain block copy would shift the second row. Column 4 is new and must
    // come out white.
    b.SetWidth(5);
    EXPECT_EQ(b.GetPixel(0, 0), clRed);
    EXPECT_EQ(b.GetPixel(4, 0), clWhite);
}

TEST(Bitmap, PixelBudgetRefusesBeforeAllocating)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    // About 12.9 GB at 3 bytes a pixel. The size is refused with an exception, and the bitmap
    // stays empty instead of keeping dimensions without pixels.
    EXPECT_THROW(b.SetSize(65535, 65535), EOutOfMemory);
    EXPECT_TRUE(b.Empty());
}

#include "platform/graphics/Picture.h"
#include "support/TestBytes.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<TColor> RowColours(const TBitmap& b, int y = 0)
{
    std::vector<TColor> colours;
    for (int x = 0; x < b.Width(); ++x)
        colours.push_back(b.GetPixel(x, y));
    return colours;
}

// Rounds the bits up to whole bytes and leaves the row padding out: 3 pixels of 4 bits are 12
// bits, so (12 + 7) / 8 gives 2 bytes out of a 4-byte row.
std::vector<uint8_t> RowBytes(const TBitmap& b, int y = 0)
{
    const uint8_t* row = b.ScanLine(y);
    return std::vector<uint8_t>(row, row + (b.Width() * b.BitsPerPixel() + 7) / 8);
}

// The bytes go into the row as they stand, in the format's own layout, so there must be no more of
// them than the padded row holds. With an empty palette SetPalette is not called and the bitmap
// keeps what it has.
std::unique_ptr<TBitmap> OneRow(TPixelFormat format, const std::vector<uint8_t>& bytes, int width,
                                const std::vector<TPaletteEntry>& palette = {})
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(width, 1);
    if (!palette.empty())
        b->SetPalette(palette);
    std::copy(bytes.begin(), bytes.end(), b->ScanLine(0));
    return b;
}

const std::vector<TPaletteEntry> kFourColours = {PaletteEntry(10, 20, 30), PaletteEntry(200, 0, 0),
                                                 PaletteEntry(0, 0, 0), PaletteEntry(250, 250, 250)};

} // namespace

// Every pair of formats: indexed to direct through the palette, direct to 8 bits through the 3-3-2 palette,
// to 4 bits through the 16 colours, to 1 bit by luminance, and 15/16 bits exactly.
TEST(Bitmap, PixelFormatConversions)
{
    struct Case {
        const char* name;
        TPixelFormat from;
        std::vector<uint8_t> bytes;
        int width;
        std::vector<TPaletteEntry> palette;
        TPixelFormat to;
        std::vector<TColor> colours;
        std::vector<uint8_t> expectBytes; // empty: not checked
    };
    const uint8_t b = 0x00; // 24-bit rows below are B,G,R
    // In the 3-3-2 row the bytes 200, 150, 100 are blue, green, red. Red 100 * 7 / 255 is 2.7, so
    // level 3; green 150 gives level 4; blue 200 * 3 / 255 is 2.4, so level 2. Packed as 3-3-2
    // bits that is 0x72, and it reads back as 109, 146, 170. Cutting off the low bits instead
    // would give blue level 3.
    const std::vector<Case> cases = {
        {"8 to 24 through the palette", pf8bit, {0, 1, 3, 2}, 4, kFourColours, pf24bit,
         {RGB(10, 20, 30), RGB(200, 0, 0), RGB(250, 250, 250), clBlack}, {30, 20, 10, 0, 0, 200, 250, 250, 250, 0, 0, 0}},
        {"4 to 24, odd width", pf4bit, {0x13, 0x20}, 3, kFourColours, pf24bit,
         {RGB(200, 0, 0), RGB(250, 250, 250), clBlack}, {}},
        {"1 to 32 across a byte", pf1bit, {0xA0, 0x80}, 9, {PaletteEntry(1, 2, 3), PaletteEntry(4, 5, 6)}, pf32bit,
         {RGB(4, 5, 6), RGB(1, 2, 3), RGB(4, 5, 6), RGB(1, 2, 3), RGB(1, 2, 3), RGB(1, 2, 3), RGB(1, 2, 3),
          RGB(1, 2, 3), RGB(4, 5, 6)}, {}},
        {"24 to 8 through 3-3-2", pf24bit, {b, 0, 255, 200, 150, 100, 255, 255, 255, 0, 0, 0}, 4, {}, pf8bit,
         {RGB(255, 0, 0), RGB(109, 146, 170), clWhite, clBlack}, {0xE0, 0x72, 0xFF, 0x00}},
        {"24 to 4 through the 16 colours", pf24bit, {10, 10, 200, 100, 100, 100, 250, 250, 5}, 3, {}, pf4bit,
         {clRed, clGray, clAqua}, {0x97, 0xE0}},
        {"24 to 1 by luminance", pf24bit, {255, 0, 0, 0, 255, 0, 128, 128, 128, 127, 127, 127}, 4, {}, pf1bit,
         {clBlack, clWhite, clWhite, clBlack}, {0x60}},
        {"8 to 4 maps colours, not indexes", pf8bit, {1, 3}, 2, kFourColours, pf4bit, {clRed, clWhite}, {0x9F}},
        {"8 to 1 by luminance", pf8bit, {0, 3, 1}, 3, kFourColours, pf1bit, {clBlack, clWhite, clBlack}, {0x40}},
        {"1 to 8 keeps indexes and palette", pf1bit, {0x40}, 3, {PaletteEntry(9, 9, 9), PaletteEntry(7, 7, 7)},
         pf8bit, {RGB(9, 9, 9), RGB(7, 7, 7), RGB(9, 9, 9)}, {0, 1, 0}},
        {"4 to 8 keeps indexes", pf4bit, {0x31}, 2, kFourColours, pf8bit, {RGB(250, 250, 250), RGB(200, 0, 0)},
         {3, 1}},
        {"15 to 24 scales v * 255 / 31", pf15bit, {0xFF, 0x7F, 0x1F, 0x00, 0x00, 0x40, 0x03, 0x00}, 4, {}, pf24bit,
         {clWhite, RGB(0, 0, 255), RGB(132, 0, 0), RGB(0, 0, 25)}, {255, 255, 255, 255, 0, 0, 0, 0, 132, 25, 0, 0}},
        {"16 to 24 scales green's 6 bits", pf16bit, {0xE0, 0x07, 0x00, 0x04, 0x60, 0x00}, 3, {}, pf24bit,
         {RGB(0, 255, 0), RGB(0, 130, 0), RGB(0, 12, 0)}, {}},
        {"24 to 15 takes the nearest levels", pf24bit, {7, 132, 255}, 1, {}, pf15bit, {RGB(255, 132, 8)},
         {0x01, 0x7E}},
        {"24 to 16 takes the nearest 5-6-5 levels", pf24bit, {3, 130, 255}, 1, {}, pf16bit, {RGB(255, 130, 0)},
         {0x00, 0xFC}},
        {"15 to 16 exactly", pf15bit, {0x21, 0x04}, 1, {}, pf16bit, {RGB(8, 8, 8)}, {0x41, 0x08}},
        {"32 to 24 drops the fourth byte", pf32bit, {1, 2, 3, 4, 5, 6, 7, 8}, 2, {}, pf24bit,
         {RGB(3, 2, 1), RGB(7, 6, 5)}, {1, 2, 3, 5, 6, 7}},
        {"device to 32 keeps the bytes", pfDevice, {1, 2, 3, 4}, 1, {}, pf32bit, {RGB(3, 2, 1)}, {1, 2, 3, 4}},
        {"32 to 8 through 3-3-2", pf32bit, {0, 255, 0, 0}, 1, {}, pf8bit, {RGB(0, 255, 0)}, {0x1C}},
    };
    for (const Case& c : cases) {
        auto row = OneRow(c.from, c.bytes, c.width, c.palette);
        TBitmap& bitmap = *row;
        bitmap.SetPixelFormat(c.to);
        EXPECT_EQ(bitmap.PixelFormat(), c.to) << c.name;
        EXPECT_EQ(RowColours(bitmap), c.colours) << c.name;
        // Colours alone would not notice a changed index when two palette entries look alike, nor
        // a wrong bit order that GetPixel shares; the raw bytes pin down the stored form.
        if (!c.expectBytes.empty()) {
            EXPECT_EQ(RowBytes(bitmap), c.expectBytes) << c.name;
        }
    }
}

// 15 -> 16 -> 15 and 15 -> 16 -> 24 -> 15 give back every 15-bit word.
TEST(Bitmap, FifteenAndSixteenBitsRoundTripEveryValue)
{
    TBitmap b;
    b.SetPixelFormat(pf15bit);
    // 256 * 128 is 32768 pixels, one for each 15-bit word, from 0 in the top-left corner to 0x7FFF
    // in the bottom-right one.
    b.SetSize(256, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            const unsigned w = unsigned(y * 256 + x) & 0x7FFF;
            b.ScanLine(y)[2 * x] = uint8_t(w);
            b.ScanLine(y)[2 * x + 1] = uint8_t(w >> 8);
        }
    // Taken before the conversions. The copy shares its pixels with b at first, so the test also
    // relies on SetPixelFormat leaving the other owner's buffer alone.
    TBitmap original;
    original.Assign(b);
    // Green goes from 31 to 63 as its highest level and back, so level 1 becomes 2 and must return
    // to 1; red and blue keep their five bits.
    b.SetPixelFormat(pf16bit);
    b.SetPixelFormat(pf15bit);
    for (int y = 0; y < 128; ++y)
        ASSERT_EQ(0, std::memcmp(b.ScanLine(y), original.ScanLine(y), 512)) << "row " << y;
    b.SetPixelFormat(pf16bit);
    b.SetPixelFormat(pf24bit);
    b.SetPixelFormat(pf15bit);
    for (int y = 0; y < 128; ++y)
        ASSERT_EQ(0, std::memcmp(b.ScanLine(y), original.ScanLine(y), 512)) << "row " << y;
}

TEST(Bitmap, FixedPalettesAreTheDocumentedOnes)
{
    // The index holds red in the top 3 bits, green in the next 3 and blue in the last 2. 0x25 is
    // 001 001 01: level 1 of 7 is 36, level 1 of 3 is 85.
    const auto& p = FixedPalette256();
    ASSERT_EQ(p.size(), 256u);
    EXPECT_EQ(p[0], PaletteEntry(0, 0, 0));
    EXPECT_EQ(p[255], PaletteEntry(255, 255, 255));
    EXPECT_EQ(p[0x25], PaletteEntry(36, 36, 85)); // R=1 G=1 B=1
    EXPECT_EQ(p[0xE0], PaletteEntry(255, 0, 0));
    ASSERT_EQ(DefaultPalette16().size(), 16u);
    EXPECT_EQ(DefaultPalette16()[8], PaletteEntry(192, 192, 192));
    EXPECT_EQ(DefaultPalette16()[15], PaletteEntry(255, 255, 255));
}

TEST(Bitmap, NewPixelsAreWhiteInEveryFormat)
{
    for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
        TBitmap b;
        b.SetPixelFormat(f);
        // At 1 bit, 3 pixels use three bits of the first byte and 11 pixels use eleven bits over
        // two bytes, so growing has to whiten the remaining five bits of a byte that already holds
        // old pixels.
        b.SetSize(3, 2);
        b.SetPixel(0, 0, clBlack);
        // Growing keeps the old pixels and whitens the new ones, also inside a partly used byte.
        b.SetSize(11, 3);
        EXPECT_EQ(b.GetPixel(0, 0), clBlack) << PixelFormatName(f);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x)
                if (x || y) {
                    ASSERT_EQ(b.GetPixel(x, y), clWhite) << PixelFormatName(f) << " " << x << "," << y;
                }
        EXPECT_EQ(b.BytesPerScanLine() % 4, 0);
    }
}

TEST(Bitmap, CopiesShareTheirPixelsUntilOneIsWritten)
{
    // Small and large buffers (the large one is mapped for huge pages) behave alike.
    for (int width : {5, 1200}) {
        TBitmap a;
        a.SetPixelFormat(pf24bit);
        a.SetSize(width, 700);
        a.SetPixel(1, 1, 0x112233);
        TBitmap b;
        b.Assign(a);
        // The const ScanLine only reads, so it returns the shared address. The non-const one is a
        // way of writing: it would make b take its own pixels, and the addresses would differ.
        const TBitmap& constB = b;
        EXPECT_EQ(constB.ScanLine(0), std::as_const(a).ScanLine(0)) << "a copy shares";
        // Every way of writing gives the writer its own pixels and leaves the other as it was.
        b.ScanLine(1)[3] = 0;
        // Byte 3 of row 1 is the first byte of pixel 1, at 3 bytes a pixel. Setting it to 0
        // changes one channel in b, and a must not see it.
        EXPECT_EQ(a.GetPixel(1, 1), TColor(0x112233));
        EXPECT_NE(b.GetPixel(1, 1), TColor(0x112233));
        TBitmap c;
        c.Assign(a);
        a.Canvas().Brush.Color = clBlack;
        a.Canvas().FillRect(Rect(0, 0, 3, 3));
        EXPECT_EQ(c.GetPixel(1, 1), TColor(0x112233));
        EXPECT_EQ(a.GetPixel(1, 1), clBlack);
        TBitmap d;
        d.Assign(c);
        c.SetPixelFormat(pf8bit);
        EXPECT_EQ(d.PixelFormat(), pf24bit);
        EXPECT_EQ(d.GetPixel(1, 1), TColor(0x112233));
        d.SetPixel(0, 0, clBlack);
        EXPECT_EQ(c.GetPixel(0, 0), clWhite);
    }
}

TEST(Bitmap, NewImageStartsAsZerosInsteadOfWhite)
{
    for (int width : {3, 1500}) {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(2, 2);
        b.NewImage(width, 600);
        ASSERT_EQ(b.Width(), width);
        ASSERT_EQ(b.Height(), 600);
        for (int y : {0, 599})
            for (int i = 0; i < b.BytesPerScanLine(); ++i)
                ASSERT_EQ(b.ScanLine(y)[i], 0) << width << " " << y << " " << i;
    }
    // With white padding only the bytes after the pixels are 0xFF: 3 x 24 bits leave 3 of 12, 9 x 1 bit
    // leaves 2 of 4 (the partly used second byte is the decoder's), 4 x 32 bits leave none.
    struct TCase {
        TPixelFormat Format;
        int Width, Used;
    };
    for (const TCase& c : {TCase{pf24bit, 3, 9}, TCase{pf1bit, 9, 2}, TCase{pf32bit, 4, 16}}) {
        TBitmap b;
        b.SetPixelFormat(c.Format);
        b.NewImage(c.Width, 3, true);
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < b.BytesPerScanLine(); ++i)
                ASSERT_EQ(b.ScanLine(y)[i], i < c.Used ? 0 : 0xFF) << c.Width << " " << y << " " << i;
    }
}

TEST(Bitmap, PaletteEntriesAndHandle)
{
    TBitmap b;
    b.SetPixelFormat(pf8bit);
    b.SetSize(2, 2);
    b.SetPalette(kFourColours);
    EXPECT_EQ(b.PaletteSize(), 4);
    EXPECT_EQ(b.GetPaletteEntry(1), PaletteEntry(200, 0, 0));
    b.SetPaletteEntry(1, PaletteEntry(1, 2, 3));
    b.ScanLine(0)[0] = 1;
    EXPECT_EQ(b.GetPixel(0, 0), RGB(1, 2, 3));
    EXPECT_THROW(b.GetPaletteEntry(4), EInvalidGraphicOperation);
    EXPECT_THROW(b.SetPalette(std::vector<TPaletteEntry>(257)), EInvalidGraphicOperation);
    EXPECT_NE(b.Handle(), 0u);
    b.SetHandle(0);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Handle(), 0u);
    EXPECT_THROW(b.ScanLine(0), EInvalidGraphicOperation);
}

TEST(Bitmap, TransparentColourIsBottomLeftUnlessFixed)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 2);
    // Row 1 is the bottom one. Red in the top-left corner makes the test fail if the rows are
    // taken the wrong way up.
    b.SetPixel(0, 1, clLime);
    b.SetPixel(0, 0, clRed);
    EXPECT_EQ(b.TransparentColor(), clLime);
    EXPECT_EQ(b.TransparentMode(), tmAuto);
    b.SetTransparentColor(clBlue);
    EXPECT_EQ(b.TransparentColor(), clBlue);
    EXPECT_EQ(b.TransparentMode(), tmFixed);
    // clDefault is no colour here: it drops the fixed one, and the value is again read from the
    // bottom-left pixel.
    b.SetTransparentColor(clDefault);
    EXPECT_EQ(b.TransparentColor(), clLime);
}

TEST(Bitmap, ChangesAreNotified)
{
    TBitmap b;
    int changes = 0;
    b.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &b);
        ++changes;
    };
    b.SetPixelFormat(pf24bit);
    b.SetSize(2, 2);
    // How many notices the first two calls send is left open; the count is taken here so that the
    // next three calls can be checked to add exactly three.
    const int afterSize = changes;
    EXPECT_GT(afterSize, 0);
    b.SetPixelFormat(pf8bit);
    b.SetTransparent(true);
    b.SetHandle(0);
    EXPECT_EQ(changes, afterSize + 3);
}

// ---- canvas

namespace {

std::unique_ptr<TBitmap> NewFilled(TPixelFormat f, int w, int h, TColor c)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(f);
    b->SetSize(w, h);
    b->Canvas().Brush.Color = c;
    b->Canvas().FillRect(Rect(0, 0, w, h));
    return b;
}

// One letter a pixel and a bar after each row, from the top. Colours must match the legend
// exactly; any other gives '?', so a rounded colour or a stray pixel is visible in the failure
// text.
std::string Picture(const TBitmap& b, const std::vector<std::pair<TColor, char>>& legend)
{
    std::string s;
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            char ch = '?';
            for (const auto& [colour, letter] : legend)
                if (b.GetPixel(x, y) == colour)
                    ch = letter;
            s += ch;
        }
        s += '|';
    }
    return s;
}

// Each channel of these colours is 0 or 255, so the 3-3-2 and 16-colour palettes hold them exactly
// and indexed bitmaps can be compared like direct ones.
const std::vector<std::pair<TColor, char>> kLegend = {{clWhite, '.'}, {clBlack, 'k'}, {clRed, 'r'},
                                                      {clLime, 'g'},  {clBlue, 'b'},  {clYellow, 'y'}};

} // namespace

TEST(Canvas, FillRectAndRectangleAreClippedAndExcludeRightAndBottom)
{
    for (TPixelFormat f : {pf24bit, pf32bit, pf8bit, pf4bit}) {
        auto bHolder = NewFilled(f, 5, 4, clWhite);
    TBitmap& b = *bHolder;
        b.Canvas().Brush.Color = clRed;
        b.Canvas().FillRect(Rect(3, 2, 9, 9));
        b.Canvas().Brush.Color = clLime;
        b.Canvas().Pen.Color = clBlue;
        // The pen draws the outline on columns and rows 0 to 2, which leaves (1, 1) as the one
        // pixel for the brush.
        b.Canvas().Rectangle(0, 0, 3, 3);
        EXPECT_EQ(Picture(b, kLegend), "bbb..|bgb..|bbbrr|...rr|") << PixelFormatName(f);
    }
}

TEST(Canvas, DrawLeavesOutTheTransparentColour)
{
    auto spriteHolder = NewFilled(pf24bit, 2, 2, clRed);
    TBitmap& sprite = *spriteHolder;
    sprite.SetPixel(1, 0, clBlue);
    auto drawn = [&] {
        auto target = NewFilled(pf24bit, 4, 3, clYellow);
        target->Canvas().Draw(1, 1, sprite);
        return Picture(*target, kLegend);
    };
    EXPECT_EQ(drawn(), "yyyy|yrby|yrry|");
    // Transparent: the bottom-left colour (red) is left out.
    sprite.SetTransparent(true);
    EXPECT_EQ(drawn(), "yyyy|yyby|yyyy|");
    // A fixed transparent colour.
    sprite.SetTransparentColor(clBlue);
    EXPECT_EQ(drawn(), "yyyy|yryy|yrry|");
}

TEST(Canvas, StretchDrawIsNearestNeighbour)
{
    auto srcHolder = NewFilled(pf8bit, 3, 2, clWhite);
    TBitmap& src = *srcHolder;
    src.SetPixel(0, 0, clRed);
    src.SetPixel(1, 0, clLime);
    src.SetPixel(2, 1, clBlue);
    auto bigHolder = NewFilled(pf24bit, 6, 4, clBlack);
    TBitmap& big = *bigHolder;
    big.Canvas().StretchDraw(Rect(0, 0, 6, 4), src);
    EXPECT_EQ(Picture(big, kLegend), "rrgg..|rrgg..|....bb|....bb|");
    auto smallHolder = NewFilled(pf24bit, 2, 1, clBlack);
    TBitmap& small = *smallHolder;
    small.Canvas().StretchDraw(Rect(0, 0, 2, 1), src); // columns 0 and 1 of row 0
    EXPECT_EQ(Picture(small, kLegend), "rg|");
    // Partly outside the target: clipped, not wrapped.
    auto clippedHolder = NewFilled(pf24bit, 3, 2, clBlack);
    TBitmap& clipped = *clippedHolder;
    // Six columns for three, so target column x takes source column (x + 3) / 2, rounded down: 0,
    // 1, 2 give 1, 2, 2, and the red column falls outside.
    clipped.Canvas().StretchDraw(Rect(-3, 0, 3, 2), src);
    EXPECT_EQ(Picture(clipped, kLegend), "g..|.bb|");
}

TEST(Canvas, CopyRectBetweenAndWithinBitmaps)
{
    auto srcHolder = NewFilled(pf24bit, 3, 1, clWhite);
    TBitmap& src = *srcHolder;
    src.SetPixel(0, 0, clRed);
    src.SetPixel(1, 0, clLime);
    auto dstHolder = NewFilled(pf32bit, 4, 2, clBlack);
    TBitmap& dst = *dstHolder;
    dst.Canvas().CopyRect(Rect(1, 1, 3, 2), src.Canvas(), Rect(0, 0, 2, 1));
    EXPECT_EQ(Picture(dst, kLegend), "kkkk|krgk|");
    // Overlapping copy within one bitmap reads the pixels as they were.
    auto lineHolder = NewFilled(pf24bit, 4, 1, clWhite);
    TBitmap& line = *lineHolder;
    line.SetPixel(0, 0, clRed);
    line.SetPixel(1, 0, clLime);
    // Shifts three pixels right by one. Copying left to right without a buffer would read the red
    // just written and smear it to rrrr.
    line.Canvas().CopyRect(Rect(1, 0, 4, 1), line.Canvas(), Rect(0, 0, 3, 1));
    EXPECT_EQ(Picture(line, kLegend), "rrg.|");
}

// ---- picture

namespace {

// A graphic that is not a bitmap, converting itself into one of a fixed colour.
class TSolidGraphic : public TGraphic {
public:
    const char* ClassName() const override { return "TSolidGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TSolidGraphic>(); }
    int Width() const override { return 2; }
    int Height() const override { return 1; }
    bool Empty() const override { return false; }
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    void Assign(const TGraphic& source) override
    {
        if (auto* s = dynamic_cast<const TSolidGraphic*>(&source))
            Colour = s->Colour;
    }
    // Lets a bitmap take its pixels from a class it does not know: the destination is found by a
    // cast and receives a 24-bit 2 x 1 image, matching Width and Height.
    void AssignTo(TGraphic& dest) const override
    {
        auto* b = dynamic_cast<TBitmap*>(&dest);
        if (!b)
            TGraphic::AssignTo(dest);
        b->Assign(*NewFilled(pf24bit, 2, 1, Colour));
    }
    TColor Colour = clRed;
};

} // namespace

TEST(Picture, GraphicIsCopiedAndBitmapReplacesOtherClasses)
{
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TObject*) { ++changes; };
    TSolidGraphic solid;
    solid.Colour = clBlue;
    picture.SetGraphic(&solid);
    ASSERT_NE(picture.Graphic(), &solid);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TSolidGraphic");
    solid.Colour = clLime;
    EXPECT_EQ(static_cast<TSolidGraphic*>(picture.Graphic())->Colour, clBlue);
    EXPECT_EQ(picture.Width(), 2);
    EXPECT_GE(changes, 1);

    // Asking for the bitmap can change the picture: a graphic of another class is replaced by an
    // empty TBitmap. Once the graphic is a bitmap, the same pointer comes back.
    TBitmap* bitmap = picture.Bitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_TRUE(bitmap->Empty()); // the other class was discarded
    bitmap->SetSize(3, 3);
    EXPECT_EQ(picture.Bitmap(), bitmap); // a bitmap is kept
    EXPECT_EQ(picture.Width(), 3);

    // A bitmap converted from another graphic has its pixels.
    TBitmap converted;
    converted.Assign(solid);
    EXPECT_EQ(converted.GetPixel(1, 0), clLime);

    picture.SetGraphic(nullptr);
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Width(), 0);
}

TEST(Picture, FailedLoadKeepsTheOldGraphicAndPassesTheException)
{
    // The table is shared by the whole class, so entries from other tests are removed first; the
    // test clears it again at the end.
    TPicture::ClearFileFormats();
    TPicture::RegisterFileFormat("bmp", "Bitmaps", GraphicClassOf<TBitmap>());
    TTempFolder folder;
    auto goodHolder = NewFilled(pf24bit, 3, 2, clRed);
    TBitmap& good = *goodHolder;
    good.SaveToFile(folder.File("good.bmp"));
    WriteTestFile(folder.File("bad.bmp"), {'B', 'M', 1, 2, 3});

    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TObject*) { ++changes; };
    picture.LoadFromFile(folder.File("good.bmp"));
    EXPECT_EQ(changes, 1);
    TGraphic* before = picture.Graphic();
    ASSERT_NE(before, nullptr);
    // Three ways to fail: damaged content, a file that cannot be opened and an extension without a
    // registered class. The pointer compared below shows that the old graphic is still in place
    // after them.
    EXPECT_THROW(picture.LoadFromFile(folder.File("bad.bmp")), EInvalidGraphic);
    EXPECT_THROW(picture.LoadFromFile(folder.File("missing.bmp")), EFOpenError);
    EXPECT_THROW(picture.LoadFromFile(folder.File("a.xyz")), EInvalidGraphic);
    EXPECT_EQ(picture.Graphic(), before);
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(changes, 1);
    TPicture::ClearFileFormats();
}
