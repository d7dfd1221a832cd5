#include "Application.h"

#include "platform/services/MessageService.h"

#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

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

void KeepNoSettings()
{
    // A folder below a plain file can be neither read nor made.
    const QString nowhere = QStringLiteral("/dev/null/pixalto");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    SetApplicationTitle();
    KeepNoSettings();
    // The program speaks French whatever the user's language: Qt's own dialogs follow when their
    // French texts are installed.
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
    else
        delete translator;
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    bool result = false;
    RunCommand([&] { result = QApplication::notify(receiver, event); });
    return result;
}
