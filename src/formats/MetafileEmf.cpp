// The EMF records: 32-bit fields in the order of the call (16-bit points in the records whose names end
// in 16), after the record's type and size.
#include "MetafileEmfPlus.h"
#include "MetafileRecords.h"
#include "MetafileRenderer.h"

#include <algorithm>

using namespace mfrecords;

namespace {

// The numbers are the record types stored in the file, so they cannot be renumbered. Two pieces of
// code also lean on their order: EmfPage indexes a table with 9 to 12, and EmfPoly and
// EmfPolyPolygon take a type of 85 or more to mean 16-bit points.
enum TEmfType : uint32_t {
    EMR_POLYBEZIER = 2,
    EMR_POLYGON = 3,
    EMR_POLYLINE = 4,
    EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6,
    EMR_POLYPOLYLINE = 7,
    EMR_POLYPOLYGON = 8,
    EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11,
    EMR_SETVIEWPORTORGEX = 12,
    EMR_EOF = 14,
    EMR_SETPIXELV = 15,
    EMR_SETMAPMODE = 17,
    EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19,
    EMR_SETROP2 = 20,
    EMR_SETTEXTALIGN = 22,
    EMR_SETTEXTCOLOR = 24,
    EMR_SETBKCOLOR = 25,
    EMR_OFFSETCLIPRGN = 26,
    EMR_MOVETOEX = 27,
    EMR_EXCLUDECLIPRECT = 29,
    EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31,
    EMR_SCALEWINDOWEXTEX = 32,
    EMR_SAVEDC = 33,
    EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35,
    EMR_MODIFYWORLDTRANSFORM = 36,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40,
    EMR_ANGLEARC = 41,
    EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43,
    EMR_ROUNDRECT = 44,
    EMR_ARC = 45,
    EMR_CHORD = 46,
    EMR_PIE = 47,
    EMR_LINETO = 54,
    EMR_ARCTO = 55,
    EMR_POLYDRAW = 56,
    EMR_SETARCDIRECTION = 57,
    EMR_SETMITERLIMIT = 58,
    EMR_BEGINPATH = 59,
    EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61,
    EMR_FILLPATH = 62,
    EMR_STROKEANDFILLPATH = 63,
    EMR_STROKEPATH = 64,
    EMR_FLATTENPATH = 65,
    EMR_WIDENPATH = 66,
    EMR_SELECTCLIPPATH = 67,
    EMR_ABORTPATH = 68,
    EMR_GDICOMMENT = 70,
    EMR_FILLRGN = 71,
    EMR_PAINTRGN = 74,
    EMR_EXTSELECTCLIPRGN = 75,
    EMR_BITBLT = 76,
    EMR_STRETCHBLT = 77,
    EMR_SETDIBITSTODEVICE = 80,
    EMR_STRETCHDIBITS = 81,
    EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83,
    EMR_EXTTEXTOUTW = 84,
    EMR_POLYBEZIER16 = 85,
    EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87,
    EMR_POLYBEZIERTO16 = 88,
    EMR_POLYLINETO16 = 89,
    EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91,
    EMR_POLYDRAW16 = 92,
    EMR_CREATEMONOBRUSH = 93,
    EMR_CREATEDIBPATTERNBRUSHPT = 94,
    EMR_EXTCREATEPEN = 95,
    EMR_SMALLTEXTOUT = 108,
    EMR_ALPHABLEND = 114,
    EMR_TRANSPARENTBLT = 116,
    EMR_GRADIENTFILL = 118,
};

// The full raster code of a plain copy; its third byte, 0xCC, is the ternary operation.
constexpr uint32_t kSrcCopy = 0x00CC0020;

// Coordinates become doubles at once, so later sums and products cannot overflow an int. Callers
// read into named variables one after another, because C++ leaves the order in which function
// arguments are evaluated open and the fields would get mixed up.
double S32(TReader& r) { return double(r.S32LE()); }

// The bounds, then the count and the points.
std::vector<TMfPoint> ReadBoundedPoints(TReader& r, bool small)
{
    r.Skip(16);
    const uint32_t count = r.U32LE();
    return ReadPoints(r, count, small);
}

// The bounds, the number of figures and of points, each figure's count, then the points.
std::vector<TMfPoint> ReadPolyCounts(TReader& r, bool small, std::vector<uint32_t>& counts)
{
    r.Skip(16);
    const uint32_t polys = r.U32LE();
    const uint32_t total = r.U32LE();
    // Each count takes 4 bytes, so this refuses a number of figures the record cannot hold before
    // memory is reserved for it.
    if (polys > r.Remaining() / 4)
        throw EBadRecord("polygons");
    counts.resize(polys);
    // Summed in 64 bits so that counts cannot wrap round to the right total: 0xFFFFFFFF + 2 would
    // be 1 in 32 bits. Once the sum matches, the counts divide the point list exactly.
    uint64_t sum = 0;
    for (uint32_t& c : counts) {
        c = r.U32LE();
        sum += c;
    }
    if (sum != total)
        throw EBadRecord("points");
    return ReadPoints(r, total, small);
}

} // namespace

