// The one way format code reads file bytes: a cursor over a loaded buffer that checks every access.
//
// Every read past the end raises E with the offset, so a truncated or forged file ends in a clear error
// of the reader's own class instead of a read outside the buffer.
#pragma once

#include "ByteOrder.h"
#include "Exceptions.h"

#include <cstdint>
#include <cstring>
#include <vector>

template <class E = EReadError>
class TByteReader {
public:
    TByteReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    explicit TByteReader(const std::vector<uint8_t>& buffer) : FData(buffer.data()), FSize(buffer.size()) {}

    size_t Position() const noexcept { return FPos; }
    size_t Size() const noexcept { return FSize; }
    size_t Remaining() const noexcept { return FSize - FPos; }
    bool AtEnd() const noexcept { return FPos >= FSize; }
    const uint8_t* Data() const noexcept { return FData; }
    // The bytes at the cursor; only Remaining() of them may be touched.
    const uint8_t* Current() const noexcept { return FData + FPos; }

    uint8_t U8()
    {
        Need(1);
        return FData[FPos++];
    }
    int8_t S8() { return static_cast<int8_t>(U8()); }
    uint16_t U16LE() { return LoadU16LE(Bytes(2)); }
    uint16_t U16BE() { return LoadU16BE(Bytes(2)); }
    uint32_t U32LE() { return LoadU32LE(Bytes(4)); }
    uint32_t U32BE() { return LoadU32BE(Bytes(4)); }
    int16_t S16LE() { return static_cast<int16_t>(U16LE()); }
    int16_t S16BE() { return static_cast<int16_t>(U16BE()); }
    int32_t S32LE() { return static_cast<int32_t>(U32LE()); }
    int32_t S32BE() { return static_cast<int32_t>(U32BE()); }

    // Pointer to the next n bytes, which the cursor passes.
    const uint8_t* Bytes(size_t n)
    {
        Need(n);
        const uint8_t* p = FData + FPos;
        FPos += n;
        return p;
    }
    void Read(void* dest, size_t n)
    {
        const uint8_t* source = Bytes(n);
        if (n != 0) // an empty read may come with no buffer at all
            std::memcpy(dest, source, n);
    }
    void Skip(size_t n)
    {
        Need(n);
        FPos += n;
    }
    // Moves the cursor to an absolute offset; the end of the data itself is a valid place.
    void Seek(uint64_t offset)
    {
        if (offset > FSize)
            throw E(Format("Offset %llu is outside the data (%zu bytes)", static_cast<unsigned long long>(offset), FSize));
        FPos = static_cast<size_t>(offset);
    }
    // Raises unless n more bytes are there.
    void Need(size_t n) const
    {
        if (n > FSize - FPos)
            throw E(Format("Unexpected end of data at offset %zu (%zu bytes needed, %zu left)", FPos, n, FSize - FPos));
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};
