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
    // The header and text pixels are read through a 4096-byte buffer; raw pixel rows go straight from
    // the stream into the bitmap. Reading at the end raises "PPM: Stream read error.".
    uint8_t ReadByte();
    void ReadRaw(uint8_t* dest, size_t count);
    // Bytes left: those buffered and those still in the stream.
    uint64_t Remaining() const;
    void NeedBytes(uint64_t count) const;
    // Skips to the next digit (dropping "#" comments) and gathers the number.
    uint32_t ReadNumber();
    // Skips to the next digit and takes that one character (plain bitmaps need no blank between pixels).
    uint32_t ReadDigit();
    void SkipToDigit();

    struct THeader {
        uint32_t Width = 0;
        uint32_t Height = 0;
        uint32_t Maximum = 1; // the largest sample; bitmaps have none
    };
    // Width, height and, for grey maps and pixmaps, the maximum: refused when the picture has no rows
    // or columns or is over the budget at bitsPerPixel.
    THeader ReadHeader(bool withMaximum, int bitsPerPixel);
    // Makes the bitmap for the header with the palette of its format; false when it has no pixels.
    bool MakeImage(const THeader& header, TPixelFormat format);

    void ReadPlainBitmap();
    void ReadPlainGrey(int samples);
    void ReadRawBitmap();
    void ReadRawGrey(int samples);

    TStream* FStream = nullptr;
    std::vector<uint8_t> FBuffer;
    size_t FBufferPos = 0;
    size_t FBufferLen = 0;
    uint64_t FStreamLeft = 0;
};
