// The GIF module's view of colour reduction and dithering: the few operations the frame builder and
// the frame renderer need, over the reduction and dither units.
#pragma once

#include "platform/graphics/Bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

#if __has_include("gif/ColorReduction.h") && __has_include("gif/Dithering.h")
#include "gif/ColorReduction.h"
#include "gif/Dithering.h"
#define PIXALTO_GIF_HAS_REDUCTION 1
#else
// Until the reduction units exist: the modes by name, and a plain mapping onto the 216-colour cube.
enum TColorReduction : uint8_t {
    ReduceNone, ReduceWindows20, ReduceWindows256, ReduceWindowsGray, ReduceMonochrome, ReduceGrayScale,
    ReduceNetscape, ReduceQuantize, ReduceQuantizeWindows, ReducePalette
};
enum TDitherMode : uint8_t {
    DitherNearest, DitherFloydSteinberg, DitherStucki, DitherSierra, DitherJaJuNi, DitherSteveArche, DitherBurkes
};
#define PIXALTO_GIF_HAS_REDUCTION 0
#endif

// A new 8-bit bitmap of source reduced with mode and dither; source is left at 24 bits per pixel.
std::unique_ptr<TBitmap> GIFReduceToPalette(TBitmap& source, TColorReduction mode, TDitherMode dither,
                                            const std::vector<TPaletteEntry>* palette, int bits);
// The 216-colour cube, entry r*36 + g*6 + b = (51r, 51g, 51b).
std::vector<TPaletteEntry> GIFCubePalette();

// Floyd-Steinberg over the 216-colour cube, in serpentine order, for rendering frames.
class TGIFCubeDitherer {
public:
    explicit TGIFCubeDitherer(int width);
    ~TGIFCubeDitherer();
    int Column() const;
    int Direction() const;
    // The cube index for (r, g, b); moves to the next column.
    uint8_t DitherPixel(int r, int g, int b);
    // Moves to the next column without touching the error sums (transparent pixels).
    void Skip();
    void EndRow();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
