// TPNGObject: a PNG picture kept as its list of chunks, read, drawn with its transparency, converted to
// a bitmap and written back.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/Exceptions.h"
#include "platform/graphics/Graphic.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---- errors

#define PIXALTO_PNG_EXCEPTION(Name, Text)                                  \
    class Name : public Exception {                                        \
    public:                                                                \
        Name() : Exception(Text) {}                                        \
        explicit Name(std::string message) : Exception(std::move(message)) {} \
    }

PIXALTO_PNG_EXCEPTION(EPNGInvalidFileHeader,
                      "The file being readed is not a valid \"Portable Network Graphics\" image because it contains "
                      "an invalid header. This file may be corruped, try obtaining it again.");
PIXALTO_PNG_EXCEPTION(EPngUnexpectedEnd, "This \"Portable Network Graphics\" image is invalid because the decoder "
                                         "found an unexpected end of the file.");
PIXALTO_PNG_EXCEPTION(EPNGIHDRNotFirst, "This \"Portable Network Graphics\" image is not supported or it might be "
                                        "invalid.\r\n(IHDR chunk is not the first)");
PIXALTO_PNG_EXCEPTION(EPNGUnknownCriticalChunk, "This \"Portable Network Graphics\" image contains an unknown "
                                                "critical part which could not be decoded.");
PIXALTO_PNG_EXCEPTION(EPNGNoImageData, "This \"Portable Network Graphics\" image contains no data.");
PIXALTO_PNG_EXCEPTION(EPngInvalidCRC, "This \"Portable Network Graphics\" image is not valid because it contains "
                                      "invalid pieces of data (crc error)");
PIXALTO_PNG_EXCEPTION(EPngInvalidIHDR, "The \"Portable Network Graphics\" image could not be loaded because one of "
                                       "its main piece of data (ihdr) might be corrupted");
PIXALTO_PNG_EXCEPTION(EPNGSizeExceeds, "This \"Portable Network Graphics\" image is not supported because either "
                                       "it's width or height exceeds the maximum size, which is 65535 pixels length.");
PIXALTO_PNG_EXCEPTION(EPNGUnknownCompression, "This \"Portable Network Graphics\" image is encoded with an unknown "
                                              "compression scheme which could not be decoded.");
PIXALTO_PNG_EXCEPTION(EPNGUnknownInterlace, "This \"Portable Network Graphics\" image uses an unknown interlace "
                                            "scheme which could not be decoded.");
PIXALTO_PNG_EXCEPTION(EPNGInvalidPalette, "The \"Portable Network Graphics\" image contains an invalid palette.");
PIXALTO_PNG_EXCEPTION(EPNGMissingMultipleIDAT, "This \"Portable Network Graphics\" image is invalid because it has "
                                               "missing image parts.");
PIXALTO_PNG_EXCEPTION(EPNGOutMemory, "Some operation could not be performed because the system is out of resources. "
                                     "Close some windows and try again.");
PIXALTO_PNG_EXCEPTION(EPNGHeaderNotPresent,
                      "This operation is not valid because the current image contains no valid header.");
PIXALTO_PNG_EXCEPTION(EPNGInvalidNewSize, "The new size provided for image resizing is invalid.");

// Assigning chunks of different kinds, or asking for a palette entry that does not exist.
class EPngError : public Exception {
public:
    using Exception::Exception;
};
extern const char* const kPngIncompatibleChunks; // "The chunks must be compatible to be assigned."
extern const char* const kPngNoSuchPaletteEntry; // "There is no such palette entry."

// The text zlib codes are described with in EPNGZLIBError ("data error (-3)").
std::string PngZlibErrorText(int code);

class EPNGZLIBError : public Exception {
public:
    // "Could not decompress the image ...\r\n Description: " and the code's text.
    explicit EPNGZLIBError(int zlibCode);
};

// Raised by the bounded reader of the PNG code when a file ends inside a chunk: the unexpected-end
// error with its own text, whatever the reader's detail says.
class EPngTruncated : public EPngUnexpectedEnd {
public:
    explicit EPngTruncated(const std::string&) {}
};
using TPNGReader = TByteReader<EPngTruncated>;

// ---- CRC-32 of PNG chunks (initial value all ones, final complement)

// Continues a running CRC register (start with 0xFFFFFFFF, complement at the end).
uint32_t PngUpdateCrc(uint32_t crc, const uint8_t* data, size_t size);
// The CRC stored after a chunk: over the 4 bytes of the name, then the data.
uint32_t PngChunkCrc(const char* name, const uint8_t* data, size_t size);

// ---- the object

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
