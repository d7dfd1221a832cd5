// TPPMGraphic: portable bitmaps, grey maps and pixmaps (ppm, pgm, pbm), text and raw forms.
#pragma once

#include "platform/graphics/Bitmap.h"

#include <cstdint>
#include <vector>

class TPPMGraphic : public TBitmap {
public:
    const char* ClassName() const override { return "TPPMGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TPPMGraphic>(); }

    void LoadFromStream(TStream& stream) override;

private:
    // The file's bytes and the read position in them. Reading at the end raises "PPM: Stream read error.".
    uint8_t ReadByte();
    bool AtEnd() const { return FPosition >= FData.size(); }
    // Skips to the next digit (dropping "#" comments) and gathers the number.
    uint32_t ReadNumber();
    // Skips to the next digit and takes that one character (plain bitmaps need no blank between pixels).
    uint32_t ReadDigit();
    void SkipToDigit();
    void NeedBytes(uint64_t count) const;

    void ReadPlainBitmap();
    void ReadPlainGrey(int samples);
    void ReadRawBitmap();
    void ReadRawGrey(int samples);

    std::vector<uint8_t> FData;
    size_t FPosition = 0;
};
