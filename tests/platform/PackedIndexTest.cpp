#include "platform/graphics/ByteOrder.h"
#include "platform/graphics/PackedIndex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pixel x of a row read bit by bit, the leftmost pixel in the most significant bits.
unsigned BitByBit(const std::vector<uint8_t>& row, size_t x, int bits)
{
    unsigned v = 0;
    for (int b = 0; b < bits; ++b) {
        const size_t bit = x * size_t(bits) + size_t(b);
        v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return v;
}

} // namespace

TEST(PackedIndex, ReadsAndWritesEveryDepthLikeTheBitOrder)
{
    // 0xB4 0x2D = 1011 0100 0010 1101.
    const std::vector<uint8_t> row = {0xB4, 0x2D};
    struct TCase {
        int bits;
        size_t x;
        unsigned expected;
    } const cases[] = {
        {1, 0, 1}, {1, 1, 0}, {1, 7, 0}, {1, 8, 0}, {1, 15, 1}, {2, 0, 2}, {2, 1, 3}, {2, 3, 0},
        {2, 4, 0}, {2, 7, 1}, {4, 0, 11}, {4, 1, 4}, {4, 2, 2}, {4, 3, 13}, {8, 1, 0x2D},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PackedIndexAt(row.data(), c.x, c.bits), c.expected) << c.bits << " bits, pixel " << c.x;

    // Writing every pixel of a 13-pixel row, over ones and over zeros, leaves exactly the values
    // written and keeps the padding of the last byte.
    for (const int bits : {1, 2, 4, 8}) {
        const size_t width = 13;
        const unsigned mask = (1u << bits) - 1;
        for (const uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
            std::vector<uint8_t> put((width * size_t(bits) + 7) / 8 + 1, fill);
            std::vector<uint8_t> ored(put.size(), 0);
            for (size_t x = 0; x < width; ++x) {
                const unsigned v = unsigned(x * 7 + 3) & mask;
                PutPackedIndex(put.data(), x, bits, v | ~mask); // bits above the depth are dropped
                if (bits == 1)
                    OrPackedIndex<1>(ored.data(), x, v);
                else if (bits == 2)
                    OrPackedIndex<2>(ored.data(), x, v);
                else if (bits == 4)
                    OrPackedIndex<4>(ored.data(), x, v);
                else
                    OrPackedIndex<8>(ored.data(), x, v);
            }
            for (size_t x = 0; x < width; ++x) {
                EXPECT_EQ(BitByBit(put, x, bits), unsigned(x * 7 + 3) & mask) << bits << " bits, pixel " << x;
                EXPECT_EQ(BitByBit(ored, x, bits), unsigned(x * 7 + 3) & mask) << bits << " bits, pixel " << x;
            }
            for (size_t x = width; x < put.size() * 8 / size_t(bits); ++x)
                EXPECT_EQ(BitByBit(put, x, bits), fill & mask) << bits << " bits, padding pixel " << x;
        }
    }
}

TEST(PackedIndex, TwoBitRowsWidenToWholeNibbleBytes)
{
    // 2-bit pixels 3 0 1 2 | 1 — five pixels, the last alone in its byte.
    const uint8_t src[2] = {0xC6, 0x7F};
    uint8_t dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    TwoBitToNibbles(src, 5, dst);
    EXPECT_EQ(dst[0], 0x30);
    EXPECT_EQ(dst[1], 0x12);
    EXPECT_EQ(dst[2], 0x10); // the missing sixth pixel is 0
    EXPECT_EQ(dst[3], 0xEE); // nothing past the row
}

TEST(ByteOrder, LoadsAndStoresBothOrders)
{
    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0xF8};
    EXPECT_EQ(LoadU16LE(bytes), 0x3412);
    EXPECT_EQ(LoadU16BE(bytes), 0x1234);
    EXPECT_EQ(LoadU32LE(bytes), 0xF8563412u);
    EXPECT_EQ(LoadU32BE(bytes), 0x123456F8u);
    uint8_t out[4] = {};
    StoreU32LE(out, 0xF8563412u);
    EXPECT_EQ(LoadU32BE(out), 0x123456F8u);
    StoreU32BE(out, 0xF8563412u);
    EXPECT_EQ(LoadU32LE(out), 0x123456F8u);
    StoreU16LE(out, 0xBEEF);
    EXPECT_EQ(out[0], 0xEF);
    EXPECT_EQ(out[1], 0xBE);
}
