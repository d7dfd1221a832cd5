#include "platform/services/ScanImageBuilder.h"

#include "platform/graphics/PixelBudget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TScanParameters Frame(TScanFrameFormat format, int width, int lines, int depth, int bytesPerLine, bool last = true)
{
    return {format, last, bytesPerLine, width, lines, depth};
}

// Sends one frame, in pieces of `piece` bytes so that lines are cut anywhere.
void Send(TScanImageBuilder& builder, const TScanParameters& p, const Bytes& data, size_t piece = 3)
{
    builder.BeginFrame(p);
    for (size_t at = 0; at < data.size(); at += piece)
        builder.Add(data.data() + at, std::min(piece, data.size() - at));
    builder.EndFrame();
}

// The picture's rows as text: "r,g,b r,g,b|..." for colour, "v v|..." for grey.
std::string Pixels(const TBitmap& b)
{
    std::string out;
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            if (x)
                out += ' ';
            if (b.PixelFormat() == pf24bit)
                out += std::to_string(row[3 * x + 2]) + "," + std::to_string(row[3 * x + 1]) + "," +
                       std::to_string(row[3 * x]);
            else
                out += std::to_string(row[x]);
        }
        out += '|';
    }
    return out;
}

Bytes Host16(std::initializer_list<uint16_t> samples)
{
    Bytes out(samples.size() * 2);
    size_t i = 0;
    for (uint16_t s : samples) {
        std::memcpy(out.data() + i, &s, 2);
        i += 2;
    }
    return out;
}

} // namespace

TEST(ScanImageBuilder, FramesOfEveryKindBecomeGreyOrColourPictures)
{
    struct Case {
        const char* Name;
        TScanParameters Parameters;
        Bytes Data;
        TPixelFormat Format;
        const char* Expected;
    };
    const Case cases[] = {
        {"grey 8, padded lines", Frame(TScanFrameFormat::Gray, 3, 2, 8, 4), {1, 2, 3, 99, 4, 5, 6, 99}, pf8bit,
         "1 2 3|4 5 6|"},
        // A set bit is black; 9 pixels straddle a byte.
        {"line-art", Frame(TScanFrameFormat::Gray, 9, 1, 1, 2), {0b10100000, 0b10000000}, pf8bit,
         "0 255 0 255 255 255 255 255 0|"},
        {"grey 16 keeps the high byte", Frame(TScanFrameFormat::Gray, 3, 1, 16, 6), Host16({0xFFFF, 0x80FF, 0x00FF}),
         pf8bit, "255 128 0|"},
        {"colour 8", Frame(TScanFrameFormat::RGB, 2, 1, 8, 6), {10, 20, 30, 40, 50, 60}, pf24bit, "10,20,30 40,50,60|"},
        {"colour 16", Frame(TScanFrameFormat::RGB, 1, 1, 16, 6), Host16({0x1234, 0xABCD, 0xFF00}), pf24bit,
         "18,171,255|"},
        // Colour bits are intensities: 3 pixels of 3 bits, red-green-blue, from the high bit.
        {"colour line-art", Frame(TScanFrameFormat::RGB, 3, 1, 1, 2), {0b10001111, 0b00000000}, pf24bit,
         "255,0,0 0,255,255 255,255,0|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (size_t piece : {size_t(1), size_t(5), c.Data.size()}) {
            TScanImageBuilder builder;
            Send(builder, c.Parameters, c.Data, piece);
            EXPECT_EQ(builder.ReceivedBytes(), int64_t(c.Data.size()));
            const auto bitmap = builder.TakeBitmap();
            EXPECT_EQ(bitmap->PixelFormat(), c.Format);
            EXPECT_EQ(Pixels(*bitmap), c.Expected);
            if (c.Format == pf8bit) {
                ASSERT_EQ(bitmap->PaletteSize(), 256);
                EXPECT_EQ(bitmap->GetPaletteEntry(128), PaletteEntry(128, 128, 128));
            }
        }
    }
}

TEST(ScanImageBuilder, ThreePassColourCombinesItsFramesWhateverTheirOrder)
{
    TScanImageBuilder builder;
    Send(builder, Frame(TScanFrameFormat::Blue, 2, 1, 8, 2, false), {3, 6});
    EXPECT_EQ(builder.ExpectedBytes(), 6) << "three frames of two bytes";
    Send(builder, Frame(TScanFrameFormat::Red, 2, 1, 8, 2, false), {1, 4});
    Send(builder, Frame(TScanFrameFormat::Green, 2, 1, 8, 2), {2, 5});
    EXPECT_EQ(Pixels(*builder.TakeBitmap()), "1,2,3 4,5,6|");
}

