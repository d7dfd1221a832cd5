// The viewer's decodes away from the user-interface thread: the file the user asked for, on a thread
// of its own so that a decode the user has moved away from never holds up the next one, and the
// neighbours of the shown entry ahead of time. Nothing here touches a widget.
#pragma once

#include "platform/graphics/Graphic.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What identifies the content of a file: a decode made from another content is not used.
struct TFileStamp {
    uint64_t Device = 0, Inode = 0;
    int64_t Size = -1, Modified = 0; // nanoseconds
    bool operator==(const TFileStamp&) const = default;
    // Size -1 when the file cannot be looked at.
    static TFileStamp Of(const std::string& path);
};

// One decode of one file.
class TLoadJob {
public:
    explicit TLoadJob(std::string path) : Path(std::move(path)) {}

    const std::string Path;

    bool Done() const;
    // Waits until the decode ends, at most milliseconds (< 0: as long as it takes); true when it ended.
    bool WaitFor(int milliseconds);
    // The decoded graphic, once; raises what the decode raised.
    std::unique_ptr<TGraphic> Take();
    bool Failed() const;
    // The file as it was when the decode began.
    TFileStamp Stamp() const;
    // The decode is abandoned where the decoder allows; its result is dropped.
    void Cancel() { FCancelled = true; }
    bool Cancelled() const { return FCancelled; }
    // done runs on the worker thread when the decode ends. False when it has ended already (done is not
    // called then).
    bool SetOnDone(std::function<void()> done);

    // The decoder's side.
    void Run();

private:
    mutable std::mutex FLock;
    std::condition_variable FEnded;
    bool FDone = false;
    std::unique_ptr<TGraphic> FGraphic;
    std::exception_ptr FError;
    TFileStamp FStamp;
    std::function<void()> FOnDone;
    std::atomic<bool> FCancelled{false};
};

class TPictureLoader {
public:
    TPictureLoader() = default;
    // Cancels every decode and waits for the threads.
    ~TPictureLoader();
    TPictureLoader(const TPictureLoader&) = delete;
    TPictureLoader& operator=(const TPictureLoader&) = delete;

    // Starts decoding path on a thread of its own.
    std::shared_ptr<TLoadJob> Start(const std::string& path);
    // The decodes ahead: those of paths are kept or started (at most two), the others are cancelled
    // and dropped.
    void Ahead(const std::vector<std::string>& paths);
    // The decode ahead of path, taken out of the look-ahead; nullptr when there is none, or when it
    // failed or the file has changed since (the caller then decodes the file itself).
    std::shared_ptr<TLoadJob> TakeAhead(const std::string& path);
    // The files decoded or being decoded ahead.
    std::vector<std::string> AheadPaths() const;
    // Some decode is still running.
    bool Working();

private:
    void Reap();

    struct TWorker {
        std::thread Thread;
        std::shared_ptr<TLoadJob> Job;
    };
    std::vector<TWorker> FWorkers;
    std::vector<std::shared_ptr<TLoadJob>> FAhead;
};
