// TIcon: Windows icon files. The largest and deepest image of the file is kept, with its transparency.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Graphic.h"

#include <cstdint>
#include <memory>

class TIcon : public TGraphic {
public:
    TIcon();
    ~TIcon() override;

    const char* ClassName() const override { return "TIcon"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TIcon>(); }

    int Width() const override { return FImage.Width(); }
    int Height() const override { return FImage.Height(); }
    bool Empty() const override { return FImage.Empty(); }

    // Reads an icon (or cursor) file: of the images in its directory, the one with the most pixels and,
    // among those, the most bits per pixel. Raises EInvalidGraphic on bad data.
    void LoadFromStream(TStream& stream) override;
    // Writes a one-image icon file, 32 bits per pixel with its mask.
    void SaveToStream(TStream& stream) override;

    void Assign(const TGraphic& source) override;
    // Gives a pf24bit bitmap; transparent parts are white, partly transparent ones blended onto white.
    void AssignTo(TGraphic& dest) const override;
    // Draws only the opaque parts, blending the partly transparent ones with what is below.
    void Draw(TCanvas& canvas, const TRect& rect) const override;

    // The image as B,G,R,A rows (pf32bit): A is 255 where the icon is opaque and 0 where its mask is set.
    const TBitmap& Image() const { return FImage; }
    // Bits per pixel of the image chosen in the file.
    int BitCount() const { return FBitCount; }

    // Decoder for images stored as PNG data inside the icon file. The PNG reader installs it at start
    // (until then such icons raise EInvalidGraphic). It fills bitmap as pf32bit with the alpha channel in
    // the fourth byte, or as pf24bit when the image is opaque, and raises on bad data.
    using TPngDecoder = void (*)(const uint8_t* data, size_t size, TBitmap& bitmap);
    static TPngDecoder PngDecoder;

private:
    TBitmap FImage;
    int FBitCount = 0;
};
