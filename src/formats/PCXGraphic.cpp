#include "PCXGraphic.h"

#include "Decoders.h"
#include "PlanarRows.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"
#include "platform/services/MessageService.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kPaletteTail = 769; // the marker byte 12 and 256 RGB entries at the end of 8-bit files

[[noreturn]] void ReadError()
{
    throw EReadError("Erreur de lecture du flux");
}

// Pixel x of a line of 1-bit planes: bit (7 - x mod 8) of byte x div 8 of each plane, plane 0 the low bit.
void PlanesToNibbles(const uint8_t* line, int bytesPerLine, int planes, int width, uint8_t* row)
{
    const uint8_t* p[4] = {};
    for (int i = 0; i < planes; ++i)
        p[i] = line + size_t(i) * size_t(bytesPerLine);
    auto value = [&](int x) {
        const int i = x >> 3, shift = 7 - (x & 7);
        unsigned v = 0;
        for (int k = 0; k < planes; ++k)
            v |= ((p[k][i] >> shift) & 1u) << k;
        return v;
    };
    for (int x = 0; x < width; x += 2)
        row[x >> 1] = uint8_t((value(x) << 4) | (x + 1 < width ? value(x + 1) : 0));
}

// 2-bit pixels of one plane, four to a byte, the left one in the high bits.
void TwoBitToNibbles(const uint8_t* line, int width, uint8_t* row)
{
    auto value = [&](int x) { return unsigned(line[x >> 2] >> (6 - 2 * (x & 3))) & 3u; };
    for (int x = 0; x < width; x += 2)
        row[x >> 1] = uint8_t((value(x) << 4) | (x + 1 < width ? value(x + 1) : 0));
}

} // namespace

void TPCXGraphic::SaveToStream(TStream& /*stream*/) {}

void TPCXGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    const std::vector<uint8_t> file = stream.ReadRemaining();
    if (file.size() < kHeaderSize)
        ReadError();
    TByteReader<EReadError> in(file);
    const uint8_t manufacturer = in.U8();
    if (manufacturer != 10 && manufacturer != 205)
        throw Exception("Not a PCX or SCR file.");
    const uint8_t version = in.U8();
    const uint8_t encoding = in.U8();
    const uint8_t bitsPerPixel = in.U8();
    const int xMin = in.U16LE(), yMin = in.U16LE(), xMax = in.U16LE(), yMax = in.U16LE();
    in.Seek(16);
    const uint8_t* headerPalette = in.Bytes(48);
    in.Seek(65);
    const uint8_t planes = in.U8();
    const int bytesPerLine = in.U16LE();
    const uint16_t paletteKind = in.U16LE();

    // Besides the four kinds of old, the 16-colour kinds that other programs write: 1 bit in 2 or 3
    // planes (8 colours at most) and 2 or 4 bits in one plane.
    TPixelFormat format;
    if (bitsPerPixel == 1 && planes == 1)
        format = pf1bit;
    else if ((bitsPerPixel == 1 && planes >= 2 && planes <= 4) || ((bitsPerPixel == 2 || bitsPerPixel == 4) && planes == 1))
        format = pf4bit;
    else if (bitsPerPixel == 8 && planes == 1)
        format = pf8bit;
    else if (bitsPerPixel == 8 && planes == 3)
        format = pf24bit;
    else
        throw Exception("PCX: wrong pixel format");

    const int width = xMax - xMin + 1, height = yMax - yMin + 1;
    // A line must hold the pixels of its row, or rows would be taken from the next line and past the data.
    const int needed = int((int64_t(width) * bitsPerPixel + 7) / 8);
    if (width <= 0 || height <= 0 || bytesPerLine < needed)
        throw Exception("PCX: invalid image size");
    ImageByteSize<Exception>(width, height, BitsPerPixelOf(format));
    const int64_t lineSize = int64_t(planes) * bytesPerLine;
    const int64_t unpackedSize = lineSize * height;
    if (unpackedSize > kMaxPictureBytes)
        throw Exception(PixelBudgetMessage(width, height));

    std::vector<TPaletteEntry> palette;
    if (format != pf24bit && version == 3 && format != pf1bit) {
        palette = DefaultPalette16();
    } else if (format == pf1bit) {
        palette = MonochromePalette();
    } else if (format == pf4bit) {
        palette.resize(16);
        for (int i = 0; i < 16; ++i) {
            const uint8_t* e = headerPalette + 3 * i;
            palette[size_t(i)] = paletteKind == 2 ? PaletteEntry(uint8_t(16 * i), uint8_t(16 * i), uint8_t(16 * i))
                                                  : PaletteEntry(e[0], e[1], e[2]);
        }
    } else if (format == pf8bit) {
        palette.resize(256);
        // The marker counts only when it lies after the header.
        if (file.size() >= kHeaderSize + kPaletteTail && file[file.size() - kPaletteTail] == 12) {
            const uint8_t* p = file.data() + file.size() - kPaletteTail + 1;
            for (int i = 0; i < 256; ++i)
                palette[size_t(i)] = PaletteEntry(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        } else if (paletteKind == 2) {
            for (int i = 0; i < 256; ++i)
                palette[size_t(i)] = PaletteEntry(uint8_t(i), uint8_t(i), uint8_t(i));
        } else {
            MessageService().Beep(); // no palette: the picture shows black
        }
    }

    // The image data: everything after the header, less the palette tail of 8-bit files.
    size_t dataSize = file.size() - kHeaderSize;
    if (format == pf8bit)
        dataSize = dataSize > kPaletteTail ? dataSize - kPaletteTail : 0;
    const uint8_t* data = file.data() + kHeaderSize;

    // Checked before allocating: raw data must fill the picture, and packed data must at least be able
    // to (a count byte and a value make at most 63 bytes).
    const bool packed = encoding == 1;
    if (packed ? int64_t(dataSize) * 32 < unpackedSize : int64_t(dataSize) < unpackedSize)
        ReadError();

    // Missing packed bytes leave the rest of the picture at 0.
    std::vector<uint8_t> unpackedBuffer;
    const uint8_t* pixels = data;
    if (packed) {
        unpackedBuffer.assign(size_t(unpackedSize), 0);
        const uint8_t* source = data;
        TPCXRLE decoder;
        decoder.Decode(source, unpackedBuffer.data(), int(std::min<size_t>(dataSize, size_t(INT32_MAX))),
                       int(unpackedSize));
        pixels = unpackedBuffer.data();
    }

    SetPixelFormat(format);
    SetSize(width, height);
    if (!palette.empty())
        SetPalette(std::move(palette));

    for (int y = 0; y < height; ++y) {
        const uint8_t* line = pixels + size_t(y) * size_t(lineSize);
        uint8_t* row = ScanLine(y);
        switch (format) {
        case pf1bit: std::memcpy(row, line, size_t(needed)); break;
        case pf4bit:
            if (bitsPerPixel == 4)
                std::memcpy(row, line, size_t(needed));
            else if (bitsPerPixel == 2)
                TwoBitToNibbles(line, width, row);
            else
                PlanesToNibbles(line, bytesPerLine, planes, width, row);
            break;
        case pf8bit: std::memcpy(row, line, size_t(width)); break;
        default:
            PlanesToBGR(line, line + bytesPerLine, line + 2 * size_t(bytesPerLine), width, row);
            break;
        }
    }
    Changed();
}
