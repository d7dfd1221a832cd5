// pixalto-tool: reads pictures as the viewer does and converts them, for scripts and tests.
#include "tool/ToolCommands.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunTool(args, std::cout, std::cerr);
}
