// The GIF painter's drawing steps reach the GUI thread through the Qt hooks, and stopping from the GUI
// thread keeps running them, so that a painter blocked in a drawing call can still end.
#include "AppTestSupport.h"

#include "gif/GIFPainter.h"
#include "platform/qt/MainThreadCalls.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(GIFPainterThread, DrawsOnTheGUIThreadAndStops)
{
    QApplication& app = App();
    const TGIFThreadHooks saved = GIFThreadHooks();
    GIFThreadHooks() = TGIFThreadHooks{RunOnMainThread, ProcessMainThreadCalls};

    TGIFImage image;
    image.GlobalColorMap().ImportPalette({PaletteEntry(255, 0, 0), PaletteEntry(0, 0, 255)});
    for (int i = 0; i < 2; ++i) {
        auto frame = std::make_unique<TGIFSubImage>(&image);
        frame->SetBounds(0, 0, 2, 2);
        for (int p = 0; p < 4; ++p)
            frame->SetPixels(p % 2, p / 2, uint8_t(i));
        frame->EnsureControlBlock().SetDelay(3);
        image.Add(std::move(frame));
    }
    image.PaintOptions = PaintThreaded | PaintAnimate | PaintLoop | PaintLoopForever | PaintDirect;
    std::atomic<int> frames{0};
    std::atomic<int> offThread{0};
    image.OnFrameBegin = [&](TObject*) {
        ++frames;
        if (QThread::currentThread() != app.thread())
            ++offThread;
    };
    TBitmap canvas;
    canvas.SetPixelFormat(pf24bit);
    canvas.SetSize(2, 2);
    image.Draw(canvas.Canvas(), Rect(0, 0, 2, 2));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (frames < 4 && std::chrono::steady_clock::now() < deadline) {
        app.processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(frames.load(), 4);
    EXPECT_EQ(offThread.load(), 0) << "events run on the GUI thread";
    // The painter may be blocked in a drawing call right now; stopping still ends it.
    image.StopDraw();
    EXPECT_FALSE(image.Painting());
    GIFThreadHooks() = saved;
}
