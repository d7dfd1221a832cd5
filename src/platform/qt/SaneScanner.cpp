/*
 * Scans through the SANE library, loaded at run time, and hands each page over as a bitmap. The
 * calls go in order: LoadSourceManager, SelectSource, then EnableSource, which opens the device,
 * shows its options and starts a transfer. Transfer reads one page on a worker thread and posts
 * the result to TransferEnded on the thread of FContext, which passes the page on and starts the
 * next or closes the device. The threads share the cancel flag, the start time and the progress
 * counters; FCancelLock keeps a cancel from touching a device the worker has already stopped.
 */
#include "SaneScanner.h"

#include "platform/graphics/Exceptions.h"
#include "platform/services/ScanImageBuilder.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <sane/sane.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

// The entry points, found by name in the library loaded at run time.
struct TSaneScanner::TApi {
    // The function pointers below are valid only while this handle stays open.
    void* Library = nullptr;
    SANE_Status (*Init)(SANE_Int*, SANE_Auth_Callback) = nullptr;
    void (*Exit)() = nullptr;
    SANE_Status (*GetDevices)(const SANE_Device***, SANE_Bool) = nullptr;
    SANE_Status (*Open)(SANE_String_Const, SANE_Handle*) = nullptr;
    void (*Close)(SANE_Handle) = nullptr;
    const SANE_Option_Descriptor* (*GetOptionDescriptor)(SANE_Handle, SANE_Int) = nullptr;
    SANE_Status (*ControlOption)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) = nullptr;
    SANE_Status (*GetParameters)(SANE_Handle, SANE_Parameters*) = nullptr;
    SANE_Status (*Start)(SANE_Handle) = nullptr;
    SANE_Status (*Read)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) = nullptr;
    void (*Cancel)(SANE_Handle) = nullptr;
};

// What one page's transfer passes from the worker to TransferEnded. Image is set only when the
// page was read to its end; NoMorePages marks an emptied feeder, which is a normal end and leaves
// Error empty.
struct TSaneScanner::TResult {
    std::unique_ptr<TBitmap> Image;
    std::string Error;
    bool Cancelled = false;
    bool NoMorePages = false;
};

namespace {

// The most one read may return. The cancel flag is looked at after each read, so a smaller piece
// also means a quicker reaction.
constexpr int kReadBuffer = 64 * 1024;
// How long after a start the device has to run before CancelTransfer may stop it from outside.
constexpr int64_t kSettleMilliseconds = 50;
// The shortest pause before the worker stops the device, even long after the start.
constexpr int64_t kEndingMilliseconds = 20;

// The type of entry comes from the field passed in, so each pointer gets its own signature. A
// missing symbol gives false, which ends the chain in LoadLibrary.
template <class F>
bool Resolve(void* library, const char* name, F& entry)
{
    entry = reinterpret_cast<F>(dlsym(library, name));
    return entry != nullptr;
}

// The phrases follow a colon in the messages of Transfer, hence no capital and no full stop. End
// of data is worded as a failure because the read loop takes the normal one before coming here.
std::string StatusText(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_UNSUPPORTED:
        return "l'opération n'est pas prise en charge";
    case SANE_STATUS_CANCELLED:
        return "l'appareil a annulé la numérisation";
    case SANE_STATUS_DEVICE_BUSY:
        return "l'appareil est occupé";
    case SANE_STATUS_INVAL:
        return "les réglages ne sont pas valides";
    case SANE_STATUS_EOF:
        return "l'appareil n'a pas envoyé de données";
    case SANE_STATUS_JAMMED:
        return "le papier est coincé";
    case SANE_STATUS_NO_DOCS:
        return "le chargeur de documents est vide";
    case SANE_STATUS_COVER_OPEN:
        return "le capot est ouvert";
    case SANE_STATUS_IO_ERROR:
        return "erreur d'entrée-sortie";
    case SANE_STATUS_NO_MEM:
        return "mémoire insuffisante";
    case SANE_STATUS_ACCESS_DENIED:
        return "accès refusé";
    default:
        return Format("code d'état %d", int(status));
    }
}

