// Feeds every stream decoder. Byte 0 picks the decoder, byte 1 is its setting (GIF initial code size,
// SGI sample size), bytes 2-3 the room in the output (little-endian); the rest is the packed data, copied
// to a buffer of exactly its size so that any read or write outside the bounds is caught.
#include "formats/Decoders.h"
#include "platform/graphics/Exceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int which = data[0] % 7;
    const int setting = data[1];
    const int room = data[2] | (data[3] << 8);
    std::vector<uint8_t> packed(data + 4, data + size);
    std::vector<uint8_t> dest(static_cast<size_t>(room));
    std::unique_ptr<TDecoder> decoder;
    switch (which) {
    case 0: decoder = std::make_unique<TTIFFLZW>(); break;
    case 1: {
        auto gif = std::make_unique<TGIFLZW>();
        gif->InitialCodeSize = static_cast<uint8_t>(setting % 13);
        decoder = std::move(gif);
        break;
    }
    case 2: decoder = std::make_unique<TPackbitsRLE>(); break;
    case 3: decoder = std::make_unique<TPCXRLE>(); break;
    case 4: {
        auto sgi = std::make_unique<TSGIRLE>();
        sgi->SampleSize = (setting & 1) ? 2 : 1;
        decoder = std::move(sgi);
        break;
    }
    case 5: decoder = std::make_unique<TCUTRLE>(); break;
    default: decoder = std::make_unique<TRLADecoder>(); break;
    }
    // Empty vectors may give a null data pointer; the decoders must cope with a size of 0.
    const uint8_t* source = packed.data();
    try {
        decoder->Decode(source, dest.data(), static_cast<int>(packed.size()), room);
    } catch (const Exception&) {
    }
    if (source < packed.data() || source > packed.data() + packed.size())
        __builtin_trap();
    if (decoder->BytesWritten() > room || decoder->BytesRead() > static_cast<int>(packed.size()))
        __builtin_trap();
    return 0;
}
