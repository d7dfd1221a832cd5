#include "PngRowStorage.h"

#include "PngChunks.h"
#include "PngPasses.h"

#include "platform/graphics/PackedIndex.h"

#include <cstring>

namespace {

using TTable = std::array<uint8_t, 256>;

// ---- PNG rows into the storage

// Indexes and grey levels of 1, 4 and 8 bits are stored as they come.
template <int Depth>
void StorePacked(TPngStorageRow row, const TTable&, const uint8_t* src, uint32_t n, uint32_t x0, uint32_t dx)
{
    if (dx == 1 && x0 == 0) {
        std::memcpy(row.Image, src, size_t((uint64_t(n) * Depth + 7) / 8));
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        PutPackedIndex<Depth>(row.Image, x0 + i * dx, PackedIndexAt<Depth>(src, i));
}

// Two-bit samples are kept with four bits: indexes unchanged, grey levels spread over the 16-entry ramp
// (0, 5, 10, 15) so that they keep their brightness.
template <unsigned Scale>
void StoreTwoBit(TPngStorageRow row, const TTable&, const uint8_t* src, uint32_t n, uint32_t x0, uint32_t dx)
{
    for (uint32_t i = 0; i < n; ++i)
        PutPackedIndex<4>(row.Image, x0 + i * dx, PackedIndexAt<2>(src, i) * Scale);
}

// Grey of 8 or 16 bits, with alpha or without: the (high) grey byte in the image, the low one in the
// extra plane, the high byte of alpha in the alpha plane.
template <int Step, bool Alpha>
void StoreGrey(TPngStorageRow row, const TTable&, const uint8_t* src, uint32_t n, uint32_t x0, uint32_t dx)
{
    constexpr int pixel = Alpha ? 2 * Step : Step;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t x = x0 + i * dx;
        const uint8_t* s = src + size_t(i) * pixel;
        row.Image[x] = s[0];
        if constexpr (Step == 2)
            row.Extra[x] = s[1];
        if constexpr (Alpha)
            row.Alpha[x] = s[Step];
    }
}

// Without a gamma correction the samples only change order.
void StoreRgb8Identity(TPngStorageRow row, const TTable&, const uint8_t* src, uint32_t n, uint32_t x0,
                       uint32_t dx)
{
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* o = row.Image + size_t(x0 + i * dx) * 3;
        const uint8_t* s = src + size_t(i) * 3;
        o[0] = s[2];
        o[1] = s[1];
        o[2] = s[0];
    }
}

// Colour of 8 or 16 bits, with alpha or without: B, G, R of the (high) bytes through the gamma table in
// the image, of the low bytes in the extra plane, the high byte of alpha in the alpha plane.
template <int Step, bool Alpha>
void StoreColor(TPngStorageRow row, const TTable& g, const uint8_t* src, uint32_t n, uint32_t x0, uint32_t dx)
{
    constexpr int pixel = (Alpha ? 4 : 3) * Step;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t x = x0 + i * dx;
        const size_t at = size_t(x) * 3;
        const uint8_t* s = src + size_t(i) * pixel;
        row.Image[at] = g[s[2 * Step]];
        row.Image[at + 1] = g[s[Step]];
        row.Image[at + 2] = g[s[0]];
        if constexpr (Step == 2) {
            row.Extra[at] = g[s[5]];
            row.Extra[at + 1] = g[s[3]];
            row.Extra[at + 2] = g[s[1]];
        }
        if constexpr (Alpha)
            row.Alpha[x] = s[3 * Step];
    }
}

void StoreNothing(TPngStorageRow, const TTable&, const uint8_t*, uint32_t, uint32_t, uint32_t) {}

TPngRowStorer::TRoutine ChooseStoreRoutine(const TChunkIHDR& header, bool identity)
{
    const bool deep = header.BitDepth == 16;
    switch (header.ColorType) {
    case 0:
    case 3:
        switch (header.BitDepth) {
        case 1: return StorePacked<1>;
        case 2: return header.ColorType == 0 ? StoreTwoBit<5> : StoreTwoBit<1>;
        case 4: return StorePacked<4>;
        case 16: return StoreGrey<2, false>;
        default: return StorePacked<8>;
        }
    case 2:
        if (deep)
            return StoreColor<2, false>;
        return identity ? StoreRgb8Identity : StoreColor<1, false>;
    case 4: return deep ? StoreGrey<2, true> : StoreGrey<1, true>;
    case 6: return deep ? StoreColor<2, true> : StoreColor<1, true>;
    default: return StoreNothing;
    }
}

