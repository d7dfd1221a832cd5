// TPCDGraphic: Kodak Photo-CD image packs (pcd), read at one of the three uncompressed resolutions.
#pragma once

#include "platform/graphics/Bitmap.h"

class TPCDGraphic : public TBitmap {
public:
    TPCDGraphic() = default;

    const char* ClassName() const override { return "TPCDGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TPCDGraphic>(); }

    // Reads the pack that starts at the stream's position into a pf24bit bitmap.
    void LoadFromStream(TStream& stream) override;
    // There is no Photo-CD writer: nothing is written.
    void SaveToStream(TStream& stream) override;

    // 0: 192 x 128, 1: 384 x 256, 2: 768 x 512 (the default).
    int Resolution() const { return FResolution; }
    void SetResolution(int value) { FResolution = value; }

private:
    int64_t FBasePosition = 0;
    int FResolution = 2;
};
