/*
 * Carries out metafile drawing against a TMetafileDevice: setters change the device context in
 * FDC, and shapes given in logical units are mapped to target pixels and handed on as fills,
 * strokes, text and images. Run picks the player for the kind of file, catches the errors that end
 * a play and unwinds the states still saved. The mapping is cached in FTransform and rebuilt on
 * demand, so code that changes the map mode, the window, the viewport or the world transform has
 * to clear FTransformValid. While a path is recorded (FInPath), shapes gather in FPath in target
 * coordinates instead of being drawn.
 */
#include "MetafileRenderer.h"

#include "MetafileEmfPlus.h"
#include "MetafileRecords.h"

#include "platform/graphics/BmpCodec.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"
#include "platform/graphics/Streams.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

using namespace mfrecords;

namespace {

// UpdateTransform relies on this to refuse a transform before a point goes through it: one NaN or
// infinite coefficient would spread into the mapped coordinates.
bool Finite(const TMfXform& x)
{
    return std::isfinite(x.M11) && std::isfinite(x.M12) && std::isfinite(x.M21) && std::isfinite(x.M22) &&
           std::isfinite(x.Dx) && std::isfinite(x.Dy);
}

// A bounding device: records what a play would touch.
class TBoundsDevice : public TMetafileDevice {
public:
    // Keeps a reference, so the bounds have to outlive the device; MeasureWmf declares them in
    // that order.
    explicit TBoundsDevice(TMfBounds& bounds) : FBounds(bounds) {}
    void FillPath(const TMfPath& path, const TMfBrush&, bool, int) override { Add(path, 0); }
    // A stroke reaches half the pen's width beyond its path on either side, while a fill stays
    // within it.
    void StrokePath(const TMfPath& path, const TMfPen& pen, int) override { Add(path, pen.Width / 2); }
    // There are no font metrics here, so the width is estimated as half the height for each
    // character, running right and down from the origin whatever the angle or alignment: 10
    // characters of height 20 take a box 100 wide and 20 high.
    void DrawText(const TMfText& text) override
    {
        FBounds.Add(text.Origin);
        FBounds.Add({text.Origin.X + text.Height * 0.5 * double(text.Text.size()), text.Origin.Y + text.Height});
    }
    void DrawImage(const TBitmap&, const double*, const TMfPoint to[3], int, uint8_t, int) override
    {
        FBounds.Add(to[0]);
        FBounds.Add(to[1]);
        FBounds.Add(to[2]);
        // The three points given are the corners at the origin, along x and along y of a
        // parallelogram; the fourth follows from them: (0,0), (10,0) and (0,5) give (10,5).
        FBounds.Add({to[1].X + to[2].X - to[0].X, to[1].Y + to[2].Y - to[0].Y});
    }
    void PatternBlt(const TMfPath& path, const TMfBrush&, int) override { Add(path, 0); }
    // Clips are ignored, so drawing that a clip would hide still counts. The bounds are the one
    // thing kept here, so the state calls have nothing to save either.
    void Clip(const TMfPath*, TMfClipMode) override {}
    void OffsetClip(double, double) override {}
    void PushState() override {}
    void PopState() override {}

private:
    void Add(const TMfPath& path, double grow)
    {
        // Control points of curves count like the others. A Bezier curve lies within the hull of
        // its control points, so the box may come out too large for the curve but not too small.
        for (const TMfPoint& p : path.Points) {
            FBounds.Add({p.X - grow, p.Y - grow});
            FBounds.Add({p.X + grow, p.Y + grow});
        }
    }
    TMfBounds& FBounds;
};

} // namespace

// ---------------------------------------------------------------------------------------------------

TMfXform Multiply(const TMfXform& a, const TMfXform& b)
{
    // Points are row vectors, so the result applies a first and then b. With a shifting x by 5 and
    // b scaling by 2, Dx becomes 5 * 2 + 0 = 10; the other order would leave the shift at 5.
    TMfXform r;
    r.M11 = a.M11 * b.M11 + a.M12 * b.M21;
    r.M12 = a.M11 * b.M12 + a.M12 * b.M22;
    r.M21 = a.M21 * b.M11 + a.M22 * b.M21;
    r.M22 = a.M21 * b.M12 + a.M22 * b.M22;
    r.Dx = a.Dx * b.M11 + a.Dy * b.M21 + b.Dx;
    r.Dy = a.Dx * b.M12 + a.Dy * b.M22 + b.Dy;
    return r;
}

