#include "TiffWriter.h"

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Exceptions.h"
#include "platform/graphics/SafeFileStream.h"

#include <cstring>

namespace {

enum : uint16_t { tASCII = 2, tSHORT = 3, tLONG = 4, tRATIONAL = 5 };

struct TEntry {
    uint16_t Tag;
    uint16_t Type;
    uint32_t Count;
    uint32_t Value;
};

constexpr char kSoftware[] = "Pemolatrix"; // written as its 10 characters, without a terminating zero
constexpr uint32_t kResolution[2] = {877, 10};

// The file as it is written: bytes gather in a block of about 256 KB that goes to the stream when full,
// so that the output is never held whole. Every offset is known before the pixels are written.
class TOut {
public:
    explicit TOut(TStream& stream) : FStream(stream) { FData.reserve(kBlock); }
    uint32_t Size() const { return static_cast<uint32_t>(FWritten + FData.size()); }
    void U16(uint32_t v)
    {
        FData.push_back(uint8_t(v));
        FData.push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Bytes(const uint8_t* p, size_t n)
    {
        FData.insert(FData.end(), p, p + n);
        if (FData.size() >= kBlock)
            Flush();
    }
    // Overwrites a value still in the block (the header's directory offset, before any pixel).
    void Patch32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            FData[at - FWritten + size_t(i)] = uint8_t(v >> (8 * i));
    }
    void Flush()
    {
        FStream.WriteBuffer(FData.data(), int64_t(FData.size()));
        FWritten += FData.size();
        FData.clear();
    }

private:
    static constexpr size_t kBlock = size_t(1) << 18;
    TStream& FStream;
    std::vector<uint8_t> FData;
    uint64_t FWritten = 0;
};

// Sizes are SHORT when they fit, LONG otherwise, so that pictures of 65536 pixels or more are described.
uint16_t SizeType(int v)
{
    return v > 0xFFFF ? tLONG : tSHORT;
}

void WriteDirectory(TOut& out, const std::vector<TEntry>& entries)
{
    out.U16(uint32_t(entries.size()));
    for (const TEntry& e : entries) {
        out.U16(e.Tag);
        out.U16(e.Type);
        out.U32(e.Count);
        // A SHORT value sits in the first two bytes of the field, which is what U32 gives for v < 65536.
        out.U32(e.Value);
    }
    out.U32(0);
    out.Flush();
}

void WriteHeader(TOut& out)
{
    const uint8_t order[2] = {'I', 'I'};
    out.Bytes(order, 2);
    out.U16(42);
    out.U32(8); // patched once the directory's place is known
}

// The two resolutions, at the offsets given back.
void WriteResolutions(TOut& out, uint32_t& xres, uint32_t& yres)
{
    xres = out.Size();
    out.U32(kResolution[0]);
    out.U32(kResolution[1]);
    yres = out.Size();
    out.U32(kResolution[0]);
    out.U32(kResolution[1]);
}

// The software name; gives its offset.
uint32_t WriteSoftware(TOut& out)
{
    const uint32_t software = out.Size();
    out.Bytes(reinterpret_cast<const uint8_t*>(kSoftware), 10);
    return software;
}

// Palette (and bilevel) files: 1, 4 or 8 bits a pixel, rows as stored in the bitmap.
void EncodeIndexed(TOut& out, const TBitmap& bitmap, int bits)
{
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    const int n = 1 << bits;
    const std::vector<TPaletteEntry>& palette = bitmap.PaletteEntries();
    auto entry = [&](int i) { return i < int(palette.size()) ? palette[size_t(i)] : TPaletteEntry{}; };
    // A black and white 1-bit picture is a plain bilevel file; any other palette is kept as a colour map.
    uint32_t photometric = 3;
    if (bits == 1) {
        const TPaletteEntry black{0, 0, 0, 0}, white{255, 255, 255, 0};
        auto same = [](TPaletteEntry a, TPaletteEntry b) {
            return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
        };
        if (same(entry(0), black) && same(entry(1), white))
            photometric = 1;
        else if (same(entry(0), white) && same(entry(1), black))
            photometric = 0;
    }

    WriteHeader(out);
    uint32_t colourMap = 0;
    if (photometric == 3) {
        colourMap = out.Size();
        // 8-bit levels widened to 16 bits by repeating the byte, so that readers that scale and readers
        // that take the high byte both get the level back.
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < n; ++i) {
                const TPaletteEntry e = entry(i);
                const uint8_t v = c == 0 ? e.peRed : c == 1 ? e.peGreen : e.peBlue;
                out.U16(uint32_t(v) * 257);
            }
    }
    uint32_t xres = 0, yres = 0;
    WriteResolutions(out, xres, yres);
    const uint32_t software = WriteSoftware(out);
    const uint32_t pixels = out.Size();
    const size_t rowBytes = (size_t(w) * size_t(bits) + 7) / 8;
    const uint32_t count = uint32_t(rowBytes * size_t(h));
    // The directory follows the pixels directly, even at an odd offset; the readers we know accept it.
    out.Patch32(4, pixels + count);
    // Bits past the width in the last byte of a row are cleared, so the file does not depend on them.
    const int spare = int(rowBytes * 8 - size_t(w) * size_t(bits));
    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; y < h; ++y) {
        std::memcpy(row.data(), bitmap.ScanLine(y), rowBytes);
        if (spare > 0)
            row[rowBytes - 1] &= uint8_t(0xFF << spare);
        out.Bytes(row.data(), rowBytes);
    }

    std::vector<TEntry> entries = {
        {254, tLONG, 1, 0},
        {256, SizeType(w), 1, uint32_t(w)},
        {257, SizeType(h), 1, uint32_t(h)},
        {258, tSHORT, 1, uint32_t(bits)},
        {259, tSHORT, 1, 1},
        {262, tSHORT, 1, photometric},
        {273, tLONG, 1, pixels},
        {277, tSHORT, 1, 1},
        {278, tLONG, 1, uint32_t(h)},
        {279, tLONG, 1, count},
        {282, tRATIONAL, 1, xres},
        {283, tRATIONAL, 1, yres},
        {296, tSHORT, 1, 2},
        {305, tASCII, 10, software},
    };
    if (photometric == 3)
        entries.push_back({320, tSHORT, uint32_t(3 * n), colourMap});
    WriteDirectory(out, entries);
}

