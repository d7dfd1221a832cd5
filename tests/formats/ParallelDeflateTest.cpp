/*
 * Checks that the parallel deflater's blocks form one zlib stream: the output must inflate to the
 * input, cost little more than a one-stream deflate, and equal it byte for byte with one block or
 * one thread. Deflate feeds the deflater in pieces and gathers its output; Compress makes the
 * reference with zlib alone. Both work at level 7 as long as gLevel holds that value, which the
 * last test changes and puts back.
 */
#include "formats/ParallelDeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

int gLevel = 7;

// Half noise, half repeats: blocks that compress and blocks that do not, with matches across blocks.
std::vector<uint8_t> Sample(size_t size)
{
    std::vector<uint8_t> data(size);
    std::mt19937 rng(7);
    // Stretches of 5000 are short enough that a 32768-byte block holds both kinds: bytes 0 to 4999
    // repeat every 251, 5000 to 9999 are noise.
    for (size_t i = 0; i < size; ++i)
        data[i] = (i / 5000) % 2 ? uint8_t(rng()) : uint8_t(i % 251);
    return data;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, unsigned threads, size_t block, size_t piece)
{
    std::vector<uint8_t> out;
    TParallelDeflate deflater(gLevel, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }, threads, block);
    // Empty input never enters the loop, so Finish alone has to make a valid stream.
    for (size_t at = 0; at < data.size(); at += piece)
        deflater.Write(data.data() + at, std::min(piece, data.size() - at));
    deflater.Finish();
    return out;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(compressBound(uLong(data.size())));
    uLongf size = uLongf(out.size());
    EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), 7), Z_OK);
    out.resize(size);
    return out;
}

} // namespace

TEST(ParallelDeflate, BlocksJoinIntoOneStreamThatInflatesToTheInput)
{
    struct Row {
        size_t Size;
        unsigned Threads;
        size_t Block;
        size_t Piece;
    };
    const Row rows[] = {
        {0, 4, 32768, 1000},         // nothing at all
        {1, 4, 32768, 1},            // one byte
        {32768, 4, 32768, 32768},    // exactly one block: submitted whole, then an empty last one
        {200000, 4, 32768, 7777},    // many blocks, pieces across their borders
        {200000, 1, 32768, 7777},    // one core: one stream
        {1000000, 15, 65536, 100000} // more workers than blocks in flight
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> data = Sample(row.Size);
        const std::vector<uint8_t> packed = Deflate(data, row.Threads, row.Block, row.Piece);
        // The spare byte keeps the buffer from being empty for size 0 and lets a result one byte
        // too long show up in the comparison.
        std::vector<uint8_t> back(data.size() + 1);
        uLongf backSize = uLongf(back.size());
        ASSERT_EQ(uncompress(back.data(), &backSize, packed.data(), uLong(packed.size())), Z_OK) << row.Size;
        back.resize(backSize);
        EXPECT_EQ(back, data) << row.Size << " " << row.Threads;
        // The dictionaries keep the price of cutting small.
        const std::vector<uint8_t> plain = Compress(data);
        // The flat 16 bytes matter for tiny inputs, where 1 % is less than one byte.
        EXPECT_LE(double(packed.size()), double(plain.size()) * 1.01 + 16) << row.Size;
    }
}

TEST(ParallelDeflate, OneBlockOrOneCoreGivesPlainZlibBytes)
{
    const std::vector<uint8_t> small = Sample(30000);
    EXPECT_EQ(Deflate(small, 8, 65536, 999), Compress(small));
    const std::vector<uint8_t> large = Sample(300000);
    EXPECT_EQ(Deflate(large, 1, 65536, 4096), Compress(large));
}

TEST(ParallelDeflate, RefusedLevelRaises)
{
    const std::vector<uint8_t> data = Sample(100000);
    // zlib takes levels -1 to 9, so 42 is refused; with four threads the failure still has to
    // reach the caller as TFailure.
    gLevel = 42;
    for (unsigned threads : {1u, 4u}) {
        try {
            Deflate(data, threads, 32768, 100000);
            ADD_FAILURE() << "no failure with " << threads << " threads";
        } catch (const TParallelDeflate::TFailure& failure) {
            EXPECT_EQ(failure.Code, Z_STREAM_ERROR);
        }
    }
    gLevel = 7;
}
