// The conversion of PNG rows into the image storage of the header (bitmap, alpha and extra planes) and
// back, for writing. The routine for the colour type and depth is chosen once per image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class TChunkIHDR;

// The planes of one storage row; the alpha and extra planes are null where the image has none.
struct TPngStorageRow {
    uint8_t* Image;
    uint8_t* Alpha;
    uint8_t* Extra;
};

// Unfiltered PNG rows into the storage, with the gamma table applied to colour samples.
class TPngRowStorer {
public:
    TPngRowStorer(TChunkIHDR& header, const std::array<uint8_t, 256>& gamma, bool identity);

    // Converts one row of n pixels into storage row y, pixel i going to column x0 + i * dx.
    void Store(const uint8_t* src, uint32_t n, int y, uint32_t x0, uint32_t dx) const;

    // The planes come by value: stores through them cannot change them, so they stay in registers.
    using TRoutine = void (*)(TPngStorageRow row, const std::array<uint8_t, 256>& gamma, const uint8_t* src,
                              uint32_t n, uint32_t x0, uint32_t dx);

private:
    TChunkIHDR& FHeader;
    const std::array<uint8_t, 256>& FGamma;
    TRoutine FRoutine;
};

// Storage rows back into PNG rows (PNG sample order, stored depth), through the inverse gamma table.
class TPngRowLoader {
public:
    TPngRowLoader(const TChunkIHDR& header, const std::array<uint8_t, 256>& inverse);

    // Builds one PNG row of rowBytes bytes and n pixels from storage row y, columns x0 + i * dx.
    void Load(uint8_t* dst, size_t rowBytes, uint32_t n, int y, uint32_t x0, uint32_t dx) const;

    using TRoutine = void (*)(const uint8_t* image, const uint8_t* alpha, const std::array<uint8_t, 256>& inverse,
                              uint8_t* dst, size_t rowBytes, uint32_t n, uint32_t x0, uint32_t dx);

private:
    const TChunkIHDR& FHeader;
    const std::array<uint8_t, 256>& FInverse;
    TRoutine FRoutine;
};
