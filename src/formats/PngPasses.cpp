/*
 * Works out how much raw data a PNG header announces: the interlace method picks a pass table,
 * each pass's starts and steps give its width and height, and these give its bytes.
 */
#include "PngPasses.h"

#include "PngChunks.h"

namespace {

constexpr TPngPass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
constexpr TPngPass kSinglePass[1] = {{0, 0, 1, 1}};

} // namespace

std::span<const TPngPass> PngPasses(int interlaceMethod)
{
    if (interlaceMethod == 1)
        return kAdam7;
    return kSinglePass;
}

uint32_t PngPassSize(uint32_t size, int start, int step)
{
    // The guard keeps the unsigned subtraction from wrapping; the division rounds up, so size 5,
    // start 4, step 8 gives 1.
    return size > uint32_t(start) ? (size - uint32_t(start) + uint32_t(step) - 1) / uint32_t(step) : 0;
}

int PngStoredDepth(const TChunkIHDR& header)
{
    return header.BitDepth == 2 ? 4 : header.BitDepth;
}

size_t PngRowBytesFor(int colorType, int depth, uint32_t width)
{
    // 64 bits keep width times depth from overflowing.
    const uint64_t w = width;
    switch (colorType) {
    case 2: return size_t(w * depth * 3 / 8);
    case 4: return size_t(w * depth * 2 / 8);
    case 6: return size_t(w * depth * 4 / 8);
    default: return size_t((w * depth + 7) / 8);
    }
}

size_t PngRowBytes(const TChunkIHDR& header, uint32_t width)
{
    return PngRowBytesFor(header.ColorType, header.BitDepth, width);
}

int64_t PngRawImageBytes(const TChunkIHDR& header)
{
    int64_t total = 0;
    for (const TPngPass& pass : PngPasses(header.InterlaceMethod)) {
        const uint32_t pw = PngPassSize(header.Width, pass.ColStart, pass.ColStep);
        const uint32_t ph = PngPassSize(header.Height, pass.RowStart, pass.RowStep);
        // An empty pass has no filter bytes either: an interlaced 1x1 grey image of 8 bits totals
        // 2.
        if (pw > 0 && ph > 0)
            total += int64_t(ph) * int64_t(PngRowBytes(header, pw) + 1);
    }
    return total;
}
