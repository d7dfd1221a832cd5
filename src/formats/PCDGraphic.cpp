/*
 * Turns one resolution of a Photo-CD pack into a 24-bit bitmap. LoadFromStream reads the needed
 * front part of the pack into memory, checks its length and signature, takes the orientation from
 * it and then creates the bitmap. The picture is decoded in groups of two rows that share one row
 * of half-width chroma, which is interpolated to full size. Each pixel is then converted through
 * the tables of TYccTables and RoundClamp, and stored at the place the orientation gives it.
 */
#include "PCDGraphic.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kSignatureOffset = 2048;
constexpr size_t kOrientationOffset = 194635;

struct TResolution {
    size_t Offset;
    int Width, Height;
};
constexpr TResolution kResolutions[] = {{8192, 192, 128}, {0xB800, 384, 256}, {0x30000, 768, 512}};

// The PhotoYCC terms, one table per term, so that each pixel adds the same products as the formulas.
struct TYccTables {
    double Y[256], RC2[256], GC2[256], GC1[256], BC1[256];
    TYccTables()
    {
        for (int i = 0; i < 256; ++i) {
            Y[i] = 1.3584 * i;
            RC2[i] = 1.8215 * (i - 137);
            GC2[i] = 0.9271435 * (i - 137);
            GC1[i] = 0.4302726 * (i - 156);
            BC1[i] = 2.2179 * (i - 156);
        }
    }
};

// Clamping comes before the cast, as converting a double outside 0..255 to uint8_t is undefined.
// Luma 255 alone gives 346.39, which becomes 255.
inline uint8_t RoundClamp(double v)
{
    const double r = std::nearbyint(v); // halves to even
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

[[noreturn]] void ShortPack(size_t needed, size_t got)
{
    throw EReadError(Format("Photo-CD pack too short (%zu bytes, %zu needed)", got, needed));
}

} // namespace

void TPCDGraphic::SaveToStream(TStream& /*stream*/) {}

void TPCDGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    FBasePosition = stream.Position();
    const bool knownResolution = FResolution >= 0 && FResolution <= 2;
    // An unsupported resolution borrows the last entry, so that the signature is still checked
    // before the load is refused below.
    const TResolution res = kResolutions[knownResolution ? FResolution : 2];
    const size_t W = size_t(res.Width), H = size_t(res.Height);
    // Two rows take 2 * W luma bytes and two times W / 2 chroma bytes, hence 3 * W * H / 2. For
    // 768 x 512 that is 589824 bytes after the offset.
    const size_t dataEnd = res.Offset + 3 * W * H / 2;
    // Only the part of the pack that is needed is read.
    const size_t wanted = std::max(dataEnd, kOrientationOffset + 1);
    std::vector<uint8_t> pack(wanted);
    // Shrinking to the count really read makes pack.size() the measure for every length check
    // below; a negative result counts as 0.
    pack.resize(size_t(std::max<int64_t>(0, stream.Read(pack.data(), int64_t(wanted)))));

    if (pack.size() < kSignatureOffset + 7)
        ShortPack(kSignatureOffset + 7, pack.size());
    if (std::memcmp(pack.data() + kSignatureOffset, "PCD_IPI", 7) != 0)
        throw Exception("PCD: wrong image format.");
    if (pack.size() <= kOrientationOffset)
        ShortPack(kOrientationOffset + 1, pack.size());
    const int o = pack[kOrientationOffset] & 3;
    SetPixelFormat(pf24bit);
    if (!knownResolution)
        throw Exception("PCD: image size currently not supported");
    // Only the largest resolution can fail here: the data of the other two ends before the
    // orientation byte, at 45056 and 194560.
    if (pack.size() < dataEnd)
        ShortPack(dataEnd, pack.size());

    const bool portrait = o == 1 || o == 3;
    // Every pixel is converted below: the bitmap is not cleared first.
    NewImage(portrait ? res.Height : res.Width, portrait ? res.Width : res.Height, true);
    static const TYccTables t;

    const size_t half = W / 2;
    std::vector<uint8_t> c1(half + 1), c2(half + 1), n1(half + 1), n2(half + 1);
    std::vector<uint8_t> e1(W), e2(W); // chroma of one row, at full width
    uint8_t* const bits = Bits();
    const size_t stride = size_t(BytesPerScanLine());
    const uint8_t* data = pack.data() + res.Offset;

    for (size_t n = 0; n < H / 2; ++n) {
        const uint8_t* group = data + n * 3 * W;
        // The last group has no successor and uses its own chroma again, which keeps the reads
        // inside the pack.
        const uint8_t* nextGroup = n + 1 < H / 2 ? group + 3 * W : group;
        std::memcpy(c1.data(), group + 2 * W, half);
        std::memcpy(c2.data(), group + 2 * W + half, half);
        std::memcpy(n1.data(), nextGroup + 2 * W, half);
        std::memcpy(n2.data(), nextGroup + 2 * W + half, half);
        // The last sample is repeated, so that sample half exists.
        c1[half] = c1[half - 1];
        c2[half] = c2[half - 1];
        n1[half] = n1[half - 1];
        n2[half] = n2[half - 1];

        for (int r = 0; r < 2; ++r) {
            const uint8_t* luma = group + size_t(r) * W;
            for (size_t j = 0; j < half; ++j) {
                if (r == 0) {
                    e1[2 * j] = c1[j];
                    e1[2 * j + 1] = uint8_t((c1[j] + c1[j + 1]) / 2);
                    e2[2 * j] = c2[j];
                    e2[2 * j + 1] = uint8_t((c2[j] + c2[j + 1]) / 2);
                } else {
                    e1[2 * j] = uint8_t((c1[j] + n1[j]) / 2);
                    // The odd row lies between two chroma rows, so its odd pixels average four
                    // neighbours: 100, 104, 110 and 114 give 428 / 4 = 107. The sums are formed as
                    // int and cannot overflow a byte.
                    e1[2 * j + 1] = uint8_t((c1[j] + c1[j + 1] + n1[j] + n1[j + 1]) / 4);
                    e2[2 * j] = uint8_t((c2[j] + n2[j]) / 2);
                    e2[2 * j + 1] = uint8_t((c2[j] + c2[j + 1] + n2[j] + n2[j + 1]) / 4);
                }
            }
            const size_t y = 2 * n + size_t(r);
            for (size_t x = 0; x < W; ++x) {
                const double yy = t.Y[luma[x]];
                size_t col, row;
                switch (o) {
                case 0: col = x; row = y; break;
                case 2: col = x; row = H - 1 - y; break;
                // In the portrait cases x runs along the bitmap's height, which is W, so W - 1 - x
                // stays within its rows.
                case 1: col = y; row = W - 1 - x; break;
                default: col = y; row = x; break;
                }
                uint8_t* p = bits + row * stride + 3 * col;
                p[0] = RoundClamp(yy + t.BC1[e1[x]]);
                p[1] = RoundClamp(yy - t.GC2[e2[x]] - t.GC1[e1[x]]);
                p[2] = RoundClamp(yy + t.RC2[e2[x]]);
            }
        }
    }
    Changed();
}