// Descriptors may leave a text null, and building a std::string from null is undefined.
std::string Text(SANE_String_Const text)
{
    return text ? std::string(text) : std::string();
}

TScanUnit UnitOf(SANE_Unit unit)
{
    switch (unit) {
    case SANE_UNIT_PIXEL:
        return TScanUnit::Pixel;
    case SANE_UNIT_BIT:
        return TScanUnit::Bit;
    case SANE_UNIT_MM:
        return TScanUnit::Millimetre;
    case SANE_UNIT_DPI:
        return TScanUnit::Dpi;
    case SANE_UNIT_PERCENT:
        return TScanUnit::Percent;
    case SANE_UNIT_MICROSECOND:
        return TScanUnit::Microsecond;
    default:
        return TScanUnit::None;
    }
}

// An unknown layout is refused, since its bytes could not be placed. Transfer catches the
// exception and reports its text as the page's error.
TScanFrameFormat FrameOf(SANE_Frame frame)
{
    switch (frame) {
    case SANE_FRAME_GRAY:
        return TScanFrameFormat::Gray;
    case SANE_FRAME_RGB:
        return TScanFrameFormat::RGB;
    case SANE_FRAME_RED:
        return TScanFrameFormat::Red;
    case SANE_FRAME_GREEN:
        return TScanFrameFormat::Green;
    case SANE_FRAME_BLUE:
        return TScanFrameFormat::Blue;
    default:
        throw EScanError(Format("Le scanner envoie des images d'un type inconnu (%d)", int(frame)));
    }
}

// The options of an opened device, read and set through the library.
class TSaneDevice : public TScanDevice {
public:
    // Borrows both: the function table and the open handle must outlive this object, which never
    // closes the handle.
    TSaneDevice(const TSaneScanner::TApi& api, SANE_Handle handle) : FApi(api), FHandle(handle) {}

