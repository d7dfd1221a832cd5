// Image data of PNG pictures: inflating the IDAT stream, unfiltering, Adam7, the conversion of rows into
// the image storage, and the reverse path for writing.
#include "PngChunks.h"
#include "ParallelDeflate.h"

#include "platform/graphics/Streams.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct TPass {
    int RowStart, ColStart, RowStep, ColStep;
};
constexpr TPass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                             {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
constexpr TPass kSinglePass = {0, 0, 1, 1};

uint32_t PassSize(uint32_t size, int start, int step)
{
    return size > uint32_t(start) ? (size - uint32_t(start) + uint32_t(step) - 1) / uint32_t(step) : 0;
}

// Bit depth as written: two-bit images are kept, and written, with four bits.
int StoredDepth(const TChunkIHDR& header)
{
    return header.BitDepth == 2 ? 4 : header.BitDepth;
}

size_t RowBytesFor(int colorType, int depth, uint32_t width)
{
    const uint64_t w = width;
    switch (colorType) {
    case 2: return size_t(w * depth * 3 / 8);
    case 4: return size_t(w * depth * 2 / 8);
    case 6: return size_t(w * depth * 4 / 8);
    default: return size_t((w * depth + 7) / 8);
    }
}

int FilterOffsetFor(int colorType, int depth)
{
    int offset = 1;
    switch (colorType) {
    case 0: offset = depth == 16 ? 2 : 1; break;
    case 2: offset = depth * 3 / 8; break;
    case 4: offset = depth / 4; break;
    case 6: offset = depth / 2; break;
    default: offset = 1; break;
    }
    return std::max(offset, 1);
}

// The Paeth predictor in a form that compiles to conditional moves: a threshold against the smaller
// and the larger of left and up gives the same choices, ties included, as the distance comparisons.
inline uint8_t Paeth(int a, int b, int c)
{
    const int threshold = c * 3 - (a + b);
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    const int t0 = hi <= threshold ? lo : c;
    return uint8_t(threshold <= lo ? hi : t0);
}

// ---- reading the stream

// Where the inflater takes its input from: the IDAT chunk being read, then the ones that follow it.
enum class TInputState { ChunkData, ChunkTruncated, Exhausted };

// The CRCs of the IDAT chunks ahead, worked out by a thread of their own while the rows are inflated,
// so that large pictures do not wait for them. Results are published in chunk order.
class TCrcAhead {
public:
    TCrcAhead(const uint8_t* firstData, uint32_t firstSize, const uint8_t* end)
    {
        // The chain of complete consecutive IDAT chunks, from the one being read on.
        const uint8_t* data = firstData;
        uint64_t size = firstSize;
        while (uint64_t(end - data) >= size + 4) {
            FChunks.push_back({data, uint32_t(size)});
            const uint8_t* next = data + size + 4;
            if (end - next < 8 || std::memcmp(next + 4, "IDAT", 4) != 0)
                break;
            size = (uint32_t(next[0]) << 24) | (uint32_t(next[1]) << 16) | (uint32_t(next[2]) << 8) | next[3];
            data = next + 8;
        }
        FGood.assign(FChunks.size(), 0);
        FThread = std::thread([this] {
            for (size_t i = 0; i < FChunks.size() && !FStop.load(std::memory_order_relaxed); ++i) {
                const TSpan& c = FChunks[i];
                const uint8_t* crc = c.Data + c.Size;
                const uint32_t stored = (uint32_t(crc[0]) << 24) | (uint32_t(crc[1]) << 16) |
                                        (uint32_t(crc[2]) << 8) | uint32_t(crc[3]);
                FGood[i] = PngChunkCrc("IDAT", c.Data, c.Size) == stored;
                FDone.store(i + 1, std::memory_order_release);
            }
        });
    }
    ~TCrcAhead()
    {
        FStop = true;
        FThread.join();
    }
    TCrcAhead(const TCrcAhead&) = delete;
    TCrcAhead& operator=(const TCrcAhead&) = delete;

    // Whether chunk `index` of the chain is known here; if so, waits for its result.
    bool Covers(size_t index) const { return index < FChunks.size(); }
    bool Good(size_t index) const
    {
        while (FDone.load(std::memory_order_acquire) <= index)
            std::this_thread::yield();
        return FGood[index] != 0;
    }

private:
    struct TSpan {
        const uint8_t* Data;
        uint32_t Size;
    };
    std::vector<TSpan> FChunks;
    std::vector<uint8_t> FGood;
    std::atomic<size_t> FDone{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

struct TIdatInput {
    TPNGReader& Reader;
    TCrcAhead* Ahead = nullptr;
    TInputState State = TInputState::ChunkData;
    // The chunk being read: its data and size (for its CRC) and its place in the chain.
    const uint8_t* ChunkData = nullptr;
    uint32_t ChunkSize = 0;
    size_t ChunkIndex = 0;
    bool Checked = true;

    // Hands the data of an IDAT chunk of `size` bytes (at the reader) to zlib. Its CRC is checked when
    // its data has been read, or the image ends. A chunk cut short by the end of the file gives what it
    // has, unchecked, and is the last.
    void StartChunk(z_stream& z, uint32_t size)
    {
        const uint8_t* data = Reader.Current();
        if (uint64_t(size) + 4 <= Reader.Remaining()) {
            Reader.Skip(size_t(size) + 4);
            State = TInputState::ChunkData;
            Checked = false;
        } else {
            size = uint32_t(std::min<size_t>(size, Reader.Remaining()));
            Reader.Skip(size);
            State = TInputState::ChunkTruncated;
            Checked = true;
        }
        ChunkData = data;
        ChunkSize = size;
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = size;
    }

    // EPngInvalidCRC unless the current chunk's CRC is right.
    void CheckChunk()
    {
        if (Checked)
            return;
        Checked = true;
        bool good;
        if (Ahead && Ahead->Covers(ChunkIndex)) {
            good = Ahead->Good(ChunkIndex);
        } else {
            const uint8_t* crc = ChunkData + ChunkSize;
            const uint32_t stored =
                (uint32_t(crc[0]) << 24) | (uint32_t(crc[1]) << 16) | (uint32_t(crc[2]) << 8) | uint32_t(crc[3]);
            good = PngChunkCrc("IDAT", ChunkData, ChunkSize) == stored;
        }
        if (!good)
            throw EPngInvalidCRC();
    }

    // Moves on to the next chunk, which must be an IDAT; false when the file has nothing more.
    bool Refill(z_stream& z)
    {
        CheckChunk();
        if (State != TInputState::ChunkData)
            return false;
        if (Reader.Remaining() < 8) {
            State = TInputState::Exhausted;
            return false;
        }
        const uint32_t length = Reader.U32BE();
        const uint8_t* name = Reader.Bytes(4);
        if (std::memcmp(name, "IDAT", 4) != 0)
            throw EPNGMissingMultipleIDAT();
        ++ChunkIndex;
        StartChunk(z, length);
        return true;
    }
};

// Inflates the rows into one large block (zlib is fastest on large outputs) and hands them out in
// place, so that a row is unfiltered where it was inflated, against the row just before it. It never
// inflates more than the image still needs: the chunks after the image data are only reached when the
// stream really continues into them.
class TRowInflater {
public:
    TRowInflater(TIdatInput& input, int64_t totalBytes, size_t maxRow) : FInput(input), FLeft(totalBytes)
    {
        FBlockSize = std::max(kBlock, 2 * maxRow + 1);
        const int ret = inflateInit(&FZ);
        if (ret != Z_OK)
            throw EPNGZLIBError(ret);
    }
    ~TRowInflater() { inflateEnd(&FZ); }
    TRowInflater(const TRowInflater&) = delete;
    TRowInflater& operator=(const TRowInflater&) = delete;

    z_stream& Stream() { return FZ; }

    // The next n bytes of the stream, with the `keep` bytes handed out just before them still in place
    // in front; nullptr when the data ends first.
    uint8_t* Next(size_t n, size_t keep)
    {
        if (FBlock.empty())
            FBlock.resize(FBlockSize);
        if (FLen - FPos < n) {
            const size_t start = FPos - std::min(keep, FPos);
            std::memmove(FBlock.data(), FBlock.data() + start, FLen - start);
            FLen -= start;
            FPos -= start;
            while (FLen - FPos < n) {
                const size_t room = size_t(std::min<int64_t>(int64_t(FBlock.size() - FLen), FLeft));
                const size_t got = room ? Inflate(FBlock.data() + FLen, room) : 0;
                if (got == 0)
                    return nullptr;
                FLen += got;
            }
        }
        uint8_t* p = FBlock.data() + FPos;
        FPos += n;
        return p;
    }

    // Inflates up to n bytes straight into out (never more than the image still needs); the count made.
    size_t Fill(uint8_t* out, size_t n)
    {
        const size_t want = size_t(std::min<int64_t>(int64_t(n), FLeft));
        return want ? Inflate(out, want) : 0;
    }

private:
    static constexpr size_t kBlock = 1024 * 1024;

    size_t Inflate(uint8_t* out, size_t n)
    {
        FZ.next_out = out;
        FZ.avail_out = uInt(n);
        while (FZ.avail_out > 0 && !FEnded) {
            if (FZ.avail_in == 0 && !FInput.Refill(FZ))
                break;
            const int ret = inflate(&FZ, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                FEnded = true;
            } else if (ret == Z_BUF_ERROR) {
                if (FZ.avail_in != 0)
                    throw EPNGZLIBError(ret);
            } else if (ret != Z_OK) {
                throw EPNGZLIBError(ret);
            }
        }
        const size_t produced = n - FZ.avail_out;
        FLeft -= int64_t(produced);
        return produced;
    }

    TIdatInput& FInput;
    z_stream FZ{};
    bool FEnded = false;
    int64_t FLeft;
    std::vector<uint8_t> FBlock; // made on first use: the two-stage decoding fills its own blocks
    size_t FBlockSize = 0;
    size_t FPos = 0;
    size_t FLen = 0;
};

// ---- rows into the storage

inline unsigned SampleAt(const uint8_t* row, uint32_t i, int depth)
{
    switch (depth) {
    case 1: return (row[i >> 3] >> (7 - (i & 7))) & 1;
    case 2: return (row[i >> 2] >> (6 - 2 * (i & 3))) & 3;
    case 4: return (row[i >> 1] >> (4 - 4 * (i & 1))) & 15;
    default: return row[i];
    }
}

inline void PutIndex(uint8_t* row, uint32_t x, int bits, unsigned v)
{
    switch (bits) {
    case 1: {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = uint8_t((v & 1) ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
        break;
    }
    case 4:
        if (x & 1)
            row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 15));
        else
            row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | ((v & 15) << 4));
        break;
    default: row[x] = uint8_t(v); break;
    }
}

// Converts one unfiltered row of n pixels into storage row y, pixel i going to column x0 + i * dx.
void StoreRow(TChunkIHDR& header, const std::array<uint8_t, 256>& g, bool identity, const uint8_t* src, uint32_t n,
              int y, uint32_t x0, uint32_t dx)
{
    uint8_t* img = header.ImageRow(y);
    const int depth = header.BitDepth;
    switch (header.ColorType) {
    case 0:
    case 3:
        if (depth == 16) { // grey only
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                img[x] = src[2 * i];
                extra[x] = src[2 * i + 1];
            }
        } else if (depth == 2) {
            // Two-bit samples are kept with four bits: indexes unchanged, grey levels spread over the
            // 16-entry ramp (0, 5, 10, 15) so that they keep their brightness.
            const unsigned scale = header.ColorType == 0 ? 5 : 1;
            for (uint32_t i = 0; i < n; ++i)
                PutIndex(img, x0 + i * dx, 4, SampleAt(src, i, 2) * scale);
        } else if (dx == 1 && x0 == 0) {
            std::memcpy(img, src, size_t((uint64_t(n) * depth + 7) / 8));
        } else {
            for (uint32_t i = 0; i < n; ++i)
                PutIndex(img, x0 + i * dx, depth, SampleAt(src, i, depth));
        }
        break;
    case 2:
        if (depth == 8) {
            if (identity) {
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t* o = img + size_t(x0 + i * dx) * 3;
                    const uint8_t* s = src + size_t(i) * 3;
                    o[0] = s[2];
                    o[1] = s[1];
                    o[2] = s[0];
                }
            } else {
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t* o = img + size_t(x0 + i * dx) * 3;
                    const uint8_t* s = src + size_t(i) * 3;
                    o[0] = g[s[2]];
                    o[1] = g[s[1]];
                    o[2] = g[s[0]];
                }
            }
        } else {
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const size_t x = size_t(x0 + i * dx) * 3;
                const uint8_t* s = src + size_t(i) * 6;
                img[x] = g[s[4]];
                img[x + 1] = g[s[2]];
                img[x + 2] = g[s[0]];
                extra[x] = g[s[5]];
                extra[x + 1] = g[s[3]];
                extra[x + 2] = g[s[1]];
            }
        }
        break;
    case 4: {
        uint8_t* alpha = header.AlphaRow(y);
        if (depth == 8) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                img[x] = src[2 * i];
                alpha[x] = src[2 * i + 1];
            }
        } else {
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                img[x] = src[4 * i];
                extra[x] = src[4 * i + 1];
                alpha[x] = src[4 * i + 2];
            }
        }
        break;
    }
    case 6: {
        uint8_t* alpha = header.AlphaRow(y);
        if (depth == 8) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                uint8_t* o = img + size_t(x) * 3;
                const uint8_t* s = src + size_t(i) * 4;
                o[0] = g[s[2]];
                o[1] = g[s[1]];
                o[2] = g[s[0]];
                alpha[x] = s[3];
            }
        } else {
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                const uint8_t* s = src + size_t(i) * 8;
                img[3 * size_t(x)] = g[s[4]];
                img[3 * size_t(x) + 1] = g[s[2]];
                img[3 * size_t(x) + 2] = g[s[0]];
                extra[3 * size_t(x)] = g[s[5]];
                extra[3 * size_t(x) + 1] = g[s[3]];
                extra[3 * size_t(x) + 2] = g[s[1]];
                alpha[x] = s[6];
            }
        }
        break;
    }
    default: break;
    }
}

