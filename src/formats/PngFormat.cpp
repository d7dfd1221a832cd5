// TPNGObject: its chunk list, gamma, reading, writing, assignment and transparency. Drawing and the
// conversions to bitmaps are in PngDrawing.cpp.
#include "PngFormat.h"

#include "PngChunks.h"

#include "platform/graphics/ByteOrder.h"
#include "platform/graphics/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Inflated text allowed per image, all compressed text chunks together.
constexpr size_t kTextBudgetBytes = size_t(16) << 20;

} // namespace

// ---- lists

TChunk* TPNGPointerList::Item(int index) const
{
    // An index outside the list gives null instead of throwing; Header() relies on this when the
    // list is empty.
    if (index < 0 || index >= Count())
        return nullptr;
    return FItems[size_t(index)];
}

// Overwrites one slot without deleting the chunk that was there, so the caller has to deal with
// the old pointer. An index out of range changes nothing.
void TPNGPointerList::SetItem(int index, TChunk* value)
{
    if (index < 0 || index >= Count())
        return;
    FItems[size_t(index)] = value;
}

TPNGList::~TPNGList()
{
    Clear();
}

TChunk* TPNGList::Add(std::unique_ptr<TChunk> chunk)
{
    // The pointer is stored before it is released: if push_back throws, the unique_ptr still owns
    // the chunk and frees it. Afterwards the list deletes the chunk, so callers must not delete
    // the returned pointer.
    FItems.push_back(chunk.get());
    return chunk.release();
}

void TPNGList::Clear()
{
    for (TChunk* c : FItems)
        delete c;
    FItems.clear();
}

// Deletes the chunk as well as unlisting it, so pointers to it held elsewhere become invalid. A
// pointer the list does not hold is left alone.
void TPNGList::Remove(TChunk* chunk)
{
    auto it = std::find(FItems.begin(), FItems.end(), chunk);
    if (it == FItems.end())
        return;
    FItems.erase(it);
    delete chunk;
}

// ---- TPNGObject

TPNGObject::TPNGObject() : FChunkList(this)
{
    ResetGamma();
}

TPNGObject::~TPNGObject() = default;

// Makes both tables map each value to itself. Clear() calls this, so the gamma of one picture does
// not carry over to the next.
void TPNGObject::ResetGamma()
{
    for (int i = 0; i < 256; ++i) {
        FGammaTable[size_t(i)] = uint8_t(i);
        FInverseGamma[size_t(i)] = uint8_t(i);
    }
    FGammaIdentity = true;
}

void TPNGObject::SetGamma(uint32_t gamma)
{
    // Zero would lead to a division by zero below, so the tables stay as they are.
    if (gamma == 0)
        return;
    // The gamma comes in units of 1/100000. For 100000 the exponent is 1 / 2.2, about 0.4545, and
    // the value 64 becomes 136; for 45455 the exponent is almost 1 and each value stays as it is.
    const double exponent = 1.0 / (double(gamma) / 100000.0 * 2.2);
    bool identity = true;
    for (int v = 0; v < 256; ++v) {
        const double corrected = 255.0 * std::pow(v / 255.0, exponent);
        const int out = std::clamp(static_cast<int>(std::lround(corrected)), 0, 255);
        FGammaTable[size_t(v)] = uint8_t(out);
        // Where several values round to the same output, the last and largest one wins. An output
        // that no value reaches keeps its earlier entry: with gamma 100000, 0 gives 0 and 1 gives
        // 21, so 1 to 20 are not written.
        FInverseGamma[size_t(out)] = uint8_t(v);
        identity = identity && out == v;
    }
    FGammaIdentity = identity;
}

void TPNGObject::SetCompressionLevel(int value)
{
    FCompressionLevel = std::clamp(value, 0, 9);
}

void TPNGObject::Clear()
{
    FChunkList.Clear();
    ResetGamma();
}

TChunkIHDR* TPNGObject::Header() const
{
    // The header counts only as the first chunk of the list. With an empty list the cast gets null
    // and returns null.
    return dynamic_cast<TChunkIHDR*>(FChunkList.Item(0));
}

TChunkIHDR& TPNGObject::RequireHeader() const
{
    TChunkIHDR* header = Header();
    if (!header)
        throw EPNGHeaderNotPresent();
    return *header;
}

int TPNGObject::Width() const
{
    const TChunkIHDR* header = Header();
    return header ? static_cast<int>(header->Width) : 0;
}

