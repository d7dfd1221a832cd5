#include "RLAGraphic.h"

#include "Decoders.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeaderSize = 740;

} // namespace

void TRLAGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    const std::vector<uint8_t> data = stream.ReadRemaining();
    // Offsets are relative to the start of the picture, which is where the stream stood.
    TByteReader<EReadError> reader(data);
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

    const TPixelFormat format = mattes != 0 ? pf32bit : pf24bit;
    const int width = activeRight - activeLeft + 1;
    const int height = std::abs(activeBottom - activeTop) + 1;
    if (width <= 0)
        throw Exception("RLA: invalid image size.");
    ImageByteSize<Exception>(width, height, BitsPerPixelOf(format));

    // The row offset table must be there before the bitmap is made.
    reader.Seek(kHeaderSize);
    reader.Need(size_t(height) * 4);
    std::vector<uint32_t> offsets(static_cast<size_t>(height));
    for (uint32_t& offset : offsets)
        offset = reader.U32BE();

    SetPixelFormat(format);
    SetSize(width, height);
    if (Empty())
        return; // a picture without pixels has no rows to fill

    // Samples wider than 8 bits take two bytes, stored as planes: all high bytes of the row, then all
    // low bytes. They are scaled down to 8 bits.
    struct TChannelDepth {
        int Bytes;
        uint32_t Max;
    };
    auto depthOf = [](int bits) {
        if (bits <= 8)
            return TChannelDepth{1, 255};
        const int b = bits > 16 ? 16 : bits;
        return TChannelDepth{2, (uint32_t(1) << b) - 1};
    };
    const TChannelDepth colourDepth = depthOf(channelBits);
    const TChannelDepth matteDepth = depthOf(matteBits);
    const int planes = format == pf32bit ? 4 : 3;
    const size_t w = size_t(width);
    std::vector<uint8_t> packedRow(w * 2);
    std::vector<uint8_t> rows(w * 4);
    TRLADecoder decoder;
    const bool bottomUp = activeBottom < activeTop;
    for (int y = 0; y < height; ++y) {
        reader.Seek(offsets[size_t(y)]);
        for (int c = 0; c < planes; ++c) {
            const TChannelDepth depth = c < 3 ? colourDepth : matteDepth;
            const int length = reader.U16BE();
            const uint8_t* source = reader.Bytes(size_t(length));
            uint8_t* row = rows.data() + size_t(c) * w;
            if (depth.Bytes == 1) {
                std::memset(row, 0, w);
                decoder.Decode(source, row, length, width);
                continue;
            }
            std::memset(packedRow.data(), 0, w * 2);
            decoder.Decode(source, packedRow.data(), length, width * 2);
            for (size_t x = 0; x < w; ++x) {
                const uint32_t v = uint32_t(packedRow[x]) << 8 | packedRow[w + x];
                row[x] = v >= depth.Max ? 255 : uint8_t((uint64_t(v) * 255 + depth.Max / 2) / depth.Max);
            }
        }
        uint8_t* out = ScanLine(bottomUp ? height - 1 - y : y);
        const uint8_t* r = rows.data();
        const uint8_t* g = r + w;
        const uint8_t* b = g + w;
        if (planes == 3) {
            for (size_t x = 0; x < w; ++x, out += 3) {
                out[0] = b[x];
                out[1] = g[x];
                out[2] = r[x];
            }
        } else {
            const uint8_t* a = b + w;
            for (size_t x = 0; x < w; ++x, out += 4) {
                out[0] = b[x];
                out[1] = g[x];
                out[2] = r[x];
                out[3] = a[x];
            }
        }
    }
}
