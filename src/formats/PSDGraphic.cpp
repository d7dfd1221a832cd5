#include "PSDGraphic.h"

#include "Decoders.h"
#include "PlanarRows.h"
#include "TIFFGraphic.h"
#include "platform/graphics/PixelBudget.h"

#include <algorithm>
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
    auto ink = [](const uint8_t* p, int x) { return 65535 - ((p[2 * x] << 8) | p[2 * x + 1]); };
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
        return unsigned(b[0] << 8 | b[1]);
    }
    uint32_t U32BE()
    {
        uint8_t b[4];
        Read(b, 4);
        return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    }

private:
    TStream& FStream;
    int64_t FPos;
    int64_t FEnd;
};

} // namespace

void TPSDGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    TStreamCursor in(stream);
    char signature[4];
    in.Read(signature, 4);
    if (std::memcmp(signature, "8BPS", 4) != 0)
        throw Exception(kNotPsd);
    in.Skip(2 + 6); // version, reserved
    const int channels = in.U16BE();
    const uint32_t height32 = in.U32BE();
    const uint32_t width32 = in.U32BE();
    const int depth = in.U16BE();
    const int mode = in.U16BE();

    TPixelFormat format;
    int planesUsed;
    switch (mode) {
    case cmBitmap: format = pf1bit; planesUsed = 1; break;
    case cmGrayscale:
    case cmIndexed:
    case cmDuotone: format = pf8bit; planesUsed = 1; break;
    case cmRGB:
    case cmLab: format = pf24bit; planesUsed = 3; break;
    case cmCMYK: format = pf24bit; planesUsed = 4; break;
    default: throw Exception(Format("PSD: unsupported color mode %d", mode));
    }
    // 16-bit samples are shown by their high-order byte; 32-bit (floating point) samples are not read.
    const bool depthOk = mode == cmBitmap ? depth == 1 : (depth == 8 || depth == 16);
    if (!depthOk)
        throw Exception(Format("PSD: unsupported bit depth %d", depth));
    if (channels < planesUsed)
        throw Exception(kNotPsd);
    if (width32 > uint32_t(kMaxPicturePixels) || height32 > uint32_t(kMaxPicturePixels))
        throw Exception(PixelBudgetMessage(width32, height32));
    const int width = int(width32), height = int(height32);
    ImageByteSize<Exception>(width, height, BitsPerPixelOf(format));

    // Colour mode data: the colour table of indexed files; for the other modes (duotone) it is passed over.
    const uint32_t colorDataLength = in.U32BE();
    FColorTable.fill(0);
    if (mode == cmIndexed) {
        const uint32_t kept = std::min<uint32_t>(colorDataLength, uint32_t(FColorTable.size()));
        in.Read(FColorTable.data(), kept);
        in.Skip(colorDataLength - kept);
    } else {
        in.Skip(colorDataLength);
    }
    in.Skip(in.U32BE()); // image resources
    in.Skip(in.U32BE()); // layers and masks

    const int compression = in.U16BE();
    if (compression != 0 && compression != 1)
        throw Exception(Format("PSD: unsupported compression %d", compression));

    const int bytesPerSample = depth / 8;
    const int64_t rowBytes = depth == 1 ? (int64_t(width) + 7) / 8 : int64_t(width) * bytesPerSample;
    const int64_t planeBytes = CheckedMul<EReadError>(rowBytes, height);
    const int64_t neededBytes = CheckedMul<EReadError>(planeBytes, planesUsed);

    // Packed data: the row counts, then the used planes' data, read whole. Raw data is read in bands of
    // rows, straight from the stream.
    std::vector<uint8_t> counts, packedData;
    std::vector<const uint8_t*> planeStart(static_cast<size_t>(planesUsed));
    const int64_t dataStart = compression == 1 ? 0 : in.Position();
    if (compression == 1) {
        counts = in.Bytes(CheckedMul<EReadError>(int64_t(channels) * 2, height));
        std::vector<int64_t> offsets(static_cast<size_t>(planesUsed));
        int64_t total = 0;
        for (int c = 0; c < planesUsed; ++c) {
            offsets[size_t(c)] = total;
            const uint8_t* plane = counts.data() + size_t(c) * size_t(height) * 2;
            for (int y = 0; y < height; ++y)
                total += (plane[2 * y] << 8) | plane[2 * y + 1];
        }
        in.Need(total);
        // A count byte and a value unpack to at most 128 bytes: refuse data that cannot fill the picture.
        if (total * 64 < neededBytes)
            throw EReadError(Format("Photoshop image data too short (%lld bytes for %lld)", static_cast<long long>(total),
                                    static_cast<long long>(neededBytes)));
        packedData = in.Bytes(total);
        for (int c = 0; c < planesUsed; ++c)
            planeStart[size_t(c)] = packedData.data() + offsets[size_t(c)];
    } else {
        in.Need(neededBytes);
    }

    SetPixelFormat(format);
    SetSize(width, height);
    if (format != pf24bit) {
        std::vector<TPaletteEntry> palette;
        if (depth == 1) {
            palette = {PaletteEntry(255, 255, 255), PaletteEntry(0, 0, 0)};
        } else {
            palette.resize(256);
            for (int i = 0; i < 256; ++i) {
                const uint8_t v = uint8_t(i);
                // Duotone pictures are shown by their grey plane.
                palette[size_t(i)] = mode == cmIndexed
                                         ? PaletteEntry(FColorTable[size_t(i)], FColorTable[size_t(256 + i)],
                                                        FColorTable[size_t(512 + i)])
                                         : PaletteEntry(v, v, v);
            }
        }
        SetPalette(std::move(palette));
    }

    // Packed rows are unpacked one at a time, each from its own count of bytes.
    const int bandRows = int(std::clamp<int64_t>((int64_t(1) << 18) / std::max<int64_t>(rowBytes, 1), 1, std::max(height, 1)));
    const size_t bufferRows = compression == 1 ? 1 : size_t(bandRows);
    std::vector<std::vector<uint8_t>> rowBuffers(static_cast<size_t>(planesUsed),
                                                 std::vector<uint8_t>(bufferRows * static_cast<size_t>(rowBytes)));
    std::vector<const uint8_t*> rows(static_cast<size_t>(planesUsed));
    std::vector<const uint8_t*> next = planeStart;
    TPackbitsRLE decoder;
    for (int y = 0; width > 0 && y < height; ++y) {
        const int bandRow = y % bandRows;
        if (compression == 0 && bandRow == 0) {
            const int64_t n = std::min<int64_t>(bandRows, height - y) * rowBytes;
            for (int c = 0; c < planesUsed; ++c)
                in.ReadAt(dataStart + c * planeBytes + y * rowBytes, rowBuffers[size_t(c)].data(), n);
        }
        for (int c = 0; c < planesUsed; ++c) {
            if (compression == 1) {
                const uint8_t* plane = counts.data() + size_t(c) * size_t(height) * 2;
                const int count = (plane[2 * y] << 8) | plane[2 * y + 1];
                std::vector<uint8_t>& buffer = rowBuffers[size_t(c)];
                std::fill(buffer.begin(), buffer.end(), 0);
                const uint8_t* source = next[size_t(c)];
                decoder.Decode(source, buffer.data(), count, int(rowBytes));
                next[size_t(c)] += count;
                rows[size_t(c)] = buffer.data();
            } else {
                rows[size_t(c)] = rowBuffers[size_t(c)].data() + size_t(bandRow) * size_t(rowBytes);
            }
        }
        uint8_t* out = ScanLine(y);
        switch (mode) {
        case cmRGB:
            if (bytesPerSample == 2)
                RowRGB<2>(rows.data(), width, out);
            else
                RowRGB<1>(rows.data(), width, out);
            break;
        case cmCMYK:
            if (bytesPerSample == 2)
                RowCMYK16(rows.data(), width, out);
            else
                RowCMYK8(rows.data(), width, out);
            break;
        case cmLab:
            if (bytesPerSample == 2)
                RowLab<2>(rows.data(), width, out);
            else
                RowLab<1>(rows.data(), width, out);
            break;
        default:
            if (bytesPerSample == 2) {
                for (int x = 0; x < width; ++x)
                    out[x] = rows[0][2 * x];
            } else {
                std::memcpy(out, rows[0], size_t(rowBytes));
            }
            break;
        }
    }
    Changed();
}
