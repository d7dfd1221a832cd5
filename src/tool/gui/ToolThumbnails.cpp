// pixalto-tool thumbnails FOLDER OUT.png: the thumbnails page of FOLDER as one picture.
#include "GuiToolCommands.h"

int ThumbnailsCommand(const std::vector<std::string>&, std::ostream&, std::ostream& err)
{
    err << "thumbnails: not available yet\n";
    return 2;
}
