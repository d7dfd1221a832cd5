// Decoding speed of the SGI, PNM, Autodesk, Dr. Halo, RLA and still GIF readers on a 6-megapixel
// picture (3000 x 2000) built here: smooth areas, edges and some noise, so that run-length and LZW data
// look like those of real pictures. With PIXALTO_BENCH_DUMP=DIR the files are also written to DIR so
// that other programs can be timed on the very same bytes.
#include "formats/AutodeskGraphic.h"
#include "formats/CUTGraphic.h"
#include "formats/GIFGraphic.h"
#include "formats/PPMGraphic.h"
#include "formats/RLAGraphic.h"
#include "formats/SGIGraphic.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The SGI, RLA, CUT, Autodesk and GIF builders store the sides in two bytes, so neither may exceed
// 65535.
constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

// The same pixels in two forms: three interleaved bytes each for the true-colour formats, one byte
// each for the palette formats.
struct TPictureData {
    std::vector<uint8_t> RGB;     // top row first
    std::vector<uint8_t> Indexes; // 3-3-2 colour index per pixel
};

const TPictureData& Picture()
{
    static const TPictureData picture = [] {
        TPictureData p;
        p.RGB.resize(size_t(kWidth) * kHeight * 3);
        p.Indexes.resize(size_t(kWidth) * kHeight);
        uint32_t seed = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The noise
                // comes from the top four bits, as the low bits of such a generator repeat
                // quickly, and ranges from -8 to 7.
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 28) - 8;
                int r, g, b;
                // Tiles are 300 x 250 pixels and every third one along a row or column is flat:
                // the tile at x = 300, y = 500 gives (1 + 2) % 3 = 0. These areas make the long
                // runs.
                if ((x / 300 + y / 250) % 3 == 0) { // flat tiles
                    r = 200; g = 40; b = 90;
                } else {
                    // Red has noise in every other band of 40 columns, green has it throughout,
                    // and blue climbs in diagonal steps 16 pixels wide, so the channels compress
                    // differently.
                    r = (x * 255) / kWidth + ((x / 40) % 2 ? noise : 0);
                    g = (y * 255) / kHeight + noise;
                    b = ((x + y) / 16) % 256;
                }
                auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
                uint8_t* o = &p.RGB[(size_t(y) * kWidth + size_t(x)) * 3];
                o[0] = clamp(r);
                o[1] = clamp(g);
                o[2] = clamp(b);
                // The top 3, 3 and 2 bits of red, green and blue. The flat colour 200, 40, 90
                // gives 6, 1, 1, so 192 + 4 + 1 = 197. MakeAutodesk and MakeGIF build their
                // palettes from this same layout.
                p.Indexes[size_t(y) * kWidth + size_t(x)] = uint8_t((o[0] >> 5) << 5 | (o[1] >> 5) << 2 | (o[2] >> 6));
            }
        return p;
    }();
    return picture;
}

void Put16BE(std::vector<uint8_t>& v, unsigned x) { v.push_back(uint8_t(x >> 8)); v.push_back(uint8_t(x)); }
void Put16LE(std::vector<uint8_t>& v, unsigned x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); }
// High half first, so the bytes come out in falling order of weight.
void Put32BE(std::vector<uint8_t>& v, uint32_t x) { Put16BE(v, x >> 16); Put16BE(v, x & 0xFFFF); }

uint8_t Channel(int x, int y, int c) { return Picture().RGB[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)]; }

// The pixels follow the 17-byte text header unpacked; PPM stores the top row first, as Picture
// does, so they are copied in one piece.
std::vector<uint8_t> MakePPM()
{
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    std::vector<uint8_t> f(header.begin(), header.end());
    f.insert(f.end(), Picture().RGB.begin(), Picture().RGB.end());
    return f;
}

