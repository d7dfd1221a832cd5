// LZW decoding and encoding of GIF image data.
#include "gif/GIFCoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> Encode(TGIFEncoder&& encoder, int bits, int colors, const std::vector<uint8_t>& pixels,
                            int width, int height, bool interlaced = false)
{
    TMemoryStream stream;
    encoder.EncodeFrame(stream, bits, colors, pixels.empty() ? nullptr : pixels.data(), interlaced, height, width);
    return stream.TakeData();
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& data, int width, int height, bool interlaced = false,
                            size_t* consumed = nullptr, uint8_t fill = 0xEE)
{
    std::vector<uint8_t> pixels(size_t(width) * height, fill);
    TGIFSource source(data.data(), data.size());
    DecodeImageData(source, pixels.data(), width, height, interlaced, fill, nullptr);
    if (consumed)
        *consumed = source.Position();
    return pixels;
}

// Walks a code stream the way any GIF decoder does and lists the codes with their widths.
struct TCode {
    int Code;
    int Width;
};
std::vector<TCode> ParseCodes(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> bytes;
    size_t pos = 1;
    while (pos < data.size() && data[pos] != 0) {
        const size_t n = data[pos];
        bytes.insert(bytes.end(), data.begin() + long(pos) + 1, data.begin() + long(pos + 1 + n));
        pos += n + 1;
    }
    const int minCode = data[0];
    const int clear = 1 << minCode;
    int width = minCode + 1, next = clear + 2;
    bool first = true;
    std::vector<TCode> codes;
    size_t bit = 0;
    while (bit + size_t(width) <= bytes.size() * 8) {
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit)
            code |= ((bytes[bit / 8] >> (bit % 8)) & 1) << i;
        codes.push_back({code, width});
        if (code == clear) {
            width = minCode + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        if (code == clear + 1)
            break;
        if (!first && next < 4096) {
            ++next;
            if (next == (1 << width) && width < 12)
                ++width;
        }
        first = false;
    }
    return codes;
}

// Packs codes the way a decoder reads them (least significant bit first, the width growing as the
// table fills, never past 12 bits) into sub-blocks after the minimum code size.
std::vector<uint8_t> PackCodes(int minCode, const std::vector<int>& codes)
{
    const int clear = 1 << minCode;
    int width = minCode + 1, next = clear + 2;
    bool first = true;
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int held = 0;
    for (int code : codes) {
        bits |= uint32_t(code) << held;
        held += width;
        while (held >= 8) {
            bytes.push_back(uint8_t(bits));
            bits >>= 8;
            held -= 8;
        }
        if (code == clear) {
            width = minCode + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        if (!first && next < 4096) {
            ++next;
            if (next == (1 << width) && width < 12)
                ++width;
        }
        first = false;
    }
    if (held > 0)
        bytes.push_back(uint8_t(bits));
    std::vector<uint8_t> data{uint8_t(minCode)};
    for (size_t at = 0; at < bytes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - at);
        data.push_back(uint8_t(n));
        data.insert(data.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
    }
    data.push_back(0);
    return data;
}

std::vector<uint8_t> RandomPixels(int count, int colors, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(static_cast<size_t>(count));
    for (auto& v : p)
        v = uint8_t(rng() % unsigned(colors));
    return p;
}

} // namespace

TEST(GIFLZWEncoder, OnePixelFrameHasExactBytes)
{
    // Minimum code size 2, then clear (4), the pixel, end (5) at width 3 in one sub-block, then 0.
    const std::vector<uint8_t> expected{0x02, 0x02, 0x44, 0x01, 0x00};
    EXPECT_EQ(Encode(TLZWEncoder(), 1, 2, {0}, 1, 1), expected);
    // Two colours still use a minimum code size of 2.
    EXPECT_EQ(Encode(TLZWEncoder(), 1, 2, {1}, 1, 1)[0], 2);
}

TEST(GIFLZWEncoder, InterlacedFramesKeepEveryRowInPassOrder)
{
    struct TCase {
        int Height;
        std::vector<int> Order;
    };
    const TCase cases[] = {{1, {0}}, {2, {0, 1}}, {3, {0, 2, 1}}, {4, {0, 2, 1, 3}}, {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}}};
    for (const TCase& c : cases) {
        const int width = 3;
        std::vector<uint8_t> pixels;
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(uint8_t(y));
        for (bool rle : {false, true}) {
            const std::vector<uint8_t> data = rle ? Encode(TRLEEncoder(), 4, 16, pixels, width, c.Height, true)
                                                  : Encode(TLZWEncoder(), 4, 16, pixels, width, c.Height, true);
            EXPECT_EQ(Decode(data, width, c.Height, true), pixels) << "height " << c.Height << " rle " << rle;
            const std::vector<uint8_t> stored = Decode(data, width, c.Height, false);
            for (int i = 0; i < c.Height; ++i)
                EXPECT_EQ(stored[size_t(i) * width], c.Order[size_t(i)]) << "height " << c.Height << " row " << i;
        }
    }
}

