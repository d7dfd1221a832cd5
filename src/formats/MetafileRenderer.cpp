#include "MetafileRenderer.h"

#include "MetafileEmfPlus.h"

#include "platform/graphics/BmpCodec.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"
#include "platform/graphics/Streams.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Points, pixels and records one play may process before it stops.
constexpr uint64_t kMaxWork = uint64_t(1) << 27;
constexpr uint64_t kMaxPixels = uint64_t(1) << 29;
constexpr size_t kMaxObjects = 65536;
constexpr size_t kMaxSavedStates = 4096;

// A damaged record: playing stops there.
PIXALTO_EXCEPTION(EBadRecord, Exception);

using TReader = TByteReader<EBadRecord>;

uint32_t U32At(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

TColor ColorRef(uint32_t v) { return TColor(v & 0xFFFFFF); }

// The colour of a COLORREF that names a palette entry (0x01 in the high byte) is not known: black.
TColor ReadColorRef(TReader& r)
{
    const uint32_t v = r.U32LE();
    if ((v >> 24) == 1)
        return clBlack;
    return ColorRef(v);
}

float ReadFloat(TReader& r)
{
    const uint32_t v = r.U32LE();
    float f;
    std::memcpy(&f, &v, 4);
    return std::isfinite(f) ? f : 0.0f;
}

bool Finite(const TMfXform& x)
{
    return std::isfinite(x.M11) && std::isfinite(x.M12) && std::isfinite(x.M21) && std::isfinite(x.M22) &&
           std::isfinite(x.Dx) && std::isfinite(x.Dy);
}

TMfXform ReadXform(TReader& r)
{
    TMfXform x;
    x.M11 = ReadFloat(r);
    x.M12 = ReadFloat(r);
    x.M21 = ReadFloat(r);
    x.M22 = ReadFloat(r);
    x.Dx = ReadFloat(r);
    x.Dy = ReadFloat(r);
    return x;
}

// A bounding device: records what a play would touch.
class TBoundsDevice : public TMetafileDevice {
public:
    explicit TBoundsDevice(TMfBounds& bounds) : FBounds(bounds) {}
    void FillPath(const TMfPath& path, const TMfBrush&, bool, int) override { Add(path, 0); }
    void StrokePath(const TMfPath& path, const TMfPen& pen, int) override { Add(path, pen.Width / 2); }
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
        FBounds.Add({to[1].X + to[2].X - to[0].X, to[1].Y + to[2].Y - to[0].Y});
    }
    void PatternBlt(const TMfPath& path, const TMfBrush&, int) override { Add(path, 0); }
    void Clip(const TMfPath*, TMfClipMode) override {}
    void OffsetClip(double, double) override {}
    void PushState() override {}
    void PopState() override {}

private:
    void Add(const TMfPath& path, double grow)
    {
        for (const TMfPoint& p : path.Points) {
            FBounds.Add({p.X - grow, p.Y - grow});
            FBounds.Add({p.X + grow, p.Y + grow});
        }
    }
    TMfBounds& FBounds;
};

TMfPath RectPath(TMfPoint a, TMfPoint b, TMfPoint c, TMfPoint d)
{
    TMfPath p;
    p.MoveTo(a);
    p.LineTo(b);
    p.LineTo(c);
    p.LineTo(d);
    p.Close();
    return p;
}

} // namespace

// ---------------------------------------------------------------------------------------------------

TMfXform Multiply(const TMfXform& a, const TMfXform& b)
{
    TMfXform r;
    r.M11 = a.M11 * b.M11 + a.M12 * b.M21;
    r.M12 = a.M11 * b.M12 + a.M12 * b.M22;
    r.M21 = a.M21 * b.M11 + a.M22 * b.M21;
    r.M22 = a.M21 * b.M12 + a.M22 * b.M22;
    r.Dx = a.Dx * b.M11 + a.Dy * b.M21 + b.Dx;
    r.Dy = a.Dx * b.M12 + a.Dy * b.M22 + b.Dy;
    return r;
}

