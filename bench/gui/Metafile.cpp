// Metafiles: the largest public sample EMF read and drawn into a 6-megapixel bitmap (3000 x 2000), the
// way a zoomed view or a print draws it, and converted at its own size as pixalto-tool convert does.
#include "formats/FormatRegistry.h"
#include "formats/Metafile.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Picture.h"
#include "platform/qt/MetafilePlayer.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

// Two benchmarks each load one EMF sample through TPicture and render it to a 24-bit bitmap, or to
// whatever bitmap Assign makes of it. The file is read again in every iteration, so its parsing
// counts in both figures. main() creates the application object, registers the picture formats and
// installs the metafile player before any benchmark runs.
const std::string kLargest = std::string(PIXALTO_TESTDATA) + "/metafiles/emf2svg/test-155.emf";

void BM_LargestEmfInto6MP(benchmark::State& state)
{
    if (!std::filesystem::exists(kLargest)) {
        state.SkipWithError("sample missing");
        return;
    }
    for (auto _ : state) {
        TPicture picture;
        picture.LoadFromFile(kLargest);
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf24bit);
        bitmap.SetSize(3000, 2000);
        bitmap.Canvas().StretchDraw(Rect(0, 0, 3000, 2000), *picture.Graphic());
        // Byte 1500 of row 1000 belongs to pixel 500, at three bytes a pixel.
        benchmark::DoNotOptimize(bitmap.ScanLine(1000)[1500]);
    }
}
BENCHMARK(BM_LargestEmfInto6MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargestEmfAtItsOwnSize(benchmark::State& state)
{
    if (!std::filesystem::exists(kLargest)) {
        state.SkipWithError("sample missing");
        return;
    }
    for (auto _ : state) {
        TPicture picture;
        picture.LoadFromFile(kLargest);
        TBitmap bitmap;
        bitmap.Assign(*picture.Graphic());
        benchmark::DoNotOptimize(bitmap.ScanLine(0)[0]);
    }
}
BENCHMARK(BM_LargestEmfAtItsOwnSize)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable while the application object is constructed, so it is set first; a
    // value from the caller's environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    RegisterPictureFormats();
    InstallMetafilePlayer();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
