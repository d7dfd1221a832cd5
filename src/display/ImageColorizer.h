// TImageColorizer: the image display control of the main window. A picture widget over
// TImageColorizerCore (pictures, display modes, zoom, effects and the pixel pass) that also answers clicks,
// double clicks and the context menu.
#pragma once

#include "ImageColorizerCore.h"
#include "PictureWidget.h"

#include <functional>

class QMenu;

class TImageColorizer : public TPictureWidget<TImageColorizerCore> {
    Q_OBJECT
public:
    explicit TImageColorizer(QWidget* parent = nullptr);
    ~TImageColorizer() override;

    // The menu a right click opens unless OnContextPopup says it handled the click.
    QMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu* menu) { FPopupMenu = menu; }

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    // mousePos in client coordinates; set handled to keep the pop-up menu closed.
    std::function<void(TObject* sender, TPoint mousePos, bool& handled)> OnContextPopup;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QMenu* FPopupMenu = nullptr;
    bool FPressed = false;
};
