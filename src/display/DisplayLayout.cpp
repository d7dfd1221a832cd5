/*
 * Works out where a picture lands in the client area. DisplayRect first computes a proportional
 * fit, then takes a base rectangle from stretch, centring or the top left corner, and last adds
 * the zoom as a growth measured on the picture's own size. The setters report whether a field
 * changed, and tied zoom factors are kept equal.
 */
#include "DisplayLayout.h"

#include <cmath>

namespace {

// Stores value; true when that changed the field.
template <class T>
bool Change(T& field, T value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

bool TDisplayLayout::SetCenter(bool value)
{
    return Change(FCenter, value);
}

bool TDisplayLayout::SetProportional(bool value)
{
    return Change(FProportional, value);
}

bool TDisplayLayout::SetStretch(bool value)
{
    return Change(FStretch, value);
}

bool TDisplayLayout::SetZoomX(int value)
{
    // An unchanged value can return early: while FZoomEven is set both factors are already equal.
    if (!Change(FZoomX, value))
        return false;
    if (FZoomEven)
        FZoomY = value;
    return true;
}

bool TDisplayLayout::SetZoomY(int value)
{
    if (!Change(FZoomY, value))
        return false;
    if (FZoomEven)
        FZoomX = value;
    return true;
}

bool TDisplayLayout::SetZoomEven(bool value)
{
    if (!Change(FZoomEven, value))
        return false;
    if (value)
        FZoomY = FZoomX;
    return true;
}

namespace {

// Truncation of a double to int that saturates instead of overflowing on absurd zoom factors.
int TruncToInt(double v)
{
    // Only NaN differs from itself; casting it to int would be undefined.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(std::trunc(v));
}

// Edge arithmetic in 64 bits, brought back into int range: huge zooms give a huge rectangle, not a wrapped one.
int ClampToInt(long long v)
{
    if (v > 2147483647LL)
        return 2147483647;
    if (v < -2147483647LL - 1)
        return -2147483647 - 1;
    return static_cast<int>(v);
}

} // namespace

TRect TDisplayLayout::DisplayRect(int width, int height, int clientWidth, int clientHeight) const
{
    const int cw = clientWidth;
    const int ch = clientHeight;
    int w = width;
    int h = height;

    // The fit only shrinks: a picture that fits both ways keeps its size.
    if (FProportional && (w > cw || h > ch)) {
        // An empty side would make the aspect zero or divide by zero.
        if (w <= 0 || h <= 0) {
            w = cw;
            h = ch;
        } else {
            const double aspect = double(w) / double(h);
            if (w > h) {
                w = cw;
                h = TruncToInt(cw / aspect);
                // The longer side may still leave the other too big: 400 x 300 in 200 x 100 gives
                // 200 x 150, then 133 x 100.
                if (h > ch) {
                    h = ch;
                    w = TruncToInt(ch * aspect);
                }
            } else {
                h = ch;
                w = TruncToInt(ch * aspect);
                if (w > cw) {
                    w = cw;
                    h = TruncToInt(cw / aspect);
                }
            }
        }
    }

    long long left = 0, top = 0, right = w, bottom = h;
    if (FStretch) {
        right = cw;
        bottom = ch;
    } else if (FCenter) {
        left = (cw - w) / 2;
        top = (ch - h) / 2;
        right = left + w;
        bottom = top + h;
    } else {
        right = width;
        bottom = height;
    }

    // Negative below 100 percent: a width of 400 at 50 gives -200, so a centred picture loses 100
    // at each side.
    const long long ex = (long long)TruncToInt(width * (FZoomX / 100.0)) - width;
    const long long ey = (long long)TruncToInt(height * (FZoomY / 100.0)) - height;
    if (FCenter) {
        left -= ex / 2;
        right += ex / 2;
        top -= ey / 2;
        bottom += ey / 2;
    } else {
        right += ex;
        bottom += ey;
    }
    return Rect(ClampToInt(left), ClampToInt(top), ClampToInt(right), ClampToInt(bottom));
}
