#include "PSDGraphic.h"

#include "Decoders.h"
#include "PlanarRows.h"
#include "TIFFGraphic.h"
#include "platform/graphics/ByteOrder.h"
#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

enum TColorMode { cmBitmap = 0, cmGrayscale = 1, cmIndexed = 2, cmRGB = 3, cmCMYK = 4, cmDuotone = 8, cmLab = 9 };

const char* const kNotPsd = "Not a valid psd file.";

// The high-order byte of sample x of a plane row (the first byte of a big-endian 16-bit sample).
template <int BytesPerSample>
inline uint8_t Sample(const uint8_t* plane, int x)
{
    return plane[size_t(x) * BytesPerSample];
}

template <int B>
void RowRGB(const uint8_t* const* planes, int width, uint8_t* out)
{
    if constexpr (B == 1) {
        PlanesToBGR(planes[0], planes[1], planes[2], width, out);
    } else {
        for (int x = 0; x < width; ++x) {
            out[3 * x] = Sample<B>(planes[2], x);
            out[3 * x + 1] = Sample<B>(planes[1], x);
            out[3 * x + 2] = Sample<B>(planes[0], x);
        }
    }
}

// Stored CMYK is inverted (255 means no ink); the inks then go through the module's CMYK rule.
void RowCMYK8(const uint8_t* const* planes, int width, uint8_t* out)
{
    for (int x = 0; x < width; ++x)
        CMYK8ToBGR(255 - planes[0][x], 255 - planes[1][x], 255 - planes[2][x], 255 - planes[3][x], out + 3 * x);
}

void RowCMYK16(const uint8_t* const* planes, int width, uint8_t* out)
{
    auto ink = [](const uint8_t* p, int x) { return 65535 - LoadU16BE(p + 2 * x); };
    for (int x = 0; x < width; ++x)
        CMYK16ToBGR(ink(planes[0], x), ink(planes[1], x), ink(planes[2], x), ink(planes[3], x), out + 3 * x);
}

// a and b are stored with 128 for 0; 16-bit samples go by their high-order byte.
template <int B>
void RowLab(const uint8_t* const* planes, int width, uint8_t* out)
{
    for (int x = 0; x < width; ++x)
        LabToBGR(Sample<B>(planes[0], x), int8_t(uint8_t(Sample<B>(planes[1], x) - 128)),
                 int8_t(uint8_t(Sample<B>(planes[2], x) - 128)), out + 3 * x);
}

// Bounded reading straight from the stream: every size is checked against what the stream holds.
class TStreamCursor {
public:
    explicit TStreamCursor(TStream& stream)
        : FStream(stream), FPos(stream.Position()), FEnd(std::max(FPos, stream.Size()))
    {
    }
    int64_t Position() const { return FPos; }
    void Need(int64_t n) const
    {
        if (n < 0 || n > FEnd - FPos)
            throw EReadError(Format("Unexpected end of data at offset %lld (%lld bytes needed, %lld left)",
                                    static_cast<long long>(FPos), static_cast<long long>(n),
                                    static_cast<long long>(FEnd - FPos)));
    }
    void Read(void* dest, int64_t n)
    {
        Need(n);
        if (n > 0 && FStream.Read(dest, n) != n)
            throw EReadError("Erreur de lecture du flux");
        FPos += n;
    }
    std::vector<uint8_t> Bytes(int64_t n)
    {
        Need(n);
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        Read(bytes.data(), n);
        return bytes;
    }
    void Skip(int64_t n)
    {
        Need(n);
        FPos += n;
        FStream.Seek(FPos, soBeginning);
    }
    // n bytes at an absolute position, checked like the rest.
    void ReadAt(int64_t position, void* dest, int64_t n)
    {
        FPos = position;
        FStream.Seek(FPos, soBeginning);
        Read(dest, n);
    }
    unsigned U16BE()
    {
        uint8_t b[2];
        Read(b, 2);
        return LoadU16BE(b);
    }
    uint32_t U32BE()
    {
        uint8_t b[4];
        Read(b, 4);
        return LoadU32BE(b);
    }

private:
    TStream& FStream;
    int64_t FPos;
    int64_t FEnd;
};

// The header and the sizes that follow from it.
struct TPSDLayout {
    int channels = 0;
    int width = 0, height = 0;
    int depth = 0;
    int mode = 0;
    TPixelFormat format = pf24bit;
    int planesUsed = 0;
    int compression = 0;
    int bytesPerSample = 0;
    int64_t rowBytes = 0;   // of one plane
    int64_t planeBytes = 0; // of one unpacked plane
    int64_t neededBytes = 0; // of the used planes, unpacked
};

