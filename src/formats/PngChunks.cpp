/*
 * Reads, keeps and writes the chunks of a PNG file, choosing the class for each by its four-letter
 * name. Most classes load through TChunk::LoadFromStream, which checks the CRC and keeps the raw
 * bytes, and then parse their own fields; image data goes straight from the reader to the decoder
 * instead. The header chunk owns the bitmap with its alpha and extra sample storage, so it has to
 * be loaded before the palette and transparency chunks that consult it. Palette colours pass
 * through the owner's gamma table on loading and its inverse on saving.
 */
#include "PngChunks.h"

#include "PngImageData.h"
#include "PngPasses.h"

#include "platform/graphics/ByteOrder.h"
#include "platform/graphics/PixelBudget.h"
#include "platform/graphics/Streams.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace {

// The system's halftone palette stands for the palette of an indexed image that has none yet: a
// 6 x 6 x 6 colour cube followed by a grey ramp.
std::vector<TPaletteEntry> HalftonePalette()
{
    // The cube gives 216 entries in steps of 51 (0 to 255) and the ramp 40 more, which makes the
    // full 256.
    std::vector<TPaletteEntry> p;
    p.reserve(256);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back(PaletteEntry(r * 51, g * 51, b * 51));
    for (int i = 0; i < 40; ++i) {
        // Spreads 40 greys over 0 to 255 with rounding: i = 1 gives 275 / 39 = 7 and i = 39 gives
        // 9965 / 39 = 255.
        const int v = (i * 255 + 20) / 39;
        p.push_back(PaletteEntry(v, v, v));
    }
    return p;
}

// Deflate never packs more than about 1032 bytes into one, so a file cannot hold an image whose raw
// data is larger than that many times the bytes left in it.
constexpr int64_t kMaxDeflateRatio = 1032;

} // namespace

// ---- chunk registry

namespace {

using TChunkFactory = std::unique_ptr<TChunk> (*)(TPNGObject*);

// Each instance is a plain function of the TChunkFactory type, so the table can hold a pointer to
// it.
template <class T>
std::unique_ptr<TChunk> MakeChunk(TPNGObject* owner)
{
    return std::make_unique<T>(owner);
}

struct TChunkClass {
    const char* Name;
    TChunkFactory Create;
};

// Registration order; a name read from a file picks the class whose name equals it exactly.
const std::vector<TChunkClass>& ChunkClasses()
{
    static const std::vector<TChunkClass> classes = {
        {"IEND", MakeChunk<TChunkIEND>}, {"IHDR", MakeChunk<TChunkIHDR>}, {"IDAT", MakeChunk<TChunkIDAT>},
        {"PLTE", MakeChunk<TChunkPLTE>}, {"gAMA", MakeChunk<TChunkgAMA>}, {"tRNS", MakeChunk<TChunktRNS>},
        {"pHYs", MakeChunk<TChunkpHYs>}, {"tIME", MakeChunk<TChunktIME>}, {"tEXt", MakeChunk<TChunktEXt>},
        {"zTXt", MakeChunk<TChunkzTXt>},
    };
    return classes;
}

} // namespace

// Never fails for an unknown name: a plain TChunk takes the name, and its bytes are kept and saved
// as they were read. Case counts, so "text" does not find tEXt.
std::unique_ptr<TChunk> CreateChunkByName(TPNGObject* owner, const std::string& name)
{
    for (const TChunkClass& c : ChunkClasses())
        if (name == c.Name)
            return c.Create(owner);
    auto chunk = std::make_unique<TChunk>(owner);
    chunk->SetName(name);
    return chunk;
}

std::vector<std::string> RegisteredChunkNames()
{
    std::vector<std::string> names;
    for (const TChunkClass& c : ChunkClasses())
        names.emplace_back(c.Name);
    return names;
}

// Writes length, name, data and CRC. The length counts the data alone while the CRC covers name
// and data, so an empty chunk takes 12 bytes. The name must have at least four characters.
void PngWriteChunk(TStream& stream, const char* name, const uint8_t* data, size_t size)
{
    uint8_t head[8];
    StoreU32BE(head, uint32_t(size));
    std::memcpy(head + 4, name, 4);
    uint8_t tail[4];
    StoreU32BE(tail, PngChunkCrc(name, data, size));
    stream.WriteBuffer(head, 8);
    if (size > 0)
        stream.WriteBuffer(data, int64_t(size));
    stream.WriteBuffer(tail, 4);
}

