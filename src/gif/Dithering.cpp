#include "Dithering.h"

#include "ColorReduction.h"
#include "platform/graphics/CpuLevel.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PIXALTO_X86 1
#endif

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
// One error row serves both the row being read and the row being written: the cell at the pixel's
// position is read, then rewritten with the sums that the next row will read. The three channels of
// a position sit side by side (red, green, blue, unused), in short integers: an error is at most 255
// and a cell holds at most nine of them, so the row takes half the cache.

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int width, TColorLookup& lookup) : TDitherEngine(width, lookup)
{
    FErrors.assign(4 * size_t(width + 2), 0);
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

// One channel once the pixel's entry is known: a channel without error leaves its cell and sums as
// they are. Every value is worked out and then chosen, which the compiler turns into conditional
// moves: a photograph makes the error's being zero as good as random.
inline void Diffuse(int16_t& cell, int32_t old, int32_t e, int32_t& carry, int32_t& below, int32_t& trail)
{
    const int32_t spreadCell = trail + 3 * e;
    const int32_t spreadTrail = below + 5 * e;
    const bool keep = e == 0;
    cell = int16_t(keep ? old : spreadCell);
    trail = keep ? trail : spreadTrail;
    below = keep ? below : e;
    carry = 7 * e;
}

inline int Correct(int value, int32_t old, int32_t carry)
{
    return Clamp255(value + (old + carry + 8) / 16);
}

// One pixel: the red, green and blue of `in` corrected, matched into out, and their errors spread.
template <class TLookup>
inline uint8_t FloydSteinbergStep(TLookup& lookup, int16_t* cells, const int in[3], int32_t carry[3],
                                  int32_t below[3], int32_t trail[3], uint8_t out[3])
{
    int v[3];
    int32_t old[3];
    for (int c = 0; c < 3; ++c) {
        old[c] = cells[c];
        v[c] = Correct(in[c], old[c], carry[c]);
    }
    const uint8_t index = lookup.Match(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), out[0], out[1], out[2]);
    for (int c = 0; c < 3; ++c)
        Diffuse(cells[c], old[c], v[c] - out[c], carry[c], below[c], trail[c]);
    return index;
}

} // namespace

uint8_t TFloydSteinbergDitherer::DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g,
                                             uint8_t& b)
{
    const int in[3] = {red, green, blue};
    uint8_t out[3];
    TVirtualLookup lookup{FLookup};
    const uint8_t index =
        FloydSteinbergStep(lookup, FErrors.data() + 4 * size_t(FPosition), in, FCarry, FBelowSum, FTrailSum, out);
    r = out[0];
    g = out[1];
    b = out[2];
    FPosition += FDirection;
    FColumn += FDirection;
    return index;
}

