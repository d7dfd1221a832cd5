// TSGIGraphic: Silicon Graphics image files (sgi, rgb, rgba, bw), run-length or verbatim, 8 or 16 bits.
#pragma once

#include "Decoders.h"

#include "platform/graphics/Bitmap.h"

#include <cstdint>
#include <vector>

class TSGIGraphic : public TBitmap {
public:
    const char* ClassName() const override { return "TSGIGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TSGIGraphic>(); }

    void LoadFromStream(TStream& stream) override;

private:
    // Unpacks row y of channel c into FChannelRows[slot]; data missing from the file leaves zeros.
    // Returns the row's bytes (which may point straight into the file data).
    const uint8_t* ReadChannelRow(int y, int c, int slot);

    std::vector<uint8_t> FData; // the whole file, offsets relative to its start
    bool FRunLength = false;
    int FBytesPerChannel = 1;
    int FImageWidth = 0;
    int FImageHeight = 0;
    std::vector<uint32_t> FRowStart;
    std::vector<uint32_t> FRowLength;
    TSGIRLE FDecoder;
    std::vector<uint8_t> FChannelRows; // four rows of width bytes
};
