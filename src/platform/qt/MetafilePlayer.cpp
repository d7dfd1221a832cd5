/*
 * Draws metafiles with QPainter, either on a painter given by the caller or into a TBitmap through
 * a temporary QImage. TMetafile::Play drives a device object, which turns paths, pens, brushes,
 * text and images into Qt calls and raster operations into composition modes. Drawing calls that
 * change the painter bracket the change with save and restore, while the clip is kept in the
 * device and set again on the painter whenever it changes. The installed hook runs an optional
 * preparation step before it plays onto a bitmap.
 */
#include "MetafilePlayer.h"

#include "BitmapImage.h"

#include "formats/MetafileDevice.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

QColor ToQColor(TColor c, uint8_t alpha = 255)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c), alpha);
}

QPainterPath ToQPath(const TMfPath& path, bool winding)
{
    QPainterPath q;
    q.setFillRule(winding ? Qt::WindingFill : Qt::OddEvenFill);
    // Index of the next unused point: a move or a line takes one, a cubic three, a close none. It
    // advances even when points are missing, so a short list drops operations and is never read
    // past its end.
    size_t at = 0;
    for (uint8_t op : path.Ops) {
        switch (op) {
        case TMfPath::OpMove:
            if (at < path.Points.size())
                q.moveTo(path.Points[at].X, path.Points[at].Y);
            ++at;
            break;
        case TMfPath::OpLine:
            if (at < path.Points.size()) {
                // Without a preceding move Qt would start the line at (0, 0); the path starts at
                // its own first point instead.
                if (q.elementCount() == 0)
                    q.moveTo(path.Points[at].X, path.Points[at].Y);
                else
                    q.lineTo(path.Points[at].X, path.Points[at].Y);
            }
            ++at;
            break;
        case TMfPath::OpCubic:
            // All three points must exist: from index 4 a list of 7 is enough, a list of 6 is not.
            if (at + 2 < path.Points.size()) {
                if (q.elementCount() == 0)
                    q.moveTo(path.Points[at].X, path.Points[at].Y);
                q.cubicTo(path.Points[at].X, path.Points[at].Y, path.Points[at + 1].X, path.Points[at + 1].Y,
                          path.Points[at + 2].X, path.Points[at + 2].Y);
            }
            at += 3;
            break;
        case TMfPath::OpClose: q.closeSubpath(); break;
        default: break;
        }
    }
    return q;
}

// The composition of a line or fill raster operation; false when nothing is to be drawn.
bool Rop2Mode(int rop2, QPainter::CompositionMode& mode, QColor& color)
{
    // The colour is set for black and white alone. Otherwise it stays invalid, which tells the
    // callers to use their own pen or brush. Operations not listed paint as a plain copy.
    mode = QPainter::CompositionMode_SourceOver;
    switch (rop2) {
    case R2_NOP: return false;
    case R2_BLACK: color = Qt::black; break;
    case R2_WHITE: color = Qt::white; break;
    case R2_NOT: mode = QPainter::RasterOp_NotDestination; break;
    case R2_XORPEN: mode = QPainter::RasterOp_SourceXorDestination; break;
    case R2_NOTXORPEN: mode = QPainter::RasterOp_NotSourceXorDestination; break;
    case R2_MASKPEN: mode = QPainter::RasterOp_SourceAndDestination; break;
    case R2_MERGEPEN: mode = QPainter::RasterOp_SourceOrDestination; break;
    case R2_NOTCOPYPEN: mode = QPainter::RasterOp_NotSource; break;
    case R2_MASKNOTPEN: mode = QPainter::RasterOp_NotSourceAndDestination; break;
    case R2_MERGENOTPEN: mode = QPainter::RasterOp_NotSourceOrDestination; break;
    case R2_MASKPENNOT: mode = QPainter::RasterOp_SourceAndNotDestination; break;
    case R2_MERGEPENNOT: mode = QPainter::RasterOp_SourceOrNotDestination; break;
    case R2_NOTMASKPEN: mode = QPainter::RasterOp_NotSourceOrNotDestination; break;
    case R2_NOTMERGEPEN: mode = QPainter::RasterOp_NotSourceAndNotDestination; break;
    default: break;
    }
    return true;
}