// Plays the records in file order until the end record or until Spend refuses more work. What was
// painted before either stop remains. An EBadRecord raised by a handler is not caught here and
// leaves the loop.
void TMetafileRenderer::RunEmf()
{
    const std::vector<uint8_t>& data = FMetafile.Data();
    const uint32_t handles = FMetafile.Header().Handles;
    // The size comes from the header but is held between one slot and kMaxObjects, so a false
    // handle count cannot demand a huge table.
    FObjects.resize(std::min<size_t>(std::max<uint32_t>(handles, 1), kMaxObjects));
    bool first = true;
    for (const TMetafileRecord& r : FMetafile.Records()) {
        if (first) {
            first = false;
            continue; // the header
        }
        if (r.Type == EMR_EOF)
            break;
        if (!Spend(1))
            break;
        EmfRecord(r.Type, data.data() + r.Offset, r.Size);
    }
}

// Sends one record to its handler. The reader spans the whole record, type and size included,
// because the offsets stored in text, bitmap and brush records count from the record's first byte;
// the skip then moves to the first field.
void TMetafileRenderer::EmfRecord(uint32_t type, const uint8_t* p, size_t n)
{
    TReader r(p, n);
    r.Skip(8);
    switch (type) {
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16: EmfPoly(type, r); break;
    case EMR_POLYLINETO:
    case EMR_POLYLINETO16: EmfPolylineTo(type, r); break;
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON16: EmfPolyPolygon(type, r); break;
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16: EmfPolyDraw(type, r); break;
    case EMR_MOVETOEX:
    case EMR_LINETO: EmfPosition(type, r); break;
    case EMR_SETPIXELV:
    case EMR_ELLIPSE:
    case EMR_RECTANGLE:
    case EMR_ROUNDRECT:
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
    case EMR_ARCTO: EmfShapes(type, r); break;
    case EMR_ANGLEARC: EmfAngleArc(r); break;
    case EMR_SETMAPMODE:
    case EMR_SETBKMODE:
    case EMR_SETPOLYFILLMODE:
    case EMR_SETROP2:
    case EMR_SETTEXTALIGN:
    case EMR_SETTEXTCOLOR:
    case EMR_SETBKCOLOR:
    case EMR_SAVEDC:
    case EMR_RESTOREDC:
    case EMR_SETARCDIRECTION:
    case EMR_SETMITERLIMIT: EmfState(type, r); break;
    case EMR_SETWINDOWEXTEX:
    case EMR_SETWINDOWORGEX:
    case EMR_SETVIEWPORTEXTEX:
    case EMR_SETVIEWPORTORGEX:
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX:
    case EMR_SETWORLDTRANSFORM:
    case EMR_MODIFYWORLDTRANSFORM: EmfPage(type, r); break;
    case EMR_SELECTOBJECT: Select(r.U32LE()); break;
    case EMR_DELETEOBJECT: Delete(r.U32LE()); break;
    case EMR_CREATEPEN:
    case EMR_EXTCREATEPEN: EmfCreatePen(type, r); break;
    case EMR_CREATEBRUSHINDIRECT:
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: EmfCreateBrush(type, r); break;
    case EMR_EXTCREATEFONTINDIRECTW: EmfCreateFont(r); break;
    case EMR_BEGINPATH:
    case EMR_ENDPATH:
    case EMR_CLOSEFIGURE:
    case EMR_FILLPATH:
    case EMR_STROKEANDFILLPATH:
    case EMR_STROKEPATH:
    case EMR_FLATTENPATH:
    case EMR_WIDENPATH:
    case EMR_SELECTCLIPPATH:
    case EMR_ABORTPATH: EmfPaths(type, r); break;
    case EMR_OFFSETCLIPRGN:
    case EMR_EXCLUDECLIPRECT:
    case EMR_INTERSECTCLIPRECT:
    case EMR_EXTSELECTCLIPRGN: EmfClip(type, r); break;
    case EMR_FILLRGN:
    case EMR_PAINTRGN: EmfFillRegion(type, r); break;
    case EMR_GDICOMMENT: EmfComment(p, n); break;
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW: EmfExtTextOut(type, r); break;
    case EMR_SMALLTEXTOUT: EmfSmallTextOut(r); break;
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT: EmfBlt(type, r); break;
    case EMR_SETDIBITSTODEVICE:
    case EMR_STRETCHDIBITS: EmfDibRecord(type, r); break;
    case EMR_GRADIENTFILL: EmfGradientFill(r); break;
    default:
        // Palettes, colour spaces, ICM, escapes, mapper flags, stretch modes, brush origins and layout
        // change nothing that is drawn here; unknown records are passed by their size.
        break;
    }
}

// ---------------------------------------------------------------------------------------------------
// Lines and curves

void TMetafileRenderer::EmfPoly(uint32_t type, TReader& r)
{
    // Types 2 to 5 carry 32-bit points and 85 to 88 carry 16-bit ones, so a single comparison
    // tells them apart.
    const std::vector<TMfPoint> pts = ReadBoundedPoints(r, type >= EMR_POLYBEZIER16);
    switch (type) {
    case EMR_POLYBEZIER:
    case EMR_POLYBEZIER16: Bezier(pts, false); break;
    case EMR_POLYGON:
    case EMR_POLYGON16: Polyline(pts, true); break;
    case EMR_POLYLINE:
    // An open polyline is passed as a polygon list with one figure and the closing flag off.
    case EMR_POLYLINE16: PolyPolygon(pts, {uint32_t(pts.size())}, false); break;
    default: Bezier(pts, true); break; // the two POLYBEZIERTO
    }
}