// ---- storage into rows, for writing

// Builds one PNG row (PNG sample order, stored depth) of n pixels from storage row y, columns x0 + i * dx.
void LoadRow(const TChunkIHDR& header, const std::array<uint8_t, 256>& inv, uint8_t* dst, size_t rowBytes,
             uint32_t n, int y, uint32_t x0, uint32_t dx)
{
    const uint8_t* img = header.ImageRow(y);
    const int depth = StoredDepth(header);
    std::memset(dst, 0, rowBytes);
    switch (header.ColorType) {
    case 0:
    case 3:
        if (depth == 16) {
            for (uint32_t i = 0; i < n; ++i)
                dst[2 * i] = img[x0 + i * dx];
        } else if (dx == 1 && x0 == 0) {
            std::memcpy(dst, img, rowBytes);
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                unsigned v;
                if (depth == 1)
                    v = (img[x >> 3] >> (7 - (x & 7))) & 1;
                else if (depth == 4)
                    v = (x & 1) ? (img[x >> 1] & 15) : (img[x >> 1] >> 4);
                else
                    v = img[x];
                if (depth == 1)
                    dst[i >> 3] |= uint8_t(v << (7 - (i & 7)));
                else if (depth == 4)
                    dst[i >> 1] |= uint8_t((i & 1) ? v : v << 4);
                else
                    dst[i] = uint8_t(v);
            }
        }
        break;
    case 2: {
        const int step = depth == 16 ? 2 : 1;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* s = img + size_t(x0 + i * dx) * 3;
            uint8_t* o = dst + size_t(i) * 3 * step;
            o[0] = inv[s[2]];
            o[step] = inv[s[1]];
            o[2 * step] = inv[s[0]];
        }
        break;
    }
    case 4: {
        const uint8_t* alpha = header.AlphaRow(y);
        const int step = depth == 16 ? 2 : 1;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t x = x0 + i * dx;
            dst[size_t(i) * 2 * step] = img[x];
            dst[size_t(i) * 2 * step + step] = alpha[x];
        }
        break;
    }
    case 6: {
        const uint8_t* alpha = header.AlphaRow(y);
        const int step = depth == 16 ? 2 : 1;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t x = x0 + i * dx;
            const uint8_t* s = img + size_t(x) * 3;
            uint8_t* o = dst + size_t(i) * 4 * step;
            o[0] = inv[s[2]];
            o[step] = inv[s[1]];
            o[2 * step] = inv[s[0]];
            o[3 * step] = alpha[x];
        }
        break;
    }
    default: break;
    }
}