    // Option 0 holds the number of options, itself included: a value of 5 means describing 1 to 4.
    // An index without a descriptor is skipped, so use an option's Index, not its place in the
    // list, to set it.
    std::vector<TScanOption> Options() override
    {
        std::vector<TScanOption> options;
        SANE_Int count = 0;
        if (FApi.ControlOption(FHandle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
            return options;
        for (SANE_Int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* d = FApi.GetOptionDescriptor(FHandle, i);
            if (d)
                options.push_back(Describe(i, *d));
        }
        return options;
    }

    bool SetNumber(int index, double value) override
    {
        const SANE_Option_Descriptor* d = Descriptor(index);
        // The size check lets only single values through. For a table of words the library would
        // read beyond the one word passed here.
        if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size != sizeof(SANE_Word))
            return false;
        // Fixed values hold 16 bits of integer part.
        const double limit = d->type == SANE_TYPE_FIXED ? 32767.0 : 2147483647.0;
        // Clamped before the conversion, which would overflow otherwise: 40000 for a fixed option
        // becomes 32767.
        value = std::clamp(value, -limit, limit);
        // A fixed word counts 65536ths, so 2.5 is sent as 163840; an integer option rounds the
        // same value to 3.
        SANE_Word word = d->type == SANE_TYPE_FIXED ? SANE_FIX(value) : SANE_Word(std::lround(value));
        return Set(index, &word);
    }

    bool SetFlag(int index, bool value) override
    {
        const SANE_Option_Descriptor* d = Descriptor(index);
        if (!d || d->type != SANE_TYPE_BOOL)
            return false;
        SANE_Word word = value ? SANE_TRUE : SANE_FALSE;
        return Set(index, &word);
    }

    bool SetText(int index, const std::string& value) override
    {
        // The option's size includes the closing zero: a size of 8 takes at most 7 bytes. A longer
        // text is refused, not cut.
        const SANE_Option_Descriptor* d = Descriptor(index);
        if (!d || d->type != SANE_TYPE_STRING || d->size <= 0 || value.size() >= size_t(d->size))
            return false;
        // As large as the option allows, because a backend may write the text it settled on back
        // into the buffer.
        std::vector<char> buffer(size_t(d->size), '\0');
        std::memcpy(buffer.data(), value.data(), value.size());
        return Set(index, buffer.data());
    }

    bool SetAutomatic(int index) override
    {
        const SANE_Option_Descriptor* d = Descriptor(index);
        if (!d || !(d->cap & SANE_CAP_AUTOMATIC))
            return false;
        return FApi.ControlOption(FHandle, index, SANE_ACTION_SET_AUTO, nullptr, nullptr) == SANE_STATUS_GOOD;
    }

    bool Press(int index) override
    {
        const SANE_Option_Descriptor* d = Descriptor(index);
        if (!d || d->type != SANE_TYPE_BUTTON)
            return false;
        return Set(index, nullptr);
    }

    // Before a scan starts these figures are the backend's estimate, and a height of -1 means it
    // is not known. A failed query gives the same height with a width of 0.
    std::pair<int, int> AnnouncedSize() override
    {
        SANE_Parameters p{};
        if (FApi.GetParameters(FHandle, &p) != SANE_STATUS_GOOD)
            return {0, -1};
        return {p.pixels_per_line, p.lines};
    }

private:
    // Looked up afresh for each change, because setting one option can switch others on or off.
    // Null covers a missing, inactive or read-only option, and the setters then answer false.
    const SANE_Option_Descriptor* Descriptor(int index)
    {
        const SANE_Option_Descriptor* d = FApi.GetOptionDescriptor(FHandle, index);
        if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap))
            return nullptr;
        return d;
    }

    // A true means accepted, not taken literally: a backend may round the value. Read Options
    // again to see what is in force.
    bool Set(int index, void* value)
    {
        SANE_Int info = 0;
        return FApi.ControlOption(FHandle, index, SANE_ACTION_SET_VALUE, value, &info) == SANE_STATUS_GOOD;
    }

    TScanOption Describe(int index, const SANE_Option_Descriptor& d)
    {
        TScanOption o;
        o.Index = index;
        o.Name = Text(d.name);
        o.Title = Text(d.title);
        o.Description = Text(d.desc);
        o.Unit = UnitOf(d.unit);
        o.Active = SANE_OPTION_IS_ACTIVE(d.cap);
        o.Settable = SANE_OPTION_IS_SETTABLE(d.cap);
        o.Advanced = (d.cap & SANE_CAP_ADVANCED) != 0;
        o.CanBeAutomatic = (d.cap & SANE_CAP_AUTOMATIC) != 0;
        const bool fixed = d.type == SANE_TYPE_FIXED;
        // Words of a fixed option carry 16 fractional bits, so 163840 reads as 2.5. Limits, lists
        // and the current value all go through here to share one scale.
        auto number = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : double(w); };
        switch (d.type) {
        case SANE_TYPE_BOOL:
            o.Type = TScanOptionType::Bool;
            break;
        case SANE_TYPE_INT:
            o.Type = TScanOptionType::Int;
            break;
        case SANE_TYPE_FIXED:
            o.Type = TScanOptionType::Fixed;
            break;
        case SANE_TYPE_STRING:
            o.Type = TScanOptionType::String;
            break;
        case SANE_TYPE_BUTTON:
            o.Type = TScanOptionType::Button;
            break;
        default:
            o.Type = TScanOptionType::Group;
            break;
        }
        const bool words = d.type == SANE_TYPE_BOOL || d.type == SANE_TYPE_INT || d.type == SANE_TYPE_FIXED;
        // The size is in bytes: a table of 1024 bytes holds 256 words of 4. A text counts as one
        // value whatever its length, and a numeric option never counts as none.
        o.Count = words ? std::max<int>(1, d.size / int(sizeof(SANE_Word))) : 1;
        if (d.constraint_type == SANE_CONSTRAINT_RANGE && d.constraint.range) {
            o.Constraint = TScanConstraint::Range;
            o.Min = number(d.constraint.range->min);
            o.Max = number(d.constraint.range->max);
            // A step of 0 means that the range has no fixed steps.
            o.Quant = number(d.constraint.range->quant);
        } else if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST && d.constraint.word_list) {
            o.Constraint = TScanConstraint::Numbers;
            // The first word is the length and the values follow it: {3, 75, 150, 300} gives 75,
            // 150 and 300. The clamp bounds the loop should a backend give an absurd length.
            const SANE_Int n = std::clamp<SANE_Int>(d.constraint.word_list[0], 0, 4096);
            for (SANE_Int i = 1; i <= n; ++i)
                o.Numbers.push_back(number(d.constraint.word_list[i]));
        } else if (d.constraint_type == SANE_CONSTRAINT_STRING_LIST && d.constraint.string_list) {
            o.Constraint = TScanConstraint::Strings;
            // This list carries no length; a null pointer ends it.
            for (int i = 0; d.constraint.string_list[i] && i < 4096; ++i)
                o.Strings.emplace_back(d.constraint.string_list[i]);
        }
        // Buttons and groups have no value to read, and the library refuses to read an inactive
        // option.
        if (o.Active && d.type != SANE_TYPE_BUTTON && d.type != SANE_TYPE_GROUP && d.size > 0) {
            // The two extra words make up for the rounded-down division and leave zeros behind the
            // value: 10 bytes give 4 words, 16 bytes. Storage made of words is also aligned for
            // the numeric types.
            std::vector<SANE_Word> value(size_t(d.size) / sizeof(SANE_Word) + 2, 0);
            if (FApi.ControlOption(FHandle, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) == SANE_STATUS_GOOD) {
                if (d.type == SANE_TYPE_STRING) {
                    const char* text = reinterpret_cast<const char*>(value.data());
                    // Bounded by the option's size, so a text that fills it without a closing zero
                    // still ends there.
                    o.Text.assign(text, strnlen(text, size_t(d.size)));
                } else if (d.type == SANE_TYPE_BOOL) {
                    o.Flag = value[0] == SANE_TRUE;
                } else {
                    // For a table this is its first entry only; Count tells that there are more.
                    o.Number = number(value[0]);
                }
            }
        }
        return o;
    }

    const TSaneScanner::TApi& FApi;
    SANE_Handle FHandle;
};

