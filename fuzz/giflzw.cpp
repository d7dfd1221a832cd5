// The LZW decoder over hostile code streams, and the encoders as its mirror: bytes 0-2 give the frame's
// width, height and interlacing, the rest is image data. Whatever decodes must encode and decode back.
#include "gif/GIFCoder.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int width = 1 + data[0] % 64;
    const int height = 1 + data[1] % 64;
    const bool interlaced = (data[2] & 1) != 0;
    std::vector<uint8_t> pixels(size_t(width) * height, 0);
    TGIFSource source(data + 3, size - 3);
    try {
        DecodeImageData(source, pixels.data(), width, height, interlaced, 0, nullptr);
    } catch (const GIFException&) {
        return 0;
    }
    if (source.Position() > source.Size())
        std::abort();
    for (int kind = 0; kind < 2; ++kind) {
        TMemoryStream stream;
        if (kind == 0)
            TLZWEncoder().EncodeFrame(stream, 8, 256, pixels.data(), interlaced, height, width);
        else
            TRLEEncoder().EncodeFrame(stream, 8, 256, pixels.data(), interlaced, height, width);
        std::vector<uint8_t> back(pixels.size(), 0);
        TGIFSource again(stream.Data().data(), stream.Data().size());
        DecodeImageData(again, back.data(), width, height, interlaced, 0, nullptr);
        if (back != pixels || again.Position() != stream.Data().size())
            std::abort();
    }
    return 0;
}
