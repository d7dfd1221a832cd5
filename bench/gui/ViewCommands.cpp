// A quarter turn and a mirror of a 6-megapixel picture in the main window, as the user waits for them:
// the command and the repaint of the view that scales the new picture once; against a copy of its bytes.
#include "app/PrincipalForm.h"
#include "display/ImageColorizer.h"
#include "platform/graphics/Bitmap.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

void Fill(TBitmap& bitmap)
{
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(kWidth, kHeight);
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int i = 0; i < kWidth * 3; ++i) {
            seed = seed * 1664525u + 1013904223u;
            row[i] = uint8_t((i / 3 + y) / 12 + (seed >> 30));
        }
    }
}

void BM_CopyBytes(benchmark::State& state)
{
    TBitmap source, dest;
    Fill(source);
    dest.Assign(source);
    const size_t bytes = size_t(source.BytesPerScanLine()) * kHeight;
    for (auto _ : state) {
        std::memcpy(dest.Bits(), source.Bits(), bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The argument: 0 a quarter turn clockwise, 1 counter-clockwise, 2 the mirror, 3 the flip.
void BM_Command(benchmark::State& state)
{
    TPrincipalForm form;
    form.show();
    TBitmap picture;
    Fill(picture);
    form.Image1->SetPictureOriginal(&picture);
    form.Image1->repaint();
    const TPrincipalForm::THandler commands[] = {&TPrincipalForm::Image10Click, &TPrincipalForm::Image9Click,
                                                 &TPrincipalForm::tiaonImageButton2Click,
                                                 &TPrincipalForm::tiaonImageButton1Click};
    const TPrincipalForm::THandler command = commands[state.range(0)];
    for (auto _ : state) {
        form.Run(command);
        form.Image1->repaint();
        benchmark::DoNotOptimize(form.Image1->Picture().Width());
    }
}
BENCHMARK(BM_Command)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
