// The commands of pixalto-tool: info and convert, and the commands that draw (thumbnails, report), which
// the program adds when it is built with Qt.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Runs the tool with its arguments (without the program name); returns the exit status.
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One line of `info`: "FILE: WIDTHxHEIGHT CLASS PIXELFORMAT" or "FILE: error: MESSAGE". Returns false on error.
bool DescribeFile(const std::string& fileName, std::string& line);

// Inside a catch block: the message of the exception being handled, "out of memory" for a failed
// allocation (whose own text says nothing to a user).
std::string HandledErrorText();

// A further command of the tool: its arguments include the command's name as args[0].
using TToolCommand = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Adds a command; usage is its line of the usage text (without "Usage:").
void RegisterToolCommand(const std::string& name, const std::string& usage, TToolCommand command);

// True when the command draws (thumbnails, report) or names a picture that only the drawing part of
// the tool can paint (a metafile): pixalto-tool then hands it to pixalto-tool-gui.
bool CommandNeedsDrawing(const std::vector<std::string>& args);
// pixalto-tool-gui beside the running program, or "" when there is none.
std::string DrawingToolPath();
