// TGIFImage: a whole GIF document in memory (header, frames, extensions, colour tables), read from and
// written to GIF87a/GIF89a streams, built from any graphic, and drawn still or animated.
#pragma once

#include "GIFCoder.h"
#include "GIFColorMap.h"
#include "GIFExtensions.h"
#include "GIFHeader.h"
#include "GIFItem.h"
#include "GIFLists.h"
#include "GIFReduction.h"
#include "GIFSubImage.h"

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Graphic.h"
#include "platform/graphics/Picture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TGIFPainter;

// ---- the document

// The painter's hops onto the GUI thread. Synchronize runs a call on the main thread and returns when
// it has run (the Qt side installs a blocking invocation); ProcessPendingCalls lets the main thread run
// what painters are waiting for while it waits for them. By default calls run directly.
struct TGIFThreadHooks {
    std::function<void(const std::function<void()>&)> Synchronize;
    std::function<void()> ProcessPendingCalls;
};
TGIFThreadHooks& GIFThreadHooks();

// Set by the module registration: the number of the "GIF Image" clipboard format.
void SetGIFClipboardFormat(unsigned format);

using TGIFWarning = std::function<void(TObject* sender, int severity, const std::string& message)>;

class TGIFImage : public TGraphic, public TGIFDocumentOptions {
public:
    TGIFImage();
    ~TGIFImage() override;

    const char* ClassName() const override { return "TGIFImage"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TGIFImage>(); }

    int Width() const override { return FHeader->ScreenWidth; }
    int Height() const override { return FHeader->ScreenHeight; }
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    bool Empty() const override { return FImages->Count() == 0; }
    std::vector<TPaletteEntry> Palette() const override;
    void SetPalette(const std::vector<TPaletteEntry>& palette);

    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    // Writes bitmap as the one-frame file that Assign(bitmap) then SaveToStream(stream) write, with the
    // rows reduced as the encoder takes them (on a thread of their own for large pictures), or an
    // indexed picture's own rows, instead of the frame's indices held whole. Pictures that must be
    // whole first (transparent, kept at 24 bits, or of 15, 16 or 32 bits) take that way. The
    // document holds no frame afterwards.
    void SaveBitmap(const TBitmap& bitmap, TStream& stream);
    void Assign(const TGraphic& source) override;
    void Assign(std::nullptr_t) { Clear(); }
    void AssignTo(TGraphic& dest) const override;
    void Draw(TCanvas& canvas, const TRect& rect) const override;

    void Clear();
    // Adds a frame built from source (a graphic) and gives its index.
    int Add(const TGraphic& source);
    // Adopts a frame.
    int Add(std::unique_ptr<TGIFSubImage> frame);
    // A graphic, a picture or a frame (copied); anything else fails with "Object type not supported for
    // operation".
    int Add(const TObject* source);
    bool Equals(const TGraphic* other) const { return other == this; }

    TGIFImageList& Images() { return *FImages; }
    TGIFSubImage* Frames(int index) { return FImages->SubImages(index); }
    int FrameCount() const { return FImages->Count(); }
    TGIFHeader& Header() { return *FHeader; }
    TGIFColorMap& GlobalColorMap() { return FHeader->ColorMap(); }
    TGIFVersion Version() const;
    int ColorResolution() const;
    int BitsPerPixel() const;
    TColor BackgroundColor();
    int BackgroundColorIndex() const { return FHeader->BackgroundColorIndex; }
    TBitmap* Bitmap();            // the composite bitmap
    bool IsTransparent() const;   // any frame transparent
    bool DoDither() const;

    void ReportWarning(TObject* sender, int severity, const std::string& message);
    void DoProgress(TProgressStage stage, int percent, bool redraw, const std::string& message);
    void NotifyChanged() { Changed(); }
    void FreeBitmap();
    void FreeGlobalPalette() { FGlobalPalette.clear(); FHasGlobalPalette = false; }
    bool PaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool value) { FPaletteModified = value; }

    // Clipboard: the composed bitmap and the GIF stream under the "GIF Image" format.
    static unsigned ClipboardFormat();
    struct TClipboardData {
        std::unique_ptr<TBitmap> Bitmap;
        std::vector<uint8_t> GIF;
    };
    TClipboardData SaveToClipboardFormat();
    void LoadFromClipboardFormat(unsigned format, const std::vector<uint8_t>& data, const TBitmap* bitmap);

    // Animation (see GIFPainter.h).
    TGIFPainter* CreatePainter(TCanvas& canvas, const TRect& rect, TGIFDrawOptions options,
                               TGIFPainter** reference = nullptr);
    void StopDraw();
    void PaintStop() { StopDraw(); }
    void PaintStart();
    bool Painting();
    void PaintPause();
    void PaintResume();
    void PaintRestart();
    std::vector<TGIFPainter*> Painters();
    TGIFPainter* Painter() const { return FPainter; }

    TColor DrawBackgroundColor = clNone;

    TGIFWarning OnFormatWarning;
    TNotifyEvent OnAnimationStart;
    TNotifyEvent OnFrameBegin;
    TNotifyEvent OnFrameDone;
    TNotifyEvent OnPassStart;
    TNotifyEvent OnAnimationEnd;

private:
    friend class TGIFPainter;
    friend class TGIFSubImage;
    void AssignGIF(const TGIFImage& source);
    void InternalDraw(TCanvas& canvas, const TRect& rect);
    void RemovePainter(TGIFPainter* painter);
    void StopAllPainters();
    // The pixel total of all frames (see FTotalPixels).
    void ReservePixels(int width, int height);
    void AdoptPixels(int64_t size);
    void ReleasePixels(int64_t size);

    std::unique_ptr<TGIFHeader> FHeader;
    std::unique_ptr<TGIFImageList> FImages;
    std::recursive_mutex FPainterLock;
    std::vector<TGIFPainter*> FPainters;
    TGIFPainter* FPainter = nullptr;
    std::vector<TPaletteEntry> FGlobalPalette;
    bool FHasGlobalPalette = false;
    bool FDrawing = false;
    mutable bool FInsidePalette = false;
    bool FPaletteModified = false;
    std::unique_ptr<TBitmap> FBitmap;
    // Bytes of pixel indices held by all frames, under one budget.
    int64_t FTotalPixels = 0;
};
