// The --effect options of pixalto-tool convert: the image display control's effects, by name.
#pragma once

#include "platform/graphics/Bitmap.h"

#include <string>
#include <vector>

struct TToolEffect {
    std::string Name;
    bool HasValue = false; // NAME=N was given
    int Value = 0;
};

// Applies the effects, in the order given, to the picture as the display control renders them.
// Raises Exception for an unknown effect or a bad value.
void ApplyToolEffects(TBitmap& picture, const std::vector<TToolEffect>& effects);
// The names that ApplyToolEffects knows, for the usage text.
std::vector<std::string> ToolEffectNames();
