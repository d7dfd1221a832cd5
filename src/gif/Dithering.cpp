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

// Columns a fast Floyd-Steinberg row takes at a time through its passes: their errors stay in the
// first-level cache, beside the lookup's cells.
constexpr int kFastRowColumns = 256;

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
    FRowErrors.assign(4 * size_t(kFastRowColumns), 0);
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

namespace {

// The cells of a row walked in the given direction: those of column x lie at position x (left to right)
// or x + 2 (right to left).
template <int Direction>
int16_t* RowCells(std::vector<int16_t>& errors)
{
    return errors.data() + (Direction > 0 ? 0 : 8);
}

} // namespace

// A row of the fast lookup goes in two passes, a stretch of columns at a time. The first is the chain
// from one pixel's error to the next pixel's entry, which bounds the whole reduction: it corrects,
// matches and notes each pixel's error, and nothing else. The second spreads the noted errors into the
// cells that the next row reads, which only that row waits for, several columns at once.
template <int Direction>
void TFloydSteinbergDitherer::FastRow(TFastColorLookup& lookup, const uint8_t* bgr, uint8_t* indices)
{
#if defined(PIXALTO_X86)
    static const bool sse41 = __builtin_cpu_supports("sse4.1") && CpuLevelAllowed(TCpuLevel::Avx2);
#endif
    // The picture's rows come from memory, not the caches: each stretch of them is asked for a stretch
    // ahead (and the first at once), which the chain would otherwise wait for line by line.
    auto prefetch = [&](int done) {
        if (done >= FWidth)
            return;
        const int n = std::min(kFastRowColumns, FWidth - done);
        const int lo = Direction > 0 ? done : FWidth - done - n;
        for (int b = 3 * lo; b < 3 * (lo + n); b += 64)
            __builtin_prefetch(bgr + b);
    };
    prefetch(0);
    for (int done = 0; done < FWidth; done += kFastRowColumns) {
        const int n = std::min(kFastRowColumns, FWidth - done);
        const int lo = Direction > 0 ? done : FWidth - done - n;
        prefetch(done + n);
        MatchRow<Direction>(lookup, bgr, indices, lo, n);
#if defined(PIXALTO_X86)
        if (sse41) {
            SpreadRowSse41<Direction>(lo, n);
            continue;
        }
#endif
        SpreadRow<Direction>(lo, n);
    }
    FPosition += Direction * FWidth;
    FColumn = Direction > 0 ? FWidth : -1;
    EndRow();
}

namespace {

// A channel's correction v = c + (E + carry + 8) div 16, the division truncated, is worked as
// t = 16 c + E + 8 + carry, plus 15 when E + 8 + carry < 0 (carry < -8 - E), and v = t shr 4: from the
// carry, two additions and a conditional move (the compiler may make it a branch, which a photograph
// would foil half the time). This gives t.
inline int32_t Corrected(int32_t c, int32_t e, int32_t carry)
{
    int32_t t = 16 * c + e + 8;
#if defined(__x86_64__) && defined(__GNUC__)
    // Written out so that the additions from the carry are one step each.
    int32_t up = t + 15;
    asm("addl %[carry], %[t]\n\taddl %[carry], %[up]\n\tcmpl %[bound], %[carry]\n\tcmovl %[up], %[t]"
        : [t] "+r"(t), [up] "+r"(up)
        : [carry] "r"(carry), [bound] "r"(-8 - e)
        : "cc");
#else
    t += carry < -8 - e ? 15 + carry : carry;
#endif
    return t;
}

// 7 e as 8 e - e: a scaled address sum would take two steps where the shift takes one.
inline int32_t Times7(int32_t e)
{
#if defined(__x86_64__) && defined(__GNUC__)
    int32_t t;
    asm("movl %[e], %[t]\n\tshll $3, %[t]\n\tsubl %[e], %[t]" : [t] "=&r"(t) : [e] "r"(e) : "cc");
    return t;
#else
    return 7 * e;
#endif
}

} // namespace

