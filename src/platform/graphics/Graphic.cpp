/*
 * Supplies the default behaviour of pictures: file access wraps the stream methods, and assignment
 * and drawing both rest on AssignTo. A class that overrides none of these conversions ends in
 * EConvertError, and one with a fixed size refuses resizing.
 */
#include "Graphic.h"

#include "Bitmap.h"
#include "Canvas.h"

void TGraphic::SetWidth(int)
{
    throw EInvalidGraphicOperation(Format("Impossible de changer la taille d'un %s", ClassName()));
}

void TGraphic::SetHeight(int)
{
    throw EInvalidGraphicOperation(Format("Impossible de changer la taille d'un %s", ClassName()));
}

void TGraphic::SetTransparent(bool value)
{
    if (value != FTransparent) {
        FTransparent = value;
        Changed();
    }
}

void TGraphic::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
}

void TGraphic::Assign(const TGraphic& source)
{
    if (&source == this)
        return;
    // The source does the converting, since it knows its own format; a destination that can read
    // the source itself overrides Assign.
    source.AssignTo(*this);
}

void TGraphic::AssignTo(TGraphic& dest) const
{
    RaiseConvertError(*this, dest);
}

// StretchDraw calls the Draw of the graphic it gets, so TBitmap needs its own override, or this
// would call itself without end.
void TGraphic::Draw(TCanvas& canvas, const TRect& rect) const
{
    TBitmap bitmap;
    AssignTo(bitmap);
    canvas.StretchDraw(rect, bitmap);
}

void TGraphic::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TGraphic::Progress(TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& r,
                        const std::string& msg)
{
    if (OnProgress)
        OnProgress(this, stage, percentDone, redrawNow, r, msg);
}

void RaiseConvertError(const TGraphic& source, const TGraphic& dest)
{
    throw EConvertError(Format("Impossible d'affecter un %s à un %s", source.ClassName(), dest.ClassName()));
}
