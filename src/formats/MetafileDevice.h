// What the metafile interpreter hands to a drawing surface: paths, pens, brushes, text and images, all
// in the target's pixel coordinates. The interpreter keeps the whole device context (map modes, world
// transform, objects, paths); a surface only paints, so the Qt player stays small and the logic can be
// tested without a display.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/GraphicsTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TMfPoint {
    double X = 0;
    double Y = 0;
};

// A path of figures: Move starts a figure, Cubic takes three points (two controls and the end).
class TMfPath {
public:
    enum TOp : uint8_t { OpMove, OpLine, OpCubic, OpClose };
    void MoveTo(TMfPoint p)
    {
        Ops.push_back(OpMove);
        Points.push_back(p);
    }
    void LineTo(TMfPoint p)
    {
        Ops.push_back(OpLine);
        Points.push_back(p);
    }
    void CubicTo(TMfPoint c1, TMfPoint c2, TMfPoint p)
    {
        Ops.push_back(OpCubic);
        Points.push_back(c1);
        Points.push_back(c2);
        Points.push_back(p);
    }
    void Close() { Ops.push_back(OpClose); }
    bool Empty() const { return Points.empty(); }
    void Clear()
    {
        Ops.clear();
        Points.clear();
    }
    void Append(const TMfPath& other)
    {
        Ops.insert(Ops.end(), other.Ops.begin(), other.Ops.end());
        Points.insert(Points.end(), other.Points.begin(), other.Points.end());
    }

    std::vector<uint8_t> Ops;
    std::vector<TMfPoint> Points;
};

enum class TMfBrushKind { None, Solid, Hatch, Pattern, LinearGradient };

struct TMfBrush {
    TMfBrushKind Kind = TMfBrushKind::Solid;
    TColor Color = clWhite;
    uint8_t Alpha = 255;
    int Hatch = 0; // HS_HORIZONTAL .. HS_DIAGCROSS
    // Hatches fill their gaps with BkColor when BkOpaque.
    bool BkOpaque = false;
    TColor BkColor = clWhite;
    // Pattern brushes: the tile, B,G,R,A rows; its pixels cover PatternScale target pixels each.
    std::shared_ptr<const TBitmap> Pattern;
    double PatternScale = 1;
    // Gradients: from Start (Color, Alpha) to End (EndColor, EndAlpha), target coordinates.
    TMfPoint GradientStart, GradientEnd;
    TColor EndColor = clBlack;
    uint8_t EndAlpha = 255;
};

enum class TMfLineCap { Round, Square, Flat };
enum class TMfLineJoin { Round, Bevel, Miter };

struct TMfPen {
    bool None = false;
    TColor Color = clBlack;
    uint8_t Alpha = 255;
    double Width = 1; // target pixels, never below one
    TMfLineCap Cap = TMfLineCap::Round;
    TMfLineJoin Join = TMfLineJoin::Round;
    double MiterLimit = 10;
    // Dash pattern in multiples of the width; empty means solid.
    std::vector<double> Dashes;
};

// Raster operations of lines and fills (the R2_ codes).
enum TMfRop2 { R2_BLACK = 1, R2_NOTMERGEPEN, R2_MASKNOTPEN, R2_NOTCOPYPEN, R2_MASKPENNOT, R2_NOT, R2_XORPEN,
               R2_NOTMASKPEN, R2_MASKPEN, R2_NOTXORPEN, R2_NOP, R2_MERGENOTPEN, R2_COPYPEN, R2_MERGEPENNOT,
               R2_MERGEPEN, R2_WHITE };

struct TMfText {
    std::u16string Text;
    TMfPoint Origin;       // the reference point, target pixels
    double Height = 12;    // target pixels
    bool CellHeight = false; // Height includes the internal leading
    double Width = 0;      // average character width in target pixels, 0 for the font's own
    int Weight = 400;
    bool Italic = false, Underline = false, StrikeOut = false;
    int Charset = 0;
    std::string Face;
    double Angle = 0;      // degrees, counter-clockwise on the screen
    int Align = 0;         // TA_ flags (horizontal 6, vertical 24)
    TColor Color = clBlack;
    uint8_t Alpha = 255;
    bool Opaque = false;   // background mode
    TColor BkColor = clWhite;
    // Advance of each character in target pixels along the baseline; empty for the font's own.
    std::vector<double> Advances;
    // Extra spacing added after each character (character extra), target pixels.
    double Extra = 0;
    // Rectangle of ETO_OPAQUE (filled with BkColor) and ETO_CLIPPED, as a closed path; empty when none.
    TMfPath Box;
    bool FillBox = false;
    bool ClipBox = false;
};

enum class TMfClipMode { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };

class TMetafileDevice {
public:
    virtual ~TMetafileDevice() = default;
    virtual void FillPath(const TMfPath& path, const TMfBrush& brush, bool winding, int rop2) = 0;
    virtual void StrokePath(const TMfPath& path, const TMfPen& pen, int rop2) = 0;
    virtual void DrawText(const TMfText& text) = 0;
    // Draws the part src (x, y, w, h in image pixels) of image (pf24bit or pf32bit with alpha) onto the
    // parallelogram whose corners are to[0] (top left), to[1] (top right) and to[2] (bottom left).
    // rop3 is the ternary raster operation (SRCCOPY 0xCC ...); alpha scales the image's own. alphaMode:
    // 0 the fourth byte is ignored, 1 it is straight alpha, 2 premultiplied alpha.
    virtual void DrawImage(const TBitmap& image, const double src[4], const TMfPoint to[3], int rop3, uint8_t alpha,
                           int alphaMode) = 0;
    // Raster operations without a source inside path: PATCOPY (brush), BLACKNESS, WHITENESS, DSTINVERT.
    virtual void PatternBlt(const TMfPath& path, const TMfBrush& brush, int rop3) = 0;
    // Combines the clip with path (target pixels); Copy with nullptr removes the clip.
    virtual void Clip(const TMfPath* path, TMfClipMode mode) = 0;
    // Moves the clip by (dx, dy) target pixels.
    virtual void OffsetClip(double dx, double dy) = 0;
    // The clip is part of the saved device context.
    virtual void PushState() = 0;
    virtual void PopState() = 0;
};
