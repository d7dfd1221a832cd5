// The structural filters, the noise layers and a quarter turn on a 6-megapixel picture, each on one
// core. Each is timed as the user waits for it: a filter's result starts as a copy of the source that is
// made on its first write, a noise layer and a turned picture are new bitmaps. The baseline they are held
// to is therefore BM_CopyIntoNewBitmap, the same kind of work (a new bitmap of the picture's size, its
// page faults and the copy); BM_CopyBytes, a copy into memory already mapped and in the cache, is the
// floor below it.
#include "display/ImageColorizerCore.h"
#include "display/NoiseLayers.h"
#include "display/PictureTransforms.h"
#include "display/StructuralFilters.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

// A photograph-like picture: smooth gradients, a few flat shapes with sharp edges, light grain.
std::unique_ptr<TBitmap> MakePicture()
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(kWidth, kHeight);
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 29);
            const bool shape = ((x / 400) + (y / 300)) % 3 == 0;
            row[3 * x] = uint8_t(shape ? 200 : (x * 255 / kWidth + grain) & 255);
            row[3 * x + 1] = uint8_t(shape ? 40 : (y * 255 / kHeight + grain) & 255);
            row[3 * x + 2] = uint8_t(shape ? 90 : ((x + y) * 255 / (kWidth + kHeight)) & 255);
        }
    }
    return bitmap;
}

const TBitmap& Source()
{
    static const std::unique_ptr<TBitmap> source = MakePicture();
    return *source;
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_CopyBytes(benchmark::State& state)
{
    TBitmap dest;
    dest.Assign(Source());
    const size_t bytes = size_t(Source().BytesPerScanLine()) * kHeight;
    for (auto _ : state) {
        std::memcpy(dest.Bits(), Source().Bits(), bytes);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

// A new bitmap copied from the picture: the allocation and its first touch included, as the filters'
// result and a turned picture have them.
void BM_CopyIntoNewBitmap(benchmark::State& state)
{
    for (auto _ : state) {
        TBitmap copy;
        copy.Assign(Source());
        benchmark::DoNotOptimize(copy.Bits());
    }
    SetBytes(state);
}

// One pass of a filter on a copy of the picture: the copy shares the source's bytes until the pass
// first writes, so its copying is timed with the pass, as in the control.
template <class F>
void RunPass(benchmark::State& state, F&& pass)
{
    TBitmap work;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(Source());
        state.ResumeTiming();
        pass(work);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void BM_Emboss(benchmark::State& state)
{
    RunPass(state, [](TBitmap& b) { EmbossPass(b); });
}
void BM_Mosaic(benchmark::State& state)
{
    RunPass(state, [&](TBitmap& b) { MosaicPass(b, int(state.range(0))); });
}
void BM_SplitBlur(benchmark::State& state)
{
    RunPass(state, [&](TBitmap& b) { SplitBlurPass(b, int(state.range(0))); });
}
// Strength 1: two split-blur passes.
void BM_Blur1(benchmark::State& state)
{
    RunPass(state, [](TBitmap& b) { BlurPasses(b, 1); });
}
void BM_AntiAlias(benchmark::State& state)
{
    RunPass(state, [](TBitmap& b) { AntiAliasPass(b); });
}
void BM_Trace(benchmark::State& state)
{
    RunPass(state, [&](TBitmap& b) { TracePass(b, int(state.range(0))); });
}
// A picture of one colour: no border, so both sweeps search the whole picture for one.
void BM_TraceFlat(benchmark::State& state)
{
    static const std::unique_ptr<TBitmap> flat = [] {
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->SetPixelFormat(pf24bit);
        bitmap->SetSize(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            std::memset(bitmap->ScanLine(y), 90, size_t(kWidth) * 3);
        return bitmap;
    }();
    TBitmap work;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(*flat);
        state.ResumeTiming();
        TracePass(work, 2);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
void BM_Tile(benchmark::State& state)
{
    RunPass(state, [&](TBitmap& b) { TilePass(Source(), b, int(state.range(0))); });
}
void BM_ColorNoise(benchmark::State& state)
{
    TRandomGenerator random;
    TBitmap layer;
    for (auto _ : state) {
        BuildColorNoise(layer, kWidth, kHeight, 40, random);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
void BM_MonoNoise(benchmark::State& state)
{
    TRandomGenerator random;
    TBitmap layer;
    for (auto _ : state) {
        BuildMonoNoise(layer, kWidth, kHeight, 40, random);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
// The whole quarter turn of the displayed picture, as the view command makes it.
void BM_QuarterTurn(benchmark::State& state)
{
    TBitmap work;
    work.Assign(Source());
    for (auto _ : state) {
        QuarterTurn(work, state.range(0) != 0);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
void BM_Mirror(benchmark::State& state)
{
    TBitmap work;
    work.Assign(Source());
    for (auto _ : state) {
        MirrorPicture(work, state.range(0) != 0);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
// What the user waits for after setting a filter: the copy of the source, the filter and the tone pass.
void BM_SetterEmboss(benchmark::State& state)
{
    TImageColorizerCore control;
    control.SetPictureOriginal(&Source());
    for (auto _ : state) {
        control.SetPicEmboss(true);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

BENCHMARK(BM_CopyBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyIntoNewBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Emboss)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mosaic)->Arg(8)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitBlur)->Arg(3)->Arg(255)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blur1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AntiAlias)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Trace)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TraceFlat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tile)->Arg(1)->Arg(4)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorNoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MonoNoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuarterTurn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mirror)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetterEmboss)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
