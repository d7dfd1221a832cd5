// A small builder of PNG files for the tests: chunks with their CRC (computed by zlib, independently of
// the reader's own), image data filtered by the test's own code and deflated by zlib.
#pragma once

#include "platform/graphics/GraphicsTypes.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace pngtest {

// Makes PNG files in memory together with the colours they should decode to, and takes files apart
// again. RandomImage fills a SampleImage, whose File method packs the samples into rows, passes
// them through FilterRows and hands them to PngBuilder for deflating and wrapping in chunks;
// Expected then gives the colour to compare for each pixel. ListChunks and Inflate work the other
// way, from file bytes to chunk data and unpacked rows. Chunks land in the file in the order of
// the calls, so a well-formed file needs Header first and End last.
inline void PutBE32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The inverse of PutBE32; p must have four readable bytes. The casts come before the shifts
// because a byte promoted to int could overflow when shifted by 24.
inline uint32_t BE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Each chunk method appends to Bytes and returns the builder for chaining. Neither order nor field
// values are checked, so malformed files can be built as easily as valid ones.
class PngBuilder {
public:
    PngBuilder() { Bytes = {137, 80, 78, 71, 13, 10, 26, 10}; }

    PngBuilder& Chunk(const std::string& name, const std::vector<uint8_t>& data, bool goodCrc = true)
    {
        PutBE32(Bytes, uint32_t(data.size()));
        Bytes.insert(Bytes.end(), name.begin(), name.end());
        Bytes.insert(Bytes.end(), data.begin(), data.end());
        // The CRC covers name and data but not the length. Four bytes of the name are read
        // regardless of its size, so it must be four characters long.
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(name.data()), 4);
        if (!data.empty()) // a null buffer would restart the CRC
            crc = crc32(crc, data.data(), uInt(data.size()));
        // Flipping the lowest bit guarantees a wrong CRC whatever the right one is.
        PutBE32(Bytes, uint32_t(crc) ^ (goodCrc ? 0u : 1u));
        return *this;
    }

    PngBuilder& Header(uint32_t width, uint32_t height, int depth, int colorType, int interlace = 0)
    {
        std::vector<uint8_t> d;
        PutBE32(d, width);
        PutBE32(d, height);
        d.push_back(uint8_t(depth));
        d.push_back(uint8_t(colorType));
        // Compression method and filter method; PNG defines only 0 for each.
        d.push_back(0);
        d.push_back(0);
        d.push_back(uint8_t(interlace));
        return Chunk("IHDR", d);
    }

    // Image data: the filtered rows deflated, as `parts` IDAT chunks of about equal size.
    PngBuilder& ImageData(const std::vector<uint8_t>& filteredRows, int parts = 1)
    {
        const std::vector<uint8_t> packed = Deflate(filteredRows);
        size_t at = 0;
        for (int p = 0; p < parts; ++p) {
            // A single zlib stream is cut at arbitrary bytes, so a reader has to join the chunks
            // before inflating: 100 bytes in 3 parts end at 33, 66 and 100. With more parts than
            // bytes some chunks are empty.
            const size_t end = p == parts - 1 ? packed.size() : packed.size() * size_t(p + 1) / size_t(parts);
            Chunk("IDAT", std::vector<uint8_t>(packed.begin() + std::ptrdiff_t(at), packed.begin() + std::ptrdiff_t(end)));
            at = end;
        }
        return *this;
    }

    PngBuilder& End() { return Chunk("IEND", {}); }

    static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level = 6)
    {
        // The bound covers the worst case, since incompressible data grows. compress2 then
        // replaces size with the real length, to which the buffer is cut.
        uLongf size = compressBound(uLong(data.size()));
        std::vector<uint8_t> out(size);
        compress2(out.data(), &size, data.data(), uLong(data.size()), level);
        out.resize(size);
        return out;
    }

    // The file so far, complete once End has been called.
    std::vector<uint8_t> Bytes;
};

