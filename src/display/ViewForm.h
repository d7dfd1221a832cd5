// TViewForm: the full-screen zoom window. Shows one picture in its adapter Image1; a right click closes
// it, and closing stops the main window's slideshow timer and empties the picture.
#pragma once

#include "ImageAdapter.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

class QMenu;

class TViewForm : public QDialog {
    Q_OBJECT
public:
    explicit TViewForm(QWidget* parent = nullptr);
    ~TViewForm() override;

    TImageAdapter* Image1 = nullptr;
    QMenu* PopupMenu1 = nullptr;

    // The main window's slideshow timer, stopped when this window closes.
    void SetSlideshowTimer(QTimer* timer) { FTimer1 = timer; }
    // Shows the window modally, covering the screen; returns when it is closed.
    int ShowModal();

    void FormCreate();
    void FormActivate();
    void FormResize();
    void FormClose();
    void PopupMenu1Popup();

signals:
    // Emitted while closing, after the slideshow timer was stopped.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

public slots:
    void done(int result) override;

private:
    QPointer<QTimer> FTimer1;
    bool FPlacing = false;
    bool FClosing = false;
};
