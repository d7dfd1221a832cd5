/*
 * Tests a picture control that keeps a 24-bit source bitmap and, apart from it, the picture it
 * draws. Effect setters store a value held to its range, and the drawn picture is rendered again
 * from the source, so effects can be changed and taken back without building up. The tests feed in
 * sources of several formats, write into the drawn picture from outside, and compare pixels with
 * the source or with a fresh control. Others check the display rectangle, transparency, automatic
 * size and notifications.
 */
#include "display/ImageColorizerCore.h"

#include "platform/graphics/Canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Fills in 24-bit first and converts afterwards, so a low-colour bitmap holds the platform's
// reduction of the same pattern. Pixel (2, 1) is RGB(80, 60, 75) before conversion.
std::unique_ptr<TBitmap> MakeBitmap(int width, int height, TPixelFormat format = pf24bit)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap->SetPixel(x, y, RGB(x * 40 % 256, y * 60 % 256, (x + y) * 25 % 256));
    if (format != pf24bit)
        bitmap->SetPixelFormat(format);
    return bitmap;
}

// Compares width * 3 bytes a row, so both bitmaps must be 24-bit; the format test just makes sure
// that they are alike. Padding at the row ends is left out, as it is no part of the picture.
bool SamePixels(const TBitmap& a, const TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.Width()) * 3) != 0)
            return false;
    return true;
}