// ---- TChunk

TChunk::TChunk(TPNGObject* owner) : FOwner(owner)
{
    ResizeData(0);
}

std::unique_ptr<TChunk> TChunk::NewInstance(TPNGObject* owner) const
{
    return std::make_unique<TChunk>(owner);
}

// Keeps one zero byte beyond the data, which FDataSize does not count, so the buffer is never
// empty. The earlier contents are cleared, not carried over.
void TChunk::ResizeData(uint32_t size)
{
    FData.assign(size_t(size) + 1, 0);
    FDataSize = size;
}

// The owner is not copied, so a chunk taken from another image stays with its own.
void TChunk::Assign(const TChunk& source)
{
    // Only a chunk of the same class can be copied: a tEXt made into a PLTE would be written as neither.
    if (typeid(*this) != typeid(source))
        throw EPngError(kPngIncompatibleChunks);
    FName = source.FName;
    FData = source.FData;
    FDataSize = source.FDataSize;
}

bool TChunk::LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size)
{
    FName = name;
    // The reader checks the length against the file before anything is allocated.
    const uint8_t* data = reader.Bytes(size);
    const uint32_t stored = reader.U32BE();
    if (PngChunkCrc(name.c_str(), data, size) != stored)
        throw EPngInvalidCRC();
    // The old data is replaced only once the CRC has matched.
    FData.resize(size_t(size) + 1);
    std::memcpy(FData.data(), data, size);
    FData[size] = 0;
    FDataSize = size;
    return true;
}

void TChunk::WriteChunk(TStream& stream, const uint8_t* data, size_t size) const
{
    // A name shorter than four characters is filled up with spaces and a longer one is cut, since
    // the format has room for exactly four.
    char name[4] = {' ', ' ', ' ', ' '};
    std::memcpy(name, FName.data(), std::min<size_t>(4, FName.size()));
    PngWriteChunk(stream, name, data, size);
}

void TChunk::SaveToStream(TStream& stream)
{
    WriteChunk(stream, FData.data(), FDataSize);
}

std::unique_ptr<TChunk> TChunkIEND::NewInstance(TPNGObject* owner) const
{
    return std::make_unique<TChunkIEND>(owner);
}

void TChunkIEND::SaveToStream(TStream& stream)
{
    // Written empty even if the chunk that was read carried data.
    WriteChunk(stream, nullptr, 0);
}

// ---- IHDR and the image storage

TChunkIHDR::TChunkIHDR(TPNGObject* owner) : TChunk(owner)
{
    FName = "IHDR";
}

std::unique_ptr<TChunk> TChunkIHDR::NewInstance(TPNGObject* owner) const
{
    return std::make_unique<TChunkIHDR>(owner);
}

// Copies the picture as well as the fields: bitmap, alpha and extra samples go together, because
// their sizes depend on one another.
void TChunkIHDR::Assign(const TChunk& source)
{
    const auto* header = dynamic_cast<const TChunkIHDR*>(&source);
    if (!header)
        throw EPngError(kPngIncompatibleChunks);
    TChunk::Assign(source);
    Width = header->Width;
    Height = header->Height;
    BitDepth = header->BitDepth;
    ColorType = header->ColorType;
    CompressionMethod = header->CompressionMethod;
    FilterMethod = header->FilterMethod;
    InterlaceMethod = header->InterlaceMethod;
    FImage.Assign(header->FImage);
    FAlpha = header->FAlpha;
    FExtra = header->FExtra;
}

