/*
 * Turns Qt mouse and context menu events into the control's callbacks, with FPressed linking a
 * left press to its release.
 */
#include "ImageColorizer.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

TImageColorizer::TImageColorizer(QWidget* parent) : TPictureWidget(parent) {}

TImageColorizer::~TImageColorizer() = default;

void TImageColorizer::mousePressEvent(QMouseEvent* event)
{
    FPressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void TImageColorizer::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release here even when the pointer has left the widget, so the position
    // decides.
    const bool click = FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    FPressed = false;
    if (click && OnClick)
        OnClick(this);
    QWidget::mouseReleaseEvent(event);
}

void TImageColorizer::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second release of a double click then finds no press and fires no further OnClick.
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
    // An ignored event goes on to the parent widget.
    if (handled)
        event->accept();
    else
        event->ignore();
}
