// Reads the reference renderings of the public suites (non-interlaced PNG)
// into RGBA bytes (16-bit samples keep their high-order byte), so that the reader tests do not depend on the program's own PNG reader.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace rastertest {

// Rows run from the top without padding, so pixel (x, y) starts at (y * Width + x) * 4.
struct TRGBAImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels; // R, G, B, A
};

// Gathers the chunks, inflates the joined data, undoes the row filters and then expands each
// sample to RGBA. An unknown colour type is noticed only in the last loop, after out has been
// sized, so out counts only when the result is true.
inline bool DecodeReferencePng(const std::vector<uint8_t>& file, TRGBAImage& out)
{
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0)
        return false;
    // Each shifted byte is widened to uint32_t first, as shifting a promoted int of 128 or more by
    // 24 would overflow.
    auto be32 = [&](size_t at) {
        return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    int width = 0, height = 0, depth = 0, colourType = 0, interlace = 0;
    std::vector<uint8_t> idat, palette, alpha;
    // The 12 bytes around each body are its length, its type and a CRC, which is stepped over.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(at);
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        if (at + 12 + length > file.size())
            return false;
        const uint8_t* body = &file[at + 8];
        if (type == "IHDR") {
            width = int(be32(at + 8));
            height = int(be32(at + 12));
            depth = body[8];
            colourType = body[9];
            interlace = body[12];
        } else if (type == "PLTE") {
            palette.assign(body, body + length);
        } else if (type == "tRNS") {
            alpha.assign(body, body + length);
        } else if (type == "IDAT") {
            // The pixels form one zlib stream that may be split over several chunks, so the parts
            // are joined in file order before inflating.
            idat.insert(idat.end(), body, body + length);
        }
        at += 12 + length;
    }
    // Without an IHDR the width is still 0, and a dimension of 2^31 or more turns negative as an
    // int; both end here.
    if (interlace != 0 || depth > 16 || width <= 0 || height <= 0)
        return false;
    const int channels = colourType == 2 ? 3 : colourType == 6 ? 4 : colourType == 4 ? 2 : 1;
    const size_t bitsPerPixel = size_t(channels) * size_t(depth);
    // Rounded up to whole bytes: 10 pixels of 1 bit take 2.
    const size_t rowBytes = (size_t(width) * bitsPerPixel + 7) / 8;
    std::vector<uint8_t> raw((rowBytes + 1) * size_t(height));
    uLongf rawSize = uLongf(raw.size());
    // Each row carries a leading filter byte. Too much data fails inside uncompress, too little is
    // caught by the size.
    if (uncompress(raw.data(), &rawSize, idat.data(), uLong(idat.size())) != Z_OK || rawSize != raw.size())
        return false;
    // Undo the filters.
    const size_t bpp = std::max<size_t>(1, bitsPerPixel / 8);
    std::vector<uint8_t> rows(rowBytes * size_t(height)), previous(rowBytes, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = &raw[size_t(y) * (rowBytes + 1)];
        uint8_t* row = &rows[size_t(y) * rowBytes];
        for (size_t i = 0; i < rowBytes; ++i) {
            // Left, above and above-left, counted as 0 outside the picture. The left byte is read
            // from row after it was restored, so the bytes must be done in ascending order.
            const int a = i >= bpp ? row[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
            int v = in[1 + i];
            switch (in[0]) {
            case 1: v += a; break;
            case 2: v += b; break;
            case 3: v += (a + b) / 2; break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Takes the neighbour nearest to p, ties going to a, then b. With a = 10, b = 20,
                // c = 12, p is 18, the distances are 8, 2 and 6, and b is added.
                v += (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            row[i] = uint8_t(v);
        }
        std::memcpy(previous.data(), row, rowBytes);
    }
    out.Width = width;
    out.Height = height;
    // Starting from 255 leaves pixels opaque where the colour type sets no alpha.
    out.Pixels.assign(size_t(width) * size_t(height) * 4, 255);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = &rows[size_t(y) * rowBytes];
        for (int x = 0; x < width; ++x) {
            uint8_t* o = &out.Pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            auto sample = [&](int index) -> unsigned {
                if (depth == 16)
                    return row[(size_t(x) * size_t(channels) + size_t(index)) * 2];
                // Small samples are packed from the high bit down. At depth 2 with one channel, x
                // = 5 starts at bit 10: byte 1, shifted right by 4, masked with 3.
                const size_t bit = (size_t(x) * size_t(channels) + size_t(index)) * size_t(depth);
                return (row[bit / 8] >> (8 - depth - int(bit % 8))) & ((1u << depth) - 1);
            };
            // Stretches grey so that the largest sample becomes 255: the factor is 255, 85 or 17
            // for 1, 2 or 4 bits.
            const unsigned scale = depth >= 8 ? 1 : 255 / ((1u << depth) - 1);
            switch (colourType) {
            case 3: {
                const unsigned i = sample(0);
                if (3 * i + 2 < palette.size()) {
                    o[0] = palette[3 * i];
                    o[1] = palette[3 * i + 1];
                    o[2] = palette[3 * i + 2];
                }
                // The alpha list may be shorter than the palette; entries past its end are opaque.
                o[3] = i < alpha.size() ? alpha[i] : 255;
                break;
            }
            case 0: o[0] = o[1] = o[2] = uint8_t(sample(0) * scale); break;
            case 4: o[0] = o[1] = o[2] = uint8_t(sample(0)); o[3] = uint8_t(sample(1)); break;
            case 2: o[0] = uint8_t(sample(0)); o[1] = uint8_t(sample(1)); o[2] = uint8_t(sample(2)); break;
            case 6: for (int k = 0; k < 4; ++k) o[k] = uint8_t(sample(k)); break;
            default: return false;
            }
        }
    }
    return true;
}

} // namespace rastertest