// A graphic that is not a bitmap: it paints a two-colour pattern and cannot be assigned to a bitmap
// directly, as a compressed picture would.
class TPatternGraphic : public TGraphic {
public:
    const char* ClassName() const override { return "TPatternGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TPatternGraphic>(); }
    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    bool Empty() const override { return FWidth == 0 || FHeight == 0; }
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    // Copies the size from its own kind and reports the change; another kind is left to the base
    // class.
    void Assign(const TGraphic& source) override
    {
        if (const auto* p = dynamic_cast<const TPatternGraphic*>(&source)) {
            FWidth = p->FWidth;
            FHeight = p->FHeight;
            Changed();
            return;
        }
        TGraphic::Assign(source);
    }
    // Colours follow canvas coordinates, so drawn at the origin pixel (0, 0) is blue and (1, 0)
    // red, which the conversion test relies on. The pattern is not scaled to the rectangle but
    // continued over it.
    void Draw(TCanvas& canvas, const TRect& rect) const override
    {
        for (int y = rect.Top; y < rect.Bottom; ++y)
            for (int x = rect.Left; x < rect.Right; ++x)
                canvas.SetPixel(x, y, (x + y) % 2 ? clRed : clBlue);
    }
    int FWidth = 4;
    int FHeight = 3;
};

TEST(ImageColorizerCore, NewControlHasTheDefaults)
{
    TImageColorizerCore c;
    EXPECT_EQ(c.ClientWidth(), 105);
    EXPECT_EQ(c.ClientHeight(), 105);
    // An untouched control has no graphic at all rather than an empty bitmap, so callers have to
    // test for null.
    EXPECT_EQ(c.Picture().Graphic(), nullptr);
    EXPECT_EQ(c.PictureOriginal().Graphic(), nullptr);
    EXPECT_EQ(c.NoiseLayer(), nullptr);
    EXPECT_EQ(c.FilterResult(), nullptr);
    EXPECT_FALSE(c.Center() || c.Proportional() || c.Stretch() || c.Transparent() || c.IncrementalDisplay());
    EXPECT_EQ(c.ZoomX(), 100);
    EXPECT_EQ(c.ZoomY(), 100);
    EXPECT_TRUE(c.ZoomEven());
    EXPECT_TRUE(c.ToneSettings().IsNeutral());
    EXPECT_EQ(c.PicColorNoise() + c.PicMonoNoise() + c.PicMosaic() + c.PicSplitBlur() + c.PicGaussianBlur() +
                  c.PicAntiAlias() + c.PicTrace() + c.PicTile(),
              0);
    EXPECT_FALSE(c.PicEmboss());
}

TEST(ImageColorizerCore, SettersClampAsTheirRangesSay)
{
    struct TCase {
        const char* Name;
        void (TImageColorizerCore::*Set)(int);
        int (TImageColorizerCore::*Get)() const;
        int Given, Stored;
    };
    // Several settings are bounded on one side: contrast stops at -255 but keeps 1000, lightness
    // stops at 255 but keeps -900. Clamping both ends would break the rows named unbounded.
    const TCase cases[] = {
        {"brightness low", &TImageColorizerCore::SetPicBrightness, &TImageColorizerCore::PicBrightness, -300, -255},
        {"brightness high", &TImageColorizerCore::SetPicBrightness, &TImageColorizerCore::PicBrightness, 256, 255},
        {"contrast low", &TImageColorizerCore::SetPicContrast, &TImageColorizerCore::PicContrast, -256, -255},
        {"contrast unbounded", &TImageColorizerCore::SetPicContrast, &TImageColorizerCore::PicContrast, 1000, 1000},
        {"lightness high", &TImageColorizerCore::SetPicLightness, &TImageColorizerCore::PicLightness, 400, 255},
        {"lightness unbounded", &TImageColorizerCore::SetPicLightness, &TImageColorizerCore::PicLightness, -900, -900},
        {"darkness high", &TImageColorizerCore::SetPicDarkness, &TImageColorizerCore::PicDarkness, 256, 255},
        {"darkness unbounded", &TImageColorizerCore::SetPicDarkness, &TImageColorizerCore::PicDarkness, -900, -900},
        {"saturation low", &TImageColorizerCore::SetPicSaturation, &TImageColorizerCore::PicSaturation, -999, -255},
        {"saturation unbounded", &TImageColorizerCore::SetPicSaturation, &TImageColorizerCore::PicSaturation, 999,
         999},
        {"split light high", &TImageColorizerCore::SetPicSplitlight, &TImageColorizerCore::PicSplitlight, 25, 10},
        {"split light low", &TImageColorizerCore::SetPicSplitlight, &TImageColorizerCore::PicSplitlight, -1, 0},
        {"posterize low", &TImageColorizerCore::SetPicPosterize, &TImageColorizerCore::PicPosterize, -5, 0},
        {"posterize unbounded", &TImageColorizerCore::SetPicPosterize, &TImageColorizerCore::PicPosterize, 999, 999},
        {"solarize high", &TImageColorizerCore::SetPicSolorize, &TImageColorizerCore::PicSolorize, 300, 255},
        {"solarize low", &TImageColorizerCore::SetPicSolorize, &TImageColorizerCore::PicSolorize, -3, 0},
        {"colour noise low", &TImageColorizerCore::SetPicColorNoise, &TImageColorizerCore::PicColorNoise, -3, 0},
        {"mono noise low", &TImageColorizerCore::SetPicMonoNoise, &TImageColorizerCore::PicMonoNoise, -3, 0},
        {"mosaic low without source", &TImageColorizerCore::SetPicMosaic, &TImageColorizerCore::PicMosaic, -2, 0},
        {"mosaic unbounded without source", &TImageColorizerCore::SetPicMosaic, &TImageColorizerCore::PicMosaic,
         5000, 5000},
        {"split blur high", &TImageColorizerCore::SetPicSplitBlur, &TImageColorizerCore::PicSplitBlur, 256, 255},
        {"blur high", &TImageColorizerCore::SetPicGaussianBlur, &TImageColorizerCore::PicGaussianBlur, 51, 50},
        {"anti-alias high", &TImageColorizerCore::SetPicAntiAlias, &TImageColorizerCore::PicAntiAlias, 99, 50},
        {"trace high", &TImageColorizerCore::SetPicTrace, &TImageColorizerCore::PicTrace, 11, 10},
        {"tile low", &TImageColorizerCore::SetPicTile, &TImageColorizerCore::PicTile, -1, 0},
    };
    for (const TCase& tc : cases) {
        // A new control for each row, so that no value is carried over from the row before.
        TImageColorizerCore c;
        (c.*tc.Set)(tc.Given);
        EXPECT_EQ((c.*tc.Get)(), tc.Stored) << tc.Name;
    }
}

TEST(ImageColorizerCore, MosaicIsBoundByTheLargerSideOfTheSource)
{
    TImageColorizerCore c;
    // The source has to be set before the mosaic, because its larger side is the bound: 500
    // becomes max(30, 70) = 70. Without a source 5000 is kept, as the table above shows.
    c.SetPictureOriginal(MakeBitmap(30, 70).get());
    c.SetPicMosaic(500);
    EXPECT_EQ(c.PicMosaic(), 70);
}

TEST(ImageColorizerCore, PairedSettingsClearEachOther)
{
    TImageColorizerCore c;
    c.SetPicPosterize(4);
    c.SetPicSolorize(100);
    EXPECT_EQ(c.PicPosterize(), 0);
    EXPECT_EQ(c.PicSolorize(), 100);
    c.SetPicPosterize(6);
    EXPECT_EQ(c.PicSolorize(), 0);
    EXPECT_EQ(c.PicPosterize(), 6);

    c.SetPicColorNoise(20);
    c.SetPicMonoNoise(30);
    EXPECT_EQ(c.PicColorNoise(), 0);
    EXPECT_EQ(c.PicMonoNoise(), 30);
    c.SetPicColorNoise(10);
    EXPECT_EQ(c.PicMonoNoise(), 0);

    // Each structural filter clears the six others.
    using Setter = void (*)(TImageColorizerCore&);
    // The lambdas capture nothing and so convert to plain function pointers. The numbers given are
    // above 0 and within range, so a value above 0 later means that the filter is on.
    const Setter filters[] = {
        [](TImageColorizerCore& k) { k.SetPicEmboss(true); },   [](TImageColorizerCore& k) { k.SetPicMosaic(3); },
        [](TImageColorizerCore& k) { k.SetPicSplitBlur(4); },   [](TImageColorizerCore& k) { k.SetPicGaussianBlur(5); },
        [](TImageColorizerCore& k) { k.SetPicAntiAlias(6); },   [](TImageColorizerCore& k) { k.SetPicTrace(7); },
        [](TImageColorizerCore& k) { k.SetPicTile(8); },
    };
    // All 49 ordered pairs are run, the equal ones too: a filter set twice must stay on.
    for (const Setter first : filters)
        for (const Setter second : filters) {
            TImageColorizerCore k;
            first(k);
            second(k);
            // A filter that was not cleared makes this 2, one that cleared itself makes it 0.
            const int active = int(k.PicEmboss()) + (k.PicMosaic() > 0) + (k.PicSplitBlur() > 0) +
                               (k.PicGaussianBlur() > 0) + (k.PicAntiAlias() > 0) + (k.PicTrace() > 0) +
                               (k.PicTile() > 0);
            EXPECT_EQ(active, 1);
        }
    // Tones combine freely.
    c.SetPicBrightness(10);
    c.SetPicContrast(20);
    c.SetPicGrayScale(true);
    c.SetPicInvert(true);
    EXPECT_EQ(c.PicBrightness(), 10);
    EXPECT_EQ(c.PicContrast(), 20);
    EXPECT_TRUE(c.PicGrayScale() && c.PicInvert());
}

TEST(ImageColorizerCore, AnyBitmapSourceBecomes24BitAndIsDrawnUnchanged)
{
    // Covers palette formats, 15 and 16-bit colour and 32-bit, whose rows are laid out differently
    // from the three bytes a pixel of the stored source.
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        TImageColorizerCore c;
        const auto source = MakeBitmap(7, 3, format);
        c.SetPictureOriginal(source.get());
        auto* original = dynamic_cast<TBitmap*>(c.PictureOriginal().Graphic());
        auto* drawn = dynamic_cast<TBitmap*>(c.Picture().Graphic());
        ASSERT_TRUE(original && drawn) << PixelFormatName(format);
        EXPECT_EQ(original->PixelFormat(), pf24bit);
        EXPECT_TRUE(SamePixels(*original, *drawn)) << PixelFormatName(format);
        // The colours are the source's, converted once.
        TBitmap expected;
        // A single direct conversion is the yardstick: a detour through a smaller palette would
        // lose colours and show up here.
        expected.Assign(*source);
        expected.SetPixelFormat(pf24bit);
        EXPECT_TRUE(SamePixels(expected, *drawn)) << PixelFormatName(format);
    }
}

