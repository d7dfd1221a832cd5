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

std::vector<std::string> CreateForms()
{
    std::vector<std::string> order;
    PrincipalForm = new TPrincipalForm;
    order.push_back("TPrincipalForm");
    ProposForm = new TProposForm;
    order.push_back("TProposForm");
    ConfigureForm = new TConfigureForm;
    order.push_back("TConfigureForm");
    QuickReportListe = new TQuickReportListe;
    order.push_back("TQuickReportListe");
    QuickReportMosaic = new TQuickReportMosaic;
    order.push_back("TQuickReportMosaic");
    QuickReportImage = new TQuickReportImage;
    order.push_back("TQuickReportImage");
    ViewForm = new TViewForm;
    ViewForm->SetSlideshowTimer(PrincipalForm->Timer1);
    order.push_back("TViewForm");
    CommandForm = new TCommandForm;
    order.push_back("TCommandForm");
    InternetForm = new TInternetForm;
    order.push_back("TInternetForm");
    return order;
}

void DestroyForms()
{
    delete InternetForm;
    InternetForm = nullptr;
    delete CommandForm;
    CommandForm = nullptr;
    delete ViewForm;
    ViewForm = nullptr;
    delete QuickReportImage;
    QuickReportImage = nullptr;
    delete QuickReportMosaic;
    QuickReportMosaic = nullptr;
    delete QuickReportListe;
    QuickReportListe = nullptr;
    delete ConfigureForm;
    ConfigureForm = nullptr;
    delete ProposForm;
    ProposForm = nullptr;
    delete PrincipalForm;
    PrincipalForm = nullptr;
}
