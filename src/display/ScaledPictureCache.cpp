#include "ScaledPictureCache.h"

#include "platform/qt/BitmapImage.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

void TScaledPictureCache::PictureChanged()
{
    FSourceValid = false;
    FScaledValid = false;
    FSource = QImage();
    FScaled = QImage();
}

const QImage& TScaledPictureCache::Source(const TGraphic* graphic)
{
    if (FSourceValid)
        return FSource;
    FSourceValid = true;
    FSource = QImage();
    if (!graphic || graphic->Empty())
        return FSource;
    const TBitmap* bitmap = dynamic_cast<const TBitmap*>(graphic);
    TBitmap converted;
    if (!bitmap) {
        // Pictures loaded straight into the control (a JPEG, a GIF) are drawn through a bitmap copy.
        converted.Assign(*graphic);
        converted.SetTransparent(graphic->Transparent());
        bitmap = &converted;
    }
    const bool transparent = bitmap->Transparent();
    QImage image = ToQImage(*bitmap).convertToFormat(transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (transparent) {
        const TColor key = bitmap->TransparentColor();
        if (key != clNone && key != clDefault) {
            const QRgb keyRgb = qRgb(GetRValue(key), GetGValue(key), GetBValue(key));
            for (int y = 0; y < image.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if ((row[x] & 0xFFFFFFu) == (keyRgb & 0xFFFFFFu))
                        row[x] = 0;
            }
        }
    }
    FSource = std::move(image);
    return FSource;
}

void TScaledPictureCache::Paint(QPainter& painter, const TGraphic* graphic, const TRect& rect, const QRect& client)
{
    if (!graphic || graphic->Empty() || rect.IsEmpty())
        return;
    const QRect target(QPoint(rect.Left, rect.Top), QPoint(rect.Right - 1, rect.Bottom - 1));
    const QRect visible = target.intersected(client);
    if (visible.isEmpty())
        return;
    if (!FScaledValid || !(FRect == rect) || FVisible != visible)
        Rebuild(graphic, rect, visible);
    if (!FScaled.isNull())
        painter.drawImage(FOrigin, FScaled);
}

void TScaledPictureCache::Rebuild(const TGraphic* graphic, const TRect& rect, const QRect& visible)
{
    FScaledValid = true;
    FRect = rect;
    FVisible = visible;
    FScaled = QImage();
    ++FScaleCount;
    const QImage& source = Source(graphic);
    if (source.isNull())
        return;
    const int64_t sw = source.width(), sh = source.height();
    const int64_t rw = rect.Width(), rh = rect.Height();

    if (rw >= sw && rh >= sh) {
        // Enlarging (or the same size): each screen pixel takes the picture pixel under it.
        QImage scaled(visible.size(), source.format());
        std::vector<int> columns(size_t(visible.width()));
        for (int x = 0; x < visible.width(); ++x)
            columns[size_t(x)] = int(std::clamp<int64_t>((visible.left() + x - rect.Left) * sw / rw, 0, sw - 1));
        for (int y = 0; y < visible.height(); ++y) {
            const int sy = int(std::clamp<int64_t>((visible.top() + y - rect.Top) * sh / rh, 0, sh - 1));
            const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
            auto* out = reinterpret_cast<QRgb*>(scaled.scanLine(y));
            for (int x = 0; x < visible.width(); ++x)
                out[x] = in[columns[size_t(x)]];
        }
        FScaled = std::move(scaled);
        FOrigin = visible.topLeft();
        return;
    }

    // Shrinking: the part of the picture under the visible area, smoothly scaled to its screen size.
    const double fx = double(sw) / double(rw), fy = double(sh) / double(rh);
    const int sx0 = int(std::clamp<int64_t>(int64_t(std::floor((visible.left() - rect.Left) * fx)), 0, sw - 1));
    const int sy0 = int(std::clamp<int64_t>(int64_t(std::floor((visible.top() - rect.Top) * fy)), 0, sh - 1));
    const int sx1 =
        int(std::clamp<int64_t>(int64_t(std::ceil((visible.right() + 1 - rect.Left) * fx)), sx0 + 1, sw));
    const int sy1 =
        int(std::clamp<int64_t>(int64_t(std::ceil((visible.bottom() + 1 - rect.Top) * fy)), sy0 + 1, sh));
    const int dx0 = rect.Left + int(std::lround(sx0 / fx)), dx1 = rect.Left + int(std::lround(sx1 / fx));
    const int dy0 = rect.Top + int(std::lround(sy0 / fy)), dy1 = rect.Top + int(std::lround(sy1 / fy));
    if (dx1 <= dx0 || dy1 <= dy0)
        return;
    const bool whole = sx0 == 0 && sy0 == 0 && sx1 == sw && sy1 == sh;
    const QImage part = whole ? source : source.copy(sx0, sy0, sx1 - sx0, sy1 - sy0);
    FScaled = part.scaled(dx1 - dx0, dy1 - dy0, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    FOrigin = QPoint(dx0, dy0);
}
