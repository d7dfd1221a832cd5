// A small builder of PNG files for the tests: chunks with their CRC (computed by zlib, independently of
// the reader's own), image data filtered by the test's own code and deflated by zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pngtest {

inline void PutBE32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline uint32_t BE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

class PngBuilder {
public:
    PngBuilder() { Bytes = {137, 80, 78, 71, 13, 10, 26, 10}; }

    PngBuilder& Chunk(const std::string& name, const std::vector<uint8_t>& data, bool goodCrc = true)
    {
        PutBE32(Bytes, uint32_t(data.size()));
        Bytes.insert(Bytes.end(), name.begin(), name.end());
        Bytes.insert(Bytes.end(), data.begin(), data.end());
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(name.data()), 4);
        if (!data.empty()) // a null buffer would restart the CRC
            crc = crc32(crc, data.data(), uInt(data.size()));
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
            const size_t end = p == parts - 1 ? packed.size() : packed.size() * size_t(p + 1) / size_t(parts);
            Chunk("IDAT", std::vector<uint8_t>(packed.begin() + std::ptrdiff_t(at), packed.begin() + std::ptrdiff_t(end)));
            at = end;
        }
        return *this;
    }

    PngBuilder& End() { return Chunk("IEND", {}); }

    static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level = 6)
    {
        uLongf size = compressBound(uLong(data.size()));
        std::vector<uint8_t> out(size);
        compress2(out.data(), &size, data.data(), uLong(data.size()), level);
        out.resize(size);
        return out;
    }

    std::vector<uint8_t> Bytes;
};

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
    const size_t rows = rowBytes ? raw.size() / rowBytes : 0;
    std::vector<uint8_t> zero(rowBytes, 0);
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* cur = raw.data() + r * rowBytes;
        const uint8_t* up = r ? raw.data() + (r - 1) * rowBytes : zero.data();
        const int type = types[r % types.size()];
        out.push_back(uint8_t(type));
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= size_t(bpp) ? cur[i - size_t(bpp)] : 0;
            const int b = up[i];
            const int c = i >= size_t(bpp) ? up[i - size_t(bpp)] : 0;
            int pred = 0;
            switch (type) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: pred = PaethOf(a, b, c); break;
            default: break;
            }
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
    std::vector<uint8_t> out(expected + 16);
    uLongf size = uLongf(out.size());
    uncompress(out.data(), &size, data.data(), uLong(data.size()));
    out.resize(size);
    return out;
}

} // namespace pngtest
