// TPCXGraphic: ZSoft PCX pictures (pcx, pcc, scr), read only.
#pragma once

#include "platform/graphics/Bitmap.h"

class TPCXGraphic : public TBitmap {
public:
    TPCXGraphic() = default;

    const char* ClassName() const override { return "TPCXGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TPCXGraphic>(); }

    // Reads the picture from the stream's position to its end.
    void LoadFromStream(TStream& stream) override;
    // There is no PCX writer: nothing is written.
    void SaveToStream(TStream& stream) override;
};
