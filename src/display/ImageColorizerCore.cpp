#include "ImageColorizerCore.h"

#include "NoiseLayers.h"
#include "StructuralFilters.h"

#include "platform/graphics/Canvas.h"

#include <algorithm>
#include <cstring>

namespace {

// An opaque picture that can hand over its pixels (a JPEG) gives the same bytes as drawing it on a blank
// bitmap, without the drawing. Anything that may be transparent or carries alpha is drawn instead.
bool ConvertOpaque(const TGraphic& graphic, TBitmap& converted)
{
    if (graphic.Transparent())
        return false;
    try {
        converted.Assign(graphic);
    } catch (const EConvertError&) {
        return false;
    }
    if (converted.Transparent() || converted.PixelFormat() == pf32bit || converted.PixelFormat() == pfDevice ||
        converted.Width() != graphic.Width() || converted.Height() != graphic.Height())
        return false;
    converted.SetPixelFormat(pf24bit);
    return true;
}

} // namespace

TImageColorizerCore::TImageColorizerCore()
{
    FPictureOriginal.OnChange = [this](TObject*) { SourceChanged(); };
}

TImageColorizerCore::~TImageColorizerCore()
{
    // No notification may reach a half-destroyed control.
    FPictureOriginal.OnChange = nullptr;
    DetachPicture();
}

void TImageColorizerCore::PictureWritten()
{
    // Written from outside (a turn, a paste): the drawn picture is no longer the vector's render.
    if (!FConverting && !FRendering)
        FVectorCurrent = false;
    TPictureControl::PictureWritten();
}

// ---- client area

void TImageColorizerCore::SetClientSize(int width, int height)
{
    if (width == FClientWidth && height == FClientHeight)
        return;
    FClientWidth = std::max(0, width);
    FClientHeight = std::max(0, height);
    Invalidate();
}

// ---- tone effects

void TImageColorizerCore::SetPicBrightness(int value)
{
    FTones.Brightness = std::clamp(value, -255, 255);
    RenderEffects();
}

void TImageColorizerCore::SetPicContrast(int value)
{
    FTones.Contrast = std::max(value, -255);
    RenderEffects();
}

void TImageColorizerCore::SetPicGrayScale(bool value)
{
    FTones.GrayScale = value;
    RenderEffects();
}

void TImageColorizerCore::SetPicLightness(int value)
{
    FTones.Lightness = std::min(value, 255);
    RenderEffects();
}

void TImageColorizerCore::SetPicDarkness(int value)
{
    FTones.Darkness = std::min(value, 255);
    RenderEffects();
}

void TImageColorizerCore::SetPicSaturation(int value)
{
    FTones.Saturation = std::max(value, -255);
    RenderEffects();
}

void TImageColorizerCore::SetPicSplitlight(int value)
{
    FTones.Splitlight = std::clamp(value, 0, 10);
    RenderEffects();
}

void TImageColorizerCore::SetPicInvert(bool value)
{
    FTones.Invert = value;
    RenderEffects();
}

void TImageColorizerCore::SetPicPosterize(int value)
{
    FTones.Posterize = std::max(value, 0);
    FTones.Solorize = 0;
    RenderEffects();
}

void TImageColorizerCore::SetPicSolorize(int value)
{
    FTones.Solorize = std::clamp(value, 0, 255);
    FTones.Posterize = 0;
    RenderEffects();
}

// ---- noises

void TImageColorizerCore::SetPicColorNoise(int value)
{
    FPicColorNoise = std::max(value, 0);
    FPicMonoNoise = 0;
    NoiseChanged();
}

void TImageColorizerCore::SetPicMonoNoise(int value)
{
    FPicMonoNoise = std::max(value, 0);
    FPicColorNoise = 0;
    NoiseChanged();
}

bool TImageColorizerCore::NoiseSet() const
{
    return FPicColorNoise > 0 || FPicMonoNoise > 0;
}

