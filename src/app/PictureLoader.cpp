/*
 * Runs each decode as a TLoadJob on its own thread and passes the result over under the job's
 * lock. FWorkers keeps a thread until it is joined, while FAhead only lists the look-ahead jobs,
 * so a job dropped from FAhead still has its thread looked after. A caller gets a job from
 * TakeAhead or Start, waits with WaitFor or registers a callback, then calls Take. The loader's
 * own lists have no lock, so calls to it must not overlap between threads.
 */
#include "PictureLoader.h"

#include "platform/graphics/DecodeCancel.h"
#include "platform/graphics/Picture.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>

TFileStamp TFileStamp::Of(const std::string& path)
{
    struct stat st;
    // Two failed stamps compare equal, which is why TakeAhead also tests for a negative Size.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool TLoadJob::Done() const
{
    std::lock_guard lock(FLock);
    return FDone;
}

bool TLoadJob::WaitFor(int milliseconds)
{
    std::unique_lock lock(FLock);
    if (milliseconds < 0) {
        FEnded.wait(lock, [this] { return FDone; });
        return true;
    }
    return FEnded.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FDone; });
}

std::unique_ptr<TGraphic> TLoadJob::Take()
{
    std::lock_guard lock(FLock);
    if (FError)
        std::rethrow_exception(FError);
    // Null before the decode has ended and after the graphic has been taken; an error stays and is
    // raised at each call.
    return std::move(FGraphic);
}

bool TLoadJob::Failed() const
{
    std::lock_guard lock(FLock);
    return FError != nullptr;
}

TFileStamp TLoadJob::Stamp() const
{
    std::lock_guard lock(FLock);
    return FStamp;
}

bool TLoadJob::SetOnDone(std::function<void()> done)
{
    // The same lock as in Run: either done is stored before Run collects it, or FDone is already
    // set and the caller learns it here.
    std::lock_guard lock(FLock);
    if (FDone)
        return false;
    FOnDone = std::move(done);
    return true;
}

void TLoadJob::Run()
{
    // Taken before the reading, so that a file changed during the decode no longer agrees with its
    // stamp.
    const TFileStamp stamp = TFileStamp::Of(Path);
    std::unique_ptr<TGraphic> graphic;
    std::exception_ptr error;
    {
        TDecodeCancelScope scope(&FCancelled);
        try {
            graphic = TPicture::ReadGraphic(Path);
        } catch (...) {
            // An exception leaving the thread's function would end the program, so it is kept for
            // Take.
            error = std::current_exception();
        }
    }
    std::function<void()> done;
    {
        std::lock_guard lock(FLock);
        FGraphic = std::move(graphic);
        FError = error;
        FStamp = stamp;
        FDone = true;
        // Moved out to be called after the lock is released: a callback may then use Done or Take
        // without blocking on FLock.
        done = std::move(FOnDone);
    }
    FEnded.notify_all();
    if (done && !FCancelled)
        done();
}

TPictureLoader::~TPictureLoader()
{
    // All are cancelled before the first join, so the decodes wind down side by side.
    for (TWorker& w : FWorkers)
        w.Job->Cancel();
    for (TWorker& w : FWorkers)
        w.Thread.join();
}

void TPictureLoader::Reap()
{
    std::erase_if(FWorkers, [](TWorker& w) {
        if (!w.Job->Done())
            return false;
        w.Thread.join(); // it has no more to do than return
        return true;
    });
}

std::shared_ptr<TLoadJob> TPictureLoader::Start(const std::string& path)
{
    Reap();
    auto job = std::make_shared<TLoadJob>(path);
    // The thread holds its own reference, so the job lives until Run returns even if everyone else
    // drops it.
    FWorkers.push_back({std::thread([job] { job->Run(); }), job});
    return job;
}

void TPictureLoader::Ahead(const std::vector<std::string>& paths)
{
    // Dropping comes first to free places: with a and b ahead and paths b, c, a is cancelled, b
    // kept and c started.
    std::erase_if(FAhead, [&](const std::shared_ptr<TLoadJob>& job) {
        if (std::find(paths.begin(), paths.end(), job->Path) != paths.end())
            return false;
        job->Cancel();
        return true;
    });
    for (const std::string& path : paths) {
        if (FAhead.size() >= 2)
            break;
        if (std::none_of(FAhead.begin(), FAhead.end(), [&](const auto& job) { return job->Path == path; }))
            FAhead.push_back(Start(path));
    }
}

std::shared_ptr<TLoadJob> TPictureLoader::TakeAhead(const std::string& path)
{
    const auto it = std::find_if(FAhead.begin(), FAhead.end(), [&](const auto& job) { return job->Path == path; });
    if (it == FAhead.end())
        return nullptr;
    std::shared_ptr<TLoadJob> job = *it;
    FAhead.erase(it);
    if (!job->Done())
        return job; // under way: waiting for it beats starting again
    // A failure is not trusted (the file may have been mended since); nor is a file that changed.
    if (job->Failed() || job->Stamp() != TFileStamp::Of(path) || job->Stamp().Size < 0)
        return nullptr;
    return job;
}

std::vector<std::string> TPictureLoader::AheadPaths() const
{
    std::vector<std::string> paths;
    for (const auto& job : FAhead)
        paths.push_back(job->Path);
    return paths;
}

bool TPictureLoader::Working()
{
    // Finished threads are joined first, so those left belong to unfinished jobs, cancelled ones
    // included.
    Reap();
    return !FWorkers.empty();
}
