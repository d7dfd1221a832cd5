/*
 * Runs each decoder on packed bytes and compares the output, the bytes read and the movement of
 * the source pointer with what is expected. RunDecoder is the common path and surrounds every call
 * with an overrun check. The LZW input comes from EncodeLZW or from codes written one by one
 * through TBitWriter, while the run-length input is spelled out as bytes. Wrong LZW codes must
 * raise an exception, but input that ends early just gives shorter output.
 */
#include "formats/Decoders.h"
#include "platform/graphics/Exceptions.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct TResult {
    Bytes output;        // the bytes the decoder reported as written
    int read = 0;        // BytesRead()
    ptrdiff_t moved = 0; // how far the caller's source pointer moved
};

// Runs a decoder over `input` with a destination of `room` bytes followed by guard bytes, and checks
// that nothing was written past the room.
TResult RunDecoder(TDecoder& decoder, const Bytes& input, int room, int packedSize = -1)
{
    constexpr uint8_t kGuard = 0xCD;
    Bytes dest(static_cast<size_t>(room) + 64, kGuard);
    const uint8_t* source = input.data();
    decoder.Decode(source, dest.data(), packedSize < 0 ? static_cast<int>(input.size()) : packedSize, room);
    // The 64 bytes after the room still hold the fill value unless the decoder ran over its limit.
    for (size_t i = static_cast<size_t>(room); i < dest.size(); ++i)
        EXPECT_EQ(dest[i], kGuard) << "written past the room at " << i;
    TResult r;
    EXPECT_LE(decoder.BytesWritten(), room);
    r.output.assign(dest.begin(), dest.begin() + decoder.BytesWritten());
    r.read = decoder.BytesRead();
    r.moved = source - input.data();
    return r;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Packs codes of varying widths, most or least significant bit first.
class TBitWriter {
public:
    explicit TBitWriter(bool msbFirst) : FMsb(msbFirst) {}
    // The code must fit in its width, as it is merged without masking. Most significant bit first,
    // 256 and 97 at 9 bits each give 0x80, 0x18 and two held bits; least significant first, 4, 1
    // and 6 at 3 bits give 0x8C and one held bit.
    void Put(int code, int width)
    {
        if (FMsb) {
            // Bits already written stay above the held ones; the cast to a byte drops them.
            FBits = (FBits << width) | static_cast<uint64_t>(code);
            FHeld += width;
            while (FHeld >= 8) {
                FOut.push_back(static_cast<uint8_t>(FBits >> (FHeld - 8)));
                FHeld -= 8;
            }
        } else {
            FBits |= static_cast<uint64_t>(code) << FHeld;
            FHeld += width;
            while (FHeld >= 8) {
                FOut.push_back(static_cast<uint8_t>(FBits));
                FBits >>= 8;
                FHeld -= 8;
            }
        }
    }
    // Pads the last byte with zeros, above or below the held bits according to the bit order. It
    // must be the last call, since the held bits are not cleared from FBits.
    Bytes Finish()
    {
        if (FHeld > 0)
            FOut.push_back(static_cast<uint8_t>(FMsb ? FBits << (8 - FHeld) : FBits));
        FHeld = 0;
        return FOut;
    }

private:
    bool FMsb;
    uint64_t FBits = 0;
    int FHeld = 0;
    Bytes FOut;
};

// The encoder's table runs one entry ahead of the decoder's, so its width grows when its next code
// passes what the decoder can read: one code early for TIFF.
bool Grows(int next, int width, bool tiff)
{
    // At 9 bits TIFF grows when next reaches 512, GIF only at 513. Neither goes beyond 12 bits.
    return width < 12 && (tiff ? next >= (1 << width) : next > (1 << width));
}

// A plain LZW encoder for the tests: TIFF flavour (MSB first, width grows one code early, clear before
// the table passes 4094) or GIF flavour (LSB first, clear when the table is full).
Bytes EncodeLZW(const Bytes& data, bool tiff, int initialCodeSize = 8, bool leadingClear = true)
{
    // The end code is clear + 1 and the first free code clear + 2, so a GIF code size of 2 gives
    // 4, 5 and 6 with codes of 3 bits at the start.
    const int clear = tiff ? 256 : 1 << initialCodeSize;
    const int start = tiff ? 9 : initialCodeSize + 1;
    TBitWriter w(tiff);
    // Maps a known string's code and one more byte to the code of the longer string, so strings
    // are never stored in full.
    std::map<std::pair<int, int>, int> table;
    int width = start;
    int next = clear + 2;
    if (leadingClear)
        w.Put(clear, width);
    // The code of the longest string matched so far; -1 until the first byte arrives.
    int prefix = -1;
    for (uint8_t b : data) {
        if (prefix < 0) {
            prefix = b;
            continue;
        }
        auto it = table.find({prefix, b});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        w.Put(prefix, width);
        table[{prefix, b}] = next++;
        // The width grows only after the code is written, because that code was still read at the
        // old width.
        if (Grows(next, width, tiff))
            ++width;
        if (next >= (tiff ? 4094 : 4096)) {
            // The clear code goes out at the width reached so far, and only then does the encoder
            // return to the starting width. The byte in hand begins the next string and is not
            // lost.
            w.Put(clear, width);
            table.clear();
            width = start;
            next = clear + 2;
        }
        prefix = b;
    }
    if (prefix >= 0)
        w.Put(prefix, width);
    // The decoder may have grown its width after this last code.
    if (prefix >= 0 && next < 4096) {
        // No entry is stored here; next only counts on as after any other code. If it goes from
        // 511 to 512 in a TIFF stream, the end code must already have 10 bits.
        ++next;
        if (Grows(next, width, tiff))
            ++width;
    }
    w.Put(clear + 1, width);
    return w.Finish();
}

Bytes Samples()
{
    // The seed is fixed, so each run sees the same data: mostly 'x' with other bytes strewn in,
    // which yields both long and short strings.
    std::mt19937 rng(7);
    Bytes noise(20000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(rng() % 5 == 0 ? rng() : 'x');
    return noise;
}

} // namespace

TEST(TIFFLZW, RoundTripsThroughFullTables)
{
    std::mt19937 rng(1);
    Bytes random(30000);
    for (auto& b : random)
        b = static_cast<uint8_t>(rng());
    // The repetitive inputs produce codes that the decoder has not yet finished defining. The
    // random bytes seldom match a known string, so they fill the table and force clears several
    // times.
    for (const Bytes& data : {Str("a"), Str("abababababababab"), Bytes(5000, 0), Samples(), random}) {
        TTIFFLZW lzw;
        const Bytes packed = EncodeLZW(data, true);
        const TResult r = RunDecoder(lzw, packed, static_cast<int>(data.size()));
        EXPECT_EQ(r.output, data) << data.size();
        EXPECT_EQ(r.moved, 0);
    }
}

TEST(TIFFLZW, HandMadeCodes)
{
    struct Case {
        const char* name;
        std::vector<int> codes;
        std::string expected;
        bool invalid = false;
    };
    // The free code may be used at once and means the previous string plus its first byte: after
    // 'a', 258 is "aa" and the output "aaa". With no previous string, or one code higher, there is
    // nothing it could stand for. So few codes are written that 9 bits suffice throughout.
    const Case cases[] = {
        {"starts without a clear code", {'a', 'b', 258, 257}, "abab"},
        {"code equal to the free code", {256, 'a', 258, 257}, "aaa"},
        {"code one above the free code", {256, 'a', 259, 257}, "", true},
        {"entry code as first code after clear", {256, 258, 257}, "", true},
        {"stops at the end code", {256, 'a', 257, 'b', 'c'}, "a"},
    };
    for (const Case& c : cases) {
        TBitWriter w(true);
        for (int code : c.codes)
            w.Put(code, 9);
        const Bytes packed = w.Finish();
        TTIFFLZW lzw;
        if (c.invalid) {
            try {
                RunDecoder(lzw, packed, 64);
                ADD_FAILURE() << c.name;
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "TIF LZW: invalid opcode.") << c.name;
            }
            continue;
        }
        EXPECT_EQ(RunDecoder(lzw, packed, 64).output, Str(c.expected)) << c.name;
    }
}

