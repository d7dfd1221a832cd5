// Base of the program's auxiliary windows: a modal dialog with a fixed client size, a single fixed
// border and only the system menu, created once at start and shown again and again. A right click
// anywhere in it opens its empty context menu, which closes it.
#pragma once

#include <QDialog>
#include <QFont>

#include <functional>

class QLabel;
class QMenu;
class TPictureBox;

// "MS Sans Serif" at this size.
QFont WindowFont(int points);

class TAuxiliaryForm : public QDialog {
    Q_OBJECT
public:
    TAuxiliaryForm(const QString& caption, int clientWidth, int clientHeight, QWidget* parent = nullptr);

    // Centres the window on owner and shows it modally.
    int ShowModalCentred(QWidget* owner);

    // The empty context menu; its opening closes the window.
    QMenu* PopupMenu1 = nullptr;
    void PopupMenu1Popup();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

    // A label of the window at its place.
    QLabel* AddLabel(const QString& name, const QString& text, const QRect& place, Qt::Alignment alignment);
    // A picture of the windows' resource at its place.
    TPictureBox* AddPicture(const QString& name, const QString& resource, const QRect& place);
    // The large picture behind everything (Image2), then the program's icon (Image1) at (iconAt, iconAt),
    // 32 pixels square, which runs onIconClick when clicked.
    void AddBackdropAndIcon(const QString& backdrop, const QRect& place, int iconAt,
                            std::function<void()> onIconClick);
};
