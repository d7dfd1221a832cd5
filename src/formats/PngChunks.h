// The chunk classes of TPNGObject: the generic chunk and the ones the picture understands.
#pragma once

#include "PngFormat.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TStream;

// A chunk as read from the file: its name and data bytes.
class TChunk {
public:
    // The name comes from GetName when that has 4 characters, else it stays blank; the data is empty.
    explicit TChunk(TPNGObject* owner);
    virtual ~TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    // The class's chunk name: its class name without "TChunk" ("IHDR"); empty for the generic chunk.
    virtual const char* GetName() const { return ""; }
    // A new empty chunk of the same class.
    virtual std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const;
    // Copies name and data (and, in the subclasses, their fields); EPngError from a chunk of another class.
    virtual void Assign(const TChunk& source);
    // Reads size data bytes and the CRC; EPngInvalidCRC on a mismatch.
    virtual bool LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size);
    // Writes length, name, data and CRC; a failure raises (EPNGZLIBError, or the stream's error).
    virtual void SaveToStream(TStream& stream);

    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }
    TPNGObject* Owner() const { return FOwner; }
    const uint8_t* Data() const { return FData.data(); }
    uint8_t* Data() { return FData.data(); }
    uint32_t DataSize() const { return FDataSize; }
    // The data buffer is always one byte longer than the data.
    void ResizeData(uint32_t size);

protected:
    // Writes the chunk framing around data.
    void WriteChunk(TStream& stream, const uint8_t* data, size_t size) const;

    TPNGObject* FOwner;
    std::string FName;
    std::vector<uint8_t> FData;
    uint32_t FDataSize = 0;
};

// Which classes a chunk name is read into.
std::unique_ptr<TChunk> CreateChunkByName(TPNGObject* owner, const std::string& name);
// The registered chunk class names in registration order (IEND, IHDR, IDAT, ...).
std::vector<std::string> RegisteredChunkNames();

class TChunkIEND : public TChunk {
public:
    explicit TChunkIEND(TPNGObject* owner) : TChunk(owner) { FName = "IEND"; }
    const char* GetName() const override { return "IEND"; }
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override;
    // The end mark carries no data, whatever the file it was read from held in it.
    void SaveToStream(TStream& stream) override;
};

// The header, with the image storage it owns.
class TChunkIHDR : public TChunk {
public:
    explicit TChunkIHDR(TPNGObject* owner);
    const char* GetName() const override { return "IHDR"; }
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size) override;
    void SaveToStream(TStream& stream) override;

    uint32_t Width = 0;
    uint32_t Height = 0;
    uint8_t BitDepth = 8;
    uint8_t ColorType = 2;
    uint8_t CompressionMethod = 0;
    uint8_t FilterMethod = 0;
    uint8_t InterlaceMethod = 0;

    // Refuses colour types and bit depths that no conversion exists for, and empty sizes.
    void CheckFormat() const;
    // (Re)builds the image storage for the current fields: zero-filled bits, alpha and extra planes, and
    // the starting palette. Raises EPNGSizeExceeds past the pixel budget.
    void PrepareImageData();
    // Takes a bitmap already in the stored format (1, 4, 8 or 24 bits, the fields set to match) as the
    // image: its pixels are shared until one side writes, not copied. No alpha or extra planes.
    void ShareImage(const TBitmap& pixels);

    // Bits per pixel of the stored image: 1, 4, 8 or 24.
    int BitCount() const;
    bool HasAlpha() const { return ColorType == 4 || ColorType == 6; }
    bool IsGrey() const { return ColorType == 0 || ColorType == 4; }
    bool IsIndexed() const { return ColorType == 3; }

    // The stored image: top-down rows, 4-byte padded, in the pixel format of BitCount, with the palette.
    TBitmap& Image() { return FImage; }
    const TBitmap& Image() const { return FImage; }
    uint8_t* ImageRow(int y) { return FImage.Bits() + size_t(y) * size_t(FImage.BytesPerScanLine()); }
    const uint8_t* ImageRow(int y) const
    {
        return FImage.Bits() + size_t(y) * size_t(FImage.BytesPerScanLine());
    }
    // Alpha plane: Width bytes per row (colour types 4 and 6 only).
    uint8_t* AlphaRow(int y) { return FAlpha.data() + size_t(y) * Width; }
    const uint8_t* AlphaRow(int y) const { return FAlpha.data() + size_t(y) * Width; }
    // Low-order bytes of 16-bit samples, in the layout of the stored image.
    uint8_t* ExtraRow(int y) { return FExtra.data() + size_t(y) * size_t(FImage.BytesPerScanLine()); }
    bool HasExtra() const { return !FExtra.empty(); }

    // Sets the image palette, resized to 2^BitCount entries (missing entries black).
    void SetImagePalette(std::vector<TPaletteEntry> entries);
    // The grey ramp of n entries through the owner's gamma table.
    std::vector<TPaletteEntry> GreyRamp(int n) const;

