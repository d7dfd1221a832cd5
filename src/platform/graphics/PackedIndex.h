// Rows of packed palette indexes: 1-, 2- and 4-bit pixels lie 8, 4 and 2 to a byte, the leftmost in the
// high bits; 8-bit rows hold one a byte. Every reader and writer packs and unpacks them through these.
#pragma once

#include <cstddef>
#include <cstdint>

// Where pixel x of a row lies in its byte, as a right shift.
template <int Bits>
constexpr unsigned PackedShift(size_t x) noexcept
{
    static_assert(Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8, "packed indexes are 1, 2, 4 or 8 bits");
    return unsigned(8 - Bits - Bits * int(x % (8 / Bits)));
}

template <int Bits>
constexpr unsigned PackedMask() noexcept
{
    return (1u << Bits) - 1;
}

template <int Bits>
inline unsigned PackedIndexAt(const uint8_t* row, size_t x) noexcept
{
    return (row[x / (8 / Bits)] >> PackedShift<Bits>(x)) & PackedMask<Bits>();
}

// Sets pixel x and keeps the others of its byte.
template <int Bits>
inline void PutPackedIndex(uint8_t* row, size_t x, unsigned value) noexcept
{
    uint8_t& byte = row[x / (8 / Bits)];
    const unsigned shift = PackedShift<Bits>(x);
    byte = uint8_t((byte & ~(PackedMask<Bits>() << shift)) | ((value & PackedMask<Bits>()) << shift));
}

// Adds pixel x to a row whose bytes start at zero: the cheaper write when a whole row is built.
template <int Bits>
inline void OrPackedIndex(uint8_t* row, size_t x, unsigned value) noexcept
{
    row[x / (8 / Bits)] |= uint8_t((value & PackedMask<Bits>()) << PackedShift<Bits>(x));
}

// The same with the depth known at run time; other depths count as 8 bits.
inline unsigned PackedIndexAt(const uint8_t* row, size_t x, int bits) noexcept
{
    switch (bits) {
    case 1: return PackedIndexAt<1>(row, x);
    case 2: return PackedIndexAt<2>(row, x);
    case 4: return PackedIndexAt<4>(row, x);
    default: return row[x];
    }
}

inline void PutPackedIndex(uint8_t* row, size_t x, int bits, unsigned value) noexcept
{
    switch (bits) {
    case 1: PutPackedIndex<1>(row, x, value); break;
    case 2: PutPackedIndex<2>(row, x, value); break;
    case 4: PutPackedIndex<4>(row, x, value); break;
    default: row[x] = uint8_t(value); break;
    }
}

// 2-bit pixels widened to 4 bits, for pictures kept at 4 bits a pixel. Whole bytes are written: after an
// odd last pixel the low half is 0.
inline void TwoBitToNibbles(const uint8_t* src, size_t width, uint8_t* dst) noexcept
{
    for (size_t x = 0; x < width; x += 2) {
        const unsigned left = PackedIndexAt<2>(src, x);
        const unsigned right = x + 1 < width ? PackedIndexAt<2>(src, x + 1) : 0;
        dst[x / 2] = uint8_t(left << 4 | right);
    }
}