TEST(TIFFLZW, ClearCodeCase)
{
    // "clear in the middle": after the clear, 258 is the free code again and means "cc".
    TBitWriter w(true);
    // If the table outlived the clear, 258 would still be "ab" and the output would be "abcab".
    for (int code : {int('a'), int('b'), 256, int('c'), 258, 257})
        w.Put(code, 9);
    TTIFFLZW lzw;
    EXPECT_EQ(RunDecoder(lzw, w.Finish(), 64).output, Str("abccc"));
}

TEST(TIFFLZW, CutsAtTheRoomAndThePackedSize)
{
    const Bytes data = Samples();
    const Bytes packed = EncodeLZW(data, true);
    for (int room : {0, 1, 2, 7, 100, 4097}) {
        TTIFFLZW lzw;
        const TResult r = RunDecoder(lzw, packed, room);
        EXPECT_EQ(r.output, Bytes(data.begin(), data.begin() + room)) << room;
    }
    // Fewer source bytes than the data: the output is a prefix, and nothing past packedSize is read.
    for (int packedSize : {0, 1, 2, 50, static_cast<int>(packed.size()) / 2}) {
        // The input is copied to a buffer of exactly packedSize bytes. How much comes out is not
        // fixed, only that it is the beginning of the data.
        TTIFFLZW lzw;
        const Bytes cut(packed.begin(), packed.begin() + packedSize);
        const TResult r = RunDecoder(lzw, cut, static_cast<int>(data.size()));
        EXPECT_LE(r.read, packedSize);
        EXPECT_EQ(r.output, Bytes(data.begin(), data.begin() + static_cast<long>(r.output.size())));
    }
}

