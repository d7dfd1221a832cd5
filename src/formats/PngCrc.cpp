#include "PngCrc.h"

namespace {

// Slicing by eight: table 0 is the classic byte table, the others advance it by one more zero byte, so
// that eight bytes are folded in per step. Built on first use.
struct TCrcTables {
    uint32_t T[8][256];
    TCrcTables()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            T[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (int t = 1; t < 8; ++t)
                T[t][n] = (T[t - 1][n] >> 8) ^ T[0][T[t - 1][n] & 0xFF];
    }
};

const TCrcTables& CrcTables()
{
    static const TCrcTables tables;
    return tables;
}

} // namespace


uint32_t PngUpdateCrc(uint32_t crc, const uint8_t* data, size_t size)
{
    const TCrcTables& t = CrcTables();
    while (size >= 8) {
        const uint32_t lo = crc ^ (uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) |
                                   (uint32_t(data[3]) << 24));
        const uint32_t hi = uint32_t(data[4]) | (uint32_t(data[5]) << 8) | (uint32_t(data[6]) << 16) |
                            (uint32_t(data[7]) << 24);
        crc = t.T[7][lo & 0xFF] ^ t.T[6][(lo >> 8) & 0xFF] ^ t.T[5][(lo >> 16) & 0xFF] ^ t.T[4][lo >> 24] ^
              t.T[3][hi & 0xFF] ^ t.T[2][(hi >> 8) & 0xFF] ^ t.T[1][(hi >> 16) & 0xFF] ^ t.T[0][hi >> 24];
        data += 8;
        size -= 8;
    }
    while (size--)
        crc = t.T[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t PngChunkCrc(const char* name, const uint8_t* data, size_t size)
{
    uint32_t crc = PngUpdateCrc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(name), 4);
    crc = PngUpdateCrc(crc, data, size);
    return ~crc;
}
