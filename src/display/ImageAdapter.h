// TImageAdapter: the plain picture control of the zoom window. Lays out and paints one picture like
// TImageColorizer (same display modes and zoom), without effects; new ones are centred and proportional.
#pragma once

#include "DisplayLayout.h"
#include "ScaledPictureCache.h"

#include "platform/graphics/Picture.h"

#include <QWidget>

class TImageAdapter : public QWidget, public TObject {
    Q_OBJECT
public:
    explicit TImageAdapter(QWidget* parent = nullptr);
    ~TImageAdapter() override;

    TPicture& Picture() { return FPicture; }
    const TPicture& Picture() const { return FPicture; }
    // Copies the given picture (nullptr empties it).
    void SetPicture(const TPicture* value) { FPicture.Assign(value); }
    void SetPicture(const TGraphic* value) { FPicture.Assign(value); }

    bool Center() const { return FLayout.Center(); }
    void SetCenter(bool value);
    bool Proportional() const { return FLayout.Proportional(); }
    void SetProportional(bool value);
    bool Stretch() const { return FLayout.Stretch(); }
    void SetStretch(bool value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value);
    bool IncrementalDisplay() const { return FIncrementalDisplay; }
    void SetIncrementalDisplay(bool value) { FIncrementalDisplay = value; }
    int ZoomX() const { return FLayout.ZoomX(); }
    void SetZoomX(int value);
    int ZoomY() const { return FLayout.ZoomY(); }
    void SetZoomY(int value);
    bool ZoomEven() const { return FLayout.ZoomEven(); }
    void SetZoomEven(bool value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);

    bool Drawing() const { return FDrawing; }
    bool MouseInside() const { return FMouseInside; }
    bool Opaque() const { return FOpaque; }

    TNotifyEvent OnMouseExit;
    TProgressEvent OnProgress;

    // The rectangle, in client coordinates, into which Picture is drawn.
    TRect DisplayRect() const;
    QSize sizeHint() const override;
    int ScaleCount() const { return FCache.ScaleCount(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void DisplayChanged();
    void PictureProgress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& r,
                         const std::string& msg);

    TPicture FPicture;
    bool FIncrementalDisplay = false;
    bool FTransparent = false;
    bool FDrawing = false;
    bool FMouseInside = false;
    bool FAutoSize = false;
    bool FOpaque = false;
    TNotifyEvent FOnMouseEnter; // not published
    TDisplayLayout FLayout;
    TScaledPictureCache FCache;
};