std::vector<uint8_t> MakeSGI()
{
    std::vector<uint8_t> f(512, 0);
    // The magic number 0x01DA, then run-length storage, one byte per sample and three dimensions.
    // Multi-byte fields in this format are big-endian.
    const uint8_t head[] = {0x01, 0xDA, 1, 1, 0, 3};
    std::memcpy(f.data(), head, sizeof head);
    f[6] = uint8_t(kWidth >> 8); f[7] = uint8_t(kWidth);
    f[8] = uint8_t(kHeight >> 8); f[9] = uint8_t(kHeight);
    f[11] = 3;
    // The last byte of a four-byte field that holds the largest sample value.
    f[19] = 255;
    std::vector<std::vector<uint8_t>> rows;
    // The format keeps the channels apart: all rows of red, then green, then blue, 6000 packed
    // rows in all.
    for (int c = 0; c < 3; ++c)
        for (int y = kHeight - 1; y >= 0; --y) { // stored bottom row first
            std::vector<uint8_t> packed;
            int x = 0;
            while (x < kWidth) {
                int run = 1;
                // The count has seven bits, hence the limit of 127. A set high bit marks a copy
                // and a clear one a run: 5 5 5 7 8 becomes 03 05 82 07 08 and the closing 00.
                while (x + run < kWidth && run < 127 && Channel(x + run, y, c) == Channel(x, y, c))
                    ++run;
                if (run >= 3) {
                    packed.push_back(uint8_t(run));
                    packed.push_back(Channel(x, y, c));
                    x += run;
                    continue;
                }
                int literal = 0;
                // The copy ends where three equal bytes start, as they pack better as a run. The
                // run test above has already ruled that out at x, so literal is at least 1 and the
                // outer loop moves on.
                while (x + literal < kWidth && literal < 127 &&
                       !(x + literal + 2 < kWidth && Channel(x + literal, y, c) == Channel(x + literal + 1, y, c) &&
                         Channel(x + literal, y, c) == Channel(x + literal + 2, y, c)))
                    ++literal;
                packed.push_back(uint8_t(0x80 | literal));
                for (int i = 0; i < literal; ++i)
                    packed.push_back(Channel(x + i, y, c));
                x += literal;
            }
            // A count of zero ends the row and is included in the row length written below.
            packed.push_back(0);
            rows.push_back(std::move(packed));
        }
    // Two tables of four bytes per row, the starts and then the lengths, sit between header and
    // data, so the first row begins at 512 + 6000 * 8 = 48512. The rows must be appended in the
    // order of the tables.
    uint32_t at = uint32_t(512 + rows.size() * 8);
    for (const auto& r : rows) {
        Put32BE(f, at);
        at += uint32_t(r.size());
    }
    for (const auto& r : rows)
        Put32BE(f, uint32_t(r.size()));
    for (const auto& r : rows)
        f.insert(f.end(), r.begin(), r.end());
    return f;
}

// RLA and CUT share the idea: runs of equal bytes and copies; only the count bytes differ.
std::vector<uint8_t> PackRLA(const std::vector<uint8_t>& row)
{
    // A run of 2 to 128 is stored as its length less one, a copy of 1 to 128 as its negative
    // length: 9 9 9 4 5 becomes 02 09 FE 04 05. There is no end mark, so the caller must store the
    // packed length.
    std::vector<uint8_t> out;
    size_t x = 0;
    while (x < row.size()) {
        size_t run = 1;
        while (x + run < row.size() && run < 128 && row[x + run] == row[x])
            ++run;
        if (run >= 2) {
            out.push_back(uint8_t(run - 1));
            out.push_back(row[x]);
            x += run;
            continue;
        }
        // Starts at 1 because the run test found that the byte at x differs from the next one or
        // is the last.
        size_t literal = 1;
        while (x + literal < row.size() && literal < 128 &&
               !(x + literal + 1 < row.size() && row[x + literal] == row[x + literal + 1]))
            ++literal;
        out.push_back(uint8_t(-int(literal)));
        out.insert(out.end(), row.begin() + long(x), row.begin() + long(x + literal));
        x += literal;
    }
    return out;
}

