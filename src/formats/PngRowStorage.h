// The conversion of PNG rows into the image storage of the header (bitmap, alpha and extra planes) and
// back, for writing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class TChunkIHDR;

// Converts one unfiltered row of n pixels into storage row y, pixel i going to column x0 + i * dx.
void PngStoreRow(TChunkIHDR& header, const std::array<uint8_t, 256>& g, bool identity, const uint8_t* src,
                 uint32_t n, int y, uint32_t x0, uint32_t dx);
// Builds one PNG row (PNG sample order, stored depth) of n pixels from storage row y, columns x0 + i * dx.
void PngLoadRow(const TChunkIHDR& header, const std::array<uint8_t, 256>& inv, uint8_t* dst, size_t rowBytes,
                uint32_t n, int y, uint32_t x0, uint32_t dx);