TEST(ScanImageBuilder, PictureHasTheCompleteLinesSent)
{
    // More lines than announced (and a hand scanner that announces none) keep them all; fewer give fewer;
    // a line cut short at the end is dropped.
    struct Case {
        int Announced;
        Bytes Data;
        const char* Expected;
    };
    const Case cases[] = {
        {1, {1, 2, 3, 4, 5, 6}, "1 2|3 4|5 6|"},
        {-1, {1, 2, 3, 4}, "1 2|3 4|"},
        {5, {1, 2, 3, 4, 5}, "1 2|3 4|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Announced);
        TScanImageBuilder builder;
        Send(builder, Frame(TScanFrameFormat::Gray, 2, c.Announced, 8, 2), c.Data);
        EXPECT_EQ(Pixels(*builder.TakeBitmap()), c.Expected);
    }
    // A short pass of a three-pass scan leaves its colour black where it sent nothing.
    TScanImageBuilder builder;
    Send(builder, Frame(TScanFrameFormat::Red, 1, 2, 8, 1, false), {9, 9});
    Send(builder, Frame(TScanFrameFormat::Green, 1, 2, 8, 1, false), {8});
    Send(builder, Frame(TScanFrameFormat::Blue, 1, 2, 8, 1), {7, 7});
    EXPECT_EQ(Pixels(*builder.TakeBitmap()), "9,8,7|9,0,7|");
}

TEST(ScanImageBuilder, ForgedOrInconsistentFramesAreRefusedBeforeAnyBuffer)
{
    struct Case {
        const char* Name;
        TScanParameters Parameters;
    };
    const Case scanErrors[] = {
        {"depth 4", Frame(TScanFrameFormat::Gray, 4, 1, 4, 2)},
        {"no width", Frame(TScanFrameFormat::Gray, 0, 1, 8, 1)},
        {"lines below -1", Frame(TScanFrameFormat::Gray, 1, -2, 8, 1)},
        {"line shorter than its pixels", Frame(TScanFrameFormat::RGB, 4, 1, 8, 11)},
        {"line buffer far past its pixels", Frame(TScanFrameFormat::Gray, 1, 1, 8, 1 << 30)},
    };
    for (const Case& c : scanErrors) {
        SCOPED_TRACE(c.Name);
        TScanImageBuilder builder;
        EXPECT_THROW(builder.BeginFrame(c.Parameters), EScanError);
    }
    // Over the pixel budget as announced, also by a hand scanner's width alone.
    {
        TScanImageBuilder builder;
        EXPECT_THROW(builder.BeginFrame(Frame(TScanFrameFormat::RGB, 60000, 60000, 8, 180000)), EOutOfMemory);
        // The refused frame left nothing behind.
        EXPECT_THROW(builder.BeginFrame(Frame(TScanFrameFormat::Gray, 1 << 29, -1, 1, 1 << 26)), EOutOfMemory);
    }
    // Frames that do not belong together: grey after colour, another width, two whole pictures.
    {
        TScanImageBuilder builder;
        Send(builder, Frame(TScanFrameFormat::Red, 2, 1, 8, 2, false), {1, 2});
        EXPECT_THROW(builder.BeginFrame(Frame(TScanFrameFormat::Gray, 2, 1, 8, 2)), EScanError);
        EXPECT_THROW(builder.BeginFrame(Frame(TScanFrameFormat::Green, 3, 1, 8, 3)), EScanError);
    }
    {
        TScanImageBuilder builder;
        Send(builder, Frame(TScanFrameFormat::RGB, 1, 1, 8, 3), {1, 2, 3});
        EXPECT_THROW(builder.BeginFrame(Frame(TScanFrameFormat::RGB, 1, 1, 8, 3)), EScanError);
    }
    // Nothing sent is no picture.
    TScanImageBuilder empty;
    Send(empty, Frame(TScanFrameFormat::Gray, 4, 3, 8, 4), {1, 2, 3});
    EXPECT_THROW(empty.TakeBitmap(), EScanError);
}