// The chain: each channel corrected (see Corrected) and the cell's key taken from t straight away. The
// channels are clamped only when one of them has left 0..255, which seldom happens: that branch is
// foreseen, and the clamping stays out of the chain.
template <int Direction>
PIXALTO_SCALAR_CHAIN void TFloydSteinbergDitherer::MatchRow(TFastColorLookup& lookup, const uint8_t* bgr,
                                                            uint8_t* indices, int lo, int n)
{
    int32_t cr = FCarry[0], cg = FCarry[1], cb = FCarry[2];
    const uint32_t* const table = lookup.Cells();
    const uint32_t empty = lookup.EmptyCell();
    const int16_t* const cells = RowCells<Direction>(FErrors) + 4 * lo;
    const uint8_t* const in = bgr + 3 * lo;
    uint8_t* const out = indices + lo;
    int16_t* const errors = FRowErrors.data();
    const int first = Direction > 0 ? 0 : n - 1, last = Direction > 0 ? n : -1;
    for (int i = first; i != last; i += Direction) {
        const int16_t* cell = cells + 4 * i;
        const uint8_t* p = in + 3 * i;
        const int32_t tr = Corrected(p[2], cell[0], cr), tg = Corrected(p[1], cell[1], cg),
                      tb = Corrected(p[0], cell[2], cb);
        int vr = tr >> 4, vg = tg >> 4, vb = tb >> 4;
        // (r shr 3) | (g shr 3) shl 5 | (b shr 3) shl 10 for channels within 0..255.
        uint32_t key = uint32_t(tr) >> 7 | (uint32_t(tg) >> 2 & 0x3E0) | (uint32_t(tb) << 3 & 0x7C00);
        if (uint32_t(vr | vg | vb) > 255u) [[unlikely]] {
            vr = Clamp255(vr);
            vg = Clamp255(vg);
            vb = Clamp255(vb);
#if defined(__GNUC__)
            // Kept a branch: as conditional moves the clamping would stand in the chain again.
            asm("" : "+r"(vr), "+r"(vg), "+r"(vb));
#endif
            key = uint32_t(TFastColorLookup::CellOf(vr, vg, vb));
        }
        uint32_t entry = table[key];
        if (entry == empty) [[unlikely]]
            entry = lookup.Fill(vr, vg, vb);
        out[i] = uint8_t(entry >> 16);
        const int32_t er = vr - int32_t(entry & 0xFF), eg = vg - int32_t((entry >> 8) & 0xFF),
                      eb = vb - int32_t(entry >> 24);
        int16_t* e = errors + 4 * i;
        e[0] = int16_t(er);
        e[1] = int16_t(eg);
        e[2] = int16_t(eb);
        cr = Times7(er), cg = Times7(eg), cb = Times7(eb);
    }
    FCarry[0] = cr, FCarry[1] = cg, FCarry[2] = cb;
}

// The second pass, channel by channel and column by column.
template <int Direction>
void TFloydSteinbergDitherer::SpreadRow(int lo, int n)
{
    int16_t* const cells = RowCells<Direction>(FErrors) + 4 * lo;
    const int16_t* const errors = FRowErrors.data();
    const int first = Direction > 0 ? 0 : n - 1, last = Direction > 0 ? n : -1;
    for (int c = 0; c < 3; ++c) {
        int32_t below = FBelowSum[c], trail = FTrailSum[c];
        int32_t carry = 0; // the chain has had it
        for (int i = first; i != last; i += Direction) {
            int16_t& cell = cells[4 * i + c];
            Diffuse(cell, cell, errors[4 * i + c], carry, below, trail);
        }
        FBelowSum[c] = below;
        FTrailSum[c] = trail;
    }
}

