// Base of the program's auxiliary windows: a modal dialog with a fixed client size, a single fixed
// border and only the system menu, created once at start and shown again and again.
#pragma once

#include <QDialog>

class TAuxiliaryForm : public QDialog {
    Q_OBJECT
public:
    TAuxiliaryForm(const QString& caption, int clientWidth, int clientHeight, QWidget* parent = nullptr);

    // Centres the window on owner and shows it modally.
    int ShowModalCentred(QWidget* owner);
};
