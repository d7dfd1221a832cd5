// Feeds the BMP reader (BMP, DIB and RLE files) and, when a small picture comes out, writes it back and
// reads that again, which must succeed.
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Exceptions.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TBitmap bitmap;
    try {
        TMemoryStream stream(std::vector<uint8_t>(data, data + size));
        bitmap.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    // The round trip is kept to small pictures; big ones (the budget allows 2^28 pixels) only cost time here.
    if (bitmap.Empty() || int64_t(bitmap.Width()) * bitmap.Height() > (1 << 20))
        return 0;
    TMemoryStream out;
    bitmap.SaveToStream(out);
    out.SetPosition(0);
    TBitmap back;
    back.LoadFromStream(out);
    if (back.Width() != bitmap.Width() || back.Height() != bitmap.Height())
        __builtin_trap();
    return 0;
}