// Keeps a reference to the painter, which must outlive it. Clips are held in the coordinates of
// FBase, the transform in force at construction.
class TQtMetafileDevice : public TMetafileDevice {
public:
    explicit TQtMetafileDevice(QPainter& painter) : FPainter(painter), FBase(painter.transform())
    {
        FPainter.setRenderHint(QPainter::Antialiasing, true);
        FPainter.setRenderHint(QPainter::TextAntialiasing, true);
        // clipPath() gives the clip in the current logical coordinates, the same ones FBase
        // describes, so later clips can be intersected with it directly.
        FHasClip = painter.hasClipping();
        if (FHasClip) {
            // Drawing into a part of a larger picture: the caller's clip bounds everything.
            FOuter = painter.clipPath();
            FClip = FOuter;
            FHasOuter = true;
        }
    }

    void FillPath(const TMfPath& path, const TMfBrush& brush, bool winding, int rop2) override
    {
        if (brush.Kind == TMfBrushKind::None || path.Empty())
            return;
        QPainter::CompositionMode mode;
        QColor forced;
        if (!Rop2Mode(rop2, mode, forced))
            return;
        const QPainterPath q = ToQPath(path, winding);
        // Raster may change the composition mode and the antialiasing hint; the restore below
        // undoes both.
        FPainter.save();
        Raster(mode);
        if (forced.isValid()) {
            FPainter.fillPath(q, forced);
        } else {
            // Qt leaves the gaps between hatch lines unpainted, so an opaque background has to go
            // down first.
            if (brush.Kind == TMfBrushKind::Hatch && brush.BkOpaque)
                FPainter.fillPath(q, ToQColor(brush.BkColor));
            FPainter.fillPath(q, MakeBrush(brush));
        }
        FPainter.restore();
    }

    void StrokePath(const TMfPath& path, const TMfPen& pen, int rop2) override
    {
        if (pen.None || path.Empty())
            return;
        QPainter::CompositionMode mode;
        QColor forced;
        if (!Rop2Mode(rop2, mode, forced))
            return;
        // Pens thinner than one unit are widened to it: antialiasing would fade a width of 0.2
        // almost to nothing.
        QPen q(forced.isValid() ? forced : ToQColor(pen.Color, pen.Alpha), std::max(pen.Width, 1.0));
        q.setCapStyle(pen.Cap == TMfLineCap::Round ? Qt::RoundCap : pen.Cap == TMfLineCap::Square ? Qt::SquareCap
                                                                                                    : Qt::FlatCap);
        q.setJoinStyle(pen.Join == TMfLineJoin::Round ? Qt::RoundJoin : pen.Join == TMfLineJoin::Bevel ? Qt::BevelJoin
                                                                                                       : Qt::MiterJoin);
        q.setMiterLimit(pen.MiterLimit);
        // Qt expects pairs of dash and gap, measured in pen widths. An odd list repeats its last
        // entry, so 4, 2, 1 becomes 4, 2, 1, 1, and zero lengths are raised to 0.01.
        if (pen.Dashes.size() >= 2) {
            QList<qreal> dashes;
            for (double d : pen.Dashes)
                dashes.append(std::max(d, 0.01));
            if (dashes.size() % 2)
                dashes.append(dashes.back());
            q.setDashPattern(dashes);
        }
        FPainter.save();
        Raster(mode);
        FPainter.strokePath(ToQPath(path, false), q);
        FPainter.restore();
    }

