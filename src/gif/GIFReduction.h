// The GIF module's view of colour reduction and dithering: the few operations the frame builder and
// the frame renderer need.
#pragma once

#include "ColorReduction.h"
#include "Dithering.h"

#include "platform/graphics/Bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

// A new 8-bit bitmap of source reduced with mode and dither; source is left at 24 bits per pixel.
inline std::unique_ptr<TBitmap> GIFReduceToPalette(TBitmap& source, TColorReduction mode, TDitherMode dither,
                                                   const std::vector<TPaletteEntry>* palette, int bits)
{
    return ReduceToPalette(source, mode, dither, palette, bits);
}

// The 216-colour cube, entry r*36 + g*6 + b = (51r, 51g, 51b).
inline std::vector<TPaletteEntry> GIFCubePalette()
{
    return NetscapePalette();
}

// Floyd-Steinberg over the 216-colour cube, in serpentine order, for rendering frames.
class TGIFCubeDitherer {
public:
    explicit TGIFCubeDitherer(int width) : FEngine(width, FLookup) {}
    int Column() const { return FEngine.Column(); }
    int Direction() const { return FEngine.Direction(); }
    // The cube index for (r, g, b); moves to the next column.
    uint8_t DitherPixel(int r, int g, int b)
    {
        uint8_t r2, g2, b2;
        return FEngine.DitherPixel(uint8_t(r), uint8_t(g), uint8_t(b), r2, g2, b2);
    }
    // Transparent pixels only move the engine's column: no colour, no error.
    void Skip() { FEngine.Skip(); }
    void EndRow() { FEngine.EndRow(); }

private:
    struct TEngine : TFloydSteinbergDitherer {
        using TFloydSteinbergDitherer::TFloydSteinbergDitherer;
        void Skip() { FColumn += FDirection; }
    };
    TNetscapeColorLookup FLookup;
    TEngine FEngine;
};
