// What the WMF and EMF record handlers of the interpreter share: the error that ends a play, the bounded
// reader over one record, the limits of one play and the small readers of GDI values.
#pragma once

#include "MetafileDevice.h"
#include "MetafileRenderer.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/Exceptions.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mfrecords {

constexpr double kPi = 3.14159265358979323846;
// Points, pixels and records one play may process before it stops.
constexpr uint64_t kMaxWork = uint64_t(1) << 27;
constexpr uint64_t kMaxPixels = uint64_t(1) << 29;
constexpr size_t kMaxObjects = 65536;
constexpr size_t kMaxSavedStates = 4096;

// A damaged record: playing stops there.
PIXALTO_EXCEPTION(EBadRecord, Exception);

using TReader = TByteReader<EBadRecord>;

inline uint32_t U32At(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline TColor ColorRef(uint32_t v) { return TColor(v & 0xFFFFFF); }

// The colour of a COLORREF that names a palette entry (0x01 in the high byte) is not known: black.
inline TColor ReadColorRef(TReader& r)
{
    const uint32_t v = r.U32LE();
    if ((v >> 24) == 1)
        return clBlack;
    return ColorRef(v);
}

inline float ReadFloat(TReader& r)
{
    const uint32_t v = r.U32LE();
    float f;
    std::memcpy(&f, &v, 4);
    return std::isfinite(f) ? f : 0.0f;
}

inline TMfXform ReadXform(TReader& r)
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

// count points, x then y, of 16 bits (small) or 32 bits each.
inline std::vector<TMfPoint> ReadPoints(TReader& r, size_t count, bool small)
{
    if (count > r.Remaining() / (small ? 4 : 8))
        throw EBadRecord("points");
    std::vector<TMfPoint> points(count);
    for (TMfPoint& p : points) {
        if (small) {
            p.X = r.S16LE();
            p.Y = r.S16LE();
        } else {
            p.X = r.S32LE();
            p.Y = r.S32LE();
        }
    }
    return points;
}

inline TMfPath RectPath(TMfPoint a, TMfPoint b, TMfPoint c, TMfPoint d)
{
    TMfPath p;
    p.MoveTo(a);
    p.LineTo(b);
    p.LineTo(c);
    p.LineTo(d);
    p.Close();
    return p;
}

// The rectangle from (l, t) to (r, b), as GDI walks it.
inline TMfPath RectPath(double l, double t, double r, double b) { return RectPath({l, t}, {r, t}, {r, b}, {l, b}); }

} // namespace mfrecords

// The object table and the device context, shared by the record handlers of both kinds.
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