TEST(ImageColorizerCore, OtherGraphicsAreDrawnIntoA24BitSource)
{
    TImageColorizerCore c;
    TPatternGraphic pattern;
    c.SetPictureOriginal(&pattern);
    auto* original = dynamic_cast<TBitmap*>(c.PictureOriginal().Graphic());
    auto* drawn = dynamic_cast<TBitmap*>(c.Picture().Graphic());
    ASSERT_TRUE(original && drawn);
    // The flag must be down again once the graphic has been drawn into the bitmap.
    EXPECT_FALSE(c.Converting());
    EXPECT_EQ(original->PixelFormat(), pf24bit);
    EXPECT_EQ(drawn->PixelFormat(), pf24bit);
    EXPECT_EQ(drawn->Width(), 4);
    EXPECT_EQ(drawn->Height(), 3);
    EXPECT_EQ(drawn->GetPixel(0, 0), clBlue);
    EXPECT_EQ(drawn->GetPixel(1, 0), clRed);
    EXPECT_TRUE(SamePixels(*original, *drawn));
}

TEST(ImageColorizerCore, EmptySourceClearsTheDrawnPicture)
{
    TImageColorizerCore c;
    c.SetPictureOriginal(MakeBitmap(3, 3).get());
    ASSERT_NE(c.Picture().Graphic(), nullptr);
    // The cast gives the null a pointer type, so the form of the setter that takes a graphic is
    // called. The drawn picture must become null rather than keep the old pixels.
    c.SetPictureOriginal(static_cast<const TGraphic*>(nullptr));
    EXPECT_EQ(c.Picture().Graphic(), nullptr);
}

