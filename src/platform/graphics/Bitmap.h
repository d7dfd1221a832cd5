// TBitmap: a device-independent bitmap with an exact pixel format, a palette and top-down rows.
#pragma once

#include "Graphic.h"
#include "PixelBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TBitmapHandleType { bmDIB, bmDDB };
enum TTransparentMode { tmAuto, tmFixed };

// Bits per pixel of a format; pfDevice behaves as pf32bit.
int BitsPerPixelOf(TPixelFormat format);
const char* PixelFormatName(TPixelFormat format);
bool IsIndexedFormat(TPixelFormat format);

// The palette of pf8bit pictures converted from direct colour: 3-3-2 RGB, index = R(3 bits) G(3) B(2),
// each level spread evenly over 0..255 (red and green 0, 36, 73, ... 255; blue 0, 85, 170, 255).
// Index 0 is black and 255 white. Direct colour maps to it level by level, rounding to the nearest level.
const std::vector<TPaletteEntry>& FixedPalette256();
// The 16 colours of pf4bit pictures converted from direct colour: the classic default palette
// (black, maroon, green, olive, navy, purple, teal, grey, silver, red, lime, yellow, blue, fuchsia, aqua,
// white). Direct colour maps to the nearest of them.
const std::vector<TPaletteEntry>& DefaultPalette16();
// Black and white, for pf1bit.
const std::vector<TPaletteEntry>& MonochromePalette();
// Index of the palette entry nearest to (r, g, b) in squared RGB distance; the first of equals wins.
int NearestPaletteIndex(const std::vector<TPaletteEntry>& palette, int r, int g, int b);

class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;

    const char* ClassName() const override { return "TBitmap"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TBitmap>(); }

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    // Resizing keeps the pixels of the common area; new pixels are white (all bytes 0xFF).
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    void SetSize(int width, int height);
    // A new image of this size in the current pixel format for a decoder that writes every row: the old
    // pixels are dropped and nothing is cleared first (the bytes start as zeros, not white). With
    // whitePadding the bytes after each row's pixels are 0xFF, as a resized bitmap has them, so that files
    // written from it do not depend on how it was made.
    void NewImage(int width, int height, bool whitePadding = false);
    bool Empty() const override { return FWidth == 0 || FHeight == 0; }

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Converts the pixels to the new format (see the palette functions above for the reductions).
    void SetPixelFormat(TPixelFormat value);
    int BitsPerPixel() const { return BitsPerPixelOf(FPixelFormat); }
    int BytesPerScanLine() const { return FStride; }

    // Row y, 0 at the top, in the layout of the pixel format, padded to 4 bytes.
    // Raises EInvalidGraphicOperation when y is outside the picture.
    uint8_t* ScanLine(int y);
    const uint8_t* ScanLine(int y) const;
    // The whole pixel buffer, Height() rows of BytesPerScanLine() bytes. Copies of a bitmap share their
    // pixels until one is written to: the writable forms make the bytes this bitmap's own first.
    uint8_t* Bits() { return FBits.data(); }
    const uint8_t* Bits() const { return FBits.data(); }

    std::vector<TPaletteEntry> Palette() const override { return FPalette; }
    const std::vector<TPaletteEntry>& PaletteEntries() const { return FPalette; }
    // Sets the palette from a logical palette of at most 256 entries; the pixels keep their indexes.
    void SetPalette(std::vector<TPaletteEntry> entries);
    int PaletteSize() const { return static_cast<int>(FPalette.size()); }
    TPaletteEntry GetPaletteEntry(int index) const;
    void SetPaletteEntry(int index, TPaletteEntry entry);

    // Nonzero while the bitmap holds an image. Setting 0 releases the image: the size becomes 0 x 0.
    uintptr_t Handle() const;
    void SetHandle(uintptr_t value);
    TBitmapHandleType HandleType() const { return FHandleType; }
    void SetHandleType(TBitmapHandleType value) { FHandleType = value; }

    // The colour left out when the bitmap is drawn transparently: the bottom-left pixel unless fixed.
    TColor TransparentColor() const;
    void SetTransparentColor(TColor value);
    TTransparentMode TransparentMode() const { return FTransparentMode; }
    void SetTransparentMode(TTransparentMode value);

    TCanvas& Canvas();

    // The colour of one pixel, and setting one (indexed formats take the nearest palette entry).
    // Meant for tests and single pixels; pixel loops work on ScanLine.
    TColor GetPixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);

    // Reads and writes the BMP format.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    void Assign(const TGraphic& source) override;
    void AssignTo(TGraphic& dest) const override;
    void Draw(TCanvas& canvas, const TRect& rect) const override;

    // Tells the owner that the pixels were changed through ScanLine.
    void Modified() { Changed(); }
    // Exchanges the images (size, pixel format, pixels, palette) of the two bitmaps without copying
    // them; each keeps its own transparency settings. Both tell their owners.
    void SwapImage(TBitmap& other);

    // Decodes row y into B,G,R,A bytes, whatever the pixel format (A is the stored byte for 32-bit
    // formats and 255 for the others).
    void DecodeRowBGRA(int y, uint8_t* out) const;

protected:
    void Changed() override;

private:
    void Reallocate(int width, int height, bool keepPixels, bool white = true);
    void AssignBitmap(const TBitmap& source);

    int FWidth = 0;
    int FHeight = 0;
    int FStride = 0;
    TPixelFormat FPixelFormat = pfDevice;
    TBitmapHandleType FHandleType = bmDIB;
    TPixelBuffer FBits; // shared with copies until written
    std::vector<TPaletteEntry> FPalette;
    TColor FTransparentColor = clDefault;
    TTransparentMode FTransparentMode = tmAuto;
    std::unique_ptr<TCanvas> FCanvas;
};
