#include "GIFGraphic.h"

#include "Decoders.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"

#include <climits>
#include <cstring>

namespace {

std::vector<TPaletteEntry> ReadColourTable(TByteReader<EReadError>& reader, int sizeBits)
{
    const size_t count = size_t(1) << ((sizeBits & 7) + 1);
    const uint8_t* rgb = reader.Bytes(count * 3);
    std::vector<TPaletteEntry> table(count);
    for (size_t i = 0; i < count; ++i, rgb += 3)
        table[i] = PaletteEntry(rgb[0], rgb[1], rgb[2]);
    return table;
}

} // namespace

void TGIFGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    SetPixelFormat(pf8bit);
    const std::vector<uint8_t> data = stream.ReadRemaining();
    TByteReader<EReadError> reader(data);

    const uint8_t* signature = reader.Bytes(6);
    if ((signature[0] & 0xDF) != 'G' || (signature[1] & 0xDF) != 'I' || (signature[2] & 0xDF) != 'F')
        throw Exception("Not a valid GIF file.");

    reader.Need(7);
    const int screenWidth = reader.U16LE();
    const int screenHeight = reader.U16LE();
    const uint8_t screenFlags = reader.U8();
    reader.Skip(2); // background index, aspect
    std::vector<TPaletteEntry> palette;
    if (screenFlags & 0x80)
        palette = ReadColourTable(reader, screenFlags);

    // Up to the first image. Extensions are skipped by their sub-blocks, so that a zero byte inside one
    // (a delay of 0, say) does not end it early.
    for (;;) {
        const uint8_t introducer = reader.U8();
        if (introducer == ',')
            break;
        if (introducer == ';') {
            if (!palette.empty())
                SetPalette(std::move(palette));
            return;
        }
        if (introducer == '!') {
            reader.U8(); // label
            for (uint8_t length = reader.U8(); length != 0; length = reader.U8())
                reader.Skip(length);
        }
    }

    reader.Need(9);
    reader.Skip(4); // left, top
    int width = reader.U16LE();
    int height = reader.U16LE();
    const uint8_t imageFlags = reader.U8();
    if (width == 0)
        width = screenWidth;
    if (height == 0)
        height = screenHeight;
    if (imageFlags & 0x80)
        palette = ReadColourTable(reader, imageFlags);
    const uint8_t minimumCodeSize = reader.U8();

    // The data sub-blocks, gathered into one buffer. The data ends at a length of 0 or at the end of the
    // file; a last block cut short gives what it has.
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

    ImageByteSize<Exception>(width, height, 8);
    if (palette.empty())
        palette = FixedPalette256();
    SetPalette(std::move(palette));
    SetSize(width, height);
    if (Empty())
        return;

    const size_t w = size_t(width);
    const size_t pixels = w * size_t(height);
    const bool interlaced = (imageFlags & 0x40) != 0;
    const size_t stride = size_t(BytesPerScanLine());
    // Plain images are decoded straight into the bitmap and then spread to their padded rows.
    std::vector<uint8_t> separate;
    uint8_t* decoded = Bits();
    if (interlaced) {
        separate.resize(pixels);
        decoded = separate.data();
    }
    // An image without data gives index 0 everywhere.
    size_t written = 0;
    if (!packed.empty()) {
        TGIFLZW decoder;
        decoder.InitialCodeSize = minimumCodeSize;
        const uint8_t* source = packed.data();
        decoder.Decode(source, decoded, int(std::min<size_t>(packed.size(), INT_MAX)), int(pixels));
        written = size_t(decoder.BytesWritten());
    }
    // Pixels the data never reached take index 0.
    std::memset(decoded + written, 0, pixels - written);

    if (!interlaced) {
        if (stride != w)
            for (size_t y = size_t(height); y-- > 1;)
                std::memmove(decoded + y * stride, decoded + y * w, w);
        return;
    }
    // The four interlace passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    size_t sourceRow = 0;
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass])
            std::memcpy(ScanLine(y), decoded + (sourceRow++) * w, w);
}
