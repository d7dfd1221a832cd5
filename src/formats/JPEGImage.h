// TJPEGImage: JPEG pictures, decoded and encoded by the system's libjpeg.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Graphic.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Raised for every libjpeg error, with libjpeg's own message.
class EJPEG : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;

    const char* ClassName() const override { return "TJPEGImage"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TJPEGImage>(); }

    int Width() const override { return FBitmap.Width(); }
    int Height() const override { return FBitmap.Height(); }
    bool Empty() const override { return FBitmap.Empty(); }

    // Decodes the whole file: colour pictures become pf24bit, grey ones pf8bit with a grey palette.
    void LoadFromStream(TStream& stream) override;
    // Writes the file as loaded while nothing changed; otherwise compresses the pixels with
    // CompressionQuality and Grayscale straight into the stream.
    void SaveToStream(TStream& stream) override;

    void Assign(const TGraphic& source) override;
    void AssignTo(TGraphic& dest) const override;
    void Draw(TCanvas& canvas, const TRect& rect) const override;

    // 1..100, used when the pixels are compressed.
    int CompressionQuality() const { return FCompressionQuality; }
    void SetCompressionQuality(int value);
    // Saves grey levels only.
    bool Grayscale() const { return FGrayscale; }
    void SetGrayscale(bool value);

    // The decoded pixels.
    const TBitmap& Bitmap() const { return FBitmap; }
    // The pixel format the picture decodes to (pf24bit or pf8bit).
    TPixelFormat PixelFormat() const { return FBitmap.PixelFormat(); }

    // Compresses a bitmap into the stream, in blocks as libjpeg gives them; rows of formats other than
    // pf24bit (and grey pf8bit) are converted one at a time.
    static void CompressToStream(const TBitmap& bitmap, int quality, bool grayscale, TStream& stream);
    // The same, into memory.
    static std::vector<uint8_t> Compress(const TBitmap& bitmap, int quality, bool grayscale);
    // Decodes JPEG data into bitmap.
    static void Decompress(const uint8_t* data, size_t size, TBitmap& bitmap);
    // Decodes JPEG data reduced in the DCT by the strongest of 1/8, 1/4 and 1/2 whose result is still at
    // least wanted(full width, full height) in both directions (in full when none is), for pictures
    // shown small. width and height receive the picture's full size.
    struct TWantedSize {
        int Width;
        int Height;
    };
    static void DecompressScaled(const uint8_t* data, size_t size,
                                 const std::function<TWantedSize(int width, int height)>& wanted, TBitmap& bitmap,
                                 int& width, int& height);

private:
    TBitmap FBitmap;
    std::vector<uint8_t> FData; // the file as loaded, while it still matches the pixels
    int FCompressionQuality = 90;
    bool FGrayscale = false;
};

// True when the reader registered for fileName's extension is this class (which can decode reduced).
bool IsJpegFile(const std::string& fileName);
