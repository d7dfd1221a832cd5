// The thumbnails of a folder, made on worker threads: each file is read and reduced into its framed
// square away from the user-interface thread, the preferred (visible) ones first. Shared by the
// thumbnails page and pixalto-tool; nothing here touches a widget.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class TThumbnailOutcome {
    Drawn,     // square holds the framed thumbnail
    NoPicture, // the file holds a 0 x 0 picture: the control stays without a picture
    Failed,    // the file could not be read: the caller draws the error square
};

// One thumbnail: loads path (JPEG files reduced in the DCT first) and draws its square of size pixels.
// work is the container the caller reuses from file to file. Any error of the load is a failure.
TThumbnailOutcome DrawThumbnail(const std::string& path, int size, TColor frame, TColor background, TPicture& work,
                                TBitmap& square);

class TThumbnailLoader {
public:
    struct TResult {
        int Index;
        int Order; // the file was the Order-th to be started
        TThumbnailOutcome Outcome;
        TBitmap Square;
    };
    // Called on a worker thread for every finished file, never after Cancel() has returned.
    using TDeliver = std::function<void(TResult& result)>;

    // threads 0: one per core. The work starts at once, in index order until Prefer says otherwise.
    TThumbnailLoader(std::vector<std::string> paths, int size, TColor frame, TColor background, TDeliver deliver,
                     int threads = 0);
    // Cancels and waits for the workers.
    ~TThumbnailLoader();
    TThumbnailLoader(const TThumbnailLoader&) = delete;
    TThumbnailLoader& operator=(const TThumbnailLoader&) = delete;

    // The files first..last (the visible rows) are taken next, in order; then the rest onwards.
    void Prefer(int first, int last);
    // No file is started any more, decodes under way are abandoned where the decoder allows, and no
    // result is delivered after this returns. Does not wait for the threads.
    void Cancel();
    // How many files have been started so far.
    int Started() const { return FStarted.load(); }
    // Every worker has ended (all files done, or cancelled).
    bool Finished() const { return FRunning.load() == 0; }
    // Waits for the workers to end.
    void Wait();

private:
    void Work();
    int Pick(int& order);
    int Next(); // under FLock

    const std::vector<std::string> FPaths;
    const int FSize;
    const TColor FFrame, FBackground;
    const TDeliver FDeliver;
    std::mutex FLock;        // the queue
    std::mutex FDeliverLock; // delivery against Cancel
    std::vector<char> FTaken;
    int FCursor = 0;
    int FLowest = 0; // no file below this one is left
    std::atomic<bool> FCancel{false};
    std::atomic<int> FRunning{0};
    std::atomic<int> FStarted{0};
    std::vector<std::thread> FThreads;
};
