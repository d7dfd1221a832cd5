#include "ToolEffects.h"

#include "display/ImageColorizerCore.h"
#include "platform/graphics/Exceptions.h"

#include <array>

namespace {

struct TEffectEntry {
    const char* Name;
    bool TakesValue;
    void (*Apply)(TImageColorizerCore& control, int value);
};

// The effects of the display control, by the names the command line uses: the tone settings, the
// structural filters (one at a time, a later one clears the earlier) and the noises (likewise).
const std::array<TEffectEntry, 19> kEffects = {{
    {"grey", false, [](TImageColorizerCore& c, int) { c.SetPicGrayScale(true); }},
    {"negative", false, [](TImageColorizerCore& c, int) { c.SetPicInvert(true); }},
    {"brightness", true, [](TImageColorizerCore& c, int v) { c.SetPicBrightness(v); }},
    {"contrast", true, [](TImageColorizerCore& c, int v) { c.SetPicContrast(v); }},
    {"lightness", true, [](TImageColorizerCore& c, int v) { c.SetPicLightness(v); }},
    {"darkness", true, [](TImageColorizerCore& c, int v) { c.SetPicDarkness(v); }},
    {"saturation", true, [](TImageColorizerCore& c, int v) { c.SetPicSaturation(v); }},
    {"splitlight", true, [](TImageColorizerCore& c, int v) { c.SetPicSplitlight(v); }},
    {"posterize", true, [](TImageColorizerCore& c, int v) { c.SetPicPosterize(v); }},
    {"solarize", true, [](TImageColorizerCore& c, int v) { c.SetPicSolorize(v); }},
    {"emboss", false, [](TImageColorizerCore& c, int) { c.SetPicEmboss(true); }},
    {"mosaic", true, [](TImageColorizerCore& c, int v) { c.SetPicMosaic(v); }},
    {"splitblur", true, [](TImageColorizerCore& c, int v) { c.SetPicSplitBlur(v); }},
    {"blur", true, [](TImageColorizerCore& c, int v) { c.SetPicGaussianBlur(v); }},
    {"antialias", true, [](TImageColorizerCore& c, int v) { c.SetPicAntiAlias(v); }},
    {"trace", true, [](TImageColorizerCore& c, int v) { c.SetPicTrace(v); }},
    {"tile", true, [](TImageColorizerCore& c, int v) { c.SetPicTile(v); }},
    {"colornoise", true, [](TImageColorizerCore& c, int v) { c.SetPicColorNoise(v); }},
    {"mononoise", true, [](TImageColorizerCore& c, int v) { c.SetPicMonoNoise(v); }},
}};

const TEffectEntry& Find(const TToolEffect& effect)
{
    for (const TEffectEntry& entry : kEffects) {
        if (effect.Name != entry.Name)
            continue;
        if (entry.TakesValue && !effect.HasValue)
            throw Exception("effect " + effect.Name + " needs a value: " + effect.Name + "=N");
        if (!entry.TakesValue && effect.HasValue)
            throw Exception("effect " + effect.Name + " takes no value");
        return entry;
    }
    throw Exception("unknown effect: " + effect.Name);
}

} // namespace

void ApplyToolEffects(TBitmap& picture, const std::vector<TToolEffect>& effects)
{
    std::vector<const TEffectEntry*> entries;
    for (const TToolEffect& effect : effects)
        entries.push_back(&Find(effect)); // every name checked before any work

    // The viewer's own control renders: the picture becomes its source, each setter runs in turn
    // (posterize and solarize clear each other as they do on screen), and the drawn picture comes back.
    TImageColorizerCore control;
    const bool transparent = picture.Transparent();
    control.SetPictureOriginal(&picture);
    for (size_t i = 0; i < effects.size(); ++i)
        entries[i]->Apply(control, effects[i].Value);
    const TGraphic* drawn = control.Picture().Graphic();
    if (!drawn)
        return;
    picture.Assign(*drawn);
    picture.SetTransparent(transparent);
}

std::vector<std::string> ToolEffectNames()
{
    std::vector<std::string> names;
    for (const TEffectEntry& entry : kEffects)
        names.push_back(std::string(entry.Name) + (entry.TakesValue ? "=N" : ""));
    return names;
}