// Filters one raw row into out (filter byte first) with the type chosen from the filter set.
void FilterRow(uint8_t filters, const uint8_t* raw, const uint8_t* previous, size_t n, int offset, uint8_t* out)
{
    uint8_t type = 0;
    if (filters & pngfSub)
        type = 1;
    else if (filters & pngfUp)
        type = 2;
    else if (filters & pngfAverage)
        type = 3;
    else if (filters & pngfPaeth)
        type = 4;
    out[0] = type;
    uint8_t* o = out + 1;
    const size_t off = size_t(offset);
    switch (type) {
    case 1:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - (i >= off ? raw[i - off] : 0));
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - previous[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - (((i >= off ? raw[i - off] : 0) + previous[i]) >> 1));
        break;
    case 4:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - Paeth(i >= off ? raw[i - off] : 0, previous[i], i >= off ? previous[i - off] : 0));
        break;
    default: std::memcpy(o, raw, n); break;
    }
}

// Collects the deflated stream and writes it as IDAT chunks of the buffer's size. The image data is
// deflated on every core; the stream is the one zlib stream a PNG holds.
struct TIdatWriter {
    TStream& Stream;
    std::vector<uint8_t> Out;
    size_t Used = 0;
    TParallelDeflate Deflater;

    TIdatWriter(TStream& stream, int level, size_t chunkSize)
        : Stream(stream), Out(chunkSize), Deflater(level, [this](const uint8_t* data, size_t size) { Take(data, size); })
    {
    }