// RGB files: 8 bits a sample, red first.
void EncodeRGB(TOut& out, const TBitmap& source)
{
    const TBitmap* bitmap = &source;
    const int w = bitmap->Width();
    const int h = bitmap->Height();
    // 24- and 32-bit rows are read as they stand; other formats (15 and 16 bits) are widened row by row.
    const bool direct = bitmap->PixelFormat() == pf24bit || bitmap->PixelFormat() == pf32bit;
    const int step = bitmap->PixelFormat() == pf24bit ? 3 : 4;
    std::vector<uint8_t> wide(direct ? 0 : size_t(w) * 4);

    WriteHeader(out);
    uint32_t xres = 0, yres = 0;
    WriteResolutions(out, xres, yres);
    const uint32_t bitsPerSample = out.Size();
    out.U16(8);
    out.U16(8);
    out.U16(8);
    const uint32_t software = WriteSoftware(out);
    const uint32_t pixels = out.Size();
    const size_t rowBytes = size_t(w) * 3;
    out.Patch32(4, pixels + uint32_t(rowBytes * size_t(h)));
    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = bitmap->ScanLine(y);
        if (!direct) {
            bitmap->DecodeRowBGRA(y, wide.data());
            s = wide.data();
        }
        const int sourceStep = direct ? step : 4;
        uint8_t* d = row.data();
        for (int x = 0; x < w; ++x, s += sourceStep, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
        out.Bytes(row.data(), rowBytes);
    }
    const std::vector<TEntry> entries = {
        {254, tLONG, 1, 0},
        {256, SizeType(w), 1, uint32_t(w)},
        {257, SizeType(h), 1, uint32_t(h)},
        {258, tSHORT, 3, bitsPerSample},
        {259, tSHORT, 1, 1},
        {262, tSHORT, 1, 2},
        {273, tLONG, 1, pixels},
        {277, tSHORT, 1, 3},
        {278, tLONG, 1, uint32_t(h)},
        {279, tLONG, 1, uint32_t(rowBytes * size_t(h))},
        {282, tRATIONAL, 1, xres},
        {283, tRATIONAL, 1, yres},
        {284, tSHORT, 1, 1},
        {296, tSHORT, 1, 2},
        {305, tASCII, 10, software},
    };
    WriteDirectory(out, entries);
}

} // namespace

void WriteTiffToStream(TStream& stream, const TGraphic& graphic)
{
    const TBitmap* bitmap = dynamic_cast<const TBitmap*>(&graphic);
    TBitmap converted;
    if (!bitmap) {
        converted.Assign(graphic);
        bitmap = &converted;
    }
    // A picture without pixels has no TIFF form; saying so beats leaving an empty file behind.
    if (bitmap->Empty())
        throw EInvalidGraphicOperation("TIFF: Cannot write an empty image");
    const int bits = bitmap->PixelFormat() == pf1bit ? 1 : bitmap->PixelFormat() == pf4bit ? 4 : 8;
    const bool indexed = IsIndexedFormat(bitmap->PixelFormat());
    TOut out(stream);
    if (indexed)
        EncodeIndexed(out, *bitmap, bits);
    else
        EncodeRGB(out, *bitmap);
}

std::vector<uint8_t> EncodeTiff(const TGraphic& graphic)
{
    TMemoryStream stream;
    WriteTiffToStream(stream, graphic);
    return stream.TakeData();
}

void WriteTiffToFile(const std::string& fileName, const TGraphic& graphic)
{
    TSafeFileStream file(fileName);
    WriteTiffToStream(file, graphic);
    file.Commit();
}
