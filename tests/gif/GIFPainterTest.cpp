// Frame bitmaps, masks, drawing and the animation painter. Timings are measured with wide bounds: one
// delay unit is 12 ms, so 10 units are 120 ms at 100 % speed.
#include "gif/GIFPainter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// A document of `frames` frames of 4 x 2 on a global table of black, red, green and blue; frame i is
// filled with colour 1 + i % 3, and pixel (0, 0) of every frame is index 0.
std::unique_ptr<TGIFImage> Animation(int frames, int delay, int loopCount = -1)
{
    // Frames get their pixels, extensions and delay before they are added, and the screen size of
    // 4 x 2 is set last. The colour choice repeats every three frames: i = 0, 1, 2 give indices 1,
    // 2, 3 (red, green, blue), and i = 3 is red again.
    auto image = std::make_unique<TGIFImage>();
    image->GlobalColorMap().ImportPalette(
        {PaletteEntry(0, 0, 0), PaletteEntry(255, 0, 0), PaletteEntry(0, 255, 0), PaletteEntry(0, 0, 255)});
    for (int i = 0; i < frames; ++i) {
        auto frame = std::make_unique<TGIFSubImage>(image.get());
        frame->SetBounds(0, 0, 4, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                frame->SetPixels(x, y, uint8_t(x == 0 && y == 0 ? 0 : 1 + i % 3));
        // Only the first frame carries the looping extension, and a negative count leaves it out
        // altogether. A count of 0 is therefore a different document from having no extension.
        if (i == 0 && loopCount >= 0) {
            auto loop = std::make_unique<TGIFAppExtNSLoop>(frame.get());
            loop->LoopCount = uint16_t(loopCount);
            frame->Extensions().Add(std::move(loop));
        }
        frame->EnsureControlBlock().SetDelay(delay);
        image->Add(std::move(frame));
    }
    image->SetWidth(4);
    image->SetHeight(2);
    return image;
}

// Collects the painter's events, which in threaded tests arrive while the test thread is reading.
// The handlers keep a pointer to the recorder, and the tests declare it after the image, so it is
// destroyed first: playing must have ended before the test leaves its scope.
struct TRecorder {
    std::mutex Lock;
    std::vector<TClock::time_point> Begins;
    std::vector<int> Indices;
    // Atomic because the end handler increments it without taking Lock.
    std::atomic<int> Ends{0};

    void Attach(TGIFImage& image)
    {
        // The sender of this event is cast straight to the painter, so the handler fits only an
        // image that passes its TGIFPainter here. Time and index are pushed under one lock and
        // stay paired.
        image.OnFrameBegin = [this](TObject* sender) {
            std::lock_guard<std::mutex> g(Lock);
            Begins.push_back(TClock::now());
            Indices.push_back(static_cast<TGIFPainter*>(sender)->ActiveImage.load());
        };
        image.OnAnimationEnd = [this](TObject*) { ++Ends; };
    }
    int Count()
    {
        std::lock_guard<std::mutex> g(Lock);
        return int(Begins.size());
    }
    // Mean time between frame starts, in milliseconds.
    double MeanInterval()
    {
        std::lock_guard<std::mutex> g(Lock);
        // One start has no interval. The 0 returned then falls below every MinMs of the timing
        // table, so a missing frame fails there too.
        if (Begins.size() < 2)
            return 0;
        // The steps between first and last start add up, so n starts are divided by n - 1: starts
        // at 0, 60, 120 and 180 ms give 180 / 3 = 60. The wait after the last frame is not part of
        // it.
        return std::chrono::duration<double, std::milli>(Begins.back() - Begins.front()).count() /
               double(Begins.size() - 1);
    }
};

// Uses 24 bits per pixel so that any fill colour reads back exactly through GetPixel, without a
// palette in between.
void MakeCanvas(TBitmap& b, int w, int h, TColor fill)
{
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    b.Canvas().Brush.Color = fill;
    b.Canvas().FillRect(Rect(0, 0, w, h));
}

} // namespace