    void Take(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            const size_t n = std::min(size, Out.size() - Used);
            std::memcpy(Out.data() + Used, data, n);
            Used += n;
            data += n;
            size -= n;
            if (Used == Out.size()) {
                PngWriteChunk(Stream, "IDAT", Out.data(), Out.size());
                Used = 0;
            }
        }
    }

    static void Fail(int code)
    {
        throw EPngError("Could not compress the image data.\r\n Description: " + PngZlibErrorText(code));
    }

    void Feed(const uint8_t* data, size_t size)
    {
        try {
            Deflater.Write(data, size);
        } catch (const TParallelDeflate::TFailure& failure) {
            Fail(failure.Code);
        }
    }

    void Finish()
    {
        try {
            Deflater.Finish();
        } catch (const TParallelDeflate::TFailure& failure) {
            Fail(failure.Code);
        }
        if (Used > 0)
            PngWriteChunk(Stream, "IDAT", Out.data(), Used);
        Used = 0;
    }
};

// Large non-interlaced pictures are decoded in two stages side by side: this thread inflates blocks of
// whole rows while a worker unfilters and stores the block before. Only this thread touches zlib and
// the file, so every error is raised here; the worker does arithmetic on its own rows only.
class TRowPipeline {
public:
    TRowPipeline(TChunkIHDR& header, const std::array<uint8_t, 256>& gamma, bool identity, size_t rowBytes,
                 int offset)
        : FHeader(header), FGamma(gamma), FIdentity(identity), FRowBytes(rowBytes), FOffset(offset)
    {
        const size_t rowLen = rowBytes + 1;
        FRowsPerBlock = std::max<size_t>(1, (size_t(512) << 10) / rowLen);
        for (auto& block : FBlocks)
            block.Data.resize(FRowsPerBlock * rowLen);
        FLastRow.assign(rowLen, 0);
        FWorker = std::thread([this] { Work(); });
    }
    ~TRowPipeline() { Stop(); }
    TRowPipeline(const TRowPipeline&) = delete;
    TRowPipeline& operator=(const TRowPipeline&) = delete;