TEST(GIFLZWEncoder, FullTableEmitsClearAndRestartsAtInitialWidth)
{
    const int width = 200, height = 200;
    const std::vector<uint8_t> pixels = RandomPixels(width * height, 256, 7);
    const std::vector<uint8_t> data = Encode(TLZWEncoder(), 8, 256, pixels, width, height);
    const std::vector<TCode> codes = ParseCodes(data);
    int clears = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_LE(codes[i].Width, 12);
        if (codes[i].Code == 256) {
            ++clears;
            if (i > 0) {
                EXPECT_EQ(codes[i].Width, 12) << "a clear in the middle comes when the table is full";
            }
            if (i + 1 < codes.size()) {
                EXPECT_EQ(codes[i + 1].Width, 9);
            }
        }
    }
    EXPECT_GT(clears, 2);
    EXPECT_EQ(codes.back().Code, 257);
    EXPECT_EQ(Decode(data, width, height), pixels);
}

TEST(GIFLZWEncoder, RoundTripsAcrossSizesAndDepths)
{
    struct TCase {
        int Width, Height, Bits;
    };
    const TCase cases[] = {{1, 1, 1}, {7, 3, 2}, {9, 5, 3}, {17, 7, 4}, {64, 64, 8}, {300, 41, 5}, {1000, 3, 8}};
    unsigned seed = 1;
    for (const TCase& c : cases) {
        const int colors = 1 << c.Bits;
        // Runs and noise, so that both short and long strings occur.
        std::vector<uint8_t> pixels = RandomPixels(c.Width * c.Height, colors, seed++);
        for (size_t i = 0; i < pixels.size() / 2; ++i)
            pixels[i] = uint8_t((i / 37) % unsigned(colors));
        for (bool rle : {false, true}) {
            const auto data = rle ? Encode(TRLEEncoder(), c.Bits, colors, pixels, c.Width, c.Height)
                                  : Encode(TLZWEncoder(), c.Bits, colors, pixels, c.Width, c.Height);
            size_t consumed = 0;
            EXPECT_EQ(Decode(data, c.Width, c.Height, false, &consumed), pixels)
                << c.Width << "x" << c.Height << " bits " << c.Bits << " rle " << rle;
            EXPECT_EQ(consumed, data.size());
            // Sub-blocks hold 1 to 255 bytes.
            for (size_t pos = 1; data[pos] != 0; pos += data[pos] + 1u)
                EXPECT_LE(data[pos], 255);
        }
    }
}

// The code stream of frames long enough to fill the dictionary many times over, plain and interlaced,
// stays the one the encoder has always written (its length and an FNV-1a hash of its bytes).
TEST(GIFLZWEncoder, KeepsItsBytesAcrossManyClears)
{
    struct TCase {
        int Width, Height, Bits;
        bool Interlaced;
        size_t Size;
        uint32_t Hash;
        bool Noise = false;
    };
    const TCase cases[] = {{640, 480, 8, false, 167925, 0xE378BC16},
                           {333, 517, 4, true, 65506, 0x626D981B},
                           {1024, 200, 2, false, 58063, 0x1314CAB8},
                           // Noise: strings of one or two pixels, a full dictionary every few rows.
                           {509, 301, 8, false, 207052, 0x965DA525, true}};
    for (const TCase& c : cases) {
        const int colors = 1 << c.Bits;
        // Strings of every length: a dithered-looking ramp with a little noise.
        std::vector<uint8_t> pixels(size_t(c.Width) * c.Height);
        std::mt19937 rng(7);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = c.Noise ? uint8_t(rng() % 200)
                                    : uint8_t((i % size_t(c.Width) / 9 + i / size_t(c.Width) / 5 + rng() % 3) %
                                              unsigned(colors));
        const auto data = Encode(TLZWEncoder(), c.Bits, colors, pixels, c.Width, c.Height, c.Interlaced);
        uint32_t hash = 2166136261u;
        for (uint8_t b : data)
            hash = (hash ^ b) * 16777619u;
        EXPECT_EQ(data.size(), c.Size) << c.Width << "x" << c.Height;
        EXPECT_EQ(hash, c.Hash) << c.Width << "x" << c.Height;
    }
}

TEST(GIFLZWEncoder, RejectsPixelsOutsideTheTable)
{
    try {
        Encode(TLZWEncoder(), 2, 3, {0, 1, 3}, 3, 1);
        FAIL() << "expected an error";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color not in color table");
    }
}