// Reads the file header and checks the mode, depth and size before anything is allocated.
TPSDLayout ParseHeader(TStreamCursor& in)
{
    char signature[4];
    in.Read(signature, 4);
    if (std::memcmp(signature, "8BPS", 4) != 0)
        throw Exception(kNotPsd);
    in.Skip(2 + 6); // version, reserved
    TPSDLayout layout;
    layout.channels = in.U16BE();
    const uint32_t height32 = in.U32BE();
    const uint32_t width32 = in.U32BE();
    layout.depth = in.U16BE();
    layout.mode = in.U16BE();

    switch (layout.mode) {
    case cmBitmap: layout.format = pf1bit; layout.planesUsed = 1; break;
    case cmGrayscale:
    case cmIndexed:
    case cmDuotone: layout.format = pf8bit; layout.planesUsed = 1; break;
    case cmRGB:
    case cmLab: layout.format = pf24bit; layout.planesUsed = 3; break;
    case cmCMYK: layout.format = pf24bit; layout.planesUsed = 4; break;
    default: throw Exception(Format("PSD: unsupported color mode %d", layout.mode));
    }
    // 16-bit samples are shown by their high-order byte; 32-bit (floating point) samples are not read.
    const int depth = layout.depth;
    const bool depthOk = layout.mode == cmBitmap ? depth == 1 : (depth == 8 || depth == 16);
    if (!depthOk)
        throw Exception(Format("PSD: unsupported bit depth %d", depth));
    if (layout.channels < layout.planesUsed)
        throw Exception(kNotPsd);
    if (width32 > uint32_t(kMaxPicturePixels) || height32 > uint32_t(kMaxPicturePixels))
        throw Exception(PixelBudgetMessage(width32, height32));
    layout.width = int(width32);
    layout.height = int(height32);
    ImageByteSize<Exception>(layout.width, layout.height, BitsPerPixelOf(layout.format));
    return layout;
}

// Colour mode data: the colour table of indexed files; for the other modes (duotone) it is passed over.
// The image resources and the layers follow and are passed over too.
void ReadColorModeData(TStreamCursor& in, const TPSDLayout& layout, std::array<uint8_t, 768>& colorTable)
{
    const uint32_t colorDataLength = in.U32BE();
    colorTable.fill(0);
    if (layout.mode == cmIndexed) {
        const uint32_t kept = std::min<uint32_t>(colorDataLength, uint32_t(colorTable.size()));
        in.Read(colorTable.data(), kept);
        in.Skip(colorDataLength - kept);
    } else {
        in.Skip(colorDataLength);
    }
    in.Skip(in.U32BE()); // image resources
    in.Skip(in.U32BE()); // layers and masks
}

// Reads the compression of the merged picture and sizes its planes.
void ReadCompression(TStreamCursor& in, TPSDLayout& layout)
{
    layout.compression = in.U16BE();
    if (layout.compression != 0 && layout.compression != 1)
        throw Exception(Format("PSD: unsupported compression %d", layout.compression));
    layout.bytesPerSample = layout.depth / 8;
    layout.rowBytes = layout.depth == 1 ? (int64_t(layout.width) + 7) / 8 : int64_t(layout.width) * layout.bytesPerSample;
    layout.planeBytes = CheckedMul<EReadError>(layout.rowBytes, layout.height);
    layout.neededBytes = CheckedMul<EReadError>(layout.planeBytes, layout.planesUsed);
}

std::vector<TPaletteEntry> MakePalette(const TPSDLayout& layout, const std::array<uint8_t, 768>& colorTable)
{
    if (layout.depth == 1)
        return {PaletteEntry(255, 255, 255), PaletteEntry(0, 0, 0)};
    std::vector<TPaletteEntry> palette(256);
    for (int i = 0; i < 256; ++i) {
        const uint8_t v = uint8_t(i);
        // Duotone pictures are shown by their grey plane.
        palette[size_t(i)] = layout.mode == cmIndexed
                                 ? PaletteEntry(colorTable[size_t(i)], colorTable[size_t(256 + i)],
                                                colorTable[size_t(512 + i)])
                                 : PaletteEntry(v, v, v);
    }
    return palette;
}

// Hands out the rows of the used planes one picture row at a time. Packed data: the row counts, then
// the used planes' data, read whole, each row unpacked from its own count of bytes. Raw data is read in
// bands of rows, straight from the stream.
class TPlaneRows {
public:
    TPlaneRows(TStreamCursor& in, const TPSDLayout& layout) : FIn(in), FLayout(layout)
    {
        const size_t planes = size_t(layout.planesUsed);
        FNext.resize(planes);
        FRows.resize(planes);
        if (layout.compression == 1)
            ReadPacked();
        else {
            FDataStart = in.Position();
            in.Need(layout.neededBytes);
        }
        FBandRows = int(std::clamp<int64_t>((int64_t(1) << 18) / std::max<int64_t>(layout.rowBytes, 1), 1,
                                            std::max(layout.height, 1)));
        const size_t bufferRows = layout.compression == 1 ? 1 : size_t(FBandRows);
        FBuffers.assign(planes, std::vector<uint8_t>(bufferRows * static_cast<size_t>(layout.rowBytes)));
    }

