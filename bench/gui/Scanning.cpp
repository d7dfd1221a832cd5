// A scan as the user waits for it: from "Numériser" to the picture handed to the image event, through
// SANE's test backend (an A4 page at 300 dpi, in colour and in grey), and the frames' assembly alone.
#include "platform/qt/SaneScanner.h"
#include "platform/services/ScanImageBuilder.h"
#include "platform/services/ScriptedServices.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Scans run against a private SANE configuration folder, whose path is kept here from MakeConfig
// until main() deletes it. ScanPage drives a whole acquisition through TSaneScanner and the event
// loop, while BM_AssembleA4 feeds made-up bytes straight to TScanImageBuilder and needs no SANE at
// all. The configuration has to exist before the first scan, so main() writes it ahead of the
// benchmarks.
std::string gConfig;

void MakeConfig()
{
    // mkdtemp replaces the X characters in place, so the pattern holds the real path only after
    // the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "pixalto-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    gConfig = pattern;
    std::ofstream(gConfig + "/dll.conf") << "test\n";
    // The limit of 300 mm leaves room for the page's 297.05 mm.
    std::ofstream(gConfig + "/test.conf") << "geometry_max 300.0\ngeometry_quant 0.0\n";
    setenv("SANE_CONFIG_DIR", gConfig.c_str(), 1);
}

void ScanPage(benchmark::State& state, const char* mode)
{
    TServiceScope services;
    // At 300 dpi, 210 mm is 2480.3 pixels and 297.05 mm is 3508.5 lines; a plain 297 mm would be
    // 3507.9, which rounds down to 3507.
    services.Scanner.Settings = {{"mode", mode}, {"resolution", "300"}, {"br-x", "210"}, {"br-y", "297.05"},
                                 {"test-picture", "Color pattern"}};
    TSaneScanner scanner;
    if (!scanner.LoadSourceManager()) {
        state.SkipWithError("libsane could not be loaded");
        return;
    }
    int width = 0;
    scanner.OnTwainAcquire = [&](TObject*, int, TBitmap& image, bool& cancel) {
        width = image.Width();
        cancel = true;
    };
    for (auto _ : state) {
        // The scripted answer is set afresh before each source selection.
        services.Scanner.SourceAnswers = {0};
        const int index = scanner.SelectSource();
        if (index < 0 || !scanner.EnableSource(index)) {
            state.SkipWithError("no test device");
            return;
        }
        // The picture comes back as an event of the GUI thread.
        while (scanner.Transferring())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // The width stays 0 if no picture came, so this catches a missing page as well as one of the
    // wrong size.
    if (width != 2480)
        state.SkipWithError("the page did not arrive");
    // One byte a pixel in grey and three in colour: 8,699,840 or 26,099,520 bytes a page.
    state.SetBytesProcessed(state.iterations() * int64_t(2480) * 3508 * (std::string(mode) == "Color" ? 3 : 1));
}

void BM_ScanA4Colour(benchmark::State& state)
{
    ScanPage(state, "Color");
}
BENCHMARK(BM_ScanA4Colour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanA4Grey(benchmark::State& state)
{
    ScanPage(state, "Gray");
}
BENCHMARK(BM_ScanA4Grey)->Unit(benchmark::kMillisecond)->UseRealTime();

// The assembly of an A4 colour page sent in 64 KiB pieces, and its 16-bit form.
void BM_AssembleA4(benchmark::State& state)
{
    const int depth = int(state.range(0));
    const int width = 2480, lines = 3508;
    // 7440 bytes at depth 8, 14880 at depth 16.
    const int bytesPerLine = width * 3 * depth / 8;
    std::vector<uint8_t> data(size_t(bytesPerLine) * lines);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    for (auto _ : state) {
        TScanImageBuilder builder;
        builder.BeginFrame({TScanFrameFormat::RGB, true, bytesPerLine, width, lines, depth});
        // Pieces ignore line boundaries: at depth 8 the first ends 6016 bytes into the ninth line,
        // so the builder has to carry partial lines over. The last piece is the remainder, 16192
        // bytes.
        for (size_t at = 0; at < data.size(); at += 65536)
            builder.Add(data.data() + at, std::min<size_t>(65536, data.size() - at));
        builder.EndFrame();
        benchmark::DoNotOptimize(builder.TakeBitmap());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(BM_AssembleA4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MakeConfig();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code, a failed removal does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(gConfig, ignored);
    return 0;
}
