/*
 * Tests a picture's sizes against the pixel and byte limits and words the refusal.
 */
#include "PixelBudget.h"

bool FitsPixelBudget(int64_t width, int64_t height, int bitsPerPixel) noexcept
{
    if (width < 0 || height < 0 || bitsPerPixel <= 0 || bitsPerPixel > 64)
        return false;
    // Bounding each side by 2^28 first keeps the product below within 2^56, so it cannot overflow.
    if (width > kMaxPicturePixels || height > kMaxPicturePixels)
        return false;
    if (width * height > kMaxPicturePixels)
        return false;
    // Padding counts: 1 x 2^28 at 1 bit takes 4 bytes a row, exactly 1 GiB, and passes.
    return PaddedRowBytes(width, bitsPerPixel) * height <= kMaxPictureBytes;
}

std::string PixelBudgetMessage(int64_t width, int64_t height)
{
    return Format("Image too large: %lld x %lld pixels is over the limit of %lld pixels and %lld MiB",
                  static_cast<long long>(width), static_cast<long long>(height),
                  static_cast<long long>(kMaxPicturePixels), static_cast<long long>(kMaxPictureBytes >> 20));
}