TEST(ImageColorizerCore, EffectsRenderFromTheSourceAndNeverAccumulate)
{
    TImageColorizerCore c;
    c.SetPictureOriginal(MakeBitmap(9, 5).get());
    // This reference is held across the setters, so the test relies on them leaving the source
    // bitmap in place.
    const auto& source = *dynamic_cast<TBitmap*>(c.PictureOriginal().Graphic());
    c.SetPicInvert(true);
    c.SetPicInvert(true); // set again: rendered again from the source, not inverted twice
    const auto& drawn = *dynamic_cast<TBitmap*>(c.Picture().Graphic());
    // The mask drops the high byte that ~ sets. RGB(80, 60, 75) becomes RGB(175, 195, 180); a
    // second inversion would give the source back.
    EXPECT_EQ(drawn.GetPixel(2, 1), ~source.GetPixel(2, 1) & 0xFFFFFF);
    c.SetPicInvert(false);
    EXPECT_TRUE(SamePixels(source, *dynamic_cast<TBitmap*>(c.Picture().Graphic())));

    c.SetPicGrayScale(true);
    c.SetPicBrightness(40);
    // Grey is taken back while brightness is still on. Had the effects been applied to the drawn
    // picture, the lost colours could not return.
    c.SetPicGrayScale(false);
    c.SetPicBrightness(0);
    EXPECT_TRUE(SamePixels(source, *dynamic_cast<TBitmap*>(c.Picture().Graphic())));
}