void TImageColorizerCore::NoiseChanged()
{
    // A new amount always draws a new pattern.
    FNoiseLayer.reset();
    if (NoiseSet() && FPictureOriginal.Graphic())
        BuildNoiseLayer();
    RenderEffects();
}

void TImageColorizerCore::BuildNoiseLayer()
{
    const TGraphic* source = FPictureOriginal.Graphic();
    if (!source)
        return;
    auto layer = std::make_unique<TBitmap>();
    if (FPicColorNoise > 0)
        BuildColorNoise(*layer, source->Width(), source->Height(), FPicColorNoise, ProgramRandom());
    else if (FPicMonoNoise > 0)
        BuildMonoNoise(*layer, source->Width(), source->Height(), FPicMonoNoise, ProgramRandom());
    else
        return;
    FNoiseLayer = std::move(layer);
}

// ---- structural filters

void TImageColorizerCore::ClearStructuralFilters()
{
    FPicEmboss = false;
    FPicMosaic = FPicSplitBlur = FPicGaussianBlur = FPicAntiAlias = FPicTrace = FPicTile = 0;
}

void TImageColorizerCore::SetStructuralFilter(int TImageColorizerCore::*filter, int value)
{
    ClearStructuralFilters();
    this->*filter = value;
    StructuralFilterChanged();
}

void TImageColorizerCore::SetPicEmboss(bool value)
{
    ClearStructuralFilters();
    FPicEmboss = value;
    StructuralFilterChanged();
}

void TImageColorizerCore::SetPicMosaic(int value)
{
    value = std::max(value, 0);
    if (value > 0 && FPictureOriginal.Graphic())
        value = std::min(value, std::max(FPictureOriginal.Width(), FPictureOriginal.Height()));
    SetStructuralFilter(&TImageColorizerCore::FPicMosaic, value);
}

void TImageColorizerCore::SetPicSplitBlur(int value)
{
    SetStructuralFilter(&TImageColorizerCore::FPicSplitBlur, std::clamp(value, 0, 255));
}

void TImageColorizerCore::SetPicGaussianBlur(int value)
{
    SetStructuralFilter(&TImageColorizerCore::FPicGaussianBlur, std::clamp(value, 0, 50));
}

void TImageColorizerCore::SetPicAntiAlias(int value)
{
    SetStructuralFilter(&TImageColorizerCore::FPicAntiAlias, std::clamp(value, 0, 50));
}

void TImageColorizerCore::SetPicTrace(int value)
{
    SetStructuralFilter(&TImageColorizerCore::FPicTrace, std::clamp(value, 0, 10));
}

void TImageColorizerCore::SetPicTile(int value)
{
    SetStructuralFilter(&TImageColorizerCore::FPicTile, std::max(value, 0));
}

bool TImageColorizerCore::FilterSet() const
{
    return FPicEmboss || FPicMosaic > 0 || FPicSplitBlur > 0 || FPicGaussianBlur > 0 || FPicAntiAlias > 0 ||
           FPicTrace > 0 || FPicTile > 0;
}

void TImageColorizerCore::StructuralFilterChanged()
{
    FFilterResult.reset();
    if (FilterSet() && FPictureOriginal.Graphic())
        BuildFilterResult();
    RenderEffects();
}

void TImageColorizerCore::BuildFilterResult()
{
    const auto* source = dynamic_cast<const TBitmap*>(FPictureOriginal.Graphic());
    if (!source)
        return;
    // Tiles of less than 10 x 10 pixels change the count itself (the tiles of this run stay 10 x 10);
    // a picture under 10 pixels is not tiled.
    const int tiles = FPicTile;
    if (FPicTile > 0) {
        FPicTile = TileCount(source->Width(), source->Height(), tiles);
        if (FPicTile == 0) {
            FFilterResult.reset();
            return;
        }
    }
    auto result = std::make_unique<TBitmap>();
    result->Assign(*source);
    if (result->PixelFormat() != pf24bit)
        result->SetPixelFormat(pf24bit);
    if (FPicEmboss)
        EmbossPass(*result);
    else if (FPicMosaic > 0)
        MosaicPass(*result, FPicMosaic);
    else if (FPicSplitBlur > 0)
        SplitBlurPass(*result, FPicSplitBlur);
    else if (FPicGaussianBlur > 0)
        BlurPasses(*result, FPicGaussianBlur);
    else if (FPicAntiAlias > 0)
        for (int i = 0; i < FPicAntiAlias; ++i)
            AntiAliasPass(*result);
    else if (FPicTrace > 0)
        TracePass(*result, FPicTrace);
    else if (FPicTile > 0)
        TilePass(source->PixelFormat() == pf24bit ? *source : *result, *result, tiles);
    else
        return;
    FFilterResult = std::move(result);
}

