// TScaledPictureCache: the drawn picture scaled into its display rectangle, made once per layout and
// kept, so that repaints only copy it to the screen. Smooth when shrinking, nearest-neighbour when
// enlarging (a zoomed picture shows its pixels). Only the part inside the client area is scaled.
#pragma once

#include "ToneEffects.h"

#include "platform/graphics/Bitmap.h"

#include <QImage>
#include <QPoint>
#include <QRect>

class QPainter;

class TScaledPictureCache {
public:
    // The picture's pixels changed: the next paint converts and scales again.
    void PictureChanged();
    // Draws graphic scaled into rect, clipped to client (both in client coordinates). A vector picture,
    // when given, is drawn instead at the size of rect (sharp at any zoom), with the tones applied; the
    // graphic is the fallback should it fail to draw.
    void Paint(QPainter& painter, const TGraphic* graphic, const TRect& rect, const QRect& client,
               const TGraphic* vector = nullptr, const TToneSettings* tones = nullptr);
    // How many times a picture was scaled since the control was made.
    int ScaleCount() const { return FScaleCount; }
    // The scaled picture last made (for tests).
    const QImage& Scaled() const { return FScaled; }
    QPoint ScaledOrigin() const { return FOrigin; }

private:
    void Rebuild(const TGraphic* graphic, const TRect& rect, const QRect& visible);
    // The whole picture in 32 bits, transparent pixels with alpha 0 (transparent pictures only).
    const QImage& Source(const TGraphic* graphic);
    // The picture as 24-bit rows: the graphic itself when it is such a bitmap, else a converted copy.
    const TBitmap* Rows(const TGraphic* graphic);
    void RebuildTransparent(const TGraphic* graphic, const TRect& rect, const QRect& visible);
    bool RebuildVector(const TGraphic* vector, const TToneSettings* tones, const TRect& rect, const QRect& visible);

    QImage FSource;
    bool FSourceValid = false;
    TBitmap FConverted;
    bool FConvertedValid = false;
    QImage FScaled;
    QPoint FOrigin;
    TRect FRect;
    QRect FVisible;
    bool FScaledValid = false;
    bool FScaledVector = false;
    int FScaleCount = 0;
};
