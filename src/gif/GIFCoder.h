// GIF image data: the bounded input reader, the LZW decoding of a frame, the sub-block packer and the two
// encoders.
//
// Both coders are explicit state machines: all state sits in one struct with fixed-size tables, so that
// decoding a frame allocates nothing per code and a hostile stream can never index outside them.
#pragma once

#include "GIFException.h"

#include "formats/LZWDecoder.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/Streams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Warnings of the coders go to whoever owns the frame being coded.
using TGIFWarningHandler = std::function<void(const std::string& message)>;

// The bounded reader over the loaded bytes of a GIF stream, with the reads the GIF blocks need: in GIF a
// short read is often not an error (the reader decides what it means), so Read, ReadByte and Move stop
// at the end of the data; ReadCheck raises "Premature end of data". Nothing is ever read outside it.
class TGIFSource : public TByteReader<GIFException> {
public:
    using TByteReader<GIFException>::TByteReader;

    void SetPosition(size_t position) { Seek(std::min(position, Size())); }
    // Moves by delta bytes, kept within 0..Size().
    void Move(int64_t delta);

    // Reads up to count bytes; gives how many were read.
    size_t Read(void* dest, size_t count)
    {
        const size_t n = std::min(count, Remaining());
        if (n > 0)
            std::memcpy(dest, Bytes(n), n);
        return n;
    }
    // Reads exactly count bytes or raises "Premature end of data".
    void ReadCheck(void* dest, size_t count);
    // Reads one byte; false at the end of the data.
    bool ReadByte(uint8_t& value)
    {
        if (AtEnd())
            return false;
        value = U8();
        return true;
    }
};

// ---- decoding

// Feeds one frame's image data, sub-block after sub-block, to the LZW machine, with the warnings of a
// stream that stops short.
class TGIFDecoder {
public:
    // source stands on the minimum code size byte.
    TGIFDecoder(TGIFSource& source, TGIFWarningHandler warn);

    // Decodes up to room pixels into dest, in the order of the data, and leaves the source after the
    // block terminator; gives how many pixels were produced (past them the room may hold other values).
    // A minimum code size outside 1..11 cannot be decoded with 12-bit codes: nothing is produced.
    size_t Decode(uint8_t* dest, size_t room);

private:
    // The next sub-block, when a code needs more bits; false when the data has ended.
    bool NextBlock(const uint8_t*& block, const uint8_t*& blockEnd);
    void SkipSubBlocks();
    void Warn(const char* message);

    TGIFSource& FSource;
    TGIFWarningHandler FWarn;
    std::unique_ptr<TLZWState> FState;
    bool FTerminatorSeen = false;
};

// Decodes one frame's image data (minimum code size, sub-blocks, terminator) into width x height
// pixels; interlaced data comes in the four passes. Pixels the data does not reach are set to fill.
void DecodeImageData(TGIFSource& source, uint8_t* pixels, int width, int height, bool interlaced, uint8_t fill,
                     const TGIFWarningHandler& warn);

// ---- encoding

// A write-only stream over another stream; reading and seeking are not operations of it.
class TGIFStream : public TStream {
public:
    explicit TGIFStream(TStream& target) : FTarget(target) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

protected:
    TStream& FTarget;
};

// Packs bytes into data sub-blocks of 1 to 255 bytes.
class TGIFWriter : public TGIFStream {
public:
    explicit TGIFWriter(TStream& target) : TGIFStream(target) {}
    ~TGIFWriter() override;
    int64_t Write(const void* buffer, int64_t count) override;
    void WriteByte(uint8_t value)
    {
        FBuffer[FCount++] = value;
        if (FCount > 255)
            Flush();
    }
    void Flush();

private:
    uint8_t FBuffer[256] = {};
    int FCount = 1;
};

// The LZW encoder's dictionary: the code of each (prefix code, pixel) pair, key prefix << 8 | pixel,
// held straight in a table of 2^20 cells (2 MB), so that the lookup asked for every pixel is one load.
// A clear forgets only the cells filled since the last one.
class THashTable {
public:
    static constexpr uint32_t kKeys = 1u << 20;
    THashTable();
    void Clear();
    void Insert(uint32_t key, int code)
    {
        const uint32_t index = Index(key);
        uint16_t& cell = FCodes[index];
        if (cell == kFree) {
            cell = static_cast<uint16_t>(code & 0xFFF);
            FUsed.push_back(index);
        }
    }
    // The cells, for a loop that keeps them at hand: the code of (prefix, pixel) or kFree, at
    // CellIndex (prefix below 4096). A cell filled by hand is told with Filled, for the next clear.
    uint16_t* Cells() { return FCodes.data(); }
    static uint32_t CellIndex(uint32_t prefix, uint32_t pixel) { return prefix | pixel << 12; }
    void Filled(uint32_t index) { FUsed.push_back(index); }
    static constexpr uint16_t kFree = 0xFFFF;
    // The code stored for key, or -1.
    int Lookup(uint32_t key) const
    {
        const uint16_t cell = FCodes[Index(key)];
        return cell == kFree ? -1 : cell;
    }

private:
    // Pixel-major: the pairs of one pixel with the codes made lately lie close together.
    static uint32_t Index(uint32_t key) { return ((key >> 8) & 0xFFF) | (key & 0xFF) << 12; }
    std::vector<uint16_t> FCodes;
    std::vector<uint32_t> FUsed;
};

