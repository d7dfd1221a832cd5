// TImageColorizerCore: the state and the pixel pass of the image display control, without any window.
// The Qt widget TImageColorizer wraps it; pixalto-tool and the tests drive it directly.
#pragma once

#include "DisplayLayout.h"
#include "ToneEffects.h"

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"

#include <memory>

class TImageColorizerCore : public TObject {
public:
    TImageColorizerCore();
    ~TImageColorizerCore() override;
    TImageColorizerCore(const TImageColorizerCore&) = delete;
    TImageColorizerCore& operator=(const TImageColorizerCore&) = delete;

    // ---- the two pictures
    // The drawn picture: after every render a 24-bit copy of the source with the effects applied.
    // Commands may write into it (turns, mirrors, pastes); the next render replaces it.
    TPicture& Picture() { return FPicture; }
    const TPicture& Picture() const { return FPicture; }
    // The source picture; any change of it (SetPictureOriginal, LoadFromFile, Assign) makes it a
    // 24-bit bitmap and renders again.
    TPicture& PictureOriginal() { return FPictureOriginal; }
    const TPicture& PictureOriginal() const { return FPictureOriginal; }
    void SetPicture(const TPicture* value) { FPicture.Assign(value); }
    void SetPictureOriginal(const TPicture* value) { FPictureOriginal.Assign(value); }
    void SetPictureOriginal(const TGraphic* value) { FPictureOriginal.Assign(value); }

    // Caches of the structural filters and the noise; absent unless a filter or a noise is set.
    const TBitmap* NoiseLayer() const { return FNoiseLayer.get(); }
    const TBitmap* FilterResult() const { return FFilterResult.get(); }
    // Where the noise and filter routines leave their result (nullptr drops it). No render is run.
    void SetNoiseLayer(std::unique_ptr<TBitmap> layer) { FNoiseLayer = std::move(layer); }
    void SetFilterResult(std::unique_ptr<TBitmap> result) { FFilterResult = std::move(result); }