int TPNGObject::Height() const
{
    const TChunkIHDR* header = Header();
    return header ? static_cast<int>(header->Height) : 0;
}

void TPNGObject::SetWidth(int value)
{
    Resize(&TChunkIHDR::Width, value);
}

void TPNGObject::SetHeight(int value)
{
    Resize(&TChunkIHDR::Height, value);
}

// Serves both sides through a pointer to member. The new size is checked before anything is
// touched, and PrepareImageData has to follow the assignment because it works from the header's
// fields.
void TPNGObject::Resize(uint32_t TChunkIHDR::*side, int value)
{
    if (value < 1)
        throw EPNGInvalidNewSize();
    TChunkIHDR& header = RequireHeader();
    header.*side = uint32_t(value);
    header.PrepareImageData();
    Changed();
}

std::vector<TPaletteEntry> TPNGObject::Palette() const
{
    const TChunkIHDR* header = Header();
    return header ? header->Image().PaletteEntries() : std::vector<TPaletteEntry>{};
}

TColor TPNGObject::Pixel(int x, int y) const
{
    const TChunkIHDR& header = RequireHeader();
    // Coordinates outside the picture are answered with clNone; a missing header throws instead.
    if (x < 0 || y < 0 || x >= int(header.Width) || y >= int(header.Height))
        return clNone;
    return header.Image().GetPixel(x, y);
}

TPaletteEntry TPNGObject::PaletteEntry(int index) const
{
    const TChunkIHDR& header = RequireHeader();
    const TChunkPLTE* plte = FChunkList.ItemFromClass<TChunkPLTE>();
    // The index has to lie within both the count of the PLTE chunk and the palette the image
    // holds, since the two can differ.
    if (!plte || index < 0 || index >= plte->Count || index >= header.Image().PaletteSize())
        throw EPngError(kPngNoSuchPaletteEntry);
    return header.Image().GetPaletteEntry(index);
}

// ---- reading

namespace {

enum class TLoadState { Signature, ChunkHeader, ChunkBody, Finished };

// What LoadStep carries from one call to the next: the ChunkHeader state fills Length and Name,
// and the ChunkBody state uses them.
struct TLoadContext {
    TLoadState State = TLoadState::Signature;
    uint32_t Length = 0;
    std::string Name;
    bool First = true;
    bool HasImageData = false;
};

// Bit 0x20 of the first letter separates upper from lower case, and upper case marks a critical
// chunk: 'I' (0x49) has it clear, 't' (0x74) has it set.
bool IsCritical(const std::string& name)
{
    return (static_cast<uint8_t>(name[0]) & 0x20) == 0;
}

// One transition of the chunk reader.
void LoadStep(TPNGObject& png, TPNGReader& reader, TLoadContext& ctx)
{
    switch (ctx.State) {
    case TLoadState::Signature:
        // The length is tested first, so that memcmp does not read past the end of a shorter file.
        if (reader.Remaining() < 8 || std::memcmp(reader.Current(), kSignature, 8) != 0)
            throw EPNGInvalidFileHeader();
        reader.Skip(8);
        ctx.State = TLoadState::ChunkHeader;
        return;

    case TLoadState::ChunkHeader: {
        // Running out of data between two chunks means that IEND never came, since IEND ends the
        // loop.
        if (reader.AtEnd())
            throw EPngUnexpectedEnd();
        ctx.Length = reader.U32BE();
        const uint8_t* name = reader.Bytes(4);
        ctx.Name.assign(reinterpret_cast<const char*>(name), 4);
        if (ctx.First && ctx.Name != "IHDR")
            throw EPNGIHDRNotFirst();
        ctx.State = TLoadState::ChunkBody;
        return;
    }

    case TLoadState::ChunkBody: {
        // Set before the work, so that the early return for skipped chunks also goes on to the
        // next header. IEND overrides it below.
        ctx.State = TLoadState::ChunkHeader;
        // Image data after the image, and chromaticities, are passed over unchecked.
        if ((ctx.Name == "IDAT" && ctx.HasImageData) || ctx.Name == "cHRM") {
            // The 4 extra bytes are the CRC that follows the data: a length of 32 skips 36 bytes.
            reader.Skip(size_t(ctx.Length) + 4);
            return;
        }
        // A second header would build a second image; such a file is damaged.
        if (ctx.Name == "IHDR" && !ctx.First)
            throw EPngInvalidIHDR();
        std::unique_ptr<TChunk> chunk = CreateChunkByName(&png, ctx.Name);
        // An empty name from GetName() marks a chunk of unknown kind. It is refused if critical;
        // otherwise it is loaded and kept in the list like the others.
        if (chunk->GetName()[0] == '\0' && IsCritical(ctx.Name))
            throw EPNGUnknownCriticalChunk();
        // The chunk joins the list only after it has loaded, so a throw here frees it through the
        // unique_ptr. While IHDR itself loads, Header() does not find it yet.
        chunk->LoadFromStream(reader, ctx.Name, ctx.Length);
        png.Chunks().Add(std::move(chunk));
        ctx.First = false;
        if (ctx.Name == "IDAT")
            ctx.HasImageData = true;
        else if (ctx.Name == "IEND")
            ctx.State = TLoadState::Finished;
        return;
    }

    case TLoadState::Finished:
        return;
    }
}

} // namespace

