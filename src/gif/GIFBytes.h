// Little-endian bytes of the GIF blocks, shared by the parts that read and write them.
#pragma once

#include "platform/graphics/ByteOrder.h"
#include "platform/graphics/Streams.h"

#include <cstdint>
#include <initializer_list>

namespace gifbytes {

inline void WriteByte(TStream& stream, uint8_t value)
{
    stream.WriteBuffer(&value, 1);
}

inline void WriteU16(TStream& stream, uint16_t value)
{
    uint8_t b[2];
    StoreU16LE(b, value);
    stream.WriteBuffer(b, 2);
}

// The words one after the other from dest on, each low byte first.
inline void PutU16s(uint8_t* dest, std::initializer_list<uint16_t> words)
{
    for (const uint16_t word : words) {
        StoreU16LE(dest, word);
        dest += 2;
    }
}

inline uint16_t U16(const uint8_t* p)
{
    return LoadU16LE(p);
}

// The words one after the other from src on, each low byte first, into the given fields.
template <class... TWords>
void GetU16s(const uint8_t* src, TWords&... words)
{
    ((words = U16(src), src += 2), ...);
}

} // namespace gifbytes
