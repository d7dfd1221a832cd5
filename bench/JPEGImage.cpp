// JPEG decoding of a 6-megapixel picture through TJPEGImage, against libjpeg decoding the same file
// into one row buffer, which is what its own command-line decoder does.
#include "formats/JPEGImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace {

// Compares two decoders on one JPEG: the project's image class, which ends with a whole bitmap,
// and a bare libjpeg loop that keeps a single row. Both get the path from SampleFile, whose static
// initializer settles it once per process, either from the environment or by compressing a
// generated picture. A second static object there deletes the generated file at exit.
constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

// A photograph-like picture: smooth gradients with some noise, quality 90.
const std::string& SampleFile()
{
    static const std::string name = [] {
        // PIXALTO_BENCH_JPEG names another file to decode instead.
        if (const char* other = std::getenv("PIXALTO_BENCH_JPEG"))
            return std::string(other);
        const std::string file = "/tmp/pixalto-bench-" + std::to_string(getpid()) + ".jpg";
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf24bit);
        bitmap.SetSize(kWidth, kHeight);
        uint32_t seed = 1;
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 28);
                // The noise is 0 to 15. At x = 2999 with noise 15 the sum is 249 + 15 = 264, which
                // the mask wraps to 8.
                row[3 * x] = uint8_t((x / 12 + noise) & 255);
                row[3 * x + 1] = uint8_t((y / 8 + noise) & 255);
                row[3 * x + 2] = uint8_t(((x + y) / 20) & 255);
            }
        }
        TJPEGImage jpeg;
        jpeg.Assign(bitmap);
        jpeg.SetCompressionQuality(90);
        jpeg.SaveToFile(file);
        return file;
    }();
    // Removed when the program ends.
    static const struct TRemover {
        ~TRemover()
        {
            // Without this test a file supplied through the environment would be deleted. name is
            // still alive here: remover was constructed after it and is therefore destroyed first.
            if (!std::getenv("PIXALTO_BENCH_JPEG"))
                std::remove(name.c_str());
        }
    } remover;
    return name;
}

void DecodeWithTJPEGImage(benchmark::State& state)
{
    for (auto _ : state) {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(SampleFile());
        // The row is requested inside the loop, so any decoding put off until the bitmap is asked
        // for is timed too.
        benchmark::DoNotOptimize(jpeg.Bitmap().ScanLine(0));
    }
}

void DecodeWithLibjpegAlone(benchmark::State& state)
{
    for (auto _ : state) {
        std::FILE* file = std::fopen(SampleFile().c_str(), "rb");
        jpeg_decompress_struct info;
        jpeg_error_mgr err;
        // The error manager has to be in place before jpeg_create_decompress, which already
        // reports its errors through it.
        info.err = jpeg_std_error(&err);
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file);
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        // The output sizes are valid only after jpeg_start_decompress. The generated picture needs
        // 3000 * 3 = 9000 bytes; a grey file would need one byte per pixel.
        std::vector<uint8_t> row(size_t(info.output_width) * size_t(info.output_components));
        while (info.output_scanline < info.output_height) {
            // Each row overwrites the one before. jpeg_read_scanlines advances output_scanline,
            // which is what ends the loop.
            JSAMPROW p = row.data();
            jpeg_read_scanlines(&info, &p, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        benchmark::DoNotOptimize(row.data());
    }
}

} // namespace

BENCHMARK(DecodeWithLibjpegAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeWithTJPEGImage)->Unit(benchmark::kMillisecond);