// Paeth predictor from left (a), above (b) and upper left (c). Ties must go to a, then b, then c,
// as in the reader: for a = 10, b = 28, c = 16, p is 22 and the distances are 12, 6 and 6, so b
// wins.
inline int PaethOf(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Filters raw rows (each rowBytes long) with the given type per row, filter byte first.
inline std::vector<uint8_t> FilterRows(const std::vector<uint8_t>& raw, size_t rowBytes, int bpp,
                                       const std::vector<int>& types)
{
    std::vector<uint8_t> out;
    // A zero row length gives no rows instead of a division by zero; an incomplete last row is
    // dropped.
    const size_t rows = rowBytes ? raw.size() / rowBytes : 0;
    // PNG treats the row above the first one as zeros.
    std::vector<uint8_t> zero(rowBytes, 0);
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* cur = raw.data() + r * rowBytes;
        const uint8_t* up = r ? raw.data() + (r - 1) * rowBytes : zero.data();
        // The types repeat when there are more rows than entries, so the list must not be empty.
        const int type = types[r % types.size()];
        out.push_back(uint8_t(type));
        for (size_t i = 0; i < rowBytes; ++i) {
            // The left neighbour is the same byte of the previous pixel, bpp bytes back, and
            // counts as 0 within the first pixel. Predictions use the raw bytes, which are what a
            // decoder has restored by then.
            const int a = i >= size_t(bpp) ? cur[i - size_t(bpp)] : 0;
            const int b = up[i];
            const int c = i >= size_t(bpp) ? up[i - size_t(bpp)] : 0;
            int pred = 0;
            switch (type) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            // The sum is taken as int and must not wrap at 256: 200 and 100 average to 150.
            case 3: pred = (a + b) / 2; break;
            case 4: pred = PaethOf(a, b, c); break;
            default: break;
            }
            // The difference wraps modulo 256, and decoding adds it back the same way: 5 with a
            // prediction of 10 is stored as 251.
            out.push_back(uint8_t(cur[i] - pred));
        }
    }
    return out;
}

// The chunks of a PNG file: name and data.
struct ChunkView {
    std::string Name;
    std::vector<uint8_t> Data;
};

// Returns the chunks that fit completely and stops at the first one running past the end. CRCs are
// not compared, and IEND does not end the walk.
inline std::vector<ChunkView> ListChunks(const std::vector<uint8_t>& file)
{
    std::vector<ChunkView> chunks;
    size_t pos = 8;
    while (pos + 12 <= file.size()) {
        const uint32_t length = BE32(&file[pos]);
        if (pos + 12 + length > file.size())
            break;
        chunks.push_back({std::string(reinterpret_cast<const char*>(&file[pos + 4]), 4),
                          std::vector<uint8_t>(file.begin() + std::ptrdiff_t(pos + 8),
                                               file.begin() + std::ptrdiff_t(pos + 8 + length))});
        pos += 12 + length;
    }
    return chunks;
}

inline std::vector<uint8_t> Inflate(const std::vector<uint8_t>& data, size_t expected)
{
    // The spare 16 bytes let a stream slightly longer than expected unpack, so that the returned
    // size shows the difference.
    std::vector<uint8_t> out(expected + 16);
    uLongf size = uLongf(out.size());
    uncompress(out.data(), &size, data.data(), uLong(data.size()));
    out.resize(size);
    return out;
}

// A picture described by its samples (up to 4 per pixel, of `depth` bits), packed into PNG rows.
struct SampleImage {
    int Width, Height, Depth, ColorType;
    // Row by row, Width x Height entries. Unused channels are ignored, and for colour type 3 the
    // first value is a palette index.
    std::vector<std::array<int, 4>> Pixels;
    std::vector<std::array<uint8_t, 3>> Palette;

    int Channels() const
    {
        switch (ColorType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
        }
    }
    // Distance in bytes to the left neighbour for filtering. It is 1 when a pixel is smaller than
    // a byte, and 8 for 16-bit RGBA.
    int Bpp() const { return std::max(1, Channels() * Depth / 8); }
    // Rounded up to whole bytes: 9 pixels of 1 bit take 2 bytes. The width is a parameter because
    // interlace passes are narrower than the image.
    size_t RowBytes(int w) const { return (size_t(w) * size_t(Channels() * Depth) + 7) / 8; }

    void PackPixel(std::vector<uint8_t>& row, size_t i, const std::array<int, 4>& px) const
    {
        for (int c = 0; c < Channels(); ++c) {
            const size_t bit = (i * size_t(Channels()) + size_t(c)) * size_t(Depth);
            const int v = px[size_t(c)];
            if (Depth == 16) {
                row[bit / 8] = uint8_t(v >> 8);
                row[bit / 8 + 1] = uint8_t(v);
            } else if (Depth == 8) {
                row[bit / 8] = uint8_t(v);
            } else {
                // The leftmost pixel sits in the highest bits: at depth 2, pixel 1 starts at bit 2
                // and is shifted by 4, so 3 becomes 0x30. The OR relies on a zeroed row and on v
                // fitting in Depth bits.
                row[bit / 8] |= uint8_t(v << (8 - Depth - int(bit % 8)));
            }
        }
    }

