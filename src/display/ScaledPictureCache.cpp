#include "ScaledPictureCache.h"

#include "platform/qt/BitmapImage.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

void TScaledPictureCache::PictureChanged()
{
    FSourceValid = false;
    FConvertedValid = false;
    FConverted.SetHandle(0);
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

void TScaledPictureCache::Paint(QPainter& painter, const TGraphic* graphic, const TRect& rect, const QRect& client,
                                const TGraphic* vector, const TToneSettings* tones)
{
    if (!graphic || graphic->Empty() || rect.IsEmpty())
        return;
    const QRect target(QPoint(rect.Left, rect.Top), QPoint(rect.Right - 1, rect.Bottom - 1));
    const QRect visible = target.intersected(client);
    if (visible.isEmpty())
        return;
    if (!FScaledValid || !(FRect == rect) || FVisible != visible || FScaledVector != (vector != nullptr)) {
        if (!vector || !RebuildVector(vector, tones, rect, visible))
            Rebuild(graphic, rect, visible);
    }
    if (!FScaled.isNull())
        painter.drawImage(FOrigin, FScaled);
}

const TBitmap* TScaledPictureCache::Rows(const TGraphic* graphic)
{
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(graphic); bitmap && bitmap->PixelFormat() == pf24bit)
        return bitmap;
    if (!FConvertedValid) {
        FConvertedValid = true;
        FConverted.Assign(*graphic);
        FConverted.SetPixelFormat(pf24bit);
    }
    return &FConverted;
}

