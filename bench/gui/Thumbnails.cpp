// A folder of 60 camera-size JPEG pictures (3000 x 2000, made here): the thumbnails page from F8 to its
// first 48 squares and to the whole page, vipsthumbnail -s 89 on the same files for comparison, and the
// next picture (F3 and the repaint of the view) with and without the look-ahead.
#include "GuiBench.h"
#include "app/FileListBox.h"
#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "app/ThumbnailImage.h"
#include "display/ImageColorizer.h"
#include "formats/FormatRegistry.h"
#include "formats/JPEGImage.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr int kPhotos = 60;
// Photographs as a camera gives them: smooth light with fine grain, each one a little different.
const std::string& PhotoFolder()
{
    static const std::string path = [] {
        const std::string folder = MakeFolder();
        TBitmap picture;
        picture.SetPixelFormat(pf24bit);
        picture.SetSize(3000, 2000);
        uint32_t seed = 12345;
        for (int i = 0; i < kPhotos; ++i) {
            for (int y = 0; y < 2000; ++y) {
                uint8_t* row = picture.ScanLine(y);
                for (int x = 0; x < 3000; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    const int grain = int(seed >> 28) - 8;
                    row[3 * x] = uint8_t(std::clamp((x + 7 * i) / 14 + grain, 0, 255));
                    row[3 * x + 1] = uint8_t(std::clamp(((x * y) >> 14) + i + grain, 0, 255));
                    row[3 * x + 2] = uint8_t(std::clamp(y / 9 + grain, 0, 255));
                }
            }
            const std::vector<uint8_t> jpeg = TJPEGImage::Compress(picture, 90, false);
            std::ofstream(folder + "/photo" + std::to_string(100 + i) + ".jpg", std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        }
        return folder;
    }();
    return path;
}

template <class Predicate>
void WaitUntil(Predicate done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<TPrincipalForm> FormOnPhotos()
{
    auto form = std::make_unique<TPrincipalForm>();
    form->show();
    form->ShellTreeView1->SelectPath(PhotoFolder());
    form->ShellTreeView1DblClick();
    WaitUntil([&] { return !form->LoadsWorking(); });
    return form;
}

bool Filled(const TPrincipalForm& form, int count)
{
    if (int(form.Thumbnails.size()) < count)
        return false;
    for (int i = 0; i < count; ++i)
        if (!static_cast<const TThumbnailImage*>(form.Thumbnails[size_t(i)])->Filled())
            return false;
    return true;
}

// F8 until the squares 0..count-1 show their pictures (argument 48: the first screen; 60: the page).
void BM_ThumbnailsPage(benchmark::State& state)
{
    const int count = int(state.range(0));
    std::unique_ptr<TPrincipalForm> form = FormOnPhotos();
    for (auto _ : state) {
        form->Run(&TPrincipalForm::Vignettes1Click);
        WaitUntil([&] { return Filled(*form, count); });
        if (count == kPhotos)
            WaitUntil([&] { return !form->ThumbnailsWorking(); });
        state.PauseTiming();
        WaitUntil([&] { return Filled(*form, kPhotos) && !form->ThumbnailsWorking() && !form->LoadsWorking(); });
        form->Run(&TPrincipalForm::Images2Click);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ThumbnailsPage)->Arg(48)->Arg(kPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: vipsthumbnail -s 89 on the same files, the whole process.
void BM_VipsThumbnail(benchmark::State& state)
{
    const std::string out = MakeFolder();
    std::vector<std::string> args = {"vipsthumbnail", "-s", "89", "-o", out + "/%s.png"};
    for (int i = 0; i < kPhotos; ++i)
        args.push_back(PhotoFolder() + "/photo" + std::to_string(100 + i) + ".jpg");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("vipsthumbnail is not installed (package libvips-tools)");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("vipsthumbnail failed");
            return;
        }
    }
}
BENCHMARK(BM_VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

// F3 and the repaint of the view, the user pausing on each picture (the pause is not timed).
// Argument 1: with the look-ahead, 0: without.
void BM_NextPicture(benchmark::State& state)
{
    std::unique_ptr<TPrincipalForm> form = FormOnPhotos();
    form->SetLookAhead(state.range(0) != 0);
    double loadTime = 0, paintTime = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (form->FileListBox1->ItemIndex() >= form->FileListBox1->Count() - 1) {
            form->Run(&TPrincipalForm::PremierClick);
        }
        WaitUntil([&] { return !form->LoadsWorking(); });
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        form->Run(&TPrincipalForm::SuivantClick);
        const auto loaded = std::chrono::steady_clock::now();
        form->Image1->repaint();
        const auto painted = std::chrono::steady_clock::now();
        loadTime += std::chrono::duration<double, std::milli>(loaded - start).count();
        paintTime += std::chrono::duration<double, std::milli>(painted - loaded).count();
        benchmark::DoNotOptimize(form->Image1->Picture().Width());
    }
    // The two halves: the load step, then the repaint that scales the picture for the view.
    state.counters["load_ms"] = loadTime / double(state.iterations());
    state.counters["paint_ms"] = paintTime / double(state.iterations());
}
BENCHMARK(BM_NextPicture)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return RunGuiBenchmarks(argc, argv);
}
