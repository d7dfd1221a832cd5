// pixalto-tool report image|thumbnails|files FOLDER-OR-FILE OUT.pdf: the print templates into a PDF.
#include "GuiToolCommands.h"

int ReportCommand(const std::vector<std::string>&, std::ostream&, std::ostream& err)
{
    err << "report: not available yet\n";
    return 2;
}
