/*
 * Places a borderless dialog over the whole screen and keeps its picture fitted inside. Show,
 * activation and resize events all lead to FormActivate, which sets both geometries. Right click,
 * Escape and close() all lead to done, which runs FormClose before the dialog ends, so the timer
 * is stopped and the picture emptied by the time ShowModal returns.
 */
#include "ViewForm.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>

TViewForm::TViewForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("ViewForm");
    setWindowTitle(" Zooms");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    Image1 = new TImageAdapter(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(10, 8, 697, 457);
    Image1->SetCenter(true);
    Image1->SetProportional(true);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    FormCreate();
}

TViewForm::~TViewForm() = default;

void TViewForm::FormCreate()
{
    // Qt widgets are double-buffered already; nothing more to ask for.
}

int TViewForm::ShowModal()
{
    return exec();
}

void TViewForm::FormActivate()
{
    if (FPlacing)
        return;
    // setGeometry can send a resize event that comes back here through FormResize; the flag ends
    // that recursion.
    FPlacing = true;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    setGeometry(area);
    // On a 1920 x 1080 screen the image gets 1900 x 1060, leaving 10 pixels at the right and 12
    // below.
    Image1->setGeometry(10, 8, area.width() - 20, area.height() - 20);
    FPlacing = false;
}

void TViewForm::FormResize()
{
    // Centring on the screen ends in the activation placement: always (0, 0), the whole screen.
    FormActivate();
}

void TViewForm::FormClose()
{
    // The QPointer is null when no timer was set or the timer has been destroyed.
    if (FTimer1)
        FTimer1->stop();
    Image1->SetPicture(static_cast<const TGraphic*>(nullptr));
    emit Closed();
}

void TViewForm::PopupMenu1Popup()
{
    close();
}

void TViewForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TViewForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TViewForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FormResize();
}

void TViewForm::closeEvent(QCloseEvent* event)
{
    // For a visible dialog the base handler calls reject(), which reaches done.
    QDialog::closeEvent(event);
}

void TViewForm::done(int result)
{
    // Every way out (a right click, Escape, close()) goes through here once.
    if (!FClosing) {
        // A slot on Closed may call close() again; the flag keeps FormClose from running twice.
        FClosing = true;
        FormClose();
        FClosing = false;
    }
    QDialog::done(result);
}

void TViewForm::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    PopupMenu1Popup();
}
