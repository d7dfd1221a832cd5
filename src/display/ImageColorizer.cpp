#include "ImageColorizer.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

TImageColorizer::TImageColorizer(QWidget* parent) : QWidget(parent)
{
    resize(105, 105);
    setMouseTracking(true);
    // Windowless on the page: whatever the picture leaves free shows the parent.
    setAutoFillBackground(false);
}

TImageColorizer::~TImageColorizer() = default;

QSize TImageColorizer::sizeHint() const
{
    if (Picture().Width() > 0 && Picture().Height() > 0)
        return QSize(Picture().Width(), Picture().Height());
    return QSize(105, 105);
}

void TImageColorizer::Invalidate()
{
    update();
}

void TImageColorizer::RepaintNow()
{
    // Called while a picture is still loading: its pixels are new.
    FCache.PictureChanged();
    repaint();
}

void TImageColorizer::ResizeTo(int width, int height)
{
    resize(width, height);
}

void TImageColorizer::PictureModified()
{
    FCache.PictureChanged();
}

void TImageColorizer::paintEvent(QPaintEvent*)
{
    Painting([this] {
        QPainter painter(this);
        const TGraphic* vector = VectorPicture();
        FCache.Paint(painter, Picture().Graphic(), DisplayRect(), rect(), vector, vector ? &ToneSettings() : nullptr);
    });
}

void TImageColorizer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update();
}

void TImageColorizer::enterEvent(QEnterEvent* event)
{
    MouseEntered();
    QWidget::enterEvent(event);
}

void TImageColorizer::leaveEvent(QEvent* event)
{
    MouseLeft();
    QWidget::leaveEvent(event);
}

void TImageColorizer::mouseMoveEvent(QMouseEvent* event)
{
    MouseMoved();
    QWidget::mouseMoveEvent(event);
}

void TImageColorizer::mousePressEvent(QMouseEvent* event)
{
    FPressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void TImageColorizer::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    FPressed = false;
    if (click && OnClick)
        OnClick(this);
    QWidget::mouseReleaseEvent(event);
}

void TImageColorizer::mouseDoubleClickEvent(QMouseEvent* event)
{
    FPressed = false;
    if (event->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(this);
    else
        QWidget::mouseDoubleClickEvent(event);
}

void TImageColorizer::contextMenuEvent(QContextMenuEvent* event)
{
    bool handled = false;
    if (OnContextPopup)
        OnContextPopup(this, TPoint{event->pos().x(), event->pos().y()}, handled);
    if (!handled && FPopupMenu) {
        FPopupMenu->popup(event->globalPos());
        handled = true;
    }
    if (handled)
        event->accept();
    else
        event->ignore();
}
