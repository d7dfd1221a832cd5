// TDisplayLayout: the display modes and zoom factors of the picture controls, and the rectangle they
// give a picture in the client area. Shared by the colorizer and the adapter.
#pragma once

#include "platform/graphics/GraphicsTypes.h"

class TDisplayLayout {
public:
    bool Center() const { return FCenter; }
    bool Proportional() const { return FProportional; }
    bool Stretch() const { return FStretch; }
    int ZoomX() const { return FZoomX; }
    int ZoomY() const { return FZoomY; }
    bool ZoomEven() const { return FZoomEven; }

    // Each setter returns true when the layout changed (the caller then lays out again).
    bool SetCenter(bool value);
    bool SetProportional(bool value);
    bool SetStretch(bool value);
    // With ZoomEven the other factor follows.
    bool SetZoomX(int value);
    bool SetZoomY(int value);
    // Turning it on makes ZoomY take ZoomX.
    bool SetZoomEven(bool value);

    // The rectangle, in client coordinates, into which a width x height picture is drawn in a
    // clientWidth x clientHeight area.
    TRect DisplayRect(int width, int height, int clientWidth, int clientHeight) const;

private:
    bool FCenter = false;
    bool FProportional = false;
    bool FStretch = false;
    bool FZoomEven = true;
    int FZoomY = 100;
    int FZoomX = 100;
};
