// The metafile interpreter: the device context of WMF and EMF playback (map modes, world transform,
// object table, paths, clipping, text and bitmaps) turned into calls on a TMetafileDevice.
#pragma once

#include "Metafile.h"
#include "MetafileDevice.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mfrecords {
class EBadRecord;
}
template <class E>
class TByteReader;

// x' = x M11 + y M21 + Dx, y' = x M12 + y M22 + Dy, as GDI writes its transforms.
struct TMfXform {
    double M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
    TMfPoint Map(TMfPoint p) const { return {p.X * M11 + p.Y * M21 + Dx, p.X * M12 + p.Y * M22 + Dy}; }
    TMfPath Map(const TMfPath& path) const
    {
        TMfPath out;
        out.Ops = path.Ops;
        out.Points.reserve(path.Points.size());
        for (const TMfPoint& p : path.Points)
            out.Points.push_back(Map(p));
        return out;
    }
    TMfPoint MapVector(double x, double y) const { return {x * M11 + y * M21, x * M12 + y * M22}; }
    double Determinant() const { return M11 * M22 - M12 * M21; }
};
// a applied first, then b.
TMfXform Multiply(const TMfXform& a, const TMfXform& b);

// Flattens nothing: ellipse quarters and arc pieces as cubic curves.
void AppendArc(TMfPath& path, double cx, double cy, double rx, double ry, double start, double sweep, bool moveFirst);

// The bounding box of everything a play draws, in target pixels (for plain WMF files without a window).
struct TMfBounds {
    bool Any = false;
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
    void Add(TMfPoint p);
};

class TMetafileRenderer {
public:
    TMetafileRenderer(const TMetafile& metafile, TMetafileDevice& device, double x, double y, double width,
                      double height, bool emfPlus = false);
    ~TMetafileRenderer();
    void Run();

    // Play on a plain WMF with one logical unit per target pixel, to find its drawing's bounds.
    static TMfBounds MeasureWmf(const TMetafile& metafile);

    // Shared with the EMF+ part.
    TMetafileDevice& Device() { return FDevice; }
    double RefScale() const { return FRefScale; }
    const TMfXform& RefToTarget() const { return FRefToTarget; }
    // The current transform of the device context, logical units to target pixels.
    const TMfXform& LogicalToTarget()
    {
        if (!FTransformValid)
            UpdateTransform();
        return FTransform;
    }
    // Counts work (points, pixels); false once the file has asked for too much.
    bool Spend(uint64_t units);

    struct TGdiPen {
        int Style = 0; // PS_ flags
        double Width = 0;
        TColor Color = clBlack;
        bool Geometric = false;
        std::vector<double> UserDashes;
    };
    struct TGdiBrush {
        int Style = 0; // BS_SOLID, BS_NULL, BS_HATCHED, BS_PATTERN
        TColor Color = clWhite;
        int Hatch = 0;
        std::shared_ptr<const TBitmap> Pattern;
    };
    struct TGdiFont {
        int Height = -12;
        int Width = 0;
        int Escapement = 0;
        int Weight = 400;
        bool Italic = false, Underline = false, StrikeOut = false;
        int Charset = 0;
        std::string Face;
    };

private:
    struct TGdiObject;
    struct TDC;
    using TReader = TByteReader<mfrecords::EBadRecord>;
    // Where a bitmap lands (destination, logical units) and the part of it drawn (source, its pixels).
    struct TBlt {
        double Dx = 0, Dy = 0, Dw = 0, Dh = 0;
        double Sx = 0, Sy = 0, Sw = 0, Sh = 0;
    };
    // A DIB inside an EMF record: the offsets and sizes of its header and of its bits.
    struct TDibPlace {
        uint32_t OffBmi = 0, CbBmi = 0, OffBits = 0, CbBits = 0;
    };

    void RunWmf();
    void RunEmf();
    void EmfComment(const uint8_t* p, size_t n);

    // WMF records, by kind; WmfRecord only dispatches.
    void WmfRecord(uint16_t function, const uint8_t* p, size_t n);
    void WmfState(uint16_t function, TReader& r);
    void WmfPage(uint16_t function, TReader& r);
    void WmfLines(uint16_t function, TReader& r);
    void WmfShapes(uint16_t function, TReader& r);
    void WmfTextOut(TReader& r);
    void WmfExtTextOut(TReader& r);
    void WmfCreateObject(uint16_t function, TReader& r);
    void WmfDibPatternBrush(TReader& r);
    void WmfRegion(TReader& r);
    void WmfClip(uint16_t function, TReader& r);
    void WmfPaintRegion(uint16_t function, TReader& r);
    void WmfBlt(uint16_t function, TReader& r);
    void WmfDeviceBitmap(TReader& r, const TBlt& blt, uint32_t rop);
    void WmfSetDibToDevice(TReader& r);
    // A packed DIB at the reader's place, counted against the pixel cap; false when its header is cut.
    bool WmfPackedDib(TReader& r, TBitmap& bitmap);
    void StoreWmf(TGdiObject object);
    // A region object's rectangles in target pixels.
    TMfPath WmfRegionPath(const TGdiObject& region);