    void Run(TRowInflater& inflater)
    {
        const size_t rowLen = FRowBytes + 1;
        uint32_t y = 0;
        for (size_t b = 0; y < FHeader.Height; ++b) {
            TBlock& block = FBlocks[b % kBlocks];
            {
                std::unique_lock lock(FMutex);
                FChanged.wait(lock, [&] { return block.Rows == 0; });
            }
            const size_t rows = std::min<size_t>(FRowsPerBlock, FHeader.Height - y);
            size_t got = 0;
            while (got < rows * rowLen) {
                const size_t n = inflater.Fill(block.Data.data() + got, rows * rowLen - got);
                if (n == 0)
                    break;
                got += n;
            }
            const size_t whole = got / rowLen;
            {
                std::lock_guard lock(FMutex);
                block.FirstRow = y;
                block.Rows = whole;
                FEnd = whole < rows;
            }
            FChanged.notify_all();
            y += uint32_t(whole);
            // Data that ends early leaves the rest of the image as it was.
            if (whole < rows)
                break;
        }
        Stop();
    }

private:
    static constexpr size_t kBlocks = 6;

    struct TBlock {
        std::vector<uint8_t> Data;
        uint32_t FirstRow = 0;
        size_t Rows = 0; // 0 while free
    };

    void Stop()
    {
        {
            std::lock_guard lock(FMutex);
            FEnd = true;
        }
        FChanged.notify_all();
        if (FWorker.joinable())
            FWorker.join();
    }

