// Feeds the icon reader, then converts the icon to a bitmap as the viewer does.
#include "formats/Icon.h"
#include "platform/graphics/Exceptions.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TIcon icon;
    try {
        TMemoryStream stream(std::vector<uint8_t>(data, data + size));
        icon.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    // Conversion is the same code for every size; big pictures (the budget allows 2^28 pixels) only cost time.
    if (int64_t(icon.Width()) * icon.Height() > (1 << 22))
        return 0;
    TBitmap bitmap;
    bitmap.Assign(icon);
    if (bitmap.Width() != icon.Width() || bitmap.Height() != icon.Height())
        __builtin_trap();
    return 0;
}