namespace {

// Source index ranges of each target index: target i covers [first[i], SpanEnd(first, i)), never empty and
// never past the source, also where this axis is enlarged while the other one shrinks.
std::vector<int> Spans(int sourceStart, int sourceCount, int targetCount)
{
    std::vector<int> first(size_t(targetCount) + 1);
    for (int i = 0; i <= targetCount; ++i)
        first[size_t(i)] = sourceStart + int(int64_t(i) * sourceCount / targetCount);
    return first;
}

inline int SpanEnd(const std::vector<int>& first, int i)
{
    return std::max(first[size_t(i) + 1], first[size_t(i)] + 1);
}

// The part of an sw x sh picture, drawn into rect, that lies under the visible area (source columns and rows
// sx0..sx1, sy0..sy1), and where that part lands on the screen (dx0..dx1, dy0..dy1).
struct TShrinkArea {
    int sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1;
};

TShrinkArea ShrinkArea(int sw, int sh, const TRect& rect, const QRect& visible)
{
    const int rw = rect.Width(), rh = rect.Height();
    const double fx = double(sw) / double(rw), fy = double(sh) / double(rh);
    TShrinkArea a{};
    a.sx0 = int(std::clamp<int64_t>(int64_t(std::floor((visible.left() - rect.Left) * fx)), 0, sw - 1));
    a.sy0 = int(std::clamp<int64_t>(int64_t(std::floor((visible.top() - rect.Top) * fy)), 0, sh - 1));
    a.sx1 = int(std::clamp<int64_t>(int64_t(std::ceil((visible.right() + 1 - rect.Left) * fx)), a.sx0 + 1, sw));
    a.sy1 = int(std::clamp<int64_t>(int64_t(std::ceil((visible.bottom() + 1 - rect.Top) * fy)), a.sy0 + 1, sh));
    a.dx0 = rect.Left + int(std::lround(a.sx0 / fx));
    a.dx1 = rect.Left + int(std::lround(a.sx1 / fx));
    a.dy0 = rect.Top + int(std::lround(a.sy0 / fy));
    a.dy1 = rect.Top + int(std::lround(a.sy1 / fy));
    return a;
}

// Enlarging: for each of count screen positions from first, the picture position under it, for a picture
// of pictureSize pixels shown over screenSize pixels from screenStart (far off screen at a huge zoom: the
// distance is taken in 64 bits).
std::vector<int> NearestPositions(int first, int count, int screenStart, int64_t screenSize, int64_t pictureSize)
{
    std::vector<int> positions(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        positions[size_t(i)] = int(
            std::clamp<int64_t>((int64_t(first) + i - screenStart) * pictureSize / screenSize, 0, pictureSize - 1));
    return positions;
}

} // namespace

bool TScaledPictureCache::RebuildVector(const TGraphic* vector, const TToneSettings* tones, const TRect& rect,
                                        const QRect& visible)
{
    // Only the visible part is drawn, at the displayed size: a vector picture stays sharp at 900 %.
    TBitmap drawn;
    drawn.SetPixelFormat(pf24bit);
    drawn.SetSize(visible.width(), visible.height());
    try {
        vector->Draw(drawn.Canvas(), Rect(rect.Left - visible.left(), rect.Top - visible.top(),
                                          rect.Right - visible.left(), rect.Bottom - visible.top()));
    } catch (const std::exception&) {
        return false;
    }
    if (tones && !tones->IsNeutral()) {
        TBitmap toned;
        toned.SetPixelFormat(pf24bit);
        toned.SetSize(drawn.Width(), drawn.Height());
        ApplyTones(*tones, drawn, nullptr, toned);
        FScaled = ToQImage(toned);
    } else {
        FScaled = ToQImage(drawn);
    }
    FScaledValid = true;
    FScaledVector = true;
    FRect = rect;
    FVisible = visible;
    FOrigin = visible.topLeft();
    ++FScaleCount;
    return true;
}

void TScaledPictureCache::Rebuild(const TGraphic* graphic, const TRect& rect, const QRect& visible)
{
    FScaledValid = true;
    FScaledVector = false;
    FRect = rect;
    FVisible = visible;
    FScaled = QImage();
    ++FScaleCount;
    if (graphic->Transparent()) {
        RebuildTransparent(graphic, rect, visible);
        return;
    }
    const TBitmap* rows = Rows(graphic);
    if (rows->Empty())
        return;
    const int64_t sw = rows->Width(), sh = rows->Height();
    const int64_t rw = rect.Width(), rh = rect.Height();

    if (rw >= sw && rh >= sh) {
        // Enlarging (or the same size): each screen pixel takes the picture pixel under it.
        QImage scaled(visible.size(), QImage::Format_RGB32);
        const std::vector<int> columns = NearestPositions(visible.left(), visible.width(), rect.Left, rw, sw);
        const std::vector<int> lines = NearestPositions(visible.top(), visible.height(), rect.Top, rh, sh);
        for (int y = 0; y < visible.height(); ++y) {
            const uint8_t* in = rows->ScanLine(lines[size_t(y)]);
            auto* out = reinterpret_cast<QRgb*>(scaled.scanLine(y));
            for (int x = 0; x < visible.width(); ++x) {
                const uint8_t* p = in + 3 * columns[size_t(x)];
                out[x] = qRgb(p[2], p[1], p[0]);
            }
        }
        FScaled = std::move(scaled);
        FOrigin = visible.topLeft();
        return;
    }

    // Shrinking: every screen pixel averages the picture pixels it covers (a box filter), so that fine
    // detail turns into its mean colour instead of flickering noise. Only the visible part is done.
    const TShrinkArea a = ShrinkArea(sw, sh, rect, visible);
    const int sx0 = a.sx0, sy0 = a.sy0, sx1 = a.sx1, sy1 = a.sy1, dx0 = a.dx0, dy0 = a.dy0, dx1 = a.dx1, dy1 = a.dy1;
    const int dw = dx1 - dx0, dh = dy1 - dy0;
    if (dw <= 0 || dh <= 0)
        return;
    const std::vector<int> columns = Spans(sx0, sx1 - sx0, dw);
    const std::vector<int> lines = Spans(sy0, sy1 - sy0, dh);
    TBitmap small;
    small.SetPixelFormat(pf24bit);
    small.SetSize(dw, dh);
    // Bands of screen rows side by side on large pictures; each band writes its own rows.
    auto band = [&](int y0, int y1) {
        std::vector<uint64_t> sums(size_t(dw) * 3);
        for (int y = y0; y < y1; ++y) {
            std::fill(sums.begin(), sums.end(), uint64_t(0));
            const int top = lines[size_t(y)], bottom = std::min<int>(SpanEnd(lines, y), int(sh));
            for (int sy = top; sy < bottom; ++sy) {
                const uint8_t* in = rows->ScanLine(sy);
                for (int x = 0; x < dw; ++x) {
                    uint64_t b = 0, g = 0, r = 0;
                    const int right = std::min<int>(SpanEnd(columns, x), int(sw));
                    for (const uint8_t* p = in + 3 * columns[size_t(x)]; p < in + 3 * right; p += 3) {
                        b += p[0];
                        g += p[1];
                        r += p[2];
                    }
                    sums[3 * size_t(x)] += b;
                    sums[3 * size_t(x) + 1] += g;
                    sums[3 * size_t(x) + 2] += r;
                }
            }
            uint8_t* out = small.ScanLine(y);
            const uint64_t height = uint64_t(bottom - top);
            for (int x = 0; x < dw; ++x) {
                const uint64_t count =
                    height * uint64_t(std::min<int>(SpanEnd(columns, x), int(sw)) - columns[size_t(x)]);
                for (int c = 0; c < 3; ++c)
                    out[3 * x + c] = uint8_t((sums[3 * size_t(x) + c] + count / 2) / count);
            }
        }
    };
    const int64_t area = int64_t(sx1 - sx0) * (sy1 - sy0);
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const int bands = int(std::min<int64_t>({int64_t(hardware), 8, area / (1 << 19) + 1, dh}));
    std::vector<std::thread> workers;
    for (int i = 1; i < bands; ++i) {
        const int y0 = int(int64_t(dh) * i / bands), y1 = int(int64_t(dh) * (i + 1) / bands);
        try {
            workers.emplace_back(band, y0, y1);
        } catch (const std::system_error&) {
            band(y0, y1);
        }
    }
    band(0, int(int64_t(dh) / bands));
    for (std::thread& w : workers)
        w.join();
    FScaled = ToQImage(small);
    FOrigin = QPoint(dx0, dy0);
}

void TScaledPictureCache::RebuildTransparent(const TGraphic* graphic, const TRect& rect, const QRect& visible)
{
    const QImage& source = Source(graphic);
    if (source.isNull())
        return;
    const int64_t sw = source.width(), sh = source.height();
    const int64_t rw = rect.Width(), rh = rect.Height();

    if (rw >= sw && rh >= sh) {
        // Enlarging (or the same size): each screen pixel takes the picture pixel under it.
        QImage scaled(visible.size(), source.format());
        const std::vector<int> columns = NearestPositions(visible.left(), visible.width(), rect.Left, rw, sw);
        const std::vector<int> lines = NearestPositions(visible.top(), visible.height(), rect.Top, rh, sh);
        for (int y = 0; y < visible.height(); ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(lines[size_t(y)]));
            auto* out = reinterpret_cast<QRgb*>(scaled.scanLine(y));
            for (int x = 0; x < visible.width(); ++x)
                out[x] = in[columns[size_t(x)]];
        }
        FScaled = std::move(scaled);
        FOrigin = visible.topLeft();
        return;
    }

    // Shrinking: the part of the picture under the visible area, smoothly scaled to its screen size.
    const TShrinkArea a = ShrinkArea(sw, sh, rect, visible);
    const int sx0 = a.sx0, sy0 = a.sy0, sx1 = a.sx1, sy1 = a.sy1, dx0 = a.dx0, dy0 = a.dy0, dx1 = a.dx1, dy1 = a.dy1;
    if (dx1 <= dx0 || dy1 <= dy0)
        return;
    const bool whole = sx0 == 0 && sy0 == 0 && sx1 == sw && sy1 == sh;
    const QImage part = whole ? source : source.copy(sx0, sy0, sx1 - sx0, sy1 - sy0);
    FScaled = part.scaled(dx1 - dx0, dy1 - dy0, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    FOrigin = QPoint(dx0, dy0);
}
