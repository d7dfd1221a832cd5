// TPicture: owns one graphic and loads files through the extension registry.
#pragma once

#include "Bitmap.h"
#include "Graphic.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A graphic class as the registry knows it: its name, how to make one, and how to tell whether an
// object is of the class or derives from it.
struct TGraphicClass {
    std::string ClassName;
    std::function<std::unique_ptr<TGraphic>()> Create;
    std::function<bool(const TGraphic&)> IsInstance;
};

template <class T>
TGraphicClass GraphicClassOf()
{
    return TGraphicClass{T().ClassName(), [] { return std::unique_ptr<TGraphic>(std::make_unique<T>()); },
                         [](const TGraphic& g) { return dynamic_cast<const T*>(&g) != nullptr; }};
}

// One entry of the extension registry.
struct TFileFormat {
    std::string Extension; // lower case, without the dot
    std::string Description;
    TGraphicClass GraphicClass;
};

struct TClipboardFormat {
    unsigned Format;
    std::string Name;
    TGraphicClass GraphicClass;
};

class TPicture : public TObject {
public:
    TPicture() = default;
    ~TPicture() override;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TGraphic* Graphic() const { return FGraphic.get(); }
    // Keeps a copy of graphic (a new object of its class, then Assign); nullptr clears.
    void SetGraphic(const TGraphic* graphic);
    // The graphic when it is a bitmap or derives from one; otherwise it is discarded and a new empty
    // bitmap takes its place.
    TBitmap* Bitmap();

    // Picks the class by the file's extension, loads the file into a new object of it and, on success,
    // replaces the graphic and raises OnChange. On failure the old graphic stays and the exception passes.
    // An unregistered extension raises EInvalidGraphic "Extension de fichier image inconnue (.%s)".
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    // Reads a file as LoadFromFile does, into a graphic of its own that no picture holds yet (a decode
    // made ahead of time, or on another thread). progress, when given, is the graphic's OnProgress.
    static std::unique_ptr<TGraphic> ReadGraphic(const std::string& fileName, TProgressEvent progress = nullptr);
    // Holds graphic as it is, without a copy, and raises OnChange; nullptr clears.
    void TakeGraphic(std::unique_ptr<TGraphic> graphic);

    void Assign(const TPicture* source);
    void Assign(const TGraphic* source) { SetGraphic(source); }

    int Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic ? FGraphic->Height() : 0; }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

    // ---- the process-wide extension registry

    // Appends an entry; the extension is stored lower-cased. Several entries may share an extension.
    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   const TGraphicClass& graphicClass);
    // Removes, newest first, every entry whose class is graphicClass or derives from it, and the
    // clipboard formats of such classes.
    static void UnregisterGraphicClass(const TGraphicClass& graphicClass);
    // Registers a clipboard format name for a class and returns its number.
    static unsigned RegisterClipboardFormat(const std::string& name, const TGraphicClass& graphicClass);
    // The newest entry whose extension equals the lower-cased extension, or nullptr.
    static const TFileFormat* FindFileFormat(const std::string& extension);
    static const std::vector<TFileFormat>& FileFormats();
    static const std::vector<TClipboardFormat>& ClipboardFormats();
    // Empties the registry (tests and program end).
    static void ClearFileFormats();

    // The characters after the last dot of a file name, or "" when a '/' follows that dot.
    static std::string ExtractExtension(const std::string& fileName);
    static std::string LowerCase(const std::string& text);

private:
    void Changed(TObject* sender);
    void Hook();

    std::unique_ptr<TGraphic> FGraphic;
};
