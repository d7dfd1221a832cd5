// The scanner: the component that reaches the system's scanners, the devices as their dialogs see them,
// and the modal dialogs of an acquisition (choosing a source, setting its options).
//
// The viewer installs the SANE component and the Qt dialogs; tests keep the real component and script
// the dialogs; the default dialogs cancel at once, as a program without a desktop would.
#pragma once

#include "platform/graphics/Bitmap.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A device the source manager found.
struct TScanSource {
    std::string Name; // what opens it ("test:0")
    std::string Vendor;
    std::string Model;
    std::string Type;
};

enum class TScanOptionType { Bool, Int, Fixed, String, Button, Group };
enum class TScanUnit { None, Pixel, Bit, Millimetre, Dpi, Percent, Microsecond };
enum class TScanConstraint { None, Range, Numbers, Strings };

// One option of an opened device, with its current value.
struct TScanOption {
    int Index = 0;
    std::string Name; // the device's key ("resolution", "mode", "br-x")
    std::string Title;
    std::string Description;
    TScanOptionType Type = TScanOptionType::Int;
    TScanUnit Unit = TScanUnit::None;
    int Count = 1; // values it holds; more than one is a table (a gamma curve)
    bool Active = true;
    bool Settable = true;
    bool Advanced = false;
    bool CanBeAutomatic = false;
    TScanConstraint Constraint = TScanConstraint::None;
    double Min = 0, Max = 0, Quant = 0; // a range; Quant 0 means any value
    std::vector<double> Numbers;
    std::vector<std::string> Strings;
    // The current value: Number for Int and Fixed (the first of a table), Flag for Bool, Text for String.
    double Number = 0;
    bool Flag = false;
    std::string Text;

    // Shown in the options dialog: a single value the user may change (or a button to press).
    bool Editable() const
    {
        return Active && Settable && Count == 1 && Type != TScanOptionType::Group;
    }
};

// An opened device, as its options dialog works on it. A change may change other options too: read them
// again after every Set. Set returns false when the device refused the value.
class TScanDevice {
public:
    virtual ~TScanDevice() = default;
    virtual std::vector<TScanOption> Options() = 0;
    virtual bool SetNumber(int index, double value) = 0;
    virtual bool SetFlag(int index, bool value) = 0;
    virtual bool SetText(int index, const std::string& value) = 0;
    virtual bool SetAutomatic(int index) = 0;
    virtual bool Press(int index) = 0;
    // The picture's size in pixels for the current options, as the device announces it before a scan
    // (a height of -1 when it cannot tell).
    virtual std::pair<int, int> AnnouncedSize() = 0;
};

// The option of that name, or nullptr.
const TScanOption* FindScanOption(const std::vector<TScanOption>& options, const std::string& name);
// Sets an option from its text ("300", "Color", "yes"), as a user types it; false when there is no such
// editable option, the text does not fit its type or the device refused it.
bool SetScanOption(TScanDevice& device, const std::string& name, const std::string& value);
// What an options dialog opens with: 150 dots per inch or the device's nearest resolution, and colour
// where the device offers it (some devices default to an unusable resolution).
void SetScanDefaults(TScanDevice& device);

// The image event: the acquired image (freed by the component afterwards) and a flag to stop further
// transfers.
using TScanAcquireEvent = std::function<void(TObject* sender, int index, TBitmap& image, bool& cancel)>;

// The scanner component. Its operations, in the order of an acquisition: load the library, open the
// source manager, select a source, enable it (its options dialog; confirming starts the transfer, which
// runs in the background and ends with the image event, or with OnTransferEnd's message).
class TScannerComponent : public TObject {
public:
    // The library that reaches the scanners, loaded at the first LoadLibrary.
    std::string LibraryName;

    virtual bool LoadLibrary() = 0;
    virtual bool LoadSourceManager() = 0;
    // Lists the sources and lets the user choose one: its index, or -1 when cancelled or none is found.
    virtual int SelectSource() = 0;
    virtual const std::vector<TScanSource>& Sources() const = 0;
    // Opens the source, shows its options and starts the transfer when the user confirms; false when
    // the source cannot be opened or the user cancelled.
    virtual bool EnableSource(int index) = 0;
    virtual bool Transferring() const = 0;
    // Stops the transfer: the device returns to idle and no image event is raised.
    virtual void CancelTransfer() = 0;

    TScanAcquireEvent OnTwainAcquire;
    // On the GUI thread, while a transfer runs: bytes received of those expected (0: not known).
    std::function<void(int64_t done, int64_t total)> OnTransferProgress;
    TNotifyEvent OnTransferStart;
    // On the GUI thread, when a transfer is over: empty after the image or a cancel, else the error.
    std::function<void(const std::string& error)> OnTransferEnd;
};

class TScannerDialogService {
public:
    virtual ~TScannerDialogService() = default;
    // The source selection: the chosen index, or -1 when cancelled (an empty list can only be cancelled).
    virtual int SelectSource(const std::vector<TScanSource>& sources) = 0;
    // The options of the opened source; true when the user asks for the scan.
    virtual bool ScanOptions(const TScanSource& source, TScanDevice& device) = 0;
};

// The service in use. Never null: the default cancels both dialogs.
TScannerDialogService& ScannerDialogService();
// Installs a service (nullptr puts the default back); the caller keeps ownership.
void SetScannerDialogService(TScannerDialogService* service);

// Scripted answers of the scanner dialogs, recording what they were shown.
class TScriptedScannerDialogs : public TScannerDialogService {
public:
    // Indexes chosen in turn; when none is left, the selection is cancelled.
    std::deque<int> SourceAnswers;
    // Settings the options dialog makes (name, value as typed) before it answers ScanAnswer.
    std::vector<std::pair<std::string, std::string>> Settings;
    bool ScanAnswer = true;

    std::vector<std::vector<TScanSource>> SourceCalls;
    // The options each options dialog opened with, before the settings.
    std::vector<std::vector<TScanOption>> OptionCalls;
    std::vector<std::string> RefusedSettings;

    int SelectSource(const std::vector<TScanSource>& sources) override;
    bool ScanOptions(const TScanSource& source, TScanDevice& device) override;
};
