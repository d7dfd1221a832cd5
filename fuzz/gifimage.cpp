// The GIF document reader: any bytes either load or raise; what loads is written back and its first
// frame is rendered, which walks the tables, the extensions and the frame bitmaps.
#include "gif/GIFImage.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        TGIFImage image;
        TMemoryStream stream(std::vector<uint8_t>(data, data + size));
        image.LoadFromStream(stream);
        int64_t pixels = int64_t(image.Width()) * image.Height();
        for (int i = 0; i < image.FrameCount(); ++i)
            pixels += int64_t(image.Frames(i)->DataSize());
        // Frames up to the pixel budget load; only modest ones are rendered, to keep runs fast.
        if (image.FrameCount() > 0 && pixels <= 4000000) {
            try {
                TMemoryStream out;
                image.SaveToStream(out);
            } catch (const GIFException&) {
            }
            TBitmap canvas;
            canvas.SetPixelFormat(pf24bit);
            canvas.SetSize(32, 32);
            image.PaintOptions = image.PaintOptions & TGIFDrawOptions(~PaintAnimate);
            image.Draw(canvas.Canvas(), Rect(0, 0, 32, 32));
        }
    } catch (const std::exception&) {
    }
    return 0;
}
