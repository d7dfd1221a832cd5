// A vector source (a metafile) stays beside its pixels so that the display can draw it at any size, as
// long as the drawn picture is its plain render.
#include "display/ImageColorizerCore.h"
#include "platform/graphics/Canvas.h"

#include <gtest/gtest.h>

namespace {

// A picture that draws itself at any size: its left half blue, its right half red.
class TTwoHalves : public TGraphic {
public:
    const char* ClassName() const override { return "TTwoHalves"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TTwoHalves>(); }
    int Width() const override { return 8; }
    int Height() const override { return 4; }
    bool Empty() const override { return false; }
    bool DrawsAtAnySize() const override { return true; }
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    void Assign(const TGraphic& source) override
    {
        if (!dynamic_cast<const TTwoHalves*>(&source))
            TGraphic::Assign(source);
    }
    void Draw(TCanvas& canvas, const TRect& rect) const override
    {
        canvas.Brush.Color = clBlue;
        canvas.FillRect(Rect(rect.Left, rect.Top, rect.Left + rect.Width() / 2, rect.Bottom));
        canvas.Brush.Color = clRed;
        canvas.FillRect(Rect(rect.Left + rect.Width() / 2, rect.Top, rect.Right, rect.Bottom));
    }
};

} // namespace

TEST(VectorSource, KeptWhileTheDrawnPictureIsItsRender)
{
    TImageColorizerCore c;
    TTwoHalves vector;
    c.SetPictureOriginal(&vector);
    // The pixels are there as for any other picture...
    auto* drawn = dynamic_cast<TBitmap*>(c.Picture().Graphic());
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->GetPixel(0, 0), clBlue);
    EXPECT_EQ(drawn->GetPixel(7, 3), clRed);
    // ... and the vector beside them.
    ASSERT_NE(c.VectorPicture(), nullptr);
    EXPECT_STREQ(c.VectorPicture()->ClassName(), "TTwoHalves");
    // Tones still draw from the vector (the display applies them at the size shown).
    c.SetPicInvert(true);
    EXPECT_NE(c.VectorPicture(), nullptr);
    // A structural filter works on the source's pixels: the display shows those.
    c.SetPicEmboss(true);
    EXPECT_EQ(c.VectorPicture(), nullptr);
    c.SetPicEmboss(false);
    EXPECT_NE(c.VectorPicture(), nullptr);
    // A command that writes into the drawn picture (a turn) makes the pixels what is shown, until the
    // next render.
    drawn = dynamic_cast<TBitmap*>(c.Picture().Graphic());
    drawn->SetPixel(0, 0, clLime);
    drawn->Modified();
    EXPECT_EQ(c.VectorPicture(), nullptr);
    c.RenderEffects();
    EXPECT_NE(c.VectorPicture(), nullptr);
    // Another source drops it.
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(2, 2);
    c.SetPictureOriginal(&bitmap);
    EXPECT_EQ(c.VectorPicture(), nullptr);
}
