// The picture controls of the thumbnails page, and the squares they show: the empty framed square a
// control starts with, a thumbnail once its file has been reduced, and the red "FEHLER" square of a file
// that could not be read. pixalto-tool draws the page from the same squares.
#pragma once

#include "ThumbnailLoader.h"

#include <QImage>
#include <QWidget>

// The page's colours: frame = button shadow, background = button face (the scroll box's colour).
TColor ThumbnailFrameColour();
TColor ThumbnailBackgroundColour();

// The framed square without a picture.
QImage EmptyThumbnailSquare(int size);
// The framed square with "FEHLER" in red, centred, in the default font.
QImage ErrorThumbnailSquare(int size);
// What a control shows for one result: the thumbnail, the error square, or nothing (a 0 x 0 picture).
QImage ThumbnailSquareImage(TThumbnailOutcome outcome, const TBitmap& square, int size);

class TThumbnailImage : public QWidget {
public:
    TThumbnailImage(int tag, int size, QWidget* parent);

    int Tag() const { return FTag; }
    const QImage& Image() const { return FImage; }
    void SetImage(const QImage& image);
    // The control's picture has been drawn (the square of its own file, not the empty frame).
    bool Filled() const { return FFilled; }
    void SetFilled(bool value) { FFilled = value; }
    // Its file was the Order-th the workers started on (-1 until then).
    int Order() const { return FOrder; }
    void SetOrder(int value) { FOrder = value; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The main window's mouse-down handler, which does nothing: a click changes nothing.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int FTag;
    QImage FImage;
    bool FFilled = false;
    int FOrder = -1;
};
