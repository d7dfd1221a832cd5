#include "Application.h"

#include "platform/services/MessageService.h"

void ShowGeneralError(const std::string& text)
{
    try {
        MessageService().MessageDlg(text, mtError, mbOK, kApplicationTitle);
    } catch (...) {
        // A report that fails has nowhere left to go.
    }
}

void SetApplicationTitle()
{
    QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    // An empty display name keeps Qt from appending the title to every window's caption.
    QGuiApplication::setApplicationDisplayName(QString());
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    SetApplicationTitle();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    bool result = false;
    RunCommand([&] { result = QApplication::notify(receiver, event); });
    return result;
}
