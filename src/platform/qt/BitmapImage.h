// Conversions between our bitmaps and Qt images, for painting and the clipboard.
#pragma once

#include "platform/graphics/Bitmap.h"

#include <QImage>

// A QImage with the bitmap's pixels (indexed formats keep their colour table; 32-bit bitmaps ignore the
// fourth byte, as the screen does).
QImage ToQImage(const TBitmap& bitmap);
// Fills bitmap from image as pf24bit (pf32bit when withAlpha and the image has an alpha channel).
void FromQImage(const QImage& image, TBitmap& bitmap, bool withAlpha = false);