// The rows of a frame's indices, asked for once each in file order (pass after pass when interlaced):
// row y, of the frame's width, valid until the next call.
using TGIFRowSource = std::function<const uint8_t*(int y)>;

class TGIFEncoder {
public:
    virtual ~TGIFEncoder() = default;
    // Writes the minimum code size, the sub-blocks and the block terminator. Every pixel must be below
    // colorCount, else "Color not in color table".
    void EncodeFrame(TStream& stream, int bitsPerPixel, int colorCount, const uint8_t* pixels, bool interlaced,
                     int height, int width);
    // The same with the rows given one by one, so that the frame's indices need not be held whole.
    void EncodeFrame(TStream& stream, int bitsPerPixel, int colorCount, const TGIFRowSource& rows,
                     bool interlaced, int height, int width);

protected:
    virtual void Output(int code) { PutCode(code); }
    virtual void Clear() = 0;
    // Appends a code of the current width to the bits, least significant first, and hands on the
    // whole bytes: the bits above the count are always zero.
    void PutCode(int code)
    {
        FOutputBits |= uint32_t(code) << FOutputBitsCount;
        FOutputBitsCount += FBitSize;
        while (FOutputBitsCount >= 8) {
            FWriter->WriteByte(static_cast<uint8_t>(FOutputBits & 0xFF));
            FOutputBits >>= 8;
            FOutputBitsCount -= 8;
        }
    }
    virtual void Compress() = 0;

    // The pixel at the current position, checked against the colour count.
    int CurrentPixel() const
    {
        const int p = *FPixel;
        if (p >= FColourLimit)
            ColourNotInTable();
        return p;
    }
    // Moves to the next pixel in file order; false when the frame is finished.
    bool Advance()
    {
        if (--FRemaining > 0) {
            ++FPixel;
            return true;
        }
        return NextRow();
    }
    [[noreturn]] static void ColourNotInTable();
    // Past the end of a row: the next row in file order (of the pass, or of the next pass when
    // interlaced); false after the last.
    bool NextRow();
    // The first row of the frame.
    void FirstRow();
    void FlushBits();

    TGIFWriter* FWriter = nullptr;
    int FBitsPerPixel = 0;
    int FColourLimit = 0;
    int FWidth = 0;
    int FHeight = 0;
    bool FInterlaced = false;
    const TGIFRowSource* FRows = nullptr;
    const uint8_t* FPixel = nullptr;
    int FInitialBitSize = 0;
    int FBitSize = 0;
    int FMaxCode = 0;
    int FClearCode = 0;
    int FEOFCode = 0;
    int FBaseCode = 0;
    uint32_t FOutputBits = 0;
    int FOutputBitsCount = 0;
    bool FClearFlag = false;
    int64_t FRemaining = 0;
    int FRow = 0;
    int FPass = 0;
};

// A true LZW compressor. The pixels are walked in stretches: first through the dictionary alone, which
// notes the codes to emit (and the clears), then the noted codes are packed into bits, so that the walk,
// whose every step waits on the dictionary, has nothing else to do.
class TLZWEncoder : public TGIFEncoder {
protected:
    void Output(int code) override;
    void Clear() override;
    void Compress() override;

private:
    // Walks p..end from the string prefix, the dictionary's next code being free; notes the codes in FCodes.
    void Walk(const uint8_t* p, const uint8_t* end, uint32_t& prefix, uint32_t& free);
    // Emits the noted codes as Output would, one by one, and forgets them.
    void Pack();

    int FFreeEntry = 0;
    THashTable FHashTable;
    std::vector<uint16_t> FCodes;
    size_t FCodeCount = 0;
};

// Emits a valid LZW stream that only ever refers to runs of one colour.
class TRLEEncoder : public TGIFEncoder {
protected:
    void Output(int code) override;
    void Clear() override;
    void Compress() override;

private:
    void PlainOutput(int code);
    int ComputeTriangleCount(int count, int nrepcodes) const;
    int CodesNeeded(int count) const { return ComputeTriangleCount(count, FRunCodeLimit); }
    void FlushRun();
    void FlushFromClear(int count);
    void FlushWithTable(int count);
    void FlushClearOrRepeat(int count);

    int FRunPixel = -1;
    int FRunLength = 0;
    int FBumpThreshold = 0;
    int FBumpInit = 0;
    int FClearThreshold = 0;
    int FClearInit = 0;
    int FCodesSinceClear = 0;
    int FLongestKnownRun = 0;
    int FTablePixel = 0;
    int FRunCodeLimit = 0;
};

enum TGIFEncoderKind : uint8_t { ekLZW = 0, ekRLE = 1 };
