// The memory budget for pictures and the checked size arithmetic that guards it.
//
// No picture may hold more than 2^28 pixels or 1 GiB of pixel data. Every size that comes from a file goes
// through these helpers before a buffer is allocated, so that a forged header fails with a clear message
// instead of an enormous allocation.
#pragma once

#include "Exceptions.h"

#include <cstdint>
#include <limits>

constexpr int64_t kMaxPicturePixels = int64_t(1) << 28;
constexpr int64_t kMaxPictureBytes = int64_t(1) << 30;

// Bytes of one row of `width` pixels at `bitsPerPixel`, padded to a multiple of 4 bytes.
constexpr int64_t PaddedRowBytes(int64_t width, int bitsPerPixel)
{
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// True when a width × height picture at bitsPerPixel stays inside the budget.
bool FitsPixelBudget(int64_t width, int64_t height, int bitsPerPixel) noexcept;

// The English text given when a picture is over the budget.
std::string PixelBudgetMessage(int64_t width, int64_t height);

// Raises E, with the budget's message, unless a width × height picture at bitsPerPixel stays inside
// the budget: the one check of a header's sizes before anything is allocated.
template <class E = EOutOfMemory>
void CheckPixelBudget(int64_t width, int64_t height, int bitsPerPixel)
{
    if (!FitsPixelBudget(width, height, bitsPerPixel))
        throw E(PixelBudgetMessage(width, height));
}

// Size in bytes of a width × height picture with rows padded to 4 bytes; raises E when the
// dimensions are negative or the picture is over the budget.
template <class E = EOutOfMemory>
int64_t ImageByteSize(int64_t width, int64_t height, int bitsPerPixel)
{
    CheckPixelBudget<E>(width, height, bitsPerPixel);
    return PaddedRowBytes(width, bitsPerPixel) * height;
}

// Raises E unless the bytes a file's rows take once decoded stay inside the byte budget: packed rows
// may hold more bits a pixel than the bitmap made from them.
template <class E = EOutOfMemory>
void CheckDecodedBytes(int64_t bytes, int64_t width, int64_t height)
{
    if (bytes > kMaxPictureBytes)
        throw E(PixelBudgetMessage(width, height));
}

// a * b and a + b on non-negative sizes; raise E with `what` on overflow or a negative operand.
template <class E = EReadError>
int64_t CheckedMul(int64_t a, int64_t b, const char* what = "Size overflow")
{
    int64_t r = 0;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r))
        throw E(what);
    return r;
}

template <class E = EReadError>
int64_t CheckedAdd(int64_t a, int64_t b, const char* what = "Size overflow")
{
    int64_t r = 0;
    if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &r))
        throw E(what);
    return r;
}
