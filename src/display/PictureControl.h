// TPictureControl: what the image display control and the adapter of the zoom window have in common,
// without any window: the drawn picture, its display modes and zoom, the layout they give, automatic size,
// progress and the pointer. The two differ in what feeds the picture and in where they paint.
#pragma once

#include "DisplayLayout.h"

#include "platform/graphics/FlagScope.h"
#include "platform/graphics/Picture.h"

class TPictureControl : public TObject {
public:
    TPictureControl();
    ~TPictureControl() override;
    TPictureControl(const TPictureControl&) = delete;
    TPictureControl& operator=(const TPictureControl&) = delete;

    // The drawn picture.
    TPicture& Picture() { return FPicture; }
    const TPicture& Picture() const { return FPicture; }
    // Copies the given picture (nullptr empties it).
    void SetPicture(const TPicture* value) { FPicture.Assign(value); }
    void SetPicture(const TGraphic* value) { FPicture.Assign(value); }

    // ---- display modes (a change lays out again)
    bool Center() const { return FLayout.Center(); }
    void SetCenter(bool value);
    bool Proportional() const { return FLayout.Proportional(); }
    void SetProportional(bool value);
    bool Stretch() const { return FLayout.Stretch(); }
    void SetStretch(bool value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value);
    bool IncrementalDisplay() const { return FIncrementalDisplay; }
    void SetIncrementalDisplay(bool value) { FIncrementalDisplay = value; }
    int ZoomX() const { return FLayout.ZoomX(); }
    void SetZoomX(int value);
    int ZoomY() const { return FLayout.ZoomY(); }
    void SetZoomY(int value);
    bool ZoomEven() const { return FLayout.ZoomEven(); }
    void SetZoomEven(bool value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    const TDisplayLayout& Layout() const { return FLayout; }

    // ---- state
    bool MouseInside() const { return FMouseInside; }
    bool Drawing() const { return FDrawing; }
    // True when the drawn picture covers the whole control (not transparent, stretched, not proportional).
    bool Opaque() const { return FOpaque; }

    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseExit;
    TProgressEvent OnProgress;

    // The client area the picture is laid out in.
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    // The rectangle, in client coordinates, into which Picture is drawn.
    TRect DisplayRect() const;

    // Pointer notifications.
    void MouseEntered();
    void MouseLeft();
    void MouseMoved();

protected:
    // Asks for a repaint later (the picture or its layout changed).
    virtual void Invalidate() {}
    // The pixels or the size of Picture changed (a cached scaled copy is stale).
    virtual void PictureModified() {}
    // Repaints at once (incremental display of a loading picture).
    virtual void RepaintNow() {}
    // Automatic size: the control takes the picture's size.
    virtual void ResizeTo(int width, int height) = 0;
    // Picture was changed through its container (a load, an assignment, a turn, a paste).
    virtual void PictureWritten();

    // Runs paint with Drawing set, restoring it afterwards even when painting fails.
    template <class F>
    void Painting(F&& paint)
    {
        TFlagScope drawing(FDrawing);
        paint();
    }

    void DisplayChanged();
    // No notification of the picture may reach a control that is being destroyed.
    void DetachPicture();

    TPicture FPicture;

private:
    void PictureProgress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& r,
                         const std::string& msg);

    bool FIncrementalDisplay = false;
    bool FTransparent = false;
    bool FDrawing = false;
    bool FMouseInside = false;
    bool FAutoSize = false;
    bool FOpaque = false;
    TDisplayLayout FLayout;
};