TEST(GIFFrameBitmap, PlainBitmapAndMaskFollowTheIndices)
{
    auto image = Animation(1, 0);
    TGIFSubImage* f = image->Frames(0);
    TGIFGraphicControlExtension& gce = f->EnsureControlBlock();
    gce.SetTransparent(true);
    gce.SetTransparentColorIndex(0);
    TBitmap* bitmap = f->Bitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->PixelFormat(), pf8bit);
    EXPECT_EQ(bitmap->GetPixel(1, 0), RGB(255, 0, 0));
    TBitmap* mask = f->Mask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->PixelFormat(), pf1bit);
    // One bit per pixel with the leftmost in the highest bit, and a set bit means transparent. The
    // four pixels of a row fill the upper half of the byte; the and drops the padding bits. Row 0
    // is 1000, hence 0x80.
    EXPECT_EQ(mask->ScanLine(0)[0] & 0xF0, 0x80);
    EXPECT_EQ(mask->ScanLine(1)[0] & 0xF0, 0x00);

    // Drawn transparently and stretched twice: the transparent pixel keeps the canvas.
    TBitmap canvas;
    MakeCanvas(canvas, 8, 4, RGB(1, 2, 3));
    // Each source pixel becomes a 2 x 2 block. Canvas (0, 0) and (1, 1) both come from the
    // transparent source pixel (0, 0), while (2, 0) comes from source pixel (1, 0), which is red.
    image->Draw(canvas.Canvas(), Rect(0, 0, 8, 4));
    EXPECT_EQ(canvas.GetPixel(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(canvas.GetPixel(1, 1), RGB(1, 2, 3));
    EXPECT_EQ(canvas.GetPixel(2, 0), RGB(255, 0, 0));
    EXPECT_EQ(canvas.GetPixel(7, 3), RGB(255, 0, 0));
    // Without transparency the index's colour is drawn.
    image->PaintOptions &= TGIFDrawOptions(~PaintTransparent);
    image->Draw(canvas.Canvas(), Rect(0, 0, 8, 4));
    EXPECT_EQ(canvas.GetPixel(0, 0), RGB(0, 0, 0));
}

TEST(GIFFrameBitmap, DitheredFramesUseTheCube)
{
    auto image = Animation(1, 0);
    image->PaintOptions |= PaintDither;
    image->PaintOptions &= TGIFDrawOptions(~PaintAutoDither);
    // Asserted first, because the palette and index checks below mean nothing unless dithering is
    // really on.
    ASSERT_TRUE(image->DoDither());
    TBitmap* bitmap = image->Frames(0)->Bitmap();
    ASSERT_NE(bitmap, nullptr);
    // Six levels for each of red, green and blue: 6 * 6 * 6 = 216 entries.
    EXPECT_EQ(bitmap->PaletteSize(), 216);
    // Pure red is a cube colour: index 36 * 5.
    EXPECT_EQ(bitmap->ScanLine(0)[1], 180);
    EXPECT_EQ(image->Palette().size(), 216u);
}

TEST(GIFPainter, DelaysLoopsAndSpeed)
{
    struct TCase {
        const char* Name;
        int Delay;      // units of the frames
        int Loop;       // -1: no looping extension
        int Speed;
        int Frames;     // frame starts expected
        // The bounds surround the nominal wait: 10 units are 120 ms, 3 units 36 ms, 5 units 60 ms.
        // At 200 % the 120 ms become 60, and the upper bound of 110 is below 120 so that an
        // unscaled wait fails.
        double MinMs, MaxMs; // mean interval between frame starts
    };
    const TCase cases[] = {
        {"delay 0 waits 10 units", 0, -1, 100, 2, 100, 400},
        {"delay 1 is raised to 3 units", 1, -1, 100, 2, 30, 250},
        {"200 % halves the wait", 0, -1, 200, 2, 50, 110},
        {"loop count 2 plays twice", 5, 2, 100, 4, 50, 300},
        {"loop count 0 plays once without a thread", 5, 0, 100, 2, 50, 300},
    };
    for (const TCase& c : cases) {
        auto image = Animation(2, c.Delay, c.Loop);
        // PaintLoop is set in every case, so the number of passes depends on the extension alone:
        // 2 frames with a count of 2 give 4 starts, without the extension 2.
        image->PaintOptions = PaintTransparent | PaintAnimate | PaintLoop | PaintDirect;
        image->SpeedPercent = c.Speed;
        TRecorder recorder;
        recorder.Attach(*image);
        TBitmap canvas;
    MakeCanvas(canvas, 4, 2, clWhite);
        // Not threaded: the painter plays to its end inside Draw.
        image->Draw(canvas.Canvas(), Rect(0, 0, 4, 2));
        EXPECT_EQ(recorder.Count(), c.Frames) << c.Name;
        // The end is reported once for the whole animation, not once per pass; the case with two
        // passes would otherwise count 2.
        EXPECT_EQ(recorder.Ends.load(), 1) << c.Name;
        const double mean = recorder.MeanInterval();
        EXPECT_GE(mean, c.MinMs) << c.Name;
        EXPECT_LE(mean, c.MaxMs) << c.Name;
        // The last frame drawn is frame 1 (green).
        EXPECT_EQ(canvas.GetPixel(1, 1), RGB(0, 255, 0)) << c.Name;
        EXPECT_FALSE(image->Painting()) << c.Name;
    }
}

TEST(GIFPainter, ThreadedLoopsForeverUntilStopped)
{
    auto image = Animation(2, 3, 0);
    image->PaintOptions = PaintThreaded | PaintTransparent | PaintAnimate | PaintLoop | PaintDirect;
    TRecorder recorder;
    recorder.Attach(*image);
    TBitmap canvas;
    MakeCanvas(canvas, 4, 2, clWhite);
    image->Draw(canvas.Canvas(), Rect(0, 0, 4, 2));
    EXPECT_TRUE(image->Painting());
    // Six starts need five waits of 36 ms, about 180 ms. The deadline only keeps a stalled painter
    // from hanging the test.
    const auto deadline = TClock::now() + std::chrono::seconds(5);
    while (recorder.Count() < 6 && TClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(recorder.Count(), 6) << "a count of 0 repeats forever when threaded";
    // The end count is read only after this call, which has to return with the painter finished
    // and its end event delivered.
    image->StopDraw();
    EXPECT_FALSE(image->Painting());
    EXPECT_EQ(recorder.Ends.load(), 1);
    {
        std::lock_guard<std::mutex> g(recorder.Lock);
        // The indices must run 0, 1, 0, 1 and so on, so a wrap to the first frame neither skips
        // nor repeats one.
        for (size_t i = 0; i < recorder.Indices.size(); ++i)
            EXPECT_EQ(recorder.Indices[i], int(i % 2));
    }
}

TEST(GIFPainter, SpeedZeroHoldsTheFirstFrameUntilStopped)
{
    auto image = Animation(2, 3, 0);
    image->PaintOptions = PaintThreaded | PaintAnimate | PaintLoop | PaintDirect;
    image->SpeedPercent = 0;
    TRecorder recorder;
    recorder.Attach(*image);
    TBitmap canvas;
    MakeCanvas(canvas, 4, 2, clWhite);
    image->Draw(canvas.Canvas(), Rect(0, 0, 4, 2));
    // At normal speed a frame lasts 36 ms, so 300 ms would leave room for about eight further
    // starts. A count of 1 shows that the wait is really held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder.Count(), 1);
    const auto t0 = TClock::now();
    image->StopDraw();
    EXPECT_LT(std::chrono::duration<double>(TClock::now() - t0).count(), 2.0) << "the stop wakes the wait";
    // An animation that is stopped halfway still reports its end, exactly once.
    EXPECT_EQ(recorder.Ends.load(), 1);
}

TEST(GIFPainter, DocumentDestroyedWhilePlaying)
{
    // Declared outside the loop so that the canvas outlives every painter that draws on it.
    TBitmap canvas;
    MakeCanvas(canvas, 4, 2, clWhite);
    for (int round = 0; round < 5; ++round) {
        auto image = Animation(3, 3, 0);
        image->PaintOptions = PaintThreaded | PaintAnimate | PaintLoop | PaintDirect;
        image->Draw(canvas.Canvas(), Rect(0, 0, 4, 2));
        // The pauses of 0, 10, 20, 30 and 40 ms against a frame time of 36 ms move the destruction
        // from right after the start, through the first wait, to about the second frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * round));
        // The painter thread is stopped and joined by the destruction, without waiting out a frame.
        const auto t0 = TClock::now();
        image.reset();
        EXPECT_LT(std::chrono::duration<double>(TClock::now() - t0).count(), 2.0) << "round " << round;
    }
}

TEST(GIFPainter, EmptyRectangleCreatesNoPainter)
{
    auto image = Animation(2, 3);
    TBitmap canvas;
    MakeCanvas(canvas, 4, 2, clWhite);
    // A non-null marker that is never dereferenced: finding null afterwards proves that
    // CreatePainter wrote to the reference even though it made no painter.
    TGIFPainter* reference = reinterpret_cast<TGIFPainter*>(1);
    // The rectangle has height 2 but width 0; one empty dimension is enough.
    EXPECT_EQ(image->CreatePainter(canvas.Canvas(), Rect(0, 0, 0, 2), image->PaintOptions, &reference), nullptr);
    EXPECT_EQ(reference, nullptr);
    image->PaintOptions |= PaintDirect;
    image->Draw(canvas.Canvas(), Rect(0, 0, 0, 2));
    EXPECT_FALSE(image->Painting());
    EXPECT_EQ(canvas.GetPixel(0, 0), clWhite);
}

TEST(GIFPainter, RestoreBackgroundShowsTheCanvasAsBeforeTheAnimation)
{
    // Frame 0 covers the left half, frame 1 the right half, both disposed to the background.
    auto image = Animation(2, 3);
    for (int i = 0; i < 2; ++i) {
        TGIFSubImage* f = image->Frames(i);
        // Disposal 2 is the GIF method of restoring to the background. The control block exists
        // because Animation created one for every frame.
        f->ControlBlock()->SetDisposal(2);
    }
    image->Frames(0)->SetBounds(0, 0, 2, 2);
    image->Frames(1)->SetBounds(2, 0, 2, 2);
    // Refilled after the resize, with coordinates relative to the frame, so x = 1 of frame 1 is
    // canvas column 3. It also replaces the index 0 that Animation put at (0, 0), where the first
    // shot expects red.
    for (int i = 0; i < 2; ++i)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                image->Frames(i)->SetPixels(x, y, uint8_t(1 + i));
    image->PaintOptions = PaintTransparent | PaintAnimate | PaintDirect;
    TBitmap canvas;
    MakeCanvas(canvas, 4, 2, RGB(7, 7, 7));
    std::vector<std::vector<TColor>> shots;
    // Without PaintThreaded this runs inside Draw, so reading the canvas and growing the vector
    // need no lock. Each shot takes one pixel from the left half and one from the right.
    image->OnFrameDone = [&](TObject*) {
        shots.push_back({canvas.GetPixel(0, 0), canvas.GetPixel(3, 1)});
    };
    image->Draw(canvas.Canvas(), Rect(0, 0, 4, 2));
    // Fatal on a mismatch, as the next checks index both shots.
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0], (std::vector<TColor>{RGB(255, 0, 0), RGB(7, 7, 7)}));
    // Frame 0 was disposed: its place shows the canvas of before.
    EXPECT_EQ(shots[1], (std::vector<TColor>{RGB(7, 7, 7), RGB(0, 255, 0)}));
}

