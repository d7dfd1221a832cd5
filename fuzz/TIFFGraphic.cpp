// The TIFF reader on arbitrary bytes: it must end in a picture or an exception of the program's own
// classes, never a crash, a hang or an allocation beyond the budget.
#include "formats/TIFFGraphic.h"
#include "platform/graphics/Exceptions.h"
#include "platform/graphics/Streams.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TTIFFGraphic graphic;
    try {
        graphic.LoadFromStream(stream);
    } catch (const Exception&) {
    }
    return 0;
}
