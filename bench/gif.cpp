// GIF speed: LZW decoding of a large frame, and the save command's path for a 6-megapixel photograph
// (octree colours around the system colours, Floyd-Steinberg, LZW, written to memory).
//
// PIXALTO_BENCH_PHOTO may name a binary PPM (P6) to use instead of the built-in 3000 x 2000 picture, so that
// the figures can be set beside other programs working on the same file.
#include "gif/GIFImage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

bool LoadPPM(const char* path, TBitmap& bitmap)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    if (!(in >> magic >> w >> h >> max) || magic != "P6" || max != 255)
        return false;
    in.get();
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(w, h);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        in.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size()));
        uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            p[3 * x] = row[3 * x + 2];
            p[3 * x + 1] = row[3 * x + 1];
            p[3 * x + 2] = row[3 * x];
        }
    }
    return bool(in);
}

// A photograph-like picture: smooth colour fields with fine grain, far more than 256 colours.
const TBitmap& Photo()
{
    static TBitmap bitmap;
    if (bitmap.Empty()) {
        const char* path = std::getenv("PIXALTO_BENCH_PHOTO");
        if (path == nullptr || !LoadPPM(path, bitmap)) {
            const int w = 3000, h = 2000;
            bitmap.SetPixelFormat(pf24bit);
            bitmap.SetSize(w, h);
            std::mt19937 rng(1);
            for (int y = 0; y < h; ++y) {
                uint8_t* p = bitmap.ScanLine(y);
                for (int x = 0; x < w; ++x, p += 3) {
                    const double fx = x / 300.0, fy = y / 250.0;
                    const int grain = int(rng() % 17) - 8;
                    p[0] = uint8_t(std::clamp(int(128 + 100 * std::sin(fx + 0.5 * fy)) + grain, 0, 255));
                    p[1] = uint8_t(std::clamp(int(128 + 100 * std::sin(0.7 * fx - fy + 1)) + grain, 0, 255));
                    p[2] = uint8_t(std::clamp(int(128 + 100 * std::cos(0.3 * fx * fy + 2)) + grain, 0, 255));
                }
            }
        }
    }
    return bitmap;
}

std::vector<uint8_t> SaveCommand(const TBitmap& photo)
{
    TGIFImage gif;
    gif.ReductionMode = ReduceQuantizeWindows;
    gif.DitherKind = DitherFloydSteinberg;
    gif.Assign(photo);
    TMemoryStream stream;
    gif.SaveToStream(stream);
    return stream.TakeData();
}

void BM_GIFSaveCommand(benchmark::State& state)
{
    const TBitmap& photo = Photo();
    for (auto _ : state) {
        std::vector<uint8_t> bytes = SaveCommand(photo);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_GIFSaveCommand)->Unit(benchmark::kMillisecond);

void BM_GIFDecode(benchmark::State& state)
{
    static const std::vector<uint8_t> bytes = SaveCommand(Photo());
    for (auto _ : state) {
        TGIFImage gif;
        TMemoryStream stream(bytes);
        gif.LoadFromStream(stream);
        benchmark::DoNotOptimize(gif.Frames(0)->Data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
    state.SetItemsProcessed(state.iterations() * int64_t(Photo().Width()) * Photo().Height());
}
BENCHMARK(BM_GIFDecode)->Unit(benchmark::kMillisecond);

void BM_GIFEncodeLZW(benchmark::State& state)
{
    static TGIFImage* gif = [] {
        auto* g = new TGIFImage;
        TMemoryStream stream(SaveCommand(Photo()));
        g->LoadFromStream(stream);
        return g;
    }();
    for (auto _ : state) {
        TMemoryStream stream;
        gif->SaveToStream(stream);
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(gif->Width()) * gif->Height());
}
BENCHMARK(BM_GIFEncodeLZW)->Unit(benchmark::kMillisecond);

} // namespace