    void DrawText(const TMfText& text) override
    {
        // The box is filled and clipped before the painter is moved and rotated, as its points do
        // not turn with the text. The clip lasts for this call, until the restore.
        FPainter.save();
        if (text.FillBox && !text.Box.Empty())
            FPainter.fillPath(ToQPath(text.Box, true), ToQColor(text.BkColor));
        // Intersecting keeps the text inside a clip already in force, which replacing would
        // discard.
        if (text.ClipBox && !text.Box.Empty())
            FPainter.setClipPath(ToQPath(text.Box, true), FPainter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
        // Comes after the box, so text that is empty still paints its background. The negated
        // comparison also turns away a NaN height.
        if (text.Text.empty() || !(text.Height > 0) || text.Height > 1e5) {
            FPainter.restore();
            return;
        }
        QFont font(text.Face.empty() ? QStringLiteral("Arial") : QString::fromStdString(text.Face));
        // Fonts are made at a whole pixel size and scaled to the exact one.
        constexpr int kReference = 64;
        font.setPixelSize(kReference);
        font.setWeight(QFont::Weight(std::clamp(text.Weight, 1, 1000)));
        font.setItalic(text.Italic);
        font.setUnderline(text.Underline);
        font.setStrikeOut(text.StrikeOut);
        // With kerning the drawn string would no longer match the summed widths of its characters,
        // on which the alignment and the background rest.
        font.setKerning(false);
        double em = text.Height;
        // Here the height covers the whole line cell, not the em, and is converted by the font's
        // own proportion: height 32 with a measured 80 gives em 32 * 64 / 80 = 25.6 and a scale of
        // 0.4.
        if (text.CellHeight) {
            const QFontMetricsF m(font);
            if (m.height() > 0)
                em = text.Height * kReference / m.height();
        }
        const double scale = em / kReference;
        double stretchX = 1;
        if (text.Width > 0) {
            const QFontMetricsF m(font);
            // The requested average width is compared with the font's at this scale: 12 asked
            // against 8 natural stretches by 1.5. The clamp keeps extreme requests between a
            // twentieth and twenty times.
            const double natural = m.averageCharWidth() * scale;
            if (natural > 0)
                stretchX = std::clamp(text.Width / natural, 0.05, 20.0);
        }
        const QFontMetricsF metrics(font);
        const QString string = QString::fromUtf16(text.Text.data(), qsizetype(text.Text.size()));
        // Positions of the characters along the baseline, in target pixels.
        std::vector<double> xs;
        std::vector<QString> pieces;
        double x = 0;
        const bool advances = !text.Advances.empty();
        size_t index = 0;
        for (qsizetype i = 0; i < string.size(); ++i) {
            qsizetype len = 1;
            // A surrogate pair is one character and must not be split. Advances are indexed by
            // UTF-16 unit, so a pair uses the advance of its first unit and skips that of the
            // second.
            if (string[i].isHighSurrogate() && i + 1 < string.size())
                len = 2;
            const QString piece = string.mid(i, len);
            xs.push_back(x);
            pieces.push_back(piece);
            // Characters beyond the end of the advance list fall back to their measured width.
            if (advances && index < text.Advances.size())
                x += text.Advances[index];
            else
                x += metrics.horizontalAdvance(piece) * scale * stretchX;
            // Added after the last character too, so it counts in the width used for alignment and
            // background.
            x += text.Extra;
            index += size_t(len);
            i += len - 1;
        }
        const double width = x;
        double dx = 0;
        // Shifts the text along its baseline: a width of 100 gives -100 for 2, ending at the
        // origin, and -50 for 6, centred on it. Otherwise it starts there.
        switch (text.Align & 6) {
        case 2: dx = -width; break;
        case 6: dx = -width / 2; break;
        default: break;
        }
        double dy = 0;
        // Moves the baseline so that the origin is the top of the text for 0 and the bottom for 8;
        // otherwise the origin lies on the baseline itself.
        switch (text.Align & 24) {
        case 0: dy = metrics.ascent() * scale; break;
        case 8: dy = -metrics.descent() * scale; break;
        default: break;
        }
        FPainter.translate(text.Origin.X, text.Origin.Y);
        // Positive angles turn clockwise in Qt, where y points down, hence the sign. Turning
        // before dx and dy are used makes them follow the rotated baseline.
        FPainter.rotate(-text.Angle);
        if (text.Opaque)
            FPainter.fillRect(QRectF(dx, dy - metrics.ascent() * scale, width, (metrics.ascent() + metrics.descent()) * scale),
                              ToQColor(text.BkColor));
        FPainter.setFont(font);
        FPainter.setPen(ToQColor(text.Color, text.Alpha));
        // Without individual spacing the string is drawn in one go, which lets Qt shape it as a
        // whole. Otherwise each piece is put at its own position.
        if (!advances && text.Extra == 0 && pieces.size() > 1) {
            FPainter.translate(dx, dy);
            FPainter.scale(scale * stretchX, scale);
            FPainter.drawText(QPointF(0, 0), string);
        } else {
            for (size_t i = 0; i < pieces.size(); ++i) {
                FPainter.save();
                // The positions are already in target pixels, so the move has to come before the
                // scaling.
                FPainter.translate(dx + xs[i], dy);
                FPainter.scale(scale * stretchX, scale);
                FPainter.drawText(QPointF(0, 0), pieces[i]);
                FPainter.restore();
            }
        }
        FPainter.restore();
    }

    // The three target points receive the source rectangle's top left, top right and bottom left
    // corners, which allows rotation and shear.
    void DrawImage(const TBitmap& image, const double src[4], const TMfPoint to[3], int rop3, uint8_t alpha,
                   int alphaMode) override
    {
        if (image.Empty())
            return;
        QImage q;
        // For 24 and 32 bits the QImage only wraps the bitmap's memory, so it may not outlive this
        // call. Mode 1 reads the fourth byte as straight alpha, mode 2 as premultiplied, and other
        // modes ignore it.
        if (image.PixelFormat() == pf24bit)
            q = QImage(image.Bits(), image.Width(), image.Height(), image.BytesPerScanLine(), QImage::Format_BGR888);
        else if (image.PixelFormat() == pf32bit)
            q = QImage(image.Bits(), image.Width(), image.Height(), image.BytesPerScanLine(),
                       alphaMode == 1   ? QImage::Format_ARGB32
                       : alphaMode == 2 ? QImage::Format_ARGB32_Premultiplied
                                        : QImage::Format_RGB32);
        else
            q = ToQImage(image);
        double sx = src[0], sy = src[1], sw = src[2], sh = src[3];
        if (sw == 0 || sh == 0)
            return;
        // A negative source size mirrors: swap the corners of the target instead.
        TMfPoint p0 = to[0], p1 = to[1], p2 = to[2];
        // A source from 10 with width -4 becomes one from 6 with width 4. The two upper corners
        // trade places, and the third point moves along to the former lower right corner.
        if (sw < 0) {
            sx += sw;
            sw = -sw;
            const TMfPoint a = p0;
            p0 = p1;
            p1 = a;
            p2 = {p2.X + p0.X - p1.X, p2.Y + p0.Y - p1.Y};
        }
        if (sh < 0) {
            sy += sh;
            sh = -sh;
            p0 = p2;
            p1 = {p1.X + p2.X - to[0].X, p1.Y + p2.Y - to[0].Y};
            p2 = to[0];
        }
        // Map the source rectangle onto the parallelogram, then draw only its part inside the image.
        const double x0 = std::clamp(sx, 0.0, double(q.width())), x1 = std::clamp(sx + sw, 0.0, double(q.width()));
        const double y0 = std::clamp(sy, 0.0, double(q.height())), y1 = std::clamp(sy + sh, 0.0, double(q.height()));
        if (x1 <= x0 || y1 <= y0)
            return;
        // Takes units of the source rectangle, counted from its own corner, to the target: a width
        // of 4 spread over 8 pixels gives a horizontal factor of 2. The sizes are positive here,
        // so the divisions hold.
        const QTransform t((p1.X - p0.X) / sw, (p1.Y - p0.Y) / sw, (p2.X - p0.X) / sh, (p2.Y - p0.Y) / sh, p0.X, p0.Y);
        QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
        // Operations not listed are drawn as a plain copy. 0xAA leaves the target as it is and
        // returns before the save, so no restore is owed.
        switch (rop3) {
        case 0xCC: case 0xC0: break;
        case 0xEE: mode = QPainter::RasterOp_SourceOrDestination; break;
        case 0x88: mode = QPainter::RasterOp_SourceAndDestination; break;
        case 0x66: mode = QPainter::RasterOp_SourceXorDestination; break;
        case 0x33: mode = QPainter::RasterOp_NotSource; break;
        case 0x44: mode = QPainter::RasterOp_SourceAndNotDestination; break;
        case 0x11: mode = QPainter::RasterOp_NotSourceAndNotDestination; break;
        case 0xBB: mode = QPainter::RasterOp_NotSourceOrDestination; break;
        case 0x22: mode = QPainter::RasterOp_NotSourceAndDestination; break;
        case 0xAA: return;
        default: break;
        }
        FPainter.save();
        Raster(mode);
        // The target points are in base coordinates, so the painter goes back to FBase, and the
        // mapping is then applied ahead of it.
        FPainter.setTransform(FBase);
        FPainter.setTransform(t, true);
        // The root of the area factor is the mean linear scale: a determinant of 0.25 gives 0.5.
        // Pixels are smoothed when shrinking and keep hard edges when enlarged.
        const double scale = std::sqrt(std::fabs(t.determinant()));
        FPainter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1);
        FPainter.setRenderHint(QPainter::Antialiasing, false);
        if (alpha != 255)
            FPainter.setOpacity(alpha / 255.0);
        // The target is offset by what was cut off. A source from -2 with width 10 on an image 5
        // wide draws image columns 0 to 5 at 2 to 7, keeping the scale of the full rectangle.
        FPainter.drawImage(QRectF(x0 - sx, y0 - sy, x1 - x0, y1 - y0), q, QRectF(x0, y0, x1 - x0, y1 - y0));
        FPainter.restore();
    }

