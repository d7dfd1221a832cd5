#include "TIFFGraphic.h"

#include "Decoders.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/ChannelOrder.h"
#include "platform/graphics/PackedIndex.h"
#include "platform/graphics/PixelBudget.h"
#include "platform/graphics/Streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>


namespace {

constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kPlanarConfiguration = 284;
constexpr uint16_t kPredictor = 317;
constexpr uint16_t kColorMap = 320;
constexpr uint16_t kTileWidth = 322;
constexpr uint16_t kTileLength = 323;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kExtraSamples = 338;

constexpr int kBYTE = 1, kASCII = 2, kSHORT = 3, kLONG = 4, kSBYTE = 6, kSSHORT = 8, kSLONG = 9;

// Rows of strip i: a list shorter than the strips repeats its last value.
uint32_t RowsOfStrip(const std::vector<uint32_t>& rowsPerStrip, size_t i)
{
    return rowsPerStrip[std::min(i, rowsPerStrip.size() - 1)];
}

[[noreturn]] void Invalid()
{
    throw Exception("Invalid TIFF file.");
}

struct TEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Field[4] = {}; // the value-or-offset field as stored
};

// Size of one value of a type whose values we read as integers; 0 for the others.
int TypeSize(int type)
{
    switch (type) {
    case kBYTE:
    case kASCII:
    case kSBYTE: return 1;
    case kSHORT:
    case kSSHORT: return 2;
    case kLONG:
    case kSLONG: return 4;
    default: return 0;
    }
}

// The file as the reader sees it: its bytes loaded once (mapped when large), offsets counted from where
// the TIFF data starts. Exact reads go through the bounded reader; strips take what the file holds.
class TSource {
public:
    explicit TSource(TStream& stream) : FBytes(stream.LoadRemaining()), FReader(FBytes.data(), FBytes.size()) {}
    uint64_t Size() const { return FBytes.size(); }
    // Bytes left from offset to the end of the file.
    uint64_t Available(uint64_t offset) const { return offset < Size() ? Size() - offset : 0; }
    // Exactly n bytes at offset, or EReadError; checked before anything is read or allocated.
    void ReadExact(uint64_t offset, void* dest, size_t n)
    {
        if (offset > Size())
            throw EReadError(Format("Unexpected end of data at offset %llu (%zu bytes needed, 0 left)",
                                    static_cast<unsigned long long>(offset), n));
        FReader.Seek(offset);
        FReader.Read(dest, n);
    }
    std::vector<uint8_t> ReadExact(uint64_t offset, size_t n)
    {
        if (n > Available(offset))
            ReadExact(offset, nullptr, n); // raises
        std::vector<uint8_t> bytes(n);
        ReadExact(offset, bytes.data(), n);
        return bytes;
    }
    // The bytes at offset, up to n of them, fewer at the end of the file (`got` says how many).
    const uint8_t* View(uint64_t offset, size_t n, size_t& got) const
    {
        got = static_cast<size_t>(std::min<uint64_t>(n, Available(offset)));
        return got ? FBytes.data() + offset : nullptr;
    }
    // Up to n bytes at offset, fewer at the end of the file; returns how many.
    size_t ReadSome(uint64_t offset, void* dest, size_t n) const
    {
        size_t got = 0;
        const uint8_t* bytes = View(offset, n, got);
        if (got)
            std::memcpy(dest, bytes, got);
        return got;
    }
    // Raises when the file changed under its mapping while it was read.
    void CheckIntact() const { FBytes.CheckIntact(); }

private:
    TLoadedBytes FBytes;
    TByteReader<EReadError> FReader;
};