std::vector<uint8_t> MakeRLA()
{
    std::vector<uint8_t> f(740, 0);
    auto put = [&](size_t at, unsigned v) { f[at] = uint8_t(v >> 8); f[at + 1] = uint8_t(v); };
    // The sides are stored as the last index, 2999 and 1999, and not as a count.
    put(10, kWidth - 1);
    put(14, kHeight - 1);
    put(20, 3);
    put(658, 8);
    put(662, 8);
    // The offset table is reserved ahead of the rows, as each offset is known only once the rows
    // before it are packed. It takes 8000 bytes, so the first row starts at 740 + 8000 = 8740,
    // counted from the start of the file.
    const size_t table = f.size();
    f.resize(table + size_t(kHeight) * 4);
    for (int y = 0; y < kHeight; ++y) {
        const uint32_t offset = uint32_t(f.size());
        f[table + 4 * size_t(y)] = uint8_t(offset >> 24);
        f[table + 4 * size_t(y) + 1] = uint8_t(offset >> 16);
        f[table + 4 * size_t(y) + 2] = uint8_t(offset >> 8);
        f[table + 4 * size_t(y) + 3] = uint8_t(offset);
        for (int c = 0; c < 3; ++c) {
            std::vector<uint8_t> row(kWidth);
            // The bottom row of the picture is stored first, with its three channels packed one
            // after the other.
            for (int x = 0; x < kWidth; ++x)
                row[size_t(x)] = Channel(x, kHeight - 1 - y, c);
            const std::vector<uint8_t> packed = PackRLA(row);
            // Two bytes are enough: a packet takes at most two bytes per sample, so a row of 3000
            // stays within 6000.
            Put16BE(f, unsigned(packed.size()));
            f.insert(f.end(), packed.begin(), packed.end());
        }
    }
    return f;
}

// Stores the palette indexes, top row first, each row behind its own little-endian length. No
// palette goes into the file.
std::vector<uint8_t> MakeCUT()
{
    std::vector<uint8_t> f;
    Put16LE(f, kWidth);
    Put16LE(f, kHeight);
    Put16LE(f, 0);
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = &Picture().Indexes[size_t(y) * kWidth];
        std::vector<uint8_t> body;
        int x = 0;
        while (x < kWidth) {
            int run = 1;
            while (x + run < kWidth && run < 127 && row[x + run] == row[x])
                ++run;
            // The high bit marks a run here, the reverse of SGI, and a plain count marks a copy: 7
            // 7 7 1 2 becomes 83 07 02 01 02 and the closing 00.
            if (run >= 2) {
                body.push_back(uint8_t(0x80 | run));
                body.push_back(row[x]);
                x += run;
                continue;
            }
            int literal = 1;
            while (x + literal < kWidth && literal < 127 && !(x + literal + 1 < kWidth && row[x + literal] == row[x + literal + 1]))
                ++literal;
            body.push_back(uint8_t(literal));
            body.insert(body.end(), row + x, row + x + literal);
            x += literal;
        }
        body.push_back(0);
        // The length counts the closing zero as well, so it must be taken after that byte is
        // added.
        Put16LE(f, unsigned(body.size()));
        f.insert(f.end(), body.begin(), body.end());
    }
    return f;
}

std::vector<uint8_t> MakeAutodesk()
{
    std::vector<uint8_t> f;
    Put16LE(f, 0x9119);
    Put16LE(f, kWidth);
    Put16LE(f, kHeight);
    Put16LE(f, 0);
    Put16LE(f, 0);
    f.push_back(8);
    f.push_back(0);
    f.insert(f.end(), 4 + 16, 0);
    // Palette levels run from 0 to 63, hence the factors: 7 * 9 and 3 * 21 are both 63. Index 197
    // gives 54, 9, 21.
    for (int i = 0; i < 256; ++i) {
        f.push_back(uint8_t((i >> 5) * 9));
        f.push_back(uint8_t(((i >> 2) & 7) * 9));
        f.push_back(uint8_t((i & 3) * 21));
    }
    f.insert(f.end(), Picture().Indexes.begin(), Picture().Indexes.end());
    return f;
}

