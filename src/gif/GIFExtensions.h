// The extension blocks of a GIF document (graphic control, text, comment, application and unknown kinds)
// and the registries that map a label or an application identifier to its class.
#pragma once

#include "GIFItem.h"

#include "platform/graphics/Graphic.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TGIFSubImage;

// ---- extensions

class TGIFExtension;

// An extension class as the registries know it.
struct TGIFExtensionClass {
    const char* Name;
    uint8_t Label;
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* subImage);
    // A more specific class for the data at the source (restored by the caller), or the class itself.
    const TGIFExtensionClass* (*RefineClass)(const TGIFExtensionClass* self, TGIFSource& source);
};

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* subImage);
    TGIFVersion RequiredVersion() const override { return gv89a; }
    virtual uint8_t LabelByte() const = 0;
    virtual const TGIFExtensionClass& Class() const = 0;
    TGIFSubImage* SubImage() const { return FSubImage; }
    // Writes the introducer and the label; the kinds add their bytes.
    void SaveToStream(TStream& stream) override;
    // Reads and checks the introducer and the label; the kinds read the rest.
    void LoadFromSource(TGIFSource& source) override;

protected:
    TGIFSubImage* FSubImage;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    explicit TGIFGraphicControlExtension(TGIFSubImage* subImage);
    ~TGIFGraphicControlExtension() override;
    static const TGIFExtensionClass ClassInfo;
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    uint8_t LabelByte() const override { return 0xF9; }
    void SaveToStream(TStream& stream) override;
    void LoadFromSource(TGIFSource& source) override;

    int Disposal() const { return (FPacked >> 2) & 7; }
    void SetDisposal(int value);
    bool UserInput() const { return (FPacked & 2) != 0; }
    void SetUserInput(bool value);
    bool Transparent() const { return (FPacked & 1) != 0; }
    void SetTransparent(bool value);
    int TransparentColorIndex() const { return FTransparentColorIndex; }
    void SetTransparentColorIndex(int value);
    int Delay() const { return FDelay; }
    void SetDelay(int value) { FDelay = static_cast<uint16_t>(value); }
    TColor TransparentColor() const;

    uint8_t FBlockSize = 4;
    uint8_t FPacked = 0;
    uint16_t FDelay = 0;
    uint8_t FTransparentColorIndex = 0;
    uint8_t FTerminator = 0;
};

class TGIFTextExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass ClassInfo;
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    uint8_t LabelByte() const override { return 0x01; }
    void SaveToStream(TStream& stream) override;
    void LoadFromSource(TGIFSource& source) override;

    uint8_t BlockSize = 12;
    uint16_t Left = 0, Top = 0, GridWidth = 0, GridHeight = 0;
    uint8_t CellWidth = 0, CellHeight = 0, TextFGColorIndex = 0, TextBGColorIndex = 0;
    std::vector<std::string> Text;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    static const TGIFExtensionClass ClassInfo;
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    uint8_t LabelByte() const override { return 0xFE; }
    void SaveToStream(TStream& stream) override;
    void LoadFromSource(TGIFSource& source) override;

    std::vector<std::string> Text;
};

class TGIFApplicationExtension : public TGIFExtension {
public:
    explicit TGIFApplicationExtension(TGIFSubImage* subImage);
    static const TGIFExtensionClass ClassInfo;
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    uint8_t LabelByte() const override { return 0xFF; }
    void SaveToStream(TStream& stream) override;
    void LoadFromSource(TGIFSource& source) override;
    virtual void WritePayload(TStream& stream);
    virtual void ReadPayload(TGIFSource& source);

    // Identifier (8 bytes) then authentication code (3 bytes).
    std::array<uint8_t, 11> Ident{};
    std::string Identifier() const { return std::string(reinterpret_cast<const char*>(Ident.data()), 8); }
    std::string Authentication() const { return std::string(reinterpret_cast<const char*>(Ident.data()) + 8, 3); }
    void SetIdent(const char* elevenBytes);
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;
    static const TGIFExtensionClass ClassInfo;
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    void WritePayload(TStream& stream) override;
    void ReadPayload(TGIFSource& source) override;

    std::vector<TGIFBlock> Blocks;
};

class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage* subImage);
    static const TGIFExtensionClass ClassInfo;
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    void WritePayload(TStream& stream) override;
    void ReadPayload(TGIFSource& source) override;

    uint16_t LoopCount = 0;  // 0: forever
    uint32_t BufferSize = 0; // 0: absent
};

// An extension whose label no class is registered for. Its sub-blocks are kept raw and written back,
// so that a file with an extension of a newer kind still loads whole.
class TGIFUnknownExtension : public TGIFExtension {
public:
    explicit TGIFUnknownExtension(TGIFSubImage* subImage, uint8_t label = 0) : TGIFExtension(subImage), FLabel(label)
    {
    }
    static const TGIFExtensionClass ClassInfo;
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    uint8_t LabelByte() const override { return FLabel; }
    void SaveToStream(TStream& stream) override;
    void LoadFromSource(TGIFSource& source) override;

    std::vector<TGIFBlock> Blocks;

private:
    uint8_t FLabel;
};

// The process-wide registries of extension classes, by label and by application identifier.
class TExtensionList {
public:
    static TExtensionList& Instance();
    void Add(uint8_t label, const TGIFExtensionClass* cls);
    const TGIFExtensionClass* Find(uint8_t label) const;

private:
    TExtensionList();
    mutable std::mutex FLock;
    std::vector<std::pair<uint8_t, const TGIFExtensionClass*>> FItems;
};

class TAppExtensionList {
public:
    static TAppExtensionList& Instance();
    void Add(const char* ident11, const TGIFExtensionClass* cls);
    const TGIFExtensionClass* Find(const uint8_t* ident11) const;

private:
    TAppExtensionList();
    mutable std::mutex FLock;
    std::vector<std::pair<std::array<uint8_t, 11>, const TGIFExtensionClass*>> FItems;
};

// Finds the class for the extension at the source; the position is restored. nullptr when the label
// is not registered.
const TGIFExtensionClass* ResolveExtensionClass(TGIFSource& source);