#if defined(PIXALTO_X86)
// The second pass two columns at a time, the three channels of a column in short integers (an error
// is at most 255 and a cell holds at most nine of them; the spare fourth channel has no error and keeps
// its cell). The sums are seen through the last two errors: since an error of 0 changes nothing,
// below is the last error that was not 0 (f1) and trail is the one before it (f2) plus 5 f1, so that a
// column with error e gets f2 + 5 f1 + 3 e. Within a pair, the first column in the row's direction
// takes f1 and f2 as they came; the second takes e and f1 of the first when the first had an error.
template <int Direction>
__attribute__((target("sse4.1"))) void TFloydSteinbergDitherer::SpreadRowSse41(int lo, int n)
{
    int16_t* const cells = RowCells<Direction>(FErrors) + 4 * lo;
    const int16_t* const errors = FRowErrors.data();
    // Both halves of each hold the channels' f1 and f2.
    __m128i f1 = _mm_setr_epi16(int16_t(FBelowSum[0]), int16_t(FBelowSum[1]), int16_t(FBelowSum[2]), 0,
                                int16_t(FBelowSum[0]), int16_t(FBelowSum[1]), int16_t(FBelowSum[2]), 0);
    __m128i f2 = _mm_sub_epi16(
        _mm_setr_epi16(int16_t(FTrailSum[0]), int16_t(FTrailSum[1]), int16_t(FTrailSum[2]), 0,
                       int16_t(FTrailSum[0]), int16_t(FTrailSum[1]), int16_t(FTrailSum[2]), 0),
        _mm_mullo_epi16(f1, _mm_set1_epi16(5)));
    const __m128i three = _mm_set1_epi16(3), five = _mm_set1_epi16(5);
    // Pairs in the row's direction: the first column of a pair lies in the low half left to right, in
    // the high half right to left.
    const int pairs = n / 2;
    for (int k = 0; k < pairs; ++k) {
        const int i = Direction > 0 ? 2 * k : n - 2 - 2 * k;
        int16_t* cell = cells + 4 * i;
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(errors + 4 * i));
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell));
        const __m128i none = _mm_cmpeq_epi16(e, _mm_setzero_si128());
        // The first column's error and no-error mark, in the second column's half (first half: f1, and
        // "no error" so that it keeps f1 and f2).
        __m128i firstE, firstNone;
        if constexpr (Direction > 0) {
            firstE = _mm_unpacklo_epi64(f1, e);
            firstNone = _mm_unpacklo_epi64(_mm_set1_epi16(-1), none);
        } else {
            firstE = _mm_unpackhi_epi64(e, f1);
            firstNone = _mm_unpackhi_epi64(none, _mm_set1_epi16(-1));
        }
        // f1 and f2 before each column.
        const __m128i before1 = _mm_blendv_epi8(firstE, f1, firstNone);
        const __m128i before2 = _mm_blendv_epi8(f1, f2, firstNone);
        const __m128i spread =
            _mm_add_epi16(_mm_add_epi16(before2, _mm_mullo_epi16(before1, five)), _mm_mullo_epi16(e, three));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), _mm_blendv_epi8(spread, old, none));
        // f1 and f2 after each column; the pair's second column's go to both halves.
        const __m128i after1 = _mm_blendv_epi8(e, before1, none);
        const __m128i after2 = _mm_blendv_epi8(before1, before2, none);
        if constexpr (Direction > 0) {
            f1 = _mm_unpackhi_epi64(after1, after1);
            f2 = _mm_unpackhi_epi64(after2, after2);
        } else {
            f1 = _mm_unpacklo_epi64(after1, after1);
            f2 = _mm_unpacklo_epi64(after2, after2);
        }
    }
    alignas(16) int16_t b[8], t[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(b), f1);
    _mm_store_si128(reinterpret_cast<__m128i*>(t), _mm_add_epi16(f2, _mm_mullo_epi16(f1, five)));
    // An odd column left over, the last in the row's direction, goes as in the plain pass.
    const int odd = n % 2 != 0 ? (Direction > 0 ? n - 1 : 0) : -1;
    for (int c = 0; c < 3; ++c) {
        int32_t below = b[c], trail = t[c], carry = 0;
        if (odd >= 0) {
            int16_t& cell = cells[4 * odd + c];
            Diffuse(cell, cell, errors[4 * odd + c], carry, below, trail);
        }
        FBelowSum[c] = below;
        FTrailSum[c] = trail;
    }
}
#endif

void TFloydSteinbergDitherer::DitherRow(const uint8_t* bgr, uint8_t* indices)
{
    if (auto* fast = dynamic_cast<TFastColorLookup*>(&FLookup)) {
        // A row begun pixel by pixel goes on the general way.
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
