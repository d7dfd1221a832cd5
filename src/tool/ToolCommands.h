// The commands of pixalto-tool: info and convert.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Runs the tool with its arguments (without the program name); returns the exit status.
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One line of `info`: "FILE: WIDTHxHEIGHT CLASS PIXELFORMAT" or "FILE: error: MESSAGE". Returns false on error.
bool DescribeFile(const std::string& fileName, std::string& line);
