#include "BmpCodec.h"

#include "Bitmap.h"
#include "ByteReader.h"
#include "PackedIndex.h"
#include "PixelBudget.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

constexpr size_t kFileHeaderSize = 14;

// Raised by the bounded reader; turned into one French message at the top.
class ETruncated : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void Invalid(const std::string& detail)
{
    throw EInvalidGraphic("Image bitmap non valide (" + detail + ")");
}

// 12: the first OS/2 header; 40, 52, 56, 108, 124: the Windows ones; the other sizes from 16 to 64: the
// second OS/2 header, of which any leading part may be stored.
bool IsInfoHeaderSize(uint32_t size)
{
    return size == 12 || (size >= 16 && size <= 64) || size == 108 || size == 124;
}

bool IsOs2Header(uint32_t size)
{
    return size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56;
}

// Everything the header says about the pixels.
struct TBmpHeader {
    uint32_t HeaderSize = 0;
    int64_t Width = 0;
    int64_t Height = 0; // always positive; TopDown tells the row order
    bool TopDown = false;
    int BitCount = 0;
    uint32_t Compression = kBiRgb;
    uint32_t ImageSize = 0;
    uint32_t ColorsUsed = 0;
    uint32_t Masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    bool Core = false;                 // 12-byte header: 3-byte palette entries
};

// One channel of a bit-field pixel: where it sits and how wide it is.
struct TChannel {
    uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;

    explicit TChannel(uint32_t mask) : Mask(mask)
    {
        if (mask != 0) {
            Shift = __builtin_ctz(mask);
            Bits = 32 - __builtin_clz(mask) - Shift;
        }
    }
    // The channel's value spread over 0..255 as v * 255 / max, rounded, as the 15- and 16-bit formats do.
    uint8_t Extract(uint32_t pixel) const
    {
        if (Bits == 0)
            return 0;
        const uint64_t v = (pixel & Mask) >> Shift;
        const uint64_t max = (uint64_t(1) << Bits) - 1;
        return uint8_t((v * 255 + max / 2) / max);
    }
};

TBmpHeader ReadInfoHeader(TByteReader<ETruncated>& r)
{
    TBmpHeader h;
    const size_t start = r.Position();
    h.HeaderSize = r.U32LE();
    if (!IsInfoHeaderSize(h.HeaderSize))
        Invalid(Format("en-tête de %u octets non supporté", h.HeaderSize));
    if (h.HeaderSize == 12) {
        h.Core = true;
        h.Width = r.U16LE();
        h.Height = r.U16LE();
        r.U16LE(); // planes
        h.BitCount = r.U16LE();
        return h;
    }
    // The fields shared by every other header; a short OS/2 header leaves the missing ones 0.
    uint8_t common[36] = {};
    r.Read(common, std::min<size_t>(h.HeaderSize - 4, sizeof common));
    auto u32 = [&](int at) { return LoadU32LE(common + at); };
    h.Width = int32_t(u32(0));
    const int32_t height = int32_t(u32(4));
    h.TopDown = height < 0;
    h.Height = height < 0 ? -int64_t(height) : int64_t(height);
    h.BitCount = LoadU16LE(common + 10);
    h.Compression = u32(12);
    h.ImageSize = u32(16);
    h.ColorsUsed = u32(28);
    if (IsOs2Header(h.HeaderSize) && h.Compression == kBiBitfields)
        Invalid("compression Huffman non supportée"); // OS/2 numbers its methods differently
    if (h.HeaderSize == 52 || h.HeaderSize == 56 || h.HeaderSize >= 108) {
        h.Masks[0] = r.U32LE();
        h.Masks[1] = r.U32LE();
        h.Masks[2] = r.U32LE();
        if (h.HeaderSize >= 56)
            h.Masks[3] = r.U32LE();
    }
    r.Seek(start + h.HeaderSize);
    if ((h.Compression == kBiBitfields || h.Compression == kBiAlphaBitfields) && h.HeaderSize == 40) {
        // The masks follow a 40-byte header.
        h.Masks[0] = r.U32LE();
        h.Masks[1] = r.U32LE();
        h.Masks[2] = r.U32LE();
        if (h.Compression == kBiAlphaBitfields)
            h.Masks[3] = r.U32LE();
    }
    return h;
}

