// BMP decoding of a 6-megapixel picture, against reading the file's bytes alone.
#include "platform/graphics/Bitmap.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times two paths over the same noise picture in three pixel formats: loading it into a bitmap,
// and pulling its bytes through a file stream. Both benchmark bodies ask SampleFile for the path
// before their timed loop, so making the picture stays out of the measurement. The first request
// for a format writes the file, later ones find it on disk, and a static list deletes the written
// files at program exit.
constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

// Written once per format into the temporary folder.
struct TSamples {
    std::vector<std::string> Files;
    ~TSamples()
    {
        for (const std::string& f : Files)
            std::remove(f.c_str());
    }
};

std::string SampleFile(TPixelFormat format)
{
    static TSamples samples;
    // The process id keeps runs side by side apart, and the format name gives each format a file
    // of its own.
    const std::string name = "/tmp/pixalto-bench-" + std::to_string(getpid()) + "-" + PixelFormatName(format) + ".bmp";
    if (access(name.c_str(), R_OK) != 0) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf24bit);
        bitmap.SetSize(kWidth, kHeight);
        uint32_t seed = 1;
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            for (int i = 0; i < kWidth * 3; ++i) {
                // The top byte is used because the low bits of a generator modulo 2^32 repeat
                // after short cycles; the lowest one merely alternates.
                seed = seed * 1664525u + 1013904223u;
                row[i] = uint8_t(seed >> 24);
            }
        }
        // The conversion comes after the fill, so one loop over 24-bit rows of 9000 bytes serves
        // every format.
        bitmap.SetPixelFormat(format);
        bitmap.SaveToFile(name);
        samples.Files.push_back(name);
    }
    return name;
}

void ReadFileBytes(benchmark::State& state, TPixelFormat format)
{
    const std::string name = SampleFile(format);
    for (auto _ : state) {
        TFileStream stream(name, fmOpenRead | fmShareDenyWrite);
        std::vector<uint8_t> bytes = stream.ReadRemaining();
        benchmark::DoNotOptimize(bytes.data());
    }
}

void DecodeBmp(benchmark::State& state, TPixelFormat format)
{
    const std::string name = SampleFile(format);
    for (auto _ : state) {
        TBitmap bitmap;
        bitmap.LoadFromFile(name);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}

} // namespace

BENCHMARK_CAPTURE(ReadFileBytes, 24bit, pf24bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeBmp, 24bit, pf24bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFileBytes, 8bit, pf8bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeBmp, 8bit, pf8bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFileBytes, 32bit, pf32bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeBmp, 32bit, pf32bit)->Unit(benchmark::kMillisecond);