    // Raw rows for one pass (or the whole image), then filtered with cycling filter types.
    std::vector<uint8_t> Filtered(bool interlaced) const
    {
        // The Adam7 passes: first row and column, then the row and column steps.
        static const int rs[7] = {0, 0, 4, 0, 2, 0, 1}, cs[7] = {0, 4, 0, 2, 0, 1, 0};
        static const int rst[7] = {8, 8, 8, 4, 4, 2, 2}, cst[7] = {8, 8, 4, 4, 2, 2, 1};
        std::vector<uint8_t> out;
        for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
            const int r0 = interlaced ? rs[p] : 0, c0 = interlaced ? cs[p] : 0;
            const int dr = interlaced ? rst[p] : 1, dc = interlaced ? cst[p] : 1;
            // Counts the columns of the pass, rounding up: at width 9 the first pass has 2
            // (columns 0 and 8) and the second has 1 (column 4). The comparison covers images that
            // end before the first column.
            const int pw = Width > c0 ? (Width - c0 + dc - 1) / dc : 0;
            const int ph = Height > r0 ? (Height - r0 + dr - 1) / dr : 0;
            // An empty pass must add nothing to the stream, not even filter bytes.
            if (pw == 0 || ph == 0)
                continue;
            std::vector<uint8_t> raw;
            for (int y = r0; y < Height; y += dr) {
                std::vector<uint8_t> row(RowBytes(pw), 0);
                for (int i = 0; i < pw; ++i)
                    PackPixel(row, size_t(i), Pixels[size_t(y) * size_t(Width) + size_t(c0 + i * dc)]);
                raw.insert(raw.end(), row.begin(), row.end());
            }
            // Each pass is filtered as an image of its own, so its first row has zeros above it
            // and the filter types start again at 0.
            const std::vector<uint8_t> f = FilterRows(raw, RowBytes(pw), Bpp(), {0, 1, 2, 3, 4});
            out.insert(out.end(), f.begin(), f.end());
        }
        return out;
    }

    std::vector<uint8_t> File(bool interlaced, int parts = 1) const
    {
        PngBuilder b;
        b.Header(uint32_t(Width), uint32_t(Height), Depth, ColorType, interlaced ? 1 : 0);
        // PNG requires the palette before the image data.
        if (ColorType == 3) {
            std::vector<uint8_t> plte;
            for (const auto& e : Palette)
                plte.insert(plte.end(), e.begin(), e.end());
            b.Chunk("PLTE", plte);
        }
        return b.ImageData(Filtered(interlaced), parts).End().Bytes;
    }

    // The colour the conversion gives: samples scaled to 8 bits, alpha blended over white.
    TColor Expected(int x, int y) const
    {
        const auto& px = Pixels[size_t(y) * size_t(Width) + size_t(x)];
        // Narrow samples are stretched to the full range, so 2 at depth 2 becomes 170; 16-bit
        // samples keep their high byte.
        auto level = [&](int v) { return Depth == 16 ? v >> 8 : v * 255 / ((1 << Depth) - 1); };
        // Alpha 255 returns s exactly and alpha 0 gives 255; s = 0 with a = 128 gives 127.
        auto blend = [](int s, int a) { return (s * a + (255 - a) * 255 + 255) >> 8; };
        switch (ColorType) {
        case 0: return RGB(level(px[0]), level(px[0]), level(px[0]));
        case 2: return RGB(level(px[0]), level(px[1]), level(px[2]));
        case 3: {
            const auto& e = Palette[size_t(px[0])];
            return RGB(e[0], e[1], e[2]);
        }
        case 4: {
            const int g = blend(level(px[0]), level(px[1]));
            return RGB(g, g, g);
        }
        default: {
            const int a = level(px[3]);
            return RGB(blend(level(px[0]), a), blend(level(px[1]), a), blend(level(px[2]), a));
        }
        }
    }
};

// The same arguments give the same picture, so a failure can be repeated. Palette colours are
// drawn after the pixels, and changing the order of the draws would change the pictures of
// existing seeds.
inline SampleImage RandomImage(int w, int h, int depth, int colorType, unsigned seed)
{
    std::mt19937 rng(seed);
    SampleImage img{w, h, depth, colorType, {}, {}};
    const int maxv = (1 << depth) - 1;
    // In the types with alpha, pixel 0 gets alpha 0, pixel 3 the maximum, pixel 6 again 0, and so
    // on.
    for (int i = 0; i < w * h; ++i) {
        std::array<int, 4> px{};
        for (int c = 0; c < img.Channels(); ++c)
            px[size_t(c)] = int(rng() % unsigned(maxv + 1));
        // Keep some alpha at the extremes, where the blend must be exact.
        if ((colorType == 4 || colorType == 6) && i % 3 == 0)
            px[size_t(img.Channels() - 1)] = (i % 2) ? maxv : 0;
        img.Pixels.push_back(px);
    }
    // One entry for each value a sample can take, so no index falls outside the palette.
    if (colorType == 3)
        for (int i = 0; i < (1 << depth); ++i)
            img.Palette.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    return img;
}

} // namespace pngtest