TEST(ImageColorizerCore, RenderAfterATurnOrAScanStaysInThePictureAndDrawsTheSource)
{
    TImageColorizerCore c;
    c.SetPictureOriginal(MakeBitmap(9, 5).get());
    const auto& source = *dynamic_cast<TBitmap*>(c.PictureOriginal().Graphic());

    // A quarter turn written into the drawn picture: 5 x 9.
    {
        // Its rows hold 15 bytes of picture against 27 in the source, so a render that kept this
        // size while walking the source would write past them.
        TBitmap turned;
        turned.SetPixelFormat(pf24bit);
        turned.SetSize(5, 9);
        c.Picture().Assign(&turned);
    }
    c.SetPicGrayScale(true);
    auto* drawn = dynamic_cast<TBitmap*>(c.Picture().Graphic());
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->Width(), 9);
    EXPECT_EQ(drawn->Height(), 5);
    c.SetPicGrayScale(false);
    EXPECT_TRUE(SamePixels(source, *dynamic_cast<TBitmap*>(c.Picture().Graphic())));

    // A scan of another size and format.
    c.Picture().Assign(MakeBitmap(40, 2, pf8bit).get());
    // Invert is already off, yet the setter must still render, as the scan has to be gone in the
    // next comparison.
    c.SetPicInvert(false);
    EXPECT_TRUE(SamePixels(source, *dynamic_cast<TBitmap*>(c.Picture().Graphic())));
}

TEST(ImageColorizerCore, NoRenderUnlessBothPicturesAreBitmaps)
{
    TImageColorizerCore c;
    c.SetPictureOriginal(MakeBitmap(4, 3).get());
    TPatternGraphic pattern;
    c.Picture().Assign(&pattern); // a caller loaded a non-bitmap file for display
    // With a non-bitmap in the drawn picture the render has to stop before touching it; otherwise
    // the pattern the caller put there would be lost.
    c.SetPicInvert(true);
    EXPECT_NE(dynamic_cast<TPatternGraphic*>(c.Picture().Graphic()), nullptr);
}

TEST(ImageColorizerCore, NoiseLayerIsAddedAndDroppedWithTheSource)
{
    TImageColorizerCore c;
    c.SetPictureOriginal(MakeBitmap(4, 3).get());
    auto noise = MakeBitmap(4, 3);
    for (int y = 0; y < 3; ++y)
        std::memset(noise->ScanLine(y), 5, 12);
    // The bitmap is handed over to the control, so noise must not be used after this. The render
    // is asked for explicitly before the result is read.
    c.SetNoiseLayer(std::move(noise));
    c.RenderEffects();
    const auto& source = *dynamic_cast<TBitmap*>(c.PictureOriginal().Graphic());
    const auto& drawn = *dynamic_cast<TBitmap*>(c.Picture().Graphic());
    // Byte 4 is the green channel of pixel 1: the source has 60 there, so 65 is expected. The sum
    // stops at 255 instead of wrapping.
    EXPECT_EQ(drawn.ScanLine(1)[4], std::min(255, source.ScanLine(1)[4] + 5));
    // The new source has the same size, and the layer must go all the same.
    c.SetPictureOriginal(MakeBitmap(4, 3).get());
    EXPECT_EQ(c.NoiseLayer(), nullptr);
}

TEST(ImageColorizerCore, DisplayRectUsesTheDrawnPictureAndTheClient)
{
    TImageColorizerCore c;
    c.SetClientSize(744, 625);
    c.SetCenter(true);
    c.SetProportional(true);
    c.SetPictureOriginal(MakeBitmap(1000, 500).get());
    EXPECT_EQ(c.DisplayRect(), Rect(0, 126, 744, 498));
    // The rectangle grows by the picture's own 1000 x 500, half on each side: 0 - 500 = -500 and
    // 744 + 500 = 1244.
    c.SetZoomX(200);
    EXPECT_EQ(c.ZoomY(), 200);
    EXPECT_EQ(c.DisplayRect(), Rect(-500, -124, 1244, 748));
}

