#include "StatusBar.h"

#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QStyleOption>

namespace {
constexpr int kDateWidth = 105;
constexpr int kTimeWidth = 70;
} // namespace

TEStatusBar::TEStatusBar(QWidget* parent) : QWidget(parent), FText(QStringLiteral(" "))
{
    // It takes the focus when a command moves it away from the lists.
    setFocusPolicy(Qt::ClickFocus);
    FClock.setInterval(1000);
    connect(&FClock, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    FClock.start();
}

void TEStatusBar::SetSimpleText(const QString& text)
{
    if (text == FText)
        return;
    FText = text;
    update();
}

void TEStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().button());
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    const QRect date(0, 0, kDateWidth, height());
    const QRect time(width() - kTimeWidth, 0, kTimeWidth, height());
    const QRect text(kDateWidth, 0, width() - kDateWidth - kTimeWidth, height());
    for (const QRect& panel : {date, text, time}) {
        QRect r = panel.adjusted(1, 2, -1, -1);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(date.adjusted(4, 2, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     locale.toString(now.date(), QLocale::ShortFormat));
    painter.drawText(text.adjusted(4, 2, -2, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, FText);
    painter.drawText(time.adjusted(2, 2, -4, 0), Qt::AlignVCenter | Qt::AlignRight,
                     locale.toString(now.time(), QStringLiteral("HH:mm:ss")));
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = text.adjusted(2, 3, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}
