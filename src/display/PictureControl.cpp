/*
 * Routes picture changes, and display settings that alter the result, into DisplayChanged, which
 * resizes the control if asked, passes transparency to the graphic, works out opacity and requests
 * a repaint. The constructor hooks the picture's change and progress events to this object; the
 * destructor unhooks them. Layout setters go on only when FLayout returns true.
 */
#include "PictureControl.h"

#include <string>

TPictureControl::TPictureControl()
{
    FPicture.OnChange = [this](TObject*) { PictureWritten(); };
    FPicture.OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                                 const std::string& msg) { PictureProgress(sender, stage, percent, redraw, r, msg); };
}

TPictureControl::~TPictureControl()
{
    // The derived part is already gone here, so a late notification could reach the pure virtual
    // ResizeTo. Detaching twice is harmless.
    DetachPicture();
}

void TPictureControl::DetachPicture()
{
    FPicture.OnChange = nullptr;
    FPicture.OnProgress = nullptr;
}

void TPictureControl::SetCenter(bool value)
{
    if (FLayout.SetCenter(value))
        DisplayChanged();
}

void TPictureControl::SetProportional(bool value)
{
    if (FLayout.SetProportional(value))
        DisplayChanged();
}

void TPictureControl::SetStretch(bool value)
{
    if (FLayout.SetStretch(value))
        DisplayChanged();
}

void TPictureControl::SetTransparent(bool value)
{
    if (value == FTransparent)
        return;
    FTransparent = value;
    DisplayChanged();
}

void TPictureControl::SetZoomX(int value)
{
    if (FLayout.SetZoomX(value))
        DisplayChanged();
}

void TPictureControl::SetZoomY(int value)
{
    if (FLayout.SetZoomY(value))
        DisplayChanged();
}

void TPictureControl::SetZoomEven(bool value)
{
    if (FLayout.SetZoomEven(value))
        DisplayChanged();
}

void TPictureControl::SetAutoSize(bool value)
{
    if (value == FAutoSize)
        return;
    FAutoSize = value;
    // Switching off keeps the current size, so nothing needs laying out.
    if (value)
        DisplayChanged();
}

TRect TPictureControl::DisplayRect() const
{
    return FLayout.DisplayRect(FPicture.Width(), FPicture.Height(), ClientWidth(), ClientHeight());
}

void TPictureControl::PictureWritten()
{
    // Marks cached copies stale before DisplayChanged can resize or request a repaint.
    PictureModified();
    DisplayChanged();
}

void TPictureControl::DisplayChanged()
{
    TGraphic* graphic = FPicture.Graphic();
    if (FAutoSize && FPicture.Width() > 0 && FPicture.Height() > 0)
        ResizeTo(FPicture.Width(), FPicture.Height());
    if (graphic) {
        // Vector pictures (metafiles) and icons keep their own idea of transparency.
        if (!graphic->DrawsAtAnySize() && std::string(graphic->ClassName()) != "TIcon")
            graphic->SetTransparent(FTransparent);
        // Asks the graphic, not FTransparent, since metafiles and icons were skipped above: with
        // FTransparent set, a metafile reporting itself non-transparent, stretched and not
        // proportional, still gives true.
        FOpaque = !graphic->Transparent() && FLayout.Stretch() && !FLayout.Proportional();
        // Palettes: every display we run on is true colour, so there is nothing to realize.
    } else {
        FOpaque = false;
    }
    // A change made while painting updates size and opacity but requests no further repaint.
    if (!FDrawing)
        Invalidate();
}

void TPictureControl::PictureProgress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                                      const TRect& r, const std::string& msg)
{
    // Repaints first, so the OnProgress handler runs after the new part is shown.
    if (redrawNow && FIncrementalDisplay)
        RepaintNow();
    if (OnProgress)
        OnProgress(sender, stage, percentDone, redrawNow, r, msg);
}

void TPictureControl::MouseEntered()
{
    FMouseInside = true;
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TPictureControl::MouseLeft()
{
    FMouseInside = false;
    if (OnMouseExit)
        OnMouseExit(this);
}

void TPictureControl::MouseMoved()
{
    // Corrects the flag without firing OnMouseEnter.
    FMouseInside = true;
}