    void Work()
    {
        const size_t rowLen = FRowBytes + 1;
        for (size_t b = 0;; ++b) {
            TBlock& block = FBlocks[b % kBlocks];
            {
                std::unique_lock lock(FMutex);
                FChanged.wait(lock, [&] { return block.Rows != 0 || FEnd; });
                if (block.Rows == 0)
                    return;
            }
            uint8_t* row = block.Data.data();
            const uint8_t* previous = FLastRow.data();
            for (size_t r = 0; r < block.Rows; ++r, row += rowLen) {
                PngUnfilterRow(row[0], row + 1, previous + 1, FRowBytes, FOffset);
                StoreRow(FHeader, FGamma, FIdentity, row + 1, FHeader.Width, int(block.FirstRow + r), 0, 1);
                previous = row;
            }
            std::memcpy(FLastRow.data(), previous, rowLen);
            {
                std::lock_guard lock(FMutex);
                block.Rows = 0;
            }
            FChanged.notify_all();
        }
    }

    TChunkIHDR& FHeader;
    const std::array<uint8_t, 256>& FGamma;
    bool FIdentity;
    size_t FRowBytes;
    int FOffset;
    size_t FRowsPerBlock = 1;
    TBlock FBlocks[kBlocks];
    std::vector<uint8_t> FLastRow;
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FEnd = false;
    std::thread FWorker;
};

// Below this much raw data a second thread costs more than it brings.
constexpr int64_t kPipelineBytes = int64_t(4) << 20;

} // namespace

size_t PngRowBytes(const TChunkIHDR& header, uint32_t width)
{
    return RowBytesFor(header.ColorType, header.BitDepth, width);
}

int PngFilterOffset(const TChunkIHDR& header)
{
    return FilterOffsetFor(header.ColorType, header.BitDepth);
}

namespace {

#if defined(__SSE2__)
// Paeth on whole pixels of N bytes, all channels of a pixel at once in 16-bit lanes: the chain of
// dependent predictions then runs once per pixel instead of once per byte.
template <int N>
void PaethPixels(uint8_t* row, const uint8_t* previous, size_t pixels)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    __m128i a = zero, c = zero;
    for (size_t p = 0; p < pixels; ++p, row += N, previous += N) {
        // Gathered by shifts: a 3-byte copy through memory would stall on store forwarding.
        uint32_t upBytes = uint32_t(previous[0]) | (uint32_t(previous[1]) << 8) | (uint32_t(previous[2]) << 16);
        uint32_t rawBytes = uint32_t(row[0]) | (uint32_t(row[1]) << 8) | (uint32_t(row[2]) << 16);
        if constexpr (N == 4) {
            upBytes |= uint32_t(previous[3]) << 24;
            rawBytes |= uint32_t(row[3]) << 24;
        }
        const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(upBytes)), zero);
        const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(rawBytes)), zero);
        const __m128i dbc = _mm_sub_epi16(b, c);
        const __m128i dac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(dbc), pb = abs16(dac), pc = abs16(_mm_add_epi16(dbc, dac));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i notB = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
        const __m128i predicted = _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
        a = _mm_and_si128(_mm_add_epi16(x, predicted), low);
        c = b;
        const uint32_t out = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        row[0] = uint8_t(out);
        row[1] = uint8_t(out >> 8);
        row[2] = uint8_t(out >> 16);
        if constexpr (N == 4)
            row[3] = uint8_t(out >> 24);
    }
}
#endif

