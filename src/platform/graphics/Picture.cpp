/*
 * Holds one graphic of whatever class and passes its change and progress events on as the
 * picture's own. Loading picks the class by file extension from a process-wide registry, reads
 * into a new graphic and then swaps it in. Whatever replaces the graphic must call Hook before
 * Changed, so that the new one is connected when listeners are told.
 */
#include "Picture.h"

#include <algorithm>

namespace {

// Built on first use, so formats can be registered from other files' static initialisers whatever
// their order.
std::vector<TFileFormat>& Registry()
{
    static std::vector<TFileFormat> registry;
    return registry;
}

std::vector<TClipboardFormat>& ClipboardRegistry()
{
    static std::vector<TClipboardFormat> formats;
    return formats;
}

} // namespace

TPicture::~TPicture() = default;

// The handlers capture this picture and look up its OnProgress when an event arrives, so a
// listener set later is still reached.
void TPicture::Hook()
{
    if (FGraphic) {
        FGraphic->OnChange = [this](TObject* sender) { Changed(sender); };
        FGraphic->OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw,
                                      const TRect& r, const std::string& msg) {
            if (OnProgress)
                OnProgress(sender, stage, percent, redraw, r, msg);
        };
    }
}

void TPicture::Changed(TObject*)
{
    if (OnChange)
        OnChange(this);
}

// The copy is finished before the old graphic is dropped: a failed Assign leaves the picture as it
// was, and passing the picture's own graphic works. Null empties the picture and still raises
// OnChange.
void TPicture::SetGraphic(const TGraphic* graphic)
{
    std::unique_ptr<TGraphic> copy;
    if (graphic) {
        copy = graphic->NewInstance();
        copy->Assign(*graphic);
    }
    FGraphic = std::move(copy);
    Hook();
    Changed(this);
}

// Any other kind of graphic is discarded, not converted, and an empty bitmap takes its place. The
// picture keeps ownership of the result.
TBitmap* TPicture::Bitmap()
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(FGraphic.get()))
        return bitmap;
    FGraphic = std::make_unique<TBitmap>();
    Hook();
    Changed(this);
    return static_cast<TBitmap*>(FGraphic.get());
}

std::unique_ptr<TGraphic> TPicture::ReadGraphic(const std::string& fileName, TProgressEvent progress)
{
    const std::string extension = ExtractExtension(fileName);
    const TFileFormat* format = FindFileFormat(extension);
    if (!format)
        throw EInvalidGraphic(Format("Extension de fichier image inconnue (.%s)", extension.c_str()));
    std::unique_ptr<TGraphic> graphic = format->GraphicClass.Create();
    // Set before loading, so that progress during the read is reported.
    graphic->OnProgress = std::move(progress);
    graphic->LoadFromFile(fileName);
    return graphic;
}

void TPicture::LoadFromFile(const std::string& fileName)
{
    // An exception while reading leaves the current graphic in place, since TakeGraphic runs only
    // after a complete load.
    TakeGraphic(ReadGraphic(fileName, [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw,
                                             const TRect& r, const std::string& msg) {
        if (OnProgress)
            OnProgress(sender, stage, percent, redraw, r, msg);
    }));
}

void TPicture::TakeGraphic(std::unique_ptr<TGraphic> graphic)
{
    FGraphic = std::move(graphic);
    Hook();
    Changed(this);
}

void TPicture::SaveToFile(const std::string& fileName)
{
    if (FGraphic)
        FGraphic->SaveToFile(fileName);
}

void TPicture::Assign(const TPicture* source)
{
    SetGraphic(source ? source->Graphic() : nullptr);
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const TGraphicClass& graphicClass)
{
    // Repeated extensions are kept side by side; FindFileFormat prefers the latest, and removing
    // that one brings the earlier back.
    Registry().push_back(TFileFormat{LowerCase(extension), description, graphicClass});
}

void TPicture::UnregisterGraphicClass(const TGraphicClass& graphicClass)
{
    // Tests a freshly created object, so classes derived from the given one are removed too.
    auto derives = [&](const TGraphicClass& candidate) {
        const std::unique_ptr<TGraphic> probe = candidate.Create();
        return graphicClass.IsInstance(*probe);
    };
    auto& registry = Registry();
    // Runs from the end, so erasing an entry does not shift those still to be visited.
    for (size_t i = registry.size(); i-- > 0;)
        if (derives(registry[i].GraphicClass))
            registry.erase(registry.begin() + static_cast<ptrdiff_t>(i));
    auto& clipboard = ClipboardRegistry();
    for (size_t i = clipboard.size(); i-- > 0;)
        if (derives(clipboard[i].GraphicClass))
            clipboard.erase(clipboard.begin() + static_cast<ptrdiff_t>(i));
}

// A known name returns its existing number and the class passed is ignored. New names get one more
// than the highest in the list: 0xC000, then 0xC001.
unsigned TPicture::RegisterClipboardFormat(const std::string& name, const TGraphicClass& graphicClass)
{
    auto& clipboard = ClipboardRegistry();
    // Numbers of registered formats start where the system's private range does.
    unsigned number = 0xC000;
    for (const TClipboardFormat& f : clipboard) {
        if (f.Name == name)
            return f.Format;
        number = std::max(number, f.Format + 1);
    }
    clipboard.push_back(TClipboardFormat{number, name, graphicClass});
    return number;
}

// The pointer refers into the registry and may dangle once formats are added or removed.
const TFileFormat* TPicture::FindFileFormat(const std::string& extension)
{
    const std::string lower = LowerCase(extension);
    const auto& registry = Registry();
    for (size_t i = registry.size(); i-- > 0;)
        if (registry[i].Extension == lower)
            return &registry[i];
    return nullptr;
}

const std::vector<TFileFormat>& TPicture::FileFormats()
{
    return Registry();
}

const std::vector<TClipboardFormat>& TPicture::ClipboardFormats()
{
    return ClipboardRegistry();
}

void TPicture::ClearFileFormats()
{
    Registry().clear();
    ClipboardRegistry().clear();
}

std::string TPicture::ExtractExtension(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return "";
    // A dot in a folder name does not count: "a.b/c" gives no extension, while "x.tar.gz" gives
    // "gz".
    if (fileName.find('/', dot) != std::string::npos)
        return "";
    return fileName.substr(dot + 1);
}

// Changes A to Z alone, whatever the locale, so the bytes of accented UTF-8 letters stay as they
// are.
std::string TPicture::LowerCase(const std::string& text)
{
    std::string result = text;
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return result;
}
