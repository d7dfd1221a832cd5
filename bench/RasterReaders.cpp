// The Targa, PCX, Photoshop and Photo-CD readers on 6-megapixel pictures (3000 x 2000; Photo-CD packs are
// always 768 x 512), against the time it takes to read the same file's bytes. The files are made once and
// left in the temporary folder (pixalto-bench-*), so that other programs can be timed on the same bytes.
#include "formats/PCDGraphic.h"
#include "formats/PCXGraphic.h"
#include "formats/PSDGraphic.h"
#include "formats/TargaGraphic.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Generates sample files for four raster formats and times the matching reader classes on them. A
// benchmark passes a file name and a generator to BenchFile, which runs the generator only when
// the file does not exist yet; the timed loop then loads that file into a new object each time.
// Targa files come from the graphic class's own writer, while the PCX, Photoshop and Photo-CD
// bytes are put together here by hand. Throughput is counted in file bytes, so a reader compares
// directly with the plain read of the same file.
constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

// A photograph-like picture: smooth gradients with a little noise, so that runs are short and rare.
uint8_t Sample(int x, int y, int channel)
{
    // Unsigned arithmetic lets the products wrap, where int would overflow. The hash depends on
    // position and channel alone, so every run generates the same picture.
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(channel) * 83492791u;
    h ^= h >> 13;
    const int base = (x * (channel + 1) / 12 + y / (channel + 2)) & 255;
    // The noise adds 0 to 3. For x = 120, y = 40, channel 1 the base is 20 + 13 = 33 and the
    // result 33 to 36; a base of 254 plus 3 wraps to 1.
    return uint8_t(base + int(h & 3));
}

// A drawing-like 8-bit picture: flat areas, long runs.
uint8_t Index(int x, int y)
{
    // Tiles are 40 pixels wide and 30 high. At x = 85, y = 65 the value is 2 * 7 + 2 * 13 = 40.
    // Neighbouring tiles in a row differ by 7, so runs are exactly 40 long.
    return uint8_t(((x / 40) * 7 + (y / 30) * 13) & 255);
}

void Put16LE(std::vector<uint8_t>& v, unsigned x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void Put16BE(std::vector<uint8_t>& v, unsigned x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

void Put32BE(std::vector<uint8_t>& v, uint32_t x)
{
    Put16BE(v, x >> 16);
    Put16BE(v, x & 0xFFFF);
}

std::vector<uint8_t> Targa(bool eightBit, bool packed)
{
    TTargaGraphic g;
    g.SetPixelFormat(eightBit ? pf8bit : pf24bit);
    g.SetSize(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = g.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            if (eightBit) {
                row[x] = Index(x, y);
            } else {
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = Sample(x, y, c);
            }
        }
    }
    TMemoryStream out;
    g.SaveTarga(out, packed);
    return out.TakeData();
}

// Writes PCX run-length packets: a count byte of 192 plus the length, then the value. The bytes 5
// 5 5 200 7 become 195 5, 193 200, 7. An empty line yields nothing.
void PcxPack(const uint8_t* line, size_t n, std::vector<uint8_t>& out)
{
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        // The bounds test comes before the read of line[i + run]. A run stops at 63 because the
        // count has six bits: 192 + 63 = 255.
        while (i + run < n && run < 63 && line[i + run] == line[i])
            ++run;
        // A single byte of 192 or more also needs a count, since a reader would otherwise take it
        // for one.
        if (run > 1 || line[i] >= 192) {
            out.push_back(uint8_t(192 + run));
            out.push_back(line[i]);
        } else {
            out.push_back(line[i]);
        }
        i += run;
    }
}