void CheckHeader(const TBmpHeader& h)
{
    const int bits = h.BitCount;
    switch (h.Compression) {
    case kBiRgb:
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            Invalid(Format("%d bits par pixel non supporté", bits));
        if (h.Core && (bits == 16 || bits == 32))
            Invalid(Format("%d bits par pixel non supporté", bits));
        break;
    case kBiRle8:
        if (bits != 8)
            Invalid("compression RLE8 sur une image qui n'a pas 8 bits par pixel");
        break;
    case kBiRle4:
        if (bits != 4)
            Invalid("compression RLE4 sur une image qui n'a pas 4 bits par pixel");
        break;
    case kBiBitfields:
    case kBiAlphaBitfields:
        if (bits != 16 && bits != 32)
            Invalid(Format("champs de bits sur %d bits par pixel", bits));
        if (h.Masks[0] == 0 && h.Masks[1] == 0 && h.Masks[2] == 0)
            Invalid("masques de couleur vides");
        if (bits == 16 && ((h.Masks[0] | h.Masks[1] | h.Masks[2] | h.Masks[3]) >> 16) != 0)
            Invalid("masques de couleur hors du pixel");
        break;
    default: Invalid(Format("compression %u non supportée", h.Compression));
    }
    if (h.Width < 0)
        Invalid("largeur négative");
}

// The pixel format the picture gets, and whether its rows are copied as they stand.
struct TTarget {
    TPixelFormat Format = pf24bit;
    bool Copy = true;
};

TTarget ChooseTarget(const TBmpHeader& h)
{
    const bool fields = h.Compression == kBiBitfields || h.Compression == kBiAlphaBitfields;
    switch (h.BitCount) {
    case 1: return {pf1bit, true};
    case 2: return {pf4bit, false}; // widened to 4 bits
    case 4: return {pf4bit, true};
    case 8: return {pf8bit, true};
    case 16:
        if (!fields || (h.Masks[0] == 0x7C00 && h.Masks[1] == 0x03E0 && h.Masks[2] == 0x001F && h.Masks[3] == 0))
            return {pf15bit, true};
        if (h.Masks[0] == 0xF800 && h.Masks[1] == 0x07E0 && h.Masks[2] == 0x001F && h.Masks[3] == 0)
            return {pf16bit, true};
        return {h.Masks[3] ? pf32bit : pf24bit, false};
    case 24: return {pf24bit, true};
    default:
        if (!fields || (h.Masks[0] == 0xFF0000 && h.Masks[1] == 0xFF00 && h.Masks[2] == 0xFF &&
                        (h.Masks[3] == 0 || h.Masks[3] == 0xFF000000)))
            return {pf32bit, true};
        return {pf32bit, false};
    }
}

// Bit-field rows of any mask layout, decoded into B,G,R(,A) rows.
void DecodeFieldRow(const uint8_t* src, int width, int bitCount, const TChannel* channels, bool alpha, uint8_t* dst)
{
    const int outBytes = alpha ? 4 : 3;
    for (int x = 0; x < width; ++x) {
        uint32_t pixel;
        if (bitCount == 16)
            pixel = LoadU16LE(src + 2 * x);
        else
            pixel = LoadU32LE(src + 4 * x);
        uint8_t* o = dst + size_t(x) * outBytes;
        o[0] = channels[2].Extract(pixel);
        o[1] = channels[1].Extract(pixel);
        o[2] = channels[0].Extract(pixel);
        if (alpha)
            o[3] = channels[3].Bits ? channels[3].Extract(pixel) : 0;
    }
}

// Run-length packets of RLE8 and RLE4 data. Rows run bottom-up in the file; pixels that no packet
// reaches keep index 0.
class TRleDecoder {
public:
    enum class TState { Packet, EndOfBitmap };

    TRleDecoder(TBitmap& bitmap, bool fourBits, bool topDown)
        : FBitmap(bitmap), FFourBits(fourBits), FTopDown(topDown), FWidth(bitmap.Width()), FHeight(bitmap.Height())
    {
    }

