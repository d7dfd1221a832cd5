// Feeds the PCX reader any bytes: it must load or raise, inside its buffers.
#include "formats/PCXGraphic.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TPCXGraphic pcx;
    try {
        TMemoryStream in(std::vector<uint8_t>(data, data + size));
        pcx.LoadFromStream(in);
        // Every row is decodable through the bitmap's own row decoder.
        std::vector<uint8_t> row(size_t(pcx.Width()) * 4);
        for (int y = 0; y < pcx.Height(); ++y)
            pcx.DecodeRowBGRA(y, row.data());
    } catch (const Exception&) {
    }
    return 0;
}