// Replaces the content with the picture at the stream's current position, running LoadStep until
// IEND. The old chunks go first, so a failed load does not bring the earlier picture back.
void TPNGObject::LoadFromStream(TStream& stream)
{
    Clear();
    FTextBudget = kTextBudgetBytes;
    const int64_t start = stream.Position();
    // A memory stream is read in place; anything else is loaded once.
    std::vector<uint8_t> owned;
    const uint8_t* data = nullptr;
    size_t size = 0;
    auto* memory = dynamic_cast<TMemoryStream*>(&stream);
    // A start beyond the data would make the subtraction below wrap, so such a stream goes the
    // general way.
    if (memory && start <= int64_t(memory->Data().size())) {
        data = memory->Memory() + start;
        size = memory->Data().size() - size_t(start);
    } else {
        // The reader works on a bare pointer, so this buffer has to live until the loop is done.
        owned = stream.ReadRemaining();
        data = owned.data();
        size = owned.size();
    }
    TPNGReader reader(data, size);
    TLoadContext ctx;
    while (ctx.State != TLoadState::Finished)
        LoadStep(*this, reader, ctx);
    // Reaching IEND is not enough: a file with a header but no IDAT is refused here.
    if (!ctx.HasImageData)
        throw EPNGNoImageData();
    // Leave the stream just past IEND, for containers that hold more after the picture.
    stream.SetPosition(start + int64_t(reader.Position()));
    Changed();
}

// ---- writing

void TPNGObject::SaveToStream(TStream& stream)
{
    // Throws before the first byte is written, so an empty object leaves the stream untouched.
    RequireHeader();
    stream.WriteBuffer(kSignature, 8);
    // Chunks are written in list order, so whoever builds the list decides the order in the file.
    for (int i = 0; i < FChunkList.Count(); ++i)
        FChunkList.Item(i)->SaveToStream(stream);
}

// ---- assignment

void TPNGObject::Assign(const TGraphic& source)
{
    // Assigning an object to itself would clear the source before it is copied.
    if (&source == this)
        return;
    if (const auto* png = dynamic_cast<const TPNGObject*>(&source)) {
        AssignFromPng(*png);
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        AssignFromBitmap(*bitmap);
        return;
    }
    TGraphic::Assign(source);
}

void TPNGObject::AssignTo(TGraphic& dest) const
{
    if (auto* png = dynamic_cast<TPNGObject*>(&dest)) {
        png->Assign(*this);
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        AssignToBitmap(*bitmap);
        return;
    }
    TGraphic::AssignTo(dest);
}

// Copies settings, gamma and chunks. Clear() resets the gamma tables, so they have to be copied
// after it.
void TPNGObject::AssignFromPng(const TPNGObject& source)
{
    Clear();
    FFilters = source.FFilters;
    FCompressionLevel = source.FCompressionLevel;
    FMaxIdatSize = source.FMaxIdatSize;
    FInterlaceMethod = source.FInterlaceMethod;
    FGammaTable = source.FGammaTable;
    FInverseGamma = source.FInverseGamma;
    FGammaIdentity = source.FGammaIdentity;
    for (int i = 0; i < source.FChunkList.Count(); ++i) {
        const TChunk* c = source.FChunkList.Item(i);
        std::unique_ptr<TChunk> copy = c->NewInstance(this);
        // The header goes in first, so that chunks copied after it find their image.
        TChunk* added = FChunkList.Add(std::move(copy));
        // Assign runs once the copy is in the list, so that a chunk needing the header can reach
        // it through its owner.
        added->Assign(*c);
    }
    Changed();
}