// The order matters: the fields are checked first, then the memory the image needs, then whether
// the rest of the file could hold that much, and only after that is anything allocated for the
// picture.
bool TChunkIHDR::LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size)
{
    TChunk::LoadFromStream(reader, name, size);
    // Just the first 13 bytes have a meaning here; a longer chunk is accepted.
    if (size < 13)
        throw EPngInvalidIHDR();
    const uint8_t* d = FData.data();
    Width = LoadU32BE(d);
    Height = LoadU32BE(d + 4);
    BitDepth = d[8];
    ColorType = d[9];
    CompressionMethod = d[10];
    FilterMethod = d[11];
    InterlaceMethod = d[12];
    if (Width > 65535 || Height > 65535)
        throw EPNGSizeExceeds();
    if (CompressionMethod != 0)
        throw EPNGUnknownCompression();
    if (InterlaceMethod > 1)
        throw EPNGUnknownInterlace();
    // Has to come before BitCount, which answers 24 even for colour types it does not know.
    CheckFormat();
    FOwner->SetInterlaceMethod(InterlaceMethod);
    // Counts the storage kept beside the bitmap: a 24-bit picture with alpha and 16-bit samples
    // needs 24 + 8 + 24 = 56 bits per pixel.
    const int extraBits = (HasAlpha() ? 8 : 0) + (BitDepth == 16 ? BitCount() : 0);
    CheckPixelBudget<EPNGSizeExceeds>(Width, Height, BitCount() + extraBits);
    // With 1000 bytes left, raw data of up to 1000 * 1032 + 1024 = 1033024 bytes is accepted. This
    // keeps a tiny file from claiming a huge image.
    if (PngRawImageBytes(*this) > int64_t(reader.Remaining()) * kMaxDeflateRatio + 1024)
        throw EPngUnexpectedEnd();
    PrepareImageData();
    return true;
}

void TChunkIHDR::SaveToStream(TStream& stream)
{
    uint8_t d[13];
    StoreU32BE(d, Width);
    StoreU32BE(d + 4, Height);
    // Two-bit images are kept with four bits per pixel and written so.
    d[8] = BitDepth == 2 ? 4 : BitDepth;
    d[9] = ColorType;
    d[10] = 0;
    d[11] = 0;
    // Taken from the owner, not from the field that was read, so a setting changed after loading
    // reaches the file.
    d[12] = uint8_t(FOwner->InterlaceMethod());
    WriteChunk(stream, d, sizeof d);
}

// Accepts the pairs of colour type and bit depth that the PNG standard allows: small depths are
// for grey (0) and indexed (3) images, the others have 8 or 16 bits. Sizes of zero are refused
// too.
void TChunkIHDR::CheckFormat() const
{
    bool valid = false;
    switch (ColorType) {
    case 0: valid = BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8 || BitDepth == 16; break;
    case 3: valid = BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8; break;
    case 2:
    case 4:
    case 6: valid = BitDepth == 8 || BitDepth == 16; break;
    default: break;
    }
    if (!valid)
        throw EPngInvalidIHDR(Format("This \"Portable Network Graphics\" image is not supported because its colour "
                                     "type %d with a bit depth of %d is not a valid combination.",
                                     ColorType, BitDepth));
    if (Width == 0 || Height == 0)
        throw EPngInvalidIHDR("This \"Portable Network Graphics\" image is invalid because its width or height "
                              "is zero.");
}

// Bits per pixel of the bitmap, not of the file: two-bit pixels are widened to four, 16-bit grey
// shows as 8, and alpha is not counted because it has its own buffer.
int TChunkIHDR::BitCount() const
{
    switch (ColorType) {
    case 0:
    case 3:
        switch (BitDepth) {
        case 1: return 1;
        case 2:
        case 4: return 4;
        default: return 8;
        }
    case 4: return 8;
    default: return 24;
    }
}

// Repeats the format and budget checks of LoadFromStream, so a header whose fields were filled in
// by other means meets the same limits. Pixels, alpha and extra samples of an earlier picture are
// discarded.
void TChunkIHDR::PrepareImageData()
{
    CheckFormat();
    const int bits = BitCount();
    const int extraBits = (HasAlpha() ? 8 : 0) + (BitDepth == 16 ? bits : 0);
    CheckPixelBudget<EPNGSizeExceeds>(Width, Height, bits + extraBits);
    const TPixelFormat format = bits == 1 ? pf1bit : bits == 4 ? pf4bit : bits == 8 ? pf8bit : pf24bit;
    FImage.SetHandle(0);
    FImage.SetPixelFormat(format);
    // Like every new bitmap the image starts white, which is what rows missing from a short file show.
    FImage.SetSize(int(Width), int(Height));
    // Measured in whole scan lines, padding included, so the extra samples have the same size as
    // the bitmap's rows.
    const size_t bytes = size_t(FImage.BytesPerScanLine()) * Height;
    FAlpha.clear();
    FExtra.clear();
    if (HasAlpha())
        FAlpha.assign(size_t(Width) * Height, 0);
    if (BitDepth == 16)
        FExtra.assign(bytes, 0);
    if (IsIndexed())
        SetImagePalette(HalftonePalette());
    else if (IsGrey())
        SetImagePalette(GreyRamp(BitDepth == 16 ? 256 : 1 << BitDepth));
}

