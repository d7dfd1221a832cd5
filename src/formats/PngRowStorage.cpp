#include "PngRowStorage.h"

#include "PngChunks.h"
#include "PngPasses.h"

#include <cstring>

namespace {

inline unsigned SampleAt(const uint8_t* row, uint32_t i, int depth)
{
    switch (depth) {
    case 1: return (row[i >> 3] >> (7 - (i & 7))) & 1;
    case 2: return (row[i >> 2] >> (6 - 2 * (i & 3))) & 3;
    case 4: return (row[i >> 1] >> (4 - 4 * (i & 1))) & 15;
    default: return row[i];
    }
}

inline void PutIndex(uint8_t* row, uint32_t x, int bits, unsigned v)
{
    switch (bits) {
    case 1: {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = uint8_t((v & 1) ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
        break;
    }
    case 4:
        if (x & 1)
            row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 15));
        else
            row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | ((v & 15) << 4));
        break;
    default: row[x] = uint8_t(v); break;
    }
}

} // namespace

void PngStoreRow(TChunkIHDR& header, const std::array<uint8_t, 256>& g, bool identity, const uint8_t* src,
                 uint32_t n, int y, uint32_t x0, uint32_t dx)
{
    uint8_t* img = header.ImageRow(y);
    const int depth = header.BitDepth;
    switch (header.ColorType) {
    case 0:
    case 3:
        if (depth == 16) { // grey only
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                img[x] = src[2 * i];
                extra[x] = src[2 * i + 1];
            }
        } else if (depth == 2) {
            // Two-bit samples are kept with four bits: indexes unchanged, grey levels spread over the
            // 16-entry ramp (0, 5, 10, 15) so that they keep their brightness.
            const unsigned scale = header.ColorType == 0 ? 5 : 1;
            for (uint32_t i = 0; i < n; ++i)
                PutIndex(img, x0 + i * dx, 4, SampleAt(src, i, 2) * scale);
        } else if (dx == 1 && x0 == 0) {
            std::memcpy(img, src, size_t((uint64_t(n) * depth + 7) / 8));
        } else {
            for (uint32_t i = 0; i < n; ++i)
                PutIndex(img, x0 + i * dx, depth, SampleAt(src, i, depth));
        }
        break;
    case 2:
        if (depth == 8) {
            if (identity) {
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t* o = img + size_t(x0 + i * dx) * 3;
                    const uint8_t* s = src + size_t(i) * 3;
                    o[0] = s[2];
                    o[1] = s[1];
                    o[2] = s[0];
                }
            } else {
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t* o = img + size_t(x0 + i * dx) * 3;
                    const uint8_t* s = src + size_t(i) * 3;
                    o[0] = g[s[2]];
                    o[1] = g[s[1]];
                    o[2] = g[s[0]];
                }
            }
        } else {
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const size_t x = size_t(x0 + i * dx) * 3;
                const uint8_t* s = src + size_t(i) * 6;
                img[x] = g[s[4]];
                img[x + 1] = g[s[2]];
                img[x + 2] = g[s[0]];
                extra[x] = g[s[5]];
                extra[x + 1] = g[s[3]];
                extra[x + 2] = g[s[1]];
            }
        }
        break;
    case 4: {
        uint8_t* alpha = header.AlphaRow(y);
        if (depth == 8) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                img[x] = src[2 * i];
                alpha[x] = src[2 * i + 1];
            }
        } else {
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                img[x] = src[4 * i];
                extra[x] = src[4 * i + 1];
                alpha[x] = src[4 * i + 2];
            }
        }
        break;
    }
    case 6: {
        uint8_t* alpha = header.AlphaRow(y);
        if (depth == 8) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                uint8_t* o = img + size_t(x) * 3;
                const uint8_t* s = src + size_t(i) * 4;
                o[0] = g[s[2]];
                o[1] = g[s[1]];
                o[2] = g[s[0]];
                alpha[x] = s[3];
            }
        } else {
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                const uint8_t* s = src + size_t(i) * 8;
                img[3 * size_t(x)] = g[s[4]];
                img[3 * size_t(x) + 1] = g[s[2]];
                img[3 * size_t(x) + 2] = g[s[0]];
                extra[3 * size_t(x)] = g[s[5]];
                extra[3 * size_t(x) + 1] = g[s[3]];
                extra[3 * size_t(x) + 2] = g[s[1]];
                alpha[x] = s[6];
            }
        }
        break;
    }
    default: break;
    }
}

void PngLoadRow(const TChunkIHDR& header, const std::array<uint8_t, 256>& inv, uint8_t* dst, size_t rowBytes,
                uint32_t n, int y, uint32_t x0, uint32_t dx)
{
    const uint8_t* img = header.ImageRow(y);
    const int depth = PngStoredDepth(header);
    std::memset(dst, 0, rowBytes);
    switch (header.ColorType) {
    case 0:
    case 3:
        if (depth == 16) {
            for (uint32_t i = 0; i < n; ++i)
                dst[2 * i] = img[x0 + i * dx];
        } else if (dx == 1 && x0 == 0) {
            std::memcpy(dst, img, rowBytes);
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                unsigned v;
                if (depth == 1)
                    v = (img[x >> 3] >> (7 - (x & 7))) & 1;
                else if (depth == 4)
                    v = (x & 1) ? (img[x >> 1] & 15) : (img[x >> 1] >> 4);
                else
                    v = img[x];
                if (depth == 1)
                    dst[i >> 3] |= uint8_t(v << (7 - (i & 7)));
                else if (depth == 4)
                    dst[i >> 1] |= uint8_t((i & 1) ? v : v << 4);
                else
                    dst[i] = uint8_t(v);
            }
        }
        break;
    case 2: {
        const int step = depth == 16 ? 2 : 1;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* s = img + size_t(x0 + i * dx) * 3;
            uint8_t* o = dst + size_t(i) * 3 * step;
            o[0] = inv[s[2]];
            o[step] = inv[s[1]];
            o[2 * step] = inv[s[0]];
        }
        break;
    }
    case 4: {
        const uint8_t* alpha = header.AlphaRow(y);
        const int step = depth == 16 ? 2 : 1;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t x = x0 + i * dx;
            dst[size_t(i) * 2 * step] = img[x];
            dst[size_t(i) * 2 * step + step] = alpha[x];
        }
        break;
    }
    case 6: {
        const uint8_t* alpha = header.AlphaRow(y);
        const int step = depth == 16 ? 2 : 1;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t x = x0 + i * dx;
            const uint8_t* s = img + size_t(x) * 3;
            uint8_t* o = dst + size_t(i) * 4 * step;
            o[0] = inv[s[2]];
            o[step] = inv[s[1]];
            o[2 * step] = inv[s[0]];
            o[3 * step] = alpha[x];
        }
        break;
    }
    default: break;
    }
}