// The first directory of a TIFF file.
class TDirectory {
public:
    TDirectory(TSource& source, bool bigEndian, uint32_t offset) : FSource(source), FBigEndian(bigEndian)
    {
        uint8_t countBytes[2];
        source.ReadExact(offset, countBytes, 2);
        const size_t count = Get16(countBytes);
        const std::vector<uint8_t> table = source.ReadExact(uint64_t(offset) + 2, count * 12);
        TByteReader<EReadError> r(table);
        FEntries.resize(count);
        for (TEntry& e : FEntries) {
            e.Tag = ReadU16(r);
            e.Type = ReadU16(r);
            e.Count = ReadU32(r);
            r.Read(e.Field, 4);
        }
        // TIFF keeps the entries in ascending tag order, and the lookup relies on it; some writers do
        // not, so such a directory is put in order first (the first of equal tags stays first).
        if (!std::is_sorted(FEntries.begin(), FEntries.end(), [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; }))
            std::stable_sort(FEntries.begin(), FEntries.end(),
                             [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    }

    // Bisection over the entries as stored, which TIFF keeps in ascending tag order.
    const TEntry* Find(uint16_t tag) const
    {
        size_t lo = 0, hi = FEntries.size();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const uint16_t t = FEntries[mid].Tag;
            if (t == tag)
                return &FEntries[mid];
            if (t < tag)
                lo = mid + 1;
            else
                hi = mid;
        }
        return nullptr;
    }

    // One value: the value cut to its type when the count is 1, otherwise the field as a 32-bit number.
    uint32_t Single(uint16_t tag, uint32_t defaultValue) const
    {
        const TEntry* e = Find(tag);
        if (!e)
            return defaultValue;
        if (e->Count != 1)
            return Field32(*e);
        switch (e->Type) {
        case kBYTE: return e->Field[0];
        case kSHORT:
        case kSSHORT: return Get16(e->Field);
        case kLONG:
        case kSLONG: return Field32(*e);
        default: return defaultValue;
        }
    }

    uint32_t Count(uint16_t tag) const
    {
        const TEntry* e = Find(tag);
        return e ? e->Count : 0;
    }

    // The values of an entry, at most `limit` of them: in the entry itself when they fit in 4 bytes,
    // otherwise at the offset it holds, which must lie inside the file. Types without an integer size
    // give no values.
    std::vector<uint32_t> Values(uint16_t tag, uint64_t limit = std::numeric_limits<uint32_t>::max()) const
    {
        std::vector<uint32_t> values;
        const TEntry* e = Find(tag);
        if (!e)
            return values;
        const int size = TypeSize(e->Type);
        if (size == 0)
            return values;
        const uint64_t count = std::min<uint64_t>(e->Count, limit);
        const uint8_t* p = e->Field;
        std::vector<uint8_t> outside;
        if (uint64_t(e->Count) * size > 4) {
            outside = FSource.ReadExact(Field32(*e), size_t(count) * size_t(size));
            p = outside.data();
        }
        values.resize(size_t(count));
        for (size_t i = 0; i < values.size(); ++i) {
            switch (size) {
            case 1: values[i] = p[i]; break;
            case 2: values[i] = Get16(p + 2 * i); break;
            default: values[i] = Get32(p + 4 * i); break;
            }
        }
        return values;
    }

    bool BigEndian() const { return FBigEndian; }

    uint16_t Get16(const uint8_t* p) const
    {
        return FBigEndian ? LoadU16BE(p) : LoadU16LE(p);
    }
    uint32_t Get32(const uint8_t* p) const
    {
        return FBigEndian ? LoadU32BE(p) : LoadU32LE(p);
    }

private:
    uint16_t ReadU16(TByteReader<EReadError>& r) const { return FBigEndian ? r.U16BE() : r.U16LE(); }
    uint32_t ReadU32(TByteReader<EReadError>& r) const { return FBigEndian ? r.U32BE() : r.U32LE(); }
    uint32_t Field32(const TEntry& e) const { return Get32(e.Field); }

    TSource& FSource;
    bool FBigEndian;
    std::vector<TEntry> FEntries;
};

// How a decoded row becomes a bitmap row.
enum class TRowKind {
    Packed,    // 1, 4 bits: the row as stored
    Expand2,   // 2 bits a pixel widened to 4
    Grey,      // first sample of each pixel, 8 or 16 bits -> 8
    BGR,       // samples 0, 1, 2 reversed
    BGRA,      // samples 0, 1, 2 reversed, then sample 3
    CMYK,      // samples 0..3 as inks
    Lab,       // samples 0..2 as CIE L*a*b*
    Copy24,    // the stored bytes as they are (YCbCr is not interpreted)
};

struct TLayout {
    int Width = 0;
    int Height = 0;
    int BitsPerSample = 1;
    int SamplesPerPixel = 1;
    bool BigEndian = false;
    TRowKind Kind = TRowKind::Packed;
};

uint8_t Clamp255(int64_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void ConvertRow(const TLayout& layout, const uint8_t* src, uint8_t* dst, size_t rowBytes, size_t dstBytes)
{
    const int w = layout.Width;
    const int spp = layout.SamplesPerPixel;
    switch (layout.Kind) {
    case TRowKind::Packed:
        std::memcpy(dst, src, std::min(rowBytes, dstBytes));
        return;
    case TRowKind::Expand2:
        TwoBitToNibbles(src, size_t(w), dst);
        return;
    case TRowKind::Copy24:
        std::memcpy(dst, src, std::min(rowBytes, dstBytes));
        return;
    default:
        break;
    }
    if (layout.BitsPerSample == 8) {
        const uint8_t* s = src;
        switch (layout.Kind) {
        case TRowKind::Grey:
            if (spp == 1)
                std::memcpy(dst, src, size_t(w));
            else
                for (int x = 0; x < w; ++x, s += spp)
                    dst[x] = s[0];
            break;
        case TRowKind::BGR:
            for (int x = 0; x < w; ++x, s += spp, dst += 3) {
                dst[0] = s[2];
                dst[1] = s[1];
                dst[2] = s[0];
            }
            break;
        case TRowKind::BGRA:
            for (int x = 0; x < w; ++x, s += spp, dst += 4) {
                dst[0] = s[2];
                dst[1] = s[1];
                dst[2] = s[0];
                dst[3] = s[3];
            }
            break;
        case TRowKind::CMYK:
            for (int x = 0; x < w; ++x, s += spp, dst += 3)
                CMYK8ToBGR(s[0], s[1], s[2], s[3], dst);
            break;
        case TRowKind::Lab:
            for (int x = 0; x < w; ++x, s += spp, dst += 3)
                LabToBGR(s[0], static_cast<int8_t>(s[1]), static_cast<int8_t>(s[2]), dst);
            break;
        default: break;
        }
        return;
    }
    // 16-bit samples in the file's byte order; the high-order byte is kept.
    const int step = 2 * spp;
    const int hi = layout.BigEndian ? 0 : 1;
    const uint8_t* s = src + hi;
    auto word = [&](const uint8_t* p, int i) {
        const uint8_t* q = p - hi + 2 * i;
        return layout.BigEndian ? LoadU16BE(q) : LoadU16LE(q);
    };
    switch (layout.Kind) {
    case TRowKind::Grey:
        for (int x = 0; x < w; ++x, s += step)
            dst[x] = s[0];
        break;
    case TRowKind::BGR:
        for (int x = 0; x < w; ++x, s += step, dst += 3) {
            dst[0] = s[4];
            dst[1] = s[2];
            dst[2] = s[0];
        }
        break;
    case TRowKind::BGRA:
        for (int x = 0; x < w; ++x, s += step, dst += 4) {
            dst[0] = s[4];
            dst[1] = s[2];
            dst[2] = s[0];
            dst[3] = s[6];
        }
        break;
    case TRowKind::CMYK:
        for (int x = 0; x < w; ++x, s += step, dst += 3)
            CMYK16ToBGR(word(s, 0), word(s, 1), word(s, 2), word(s, 3), dst);
        break;
    default: break;
    }
}

// Conversions that keep the size of a row can run on the row where it was unpacked.
bool InPlace(const TLayout& layout)
{
    switch (layout.Kind) {
    case TRowKind::Packed:
    case TRowKind::Copy24: return true;
    case TRowKind::Grey: return layout.BitsPerSample == 8 && layout.SamplesPerPixel == 1;
    case TRowKind::BGR: return layout.BitsPerSample == 8 && layout.SamplesPerPixel == 3;
    case TRowKind::BGRA: return layout.BitsPerSample == 8 && layout.SamplesPerPixel == 4;
    default: return false;
    }
}

// Red and blue exchanged for rows of 8-bit RGB or RGBA pixels; 0 for rows whose bytes stay as they are.
int SwapStep(const TLayout& layout)
{
    return layout.Kind == TRowKind::BGR ? 3 : layout.Kind == TRowKind::BGRA ? 4 : 0;
}

// Bytes of rows whose conversion keeps their size (see InPlace), converted on their way from the file
// into the bitmap: one pass instead of a copy and a pass over the copy.
void ConvertCopy(const TLayout& layout, const uint8_t* src, uint8_t* dst, size_t bytes)
{
    const int step = SwapStep(layout);
    if (step == 0) {
        std::memcpy(dst, src, bytes);
        return;
    }
    const size_t pixels = bytes / size_t(step);
    SwapRedBlue(src, dst, pixels, step);
    std::memcpy(dst + pixels * size_t(step), src + pixels * size_t(step), bytes - pixels * size_t(step));
}

void ConvertInPlace(const TLayout& layout, uint8_t* row)
{
    if (const int step = SwapStep(layout))
        SwapRedBlue(row, row, size_t(layout.Width), step);
}

// Undoes horizontal differencing on one row: each sample adds the same sample of the pixel before.
void UndoPredictor(uint8_t* row, int width, int stride, int bitsPerSample, bool bigEndian)
{
    if (bitsPerSample == 8) {
        const int n = (width - 1) * stride;
        for (int i = 0; i < n; ++i)
            row[i + stride] = static_cast<uint8_t>(row[i + stride] + row[i]);
    } else if (bitsPerSample == 16) {
        const int n = (width - 1) * stride;
        for (int i = 0; i < n; ++i) {
            uint8_t* a = row + 2 * i;
            uint8_t* b = row + 2 * (i + stride);
            if (bigEndian)
                StoreU16BE(b, uint16_t(LoadU16BE(b) + LoadU16BE(a)));
            else
                StoreU16LE(b, uint16_t(LoadU16LE(b) + LoadU16LE(a)));
        }
    }
}

// Everything the directory says about the first image, checked, before the bitmap is allocated.
struct TImageLayout {
    TLayout Rows; // how decoded rows become bitmap rows
    TPixelFormat Format = pf24bit;
    uint32_t Photometric = 0;
    uint32_t ColourSamples = 1; // samples less the extra ones
    bool Planar = false;
    int Planes = 1;
    int64_t PlaneBits = 0; // bits of one pixel in one plane
    int64_t RowBytes = 0;  // of one decoded row of one plane
    int64_t ImageBytes = 0;
    uint32_t Compression = 1;
    bool Tiled = false;
    bool Predictor = false;
    std::vector<uint32_t> RowsPerStrip;
    std::vector<uint32_t> Offsets; // of the strips
    std::vector<uint32_t> ByteCounts;
};

// The tiles of a tiled image.
struct TTileGrid {
    uint32_t TileWidth = 0, TileLength = 0;
    uint64_t TileRowBytes = 0;
    uint64_t Across = 0, Down = 0, PerPlane = 0;
    std::vector<uint32_t> Offsets, ByteCounts;
};

// Reads the header and the first directory; the chain of further directories is never followed.
TDirectory ReadFirstDirectory(TSource& source)
{
    uint8_t headerBytes[8];
    source.ReadExact(0, headerBytes, 8);
    TByteReader<EReadError> header(headerBytes, 8);
    const bool bigEndian = header.U16LE() == 0x4D4D;
    const uint16_t version = bigEndian ? header.U16BE() : header.U16LE();
    const uint32_t directoryOffset = bigEndian ? header.U32BE() : header.U32LE();
    if (version != 42)
        Invalid();
    return TDirectory(source, bigEndian, directoryOffset);
}

// Samples, depths and photometric interpretation: the bitmap's format and the row conversion.
void ChooseRowKind(const TDirectory& dir, TImageLayout& layout)
{
    TLayout& rows = layout.Rows;
    const uint32_t photometric = layout.Photometric = dir.Single(kPhotometric, 0);
    const uint32_t samples = dir.Single(kSamplesPerPixel, 1);
    if (samples == 0 || samples > 16)
        throw Exception(Format("TIFF: Unsupported number of samples per pixel (%u)", samples));
    rows.SamplesPerPixel = static_cast<int>(samples);
    std::vector<uint32_t> bitsList = dir.Values(kBitsPerSample, samples);
    if (bitsList.empty())
        bitsList.push_back(1);
    const uint32_t bits = bitsList[0];
    for (uint32_t b : bitsList)
        if (b != bits)
            throw Exception("TIFF: Samples of different bit depths are not supported");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        throw Exception(Format("TIFF: Unsupported bit depth (%u bits per sample)", bits));
    rows.BitsPerSample = static_cast<int>(bits);
    // The number of extra samples (alpha and the like) is the count of the entry; its values say what
    // each extra sample means.
    const uint32_t extra = dir.Count(kExtraSamples);
    if (extra >= samples)
        Invalid();
    const uint32_t colourSamples = layout.ColourSamples = samples - extra;
    const bool planar = layout.Planar = dir.Single(kPlanarConfiguration, 1) == 2 && samples > 1;

    TPixelFormat& format = layout.Format;
    bool layoutOk = true;
    if (colourSamples == 1) {
        if (bits < 8 && samples != 1)
            layoutOk = false;
        else if (bits == 1)
            format = pf1bit, rows.Kind = TRowKind::Packed;
        else if (bits == 2)
            format = pf4bit, rows.Kind = TRowKind::Expand2;
        else if (bits == 4)
            format = pf4bit, rows.Kind = TRowKind::Packed;
        else
            format = pf8bit, rows.Kind = TRowKind::Grey;
    } else if (bits < 8) {
        layoutOk = false;
    } else if (colourSamples == 3 && photometric == 2) {
        format = extra > 0 ? pf32bit : pf24bit;
        rows.Kind = extra > 0 ? TRowKind::BGRA : TRowKind::BGR;
    } else if (colourSamples == 3 && photometric == 6 && bits == 8 && !planar) {
        format = pf24bit, rows.Kind = TRowKind::Copy24;
    } else if (colourSamples == 3 && photometric == 8 && bits == 8) {
        format = pf24bit, rows.Kind = TRowKind::Lab;
    } else if (colourSamples == 4 && photometric == 2) {
        format = pf32bit, rows.Kind = TRowKind::BGRA;
    } else if (colourSamples == 4 && photometric == 5) {
        format = pf24bit, rows.Kind = TRowKind::CMYK;
    } else {
        layoutOk = false;
    }
    if (!layoutOk)
        throw Exception(Format("TIFF: Unsupported image layout (%u samples of %u bits, photometric %u)", samples,
                               bits, photometric));
    if (planar && bits < 8)
        throw Exception("TIFF: Unsupported image layout (separate planes of less than 8 bits)");
}

// The palette of one-sample images; empty for the others.
std::vector<TPaletteEntry> ReadPalette(const TDirectory& dir, const TImageLayout& layout)
{
    std::vector<TPaletteEntry> palette;
    if (layout.ColourSamples != 1)
        return palette;
    const int bits = layout.Rows.BitsPerSample;
    const int paletteBits = std::min(bits, 8);
    const int used = 1 << paletteBits;
    if (layout.Photometric == 3) {
        if (bits > 8)
            throw Exception("TIFF: Palette images of more than 8 bits per pixel are not supported");
        const std::vector<uint32_t> map = dir.Values(kColorMap, uint64_t(3) * used);
        if (map.size() < size_t(3) * used)
            throw Exception("TIFF: Palette image without a complete colour map");
        palette.resize(size_t(used));
        for (int i = 0; i < used; ++i) {
            palette[size_t(i)].peRed = static_cast<uint8_t>(map[size_t(i)] >> 8);
            palette[size_t(i)].peGreen = static_cast<uint8_t>(map[size_t(used + i)] >> 8);
            palette[size_t(i)].peBlue = static_cast<uint8_t>(map[size_t(2 * used + i)] >> 8);
        }
    } else {
        // White is zero for photometric 0; black is zero otherwise. The levels spread over 0..255, so
        // that the brightest level is white as other programs show it (16 * 15 would be 240).
        palette.resize(size_t(used));
        for (int i = 0; i < used; ++i) {
            const int level = i * 255 / (used - 1);
            const uint8_t grey = static_cast<uint8_t>(layout.Photometric == 0 ? 255 - level : level);
            palette[size_t(i)] = TPaletteEntry{grey, grey, grey, 0};
        }
    }
    // Two-bit pictures are held as four bits: the palette's unused entries stay black.
    if (layout.Format == pf4bit)
        palette.resize(16, TPaletteEntry{0, 0, 0, 0});
    return palette;
}

// The picture's size, compression and strip tables, checked against the budget.
void ReadSizes(const TDirectory& dir, TImageLayout& layout)
{
    TLayout& rows = layout.Rows;
    rows.Width = static_cast<int>(std::min<uint32_t>(dir.Single(kImageWidth, 0), INT32_MAX));
    rows.Height = static_cast<int>(std::min<uint32_t>(dir.Single(kImageLength, 0), INT32_MAX));
    if (rows.Width == 0 || rows.Height == 0)
        Invalid();
    layout.Compression = dir.Single(kCompression, 0);
    if (layout.Compression != 1 && layout.Compression != 5 && layout.Compression != 32773)
        throw Exception("TIFF: Unknown compression scheme");
    layout.Tiled = !dir.Find(kStripOffsets) && dir.Find(kTileOffsets);
    if (!layout.Tiled && !dir.Find(kStripOffsets))
        Invalid();

    // Every size is checked before anything is allocated: the bitmap against the budget, and the
    // decoded rows too, which may hold more bits a pixel than the bitmap.
    ImageByteSize<Exception>(rows.Width, rows.Height, BitsPerPixelOf(layout.Format));
    const int planes = layout.Planes = layout.Planar ? rows.SamplesPerPixel : 1;
    layout.PlaneBits = int64_t(rows.BitsPerSample) * (layout.Planar ? 1 : rows.SamplesPerPixel);
    layout.RowBytes = (CheckedMul<Exception>(rows.Width, layout.PlaneBits) + 7) / 8;
    layout.ImageBytes = CheckedMul<Exception>(CheckedMul<Exception>(layout.RowBytes, rows.Height), planes);
    CheckDecodedBytes<Exception>(layout.ImageBytes, rows.Width, rows.Height);

    // Rows per strip: a missing entry (or one strip) means the whole image, as TIFF has it; a zero
    // would mean strips without rows and is read the same way.
    const uint32_t stripCount = dir.Count(kStripOffsets);
    layout.RowsPerStrip = dir.Values(kRowsPerStrip, uint64_t(rows.Height) * planes + 1);
    if (stripCount < 2 || layout.RowsPerStrip.empty())
        layout.RowsPerStrip.assign(1, uint32_t(rows.Height));
    for (uint32_t& stripRows : layout.RowsPerStrip)
        if (stripRows == 0 || stripRows > uint32_t(rows.Height))
            stripRows = uint32_t(rows.Height);
    // No more strips are needed than there are rows in all planes.
    const uint64_t stripLimit = uint64_t(rows.Height) * planes;
    layout.Offsets = dir.Values(kStripOffsets, stripLimit);
    layout.ByteCounts = dir.Values(kStripByteCounts, stripLimit);
    layout.Predictor = dir.Single(kPredictor, 1) == 2;
}

// Tiles are checked, and their tables read, before the bitmap is allocated.
TTileGrid ReadTileGrid(const TDirectory& dir, const TImageLayout& layout)
{
    TTileGrid grid;
    grid.TileWidth = dir.Single(kTileWidth, 0);
    grid.TileLength = dir.Single(kTileLength, 0);
    if (grid.TileWidth == 0 || grid.TileLength == 0)
        Invalid();
    if (uint64_t(grid.TileWidth) * uint64_t(layout.PlaneBits) % 8 != 0)
        throw Exception(Format("TIFF: Unsupported tile width (%u)", grid.TileWidth));
    grid.TileRowBytes = uint64_t(grid.TileWidth) * uint64_t(layout.PlaneBits) / 8;
    const int64_t tileBytes = CheckedMul<Exception>(int64_t(grid.TileRowBytes), grid.TileLength);
    CheckDecodedBytes<Exception>(tileBytes, grid.TileWidth, grid.TileLength);
    // A tile may overhang the picture, but not be a picture of its own far beyond it.
    if (tileBytes > std::max<int64_t>(layout.ImageBytes, int64_t(1) << 24))
        throw Exception(Format("TIFF: Unsupported tile size (%ux%u)", grid.TileWidth, grid.TileLength));
    grid.Across = (uint64_t(layout.Rows.Width) + grid.TileWidth - 1) / grid.TileWidth;
    grid.Down = (uint64_t(layout.Rows.Height) + grid.TileLength - 1) / grid.TileLength;
    grid.PerPlane = grid.Across * grid.Down;
    // Every row of the picture is unpacked at the whole width of its tiles: tiles far wider than
    // the picture would make each row cost that width, days of work for a file of a few kilobytes.
    const int64_t paddedBytes = CheckedMul<Exception>(
        CheckedMul<Exception>(int64_t(grid.Across * grid.TileRowBytes), layout.Rows.Height), layout.Planes);
    if (paddedBytes > 2 * layout.ImageBytes + (int64_t(1) << 24))
        throw Exception(Format("TIFF: Unsupported tile size (%ux%u)", grid.TileWidth, grid.TileLength));
    grid.Offsets = dir.Values(kTileOffsets, grid.PerPlane * uint64_t(layout.Planes));
    grid.ByteCounts = dir.Values(kTileByteCounts, grid.PerPlane * uint64_t(layout.Planes));
    return grid;
}

// Uncompressed pixels are the file's own bytes: a file that cannot hold them is refused before a
// bitmap at the budget is allocated for a header of a hundred bytes. Packed data may end early and
// keeps the rows it reaches.
void CheckUncompressedData(const TSource& source, const TImageLayout& layout, const TTileGrid& grid)
{
    const uint64_t height = uint64_t(layout.Rows.Height), rowBytes = uint64_t(layout.RowBytes);
    const uint64_t planes = uint64_t(layout.Planes);
    uint64_t held = 0, needed = uint64_t(layout.ImageBytes);
    if (layout.Tiled) {
        // A tile must hold its rows down to the last one inside the picture, and of that one the
        // columns inside it.
        needed = 0;
        for (uint64_t i = 0; i < grid.PerPlane * planes; ++i) {
            const uint64_t tx = i % grid.PerPlane % grid.Across, ty = i % grid.PerPlane / grid.Across;
            const uint64_t rows = std::min<uint64_t>(grid.TileLength, height - ty * grid.TileLength);
            const uint64_t last = std::min<uint64_t>(grid.TileRowBytes, rowBytes - tx * grid.TileRowBytes);
            const uint64_t need = (rows - 1) * grid.TileRowBytes + last;
            needed += need;
            if (i < grid.Offsets.size())
                held += std::min<uint64_t>(source.Available(grid.Offsets[i]), need);
        }
    } else {
        const bool planar = layout.Planar;
        const uint64_t perStrip = planar ? layout.RowsPerStrip[0] : 0;
        const uint64_t stripsPerPlane = planar ? (height + perStrip - 1) / perStrip : 0;
        uint64_t y = 0;
        for (size_t i = 0; i < layout.Offsets.size(); ++i) {
            uint64_t rows;
            if (planar) {
                const uint64_t j = i % stripsPerPlane;
                if (i >= stripsPerPlane * planes)
                    break;
                rows = std::min<uint64_t>(perStrip, height - j * perStrip);
            } else {
                if (y >= height)
                    break;
                rows = std::min<uint64_t>(RowsOfStrip(layout.RowsPerStrip, i), height - y);
                y += rows;
            }
            held += std::min<uint64_t>(source.Available(layout.Offsets[i]), rows * rowBytes);
        }
    }
    if (held < needed)
        throw EReadError(Format("TIFF image data too short (%llu bytes for %llu)",
                                static_cast<unsigned long long>(held), static_cast<unsigned long long>(needed)));
}

// Reads and unpacks strips and tiles, undoing the predictor; whatever the file lacks is 0.
class TBlockReader {
public:
    TBlockReader(TSource& source, const TImageLayout& layout)
        : FSource(source), FLayout(layout), FPackedLeft(2 * source.Size())
    {
        FOldLzw.InitialCodeSize = 8;
    }

    // Undoes the predictor on lines of lineBytes holding `width` pixels (rows of a strip or of a tile).
    void UndoPredictorOn(uint8_t* target, size_t bytes, size_t lineBytes, int width) const
    {
        if (!FLayout.Predictor)
            return;
        const int predictorStride = FLayout.Planar ? 1 : FLayout.Rows.SamplesPerPixel;
        for (size_t r = 0; r < bytes / lineBytes; ++r)
            UndoPredictor(target + r * lineBytes, width, predictorStride, FLayout.Rows.BitsPerSample,
                          FLayout.Rows.BigEndian);
    }

    // Uncompressed rows at offset whose conversion keeps their size, converted straight into the bitmap;
    // false (nothing done) where the predictor must run first or the file lacks some of them.
    bool ConvertPlain(uint64_t offset, uint8_t* target, size_t bytes)
    {
        size_t got = 0;
        const uint8_t* src = FSource.View(offset, bytes, got);
        if (FLayout.Predictor || got != bytes)
            return false;
        ConvertCopy(FLayout.Rows, src, target, bytes);
        return true;
    }

    // Uncompressed rows at offset.
    void ReadPlain(uint64_t offset, uint8_t* target, size_t bytes)
    {
        const size_t got = FSource.ReadSome(offset, target, bytes);
        std::memset(target + got, 0, bytes - got);
        UndoPredictorOn(target, bytes, size_t(FLayout.RowBytes), FLayout.Rows.Width);
    }

    // Unpacks one strip or tile at offset (count bytes of packed data, or to the end of the file when
    // the count is missing) into target, `unpacked` bytes.
    void UnpackBlock(uint64_t offset, const uint32_t* count, uint8_t* target, size_t unpacked, size_t lineBytes,
                     int width)
    {
        const uint64_t available = FSource.Available(offset);
        size_t written = 0;
        if (FLayout.Compression == 1) {
            written = FSource.ReadSome(offset, target, unpacked);
        } else {
            // Strips and tiles may all point at the same bytes: all of them together take no more packed
            // bytes than twice the file holds, or a 1.5 MB file of 60000 strips over one megabyte would
            // take minutes. Blocks past that read as missing.
            const uint64_t packedCount = count ? *count : available;
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>({packedCount, available, FPackedLeft, uint64_t(INT32_MAX)}));
            FPackedLeft -= n;
            size_t viewed = 0;
            const uint8_t* begin = FSource.View(offset, n, viewed);
            const int got = static_cast<int>(viewed);
            TDecoder* decoder = &FPackbits;
            if (FLayout.Compression == 5)
                decoder = got >= 2 && begin[0] == 0 && (begin[1] & 1) ? static_cast<TDecoder*>(&FOldLzw)
                                                                      : static_cast<TDecoder*>(&FLzw);
            try {
                decoder->Decode(begin, target, got, static_cast<int>(unpacked));
            } catch (const Exception&) {
                if (decoder == &FOldLzw)
                    throw Exception("TIF LZW: invalid opcode.");
                throw;
            }
            written = static_cast<size_t>(decoder->BytesWritten());
        }
        std::memset(target + written, 0, unpacked - written);
        UndoPredictorOn(target, unpacked, lineBytes, width);
    }

    // Strip i into target, `unpacked` bytes.
    void UnpackStrip(size_t i, uint8_t* target, size_t unpacked)
    {
        UnpackBlock(FLayout.Offsets[i], i < FLayout.ByteCounts.size() ? &FLayout.ByteCounts[i] : nullptr, target,
                    unpacked, size_t(FLayout.RowBytes), FLayout.Rows.Width);
    }

    // How many of `rows` rows packed strip i can reach: an LZW code of 9 bits or more gives at most 4096
    // bytes, two PackBits bytes 128. A few bytes announcing a big strip so get a small buffer; the rows
    // they cannot reach are 0.
    uint64_t PackedReach(size_t i, uint64_t rows) const
    {
        const uint64_t available = FSource.Available(FLayout.Offsets[i]);
        const uint64_t packedBytes =
            std::min<uint64_t>(i < FLayout.ByteCounts.size() ? FLayout.ByteCounts[i] : available, available);
        const uint64_t most = packedBytes * (FLayout.Compression == 5 ? 4096 : 128);
        const uint64_t rowBytes = uint64_t(FLayout.RowBytes);
        return std::min<uint64_t>(rows, (most + rowBytes - 1) / rowBytes);
    }

private:
    TSource& FSource;
    const TImageLayout& FLayout;
    TTIFFLZW FLzw;
    TGIFLZW FOldLzw; // LZW of files older than TIFF 6.0: codes least significant bit first
    TPackbitsRLE FPackbits;
    uint64_t FPackedLeft;
};

// The bitmap's rows as the readers fill them.
struct TBitmapRows {
    uint8_t* Bits;
    size_t Stride;
    uint8_t* Row(int64_t y) const { return Bits + size_t(y) * Stride; }
};

// Pixels in strips of interleaved samples. Rows whose stored form has the bitmap's size are unpacked
// straight into the bitmap and converted in place; the others go through a buffer.
void ReadChunkyStrips(TBlockReader& reader, const TImageLayout& layout, const TBitmapRows& bitmap)
{
    const TLayout& rowLayout = layout.Rows;
    const size_t rowBytes = size_t(layout.RowBytes), stride = bitmap.Stride;
    const bool plain = layout.Compression == 1;
    const bool inPlace = rowBytes == stride && InPlace(rowLayout);
    std::vector<uint8_t> buffer;
    int y = 0;
    for (size_t i = 0; i < layout.Offsets.size() && y < rowLayout.Height; ++i) {
        const int rows = static_cast<int>(std::min<uint32_t>(RowsOfStrip(layout.RowsPerStrip, i),
                                                             uint32_t(rowLayout.Height - y)));
        if (inPlace) {
            uint8_t* target = bitmap.Row(y);
            if (plain && reader.ConvertPlain(layout.Offsets[i], target, size_t(rows) * stride)) {
                y += rows;
                continue;
            }
            reader.UnpackStrip(i, target, size_t(rows) * stride);
            for (int r = 0; r < rows; ++r)
                ConvertInPlace(rowLayout, target + size_t(r) * stride);
            y += rows;
            continue;
        }
        // Uncompressed strips go through the buffer about a megabyte at a time.
        const int chunk = plain ? static_cast<int>(std::max<int64_t>(1, (int64_t(1) << 20) / layout.RowBytes)) : rows;
        for (int firstRow = 0; firstRow < rows; firstRow += chunk) {
            const int n = std::min(chunk, rows - firstRow);
            const size_t reach = plain ? size_t(n) : size_t(reader.PackedReach(i, uint64_t(n)));
            // One spare row of zeros after the reached ones stands for the rows the data cannot reach.
            const size_t have = reach < size_t(n) ? reach + 1 : reach;
            buffer.resize(std::max(buffer.size(), have * rowBytes));
            if (plain)
                reader.ReadPlain(uint64_t(layout.Offsets[i]) + uint64_t(firstRow) * uint64_t(rowBytes), buffer.data(),
                                 size_t(n) * rowBytes);
            else
                reader.UnpackStrip(i, buffer.data(), have * rowBytes);
            for (int r = 0; r < n; ++r, ++y) {
                // Past the reached rows every row converts the same zeros: the first is copied.
                if (size_t(r) > reach) {
                    std::memcpy(bitmap.Row(y), bitmap.Row(y - 1), stride);
                    continue;
                }
                ConvertRow(rowLayout, buffer.data() + size_t(r) * rowBytes, bitmap.Row(y), rowBytes, stride);
            }
        }
    }
    // Rows that no strip reached keep 0.
    for (; y < rowLayout.Height; ++y)
        std::memset(bitmap.Row(y), 0, stride);
}

// Separate planes in strips, or tiles: the image is read band by band, each band interleaved (when
// there are planes) and converted. A header may announce a picture at the budget; one band of it
// is held, not every plane whole. Plane p of a band starts at p * planeStride, its rows lineBytes apart.
class TBandConverter {
public:
    TBandConverter(const TImageLayout& layout, const TBitmapRows& bitmap)
        : FLayout(layout), FBitmap(bitmap), FSampleBytes(size_t(layout.Rows.BitsPerSample / 8)),
          FChunkyBytes(size_t(layout.Rows.Width) * size_t(layout.Planes) * FSampleBytes),
          FChunky(layout.Planes > 1 ? FChunkyBytes : 0), FZeros(layout.Planes > 1 ? size_t(layout.RowBytes) : 0)
    {
    }

