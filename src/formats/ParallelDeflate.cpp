/*
 * Turns input written piecemeal into one zlib stream, through a single z_stream on the calling
 * thread or, once a whole block has gathered with more than one thread allowed, through a pool of
 * workers. Write fills the block, Submit queues it with the window of input before it, and
 * WriteOldest waits for the front pending job and passes its output on. The mutex guards the
 * queue, the Done marks and the stop flag; the pending list, window, checksum and sink belong to
 * the calling thread. Finish has to be called to complete the stream, since the destructor only
 * stops the workers and frees zlib's state.
 */
#include "ParallelDeflate.h"

#include <algorithm>
#include <cstring>

namespace {

// Deflate cannot refer back further than 32 KB, so a longer dictionary would gain nothing.
constexpr size_t kWindow = size_t(32) << 10;
constexpr size_t kSerialOut = size_t(64) << 10;

} // namespace

TParallelDeflate::TParallelDeflate(int level, TSink sink, unsigned threads, size_t blockSize)
    : FLevel(level), FSink(std::move(sink)), FBlockSize(std::max<size_t>(blockSize, kWindow))
{
    // hardware_concurrency may answer 0 when it cannot tell; the clamp then makes it 1, which
    // selects the serial path.
    if (threads == 0)
        threads = std::thread::hardware_concurrency();
    FThreads = std::clamp(threads, 1u, 32u);
}

