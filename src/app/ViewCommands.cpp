// The view commands: quarter turns, mirrors, display modes, tone effects, zoom levels and the zoom window.
// None of them writes a file; turns and mirrors change only the drawn picture, until the next render.
#include "PrincipalForm.h"

#include "Forms.h"

#include "display/ImageColorizer.h"
#include "display/PictureTransforms.h"
#include "display/ViewForm.h"
#include "platform/graphics/Canvas.h"

namespace {

// A copy of graphic drawn on a 24-bit bitmap of its size.
void DrawIn24Bit(const TGraphic& graphic, TBitmap& bitmap)
{
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(graphic.Width(), graphic.Height());
    bitmap.Canvas().Draw(0, 0, graphic);
}

} // namespace

void TPrincipalForm::QuarterTurn(bool clockwise)
{
    TPicture& picture = Image1->Picture();
    TGraphic* graphic = picture.Graphic();
    if (!graphic) {
        // Nothing shown: an empty bitmap takes its place, which later commands count as a picture.
        picture.Bitmap()->SetPixelFormat(pf24bit);
        return;
    }
    // The drawn picture is a 24-bit bitmap after every load: it is turned on its own rows.
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
        ::QuarterTurn(*bitmap, clockwise);
        return;
    }
    TBitmap turned;
    DrawIn24Bit(*graphic, turned);
    ::QuarterTurn(turned, clockwise);
    picture.SetGraphic(&turned);
}

void TPrincipalForm::Mirror(bool leftToRight)
{
    TGraphic* graphic = Image1->Picture().Graphic();
    if (!graphic)
        return;
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
        MirrorPicture(*bitmap, leftToRight);
    } else {
        // Another class keeps its class and takes the mirrored pixels.
        TBitmap mirrored;
        DrawIn24Bit(*graphic, mirrored);
        MirrorPicture(mirrored, leftToRight);
        graphic->Assign(mirrored);
    }
    // Shown at once, without handing the event loop to other commands in between.
    Image1->repaint();
}

void TPrincipalForm::ZoomTo(int percent)
{
    Image1->SetProportional(false);
    Image1->SetZoomX(percent);
}

void TPrincipalForm::Centr1Click()
{
    Image1->SetCenter(!Image1->Center());
}

void TPrincipalForm::Proportionnel1Click()
{
    if (Image1->Proportional()) {
        Image1->SetProportional(false);
        Image1->SetStretch(false);
        Image1->SetZoomX(100);
    } else {
        Image1->SetProportional(true);
        Image1->SetZoomX(100);
        Image1->SetStretch(false);
    }
}

void TPrincipalForm::Etir1Click()
{
    if (Image1->Stretch()) {
        Image1->SetStretch(false);
        Image1->SetProportional(true);
    } else {
        Image1->SetStretch(true);
        Image1->SetProportional(false);
    }
}

void TPrincipalForm::ransparent1Click()
{
    Image1->SetTransparent(!Image1->Transparent());
}

void TPrincipalForm::Niveauxdegris1Click()
{
    Image1->SetPicGrayScale(!Image1->PicGrayScale());
}

void TPrincipalForm::Ngatif1Click()
{
    Image1->SetPicInvert(!Image1->PicInvert());
}

void TPrincipalForm::Vrifier1Click()
{
    // The zoom stays.
    Image1->SetCenter(true);
    Image1->SetProportional(true);
    Image1->SetStretch(false);
    Image1->SetTransparent(false);
    Image1->SetPicGrayScale(false);
    Image1->SetPicInvert(false);
}

void TPrincipalForm::Zoom101Click() { ZoomTo(10); }
void TPrincipalForm::Zoom251Click() { ZoomTo(25); }
void TPrincipalForm::Zoom331Click() { ZoomTo(33); }
void TPrincipalForm::Zoom501Click() { ZoomTo(50); }
void TPrincipalForm::Zoom661Click() { ZoomTo(66); }
void TPrincipalForm::Zoom751Click() { ZoomTo(75); }
void TPrincipalForm::aillenormale1001Click() { ZoomTo(100); }
void TPrincipalForm::Zoom2001Click() { ZoomTo(200); }
void TPrincipalForm::Zoom3001Click() { ZoomTo(300); }
void TPrincipalForm::Zoom4001Click() { ZoomTo(400); }
void TPrincipalForm::Zoom5001Click() { ZoomTo(500); }
void TPrincipalForm::Zoom7501Click() { ZoomTo(750); }
void TPrincipalForm::Zoom9001Click() { ZoomTo(900); }

void TPrincipalForm::tiaonImageButton2Click()
{
    Mirror(true);
}

void TPrincipalForm::tiaonImageButton1Click()
{
    Mirror(false);
}

void TPrincipalForm::Image9Click()
{
    QuarterTurn(false);
}

void TPrincipalForm::Image10Click()
{
    QuarterTurn(true);
}

void TPrincipalForm::Image14Click()
{
    const TGraphic* graphic = Image1->Picture().Graphic();
    if (!graphic || FileEdit.empty() || !ViewForm)
        return;
    ViewForm->Image1->SetPicture(graphic);
    ViewForm->Image1->SetProportional(false);
    ViewForm->Image1->SetZoomX(Image1->ZoomX());
    ViewForm->ShowModal();
}

void TPrincipalForm::Image1DblClick()
{
    Image1->SetProportional(true);
    Image1->SetZoomX(100);
}
