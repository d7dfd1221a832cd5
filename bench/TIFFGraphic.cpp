// The TIFF reader on a 6-megapixel RGB picture (3000 x 2000), uncompressed and LZW, against reading the
// file's bytes alone. The files are left in the temporary folder (pixalto-bench-*.tif) so that other
// converters can be timed on the same data.
#include "formats/TIFFGraphic.h"
#include "formats/TiffWriter.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Streams.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

// Smooth gradients with a little noise, like a photograph: LZW gets some work and some gain.
std::unique_ptr<TBitmap> Photo()
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(kWidth, kHeight);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 29);
            row[3 * x] = uint8_t((x * 255 / kWidth + noise) & 0xFF);
            row[3 * x + 1] = uint8_t((y * 255 / kHeight + noise) & 0xFF);
            row[3 * x + 2] = uint8_t(((x + y) / 20 + noise) & 0xFF);
        }
    }
    return b;
}

// TIFF LZW of a block: most significant bit first, codes one bit wider as soon as entry 511, 1023 and
// 2047 exist, a clear code before the table passes 4094.
std::vector<uint8_t> EncodeLZW(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    int held = 0;
    int width = 9;
    auto put = [&](int code) {
        bits = (bits << width) | uint64_t(code);
        held += width;
        while (held >= 8) {
            out.push_back(uint8_t(bits >> (held - 8)));
            held -= 8;
        }
    };
    std::unordered_map<uint32_t, int> table;
    table.reserve(8192);
    int next = 258;
    put(256);
    int prefix = size ? data[0] : -1;
    for (size_t i = 1; i < size; ++i) {
        const uint32_t key = uint32_t(prefix) << 8 | data[i];
        const auto it = table.find(key);
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        put(prefix);
        table.emplace(key, next++);
        if (next == (1 << width) && width < 12)
            ++width;
        if (next >= 4094) {
            put(256);
            table.clear();
            width = 9;
            next = 258;
        }
        prefix = data[i];
    }
    if (prefix >= 0) {
        put(prefix);
        ++next;
        if (next == (1 << width) && width < 12)
            ++width;
    }
    put(257);
    if (held > 0)
        out.push_back(uint8_t(bits << (8 - held)));
    return out;
}

// The uncompressed file turned into an LZW file: the same directory with compression 5 and the
// packed strip in place of the pixels.
std::vector<uint8_t> ToLZW(const std::vector<uint8_t>& plain)
{
    auto u16 = [&](size_t at) { return uint32_t(plain[at] | plain[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const uint32_t ifd = u32(4);
    const size_t pixels = 40;
    const size_t count = size_t(kWidth) * kHeight * 3;
    std::vector<uint8_t> packed = EncodeLZW(plain.data() + pixels, count);
    std::vector<uint8_t> out(plain.begin(), plain.begin() + pixels);
    out.insert(out.end(), packed.begin(), packed.end());
    const size_t newIfd = out.size();
    out.insert(out.end(), plain.begin() + ifd, plain.end());
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(4, uint32_t(newIfd));
    const int n = int(u16(ifd));
    for (int i = 0; i < n; ++i) {
        const size_t e = newIfd + 2 + 12 * size_t(i);
        const uint32_t tag = out[e] | out[e + 1] << 8;
        if (tag == 259)
            put32(e + 8, 5);
        if (tag == 279)
            put32(e + 8, uint32_t(packed.size()));
    }
    return out;
}

struct TFiles {
    std::string Plain;
    std::string LZW;
};

const TFiles& Files()
{
    static const TFiles files = [] {
        const auto photo = Photo();
        const std::vector<uint8_t> plain = EncodeTiff(*photo);
        const std::vector<uint8_t> lzw = ToLZW(plain);
        const auto dir = std::filesystem::temp_directory_path();
        TFiles f{(dir / "pixalto-bench-none.tif").string(), (dir / "pixalto-bench-lzw.tif").string()};
        TFileStream(f.Plain, fmCreate).WriteBuffer(plain.data(), int64_t(plain.size()));
        TFileStream(f.LZW, fmCreate).WriteBuffer(lzw.data(), int64_t(lzw.size()));
        return f;
    }();
    return files;
}

void BM_ReadFileBytes(benchmark::State& state)
{
    const std::string& name = Files().Plain;
    for (auto _ : state) {
        TFileStream file(name, fmOpenRead);
        std::vector<uint8_t> bytes = file.ReadRemaining();
        benchmark::DoNotOptimize(bytes.data());
    }
}

void Load(benchmark::State& state, const std::string& name)
{
    for (auto _ : state) {
        TTIFFGraphic g;
        TFileStream file(name, fmOpenRead);
        g.LoadFromStream(file);
        benchmark::DoNotOptimize(g.ScanLine(kHeight - 1));
    }
    state.counters["MPixel/s"] = benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_TIFFUncompressed(benchmark::State& state)
{
    Load(state, Files().Plain);
}

void BM_TIFFLZW(benchmark::State& state)
{
    Load(state, Files().LZW);
}

} // namespace

BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TIFFUncompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TIFFLZW)->Unit(benchmark::kMillisecond);
