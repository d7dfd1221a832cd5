// pixalto-tool: reads pictures as the viewer does and converts them, for scripts and tests.
//
// The program is built twice: pixalto-tool without Qt, for conversions that should not pay for loading
// it, and pixalto-tool-gui with the commands that draw (thumbnails, report) and the metafile player.
// The first hands a command that needs drawing to the second, found beside it.
#include "tool/ToolCommands.h"
#ifdef PIXALTO_TOOL_GUI
#include "tool/gui/GuiToolCommands.h"
#endif

#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
#ifdef PIXALTO_TOOL_GUI
    RegisterGuiToolCommands();
#else
    if (CommandNeedsDrawing(args)) {
        const std::string drawing = DrawingToolPath();
        if (!drawing.empty()) {
            std::vector<char*> argvCopy(argv, argv + argc + 1);
            argvCopy[0] = const_cast<char*>(drawing.c_str());
            ::execv(drawing.c_str(), argvCopy.data());
            // Not started: the command runs here and says what it cannot do.
        }
    }
#endif
    return RunTool(args, std::cout, std::cerr);
}