// A plain GIF LZW encoder (8-bit codes, variable width, clear when the table is full).
std::vector<uint8_t> MakeGIF()
{
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a'};
    Put16LE(f, kWidth);
    Put16LE(f, kHeight);
    // Announces a global palette of 256 entries, which must follow this seven-byte block directly.
    f.push_back(0xF7);
    f.push_back(0);
    f.push_back(0);
    for (int i = 0; i < 256; ++i) {
        // Stretches each part of the index to 0 to 255; index 197 gives 218, 36, 85.
        f.push_back(uint8_t((i >> 5) * 255 / 7));
        f.push_back(uint8_t(((i >> 2) & 7) * 255 / 7));
        f.push_back(uint8_t((i & 3) * 85));
    }
    f.push_back(',');
    f.insert(f.end(), 4, 0);
    Put16LE(f, kWidth);
    Put16LE(f, kHeight);
    f.push_back(0);
    // The LZW minimum code size. With 8, codes 0 to 255 are the pixel values, 256 clears the
    // table, 257 ends the data and 258 is the first free code, so codes start out 9 bits wide.
    f.push_back(8);

    std::vector<uint8_t> data;
    uint32_t bits = 0;
    int held = 0, width = 9, next = 258;
    // Packs codes with the lowest bit first. At most 7 bits wait between calls, so with a 12-bit
    // code 19 bits are in use. The first code, 256 in 9 bits, puts out a 0 byte and leaves a
    // single 1 bit waiting.
    auto emit = [&](int code) {
        bits |= uint32_t(code) << held;
        held += width;
        while (held >= 8) {
            data.push_back(uint8_t(bits));
            bits >>= 8;
            held -= 8;
        }
    };
    // Indexed by the code of a known string times 256 plus the next pixel; holds the code of the
    // longer string, or -1 if there is none yet.
    std::vector<int16_t> child(size_t(4096) * 256, -1);
    const std::vector<uint8_t>& px = Picture().Indexes;
    emit(256);
    int prefix = px[0];
    for (size_t i = 1; i < px.size(); ++i) {
        const uint8_t k = px[i];
        const int16_t c = child[size_t(prefix) * 256 + k];
        // The longer string is known, so it becomes the prefix and nothing is written until a
        // pixel breaks the match.
        if (c >= 0) {
            prefix = c;
            continue;
        }
        emit(prefix);
        // Tested before the new entry is added, because a decoder's table runs one entry behind.
        // With next at 512 the following code takes 10 bits; widening earlier or later would put
        // the decoder out of step.
        if (next > (1 << width) - 1 && width < 12)
            ++width;
        if (next < 4096) {
            child[size_t(prefix) * 256 + k] = int16_t(next++);
        } else {
            // The clear code must go out at the old width, before width falls back to 9. The
            // string just met is not recorded; k starts the next one.
            emit(256);
            std::fill(child.begin(), child.end(), int16_t(-1));
            next = 258;
            width = 9;
        }
        prefix = k;
    }
    // The loop writes a string only when a pixel breaks it, so the last one is still pending here.
    // A decoder adds an entry for it too, so the width rule applies once more before the end code.
    emit(prefix);
    if (next > (1 << width) - 1 && width < 12)
        ++width;
    emit(257);
    if (held > 0)
        data.push_back(uint8_t(bits));
    // GIF data goes in blocks of at most 255 bytes, each behind its length; a block of length 0
    // ends the image.
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        f.push_back(uint8_t(n));
        f.insert(f.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    f.push_back(0);
    f.push_back(';');
    return f;
}

const std::vector<uint8_t>& File(const char* name, std::vector<uint8_t> (*make)())
{
    struct TEntry {
        std::string Name;
        std::vector<uint8_t> Data;
    };
    // Holds pointers so that the references handed out stay valid when the vector grows; the
    // entries live until the program ends. The name alone is the key, so a second call with the
    // same name ignores make.
    static std::vector<TEntry*> cache;
    for (TEntry* e : cache)
        if (e->Name == name)
            return e->Data;
    auto* e = new TEntry{name, make()};
    cache.push_back(e);
    // Happens once per name, when the entry is made. If the file cannot be opened, nothing is
    // written and the benchmark goes on.
    if (const char* dir = std::getenv("PIXALTO_BENCH_DUMP"))
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(e->Data.data()), long(e->Data.size()));
    return e->Data;
}