// ---- storage rows back into PNG rows

// Indexes and grey levels of 1, 4 and 8 bits, written as stored.
template <int Depth>
void LoadPacked(const uint8_t* image, const uint8_t*, const TTable&, uint8_t* dst, size_t rowBytes, uint32_t n,
                uint32_t x0, uint32_t dx)
{
    if (dx == 1 && x0 == 0) {
        std::memcpy(dst, image, rowBytes);
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        OrPackedIndex<Depth>(dst, i, PackedIndexAt<Depth>(image, x0 + i * dx));
}

// Grey, and alpha when there is one; Step 2 writes each as the high byte of a 16-bit sample.
template <int Step, bool Alpha>
void LoadGrey(const uint8_t* image, const uint8_t* alpha, const TTable&, uint8_t* dst, size_t, uint32_t n,
              uint32_t x0, uint32_t dx)
{
    constexpr int pixel = Alpha ? 2 * Step : Step;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t x = x0 + i * dx;
        dst[size_t(i) * pixel] = image[x];
        if constexpr (Alpha)
            dst[size_t(i) * pixel + Step] = alpha[x];
    }
}

// R, G, B through the inverse gamma table, then alpha when there is one; Step 2 for 16-bit samples.
template <int Step, bool Alpha>
void LoadColor(const uint8_t* image, const uint8_t* alpha, const TTable& inv, uint8_t* dst, size_t, uint32_t n,
               uint32_t x0, uint32_t dx)
{
    constexpr int channels = Alpha ? 4 : 3;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t x = x0 + i * dx;
        const uint8_t* s = image + size_t(x) * 3;
        uint8_t* o = dst + size_t(i) * channels * Step;
        o[0] = inv[s[2]];
        o[Step] = inv[s[1]];
        o[2 * Step] = inv[s[0]];
        if constexpr (Alpha)
            o[3 * Step] = alpha[x];
    }
}

void LoadNothing(const uint8_t*, const uint8_t*, const TTable&, uint8_t*, size_t, uint32_t, uint32_t, uint32_t) {}

TPngRowLoader::TRoutine ChooseLoadRoutine(const TChunkIHDR& header)
{
    const int depth = PngStoredDepth(header);
    const bool deep = depth == 16;
    switch (header.ColorType) {
    case 0:
    case 3:
        switch (depth) {
        case 1: return LoadPacked<1>;
        case 4: return LoadPacked<4>;
        case 16: return LoadGrey<2, false>;
        default: return LoadPacked<8>;
        }
    case 2: return deep ? LoadColor<2, false> : LoadColor<1, false>;
    case 4: return deep ? LoadGrey<2, true> : LoadGrey<1, true>;
    case 6: return deep ? LoadColor<2, true> : LoadColor<1, true>;
    default: return LoadNothing;
    }
}

} // namespace

TPngRowStorer::TPngRowStorer(TChunkIHDR& header, const std::array<uint8_t, 256>& gamma, bool identity)
    : FHeader(header), FGamma(gamma), FRoutine(ChooseStoreRoutine(header, identity))
{
}

void TPngRowStorer::Store(const uint8_t* src, uint32_t n, int y, uint32_t x0, uint32_t dx) const
{
    const TPngStorageRow row = {FHeader.ImageRow(y), FHeader.HasAlpha() ? FHeader.AlphaRow(y) : nullptr,
                                FHeader.HasExtra() ? FHeader.ExtraRow(y) : nullptr};
    FRoutine(row, FGamma, src, n, x0, dx);
}

TPngRowLoader::TPngRowLoader(const TChunkIHDR& header, const std::array<uint8_t, 256>& inverse)
    : FHeader(header), FInverse(inverse), FRoutine(ChooseLoadRoutine(header))
{
}

void TPngRowLoader::Load(uint8_t* dst, size_t rowBytes, uint32_t n, int y, uint32_t x0, uint32_t dx) const
{
    std::memset(dst, 0, rowBytes);
    FRoutine(FHeader.ImageRow(y), FHeader.HasAlpha() ? FHeader.AlphaRow(y) : nullptr, FInverse, dst, rowBytes, n,
             x0, dx);
}
