// The display control's tone pass on a 6-megapixel picture, against a plain copy of its bytes.
#include "display/ImageColorizerCore.h"
#include "display/ToneEffects.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

// Measures ApplyTones under several settings on one shared pair of pictures, next to a memcpy
// between the same two bitmaps. Pictures builds the pair on first use and keeps it until exit; the
// source is only read, and each pass overwrites the destination. Run holds the timed loop for the
// settings benchmarks, which differ just in the fields they set before calling it. The last
// benchmark goes through the display control instead.
constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

std::unique_ptr<TBitmap> MakePicture()
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(kWidth, kHeight);
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int i = 0; i < kWidth * 3; ++i) {
            seed = seed * 1664525u + 1013904223u;
            row[i] = uint8_t(seed >> 24);
        }
    }
    return bitmap;
}

struct TFixture {
    std::unique_ptr<TBitmap> Source = MakePicture();
    // Filling the destination as well touches its memory before timing starts, and gives it the
    // size and format of the source, on which the single memcpy in BM_CopyBytes relies.
    std::unique_ptr<TBitmap> Dest = MakePicture();
};

TFixture& Pictures()
{
    static TFixture fixture;
    return fixture;
}

// The argument is the most threads the pass may use (0: its own choice).
void Run(benchmark::State& state, const TToneSettings& settings)
{
    TFixture& f = Pictures();
    // Run reads the benchmark's first argument, so a benchmark that calls it must be registered
    // with Arg.
    const int threads = int(state.range(0));
    for (auto _ : state) {
        ApplyTones(settings, *f.Source, nullptr, *f.Dest, threads);
        benchmark::ClobberMemory();
    }
    // 18,000,000 bytes per iteration. The 64-bit factor stands first, so the product is not
    // computed in int.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_CopyBytes(benchmark::State& state)
{
    TFixture& f = Pictures();
    const size_t bytes = size_t(f.Source->BytesPerScanLine()) * kHeight;
    for (auto _ : state) {
        std::memcpy(f.Dest->Bits(), f.Source->Bits(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_GreyLevels(benchmark::State& state)
{
    TToneSettings s;
    s.GrayScale = true;
    Run(state, s);
}

void BM_BrightnessContrast(benchmark::State& state)
{
    TToneSettings s;
    s.Brightness = 30;
    s.Contrast = 60;
    Run(state, s);
}

void BM_Negative(benchmark::State& state)
{
    TToneSettings s;
    s.Invert = true;
    Run(state, s);
}

void BM_Saturation(benchmark::State& state)
{
    TToneSettings s;
    s.Saturation = 80;
    Run(state, s);
}

void BM_Defaults(benchmark::State& state)
{
    // Settings left at their defaults show what the pass costs when no effect is asked for.
    Run(state, TToneSettings{});
}

// A newly loaded picture handed to the control: the 24-bit source, the drawn copy and the pass.
void BM_NewSourceGreyLevels(benchmark::State& state)
{
    TFixture& f = Pictures();
    TImageColorizerCore control;
    // Set before the loop, so the timed part is the handover of the source alone. The fixture
    // keeps ownership of the bitmap.
    control.SetPicGrayScale(true);
    for (auto _ : state) {
        control.SetPictureOriginal(f.Source.get());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_CopyBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
// One thread is measured first, then the pass's own choice. Real time is needed for the second, as
// CPU time of the calling thread would leave out the workers.
BENCHMARK(BM_Defaults)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GreyLevels)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrightnessContrast)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Negative)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Saturation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NewSourceGreyLevels)->Unit(benchmark::kMillisecond);

} // namespace