    void PatternBlt(const TMfPath& path, const TMfBrush& brush, int rop3) override
    {
        const QPainterPath q = ToQPath(path, true);
        FPainter.save();
        FPainter.setRenderHint(QPainter::Antialiasing, false);
        switch (rop3) {
        case 0x00: FPainter.fillPath(q, Qt::black); break;
        case 0xFF: FPainter.fillPath(q, Qt::white); break;
        case 0x55:
            // This mode inverts what is there and ignores the source, so the black below is only a
            // formality.
            FPainter.setCompositionMode(QPainter::RasterOp_NotDestination);
            FPainter.fillPath(q, Qt::black);
            break;
        case 0x5A:
            FPainter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            FPainter.fillPath(q, MakeBrush(brush));
            break;
        case 0xAA: break;
        // Any other operation paints the brush as a plain copy, with the background laid under an
        // opaque hatch first.
        default:
            if (brush.Kind != TMfBrushKind::None) {
                if (brush.Kind == TMfBrushKind::Hatch && brush.BkOpaque)
                    FPainter.fillPath(q, ToQColor(brush.BkColor));
                FPainter.fillPath(q, MakeBrush(brush));
            }
            break;
        }
        FPainter.restore();
    }

    void Clip(const TMfPath* path, TMfClipMode mode) override
    {
        const QPainterPath everything = Everything();
        // No path means back to the starting state: the caller's clip if there was one, otherwise
        // none.
        if (!path) {
            FHasClip = FHasOuter;
            FClip = FOuter;
        } else {
            const QPainterPath q = ToQPath(*path, true);
            // With no clip set, a huge rectangle stands for the whole plane, so that Diff and Xor
            // have an area to cut from.
            const QPainterPath current = FHasClip ? FClip : everything;
            switch (mode) {
            case TMfClipMode::Copy: FClip = FHasOuter ? q.intersected(FOuter) : q; break;
            case TMfClipMode::And: FClip = FHasClip ? current.intersected(q) : q; break;
            // Adding to an unlimited area leaves it unlimited, so without a clip the result is
            // everything, not just the new path.
            case TMfClipMode::Or: FClip = FHasClip ? current.united(q) : everything; break;
            case TMfClipMode::Diff: FClip = current.subtracted(q); break;
            case TMfClipMode::Xor: FClip = current.united(q).subtracted(current.intersected(q)); break;
            }
            FHasClip = true;
        }
        Apply();
    }