// Takes over finished pixels without allocating storage. Alpha and extra samples belonged to the
// previous picture and are dropped; the header's fields are not adjusted to the new pixels.
void TChunkIHDR::ShareImage(const TBitmap& pixels)
{
    CheckFormat();
    FImage.Assign(pixels);
    FAlpha.clear();
    FExtra.clear();
}

void TChunkIHDR::SetImagePalette(std::vector<TPaletteEntry> entries)
{
    const int bits = BitCount();
    if (bits > 8)
        return;
    // The palette always has as many entries as the bitmap's depth can address: 4 greys of a
    // two-bit image are filled up to 16, and entries beyond the limit are cut off. Without this a
    // pixel value could point past the end.
    entries.resize(size_t(1) << bits);
    FImage.SetPalette(std::move(entries));
}

std::vector<TPaletteEntry> TChunkIHDR::GreyRamp(int n) const
{
    const auto& gamma = FOwner->GammaTable();
    std::vector<TPaletteEntry> ramp(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Rounds i * 255 / (n - 1) to the nearest level in whole numbers. For n = 4 the levels are
        // 0, 85, 170 and 255; i = 1 gives (510 + 3) / 6 = 85.
        const int level = n > 1 ? (i * 255 * 2 + (n - 1)) / (2 * (n - 1)) : 0;
        const uint8_t v = gamma[size_t(level)];
        ramp[size_t(i)] = PaletteEntry(v, v, v);
    }
    return ramp;
}

// ---- IDAT

std::unique_ptr<TChunk> TChunkIDAT::NewInstance(TPNGObject* owner) const
{
    return std::make_unique<TChunkIDAT>(owner);
}

// Does not call TChunk::LoadFromStream: the decoder takes the reader and the length of this chunk
// directly, so the packed bytes are not kept in FData.
bool TChunkIDAT::LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size)
{
    FName = name;
    PngDecodeImageData(*FOwner, FOwner->RequireHeader(), reader, size);
    return true;
}

// Encodes the owner's current image afresh, since no packed data is held from loading.
void TChunkIDAT::SaveToStream(TStream& stream)
{
    PngEncodeImageData(*FOwner, FOwner->RequireHeader(), stream);
}

// ---- PLTE

std::unique_ptr<TChunk> TChunkPLTE::NewInstance(TPNGObject* owner) const
{
    return std::make_unique<TChunkPLTE>(owner);
}

void TChunkPLTE::Assign(const TChunk& source)
{
    const auto* plte = dynamic_cast<const TChunkPLTE*>(&source);
    if (!plte)
        throw EPngError(kPngIncompatibleChunks);
    TChunk::Assign(source);
    Count = plte->Count;
}

bool TChunkPLTE::LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size)
{
    TChunk::LoadFromStream(reader, name, size);
    // Three bytes per colour and at most 256 colours, hence 768. An empty palette passes and gives
    // a Count of 0.
    if (size % 3 != 0 || size > 768)
        throw EPNGInvalidPalette();
    Count = int(size / 3);
    const auto& gamma = FOwner->GammaTable();
    std::vector<TPaletteEntry> entries(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        const uint8_t* p = FData.data() + 3 * i;
        entries[size_t(i)] = PaletteEntry(gamma[p[0]], gamma[p[1]], gamma[p[2]]);
    }
    // The colours are applied only to images shown through a palette. For others, or without a
    // header, the chunk keeps its bytes and Count but changes no picture.
    TChunkIHDR* header = FOwner->Header();
    if (header && (header->IsIndexed() || header->IsGrey()))
        header->SetImagePalette(std::move(entries));
    return true;
}

