// The block decompressors shared by the raster readers.
//
// Contract for every caller and every class: `source` holds packedSize readable bytes and `dest` has room
// for unpackedSize bytes. No decoder reads more than packedSize bytes or writes more than unpackedSize
// bytes, whatever the data says; a run or string that would pass the end of the room is cut there and
// decoding stops. Only TCUTRLE moves the caller's source pointer (to the start of the next line).
// After Decode, BytesRead() and BytesWritten() tell how much was used.
#pragma once

#include "LZWDecoder.h"

#include <cstdint>
#include <memory>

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

// The LZW decoders write strings 8 bytes at a time: they may leave other values in the room past
// BytesWritten() (never past unpackedSize). Their tables are allocated once, at the first Decode.
class TTIFFLZW : public TDecoder {
public:
    void Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize) override;

private:
    std::unique_ptr<TLZWState> FState;
};

class TGIFLZW : public TDecoder {
public:
    // The byte stored in front of a GIF image's data; 1 to 11 (anything else is an invalid stream).
    uint8_t InitialCodeSize = 8;

    void Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize) override;

private:
    std::unique_ptr<TLZWState> FState;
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
