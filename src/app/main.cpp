// pixalto: the picture viewer.
#include "Application.h"
#include "Forms.h"
#include "PrincipalForm.h"

#include "formats/FormatRegistry.h"
#include "platform/qt/QtServices.h"

#include <QScreen>

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    RegisterPictureFormats();
    CreateForms();
    InstallQtServices(PrincipalForm);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        PrincipalForm->move(area.center() - PrincipalForm->rect().center());
    }
    PrincipalForm->show();
    PrincipalForm->activateWindow();
    const int result = application.exec();
    DestroyForms();
    UnregisterPictureFormats();
    return result;
}
