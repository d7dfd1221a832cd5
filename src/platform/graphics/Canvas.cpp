/*
 * Paints into the pixels of the bitmap a canvas is tied to. Filling and stretching first clip the
 * target to the bitmap, then write bytes straight into its rows for 24- and 32-bit formats or use
 * the bitmap's SetPixel for others, and finish by calling Modified. Rectangle is composed of
 * FillRect calls, CopyRect goes through StretchBlt, and the two picture-drawing methods hand
 * control to the graphic, passing the canvas along.
 */
#include "Canvas.h"

#include "Bitmap.h"

#include <algorithm>
#include <vector>

TRect TCanvas::ClipRect() const
{
    return Rect(0, 0, FBitmap.Width(), FBitmap.Height());
}

namespace {

// Rectangles that do not meet give an inverted result, which IsEmpty catches: columns 0..10 and
// 20..30 yield Left 20, Right 10.
TRect Intersect(const TRect& a, const TRect& b)
{
    return Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                std::min(a.Bottom, b.Bottom));
}

// Formats whose rows are written here as blue, green, red bytes; pfDevice is handled as four bytes
// a pixel.
bool IsDirect32or24(TPixelFormat f)
{
    return f == pf24bit || f == pf32bit || f == pfDevice;
}

} // namespace

void TCanvas::FillRect(const TRect& rect)
{
    if (Brush.Style == bsClear)
        return;
    // The raw row pointers below have no bounds check of their own, so clipping must come first.
    const TRect r = Intersect(rect, ClipRect());
    if (r.IsEmpty())
        return;
    const TColor c = Brush.Color;
    const TPixelFormat f = FBitmap.PixelFormat();
    if (IsDirect32or24(f)) {
        const int bpp = f == pf24bit ? 3 : 4;
        for (int y = r.Top; y < r.Bottom; ++y) {
            uint8_t* p = FBitmap.ScanLine(y) + r.Left * bpp;
            for (int x = r.Left; x < r.Right; ++x, p += bpp) {
                p[0] = uint8_t(GetBValue(c));
                p[1] = uint8_t(GetGValue(c));
                p[2] = uint8_t(GetRValue(c));
                if (bpp == 4)
                    p[3] = 0;
            }
        }
    } else {
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                FBitmap.SetPixel(x, y, c);
    }
    FBitmap.Modified();
}

// The outline is four strips laid over the fill by FillRect. With a pen of width 2, a 10 by 8
// rectangle at 0,0 gets rows 0..1 and 6..7 and columns 0..1 and 8..9. The min and max keep a pen
// wider than the rectangle inside it.
void TCanvas::Rectangle(int left, int top, int right, int bottom)
{
    FillRect(Rect(left, top, right, bottom));
    if (Pen.Style == psClear || Pen.Width <= 0 || right <= left || bottom <= top)
        return;
    // FillRect takes its colour from Brush, so the pen's colour is lent to it; bsSolid is needed
    // because a clear brush would draw no outline.
    const TBrush saved = Brush;
    Brush.Color = Pen.Color;
    Brush.Style = bsSolid;
    const int w = Pen.Width;
    FillRect(Rect(left, top, right, std::min(bottom, top + w)));
    FillRect(Rect(left, std::max(top, bottom - w), right, bottom));
    FillRect(Rect(left, top, std::min(right, left + w), bottom));
    FillRect(Rect(std::max(left, right - w), top, right, bottom));
    Brush = saved;
}

void TCanvas::Draw(int x, int y, const TGraphic& graphic)
{
    graphic.Draw(*this, Bounds(x, y, graphic.Width(), graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& rect, const TGraphic& graphic)
{
    graphic.Draw(*this, rect);
}

void TCanvas::CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect)
{
    // Bitmaps are compared, not canvases, so two canvases on one bitmap also take the snapshot
    // path.
    if (&source.FBitmap == &FBitmap) {
        // Copying within one bitmap: read from a snapshot so that overlapping areas come out right.
        TBitmap snapshot;
        snapshot.Assign(FBitmap);
        StretchBlt(dest, snapshot, sourceRect);
        return;
    }
    StretchBlt(dest, source.FBitmap, sourceRect);
}

// Outside the bitmap the result is clNone, which no 24-bit colour equals.
TColor TCanvas::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= FBitmap.Width() || y >= FBitmap.Height())
        return clNone;
    return FBitmap.GetPixel(x, y);
}

void TCanvas::SetPixel(int x, int y, TColor color)
{
    if (x < 0 || y < 0 || x >= FBitmap.Width() || y >= FBitmap.Height())
        return;
    FBitmap.SetPixel(x, y, color);
}

void TCanvas::StretchBlt(const TRect& dest, const TBitmap& source, const TRect& srcRect, TColor transparentColor)
{
    const int dw = dest.Width();
    const int dh = dest.Height();
    const int sw = srcRect.Width();
    const int sh = srcRect.Height();
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || source.Empty())
        return;
    const TRect clip = Intersect(dest, ClipRect());
    if (clip.IsEmpty())
        return;

    // Source columns of each target column, computed once.
    std::vector<int> columns(static_cast<size_t>(clip.Width()));
    for (int x = clip.Left; x < clip.Right; ++x) {
        // Measured from dest.Left, not clip.Left, so clipping does not shift the picture. Two
        // source columns stretched to four give 0, 0, 1, 1; the 64-bit product keeps large sizes
        // from overflowing.
        const int sx = srcRect.Left + static_cast<int>(int64_t(x - dest.Left) * sw / dw);
        columns[static_cast<size_t>(x - clip.Left)] = sx;
    }
    // Both special values must be ruled out before splitting into bytes: clNone would split into
    // white and clDefault into black.
    const bool skipTransparent = transparentColor != clNone && transparentColor != clDefault;
    const uint8_t tr = uint8_t(GetRValue(transparentColor));
    const uint8_t tg = uint8_t(GetGValue(transparentColor));
    const uint8_t tb = uint8_t(GetBValue(transparentColor));

    const TPixelFormat f = FBitmap.PixelFormat();
    const bool direct = IsDirect32or24(f);
    const int bpp = f == pf24bit ? 3 : 4;
    std::vector<uint8_t> row(static_cast<size_t>(source.Width()) * 4);
    // No row is decoded yet; when enlarging, consecutive target rows that share a source row reuse
    // the decoded one.
    int decodedRow = -1;
    for (int y = clip.Top; y < clip.Bottom; ++y) {
        const int sy = srcRect.Top + static_cast<int>(int64_t(y - dest.Top) * sh / dh);
        // srcRect may reach beyond the source; target pixels that map there keep their content.
        if (sy < 0 || sy >= source.Height())
            continue;
        if (sy != decodedRow) {
            source.DecodeRowBGRA(sy, row.data());
            decodedRow = sy;
        }
        uint8_t* out = direct ? FBitmap.ScanLine(y) : nullptr;
        for (int x = clip.Left; x < clip.Right; ++x) {
            const int sx = columns[static_cast<size_t>(x - clip.Left)];
            if (sx < 0 || sx >= source.Width())
                continue;
            const uint8_t* s = row.data() + size_t(sx) * 4;
            if (skipTransparent && s[0] == tb && s[1] == tg && s[2] == tr)
                continue;
            if (direct) {
                uint8_t* p = out + size_t(x) * bpp;
                p[0] = s[0];
                p[1] = s[1];
                p[2] = s[2];
                if (bpp == 4)
                    p[3] = 0;
            } else {
                FBitmap.SetPixel(x, y, RGB(s[2], s[1], s[0]));
            }
        }
    }
    FBitmap.Modified();
}
