// One frame of a GIF document: its descriptor, local colour table, extensions and pixel indices, drawn
// through cached bitmaps.
#pragma once

#include "GIFColorMap.h"
#include "GIFExtensions.h"
#include "GIFItem.h"
#include "GIFLists.h"

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Graphic.h"
#include "platform/graphics/Picture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A frame's sides are 16-bit numbers.
inline constexpr const char* kGIFTooLarge = "Image too large for GIF (at most 65535 x 65535 pixels)";

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* image);
    ~TGIFSubImage() override;

    void Clear();
    bool Empty() const;
    TGIFVersion RequiredVersion() const override;
    void SaveToStream(TStream& stream) override;
    void LoadFromSource(TGIFSource& source) override;

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int value);
    void SetTop(int value);
    void SetWidth(int value);
    void SetHeight(int value);
    // Changing the size reallocates the pixels (zero-filled) and drops the caches.
    void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
    bool Interlaced() const { return (FPackedFields & 0x40) != 0; }
    void SetInterlaced(bool value);
    uint8_t PackedFields() const { return FPackedFields; }

    TGIFLocalColorMap& ColorMap() { return FColorMap; }
    TGIFColorMap& EffectiveColorTable();
    TGIFExtensionList& Extensions() { return FExtensions; }
    int BitsPerPixel();
    int ColorResolution() { return BitsPerPixel() - 1; }

    // The pixel buffer: Width x Height indices, top row first.
    uint8_t* Data() { return FData.empty() ? nullptr : FData.data(); }
    const uint8_t* Data() const { return FData.empty() ? nullptr : FData.data(); }
    size_t DataSize() const { return FData.size(); }
    uint8_t* ScanLine(int row);
    uint8_t Pixels(int x, int y);
    void SetPixels(int x, int y, uint8_t value);

    bool Transparent() const { return FTransparent; }
    void SetTransparentFlag(bool value) { FTransparent = value; }
    TGIFGraphicControlExtension* ControlBlock() const { return FGCE; }
    void SetControlBlock(TGIFGraphicControlExtension* gce) { FGCE = gce; }
    // A graphic control extension for the frame, created (and linked) when there is none.
    TGIFGraphicControlExtension& EnsureControlBlock();

    // Drawing (the bitmap, mask and palette are caches built on first use).
    TBitmap* Bitmap();
    void SetBitmap(std::unique_ptr<TBitmap> bitmap);
    bool HasBitmap() const { return FBitmap != nullptr; }
    TBitmap* Mask();
    std::vector<TPaletteEntry> Palette();
    void SetPalette(const std::vector<TPaletteEntry>& palette);
    void FreeBitmap();
    void FreeMask();
    void FreePalette();
    void Draw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile);
    void StretchDraw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile);

    // Takes the size and colour table of a frame whose indices come from rows when it is saved, each
    // row asked for once, in file order: the frame holds no pixels meanwhile.
    void SetStreamedPixels(int width, int height, const std::vector<TPaletteEntry>& table, TGIFRowSource rows);
    // Builds the frame from a frame, a bitmap, any graphic or a picture; nullptr clears.
    void Assign(const TGIFSubImage* source);
    void Assign(const TGraphic* source);
    void Assign(const TPicture* source);
    void AssignTo(TGraphic& dest);
    // Marks the pixels of the mask (non-zero = transparent) with a new transparent colour.
    void AddMask(const std::vector<uint8_t>& mask);

    // Progress reported through the document.
    void Progress(TProgressStage stage, int percent, bool redraw, const std::string& message);
    void ReportWarning(int severity, const std::string& message) override;

private:
    friend class TGIFLocalColorMap;
    void NeedData();
    void ReadDescriptor(TGIFSource& source);
    // What a new pixel buffer holds before the image data: the transparent index, or 0.
    uint8_t FillIndex() const;
    void AssignBitmap(TBitmap& source);
    void ImportPixels(TBitmap& bitmap);
    std::unique_ptr<TBitmap> BuildBitmap(bool dithered);
    std::unique_ptr<TBitmap> BuildPlainBitmap(std::vector<uint8_t>* mask);
    std::unique_ptr<TBitmap> BuildDitheredBitmap(std::vector<uint8_t>* mask);
    void StoreMask(const std::vector<uint8_t>& rows, int rowBytes);
    void CheckScreen();
    void DropCaches();

    uint8_t FSeparator = 0x2C;
    uint16_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    uint8_t FPackedFields = 0;
    TGIFLocalColorMap FColorMap;
    TGIFExtensionList FExtensions;
    std::vector<uint8_t> FData;
    TGIFRowSource FRowSource; // the pixels of a streamed frame, which has no FData
    bool FTransparent = false;
    TGIFGraphicControlExtension* FGCE = nullptr;
    std::unique_ptr<TBitmap> FBitmap;
    std::unique_ptr<TBitmap> FMask;
    bool FNeedMask = true;
    std::vector<TPaletteEntry> FPalette;
    bool FHasPalette = false;
};