    void Run(TByteReader<ETruncated>& r)
    {
        while (FState == TState::Packet && FY < FHeight && !r.AtEnd())
            Step(r);
    }

private:
    // One packet: a run, or an escape (end of line, end of bitmap, delta, literal pixels).
    void Step(TByteReader<ETruncated>& r)
    {
        const unsigned count = r.U8();
        const unsigned value = r.U8();
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i)
                Put(FFourBits ? ((i & 1) ? (value & 15) : (value >> 4)) : value);
            return;
        }
        switch (value) {
        case 0: // end of line
            FX = 0;
            ++FY;
            break;
        case 1: FState = TState::EndOfBitmap; break;
        case 2: { // delta: move right and up
            const unsigned dx = r.U8();
            const unsigned dy = r.U8();
            FX += int64_t(dx);
            FY += int64_t(dy);
            break;
        }
        default: { // literal pixels, padded to an even number of bytes
            const size_t bytes = FFourBits ? (value + 1) / 2 : value;
            const uint8_t* p = r.Bytes(bytes);
            for (unsigned i = 0; i < value; ++i)
                Put(FFourBits ? PackedIndexAt<4>(p, i) : p[i]);
            if (bytes & 1)
                r.Skip(std::min<size_t>(1, r.Remaining()));
            break;
        }
        }
    }

    void Put(unsigned index)
    {
        if (FX < FWidth && FY < FHeight) {
            const int row = FTopDown ? int(FY) : FHeight - 1 - int(FY);
            uint8_t* line = FBitmap.ScanLine(row);
            const int x = int(FX);
            PutPackedIndex(line, size_t(x), FFourBits ? 4 : 8, index);
        }
        ++FX;
    }

    TBitmap& FBitmap;
    const bool FFourBits;
    const bool FTopDown;
    const int FWidth;
    const int FHeight;
    TState FState = TState::Packet;
    int64_t FX = 0;
    int64_t FY = 0;
};

// What the headers say, once checked: enough to set up the bitmap and find the pixels.
struct TBmpLayout {
    TBmpHeader Header;
    TTarget Target;
    std::vector<TPaletteEntry> Palette;
    uint64_t OffBits = 0;
};

// Parses the file header (when there is one), the info header and the palette from the first bytes of
// a file of fileSize bytes.
TBmpLayout ParseLayout(TByteReader<ETruncated>& r, uint64_t fileSize)
{
    TBmpLayout layout;
    // A BMP file starts with "BM"; a packed DIB starts with its info header.
    const uint8_t* p = r.Data();
    uint64_t offBits = 0;
    if (r.Size() >= 2 && p[0] == 'B' && p[1] == 'M') {
        r.Skip(10);
        offBits = r.U32LE();
    } else if (r.Size() < 4 ||
               !IsInfoHeaderSize(LoadU32LE(p))) {
        throw EInvalidGraphic("Image bitmap non valide");
    }

    const TBmpHeader h = ReadInfoHeader(r);
    CheckHeader(h);
    layout.Header = h;
    layout.Target = ChooseTarget(h);
    ImageByteSize<EInvalidGraphic>(h.Width, h.Height, BitsPerPixelOf(layout.Target.Format));

    // The palette sits between the headers and the pixels; it may hold fewer than 2^bits entries.
    const size_t paletteStart = r.Position();
    const size_t entrySize = h.Core ? 3 : 4;
    if (h.BitCount <= 8) {
        size_t count = size_t(1) << h.BitCount;
        if (h.ColorsUsed != 0 && h.ColorsUsed < count)
            count = h.ColorsUsed;
        else if (h.ColorsUsed == 0 && offBits >= paletteStart && offBits < paletteStart + count * entrySize)
            count = size_t(offBits - paletteStart) / entrySize;
        count = std::min(count, r.Remaining() / entrySize);
        layout.Palette.resize(count);
        for (TPaletteEntry& e : layout.Palette) {
            const uint8_t* entry = r.Bytes(entrySize);
            e = PaletteEntry(entry[2], entry[1], entry[0]);
        }
    } else if (!h.Core && h.ColorsUsed != 0) {
        // A palette beside direct colour is only a display hint.
        r.Skip(std::min<size_t>(size_t(std::min<uint32_t>(h.ColorsUsed, 256)) * 4, r.Remaining()));
    }
    if (offBits == 0)
        offBits = r.Position();
    if (offBits > fileSize)
        Invalid("position des pixels hors du fichier");
    layout.OffBits = offBits;
    return layout;
}

void SetUpBitmap(const TBmpLayout& layout, TBitmap& bitmap)
{
    bitmap.SetHandle(0);
    bitmap.SetPixelFormat(layout.Target.Format);
    // Every row is read or decoded whole, and run-length pictures are cleared to zeros first: the bitmap
    // is not whitened.
    bitmap.NewImage(int(layout.Header.Width), int(layout.Header.Height), true);
    // Without any palette the format's default one stays.
    if (!layout.Palette.empty())
        bitmap.SetPalette(layout.Palette);
}