    // Rows of plane p from present[p] on (all rows without `present`) are not in the band: they are 0.
    void Convert(const uint8_t* band, size_t planeStride, size_t lineBytes, int y, int rows,
                 const size_t* present = nullptr)
    {
        const int planes = FLayout.Planes;
        const size_t stride = FBitmap.Stride;
        const size_t reached = present ? *std::max_element(present, present + planes) : size_t(rows);
        for (int r = 0; r < rows; ++r, ++y) {
            // Past the rows any plane reaches every row converts the same zeros: the first is copied.
            if (size_t(r) > reached) {
                std::memcpy(FBitmap.Row(y), FBitmap.Row(y - 1), stride);
                continue;
            }
            if (planes == 1) {
                ConvertRow(FLayout.Rows, band + size_t(r) * lineBytes, FBitmap.Row(y), size_t(FLayout.RowBytes),
                           stride);
                continue;
            }
            for (int p = 0; p < planes; ++p) {
                const uint8_t* src = present && size_t(r) >= present[p]
                                         ? FZeros.data()
                                         : band + size_t(p) * planeStride + size_t(r) * lineBytes;
                Interleave(src, p);
            }
            ConvertRow(FLayout.Rows, FChunky.data(), FBitmap.Row(y), FChunkyBytes, stride);
        }
    }

private:
    // The samples of one plane's row into their places among the interleaved samples.
    void Interleave(const uint8_t* src, int plane)
    {
        const size_t step = size_t(FLayout.Planes) * FSampleBytes;
        uint8_t* dst = FChunky.data() + size_t(plane) * FSampleBytes;
        const int width = FLayout.Rows.Width;
        if (FSampleBytes == 1)
            for (int x = 0; x < width; ++x, dst += step)
                *dst = src[x];
        else
            for (int x = 0; x < width; ++x, src += FSampleBytes, dst += step)
                std::memcpy(dst, src, FSampleBytes);
    }