TEST(ImageColorizerCore, TransparencyIsPassedToTheDrawnGraphic)
{
    TImageColorizerCore c;
    c.SetPictureOriginal(MakeBitmap(4, 3).get());
    c.SetTransparent(true);
    EXPECT_TRUE(c.Picture().Graphic()->Transparent());
    EXPECT_FALSE(c.Opaque());
    c.SetTransparent(false);
    c.SetStretch(true);
    // Stretched without proportion the picture covers the client, so nothing behind it shows.
    // Keeping the proportions can leave margins, and the control is no longer opaque.
    EXPECT_TRUE(c.Opaque());
    c.SetProportional(true);
    EXPECT_FALSE(c.Opaque());
}

TEST(ImageColorizerCore, AutoSizeTakesThePictureSize)
{
    TImageColorizerCore c;
    // Set before the picture arrives, so the assignment itself has to resize the client from 105 x
    // 105.
    c.SetAutoSize(true);
    c.SetPictureOriginal(MakeBitmap(30, 20).get());
    EXPECT_EQ(c.ClientWidth(), 30);
    EXPECT_EQ(c.ClientHeight(), 20);
}

TEST(ImageColorizerCore, PointerAndProgressNotifications)
{
    TImageColorizerCore c;
    int entered = 0, left = 0, progress = 0;
    // Adds 1 when the sender is the control, so a wrong sender leaves the count at 0.
    c.OnMouseEnter = [&](TObject* sender) { entered += sender == &c; };
    c.OnMouseExit = [&](TObject* sender) { left += sender == &c; };
    c.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) { ++progress; };
    c.MouseEntered();
    EXPECT_TRUE(c.MouseInside());
    c.MouseLeft();
    EXPECT_FALSE(c.MouseInside());
    // A move without an enter marks the pointer as inside but raises no enter event: entered stays
    // 1.
    c.MouseMoved();
    EXPECT_TRUE(c.MouseInside());
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(left, 1);
    // Raised on the picture and received by the control's handler, which shows that the control
    // passes its picture's progress on.
    c.Picture().OnProgress(nullptr, psRunning, 50, true, TRect{}, "");
    EXPECT_EQ(progress, 1);
}

} // namespace

