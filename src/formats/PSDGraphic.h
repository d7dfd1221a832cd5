// TPSDGraphic: the merged picture of Photoshop files (psd, pdd), read only; layers are passed over.
#pragma once

#include "platform/graphics/Bitmap.h"

#include <array>

class TPSDGraphic : public TBitmap {
public:
    TPSDGraphic() = default;

    const char* ClassName() const override { return "TPSDGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TPSDGraphic>(); }

    // There is no Photoshop writer; saving gives the bitmap's own form, as for the other readers
    // without one.
    void LoadFromStream(TStream& stream) override;

    // The colour table of indexed files: 256 red values, then 256 green, then 256 blue.
    const std::array<uint8_t, 768>& ColorTable() const { return FColorTable; }

private:
    std::array<uint8_t, 768> FColorTable{};
};
