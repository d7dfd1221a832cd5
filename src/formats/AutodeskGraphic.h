// TAutodeskGraphic: the old-style Autodesk Animator picture and cel files (pic, cel).
#pragma once

#include "platform/graphics/Bitmap.h"

class TAutodeskGraphic : public TBitmap {
public:
    const char* ClassName() const override { return "TAutodeskGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TAutodeskGraphic>(); }

    void LoadFromStream(TStream& stream) override;
};
