// Feeds the Targa reader any bytes. A picture that loads is written back, packed and raw, and must read
// back to the same rows.
#include "formats/TargaGraphic.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TTargaGraphic targa;
    try {
        TMemoryStream in(std::vector<uint8_t>(data, data + size));
        targa.LoadFromStream(in);
    } catch (const Exception&) {
        return 0;
    }
    if (targa.Empty() || int64_t(targa.Width()) * targa.Height() > (1 << 20))
        return 0;
    for (bool packed : {true, false}) {
        TMemoryStream out;
        targa.SaveTarga(out, packed);
        TTargaGraphic back;
        out.SetPosition(0);
        back.LoadFromStream(out);
        if (back.Width() != targa.Width() || back.Height() != targa.Height() || back.PixelFormat() != targa.PixelFormat())
            __builtin_trap();
        const size_t rowBytes = size_t(targa.Width()) * size_t(targa.BitsPerPixel() / 8);
        for (int y = 0; y < targa.Height(); ++y)
            if (std::memcmp(back.ScanLine(y), targa.ScanLine(y), rowBytes) != 0)
                __builtin_trap();
    }
    return 0;
}
