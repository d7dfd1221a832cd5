/*
 * Provides the small widgets used by the windows: an SVG picture, a clickable link, a gradient
 * heading, a gauge and a fading text, along with the program's icon. The painted widgets keep
 * their state in fields and redraw entirely from it in paintEvent. The SVG files come from a Qt
 * resource that must be registered before it is read, so ProgramIcon and TPictureBox both do that
 * first.
 */
#include "WindowControls.h"

#include "platform/graphics/Exceptions.h"

#include <QDesktopServices>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>

// The pictures live in a static library: their resource must be registered by hand.
static void InitWindowResources()
{
    // The static initialiser runs once, so repeated calls cost only a test. Q_INIT_RESOURCE cannot
    // be used inside a namespace, which is why this function stands at global scope.
    static const bool done = [] {
        Q_INIT_RESOURCE(windows);
        return true;
    }();
    (void)done;
}

QIcon ProgramIcon()
{
    InitWindowResources();
    return QIcon(QStringLiteral(":/pixalto/windows/pixalto.svg"));
}

TPictureBox::TPictureBox(const QString& resource, QWidget* parent) : QWidget(parent), FResource(resource)
{
    InitWindowResources();
    FRenderer = new QSvgRenderer(QStringLiteral(":/pixalto/windows/") + resource, this);
}

void TPictureBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    FRenderer->render(&painter, QRectF(rect()));
}

void TPictureBox::mouseReleaseEvent(QMouseEvent* event)
{
    // A click counts on release and only inside the picture, so dragging out before releasing
    // cancels it. Other releases go to the base class, which ignores them and lets the parent
    // window receive them.
    if (event->button() == Qt::LeftButton && OnClick && rect().contains(event->position().toPoint())) {
        OnClick();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

TLinkLabel::TLinkLabel(const QString& text, const QUrl& url, const QFont& normal, const QFont& hover,
                       bool hoverBlue, QWidget* parent)
    : QLabel(text, parent), FUrl(url), FNormal(normal), FHover(hover), FHoverBlue(hoverBlue)
{
    setCursor(Qt::PointingHandCursor);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Right clicks go to the window, which closes on them.
    setContextMenuPolicy(Qt::NoContextMenu);
    // Applies the normal font and colour from the start, through the same code that restores them
    // when the pointer leaves.
    SetHovered(false);
}

bool TLinkLabel::Open() const
{
    return QDesktopServices::openUrl(FUrl);
}

void TLinkLabel::SetHovered(bool hovered)
{
    FHovered = hovered;
    setFont(hovered ? FHover : FNormal);
    QPalette p = palette();
    // palette() gave a copy, so the colour takes effect only through setPalette. When FHoverBlue
    // is false the text stays black, and the hover font alone marks the link.
    p.setColor(QPalette::WindowText, hovered && FHoverBlue ? QColor(Qt::blue) : QColor(Qt::black));
    setPalette(p);
}

void TLinkLabel::enterEvent(QEnterEvent* event)
{
    SetHovered(true);
    QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent* event)
{
    SetHovered(false);
    QLabel::leaveEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // The application's guard reports what a handler raises.
        if (!Open())
            throw EInOutError(Format("Impossible d'ouvrir l'adresse %s", FUrl.toString().toUtf8().constData()));
        // Returning here keeps the handled click from the parent window, whereas other releases
        // continue through QLabel.
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

TGradientLabel::TGradientLabel(const QString& text, const QColor& from, QWidget* parent)
    : QWidget(parent), FText(text), FFrom(from)
{
}

void TGradientLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Button);
    QLinearGradient gradient(0, 0, width() * 0.75, 0);
    gradient.setColorAt(0, FFrom);
    gradient.setColorAt(1, face);
    painter.fillRect(rect(), face);
    // Rounds three quarters of the width up to a whole pixel, so the strip covers the entire
    // gradient: at 401 pixels the gradient ends at 300.75 and the strip at 301.
    painter.fillRect(QRect(0, 0, (width() * 3 + 3) / 4, height()), gradient);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, FText);
}

TGauge::TGauge(TKind kind, QWidget* parent) : QWidget(parent), FKind(kind) {}

void TGauge::SetProgress(int value)
{
    // Out-of-range values are clamped to 0 to 100, and an unchanged value causes no repaint.
    value = std::clamp(value, 0, 100);
    if (value != FProgress) {
        FProgress = value;
        update();
    }
}