    void OffsetClip(double dx, double dy) override
    {
        // A NaN or infinite offset would spoil every coordinate of the path for good.
        if (!FHasClip || !std::isfinite(dx) || !std::isfinite(dy))
            return;
        FClip.translate(dx, dy);
        // Moving must not carry the clip outside the caller's. What is cut off here does not
        // return when the clip is moved back.
        if (FHasOuter)
            FClip = FClip.intersected(FOuter);
        Apply();
    }

    // Saves the clip alone and does not call the painter's save, so unmatched pushes cannot
    // unbalance the painter.
    void PushState() override { FStack.push_back({FHasClip, FClip}); }

    void PopState() override
    {
        // A pop without a push is ignored and the current clip stays.
        if (FStack.empty())
            return;
        FHasClip = FStack.back().first;
        FClip = FStack.back().second;
        FStack.pop_back();
        Apply();
    }

private:
    QPainterPath Everything() const
    {
        QPainterPath p;
        // Path arithmetic needs a finite shape, so this one reaches a million units each way from
        // the origin.
        p.addRect(QRectF(-1e6, -1e6, 2e6, 2e6));
        return p;
    }

    void Apply()
    {
        // Qt reads a clip path in the current transform, but FClip is in base coordinates. The
        // base is therefore put in place for the call and the working transform restored
        // afterwards.
        const QTransform current = FPainter.transform();
        FPainter.setTransform(FBase);
        if (FHasClip)
            FPainter.setClipPath(FClip);
        else
            FPainter.setClipping(false);
        FPainter.setTransform(current);
    }

