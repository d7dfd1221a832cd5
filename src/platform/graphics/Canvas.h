// TCanvas: drawing on a TBitmap (rectangles, copies and pictures, stretched nearest-neighbour).
#pragma once

#include "GraphicsTypes.h"

class TBitmap;
class TGraphic;

enum TBrushStyle { bsSolid, bsClear };
enum TPenStyle { psSolid, psClear };

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = psSolid;
};

class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : FBitmap(bitmap) {}

    TBrush Brush;
    TPen Pen;

    TBitmap& Bitmap() const { return FBitmap; }
    // The whole bitmap.
    TRect ClipRect() const;

    // Fills rect (right and bottom excluded) with the brush colour.
    void FillRect(const TRect& rect);
    // Fills with the brush and outlines with the pen, inside left..right-1, top..bottom-1.
    void Rectangle(int left, int top, int right, int bottom);
    void Rectangle(const TRect& rect) { Rectangle(rect.Left, rect.Top, rect.Right, rect.Bottom); }
    // Draws a graphic at its own size, or stretched into rect; transparent graphics leave their
    // transparent pixels out.
    void Draw(int x, int y, const TGraphic& graphic);
    void StretchDraw(const TRect& rect, const TGraphic& graphic);
    // Copies sourceRect of another canvas into dest, stretched nearest-neighbour.
    void CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect);

    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);

    // Copies srcRect of a bitmap into dest, nearest-neighbour; pixels of transparentColor are left out
    // unless it is clNone.
    void StretchBlt(const TRect& dest, const TBitmap& source, const TRect& srcRect, TColor transparentColor = clNone);

private:
    TBitmap& FBitmap;
};
