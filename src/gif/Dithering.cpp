#include "Dithering.h"

#include "ColorReduction.h"

#include <algorithm>

namespace {

inline int Clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

} // namespace

// ---- nearest colour

TDitherEngine::TDitherEngine(int width, TColorLookup& lookup) : FLookup(lookup), FWidth(width) {}

uint8_t TDitherEngine::DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b)
{
    const uint8_t index = FLookup.MatchColour(red, green, blue, r, g, b);
    FColumn += FDirection;
    return index;
}

void TDitherEngine::NextRow()
{
    FDirection = -FDirection;
    FColumn = FDirection > 0 ? 0 : FWidth - 1;
}

void TDitherEngine::EndRow()
{
    NextRow();
}

void TDitherEngine::DitherRow(const uint8_t* bgr, uint8_t* indices)
{
    uint8_t r, g, b;
    for (int x = Column(); x >= 0 && x < FWidth; x = Column()) {
        const uint8_t* p = bgr + 3 * x;
        indices[x] = DitherPixel(p[2], p[1], p[0], r, g, b);
    }
    EndRow();
}

// ---- error rows shared by the kernel engines

TErrorRows::TErrorRows(int width, int rows, int guard, int divisor, int rounding, std::vector<TWeight> weights)
    : Guard(guard), Divisor(divisor), Rounding(rounding), Weights(std::move(weights))
{
    for (auto& channel : Rows)
        channel.assign(size_t(rows), std::vector<int32_t>(size_t(width + 2 * guard), 0));
}

int TErrorRows::Correct(int channel, int x, int value) const
{
    const int32_t s = Rows[channel][0][size_t(x + Guard)];
    return Clamp255(value + (s + Rounding) / Divisor);
}

void TErrorRows::Spread(int channel, int x, int direction, int e)
{
    if (e == 0)
        return;
    auto& rows = Rows[channel];
    const int position = x + Guard;
    for (const TWeight& w : Weights)
        rows[size_t(w.Row)][size_t(position + w.Offset * direction)] += e * w.Weight;
}

void TErrorRows::Rotate()
{
    for (auto& rows : Rows) {
        std::fill(rows[0].begin(), rows[0].end(), 0);
        std::rotate(rows.begin(), rows.begin() + 1, rows.end());
    }
}

// ---- kernel engines

TKernelDitherer::TKernelDitherer(int width, TColorLookup& lookup, int rows, int guard, int divisor, int rounding,
                                 std::vector<TErrorRows::TWeight> weights)
    : TDitherEngine(width, lookup), FErrors(width, rows, guard, divisor, rounding, std::move(weights))
{
}

uint8_t TKernelDitherer::DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b)
{
    const int vr = FErrors.Correct(0, FColumn, red);
    const int vg = FErrors.Correct(1, FColumn, green);
    const int vb = FErrors.Correct(2, FColumn, blue);
    const uint8_t index = FLookup.MatchColour(uint8_t(vr), uint8_t(vg), uint8_t(vb), r, g, b);
    FErrors.Spread(0, FColumn, FDirection, vr - r);
    FErrors.Spread(1, FColumn, FDirection, vg - g);
    FErrors.Spread(2, FColumn, FDirection, vb - b);
    FColumn += FDirection;
    return index;
}

void TKernelDitherer::EndRow()
{
    FErrors.Rotate();
    NextRow();
}

T5by3Ditherer::T5by3Ditherer(int width, TColorLookup& lookup, int divisor, std::vector<TErrorRows::TWeight> weights)
    : TKernelDitherer(width, lookup, 3, 2, divisor, divisor / 2, std::move(weights))
{
}

TStuckiDitherer::TStuckiDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, 42,
                    {{0, 1, 8}, {0, 2, 4},
                     {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},
                     {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1}})
{
}

TSierraDitherer::TSierraDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, 32,
                    {{0, 1, 5}, {0, 2, 3},
                     {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2},
                     {2, -1, 2}, {2, 0, 3}, {2, 1, 2}})
{
}

TJaJuNiDitherer::TJaJuNiDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, 48,
                    {{0, 1, 7}, {0, 2, 5},
                     {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},
                     {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1}})
{
}

// Stevenson-Arce: four rows, three guard cells, divisor 200.
TSteveArcheDitherer::TSteveArcheDitherer(int width, TColorLookup& lookup)
    : TKernelDitherer(width, lookup, 4, 3, 200, 100,
                      {{0, 2, 32},
                       {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16},
                       {2, -2, 12}, {2, 0, 26}, {2, 2, 12},
                       {3, -3, 5}, {3, -1, 12}, {3, 1, 12}, {3, 3, 5}})
{
}

TBurkesDitherer::TBurkesDitherer(int width, TColorLookup& lookup)
    : TKernelDitherer(width, lookup, 2, 2, 32, 16,
                      {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}})
{
}

// ---- Floyd-Steinberg
//
// One error row per channel serves both the row being read and the row being written: the cell at the
// pixel's position is read, then rewritten with the sums that the next row will read.

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int width, TColorLookup& lookup) : TDitherEngine(width, lookup)
{
    for (auto& e : FErrors)
        e.assign(size_t(width + 2), 0);
    StartRow();
}

