// Feeds the PNG reader, then converts, draws scaled and writes back whatever it accepted.
#include "formats/PngFormat.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Streams.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TPNGObject png;
    try {
        png.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    try {
        TBitmap bitmap;
        bitmap.Assign(png);
        TBitmap small;
        small.SetPixelFormat(pf24bit);
        small.SetSize(7, 5);
        small.Canvas().StretchDraw(Rect(-2, 1, 9, 4), png);
        // Writing only what stays small, so that the replay keeps quick.
        if (int64_t(png.Width()) * png.Height() <= 1 << 20) {
            TMemoryStream out;
            png.SaveToStream(out);
        }
    } catch (const Exception&) {
    }
    return 0;
}
