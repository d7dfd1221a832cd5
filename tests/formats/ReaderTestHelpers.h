// Small helpers for the raster reader tests: a byte builder for hand-made files, a reader of the
// suites' reference PNGs (8- and 16-bit grey, RGB and RGBA, not interlaced) and pixel access.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Streams.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct TBytes {
    std::vector<uint8_t> Data;

    TBytes& U8(unsigned v)
    {
        Data.push_back(uint8_t(v));
        return *this;
    }
    TBytes& U16LE(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    TBytes& U16BE(unsigned v) { return U8((v >> 8) & 0xFF).U8(v & 0xFF); }
    TBytes& U32BE(uint32_t v) { return U16BE(v >> 16).U16BE(v & 0xFFFF); }
    TBytes& Fill(size_t n, unsigned v)
    {
        Data.insert(Data.end(), n, uint8_t(v));
        return *this;
    }
    TBytes& Append(const std::vector<uint8_t>& bytes)
    {
        Data.insert(Data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    TBytes& Text(const std::string& s)
    {
        Data.insert(Data.end(), s.begin(), s.end());
        return *this;
    }
    size_t Size() const { return Data.size(); }
};

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string TestDataDir(const std::string& suite)
{
    return std::string(PIXALTO_TESTDATA) + "/" + suite;
}

// A decoded reference picture: every sample scaled to 8 bits (the high byte of 16-bit samples).
struct TReferenceImage {
    int Width = 0;
    int Height = 0;
    int Channels = 0; // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    std::vector<uint8_t> Samples;

    // (r, g, b, a) of pixel (x, y).
    void Pixel(int x, int y, int out[4]) const
    {
        const uint8_t* p = Samples.data() + (size_t(y) * Width + x) * Channels;
        if (Channels <= 2) {
            out[0] = out[1] = out[2] = p[0];
            out[3] = Channels == 2 ? p[1] : 255;
        } else {
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = Channels == 4 ? p[3] : 255;
        }
    }
};

inline bool ReadReferencePng(const std::filesystem::path& path, TReferenceImage& image)
{
    const std::vector<uint8_t> file = ReadFileBytes(path);
    if (file.size() < 8 || file[1] != 'P' || file[2] != 'N' || file[3] != 'G')
        return false;
    auto be32 = [&](size_t at) {
        return (uint32_t(file[at]) << 24) | (uint32_t(file[at + 1]) << 16) | (uint32_t(file[at + 2]) << 8) | file[at + 3];
    };
    int depth = 0, colorType = 0;
    std::vector<uint8_t> idat;
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = be32(at);
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        if (at + 12 + length > file.size())
            return false;
        const uint8_t* body = &file[at + 8];
        if (type == "IHDR") {
            image.Width = int(be32(at + 8));
            image.Height = int(be32(at + 12));
            depth = body[8];
            colorType = body[9];
            if (body[12] != 0)
                return false; // interlaced
        } else if (type == "IDAT") {
            idat.insert(idat.end(), body, body + length);
        }
        at += 12 + length;
    }
    const int channels = colorType == 0 ? 1 : colorType == 4 ? 2 : colorType == 2 ? 3 : colorType == 6 ? 4 : 0;
    if (channels == 0 || (depth != 8 && depth != 16))
        return false;
    const size_t bpp = size_t(channels) * (depth / 8);
    const size_t stride = bpp * size_t(image.Width);
    std::vector<uint8_t> raw((stride + 1) * size_t(image.Height));
    uLongf rawSize = uLongf(raw.size());
    if (uncompress(raw.data(), &rawSize, idat.data(), uLong(idat.size())) != Z_OK || rawSize != raw.size())
        return false;
    std::vector<uint8_t> prev(stride, 0), cur(stride);
    image.Channels = channels;
    image.Samples.resize(size_t(image.Width) * image.Height * channels);
    for (int y = 0; y < image.Height; ++y) {
        const uint8_t* line = raw.data() + size_t(y) * (stride + 1);
        const int filter = line[0];
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            int v = line[1 + i];
            switch (filter) {
            case 1: v += a; break;
            case 2: v += b; break;
            case 3: v += (a + b) / 2; break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                v += (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            cur[i] = uint8_t(v);
        }
        for (int i = 0; i < image.Width * channels; ++i)
            image.Samples[size_t(y) * image.Width * channels + i] = cur[size_t(i) * (depth / 8)];
        prev.swap(cur);
    }
    return true;
}

// (r, g, b, a) of a bitmap's pixel through its own row decoder.
inline void BitmapPixel(const TBitmap& bitmap, int x, int y, int out[4])
{
    std::vector<uint8_t> row(size_t(bitmap.Width()) * 4);
    bitmap.DecodeRowBGRA(y, row.data());
    out[0] = row[size_t(x) * 4 + 2];
    out[1] = row[size_t(x) * 4 + 1];
    out[2] = row[size_t(x) * 4];
    out[3] = row[size_t(x) * 4 + 3];
}

// Number of pixels whose colour (and alpha, when withAlpha) differs from the reference.
inline int CountDifferences(const TBitmap& bitmap, const TReferenceImage& ref, bool withAlpha)
{
    if (bitmap.Width() != ref.Width || bitmap.Height() != ref.Height)
        return -1;
    int differences = 0;
    std::vector<uint8_t> row(size_t(bitmap.Width()) * 4);
    for (int y = 0; y < ref.Height; ++y) {
        bitmap.DecodeRowBGRA(y, row.data());
        for (int x = 0; x < ref.Width; ++x) {
            int r[4];
            ref.Pixel(x, y, r);
            const uint8_t* b = &row[size_t(x) * 4];
            if (b[2] != r[0] || b[1] != r[1] || b[0] != r[2] || (withAlpha && b[3] != r[3]))
                ++differences;
        }
    }
    return differences;
}

template <class G>
void LoadFromBytes(G& graphic, const std::vector<uint8_t>& bytes)
{
    TMemoryStream stream(bytes);
    graphic.LoadFromStream(stream);
}

// The message a reader of class G raises on bytes, or "" when they load.
template <class G>
std::string LoadErrorOf(const std::vector<uint8_t>& bytes)
{
    G graphic;
    try {
        LoadFromBytes(graphic, bytes);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}