private:
    TBitmap FImage;
    std::vector<uint8_t> FAlpha;
    std::vector<uint8_t> FExtra;
};

// Image data. Reading consumes every consecutive IDAT chunk as one stream; writing encodes the header's
// image.
class TChunkIDAT : public TChunk {
public:
    explicit TChunkIDAT(TPNGObject* owner) : TChunk(owner) { FName = "IDAT"; }
    const char* GetName() const override { return "IDAT"; }
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override;
    bool LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size) override;
    void SaveToStream(TStream& stream) override;
};

class TChunkPLTE : public TChunk {
public:
    explicit TChunkPLTE(TPNGObject* owner) : TChunk(owner) { FName = "PLTE"; }
    const char* GetName() const override { return "PLTE"; }
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size) override;
    void SaveToStream(TStream& stream) override;

    int Count = 0;
    // Entry index of the image's palette; EPngError at or past Count.
    TPaletteEntry Item(int index) const;
};

class TChunkgAMA : public TChunk {
public:
    explicit TChunkgAMA(TPNGObject* owner);
    const char* GetName() const override { return "gAMA"; }
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size) override;
    void SaveToStream(TStream& stream) override;

    uint32_t Gamma() const;
    void SetGamma(uint32_t value);
};

class TChunktRNS : public TChunk {
public:
    explicit TChunktRNS(TPNGObject* owner);
    const char* GetName() const override { return "tRNS"; }
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size) override;
    void SaveToStream(TStream& stream) override;

    // Replaces the data, 256 bytes at most; the transparency bytes past it are 255.
    void SetData(const std::vector<uint8_t>& data);

    bool BitTransparency = false;
    std::array<uint8_t, 256> PaletteValues{};
};

class TChunkpHYs : public TChunk {
public:
    explicit TChunkpHYs(TPNGObject* owner) : TChunk(owner) { FName = "pHYs"; }
    const char* GetName() const override { return "pHYs"; }
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size) override;
    void SaveToStream(TStream& stream) override;

    uint32_t PPUnitX = 0;
    uint32_t PPUnitY = 0;
    uint8_t Unit = 0;
};

class TChunktIME : public TChunk {
public:
    explicit TChunktIME(TPNGObject* owner) : TChunk(owner) { FName = "tIME"; }
    const char* GetName() const override { return "tIME"; }
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size) override;
    void SaveToStream(TStream& stream) override;

    uint16_t Year = 0;
    uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
public:
    explicit TChunktEXt(TPNGObject* owner) : TChunk(owner) { FName = "tEXt"; }
    const char* GetName() const override { return "tEXt"; }
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override;
    void Assign(const TChunk& source) override;
    bool LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size) override;
    void SaveToStream(TStream& stream) override;

    std::string Keyword;
    std::string Text;
};

class TChunkzTXt : public TChunktEXt {
public:
    explicit TChunkzTXt(TPNGObject* owner) : TChunktEXt(owner) { FName = "zTXt"; }
    const char* GetName() const override { return "zTXt"; }
    std::unique_ptr<TChunk> NewInstance(TPNGObject* owner) const override;
    bool LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size) override;
    void SaveToStream(TStream& stream) override;
};

// Writes one chunk: length, name, data, CRC.
void PngWriteChunk(TStream& stream, const char* name, const uint8_t* data, size_t size);
