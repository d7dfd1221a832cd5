// The output formats of pixalto-tool convert: the save command's writers, and ppm and pgm for
// interchange with other programs.
#pragma once

#include "gif/PictureWriters.h"

#include <ostream>
#include <string>
#include <vector>

using TToolWriter = TPictureWriter;

const std::vector<TToolWriter>& ToolWriters();
// The writer of an extension (any case), or nullptr.
const TToolWriter* FindToolWriter(const std::string& extension);
// The writer for a file's extension; when there is none, says so on err and returns nullptr.
const TToolWriter* ToolWriterFor(const std::string& fileName, std::ostream& err);
