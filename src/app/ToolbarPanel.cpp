/*
 * Paints the toolbar's shaded panel and its picture buttons by hand. The enter and leave events
 * only record the hover in FHot and ask for a repaint; paintEvent then picks the look from FHot
 * and isDown().
 */
#include "ToolbarPanel.h"

#include <QLinearGradient>
#include <QPainter>

void TGradientPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, palette().color(QPalette::Button));
    painter.fillRect(rect(), gradient);
}

TPictureButton::TPictureButton(const QString& name, const QIcon& icon, QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(name);
    setIcon(icon);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void TPictureButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    if (FHot || isDown()) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(palette().color(QPalette::Highlight));
        QColor fill = palette().color(QPalette::Highlight);
        // A pressed button gets twice the tint of one merely under the mouse.
        fill.setAlpha(isDown() ? 90 : 45);
        painter.setBrush(fill);
        // The outline of drawRect reaches one pixel past the rectangle's width and height, so it
        // is shrunk to stay inside.
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
    // Leaves 2 pixels on each side of the shorter dimension: a 30 x 24 button gets a 20 x 20
    // picture.
    const int side = qMin(area.width(), area.height()) - 4;
    QRect target(0, 0, side, side);
    target.moveCenter(area.center());
    if (isDown())
        target.translate(1, 1);
    icon().paint(&painter, target);
}

void TPictureButton::enterEvent(QEnterEvent* event)
{
    FHot = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TPictureButton::leaveEvent(QEvent* event)
{
    FHot = false;
    update();
    QAbstractButton::leaveEvent(event);
}