void TMetafileRenderer::EmfPolylineTo(uint32_t type, TReader& r)
{
    std::vector<TMfPoint> pts = ReadBoundedPoints(r, type == EMR_POLYLINETO16);
    if (pts.empty())
        return;
    // When the path already has points, the lines simply go on from its last one. Otherwise the
    // current position has to be put in front as the starting point, which also covers a path that
    // has just been opened.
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
    // The position moves even when GDI output is skipped, so later records that start from it
    // still find the right place.
    FDC->CurX = pts.back().X;
    FDC->CurY = pts.back().Y;
}

void TMetafileRenderer::EmfPolyPolygon(uint32_t type, TReader& r)
{
    std::vector<uint32_t> counts;
    const std::vector<TMfPoint> pts = ReadPolyCounts(r, type >= EMR_POLYBEZIER16, counts);
    PolyPolygon(pts, counts, type == EMR_POLYPOLYGON || type == EMR_POLYPOLYGON16);
}

void TMetafileRenderer::EmfPolyDraw(uint32_t type, TReader& r)
{
    // The points, then the kind of each.
    const std::vector<TMfPoint> pts = ReadBoundedPoints(r, type == EMR_POLYDRAW16);
    // One kind byte follows for each point, so there must be at least as many bytes left as
    // points.
    if (pts.size() > r.Remaining())
        throw EBadRecord("types");
    const uint8_t* kinds = r.Bytes(pts.size());
    TMfPath path;
    // The figure opens at the current position, so the first point may be a line or curve without
    // a move before it.
    path.MoveTo({FDC->CurX, FDC->CurY});
    for (size_t i = 0; i < pts.size(); ++i) {
        // Bit 1 closes the figure and the other two bits give the kind: 6 moves, 4 is a curve, and
        // the rest are drawn as lines. Kinds 6, 2, 3 thus give a move, a line, and a line followed
        // by a close.
        const int k = kinds[i] & 6;
        if (k == 6) {
            path.MoveTo(pts[i]);
        } else if (k == 4 && i + 2 < pts.size()) {
            // A curve uses three points, and stepping the index by two makes the close test below
            // look at the last of them: kinds 4, 4, 5 give one curve and then a close. With fewer
            // than three points left, the point becomes a line.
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
    OpenFigure(path, path.Points.size());
}

// Handles both the move and the line to a point. Inside a path the result is added to FPath in
// target coordinates; outside it, a line is drawn at once as a figure of two points. Either way
// the current position ends at the given point in logical units.
void TMetafileRenderer::EmfPosition(uint32_t type, TReader& r)
{
    const double x = S32(r), y = S32(r);
    if (type == EMR_MOVETOEX) {
        FDC->CurX = x;
        FDC->CurY = y;
        if (FInPath && !FSkipGdi)
            FPath.MoveTo(ToTarget(FDC->CurX, FDC->CurY));
        return;
    }
    if (FInPath) {
        if (!FSkipGdi) {
            // A path that is still empty has no starting point, so the current position is entered
            // first.
            if (FPath.Empty())
                FPath.MoveTo(ToTarget(FDC->CurX, FDC->CurY));
            FPath.LineTo(ToTarget(x, y));
        }
    } else {
        PolyPolygon({{FDC->CurX, FDC->CurY}, {x, y}}, {2}, false);
    }
    FDC->CurX = x;
    FDC->CurY = y;
}

void TMetafileRenderer::EmfShapes(uint32_t type, TReader& r)
{
    switch (type) {
    case EMR_SETPIXELV: {
        const double x = S32(r), y = S32(r);
        // The coordinates are read before the call, which leaves a single read among its arguments
        // and so keeps the field order.
        SetPixel(x, y, ReadColorRef(r));
        break;
    }
    case EMR_ELLIPSE:
    case EMR_RECTANGLE: {
        const double l = S32(r), t = S32(r), rr = S32(r), b = S32(r);
        if (type == EMR_ELLIPSE)
            Ellipse(l, t, rr, b);
        else
            Rectangle(l, t, rr, b);
        break;
    }
    case EMR_ROUNDRECT: {
        const double l = S32(r), t = S32(r), rr = S32(r), b = S32(r), w = S32(r), h = S32(r);
        RoundRect(l, t, rr, b, w, h);
        break;
    }
    default: {
        // The four arc records share one layout: the box of the ellipse, then the two points that
        // set the start and the end.
        const double l = S32(r), t = S32(r), rr = S32(r), b = S32(r), xs = S32(r), ys = S32(r), xe = S32(r),
                     ye = S32(r);
        // ArcShape takes 0 for an arc, 1 for a chord, 2 for a pie and 3 for the arc that continues
        // from the current position.
        const int kind = type == EMR_ARC ? 0 : type == EMR_CHORD ? 1 : type == EMR_PIE ? 2 : 3;
        ArcShape(kind, l, t, rr, b, xs, ys, xe, ye);
        break;
    }
    }
}

void TMetafileRenderer::EmfAngleArc(TReader& r)
{
    const double cx = S32(r), cy = S32(r);
    const double radius = r.U32LE();
    const double start = ReadFloat(r) * kPi / 180, sweep = ReadFloat(r) * kPi / 180;
    // Angles count counter-clockwise with y up: negate them for our y-down logical space.
    TMfPath path;
    path.MoveTo({FDC->CurX, FDC->CurY});
    // The sweep is held to one full turn either way, so 450 degrees are drawn as 360 and a huge
    // value cannot ask for endless turns.
    AppendArc(path, cx, cy, radius, radius, -start, -std::clamp(sweep, -2 * kPi, 2 * kPi), false);
    // The MoveTo above guarantees at least one point, so back() is valid. The arc's end becomes
    // the new current position.
    FDC->CurX = path.Points.back().X;
    FDC->CurY = path.Points.back().Y;
    OpenFigure(path, path.Points.size());
}

// ---------------------------------------------------------------------------------------------------
// The device context

void TMetafileRenderer::EmfState(uint32_t type, TReader& r)
{
    switch (type) {
    // Out-of-range values are pulled to the nearest mode rather than refused: 0 becomes 1, and 20
    // becomes 8.
    case EMR_SETMAPMODE: SetMapMode(int(std::clamp<uint32_t>(r.U32LE(), 1, 8))); break;
    case EMR_SETBKMODE: FDC->BkMode = int(r.U32LE()); break;
    case EMR_SETPOLYFILLMODE: FDC->PolyFillMode = int(r.U32LE()); break;
    // The limits are those of TMfRop2, from R2_BLACK (1) to R2_WHITE (16), so the device gets a
    // code that exists.
    case EMR_SETROP2: FDC->Rop2 = int(std::clamp<uint32_t>(r.U32LE(), 1, 16)); break;
    case EMR_SETTEXTALIGN: FDC->TextAlign = int(r.U32LE()); break;
    case EMR_SETTEXTCOLOR: FDC->TextColor = ReadColorRef(r); break;
    case EMR_SETBKCOLOR: FDC->BkColor = ReadColorRef(r); break;
    case EMR_SAVEDC: SaveDC(); break;
    case EMR_RESTOREDC: RestoreDC(r.S32LE()); break;
    case EMR_SETARCDIRECTION: FDC->Clockwise = r.U32LE() == 2; break;
    case EMR_SETMITERLIMIT: FDC->MiterLimit = std::clamp<double>(r.U32LE(), 1, 100); break;
    default: break;
    }
}

void TMetafileRenderer::EmfPage(uint32_t type, TReader& r)
{
    switch (type) {
    case EMR_SETWINDOWEXTEX:
    case EMR_SETWINDOWORGEX:
    case EMR_SETVIEWPORTEXTEX:
    case EMR_SETVIEWPORTORGEX: {
        const double x = S32(r), y = S32(r);
        // Indexed by type minus 9, so the entries must stay in the order of the four record
        // numbers: type 11 gives index 2, the viewport extent.
        static const TPageValue kinds[] = {WindowExt, WindowOrg, ViewportExt, ViewportOrg};
        SetPage(kinds[type - EMR_SETWINDOWEXTEX], x, y, false);
        break;
    }
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
        const double xNum = S32(r), xDen = S32(r), yNum = S32(r), yDen = S32(r);
        ScaleExtent(type == EMR_SCALEWINDOWEXTEX, xNum, xDen, yNum, yDen);
        break;
    }
    case EMR_SETWORLDTRANSFORM:
        FDC->World = ReadXform(r);
        // The world transform is written directly here, so the flag has to be cleared by hand;
        // otherwise points could still be mapped with the earlier transform.
        FTransformValid = false;
        break;
    default: {
        const TMfXform x = ReadXform(r);
        const uint32_t mode = r.U32LE();
        // Mode 1 resets to the identity, 2 and 3 multiply from opposite sides, and 4 replaces. The
        // order of the operands matters because matrix products do not commute. Other modes leave
        // the transform as it was.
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
    }
}

// ---------------------------------------------------------------------------------------------------
// Objects: each names its slot of the table.

void TMetafileRenderer::EmfCreatePen(uint32_t type, TReader& r)
{
    const uint32_t ih = r.U32LE();
    if (type == EMR_CREATEPEN) {
        const int style = int(r.U32LE());
        const double width = S32(r);
        // The width is stored as a point; its second coordinate is read just to reach the colour.
        r.S32LE();
        Store(ih, PenObject(style, width, ReadColorRef(r)));
        return;
    }
    r.Skip(16); // the pattern DIB of a pen is not used
    TGdiObject o;
    o.Kind = TGdiObject::Pen;
    o.PenValue.Style = int(r.U32LE());
    o.PenValue.Width = double(r.U32LE());
    const uint32_t brushStyle = r.U32LE();
    o.PenValue.Color = ReadColorRef(r);
    r.U32LE(); // hatch
    const uint32_t entries = r.U32LE();
    // A list with over 16 entries, or with more than the record holds, is ignored as a whole; the
    // pen is then stored without dashes of its own.
    if (entries <= 16 && entries <= r.Remaining() / 4)
        for (uint32_t i = 0; i < entries; ++i)
            o.PenValue.UserDashes.push_back(double(r.U32LE()));
    // This bit is PS_GEOMETRIC, which marks a pen whose width is in logical units.
    o.PenValue.Geometric = (o.PenValue.Style & 0x10000) != 0;
    // A pen with a null brush paints nothing, so the style in the low four bits is replaced by 5,
    // PS_NULL, with the other bits kept: 0x10200 becomes 0x10205.
    if (brushStyle == 1)
        o.PenValue.Style = (o.PenValue.Style & ~0xF) | 5;
    Store(ih, std::move(o));
}

void TMetafileRenderer::EmfCreateBrush(uint32_t type, TReader& r)
{
    const uint32_t ih = r.U32LE();
    if (type == EMR_CREATEBRUSHINDIRECT) {
        const int style = int(r.U32LE());
        const TColor color = ReadColorRef(r);
        Store(ih, BrushObject(style, color, int(r.U32LE())));
        return;
    }
    const uint32_t usage = r.U32LE(), offBmi = r.U32LE(), cbBmi = r.U32LE(), offBits = r.U32LE(), cbBits = r.U32LE();
    const uint8_t* p = r.Data();
    const size_t n = r.Size();
    TGdiObject o;
    o.Kind = TGdiObject::Brush;
    // The brush starts as solid grey and turns into a pattern only if the bitmap can be used. A
    // tile that is damaged, too large or of another colour usage therefore still leaves a valid
    // brush in the slot.
    o.BrushValue.Style = 0;
    o.BrushValue.Color = clGray;
    // Each length is compared with the room after its offset, not added to it: 0xFFFFFFF0 + 0x20
    // would wrap to 0x10 in 32 bits and pass.
    if (usage == 0 && offBmi <= n && cbBmi <= n - offBmi && offBits <= n && cbBits <= n - offBits) {
        try {
            auto pattern = std::make_shared<TBitmap>();
            DecodeDib(p + offBmi, cbBmi, p + offBits, cbBits, *pattern);
            // Tiles above 1 << 20 pixels, such as anything larger than 1024 by 1024, are not used
            // as patterns.
            if (uint64_t(pattern->Width()) * pattern->Height() <= (uint64_t(1) << 20)) {
                // The colours are those in force when the brush is created; a later change of text
                // or background colour does not reach it.
                if (type == EMR_CREATEMONOBRUSH && pattern->PixelFormat() == pf1bit) {
                    // Monochrome brushes take the text and background colours.
                    pattern->SetPaletteEntry(0, PaletteEntry(GetRValue(FDC->TextColor), GetGValue(FDC->TextColor),
                                                             GetBValue(FDC->TextColor)));
                    pattern->SetPaletteEntry(1, PaletteEntry(GetRValue(FDC->BkColor), GetGValue(FDC->BkColor),
                                                             GetBValue(FDC->BkColor)));
                }
                // This has to follow the palette change, since the conversion turns palette
                // indexes into final colours.
                pattern->SetPixelFormat(pf24bit);
                o.BrushValue.Style = 3;
                o.BrushValue.Pattern = std::move(pattern);
            }
        } catch (const EInvalidGraphic&) {
        } catch (const EBadRecord&) {
        }
    }
    Store(ih, std::move(o));
}

void TMetafileRenderer::EmfCreateFont(TReader& r)
{
    const uint32_t ih = r.U32LE();
    TGdiObject o;
    o.Kind = TGdiObject::Font;
    TGdiFont& f = o.FontValue;
    f.Height = r.S32LE();
    f.Width = r.S32LE();
    f.Escapement = r.S32LE();
    // The orientation field is read and dropped; the text angle comes from the escapement before
    // it.
    r.S32LE();
    f.Weight = r.S32LE();
    f.Italic = r.U8() != 0;
    f.Underline = r.U8() != 0;
    f.StrikeOut = r.U8() != 0;
    f.Charset = r.U8();
    // Passes over the four bytes for precision, quality and pitch to reach the face name.
    r.Skip(4);
    // The name field has 32 characters. A shorter record gives what it has, and a zero character
    // ends the name early.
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
            // The character 0x00E9, for example, becomes the two bytes 0xC3 and 0xA9.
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
}

// ---------------------------------------------------------------------------------------------------
// Paths, clipping and regions

void TMetafileRenderer::EmfPaths(uint32_t type, TReader& r)
{
    switch (type) {
    case EMR_BEGINPATH:
        FInPath = true;
        FPath.Clear();
        break;
    // Ending the path keeps its points. The fill and stroke records below need both a closed
    // bracket (FInPath false) and a path that is not empty, so the order is begin, figures, end,
    // then use.
    case EMR_ENDPATH: FInPath = false; break;
    case EMR_CLOSEFIGURE:
        if (!FPath.Empty())
            FPath.Close();
        break;
    case EMR_ABORTPATH: EndPathUse(); break;
    case EMR_FILLPATH:
    case EMR_STROKEANDFILLPATH:
    case EMR_STROKEPATH:
        if (!FInPath && !FPath.Empty() && !FSkipGdi) {
            TMfPath path = FPath;
            // The fill comes before the stroke, so the outline lies on top of the interior.
            if (type != EMR_STROKEPATH)
                FillTarget(path, FDC->Brush);
            if (type != EMR_FILLPATH)
                StrokeTarget(path);
        }
        // Reached whether or not anything was painted: a fill or stroke uses up the path, and the
        // same one is not drawn twice.
        EndPathUse();
        break;
    case EMR_SELECTCLIPPATH: {
        const uint32_t mode = r.U32LE();
        // The modes 1 to 5 are the values of TMfClipMode, so the range test is what makes the cast
        // below valid. A measuring run leaves the device's clip alone.
        if (!FSkipGdi && !FMeasuring && !FPath.Empty() && mode >= 1 && mode <= 5)
            FDevice.Clip(&FPath, TMfClipMode(mode));
        EndPathUse();
        break;
    }
    default: break; // flattening and widening change nothing we draw
    }
}

void TMetafileRenderer::EmfClip(uint32_t type, TReader& r)
{
    if (type == EMR_OFFSETCLIPRGN) {
        const double x = S32(r), y = S32(r);
        OffsetClip(x, y);
        return;
    }
    if (type != EMR_EXTSELECTCLIPRGN) {
        const double l = S32(r), t = S32(r), rr = S32(r), b = S32(r);
        ClipRect(l, t, rr, b, type == EMR_INTERSECTCLIPRECT ? TMfClipMode::And : TMfClipMode::Diff);
        return;
    }
    const uint32_t size = r.U32LE();
    const uint32_t mode = r.U32LE();
    if (FMeasuring || mode < 1 || mode > 5)
        return;
    // Below 32 bytes there is not even a region header. With mode 5, copy, that means removing the
    // clip; the other modes have nothing to combine with and are ignored.
    if (size < 32) {
        if (mode == 5)
            FDevice.Clip(nullptr, TMfClipMode::Copy);
        return;
    }
    // After the 32-byte header each rectangle takes 16 bytes, so a size of 64 allows at most two.
    const TMfPath path = EmfRegionPath(r, (size - 32) / 16);
    FDevice.Clip(&path, TMfClipMode(mode));
}

void TMetafileRenderer::EmfFillRegion(uint32_t type, TReader& r)
{
    // FILLRGN fills with a brush of the table, PAINTRGN with the current one.
    r.Skip(16);
    const uint32_t size = r.U32LE();
    TGdiBrush brush = FDC->Brush;
    if (type == EMR_FILLRGN) {
        // The brush index sits between the size and the region data, so it must be read here for
        // the region to start in the right place. A slot that is vacant or holds another kind of
        // object means nothing is filled.
        const TGdiObject* o = Object(r.U32LE());
        if (!o || o->Kind != TGdiObject::Brush)
            return;
        brush = o->BrushValue;
    }
    if (size < 32 || FSkipGdi || FInPath)
        return;
    // No limit is derived from the size field here; the rectangle count is still held to the bytes
    // left in the record.
    FillTarget(EmfRegionPath(r, UINT32_MAX), brush);
}

TMfPath TMetafileRenderer::EmfRegionPath(TReader& r, uint32_t maxRects)
{
    // The region header is 32 bytes: size and type (8), the count (4), then the data size and the
    // bounds (4 + 16). Just the count is used.
    r.Skip(8);
    const uint32_t count = r.U32LE();
    r.Skip(4 + 16);
    // Dividing the remaining bytes avoids the overflow that multiplying the count by 16 could
    // cause.
    if (count > r.Remaining() / 16 || count > maxRects)
        throw EBadRecord("region");
    if (!Spend(count))
        throw EBadRecord("work");
    TMfPath path;
    for (uint32_t i = 0; i < count; ++i) {
        const double l = S32(r), t = S32(r), rr = S32(r), b = S32(r);
        // Region rectangles are in pixels of the reference device.
        path.Append(RectPath(FRefToTarget.Map({l, t}), FRefToTarget.Map({rr, t}), FRefToTarget.Map({rr, b}),
                             FRefToTarget.Map({l, b})));
    }
    return path;
}

// ---------------------------------------------------------------------------------------------------
// Text

void TMetafileRenderer::EmfExtTextOut(uint32_t type, TReader& r)
{
    // The string and the advances are found by offsets from the record's start, so the whole
    // record is kept at hand beside the reader.
    const uint8_t* p = r.Data();
    const size_t n = r.Size();
    r.Skip(16);
    r.U32LE(); // graphics mode
    r.Skip(8); // scales
    const double x = S32(r), y = S32(r);
    const uint32_t chars = r.U32LE();
    const uint32_t offString = r.U32LE();
    const uint32_t options = r.U32LE();
    double rect[4];
    for (double& v : rect)
        v = S32(r);
    const uint32_t offDx = r.U32LE();
    if (options & 0x10)
        return; // glyph indexes name no characters we can look up
    const bool wide = type == EMR_EXTTEXTOUTW;
    const size_t unit = wide ? 2 : 1;
    // The first two tests must come first: they keep the subtraction from wrapping. With no
    // characters the offset does not matter, and the record may still paint its rectangle.
    if (chars > n || offString > n || size_t(chars) * unit > n - offString) {
        if (chars != 0)
            throw EBadRecord("text");
    }
    std::u16string text;
    if (wide) {
        for (uint32_t i = 0; i < chars; ++i)
            text.push_back(char16_t(p[offString + 2 * i] | (p[offString + 2 * i + 1] << 8)));
    } else if (chars) {
        text = DecodeAnsi(p + offString, chars, TextCharset());
    }
    std::vector<double> dx;
    // With flag 0x2000 each character has a pair of advances, so entries are 8 bytes apart; the
    // loop takes the first of each pair and leaves the vertical one.
    const size_t step = (options & 0x2000) ? 8 : 4;
    // If the array is absent or does not fit, dx stays empty and the text is placed by the font's
    // own advances instead of the record being refused.
    if (offDx >= 8 && offDx <= n && chars <= (n - offDx) / step && wide) {
        for (uint32_t i = 0; i < chars; ++i)
            dx.push_back(double(int32_t(U32At(p + offDx + step * i))));
    }
    // Text from records with a rectangle and no characters paints the opaque rectangle only.
    if (text.empty() && (options & 0x2)) {
        FillTextBox(rect);
        return;
    }
    Text(x, y, text, int(options), rect, dx);
}

void TMetafileRenderer::EmfSmallTextOut(TReader& r)
{
    const double x = S32(r), y = S32(r);
    const uint32_t chars = r.U32LE();
    const uint32_t options = r.U32LE();
    // Twelve bytes hold the graphics mode and the two scales, which are not used.
    r.Skip(12);
    double rect[4] = {0, 0, 0, 0};
    // Flag 0x100 says that the record has no rectangle. The field is then missing altogether, so
    // reading it would eat into the text; Text is told so by a null pointer below.
    if (!(options & 0x100))
        for (double& v : rect)
            v = S32(r);
    std::u16string text;
    // Flag 0x200 marks one byte per character, decoded with the current font's charset; without it
    // each takes two bytes. Both branches compare the count with the bytes left before reading.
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
        return;
    Text(x, y, text, int(options), (options & 0x100) ? nullptr : rect, {});
}

// ---------------------------------------------------------------------------------------------------
// Bitmaps and gradients

TMetafileRenderer::TDibPlace TMetafileRenderer::ReadDibPlace(TReader& r)
{
    // Offsets count from the start of the record. They are taken as they come; DrawDib checks them
    // against the record's size before using them.
    TDibPlace dib;
    dib.OffBmi = r.U32LE();
    dib.CbBmi = r.U32LE();
    dib.OffBits = r.U32LE();
    dib.CbBits = r.U32LE();
    return dib;
}

void TMetafileRenderer::EmfBlt(uint32_t type, TReader& r)
{
    r.Skip(16);
    TBlt blt;
    blt.Dx = S32(r);
    blt.Dy = S32(r);
    blt.Dw = S32(r);
    blt.Dh = S32(r);
    const uint32_t rop = r.U32LE(); // the blend function of ALPHABLEND, the colour left out of TRANSPARENTBLT
    blt.Sx = S32(r);
    blt.Sy = S32(r);
    r.Skip(24); // source transform
    r.U32LE();  // background colour
    const uint32_t usage = r.U32LE();
    const TDibPlace dib = ReadDibPlace(r);
    // A plain BITBLT has no source size, so the source is as large as the destination. The other
    // three types carry one, stored after the bitmap's place.
    blt.Sw = blt.Dw;
    blt.Sh = blt.Dh;
    if (type != EMR_BITBLT) {
        blt.Sw = S32(r);
        blt.Sh = S32(r);
    }
    if (type == EMR_BITBLT || type == EMR_STRETCHBLT) {
        // A record without a bitmap header has no source, so its raster operation works with the
        // brush and the destination alone.
        if (dib.CbBmi == 0)
            PatBlt(blt.Dx, blt.Dy, blt.Dw, blt.Dh, rop);
        else if (usage == 0)
            DrawDib(r.Data(), r.Size(), dib, blt, rop, 0);
        return;
    }
    if (usage != 0 || dib.CbBmi == 0)
        return;
    // ALPHABLEND: the blend function's constant alpha and, with AC_SRC_ALPHA, the premultiplied
    // alpha of the pixels; TRANSPARENTBLT: one colour left out.
    DrawDib(r.Data(), r.Size(), dib, blt, rop, type == EMR_ALPHABLEND ? 1 : 2);
}

void TMetafileRenderer::EmfDibRecord(uint32_t type, TReader& r)
{
    r.Skip(16);
    TBlt blt;
    blt.Dx = S32(r);
    blt.Dy = S32(r);
    blt.Sx = S32(r);
    blt.Sy = S32(r);
    blt.Sw = S32(r);
    blt.Sh = S32(r);
    const TDibPlace dib = ReadDibPlace(r);
    const uint32_t usage = r.U32LE();
    if (type == EMR_SETDIBITSTODEVICE) {
        if (usage != 0)
            return;
        // SETDIBITSTODEVICE has no destination size or raster code: the pixels are copied one to
        // one in logical units.
        blt.Dw = blt.Sw;
        blt.Dh = blt.Sh;
        DrawDib(r.Data(), r.Size(), dib, blt, kSrcCopy, 3);
        return;
    }
    const uint32_t rop = r.U32LE();
    blt.Dw = S32(r);
    blt.Dh = S32(r);
    if (usage != 0 || dib.CbBmi == 0) {
        // The two reasons to stop differ: without a bitmap the brush is painted, while a bitmap
        // with another colour usage draws nothing.
        if (dib.CbBmi == 0)
            PatBlt(blt.Dx, blt.Dy, blt.Dw, blt.Dh, rop);
        return;
    }
    // Source rows count from the bottom of a bottom-up DIB; DrawDib turns them round.
    DrawDib(r.Data(), r.Size(), dib, blt, rop, 3);
}

// Decodes the bitmap of a record and draws it. Mode 0 is a plain blit, 1 an alpha blend, 2 a copy
// with one colour left out, and 3 a DIB record whose source row may need turning; mode 3 goes on
// as 0. The meaning of rop follows the mode: a raster code, a blend function or a colour.
void TMetafileRenderer::DrawDib(const uint8_t* record, size_t size, const TDibPlace& dib, TBlt blt, uint32_t rop,
                                int mode)
{
    if (FSkipGdi || FInPath || FMeasuring)
        return;
    // Offsets outside the record raise, whereas a bitmap that lies inside but cannot be decoded is
    // passed over below and the playing goes on.
    if (dib.OffBmi > size || dib.CbBmi > size - dib.OffBmi || dib.OffBits > size || dib.CbBits > size - dib.OffBits)
        throw EBadRecord("bitmap offsets");
    TBitmap bitmap;
    try {
        DecodeDib(record + dib.OffBmi, dib.CbBmi, record + dib.OffBits, dib.CbBits, bitmap);
    } catch (const EInvalidGraphic&) {
        return;
    }
    // The pixel count adds up over the records, so many middling bitmaps reach the limit just as
    // one large one does. An 800 by 600 image also costs 480000 / 16 + 1 = 30001 units of work.
    FPixels += uint64_t(bitmap.Width()) * uint64_t(bitmap.Height());
    if (FPixels > kMaxPixels || !Spend(uint64_t(bitmap.Width()) * bitmap.Height() / 16 + 1))
        throw EBadRecord("pixels");
    if (mode == 3) {
        // Source rectangles of DIB records count rows from the bottom of a bottom-up DIB.
        const uint8_t* bmi = record + dib.OffBmi;
        const bool topDown = dib.CbBmi >= 12 && U32At(bmi) >= 40 && int32_t(U32At(bmi + 8)) < 0;
        // In a bitmap 100 rows high, 30 rows starting at row 10 from the bottom begin at row 100 -
        // 10 - 30 = 60 from the top. A negative height in the header marks a top-down bitmap,
        // which needs no change.
        if (!topDown)
            blt.Sy = bitmap.Height() - blt.Sy - blt.Sh;
        mode = 0;
    }
    int alphaMode = 0;
    uint8_t alpha = 255;
    uint32_t rop3 = rop;
    if (mode == 1) {
        // The third byte of the blend function is the constant alpha, and the lowest bit of the
        // fourth announces alpha in the pixels. 0x01800000 gives alpha 128 and, for a 32-bit
        // bitmap, premultiplied pixels.
        alpha = uint8_t((rop >> 16) & 0xFF);
        alphaMode = ((rop >> 24) & 1) && bitmap.PixelFormat() == pf32bit ? 2 : 0;
        rop3 = kSrcCopy;
    } else if (mode == 2) {
        // Leave the transparent colour out through a straight alpha channel.
        const TColor key = ColorRef(rop);
        // The conversion comes first because the loop writes a fourth byte to each pixel, which
        // narrower formats do not have.
        bitmap.SetPixelFormat(pf32bit);
        for (int y = 0; y < bitmap.Height(); ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x) {
                uint8_t* px = row + 4 * x;
                px[3] = RGB(px[2], px[1], px[0]) == key ? 0 : 255;
            }
        }
        alphaMode = 1;
        rop3 = kSrcCopy;
    }
    // When alpha is not used, the image is brought to 24 bits, one of the two formats DrawImage
    // accepts.
    if (alphaMode == 0 && bitmap.PixelFormat() != pf24bit)
        bitmap.SetPixelFormat(pf24bit);
    DrawBitmap(bitmap, blt, rop3, alpha, alphaMode);
}

void TMetafileRenderer::EmfGradientFill(TReader& r)
{
    // Rectangles get a linear gradient between their two vertices; triangles the mean colour of their
    // corners.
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
        t.X = S32(r);
        t.Y = S32(r);
        // Colour channels are 16 bits wide with the useful value in the high byte: 0xFF00 becomes
        // 255. The fourth channel, alpha, is read and dropped.
        t.R = r.U16LE() >> 8;
        t.G = r.U16LE() >> 8;
        t.B = r.U16LE() >> 8;
        r.U16LE();
    }
    if (FSkipGdi || FInPath)
        return;
    // A triangle names three vertices (12 bytes) and a rectangle two (8 bytes).
    const size_t each = mode == 2 ? 12 : 8;
    if (shapes > r.Remaining() / each)
        throw EBadRecord("gradient");
    if (!Spend(shapes))
        throw EBadRecord("work");
    for (uint32_t i = 0; i < shapes; ++i) {
        if (mode == 2) {
            const uint32_t a = r.U32LE(), b = r.U32LE(), c = r.U32LE();
            // All three indexes have been read by now, so skipping a bad triangle leaves the
            // reader at the start of the next one.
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
            const TMfPath path = ToTarget(RectPath(p0.X, p0.Y, p1.X, p1.Y));
            TMfBrush brush;
            brush.Kind = TMfBrushKind::LinearGradient;
            brush.Color = RGB(p0.R, p0.G, p0.B);
            brush.EndColor = RGB(p1.R, p1.G, p1.B);
            brush.GradientStart = ToTarget(p0.X, p0.Y);
            // Mode 1 runs the gradient from top to bottom, otherwise it runs across. The end point
            // shares one coordinate with the start, which keeps the gradient parallel to a side of
            // the rectangle.
            brush.GradientEnd = mode == 1 ? ToTarget(p0.X, p1.Y) : ToTarget(p1.X, p0.Y);
            FDevice.FillPath(path, brush, true, R2_COPYPEN);
        }
    }
}

void TMetafileRenderer::EmfComment(const uint8_t* p, size_t n)
{
    // Sixteen bytes are needed for the type, the record size, the data size and the signature read
    // below.
    if (n < 16)
        return;
    const uint32_t dataSize = U32At(p + 8);
    // The data must fit after the first 12 bytes and hold at least the signature, so dataSize - 4
    // cannot wrap in the call at the end.
    if (dataSize > n - 12 || dataSize < 4)
        return;
    if (U32At(p + 12) != 0x2B464D45u)
        return;
    if (!FEmfPlusRecords || FMeasuring)
        return;
    // The player is made at the first EMF+ comment and then kept, so what one comment sets up is
    // still there for the next.
    if (!FEmfPlus)
        FEmfPlus = std::make_unique<TEmfPlusPlayer>(*this);
    FEmfPlus->Records(p + 16, dataSize - 4);
}