void AppendArc(TMfPath& path, double cx, double cy, double rx, double ry, double start, double sweep, bool moveFirst)
{
    const int pieces = std::max(1, int(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    const double step = sweep / pieces;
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
    if (!std::isfinite(p.X) || !std::isfinite(p.Y))
        return;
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
// Objects and the device context

struct TMetafileRenderer::TGdiObject {
    enum TKind { Pen, Brush, Font, Region, Other } Kind = Other;
    TGdiPen PenValue;
    TGdiBrush BrushValue;
    TGdiFont FontValue;
    std::vector<double> RegionRects; // l, t, r, b in logical units (WMF) or device pixels (EMF)
};

struct TMetafileRenderer::TDC {
    int MapMode = 1;
    double WinOrgX = 0, WinOrgY = 0, WinExtX = 1, WinExtY = 1;
    double VpOrgX = 0, VpOrgY = 0, VpExtX = 1, VpExtY = 1;
    TMfXform World;
    TGdiPen Pen;
    TGdiBrush Brush;
    TGdiFont Font;
    TColor TextColor = clBlack;
    TColor BkColor = clWhite;
    int BkMode = 2; // OPAQUE
    int TextAlign = 0;
    int PolyFillMode = 1; // ALTERNATE
    int Rop2 = R2_COPYPEN;
    double CurX = 0, CurY = 0;
    bool Clockwise = false;
    double CharExtra = 0;
    double MiterLimit = 10;
};

TMetafileRenderer::TMetafileRenderer(const TMetafile& metafile, TMetafileDevice& device, double x, double y,
                                     double width, double height, bool emfPlus)
    : FMetafile(metafile), FDevice(device), FX(x), FY(y), FW(width), FH(height), FDC(std::make_unique<TDC>())
{
    const TMetafile::THeader& h = metafile.Header();
    if (metafile.Enhanced()) {
        // Reference device pixels -> 0.01 mm -> the frame onto the target.
        const double umX = h.DeviceWidthUm / h.DeviceWidth, umY = h.DeviceHeightUm / h.DeviceHeight;
        FPxPerMmX = 1000 / umX;
        FPxPerMmY = 1000 / umY;
        const double fw = std::max(1.0, double(h.Right) - h.Left), fh = std::max(1.0, double(h.Bottom) - h.Top);
        FRefToTarget.M11 = umX / 10 * width / fw;
        FRefToTarget.M22 = umY / 10 * height / fh;
        FRefToTarget.Dx = x - h.Left * width / fw;
        FRefToTarget.Dy = y - h.Top * height / fh;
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
        FDC->MapMode = 8;
        FDC->VpExtX = pw;
        FDC->VpExtY = ph;
        if (metafile.Kind() == TMetafileKind::PlaceableWmf) {
            FDC->WinOrgX = h.Left;
            FDC->WinOrgY = h.Top;
            FDC->WinExtX = double(h.Right) - h.Left;
            FDC->WinExtY = double(h.Bottom) - h.Top;
        } else if (h.HasWindow) {
            FDC->WinOrgX = h.WindowX;
            FDC->WinOrgY = h.WindowY;
            FDC->WinExtX = h.WindowWidth;
            FDC->WinExtY = h.WindowHeight;
        } else {
            FDC->WinExtX = pw;
            FDC->WinExtY = ph;
        }
    }
    FRefScale = std::sqrt(std::fabs(FRefToTarget.M11 * FRefToTarget.M22));
    FDC->Font.Face = "Arial";
}

TMetafileRenderer::~TMetafileRenderer() = default;

bool TMetafileRenderer::Spend(uint64_t units)
{
    FWork += units;
    return FWork <= kMaxWork;
}

TMfBounds TMetafileRenderer::MeasureWmf(const TMetafile& metafile)
{
    TMfBounds bounds;
    TBoundsDevice device(bounds);
    TMetafileRenderer r(metafile, device, 0, 0, 1, 1);
    // One logical unit per pixel, whatever the file's own window says afterwards.
    r.FRefToTarget = TMfXform();
    r.FRefScale = 1;
    r.FDC->MapMode = 1;
    r.FDC->WinExtX = r.FDC->WinExtY = r.FDC->VpExtX = r.FDC->VpExtY = 1;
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
    while (!FSaved.empty()) {
        FSaved.pop_back();
        FDevice.PopState();
    }
}

void TMetafileRenderer::UpdateTransform()
{
    const TDC& dc = *FDC;
    double sx = 1, sy = 1;
    switch (dc.MapMode) {
    case 2: sx = FPxPerMmX / 10; sy = -FPxPerMmY / 10; break;         // 0.1 mm
    case 3: sx = FPxPerMmX / 100; sy = -FPxPerMmY / 100; break;       // 0.01 mm
    case 4: sx = FPxPerMmX * 0.254; sy = -FPxPerMmY * 0.254; break;   // 0.01 inch
    case 5: sx = FPxPerMmX * 0.0254; sy = -FPxPerMmY * 0.0254; break; // 0.001 inch
    case 6: sx = FPxPerMmX * 25.4 / 1440; sy = -FPxPerMmY * 25.4 / 1440; break;
    case 7:
    case 8:
        sx = dc.WinExtX != 0 ? dc.VpExtX / dc.WinExtX : 1;
        sy = dc.WinExtY != 0 ? dc.VpExtY / dc.WinExtY : 1;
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
        page.Dx = dc.VpOrgX - dc.WinOrgX * sx;
        page.Dy = dc.VpOrgY - dc.WinOrgY * sy;
    }
    FTransform = Multiply(Multiply(dc.World, page), FRefToTarget);
    if (!Finite(FTransform))
        throw EBadRecord("transform");
    FTransformValid = true;
}

TMfPoint TMetafileRenderer::ToTarget(double x, double y)
{
    if (!FTransformValid)
        UpdateTransform();
    return FTransform.Map({x, y});
}

TMfPath TMetafileRenderer::ToTarget(const TMfPath& logical)
{
    if (!FTransformValid)
        UpdateTransform();
    TMfPath out;
    out.Ops = logical.Ops;
    out.Points.reserve(logical.Points.size());
    for (const TMfPoint& p : logical.Points)
        out.Points.push_back(FTransform.Map(p));
    return out;
}

double TMetafileRenderer::ScaleLength(double logical)
{
    if (!FTransformValid)
        UpdateTransform();
    return std::fabs(logical) * std::sqrt(std::fabs(FTransform.Determinant()));
}

// ---------------------------------------------------------------------------------------------------
// Pens, brushes and shapes

TMfPen TMetafileRenderer::CurrentPen()
{
    const TGdiPen& gp = FDC->Pen;
    TMfPen pen;
    const int style = gp.Style & 0xF;
    pen.None = style == 5;
    pen.Color = gp.Color;
    // A width of 0 or 1, or a cosmetic pen, is one pixel of the reference device.
    const double width = gp.Width > 1 || gp.Geometric ? ScaleLength(gp.Width) : FRefScale;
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
    const double u = thin ? FRefScale / pen.Width : 1.0;
    switch (style) {
    case 1: pen.Dashes = thin ? std::vector<double>{18 * u, 6 * u} : std::vector<double>{3, 1}; break;
    case 2: pen.Dashes = thin ? std::vector<double>{3 * u, 3 * u} : std::vector<double>{1, 1}; break;
    case 3: pen.Dashes = thin ? std::vector<double>{9 * u, 6 * u, 3 * u, 6 * u} : std::vector<double>{3, 1, 1, 1}; break;
    case 4:
        pen.Dashes = thin ? std::vector<double>{9 * u, 3 * u, 3 * u, 3 * u, 3 * u, 3 * u}
                          : std::vector<double>{3, 1, 1, 1, 1, 1};
        break;
    case 8: pen.Dashes = {u, u}; break;
    case 7:
        for (double d : gp.UserDashes)
            pen.Dashes.push_back(std::max(0.01, ScaleLength(d) / pen.Width));
        if (pen.Dashes.size() % 2)
            pen.Dashes.push_back(pen.Dashes.back());
        break;
    default: break;
    }
    if (pen.Cap == TMfLineCap::Round && !pen.Dashes.empty())
        pen.Cap = TMfLineCap::Flat;
    return pen;
}

TMfBrush TMetafileRenderer::MakeBrush(const TGdiBrush& gb)
{
    TMfBrush b;
    b.Color = gb.Color;
    b.BkOpaque = FDC->BkMode == 2;
    b.BkColor = FDC->BkColor;
    b.PatternScale = FRefScale;
    switch (gb.Style) {
    case 1: b.Kind = TMfBrushKind::None; break;
    case 2:
        b.Kind = TMfBrushKind::Hatch;
        b.Hatch = std::clamp(gb.Hatch, 0, 5);
        break;
    case 3:
    case 5:
    case 6:
        if (gb.Pattern) {
            b.Kind = TMfBrushKind::Pattern;
            b.Pattern = gb.Pattern;
        }
        break;
    default: b.Kind = TMfBrushKind::Solid; break;
    }
    return b;
}

void TMetafileRenderer::FillTarget(const TMfPath& target, const TGdiBrush& brush)
{
    if (brush.Style == 1 || target.Empty())
        return;
    FDevice.FillPath(target, MakeBrush(brush), FDC->PolyFillMode == 2, FDC->Rop2);
}

void TMetafileRenderer::StrokeTarget(const TMfPath& target)
{
    if ((FDC->Pen.Style & 0xF) == 5 || target.Empty())
        return;
    FDevice.StrokePath(target, CurrentPen(), FDC->Rop2);
}

void TMetafileRenderer::Shape(const TMfPath& logical, bool closed)
{
    if (!Spend(logical.Points.size() + 1))
        throw EBadRecord("work");
    if (FSkipGdi)
        return;
    TMfPath target = ToTarget(logical);
    if (FInPath) {
        FPath.Append(target);
        return;
    }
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

void TMetafileRenderer::PolyPolygon(const std::vector<TMfPoint>& points, const std::vector<uint32_t>& counts, bool closed)
{
    TMfPath path;
    size_t at = 0;
    for (uint32_t c : counts) {
        if (c > points.size() - at)
            throw EBadRecord("polygon counts");
        if (c == 0)
            continue;
        path.MoveTo(points[at]);
        for (size_t i = 1; i < c; ++i)
            path.LineTo(points[at + i]);
        if (closed)
            path.Close();
        at += c;
    }
    if (closed) {
        Shape(path, true);
    } else {
        // Polylines are only stroked.
        if (!Spend(path.Points.size() + 1))
            throw EBadRecord("work");
        if (FSkipGdi)
            return;
        TMfPath target = ToTarget(path);
        if (FInPath)
            FPath.Append(target);
        else
            StrokeTarget(target);
    }
}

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
    for (; i + 3 <= points.size(); i += 3)
        path.CubicTo(points[i], points[i + 1], points[i + 2]);
    if (fromCurrent && !points.empty()) {
        const TMfPoint& last = path.Points.back();
        FDC->CurX = last.X;
        FDC->CurY = last.Y;
    }
    if (FInPath && fromCurrent && !FPath.Empty()) {
        // Continue the figure of the path rather than starting a new one.
        path.Ops.erase(path.Ops.begin());
        path.Points.erase(path.Points.begin());
        TMfPath target = ToTarget(path);
        FPath.Append(target);
        return;
    }
    if (!Spend(path.Points.size()))
        throw EBadRecord("work");
    if (FSkipGdi)
        return;
    TMfPath target = ToTarget(path);
    if (FInPath)
        FPath.Append(target);
    else
        StrokeTarget(target);
}

void TMetafileRenderer::Rectangle(double l, double t, double r, double b)
{
    Shape(RectPath({l, t}, {r, t}, {r, b}, {l, b}), true);
}

void TMetafileRenderer::Ellipse(double l, double t, double r, double b)
{
    TMfPath path;
    AppendArc(path, (l + r) / 2, (t + b) / 2, std::fabs(r - l) / 2, std::fabs(b - t) / 2, 0, 2 * kPi, true);
    path.Close();
    Shape(path, true);
}

void TMetafileRenderer::RoundRect(double l, double t, double r, double b, double w, double h)
{
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    const double rx = std::min(std::fabs(w) / 2, (r - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
    TMfPath path;
    path.MoveTo({l + rx, t});
    path.LineTo({r - rx, t});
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

void TMetafileRenderer::ArcShape(int kind, double l, double t, double r, double b, double xs, double ys, double xe,
                                 double ye)
{
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    if (rx <= 0 || ry <= 0)
        return;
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
    if (falling) {
        while (sweep >= 0)
            sweep -= 2 * kPi;
    } else {
        while (sweep <= 0)
            sweep += 2 * kPi;
    }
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
    if (kind == 0 || kind == 3) {
        if (!Spend(path.Points.size()))
            throw EBadRecord("work");
        if (FSkipGdi)
            return;
        TMfPath target = ToTarget(path);
        if (FInPath) {
            if (kind == 3 && !FPath.Empty()) {
                target.Ops.erase(target.Ops.begin());
                target.Points.erase(target.Points.begin());
            }
            FPath.Append(target);
        } else {
            StrokeTarget(target);
        }
        return;
    }
    Shape(path, true);
}

void TMetafileRenderer::ClipRect(double l, double t, double r, double b, TMfClipMode mode)
{
    if (FMeasuring)
        return;
    const TMfPath path = ToTarget(RectPath({l, t}, {r, t}, {r, b}, {l, b}));
    FDevice.Clip(&path, mode);
}

void TMetafileRenderer::OffsetClip(double x, double y)
{
    if (FMeasuring)
        return;
    // The offset is in logical units, the clip in pixels.
    if (!FTransformValid)
        UpdateTransform();
    const TMfPoint d = FTransform.MapVector(x, y);
    FDevice.OffsetClip(d.X, d.Y);
}

void TMetafileRenderer::PatBlt(double x, double y, double w, double h, uint32_t rop)
{
    if (FSkipGdi)
        return;
    const TMfPath path = ToTarget(RectPath({x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}));
    FDevice.PatternBlt(path, MakeBrush(FDC->Brush), int((rop >> 16) & 0xFF));
}

void TMetafileRenderer::SetPage(TPageValue which, double x, double y, bool offset)
{
    double* target[][2] = {{&FDC->WinOrgX, &FDC->WinOrgY}, {&FDC->WinExtX, &FDC->WinExtY},
                           {&FDC->VpOrgX, &FDC->VpOrgY}, {&FDC->VpExtX, &FDC->VpExtY}};
    *target[which][0] = offset ? *target[which][0] + x : x;
    *target[which][1] = offset ? *target[which][1] + y : y;
    FTransformValid = false;
}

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
    if (n < 0) {
        pops = size_t(-int64_t(n));
    } else if (n > 0 && size_t(n) <= FSaved.size()) {
        pops = FSaved.size() - size_t(n) + 1;
    }
    // A level that does not exist changes nothing.
    if (pops == 0 || pops > FSaved.size())
        return;
    for (size_t i = 0; i < pops; ++i) {
        *FDC = FSaved.back();
        FSaved.pop_back();
        FDevice.PopState();
    }
    FTransformValid = false;
}

// ---------------------------------------------------------------------------------------------------
// Objects

TMetafileRenderer::TGdiObject* TMetafileRenderer::Object(uint32_t index)
{
    if (index >= FObjects.size())
        return nullptr;
    return FObjects[index].get();
}

void TMetafileRenderer::Store(uint32_t index, TGdiObject object)
{
    if (index >= kMaxObjects)
        return;
    if (index >= FObjects.size())
        FObjects.resize(size_t(index) + 1);
    FObjects[index] = std::make_unique<TGdiObject>(std::move(object));
}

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
    switch (o->Kind) {
    case TGdiObject::Pen: FDC->Pen = o->PenValue; break;
    case TGdiObject::Brush: FDC->Brush = o->BrushValue; break;
    case TGdiObject::Font: FDC->Font = o->FontValue; break;
    case TGdiObject::Region:
        if (!FMetafile.Enhanced() && !FMeasuring) {
            // WMF: selecting a region makes it the clip.
            TMfPath path;
            for (size_t i = 0; i + 4 <= o->RegionRects.size(); i += 4) {
                const double* r = &o->RegionRects[i];
                path.Append(ToTarget(RectPath({r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]})));
            }
            FDevice.Clip(&path, TMfClipMode::Copy);
        }
        break;
    default: break;
    }
}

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
        const uint8_t c = text[i];
        if (c == 0)
            break;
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
    if (FDC->TextAlign & 1) {
        x = FDC->CurX;
        y = FDC->CurY;
    }
    t.Origin = FTransform.Map({x, y});
    // Sizes follow the axes of the transform: the height along y, widths and advances along x.
    const TMfPoint vy = FTransform.MapVector(0, 1), vx = FTransform.MapVector(1, 0);
    const double sy = std::hypot(vy.X, vy.Y), sx = std::hypot(vx.X, vx.Y);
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
    if (rect && (options & 0x6)) {
        const double l = rect[0], tp = rect[1], r = rect[2], b = rect[3];
        if (r > l && b > tp) {
            t.Box = ToTarget(RectPath({l, tp}, {r, tp}, {r, b}, {l, b}));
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
    if (size < 12)
        throw EBadRecord("DIB header");
    const uint32_t headerSize = U32At(data);
    if (headerSize == 12) {
        const unsigned bits = unsigned(data[10] | (data[11] << 8));
        const size_t colors = bits <= 8 ? (size_t(1) << bits) : 0;
        return 12 + colors * 3;
    }
    if (headerSize < 16 || headerSize > size || size < 40)
        throw EBadRecord("DIB header");
    const unsigned bits = unsigned(data[14] | (data[15] << 8));
    const uint32_t compression = U32At(data + 16);
    uint32_t used = U32At(data + 32);
    size_t colors = 0;
    if (bits <= 8)
        colors = used != 0 ? std::min<size_t>(used, size_t(1) << bits) : (size_t(1) << bits);
    else
        colors = std::min<uint32_t>(used, 256);
    size_t total = headerSize + colors * 4;
    if (headerSize == 40 && (compression == 3 || compression == 6))
        total += compression == 3 ? 12 : 16;
    return total;
}

void DecodeDib(const uint8_t* bmi, size_t bmiSize, const uint8_t* bits, size_t bitsSize, TBitmap& bitmap)
{
    if (bmiSize < 12 || bmiSize > (size_t(1) << 30) || bitsSize > (size_t(1) << 30))
        throw EBadRecord("DIB");
    std::vector<uint8_t> file(14 + bmiSize + bitsSize);
    file[0] = 'B';
    file[1] = 'M';
    const uint32_t total = uint32_t(file.size()), off = uint32_t(14 + bmiSize);
    for (int i = 0; i < 4; ++i) {
        file[2 + i] = uint8_t(total >> (8 * i));
        file[10 + i] = uint8_t(off >> (8 * i));
    }
    std::memcpy(file.data() + 14, bmi, bmiSize);
    if (bitsSize)
        std::memcpy(file.data() + 14 + bmiSize, bits, bitsSize);
    TMemoryStream stream(std::move(file));
    ReadBmp(stream, bitmap);
}

void TMetafileRenderer::DrawBitmap(const TBitmap& bitmap, double dx, double dy, double dw, double dh, double sx,
                                   double sy, double sw, double sh, uint32_t rop, uint8_t alpha, int alphaMode)
{
    if (FSkipGdi || FInPath || bitmap.Empty())
        return;
    const double src[4] = {sx, sy, sw, sh};
    const TMfPoint to[3] = {ToTarget(dx, dy), ToTarget(dx + dw, dy), ToTarget(dx, dy + dh)};
    FDevice.DrawImage(bitmap, src, to, int((rop >> 16) & 0xFF), alpha, alphaMode);
}

// ---------------------------------------------------------------------------------------------------
// WMF

void TMetafileRenderer::RunWmf()
{
    const std::vector<uint8_t>& data = FMetafile.Data();
    const size_t handles = FMetafile.Header().Handles;
    FObjects.resize(std::min<size_t>(handles, kMaxObjects));
    for (const TMetafileRecord& r : FMetafile.Records()) {
        if (r.Type == 0)
            break;
        if (!Spend(1))
            break;
        WmfRecord(uint16_t(r.Type), data.data() + r.Offset + 6, r.Size - 6);
    }
}

void TMetafileRenderer::WmfRecord(uint16_t function, const uint8_t* p, size_t n)
{
    TReader r(p, n);
    auto s16 = [&r] { return double(r.S16LE()); };
    switch (function) {
    case 0x001E: SaveDC(); break;
    case 0x0127: RestoreDC(r.S16LE()); break;
    case 0x0102: FDC->BkMode = r.U16LE(); break;
    case 0x0103:
        FDC->MapMode = std::clamp<int>(r.U16LE(), 1, 8);
        FTransformValid = false;
        break;
    case 0x0104: FDC->Rop2 = std::clamp<int>(r.U16LE(), 1, 16); break;
    case 0x0106: FDC->PolyFillMode = r.U16LE(); break;
    case 0x0108: FDC->CharExtra = r.S16LE(); break;
    case 0x012E: FDC->TextAlign = r.U16LE(); break;
    case 0x0201: FDC->BkColor = ReadColorRef(r); break;
    case 0x0209: FDC->TextColor = ReadColorRef(r); break;
    case 0x020B:
    case 0x020C:
    case 0x020D:
    case 0x020E:
    case 0x020F:
    case 0x0211: {
        // Window and viewport origins and extents, set or offset; the measuring play keeps its own.
        if (FMeasuring)
            break;
        const double y = s16(), x = s16();
        static const TPageValue kinds[] = {WindowOrg, WindowExt, ViewportOrg, ViewportExt, WindowOrg, WindowOrg, ViewportOrg};
        SetPage(kinds[function - 0x020B], x, y, function == 0x020F || function == 0x0211);
        break;
    }
    case 0x0410:
    case 0x0412: {
        if (FMeasuring)
            break;
        const double yDen = s16(), yNum = s16(), xDen = s16(), xNum = s16();
        if (xDen == 0 || yDen == 0)
            break;
        if (function == 0x0410) {
            FDC->WinExtX = FDC->WinExtX * xNum / xDen;
            FDC->WinExtY = FDC->WinExtY * yNum / yDen;
        } else {
            FDC->VpExtX = FDC->VpExtX * xNum / xDen;
            FDC->VpExtY = FDC->VpExtY * yNum / yDen;
        }
        FTransformValid = false;
        break;
    }
    case 0x0214: {
        const double y = s16(), x = s16();
        FDC->CurX = x;
        FDC->CurY = y;
        break;
    }
    case 0x0213: {
        const double y = s16(), x = s16();
        Polyline({{FDC->CurX, FDC->CurY}, {x, y}}, false);
        FDC->CurX = x;
        FDC->CurY = y;
        break;
    }
    case 0x0324:
    case 0x0325: {
        const int count = r.S16LE();
        if (count < 0 || size_t(count) * 4 > r.Remaining())
            throw EBadRecord("points");
        std::vector<TMfPoint> pts(static_cast<size_t>(count));
        for (TMfPoint& pt : pts) {
            pt.X = s16();
            pt.Y = s16();
        }
        if (function == 0x0324)
            Polyline(pts, true);
        else
            PolyPolygon(pts, {uint32_t(pts.size())}, false);
        break;
    }
    case 0x0538: {
        const unsigned polys = r.U16LE();
        if (size_t(polys) * 2 > r.Remaining())
            throw EBadRecord("polygons");
        std::vector<uint32_t> counts(polys);
        size_t total = 0;
        for (uint32_t& c : counts) {
            c = r.U16LE();
            total += c;
        }
        if (total * 4 > r.Remaining())
            throw EBadRecord("points");
        std::vector<TMfPoint> pts(total);
        for (TMfPoint& pt : pts) {
            pt.X = s16();
            pt.Y = s16();
        }
        PolyPolygon(pts, counts, true);
        break;
    }
    case 0x041B:
    case 0x0418: {
        const double b = s16(), rr = s16(), t = s16(), l = s16();
        if (function == 0x041B)
            Rectangle(l, t, rr, b);
        else
            Ellipse(l, t, rr, b);
        break;
    }
    case 0x061C: {
        const double h = s16(), w = s16(), b = s16(), rr = s16(), t = s16(), l = s16();
        RoundRect(l, t, rr, b, w, h);
        break;
    }
    case 0x0817:
    case 0x081A:
    case 0x0830: {
        const double ye = s16(), xe = s16(), ys = s16(), xs = s16(), b = s16(), rr = s16(), t = s16(), l = s16();
        ArcShape(function == 0x0817 ? 0 : function == 0x0830 ? 1 : 2, l, t, rr, b, xs, ys, xe, ye);
        break;
    }
    case 0x041F: {
        const TColor c = ReadColorRef(r);
        const double y = s16(), x = s16();
        if (FSkipGdi || FInPath)
            break;
        const TMfPath path = ToTarget(RectPath({x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}));
        TMfBrush b;
        b.Color = c;
        FDevice.FillPath(path, b, true, R2_COPYPEN);
        break;
    }
    case 0x0521: {
        const int length = r.S16LE();
        if (length < 0)
            throw EBadRecord("text");
        const uint8_t* s = r.Bytes(size_t(length));
        if (length % 2)
            r.Skip(std::min<size_t>(1, r.Remaining()));
        const double y = s16(), x = s16();
        Text(x, y, DecodeAnsi(s, size_t(length), TextCharset()), 0, nullptr, {});
        break;
    }
    case 0x0A32: {
        const double y = s16(), x = s16();
        const int length = r.S16LE();
        const unsigned options = r.U16LE();
        double rect[4] = {0, 0, 0, 0};
        const bool hasRect = (options & 0x6) != 0 && r.Remaining() >= 8 + size_t(std::max(length, 0));
        if (hasRect)
            for (double& v : rect)
                v = s16();
        if (length < 0)
            throw EBadRecord("text");
        const uint8_t* s = r.Bytes(size_t(length));
        if (length % 2)
            r.Skip(std::min<size_t>(1, r.Remaining()));
        std::vector<double> dx;
        if (r.Remaining() >= size_t(length) * 2) {
            for (int i = 0; i < length; ++i)
                dx.push_back(s16());
        }
        std::u16string text = DecodeAnsi(s, size_t(length), TextCharset());
        dx.resize(dx.empty() ? 0 : text.size());
        if (hasRect && (options & 0x2) && !FSkipGdi && !FInPath && text.empty()) {
            // An opaque rectangle without text still paints the background.
            const TMfPath box = ToTarget(RectPath({rect[0], rect[1]}, {rect[2], rect[1]}, {rect[2], rect[3]}, {rect[0], rect[3]}));
            TMfBrush b;
            b.Color = FDC->BkColor;
            FDevice.FillPath(box, b, true, R2_COPYPEN);
            break;
        }
        Text(x, y, text, int(options), hasRect ? rect : nullptr, dx);
        break;
    }
    case 0x02FA: {
        TGdiObject o;
        o.Kind = TGdiObject::Pen;
        o.PenValue.Style = r.U16LE();
        o.PenValue.Width = r.S16LE();
        r.S16LE();
        o.PenValue.Color = ReadColorRef(r);
        o.PenValue.Geometric = o.PenValue.Width > 1;
        const int slot = FreeWmfSlot();
        if (slot >= 0)
            Store(uint32_t(slot), std::move(o));
        break;
    }
    case 0x02FC: {
        TGdiObject o;
        o.Kind = TGdiObject::Brush;
        o.BrushValue.Style = r.U16LE();
        o.BrushValue.Color = ReadColorRef(r);
        o.BrushValue.Hatch = r.Remaining() >= 2 ? r.U16LE() : 0;
        if (o.BrushValue.Style == 3 || o.BrushValue.Style > 6)
            o.BrushValue.Style = 0;
        const int slot = FreeWmfSlot();
        if (slot >= 0)
            Store(uint32_t(slot), std::move(o));
        break;
    }
    case 0x02FB: {
        TGdiObject o;
        o.Kind = TGdiObject::Font;
        TGdiFont& f = o.FontValue;
        f.Height = r.S16LE();
        f.Width = r.S16LE();
        f.Escapement = r.S16LE();
        r.S16LE();
        f.Weight = r.S16LE();
        f.Italic = r.U8() != 0;
        f.Underline = r.U8() != 0;
        f.StrikeOut = r.U8() != 0;
        f.Charset = r.U8();
        r.Skip(std::min<size_t>(4, r.Remaining()));
        const size_t faceBytes = std::min<size_t>(32, r.Remaining());
        const uint8_t* face = r.Bytes(faceBytes);
        f.Face.assign(reinterpret_cast<const char*>(face), strnlen(reinterpret_cast<const char*>(face), faceBytes));
        const int slot = FreeWmfSlot();
        if (slot >= 0)
            Store(uint32_t(slot), std::move(o));
        break;
    }
    case 0x0142: {
        // A pattern brush from a packed DIB.
        TGdiObject o;
        o.Kind = TGdiObject::Brush;
        r.U16LE();
        const unsigned usage = r.U16LE();
        o.BrushValue.Style = 0;
        o.BrushValue.Color = clGray;
        try {
            if (usage == 0) {
                const size_t header = PackedDibHeaderSize(r.Current(), r.Remaining());
                if (header > r.Remaining())
                    throw EBadRecord("DIB");
                auto pattern = std::make_shared<TBitmap>();
                DecodeDib(r.Current(), header, r.Current() + header, r.Remaining() - header, *pattern);
                if (!Spend(uint64_t(pattern->Width()) * pattern->Height() / 16 + 1))
                    throw EBadRecord("work");
                pattern->SetPixelFormat(pf24bit);
                o.BrushValue.Style = 3;
                o.BrushValue.Pattern = std::move(pattern);
            }
        } catch (const EInvalidGraphic&) {
        } catch (const EBadRecord&) {
        }
        const int slot = FreeWmfSlot();
        if (slot >= 0)
            Store(uint32_t(slot), std::move(o));
        break;
    }
    case 0x06FF: {
        // A region: its scans of rectangles.
        TGdiObject o;
        o.Kind = TGdiObject::Region;
        r.Skip(10);
        const int scans = r.S16LE();
        r.Skip(2);
        const double bl = s16(), bt = s16(), br = s16(), bb = s16();
        for (int i = 0; i < scans && r.Remaining() >= 6; ++i) {
            const unsigned count = r.U16LE();
            const double top = s16(), bottom = s16();
            for (unsigned j = 0; j < count / 2; ++j) {
                const double left = s16(), right = s16();
                o.RegionRects.insert(o.RegionRects.end(), {left, top, right, bottom});
            }
            r.U16LE();
        }
        if (scans == 0 && br > bl && bb > bt)
            o.RegionRects = {bl, bt, br, bb};
        const int slot = FreeWmfSlot();
        if (slot >= 0)
            Store(uint32_t(slot), std::move(o));
        break;
    }
    case 0x00F7:
    case 0x01F9: {
        // Palettes and old pattern brushes take a slot of the table.
        TGdiObject o;
        if (function == 0x01F9) {
            o.Kind = TGdiObject::Brush;
            o.BrushValue.Color = clGray;
        }
        const int slot = FreeWmfSlot();
        if (slot >= 0)
            Store(uint32_t(slot), std::move(o));
        break;
    }
    case 0x012D: Select(r.U16LE()); break;
    case 0x01F0: Delete(r.U16LE()); break;
    case 0x012C: {
        const unsigned index = r.U16LE();
        const TGdiObject* o = Object(index);
        if (o && o->Kind == TGdiObject::Region)
            Select(index);
        else if (!FMeasuring)
            FDevice.Clip(nullptr, TMfClipMode::Copy);
        break;
    }
    case 0x0220: {
        const double y = s16(), x = s16();
        OffsetClip(x, y);
        break;
    }
    case 0x0415:
    case 0x0416: {
        const double b = s16(), rr = s16(), t = s16(), l = s16();
        ClipRect(l, t, rr, b, function == 0x0416 ? TMfClipMode::And : TMfClipMode::Diff);
        break;
    }
    case 0x012B:
    case 0x0228: {
        // PAINTREGION (the current brush) and FILLREGION (a brush of the table).
        const unsigned region = r.U16LE();
        TGdiBrush brush = FDC->Brush;
        if (function == 0x0228) {
            const unsigned b = r.U16LE();
            const TGdiObject* bo = Object(b);
            if (!bo || bo->Kind != TGdiObject::Brush)
                break;
            brush = bo->BrushValue;
        }
        const TGdiObject* o = Object(region);
        if (!o || o->Kind != TGdiObject::Region || FSkipGdi || FInPath)
            break;
        TMfPath path;
        for (size_t i = 0; i + 4 <= o->RegionRects.size(); i += 4) {
            const double* q = &o->RegionRects[i];
            path.Append(ToTarget(RectPath({q[0], q[1]}, {q[2], q[1]}, {q[2], q[3]}, {q[0], q[3]})));
        }
        FillTarget(path, brush);
        break;
    }
    case 0x061D: {
        const uint32_t rop = r.U32LE();
        const double h = s16(), w = s16(), y = s16(), x = s16();
        PatBlt(x, y, w, h, rop);
        break;
    }
    case 0x0940:
    case 0x0B41:
    case 0x0F43:
    case 0x0922:
    case 0x0B23: {
        const uint32_t rop = r.U32LE();
        unsigned usage = 0;
        if (function == 0x0F43)
            usage = r.U16LE();
        double sh = 0, sw = 0;
        const bool stretch = function != 0x0940 && function != 0x0922;
        if (stretch) {
            sh = s16();
            sw = s16();
        }
        const double sy = s16(), sx = s16();
        // Without a bitmap the record carries one reserved word here and is a pattern operation.
        const bool noBitmap = function != 0x0F43 && r.Remaining() == 10;
        if (noBitmap)
            r.Skip(2);
        double dh = s16(), dw = s16();
        const double dy = s16(), dx = s16();
        if (!stretch) {
            sw = dw;
            sh = dh;
        }
        if (noBitmap) {
            PatBlt(dx, dy, dw, dh, rop);
            break;
        }
        if (function == 0x0922 || function == 0x0B23) {
            // Device-dependent bitmaps of the oldest files: a Bitmap16 header, then the bits.
            if (r.Remaining() < 10)
                break;
            r.Skip(2);
            const int bw = r.S16LE(), bh = r.S16LE(), wb = r.S16LE();
            const int planes = r.U8(), bpp = r.U8();
            if (bw <= 0 || bh <= 0 || wb <= 0 || planes != 1 || (bpp != 1 && bpp != 24 && bpp != 8))
                break;
            if (int64_t(wb) * bh > int64_t(r.Remaining()))
                break;
            if (!Spend(uint64_t(bw) * uint64_t(bh) / 8 + 1))
                throw EBadRecord("work");
            TBitmap bitmap;
            bitmap.SetPixelFormat(pf24bit);
            bitmap.SetSize(bw, bh);
            for (int y = 0; y < bh; ++y) {
                const uint8_t* in = r.Current() + size_t(y) * size_t(wb);
                uint8_t* out = bitmap.ScanLine(y);
                for (int x = 0; x < bw; ++x) {
                    uint8_t v = 0;
                    if (bpp == 1 && x / 8 < wb)
                        v = (in[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                    else if (bpp == 8 && x < wb)
                        v = in[x];
                    if (bpp == 24 && 3 * x + 2 < wb) {
                        out[3 * x] = in[3 * x];
                        out[3 * x + 1] = in[3 * x + 1];
                        out[3 * x + 2] = in[3 * x + 2];
                    } else {
                        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
                    }
                }
            }
            DrawBitmap(bitmap, dx, dy, dw, dh, sx, sy, sw, sh, rop, 255, 0);
            break;
        }
        if (usage != 0 || FSkipGdi || FInPath)
            break;
        try {
            const size_t header = PackedDibHeaderSize(r.Current(), r.Remaining());
            if (header > r.Remaining())
                break;
            TBitmap bitmap;
            DecodeDib(r.Current(), header, r.Current() + header, r.Remaining() - header, bitmap);
            FPixels += uint64_t(bitmap.Width()) * uint64_t(bitmap.Height());
            if (FPixels > kMaxPixels || !Spend(uint64_t(bitmap.Width()) * bitmap.Height() / 16 + 1))
                throw EBadRecord("pixels");
            if (bitmap.PixelFormat() != pf24bit)
                bitmap.SetPixelFormat(pf24bit);
            // STRETCHDIB counts source rows from the bottom of a bottom-up DIB.
            const double top = function == 0x0F43 && int32_t(U32At(r.Current() + 8)) > 0 ? bitmap.Height() - sy - sh : sy;
            DrawBitmap(bitmap, dx, dy, dw, dh, sx, top, sw, sh, rop, 255, 0);
        } catch (const EInvalidGraphic&) {
        }
        break;
    }
    case 0x0D33: {
        const unsigned usage = r.U16LE();
        r.U16LE(); // scan count
        r.U16LE(); // start scan
        const double ysrc = s16(), xsrc = s16(), h = s16(), w = s16(), y = s16(), x = s16();
        if (usage != 0 || FSkipGdi || FInPath)
            break;
        try {
            const size_t header = PackedDibHeaderSize(r.Current(), r.Remaining());
            if (header > r.Remaining())
                break;
            TBitmap bitmap;
            DecodeDib(r.Current(), header, r.Current() + header, r.Remaining() - header, bitmap);
            FPixels += uint64_t(bitmap.Width()) * uint64_t(bitmap.Height());
            if (FPixels > kMaxPixels)
                throw EBadRecord("pixels");
            bitmap.SetPixelFormat(pf24bit);
            // Source rows count from the bottom of the DIB.
            DrawBitmap(bitmap, x, y, w, h, xsrc, bitmap.Height() - ysrc - h, w, h, 0x00CC0020, 255, 0);
        } catch (const EInvalidGraphic&) {
        }
        break;
    }
    default:
        // Palettes, escapes, mapper flags, stretch modes, text justification and the like change
        // nothing that is drawn here.
        break;
    }
}

// ---------------------------------------------------------------------------------------------------
// EMF

void TMetafileRenderer::RunEmf()
{
    const std::vector<uint8_t>& data = FMetafile.Data();
    const uint32_t handles = FMetafile.Header().Handles;
    FObjects.resize(std::min<size_t>(std::max<uint32_t>(handles, 1), kMaxObjects));
    bool first = true;
    for (const TMetafileRecord& r : FMetafile.Records()) {
        if (first) {
            first = false;
            continue; // the header
        }
        if (r.Type == 14)
            break;
        if (!Spend(1))
            break;
        EmfRecord(r.Type, data.data() + r.Offset, r.Size);
    }
}

void TMetafileRenderer::EndPathUse()
{
    FInPath = false;
    FPath.Clear();
}

void TMetafileRenderer::EmfRecord(uint32_t type, const uint8_t* p, size_t n)
{
    TReader r(p, n);
    r.Skip(8);
    auto s32 = [&r] { return double(r.S32LE()); };
    auto points = [&](bool small, bool withBounds) {
        if (withBounds)
            r.Skip(16);
        const uint32_t count = r.U32LE();
        const size_t each = small ? 4 : 8;
        if (count > r.Remaining() / each)
            throw EBadRecord("points");
        std::vector<TMfPoint> pts(count);
        for (TMfPoint& pt : pts) {
            if (small) {
                pt.X = r.S16LE();
                pt.Y = r.S16LE();
            } else {
                pt.X = r.S32LE();
                pt.Y = r.S32LE();
            }
        }
        return pts;
    };
    auto polyCounts = [&](bool small, std::vector<uint32_t>& counts) {
        r.Skip(16);
        const uint32_t polys = r.U32LE();
        const uint32_t total = r.U32LE();
        if (polys > r.Remaining() / 4)
            throw EBadRecord("polygons");
        counts.resize(polys);
        uint64_t sum = 0;
        for (uint32_t& c : counts) {
            c = r.U32LE();
            sum += c;
        }
        const size_t each = small ? 4 : 8;
        if (sum != total || total > r.Remaining() / each)
            throw EBadRecord("points");
        std::vector<TMfPoint> pts(total);
        for (TMfPoint& pt : pts) {
            if (small) {
                pt.X = r.S16LE();
                pt.Y = r.S16LE();
            } else {
                pt.X = r.S32LE();
                pt.Y = r.S32LE();
            }
        }
        return pts;
    };

    switch (type) {
    case 2:
    case 85: Bezier(points(type == 85, true), false); break;
    case 3:
    case 86: Polyline(points(type == 86, true), true); break;
    case 4:
    case 87: {
        const std::vector<TMfPoint> pts = points(type == 87, true);
        PolyPolygon(pts, {uint32_t(pts.size())}, false);
        break;
    }
    case 5:
    case 88: Bezier(points(type == 88, true), true); break;
    case 6:
    case 89: {
        std::vector<TMfPoint> pts = points(type == 89, true);
        if (pts.empty())
            break;
        if (FInPath && !FPath.Empty()) {
            TMfPath path;
            for (const TMfPoint& pt : pts)
                path.LineTo(pt);
            if (!Spend(pts.size()))
                throw EBadRecord("work");
            if (!FSkipGdi)
                FPath.Append(ToTarget(path));
        } else {
            pts.insert(pts.begin(), TMfPoint{FDC->CurX, FDC->CurY});
            PolyPolygon(pts, {uint32_t(pts.size())}, false);
        }
        FDC->CurX = pts.back().X;
        FDC->CurY = pts.back().Y;
        break;
    }
    case 7:
    case 90: {
        std::vector<uint32_t> counts;
        const std::vector<TMfPoint> pts = polyCounts(type == 90, counts);
        PolyPolygon(pts, counts, false);
        break;
    }
    case 8:
    case 91: {
        std::vector<uint32_t> counts;
        const std::vector<TMfPoint> pts = polyCounts(type == 91, counts);
        PolyPolygon(pts, counts, true);
        break;
    }
    case 56:
    case 92: {
        // POLYDRAW: points and their kinds.
        const std::vector<TMfPoint> pts = points(type == 92, true);
        if (pts.size() > r.Remaining())
            throw EBadRecord("types");
        const uint8_t* kinds = r.Bytes(pts.size());
        TMfPath path;
        path.MoveTo({FDC->CurX, FDC->CurY});
        for (size_t i = 0; i < pts.size(); ++i) {
            const int k = kinds[i] & 6;
            if (k == 6) {
                path.MoveTo(pts[i]);
            } else if (k == 4 && i + 2 < pts.size()) {
                path.CubicTo(pts[i], pts[i + 1], pts[i + 2]);
                i += 2;
            } else {
                path.LineTo(pts[i]);
            }
            if (kinds[i] & 1)
                path.Close();
        }
        if (!pts.empty()) {
            FDC->CurX = pts.back().X;
            FDC->CurY = pts.back().Y;
        }
        if (!Spend(path.Points.size()))
            throw EBadRecord("work");
        if (!FSkipGdi) {
            TMfPath target = ToTarget(path);
            if (FInPath)
                FPath.Append(target);
            else
                StrokeTarget(target);
        }
        break;
    }
    case 9:
    case 10:
    case 11:
    case 12: {
        const double x = s32(), y = s32();
        static const TPageValue kinds[] = {WindowExt, WindowOrg, ViewportExt, ViewportOrg};
        SetPage(kinds[type - 9], x, y, false);
        break;
    }
    case 31:
    case 32: {
        const double xNum = s32(), xDen = s32(), yNum = s32(), yDen = s32();
        if (xDen == 0 || yDen == 0)
            break;
        if (type == 32) {
            FDC->WinExtX = FDC->WinExtX * xNum / xDen;
            FDC->WinExtY = FDC->WinExtY * yNum / yDen;
        } else {
            FDC->VpExtX = FDC->VpExtX * xNum / xDen;
            FDC->VpExtY = FDC->VpExtY * yNum / yDen;
        }
        FTransformValid = false;
        break;
    }
    case 15: {
        const double x = s32(), y = s32();
        const TColor c = ReadColorRef(r);
        if (FSkipGdi || FInPath)
            break;
        const TMfPath path = ToTarget(RectPath({x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}));
        TMfBrush b;
        b.Color = c;
        FDevice.FillPath(path, b, true, R2_COPYPEN);
        break;
    }
    case 17:
        FDC->MapMode = int(std::clamp<uint32_t>(r.U32LE(), 1, 8));
        FTransformValid = false;
        break;
    case 18: FDC->BkMode = int(r.U32LE()); break;
    case 19: FDC->PolyFillMode = int(r.U32LE()); break;
    case 20: FDC->Rop2 = int(std::clamp<uint32_t>(r.U32LE(), 1, 16)); break;
    case 22: FDC->TextAlign = int(r.U32LE()); break;
    case 24: FDC->TextColor = ReadColorRef(r); break;
    case 25: FDC->BkColor = ReadColorRef(r); break;
    case 27:
        FDC->CurX = s32();
        FDC->CurY = s32();
        if (FInPath && !FSkipGdi)
            FPath.MoveTo(ToTarget(FDC->CurX, FDC->CurY));
        break;
    case 54: {
        const double x = s32(), y = s32();
        if (FInPath) {
            if (!FSkipGdi) {
                if (FPath.Empty())
                    FPath.MoveTo(ToTarget(FDC->CurX, FDC->CurY));
                FPath.LineTo(ToTarget(x, y));
            }
        } else {
            PolyPolygon({{FDC->CurX, FDC->CurY}, {x, y}}, {2}, false);
        }
        FDC->CurX = x;
        FDC->CurY = y;
        break;
    }
    case 29:
    case 30: {
        const double l = s32(), t = s32(), rr = s32(), b = s32();
        ClipRect(l, t, rr, b, type == 30 ? TMfClipMode::And : TMfClipMode::Diff);
        break;
    }
    case 33: SaveDC(); break;
    case 34: RestoreDC(r.S32LE()); break;
    case 35: {
        const TMfXform x = ReadXform(r);
        FDC->World = x;
        FTransformValid = false;
        break;
    }
    case 36: {
        const TMfXform x = ReadXform(r);
        const uint32_t mode = r.U32LE();
        if (mode == 1)
            FDC->World = TMfXform();
        else if (mode == 2)
            FDC->World = Multiply(x, FDC->World);
        else if (mode == 3)
            FDC->World = Multiply(FDC->World, x);
        else if (mode == 4)
            FDC->World = x;
        FTransformValid = false;
        break;
    }
    case 37: Select(r.U32LE()); break;
    case 40: Delete(r.U32LE()); break;
    case 38: {
        const uint32_t ih = r.U32LE();
        TGdiObject o;
        o.Kind = TGdiObject::Pen;
        o.PenValue.Style = int(r.U32LE());
        o.PenValue.Width = s32();
        r.S32LE();
        o.PenValue.Color = ReadColorRef(r);
        o.PenValue.Geometric = o.PenValue.Width > 1;
        Store(ih, std::move(o));
        break;
    }
    case 95: {
        const uint32_t ih = r.U32LE();
        const uint32_t offBmi = r.U32LE(), cbBmi = r.U32LE(), offBits = r.U32LE(), cbBits = r.U32LE();
        (void)offBmi;
        (void)cbBmi;
        (void)offBits;
        (void)cbBits;
        TGdiObject o;
        o.Kind = TGdiObject::Pen;
        o.PenValue.Style = int(r.U32LE());
        o.PenValue.Width = double(r.U32LE());
        const uint32_t brushStyle = r.U32LE();
        o.PenValue.Color = ReadColorRef(r);
        r.U32LE(); // hatch
        const uint32_t entries = r.U32LE();
        if (entries <= 16 && entries <= r.Remaining() / 4)
            for (uint32_t i = 0; i < entries; ++i)
                o.PenValue.UserDashes.push_back(double(r.U32LE()));
        o.PenValue.Geometric = (o.PenValue.Style & 0x10000) != 0;
        if (brushStyle == 1)
            o.PenValue.Style = (o.PenValue.Style & ~0xF) | 5;
        Store(ih, std::move(o));
        break;
    }
    case 39: {
        const uint32_t ih = r.U32LE();
        TGdiObject o;
        o.Kind = TGdiObject::Brush;
        o.BrushValue.Style = int(r.U32LE());
        o.BrushValue.Color = ReadColorRef(r);
        o.BrushValue.Hatch = int(r.U32LE());
        if (o.BrushValue.Style == 3 || o.BrushValue.Style > 6)
            o.BrushValue.Style = 0;
        Store(ih, std::move(o));
        break;
    }
    case 93:
    case 94: {
        const uint32_t ih = r.U32LE();
        const uint32_t usage = r.U32LE(), offBmi = r.U32LE(), cbBmi = r.U32LE(), offBits = r.U32LE(), cbBits = r.U32LE();
        TGdiObject o;
        o.Kind = TGdiObject::Brush;
        o.BrushValue.Style = 0;
        o.BrushValue.Color = clGray;
        if (usage == 0 && offBmi <= n && cbBmi <= n - offBmi && offBits <= n && cbBits <= n - offBits) {
            try {
                auto pattern = std::make_shared<TBitmap>();
                DecodeDib(p + offBmi, cbBmi, p + offBits, cbBits, *pattern);
                if (uint64_t(pattern->Width()) * pattern->Height() <= (uint64_t(1) << 20)) {
                    if (type == 93 && pattern->PixelFormat() == pf1bit) {
                        // Monochrome brushes take the text and background colours.
                        pattern->SetPaletteEntry(0, PaletteEntry(GetRValue(FDC->TextColor), GetGValue(FDC->TextColor),
                                                                 GetBValue(FDC->TextColor)));
                        pattern->SetPaletteEntry(1, PaletteEntry(GetRValue(FDC->BkColor), GetGValue(FDC->BkColor),
                                                                 GetBValue(FDC->BkColor)));
                    }
                    pattern->SetPixelFormat(pf24bit);
                    o.BrushValue.Style = 3;
                    o.BrushValue.Pattern = std::move(pattern);
                }
            } catch (const EInvalidGraphic&) {
            } catch (const EBadRecord&) {
            }
        }
        Store(ih, std::move(o));
        break;
    }
    case 82: {
        const uint32_t ih = r.U32LE();
        TGdiObject o;
        o.Kind = TGdiObject::Font;
        TGdiFont& f = o.FontValue;
        f.Height = r.S32LE();
        f.Width = r.S32LE();
        f.Escapement = r.S32LE();
        r.S32LE();
        f.Weight = r.S32LE();
        f.Italic = r.U8() != 0;
        f.Underline = r.U8() != 0;
        f.StrikeOut = r.U8() != 0;
        f.Charset = r.U8();
        r.Skip(4);
        const size_t chars = std::min<size_t>(32, r.Remaining() / 2);
        std::string face;
        for (size_t i = 0; i < chars; ++i) {
            const uint16_t c = r.U16LE();
            if (c == 0)
                break;
            // Face names are matched by fontconfig; non-ASCII names are written as UTF-8.
            if (c < 0x80) {
                face.push_back(char(c));
            } else if (c < 0x800) {
                face.push_back(char(0xC0 | (c >> 6)));
                face.push_back(char(0x80 | (c & 0x3F)));
            } else {
                face.push_back(char(0xE0 | (c >> 12)));
                face.push_back(char(0x80 | ((c >> 6) & 0x3F)));
                face.push_back(char(0x80 | (c & 0x3F)));
            }
        }
        f.Face = face;
        Store(ih, std::move(o));
        break;
    }
    case 41: {
        const double cx = s32(), cy = s32();
        const double radius = r.U32LE();
        const double start = ReadFloat(r) * kPi / 180, sweep = ReadFloat(r) * kPi / 180;
        // Angles count counter-clockwise with y up: negate them for our y-down logical space.
        TMfPath path;
        path.MoveTo({FDC->CurX, FDC->CurY});
        AppendArc(path, cx, cy, radius, radius, -start, -std::clamp(sweep, -2 * kPi, 2 * kPi), false);
        FDC->CurX = path.Points.back().X;
        FDC->CurY = path.Points.back().Y;
        if (!Spend(path.Points.size()))
            throw EBadRecord("work");
        if (!FSkipGdi) {
            TMfPath target = ToTarget(path);
            if (FInPath)
                FPath.Append(target);
            else
                StrokeTarget(target);
        }
        break;
    }
    case 42:
    case 43: {
        const double l = s32(), t = s32(), rr = s32(), b = s32();
        if (type == 42)
            Ellipse(l, t, rr, b);
        else
            Rectangle(l, t, rr, b);
        break;
    }
    case 44: {
        const double l = s32(), t = s32(), rr = s32(), b = s32(), w = s32(), h = s32();
        RoundRect(l, t, rr, b, w, h);
        break;
    }
    case 45:
    case 46:
    case 47:
    case 55: {
        const double l = s32(), t = s32(), rr = s32(), b = s32(), xs = s32(), ys = s32(), xe = s32(), ye = s32();
        ArcShape(type == 45 ? 0 : type == 46 ? 1 : type == 47 ? 2 : 3, l, t, rr, b, xs, ys, xe, ye);
        break;
    }
    case 57: FDC->Clockwise = r.U32LE() == 2; break;
    case 58: FDC->MiterLimit = std::clamp<double>(r.U32LE(), 1, 100); break;
    case 59:
        FInPath = true;
        FPath.Clear();
        break;
    case 60: FInPath = false; break;
    case 61:
        if (!FPath.Empty())
            FPath.Close();
        break;
    case 68: EndPathUse(); break;
    case 62:
    case 63:
    case 64:
        if (!FInPath && !FPath.Empty() && !FSkipGdi) {
            TMfPath path = FPath;
            if (type != 64)
                FillTarget(path, FDC->Brush);
            if (type != 62)
                StrokeTarget(path);
        }
        EndPathUse();
        break;
    case 65:
    case 66: break; // flattening and widening change nothing we draw
    case 67: {
        const uint32_t mode = r.U32LE();
        if (!FSkipGdi && !FMeasuring && !FPath.Empty() && mode >= 1 && mode <= 5)
            FDevice.Clip(&FPath, TMfClipMode(mode));
        EndPathUse();
        break;
    }
    case 75: {
        const uint32_t size = r.U32LE();
        const uint32_t mode = r.U32LE();
        if (FMeasuring)
            break;
        if (mode < 1 || mode > 5)
            break;
        if (size < 32) {
            if (mode == 5)
                FDevice.Clip(nullptr, TMfClipMode::Copy);
            break;
        }
        TMfPath path;
        r.Skip(8);
        const uint32_t count = r.U32LE();
        r.Skip(4 + 16);
        if (count > r.Remaining() / 16 || count > (size - 32) / 16)
            throw EBadRecord("region");
        if (!Spend(count))
            throw EBadRecord("work");
        for (uint32_t i = 0; i < count; ++i) {
            const double l = s32(), t = s32(), rr = s32(), b = s32();
            // Region rectangles are in pixels of the reference device.
            path.Append(RectPath(FRefToTarget.Map({l, t}), FRefToTarget.Map({rr, t}), FRefToTarget.Map({rr, b}),
                                 FRefToTarget.Map({l, b})));
        }
        FDevice.Clip(&path, TMfClipMode(mode));
        break;
    }
    case 26: {
        const double x = s32(), y = s32();
        OffsetClip(x, y);
        break;
    }
    case 71:
    case 74: {
        r.Skip(16);
        const uint32_t size = r.U32LE();
        TGdiBrush brush = FDC->Brush;
        if (type == 71) {
            const TGdiObject* o = Object(r.U32LE());
            if (!o || o->Kind != TGdiObject::Brush)
                break;
            brush = o->BrushValue;
        }
        if (size < 32 || FSkipGdi || FInPath)
            break;
        r.Skip(8);
        const uint32_t count = r.U32LE();
        r.Skip(4 + 16);
        if (count > r.Remaining() / 16)
            throw EBadRecord("region");
        if (!Spend(count))
            throw EBadRecord("work");
        TMfPath path;
        for (uint32_t i = 0; i < count; ++i) {
            const double l = s32(), t = s32(), rr = s32(), b = s32();
            path.Append(RectPath(FRefToTarget.Map({l, t}), FRefToTarget.Map({rr, t}), FRefToTarget.Map({rr, b}),
                                 FRefToTarget.Map({l, b})));
        }
        FillTarget(path, brush);
        break;
    }
    case 70: EmfComment(p, n); break;
    case 83:
    case 84: {
        r.Skip(16);
        r.U32LE(); // graphics mode
        r.Skip(8); // scales
        const double x = s32(), y = s32();
        const uint32_t chars = r.U32LE();
        const uint32_t offString = r.U32LE();
        const uint32_t options = r.U32LE();
        double rect[4];
        for (double& v : rect)
            v = s32();
        const uint32_t offDx = r.U32LE();
        if (options & 0x10)
            break; // glyph indexes name no characters we can look up
        const size_t unit = type == 84 ? 2 : 1;
        if (chars > n || offString > n || size_t(chars) * unit > n - offString) {
            if (chars != 0)
                throw EBadRecord("text");
        }
        std::u16string text;
        if (type == 84) {
            for (uint32_t i = 0; i < chars; ++i)
                text.push_back(char16_t(p[offString + 2 * i] | (p[offString + 2 * i + 1] << 8)));
        } else if (chars) {
            text = DecodeAnsi(p + offString, chars, TextCharset());
        }
        std::vector<double> dx;
        const size_t step = (options & 0x2000) ? 8 : 4;
        if (offDx >= 8 && offDx <= n && chars <= (n - offDx) / step && type == 84) {
            for (uint32_t i = 0; i < chars; ++i)
                dx.push_back(double(int32_t(U32At(p + offDx + step * i))));
        }
        // Text from records with a rectangle and no characters paints the opaque rectangle only.
        if (text.empty() && (options & 0x2) && !FSkipGdi && !FInPath) {
            const TMfPath box = ToTarget(RectPath({rect[0], rect[1]}, {rect[2], rect[1]}, {rect[2], rect[3]}, {rect[0], rect[3]}));
            TMfBrush b;
            b.Color = FDC->BkColor;
            FDevice.FillPath(box, b, true, R2_COPYPEN);
            break;
        }
        Text(x, y, text, int(options), rect, dx);
        break;
    }
    case 108: {
        const double x = s32(), y = s32();
        const uint32_t chars = r.U32LE();
        const uint32_t options = r.U32LE();
        r.Skip(12);
        double rect[4] = {0, 0, 0, 0};
        if (!(options & 0x100))
            for (double& v : rect)
                v = s32();
        std::u16string text;
        if (options & 0x200) {
            if (chars > r.Remaining())
                throw EBadRecord("text");
            text = DecodeAnsi(r.Bytes(chars), chars, TextCharset());
        } else {
            if (chars > r.Remaining() / 2)
                throw EBadRecord("text");
            for (uint32_t i = 0; i < chars; ++i)
                text.push_back(char16_t(r.U16LE()));
        }
        if (options & 0x10)
            break;
        Text(x, y, text, int(options), (options & 0x100) ? nullptr : rect, {});
        break;
    }
    case 76:
    case 77: {
        r.Skip(16);
        const double dx = s32(), dy = s32(), dw = s32(), dh = s32();
        const uint32_t rop = r.U32LE();
        const double sx = s32(), sy = s32();
        r.Skip(24); // source transform
        r.U32LE();  // background colour
        const uint32_t usage = r.U32LE();
        const uint32_t offBmi = r.U32LE(), cbBmi = r.U32LE(), offBits = r.U32LE(), cbBits = r.U32LE();
        double sw = dw, sh = dh;
        if (type == 77) {
            sw = s32();
            sh = s32();
        }
        if (cbBmi == 0) {
            PatBlt(dx, dy, dw, dh, rop);
            break;
        }
        if (usage != 0)
            break;
        DrawDib(p, n, offBmi, cbBmi, offBits, cbBits, dx, dy, dw, dh, sx, sy, sw, sh, rop, true, 0);
        break;
    }
    case 81: {
        r.Skip(16);
        const double dx = s32(), dy = s32(), sx = s32(), sy = s32(), sw = s32(), sh = s32();
        const uint32_t offBmi = r.U32LE(), cbBmi = r.U32LE(), offBits = r.U32LE(), cbBits = r.U32LE();
        const uint32_t usage = r.U32LE();
        const uint32_t rop = r.U32LE();
        const double dw = s32(), dh = s32();
        if (usage != 0 || cbBmi == 0) {
            if (cbBmi == 0)
                PatBlt(dx, dy, dw, dh, rop);
            break;
        }
        // Source rows count from the bottom of a bottom-up DIB; DrawDib turns them round.
        DrawDib(p, n, offBmi, cbBmi, offBits, cbBits, dx, dy, dw, dh, sx, sy, sw, sh, rop, true, 3);
        break;
    }
    case 80: {
        r.Skip(16);
        const double dx = s32(), dy = s32(), sx = s32(), sy = s32(), sw = s32(), sh = s32();
        const uint32_t offBmi = r.U32LE(), cbBmi = r.U32LE(), offBits = r.U32LE(), cbBits = r.U32LE();
        const uint32_t usage = r.U32LE();
        if (usage != 0)
            break;
        DrawDib(p, n, offBmi, cbBmi, offBits, cbBits, dx, dy, sw, sh, sx, sy, sw, sh, 0x00CC0020, true, 3);
        break;
    }
    case 114:
    case 116: {
        r.Skip(16);
        const double dx = s32(), dy = s32(), dw = s32(), dh = s32();
        const uint32_t blend = r.U32LE();
        const double sx = s32(), sy = s32();
        r.Skip(24);
        r.U32LE();
        const uint32_t usage = r.U32LE();
        const uint32_t offBmi = r.U32LE(), cbBmi = r.U32LE(), offBits = r.U32LE(), cbBits = r.U32LE();
        const double sw = s32(), sh = s32();
        if (usage != 0 || cbBmi == 0)
            break;
        // ALPHABLEND: the blend function's constant alpha and, with AC_SRC_ALPHA, the premultiplied
        // alpha of the pixels; TRANSPARENTBLT: one colour left out.
        DrawDib(p, n, offBmi, cbBmi, offBits, cbBits, dx, dy, dw, dh, sx, sy, sw, sh, blend, true,
                type == 114 ? 1 : 2);
        break;
    }
    case 118: {
        // GRADIENTFILL: rectangles get a linear gradient between their two vertices; triangles the
        // mean colour of their corners.
        r.Skip(16);
        const uint32_t vertices = r.U32LE(), shapes = r.U32LE(), mode = r.U32LE();
        if (vertices > r.Remaining() / 16)
            throw EBadRecord("vertices");
        struct TVertex {
            double X, Y;
            int R, G, B;
        };
        std::vector<TVertex> v(vertices);
        for (TVertex& t : v) {
            t.X = s32();
            t.Y = s32();
            t.R = r.U16LE() >> 8;
            t.G = r.U16LE() >> 8;
            t.B = r.U16LE() >> 8;
            r.U16LE();
        }
        if (FSkipGdi || FInPath)
            break;
        const size_t each = mode == 2 ? 12 : 8;
        if (shapes > r.Remaining() / each)
            throw EBadRecord("gradient");
        if (!Spend(shapes))
            throw EBadRecord("work");
        for (uint32_t i = 0; i < shapes; ++i) {
            if (mode == 2) {
                const uint32_t a = r.U32LE(), b = r.U32LE(), c = r.U32LE();
                if (a >= vertices || b >= vertices || c >= vertices)
                    continue;
                TMfPath path;
                path.MoveTo(ToTarget(v[a].X, v[a].Y));
                path.LineTo(ToTarget(v[b].X, v[b].Y));
                path.LineTo(ToTarget(v[c].X, v[c].Y));
                path.Close();
                TMfBrush brush;
                brush.Color = RGB((v[a].R + v[b].R + v[c].R) / 3, (v[a].G + v[b].G + v[c].G) / 3,
                                  (v[a].B + v[b].B + v[c].B) / 3);
                FDevice.FillPath(path, brush, true, R2_COPYPEN);
            } else {
                const uint32_t a = r.U32LE(), b = r.U32LE();
                if (a >= vertices || b >= vertices)
                    continue;
                const TVertex& p0 = v[a];
                const TVertex& p1 = v[b];
                const TMfPath path = ToTarget(RectPath({p0.X, p0.Y}, {p1.X, p0.Y}, {p1.X, p1.Y}, {p0.X, p1.Y}));
                TMfBrush brush;
                brush.Kind = TMfBrushKind::LinearGradient;
                brush.Color = RGB(p0.R, p0.G, p0.B);
                brush.EndColor = RGB(p1.R, p1.G, p1.B);
                brush.GradientStart = ToTarget(p0.X, p0.Y);
                brush.GradientEnd = mode == 1 ? ToTarget(p0.X, p1.Y) : ToTarget(p1.X, p0.Y);
                FDevice.FillPath(path, brush, true, R2_COPYPEN);
            }
        }
        break;
    }
    default:
        // Palettes, colour spaces, ICM, escapes, mapper flags, stretch modes, brush origins and layout
        // change nothing that is drawn here; unknown records are passed by their size.
        break;
    }
}

void TMetafileRenderer::DrawDib(const uint8_t* record, size_t size, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits,
                                uint32_t cbBits, double dx, double dy, double dw, double dh, double sx, double sy,
                                double sw, double sh, uint32_t rop, bool, int mode)
{
    if (FSkipGdi || FInPath || FMeasuring)
        return;
    if (offBmi > size || cbBmi > size - offBmi || offBits > size || cbBits > size - offBits)
        throw EBadRecord("bitmap offsets");
    TBitmap bitmap;
    try {
        DecodeDib(record + offBmi, cbBmi, record + offBits, cbBits, bitmap);
    } catch (const EInvalidGraphic&) {
        return;
    }
    FPixels += uint64_t(bitmap.Width()) * uint64_t(bitmap.Height());
    if (FPixels > kMaxPixels || !Spend(uint64_t(bitmap.Width()) * bitmap.Height() / 16 + 1))
        throw EBadRecord("pixels");
    if (mode == 3) {
        // Source rectangles of DIB records count rows from the bottom of a bottom-up DIB.
        const bool topDown = cbBmi >= 12 && U32At(record + offBmi) >= 40 && int32_t(U32At(record + offBmi + 8)) < 0;
        if (!topDown)
            sy = bitmap.Height() - sy - sh;
        mode = 0;
    }
    int alphaMode = 0;
    uint8_t alpha = 255;
    uint32_t rop3 = rop;
    if (mode == 1) {
        alpha = uint8_t((rop >> 16) & 0xFF);
        alphaMode = ((rop >> 24) & 1) && bitmap.PixelFormat() == pf32bit ? 2 : 0;
        rop3 = 0x00CC0020;
    } else if (mode == 2) {
        // Leave the transparent colour out through a straight alpha channel.
        const TColor key = ColorRef(rop);
        bitmap.SetPixelFormat(pf32bit);
        for (int y = 0; y < bitmap.Height(); ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x) {
                uint8_t* px = row + 4 * x;
                px[3] = RGB(px[2], px[1], px[0]) == key ? 0 : 255;
            }
        }
        alphaMode = 1;
        rop3 = 0x00CC0020;
    }
    if (alphaMode == 0 && bitmap.PixelFormat() != pf24bit)
        bitmap.SetPixelFormat(pf24bit);
    DrawBitmap(bitmap, dx, dy, dw, dh, sx, sy, sw, sh, rop3, alpha, alphaMode);
}

void TMetafileRenderer::EmfComment(const uint8_t* p, size_t n)
{
    if (n < 16)
        return;
    const uint32_t dataSize = U32At(p + 8);
    if (dataSize > n - 12 || dataSize < 4)
        return;
    if (U32At(p + 12) != 0x2B464D45u)
        return;
    if (!FEmfPlusRecords || FMeasuring)
        return;
    if (!FEmfPlus)
        FEmfPlus = std::make_unique<TEmfPlusPlayer>(*this);
    FEmfPlus->Records(p + 16, dataSize - 4);
}
