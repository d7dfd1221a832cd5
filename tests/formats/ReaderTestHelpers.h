// Small helpers for the raster reader tests: a byte builder for hand-made files, the suites' reference
// PNGs (not interlaced) as RGBA samples, and pixel access.
#pragma once

#include "ReferencePng.h"

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Streams.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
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
    rastertest::TRGBAImage rgba;
    if (!rastertest::DecodeReferencePng(ReadFileBytes(path), rgba))
        return false;
    image.Width = rgba.Width;
    image.Height = rgba.Height;
    image.Channels = 4;
    image.Samples = std::move(rgba.Pixels);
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
