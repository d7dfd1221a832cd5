/*
 * Holds the program's windows in global pointers, which are null until CreateForms sets them and
 * again after DestroyForms. Destruction runs in the exact reverse of creation, so a window can
 * rely on those made before it for its whole life.
 */
#include "Forms.h"

#include "PrincipalForm.h"

#include "display/ViewForm.h"
#include "windows/CommandForm.h"
#include "windows/ConfigureForm.h"
#include "windows/InternetForm.h"
#include "windows/ProposForm.h"
#include "windows/ReportTemplates.h"

TPrincipalForm* PrincipalForm = nullptr;
TProposForm* ProposForm = nullptr;
TConfigureForm* ConfigureForm = nullptr;
TQuickReportListe* QuickReportListe = nullptr;
TQuickReportMosaic* QuickReportMosaic = nullptr;
TQuickReportImage* QuickReportImage = nullptr;
TViewForm* ViewForm = nullptr;
TCommandForm* CommandForm = nullptr;
TInternetForm* InternetForm = nullptr;

namespace {

template <class TForm>
void Create(TForm*& form, const char* className, std::vector<std::string>& order)
{
    // The pointer is set once the constructor has returned, so a form's constructor can reach the
    // forms made earlier but still finds its own pointer null.
    form = new TForm;
    order.push_back(className);
}

template <class TForm>
void Destroy(TForm*& form)
{
    // Deleting null does nothing, so DestroyForms may run twice or without CreateForms.
    delete form;
    form = nullptr;
}

} // namespace

std::vector<std::string> CreateForms()
{
    std::vector<std::string> order;
    Create(PrincipalForm, "TPrincipalForm", order);
    Create(ProposForm, "TProposForm", order);
    Create(ConfigureForm, "TConfigureForm", order);
    Create(QuickReportListe, "TQuickReportListe", order);
    Create(QuickReportMosaic, "TQuickReportMosaic", order);
    Create(QuickReportImage, "TQuickReportImage", order);
    Create(ViewForm, "TViewForm", order);
    // Needs both windows, as the timer is reached through PrincipalForm.
    ViewForm->SetSlideshowTimer(PrincipalForm->Timer1);
    Create(CommandForm, "TCommandForm", order);
    Create(InternetForm, "TInternetForm", order);
    return order;
}

void DestroyForms()
{
    Destroy(InternetForm);
    Destroy(CommandForm);
    Destroy(ViewForm);
    Destroy(QuickReportImage);
    Destroy(QuickReportMosaic);
    Destroy(QuickReportListe);
    Destroy(ConfigureForm);
    Destroy(ProposForm);
    Destroy(PrincipalForm);
}
