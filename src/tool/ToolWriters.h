// The output formats of pixalto-tool convert, one row per extension.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Streams.h"

#include <string>
#include <vector>

struct TToolWriter {
    const char* Extension; // lower case, without the dot
    // Writes the picture in the format; the picture is as loaded (after --24 and the effects, 24 bits).
    void (*Write)(const TBitmap& picture, TStream& stream);
};

const std::vector<TToolWriter>& ToolWriters();
// The writer of an extension (any case), or nullptr.
const TToolWriter* FindToolWriter(const std::string& extension);
