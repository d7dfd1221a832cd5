// pixalto: the picture viewer.
#include "Application.h"
#include "Forms.h"
#include "PrincipalForm.h"

#include "formats/FormatRegistry.h"
#include "gif/GIFImage.h"
#include "gif/GIFModule.h"
#include "platform/qt/MainThreadCalls.h"
#include "platform/qt/MetafilePlayer.h"
#include "platform/qt/QtServices.h"

#include <QScreen>

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    // GIF painters draw on the GUI thread; while it waits for one, it runs what the painter waits for.
    GIFThreadHooks() = TGIFThreadHooks{RunOnMainThread, ProcessMainThreadCalls};
    RegisterGIFModule();
    RegisterPictureFormats();
    InstallMetafilePlayer();
    CreateForms();
    InstallQtServices(PrincipalForm);
    // The other windows and the dialogs take the main window's icon.
    QApplication::setWindowIcon(PrincipalForm->windowIcon());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        PrincipalForm->move(area.center() - PrincipalForm->rect().center());
    }
    PrincipalForm->show();
    PrincipalForm->activateWindow();
    const int result = application.exec();
    DestroyForms();
    UnregisterGIFModule();
    UnregisterPictureFormats();
    return result;
}