// A feeder has further pages; a flatbed has one.
bool FeedsPages(TScanDevice& device)
{
    // The name of the source is free text of the backend, so it is searched in lower case: "ADF
    // Duplex" and "Automatic Document Feeder" match, "Flatbed" does not. A device without such a
    // text option counts as having a single page.
    const std::vector<TScanOption> options = device.Options();
    const TScanOption* source = FindScanOption(options, "source");
    if (!source || source->Type != TScanOptionType::String)
        return false;
    std::string value = source->Text;
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return value.find("adf") != std::string::npos || value.find("feeder") != std::string::npos;
}

} // namespace

// FContext receives the timer's ticks and the worker's results. It belongs to the constructing
// thread, so the callbacks run there, and that thread needs a running event loop.
TSaneScanner::TSaneScanner() : FContext(std::make_unique<QObject>())
{
    LibraryName = "libsane.so.1";
    FProgressTimer = new QTimer(FContext.get());
    FProgressTimer->setInterval(50);
    QObject::connect(FProgressTimer, &QTimer::timeout, FContext.get(), [this] {
        // The worker writes both counters while this reads them, and they are separate loads: the
        // pair may be a moment apart, which is enough for a progress display.
        if (OnTransferProgress)
            OnTransferProgress(FReceived.load(), FExpected.load());
    });
}

TSaneScanner::~TSaneScanner()
{
    // The order matters: the worker uses the handle and the library, so it must be gone before
    // either is closed, and the handle is closed before the library's exit.
    if (FWorker.joinable()) {
        CancelTransfer();
        FWorker.join();
    }
    // Results still queued go with their receiver.
    FContext.reset();
    CloseSource();
    if (FManagerOpen)
        FApi->Exit();
    // The library stays loaded: backends it loaded may have left hooks behind that unloading would break.
}

