/*
 * Turns red, green and blue values into indices of a 6x6x6 colour cube, either for a whole bitmap
 * at once or with error diffusion, pixel by pixel. Both ways use CubeLevel and the same index
 * formula, so their results fit the palette built here. The ditherer keeps state between calls: it
 * needs one DitherPixel or Skip per pixel and EndRow after each row.
 */
#include "GIFReduction.h"

#include <algorithm>

std::vector<TPaletteEntry> GIFCubePalette()
{
    std::vector<TPaletteEntry> p;
    p.reserve(216);
    // Red must vary slowest and blue fastest to match the index 36r + 6g + b; entry 77 is (102, 0,
    // 255).
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back(PaletteEntry(51 * r, 51 * g, 51 * b));
    return p;
}

#if !PIXALTO_GIF_HAS_REDUCTION

namespace {

// A level begins three below its multiple of 51: 47 gives 0, 48 gives 1 and 255 gives 5.
inline int CubeLevel(int c)
{
    return (c + 3) / 51;
}

} // namespace

std::unique_ptr<TBitmap> GIFReduceToPalette(TBitmap& source, TColorReduction mode, TDitherMode, const std::vector<TPaletteEntry>*, int)
{
    auto result = std::make_unique<TBitmap>();
    if (mode == ReduceNone) {
        result->Assign(source);
        result->SetPixelFormat(pf24bit);
        return result;
    }
    source.SetPixelFormat(pf24bit);
    result->SetPixelFormat(pf8bit);
    result->SetPalette(GIFCubePalette());
    result->SetSize(source.Width(), source.Height());
    for (int y = 0; y < source.Height(); ++y) {
        const uint8_t* s = source.ScanLine(y);
        uint8_t* d = result->ScanLine(y);
        // Scan lines hold blue, green, red, so s[2] is red; (255, 128, 0) becomes 36 * 5 + 6 * 2 +
        // 0 = 192.
        for (int x = 0; x < source.Width(); ++x, s += 3)
            d[x] = uint8_t(36 * CubeLevel(s[2]) + 6 * CubeLevel(s[1]) + CubeLevel(s[0]));
    }
    return result;
}

struct TGIFCubeDitherer::TImpl {
    int Width = 0;
    int Direction = 1;
    int Column = 0;
    int Pos = 0;
    std::vector<int> E[3];
    int Carry[3] = {};
    int Below[3] = {};
    int Trail[3] = {};
};

TGIFCubeDitherer::TGIFCubeDitherer(int width) : FImpl(std::make_unique<TImpl>())
{
    FImpl->Width = width;
    for (auto& e : FImpl->E)
        e.assign(size_t(width) + 2, 0);
}

TGIFCubeDitherer::~TGIFCubeDitherer() = default;

int TGIFCubeDitherer::Column() const { return FImpl->Column; }
int TGIFCubeDitherer::Direction() const { return FImpl->Direction; }

uint8_t TGIFCubeDitherer::DitherPixel(int r, int g, int b)
{
    TImpl& s = *FImpl;
    int c[3] = {r, g, b};
    int v[3];
    // Errors are kept in sixteenths so the weights stay whole: an error of 40 leaves a Carry of
    // 280, which alone adds (280 + 8) / 16 = 18 to the next pixel. The clamp keeps the cube level
    // within 0 to 5.
    for (int i = 0; i < 3; ++i)
        v[i] = std::clamp(c[i] + (s.E[i][size_t(s.Pos)] + s.Carry[i] + 8) / 16, 0, 255);
    const int k[3] = {CubeLevel(v[0]), CubeLevel(v[1]), CubeLevel(v[2])};
    for (int i = 0; i < 3; ++i) {
        const int e = v[i] - 51 * k[i];
        if (e != 0) {
            s.E[i][size_t(s.Pos)] = s.Trail[i] + 3 * e;
            s.Trail[i] = s.Below[i] + 5 * e;
            s.Below[i] = e;
            s.Carry[i] = 7 * e;
        } else {
            s.Carry[i] = 0;
        }
    }
    Skip();
    return uint8_t(36 * k[0] + 6 * k[1] + k[2]);
}

void TGIFCubeDitherer::Skip()
{
    FImpl->Pos += FImpl->Direction;
    FImpl->Column += FImpl->Direction;
}

void TGIFCubeDitherer::EndRow()
{
    TImpl& s = *FImpl;
    const int p = std::clamp(s.Pos, 0, s.Width + 1);
    for (int i = 0; i < 3; ++i) {
        s.E[i][size_t(p)] = s.Trail[i];
        s.Carry[i] = s.Below[i] = s.Trail[i] = 0;
    }
    s.Direction = -s.Direction;
    s.Column = s.Direction > 0 ? 0 : s.Width - 1;
    s.Pos = s.Direction > 0 ? 0 : s.Width + 1;
}

#endif