void TGauge::paintEvent(QPaintEvent*)
{
    constexpr int kBlock = 15;
    constexpr int kGap = 4;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().color(QPalette::Button));

    // The glass: a tube with rounded ends, lighter along its middle.
    const QRectF tube = QRectF(rect()).adjusted(6, 2, -6, -2);
    const qreal radius = tube.width() / 2;
    QPainterPath glass;
    glass.addRoundedRect(tube, radius, radius / 2);
    QLinearGradient shine(tube.left(), 0, tube.right(), 0);
    shine.setColorAt(0, QColor(150, 160, 175));
    shine.setColorAt(0.35, QColor(245, 248, 252));
    shine.setColorAt(1, QColor(120, 130, 145));
    painter.fillPath(glass, shine);

    // The blocks, from the bottom up to the part the value fills.
    const QRectF inner = tube.adjusted(5, radius / 2, -5, -radius / 2);
    // In a 63 x 297 gauge the tube is 51 x 293 and the inner area 267.5 high, so 50 % fills 133.75
    // pixels. Blocks start every 19 pixels, which gives eight, the last cut to 0.75 pixel by the
    // max() below. At 0 % the loop does not run, so the division by filled is never reached with
    // zero.
    const qreal filled = inner.height() * FProgress / 100.0;
    // The clip holds only for the blocks. restore() removes it so that the outline is drawn at its
    // full thickness.
    painter.save();
    painter.setClipPath(glass);
    for (qreal bottom = inner.bottom(); bottom > inner.bottom() - filled; bottom -= kBlock + kGap) {
        const qreal top = std::max(bottom - kBlock, inner.bottom() - filled);
        const QRectF block(inner.left(), top, inner.width(), bottom - top);
        QColor colour(220, 30, 30);
        if (FKind == TKind::Free) {
            // Red at the bottom, green at the top of the filled part.
            const qreal t = std::clamp((inner.bottom() - (top + bottom) / 2) / filled, 0.0, 1.0);
            // Blends from (220, 30, 30) at t = 0 to (30, 190, 30) at t = 1; halfway it is (125,
            // 110, 30).
            colour = QColor(int(220 * (1 - t) + 30 * t), int(30 * (1 - t) + 190 * t), 30);
        }
        QLinearGradient body(block.left(), 0, block.right(), 0);
        body.setColorAt(0, colour.darker(150));
        body.setColorAt(0.35, colour.lighter(150));
        body.setColorAt(1, colour.darker(170));
        painter.fillRect(block, body);
    }
    painter.restore();
    painter.setPen(QPen(QColor(90, 100, 115), 1));
    painter.drawPath(glass);
}

TFadingText::TFadingText(const QStringList& lines, int millisecondsPerLine, QWidget* parent)
    : QWidget(parent), FLines(lines), FPeriod(std::max(1, millisecondsPerLine))
{
    FClock.start();
    // A frame every 40 ms, or 25 a second. The timer starts in showEvent and stops in hideEvent,
    // so a hidden text costs no repaints.
    FFrames.setInterval(40);
    connect(&FFrames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

int TFadingText::CurrentLine() const
{
    if (FLines.isEmpty())
        return -1;
    // The lines repeat in a cycle: with nine lines of 1250 ms, 12,000 ms gives 9 whole periods and
    // 9 % 9 = 0, the first line again. The test above keeps an empty list from causing a division
    // by zero.
    return int((FClock.elapsed() / FPeriod) % FLines.size());
}

void TFadingText::showEvent(QShowEvent* event)
{
    // Each showing starts again at the first line.
    FClock.restart();
    FFrames.start();
    QWidget::showEvent(event);
}

void TFadingText::hideEvent(QHideEvent* event)
{
    FFrames.stop();
    QWidget::hideEvent(event);
}

void TFadingText::paintEvent(QPaintEvent*)
{
    const int line = CurrentLine();
    if (line < 0)
        return;
    // Fades in over the first fifth of its time and out over the last fifth.
    const qreal phase = qreal(FClock.elapsed() % FPeriod) / FPeriod;
    // With a period of 1250 ms, 125 ms is phase 0.1 and half opacity. The text is fully opaque
    // from 250 to 1000 ms.
    const qreal alpha = std::clamp(std::min(phase, 1 - phase) * 5, 0.0, 1.0);
    QPainter painter(this);
    painter.setFont(font());
    QColor ink(Qt::black);
    ink.setAlphaF(float(alpha));
    painter.setPen(ink);
    painter.drawText(rect(), Qt::AlignCenter, FLines.at(line));
}
