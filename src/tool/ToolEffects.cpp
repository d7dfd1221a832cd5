#include "ToolEffects.h"

#include "platform/graphics/Exceptions.h"

// The display control's effects are not part of this build yet; every name is unknown.
void ApplyToolEffects(TBitmap& picture, const std::vector<TToolEffect>& effects)
{
    (void)picture;
    for (const TToolEffect& effect : effects)
        throw Exception("unknown effect: " + effect.Name);
}

std::vector<std::string> ToolEffectNames()
{
    return {};
}