namespace {

// The header of an image built from a bitmap, with the bitmap's pixels in its storage: indexed for
// fewer than 16 bits per pixel, else 8-bit RGB.
std::unique_ptr<TChunkIHDR> HeaderFromBitmap(TPNGObject* owner, const TBitmap& source)
{
    const int bits = source.BitsPerPixel();
    // With fewer than 16 bits the bitmap's own depth is kept as colour type 3; from 16 bits on the
    // result is colour type 2 with 8 bits per sample.
    const bool indexed = bits < 16;
    auto header = std::make_unique<TChunkIHDR>(owner);
    header->Width = uint32_t(source.Width());
    header->Height = uint32_t(source.Height());
    header->ColorType = indexed ? 3 : 2;
    header->BitDepth = uint8_t(indexed ? bits : 8);
    header->CompressionMethod = 0;
    header->FilterMethod = 0;
    header->InterlaceMethod = 0;
    const int w = source.Width();
    const TPixelFormat format = source.PixelFormat();
    // Pictures already in a stored format lend their pixels to the image: saving reads them, and a
    // copy of what may be a gigabyte of pixels is not made.
    if (format == pf1bit || format == pf4bit || format == pf8bit || format == pf24bit) {
        header->ShareImage(source);
        if (indexed)
            header->SetImagePalette(source.PaletteEntries());
    } else if (indexed) {
        header->PrepareImageData();
        // Only the bytes that hold pixels are copied, not the padding of a row: 5 pixels of 2 bits
        // take (10 + 7) / 8 = 2 bytes. The 64-bit product keeps a wide row from overflowing.
        const size_t used = size_t((int64_t(w) * bits + 7) / 8);
        for (int y = 0; y < source.Height(); ++y)
            std::memcpy(header->ImageRow(y), source.ScanLine(y), used);
        header->SetImagePalette(source.PaletteEntries());
    } else {
        header->PrepareImageData();
        std::vector<uint8_t> bgra(size_t(w) * 4);
        for (int y = 0; y < source.Height(); ++y) {
            source.DecodeRowBGRA(y, bgra.data());
            uint8_t* row = header->ImageRow(y);
            // Keeps blue, green and red in that order and drops the fourth byte.
            for (int x = 0; x < w; ++x) {
                row[3 * x] = bgra[4 * size_t(x)];
                row[3 * x + 1] = bgra[4 * size_t(x) + 1];
                row[3 * x + 2] = bgra[4 * size_t(x) + 2];
            }
        }
    }
    return header;
}

// The tRNS data marking a transparent bitmap's colour: for an indexed image 255 up to the first palette
// entry of that colour and 0 for it, for RGB the three 16-bit samples. Empty when the colour cannot be
// marked.
std::vector<uint8_t> TransparencyFromBitmap(const TBitmap& source, const TChunkIHDR& header)
{
    const TColor color = source.TransparentColor();
    std::vector<uint8_t> data;
    if (header.IsIndexed()) {
        const std::vector<TPaletteEntry>& palette = header.Image().PaletteEntries();
        for (size_t i = 0; i < palette.size(); ++i) {
            const TPaletteEntry& e = palette[i];
            if (RGB(e.peRed, e.peGreen, e.peBlue) == (color & 0xFFFFFF)) {
                // A match at entry 2 gives 255, 255, 0. Later entries of the same colour are not
                // marked, because the search stops at the first.
                data.assign(i, 255);
                data.push_back(0);
                break;
            }
        }
        // A colour outside the palette cannot be marked: tRNS is left out.
    } else {
        const int rgb[3] = {GetRValue(color), GetGValue(color), GetBValue(color)};
        for (int v : rgb) {
            // Samples are 16 bits with the high byte first, so the colour 10, 20, 30 becomes 0,
            // 10, 0, 20, 0, 30.
            data.push_back(0);
            data.push_back(uint8_t(v));
        }
    }
    return data;
}

} // namespace

