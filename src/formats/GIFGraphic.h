// TGIFGraphic: the still reader for GIF files, an 8-bit bitmap of the file's first image.
#pragma once

#include "platform/graphics/Bitmap.h"

class TGIFGraphic : public TBitmap {
public:
    const char* ClassName() const override { return "TGIFGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TGIFGraphic>(); }

    // The first image of the GIF data at the stream's position: its colour indexes and the colour table in
    // force for it, without transparency or animation.
    void LoadFromStream(TStream& stream) override;
};
