#include "ImageAdapter.h"

#include <QContextMenuEvent>
#include <QPainter>

TImageAdapter::TImageAdapter(QWidget* parent) : QWidget(parent)
{
    resize(105, 105);
    setMouseTracking(true);
    setAutoFillBackground(false);
    FLayout.SetCenter(true);
    FLayout.SetProportional(true);
    FPicture.OnChange = [this](TObject*) {
        FCache.PictureChanged();
        DisplayChanged();
    };
    FPicture.OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                                 const std::string& msg) { PictureProgress(sender, stage, percent, redraw, r, msg); };
}

TImageAdapter::~TImageAdapter()
{
    FPicture.OnChange = nullptr;
    FPicture.OnProgress = nullptr;
}

void TImageAdapter::SetCenter(bool value)
{
    if (FLayout.SetCenter(value))
        DisplayChanged();
}

void TImageAdapter::SetProportional(bool value)
{
    if (FLayout.SetProportional(value))
        DisplayChanged();
}

void TImageAdapter::SetStretch(bool value)
{
    if (FLayout.SetStretch(value))
        DisplayChanged();
}

void TImageAdapter::SetTransparent(bool value)
{
    if (value == FTransparent)
        return;
    FTransparent = value;
    DisplayChanged();
}

void TImageAdapter::SetZoomX(int value)
{
    if (FLayout.SetZoomX(value))
        DisplayChanged();
}

void TImageAdapter::SetZoomY(int value)
{
    if (FLayout.SetZoomY(value))
        DisplayChanged();
}

void TImageAdapter::SetZoomEven(bool value)
{
    if (FLayout.SetZoomEven(value))
        DisplayChanged();
}

void TImageAdapter::SetAutoSize(bool value)
{
    if (value == FAutoSize)
        return;
    FAutoSize = value;
    if (value)
        DisplayChanged();
}

TRect TImageAdapter::DisplayRect() const
{
    return FLayout.DisplayRect(FPicture.Width(), FPicture.Height(), width(), height());
}

QSize TImageAdapter::sizeHint() const
{
    if (FPicture.Width() > 0 && FPicture.Height() > 0)
        return QSize(FPicture.Width(), FPicture.Height());
    return QSize(105, 105);
}

void TImageAdapter::DisplayChanged()
{
    TGraphic* graphic = FPicture.Graphic();
    if (FAutoSize && FPicture.Width() > 0 && FPicture.Height() > 0)
        resize(FPicture.Width(), FPicture.Height());
    if (graphic) {
        // Vector pictures (metafiles) and icons keep their own idea of transparency.
        if (!graphic->DrawsAtAnySize() && std::string(graphic->ClassName()) != "TIcon")
            graphic->SetTransparent(FTransparent);
        FOpaque = !graphic->Transparent() && FLayout.Stretch() && !FLayout.Proportional();
    } else {
        FOpaque = false;
    }
    if (!FDrawing)
        update();
}

void TImageAdapter::PictureProgress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                                    const TRect& r, const std::string& msg)
{
    if (redrawNow && FIncrementalDisplay) {
        FCache.PictureChanged();
        repaint();
    }
    if (OnProgress)
        OnProgress(sender, stage, percentDone, redrawNow, r, msg);
}

void TImageAdapter::paintEvent(QPaintEvent*)
{
    const bool old = FDrawing;
    FDrawing = true;
    try {
        QPainter painter(this);
        FCache.Paint(painter, FPicture.Graphic(), DisplayRect(), rect());
    } catch (...) {
        FDrawing = old;
        throw;
    }
    FDrawing = old;
}

void TImageAdapter::enterEvent(QEnterEvent* event)
{
    FMouseInside = true;
    if (FOnMouseEnter)
        FOnMouseEnter(this);
    QWidget::enterEvent(event);
}

void TImageAdapter::leaveEvent(QEvent* event)
{
    FMouseInside = false;
    if (OnMouseExit)
        OnMouseExit(this);
    QWidget::leaveEvent(event);
}

void TImageAdapter::mouseMoveEvent(QMouseEvent* event)
{
    FMouseInside = true;
    QWidget::mouseMoveEvent(event);
}

void TImageAdapter::contextMenuEvent(QContextMenuEvent* event)
{
    // The zoom window closes on a right click anywhere, the picture included.
    event->ignore();
}
