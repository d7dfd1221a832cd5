// Feeds the Photoshop reader any bytes: it must load or raise, inside its buffers.
#include "formats/PSDGraphic.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TPSDGraphic psd;
    try {
        TMemoryStream in(std::vector<uint8_t>(data, data + size));
        psd.LoadFromStream(in);
    } catch (const Exception&) {
    }
    return 0;
}