    // The rows of picture row y, asked for in order from 0.
    const uint8_t* const* Rows(int y)
    {
        const int64_t rowBytes = FLayout.rowBytes;
        const int bandRow = y % FBandRows;
        if (FLayout.compression == 0 && bandRow == 0) {
            const int64_t bandBytes = std::min<int64_t>(FBandRows, FLayout.height - y) * rowBytes;
            for (int c = 0; c < FLayout.planesUsed; ++c)
                FIn.ReadAt(FDataStart + c * FLayout.planeBytes + y * rowBytes, FBuffers[size_t(c)].data(), bandBytes);
        }
        for (int c = 0; c < FLayout.planesUsed; ++c) {
            std::vector<uint8_t>& buffer = FBuffers[size_t(c)];
            if (FLayout.compression == 0) {
                FRows[size_t(c)] = buffer.data() + size_t(bandRow) * size_t(rowBytes);
                continue;
            }
            const int count = RowCount(c, y);
            std::fill(buffer.begin(), buffer.end(), 0);
            const uint8_t* source = FNext[size_t(c)];
            FDecoder.Decode(source, buffer.data(), count, int(rowBytes));
            FNext[size_t(c)] += count;
            FRows[size_t(c)] = buffer.data();
        }
        return FRows.data();
    }

private:
    int RowCount(int plane, int y) const
    {
        const uint8_t* counts = FCounts.data() + size_t(plane) * size_t(FLayout.height) * 2;
        return LoadU16BE(counts + 2 * y);
    }

    void ReadPacked()
    {
        const int height = FLayout.height;
        FCounts = FIn.Bytes(CheckedMul<EReadError>(int64_t(FLayout.channels) * 2, height));
        std::vector<int64_t> offsets(static_cast<size_t>(FLayout.planesUsed));
        int64_t total = 0;
        for (int c = 0; c < FLayout.planesUsed; ++c) {
            offsets[size_t(c)] = total;
            for (int y = 0; y < height; ++y)
                total += RowCount(c, y);
        }
        FIn.Need(total);
        // A count byte and a value unpack to at most 128 bytes: refuse data that cannot fill the picture.
        if (total * 64 < FLayout.neededBytes)
            throw EReadError(Format("Photoshop image data too short (%lld bytes for %lld)", static_cast<long long>(total),
                                    static_cast<long long>(FLayout.neededBytes)));
        FPackedData = FIn.Bytes(total);
        for (int c = 0; c < FLayout.planesUsed; ++c)
            FNext[size_t(c)] = FPackedData.data() + offsets[size_t(c)];
    }

    TStreamCursor& FIn;
    const TPSDLayout& FLayout;
    std::vector<uint8_t> FCounts, FPackedData;
    std::vector<const uint8_t*> FNext; // the next packed row of each plane
    std::vector<const uint8_t*> FRows;
    std::vector<std::vector<uint8_t>> FBuffers;
    int64_t FDataStart = 0;
    int FBandRows = 1;
    TPackbitsRLE FDecoder;
};

// The used planes' rows of one picture row into one scan line.
void ConvertRow(const TPSDLayout& layout, const uint8_t* const* rows, uint8_t* out)
{
    const int width = layout.width;
    const bool wide = layout.bytesPerSample == 2;
    switch (layout.mode) {
    case cmRGB: wide ? RowRGB<2>(rows, width, out) : RowRGB<1>(rows, width, out); break;
    case cmCMYK: wide ? RowCMYK16(rows, width, out) : RowCMYK8(rows, width, out); break;
    case cmLab: wide ? RowLab<2>(rows, width, out) : RowLab<1>(rows, width, out); break;
    default:
        if (wide) {
            for (int x = 0; x < width; ++x)
                out[x] = rows[0][2 * x];
        } else {
            std::memcpy(out, rows[0], size_t(layout.rowBytes));
        }
        break;
    }
}

} // namespace

void TPSDGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    TStreamCursor in(stream);
    TPSDLayout layout = ParseHeader(in);
    ReadColorModeData(in, layout, FColorTable);
    ReadCompression(in, layout);
    TPlaneRows planeRows(in, layout);

    SetPixelFormat(layout.format);
    NewImage(layout.width, layout.height, true); // every row is converted whole
    if (layout.format != pf24bit)
        SetPalette(MakePalette(layout, FColorTable));
    for (int y = 0; layout.width > 0 && y < layout.height; ++y)
        ConvertRow(layout, planeRows.Rows(y), ScanLine(y));
    Changed();
}
