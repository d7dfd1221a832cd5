/*
 * Turns a run of consecutive IDAT chunks into unfiltered, stored rows. TPngIdatInput points zlib
 * straight at chunk data in the reader's memory, and TPngRowInflater asks it for the next chunk
 * once zlib has used up its input. Rows leave the inflater through Next, in place in its own
 * block, or through Fill, into the blocks that TPngRowPipeline shares with its worker thread.
 * StartChunk must have been called on the inflater's stream before the first row is asked for.
 * Each complete chunk is checked before the next one is entered; the last needs a CheckChunk from
 * the caller.
 */
#include "PngIdatInput.h"

#include "PngChunks.h"
#include "PngFilters.h"
#include "PngRowStorage.h"

#include "platform/graphics/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

// Whether the CRC stored after an IDAT chunk's data matches it.
bool IdatCrcGood(const uint8_t* data, uint32_t size)
{
    // Reads four bytes past the data, so it may only be called for a chunk whose CRC is wholly in
    // memory.
    return PngChunkCrc("IDAT", data, size) == LoadU32BE(data + size);
}

} // namespace

// ---- CRCs ahead

TPngCrcAhead::TPngCrcAhead(const uint8_t* firstData, uint32_t firstSize, const uint8_t* end)
{
    // The chain of complete consecutive IDAT chunks, from the one being read on.
    const uint8_t* data = firstData;
    // Kept in 64 bits so that size + 4 cannot wrap: a length of 0xFFFFFFFF would give 3 in 32 bits
    // and pass the test.
    uint64_t size = firstSize;
    while (uint64_t(end - data) >= size + 4) {
        FChunks.push_back({data, uint32_t(size)});
        const uint8_t* next = data + size + 4;
        if (end - next < 8 || std::memcmp(next + 4, "IDAT", 4) != 0)
            break;
        size = LoadU32BE(next);
        data = next + 8;
    }
    // Sized before the thread starts; from then on neither vector may grow, because the thread and
    // Good use their elements without a lock.
    FGood.assign(FChunks.size(), 0);
    FThread = std::thread([this] {
        for (size_t i = 0; i < FChunks.size() && !FStop.load(std::memory_order_relaxed); ++i) {
            FGood[i] = IdatCrcGood(FChunks[i].Data, FChunks[i].Size);
            // The release pairs with the acquire in Good: whoever sees i + 1 here also sees
            // FGood[i].
            FDone.store(i + 1, std::memory_order_release);
        }
    });
}

TPngCrcAhead::~TPngCrcAhead()
{
    // The flag is looked at between chunks, so the join waits for at most the one being summed.
    FStop = true;
    FThread.join();
}

bool TPngCrcAhead::Good(size_t index) const
{
    // Index 2 is ready once FDone is 3. An index that Covers refuses would wait forever.
    while (FDone.load(std::memory_order_acquire) <= index)
        std::this_thread::yield();
    return FGood[index] != 0;
}

// ---- the chunks fed to zlib

void TPngIdatInput::StartChunk(z_stream& z, uint32_t size)
{
    const uint8_t* data = Reader.Current();
    // A chunk counts as whole only with its CRC: for size 100 with 102 bytes left, the 100 are
    // used but not checked.
    if (uint64_t(size) + 4 <= Reader.Remaining()) {
        Reader.Skip(size_t(size) + 4);
        State = TPngInputState::ChunkData;
        Checked = false;
    } else {
        size = uint32_t(std::min<size_t>(size, Reader.Remaining()));
        Reader.Skip(size);
        State = TPngInputState::ChunkTruncated;
        Checked = true;
    }
    ChunkData = data;
    ChunkSize = size;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = size;
}

void TPngIdatInput::CheckChunk()
{
    if (Checked)
        return;
    Checked = true;
    const bool good = Ahead && Ahead->Covers(ChunkIndex) ? Ahead->Good(ChunkIndex) : IdatCrcGood(ChunkData, ChunkSize);
    if (!good)
        throw EPngInvalidCRC();
}

