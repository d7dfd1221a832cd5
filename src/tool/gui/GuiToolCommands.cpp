#include "GuiToolCommands.h"

#include "platform/qt/MetafilePlayer.h"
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
    // Left to the end of the process: destroyed among the other statics, it would outlive the font
    // caches that its shutdown still touches.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

void RegisterGuiToolCommands()
{
    // Metafiles are painted with Qt; the offscreen application starts only when one is drawn.
    InstallMetafilePlayer(&EnsureToolApplication);
    RegisterToolCommand("thumbnails", "thumbnails FOLDER OUT.png", &ThumbnailsCommand);
    RegisterToolCommand("report", "report image|thumbnails|files FOLDER-OR-FILE OUT.pdf", &ReportCommand);
}
