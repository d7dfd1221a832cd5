#include "PCXGraphic.h"

#include "Decoders.h"
#include "PlanarRows.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PackedIndex.h"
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
        unsigned v = 0;
        for (int k = 0; k < planes; ++k)
            v |= PackedIndexAt<1>(p[k], size_t(x)) << k;
        return v;
    };
    for (int x = 0; x < width; x += 2)
        row[x >> 1] = uint8_t((value(x) << 4) | (x + 1 < width ? value(x + 1) : 0));
}

// What the header says, with the pixel format and line sizes derived from it.
struct TPCXLayout {
    uint8_t version = 0;
    bool packed = false;
    uint8_t bitsPerPixel = 0;
    uint8_t planes = 0;
    int bytesPerLine = 0;
    uint16_t paletteKind = 0;
    const uint8_t* headerPalette = nullptr;
    TPixelFormat format = pf1bit;
    int width = 0, height = 0;
    int rowBytes = 0; // bytes of one plane that hold the pixels of a row
    int64_t lineSize = 0;
    int64_t unpackedSize = 0;
};

TPCXLayout ParseHeader(const TLoadedBytes& file)
{
    if (file.size() < kHeaderSize)
        ReadError();
    TByteReader<EReadError> in(file.data(), file.size());
    const uint8_t manufacturer = in.U8();
    if (manufacturer != 10 && manufacturer != 205)
        throw Exception("Not a PCX or SCR file.");
    TPCXLayout layout;
    layout.version = in.U8();
    layout.packed = in.U8() == 1;
    layout.bitsPerPixel = in.U8();
    const int xMin = in.U16LE(), yMin = in.U16LE(), xMax = in.U16LE(), yMax = in.U16LE();
    in.Seek(16);
    layout.headerPalette = in.Bytes(48);
    in.Seek(65);
    layout.planes = in.U8();
    layout.bytesPerLine = in.U16LE();
    layout.paletteKind = in.U16LE();
    layout.width = xMax - xMin + 1;
    layout.height = yMax - yMin + 1;
    return layout;
}

// Chooses the pixel format and checks the sizes against each other and the pixel budget.
void CheckLayout(TPCXLayout& layout)
{
    const uint8_t bits = layout.bitsPerPixel, planes = layout.planes;
    // Besides the four kinds of old, the 16-colour kinds that other programs write: 1 bit in 2 or 3
    // planes (8 colours at most) and 2 or 4 bits in one plane.
    if (bits == 1 && planes == 1)
        layout.format = pf1bit;
    else if ((bits == 1 && planes >= 2 && planes <= 4) || ((bits == 2 || bits == 4) && planes == 1))
        layout.format = pf4bit;
    else if (bits == 8 && planes == 1)
        layout.format = pf8bit;
    else if (bits == 8 && planes == 3)
        layout.format = pf24bit;
    else
        throw Exception("PCX: wrong pixel format");

    // A line must hold the pixels of its row, or rows would be taken from the next line and past the data.
    layout.rowBytes = int((int64_t(layout.width) * bits + 7) / 8);
    if (layout.width <= 0 || layout.height <= 0 || layout.bytesPerLine < layout.rowBytes)
        throw Exception("PCX: invalid image size");
    ImageByteSize<Exception>(layout.width, layout.height, BitsPerPixelOf(layout.format));
    layout.lineSize = int64_t(planes) * layout.bytesPerLine;
    layout.unpackedSize = layout.lineSize * layout.height;
    CheckDecodedBytes<Exception>(layout.unpackedSize, layout.width, layout.height);
}

