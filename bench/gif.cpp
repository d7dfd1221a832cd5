// GIF speed: LZW decoding of a large frame, and the save command's path for a 6-megapixel photograph
// (octree colours around the system colours, Floyd-Steinberg, LZW, written to memory); then the whole
// save of a 6-megapixel and a 4096 x 4096 photograph to a file, beside reading the same picture from a
// PPM file through the registry, which is what the writer's time is weighed against.
//
// PIXALTO_BENCH_PHOTO may name a binary PPM (P6) to use instead of the built-in 3000 x 2000 picture, so that
// the figures can be set beside other programs working on the same file.
#include "formats/FormatRegistry.h"
#include "gif/GIFCoder.h"
#include "gif/GIFImage.h"
#include "gif/PictureWriters.h"
#include "platform/graphics/Picture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>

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
void MakePhoto(TBitmap& bitmap, int w, int h)
{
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

const TBitmap& Photo()
{
    static TBitmap bitmap;
    if (bitmap.Empty()) {
        const char* path = std::getenv("PIXALTO_BENCH_PHOTO");
        if (path == nullptr || !LoadPPM(path, bitmap))
            MakePhoto(bitmap, 3000, 2000);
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

// The photograph as the save command writes it, read back: one dithered 8-bit frame.
TGIFImage& DitheredPhoto()
{
    static TGIFImage* gif = [] {
        auto* g = new TGIFImage;
        TMemoryStream stream(SaveCommand(Photo()));
        g->LoadFromStream(stream);
        return g;
    }();
    return *gif;
}

void BM_GIFEncodeLZW(benchmark::State& state)
{
    TGIFImage* gif = &DitheredPhoto();
    for (auto _ : state) {
        TMemoryStream stream;
        gif->SaveToStream(stream);
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(gif->Width()) * gif->Height());
}
BENCHMARK(BM_GIFEncodeLZW)->Unit(benchmark::kMillisecond);

// The LZW encoder alone over the dithered photograph's indices, into a stream that already has the room.
void BM_GIFLZWFrame(benchmark::State& state)
{
    TGIFImage* gif = &DitheredPhoto();
    const int w = gif->Width(), h = gif->Height();
    const uint8_t* pixels = gif->Frames(0)->Data();
    TMemoryStream stream;
    stream.SetSize(int64_t(w) * h * 2);
    for (auto _ : state) {
        stream.SetSize(0);
        TLZWEncoder().EncodeFrame(stream, 8, 256, pixels, false, h, w);
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}
BENCHMARK(BM_GIFLZWFrame)->Unit(benchmark::kMillisecond);

// The stages of the save command on the 6-megapixel photograph: the octree palette alone, and
// Floyd-Steinberg over that palette alone (a fresh colour lookup each time, as a save makes it).
void BM_GIFOctreePalette(benchmark::State& state)
{
    TBitmap photo;
    photo.Assign(Photo());
    TDIBReader reader(photo, pf24bit);
    for (auto _ : state) {
        TPaletteEntries palette = OctreePalette(reader, 256, 8, true);
        benchmark::DoNotOptimize(palette.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_GIFOctreePalette)->Unit(benchmark::kMillisecond);

void BM_GIFFloydSteinberg(benchmark::State& state)
{
    TBitmap photo;
    photo.Assign(Photo());
    TDIBReader reader(photo, pf24bit);
    const TPaletteEntries palette = OctreePalette(reader, 256, 8, true);
    std::vector<uint8_t> row(size_t(photo.Width()));
    for (auto _ : state) {
        TFastColorLookup lookup(palette);
        TFloydSteinbergDitherer engine(photo.Width(), lookup);
        for (int y = 0; y < photo.Height(); ++y)
            engine.DitherRow(photo.ScanLine(y), row.data());
        benchmark::DoNotOptimize(row.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_GIFFloydSteinberg)->Unit(benchmark::kMillisecond);

// A photograph of the size, and the same picture as a binary PPM file in the temporary folder.
struct TSizedPhoto {
    TBitmap Bitmap;
    std::string File;
    ~TSizedPhoto() { std::remove(File.c_str()); }
};

const TSizedPhoto& SizedPhoto(int w, int h)
{
    static std::map<std::pair<int, int>, TSizedPhoto> photos;
    TSizedPhoto& photo = photos[{w, h}];
    if (photo.File.empty()) {
        MakePhoto(photo.Bitmap, w, h);
        photo.File = "/tmp/pixalto-bench-" + std::to_string(getpid()) + "-" + std::to_string(w) + "x" +
                     std::to_string(h) + ".ppm";
        std::ofstream out(photo.File, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        std::vector<char> row(size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = photo.Bitmap.ScanLine(y);
            for (int x = 0; x < w; ++x) {
                row[3 * size_t(x)] = char(p[3 * x + 2]);
                row[3 * size_t(x) + 1] = char(p[3 * x + 1]);
                row[3 * size_t(x) + 2] = char(p[3 * x]);
            }
            out.write(row.data(), std::streamsize(row.size()));
        }
    }
    return photo;
}

// Reading the picture from its PPM file through the registry, as pixalto-tool and the viewer do.
void BM_ReadPPMFile(benchmark::State& state)
{
    static const bool registered = (RegisterPictureFormats(), true);
    (void)registered;
    const TSizedPhoto& photo = SizedPhoto(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        TPicture picture;
        picture.LoadFromFile(photo.File);
        benchmark::DoNotOptimize(picture.Graphic());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_ReadPPMFile)->Args({3000, 2000})->Args({4096, 4096})->Unit(benchmark::kMillisecond)->UseRealTime();

// The save command's GIF writer from the bitmap to a file: reduction, dithering, LZW and the writes.
void BM_WriteGIFFile(benchmark::State& state)
{
    const TSizedPhoto& photo = SizedPhoto(int(state.range(0)), int(state.range(1)));
    const std::string out = photo.File + ".gif";
    const TPictureWriter* writer = FindPictureWriter("gif");
    for (auto _ : state)
        SavePictureFile(*writer, photo.Bitmap, out);
    std::remove(out.c_str());
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_WriteGIFFile)->Args({3000, 2000})->Args({4096, 4096})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
