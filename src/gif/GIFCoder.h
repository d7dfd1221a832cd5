// GIF image data: the bounded input cursor, the LZW decoder, the sub-block packer and the two encoders.
//
// Both coders are explicit state machines: all state sits in one struct with fixed-size tables, so that
// decoding a frame allocates nothing per code and a hostile stream can never index outside them.
#pragma once

#include "GIFException.h"

#include "platform/graphics/Streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Warnings of the coders go to whoever owns the frame being coded.
using TGIFWarningHandler = std::function<void(const std::string& message)>;

// A cursor over the loaded bytes of a GIF stream. Reads may come up short (the reader decides what a
// short read means); ReadCheck raises "Premature end of data". Nothing is ever read outside the data.
class TGIFSource {
public:
    TGIFSource(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

    size_t Position() const { return FPos; }
    size_t Size() const { return FSize; }
    size_t Remaining() const { return FSize - FPos; }
    bool AtEnd() const { return FPos >= FSize; }
    void SetPosition(size_t position) { FPos = position > FSize ? FSize : position; }
    // Moves by delta bytes, kept within 0..Size().
    void Move(int64_t delta);

    // Reads up to count bytes; gives how many were read.
    size_t Read(void* dest, size_t count);
    // Reads exactly count bytes or raises "Premature end of data".
    void ReadCheck(void* dest, size_t count);
    // Reads one byte; false at the end of the data.
    bool ReadByte(uint8_t& value)
    {
        if (FPos >= FSize)
            return false;
        value = FData[FPos++];
        return true;
    }
    // The bytes at the cursor (Remaining() of them).
    const uint8_t* Current() const { return FData + FPos; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// ---- decoding

// Where the decoding of a frame stands: before the minimum code size, inside the codes, or ended (end
// code, end of the stream, or a corrupt string).
enum class TGIFDecoderPhase : uint8_t { CodeSize, Codes, Ended };

// The state of one frame's LZW decoding. Codes are at most 12 bits, so the tables hold 4096 entries.
struct TGIFDecoderState {
    static constexpr int kTableSize = 4096;
    static constexpr int kStackSize = 8192;

    TGIFDecoderPhase Phase = TGIFDecoderPhase::CodeSize;
    int MinCodeSize = 0;
    int ClearCode = 0;
    int EndCode = 0;
    int CodeSize = 0;
    int NextCode = 0;
    int CodeSizeLimit = 0;
    int FirstCode = 0;
    int OldCode = 0;
    int StackTop = 0;
    // Bit reader: an accumulator fed byte by byte from the current sub-block, so that codes run across
    // sub-block boundaries whatever the block sizes.
    uint64_t Bits = 0;
    int BitCount = 0;
    const uint8_t* Block = nullptr;
    int BlockLeft = 0;
    bool PendingClear = true;
    bool NoMoreData = false;
    bool TerminatorSeen = false;
    bool StreamEnded = false;
    uint16_t Prefix[kTableSize];
    uint16_t Suffix[kTableSize];
    uint8_t Stack[kStackSize];
};

class TGIFDecoder {
public:
    // source stands on the minimum code size byte.
    TGIFDecoder(TGIFSource& source, TGIFWarningHandler warn);

    // Reads the minimum code size. False when the stream has already ended (the frame keeps its fill).
    // A size outside 1..11 cannot be decoded with 12-bit codes and raises "Invalid GIF data".
    bool Start();
    // Decodes up to count pixels into dest; gives how many were produced. Fewer than count means the
    // data ended (end code, end of the stream, or a corrupt string that would overflow the stack).
    int ReadPixels(uint8_t* dest, int count);
    // The request after the last pixel: meets the end code and skips what is left of the image data,
    // so that the source stands after the block terminator.
    void Finish();

private:
    // One LZW step: pushes the next string onto the stack. Negative at the end of the data.
    int Step();
    int NextCode();
    void ResetTable();
    void SkipSubBlocks();
    void Warn(const char* message);

    TGIFSource& FSource;
    TGIFWarningHandler FWarn;
    TGIFDecoderState S;
};

// Decodes one frame's image data (minimum code size, sub-blocks, terminator) into pixels, which the
// caller has filled with the background index. Interlaced data comes in the four passes.
void DecodeImageData(TGIFSource& source, uint8_t* pixels, int width, int height, bool interlaced,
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
    // The code stored for key, or -1.
    int Lookup(uint32_t key) const
    {
        const uint16_t cell = FCodes[Index(key)];
        return cell == kFree ? -1 : cell;
    }

private:
    // Pixel-major: the pairs of one pixel with the codes made lately lie close together.
    static uint32_t Index(uint32_t key) { return ((key >> 8) & 0xFFF) | (key & 0xFF) << 12; }
    static constexpr uint16_t kFree = 0xFFFF;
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
    virtual void Output(int code);
    virtual void Clear() = 0;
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

// A true LZW compressor.
class TLZWEncoder : public TGIFEncoder {
protected:
    void Output(int code) override;
    void Clear() override;
    void Compress() override;

private:
    int FFreeEntry = 0;
    THashTable FHashTable;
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
