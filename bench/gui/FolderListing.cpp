// Opening a folder of 10 000 pictures (the file list, the details view, the whole double click of the
// folder tree), a step through it, and a 6-megapixel picture from the list to the painted window.
#include "GuiBench.h"
#include "app/FileListBox.h"
#include "app/FileListView.h"
#include "app/FolderScan.h"
#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "display/ImageColorizer.h"
#include "formats/FormatRegistry.h"
#include "formats/JPEGImage.h"
#include "platform/graphics/Picture.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string& BigFolder()
{
    static const std::string path = [] {
        const std::string pattern = MakeFolder();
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

// A 6-megapixel picture: decoding it alone, and the whole load step of the list that shows it (decode,
// the source's copy and 24-bit render, the repaint of the view).
const std::string& LargePictureFolder()
{
    static const std::string path = [] {
        const std::string pattern = MakeFolder();
        const int w = 3000, h = 2000;
        std::string tga(18, char(0));
        tga[2] = 2;
        tga[12] = char(w & 0xFF);
        tga[13] = char(w >> 8);
        tga[14] = char(h & 0xFF);
        tga[15] = char(h >> 8);
        tga[16] = 24;
        tga[17] = 0x20;
        tga.reserve(tga.size() + size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                tga.push_back(char(x));
                tga.push_back(char(y));
                tga.push_back(char(x ^ y));
            }
        std::ofstream(pattern + "/big.tga", std::ios::binary) << tga;
        // The same picture as a JPEG at quality 80, in a folder of its own.
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf24bit);
        bitmap.SetSize(w, h);
        for (int y = 0; y < h; ++y)
            std::memcpy(bitmap.ScanLine(y), tga.data() + 18 + size_t(y) * w * 3, size_t(w) * 3);
        const std::vector<uint8_t> jpeg = TJPEGImage::Compress(bitmap, 80, false);
        std::filesystem::create_directory(pattern + "/jpeg");
        std::ofstream(pattern + "/jpeg/big.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        return pattern;
    }();
    return path;
}

// Argument 0: the Targa picture, 1: the JPEG.
std::string LargePicture(int kind)
{
    return LargePictureFolder() + (kind == 0 ? "/big.tga" : "/jpeg/big.jpg");
}

void BM_Decode6MP(benchmark::State& state)
{
    const std::string file = LargePicture(int(state.range(0)));
    for (auto _ : state) {
        TPicture picture;
        picture.LoadFromFile(file);
        benchmark::DoNotOptimize(picture.Width());
    }
}
BENCHMARK(BM_Decode6MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the list's selection to the painted window: the load step, then a repaint of the view.
void BM_LoadStep6MP(benchmark::State& state)
{
    TPrincipalForm form;
    form.show();
    const std::string file = LargePicture(int(state.range(0)));
    form.FileListBox1->SetDirectory(std::filesystem::path(file).parent_path().string());
    for (auto _ : state) {
        form.FileListBox1->SetItemIndex(0);
        form.FileListBox1Click();
        form.Image1->repaint();
        benchmark::DoNotOptimize(form.Image1->Picture().Width());
    }
}
BENCHMARK(BM_LoadStep6MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return RunGuiBenchmarks(argc, argv);
}
