#include "AutodeskGraphic.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"

#include <cstring>

void TAutodeskGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    const TLoadedBytes data = stream.LoadRemaining();
    // The header and the palette are read as whole blocks: a short file is a read error.
    TByteReader<EReadError> reader(data.data(), data.size());
    reader.Need(32);
    const uint16_t magic = reader.U16LE();
    const int width = reader.U16LE();
    const int height = reader.U16LE();
    reader.Skip(2 + 2 + 1 + 1 + 4 + 16); // x, y, depth, compression, data size, reserved
    if (magic != 0x9119)
        throw Exception("Cannot load image. Only old style Autodesk images are supported.");

    // 6-bit red, green, blue values.
    const uint8_t* rgb = reader.Bytes(768);
    std::vector<TPaletteEntry> palette(256);
    for (size_t i = 0; i < 256; ++i, rgb += 3)
        palette[i] = PaletteEntry(uint8_t(rgb[0] * 4), uint8_t(rgb[1] * 4), uint8_t(rgb[2] * 4));

    ImageByteSize<Exception>(width, height, 8);
    // All the pixels must be there before the bitmap is made.
    const uint8_t* pixels = reader.Bytes(size_t(width) * size_t(height));
    SetPixelFormat(pf8bit);
    SetPalette(std::move(palette));
    NewImage(width, height, true); // every row is copied whole
    if (Empty())
        return; // a picture without pixels has no rows to fill
    for (int y = 0; y < height; ++y)
        std::memcpy(ScanLine(y), pixels + size_t(y) * size_t(width), size_t(width));
    data.CheckIntact();
}
