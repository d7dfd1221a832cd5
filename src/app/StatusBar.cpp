/*
 * Paints a status bar of three sunken panels and lays a progress bar and a cancel button over the
 * middle one. FTasks holds plain pointers to the running tasks, oldest first: StartProgress adds
 * one and the task's destructor takes it out through TaskEnded, so the caller's unique_ptr decides
 * how long a task is shown. Each change of a task ends in TaskChanged, which sets both child
 * widgets from the last entry alone. Nothing here is locked, so tasks must be started, updated and
 * destroyed on the GUI thread.
 */
#include "StatusBar.h"

#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOption>

#include <algorithm>

namespace {
constexpr int kDateWidth = 105;
constexpr int kTimeWidth = 70;
constexpr int kProgressWidth = 180;
constexpr int kCancelWidth = 64;
} // namespace

TStatusProgress::~TStatusProgress()
{
    // FBar is a QPointer and turns null when the bar is destroyed, so a task may outlive the bar.
    if (FBar)
        FBar->TaskEnded(this);
}

void TStatusProgress::SetProgress(int64_t done, int64_t total)
{
    FDone = done;
    FTotal = total;
    if (FBar)
        FBar->TaskChanged();
}

TEStatusBar::TEStatusBar(QWidget* parent) : QWidget(parent), FText(QStringLiteral(" "))
{
    // It takes the focus when a command moves it away from the lists.
    setFocusPolicy(Qt::ClickFocus);
    FClock.setInterval(1000);
    // The time is read in paintEvent, so a repaint each second is all that moves the clock on.
    connect(&FClock, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    FClock.start();

    FProgressBar = new QProgressBar(this);
    FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    FProgressBar->setTextVisible(false);
    FProgressBar->hide();
    FCancelButton = new QPushButton(QStringLiteral("Annuler"), this);
    FCancelButton->setObjectName(QStringLiteral("CancelButton"));
    FCancelButton->setFocusPolicy(Qt::NoFocus);
    FCancelButton->hide();
    connect(FCancelButton, &QPushButton::clicked, this, &TEStatusBar::CancelClicked);
    PlaceProgress();
}

TEStatusBar::~TEStatusBar() = default;

std::unique_ptr<TStatusProgress> TEStatusBar::StartProgress(std::function<void()> onCancel)
{
    // The constructor is private and open to this class as a friend; std::make_unique could not
    // call it.
    std::unique_ptr<TStatusProgress> task(new TStatusProgress(this, std::move(onCancel)));
    FTasks.push_back(task.get());
    TaskChanged();
    return task;
}

void TEStatusBar::TaskEnded(TStatusProgress* task)
{
    // Tasks may end in any order. When the latest goes, the one started before it is shown again
    // with the last numbers it reported, since each task keeps its own.
    std::erase(FTasks, task);
    TaskChanged();
}

void TEStatusBar::TaskChanged()
{
    if (FTasks.empty()) {
        FProgressBar->hide();
        FCancelButton->hide();
        return;
    }
    const TStatusProgress& task = *FTasks.back();
    // A new task has a total of 0, so it shows as busy until its first SetProgress with a real
    // total.
    if (task.FTotal <= 0) {
        FProgressBar->setRange(0, 0);
    } else {
        // QProgressBar counts in int: the share is given in thousandths.
        const int64_t done = std::clamp<int64_t>(task.FDone, 0, task.FTotal);
        FProgressBar->setRange(0, 1000);
        // With 3 of 8 done the value is 3000 / 8 = 375; a done of 12 is first clamped to 8 and
        // gives 1000.
        FProgressBar->setValue(static_cast<int>(done * 1000 / task.FTotal));
    }
    FProgressBar->show();
    // After a press the button stays in view but disabled until the task ends or another one
    // becomes the latest.
    FCancelButton->setVisible(static_cast<bool>(task.FOnCancel));
    FCancelButton->setEnabled(!task.FCancelled);
}

void TEStatusBar::CancelClicked()
{
    if (FTasks.empty() || !FTasks.back()->FOnCancel)
        return;
    // The task may end (and go) from inside its handler: the handler is called from a copy.
    TStatusProgress& task = *FTasks.back();
    if (task.FCancelled)
        return;
    // Set before the handler runs, so a second press returns early even if the handler lets events
    // be processed. After the call, task may refer to a destroyed object and must not be touched.
    task.FCancelled = true;
    FCancelButton->setEnabled(false);
    const std::function<void()> cancel = task.FOnCancel;
    cancel();
}

void TEStatusBar::PlaceProgress()
{
    // Placed from the right, just before the time panel. At a width of 800, right is 726, the
    // button starts at 662 and the bar at 478. The heights are kept at 1 or more for a very low
    // bar.
    const int right = width() - kTimeWidth - 4;
    FCancelButton->setGeometry(right - kCancelWidth, 3, kCancelWidth, std::max(height() - 5, 1));
    FProgressBar->setGeometry(right - kCancelWidth - 4 - kProgressWidth, 5, kProgressWidth,
                              std::max(height() - 9, 1));
}

void TEStatusBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceProgress();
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
    // The middle panel takes what the two fixed ones leave: 625 pixels from x = 105 at a width of
    // 800.
    const QRect text(kDateWidth, 0, width() - kDateWidth - kTimeWidth, height());
    for (const QRect& panel : {date, text, time}) {
        QRect r = panel.adjusted(1, 2, -1, -1);
        // Dark edges at the top and left with light ones at the bottom and right make the panel
        // look sunken.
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
    QRect textArea = text.adjusted(4, 2, -2, 0);
    // The text area ends 6 pixels before the progress bar, so a long text is cut off there and
    // does not run under it.
    if (FProgressBar->isVisible())
        textArea.setRight(FProgressBar->x() - 6);
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, FText);
    painter.drawText(time.adjusted(2, 2, -4, 0), Qt::AlignVCenter | Qt::AlignRight,
                     locale.toString(now.time(), QStringLiteral("HH:mm:ss")));
    // The focus frame goes round the middle panel only, though the whole widget holds the focus.
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = text.adjusted(2, 3, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}