// Builds the chunks in the order in which they will be saved: header, palette for indexed images,
// transparency, image data, end. The header must be first, because Header() looks for it there.
void TPNGObject::AssignFromBitmap(const TBitmap& source)
{
    Clear();
    if (source.Empty()) {
        // Nothing to encode: the object stays empty and refuses to be saved.
        Changed();
        return;
    }
    const TChunkIHDR& header = *static_cast<TChunkIHDR*>(FChunkList.Add(HeaderFromBitmap(this, source)));
    if (header.IsIndexed()) {
        auto plte = std::make_unique<TChunkPLTE>(this);
        // The count follows the bit depth, not the bitmap's palette: 4 bits give 16 entries.
        plte->Count = 1 << header.BitDepth;
        FChunkList.Add(std::move(plte));
    }
    if (source.Transparent()) {
        const std::vector<uint8_t> data = TransparencyFromBitmap(source, header);
        if (!data.empty()) {
            auto trns = std::make_unique<TChunktRNS>(this);
            trns->SetData(data);
            // Makes TransparencyMode() report an indexed image as having a single transparent
            // colour instead of partial transparency.
            trns->BitTransparency = true;
            FChunkList.Add(std::move(trns));
        }
    }
    FChunkList.Add(std::make_unique<TChunkIDAT>(this));
    FChunkList.Add(std::make_unique<TChunkIEND>(this));
    Changed();
}

// ---- clipboard

std::unique_ptr<TBitmap> TPNGObject::SaveToClipboardFormat() const
{
    // The picture is drawn onto a new bitmap of its own size; without a header that size is 0 by
    // 0.
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetSize(Width(), Height());
    Draw(bitmap->Canvas(), Rect(0, 0, Width(), Height()));
    return bitmap;
}

void TPNGObject::LoadFromClipboardFormat(const TBitmap& bitmap)
{
    // Works on a copy because the argument is const. With transparency switched off,
    // AssignFromBitmap adds no tRNS chunk.
    TBitmap opaque;
    opaque.Assign(bitmap);
    opaque.SetTransparent(false);
    AssignFromBitmap(opaque);
}

// ---- transparency

TPNGTransparencyMode TPNGObject::TransparencyMode() const
{
    const TChunkIHDR* header = Header();
    if (!header)
        return TPNGTransparencyMode::None;
    const TChunktRNS* trns = FChunkList.ItemFromClass<TChunktRNS>();
    // Colour types 4 and 6 carry alpha in their pixels and are partial without any tRNS; the
    // others depend on that chunk.
    switch (header->ColorType) {
    case 0:
    case 2: return trns ? TPNGTransparencyMode::SingleColor : TPNGTransparencyMode::None;
    case 3:
        if (!trns)
            return TPNGTransparencyMode::None;
        return trns->BitTransparency ? TPNGTransparencyMode::SingleColor : TPNGTransparencyMode::Partial;
    case 4:
    case 6: return TPNGTransparencyMode::Partial;
    default: return TPNGTransparencyMode::None;
    }
}

TColor TPNGObject::TransparentColor() const
{
    const TChunkIHDR* header = Header();
    const TChunktRNS* trns = FChunkList.ItemFromClass<TChunktRNS>();
    if (!header || !trns || TransparencyMode() != TPNGTransparencyMode::SingleColor)
        return clNone;
    const auto& v = trns->PaletteValues;
    const std::vector<TPaletteEntry>& palette = header->Image().PaletteEntries();
    auto paletteColor = [&](int index) -> TColor {
        if (index < 0 || index >= int(palette.size()))
            return clNone;
        const TPaletteEntry& e = palette[size_t(index)];
        return RGB(e.peRed, e.peGreen, e.peBlue);
    };
    // A 16-bit value is matched by the byte the image keeps (the high one); a value beyond the bit
    // depth matches no pixel.
    auto sample = [&](int i) -> int {
        const int value = LoadU16BE(&v[size_t(2 * i)]);
        // With 16 bits, 0x1234 gives 0x12. With 4 bits, 15 passes and 16 gives -1, which the cases
        // below turn into clNone.
        if (header->BitDepth == 16)
            return value >> 8;
        return value < (1 << header->BitDepth) ? value : -1;
    };
    switch (header->ColorType) {
    case 0: {
        int index = sample(0);
        if (index >= 0 && header->BitDepth == 2)
            index *= 5;
        return paletteColor(index);
    }
    case 2: {
        const int r = sample(0), g = sample(1), b = sample(2);
        if (r < 0 || g < 0 || b < 0)
            return clNone;
        // The samples pass through the gamma table, so the result can differ from the values
        // stored in tRNS.
        return RGB(FGammaTable[size_t(r)], FGammaTable[size_t(g)], FGammaTable[size_t(b)]);
    }
    case 3:
        // The first fully transparent entry decides. If it lies beyond the palette, paletteColor
        // returns clNone and later entries are not tried.
        for (int i = 0; i < 256; ++i)
            if (v[size_t(i)] == 0)
                return paletteColor(i);
        return clNone;
    default: return clNone;
    }
}
