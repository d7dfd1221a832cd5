// Opening a folder of 10 000 pictures: reading the folder into the file list and the details view,
// and the whole double click of the folder tree (list, details view, first picture).
#include "app/FileListBox.h"
#include "app/FileListView.h"
#include "app/FolderScan.h"
#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "formats/FormatRegistry.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string& BigFolder()
{
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "pixalto-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        // A 2 x 2 Targa picture under 10 000 names, with a few files the list leaves out.
        std::string tga(18, char(0));
        tga[2] = 2;
        tga[12] = 2;
        tga[14] = 2;
        tga[16] = 24;
        tga.append(12, char(0x80));
        for (int i = 0; i < 10000; ++i)
            std::ofstream(pattern + "/photo" + std::to_string(i) + ".tga", std::ios::binary) << tga;
        for (int i = 0; i < 100; ++i)
            std::ofstream(pattern + "/notes" + std::to_string(i) + ".txt") << "x";
        return pattern;
    }();
    return path;
}

void BM_FileListReadsTheFolder(benchmark::State& state)
{
    const std::string folder = BigFolder();
    TFileListBox list;
    list.SetDirectory(folder);
    for (auto _ : state) {
        list.Update();
        benchmark::DoNotOptimize(list.Count());
    }
    state.counters["files"] = list.Count();
}
BENCHMARK(BM_FileListReadsTheFolder)->Unit(benchmark::kMillisecond);

void BM_DetailsViewReadsTheFolder(benchmark::State& state)
{
    const std::string folder = BigFolder();
    for (auto _ : state) {
        TFileListView view;
        view.SetDirectory(folder);
        benchmark::DoNotOptimize(view.Count());
    }
}
BENCHMARK(BM_DetailsViewReadsTheFolder)->Unit(benchmark::kMillisecond);

void BM_ScanImageFiles(benchmark::State& state)
{
    const std::string folder = BigFolder() + "/";
    std::vector<std::string> paths;
    for (auto _ : state) {
        ScanImageFiles(folder, kImageExtensionMask, paths);
        benchmark::DoNotOptimize(paths.size());
    }
}
BENCHMARK(BM_ScanImageFiles)->Unit(benchmark::kMillisecond);

// The folder opening as the tree's double click runs it, on a window that shows another folder first.
void BM_OpenFolderOfTenThousand(benchmark::State& state)
{
    const std::string folder = BigFolder();
    TPrincipalForm form;
    form.show();
    for (auto _ : state) {
        form.FileListBox1->SetDirectory("/");
        form.ListView1->SetDirectory("/");
        form.ShellTreeView1->SelectPath(folder);
        form.ShellTreeView1DblClick();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(form.FileListBox1->Count());
    }
}
BENCHMARK(BM_OpenFolderOfTenThousand)->Unit(benchmark::kMillisecond);

// One step through the list (the load of a small picture) on a list of 10 000 entries.
void BM_NextEntry(benchmark::State& state)
{
    const std::string folder = BigFolder();
    TPrincipalForm form;
    form.show();
    form.ShellTreeView1->SelectPath(folder);
    form.ShellTreeView1DblClick();
    for (auto _ : state) {
        if (form.FileListBox1->ItemIndex() == form.FileListBox1->Count() - 1)
            form.PremierClick();
        form.SuivantClick();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_NextEntry)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegisterPictureFormats();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(BigFolder(), ignored);
    return 0;
}
