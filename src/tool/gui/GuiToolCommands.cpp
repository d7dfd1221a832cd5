#include "GuiToolCommands.h"

#include "tool/ToolCommands.h"

#include <QApplication>

#include <cstdlib>
#include <memory>

void EnsureToolApplication()
{
    if (QApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "pixalto-tool";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> application = std::make_unique<QApplication>(argc, argv);
}

void RegisterGuiToolCommands()
{
    RegisterToolCommand("thumbnails", "thumbnails FOLDER OUT.png", &ThumbnailsCommand);
    RegisterToolCommand("report", "report image|thumbnails|files FOLDER-OR-FILE OUT.pdf", &ReportCommand);
}