TEST(GIFPainter, PaintsIntoTheCompositeBitmapAndTheOwnerRepaints)
{
    auto image = Animation(2, 3, 0);
    // PaintDirect is left out here, which sends the frames to the composite bitmap instead of the
    // canvas.
    image->PaintOptions = PaintThreaded | PaintTransparent | PaintAnimate | PaintLoop;
    std::atomic<int> changes{0};
    image->OnChange = [&](TObject*) { ++changes; };
    TBitmap canvas;
    MakeCanvas(canvas, 8, 4, clWhite);
    // The first draw starts the painter on the composite bitmap and shows it once it has drawn.
    image->Draw(canvas.Canvas(), Rect(0, 0, 8, 4));
    EXPECT_TRUE(image->Painting());
    ASSERT_NE(image->Bitmap(), nullptr);
    // Canvas (7, 3) comes from source pixel (3, 1), which has the frame's fill colour. The painter
    // may already have moved on to frame 1, so green is as good as red.
    const TColor first = canvas.GetPixel(7, 3);
    EXPECT_TRUE(first == RGB(255, 0, 0) || first == RGB(0, 255, 0)) << std::hex << first;
    const auto deadline = TClock::now() + std::chrono::seconds(5);
    while (changes < 3 && TClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(changes.load(), 3) << "every frame drawn into the composite reports a change";
    // Later draws show the composite while the painter runs.
    image->Draw(canvas.Canvas(), Rect(0, 0, 8, 4));
    EXPECT_TRUE(image->Painting());
    // Stopped before the counter used by OnChange goes out of scope, since it is declared after
    // the image and destroyed before it.
    image->StopDraw();
    EXPECT_FALSE(image->Painting());
}

TEST(GIFImage, AddsGraphicsPicturesAndFramesOnly)
{
    auto image = Animation(1, 0);
    TGIFImage other;
    // Add returns the index of the new frame: 0 for the frame, then 1 for the picture. The cast
    // selects the overload that decides by the object's type.
    EXPECT_EQ(other.Add(static_cast<const TObject*>(image->Frames(0))), 0);
    TPicture picture;
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf8bit);
    bitmap.SetSize(2, 2);
    picture.SetGraphic(&bitmap);
    EXPECT_EQ(other.Add(static_cast<const TObject*>(&picture)), 1);
    TObject nothing;
    try {
        other.Add(&nothing);
        // Reached only if nothing was thrown.
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Object type not supported for operation");
    }
    // Still two frames: the refused object left none behind.
    EXPECT_EQ(other.FrameCount(), 2);
}
