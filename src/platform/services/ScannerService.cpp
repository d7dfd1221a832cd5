/*
 * Sets a device's options by name from text, chooses starting values, and gives access to the
 * installed scanner dialogs, which by default cancel. An option is looked up by name in the list
 * the device reports, then changed through its index. The scripted dialogs use the same path as
 * typed settings and record what they were shown.
 */
#include "ScannerService.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

class TBatchScannerDialogs : public TScannerDialogService {
public:
    int SelectSource(const std::vector<TScanSource>&) override { return -1; }
    bool ScanOptions(const TScanSource&, TScanDevice&) override { return false; }
};

TBatchScannerDialogs gBatch;
TScannerDialogService* gService = &gBatch;

// Accepts the text only if all of it is one finite number. "300dpi" stops strtod before the end,
// "1e999" sets errno, and "inf" parses but fails isfinite. errno is cleared first because strtod
// does not reset it on success.
bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

// The allowed value nearest to wanted.
double NearestAllowed(const TScanOption& option, double wanted)
{
    if (option.Constraint == TScanConstraint::Range) {
        double v = std::clamp(wanted, option.Min, option.Max);
        // Steps are counted from Min, and rounding up may pass Max, hence the second limit. With
        // Min 0, Max 140 and Quant 50, a wanted 150 is clamped to 140, rounds to 150 and returns
        // as 140.
        if (option.Quant > 0)
            v = std::min(option.Max, option.Min + std::round((v - option.Min) / option.Quant) * option.Quant);
        return v;
    }
    if (option.Constraint == TScanConstraint::Numbers && !option.Numbers.empty()) {
        double best = option.Numbers.front();
        // The strict comparison keeps the earlier entry on a tie: from 100 and 200, a wanted 150
        // gives 100.
        for (double n : option.Numbers)
            if (std::abs(n - wanted) < std::abs(best - wanted))
                best = n;
        return best;
    }
    return wanted;
}

} // namespace

TScannerDialogService& ScannerDialogService()
{
    return *gService;
}

void SetScannerDialogService(TScannerDialogService* service)
{
    gService = service ? service : &gBatch;
}

const TScanOption* FindScanOption(const std::vector<TScanOption>& options, const std::string& name)
{
    for (const TScanOption& option : options)
        if (option.Name == name)
            return &option;
    return nullptr;
}

bool SetScanOption(TScanDevice& device, const std::string& name, const std::string& value)
{
    // The list is held in a local because option points into it and is used until the end of the
    // method.
    const std::vector<TScanOption> options = device.Options();
    const TScanOption* option = FindScanOption(options, name);
    if (!option || !option->Editable())
        return false;
    // The text is checked against the option's type before the device is called. Flag words must
    // match exactly, so "Yes" is refused; a button ignores the text.
    switch (option->Type) {
    case TScanOptionType::Bool:
        if (value == "yes" || value == "true" || value == "1")
            return device.SetFlag(option->Index, true);
        if (value == "no" || value == "false" || value == "0")
            return device.SetFlag(option->Index, false);
        return false;
    case TScanOptionType::Int:
    case TScanOptionType::Fixed: {
        double number = 0;
        return ParseNumber(value, number) && device.SetNumber(option->Index, number);
    }
    case TScanOptionType::String:
        return device.SetText(option->Index, value);
    case TScanOptionType::Button:
        return device.Press(option->Index);
    case TScanOptionType::Group:
        break;
    }
    return false;
}

void SetScanDefaults(TScanDevice& device)
{
    // Colour first: a mode may bring its own resolutions.
    if (const TScanOption* mode = FindScanOption(device.Options(), "mode");
        mode && mode->Editable() && mode->Type == TScanOptionType::String) {
        for (const std::string& value : mode->Strings)
            if (value == "Color") {
                device.SetText(mode->Index, value);
                break;
            }
    }
    const std::vector<TScanOption> options = device.Options();
    const TScanOption* resolution = FindScanOption(options, "resolution");
    // A resolution given as text is left as the device has it, since NearestAllowed works on
    // numbers only.
    if (resolution && resolution->Editable() &&
        (resolution->Type == TScanOptionType::Int || resolution->Type == TScanOptionType::Fixed))
        device.SetNumber(resolution->Index, NearestAllowed(*resolution, 150));
}

int TScriptedScannerDialogs::SelectSource(const std::vector<TScanSource>& sources)
{
    SourceCalls.push_back(sources);
    if (SourceAnswers.empty())
        return -1;
    const int answer = SourceAnswers.front();
    SourceAnswers.pop_front();
    return answer;
}

bool TScriptedScannerDialogs::ScanOptions(const TScanSource&, TScanDevice& device)
{
    // Recorded before the settings are made, so tests see what the dialog opened with.
    OptionCalls.push_back(device.Options());
    // Settings are made in order, and SetScanOption reads the options anew for each, so one may
    // reach an option that an earlier one brought. A refusal is noted and the rest still run.
    for (const auto& [name, value] : Settings)
        if (!SetScanOption(device, name, value))
            RefusedSettings.push_back(name + "=" + value);
    return ScanAnswer;
}