// The filters with the left byte carried in registers, one loop per pixel size, so that the chain of
// dependent additions does not go through memory.
template <int N>
void UnfilterFixed(uint8_t filterType, uint8_t* row, const uint8_t* previous, size_t rowBytes)
{
    uint8_t left[N] = {};
    [[maybe_unused]] uint8_t upLeft[N] = {};
    const size_t pixels = rowBytes / N;
    switch (filterType) {
    case 1:
        for (size_t p = 0; p < pixels; ++p, row += N)
#pragma GCC unroll 4
            for (int c = 0; c < N; ++c)
                left[c] = row[c] = uint8_t(row[c] + left[c]);
        break;
    case 3:
        for (size_t p = 0; p < pixels; ++p, row += N, previous += N)
#pragma GCC unroll 4
            for (int c = 0; c < N; ++c)
                left[c] = row[c] = uint8_t(row[c] + ((left[c] + previous[c]) >> 1));
        break;
    case 4:
#if defined(__SSE2__)
        PaethPixels<N>(row, previous, pixels);
#else
        for (size_t p = 0; p < pixels; ++p, row += N, previous += N)
#pragma GCC unroll 4
            for (int c = 0; c < N; ++c) {
                const uint8_t up = previous[c];
                left[c] = row[c] = uint8_t(row[c] + Paeth(left[c], up, upLeft[c]));
                upLeft[c] = up;
            }
#endif
        break;
    default: break;
    }
}

} // namespace

void PngUnfilterRow(uint8_t filterType, uint8_t* row, const uint8_t* previous, size_t rowBytes, int offset)
{
    if (filterType == 0 || filterType > 4)
        return;
    if (filterType == 2) {
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + previous[i]);
        return;
    }
    // Rows of whole pixels of 3 or 4 bytes (8-bit RGB and RGBA, the common pictures) take the fast path.
    if (offset == 3 && rowBytes % 3 == 0) {
        UnfilterFixed<3>(filterType, row, previous, rowBytes);
        return;
    }
    if (offset == 4 && rowBytes % 4 == 0) {
        UnfilterFixed<4>(filterType, row, previous, rowBytes);
        return;
    }
    const size_t off = std::min(size_t(offset), rowBytes);
    switch (filterType) {
    case 1:
        for (size_t i = off; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + row[i - off]);
        break;
    case 3:
        for (size_t i = 0; i < off; ++i)
            row[i] = uint8_t(row[i] + (previous[i] >> 1));
        for (size_t i = off; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + ((row[i - off] + previous[i]) >> 1));
        break;
    case 4:
        for (size_t i = 0; i < off; ++i)
            row[i] = uint8_t(row[i] + previous[i]);
        for (size_t i = off; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + Paeth(row[i - off], previous[i], previous[i - off]));
        break;
    default: break;
    }
}

