// The small controls of the auxiliary windows: pictures, link labels, gradient headings, bar gauges and
// the fading text line.
#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QSvgRenderer;

// The program's icon (share/icons/hicolor/scalable/apps/pixalto.svg).
QIcon ProgramIcon();

// A picture of the windows' resource ("system.svg"), drawn at the widget's size over what lies behind.
class TPictureBox : public QWidget {
    Q_OBJECT
public:
    TPictureBox(const QString& resource, QWidget* parent);
    const QString& Resource() const { return FResource; }
    // A left click runs this (the icon that closes its window).
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString FResource;
    QSvgRenderer* FRenderer;
};

// A web or mail address that opens in the user's browser or mail program through the desktop. Under the
// pointer it shows its hover font, in blue unless told otherwise.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    TLinkLabel(const QString& text, const QUrl& url, const QFont& normal, const QFont& hover, bool hoverBlue,
               QWidget* parent);
    const QUrl& Url() const { return FUrl; }
    bool Hovered() const { return FHovered; }
    // Opens the address; false when the desktop could not.
    bool Open() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetHovered(bool hovered);

    QUrl FUrl;
    QFont FNormal;
    QFont FHover;
    bool FHoverBlue;
    bool FHovered = false;
};

// White text on a horizontal gradient from a colour to the button face over three quarters of the width.
class TGradientLabel : public QWidget {
    Q_OBJECT
public:
    TGradientLabel(const QString& text, const QColor& from, QWidget* parent);
    const QString& Text() const { return FText; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString FText;
    QColor FFrom;
};

// A vertical bar gauge from 0 to 100 drawn as a glass cylinder with rounded ends, filled in blocks of
// 15 pixels with gaps of 4 from the bottom.
class TGauge : public QWidget {
    Q_OBJECT
public:
    enum class TKind { Used, Free }; // a red bar, or a bar shading from red to green
    TGauge(TKind kind, QWidget* parent);
    int Progress() const { return FProgress; }
    void SetProgress(int value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TKind FKind;
    int FProgress = 0;
};

// One line of a list at a time, each shown for a fixed time while fading in and out.
class TFadingText : public QWidget {
    Q_OBJECT
public:
    TFadingText(const QStringList& lines, int millisecondsPerLine, QWidget* parent);
    const QStringList& Lines() const { return FLines; }
    int MillisecondsPerLine() const { return FPeriod; }
    // The line shown now.
    int CurrentLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QStringList FLines;
    int FPeriod;
    QElapsedTimer FClock;
    QTimer FFrames;
};