std::vector<uint8_t> Pcx(bool eightBit)
{
    const int planes = eightBit ? 1 : 3;
    std::vector<uint8_t> f;
    f.push_back(10);
    f.push_back(5);
    f.push_back(1);
    f.push_back(8);
    // The window's corners are inclusive, so the last column and row are 2999 and 1999.
    Put16LE(f, 0);
    Put16LE(f, 0);
    Put16LE(f, kWidth - 1);
    Put16LE(f, kHeight - 1);
    Put16LE(f, 300);
    Put16LE(f, 300);
    // Sixteen bytes are written so far. Zeros fill the header palette and one reserved byte, which
    // puts the plane count at offset 65.
    f.resize(65, 0);
    f.push_back(uint8_t(planes));
    // Bytes per line of one plane. PCX wants an even number here, which 3000 is; an odd width
    // would need padding in the line buffer too.
    Put16LE(f, kWidth);
    Put16LE(f, 1);
    f.resize(128, 0);
    // A scan line holds its planes one after another and is packed as a whole, so a run may cross
    // from one plane to the next but not into the next line.
    std::vector<uint8_t> line(size_t(kWidth) * planes);
    for (int y = 0; y < kHeight; ++y) {
        for (int p = 0; p < planes; ++p)
            for (int x = 0; x < kWidth; ++x)
                line[size_t(p) * kWidth + x] = eightBit ? Index(x, y) : Sample(x, y, p);
        PcxPack(line.data(), line.size(), f);
    }
    if (eightBit) {
        // The 256-colour palette has to be the last 769 bytes of the file, marker 12 included. The
        // cast wraps i, so entry 1 is 3, 4, 5 and entry 85 is 255, 0, 1.
        f.push_back(12);
        for (int i = 0; i < 768; ++i)
            f.push_back(uint8_t(i));
    }
    return f;
}

// Writes PackBits: a run of 3 to 128 equal bytes as 257 - run and the value, anything else as a
// length less one and the bytes themselves. 7 7 7 1 2 2 becomes 254 7, 2 1 2 2. The header 128,
// which the scheme treats as a no-op, is not produced.
void PackBits(const uint8_t* row, size_t n, std::vector<uint8_t>& out)
{
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 3) {
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t lit = 0;
        // A literal ends where three equal bytes begin; a pair stays inside, as splitting it off
        // saves nothing. With run below 3 the first test cannot find a triple, so lit is at least
        // 1 and lit - 1 does not underflow.
        while (i + lit < n && lit < 128 && !(i + lit + 2 < n && row[i + lit] == row[i + lit + 1] && row[i + lit] == row[i + lit + 2]))
            ++lit;
        out.push_back(uint8_t(lit - 1));
        out.insert(out.end(), row + i, row + i + lit);
        i += lit;
    }
}

std::vector<uint8_t> Psd(bool packed)
{
    std::vector<uint8_t> f = {'8', 'B', 'P', 'S'};
    Put16BE(f, 1);
    f.resize(f.size() + 6, 0);
    Put16BE(f, 3);
    // Photoshop stores the height before the width, and both most significant byte first.
    Put32BE(f, kHeight);
    Put32BE(f, kWidth);
    Put16BE(f, 8);
    Put16BE(f, 3);
    // Three zero lengths stand for empty colour mode, resource and layer sections; the compression
    // code follows them directly.
    Put32BE(f, 0);
    Put32BE(f, 0);
    Put32BE(f, 0);
    Put16BE(f, packed ? 1 : 0);
    // The packed length of every row of all three channels precedes the first pixel data, so
    // lengths and data are gathered apart and joined at the end. That is 6000 counts of two bytes
    // each.
    std::vector<uint8_t> row(kWidth), data, counts;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x)
                row[size_t(x)] = Sample(x, y, c);
            if (packed) {
                const size_t before = data.size();
                PackBits(row.data(), row.size(), data);
                Put16BE(counts, unsigned(data.size() - before));
            } else {
                data.insert(data.end(), row.begin(), row.end());
            }
        }
    f.insert(f.end(), counts.begin(), counts.end());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<uint8_t> Pcd()
{
    // One luma byte per pixel and two chroma planes at a quarter of that size make 589824 bytes
    // after the first 0x30000, 786432 in all. The vector starts as zeros.
    std::vector<uint8_t> f(0x30000 + 768 * 512 * 3 / 2);
    std::memcpy(f.data() + 2048, "PCD_IPI", 7);
    for (size_t i = 0x30000; i < f.size(); ++i)
        f[i] = uint8_t((i * 2654435761u) >> 24);
    return f;
}