    // ---- display modes (a change lays out again)
    bool Center() const { return FLayout.Center(); }
    void SetCenter(bool value);
    bool Proportional() const { return FLayout.Proportional(); }
    void SetProportional(bool value);
    bool Stretch() const { return FLayout.Stretch(); }
    void SetStretch(bool value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value);
    bool IncrementalDisplay() const { return FIncrementalDisplay; }
    void SetIncrementalDisplay(bool value) { FIncrementalDisplay = value; }
    int ZoomX() const { return FLayout.ZoomX(); }
    void SetZoomX(int value);
    int ZoomY() const { return FLayout.ZoomY(); }
    void SetZoomY(int value);
    bool ZoomEven() const { return FLayout.ZoomEven(); }
    void SetZoomEven(bool value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    const TDisplayLayout& Layout() const { return FLayout; }

    // ---- tone effects (each setter stores the clamped value and renders, changed or not)
    int PicBrightness() const { return FTones.Brightness; }
    void SetPicBrightness(int value);
    int PicContrast() const { return FTones.Contrast; }
    void SetPicContrast(int value);
    bool PicGrayScale() const { return FTones.GrayScale; }
    void SetPicGrayScale(bool value);
    int PicLightness() const { return FTones.Lightness; }
    void SetPicLightness(int value);
    int PicDarkness() const { return FTones.Darkness; }
    void SetPicDarkness(int value);
    int PicSaturation() const { return FTones.Saturation; }
    void SetPicSaturation(int value);
    int PicSplitlight() const { return FTones.Splitlight; }
    void SetPicSplitlight(int value);
    bool PicInvert() const { return FTones.Invert; }
    void SetPicInvert(bool value);
    // Posterize and solarize exclude each other.
    int PicPosterize() const { return FTones.Posterize; }
    void SetPicPosterize(int value);
    int PicSolorize() const { return FTones.Solorize; }
    void SetPicSolorize(int value);
    const TToneSettings& ToneSettings() const { return FTones; }

    // ---- noises (exclude each other) and structural filters (at most one is set)
    int PicColorNoise() const { return FPicColorNoise; }
    void SetPicColorNoise(int value);
    int PicMonoNoise() const { return FPicMonoNoise; }
    void SetPicMonoNoise(int value);
    bool PicEmboss() const { return FPicEmboss; }
    void SetPicEmboss(bool value);
    int PicMosaic() const { return FPicMosaic; }
    void SetPicMosaic(int value);
    int PicSplitBlur() const { return FPicSplitBlur; }
    void SetPicSplitBlur(int value);
    int PicGaussianBlur() const { return FPicGaussianBlur; }
    void SetPicGaussianBlur(int value);
    int PicAntiAlias() const { return FPicAntiAlias; }
    void SetPicAntiAlias(int value);
    int PicTrace() const { return FPicTrace; }
    void SetPicTrace(int value);
    int PicTile() const { return FPicTile; }
    void SetPicTile(int value);

    // ---- state
    bool MouseInside() const { return FMouseInside; }
    bool Converting() const { return FConverting; }
    bool Drawing() const { return FDrawing; }
    // True when the drawn picture covers the whole control (not transparent, stretched, not proportional).
    bool Opaque() const { return FOpaque; }

    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseExit;
    TProgressEvent OnProgress;

    // ---- layout and rendering
    // The client area; the widget reports its own size, the pure control keeps the one it is given
    // (105 x 105 when new).
    virtual int ClientWidth() const { return FClientWidth; }
    virtual int ClientHeight() const { return FClientHeight; }
    void SetClientSize(int width, int height);
    // The rectangle, in client coordinates, into which Picture is drawn.
    TRect DisplayRect() const;
    // Recomputes Picture from the source (or the filter result) with the tone settings and the noise.
    void RenderEffects();
    // The vector picture (a metafile) that Picture is the render of, to be drawn at the displayed size
    // with the tone settings; nullptr when Picture has been written since, or a filter or noise is set.
    const TGraphic* VectorPicture() const;

    // Pointer notifications.
    void MouseEntered();
    void MouseLeft();
    void MouseMoved();

protected:
    // Asks for a repaint later (the picture or its layout changed).
    virtual void Invalidate() {}
    // The pixels or the size of Picture changed (a cached scaled copy is stale).
    virtual void PictureModified() {}
    // Repaints at once (incremental display of a loading picture).
    virtual void RepaintNow() {}
    // Automatic size: the control takes the picture's size.
    virtual void ResizeTo(int width, int height) { SetClientSize(width, height); }
    // Runs paint with Drawing set, restoring it afterwards even when painting fails.
    template <class F>
    void Painting(F&& paint)
    {
        const bool old = FDrawing;
        FDrawing = true;
        try {
            paint();
        } catch (...) {
            FDrawing = old;
            throw;
        }
        FDrawing = old;
    }

    void SourceChanged();
    void DisplayChanged();
    void PictureProgress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& r,
                         const std::string& msg);

private:
    void StructuralFilterChanged();
    void ClearStructuralFilters();
    // Hooks of the filter and noise routines: they fill FFilterResult / FNoiseLayer for the current setting.
    void BuildFilterResult();
    void BuildNoiseLayer();
    void NoiseChanged();

    TPicture FPictureOriginal;
    std::unique_ptr<TBitmap> FNoiseLayer;
    std::unique_ptr<TBitmap> FFilterResult;
    bool FMouseInside = false;
    bool FConverting = false;
    TToneSettings FTones;
    int FPicColorNoise = 0;
    int FPicMonoNoise = 0;
    bool FPicEmboss = false;
    int FPicMosaic = 0;
    int FPicSplitBlur = 0;
    int FPicGaussianBlur = 0;
    int FPicAntiAlias = 0;
    int FPicTrace = 0;
    int FPicTile = 0;
    TPicture FPicture;
    bool FIncrementalDisplay = false;
    bool FTransparent = false;
    bool FDrawing = false;
    bool FAutoSize = false;
    bool FOpaque = false;
    bool FRendering = false;
    TDisplayLayout FLayout;
    std::unique_ptr<TGraphic> FVector;
    bool FVectorCurrent = false;
    int FClientWidth = 105;
    int FClientHeight = 105;
};