// Writes the bitmap's palette, not the bytes that were read, so changed colours are saved. Count
// limits the number of entries, which leaves out the ones SetImagePalette added: 10 colours of a
// 16-entry palette give 30 bytes. With a Count of 0 the whole palette is written.
void TChunkPLTE::SaveToStream(TStream& stream)
{
    const TChunkIHDR& header = FOwner->RequireHeader();
    const std::vector<TPaletteEntry>& palette = header.Image().PaletteEntries();
    const int count = Count > 0 ? Count : int(palette.size());
    const auto& inverse = FOwner->InverseGamma();
    std::vector<uint8_t> d(size_t(count) * 3, 0);
    // Entries that Count promises but the palette lacks stay zero, so the chunk keeps its
    // announced length.
    for (int i = 0; i < count && i < int(palette.size()); ++i) {
        d[size_t(3 * i)] = inverse[palette[size_t(i)].peRed];
        d[size_t(3 * i + 1)] = inverse[palette[size_t(i)].peGreen];
        d[size_t(3 * i + 2)] = inverse[palette[size_t(i)].peBlue];
    }
    WriteChunk(stream, d.data(), d.size());
}

// Returns the colour as displayed, after gamma. The index must lie within both the chunk's Count
// and the bitmap's palette, as the two can differ.
TPaletteEntry TChunkPLTE::Item(int index) const
{
    const TChunkIHDR& header = FOwner->RequireHeader();
    if (index < 0 || index >= Count || index >= header.Image().PaletteSize())
        throw EPngError(kPngNoSuchPaletteEntry);
    return header.Image().GetPaletteEntry(index);
}

// ---- gAMA

TChunkgAMA::TChunkgAMA(TPNGObject* owner) : TChunk(owner)
{
    FName = "gAMA";
    SetGamma(1);
}

std::unique_ptr<TChunk> TChunkgAMA::NewInstance(TPNGObject* owner) const
{
    return std::make_unique<TChunkgAMA>(owner);
}

void TChunkgAMA::Assign(const TChunk& source)
{
    if (!dynamic_cast<const TChunkgAMA*>(&source))
        throw EPngError(kPngIncompatibleChunks);
    // The value lives in FData alone, so the base copy is enough.
    TChunk::Assign(source);
}

// The stored whole number, which in PNG is the gamma times 100000, so 45455 stands for about
// 1/2.2. Data of fewer than four bytes gives 0.
uint32_t TChunkgAMA::Gamma() const
{
    return FDataSize >= 4 ? LoadU32BE(FData.data()) : 0;
}

// Changes this chunk's data only; the owner's gamma is set when a chunk is loaded.
void TChunkgAMA::SetGamma(uint32_t value)
{
    ResizeData(4);
    StoreU32BE(FData.data(), value);
}

bool TChunkgAMA::LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size)
{
    TChunk::LoadFromStream(reader, name, size);
    if (size >= 4)
        FOwner->SetGamma(Gamma());
    return true;
}

// Always writes four bytes, filling up shorter data with zeros.
void TChunkgAMA::SaveToStream(TStream& stream)
{
    uint8_t d[4] = {0, 0, 0, 0};
    std::memcpy(d, FData.data(), std::min<size_t>(4, FDataSize));
    WriteChunk(stream, d, 4);
}

// ---- tRNS

TChunktRNS::TChunktRNS(TPNGObject* owner) : TChunk(owner)
{
    FName = "tRNS";
    // 255 is opaque, so entries for which the file gives no alpha are shown in full.
    PaletteValues.fill(255);
}

std::unique_ptr<TChunk> TChunktRNS::NewInstance(TPNGObject* owner) const
{
    return std::make_unique<TChunktRNS>(owner);
}

void TChunktRNS::Assign(const TChunk& source)
{
    TChunk::Assign(source);
    if (const auto* trns = dynamic_cast<const TChunktRNS*>(&source)) {
        BitTransparency = trns->BitTransparency;
        PaletteValues = trns->PaletteValues;
    }
}

// Keeps the raw bytes and the table in step, which matters because SaveToStream writes the raw
// bytes. More than 256 values are cut off, and BitTransparency stays as it was.
void TChunktRNS::SetData(const std::vector<uint8_t>& data)
{
    const size_t n = std::min<size_t>(data.size(), 256);
    ResizeData(uint32_t(n));
    std::memcpy(FData.data(), data.data(), n);
    PaletteValues.fill(255);
    std::memcpy(PaletteValues.data(), data.data(), n);
}

