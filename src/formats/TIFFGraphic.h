// TTIFFGraphic: the first image of a TIFF file, in strips or tiles, uncompressed, LZW or PackBits; bilevel, grey,
// palette, RGB, RGB with alpha, CMYK and CIE L*a*b*. Also the colour conversions that the Photoshop
// reader shares.
#pragma once

#include "platform/graphics/Bitmap.h"

#include <cstdint>

class TTIFFGraphic : public TBitmap {
public:
    TTIFFGraphic();

    const char* ClassName() const override { return "TTIFFGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TTIFFGraphic>(); }

    // Errors raise Exception ("Invalid TIFF file.", "TIFF: Unknown compression scheme", "TIF LZW: invalid
    // opcode." and a few of our own for layouts that are not read); a file too short for its header,
    // directory or strip tables raises EReadError. Missing pixel data is not an error: those pixels are 0.
    void LoadFromStream(TStream& stream) override;
    // TIFF files are written by the TIFF writer, not by the graphic.
    void SaveToStream(TStream& stream) override;
};

// Colour conversions of one pixel into blue, green, red.
// CMYK with 8-bit inks: red = 255 - C - K + C*K/255 (rounded), and so on, clamped.
void CMYK8ToBGR(int c, int m, int y, int k, uint8_t* bgr);
// CMYK with 16-bit inks: red = 255 - ((C + K - C*K/65535) >> 8), and so on, clamped.
void CMYK16ToBGR(int c, int m, int y, int k, uint8_t* bgr);
// CIE L*a*b* with an 8-bit L (0..255 for 0..100) and signed 8-bit a and b.
void LabToBGR(uint8_t l, int8_t a, int8_t b, uint8_t* bgr);
