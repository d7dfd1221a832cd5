// The commands of the menu Aide: the help pages and the three information windows, each centred on the
// main window and shown modally.
#include "PrincipalForm.h"

#include "Forms.h"

#include "windows/CommandForm.h"
#include "windows/ConfigureForm.h"
#include "windows/HelpForm.h"
#include "windows/InternetForm.h"
#include "windows/ProposForm.h"

void TPrincipalForm::Index1Click()
{
    const bool first = !FHelpForm;
    if (first)
        FHelpForm = new THelpForm(this);
    FHelpForm->ShowIndex();
    if (first) {
        const QRect frame = frameGeometry();
        FHelpForm->move(frame.center() - QPoint(FHelpForm->width() / 2, FHelpForm->height() / 2));
    }
    FHelpForm->show();
    FHelpForm->raise();
    FHelpForm->activateWindow();
}

void TPrincipalForm::Commandes1Click()
{
    if (CommandForm)
        CommandForm->ShowModalCentred(this);
}

void TPrincipalForm::Windows1Click()
{
    if (ConfigureForm)
        ConfigureForm->ShowModalCentred(this);
}

void TPrincipalForm::Internet1Click()
{
    if (InternetForm)
        InternetForm->ShowModalCentred(this);
}

void TPrincipalForm::Apropos1Click()
{
    if (ProposForm)
        ProposForm->ShowModalCentred(this);
}
