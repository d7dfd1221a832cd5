// The passes of a PNG image, Adam7's seven or the whole image in one, and the size of their rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class TChunkIHDR;

struct TPngPass {
    int RowStart, ColStart, RowStep, ColStep;
};

// The passes of an interlace method: Adam7 for 1, one pass over every pixel otherwise.
std::span<const TPngPass> PngPasses(int interlaceMethod);
// Pixels of a pass along one side of `size` pixels: those from start on, every step.
uint32_t PngPassSize(uint32_t size, int start, int step);

// Bit depth as written: two-bit images are kept, and written, with four bits.
int PngStoredDepth(const TChunkIHDR& header);
// Bytes of one PNG row of `width` pixels (without the filter byte).
size_t PngRowBytesFor(int colorType, int depth, uint32_t width);
// The same for the header's colour type and depth.
size_t PngRowBytes(const TChunkIHDR& header, uint32_t width);
// Bytes of raw image data, filter bytes included, that the header announces over all its passes.
int64_t PngRawImageBytes(const TChunkIHDR& header);
