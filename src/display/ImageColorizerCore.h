// TImageColorizerCore: the state and the pixel pass of the image display control, without any window.
// The Qt widget TImageColorizer wraps it; pixalto-tool and the tests drive it directly.
#pragma once

#include "PictureControl.h"
#include "ToneEffects.h"

#include "platform/graphics/Bitmap.h"

#include <memory>

class TImageColorizerCore : public TPictureControl {
public:
    TImageColorizerCore();
    ~TImageColorizerCore() override;

    // ---- the two pictures
    // The drawn picture, Picture(), is after every render a 24-bit copy of the source with the effects
    // applied. Commands may write into it (turns, mirrors, pastes); the next render replaces it.

    // The source picture; any change of it (SetPictureOriginal, LoadFromFile, Assign) makes it a
    // 24-bit bitmap and renders again.
    TPicture& PictureOriginal() { return FPictureOriginal; }
    const TPicture& PictureOriginal() const { return FPictureOriginal; }
    void SetPictureOriginal(const TPicture* value) { FPictureOriginal.Assign(value); }
    void SetPictureOriginal(const TGraphic* value) { FPictureOriginal.Assign(value); }

    // Caches of the structural filters and the noise; absent unless a filter or a noise is set.
    const TBitmap* NoiseLayer() const { return FNoiseLayer.get(); }
    const TBitmap* FilterResult() const { return FFilterResult.get(); }
    // Where the noise and filter routines leave their result (nullptr drops it). No render is run.
    void SetNoiseLayer(std::unique_ptr<TBitmap> layer) { FNoiseLayer = std::move(layer); }
    void SetFilterResult(std::unique_ptr<TBitmap> result) { FFilterResult = std::move(result); }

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
    bool Converting() const { return FConverting; }

    // ---- layout and rendering
    // The client area; the widget reports its own size, the pure control keeps the one it is given
    // (105 x 105 when new).
    int ClientWidth() const override { return FClientWidth; }
    int ClientHeight() const override { return FClientHeight; }
    void SetClientSize(int width, int height);
    // Recomputes Picture from the source (or the filter result) with the tone settings and the noise.
    void RenderEffects();
    // The vector picture (a metafile) that Picture is the render of, to be drawn at the displayed size
    // with the tone settings; nullptr when Picture has been written since, or a filter or noise is set.
    const TGraphic* VectorPicture() const;

protected:
    void ResizeTo(int width, int height) override { SetClientSize(width, height); }
    void PictureWritten() override;
    void SourceChanged();

private:
    void StructuralFilterChanged();
    void ClearStructuralFilters();
    // Sets one structural filter, clearing the others, and renders.
    void SetStructuralFilter(int TImageColorizerCore::*filter, int value);
    // Hooks of the filter and noise routines: they fill FFilterResult / FNoiseLayer for the current setting.
    void BuildFilterResult();
    void BuildNoiseLayer();
    void NoiseChanged();
    bool FilterSet() const;
    bool NoiseSet() const;

    TPicture FPictureOriginal;
    std::unique_ptr<TBitmap> FNoiseLayer;
    std::unique_ptr<TBitmap> FFilterResult;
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
    bool FRendering = false;
    std::unique_ptr<TGraphic> FVector;
    bool FVectorCurrent = false;
    int FClientWidth = 105;
    int FClientHeight = 105;
};
