#include "RLAGraphic.h"

#include "Decoders.h"
#include "PlanarRows.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeaderSize = 740;

// Samples wider than 8 bits take two bytes, stored as planes: all high bytes of the row, then all
// low bytes. They are scaled down to 8 bits.
struct TChannelDepth {
    int Bytes;
    uint32_t Max;
};

TChannelDepth DepthOf(int bits)
{
    if (bits <= 8)
        return TChannelDepth{1, 255};
    const int clamped = bits > 16 ? 16 : bits;
    return TChannelDepth{2, (uint32_t(1) << clamped) - 1};
}

// What the header and the row offset table say.
struct TRLALayout {
    TPixelFormat format = pf24bit;
    int width = 0, height = 0;
    bool bottomUp = false;
    TChannelDepth colourDepth{1, 255}, matteDepth{1, 255};
    std::vector<uint32_t> rowOffsets;
    int Planes() const { return format == pf32bit ? 4 : 3; }
};

TRLALayout ParseHeader(TByteReader<EReadError>& reader)
{
    reader.Need(kHeaderSize);
    reader.Seek(8);
    const int activeLeft = reader.S16BE();
    const int activeRight = reader.S16BE();
    const int activeBottom = reader.S16BE();
    const int activeTop = reader.S16BE();
    reader.Seek(20);
    const int channels = reader.S16BE();
    const int mattes = reader.S16BE();
    if (channels != 3 && channels != 4)
        throw Exception("RLA: image must be RGB(A).");
    reader.Seek(658);
    const int channelBits = reader.S16BE();
    reader.Skip(2);
    const int matteBits = reader.S16BE();

    TRLALayout layout;
    layout.format = mattes != 0 ? pf32bit : pf24bit;
    layout.width = activeRight - activeLeft + 1;
    layout.height = std::abs(activeBottom - activeTop) + 1;
    if (layout.width <= 0)
        throw Exception("RLA: invalid image size.");
    ImageByteSize<Exception>(layout.width, layout.height, BitsPerPixelOf(layout.format));
    layout.bottomUp = activeBottom < activeTop;
    layout.colourDepth = DepthOf(channelBits);
    layout.matteDepth = DepthOf(matteBits);

    // The row offset table must be there before the bitmap is made.
    reader.Seek(kHeaderSize);
    reader.Need(size_t(layout.height) * 4);
    layout.rowOffsets.resize(static_cast<size_t>(layout.height));
    for (uint32_t& offset : layout.rowOffsets)
        offset = reader.U32BE();
    return layout;
}

// Unpacks one channel of a row at the reader's position into `plane`, 8 bits a sample.
void UnpackChannel(TByteReader<EReadError>& reader, TRLADecoder& decoder, TChannelDepth depth, int width,
                   std::vector<uint8_t>& packedRow, uint8_t* plane)
{
    const size_t pixelCount = size_t(width);
    const int length = reader.U16BE();
    const uint8_t* source = reader.Bytes(size_t(length));
    if (depth.Bytes == 1) {
        std::memset(plane, 0, pixelCount);
        decoder.Decode(source, plane, length, width);
        return;
    }
    std::memset(packedRow.data(), 0, pixelCount * 2);
    decoder.Decode(source, packedRow.data(), length, width * 2);
    for (size_t x = 0; x < pixelCount; ++x) {
        const uint32_t value = uint32_t(packedRow[x]) << 8 | packedRow[pixelCount + x];
        plane[x] = value >= depth.Max ? 255 : uint8_t((uint64_t(value) * 255 + depth.Max / 2) / depth.Max);
    }
}

} // namespace

void TRLAGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    const TLoadedBytes data = stream.LoadRemaining();
    // Offsets are relative to the start of the picture, which is where the stream stood.
    TByteReader<EReadError> reader(data.data(), data.size());
    const TRLALayout layout = ParseHeader(reader);

    SetPixelFormat(layout.format);
    NewImage(layout.width, layout.height, true); // every row is converted whole, or the load fails
    if (Empty())
        return; // a picture without pixels has no rows to fill

    const int planeCount = layout.Planes();
    const size_t pixelCount = size_t(layout.width);
    std::vector<uint8_t> packedRow(pixelCount * 2);
    std::vector<uint8_t> planes(pixelCount * 4);
    TRLADecoder decoder;
    for (int y = 0; y < layout.height; ++y) {
        reader.Seek(layout.rowOffsets[size_t(y)]);
        for (int c = 0; c < planeCount; ++c)
            UnpackChannel(reader, decoder, c < 3 ? layout.colourDepth : layout.matteDepth, layout.width, packedRow,
                          planes.data() + size_t(c) * pixelCount);
        const uint8_t* red = planes.data();
        const uint8_t* green = red + pixelCount;
        const uint8_t* blue = green + pixelCount;
        uint8_t* out = ScanLine(layout.bottomUp ? layout.height - 1 - y : y);
        if (planeCount == 3)
            PlanesToBGR(red, green, blue, layout.width, out);
        else
            PlanesToBGRA(red, green, blue, blue + pixelCount, layout.width, out);
    }
    data.CheckIntact();
}
