// pixalto: the picture viewer.
#include "Application.h"
#include "CommandLine.h"
#include "Forms.h"
#include "PrincipalForm.h"

#include "formats/FormatRegistry.h"
#include "gif/GIFImage.h"
#include "gif/GIFModule.h"
#include "platform/qt/MainThreadCalls.h"
#include "platform/qt/MetafilePlayer.h"
#include "platform/qt/QtServices.h"
#include "windows/WindowControls.h"

#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

// Answers --help and --version on standard output; true when the program is to go on.
bool AnswerCommandLine(const TCommandLine& command, int& status)
{
    switch (command.Action) {
    case TCommandLine::TAction::Help:
        std::fputs(CommandLineHelp().c_str(), stdout);
        status = 0;
        return false;
    case TCommandLine::TAction::Version:
        std::fputs(CommandLineVersion().c_str(), stdout);
        status = 0;
        return false;
    case TCommandLine::TAction::Error:
        std::fprintf(stderr, "pixalto : %s\nEssayez « pixalto --help ».\n", command.Message.c_str());
        status = 2;
        return false;
    case TCommandLine::TAction::Run:
        break;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int status = 0;
    // --help and --version answer without a display; the display's own options are read by Qt below.
    const TCommandLine early = ParseCommandLine(argc, argv);
    if (early.Action != TCommandLine::TAction::Error && !AnswerCommandLine(early, status))
        return status;
    TApplication application(argc, argv);
    const TCommandLine command = ParseCommandLine(argc, argv);
    if (!AnswerCommandLine(command, status))
        return status;
    // Lets the desktop match the windows with pixalto.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("pixalto"));
    // GIF painters draw on the GUI thread; while it waits for one, it runs what the painter waits for.
    GIFThreadHooks() = TGIFThreadHooks{RunOnMainThread, ProcessMainThreadCalls};
    RegisterGIFModule();
    RegisterPictureFormats();
    InstallMetafilePlayer();
    CreateForms();
    InstallQtServices(PrincipalForm);
    // Every window shows the program's icon, the one its desktop file names.
    PrincipalForm->setWindowIcon(ProgramIcon());
    QApplication::setWindowIcon(ProgramIcon());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        PrincipalForm->move(area.center() - PrincipalForm->rect().center());
    }
    PrincipalForm->show();
    PrincipalForm->activateWindow();
    if (!command.Path.empty()) {
        // Once the window is up, so that an error is reported over it.
        const std::string path = command.Path;
        QTimer::singleShot(0, PrincipalForm, [path] { RunCommand([&] { PrincipalForm->OpenPath(path); }); });
    }
    const int result = application.exec();
    DestroyForms();
    UnregisterGIFModule();
    UnregisterPictureFormats();
    return result;
}
