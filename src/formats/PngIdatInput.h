// The input side of PNG image data: the IDAT chunks fed to zlib one after the other with their CRCs
// checked, the inflated rows handed out in large blocks, and the two-stage decoding of large pictures.
#pragma once

#include "PngErrors.h"

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TChunkIHDR;
class TPngRowStorer;

// Where the inflater takes its input from: the IDAT chunk being read, then the ones that follow it.
enum class TPngInputState { ChunkData, ChunkTruncated, Exhausted };

// The CRCs of the IDAT chunks ahead, worked out by a thread of their own while the rows are inflated,
// so that large pictures do not wait for them. Results are published in chunk order.
class TPngCrcAhead {
public:
    TPngCrcAhead(const uint8_t* firstData, uint32_t firstSize, const uint8_t* end);
    ~TPngCrcAhead();
    TPngCrcAhead(const TPngCrcAhead&) = delete;
    TPngCrcAhead& operator=(const TPngCrcAhead&) = delete;

    // Whether chunk `index` of the chain is known here; if so, waits for its result.
    bool Covers(size_t index) const { return index < FChunks.size(); }
    bool Good(size_t index) const;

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

struct TPngIdatInput {
    TPNGReader& Reader;
    TPngCrcAhead* Ahead = nullptr;
    TPngInputState State = TPngInputState::ChunkData;
    // The chunk being read: its data and size (for its CRC) and its place in the chain.
    const uint8_t* ChunkData = nullptr;
    uint32_t ChunkSize = 0;
    size_t ChunkIndex = 0;
    bool Checked = true;

    // Hands the data of an IDAT chunk of `size` bytes (at the reader) to zlib. Its CRC is checked when
    // its data has been read, or the image ends. A chunk cut short by the end of the file gives what it
    // has, unchecked, and is the last.
    void StartChunk(z_stream& z, uint32_t size);
    // EPngInvalidCRC unless the current chunk's CRC is right.
    void CheckChunk();
    // Moves on to the next chunk, which must be an IDAT; false when the file has nothing more.
    bool Refill(z_stream& z);
};

// Inflates the rows into one large block (zlib is fastest on large outputs) and hands them out in
// place, so that a row is unfiltered where it was inflated, against the row just before it. It never
// inflates more than the image still needs: the chunks after the image data are only reached when the
// stream really continues into them.
class TPngRowInflater {
public:
    TPngRowInflater(TPngIdatInput& input, int64_t totalBytes, size_t maxRow);
    ~TPngRowInflater() { inflateEnd(&FZ); }
    TPngRowInflater(const TPngRowInflater&) = delete;
    TPngRowInflater& operator=(const TPngRowInflater&) = delete;

    z_stream& Stream() { return FZ; }

    // The next n bytes of the stream, with the `keep` bytes handed out just before them still in place
    // in front; nullptr when the data ends first.
    uint8_t* Next(size_t n, size_t keep);
    // Inflates up to n bytes straight into out (never more than the image still needs); the count made.
    size_t Fill(uint8_t* out, size_t n);

private:
    static constexpr size_t kBlock = 1024 * 1024;

    size_t Inflate(uint8_t* out, size_t n);

    TPngIdatInput& FInput;
    z_stream FZ{};
    bool FEnded = false;
    int64_t FLeft;
    std::vector<uint8_t> FBlock; // made on first use: the two-stage decoding fills its own blocks
    size_t FBlockSize = 0;
    size_t FPos = 0;
    size_t FLen = 0;
};

// Below this much raw data a second thread costs more than it brings.
constexpr int64_t kPngPipelineBytes = int64_t(4) << 20;

// Large non-interlaced pictures are decoded in two stages side by side: this thread inflates blocks of
// whole rows while a worker unfilters and stores the block before. Only this thread touches zlib and
// the file, so every error is raised here; the worker does arithmetic on its own rows only.
class TPngRowPipeline {
public:
    TPngRowPipeline(const TChunkIHDR& header, const TPngRowStorer& storer, size_t rowBytes, int offset);
    ~TPngRowPipeline() { Stop(); }
    TPngRowPipeline(const TPngRowPipeline&) = delete;
    TPngRowPipeline& operator=(const TPngRowPipeline&) = delete;

    void Run(TPngRowInflater& inflater);

private:
    static constexpr size_t kBlocks = 6;

    struct TBlock {
        std::vector<uint8_t> Data;
        uint32_t FirstRow = 0;
        size_t Rows = 0; // 0 while free
    };

    void Stop();
    void Work();

    const TChunkIHDR& FHeader;
    const TPngRowStorer& FStorer;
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