void TFloydSteinbergDitherer::StartRow()
{
    FPosition = FDirection > 0 ? 0 : FWidth + 1;
    for (int c = 0; c < 3; ++c)
        FCarry[c] = FBelowSum[c] = FTrailSum[c] = 0;
}

namespace {

// Any lookup through its virtual call.
struct TVirtualLookup {
    TColorLookup& Lookup;
    uint8_t Match(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b)
    {
        return Lookup.MatchColour(red, green, blue, r, g, b);
    }
};

// One pixel: the red, green and blue of `in` corrected, matched into out, and their errors spread. A
// channel without error leaves its cell and sums as they are. Written without branches on the error,
// which a photograph makes as good as random.
template <class TLookup>
inline uint8_t FloydSteinbergStep(TLookup& lookup, int32_t* const errors[3], size_t position, const int in[3],
                                  int32_t carry[3], int32_t below[3], int32_t trail[3], uint8_t out[3])
{
    int v[3];
    int32_t old[3];
    for (int c = 0; c < 3; ++c) {
        old[c] = errors[c][position];
        v[c] = Clamp255(in[c] + (old[c] + carry[c] + 8) / 16);
    }
    const uint8_t index = lookup.Match(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), out[0], out[1], out[2]);
    for (int c = 0; c < 3; ++c) {
        const int32_t e = v[c] - out[c];
        const bool spread = e != 0;
        errors[c][position] = spread ? trail[c] + 3 * e : old[c];
        const int32_t nextTrail = spread ? below[c] + 5 * e : trail[c];
        below[c] = spread ? e : below[c];
        trail[c] = nextTrail;
        carry[c] = 7 * e;
    }
    return index;
}

} // namespace

uint8_t TFloydSteinbergDitherer::DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g,
                                             uint8_t& b)
{
    int32_t* const errors[3] = {FErrors[0].data(), FErrors[1].data(), FErrors[2].data()};
    const int in[3] = {red, green, blue};
    uint8_t out[3];
    TVirtualLookup lookup{FLookup};
    const uint8_t index = FloydSteinbergStep(lookup, errors, size_t(FPosition), in, FCarry, FBelowSum, FTrailSum, out);
    r = out[0];
    g = out[1];
    b = out[2];
    FPosition += FDirection;
    FColumn += FDirection;
    return index;
}

// DitherPixel over a whole row with the state in locals and the lookup inlined where it can be: the
// same arithmetic, pixel for pixel, without two virtual calls a pixel.
template <class TLookup>
void TFloydSteinbergDitherer::Row(TLookup& lookup, const uint8_t* bgr, uint8_t* indices)
{
    int32_t* const errors[3] = {FErrors[0].data(), FErrors[1].data(), FErrors[2].data()};
    int32_t carry[3], below[3], trail[3];
    for (int c = 0; c < 3; ++c) {
        carry[c] = FCarry[c];
        below[c] = FBelowSum[c];
        trail[c] = FTrailSum[c];
    }
    const int direction = FDirection;
    int position = FPosition;
    int column = FColumn;
    for (int n = 0; n < FWidth; ++n, position += direction, column += direction) {
        const uint8_t* p = bgr + 3 * column;
        const int in[3] = {p[2], p[1], p[0]};
        uint8_t out[3];
        indices[column] = FloydSteinbergStep(lookup, errors, size_t(position), in, carry, below, trail, out);
    }
    FPosition = position;
    FColumn = column;
    for (int c = 0; c < 3; ++c) {
        FCarry[c] = carry[c];
        FBelowSum[c] = below[c];
        FTrailSum[c] = trail[c];
    }
    EndRow();
}

void TFloydSteinbergDitherer::DitherRow(const uint8_t* bgr, uint8_t* indices)
{
    if (auto* fast = dynamic_cast<TFastColorLookup*>(&FLookup)) {
        Row(*fast, bgr, indices);
        return;
    }
    TVirtualLookup any{FLookup};
    Row(any, bgr, indices);
}

void TFloydSteinbergDitherer::EndRow()
{
    // The position after the last pixel lies inside the guard cells at either end.
    for (int c = 0; c < 3; ++c)
        FErrors[c][size_t(FPosition)] = FTrailSum[c];
    NextRow();
    StartRow();
}

std::unique_ptr<TDitherEngine> CreateDitherEngine(TDitherMode mode, int width, TColorLookup& lookup)
{
    switch (mode) {
    case DitherNearest: return std::make_unique<TDitherEngine>(width, lookup);
    case DitherFloydSteinberg: return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
    case DitherStucki: return std::make_unique<TStuckiDitherer>(width, lookup);
    case DitherSierra: return std::make_unique<TSierraDitherer>(width, lookup);
    case DitherJaJuNi: return std::make_unique<TJaJuNiDitherer>(width, lookup);
    case DitherSteveArche: return std::make_unique<TSteveArcheDitherer>(width, lookup);
    case DitherBurkes: return std::make_unique<TBurkesDitherer>(width, lookup);
    }
    return nullptr;
}