    const TImageLayout& FLayout;
    const TBitmapRows& FBitmap;
    const size_t FSampleBytes;
    const size_t FChunkyBytes;
    std::vector<uint8_t> FChunky;
    const std::vector<uint8_t> FZeros;
};

// Strip j of every plane holds the same rows: a band is a strip, or about a megabyte of uncompressed
// rows. Packed strips get a buffer of the rows they can reach, grown only as the data warrants; planes
// without this strip have no rows.
void ReadPlanarStrips(TBlockReader& reader, const TImageLayout& layout, TBandConverter& converter)
{
    const int height = layout.Rows.Height, planes = layout.Planes;
    const size_t rowBytes = size_t(layout.RowBytes);
    const int64_t perStrip = layout.RowsPerStrip[0];
    const size_t stripsPerPlane = size_t((height + perStrip - 1) / perStrip);
    const int64_t band =
        layout.Compression == 1 ? std::clamp<int64_t>((int64_t(1) << 20) / layout.RowBytes, 1, perStrip) : perStrip;
    std::vector<uint8_t> bandData;
    std::vector<size_t> present(static_cast<size_t>(planes), 0);
    for (int y = 0; y < height;) {
        const size_t j = size_t(y / perStrip);
        const int64_t inStrip = y % perStrip;
        const int rows = int(std::min<int64_t>({band, perStrip - inStrip, int64_t(height) - y}));
        size_t mostRows = 0;
        for (int p = 0; p < planes; ++p) {
            const size_t i = size_t(p) * stripsPerPlane + j;
            uint64_t reach = uint64_t(rows);
            if (i >= layout.Offsets.size())
                reach = 0;
            else if (layout.Compression != 1)
                reach = reader.PackedReach(i, reach);
            present[size_t(p)] = size_t(reach);
            mostRows = std::max(mostRows, size_t(reach));
        }
        const size_t planeStride = mostRows * rowBytes;
        if (bandData.size() < planeStride * size_t(planes))
            bandData.resize(planeStride * size_t(planes));
        for (int p = 0; p < planes; ++p) {
            const size_t i = size_t(p) * stripsPerPlane + j;
            uint8_t* target = bandData.data() + size_t(p) * planeStride;
            const size_t bytes = present[size_t(p)] * rowBytes;
            if (bytes == 0)
                continue;
            if (layout.Compression == 1)
                reader.ReadPlain(uint64_t(layout.Offsets[i]) + uint64_t(inStrip) * uint64_t(rowBytes), target, bytes);
            else
                reader.UnpackStrip(i, target, bytes);
        }
        converter.Convert(bandData.data(), planeStride, rowBytes, y, rows, present.data());
        y += rows;
    }
}

// One tile that spans the width, unpacked straight into the bitmap and converted in place.
void ReadTileRowInPlace(TBlockReader& reader, const TImageLayout& layout, const TTileGrid& grid,
                        const TBitmapRows& bitmap, uint64_t ty)
{
    const uint64_t y0 = ty * grid.TileLength;
    const uint64_t rows = std::min<uint64_t>(grid.TileLength, uint64_t(layout.Rows.Height) - y0);
    const size_t unpacked = size_t(rows * grid.TileRowBytes);
    uint8_t* target = bitmap.Row(int64_t(y0));
    if (ty < grid.Offsets.size())
        reader.UnpackBlock(grid.Offsets[ty], ty < grid.ByteCounts.size() ? &grid.ByteCounts[ty] : nullptr, target,
                           unpacked, size_t(grid.TileRowBytes), static_cast<int>(grid.TileWidth));
    else
        std::memset(target, 0, unpacked);
    for (uint64_t r = 0; r < rows; ++r)
        ConvertInPlace(layout.Rows, target + r * bitmap.Stride);
}

// A band is a row of tiles: each tile is unpacked (its rows inside the picture), its visible part
// copied into the band, plane after plane; missing tiles leave 0. When one tile spans the width, it is
// unpacked straight into the band, or into the bitmap when its rows are the bitmap's and convert in place.
void ReadTiles(TBlockReader& reader, const TImageLayout& layout, const TTileGrid& grid, const TBitmapRows& bitmap,
               TBandConverter& converter)
{
    const int planes = layout.Planes;
    const uint64_t rowBytes = uint64_t(layout.RowBytes), tileRowBytes = grid.TileRowBytes;
    const bool direct = grid.Across == 1;
    const bool inPlace = direct && planes == 1 && tileRowBytes == bitmap.Stride && InPlace(layout.Rows);
    const uint64_t bandRows = std::min<uint64_t>(grid.TileLength, uint64_t(layout.Rows.Height));
    const size_t lineBytes = size_t(direct ? tileRowBytes : rowBytes);
    const size_t planeStride = size_t(bandRows) * lineBytes;
    std::vector<uint8_t> bandData(inPlace ? 0 : planeStride * size_t(planes));
    std::vector<uint8_t> tile(direct ? 0 : size_t(bandRows * tileRowBytes));
    for (uint64_t ty = 0; ty < grid.Down; ++ty) {
        if (inPlace) {
            ReadTileRowInPlace(reader, layout, grid, bitmap, ty);
            continue;
        }
        const uint64_t y0 = ty * grid.TileLength;
        const uint64_t rows = std::min<uint64_t>(grid.TileLength, uint64_t(layout.Rows.Height) - y0);
        const size_t unpacked = size_t(rows * tileRowBytes);
        for (int p = 0; p < planes; ++p) {
            uint8_t* planeBand = bandData.data() + size_t(p) * planeStride;
            if (!direct)
                std::memset(planeBand, 0, planeStride);
            for (uint64_t tx = 0; tx < grid.Across; ++tx) {
                const uint64_t i = uint64_t(p) * grid.PerPlane + ty * grid.Across + tx;
                if (i >= grid.Offsets.size()) {
                    if (direct)
                        std::memset(planeBand, 0, unpacked);
                    continue;
                }
                const uint32_t* count = i < grid.ByteCounts.size() ? &grid.ByteCounts[i] : nullptr;
                if (direct) {
                    reader.UnpackBlock(grid.Offsets[i], count, planeBand, unpacked, size_t(tileRowBytes),
                                       static_cast<int>(grid.TileWidth));
                    continue;
                }
                reader.UnpackBlock(grid.Offsets[i], count, tile.data(), unpacked, size_t(tileRowBytes),
                                   static_cast<int>(grid.TileWidth));
                const uint64_t x0 = tx * tileRowBytes;
                const uint64_t bytes = std::min<uint64_t>(tileRowBytes, rowBytes - x0);
                for (uint64_t r = 0; r < rows; ++r)
                    std::memcpy(planeBand + r * rowBytes + x0, tile.data() + r * tileRowBytes, size_t(bytes));
            }
        }
        converter.Convert(bandData.data(), planeStride, lineBytes, int(y0), int(rows));
    }
}

} // namespace