// The palette of the header, of the tail of 8-bit files, or the fixed one of the kind; empty for 24 bits.
std::vector<TPaletteEntry> ReadPalette(const TPCXLayout& layout, const TLoadedBytes& file)
{
    std::vector<TPaletteEntry> palette;
    const TPixelFormat format = layout.format;
    if (format != pf24bit && layout.version == 3 && format != pf1bit) {
        palette = DefaultPalette16();
    } else if (format == pf1bit) {
        palette = MonochromePalette();
    } else if (format == pf4bit) {
        palette.resize(16);
        for (int i = 0; i < 16; ++i) {
            const uint8_t* entry = layout.headerPalette + 3 * i;
            palette[size_t(i)] = layout.paletteKind == 2
                                     ? PaletteEntry(uint8_t(16 * i), uint8_t(16 * i), uint8_t(16 * i))
                                     : PaletteEntry(entry[0], entry[1], entry[2]);
        }
    } else if (format == pf8bit) {
        palette.resize(256);
        // The marker counts only when it lies after the header.
        if (file.size() >= kHeaderSize + kPaletteTail && file[file.size() - kPaletteTail] == 12) {
            const uint8_t* tail = file.data() + file.size() - kPaletteTail + 1;
            for (int i = 0; i < 256; ++i)
                palette[size_t(i)] = PaletteEntry(tail[3 * i], tail[3 * i + 1], tail[3 * i + 2]);
        } else if (layout.paletteKind == 2) {
            for (int i = 0; i < 256; ++i)
                palette[size_t(i)] = PaletteEntry(uint8_t(i), uint8_t(i), uint8_t(i));
        } else {
            MessageService().Beep(); // no palette: the picture shows black
        }
    }
    return palette;
}

// The lines of all planes, unpacked into `unpackedBuffer` when packed, else pointing into the file.
const uint8_t* UnpackLines(const TPCXLayout& layout, const TLoadedBytes& file, TLoadedBytes& unpackedBuffer)
{
    // The image data: everything after the header, less the palette tail of 8-bit files.
    size_t dataSize = file.size() - kHeaderSize;
    if (layout.format == pf8bit)
        dataSize = dataSize > kPaletteTail ? dataSize - kPaletteTail : 0;
    const uint8_t* data = file.data() + kHeaderSize;

    // Checked before allocating: raw data must fill the picture, and packed data must at least be able
    // to (a count byte and a value make at most 63 bytes).
    const int64_t unpackedSize = layout.unpackedSize;
    if (layout.packed ? int64_t(dataSize) * 32 < unpackedSize : int64_t(dataSize) < unpackedSize)
        ReadError();
    if (!layout.packed)
        return data;

    // Missing packed bytes leave the rest of the picture at 0; the rest is not cleared before it is unpacked.
    unpackedBuffer = TLoadedBytes::Allocate(size_t(unpackedSize));
    uint8_t* unpacked = unpackedBuffer.WritableData();
    const uint8_t* source = data;
    TPCXRLE decoder;
    decoder.Decode(source, unpacked, int(std::min<size_t>(dataSize, size_t(INT32_MAX))), int(unpackedSize));
    const size_t written = size_t(decoder.BytesWritten());
    std::memset(unpacked + written, 0, size_t(unpackedSize) - written);
    return unpacked;
}

// One unpacked line (all its planes) into one scan line of the bitmap's format.
void ConvertLine(const TPCXLayout& layout, const uint8_t* line, uint8_t* row)
{
    switch (layout.format) {
    case pf1bit: std::memcpy(row, line, size_t(layout.rowBytes)); break;
    case pf4bit:
        if (layout.bitsPerPixel == 4)
            std::memcpy(row, line, size_t(layout.rowBytes));
        else if (layout.bitsPerPixel == 2)
            TwoBitToNibbles(line, size_t(layout.width), row);
        else
            PlanesToNibbles(line, layout.bytesPerLine, layout.planes, layout.width, row);
        break;
    case pf8bit: std::memcpy(row, line, size_t(layout.width)); break;
    default:
        PlanesToBGR(line, line + layout.bytesPerLine, line + 2 * size_t(layout.bytesPerLine), layout.width, row);
        break;
    }
}

} // namespace

void TPCXGraphic::SaveToStream(TStream& /*stream*/) {}

void TPCXGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    const TLoadedBytes file = stream.LoadRemaining();
    TPCXLayout layout = ParseHeader(file);
    CheckLayout(layout);
    std::vector<TPaletteEntry> palette = ReadPalette(layout, file);
    TLoadedBytes unpackedBuffer;
    const uint8_t* lines = UnpackLines(layout, file, unpackedBuffer);

    SetPixelFormat(layout.format);
    // Every line is converted whole (packed data that ends early unpacks to zeros): not cleared first.
    NewImage(layout.width, layout.height, true);
    if (!palette.empty())
        SetPalette(std::move(palette));
    for (int y = 0; y < layout.height; ++y)
        ConvertLine(layout, lines + size_t(y) * size_t(layout.lineSize), ScanLine(y));
    file.CheckIntact();
    Changed();
}
