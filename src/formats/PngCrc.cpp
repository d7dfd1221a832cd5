#include "PngCrc.h"

#include <zlib.h>

// zlib's CRC is the one PNG uses, and it is faster than a table of our own on chunks of image data.
uint32_t PngChunkCrc(const char* name, const uint8_t* data, size_t size)
{
    const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(name), 4);
    // Given no buffer, zlib answers its starting value instead: an empty chunk's data may be null.
    return uint32_t(size == 0 ? crc : crc32_z(crc, data, size));
}
