// TRLAGraphic: Wavefront RLA pictures (rla, rpf), run-length RGB with an optional matte.
#pragma once

#include "platform/graphics/Bitmap.h"

class TRLAGraphic : public TBitmap {
public:
    const char* ClassName() const override { return "TRLAGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TRLAGraphic>(); }

    void LoadFromStream(TStream& stream) override;
};
