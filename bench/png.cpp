// PNG decoding and writing of a 6-megapixel RGB picture, beside a plain zlib inflate of the same data
// (the floor any decoder stands on). The picture is also left in the temporary folder, for comparing
// with other decoders on the same file.
#include "formats/PngFormat.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Streams.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <random>

namespace {

// Both sides must stay below 65536, because AlphaPicture writes just the low two bytes of each
// into the PNG header.
constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

// Smooth gradients with a little noise: compresses about as well as a photograph.
const TBitmap& Picture()
{
    // Built on the first call and kept until the program ends. The fixed seed gives the same
    // pixels in each run, so results can be compared between runs.
    static const std::unique_ptr<TBitmap> bitmap = [] {
        auto holder = std::make_unique<TBitmap>();
        TBitmap& b = *holder;
        b.SetPixelFormat(pf24bit);
        b.SetSize(kWidth, kHeight);
        std::mt19937 rng(42);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                // One noise value from -4 to 4 is shared by the three channels of a pixel.
                const int n = int(rng() % 9) - 4;
                const double wave = std::sin(x * 0.004) * std::cos(y * 0.006);
                // The wave stays within 28 to 228 before the noise, but the two ramps need the
                // clamp: x = 0 with noise -4 gives -4, and x = 2999 gives 254, which noise 4 lifts
                // to 258. Without it the cast would wrap to the other end of the range.
                row[3 * x] = uint8_t(std::clamp(int(128 + 100 * wave) + n, 0, 255));
                row[3 * x + 1] = uint8_t(std::clamp(x * 255 / kWidth + n, 0, 255));
                row[3 * x + 2] = uint8_t(std::clamp(y * 255 / kHeight + n, 0, 255));
            }
        }
        return holder;
    }();
    return *bitmap;
}

// Runs the shared picture through the program's own writer with the given row filters, so the Sub
// and Paeth files differ in nothing but that setting.
std::vector<uint8_t> Encode(uint8_t filters)
{
    TPNGObject png;
    png.Assign(Picture());
    png.SetFilters(filters);
    TMemoryStream out;
    png.SaveToStream(out);
    return out.Data();
}

const std::vector<uint8_t>& SubFile()
{
    // The copy in the temporary folder is written once, with the first call. If it cannot be
    // opened the step is skipped, since the benchmarks read the bytes in memory.
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> f = Encode(pngfSub);
        const auto path = std::filesystem::temp_directory_path() / "pixalto-bench-6mp.png";
        if (FILE* out = std::fopen(path.c_str(), "wb")) {
            std::fwrite(f.data(), 1, f.size(), out);
            std::fclose(out);
        }
        return f;
    }();
    return file;
}

const std::vector<uint8_t>& PaethFile()
{
    static const std::vector<uint8_t> file = Encode(pngfPaeth);
    return file;
}

// The zlib stream of a file: its IDAT data put together.
std::vector<uint8_t> ImageStream(const std::vector<uint8_t>& file)
{
    std::vector<uint8_t> stream;
    // Skips the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte type, the data
    // and a 4-byte CRC, so a header chunk of 13 data bytes at 8 puts the next chunk at 8 + 12 + 13
    // = 33. The lengths are taken as they stand, so the file must be well formed.
    size_t pos = 8;
    while (pos + 12 <= file.size()) {
        const uint32_t length = (uint32_t(file[pos]) << 24) | (uint32_t(file[pos + 1]) << 16) |
                                (uint32_t(file[pos + 2]) << 8) | file[pos + 3];
        // A PNG may split one zlib stream over several IDAT chunks at any byte, so the pieces must
        // be joined in file order before inflating.
        if (std::equal(file.begin() + std::ptrdiff_t(pos + 4), file.begin() + std::ptrdiff_t(pos + 8), "IDAT"))
            stream.insert(stream.end(), file.begin() + std::ptrdiff_t(pos + 8),
                          file.begin() + std::ptrdiff_t(pos + 8 + length));
        pos += 12 + length;
    }
    return stream;
}

