// TPNGObject: a PNG picture kept as its list of chunks, read, drawn with its transparency, converted to
// a bitmap and written back.
#pragma once

#include "PngCrc.h"
#include "PngErrors.h"

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Graphic.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How the image shows what lies under it.
enum class TPNGTransparencyMode { None, SingleColor, Partial };

// The row filters the writer may try, as bits of the filter set.
enum TPNGFilter : uint8_t { pngfNone = 1, pngfSub = 2, pngfUp = 4, pngfAverage = 8, pngfPaeth = 16 };

class TChunk;
class TChunkIHDR;
class TPNGObject;

// A growable array of chunk pointers with an owner; an index outside the count yields nothing.
class TPNGPointerList {
public:
    explicit TPNGPointerList(TPNGObject* owner) : FOwner(owner) {}
    virtual ~TPNGPointerList() = default;
    TPNGPointerList(const TPNGPointerList&) = delete;
    TPNGPointerList& operator=(const TPNGPointerList&) = delete;

    TPNGObject* Owner() const { return FOwner; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TChunk* Item(int index) const;
    // Replaces the pointer at index (the list does not free the old one); outside the count, nothing.
    void SetItem(int index, TChunk* value);

protected:
    TPNGObject* FOwner;
    std::vector<TChunk*> FItems;
};

// The chunks of an image, in file order; the list owns them.
class TPNGList : public TPNGPointerList {
public:
    using TPNGPointerList::TPNGPointerList;
    ~TPNGList() override;

    TChunk* Add(std::unique_ptr<TChunk> chunk);
    // Frees every chunk.
    void Clear();
    // Removes and frees one chunk.
    void Remove(TChunk* chunk);
    // The first chunk of class T, or nullptr.
    template <class T>
    T* ItemFromClass() const
    {
        for (TChunk* c : FItems)
            if (auto* t = dynamic_cast<T*>(c))
                return t;
        return nullptr;
    }
};

class TPNGObject : public TGraphic {
public:
    TPNGObject();
    ~TPNGObject() override;

    const char* ClassName() const override { return "TPNGObject"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TPNGObject>(); }

    int Width() const override;
    int Height() const override;
    // Resizing rebuilds the image storage (its pixels are lost); below 1 raises EPNGInvalidNewSize.
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    bool Empty() const override { return FChunkList.Count() == 0; }
    std::vector<TPaletteEntry> Palette() const override;
    bool Transparent() const override { return TransparencyMode() != TPNGTransparencyMode::None; }

    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    // From another PNG object: a copy; from a bitmap: a new image built from it; other graphics go to
    // the platform's default.
    void Assign(const TGraphic& source) override;
    // Clears the object.
    void AssignNothing() { Clear(); }
    // To another PNG object: a copy; to a bitmap: the converted picture.
    void AssignTo(TGraphic& dest) const override;
    void Draw(TCanvas& canvas, const TRect& rect) const override;

    // Frees every chunk and resets both gamma tables to identity.
    void Clear();

    // The clipboard holds pictures as bitmaps: the image drawn on a new bitmap of its size, and back,
    // an image built from a clipboard bitmap as Assign builds it, without transparency.
    std::unique_ptr<TBitmap> SaveToClipboardFormat() const;
    void LoadFromClipboardFormat(const TBitmap& bitmap);

    // ---- the model
    TPNGList& Chunks() { return FChunkList; }
    const TPNGList& Chunks() const { return FChunkList; }
    // The header chunk: the first chunk when it is an IHDR; nullptr otherwise.
    TChunkIHDR* Header() const;
    // The header or EPNGHeaderNotPresent.
    TChunkIHDR& RequireHeader() const;

    TPNGTransparencyMode TransparencyMode() const;
    // The colour left out in the single-colour mode; clNone when there is none.
    TColor TransparentColor() const;

    // The colour of one pixel of the stored image (tests and completeness; pixel loops use the rows).
    TColor Pixel(int x, int y) const;
    // A palette entry of an indexed image; EPngError past the PLTE entry count.
    TPaletteEntry PaletteEntry(int index) const;

    // ---- writing settings
    uint8_t Filters() const { return FFilters; }
    void SetFilters(uint8_t value) { FFilters = value; }
    int CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(int value);
    int MaxIdatSize() const { return FMaxIdatSize; }
    // Values below 65535 are raised to 65535.
    void SetMaxIdatSize(int value) { FMaxIdatSize = value < 65535 ? 65535 : value; }
    int InterlaceMethod() const { return FInterlaceMethod; }
    void SetInterlaceMethod(int value) { FInterlaceMethod = value == 1 ? 1 : 0; }

    // ---- gamma: GammaTable()[v] is the corrected output for input v, InverseGamma() undoes it.
    const std::array<uint8_t, 256>& GammaTable() const { return FGammaTable; }
    const std::array<uint8_t, 256>& InverseGamma() const { return FInverseGamma; }
    bool GammaIsIdentity() const { return FGammaIdentity; }
    // Builds both tables from a gAMA value (gamma × 100000); 0 leaves them as they are.
    void SetGamma(uint32_t gamma);
    void ResetGamma();

    // Bytes of inflated text still allowed to the compressed text chunks of this image; a text that
    // would need more stays empty, so that a small file cannot make the reader allocate gigabytes.
    size_t& TextBudget() { return FTextBudget; }

private:
    // Sets the header's width or height and rebuilds the image storage.
    void Resize(uint32_t TChunkIHDR::*side, int value);
    void AssignFromPng(const TPNGObject& source);
    void AssignFromBitmap(const TBitmap& source);
    void AssignToBitmap(TBitmap& dest) const;
    void DrawPartial(TCanvas& canvas, const TRect& rect) const;

    std::array<uint8_t, 256> FInverseGamma{};
    uint8_t FFilters = pngfSub;
    int FCompressionLevel = 7;
    int FMaxIdatSize = 65535;
    int FInterlaceMethod = 0;
    TPNGList FChunkList;
    std::array<uint8_t, 256> FGammaTable{};
    bool FGammaIdentity = true;
    size_t FTextBudget = 0;
};

// The picture with its transparency kept as alpha: pf32bit B,G,R,A (A 0 where the single transparent
// colour is) when the picture is transparent, else pf24bit. Used where the alpha is composed later.
void PngToAlphaBitmap(const TPNGObject& png, TBitmap& bitmap);

// Lets the icon reader decode the PNG images that icon files may hold. Called when the formats are
// registered; an icon whose PNG image is damaged raises the icon reader's EInvalidGraphic.
void InstallPngIconDecoder();