// Bytes of uncompressed pixel data the picture needs; the last row needs no padding.
uint64_t PixelBytes(const TBmpHeader& h)
{
    const int64_t stride = PaddedRowBytes(h.Width, h.BitCount);
    const int64_t rowBytes = (h.Width * h.BitCount + 7) / 8;
    return h.Height == 0 ? 0 : uint64_t(stride * (h.Height - 1) + rowBytes);
}

// Decodes the pixels of a file held whole in memory.
void DecodePixels(const TBmpLayout& layout, TByteReader<ETruncated>& r, TBitmap& bitmap)
{
    const TBmpHeader& h = layout.Header;
    const int width = int(h.Width);
    const int height = int(h.Height);
    r.Seek(layout.OffBits);
    if (h.Compression == kBiRle8 || h.Compression == kBiRle4) {
        std::memset(bitmap.Bits(), 0, size_t(bitmap.BytesPerScanLine()) * size_t(height));
        size_t length = r.Remaining();
        if (h.ImageSize != 0)
            length = std::min<size_t>(length, h.ImageSize);
        TByteReader<ETruncated> packets(r.Current(), length);
        TRleDecoder(bitmap, h.Compression == kBiRle4, h.TopDown).Run(packets);
        return;
    }
    if (r.Remaining() < PixelBytes(h))
        Invalid("données de pixels tronquées");
    const int64_t srcStride = PaddedRowBytes(width, h.BitCount);
    const size_t rowBytes = size_t((int64_t(width) * h.BitCount + 7) / 8);
    const uint8_t* pixels = r.Current();
    const TChannel channels[4] = {TChannel(h.Masks[0]), TChannel(h.Masks[1]), TChannel(h.Masks[2]),
                                  TChannel(h.Masks[3])};
    const bool alpha = layout.Target.Format == pf32bit;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = pixels + srcStride * (h.TopDown ? y : height - 1 - y);
        uint8_t* dst = bitmap.ScanLine(y);
        if (layout.Target.Copy) {
            std::memcpy(dst, src, rowBytes);
        } else if (h.BitCount == 2) {
            TwoBitToNibbles(src, size_t(width), dst);
        } else {
            DecodeFieldRow(src, width, h.BitCount, channels, alpha, dst);
        }
    }
}

} // namespace

void ReadBmp(TStream& stream, TBitmap& bitmap)
{
    // Large uncompressed pictures, whose rows are laid out as the bitmap's, are read from the stream straight
    // into the bitmap; everything else is read whole and decoded from memory.
    constexpr int64_t kHeadBytes = 64 * 1024;
    const int64_t start = stream.Position();
    const int64_t fileSize = std::max<int64_t>(0, stream.Size() - start);
    try {
        if (fileSize > 4 * kHeadBytes) {
            std::vector<uint8_t> head(static_cast<size_t>(kHeadBytes));
            stream.ReadBuffer(head.data(), kHeadBytes);
            TByteReader<ETruncated> r(head);
            const TBmpLayout layout = ParseLayout(r, uint64_t(fileSize));
            const TBmpHeader& h = layout.Header;
            if (layout.Target.Copy && h.Compression != kBiRle8 && h.Compression != kBiRle4) {
                const uint64_t needed = PixelBytes(h);
                if (layout.OffBits + needed > uint64_t(fileSize))
                    Invalid("données de pixels tronquées");
                SetUpBitmap(layout, bitmap);
                if (bitmap.Empty())
                    return;
                stream.SetPosition(start + int64_t(layout.OffBits));
                stream.ReadBuffer(bitmap.Bits(), int64_t(needed));
                if (!h.TopDown) {
                    const size_t stride = size_t(bitmap.BytesPerScanLine());
                    std::vector<uint8_t> spare(stride);
                    for (int y = 0, z = bitmap.Height() - 1; y < z; ++y, --z) {
                        std::memcpy(spare.data(), bitmap.ScanLine(y), stride);
                        std::memcpy(bitmap.ScanLine(y), bitmap.ScanLine(z), stride);
                        std::memcpy(bitmap.ScanLine(z), spare.data(), stride);
                    }
                }
                return;
            }
            stream.SetPosition(start);
        }
        const TLoadedBytes data = stream.LoadRemaining();
        TByteReader<ETruncated> r(data.data(), data.size());
        const TBmpLayout layout = ParseLayout(r, data.size());
        // Uncompressed pixels must all be there before the bitmap is made: a header alone may announce
        // a picture at the budget.
        const uint32_t compression = layout.Header.Compression;
        if (compression != kBiRle8 && compression != kBiRle4 && data.size() - layout.OffBits < PixelBytes(layout.Header))
            Invalid("données de pixels tronquées");
        SetUpBitmap(layout, bitmap);
        if (!bitmap.Empty())
            DecodePixels(layout, r, bitmap);
        data.CheckIntact();
    } catch (const ETruncated&) {
        throw EInvalidGraphic("Image bitmap non valide (fin de fichier inattendue)");
    }
}

