// The block decompressors shared by the raster readers.
//
// Contract for every caller and every class: `source` holds packedSize readable bytes and `dest` has room
// for unpackedSize bytes. No decoder reads more than packedSize bytes or writes more than unpackedSize
// bytes, whatever the data says; a run or string that would pass the end of the room is cut there and
// decoding stops. Only TCUTRLE moves the caller's source pointer (to the start of the next line).
// After Decode, BytesRead() and BytesWritten() tell how much was used.
#pragma once

#include <cstdint>

class TDecoder {
public:
    virtual ~TDecoder() = default;

    virtual void Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize) = 0;
    // No writer packs data through this family.
    virtual void Encode(const uint8_t*& /*source*/, uint8_t* /*dest*/, int /*packedSize*/, int /*unpackedSize*/) {}

    int BytesRead() const { return FBytesRead; }
    int BytesWritten() const { return FBytesWritten; }

protected:
    int FBytesRead = 0;
    int FBytesWritten = 0;
};

// LZW decoding state, shared by the TIFF and GIF flavours. The tables are fixed arrays; every Decode
// starts them afresh. A table entry is the string (earlier code's string + one byte); since that string
// has already been written once, an entry is kept as the place of that copy in the output and its
// length, and decoding a code copies those bytes. Short strings are copied 8 bytes at a time, so the
// LZW decoders may leave other values in the room past BytesWritten() (never past unpackedSize).
enum class TLZWPhase {
    AfterClear, // the next code starts a new string table (old code is "none")
    Running,    // the next code extends the string of the old code
    Ended,      // end code met or output full: no code is used any more
};

struct TLZWState {
    static constexpr int kTableSize = 4096;
    static constexpr int kNoCode = 4096;

    TLZWPhase Phase = TLZWPhase::AfterClear;
    int CodeSize = 9;
    int CodeMask = 511;
    int FreeCode = 258;
    int OldCode = kNoCode;
    // Where each code's string can be read: single bytes in a constant table, longer strings in the
    // output where they were written.
    const uint8_t* Start[kTableSize];
    uint16_t Length[kTableSize];
    const uint8_t* OldStart = nullptr; // the old code's string: place and length
    int OldLength = 0;
    uint8_t* Output = nullptr;
    uint8_t* OutputEnd = nullptr;
    uint16_t ClearCode = 256;
    uint16_t EndCode = 257;
};

class TTIFFLZW : public TDecoder {
public:
    void Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize) override;

private:
    TLZWState FState;
};

class TGIFLZW : public TDecoder {
public:
    // The byte stored in front of a GIF image's data; 1 to 11 (anything else is an invalid stream).
    uint8_t InitialCodeSize = 8;

    void Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize) override;

private:
    TLZWState FState;
};

class TPackbitsRLE : public TDecoder {
public:
    void Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize) override;
};

class TPCXRLE : public TDecoder {
public:
    void Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize) override;
};

class TSGIRLE : public TDecoder {
public:
    // Bytes per sample, 1 or 2; 16-bit samples come out as their high-order byte.
    int SampleSize = 1;

    void Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize) override;
};

class TCUTRLE : public TDecoder {
public:
    void Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize) override;
};

class TRLADecoder : public TDecoder {
public:
    void Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize) override;
};
