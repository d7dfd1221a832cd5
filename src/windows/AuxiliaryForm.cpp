#include "AuxiliaryForm.h"

#include "WindowControls.h"

#include <QContextMenuEvent>
#include <QFont>
#include <QLabel>
#include <QMenu>

QFont WindowFont(int points)
{
    // Where the narrow sans serif of the windows is missing, the Arial-wide one keeps the columns of
    // text inside their places; the wider default substitute would run them into each other.
    QFont font(QStringLiteral("MS Sans Serif"), points);
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    return font;
}

TAuxiliaryForm::TAuxiliaryForm(const QString& caption, int clientWidth, int clientHeight, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(caption);
    setFont(WindowFont(8));
    // The windows are drawn on the button face, as their headings and gauges expect.
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    setPalette(p);
    setFixedSize(clientWidth, clientHeight);
    setModal(true);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
}

int TAuxiliaryForm::ShowModalCentred(QWidget* owner)
{
    if (owner) {
        const QRect frame = owner->frameGeometry();
        move(frame.center() - QPoint(width() / 2, height() / 2));
    }
    return exec();
}

void TAuxiliaryForm::PopupMenu1Popup()
{
    // The menu has nothing to offer: its only effect is to close the window.
    reject();
}

void TAuxiliaryForm::contextMenuEvent(QContextMenuEvent* event)
{
    // An empty menu would show nothing: the window goes straight to what its opening does.
    event->accept();
    PopupMenu1Popup();
}

QLabel* TAuxiliaryForm::AddLabel(const QString& name, const QString& text, const QRect& place,
                                 Qt::Alignment alignment)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    label->setGeometry(place);
    label->setAlignment(alignment);
    label->setTextFormat(Qt::PlainText);
    return label;
}

TPictureBox* TAuxiliaryForm::AddPicture(const QString& name, const QString& resource, const QRect& place)
{
    auto* picture = new TPictureBox(resource, this);
    picture->setObjectName(name);
    picture->setGeometry(place);
    return picture;
}

void TAuxiliaryForm::AddBackdropAndIcon(const QString& backdrop, const QRect& place, int iconAt,
                                        std::function<void()> onIconClick)
{
    AddPicture(QStringLiteral("Image2"), backdrop, place);
    TPictureBox* icon =
        AddPicture(QStringLiteral("Image1"), QStringLiteral("pixalto.svg"), QRect(iconAt, iconAt, 32, 32));
    icon->OnClick = std::move(onIconClick);
}
