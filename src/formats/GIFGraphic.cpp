#include "GIFGraphic.h"

#include "Decoders.h"
#include "GIFInterlace.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"

#include <climits>
#include <cstring>

namespace {

using TGIFReader = TByteReader<EReadError>;

// What the file says of its first image: the screen, the image's size and flags, the colour table in
// force for it and the packed image data.
struct TGIFLayout {
    int screenWidth = 0;
    int screenHeight = 0;
    int width = 0;
    int height = 0;
    uint8_t imageFlags = 0;
    uint8_t minimumCodeSize = 0;
    std::vector<TPaletteEntry> palette;
    std::vector<uint8_t> packed;

    bool Interlaced() const { return (imageFlags & 0x40) != 0; }
};

std::vector<TPaletteEntry> ReadColourTable(TGIFReader& reader, int sizeBits)
{
    const size_t count = size_t(1) << ((sizeBits & 7) + 1);
    const uint8_t* rgb = reader.Bytes(count * 3);
    std::vector<TPaletteEntry> table(count);
    for (size_t i = 0; i < count; ++i, rgb += 3)
        table[i] = PaletteEntry(rgb[0], rgb[1], rgb[2]);
    return table;
}

// The signature (any case, any version) and the screen descriptor with its global colour table.
void ReadScreen(TGIFReader& reader, TGIFLayout& layout)
{
    const uint8_t* signature = reader.Bytes(6);
    if ((signature[0] & 0xDF) != 'G' || (signature[1] & 0xDF) != 'I' || (signature[2] & 0xDF) != 'F')
        throw Exception("Not a valid GIF file.");
    reader.Need(7);
    layout.screenWidth = reader.U16LE();
    layout.screenHeight = reader.U16LE();
    const uint8_t screenFlags = reader.U8();
    reader.Skip(2); // background index, aspect
    if (screenFlags & 0x80)
        layout.palette = ReadColourTable(reader, screenFlags);
}

// Up to the first image separator; false at the trailer. Extensions are skipped by their sub-blocks, so
// that a zero byte inside one (a delay of 0, say) does not end it early.
bool SkipToImage(TGIFReader& reader)
{
    for (;;) {
        const uint8_t introducer = reader.U8();
        if (introducer == ',')
            return true;
        if (introducer == ';')
            return false;
        if (introducer == '!') {
            reader.U8(); // label
            for (uint8_t length = reader.U8(); length != 0; length = reader.U8())
                reader.Skip(length);
        }
    }
}

// The image descriptor (a size of 0 takes the screen's), its local colour table and the minimum code size.
void ReadImageDescriptor(TGIFReader& reader, TGIFLayout& layout)
{
    reader.Need(9);
    reader.Skip(4); // left, top
    layout.width = reader.U16LE();
    layout.height = reader.U16LE();
    layout.imageFlags = reader.U8();
    if (layout.width == 0)
        layout.width = layout.screenWidth;
    if (layout.height == 0)
        layout.height = layout.screenHeight;
    if (layout.imageFlags & 0x80)
        layout.palette = ReadColourTable(reader, layout.imageFlags);
    layout.minimumCodeSize = reader.U8();
}

// The data sub-blocks, gathered into one buffer. The data ends at a length of 0 or at the end of the
// file; a last block cut short gives what it has.
std::vector<uint8_t> GatherImageData(TGIFReader& reader)
{
    std::vector<uint8_t> packed;
    packed.reserve(reader.Remaining());
    while (!reader.AtEnd()) {
        const size_t length = reader.U8();
        if (length == 0)
            break;
        const size_t n = std::min(length, reader.Remaining());
        const uint8_t* block = reader.Bytes(n);
        packed.insert(packed.end(), block, block + n);
    }
    return packed;
}

// Decodes the image's indexes into decoded (width x height bytes, row after row); pixels the data never
// reaches take index 0.
void DecodeIndexes(const TGIFLayout& layout, uint8_t* decoded, size_t pixels)
{
    size_t written = 0;
    if (!layout.packed.empty()) {
        TGIFLZW decoder;
        decoder.InitialCodeSize = layout.minimumCodeSize;
        const uint8_t* source = layout.packed.data();
        decoder.Decode(source, decoded, int(std::min<size_t>(layout.packed.size(), INT_MAX)), int(pixels));
        written = size_t(decoder.BytesWritten());
    }
    std::memset(decoded + written, 0, pixels - written);
}

// Rows of width bytes, decoded in place at the start of the bitmap, moved out to their padded places
// (last row first, so that nothing is overwritten before it has moved).
void SpreadRows(TBitmap& bitmap, size_t width)
{
    const size_t stride = size_t(bitmap.BytesPerScanLine());
    uint8_t* bits = bitmap.Bits();
    if (stride != width)
        for (size_t y = size_t(bitmap.Height()); y-- > 1;)
            std::memmove(bits + y * stride, bits + y * width, width);
}

} // namespace

void TGIFGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    SetPixelFormat(pf8bit);
    const std::vector<uint8_t> data = stream.ReadRemaining();
    TGIFReader reader(data);
    TGIFLayout layout;
    ReadScreen(reader, layout);
    if (!SkipToImage(reader)) {
        if (!layout.palette.empty())
            SetPalette(std::move(layout.palette));
        return;
    }
    ReadImageDescriptor(reader, layout);
    layout.packed = GatherImageData(reader);

    ImageByteSize<Exception>(layout.width, layout.height, 8);
    if (layout.palette.empty())
        layout.palette = FixedPalette256();
    SetPalette(std::move(layout.palette));
    NewImage(layout.width, layout.height, true); // every pixel is decoded or set to index 0 below
    if (Empty())
        return;
    const size_t width = size_t(layout.width);
    const size_t pixels = width * size_t(layout.height);
    if (!layout.Interlaced()) {
        // Plain images are decoded straight into the bitmap.
        DecodeIndexes(layout, Bits(), pixels);
        SpreadRows(*this, width);
        return;
    }
    std::vector<uint8_t> decoded(pixels);
    DecodeIndexes(layout, decoded.data(), pixels);
    PlaceInterlacedRows(decoded.data(), width, layout.height, [this](int y) { return ScanLine(y); });
}
