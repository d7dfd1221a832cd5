/*
 * Reduces image files to framed squares on a set of worker threads. Each worker repeats the same
 * round in Work: Pick claims a file under FLock, DrawThumbnail loads and reduces it with neither
 * lock held, and FDeliver gets the result under FDeliverLock, so deliveries come one at a time.
 * The paths, size and colours are const and shared without a lock, while each worker has its own
 * TPicture. FDeliver must not call Cancel, which takes the lock already held during a delivery.
 */
#include "ThumbnailLoader.h"

#include "display/ThumbnailReduction.h"
#include "formats/JPEGImage.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/DecodeCancel.h"
#include "platform/graphics/Streams.h"

#include <algorithm>

namespace {

// The pixels a thumbnail is reduced from: the graphic's own bitmap where it has one and draws it as it
// is, otherwise the graphic drawn at its own size on the background (transparent parts show it).
const TBitmap& PixelsOf(const TGraphic& graphic, TColor background, TBitmap& drawn)
{
    // The returned reference points into the graphic or to drawn, so both must live as long as it
    // is used.
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&graphic))
        return jpeg->Bitmap();
    // A transparent bitmap falls through and is drawn over the background below.
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic); bitmap && !bitmap->Transparent())
        return *bitmap;
    drawn.SetHandle(0);
    drawn.SetPixelFormat(pf24bit);
    drawn.SetSize(graphic.Width(), graphic.Height());
    TCanvas& canvas = drawn.Canvas();
    canvas.Brush.Color = background;
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(Rect(0, 0, graphic.Width(), graphic.Height()));
    canvas.Draw(0, 0, graphic);
    return drawn;
}

} // namespace

// JPEG files are decoded straight into a local bitmap and leave work unused; other files are
// loaded into work, which is emptied again on each way out. square is written only when the
// outcome is Drawn.
TThumbnailOutcome DrawThumbnail(const std::string& path, int size, TColor frame, TColor background, TPicture& work,
                                TBitmap& square)
{
    TBitmap reduced;
    try {
        if (IsJpegFile(path)) {
            TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
            const std::vector<uint8_t> data = stream.ReadRemaining();
            TBitmap decoded;
            int width = 0, height = 0;
            // The callback is given a picture size and answers with the thumbnail's size, which
            // lets the decoder produce fewer pixels. The averaging below then brings decoded to
            // the exact size.
            TJPEGImage::DecompressScaled(
                data.data(), data.size(),
                [size](int w, int h) {
                    const TThumbnailSize t = ThumbnailSize(w, h, size);
                    return TJPEGImage::TWantedSize{t.Width, t.Height};
                },
                decoded, width, height);
            if (width == 0 || height == 0)
                return TThumbnailOutcome::NoPicture;
            const TThumbnailSize t = ThumbnailSize(width, height, size);
            ReduceByAreaAveraging(decoded, t.Width, t.Height, reduced);
        } else {
            work.LoadFromFile(path);
            const TGraphic* graphic = work.Graphic();
            // Tested before ThumbnailSize, so an empty graphic is never scaled.
            if (!graphic || graphic->Width() == 0 || graphic->Height() == 0) {
                work.SetGraphic(nullptr);
                return TThumbnailOutcome::NoPicture;
            }
            const TThumbnailSize t = ThumbnailSize(graphic->Width(), graphic->Height(), size);
            if (graphic->DrawsAtAnySize()) {
                // A vector picture is drawn at the reduced size itself, sharp.
                reduced.SetPixelFormat(pf24bit);
                reduced.SetSize(t.Width, t.Height);
                TCanvas& canvas = reduced.Canvas();
                canvas.Brush.Color = background;
                canvas.Brush.Style = bsSolid;
                canvas.FillRect(Rect(0, 0, t.Width, t.Height));
                canvas.StretchDraw(Rect(0, 0, t.Width, t.Height), *graphic);
            } else {
                TBitmap drawn;
                ReduceByAreaAveraging(PixelsOf(*graphic, background, drawn), t.Width, t.Height, reduced);
            }
            work.SetGraphic(nullptr); // the next file needs the memory more than this one
        }
    } catch (...) {
        // Catches whatever the load throws: an exception that left a worker's thread function
        // would end the program.
        work.SetGraphic(nullptr);
        return TThumbnailOutcome::Failed;
    }
    DrawThumbnailSquare(&reduced, size, frame, background, square);
    return TThumbnailOutcome::Drawn;
}