void Decode(benchmark::State& state, const std::vector<uint8_t>& file, bool toBitmap)
{
    // The stream is made once and rewound for each pass. The PNG object is made anew inside the
    // loop, so its construction and release are timed too.
    TMemoryStream stream(file);
    for (auto _ : state) {
        stream.SetPosition(0);
        TPNGObject png;
        png.LoadFromStream(stream);
        if (toBitmap) {
            TBitmap bitmap;
            bitmap.Assign(png);
            benchmark::DoNotOptimize(bitmap.Bits());
        }
        benchmark::DoNotOptimize(png.Width());
    }
    state.counters["file_MB"] = double(file.size()) / 1e6;
    // Counts decoded bytes, 3000 * 2000 * 3 = 18,000,000 a pass, and not the file size. Inflate
    // counts the same way, so the two rates can be set side by side.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void Inflate(benchmark::State& state, const std::vector<uint8_t>& file)
{
    const std::vector<uint8_t> packed = ImageStream(file);
    // Each row carries one filter byte before its 9000 colour bytes: 2000 * 9001 = 18,002,000
    // bytes. A smaller buffer would keep inflate from reaching the end of the stream.
    std::vector<uint8_t> raw(size_t(kHeight) * (kWidth * 3 + 1));
    for (auto _ : state) {
        // Zeroed fields make zlib use its default allocator, and inflateInit needs them set before
        // the call.
        z_stream z{};
        inflateInit(&z);
        z.next_in = const_cast<Bytef*>(packed.data());
        z.avail_in = uInt(packed.size());
        z.next_out = raw.data();
        z.avail_out = uInt(raw.size());
        // All input and all output room are given at once, so a single call must reach the end of
        // the stream; any other result is reported as an error.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(raw.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

// The file is an argument, so it is encoded before Decode enters its timed loop. The same holds
// for the four functions below.
void BM_PngDecodeSub(benchmark::State& state) { Decode(state, SubFile(), false); }
void BM_PngDecodeSubToBitmap(benchmark::State& state) { Decode(state, SubFile(), true); }
void BM_PlainInflateSub(benchmark::State& state) { Inflate(state, SubFile()); }
void BM_PngDecodePaeth(benchmark::State& state) { Decode(state, PaethFile(), false); }
void BM_PlainInflatePaeth(benchmark::State& state) { Inflate(state, PaethFile()); }

void BM_PngWrite(benchmark::State& state)
{
    // The copy from the bitmap into the PNG object is timed with the writing. No filters are set
    // here, so the object's own default applies.
    for (auto _ : state) {
        TPNGObject png;
        png.Assign(Picture());
        TMemoryStream out;
        png.SaveToStream(out);
        benchmark::DoNotOptimize(out.Data().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

// The writer's floor: zlib at level 7 over the same filtered rows, in one call.
void BM_PlainDeflateSub(benchmark::State& state)
{
    // Inflating the Sub file's image data gives back the filtered rows, filter bytes included.
    // This is done ahead of the loop, so just the compression is timed.
    const std::vector<uint8_t> packed = ImageStream(SubFile());
    std::vector<uint8_t> raw(size_t(kHeight) * (kWidth * 3 + 1));
    uLongf rawSize = uLongf(raw.size());
    uncompress(raw.data(), &rawSize, packed.data(), uLong(packed.size()));
    std::vector<uint8_t> out(compressBound(uLong(raw.size())));
    for (auto _ : state) {
        // compress2 reads this as the room available and overwrites it with the packed length, so
        // it is set again for each pass.
        uLongf outSize = uLongf(out.size());
        compress2(out.data(), &outSize, raw.data(), uLong(raw.size()), 7);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

// A 6-megapixel picture with an alpha channel (colour type 6), made here: gradients and a varying alpha.
const TPNGObject& AlphaPicture()
{
    static const auto png = [] {
        // Appends one chunk. The CRC covers the type and the data but not the length, which is why
        // start is taken after the length has been written.
        auto chunk = [](std::vector<uint8_t>& file, const char* name, const std::vector<uint8_t>& data) {
            const uint32_t n = uint32_t(data.size());
            for (int s = 24; s >= 0; s -= 8)
                file.push_back(uint8_t(n >> s));
            const size_t start = file.size();
            file.insert(file.end(), name, name + 4);
            file.insert(file.end(), data.begin(), data.end());
            const uint32_t crc = uint32_t(crc32(0, file.data() + start, uInt(file.size() - start)));
            for (int s = 24; s >= 0; s -= 8)
                file.push_back(uint8_t(crc >> s));
        };
        std::vector<uint8_t> raw;
        raw.reserve(size_t(kHeight) * (kWidth * 4 + 1));
        for (int y = 0; y < kHeight; ++y) {
            // Filter type 0: the row's bytes are stored unchanged.
            raw.push_back(0);
            for (int x = 0; x < kWidth; ++x)
                raw.insert(raw.end(), {uint8_t(x), uint8_t(y), uint8_t(x + y), uint8_t((x * 7 + y) % 256)});
        }
        uLongf packedSize = compressBound(uLong(raw.size()));
        std::vector<uint8_t> packed(packedSize);
        compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 1);
        // compressBound gave the worst case; the unused tail must be cut off or it would end up
        // inside the IDAT chunk.
        packed.resize(packedSize);
        std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // Width 3000 becomes 0, 0, 11, 184 and height 2000 becomes 0, 0, 7, 208. Then follow 8
        // bits per sample, colour type 6, and zeros for compression, filter method and no
        // interlacing.
        chunk(file, "IHDR", {0, 0, uint8_t(kWidth >> 8), uint8_t(kWidth), 0, 0, uint8_t(kHeight >> 8), uint8_t(kHeight),
                             8, 6, 0, 0, 0});
        chunk(file, "IDAT", packed);
        chunk(file, "IEND", {});
        auto result = std::make_unique<TPNGObject>();
        TMemoryStream stream(file);
        result->LoadFromStream(stream);
        return result;
    }();
    return *png;
}

// Drawing over a 24-bit picture blends every pixel with its alpha, as the viewer shows the picture.
void BM_PngDrawAlpha(benchmark::State& state)
{
    const TPNGObject& png = AlphaPicture();
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(kWidth, kHeight);
    // The target is not reset between passes, so each draw goes over the result of the one before.
    for (auto _ : state) {
        target.Canvas().Draw(0, 0, png);
        benchmark::DoNotOptimize(target.ScanLine(0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

// The 32-bit bitmap with alpha that icons and the clipboard take.
void BM_PngToAlphaBitmap(benchmark::State& state)
{
    const TPNGObject& png = AlphaPicture();
    for (auto _ : state) {
        // A new bitmap for each pass, so its creation and release are part of the time.
        TBitmap bitmap;
        PngToAlphaBitmap(png, bitmap);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

// The CRC every chunk is checked with, over a header's 13 bytes, an IDAT chunk of the writer's size and
// the 8 MB chunk some writers make.
void BM_PngChunkCrc(benchmark::State& state)
{
    std::vector<uint8_t> data(size_t(state.range(0)));
    std::mt19937 rng(7);
    for (uint8_t& b : data)
        b = uint8_t(rng());
    for (auto _ : state)
        benchmark::DoNotOptimize(PngChunkCrc("IDAT", data.data(), data.size()));
    // Counts the data alone; the four type bytes handed over with it are left out of the rate.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

// No unit is set, so times show in nanoseconds: 13 bytes would round to nothing in milliseconds.
BENCHMARK(BM_PngChunkCrc)->Arg(13)->Arg(65535)->Arg(8 << 20);
BENCHMARK(BM_PngDrawAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngToAlphaBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainInflateSub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeSub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeSubToBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainInflatePaeth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodePaeth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDeflateSub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWrite)->Unit(benchmark::kMillisecond);