void CMYK8ToBGR(int c, int m, int y, int k, uint8_t* bgr)
{
    // x*y/255 rounded to the nearest integer (255 is odd, so there are no halves).
    auto mul = [](int a, int b) { return (2 * a * b + 255) / 510; };
    bgr[2] = Clamp255(255 - c - k + mul(c, k));
    bgr[1] = Clamp255(255 - m - k + mul(m, k));
    bgr[0] = Clamp255(255 - y - k + mul(y, k));
}

void CMYK16ToBGR(int c, int m, int y, int k, uint8_t* bgr)
{
    auto mul = [](int64_t a, int64_t b) { return (2 * a * b + 65535) / 131070; };
    bgr[2] = Clamp255(255 - ((c + k - mul(c, k)) >> 8));
    bgr[1] = Clamp255(255 - ((m + k - mul(m, k)) >> 8));
    bgr[0] = Clamp255(255 - ((y + k - mul(y, k)) >> 8));
}

void LabToBGR(uint8_t l8, int8_t a8, int8_t b8, uint8_t* bgr)
{
    const double l = l8 / 2.55;
    const double a = a8;
    const double b = b8;
    double x, y, z;
    if (l < 7.9996) {
        y = l / 903.3;
        x = y + a / 3893.5;
        z = y - b / 1557.4;
    } else {
        const double fy = (l + 16) / 116;
        x = std::pow(fy + a / 500, 3);
        y = fy * fy * fy;
        z = std::pow(fy - b / 200, 3);
    }
    // nearbyint rounds halves to even in the default rounding mode.
    auto channel = [](double v) {
        const double r = std::nearbyint(255 * v);
        return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    };
    bgr[2] = channel(2.998 * x - 1.458 * y - 0.541 * z);
    bgr[1] = channel(-0.952 * x + 1.893 * y + 0.059 * z);
    bgr[0] = channel(0.099 * x - 0.198 * y + 1.099 * z);
}

