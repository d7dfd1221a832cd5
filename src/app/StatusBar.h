// The status bar: the date at the left, the program's text in the middle, the time at the right.
// Long work shows its progress at the right of the middle panel, with a cancel button when it can stop.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QProgressBar;
class QPushButton;
class TEStatusBar;

// One task's share of the progress display; destroying it takes its bar away.
class TStatusProgress {
public:
    ~TStatusProgress();
    TStatusProgress(const TStatusProgress&) = delete;
    TStatusProgress& operator=(const TStatusProgress&) = delete;

    // done of total units; a total of 0 or less shows a busy bar (the size of the work is not known).
    void SetProgress(int64_t done, int64_t total);

private:
    friend class TEStatusBar;
    TStatusProgress(TEStatusBar* bar, std::function<void()> onCancel) : FBar(bar), FOnCancel(std::move(onCancel)) {}

    QPointer<TEStatusBar> FBar;
    std::function<void()> FOnCancel;
    int64_t FDone = 0;
    int64_t FTotal = 0;
    bool FCancelled = false;
};

class TEStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TEStatusBar(QWidget* parent = nullptr);
    ~TEStatusBar() override;

    const QString& SimpleText() const { return FText; }
    void SetSimpleText(const QString& text);

    // Shows a progress bar for a task until the returned object is destroyed. With onCancel, a cancel
    // button stands beside it and calls onCancel (on the GUI thread) when pressed. When several tasks run,
    // the latest one is shown.
    std::unique_ptr<TStatusProgress> StartProgress(std::function<void()> onCancel = {});
    bool InProgress() const { return !FTasks.empty(); }
    QProgressBar* ProgressBar() const { return FProgressBar; }
    QPushButton* CancelButton() const { return FCancelButton; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TStatusProgress;
    void TaskChanged();
    void TaskEnded(TStatusProgress* task);
    void CancelClicked();
    void PlaceProgress();

    QString FText;
    QTimer FClock;
    QProgressBar* FProgressBar = nullptr;
    QPushButton* FCancelButton = nullptr;
    std::vector<TStatusProgress*> FTasks;
};