    void Raster(QPainter::CompositionMode mode)
    {
        // Raster operations work on whole pixels, so partly covered edges are switched off with
        // them. Nothing is reset here; callers must save before and restore after.
        if (mode != QPainter::CompositionMode_SourceOver) {
            FPainter.setRenderHint(QPainter::Antialiasing, false);
            FPainter.setCompositionMode(mode);
        }
    }

    QBrush MakeBrush(const TMfBrush& brush) const
    {
        switch (brush.Kind) {
        case TMfBrushKind::Hatch: {
            static const Qt::BrushStyle styles[6] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                     Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
            // Hatch numbers outside the table take the nearest style, so 9 gives the diagonal
            // cross.
            QBrush b(ToQColor(brush.Color, brush.Alpha), styles[std::clamp(brush.Hatch, 0, 5)]);
            // Qt's hatch has a fixed pixel spacing and would look too dense on a large target;
            // factors up to 1.5 leave it alone.
            if (brush.PatternScale > 1.5)
                b.setTransform(QTransform::fromScale(brush.PatternScale, brush.PatternScale));
            return b;
        }
        case TMfBrushKind::Pattern: {
            // A missing or empty pattern still paints something visible: plain gray.
            if (!brush.Pattern || brush.Pattern->Empty())
                return QBrush(Qt::gray);
            QBrush b(ToQImage(*brush.Pattern));
            if (std::fabs(brush.PatternScale - 1) > 0.01)
                b.setTransform(QTransform::fromScale(brush.PatternScale, brush.PatternScale));
            return b;
        }
        case TMfBrushKind::LinearGradient: {
            // Beyond its two points the gradient carries on with the end colours, which is Qt's
            // default spread.
            QLinearGradient g(brush.GradientStart.X, brush.GradientStart.Y, brush.GradientEnd.X, brush.GradientEnd.Y);
            g.setColorAt(0, ToQColor(brush.Color, brush.Alpha));
            g.setColorAt(1, ToQColor(brush.EndColor, brush.EndAlpha));
            return QBrush(g);
        }
        default: return QBrush(ToQColor(brush.Color, brush.Alpha));
        }
    }

