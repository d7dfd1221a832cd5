// TPictureWidget: a picture control (TPictureControl or a control built on it) as a widget without a
// background of its own: it lays the picture out in its own size and paints it scaled into DisplayRect(),
// keeping the scaled copy between repaints. The image display control and the zoom window's adapter are such
// widgets.
#pragma once

#include "ScaledPictureCache.h"

#include <QPainter>
#include <QWidget>

template <class TControl>
class TPictureWidget : public QWidget, public TControl {
public:
    explicit TPictureWidget(QWidget* parent = nullptr) : QWidget(parent)
    {
        resize(105, 105);
        setMouseTracking(true);
        // Windowless on its page: whatever the picture leaves free shows the parent.
        setAutoFillBackground(false);
    }
    ~TPictureWidget() override { this->DetachPicture(); }

    int ClientWidth() const override { return width(); }
    int ClientHeight() const override { return height(); }
    QSize sizeHint() const override
    {
        if (this->Picture().Width() > 0 && this->Picture().Height() > 0)
            return QSize(this->Picture().Width(), this->Picture().Height());
        return QSize(105, 105);
    }

    // How many times the drawn picture was scaled for the screen (a repaint alone never scales).
    int ScaleCount() const { return FCache.ScaleCount(); }
    QSize ScaledImageSize() const { return FCache.Scaled().size(); }

protected:
    void Invalidate() override { update(); }
    void RepaintNow() override
    {
        // Called while a picture is still loading: its pixels are new.
        FCache.PictureChanged();
        repaint();
    }
    void ResizeTo(int width, int height) override { resize(width, height); }
    void PictureModified() override { FCache.PictureChanged(); }

    void paintEvent(QPaintEvent*) override
    {
        this->Painting([this] {
            QPainter painter(this);
            const TGraphic* vector = nullptr;
            const TToneSettings* tones = nullptr;
            // A control that renders a vector source draws it at the size shown, with its tones.
            if constexpr (requires(const TControl& c) {
                              c.VectorPicture();
                              c.ToneSettings();
                          }) {
                vector = this->VectorPicture();
                tones = vector ? &this->ToneSettings() : nullptr;
            }
            FCache.Paint(painter, this->Picture().Graphic(), this->DisplayRect(), rect(), vector, tones);
        });
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        update();
    }
    void enterEvent(QEnterEvent* event) override
    {
        this->MouseEntered();
        QWidget::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        this->MouseLeft();
        QWidget::leaveEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        this->MouseMoved();
        QWidget::mouseMoveEvent(event);
    }

private:
    TScaledPictureCache FCache;
};