// Angles are in radians and sweep may be negative. With moveFirst the arc starts a new figure;
// without it a line joins the figure's last point to the start of the arc, which the rounded
// corners, pies and ArcTo shapes below depend on.
void AppendArc(TMfPath& path, double cx, double cy, double rx, double ry, double start, double sweep, bool moveFirst)
{
    // One cubic covers at most a quarter turn. The 1e-9 keeps rounding from adding a fifth piece
    // to a full turn, and the minimum of one avoids a division by zero when sweep is 0.
    const int pieces = std::max(1, int(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    const double step = sweep / pieces;
    // The distance of the control points from the ends, along the tangent and as a share of the
    // radius: about 0.5523 for a quarter turn. It turns negative with the sweep, which puts the
    // control points on the right side for either direction.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = start;
    const TMfPoint first{cx + rx * std::cos(a), cy + ry * std::sin(a)};
    if (moveFirst)
        path.MoveTo(first);
    else
        path.LineTo(first);
    for (int i = 0; i < pieces; ++i) {
        const double b = a + step;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        path.CubicTo({cx + rx * (ca - k * sa), cy + ry * (sa + k * ca)}, {cx + rx * (cb + k * sb), cy + ry * (sb - k * cb)},
                     {cx + rx * cb, cy + ry * sb});
        a = b;
    }
}

void TMfBounds::Add(TMfPoint p)
{
    // One infinite or NaN coordinate would spoil the box for good, so such points are left out.
    if (!std::isfinite(p.X) || !std::isfinite(p.Y))
        return;
    // The first point sets all four sides; otherwise the box would stretch to wherever its fields
    // started.
    if (!Any) {
        Left = Right = p.X;
        Top = Bottom = p.Y;
        Any = true;
        return;
    }
    Left = std::min(Left, p.X);
    Right = std::max(Right, p.X);
    Top = std::min(Top, p.Y);
    Bottom = std::max(Bottom, p.Y);
}

// ---------------------------------------------------------------------------------------------------
// The device context

TMetafileRenderer::TMetafileRenderer(const TMetafile& metafile, TMetafileDevice& device, double x, double y,
                                     double width, double height, bool emfPlus)
    : FMetafile(metafile), FDevice(device), FX(x), FY(y), FW(width), FH(height), FDC(std::make_unique<TDC>())
{
    const TMetafile::THeader& h = metafile.Header();
    if (metafile.Enhanced()) {
        // Reference device pixels -> 0.01 mm -> the frame onto the target.
        const double umX = h.DeviceWidthUm / h.DeviceWidth, umY = h.DeviceHeightUm / h.DeviceHeight;
        // umX is the width of a device pixel in micrometres, so a pixel of 250 gives 4 pixels per
        // millimetre. The metric map modes in UpdateTransform scale by this.
        FPxPerMmX = 1000 / umX;
        FPxPerMmY = 1000 / umY;
        // At least one unit each way, since the frame's size is a divisor below.
        const double fw = std::max(1.0, double(h.Right) - h.Left), fh = std::max(1.0, double(h.Bottom) - h.Top);
        // A device pixel of 250 micrometres is 25 units of 0.01 mm; a frame 1000 units wide drawn
        // onto 200 target pixels then gives 25 * 200 / 1000 = 5 target pixels per device pixel.
        FRefToTarget.M11 = umX / 10 * width / fw;
        FRefToTarget.M22 = umY / 10 * height / fh;
        FRefToTarget.Dx = x - h.Left * width / fw;
        FRefToTarget.Dy = y - h.Top * height / fh;
        // A dual file describes the picture twice, and its EMF+ half is played only when the
        // caller asks for it. FSkipGdi then silences the GDI drawing, so the picture is not
        // painted from both halves.
        FEmfPlusRecords = h.EmfPlus && (!h.EmfPlusDual || emfPlus);
        FSkipGdi = FEmfPlusRecords;
    } else {
        // WMF: the reference device is the picture at 96 pixels per inch; the window starts on the
        // placeable bounds (or the plain file's own window), the viewport on the whole picture.
        const double pw = std::max(1, metafile.Width()), ph = std::max(1, metafile.Height());
        FRefToTarget.M11 = width / pw;
        FRefToTarget.M22 = height / ph;
        FRefToTarget.Dx = x;
        FRefToTarget.Dy = y;
        // Mode 8 scales each axis by viewport over window extent, so the window chosen below is
        // stretched over the whole picture: a window 2000 units wide on a picture of 500 pixels
        // scales by 0.25.
        FDC->MapMode = 8;
        FDC->VpExtX = pw;
        FDC->VpExtY = ph;
        if (metafile.Kind() == TMetafileKind::PlaceableWmf) {
            FDC->WinOrgX = h.Left;
            FDC->WinOrgY = h.Top;
            // The extent may be negative when the bounds run backwards, which mirrors the axis;
            // UpdateTransform turns a zero extent into a scale of 1.
            FDC->WinExtX = double(h.Right) - h.Left;
            FDC->WinExtY = double(h.Bottom) - h.Top;
        } else if (h.HasWindow) {
            FDC->WinOrgX = h.WindowX;
            FDC->WinOrgY = h.WindowY;
            FDC->WinExtX = h.WindowWidth;
            FDC->WinExtY = h.WindowHeight;
        } else {
            // With no window known, window and viewport are equal and one logical unit is one
            // pixel.
            FDC->WinExtX = pw;
            FDC->WinExtY = ph;
        }
    }
    // How many target pixels one reference pixel spans, as the geometric mean of both axes: scales
    // of 4 and 1 give 2. Thin pens and pattern brushes are sized by it.
    FRefScale = std::sqrt(std::fabs(FRefToTarget.M11 * FRefToTarget.M22));
    FDC->Font.Face = "Arial";
}

// Defined here, where TDC and TGdiObject are complete types, as the unique_ptr members need for
// deleting them.
TMetafileRenderer::~TMetafileRenderer() = default;

// Adds to the running total before comparing, and answers false once the play has passed kMaxWork.
// The caller has to act on that: Shape, OpenFigure and Text throw EBadRecord, which ends the play.
bool TMetafileRenderer::Spend(uint64_t units)
{
    FWork += units;
    return FWork <= kMaxWork;
}

// Plays the whole file into a TBoundsDevice to find what it covers. The 1 by 1 target passed to
// the constructor is a placeholder, replaced before Run.
TMfBounds TMetafileRenderer::MeasureWmf(const TMetafile& metafile)
{
    TMfBounds bounds;
    TBoundsDevice device(bounds);
    TMetafileRenderer r(metafile, device, 0, 0, 1, 1);
    // One logical unit per pixel, whatever the file's own window says afterwards.
    r.FRefToTarget = TMfXform();
    r.FRefScale = 1;
    // Mode 1 takes no notice of the extents. They are set to 1 all the same, so that a file which
    // switches to mode 7 or 8 without giving extents of its own still has a scale of 1.
    r.FDC->MapMode = 1;
    r.FDC->WinExtX = r.FDC->WinExtY = r.FDC->VpExtX = r.FDC->VpExtY = 1;
    // Makes ClipRect, OffsetClip and the selection of a region return without touching the device.
    r.FMeasuring = true;
    r.Run();
    return bounds;
}

void TMetafileRenderer::Run()
{
    try {
        if (FMetafile.Enhanced())
            RunEmf();
        else
            RunWmf();
    } catch (const EBadRecord&) {
        // What came before the damage stays drawn.
    } catch (const EInvalidGraphic&) {
    } catch (const EReadError&) {
    }
    // Records may save more often than they restore. SaveDC makes one device push for each entry
    // of FSaved, so popping both together hands the device back at the depth it had before the
    // play, also after an error.
    while (!FSaved.empty()) {
        FSaved.pop_back();
        FDevice.PopState();
    }
}

// Chains three steps: the world transform, the page mapping of window onto viewport, and the
// reference device onto the target.
void TMetafileRenderer::UpdateTransform()
{
    const TDC& dc = *FDC;
    double sx = 1, sy = 1;
    switch (dc.MapMode) {
    // In modes 2 to 6 the y axis points up, hence the negative sy. At 4 pixels per millimetre a
    // unit of 0.1 mm becomes 0.4 pixels across and -0.4 down.
    case 2: sx = FPxPerMmX / 10; sy = -FPxPerMmY / 10; break;         // 0.1 mm
    case 3: sx = FPxPerMmX / 100; sy = -FPxPerMmY / 100; break;       // 0.01 mm
    case 4: sx = FPxPerMmX * 0.254; sy = -FPxPerMmY * 0.254; break;   // 0.01 inch
    case 5: sx = FPxPerMmX * 0.0254; sy = -FPxPerMmY * 0.0254; break; // 0.001 inch
    // 1440 units to the inch of 25.4 mm.
    case 6: sx = FPxPerMmX * 25.4 / 1440; sy = -FPxPerMmY * 25.4 / 1440; break;
    case 7:
    case 8:
        // An extent of 0 falls back to a scale of 1 instead of dividing by zero.
        sx = dc.WinExtX != 0 ? dc.VpExtX / dc.WinExtX : 1;
        sy = dc.WinExtY != 0 ? dc.VpExtY / dc.WinExtY : 1;
        // For example, scales of 2 and -0.5 become 0.5 and -0.5.
        if (dc.MapMode == 7) {
            // Isotropic: the smaller scale on both axes, each keeping its sign.
            const double m = std::min(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default: break;
    }
    TMfXform page;
    page.M11 = sx;
    page.M22 = sy;
    if (dc.MapMode == 1) {
        page.Dx = dc.VpOrgX - dc.WinOrgX;
        page.Dy = dc.VpOrgY - dc.WinOrgY;
    } else {
        // Puts the window origin on the viewport origin: with WinOrgX 100, VpOrgX 10 and a scale
        // of 0.5, Dx is -40 and x = 100 lands on 100 * 0.5 - 40 = 10.
        page.Dx = dc.VpOrgX - dc.WinOrgX * sx;
        page.Dy = dc.VpOrgY - dc.WinOrgY * sy;
    }
    // The order matters, as Multiply applies its left operand first: world, then page, then
    // target.
    FTransform = Multiply(Multiply(dc.World, page), FRefToTarget);
    // Values that are finite one by one can still overflow when multiplied. The throw leaves
    // FTransformValid false and ends the play in Run.
    if (!Finite(FTransform))
        throw EBadRecord("transform");
    FTransformValid = true;
}

TMfPoint TMetafileRenderer::ToTarget(double x, double y)
{
    // Setters just mark the transform stale and the first use rebuilds it, so a run of window and
    // viewport changes costs one rebuild, and half-set states in between are not judged.
    if (!FTransformValid)
        UpdateTransform();
    return FTransform.Map({x, y});
}

TMfPath TMetafileRenderer::ToTarget(const TMfPath& logical)
{
    if (!FTransformValid)
        UpdateTransform();
    return FTransform.Map(logical);
}

double TMetafileRenderer::ScaleLength(double logical)
{
    if (!FTransformValid)
        UpdateTransform();
    // The square root of the determinant is the mean scale of both axes, so a length keeps one
    // size whatever its direction: scales of 2 and 8 multiply it by 4.
    return std::fabs(logical) * std::sqrt(std::fabs(FTransform.Determinant()));
}

// ---------------------------------------------------------------------------------------------------
// Pens, brushes and shapes

TMfPen TMetafileRenderer::CurrentPen()
{
    const TGdiPen& gp = FDC->Pen;
    TMfPen pen;
    // The style packs three values: the low four bits hold the line style, 0xF00 the cap and
    // 0xF000 the join. Line style 5 draws nothing.
    const int style = gp.Style & 0xF;
    pen.None = style == 5;
    pen.Color = gp.Color;
    // A width of 0 or 1, or a cosmetic pen, is one pixel of the reference device.
    const double width = gp.Width > 1 || gp.Geometric ? ScaleLength(gp.Width) : FRefScale;
    // A pen is at least one target pixel wide, and one that is not geometric at least one
    // reference pixel. A geometric width of 3 at a scale of 0.2 would be 0.6 and becomes 1.
    pen.Width = std::max({1.0, width, gp.Geometric ? 0.0 : FRefScale});
    switch (gp.Style & 0xF00) {
    case 0x100: pen.Cap = TMfLineCap::Square; break;
    case 0x200: pen.Cap = TMfLineCap::Flat; break;
    default: pen.Cap = TMfLineCap::Round; break;
    }
    switch (gp.Style & 0xF000) {
    case 0x1000: pen.Join = TMfLineJoin::Bevel; break;
    case 0x2000: pen.Join = TMfLineJoin::Miter; break;
    default: pen.Join = TMfLineJoin::Round; break;
    }
    pen.MiterLimit = FDC->MiterLimit;
    // Dashes as GDI draws them with thin pens (18-6, 3-3 ...), in units of the width.
    const bool thin = pen.Width <= FRefScale * 1.5;
    // Dashes are counted in pen widths, so u expresses one reference pixel in that unit. With
    // FRefScale 2 and a width of 2.5, u is 0.8, and a dash of 18 * u comes to 36 target pixels, or
    // 18 reference pixels.
    const double u = thin ? FRefScale / pen.Width : 1.0;
    switch (style) {
    case 1: pen.Dashes = thin ? std::vector<double>{18 * u, 6 * u} : std::vector<double>{3, 1}; break;
    case 2: pen.Dashes = thin ? std::vector<double>{3 * u, 3 * u} : std::vector<double>{1, 1}; break;
    case 3: pen.Dashes = thin ? std::vector<double>{9 * u, 6 * u, 3 * u, 6 * u} : std::vector<double>{3, 1, 1, 1}; break;
    case 4:
        pen.Dashes = thin ? std::vector<double>{9 * u, 3 * u, 3 * u, 3 * u, 3 * u, 3 * u}
                          : std::vector<double>{3, 1, 1, 1, 1, 1};
        break;
    // Equal dash and gap: one reference pixel each for a thin pen, one pen width each for a thick
    // one.
    case 8: pen.Dashes = {u, u}; break;
    case 7:
        // The file's own dashes are logical lengths, so they are scaled and then divided by the
        // width: 6 units at a scale of 2 with a pen 4 wide give 3. The floor of 0.01 keeps entries
        // above zero.
        for (double d : gp.UserDashes)
            pen.Dashes.push_back(std::max(0.01, ScaleLength(d) / pen.Width));
        // Dashes and gaps go in pairs, so an odd list repeats its last entry: 3, 1, 2 becomes 3,
        // 1, 2, 2.
        if (pen.Dashes.size() % 2)
            pen.Dashes.push_back(pen.Dashes.back());
        break;
    default: break;
    }
    // Round caps would lengthen each dash by half a width at both ends and close gaps of one
    // width, such as the one in the pattern 3, 1.
    if (pen.Cap == TMfLineCap::Round && !pen.Dashes.empty())
        pen.Cap = TMfLineCap::Flat;
    return pen;
}

TMfBrush TMetafileRenderer::MakeBrush(const TGdiBrush& gb)
{
    TMfBrush b;
    b.Color = gb.Color;
    // The background mode and colour belong to the device context, not to the brush, so they are
    // taken as they stand at the moment of drawing.
    b.BkOpaque = FDC->BkMode == 2;
    b.BkColor = FDC->BkColor;
    b.PatternScale = FRefScale;
    switch (gb.Style) {
    case 1: b.Kind = TMfBrushKind::None; break;
    case 2:
        b.Kind = TMfBrushKind::Hatch;
        // There are six hatches, 0 to 5; other values go to the nearest one.
        b.Hatch = std::clamp(gb.Hatch, 0, 5);
        break;
    case 3:
    case 5:
    case 6:
        // Without a pattern bitmap the brush keeps its colour and the kind that a new TMfBrush
        // starts with.
        if (gb.Pattern) {
            b.Kind = TMfBrushKind::Pattern;
            b.Pattern = gb.Pattern;
        }
        break;
    default: b.Kind = TMfBrushKind::Solid; break;
    }
    return b;
}

// Expects a path already in target pixels. Style 1 is the null brush, which paints nothing.
void TMetafileRenderer::FillTarget(const TMfPath& target, const TGdiBrush& brush)
{
    if (brush.Style == 1 || target.Empty())
        return;
    // Fill mode 2 is winding; any other value fills by the alternate rule.
    FDevice.FillPath(target, MakeBrush(brush), FDC->PolyFillMode == 2, FDC->Rop2);
}

void TMetafileRenderer::StrokeTarget(const TMfPath& target)
{
    if ((FDC->Pen.Style & 0xF) == 5 || target.Empty())
        return;
    FDevice.StrokePath(target, CurrentPen(), FDC->Rop2);
}

// The common way out for shapes with an interior. Work is charged before the FSkipGdi test, so
// records whose drawing is skipped still count towards the limit, and the extra unit makes an
// empty shape count too.
void TMetafileRenderer::Shape(const TMfPath& logical, bool closed)
{
    if (!Spend(logical.Points.size() + 1))
        throw EBadRecord("work");
    if (FSkipGdi)
        return;
    TMfPath target = ToTarget(logical);
    // Between the start and the end of a path nothing is painted. The points are stored already
    // mapped, so later changes of the transform do not move them.
    if (FInPath) {
        FPath.Append(target);
        return;
    }
    // The interior goes first, so that the outline lies on top of it.
    if (closed)
        FillTarget(target, FDC->Brush);
    StrokeTarget(target);
}

void TMetafileRenderer::Polyline(const std::vector<TMfPoint>& points, bool closed)
{
    if (points.empty())
        return;
    TMfPath path;
    path.MoveTo(points[0]);
    for (size_t i = 1; i < points.size(); ++i)
        path.LineTo(points[i]);
    if (closed)
        path.Close();
    Shape(path, closed);
}

// Splits one list of points into figures of the given sizes: counts of 3, 0 and 4 over 7 points
// start figures at points 0 and 3. The figures share one path, so overlapping polygons are filled
// together by the fill mode and can leave holes.
void TMetafileRenderer::PolyPolygon(const std::vector<TMfPoint>& points, const std::vector<uint32_t>& counts, bool closed)
{
    TMfPath path;
    size_t at = 0;
    for (uint32_t c : counts) {
        // at does not pass points.size(), so the subtraction cannot wrap. A count that asks for
        // too much throws before anything of the record is drawn.
        if (c > points.size() - at)
            throw EBadRecord("polygon counts");
        // An empty figure has no first point to move to.
        if (c == 0)
            continue;
        path.MoveTo(points[at]);
        for (size_t i = 1; i < c; ++i)
            path.LineTo(points[at + i]);
        if (closed)
            path.Close();
        at += c;
    }
    if (closed)
        Shape(path, true);
    else
        OpenFigure(path, path.Points.size() + 1); // polylines are only stroked
}

// Like Shape, but for figures that are only stroked. The caller passes the work, because it may
// already have taken the leading point off the path.
void TMetafileRenderer::OpenFigure(const TMfPath& logical, uint64_t work)
{
    if (!Spend(work))
        throw EBadRecord("work");
    if (FSkipGdi)
        return;
    TMfPath target = ToTarget(logical);
    if (FInPath)
        FPath.Append(target);
    else
        StrokeTarget(target);
}

// With fromCurrent the curve starts at the current position and the points come purely in threes;
// otherwise the first point is the start.
void TMetafileRenderer::Bezier(const std::vector<TMfPoint>& points, bool fromCurrent)
{
    TMfPath path;
    size_t i = 0;
    if (fromCurrent) {
        path.MoveTo({FDC->CurX, FDC->CurY});
    } else {
        if (points.empty())
            return;
        path.MoveTo(points[0]);
        i = 1;
    }
    // Points that do not make up a full three are dropped: without fromCurrent, 7 points give two
    // curves and an eighth is ignored.
    for (; i + 3 <= points.size(); i += 3)
        path.CubicTo(points[i], points[i + 1], points[i + 2]);
    // With fewer than three points the last point of the path is still the start, so the current
    // position stays where it was.
    if (fromCurrent && !points.empty()) {
        const TMfPoint& last = path.Points.back();
        FDC->CurX = last.X;
        FDC->CurY = last.Y;
    }
    // The leading MoveTo has one entry in Ops and one in Points; both go, or the two lists would
    // fall out of step. The curve then runs on from the last point in FPath.
    if (FInPath && fromCurrent && !FPath.Empty()) {
        // Continue the figure of the path rather than starting a new one.
        path.Ops.erase(path.Ops.begin());
        path.Points.erase(path.Points.begin());
        TMfPath target = ToTarget(path);
        FPath.Append(target);
        return;
    }
    OpenFigure(path, path.Points.size());
}

void TMetafileRenderer::Rectangle(double l, double t, double r, double b)
{
    Shape(RectPath(l, t, r, b), true);
}

void TMetafileRenderer::Ellipse(double l, double t, double r, double b)
{
    TMfPath path;
    // Absolute radii allow for corners given in reverse order; the full turn is made of four
    // cubics.
    AppendArc(path, (l + r) / 2, (t + b) / 2, std::fabs(r - l) / 2, std::fabs(b - t) / 2, 0, 2 * kPi, true);
    path.Close();
    Shape(path, true);
}

void TMetafileRenderer::RoundRect(double l, double t, double r, double b, double w, double h)
{
    // With the sides in order, the widths below are not negative and the corners end up where the
    // quarter arcs expect them.
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    // w and h are the full size of the corner ellipse, and the radii may not pass half a side: a
    // box of 100 by 40 with w and h of 60 gets radii of 30 and 20.
    const double rx = std::min(std::fabs(w) / 2, (r - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
    TMfPath path;
    path.MoveTo({l + rx, t});
    path.LineTo({r - rx, t});
    // Angle 0 points right and -kPi / 2 to the top of the box, so the outline runs top, right,
    // bottom, left. Each quarter starts where the line before it ended, which makes the joining
    // line of AppendArc zero long.
    AppendArc(path, r - rx, t + ry, rx, ry, -kPi / 2, kPi / 2, false);
    path.LineTo({r, b - ry});
    AppendArc(path, r - rx, b - ry, rx, ry, 0, kPi / 2, false);
    path.LineTo({l + rx, b});
    AppendArc(path, l + rx, b - ry, rx, ry, kPi / 2, kPi / 2, false);
    path.LineTo({l, t + ry});
    AppendArc(path, l + rx, t + ry, rx, ry, kPi, kPi / 2, false);
    path.Close();
    Shape(path, true);
}

// kind 0 is an open arc, 1 a chord closed by a straight line, 2 a pie through the centre, and 3 an
// arc joined to the current position, which it then moves to its end. The start and end points
// need not lie on the ellipse, since just their direction from the centre counts.
void TMetafileRenderer::ArcShape(int kind, double l, double t, double r, double b, double xs, double ys, double xe,
                                 double ye)
{
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    // A flat box has no angles to work out and would divide by zero below; for kind 3 the current
    // position stays put.
    if (rx <= 0 || ry <= 0)
        return;
    // Dividing by the radii turns the ellipse into a circle, so the angle is the one AppendArc
    // expects. With radii 20 and 10, a point (20, 10) from the centre is at 45 degrees, not 26.6.
    const double a0 = std::atan2((ys - cy) / ry, (xs - cx) / rx);
    const double a1 = std::atan2((ye - cy) / ry, (xe - cx) / rx);
    // Arcs run counter-clockwise on the screen unless the direction says otherwise; in logical space
    // that is a falling angle when the axes keep their orientation.
    if (!FTransformValid)
        UpdateTransform();
    bool falling = FTransform.Determinant() > 0;
    if (FDC->Clockwise)
        falling = !falling;
    double sweep = a1 - a0;
    // Adds or takes off whole turns until the sweep has the sign of the direction: from 0 to 90
    // degrees with falling angles becomes -270.
    if (falling) {
        while (sweep >= 0)
            sweep -= 2 * kPi;
    } else {
        while (sweep <= 0)
            sweep += 2 * kPi;
    }
    // Equal directions mean the whole ellipse. The test has a tolerance because a rounding
    // difference of 1e-13 would otherwise pass the loops as an almost empty arc.
    if (std::fabs(a1 - a0) < 1e-12)
        sweep = falling ? -2 * kPi : 2 * kPi;
    TMfPath path;
    if (kind == 3) {
        path.MoveTo({FDC->CurX, FDC->CurY});
        AppendArc(path, cx, cy, rx, ry, a0, sweep, false);
        const TMfPoint end = path.Points.back();
        FDC->CurX = end.X;
        FDC->CurY = end.Y;
    } else if (kind == 2) {
        path.MoveTo({cx, cy});
        AppendArc(path, cx, cy, rx, ry, a0, sweep, false);
        path.Close();
    } else {
        AppendArc(path, cx, cy, rx, ry, a0, sweep, true);
        if (kind == 1)
            path.Close();
    }
    // Open arcs are only stroked, so they go through OpenFigure; chords and pies also have an
    // interior and go to Shape.
    if (kind == 0 || kind == 3) {
        // Taken before the leading point is removed, so the full arc is charged.
        const uint64_t work = path.Points.size();
        if (kind == 3 && FInPath && !FPath.Empty()) {
            // Continue the figure of the path rather than starting a new one.
            path.Ops.erase(path.Ops.begin());
            path.Points.erase(path.Points.begin());
        }
        OpenFigure(path, work);
        return;
    }
    Shape(path, true);
}

// A pixel is one logical unit square, filled after mapping: at a scale of 3 it covers 3 by 3
// target pixels. The current Rop2 is not applied.
void TMetafileRenderer::SetPixel(double x, double y, TColor color)
{
    if (FSkipGdi || FInPath)
        return;
    const TMfPath path = ToTarget(RectPath(x, y, x + 1, y + 1));
    TMfBrush b;
    b.Color = color;
    FDevice.FillPath(path, b, true, R2_COPYPEN);
}

// rect is left, top, right, bottom in logical units. The background colour is used whatever BkMode
// says, so the choice to fill lies with the caller.
void TMetafileRenderer::FillTextBox(const double rect[4])
{
    if (FSkipGdi || FInPath)
        return;
    const TMfPath box = ToTarget(RectPath(rect[0], rect[1], rect[2], rect[3]));
    TMfBrush b;
    b.Color = FDC->BkColor;
    FDevice.FillPath(box, b, true, R2_COPYPEN);
}

void TMetafileRenderer::ClipRect(double l, double t, double r, double b, TMfClipMode mode)
{
    // Leaving the clip out of a measuring play also avoids building the transform for it.
    if (FMeasuring)
        return;
    const TMfPath path = ToTarget(RectPath(l, t, r, b));
    FDevice.Clip(&path, mode);
}

void TMetafileRenderer::OffsetClip(double x, double y)
{
    if (FMeasuring)
        return;
    // The offset is in logical units, the clip in pixels.
    if (!FTransformValid)
        UpdateTransform();
    // A distance has to be mapped as a vector, or the shift of the origin would be added to it: an
    // offset of 10 at a scale of 2 is 20 pixels.
    const TMfPoint d = FTransform.MapVector(x, y);
    FDevice.OffsetClip(d.X, d.Y);
}

void TMetafileRenderer::PatBlt(double x, double y, double w, double h, uint32_t rop)
{
    if (FSkipGdi)
        return;
    const TMfPath path = ToTarget(RectPath(x, y, x + w, y + h));
    // The raster operation code is in bits 16 to 23: PATCOPY, 0x00F00021, gives 0xF0.
    FDevice.PatternBlt(path, MakeBrush(FDC->Brush), int((rop >> 16) & 0xFF));
}

void TMetafileRenderer::SetPage(TPageValue which, double x, double y, bool offset)
{
    // The rows have to stay in the order of the TPageValue enumerators, since which is the index
    // into them.
    double* target[][2] = {{&FDC->WinOrgX, &FDC->WinOrgY}, {&FDC->WinExtX, &FDC->WinExtY},
                           {&FDC->VpOrgX, &FDC->VpOrgY}, {&FDC->VpExtX, &FDC->VpExtY}};
    *target[which][0] = offset ? *target[which][0] + x : x;
    *target[which][1] = offset ? *target[which][1] + y : y;
    FTransformValid = false;
}

void TMetafileRenderer::ScaleExtent(bool window, double xNum, double xDen, double yNum, double yDen)
{
    // A zero divisor on either axis leaves both extents as they were.
    if (xDen == 0 || yDen == 0)
        return;
    if (window) {
        FDC->WinExtX = FDC->WinExtX * xNum / xDen;
        FDC->WinExtY = FDC->WinExtY * yNum / yDen;
    } else {
        FDC->VpExtX = FDC->VpExtX * xNum / xDen;
        FDC->VpExtY = FDC->VpExtY * yNum / yDen;
    }
    FTransformValid = false;
}

void TMetafileRenderer::SetMapMode(int mode)
{
    // Modes outside 1 to 8 go to the nearest end, so 0 acts as 1.
    FDC->MapMode = std::clamp(mode, 1, 8);
    FTransformValid = false;
}

// The context and the device are saved together; FSaved and the device stack must keep the same
// depth for RestoreDC and Run to unwind them. Beyond the limit neither of them is pushed.
void TMetafileRenderer::SaveDC()
{
    if (FSaved.size() >= kMaxSavedStates)
        return;
    FSaved.push_back(*FDC);
    FDevice.PushState();
}

void TMetafileRenderer::RestoreDC(int n)
{
    size_t pops = 0;
    // A negative n counts back from the latest save, a positive one names a level counted from 1:
    // with 5 saved, -1 pops one and 2 pops four, leaving one. The widening to 64 bits lets the
    // smallest int be negated without overflow.
    if (n < 0) {
        pops = size_t(-int64_t(n));
    } else if (n > 0 && size_t(n) <= FSaved.size()) {
        pops = FSaved.size() - size_t(n) + 1;
    }
    // A level that does not exist changes nothing.
    if (pops == 0 || pops > FSaved.size())
        return;
    // Popping level by level gives the device a matching PopState for each save; the context that
    // remains is that of the last level popped.
    for (size_t i = 0; i < pops; ++i) {
        *FDC = FSaved.back();
        FSaved.pop_back();
        FDevice.PopState();
    }
    FTransformValid = false;
}

void TMetafileRenderer::EndPathUse()
{
    FInPath = false;
    FPath.Clear();
}

// ---------------------------------------------------------------------------------------------------
// Objects

TMetafileRenderer::TGdiObject* TMetafileRenderer::Object(uint32_t index)
{
    // An index past the table and an empty slot both give null. The pointer belongs to the table:
    // it outlives a growth of the table but not a Store or Delete on the same slot.
    if (index >= FObjects.size())
        return nullptr;
    return FObjects[index].get();
}

void TMetafileRenderer::Store(uint32_t index, TGdiObject object)
{
    // Without the limit a single large index would make the table grow to that size.
    if (index >= kMaxObjects)
        return;
    // The slots skipped over stay empty, and an object already in the slot is destroyed below.
    if (index >= FObjects.size())
        FObjects.resize(size_t(index) + 1);
    FObjects[index] = std::make_unique<TGdiObject>(std::move(object));
}

TMetafileRenderer::TGdiObject TMetafileRenderer::PenObject(int style, double width, TColor color)
{
    TGdiObject o;
    o.Kind = TGdiObject::Pen;
    o.PenValue.Style = style;
    o.PenValue.Width = width;
    o.PenValue.Color = color;
    // CurrentPen scales a geometric pen with the transform, while widths of 0 and 1 stay one
    // reference pixel.
    o.PenValue.Geometric = width > 1;
    return o;
}

TMetafileRenderer::TGdiObject TMetafileRenderer::BrushObject(int style, TColor color, int hatch)
{
    TGdiObject o;
    o.Kind = TGdiObject::Brush;
    // BS_PATTERN without its bitmap, and unknown styles, paint solid.
    o.BrushValue.Style = style == 3 || style > 6 ? 0 : style;
    o.BrushValue.Color = color;
    o.BrushValue.Hatch = hatch;
    return o;
}

// WMF records refer to objects by slot, and a new object takes the lowest free one; any other
// choice would make later selections hit the wrong object. The slot stays empty until Store fills
// it, so a second call before that returns the same one. A full table gives -1.
int TMetafileRenderer::FreeWmfSlot()
{
    for (size_t i = 0; i < FObjects.size(); ++i)
        if (!FObjects[i])
            return int(i);
    if (FObjects.size() >= kMaxObjects)
        return -1;
    FObjects.emplace_back();
    return int(FObjects.size() - 1);
}

// The high bit marks a stock object, whose number is in the remaining bits; unknown numbers change
// nothing. Other indices go to the object table.
void TMetafileRenderer::Select(uint32_t index)
{
    if (index & 0x80000000u) {
        // Stock objects.
        switch (index & 0x7FFFFFFF) {
        case 0: FDC->Brush = {0, clWhite, 0, nullptr}; break;
        case 1: FDC->Brush = {0, clSilver, 0, nullptr}; break;
        case 2: FDC->Brush = {0, clGray, 0, nullptr}; break;
        case 3: FDC->Brush = {0, RGB(64, 64, 64), 0, nullptr}; break;
        case 4: FDC->Brush = {0, clBlack, 0, nullptr}; break;
        case 5: FDC->Brush = {1, clBlack, 0, nullptr}; break;
        case 6: FDC->Pen = TGdiPen{0, 0, clWhite, false, {}}; break;
        case 7: FDC->Pen = TGdiPen{0, 0, clBlack, false, {}}; break;
        case 8: FDC->Pen = TGdiPen{5, 0, clBlack, false, {}}; break;
        case 10: case 11: case 16:
            FDC->Font = TGdiFont();
            FDC->Font.Face = "Courier New";
            break;
        case 12: case 13: case 14: case 17:
            FDC->Font = TGdiFont();
            FDC->Font.Face = "Arial";
            break;
        default: break;
        }
        return;
    }
    const TGdiObject* o = Object(index);
    if (!o)
        return;
    // The values are copied into the context, so an object may be deleted or replaced while it is
    // selected.
    switch (o->Kind) {
    case TGdiObject::Pen: FDC->Pen = o->PenValue; break;
    case TGdiObject::Brush: FDC->Brush = o->BrushValue; break;
    case TGdiObject::Font: FDC->Font = o->FontValue; break;
    case TGdiObject::Region:
        if (!FMetafile.Enhanced() && !FMeasuring) {
            // WMF: selecting a region makes it the clip.
            const TMfPath path = WmfRegionPath(*o);
            FDevice.Clip(&path, TMfClipMode::Copy);
        }
        break;
    default: break;
    }
}

// Empties the slot without shrinking the table, so the other indices keep their meaning and
// FreeWmfSlot can hand this one out again.
void TMetafileRenderer::Delete(uint32_t index)
{
    if (index < FObjects.size())
        FObjects[index].reset();
}

// ---------------------------------------------------------------------------------------------------
// Text

namespace {

// The Symbol font's operators, arrows and the pieces of tall brackets, as formula editors use them.
char16_t SymbolOf(uint8_t c)
{
    static const std::pair<uint8_t, char16_t> kTable[] = {
        {0x22, 0x2200}, {0x24, 0x2203}, {0x27, 0x220B}, {0x2A, 0x2217}, {0x2D, 0x2212}, {0x40, 0x2245},
        {0x5C, 0x2234}, {0x5E, 0x22A5}, {0x7E, 0x223C}, {0xA1, 0x03D2}, {0xA2, 0x2032}, {0xA3, 0x2264},
        {0xA4, 0x2044}, {0xA5, 0x221E}, {0xA6, 0x0192}, {0xA7, 0x2663}, {0xA8, 0x2666}, {0xA9, 0x2665},
        {0xAA, 0x2660}, {0xAB, 0x2194}, {0xAC, 0x2190}, {0xAD, 0x2191}, {0xAE, 0x2192}, {0xAF, 0x2193},
        {0xB0, 0x00B0}, {0xB1, 0x00B1}, {0xB2, 0x2033}, {0xB3, 0x2265}, {0xB4, 0x00D7}, {0xB5, 0x221D},
        {0xB6, 0x2202}, {0xB7, 0x2022}, {0xB8, 0x00F7}, {0xB9, 0x2260}, {0xBA, 0x2261}, {0xBB, 0x2248},
        {0xBC, 0x2026}, {0xC0, 0x2135}, {0xC4, 0x2297}, {0xC5, 0x2295}, {0xC6, 0x2205}, {0xC7, 0x2229},
        {0xC8, 0x222A}, {0xC9, 0x2283}, {0xCA, 0x2287}, {0xCB, 0x2284}, {0xCC, 0x2282}, {0xCD, 0x2286},
        {0xCE, 0x2208}, {0xCF, 0x2209}, {0xD0, 0x2220}, {0xD1, 0x2207}, {0xD5, 0x220F}, {0xD6, 0x221A},
        {0xD7, 0x22C5}, {0xD8, 0x00AC}, {0xD9, 0x2227}, {0xDA, 0x2228}, {0xDB, 0x21D4}, {0xDC, 0x21D0},
        {0xDD, 0x21D1}, {0xDE, 0x21D2}, {0xDF, 0x21D3}, {0xE0, 0x25CA}, {0xE1, 0x2329}, {0xE5, 0x2211},
        {0xE6, 0x239B}, {0xE7, 0x239C}, {0xE8, 0x239D}, {0xE9, 0x23A1}, {0xEA, 0x23A2}, {0xEB, 0x23A3},
        {0xEC, 0x23A7}, {0xED, 0x23A8}, {0xEE, 0x23A9}, {0xEF, 0x23AA}, {0xF1, 0x232A}, {0xF2, 0x222B},
        {0xF3, 0x2320}, {0xF4, 0x23AE}, {0xF5, 0x2321}, {0xF6, 0x239E}, {0xF7, 0x239F}, {0xF8, 0x23A0},
        {0xF9, 0x23A4}, {0xFA, 0x23A5}, {0xFB, 0x23A6}, {0xFC, 0x23AB}, {0xFD, 0x23AC}, {0xFE, 0x23AD},
    };
    for (const auto& [code, unicode] : kTable)
        if (code == c)
            return unicode;
    // With 0, DecodeAnsi goes on to its later rules, so a space stays a space.
    return 0;
}

} // namespace

std::u16string DecodeAnsi(const uint8_t* text, size_t length, int charset)
{
    // Windows-1252 for the bytes 0x80..0x9F; the others are Latin-1, or Cyrillic for RUSSIAN_CHARSET.
    static const char16_t k1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // The Symbol font's Greek letters, 0x41..0x7A.
    static const char16_t kSymbol[58] = {
        0x391, 0x392, 0x3A7, 0x394, 0x395, 0x3A6, 0x393, 0x397, 0x399, 0x3D1, 0x39A, 0x39B, 0x39C, 0x39D, 0x39F,
        0x3A0, 0x398, 0x3A1, 0x3A3, 0x3A4, 0x3A5, 0x3C2, 0x3A9, 0x39E, 0x3A8, 0x396, '[',   0x2234, ']',  0x22A5,
        '_',   0xF8E5, 0x3B1, 0x3B2, 0x3C7, 0x3B4, 0x3B5, 0x3C6, 0x3B3, 0x3B7, 0x3B9, 0x3D5, 0x3BA, 0x3BB, 0x3BC,
        0x3BD, 0x3BF, 0x3C0, 0x3B8, 0x3C1, 0x3C3, 0x3C4, 0x3C5, 0x3D6, 0x3C9, 0x3BE, 0x3C8, 0x3B6};
    std::u16string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // A zero byte ends the text even when length goes further.
        const uint8_t c = text[i];
        if (c == 0)
            break;
        // The Symbol tests (charset 2) come first, or bytes from 0x80 to 0x9F and above would be
        // read as Windows-1252. Byte 0x61 takes entry 0x20 of kSymbol, the small alpha 0x3B1. For
        // charset 204, 0xE0 becomes 0x410 + 0x20 = 0x430.
        if (charset == 2 && c >= 0x41 && c <= 0x7A)
            out.push_back(kSymbol[c - 0x41]);
        else if (charset == 2 && SymbolOf(c))
            out.push_back(SymbolOf(c));
        else if (charset == 204 && c >= 0xC0)
            out.push_back(char16_t(0x410 + (c - 0xC0)));
        else if (c >= 0x80 && c < 0xA0)
            out.push_back(k1252[c - 0x80]);
        else
            out.push_back(char16_t(c));
    }
    return out;
}

int TMetafileRenderer::TextCharset() const
{
    // The Symbol font is often asked for with the default character set.
    std::string face = FDC->Font.Face;
    // The cast matters: tolower is undefined for a negative char, which a face name beyond ASCII
    // can contain.
    for (char& c : face)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return face == "symbol" ? 2 : FDC->Font.Charset;
}

void TMetafileRenderer::Text(double x, double y, const std::u16string& text, int options, const double* rect,
                             const std::vector<double>& dx)
{
    if (FSkipGdi || FInPath)
        return;
    if (!Spend(text.size() + 1))
        throw EBadRecord("work");
    if (!FTransformValid)
        UpdateTransform();
    const TGdiFont& f = FDC->Font;
    TMfText t;
    t.Text = text;
    // Bit 0 is TA_UPDATECP: the text is placed at the current position and the x and y passed in
    // are ignored.
    if (FDC->TextAlign & 1) {
        x = FDC->CurX;
        y = FDC->CurY;
    }
    t.Origin = FTransform.Map({x, y});
    // Sizes follow the axes of the transform: the height along y, widths and advances along x.
    const TMfPoint vy = FTransform.MapVector(0, 1), vx = FTransform.MapVector(1, 0);
    // Lengths of the mapped unit vectors, so a rotation does not change the size: a quarter turn
    // at a scale of 2 maps (0, 1) to a vector of length 2.
    const double sy = std::hypot(vy.X, vy.Y), sx = std::hypot(vx.X, vx.Y);
    // A height of 0 asks for a default, here 12 units. The sign carries meaning: positive is the
    // height of the cell, negative that of the characters.
    const int height = f.Height == 0 ? -12 : f.Height;
    t.Height = std::fabs(double(height)) * sy;
    t.CellHeight = height > 0;
    t.Width = f.Width != 0 ? std::fabs(double(f.Width)) * sx : 0;
    t.Weight = f.Weight == 0 ? 400 : std::clamp(f.Weight, 1, 1000);
    t.Italic = f.Italic;
    t.Underline = f.Underline;
    t.StrikeOut = f.StrikeOut;
    t.Charset = f.Charset;
    t.Face = f.Face;
    // The escapement turns the text counter-clockwise on the screen, on top of what the transform turns.
    const double axis = std::atan2(-vx.Y, vx.X) * 180 / kPi;
    // The escapement is in tenths of a degree, so 900 is 90 degrees. Tiny values of the axis angle
    // are rounding noise and count as no rotation.
    t.Angle = f.Escapement / 10.0 + (std::fabs(axis) < 1e-9 ? 0 : axis);
    if (FTransform.Determinant() < 0 && std::fabs(axis) > 90)
        t.Angle = f.Escapement / 10.0; // an x axis turned round by a flip is not a rotation of the text
    t.Align = FDC->TextAlign;
    t.Color = FDC->TextColor;
    t.Opaque = FDC->BkMode == 2;
    t.BkColor = FDC->BkColor;
    t.Extra = FDC->CharExtra * sx;
    for (double d : dx)
        t.Advances.push_back(d * sx);
    // 0x2 is ETO_OPAQUE and 0x4 ETO_CLIPPED; with neither set the rectangle has no effect. An
    // empty or reversed one gives no box either.
    if (rect && (options & 0x6)) {
        const double l = rect[0], tp = rect[1], r = rect[2], b = rect[3];
        if (r > l && b > tp) {
            t.Box = ToTarget(RectPath(l, tp, r, b));
            t.FillBox = (options & 0x2) != 0;
            t.ClipBox = (options & 0x4) != 0;
        }
    }
    FDevice.DrawText(t);
}

// ---------------------------------------------------------------------------------------------------
// Bitmaps

size_t PackedDibHeaderSize(const uint8_t* data, size_t size)
{
    // Adds up header, colour table and masks, which is the offset of the pixels in a packed DIB.
    // The sum is not compared with size, so a caller has to do that before using it as an offset.
    if (size < 12)
        throw EBadRecord("DIB header");
    const uint32_t headerSize = U32At(data);
    // The old 12 byte header has 16 bit fields and colours of three bytes: 8 bits per pixel give
    // 12 + 256 * 3 = 780.
    if (headerSize == 12) {
        const unsigned bits = unsigned(data[10] | (data[11] << 8));
        const size_t colors = bits <= 8 ? (size_t(1) << bits) : 0;
        return 12 + colors * 3;
    }
    // 40 bytes are required because the fields read below reach up to byte 35.
    if (headerSize < 16 || headerSize > size || size < 40)
        throw EBadRecord("DIB header");
    const unsigned bits = unsigned(data[14] | (data[15] << 8));
    const uint32_t compression = U32At(data + 16);
    uint32_t used = U32At(data + 32);
    size_t colors = 0;
    // A count of 0 means the full table, and a larger count than the depth allows is cut: 4 bits
    // with 0 used give 16 colours, so 40 + 64 = 104 bytes. Deeper bitmaps may still carry a table,
    // taken as 256 entries at most.
    if (bits <= 8)
        colors = used != 0 ? std::min<size_t>(used, size_t(1) << bits) : (size_t(1) << bits);
    else
        colors = std::min<uint32_t>(used, 256);
    size_t total = headerSize + colors * 4;
    // After a 40 byte header, BI_BITFIELDS (3) adds three masks of four bytes and 6 adds four.
    // Larger headers hold the masks inside, where headerSize already counts them.
    if (headerSize == 40 && (compression == 3 || compression == 6))
        total += compression == 3 ? 12 : 16;
    return total;
}

// Puts a 14 byte BMP file header in front of the DIB so that ReadBmp can decode it like a file.
// bmiSize has to cover the colour table and masks as well, because the pixel offset is worked out
// from it.
void DecodeDib(const uint8_t* bmi, size_t bmiSize, const uint8_t* bits, size_t bitsSize, TBitmap& bitmap)
{
    // With each part at most 1 GiB, the total stays below 4 GiB and fits the 32 bit fields of the
    // file header.
    if (bmiSize < 12 || bmiSize > (size_t(1) << 30) || bitsSize > (size_t(1) << 30))
        throw EBadRecord("DIB");
    std::vector<uint8_t> file(14 + bmiSize + bitsSize);
    file[0] = 'B';
    file[1] = 'M';
    const uint32_t total = uint32_t(file.size()), off = uint32_t(14 + bmiSize);
    // The file size goes to byte 2 and the offset of the pixels to byte 10, both little endian;
    // the reserved bytes between them stay zero.
    for (int i = 0; i < 4; ++i) {
        file[2 + i] = uint8_t(total >> (8 * i));
        file[10 + i] = uint8_t(off >> (8 * i));
    }
    std::memcpy(file.data() + 14, bmi, bmiSize);
    // bits may be null when there are none, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (bitsSize)
        std::memcpy(file.data() + 14 + bmiSize, bits, bitsSize);
    TMemoryStream stream(std::move(file));
    ReadBmp(stream, bitmap);
}

void TMetafileRenderer::DrawBitmap(const TBitmap& bitmap, const TBlt& blt, uint32_t rop, uint8_t alpha, int alphaMode)
{
    if (FSkipGdi || FInPath || bitmap.Empty())
        return;
    const double src[4] = {blt.Sx, blt.Sy, blt.Sw, blt.Sh};
    // Top left, top right and bottom left of the destination. Three mapped corners carry rotation
    // and shear as well as scale, and a negative Dw or Dh comes through as a mirror image.
    const TMfPoint to[3] = {ToTarget(blt.Dx, blt.Dy), ToTarget(blt.Dx + blt.Dw, blt.Dy),
                            ToTarget(blt.Dx, blt.Dy + blt.Dh)};
    // As in PatBlt, bits 16 to 23 hold the operation: SRCCOPY, 0x00CC0020, gives 0xCC.
    FDevice.DrawImage(bitmap, src, to, int((rop >> 16) & 0xFF), alpha, alphaMode);
}