TEST(GIFLZWDecoder, DamagedDataEndsTheFrameAndKeepsTheFill)
{
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Data;
        std::vector<uint8_t> Expected;
        size_t Consumed;
        int Width = 2, Height = 2;
    };
    // An encoder that delays its clear: literals fill the table up to code 4095, which is then used
    // once before the end code; its string is the last two literals.
    std::vector<int> fullCodes{4};
    std::vector<uint8_t> fullPixels;
    for (int i = 0; i < 4091; ++i) {
        fullCodes.push_back(i % 3);
        fullPixels.push_back(uint8_t(i % 3));
    }
    fullCodes.push_back(4095);
    fullPixels.push_back(uint8_t(4089 % 3));
    fullPixels.push_back(uint8_t(4090 % 3));
    fullCodes.push_back(5);
    const std::vector<uint8_t> fullTable = PackCodes(2, fullCodes);
    const TCase cases[] = {
        {"code 4095 defined, then used before a clear", fullTable, fullPixels, fullTable.size(), int(fullPixels.size()),
         1},
        // No clear code at the start: a clear is implied.
        {"implied clear", {0x02, 0x02, 0x48, 0x01, 0x00}, {0, 1, 0xEE, 0xEE}, 5},
        // Zero-length image data.
        {"no data", {0x02, 0x00}, {0xEE, 0xEE, 0xEE, 0xEE}, 2},
        // A stream that ends inside the data.
        {"truncated", {0x02, 0x05, 0x44}, {0, 0xEE, 0xEE, 0xEE}, 3},
        // Code sizes that 12-bit tables cannot hold.
        {"code size 12", {0x0C, 0x02, 0xFF, 0xFF, 0x00}, {0xEE, 0xEE, 0xEE, 0xEE}, 5},
        {"code size 0", {0x00, 0x01, 0xFF, 0x00}, {0xEE, 0xEE, 0xEE, 0xEE}, 4},
    };
    for (const TCase& c : cases) {
        size_t consumed = 0;
        EXPECT_EQ(Decode(c.Data, c.Width, c.Height, false, &consumed), c.Expected) << c.Name;
        EXPECT_EQ(consumed, c.Consumed) << c.Name;
    }
}

TEST(GIFLZWDecoder, SkipsExtraPixelsUpToTheTerminator)
{
    // Data for 64 pixels read as a 2 x 2 frame: the rest is skipped so that the next block is found.
    const std::vector<uint8_t> pixels = RandomPixels(64, 4, 5);
    std::vector<uint8_t> data = Encode(TLZWEncoder(), 2, 4, pixels, 8, 8);
    const size_t size = data.size();
    data.push_back(0x3B);
    size_t consumed = 0;
    EXPECT_EQ(Decode(data, 2, 2, false, &consumed), std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4));
    EXPECT_EQ(consumed, size);
}

TEST(GIFLZWDecoder, HostileCodeStreamsNeverLeaveTheTables)
{
    // Random code streams of every code size: no crash, no hang, the buffer is never overrun.
    std::mt19937 rng(3);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> data{uint8_t(1 + round % 11)};
        const int blocks = 1 + int(rng() % 8);
        for (int b = 0; b < blocks; ++b) {
            const int n = 1 + int(rng() % 255);
            data.push_back(uint8_t(n));
            for (int i = 0; i < n; ++i)
                data.push_back(uint8_t(rng()));
        }
        data.push_back(0);
        try {
            Decode(data, 61, 37, round % 2 == 1);
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), "Circular decoder table entry");
        }
    }
}

TEST(GIFLZWDecoder, CodesNamingNoEntryAndShortStreams)
{
    // Minimum code size 2: clear 4, end 5, first free entry 6; codes of 3 bits until entry 7 exists.
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Data;
        std::vector<uint8_t> Expected; // a 3 x 2 frame, 0xEE where the data does not reach
        std::string Warnings;
        std::string Error;
    };
    const uint8_t F = 0xEE;
    const TCase cases[] = {
        {"a code above the free code: the old string and its first byte", PackCodes(2, {4, 1, 7, 5}),
         {1, 1, 1, F, F, F}, "", ""},
        {"then an entry made from that code, read as it stands", PackCodes(2, {4, 1, 7, 6, 5}),
         {1, 1, 1, 1, 1, F}, "", ""},
        {"that entry used: it is its own prefix", PackCodes(2, {4, 1, 7, 6, 7, 5}), {}, "",
         "Circular decoder table entry"},
        {"a clear after such a code", PackCodes(2, {4, 1, 7, 4, 2, 6, 5}), {1, 1, 1, 2, 2, 2}, "", ""},
        {"an entry code first after the clear", PackCodes(2, {4, 6, 5}), {6, F, F, F, F, F}, "", ""},
        {"codes ending on a byte boundary without an end code", PackCodes(2, {4, 1, 1, 1, 1}),
         {1, 1, 1, 1, F, F}, "Decoder bit buffer under-run;", ""},
        {"a sub-block longer than the data", {0x02, 0x05, 0x44}, {0, F, F, F, F, F}, "Premature end of data;", ""},
    };
    for (const TCase& c : cases) {
        std::vector<uint8_t> pixels(6, F);
        std::string warnings;
        TGIFSource source(c.Data.data(), c.Data.size());
        try {
            DecodeImageData(source, pixels.data(), 3, 2, false, F,
                            [&](const std::string& message) { warnings += message + ";"; });
            EXPECT_EQ(c.Error, "") << c.Name;
            EXPECT_EQ(pixels, c.Expected) << c.Name;
            EXPECT_EQ(source.Position(), c.Data.size()) << c.Name;
        } catch (const GIFException& e) {
            EXPECT_EQ(e.what(), c.Error) << c.Name;
        }
        EXPECT_EQ(warnings, c.Warnings) << c.Name;
    }
}