TEST(GIFLZW, RoundTripsAndEdgeCases)
{
    for (int codeSize : {2, 4, 8}) {
        Bytes data = Samples();
        // Bytes must stay below the clear code, 1 << codeSize, or they would be taken for control
        // codes.
        for (auto& b : data)
            b = static_cast<uint8_t>(b % (1 << codeSize));
        TGIFLZW lzw;
        lzw.InitialCodeSize = static_cast<uint8_t>(codeSize);
        const Bytes packed = EncodeLZW(data, false, codeSize);
        EXPECT_EQ(RunDecoder(lzw, packed, static_cast<int>(data.size())).output, data) << codeSize;
        // Cut in the middle of a string.
        EXPECT_EQ(RunDecoder(lzw, packed, 333).output, Bytes(data.begin(), data.begin() + 333));
    }
    {
        // Stops at its end code; code 4 is clear and 5 the end for a code size of 2.
        TBitWriter w(false);
        // 6 is the free code after the clear and means 1, 1, so three ones come out; the codes
        // after the end code 5 must have no effect.
        for (int code : {4, 1, 6, 5, 2, 3})
            w.Put(code, 3);
        TGIFLZW lzw;
        lzw.InitialCodeSize = 2;
        EXPECT_EQ(RunDecoder(lzw, w.Finish(), 16).output, (Bytes{1, 1, 1}));
    }
    {
        TBitWriter w(false);
        // Only 6 is free after the first code, so 7 names a string that cannot exist yet.
        for (int code : {4, 1, 7})
            w.Put(code, 3);
        TGIFLZW lzw;
        lzw.InitialCodeSize = 2;
        try {
            RunDecoder(lzw, w.Finish(), 16);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "GIF LZW: invalid opcode.");
        }
    }
    // Code sizes outside the usable range are refused: 12 would already start with codes of 13
    // bits, over the 12-bit limit of GIF.
    for (int bad : {0, 12, 200}) {
        TGIFLZW lzw;
        lzw.InitialCodeSize = static_cast<uint8_t>(bad);
        EXPECT_THROW(RunDecoder(lzw, Bytes{0, 0}, 4), Exception) << bad;
    }
}