// Writes the file once and returns its name.
std::string BenchFile(const std::string& name, std::vector<uint8_t> (*make)())
{
    const std::string path = (std::filesystem::temp_directory_path() / ("pixalto-bench-" + name)).string();
    // An existing file is taken as it is, also from an earlier run. After a change to a generator
    // the old file must be deleted, and benchmarks that share a name must pass the same generator.
    if (!std::filesystem::exists(path)) {
        const std::vector<uint8_t> bytes = make();
        // The final name is given only after the write call has returned, so a run interrupted
        // during the write leaves no partial file that the exists test would accept.
        const std::string part = path + ".part";
        TFileStream out(part, fmCreate);
        out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        std::filesystem::rename(part, path);
    }
    return path;
}

template <class G>
void BM_Read(benchmark::State& state, std::string name, std::vector<uint8_t> (*make)())
{
    const std::string path = BenchFile(name, make);
    for (auto _ : state) {
        G g;
        g.LoadFromFile(path);
        benchmark::DoNotOptimize(g.ScanLine(0));
    }
    // This is the size on disk: for packed files the rate is compressed bytes per second, not
    // pixel bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

// The yardstick: the file's bytes read into memory, as every reader does first.
void BM_ReadBytes(benchmark::State& state, std::string name, std::vector<uint8_t> (*make)())
{
    const std::string path = BenchFile(name, make);
    for (auto _ : state) {
        TFileStream in(path, fmOpenRead);
        std::vector<uint8_t> bytes = in.ReadRemaining();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

// Results are labelled with the captured function's name, so a plain function per reader gives
// rows such as BM_ReadPCX/pcx24.
void BM_ReadTarga(benchmark::State& s, std::string n, std::vector<uint8_t> (*m)()) { BM_Read<TTargaGraphic>(s, n, m); }
void BM_ReadPCX(benchmark::State& s, std::string n, std::vector<uint8_t> (*m)()) { BM_Read<TPCXGraphic>(s, n, m); }
void BM_ReadPSD(benchmark::State& s, std::string n, std::vector<uint8_t> (*m)()) { BM_Read<TPSDGraphic>(s, n, m); }
void BM_ReadPCD(benchmark::State& s, std::string n, std::vector<uint8_t> (*m)()) { BM_Read<TPCDGraphic>(s, n, m); }

// BenchFile takes a pointer to a function without parameters, so each choice of depth and packing
// is bound in a small function of its own.
std::vector<uint8_t> Targa24Raw() { return Targa(false, false); }
std::vector<uint8_t> Targa24Packed() { return Targa(false, true); }
std::vector<uint8_t> Targa8Packed() { return Targa(true, true); }
std::vector<uint8_t> Pcx24() { return Pcx(false); }
std::vector<uint8_t> Pcx8() { return Pcx(true); }
std::vector<uint8_t> PsdRaw() { return Psd(false); }
std::vector<uint8_t> PsdPacked() { return Psd(true); }

} // namespace

BENCHMARK_CAPTURE(BM_ReadBytes, targa24_raw, std::string("24-raw.tga"), Targa24Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadTarga, targa24_raw, std::string("24-raw.tga"), Targa24Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadTarga, targa24_packed, std::string("24-packed.tga"), Targa24Packed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadTarga, targa8_packed, std::string("8-packed.tga"), Targa8Packed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPCX, pcx24, std::string("24.pcx"), Pcx24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPCX, pcx8, std::string("8.pcx"), Pcx8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadBytes, psd_raw, std::string("raw.psd"), PsdRaw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPSD, psd_raw, std::string("raw.psd"), PsdRaw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPSD, psd_packed, std::string("packed.psd"), PsdPacked)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadBytes, pcd, std::string("768x512.pcd"), Pcd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPCD, pcd, std::string("768x512.pcd"), Pcd)->Unit(benchmark::kMillisecond);
