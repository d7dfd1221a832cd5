// pixalto-tool: reads pictures as the viewer does and converts them, for scripts and tests.
#include "tool/ToolCommands.h"
#ifdef PIXALTO_TOOL_GUI
#include "tool/gui/GuiToolCommands.h"
#endif

#include <iostream>

int main(int argc, char** argv)
{
#ifdef PIXALTO_TOOL_GUI
    RegisterGuiToolCommands();
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunTool(args, std::cout, std::cerr);
}