void WriteBmp(TStream& stream, const TBitmap& bitmap)
{
    // A 0 x 0 file is one that other programs reject; saying so beats writing it.
    if (bitmap.Empty())
        throw EInvalidGraphicOperation("Impossible d'enregistrer une image vide au format BMP");
    const TPixelFormat format = bitmap.PixelFormat() == pfDevice ? pf32bit : bitmap.PixelFormat();
    const int bits = BitsPerPixelOf(format);
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    const bool fields = format == pf16bit;

    // Indexed pictures carry their own palette; a bitmap without one is written with black entries.
    size_t colors = 0;
    if (IsIndexedFormat(format)) {
        const size_t full = size_t(1) << bits;
        colors = std::min(full, size_t(bitmap.PaletteSize()));
        if (colors == 0)
            colors = full;
    }
    const size_t stride = size_t(PaddedRowBytes(width, bits));
    // 5-6-5 pictures take the 108-byte header, whose masks every reader finds; the others the 40-byte one.
    const uint32_t infoBytes = fields ? 108 : 40;
    const size_t headerBytes = kFileHeaderSize + infoBytes + colors * 4;
    const uint64_t imageBytes = uint64_t(stride) * uint64_t(height);
    if (headerBytes + imageBytes > 0xFFFFFFFFu)
        throw EInvalidGraphicOperation("Image trop grande pour le format bitmap");

    std::vector<uint8_t> out(headerBytes, 0);
    out[0] = 'B';
    out[1] = 'M';
    StoreU32LE(out.data() + 2, uint32_t(headerBytes + imageBytes));
    StoreU32LE(out.data() + 10, uint32_t(headerBytes));
    StoreU32LE(out.data() + 14, infoBytes);
    StoreU32LE(out.data() + 18, uint32_t(width));
    StoreU32LE(out.data() + 22, uint32_t(height));
    StoreU16LE(out.data() + 26, 1);
    StoreU16LE(out.data() + 28, unsigned(bits));
    StoreU32LE(out.data() + 30, fields ? kBiBitfields : kBiRgb);
    StoreU32LE(out.data() + 34, uint32_t(imageBytes));
    StoreU32LE(out.data() + 38, 2835); // 72 dpi
    StoreU32LE(out.data() + 42, 2835);
    StoreU32LE(out.data() + 46, uint32_t(colors == (size_t(1) << bits) ? 0 : colors));
    if (fields) {
        StoreU32LE(out.data() + 54, 0xF800);
        StoreU32LE(out.data() + 58, 0x07E0);
        StoreU32LE(out.data() + 62, 0x001F);
        StoreU32LE(out.data() + 70, 0x73524742); // colour space "sRGB"
    }
    size_t at = kFileHeaderSize + infoBytes;
    for (size_t i = 0; i < colors; ++i, at += 4) {
        if (i < size_t(bitmap.PaletteSize())) {
            const TPaletteEntry e = bitmap.GetPaletteEntry(int(i));
            out[at] = e.peBlue;
            out[at + 1] = e.peGreen;
            out[at + 2] = e.peRed;
        }
    }
    stream.WriteBuffer(out.data(), int64_t(out.size()));
    // Bottom-up rows, streamed in blocks of about 256 KB; the padding stays zero.
    const size_t rowBytes = (size_t(width) * size_t(bits) + 7) / 8;
    const size_t rowsPerBlock = std::max<size_t>(1, (size_t(1) << 18) / stride);
    std::vector<uint8_t> block(std::min<size_t>(rowsPerBlock, size_t(height)) * stride, 0);
    for (int y = height - 1; y >= 0;) {
        const size_t n = std::min<size_t>(rowsPerBlock, size_t(y) + 1);
        for (size_t i = 0; i < n; ++i, --y)
            std::memcpy(block.data() + i * stride, bitmap.ScanLine(y), rowBytes);
        stream.WriteBuffer(block.data(), int64_t(n * stride));
    }
}
