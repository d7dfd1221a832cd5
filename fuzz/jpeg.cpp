// Feeds the JPEG reader (libjpeg behind our error handling, scan limit and pixel budget).
#include "formats/JPEGImage.h"
#include "platform/graphics/Exceptions.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TJPEGImage jpeg;
    try {
        TMemoryStream stream(std::vector<uint8_t>(data, data + size));
        jpeg.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    TBitmap bitmap;
    bitmap.Assign(jpeg);
    if (bitmap.Width() != jpeg.Width())
        __builtin_trap();
    return 0;
}
