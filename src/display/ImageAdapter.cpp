#include "ImageAdapter.h"

#include <QContextMenuEvent>

TImageAdapter::TImageAdapter(QWidget* parent) : TPictureWidget(parent)
{
    SetCenter(true);
    SetProportional(true);
}

TImageAdapter::~TImageAdapter() = default;

void TImageAdapter::contextMenuEvent(QContextMenuEvent* event)
{
    // The zoom window closes on a right click anywhere, the picture included.
    event->ignore();
}