TTIFFGraphic::TTIFFGraphic()
{
    SetPixelFormat(pf24bit);
}

void TTIFFGraphic::SaveToStream(TStream& /*stream*/) {}

void TTIFFGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    TSource source(stream);
    const TDirectory dir = ReadFirstDirectory(source);
    TImageLayout layout;
    layout.Rows.BigEndian = dir.BigEndian();
    ChooseRowKind(dir, layout);
    const std::vector<TPaletteEntry> palette = ReadPalette(dir, layout);
    ReadSizes(dir, layout);
    const TTileGrid grid = layout.Tiled ? ReadTileGrid(dir, layout) : TTileGrid{};
    if (layout.Compression == 1)
        CheckUncompressedData(source, layout, grid);

    SetPixelFormat(layout.Format);
    // Every row is written below, those the data lacks as zeros: the bitmap is not cleared first.
    NewImage(layout.Rows.Width, layout.Rows.Height, true);
    if (!palette.empty())
        SetPalette(palette);

    TBlockReader reader(source, layout);
    const TBitmapRows bitmap{Bits(), size_t(BytesPerScanLine())};
    if (!layout.Planar && !layout.Tiled) {
        ReadChunkyStrips(reader, layout, bitmap);
    } else {
        TBandConverter converter(layout, bitmap);
        if (layout.Tiled)
            ReadTiles(reader, layout, grid, bitmap, converter);
        else
            ReadPlanarStrips(reader, layout, converter);
    }
    source.CheckIntact();
    Modified();
}
