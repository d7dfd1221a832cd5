// PCX files built in code: a header from a few fields and packed picture data, for the reader's tests.
#pragma once

#include "RasterTestSupport.h"

#include <cstdint>
#include <vector>

namespace pcxtest {

struct TPcxSpec {
    int Manufacturer = 10;
    int Version = 5;
    int Encoding = 1;
    int BitsPerPixel = 8;
    int Planes = 1;
    int XMin = 0, YMin = 0;
    int Width = 1, Height = 1;
    int BytesPerLine = 0; // 0: the smallest even count that holds a row
    int PaletteKind = 1;
    std::vector<uint8_t> HeaderPalette; // 48 bytes, zeros when empty
};

inline int LineBytes(const TPcxSpec& s)
{
    if (s.BytesPerLine)
        return s.BytesPerLine;
    const int needed = (s.Width * s.BitsPerPixel + 7) / 8;
    return needed + (needed & 1);
}

inline std::vector<uint8_t> PcxHeader(const TPcxSpec& s)
{
    rastertest::TBytes b;
    b.U8(unsigned(s.Manufacturer)).U8(unsigned(s.Version)).U8(unsigned(s.Encoding)).U8(unsigned(s.BitsPerPixel));
    b.U16LE(unsigned(s.XMin)).U16LE(unsigned(s.YMin));
    b.U16LE(unsigned(s.XMin + s.Width - 1)).U16LE(unsigned(s.YMin + s.Height - 1));
    b.U16LE(72).U16LE(72);
    if (s.HeaderPalette.empty())
        b.Fill(48, 0);
    else
        b.Append(s.HeaderPalette);
    b.U8(0).U8(unsigned(s.Planes)).U16LE(unsigned(LineBytes(s))).U16LE(unsigned(s.PaletteKind));
    b.Fill(128 - b.Size(), 0);
    return b.Data;
}

// Packs a whole picture as one stream, so that runs cross line ends; bytes of 192 and more are escaped.
inline std::vector<uint8_t> PcxPack(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < raw.size()) {
        size_t run = 1;
        while (i + run < raw.size() && run < 63 && raw[i + run] == raw[i])
            ++run;
        if (run > 1 || raw[i] >= 192) {
            out.push_back(uint8_t(192 + run));
            out.push_back(raw[i]);
        } else {
            out.push_back(raw[i]);
        }
        i += run;
    }
    return out;
}

inline uint8_t PatternByte(int x, int y, int plane)
{
    return uint8_t(((x / 2) * 29 + y * 53 + plane * 71) ^ ((x & 4) ? 0xC3 : 0));
}

} // namespace pcxtest
