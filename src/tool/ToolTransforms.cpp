#include "ToolTransforms.h"

#include <cstring>

void ApplyToolTransform(TBitmap& picture, TToolTransform transform)
{
    if (picture.PixelFormat() != pf24bit)
        picture.SetPixelFormat(pf24bit);
    const int w = picture.Width();
    const int h = picture.Height();
    switch (transform) {
    case TToolTransform::To24Bit: return;
    case TToolTransform::RotateClockwise:
    case TToolTransform::RotateCounterClockwise: {
        const bool clockwise = transform == TToolTransform::RotateClockwise;
        TBitmap turned;
        turned.SetPixelFormat(pf24bit);
        turned.SetSize(h, w);
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = picture.ScanLine(y);
            for (int x = 0; x < w; ++x, s += 3) {
                const int dx = clockwise ? h - 1 - y : y;
                const int dy = clockwise ? x : w - 1 - x;
                std::memcpy(turned.ScanLine(dy) + size_t(dx) * 3, s, 3);
            }
        }
        picture.Assign(turned);
        return;
    }
    case TToolTransform::Mirror:
        for (int y = 0; y < h; ++y) {
            uint8_t* row = picture.ScanLine(y);
            for (int x = 0; x < w / 2; ++x)
                for (int c = 0; c < 3; ++c)
                    std::swap(row[3 * x + c], row[3 * (w - 1 - x) + c]);
        }
        break;
    case TToolTransform::Flip:
        for (int y = 0; y < h / 2; ++y) {
            uint8_t* a = picture.ScanLine(y);
            uint8_t* b = picture.ScanLine(h - 1 - y);
            for (int i = 0; i < picture.BytesPerScanLine(); ++i)
                std::swap(a[i], b[i]);
        }
        break;
    }
    picture.Modified();
}
