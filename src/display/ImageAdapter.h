// TImageAdapter: the plain picture control of the zoom window. Lays out and paints one picture like
// TImageColorizer (same display modes and zoom), without effects; new ones are centred and proportional.
#pragma once

#include "PictureControl.h"
#include "PictureWidget.h"

class TImageAdapter : public TPictureWidget<TPictureControl> {
    Q_OBJECT
public:
    explicit TImageAdapter(QWidget* parent = nullptr);
    ~TImageAdapter() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The adapter fires a mouse-enter event but does not publish it.
    using TPictureControl::OnMouseEnter;
};
