// The program's nine windows, created at start in a fixed order and kept until the end.
#pragma once

#include <string>
#include <vector>

class TPrincipalForm;
class TProposForm;
class TConfigureForm;
class TQuickReportListe;
class TQuickReportMosaic;
class TQuickReportImage;
class TViewForm;
class TCommandForm;
class TInternetForm;

extern TPrincipalForm* PrincipalForm;
extern TProposForm* ProposForm;
extern TConfigureForm* ConfigureForm;
extern TQuickReportListe* QuickReportListe;
extern TQuickReportMosaic* QuickReportMosaic;
extern TQuickReportImage* QuickReportImage;
extern TViewForm* ViewForm;
extern TCommandForm* CommandForm;
extern TInternetForm* InternetForm;

// Creates the nine windows, the main window first; all stay hidden. Returns their class names in the
// order they were created.
std::vector<std::string> CreateForms();
// Destroys them, the main window last.
void DestroyForms();