bool TChunktRNS::LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size)
{
    TChunk::LoadFromStream(reader, name, size);
    if (size > 256)
        throw EPNGInvalidPalette();
    PaletteValues.fill(255);
    std::memcpy(PaletteValues.data(), FData.data(), size);
    const TChunkIHDR* header = FOwner->Header();
    BitTransparency = false;
    if (header) {
        if (header->ColorType == 0 || header->ColorType == 2) {
            // For grey and true colour images the chunk names one transparent colour instead of
            // alpha values.
            BitTransparency = true;
        } else if (header->ColorType == 3) {
            // One fully transparent entry is a transparent colour; any other alpha needs blending.
            int below = 0;
            // Describes the latest entry below 255, which is enough because it counts only when
            // there is exactly one. Alphas 255, 0, 255 give true; 0, 128 give false because two
            // are below, and a single 128 because it is not zero.
            bool zero = false;
            for (uint32_t i = 0; i < size; ++i)
                if (FData[i] != 255) {
                    ++below;
                    zero = FData[i] == 0;
                }
            BitTransparency = below == 1 && zero;
        }
    }
    return true;
}

void TChunktRNS::SaveToStream(TStream& stream)
{
    WriteChunk(stream, FData.data(), std::min<uint32_t>(FDataSize, 256));
}

// ---- pHYs

std::unique_ptr<TChunk> TChunkpHYs::NewInstance(TPNGObject* owner) const
{
    return std::make_unique<TChunkpHYs>(owner);
}

void TChunkpHYs::Assign(const TChunk& source)
{
    TChunk::Assign(source);
    if (const auto* p = dynamic_cast<const TChunkpHYs*>(&source)) {
        PPUnitX = p->PPUnitX;
        PPUnitY = p->PPUnitY;
        Unit = p->Unit;
    }
}

bool TChunkpHYs::LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size)
{
    TChunk::LoadFromStream(reader, name, size);
    // Any other length leaves the fields at their earlier values and is not an error.
    if (size == 9) {
        PPUnitX = LoadU32BE(FData.data());
        PPUnitY = LoadU32BE(FData.data() + 4);
        Unit = FData[8];
    }
    return true;
}

// Built from the fields, so a chunk that was never loaded, or had an odd length, is still written
// with the nine bytes the format asks for.
void TChunkpHYs::SaveToStream(TStream& stream)
{
    uint8_t d[9];
    StoreU32BE(d, PPUnitX);
    StoreU32BE(d + 4, PPUnitY);
    d[8] = Unit;
    WriteChunk(stream, d, sizeof d);
}

// ---- tIME

std::unique_ptr<TChunk> TChunktIME::NewInstance(TPNGObject* owner) const
{
    return std::make_unique<TChunktIME>(owner);
}

void TChunktIME::Assign(const TChunk& source)
{
    TChunk::Assign(source);
    if (const auto* t = dynamic_cast<const TChunktIME*>(&source)) {
        Year = t->Year;
        Month = t->Month;
        Day = t->Day;
        Hour = t->Hour;
        Minute = t->Minute;
        Second = t->Second;
    }
}

bool TChunktIME::LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size)
{
    TChunk::LoadFromStream(reader, name, size);
    // A time of the wrong length is passed over like a pHYs chunk of the wrong length, and loading
    // goes on.
    if (size == 7) {
        const uint8_t* d = FData.data();
        Year = LoadU16BE(d);
        Month = d[2];
        Day = d[3];
        Hour = d[4];
        Minute = d[5];
        Second = d[6];
    }
    return true;
}

void TChunktIME::SaveToStream(TStream& stream)
{
    uint8_t d[7] = {0, 0, Month, Day, Hour, Minute, Second};
    // The year takes two bytes, high byte first: 2024 is stored as 7 and 232.
    StoreU16BE(d, Year);
    WriteChunk(stream, d, 7);
}

// ---- tEXt and zTXt

namespace {

// Splits keyword and the rest at the first zero byte; without one, all is keyword.
size_t SplitKeyword(const uint8_t* d, size_t size, std::string& keyword)
{
    // Returns where the rest begins. For "Title", a zero and "Hi" (8 bytes) the zero is at 5, so
    // the keyword is "Title" and the result 6. Without a zero the result is size, which makes the
    // rest empty.
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(d, 0, size));
    const size_t end = zero ? size_t(zero - d) : size;
    keyword.assign(reinterpret_cast<const char*>(d), end);
    return zero ? end + 1 : size;
}

