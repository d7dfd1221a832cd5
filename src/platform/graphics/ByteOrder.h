// Multi-byte numbers in file bytes, read and written in an explicit byte order.
#pragma once

#include <cstdint>

// Builds and splits 16- and 32-bit values byte by byte with shifts, so the result depends on
// neither the host's byte order nor the pointer's alignment; the caller must ensure 2 or 4
// accessible bytes.
inline uint16_t LoadU16LE(const uint8_t* p) noexcept
{
    return uint16_t(p[0] | (p[1] << 8));
}

inline uint16_t LoadU16BE(const uint8_t* p) noexcept
{
    return uint16_t((p[0] << 8) | p[1]);
}

inline uint32_t LoadU32LE(const uint8_t* p) noexcept
{
    // Widened before shifting: a byte of 0x80 or more, promoted to signed int, would overflow when
    // shifted by 24.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t LoadU32BE(const uint8_t* p) noexcept
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreU16LE(uint8_t* p, uint16_t v) noexcept
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void StoreU16BE(uint8_t* p, uint16_t v) noexcept
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void StoreU32LE(uint8_t* p, uint32_t v) noexcept
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void StoreU32BE(uint8_t* p, uint32_t v) noexcept
{
    // The casts keep the low 8 bits: 0x11223344 is stored as 11 22 33 44.
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