TParallelDeflate::~TParallelDeflate()
{
    {
        // The flag is set under the lock so that a worker about to sleep cannot miss the wake.
        // Jobs still queued are dropped, while one being deflated is finished before join returns.
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    for (std::thread& t : FWorkers)
        t.join();
    if (FSerialStarted)
        deflateEnd(&FSerial);
}

void TParallelDeflate::StartSerial()
{
    if (FSerialStarted)
        return;
    const int ret = deflateInit(&FSerial, FLevel);
    if (ret != Z_OK)
        throw TFailure{ret};
    FSerialStarted = true;
    FSerialOut.resize(kSerialOut);
    FSerial.next_out = FSerialOut.data();
    FSerial.avail_out = uInt(FSerialOut.size());
}

// Output gathers in FSerialOut and reaches the sink when the buffer is full or the stream ends, so
// compressed bytes may stay behind between calls.
void TParallelDeflate::SerialFeed(const uint8_t* data, size_t size, int flush)
{
    StartSerial();
    FSerial.next_in = const_cast<Bytef*>(data);
    // avail_in is 32 bits: large inputs go in slices.
    size_t left = size;
    // The body runs once even for no input, which Finish needs to end the stream.
    do {
        const size_t slice = std::min<size_t>(left, size_t(1) << 30);
        FSerial.avail_in = uInt(slice);
        left -= slice;
        // Just the last slice carries the caller's flush; Z_FINISH on an earlier one would end the
        // stream too soon.
        const int sliceFlush = left == 0 ? flush : Z_NO_FLUSH;
        for (;;) {
            const int ret = deflate(&FSerial, sliceFlush);
            if (ret == Z_STREAM_ERROR)
                throw TFailure{ret};
            const bool full = FSerial.avail_out == 0;
            if (full || (ret == Z_STREAM_END)) {
                FSink(FSerialOut.data(), FSerialOut.size() - FSerial.avail_out);
                FSerial.next_out = FSerialOut.data();
                FSerial.avail_out = uInt(FSerialOut.size());
            }
            if (ret == Z_STREAM_END)
                return;
            if (sliceFlush == Z_FINISH)
                continue; // until the end of the stream
            // A full buffer may mean that zlib holds more output, so deflate is called again even
            // with no input left.
            if (FSerial.avail_in == 0 && !full)
                break;
        }
    } while (left > 0);
}

void TParallelDeflate::Write(const uint8_t* data, size_t size)
{
    if (FFinished)
        return;
    if (FThreads == 1) {
        SerialFeed(data, size, Z_NO_FLUSH);
        return;
    }
    // With 256 KB blocks and 200 KB held, a write of 100 KB adds 56 KB, submits the block and
    // starts the next with 44 KB.
    while (size > 0) {
        const size_t take = std::min(size, FBlockSize - FBlock.size());
        if (FBlock.capacity() < FBlockSize)
            FBlock.reserve(FBlockSize);
        FBlock.insert(FBlock.end(), data, data + take);
        data += take;
        size -= take;
        // A block goes out the moment it is full, so input of exactly one block already takes the
        // parallel path.
        if (FBlock.size() == FBlockSize)
            Submit(false);
    }
}

void TParallelDeflate::Finish()
{
    if (FFinished)
        return;
    // Set before the work, so a second call does nothing even if this one throws.
    FFinished = true;
    if (FThreads == 1) {
        SerialFeed(nullptr, 0, Z_FINISH);
        return;
    }
    if (!FParallel) {
        // Everything fitted in the first block: one plain stream.
        SerialFeed(FBlock.data(), FBlock.size(), Z_FINISH);
        FBlock.clear();
        return;
    }
    // Submitted even when empty: the earlier pieces end in a sync flush, and just this one carries
    // deflate's end mark.
    Submit(true);
    while (!FPending.empty())
        WriteOldest();
    const uint8_t trailer[4] = {uint8_t(FAdler >> 24), uint8_t(FAdler >> 16), uint8_t(FAdler >> 8), uint8_t(FAdler)};
    FSink(trailer, sizeof trailer);
}

void TParallelDeflate::WriteHeader()
{
    // The header plain zlib writes for this level, without a dictionary.
    const int levelFlags = FLevel == Z_DEFAULT_COMPRESSION ? 2 : FLevel < 2 ? 0 : FLevel < 6 ? 1 : FLevel == 6 ? 2 : 3;
    unsigned header = (Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8;
    header |= unsigned(levelFlags) << 6;
    // Makes the two bytes a multiple of 31, as zlib requires. Level 6 gives 30720 + 128 = 30848,
    // remainder 3, so 28 is added: 30876, or 78 9C in hex.
    header += 31 - header % 31;
    const uint8_t bytes[2] = {uint8_t(header >> 8), uint8_t(header)};
    FSink(bytes, sizeof bytes);
}

void TParallelDeflate::Submit(bool last)
{
    if (!FParallel) {
        FParallel = true;
        WriteHeader();
        for (unsigned i = 0; i < FThreads; ++i)
            FWorkers.emplace_back([this] { Work(); });
    }
    auto job = std::make_shared<TJob>();
    // Copied before the window moves on, because the dictionary must end where this block begins.
    job->Dictionary = FWindow;
    job->Last = last;
    // The next block's dictionary: the last 32 KB of everything so far.
    if (FBlock.size() >= kWindow) {
        FWindow.assign(FBlock.end() - kWindow, FBlock.end());
    } else {
        FWindow.insert(FWindow.end(), FBlock.begin(), FBlock.end());
        if (FWindow.size() > kWindow)
            FWindow.erase(FWindow.begin(), FWindow.end() - kWindow);
    }
    // Moved only after the window has taken its bytes from the block.
    job->Input = std::move(FBlock);
    FBlock = {};
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(job);
    }
    FPending.push_back(job);
    FWake.notify_one();
    // Bounded memory: one block per worker and two waiting, about 8 MB on sixteen cores.
    while (FPending.size() >= size_t(FThreads) + 2 && !last)
        WriteOldest();
}

void TParallelDeflate::WriteOldest()
{
    std::shared_ptr<TJob> job = FPending.front();
    {
        std::unique_lock lock(FMutex);
        // Once Done is seen under the lock the worker no longer touches the job, so its results
        // are read below without it.
        FDoneSignal.wait(lock, [&] { return job->Done; });
    }
    FPending.pop_front();
    if (job->Error != Z_OK)
        throw TFailure{job->Error};
    // Combining needs the length of the later piece, which is why the job keeps its input until
    // now.
    FAdler = adler32_combine(FAdler, job->Adler, z_off_t(job->Input.size()));
    FSink(job->Output.data(), job->Output.size());
}

void TParallelDeflate::Work()
{
    for (;;) {
        std::shared_ptr<TJob> job;
        {
            std::unique_lock lock(FMutex);
            FWake.wait(lock, [&] { return FStop || !FQueue.empty(); });
            if (FStop)
                return;
            job = FQueue.front();
            FQueue.pop_front();
        }
        // Runs outside the lock so that workers deflate side by side.
        Deflate(FLevel, *job);
        {
            std::lock_guard lock(FMutex);
            job->Done = true;
        }
        FDoneSignal.notify_all();
    }
}

void TParallelDeflate::Deflate(int level, TJob& job)
{
    job.Adler = adler32(1, job.Input.data(), uInt(job.Input.size()));
    z_stream z{};
    // Negative window bits give raw deflate data, without the header and checksum that would break
    // the joined stream.
    int ret = deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (ret != Z_OK) {
        job.Error = ret;
        return;
    }
    if (!job.Dictionary.empty())
        ret = deflateSetDictionary(&z, job.Dictionary.data(), uInt(job.Dictionary.size()));
    if (ret == Z_OK) {
        // A sync flush adds a few bytes to deflate's bound.
        job.Output.resize(deflateBound(&z, uLong(job.Input.size())) + 64);
        z.next_in = job.Input.data();
        z.avail_in = uInt(job.Input.size());
        z.next_out = job.Output.data();
        z.avail_out = uInt(job.Output.size());
        const int flush = job.Last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            ret = deflate(&z, flush);
            if (ret == Z_STREAM_ERROR)
                break;
            // Room left over after all input is taken shows that the sync flush is complete; with
            // a full buffer there may be more to come.
            if (ret == Z_STREAM_END || (!job.Last && z.avail_in == 0 && z.avail_out > 0)) {
                ret = Z_OK;
                break;
            }
            if (z.avail_out == 0) {
                const size_t used = job.Output.size();
                job.Output.resize(used * 2);
                // The resize may move the buffer, so the output pointer is worked out afresh.
                z.next_out = job.Output.data() + used;
                z.avail_out = uInt(job.Output.size() - used);
            }
        }
    }
    job.Output.resize(z.total_out);
    deflateEnd(&z);
    job.Error = ret;
}