bool TPngIdatInput::Refill(z_stream& z)
{
    CheckChunk();
    // A truncated chunk and an exhausted file are both final, so repeated calls keep returning
    // false.
    if (State != TPngInputState::ChunkData)
        return false;
    if (Reader.Remaining() < 8) {
        State = TPngInputState::Exhausted;
        return false;
    }
    const uint32_t length = Reader.U32BE();
    const uint8_t* name = Reader.Bytes(4);
    if (std::memcmp(name, "IDAT", 4) != 0)
        throw EPNGMissingMultipleIDAT();
    // Must advance with every chunk entered, since it selects the result in TPngCrcAhead.
    ++ChunkIndex;
    StartChunk(z, length);
    return true;
}

// ---- inflating rows

TPngRowInflater::TPngRowInflater(TPngIdatInput& input, int64_t totalBytes, size_t maxRow)
    : FInput(input), FLeft(totalBytes)
{
    // Room for a kept row and a new one, each up to maxRow bytes, so Next can always complete a
    // row after moving the rest to the front.
    FBlockSize = std::max(kBlock, 2 * maxRow + 1);
    const int ret = inflateInit(&FZ);
    if (ret != Z_OK)
        throw EPNGZLIBError(ret);
}

uint8_t* TPngRowInflater::Next(size_t n, size_t keep)
{
    if (FBlock.empty())
        FBlock.resize(FBlockSize);
    if (FLen - FPos < n) {
        // With FPos 1000, FLen 1040 and n and keep 101, start is 899: 141 bytes move to the front
        // and FPos becomes 101. Pointers from earlier calls are then stale.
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

size_t TPngRowInflater::Fill(uint8_t* out, size_t n)
{
    const size_t want = size_t(std::min<int64_t>(int64_t(n), FLeft));
    return want ? Inflate(out, want) : 0;
}

size_t TPngRowInflater::Inflate(uint8_t* out, size_t n)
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
            // With no input left this only means that zlib needs more, as after an IDAT of length
            // 0; the loop then refills.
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

// ---- two-stage decoding

TPngRowPipeline::TPngRowPipeline(const TChunkIHDR& header, const TPngRowStorer& storer, size_t rowBytes, int offset)
    : FHeader(header), FStorer(storer), FRowBytes(rowBytes), FOffset(offset)
{
    const size_t rowLen = rowBytes + 1;
    // For 3000 row bytes this is 524288 / 3001 = 174 rows; a row longer than 512 KB gets a block
    // to itself.
    FRowsPerBlock = std::max<size_t>(1, (size_t(512) << 10) / rowLen);
    for (auto& block : FBlocks)
        block.Data.resize(FRowsPerBlock * rowLen);
    FLastRow.assign(rowLen, 0);
    FWorker = std::thread([this] { Work(); });
}

void TPngRowPipeline::Run(TPngRowInflater& inflater)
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
        // A partly inflated last row is dropped: 7000 bytes at 3001 a row count as 2.
        const size_t whole = got / rowLen;
        {
            // A nonzero Rows hands the block to the worker, so its data must be complete by now
            // and is not touched here until Rows is 0 again.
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

void TPngRowPipeline::Stop()
{
    {
        std::lock_guard lock(FMutex);
        FEnd = true;
    }
    FChanged.notify_all();
    if (FWorker.joinable())
        FWorker.join();
}

void TPngRowPipeline::Work()
{
    const size_t rowLen = FRowBytes + 1;
    for (size_t b = 0;; ++b) {
        TBlock& block = FBlocks[b % kBlocks];
        {
            std::unique_lock lock(FMutex);
            FChanged.wait(lock, [&] { return block.Rows != 0 || FEnd; });
            // FEnd alone does not stop the worker: blocks already filled are stored first, and it
            // leaves at the first empty one.
            if (block.Rows == 0)
                return;
        }
        uint8_t* row = block.Data.data();
        const uint8_t* previous = FLastRow.data();
        for (size_t r = 0; r < block.Rows; ++r, row += rowLen) {
            PngUnfilterRow(row[0], row + 1, previous + 1, FRowBytes, FOffset);
            FStorer.Store(row + 1, FHeader.Width, int(block.FirstRow + r), 0, 1);
            previous = row;
        }
        // Saved before the block is released, because the other thread may then overwrite it while
        // the next block's first row still needs this one.
        std::memcpy(FLastRow.data(), previous, rowLen);
        {
            std::lock_guard lock(FMutex);
            block.Rows = 0;
        }
        FChanged.notify_all();
    }
}