TThumbnailLoader::TThumbnailLoader(std::vector<std::string> paths, int size, TColor frame, TColor background,
                                   TDeliver deliver, int threads)
    : FPaths(std::move(paths)), FSize(size), FFrame(frame), FBackground(background), FDeliver(std::move(deliver)),
      FTaken(FPaths.size(), 0)
{
    // hardware_concurrency may return 0, hence the minimum of 1. The cap below gives 3 threads for
    // 3 files on 8 cores, and none for an empty list, which then counts as finished at once.
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min<int>(threads, int(FPaths.size()));
    // Set before the first thread starts, because each worker counts it down when it ends.
    FRunning = threads;
    FThreads.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i)
        FThreads.emplace_back([this] { Work(); });
}

TThumbnailLoader::~TThumbnailLoader()
{
    Cancel();
    Wait();
}

void TThumbnailLoader::Prefer(int first, int last)
{
    std::lock_guard lock(FLock);
    (void)last; // the visible rows are contiguous: taking onwards from the first serves them first
    // Only the starting point moves. Files already taken stay marked in FTaken, so repeated calls
    // never hand one out twice.
    FCursor = std::clamp(first, 0, int(FPaths.size()));
}

void TThumbnailLoader::Cancel()
{
    // The lock makes this wait for a delivery under way; a later one sees FCancel and is dropped.
    std::lock_guard lock(FDeliverLock);
    FCancel = true;
}

void TThumbnailLoader::Wait()
{
    // A joined thread is no longer joinable, so the destructor may call this again after an
    // earlier Wait.
    for (std::thread& t : FThreads)
        if (t.joinable())
            t.join();
}

int TThumbnailLoader::Pick(int& order)
{
    std::lock_guard lock(FLock);
    const int index = Next();
    // Counted under the same lock as the choice, so the order numbers run without gaps in the
    // order of the picks. With no file left, order is not changed.
    if (index >= 0)
        order = FStarted++;
    return index;
}

// Returns -1 when all files are taken. With 6 files and the cursor set to 3 before any pick, the
// result is 3, 4, 5, then 0, 1, 2.
int TThumbnailLoader::Next()
{
    const int count = int(FPaths.size());
    // Onwards from the cursor (the visible rows, then those below them), then whatever was skipped above.
    for (int i = FCursor; i < count; ++i)
        if (!FTaken[size_t(i)]) {
            FTaken[size_t(i)] = 1;
            FCursor = i + 1;
            return i;
        }
    // FLowest only ever moves up, since a taken file is never given back; the search does not
    // start from 0 each time.
    while (FLowest < count && FTaken[size_t(FLowest)])
        ++FLowest;
    if (FLowest < count) {
        FTaken[size_t(FLowest)] = 1;
        return FLowest;
    }
    return -1;
}

void TThumbnailLoader::Work()
{
    TPicture work;
    TDecodeCancelScope scope(&FCancel);
    while (!FCancel) {
        int order = 0;
        const int index = Pick(order);
        if (index < 0)
            break;
        TResult result{index, order, TThumbnailOutcome::Failed, TBitmap()};
        result.Outcome = DrawThumbnail(FPaths[size_t(index)], FSize, FFrame, FBackground, work, result.Square);
        std::lock_guard lock(FDeliverLock);
        // Tested again because Cancel may have come during the decode. Under the lock, a result is
        // either delivered before Cancel returns or not at all.
        if (FCancel)
            break;
        FDeliver(result);
    }
    // The last use of the object's members by this thread. Finished can turn true a moment before
    // the thread itself ends, so the join is still needed.
    --FRunning;
}