    QPainter& FPainter;
    // Transform of the painter at construction, in which clips and image corners are expressed.
    QTransform FBase;
    // Needed beside FClip because no clip shows everything, while an empty clip path shows
    // nothing.
    bool FHasClip = false;
    QPainterPath FClip;
    bool FHasOuter = false;
    // The clip the caller had set, fixed at construction; meaningful only when FHasOuter is true.
    QPainterPath FOuter;
    std::vector<std::pair<bool, QPainterPath>> FStack;
};

// Holds the preparation step outside the installed hook, which captures nothing and looks it up on
// each call.
std::function<void()>& Prepare()
{
    static std::function<void()> prepare;
    return prepare;
}

} // namespace

void PlayMetafile(const TMetafile& metafile, QPainter& painter, const QRectF& target, bool emfPlus)
{
    // The device changes hints and the clip on the caller's painter; this pair brings them back.
    painter.save();
    TQtMetafileDevice device(painter);
    metafile.Play(device, target.x(), target.y(), target.width(), target.height(), emfPlus);
    painter.restore();
}

void PlayMetafileOnBitmap(const TMetafile& metafile, TBitmap& bitmap, const TRect& rect)
{
    const TPixelFormat format = bitmap.PixelFormat();
    if (format != pf24bit && format != pf32bit) {
        // Other formats are played on a 24-bit copy and converted back. The inner call takes the
        // direct route, so the recursion is one level deep, and the bitmap is not replaced until
        // the playing is done.
        TBitmap work;
        work.Assign(bitmap);
        work.SetPixelFormat(pf24bit);
        PlayMetafileOnBitmap(metafile, work, rect);
        work.SetPixelFormat(format);
        bitmap.Assign(work);
        return;
    }
    // Only the part of the target inside the bitmap is painted.
    const int left = std::max(0, rect.Left), top = std::max(0, rect.Top);
    // A target from -10 to 50 on a bitmap 40 wide paints columns 0 to 39, while the metafile is
    // still laid out over all 60.
    const int right = std::min(bitmap.Width(), rect.Right), bottom = std::min(bitmap.Height(), rect.Bottom);
    if (right <= left || bottom <= top)
        return;
    QImage image(right - left, bottom - top, QImage::Format_RGB32);
    // The present pixels are loaded first, because raster operations and translucent drawing
    // combine with them.
    for (int y = top; y < bottom; ++y) {
        const uint8_t* in = bitmap.ScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y - top));
        const int step = format == pf24bit ? 3 : 4;
        for (int x = left; x < right; ++x) {
            const uint8_t* p = in + step * x;
            out[x - left] = qRgb(p[2], p[1], p[0]);
        }
    }
    {
        // Lives in its own block so that painting has ended before the image's rows are read back.
        QPainter painter(&image);
        // Lets the metafile use bitmap coordinates: pixel (left, top) lands on the image's corner.
        // The device takes this shift into its base transform.
        painter.translate(-left, -top);
        PlayMetafile(metafile, painter, QRectF(rect.Left, rect.Top, rect.Width(), rect.Height()));
    }
    for (int y = top; y < bottom; ++y) {
        uint8_t* out = bitmap.ScanLine(y);
        const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y - top));
        const int step = format == pf24bit ? 3 : 4;
        for (int x = left; x < right; ++x) {
            uint8_t* p = out + step * x;
            const QRgb c = in[x - left];
            // Only the three colour bytes are written, so in a 32-bit bitmap the fourth keeps its
            // value.
            p[0] = uint8_t(qBlue(c));
            p[1] = uint8_t(qGreen(c));
            p[2] = uint8_t(qRed(c));
        }
    }
    bitmap.Modified();
}

void InstallMetafilePlayer(std::function<void()> prepare)
{
    // Installing again replaces the earlier step; an empty function means there is none, which the
    // hook tests before calling.
    Prepare() = std::move(prepare);
    SetMetafilePlayer([](const TMetafile& metafile, TBitmap& bitmap, const TRect& rect) {
        if (Prepare())
            Prepare()();
        PlayMetafileOnBitmap(metafile, bitmap, rect);
    });
}