void PngDecodeImageData(TPNGObject& owner, TChunkIHDR& header, TPNGReader& reader, uint32_t size)
{
    // Grey images take their ramp through the gamma known now.
    if (header.IsGrey())
        header.SetImagePalette(header.GreyRamp(1 << header.BitCount()));

    const bool interlaced = header.InterlaceMethod == 1;
    const TPass* passes = interlaced ? kAdam7 : &kSinglePass;
    const int passCount = interlaced ? 7 : 1;
    int64_t total = 0;
    for (int p = 0; p < passCount; ++p) {
        const uint32_t pw = PassSize(header.Width, passes[p].ColStart, passes[p].ColStep);
        const uint32_t ph = PassSize(header.Height, passes[p].RowStart, passes[p].RowStep);
        if (pw > 0 && ph > 0)
            total += int64_t(ph) * int64_t(PngRowBytes(header, pw) + 1);
    }

    const int offset = PngFilterOffset(header);
    const size_t maxRow = PngRowBytes(header, header.Width) + 1;
    const std::vector<uint8_t> zeros(maxRow, 0);
    const auto& gamma = owner.GammaTable();
    const bool identity = owner.GammaIsIdentity();
    const bool pipelined = !interlaced && total >= kPipelineBytes && std::thread::hardware_concurrency() > 1;
    std::unique_ptr<TCrcAhead> ahead;
    if (pipelined)
        ahead = std::make_unique<TCrcAhead>(reader.Current(), size, reader.Data() + reader.Size());
    TIdatInput input{reader, ahead.get()};
    TRowInflater inflater(input, total, maxRow);
    input.StartChunk(inflater.Stream(), size);
    if (pipelined) {
        TRowPipeline pipeline(header, gamma, identity, maxRow - 1, offset);
        pipeline.Run(inflater);
        input.CheckChunk();
        return;
    }
    for (int p = 0; p < passCount; ++p) {
        const TPass& pass = passes[p];
        const uint32_t pw = PassSize(header.Width, pass.ColStart, pass.ColStep);
        const uint32_t ph = PassSize(header.Height, pass.RowStart, pass.RowStep);
        if (pw == 0 || ph == 0)
            continue;
        const size_t rowBytes = PngRowBytes(header, pw);
        for (uint32_t r = 0; r < ph; ++r) {
            // Each pass starts against a zero row; then each row against the one before it.
            uint8_t* current = inflater.Next(rowBytes + 1, r == 0 ? 0 : rowBytes + 1);
            // Data that ends early leaves the rest of the image as it was.
            if (!current) {
                input.CheckChunk();
                return;
            }
            const uint8_t* previous = r == 0 ? zeros.data() : current - (rowBytes + 1);
            PngUnfilterRow(current[0], current + 1, previous + 1, rowBytes, offset);
            StoreRow(header, gamma, identity, current + 1, pw, int(pass.RowStart + r * pass.RowStep),
                     uint32_t(pass.ColStart), uint32_t(pass.ColStep));
        }
    }
    input.CheckChunk();
}

void PngEncodeImageData(const TPNGObject& owner, const TChunkIHDR& header, TStream& stream)
{
    const bool interlaced = owner.InterlaceMethod() == 1;
    const TPass* passes = interlaced ? kAdam7 : &kSinglePass;
    const int passCount = interlaced ? 7 : 1;
    const int depth = StoredDepth(header);
    const int offset = FilterOffsetFor(header.ColorType, depth);
    const size_t maxRow = RowBytesFor(header.ColorType, depth, header.Width);
    std::vector<uint8_t> raw(maxRow), previous(maxRow);
    // Rows are filtered into a batch that deflate takes in one call.
    std::vector<uint8_t> batch;
    batch.reserve(std::max<size_t>(maxRow + 1, 256 * 1024));
    const auto& inverse = owner.InverseGamma();

    TIdatWriter writer(stream, owner.CompressionLevel(), size_t(owner.MaxIdatSize()));
    for (int p = 0; p < passCount; ++p) {
        const TPass& pass = passes[p];
        const uint32_t pw = PassSize(header.Width, pass.ColStart, pass.ColStep);
        const uint32_t ph = PassSize(header.Height, pass.RowStart, pass.RowStep);
        if (pw == 0 || ph == 0)
            continue;
        const size_t rowBytes = RowBytesFor(header.ColorType, depth, pw);
        std::fill(previous.begin(), previous.end(), 0);
        for (uint32_t r = 0; r < ph; ++r) {
            LoadRow(header, inverse, raw.data(), rowBytes, pw, int(pass.RowStart + r * pass.RowStep),
                    uint32_t(pass.ColStart), uint32_t(pass.ColStep));
            if (batch.size() + rowBytes + 1 > batch.capacity()) {
                writer.Feed(batch.data(), batch.size());
                batch.clear();
            }
            const size_t at = batch.size();
            batch.resize(at + rowBytes + 1);
            FilterRow(owner.Filters(), raw.data(), previous.data(), rowBytes, offset, batch.data() + at);
            raw.swap(previous);
        }
    }
    writer.Feed(batch.data(), batch.size());
    writer.Finish();
}
