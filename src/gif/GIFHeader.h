// The screen descriptor that opens a GIF stream, with its global colour table, and the trailer that ends it.
#pragma once

#include "GIFColorMap.h"
#include "GIFItem.h"

#include <cstdint>

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* image);
    void Clear();
    // Recomputes the packed fields of the screen descriptor from the tables of the document.
    void Prepare();
    void SaveToStream(TStream& stream) override;
    void LoadFromSource(TGIFSource& source) override;

    uint16_t ScreenWidth = 0;
    uint16_t ScreenHeight = 0;
    uint8_t PackedFields = 0;
    uint8_t BackgroundColorIndex = 0;
    uint8_t AspectRatio = 0;
    char Signature[3] = {'G', 'I', 'F'};
    char Version[3] = {'8', '7', 'a'};
    TGIFGlobalColorMap& ColorMap() { return FColorMap; }
    const TGIFGlobalColorMap& ColorMap() const { return FColorMap; }
    int ColorResolution() const;
    int BitsPerPixel() const { return FColorMap.BitsPerPixel(); }

private:
    TGIFGlobalColorMap FColorMap;
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(TStream& stream) override;
    void LoadFromSource(TGIFSource& source) override;
};
