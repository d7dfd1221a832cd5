// TGIFPainter: plays an animated document frame after frame with its delays, disposal methods,
// transparency and loop count, on its own thread or in the caller's. Every drawing step and every event
// runs on the main thread through GIFThreadHooks().Synchronize.
#pragma once

#include "GIFImage.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

// a * b / c rounded to the nearest integer; -1 when c is 0.
int MulDiv(int a, int b, int c);

class TGIFPainter : public TObject {
public:
    TGIFPainter(TGIFImage* image, TCanvas& canvas, const TRect& rect, TGIFDrawOptions options);
    ~TGIFPainter() override;

    // Threaded painters are created suspended; Start launches the thread, after which the painter frees
    // itself when it ends. A painter that is not threaded runs to its end inside Start.
    void Start();
    // Marks the painter terminated and cuts its wait short.
    void Stop();
    void Restart();
    // The document is going away: the painter no longer touches it.
    void Detach();

    bool Threaded() const { return (FDrawOptions & PaintThreaded) != 0; }
    bool Terminated() const { return FTerminated.load(); }
    bool Started() const { return FStarted.load(); }
    bool Ended() const { return FEnded.load(); }
    TGIFImage* Image() const { return FImage; }
    const TRect& Rect() const { return FRect; }
    TCanvas* Canvas() const { return FCanvas; }

    std::atomic<int> ActiveImage{-1};
    TGIFDrawOptions DrawOptions() const { return FDrawOptions; }
    int Speed = 100;

    TNotifyEvent OnAnimationStart;
    TNotifyEvent OnFrameBegin;
    TNotifyEvent OnFrameDone;
    TNotifyEvent OnPassStart;
    TNotifyEvent OnAnimationEnd;

    TGIFPainter** FReference = nullptr;

private:
    // Where a run of the frames stands with its looping extension: loops left (-1 forever), first frame.
    struct TLoopState {
        int Left = 1;
        int Start = 0;
        bool Seen = false;
    };
    // When the last frame was shown and how long the painter waited before it, in milliseconds.
    struct TFrameClock {
        int64_t PreviousTime = 0;
        int PreviousWait = 0;
    };

    void Execute();
    void WaitBeforeFrame(TGIFSubImage& frame, int delay, TFrameClock& clock);
    TGIFGraphicControlExtension* ReadFrameControls(TGIFSubImage& frame, TLoopState& loop);
    int DelayAfter(const TGIFGraphicControlExtension* control) const;
    void Run();
    void Synchronize(const std::function<void()>& call);
    void FireEvent(const TNotifyEvent& event);
    void DoPaint();
    void DisposalDraw(TGIFSubImage& frame);
    void RestoreBackground(TGIFSubImage& frame);
    // Waits up to ms milliseconds (forever when negative); true when the event woke the painter.
    bool WaitForEvent(int ms);
    void Finish();

    TGIFImage* FImage;
    TCanvas* FCanvas;
    TRect FRect;
    TGIFDrawOptions FDrawOptions;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FRestart{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FEnded{false};
    int FDisposal = 1;
    int FPreviousDisposal = 1;
    TColor FBackgroundColor = clWhite;
    std::unique_ptr<TBitmap> FCanvasSnapshot;
    std::unique_ptr<TBitmap> FComposition;
    std::unique_ptr<TBitmap> FScratchBuffer;
    bool FHasEvent = false;
    std::mutex FEventLock;
    std::condition_variable FEventSignal;
    bool FEventSet = false;
    std::thread FThread;
    std::exception_ptr FException;
};