// DitherPixel over a whole row with the state in locals: the same arithmetic, pixel for pixel,
// without two virtual calls a pixel.
template <class TLookup>
void TFloydSteinbergDitherer::Row(TLookup& lookup, const uint8_t* bgr, uint8_t* indices)
{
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
        indices[column] =
            FloydSteinbergStep(lookup, FErrors.data() + 4 * size_t(position), in, carry, below, trail, out);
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

// The compiler would gather the three channels of the chain into vectors, and the moves between the
// two kinds of registers would lengthen it.
#if defined(__GNUC__) && !defined(__clang__)
#define PIXALTO_SCALAR_CHAIN __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define PIXALTO_SCALAR_CHAIN
#endif

// The fast lookup with its cells held at hand: the stores of the rows could otherwise be its own, and
// the compiler would load them again for every pixel.
struct THeldLookup {
    struct TMatched {
        int R, G, B;
        uint32_t Entry;
    };

    explicit THeldLookup(TFastColorLookup& lookup) : Lookup(lookup), Table(lookup.Cells()), Empty(lookup.EmptyCell())
    {
    }
    // The chain's part of a pixel: its three channels corrected by the cells and the carries, and their entry.
    TMatched Match(const uint8_t* p, const int16_t* cell, int32_t cr, int32_t cg, int32_t cb) const
    {
        TMatched m{Correct(p[2], cell[0], cr), Correct(p[1], cell[1], cg), Correct(p[0], cell[2], cb), 0};
        m.Entry = Table[TFastColorLookup::CellOf(m.R, m.G, m.B)];
        if (m.Entry == Empty) [[unlikely]]
            m.Entry = Lookup.Fill(m.R, m.G, m.B);
        return m;
    }

    TFastColorLookup& Lookup;
    const uint32_t* Table;
    uint32_t Empty;
};

// The columns of a row in the order of its direction, and its cells: those of column x lie at position
// x (left to right) or x + 2 (right to left).
template <int Direction>
struct TRowWalk {
    TRowWalk(std::vector<int16_t>& errors, int width)
        : Cells(errors.data() + (Direction > 0 ? 0 : 8)), First(Direction > 0 ? 0 : width - 1),
          Last(Direction > 0 ? width : -1)
    {
    }
    int16_t* Cells;
    int First, Last;
};

// The row of the fast lookup, written out channel by channel, one loop per direction: the chain from
// one pixel's error to the next pixel's entry is what bounds the whole reduction, so nothing else
// stands in it.
template <int Direction>
PIXALTO_SCALAR_CHAIN void TFloydSteinbergDitherer::FastRow(TFastColorLookup& lookup, const uint8_t* bgr,
                                                           uint8_t* indices)
{
    int32_t cr = FCarry[0], cg = FCarry[1], cb = FCarry[2];
    int32_t br = FBelowSum[0], bg = FBelowSum[1], bb = FBelowSum[2];
    int32_t tr = FTrailSum[0], tg = FTrailSum[1], tb = FTrailSum[2];
    const THeldLookup held(lookup);
    const TRowWalk<Direction> walk(FErrors, FWidth);
    for (int x = walk.First; x != walk.Last; x += Direction) {
        int16_t* cell = walk.Cells + 4 * x;
        const int32_t or_ = cell[0], og = cell[1], ob = cell[2];
        const auto m = held.Match(bgr + 3 * x, cell, cr, cg, cb);
        indices[x] = uint8_t(m.Entry >> 24);
        Diffuse(cell[0], or_, m.R - int32_t(m.Entry & 0xFF), cr, br, tr);
        Diffuse(cell[1], og, m.G - int32_t((m.Entry >> 8) & 0xFF), cg, bg, tg);
        Diffuse(cell[2], ob, m.B - int32_t((m.Entry >> 16) & 0xFF), cb, bb, tb);
    }
    FCarry[0] = cr, FCarry[1] = cg, FCarry[2] = cb;
    FBelowSum[0] = br, FBelowSum[1] = bg, FBelowSum[2] = bb;
    FTrailSum[0] = tr, FTrailSum[1] = tg, FTrailSum[2] = tb;
    FinishFastRow(Direction, walk.Last);
}

#if defined(PIXALTO_X86)
// The same row with the chain from one pixel's error to the next pixel's entry kept in plain registers,
// and what only the next row reads (the cells and the pending sums of the three channels) in one
// vector each: a quarter of the instructions, so that the chain alone sets the pace.
template <int Direction>
__attribute__((target("sse4.1"))) PIXALTO_SCALAR_CHAIN void
TFloydSteinbergDitherer::FastRowSse41(TFastColorLookup& lookup, const uint8_t* bgr, uint8_t* indices)
{
    int32_t cr = FCarry[0], cg = FCarry[1], cb = FCarry[2];
    __m128i below = _mm_setr_epi32(FBelowSum[0], FBelowSum[1], FBelowSum[2], 0);
    __m128i trail = _mm_setr_epi32(FTrailSum[0], FTrailSum[1], FTrailSum[2], 0);
    const THeldLookup held(lookup);
    const TRowWalk<Direction> walk(FErrors, FWidth);
    for (int x = walk.First; x != walk.Last; x += Direction) {
        int16_t* cell = walk.Cells + 4 * x;
        const auto m = held.Match(bgr + 3 * x, cell, cr, cg, cb);
        indices[x] = uint8_t(m.Entry >> 24);
        const int32_t er = m.R - int32_t(m.Entry & 0xFF), eg = m.G - int32_t((m.Entry >> 8) & 0xFF),
                      eb = m.B - int32_t((m.Entry >> 16) & 0xFF);
        cr = 7 * er, cg = 7 * eg, cb = 7 * eb;
        // The spare fourth cell has no error, so it keeps its value like a channel without one.
        const __m128i old = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cell)));
        const __m128i e = _mm_setr_epi32(er, eg, eb, 0);
        const __m128i keep = _mm_cmpeq_epi32(e, _mm_setzero_si128());
        const __m128i e3 = _mm_add_epi32(_mm_add_epi32(e, e), e);
        const __m128i spreadCell = _mm_add_epi32(trail, e3);
        const __m128i spreadTrail = _mm_add_epi32(below, _mm_add_epi32(e3, _mm_add_epi32(e, e)));
        const __m128i written = _mm_blendv_epi8(spreadCell, old, keep);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cell), _mm_packs_epi32(written, written));
        trail = _mm_blendv_epi8(spreadTrail, trail, keep);
        below = _mm_blendv_epi8(e, below, keep);
    }
    FCarry[0] = cr, FCarry[1] = cg, FCarry[2] = cb;
    alignas(16) int32_t b[4], t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(b), below);
    _mm_store_si128(reinterpret_cast<__m128i*>(t), trail);
    for (int c = 0; c < 3; ++c) {
        FBelowSum[c] = b[c];
        FTrailSum[c] = t[c];
    }
    FinishFastRow(Direction, walk.Last);
}
#endif

void TFloydSteinbergDitherer::FinishFastRow(int direction, int last)
{
    FPosition += direction * FWidth;
    FColumn = last;
    EndRow();
}

void TFloydSteinbergDitherer::DitherRow(const uint8_t* bgr, uint8_t* indices)
{
    if (auto* fast = dynamic_cast<TFastColorLookup*>(&FLookup)) {
        // A row begun pixel by pixel goes on the general way.
#if defined(PIXALTO_X86)
        static const bool sse41 = __builtin_cpu_supports("sse4.1") && CpuLevelAllowed(TCpuLevel::Avx2);
        if (sse41) {
            if (FDirection > 0 && FColumn == 0)
                return FastRowSse41<1>(*fast, bgr, indices);
            if (FDirection < 0 && FColumn == FWidth - 1)
                return FastRowSse41<-1>(*fast, bgr, indices);
        }
#endif
        if (FDirection > 0 && FColumn == 0)
            return FastRow<1>(*fast, bgr, indices);
        if (FDirection < 0 && FColumn == FWidth - 1)
            return FastRow<-1>(*fast, bgr, indices);
    }
    TVirtualLookup any{FLookup};
    Row(any, bgr, indices);
}

void TFloydSteinbergDitherer::EndRow()
{
    // The position after the last pixel lies inside the guard cells at either end.
    for (int c = 0; c < 3; ++c)
        FErrors[4 * size_t(FPosition) + size_t(c)] = int16_t(FTrailSum[c]);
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