TEST(GIFLZW, FullTableIsKeptUntilClear)
{
    // An encoder that never clears: after 4096 entries the table stays as it is, so codes defined
    // before it filled keep their strings.
    std::mt19937 rng(3);
    Bytes data(60000);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng() % 16);
    TBitWriter w(false);
    std::map<std::pair<int, int>, int> table;
    // The values are below 16, but the code size is 8, so the clear code is still 256 and the
    // first free code 258.
    int width = 9, next = 258, prefix = -1;
    w.Put(256, 9);
    for (uint8_t b : data) {
        if (prefix < 0) {
            prefix = b;
            continue;
        }
        auto it = table.find({prefix, b});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        w.Put(prefix, width);
        // Once 4096 is reached neither the table nor the width changes, so codes stay at 12 bits
        // and the decoder must not add entries or widen either. For the same reason the end code
        // needs no extra growth step here.
        if (next < 4096) {
            table[{prefix, b}] = next++;
            if (Grows(next, width, false))
                ++width;
        }
        prefix = b;
    }
    w.Put(prefix, width);
    w.Put(257, width);
    TGIFLZW lzw;
    lzw.InitialCodeSize = 8;
    EXPECT_EQ(RunDecoder(lzw, w.Finish(), static_cast<int>(data.size())).output, data);
}

