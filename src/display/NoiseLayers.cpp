#include "NoiseLayers.h"

#include <array>
#include <vector>

namespace {

constexpr int kLanes = 8;

// The generator run kLanes steps at a time: seed(n + k) = seed(n) * A + C, with A and C of k steps.
struct TLeap {
    uint32_t A = 1;
    uint32_t C = 0;
    constexpr TLeap()
    {
        for (int i = 0; i < kLanes; ++i) {
            A *= TRandomGenerator::kMultiplier;
            C = C * TRandomGenerator::kMultiplier + 1;
        }
    }
};
constexpr TLeap kLeap;

// Clamp255(value - half) for every draw, in order.
void StoreNoise(const uint32_t* draws, size_t count, int64_t half, uint8_t* out)
{
    for (size_t i = 0; i < count; ++i) {
        const int64_t v = int64_t(draws[i]) - half;
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

void MakeLayer(TBitmap& layer, int width, int height)
{
    layer.SetHandle(0);
    layer.SetPixelFormat(pf24bit);
    layer.SetSize(width, height);
}

} // namespace

void TRandomGenerator::Fill(uint32_t* out, size_t count, uint32_t range)
{
    size_t i = 0;
    if (count >= 2 * kLanes) {
        // Independent lanes, each kLanes steps apart, so that the multiplications overlap.
        std::array<uint32_t, kLanes> lane;
        uint32_t s = FSeed;
        for (int k = 0; k < kLanes; ++k) {
            s = s * kMultiplier + 1;
            lane[size_t(k)] = s;
        }
        uint32_t last = FSeed;
        for (; i + kLanes <= count; i += kLanes) {
            last = lane[kLanes - 1]; // the seed of this block's last draw
            for (int k = 0; k < kLanes; ++k) {
                out[i + size_t(k)] = uint32_t((uint64_t(lane[size_t(k)]) * range) >> 32);
                lane[size_t(k)] = lane[size_t(k)] * kLeap.A + kLeap.C;
            }
        }
        FSeed = last;
    }
    for (; i < count; ++i)
        out[i] = Random(range);
}

TRandomGenerator& ProgramRandom()
{
    static TRandomGenerator generator(0);
    return generator;
}

namespace {

// draws values a pixel (3: red, green, blue; 1: one for all three bytes), row after row from the top.
void BuildNoise(TBitmap& layer, int width, int height, int amount, TRandomGenerator& random, int draws)
{
    MakeLayer(layer, width, height);
    if (width <= 0 || height <= 0 || amount <= 0)
        return;
    const size_t n = size_t(width) * size_t(draws);
    std::vector<uint32_t> drawn(n);
    std::vector<uint8_t> values(n);
    for (int y = 0; y < height; ++y) {
        random.Fill(drawn.data(), n, uint32_t(amount));
        StoreNoise(drawn.data(), n, amount / 2, values.data());
        uint8_t* row = layer.ScanLine(y);
        for (size_t x = 0; x < size_t(width); ++x, row += 3) {
            const uint8_t* v = values.data() + x * size_t(draws);
            // Drawn red, green, blue; stored blue, green, red.
            row[0] = v[draws - 1];
            row[1] = v[draws / 2];
            row[2] = v[0];
        }
    }
    layer.Modified();
}

} // namespace

void BuildColorNoise(TBitmap& layer, int width, int height, int amount, TRandomGenerator& random)
{
    BuildNoise(layer, width, height, amount, random, 3);
}

void BuildMonoNoise(TBitmap& layer, int width, int height, int amount, TRandomGenerator& random)
{
    BuildNoise(layer, width, height, amount, random, 1);
}
