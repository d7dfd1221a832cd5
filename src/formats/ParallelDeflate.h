// A zlib stream deflated on every core. The input is cut into blocks; each block is deflated on a worker
// with the 32 KB of input before it as its preset dictionary and ended with a sync flush, so that the
// pieces, joined in order behind one zlib header and followed by the combined Adler-32, form one ordinary
// zlib stream that any inflater reads. A picture that fits in one block, or a machine with one core, is
// deflated in one stream on the calling thread, byte for byte as plain zlib does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

class TParallelDeflate {
public:
    // Receives the compressed stream, in order, in pieces of any size.
    using TSink = std::function<void(const uint8_t* data, size_t size)>;
    // Raised through the caller's mapping: the zlib code that made deflating fail.
    struct TFailure {
        int Code;
    };

    // threads 0: one per core. blockSize: the input each worker takes at a time.
    TParallelDeflate(int level, TSink sink, unsigned threads = 0, size_t blockSize = size_t(256) << 10);
    ~TParallelDeflate();
    TParallelDeflate(const TParallelDeflate&) = delete;
    TParallelDeflate& operator=(const TParallelDeflate&) = delete;

    // Both throw TFailure when zlib refuses; the sink's own exceptions pass through.
    void Write(const uint8_t* data, size_t size);
    void Finish();

private:
    struct TJob {
        std::vector<uint8_t> Input;
        std::vector<uint8_t> Dictionary;
        bool Last = false;
        bool Done = false;
        int Error = Z_OK;
        std::vector<uint8_t> Output;
        uLong Adler = 1;
    };

    void StartSerial();
    void SerialFeed(const uint8_t* data, size_t size, int flush);
    void Submit(bool last);
    void WriteOldest();
    void Work();
    static void Deflate(int level, TJob& job);
    void WriteHeader();

    int FLevel;
    TSink FSink;
    unsigned FThreads;
    size_t FBlockSize;
    bool FFinished = false;

    // One stream on this thread: a single core, or while the input still fits in the first block.
    bool FSerialStarted = false;
    z_stream FSerial{};
    std::vector<uint8_t> FSerialOut;

    std::vector<uint8_t> FBlock; // input not yet submitted
    std::vector<uint8_t> FWindow; // the last 32 KB submitted
    uLong FAdler = 1;
    bool FParallel = false;

    std::mutex FMutex;
    std::condition_variable FWake;
    std::condition_variable FDoneSignal;
    std::deque<std::shared_ptr<TJob>> FQueue;   // waiting for a worker
    std::deque<std::shared_ptr<TJob>> FPending; // submitted, written in this order
    std::vector<std::thread> FWorkers;
    bool FStop = false;
};