// T needs a default constructor, LoadFromStream and ScanLine. The graphic is made anew for each
// pass, so its set-up and release are timed with the decoding.
template <class T>
void Decode(benchmark::State& state, const std::vector<uint8_t>& file)
{
    TMemoryStream stream(file);
    for (auto _ : state) {
        stream.SetPosition(0);
        T graphic;
        graphic.LoadFromStream(stream);
        benchmark::DoNotOptimize(graphic.ScanLine(kHeight - 1));
    }
    // Counts the bytes of the packed file, so this rate depends on how well a format compresses.
    // The Mpixel/s counter below, 6 million pixels a pass, is the one to compare between formats.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    state.counters["Mpixel/s"] = benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

// The argument is evaluated first, so building the file stays outside the timed loop in this and
// the next five functions.
void BM_PPM(benchmark::State& s) { Decode<TPPMGraphic>(s, File("bench.ppm", MakePPM)); }
void BM_SGI(benchmark::State& s) { Decode<TSGIGraphic>(s, File("bench.sgi", MakeSGI)); }
void BM_RLA(benchmark::State& s) { Decode<TRLAGraphic>(s, File("bench.rla", MakeRLA)); }
void BM_CUT(benchmark::State& s) { Decode<TCUTGraphic>(s, File("bench.cut", MakeCUT)); }
void BM_Autodesk(benchmark::State& s) { Decode<TAutodeskGraphic>(s, File("bench.pic", MakeAutodesk)); }
void BM_GIF(benchmark::State& s) { Decode<TGIFGraphic>(s, File("bench.gif", MakeGIF)); }

// The uncompressed goal: loading a PPM file by name against only reading the same file's bytes.
std::string TempPPM()
{
    // Written once and shared by the two file benchmarks, so both read the same bytes. The stream
    // is a temporary that closes at the end of its statement, so the file is complete before the
    // path is returned.
    static const std::string name = [] {
        const std::string path = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                                 "/pixalto-bench.ppm";
        const std::vector<uint8_t>& data = File("bench.ppm", MakePPM);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
        return path;
    }();
    return name;
}

void BM_PPMFromFile(benchmark::State& state)
{
    const std::string path = TempPPM();
    // Opening and closing the file are part of each pass, as they are in BM_ReadFileBytes, so the
    // difference between the two is the cost of the reader itself.
    for (auto _ : state) {
        TPPMGraphic graphic;
        graphic.LoadFromFile(path);
        benchmark::DoNotOptimize(graphic.ScanLine(0));
    }
}

void BM_ReadFileBytes(benchmark::State& state)
{
    const std::string path = TempPPM();
    for (auto _ : state) {
        TFileStream file(path, fmOpenRead | fmShareDenyWrite);
        std::vector<uint8_t> bytes = file.ReadRemaining();
        benchmark::DoNotOptimize(bytes.data());
    }
}

} // namespace

// Each benchmark builds its input on first use, so any of them can be run alone or in another
// order.
BENCHMARK(BM_PPM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PPMFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SGI)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RLA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CUT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Autodesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GIF)->Unit(benchmark::kMillisecond);
