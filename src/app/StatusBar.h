// The status bar: the date at the left, the program's text in the middle, the time at the right.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

class TEStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TEStatusBar(QWidget* parent = nullptr);

    const QString& SimpleText() const { return FText; }
    void SetSimpleText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString FText;
    QTimer FClock;
};
