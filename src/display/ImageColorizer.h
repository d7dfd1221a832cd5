// TImageColorizer: the image display control of the main window. A widget without a background of its
// own over TImageColorizerCore (pictures, display modes, zoom, effects and the pixel pass), painting the
// drawn picture scaled into DisplayRect().
#pragma once

#include "ImageColorizerCore.h"
#include "ScaledPictureCache.h"

#include <QWidget>

#include <functional>

class QMenu;

class TImageColorizer : public QWidget, public TImageColorizerCore {
    Q_OBJECT
public:
    explicit TImageColorizer(QWidget* parent = nullptr);
    ~TImageColorizer() override;

    int ClientWidth() const override { return width(); }
    int ClientHeight() const override { return height(); }
    QSize sizeHint() const override;

    // The menu a right click opens unless OnContextPopup says it handled the click.
    QMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu* menu) { FPopupMenu = menu; }

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    // mousePos in client coordinates; set handled to keep the pop-up menu closed.
    std::function<void(TObject* sender, TPoint mousePos, bool& handled)> OnContextPopup;

    // How many times the drawn picture was scaled for the screen (a repaint alone never scales).
    int ScaleCount() const { return FCache.ScaleCount(); }
    QSize ScaledImageSize() const { return FCache.Scaled().size(); }

protected:
    void Invalidate() override;
    void RepaintNow() override;
    void ResizeTo(int width, int height) override;
    void PictureModified() override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TScaledPictureCache FCache;
    QMenu* FPopupMenu = nullptr;
    bool FPressed = false;
};
