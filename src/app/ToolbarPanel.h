// The toolbar: a panel shaded from white to the button face, holding picture buttons.
#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QWidget>

class TGradientPanel : public QWidget {
    Q_OBJECT
public:
    explicit TGradientPanel(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A button that is just its picture; it never takes the focus and shows a pointing hand.
class TPictureButton : public QAbstractButton {
    Q_OBJECT
public:
    TPictureButton(const QString& name, const QIcon& icon, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool FHot = false;
};
