// The colour tables of a GIF document: the global one of the header and the local one of a frame.
#pragma once

#include "GIFItem.h"

#include "platform/graphics/Graphic.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TGIFSubImage;
class TGIFHeader;

struct TGIFColor {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    bool operator==(const TGIFColor&) const = default;
};

// Bits per pixel of a table of count colours: 0 for none, else the smallest b >= 1 with 2^b >= count.
int BitsForColors(int count);

class TGIFColorMap : public TObject {
public:
    TGIFColorMap() = default;
    TGIFColorMap(const TGIFColorMap&) = delete;
    TGIFColorMap& operator=(const TGIFColorMap&) = delete;

    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }
    int BitsPerPixel() const { return BitsForColors(FCount); }
    bool SortedByUse() const { return FSorted; }
    void SetSortedByUse(bool value) { FSorted = value; }
    const TGIFColor* Data() const { return FColors.data(); }
    TGIFColor Entry(int index) const { return FColors[size_t(index)]; }

    // The colour at index as 0x00BBGGRR; out of range warns and uses entry 0 ("Color table is empty"
    // when there is none).
    TColor Colors(int index);
    void SetColors(int index, TColor color);
    int Add(TColor color);
    int AddUnique(TColor color);
    int IndexOf(TColor color) const;
    void Delete(int index);
    void Clear();
    void ImportPalette(const std::vector<TPaletteEntry>& palette);
    // Entries of four bytes: blue, green, red, reserved.
    void ImportColorTable(const uint8_t* table, int count);
    // A logical palette with flags 4 (no-collapse); empty for an empty table.
    std::vector<TPaletteEntry> ExportPalette() const;
    void Assign(const TGIFColorMap& source);
    void LoadFromSource(TGIFSource& source, int count);
    // The entries, padded with black up to 2^BitsPerPixel.
    void SaveToStream(TStream& stream) const;

    virtual void ReportWarning(int severity, const std::string& message);
    virtual void CountUse(std::array<std::pair<int, int>, 256>& histogram);
    virtual void RemapPixels(const std::array<int, 256>& map);
    // Orders the table by decreasing use and drops unused entries; gives whether anything was done.
    virtual bool SortByUse();
    virtual void Changed() {}

protected:
    // The frames whose pixels index this table.
    virtual std::vector<TGIFSubImage*> Users() = 0;
    void Grow(int count);

    std::array<TGIFColor, 256> FColors{};
    int FCount = 0;
    int FCapacity = 0;
    bool FSorted = false;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* header) : FHeader(header) {}
    void ReportWarning(int severity, const std::string& message) override;
    bool SortByUse() override;
    void Changed() override;

protected:
    std::vector<TGIFSubImage*> Users() override;

private:
    TGIFHeader* FHeader;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* subImage) : FSubImage(subImage) {}
    void ReportWarning(int severity, const std::string& message) override;
    void Changed() override;

protected:
    std::vector<TGIFSubImage*> Users() override;

private:
    TGIFSubImage* FSubImage;
};
