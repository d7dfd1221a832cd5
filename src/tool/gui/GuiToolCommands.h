// The drawing commands of pixalto-tool (thumbnails, report), added to the tool when it is built with Qt.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Adds every drawing command to the tool.
void RegisterGuiToolCommands();

// Makes sure a QApplication exists, on the offscreen platform unless the caller chose one.
void EnsureToolApplication();

int ThumbnailsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int ReportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