namespace {

// Random sequences of sources, outside writes into the drawn picture and setters: after every render the
// drawn picture is the pass applied to the source, whatever came before.
TEST(ImageColorizerCore, AnySequenceOfChangesRendersTheSourceAgain)
{
    // The fixed start value makes a failing step repeatable. The upper bits are used because the
    // low ones of such a generator repeat after short periods.
    unsigned seed = 7;
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % unsigned(n));
    };
    const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit};
    TImageColorizerCore c;
    c.SetPictureOriginal(MakeBitmap(5, 4).get());
    bool outsideWrite = false; // the drawn picture holds what a command wrote, until the next render
    uint32_t digest = 2166136261u;
    int compared = 0;
    for (int step = 0; step < 400; ++step) {
        // Runs from -350 to 349, past -255 and 255, and is drawn even when the operation ignores
        // it. Adding or removing a draw changes the sequence, and with it the count and digest
        // below.
        const int v = next(700) - 350;
        const int op = next(14);
        // Operation 1 writes from outside. Operations 12 and 13, zoom and transparency, do not
        // count as a render, so a pending write stays; the others render and clear the flag.
        outsideWrite = op == 1 || (outsideWrite && op >= 12);
        switch (op) {
        case 0: c.SetPictureOriginal(MakeBitmap(1 + next(20), 1 + next(20), formats[next(6)]).get()); break;
        case 1: c.Picture().Assign(MakeBitmap(1 + next(20), 1 + next(20), formats[next(6)]).get()); break;
        case 2: c.SetPicBrightness(v); break;
        case 3: c.SetPicContrast(v); break;
        case 4: c.SetPicLightness(v); break;
        case 5: c.SetPicDarkness(v); break;
        case 6: c.SetPicSaturation(v); break;
        case 7: c.SetPicSplitlight(next(12)); break;
        case 8: c.SetPicPosterize(next(40)); break;
        case 9: c.SetPicSolorize(next(300)); break;
        case 10: c.SetPicGrayScale(next(2) == 1); break;
        case 11: c.SetPicInvert(next(2) == 1); break;
        case 12: c.SetZoomX(10 + next(900)); break;
        case 13: c.SetTransparent(next(2) == 1); break;
        }
        // About a third of the steps also render outright, which clears a pending write without
        // any setter.
        if (next(3) == 0) {
            c.RenderEffects();
            outsideWrite = false;
        }
        const auto* source = dynamic_cast<const TBitmap*>(c.PictureOriginal().Graphic());
        const auto* drawn = dynamic_cast<const TBitmap*>(c.Picture().Graphic());
        ASSERT_TRUE(source && drawn);
        ASSERT_EQ(source->PixelFormat(), pf24bit);
        // Neither centred nor stretched: the drawn picture at the zoom, from the corner.
        EXPECT_EQ(c.DisplayRect(), Rect(0, 0, int(drawn->Width() * (c.ZoomX() / 100.0)),
                                        int(drawn->Height() * (c.ZoomY() / 100.0))))
            << "step " << step;
        // The picture still holds what was written from outside, possibly of another size and
        // format, so it cannot be held against a render. The rectangle above is checked even then.
        if (outsideWrite)
            continue;
        ASSERT_EQ(drawn->PixelFormat(), pf24bit) << "step " << step;
        ASSERT_EQ(drawn->Width(), source->Width()) << "step " << step;
        ASSERT_EQ(drawn->Height(), source->Height()) << "step " << step;
        // A control that never saw the earlier steps draws the same picture from the same source.
        const TToneSettings& t = c.ToneSettings();
        TImageColorizerCore fresh;
        fresh.SetPictureOriginal(source);
        fresh.SetPicBrightness(t.Brightness);
        fresh.SetPicContrast(t.Contrast);
        fresh.SetPicLightness(t.Lightness);
        fresh.SetPicDarkness(t.Darkness);
        fresh.SetPicSaturation(t.Saturation);
        fresh.SetPicSplitlight(t.Splitlight);
        if (t.Posterize > 0) // each of the two turns the other off
            fresh.SetPicPosterize(t.Posterize);
        else
            fresh.SetPicSolorize(t.Solorize);
        fresh.SetPicGrayScale(t.GrayScale);
        fresh.SetPicInvert(t.Invert);
        const auto* expected = dynamic_cast<const TBitmap*>(fresh.Picture().Graphic());
        ASSERT_TRUE(expected);
        ASSERT_TRUE(SamePixels(*expected, *drawn)) << "step " << step;
        // Covers width * 3 bytes a row, without padding. The product wraps at 32 bits, which is
        // well defined for unsigned values.
        for (int y = 0; y < drawn->Height(); ++y)
            for (int i = 0; i < drawn->Width() * 3; ++i)
                digest = (digest ^ drawn->ScanLine(y)[i]) * 16777619u;
        ++compared;
    }
    // The pixels of every step compared, FNV-1a over their rows: the tone formulas' own tests fix the
    // arithmetic, this fixes the sequence.
    EXPECT_EQ(compared, 379);
    // Of the 400 steps 21 were not compared, as an outside write was pending. A change to the
    // draws, the test pattern or the tone arithmetic moves this value.
    EXPECT_EQ(digest, 0x4A64AA03u);
    // The pass itself, on fixed values: grey of (10, 20, 30) is 18; inverted, each channel from 255.
    auto one = MakeBitmap(1, 1);
    one->SetPixel(0, 0, RGB(10, 20, 30));
    TImageColorizerCore fixed;
    fixed.SetPictureOriginal(one.get());
    fixed.SetPicGrayScale(true);
    const auto* drawn = dynamic_cast<const TBitmap*>(fixed.Picture().Graphic());
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->GetPixel(0, 0), RGB(18, 18, 18));
    // Tones combine, so grey has to go first; otherwise the inverted pixel would be a grey too.
    fixed.SetPicGrayScale(false);
    fixed.SetPicInvert(true);
    drawn = dynamic_cast<const TBitmap*>(fixed.Picture().Graphic());
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->GetPixel(0, 0), RGB(245, 235, 225));
}

} // namespace
