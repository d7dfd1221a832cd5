// A 6-megapixel JPEG on its way to the screen, without the painting: decoding it into the drawn picture
// and the source as the viewer's load step does, then the control's 24-bit copies and its pass.
#include "display/ImageColorizerCore.h"
#include "formats/FormatRegistry.h"
#include "formats/JPEGImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Builds one JPEG of smooth gradients, compressed in memory and written under a name with the
// process id, and times loading it by two routes. The static initializer does this work on the
// first call, and both benchmarks make that call before their timed loop. One route loads into a
// fresh picture object each time; the other loads the file twice, into the two pictures of a
// control that lives through all iterations. The difference between the results is the second load
// plus whatever the control does when its pictures change.
const std::string& JpegFile()
{
    static const std::string file = [] {
        TBitmap picture;
        picture.SetPixelFormat(pf24bit);
        picture.SetSize(3000, 2000);
        for (int y = 0; y < 2000; ++y) {
            uint8_t* row = picture.ScanLine(y);
            for (int x = 0; x < 3000; ++x) {
                row[3 * x] = uint8_t(x / 12 + y / 40);
                row[3 * x + 1] = uint8_t((x * y) >> 10);
                row[3 * x + 2] = uint8_t(y / 8);
            }
        }
        const std::vector<uint8_t> data = TJPEGImage::Compress(picture, 80, false);
        const std::string name = (std::filesystem::temp_directory_path() /
                                  ("pixalto-bench-" + std::to_string(getpid()) + ".jpg"))
                                     .string();
        std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                   std::streamsize(data.size()));
        std::atexit([] { std::remove(JpegFile().c_str()); });
        return name;
    }();
    return file;
}

void BM_DecodeOnly(benchmark::State& state)
{
    // The formats are registered before the first load and outside the timed loop. The library may
    // enter this function several times while it settles the iteration count, so this call
    // repeats.
    RegisterPictureFormats();
    const std::string& file = JpegFile();
    for (auto _ : state) {
        TPicture picture;
        picture.LoadFromFile(file);
        benchmark::DoNotOptimize(picture.Graphic());
    }
}

void BM_LoadStepIntoTheControl(benchmark::State& state)
{
    RegisterPictureFormats();
    const std::string& file = JpegFile();
    // One control serves all iterations, so its construction is not timed, and from the second
    // iteration on each load replaces a picture that is already there.
    TImageColorizerCore control;
    control.SetCenter(true);
    control.SetProportional(true);
    for (auto _ : state) {
        control.Picture().LoadFromFile(file);
        control.PictureOriginal().LoadFromFile(file);
        benchmark::DoNotOptimize(control.Picture().Graphic());
    }
}

// Real time counts work done on other threads, which the main thread's CPU time would miss.
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadStepIntoTheControl)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