TEST(RunLengthDecoders, Cases)
{
    struct Case {
        const char* name;
        TDecoder* decoder;
        Bytes input;
        int room;
        Bytes expected;
        int packedSize = -1; // -1: the whole input
        int read = -1;       // expected BytesRead(), -1: not checked
    };
    TPackbitsRLE packbits;
    TPCXRLE pcx;
    TSGIRLE sgi8;
    TSGIRLE sgi16;
    sgi16.SampleSize = 2;
    TRLADecoder rla;
    // The count bytes differ by format. In packbits 0xFE is -2 and repeats a byte 3 times; in RLA
    // the same byte copies 2 bytes, and 0x02 repeats 3 times. PCX takes the low 6 bits, so 0xC3
    // repeats 3 times. SGI copies when bit 7 is set, 0x82 copying 2 samples. With 16-bit SGI
    // samples the count is in the second byte of its pair and only the first byte of each sample
    // is output.
    const Case cases[] = {
        {"packbits literal and repeat", &packbits, {2, 'a', 'b', 'c', 0xFE, 'z'}, 16, Str("abczzz")},
        {"packbits -128 is skipped", &packbits, {0x80, 0, 'q', 0x80}, 16, Str("q")},
        {"packbits stops at packedSize", &packbits, {0, 'a', 0, 'b'}, 16, Str("a"), 2, 2},
        {"packbits repeat cut at the room", &packbits, {0x81, 'r'}, 5, Str("rrrrr")},
        {"packbits literal cut at the room", &packbits, {9, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, 4,
         Str("0123")},
        {"packbits literal longer than the source", &packbits, {9, 'a', 'b'}, 16, Str("ab")},
        {"packbits repeat without its byte", &packbits, {0xFD}, 16, Str("")},
        {"pcx plain bytes and a run", &pcx, {'a', 0xC3, 'b', 'c'}, 5, Str("abbbc")},
        {"pcx 192 writes nothing and takes two bytes", &pcx, {0xC0, 'x', 'y'}, 1, Str("y"), -1, 3},
        {"pcx run cut to the missing bytes", &pcx, {0xFF, 'm'}, 10, Str("mmmmmmmmmm"), -1, 2},
        {"pcx stops at packedSize", &pcx, {'a', 'b', 'c'}, 3, Str("ab"), 2},
        {"pcx run without its byte", &pcx, {'a', 0xC5}, 8, Str("a")},
        {"sgi copy, repeat and end", &sgi8, {0x82, 'a', 'b', 0x03, 'c', 0x00, 'z'}, 16, Str("abccc"), -1, 6},
        {"sgi repeat cut at the room", &sgi8, {0x7F, 'r'}, 4, Str("rrrr")},
        {"sgi row without its end count", &sgi8, {0x81, 'a', 0x02, 'b'}, 3, Str("abb")},
        {"sgi copy longer than the source", &sgi8, {0x85, 'a', 'b'}, 16, Str("ab")},
        {"sgi 16-bit copy and repeat", &sgi16, {0, 0x82, 'a', 1, 'b', 2, 0, 0x03, 'c', 9, 0, 0}, 16, Str("abccc"),
         -1, 12},
        {"sgi 16-bit odd packed size", &sgi16, {0, 0x81, 'a'}, 16, Str("")},
        {"rla copy and repeat", &rla, {0xFE, 'a', 'b', 0x02, 'c'}, 16, Str("abccc")},
        {"rla repeat cut at the room", &rla, {0x7F, 'r'}, 3, Str("rrr")},
        {"rla copy longer than the source", &rla, {0x80, 'a'}, 16, Str("a")},
        {"rla stops at packedSize", &rla, {0x00, 'a', 0x00, 'b'}, 16, Str("a"), 3},
    };
    for (const Case& c : cases) {
        // Several cases use the same decoder object, so its read and write counts must start
        // afresh with each Decode call.
        const TResult r = RunDecoder(*c.decoder, c.input, c.room, c.packedSize);
        EXPECT_EQ(r.output, c.expected) << c.name;
        // These decoders work on their own position and leave the caller's pointer alone, unlike
        // TCUTRLE below.
        EXPECT_EQ(r.moved, 0) << c.name;
        EXPECT_LE(r.read, c.packedSize < 0 ? static_cast<int>(c.input.size()) : c.packedSize) << c.name;
        if (c.read >= 0) {
            EXPECT_EQ(r.read, c.read) << c.name;
        }
    }
}

// A picture's lines follow one another, so the pointer must end at the next line's length bytes.
TEST(CUTRLE, LinesMoveTheSourcePointer)
{
    struct Case {
        const char* name;
        Bytes input;
        int room;
        Bytes expected;
        ptrdiff_t moved;
    };
    // The closing 0 ends a line, whatever its length says: the empty line states 5 but moves only
    // 3 bytes. When 16 repeats meet a room of 4, the rest is still read, so the pointer moves past
    // all 8 bytes. Without a closing 0 it stops where the input ends.
    const Case cases[] = {
        {"empty line", {5, 0, 0, 'n', 'e', 'x', 't'}, 8, Str(""), 3},
        {"repeat and copy", {6, 0, 0x83, 'a', 0x02, 'b', 'c', 0, 'n'}, 8, Str("aaabc"), 8},
        {"line longer than the room", {6, 0, 0x90, 'a', 0x02, 'b', 'c', 0, 'n'}, 4, Str("aaaa"), 8},
        {"line without its end", {3, 0, 0x82, 'a'}, 8, Str("aa"), 4},
        {"copy longer than the source", {3, 0, 0x05, 'a'}, 8, Str("a"), 4},
        {"only the length", {3}, 8, Str(""), 1},
    };
    for (const Case& c : cases) {
        TCUTRLE cut;
        const TResult r = RunDecoder(cut, c.input, c.room);
        EXPECT_EQ(r.output, c.expected) << c.name;
        EXPECT_EQ(r.moved, c.moved) << c.name;
    }
}
