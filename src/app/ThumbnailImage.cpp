/*
 * Turns the outcome of a thumbnail load into a QImage and shows it in a fixed-size widget. The
 * colours are read from the application palette at each call and packed as TColor for
 * DrawThumbnailSquare. The error square is the empty square with text painted over it, so both
 * share the same frame.
 */
#include "ThumbnailImage.h"

#include "display/ThumbnailReduction.h"
#include "platform/qt/BitmapImage.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

namespace {

// Red goes into the lowest byte and blue into the third: red 255, green 128, blue 0 gives
// 0x0080FF.
TColor ToColour(const QColor& c)
{
    return TColor(c.red() | (c.green() << 8) | (c.blue() << 16));
}

} // namespace

TColor ThumbnailFrameColour()
{
    return ToColour(QApplication::palette().color(QPalette::Dark));
}

TColor ThumbnailBackgroundColour()
{
    return ToColour(QApplication::palette().color(QPalette::Button));
}

QImage EmptyThumbnailSquare(int size)
{
    TBitmap square;
    DrawThumbnailSquare(nullptr, size, ThumbnailFrameColour(), ThumbnailBackgroundColour(), square);
    return ToQImage(square);
}

QImage ErrorThumbnailSquare(int size)
{
    // QPainter cannot paint on an indexed image; RGB32 is a format it can, whatever ToQImage
    // returns.
    QImage image = EmptyThumbnailSquare(size).convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    const QFont font(QStringLiteral("MS Sans Serif"), 8);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QString text = QStringLiteral("FEHLER");
    const int width = metrics.horizontalAdvance(text), height = metrics.height();
    // For a size of 100 and a text of 40 x 12 the box starts at (30, 44).
    const QRect box((size - width) / 2, (size - height) / 2, width, height);
    painter.fillRect(box, QApplication::palette().color(QPalette::Button));
    painter.setPen(QColor(255, 0, 0));
    // drawText takes the baseline here, not the top, hence the ascent.
    painter.drawText(box.left(), box.top() + metrics.ascent(), text);
    return image;
}

QImage ThumbnailSquareImage(TThumbnailOutcome outcome, const TBitmap& square, int size)
{
    switch (outcome) {
    case TThumbnailOutcome::Drawn: return ToQImage(square);
    case TThumbnailOutcome::Failed: return ErrorThumbnailSquare(size);
    case TThumbnailOutcome::NoPicture: break;
    }
    // A null image makes paintEvent draw nothing, so the parent's background stays visible.
    return QImage();
}

TThumbnailImage::TThumbnailImage(int tag, int size, QWidget* parent) : QWidget(parent), FTag(tag)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TThumbnailImage::SetImage(const QImage& image)
{
    FImage = image;
    update();
}

void TThumbnailImage::paintEvent(QPaintEvent*)
{
    if (FImage.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, FImage);
}

void TThumbnailImage::mousePressEvent(QMouseEvent* event)
{
    // An accepted event is not passed on to the parent widget.
    event->accept();
}

void TThumbnailImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}