// ---- source and rendering

void TImageColorizerCore::SourceChanged()
{
    if (FConverting)
        return;
    TGraphic* graphic = FPictureOriginal.Graphic();
    FVector.reset();
    FVectorCurrent = false;
    if (!graphic) {
        FPicture.SetGraphic(nullptr);
        return;
    }
    if (graphic->DrawsAtAnySize()) {
        // Kept beside its pixels so that the display can draw it at the size shown.
        FVector = graphic->NewInstance();
        FVector->Assign(*graphic);
    }
    {
        // Converting also covers the bitmap case: its change of pixel format notifies us once more.
        TFlagScope converting(FConverting);
        if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
            bitmap->SetPixelFormat(pf24bit);
            FPicture.SetGraphic(bitmap);
        } else {
            graphic->OnChange = nullptr;
            TBitmap converted;
            if (!ConvertOpaque(*graphic, converted)) {
                converted.SetHandle(0);
                converted.SetPixelFormat(pf24bit);
                converted.SetSize(graphic->Width(), graphic->Height());
                converted.Canvas().Draw(0, 0, *graphic);
            }
            FPictureOriginal.SetGraphic(nullptr);
            FPicture.SetGraphic(&converted);
            FPictureOriginal.SetGraphic(FPicture.Graphic());
        }
    }
    FNoiseLayer.reset();
    FFilterResult.reset();
    RenderEffects();
}

void TImageColorizerCore::RenderEffects()
{
    auto* source = dynamic_cast<TBitmap*>(FPictureOriginal.Graphic());
    auto* drawn = dynamic_cast<TBitmap*>(FPicture.Graphic());
    if (!source || !drawn || FRendering)
        return;
    {
        TFlagScope rendering(FRendering);
        if (!FNoiseLayer && NoiseSet())
            BuildNoiseLayer();
        const bool filtered = FilterSet();
        if (filtered && !FFilterResult)
            BuildFilterResult();
        const TBitmap* input = filtered && FFilterResult ? FFilterResult.get() : source;

        // The source is kept in 24 bits, but a caller may have written another format into it directly.
        TBitmap converted;
        if (input->PixelFormat() != pf24bit) {
            converted.Assign(*input);
            converted.SetPixelFormat(pf24bit);
            input = &converted;
        }
        // A turned, pasted or scanned picture may have another size or format than the source: the pass
        // then draws the source again in a drawn picture made to its measure, never past its pixels.
        if (drawn->PixelFormat() != pf24bit || drawn->Width() != input->Width() ||
            drawn->Height() != input->Height()) {
            drawn->SetHandle(0);
            drawn->SetPixelFormat(pf24bit);
            drawn->SetSize(input->Width(), input->Height());
        }
        ApplyTones(FTones, *input, FNoiseLayer.get(), *drawn);
    }
    FVectorCurrent = FVector != nullptr;
    PictureModified();
    Invalidate();
}

const TGraphic* TImageColorizerCore::VectorPicture() const
{
    // Tones work pixel by pixel at any size; filters and noise were computed on the source's pixels.
    if (!FVector || !FVectorCurrent || FilterSet() || FNoiseLayer || NoiseSet())
        return nullptr;
    if (FPicture.Width() != FVector->Width() || FPicture.Height() != FVector->Height())
        return nullptr;
    return FVector.get();
}