    // EMF records, by kind; EmfRecord only dispatches.
    void EmfRecord(uint32_t type, const uint8_t* p, size_t n);
    void EmfPoly(uint32_t type, TReader& r);
    void EmfPolyPolygon(uint32_t type, TReader& r);
    void EmfPolylineTo(uint32_t type, TReader& r);
    void EmfPolyDraw(uint32_t type, TReader& r);
    void EmfPosition(uint32_t type, TReader& r);
    void EmfShapes(uint32_t type, TReader& r);
    void EmfAngleArc(TReader& r);
    void EmfState(uint32_t type, TReader& r);
    void EmfPage(uint32_t type, TReader& r);
    void EmfCreatePen(uint32_t type, TReader& r);
    void EmfCreateBrush(uint32_t type, TReader& r);
    void EmfCreateFont(TReader& r);
    void EmfPaths(uint32_t type, TReader& r);
    void EmfClip(uint32_t type, TReader& r);
    void EmfFillRegion(uint32_t type, TReader& r);
    void EmfExtTextOut(uint32_t type, TReader& r);
    void EmfSmallTextOut(TReader& r);
    void EmfBlt(uint32_t type, TReader& r);
    void EmfDibRecord(uint32_t type, TReader& r);
    void EmfGradientFill(TReader& r);
    // The rectangles of an EMF region's data, in pixels of the reference device, as a target path.
    TMfPath EmfRegionPath(TReader& r, uint32_t maxRects);
    static TDibPlace ReadDibPlace(TReader& r);

    // Coordinates.
    void UpdateTransform();
    TMfPoint ToTarget(double x, double y);
    TMfPath ToTarget(const TMfPath& logical);
    double ScaleLength(double logical); // a logical length in target pixels

    // Drawing, shared by WMF and EMF.
    void Shape(const TMfPath& logical, bool closed);
    // An open figure: stroked, or added to the path being built. work is what it counts against the cap.
    void OpenFigure(const TMfPath& logical, uint64_t work);
    void Polyline(const std::vector<TMfPoint>& points, bool closed);
    void PolyPolygon(const std::vector<TMfPoint>& points, const std::vector<uint32_t>& counts, bool closed);
    void Bezier(const std::vector<TMfPoint>& points, bool fromCurrent);
    void Rectangle(double l, double t, double r, double b);
    void RoundRect(double l, double t, double r, double b, double w, double h);
    void Ellipse(double l, double t, double r, double b);
    // kind: 0 arc, 1 chord, 2 pie, 3 arc-to (from the current position)
    void ArcShape(int kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye);
    void SetPixel(double x, double y, TColor color);
    // The opaque rectangle of a text record without characters: the background colour only.
    void FillTextBox(const double rect[4]);
    void FillTarget(const TMfPath& target, const TGdiBrush& brush);
    void StrokeTarget(const TMfPath& target);
    TMfPen CurrentPen();
    TMfBrush MakeBrush(const TGdiBrush& brush);
    int TextCharset() const;
    void Text(double x, double y, const std::u16string& text, int options, const double* rect,
              const std::vector<double>& dx);
    // mode: 0 a plain copy, 1 ALPHABLEND (rop holds the blend function), 2 TRANSPARENTBLT (rop holds the
    // colour left out), 3 a plain copy whose source rows count from the bottom of a bottom-up DIB.
    void DrawDib(const uint8_t* record, size_t size, const TDibPlace& dib, TBlt blt, uint32_t rop, int mode);
    void DrawBitmap(const TBitmap& bitmap, const TBlt& blt, uint32_t rop, uint8_t alpha, int alphaMode);
    void PatBlt(double x, double y, double w, double h, uint32_t rop);
    void ClipRect(double l, double t, double r, double b, TMfClipMode mode);
    void OffsetClip(double x, double y);
    enum TPageValue { WindowOrg, WindowExt, ViewportOrg, ViewportExt };
    void SetPage(TPageValue which, double x, double y, bool offset);
    // Multiplies the window (or the viewport) extent by xNum / xDen and yNum / yDen.
    void ScaleExtent(bool window, double xNum, double xDen, double yNum, double yDen);
    void SetMapMode(int mode);
    void SaveDC();
    void RestoreDC(int n);
    void EndPathUse();

    // Objects.
    static TGdiObject PenObject(int style, double width, TColor color);
    static TGdiObject BrushObject(int style, TColor color, int hatch);
    int FreeWmfSlot();
    void Select(uint32_t index);
    void Delete(uint32_t index);
    TGdiObject* Object(uint32_t index);
    void Store(uint32_t index, TGdiObject object);

    const TMetafile& FMetafile;
    TMetafileDevice& FDevice;
    double FX, FY, FW, FH;
    TMfXform FRefToTarget;
    double FRefScale = 1;
    double FPxPerMmX = 96 / 25.4, FPxPerMmY = 96 / 25.4;
    std::unique_ptr<TDC> FDC;
    std::vector<TDC> FSaved;
    std::vector<std::unique_ptr<TGdiObject>> FObjects;
    TMfXform FTransform;
    bool FTransformValid = false;
    bool FInPath = false;
    TMfPath FPath;
    bool FPathClosedFigure = true;
    uint64_t FWork = 0;
    uint64_t FPixels = 0;
    bool FMeasuring = false;
    TMfBounds* FBounds = nullptr;
    // EMF+ only files draw from their EMF+ records; GDI drawing is skipped except after GetDC.
    bool FSkipGdi = false;
    bool FEmfPlusRecords = false;
    std::unique_ptr<class TEmfPlusPlayer> FEmfPlus;
    friend class TEmfPlusPlayer;
};

// Builds a bitmap from a DIB in memory: header (and colour table) then the pixel bits.
// Raises on bad data. usage 1 (palette indexes) is refused.
void DecodeDib(const uint8_t* bmi, size_t bmiSize, const uint8_t* bits, size_t bitsSize, TBitmap& bitmap);
// Length in bytes of the header and colour table of a packed DIB (the header, then its colours).
size_t PackedDibHeaderSize(const uint8_t* data, size_t size);
// Text of 8-bit characters in the code page of a font's character set.
std::u16string DecodeAnsi(const uint8_t* text, size_t length, int charset);