// Inflates a complete zlib stream; false when it is damaged or more than `limit` bytes long.
bool InflateText(const uint8_t* data, size_t size, size_t limit, std::string& out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    std::string result;
    char buffer[16384];
    int ret = Z_OK;
    while (ret == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        ret = inflate(&z, Z_NO_FLUSH);
        const size_t produced = sizeof buffer - z.avail_out;
        // Tested before appending, so the text never grows past the limit however far a small
        // input expands.
        if (result.size() + produced > limit) {
            ret = Z_MEM_ERROR;
            break;
        }
        result.append(buffer, produced);
        if (ret == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    inflateEnd(&z);
    // A stream cut short runs out of input without reaching its end and is refused here, leaving
    // out untouched.
    if (ret != Z_STREAM_END)
        return false;
    out = std::move(result);
    return true;
}

} // namespace

std::unique_ptr<TChunk> TChunktEXt::NewInstance(TPNGObject* owner) const
{
    return std::make_unique<TChunktEXt>(owner);
}

void TChunktEXt::Assign(const TChunk& source)
{
    TChunk::Assign(source);
    // The cast is valid because TChunk::Assign has already thrown for a source of another class.
    const auto& text = static_cast<const TChunktEXt&>(source);
    Keyword = text.Keyword;
    Text = text.Text;
}

bool TChunktEXt::LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size)
{
    TChunk::LoadFromStream(reader, name, size);
    // Two bytes or fewer leave Keyword and Text as they were.
    if (size > 2) {
        const size_t rest = SplitKeyword(FData.data(), size, Keyword);
        Text.assign(reinterpret_cast<const char*>(FData.data()) + rest, size - rest);
    }
    return true;
}

// A zero separates keyword and text, but none follows the text: the chunk's length marks its end.
void TChunktEXt::SaveToStream(TStream& stream)
{
    std::vector<uint8_t> d(Keyword.begin(), Keyword.end());
    d.push_back(0);
    d.insert(d.end(), Text.begin(), Text.end());
    WriteChunk(stream, d.data(), d.size());
}

std::unique_ptr<TChunk> TChunkzTXt::NewInstance(TPNGObject* owner) const
{
    return std::make_unique<TChunkzTXt>(owner);
}

// Packed text that is damaged or too long leaves Text empty but does not fail the load, so the
// picture can still be read.
bool TChunkzTXt::LoadFromStream(TPNGReader& reader, const std::string& name, uint32_t size)
{
    TChunk::LoadFromStream(reader, name, size);
    Text.clear();
    if (size >= 4) {
        const size_t rest = SplitKeyword(FData.data(), size, Keyword);
        // For a four-letter keyword the zero is at 4, the method byte at 5 and the packed data
        // starts at 6.
        const size_t start = rest + 1; // the method byte
        if (start < size) {
            // One allowance serves all compressed texts of the owner: with 100 bytes left, a text
            // of 60 leaves 40, and a following one of 50 is refused.
            size_t& budget = FOwner->TextBudget();
            std::string text;
            if (InflateText(FData.data() + start, size - start, budget, text)) {
                budget -= text.size();
                Text = std::move(text);
            }
        }
    }
    return true;
}

void TChunkzTXt::SaveToStream(TStream& stream)
{
    // An empty text is written as one blank.
    const std::string text = Text.empty() ? std::string(" ") : Text;
    // compress2 takes the room available in packedSize and returns the length used there, so only
    // that part of the buffer is written.
    uLongf packedSize = compressBound(uLong(text.size()));
    std::vector<uint8_t> packed(packedSize);
    // A text that cannot be packed fails the save, as an image that cannot be does.
    const int packedResult = compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()),
                                       uLong(text.size()), FOwner->CompressionLevel());
    if (packedResult != Z_OK)
        throw EPNGZLIBError(packedResult);
    std::vector<uint8_t> d(Keyword.begin(), Keyword.end());
    d.push_back(0);
    // The second zero is the compression method, deflate, which the loader skips.
    d.push_back(0);
    d.insert(d.end(), packed.begin(), packed.begin() + std::ptrdiff_t(packedSize));
    WriteChunk(stream, d.data(), d.size());
}
