/*
 * Copies pixels between TBitmap and QImage one row at a time, because the two may pad their rows
 * differently. Going to Qt, the bitmap's pixel format picks the image format; coming back, the
 * image is first brought to a 32-bit format so that one source layout has to be handled.
 */
#include "BitmapImage.h"

#include <cstring>

QImage ToQImage(const TBitmap& bitmap)
{
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (bitmap.Empty())
        return QImage();
    const TPixelFormat format = bitmap.PixelFormat();
    if (format == pf8bit || format == pf1bit) {
        QImage image(w, h, format == pf8bit ? QImage::Format_Indexed8 : QImage::Format_Mono);
        QList<QRgb> table;
        for (const TPaletteEntry& e : bitmap.PaletteEntries())
            table.append(qRgb(e.peRed, e.peGreen, e.peBlue));
        // Black fills the table so that each possible index has a colour: 16 entries in an 8-bit
        // bitmap are followed by 240 black ones.
        const int needed = format == pf8bit ? 256 : 2;
        while (table.size() < needed)
            table.append(qRgb(0, 0, 0));
        image.setColorTable(table);
        // Bytes that hold pixels, without row padding: a 1-bit row of 10 pixels takes (10 + 7) / 8
        // = 2.
        const size_t bytes = format == pf8bit ? size_t(w) : size_t((w + 7) / 8);
        for (int y = 0; y < h; ++y)
            std::memcpy(image.scanLine(y), bitmap.ScanLine(y), bytes);
        return image;
    }
    if (format == pf24bit) {
        // Qt's RGB888 holds R,G,B in memory, our rows B,G,R.
        QImage rgb(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = bitmap.ScanLine(y);
            uint8_t* d = rgb.scanLine(y);
            for (int x = 0; x < w; ++x) {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        }
        return rgb;
    }
    QImage image(w, h, QImage::Format_RGB32);
    if (format == pf32bit || format == pfDevice) {
        // B,G,R,x bytes are exactly RGB32 on a little-endian machine; the x byte is ignored.
        for (int y = 0; y < h; ++y)
            std::memcpy(image.scanLine(y), bitmap.ScanLine(y), size_t(w) * 4);
        return image;
    }
    // The remaining formats are decoded straight into the image's own rows.
    for (int y = 0; y < h; ++y) {
        bitmap.DecodeRowBGRA(y, image.scanLine(y));
    }
    return image;
}

void FromQImage(const QImage& image, TBitmap& bitmap, bool withAlpha)
{
    bitmap.SetHandle(0);
    const bool alpha = withAlpha && image.hasAlphaChannel();
    bitmap.SetPixelFormat(alpha ? pf32bit : pf24bit);
    if (image.isNull())
        return;
    // On a little-endian machine both formats lie in memory as B,G,R and a fourth byte, so rows
    // are copied whole with alpha, and without it the first three bytes of each pixel are taken in
    // the same order.
    const QImage source = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    bitmap.SetSize(source.width(), source.height());
    for (int y = 0; y < source.height(); ++y) {
        const uint8_t* s = source.constScanLine(y);
        uint8_t* d = bitmap.ScanLine(y);
        if (alpha) {
            std::memcpy(d, s, size_t(source.width()) * 4);
        } else {
            for (int x = 0; x < source.width(); ++x) {
                d[3 * x] = s[4 * x];
                d[3 * x + 1] = s[4 * x + 1];
                d[3 * x + 2] = s[4 * x + 2];
            }
        }
    }
    bitmap.Modified();
}