bool TSaneScanner::LoadLibrary()
{
    if (FApi)
        return true;
    // Binding everything now makes a library with missing dependencies fail here, where it can be
    // reported, and not in the middle of a scan.
    void* library = dlopen(LibraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    auto api = std::make_unique<TApi>();
    api->Library = library;
    const bool found = Resolve(library, "sane_init", api->Init) && Resolve(library, "sane_exit", api->Exit) &&
                       Resolve(library, "sane_get_devices", api->GetDevices) &&
                       Resolve(library, "sane_open", api->Open) && Resolve(library, "sane_close", api->Close) &&
                       Resolve(library, "sane_get_option_descriptor", api->GetOptionDescriptor) &&
                       Resolve(library, "sane_control_option", api->ControlOption) &&
                       Resolve(library, "sane_get_parameters", api->GetParameters) &&
                       Resolve(library, "sane_start", api->Start) && Resolve(library, "sane_read", api->Read) &&
                       Resolve(library, "sane_cancel", api->Cancel);
    if (!found) {
        // None of its functions has been called yet, so unlike in the destructor it can be
        // unloaded.
        dlclose(library);
        return false;
    }
    // Set only when each entry point was found, so a non-null FApi means the whole table can be
    // called.
    FApi = std::move(api);
    return true;
}

// Can be called again at will. If the initialisation fails the library stays loaded and the next
// call tries once more; the destructor calls the library's exit only after a success.
bool TSaneScanner::LoadSourceManager()
{
    if (FManagerOpen)
        return true;
    if (!LoadLibrary())
        return false;
    SANE_Int version = 0;
    FManagerOpen = FApi->Init(&version, nullptr) == SANE_STATUS_GOOD;
    return FManagerOpen;
}

// The answer is a place in FSources for EnableSource and holds until the next call, which rebuilds
// the list. The dialog opens even when no device was found.
int TSaneScanner::SelectSource()
{
    FSources.clear();
    if (!FManagerOpen)
        return -1;
    const SANE_Device** devices = nullptr;
    // The list belongs to the library and lasts only until the next query, so its texts are
    // copied. SANE_FALSE asks for network devices as well as local ones.
    if (FApi->GetDevices(&devices, SANE_FALSE) == SANE_STATUS_GOOD && devices)
        for (int i = 0; devices[i]; ++i)
            FSources.push_back(
                {Text(devices[i]->name), Text(devices[i]->vendor), Text(devices[i]->model), Text(devices[i]->type)});
    const int index = ScannerDialogService().SelectSource(FSources);
    return index >= 0 && index < int(FSources.size()) ? index : -1;
}

bool TSaneScanner::EnableSource(int index)
{
    // A joinable worker means that a page is still under way or its result not yet handled, so a
    // second scan cannot start on top of it.
    if (!FManagerOpen || FWorker.joinable() || index < 0 || index >= int(FSources.size()))
        return false;
    CloseSource();
    SANE_Handle handle = nullptr;
    if (FApi->Open(FSources[size_t(index)].Name.c_str(), &handle) != SANE_STATUS_GOOD || !handle)
        return false;
    FHandle = handle;
    FSourceIndex = index;
    FSourceName = FSources[size_t(index)].Name;
    bool scan = false;
    try {
        TSaneDevice device(*FApi, FHandle);
        // Before the dialog, so that the user sees the defaults and can change them.
        SetScanDefaults(device);
        scan = ScannerDialogService().ScanOptions(FSources[size_t(index)], device);
    } catch (...) {
        // Both calls above can throw; the device must not stay open, and so locked for other
        // programs, when the exception leaves.
        CloseSource();
        throw;
    }
    if (!scan) {
        CloseSource();
        return false;
    }
    // Page 0 matters to Transfer: an empty feeder is an error there, on later pages the normal
    // end.
    FPage = 0;
    // The worker may finish at once, but its result waits for this thread's event loop, so
    // OnTransferStart is called before the result is handled.
    StartTransfer();
    if (OnTransferStart)
        OnTransferStart(this);
    return true;
}

// The previous worker must have been joined: assigning to a joinable std::thread ends the program.
// The shared state is reset before the thread exists, since the worker may read it immediately.
void TSaneScanner::StartTransfer()
{
    FCancelRequested = false;
    FDeviceBusy = true;
    FStartedAt = 0;
    FReceived = 0;
    FExpected = 0;
    FWorker = std::thread([this] { Transfer(); });
    FProgressTimer->start();
}

// A steady clock, so setting the system time during a scan cannot stretch or shorten the waits.
int64_t TSaneScanner::Now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool TSaneScanner::Settled() const
{
    // Zero means that the start call has not returned. For a start at 1000, 1049 is too early and
    // 1050 is settled.
    const int64_t started = FStartedAt.load();
    return started != 0 && Now() - started >= kSettleMilliseconds;
}

void TSaneScanner::SettleAfterStart()
{
    // Some backends run a reader thread during the scan that cannot be stopped while it is starting up
    // or ending (SANE's test backend then hangs in the cancel): a transfer that failed, was cancelled or
    // ended at once gets this moment before the device is stopped.
    const int64_t started = FStartedAt.load();
    if (started == 0)
        return;
    // Started at 1000 and now at 1010, the rest is 40 ms; at 5000 the settling is long over and
    // the 20 ms minimum applies.
    const int64_t left = std::max(started + kSettleMilliseconds - Now(), kEndingMilliseconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(left));
}

void TSaneScanner::CancelTransfer()
{
    // The exchange lets only the first request through; repeated ones return here. The flag alone
    // is enough to end the transfer, the call below only cuts a pending read short.
    if (!FWorker.joinable() || FCancelRequested.exchange(true))
        return;
    // The library allows this while another thread reads: the read in progress returns "cancelled".
    // When the worker holds the lock it is returning the device to idle already: no need to wait for it.
    // Right after the start the worker stops the device itself, once it has settled (see SettleAfterStart).
    if (!Settled())
        return;
    std::unique_lock lock(FCancelLock, std::try_to_lock);
    // The worker clears FDeviceBusy under this same lock, so once it has stopped the device no
    // second cancel reaches it.
    if (lock.owns_lock() && FDeviceBusy)
        FApi->Cancel(FHandle);
}

void TSaneScanner::Transfer()
{
    // Shared with the queued call, so the bitmap is freed even if that call is dropped with
    // FContext.
    auto result = std::make_shared<TResult>();
    try {
        TScanImageBuilder builder;
        std::vector<SANE_Byte> buffer(kReadBuffer);
        // A page can take several frames, each with its own start: a three-pass scanner sends red,
        // green and blue separately. The frame marked as last ends the loop.
        for (bool last = false; !last;) {
            const SANE_Status started = FApi->Start(FHandle);
            // Noted before the flag is tested, so that a cancel arriving during the start is still
            // followed by the full settling time.
            FStartedAt = Now();
            if (FCancelRequested)
                break;
            // With two sheets in a feeder, pages 0 and 1 scan and the start of page 2 lands here:
            // the end of the stack, not a failure.
            if (started == SANE_STATUS_NO_DOCS && FPage > 0) {
                result->NoMorePages = true;
                break;
            }
            if (started != SANE_STATUS_GOOD)
                throw EScanError(Format("Le scanner %s n'a pas pu numériser : %s",
                                        FSourceName.c_str(), StatusText(started).c_str()));
            SANE_Parameters p{};
            const SANE_Status asked = FApi->GetParameters(FHandle, &p);
            if (asked != SANE_STATUS_GOOD)
                throw EScanError(Format("Le scanner %s n'a pas pu numériser : %s",
                                        FSourceName.c_str(), StatusText(asked).c_str()));
            // A negative line count means that the height is not known beforehand; it is passed on
            // as -1 in each case.
            builder.BeginFrame({FrameOf(p.format), p.last_frame == SANE_TRUE, p.bytes_per_line, p.pixels_per_line,
                                p.lines < 0 ? -1 : p.lines, p.depth});
            FExpected = builder.ExpectedBytes();
            for (;;) {
                SANE_Int length = 0;
                const SANE_Status status = FApi->Read(FHandle, buffer.data(), SANE_Int(buffer.size()), &length);
                // Tested before the status, because a cancelled read returns an error status that
                // would otherwise be reported as a fault of the scanner.
                if (FCancelRequested)
                    break;
                if (status == SANE_STATUS_EOF)
                    break;
                if (status != SANE_STATUS_GOOD)
                    throw EScanError(Format("Le scanner %s s'est arrêté pendant la numérisation : %s",
                                            FSourceName.c_str(), StatusText(status).c_str()));
                // The length comes from the backend; the clamp keeps it within the buffer whatever
                // it says.
                builder.Add(buffer.data(), size_t(std::clamp<SANE_Int>(length, 0, SANE_Int(buffer.size()))));
                FReceived = builder.ReceivedBytes();
            }
            // The break above left only the reading loop; this one leaves the page, before an
            // incomplete frame is closed.
            if (FCancelRequested)
                break;
            builder.EndFrame();
            last = p.last_frame == SANE_TRUE;
        }
        if (FCancelRequested)
            result->Cancelled = true;
        else if (!result->NoMorePages)
            result->Image = builder.TakeBitmap();
    } catch (const std::exception& e) {
        // An exception leaving a thread's function ends the program, so whatever goes wrong is
        // turned into text here.
        result->Error = e.what();
    } catch (...) {
        result->Error = "Erreur inconnue du scanner";
    }
    // A cancel can also surface as a failed call, and so as an exception; the user's own stop is
    // not to be shown as an error.
    if (FCancelRequested) {
        result->Cancelled = true;
        result->Error.clear();
    }
    {
        // Back to idle after the image, an error or a cancel; even a reader that has sent everything
        // may still be ending.
        SettleAfterStart();
        // Waits for a CancelTransfer in progress, then stops the device and marks it idle in one
        // step, so the two cannot interleave.
        std::lock_guard lock(FCancelLock);
        FApi->Cancel(FHandle);
        FDeviceBusy = false;
    }
    // Queued, because TransferEnded joins this very thread and so has to run on another one.
    QMetaObject::invokeMethod(FContext.get(), [this, result] { TransferEnded(result); }, Qt::QueuedConnection);
}

void TSaneScanner::TransferEnded(std::shared_ptr<TResult> result)
{
    // The worker has nothing left to do but return, so this is short. It has to come before
    // StartTransfer below and before the device is closed.
    if (FWorker.joinable())
        FWorker.join();
    FProgressTimer->stop();
    std::string error = result->Error;
    bool more = false;
    if (result->Image) {
        bool cancel = false;
        try {
            TSaneDevice device(*FApi, FHandle);
            // Asked before the handler runs, while the device is idle between two pages and its
            // options can be read.
            const bool feeder = FeedsPages(device);
            // The handler gets the page by reference and must copy what it keeps, as the bitmap is
            // freed below. Setting cancel ends the series after this page.
            if (OnTwainAcquire)
                OnTwainAcquire(this, FSourceIndex, *result->Image, cancel);
            more = !cancel && feeder;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Erreur inconnue";
        }
        // Freed before the next page starts, so that two full scans are not in memory at once.
        result->Image.reset();
    }
    // The device stays open between pages. A result without an image, such as the one for an
    // emptied feeder, leaves more false and ends the series with an empty error.
    if (more && error.empty()) {
        ++FPage;
        StartTransfer();
        return;
    }
    // Closed before the handler is told, so that it may enable a source again at once.
    CloseSource();
    if (OnTransferEnd)
        OnTransferEnd(error);
}

// Does nothing when no device is open, so it can be called twice. The worker must have ended, as
// it uses the handle without a check.
void TSaneScanner::CloseSource()
{
    if (FHandle && FApi)
        FApi->Close(FHandle);
    FHandle = nullptr;
}
