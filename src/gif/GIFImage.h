// TGIFImage: a whole GIF document in memory (header, frames, extensions, colour tables), read from and
// written to GIF87a/GIF89a streams, built from any graphic, and drawn still or animated.
#pragma once

#include "GIFCoder.h"
#include "GIFReduction.h"

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Graphic.h"
#include "platform/graphics/Picture.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TGIFImage;
class TGIFSubImage;
class TGIFHeader;
class TGIFPainter;
class TGIFGraphicControlExtension;

enum TGIFVersion : uint8_t { gvUnknown = 0, gv87a = 1, gv89a = 2 };

// Drawing options of a document (PaintOptions), copied into every painter.
using TGIFDrawOptions = uint16_t;
constexpr TGIFDrawOptions PaintThreaded = 1 << 0;
constexpr TGIFDrawOptions PaintTransparent = 1 << 1;
constexpr TGIFDrawOptions PaintAnimate = 1 << 2;
constexpr TGIFDrawOptions PaintLoop = 1 << 3;
constexpr TGIFDrawOptions PaintLoopForever = 1 << 4;
constexpr TGIFDrawOptions PaintValidateCanvas = 1 << 5;
constexpr TGIFDrawOptions PaintDirect = 1 << 6;
constexpr TGIFDrawOptions PaintClearOnLoop = 1 << 7;
constexpr TGIFDrawOptions PaintTile = 1 << 8;
constexpr TGIFDrawOptions PaintDither = 1 << 9;
constexpr TGIFDrawOptions PaintAutoDither = 1 << 10;

enum TGIFThreadPriority : uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Module settings: the defaults copied into every new document.
struct TGIFModuleSettings {
    TGIFDrawOptions DrawOptions = PaintThreaded | PaintTransparent | PaintAnimate | PaintLoop | PaintDither |
                                  PaintAutoDither; // 0x060F
    TColorReduction ColorReduction = ReduceNetscape;
    int ReductionBits = 8;
    TDitherMode DitherMode = DitherNearest;
    TGIFEncoderKind Compression = ekLZW;
    TGIFThreadPriority ThreadPriority = tpNormal;
    int AnimationSpeed = 100;
    // True when the screen shows at most 256 colours. This build draws into true-colour surfaces.
    bool LowColourScreen = false;
    // Timing of the painter, in milliseconds per delay unit and in units.
    int DelayUnitMs = 12;
    int DefaultDelay = 10;
    int MinimumDelay = 3;
    int MaximumDelay = 1000;
};
TGIFModuleSettings& GIFSettings();

// ---- items and lists

class TGIFItem : public TObject {
public:
    explicit TGIFItem(TGIFImage* image) : FImage(image) {}
    TGIFItem(const TGIFItem&) = delete;
    TGIFItem& operator=(const TGIFItem&) = delete;

    virtual TGIFVersion RequiredVersion() const { return gv87a; }
    virtual void ReportWarning(int severity, const std::string& message);
    virtual void SaveToStream(TStream& stream) = 0;
    virtual void LoadFromSource(TGIFSource& source) = 0;
    void SaveToFile(const std::string& fileName);
    void LoadFromFile(const std::string& fileName);

    TGIFImage* Image() const { return FImage; }
    void SetImage(TGIFImage* image) { FImage = image; }

protected:
    TGIFImage* FImage;
};

// One raw data sub-block.
struct TGIFBlock {
    std::vector<uint8_t> Data;
};

struct TGIFColor {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    bool operator==(const TGIFColor&) const = default;
};

// Bits per pixel of a table of count colours: 0 for none, else the smallest b >= 1 with 2^b >= count.
int BitsForColors(int count);

class TGIFColorMap : public TObject {
public:
    TGIFColorMap() = default;
    TGIFColorMap(const TGIFColorMap&) = delete;
    TGIFColorMap& operator=(const TGIFColorMap&) = delete;

    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }
    int BitsPerPixel() const { return BitsForColors(FCount); }
    bool SortedByUse() const { return FSorted; }
    void SetSortedByUse(bool value) { FSorted = value; }
    const TGIFColor* Data() const { return FColors.data(); }
    TGIFColor Entry(int index) const { return FColors[size_t(index)]; }

    // The colour at index as 0x00BBGGRR; out of range warns and uses entry 0 ("Color table is empty"
    // when there is none).
    TColor Colors(int index);
    void SetColors(int index, TColor color);
    int Add(TColor color);
    int AddUnique(TColor color);
    int IndexOf(TColor color) const;
    void Delete(int index);
    void Clear();
    void ImportPalette(const std::vector<TPaletteEntry>& palette);
    // Entries of four bytes: blue, green, red, reserved.
    void ImportColorTable(const uint8_t* table, int count);
    // A logical palette with flags 4 (no-collapse); empty for an empty table.
    std::vector<TPaletteEntry> ExportPalette() const;
    void Assign(const TGIFColorMap& source);
    void LoadFromSource(TGIFSource& source, int count);
    // The entries, padded with black up to 2^BitsPerPixel.
    void SaveToStream(TStream& stream) const;

    virtual void ReportWarning(int severity, const std::string& message);
    virtual void CountUse(std::array<std::pair<int, int>, 256>& histogram);
    virtual void RemapPixels(const std::array<int, 256>& map);
    // Orders the table by decreasing use and drops unused entries; gives whether anything was done.
    virtual bool SortByUse();
    virtual void Changed() {}

protected:
    // The frames whose pixels index this table.
    virtual std::vector<TGIFSubImage*> Users() = 0;
    void Grow(int count);

    std::array<TGIFColor, 256> FColors{};
    int FCount = 0;
    int FCapacity = 0;
    bool FSorted = false;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* header) : FHeader(header) {}
    void ReportWarning(int severity, const std::string& message) override;
    bool SortByUse() override;
    void Changed() override;

protected:
    std::vector<TGIFSubImage*> Users() override;

private:
    TGIFHeader* FHeader;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* subImage) : FSubImage(subImage) {}
    void ReportWarning(int severity, const std::string& message) override;
    void Changed() override;

protected:
    std::vector<TGIFSubImage*> Users() override;

private:
    TGIFSubImage* FSubImage;
};

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* image);
    void Clear();
    // Recomputes the packed fields of the screen descriptor from the tables of the document.
    void Prepare();
    void SaveToStream(TStream& stream) override;
    void LoadFromSource(TGIFSource& source) override;

    uint16_t ScreenWidth = 0;
    uint16_t ScreenHeight = 0;
    uint8_t PackedFields = 0;
    uint8_t BackgroundColorIndex = 0;
    uint8_t AspectRatio = 0;
    char Signature[3] = {'G', 'I', 'F'};
    char Version[3] = {'8', '7', 'a'};
    TGIFGlobalColorMap& ColorMap() { return FColorMap; }
    const TGIFGlobalColorMap& ColorMap() const { return FColorMap; }
    int ColorResolution() const;
    int BitsPerPixel() const { return FColorMap.BitsPerPixel(); }

private:
    TGIFGlobalColorMap FColorMap;
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(TStream& stream) override;
    void LoadFromSource(TGIFSource& source) override;
};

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

class TGIFList : public TObject {
public:
    explicit TGIFList(TGIFImage* image) : FImage(image) {}
    TGIFList(const TGIFList&) = delete;
    TGIFList& operator=(const TGIFList&) = delete;
    ~TGIFList() override { Clear(); }

    int Count() const { return static_cast<int>(FItems.size()); }
    TGIFItem* Item(int index) const { return FItems[size_t(index)].get(); }
    int Add(std::unique_ptr<TGIFItem> item);
    void Insert(int index, std::unique_ptr<TGIFItem> item);
    // Removes the item from the list without freeing it.
    std::unique_ptr<TGIFItem> Extract(int index);
    int IndexOf(const TGIFItem* item) const;
    void Delete(int index);
    // Deletes from the front.
    void Clear();
    virtual void ReportWarning(int severity, const std::string& message);
    virtual void SaveToStream(TStream& stream);
    virtual void LoadFromSource(TGIFSource& source, TObject* parent) = 0;
    TGIFImage* Image() const { return FImage; }

protected:
    TGIFImage* FImage;
    std::vector<std::unique_ptr<TGIFItem>> FItems;
};

class TGIFExtensionList : public TGIFList {
public:
    explicit TGIFExtensionList(TGIFSubImage* subImage);
    TGIFExtension* Extensions(int index) const { return static_cast<TGIFExtension*>(Item(index)); }
    void LoadFromSource(TGIFSource& source, TObject* parent) override;

private:
    TGIFSubImage* FSubImage;
};

class TGIFImageList : public TGIFList {
public:
    using TGIFList::TGIFList;
    TGIFSubImage* SubImages(int index) const;
    void LoadFromSource(TGIFSource& source, TObject* parent) override;
    void SaveToStream(TStream& stream) override;
};

// ---- frames

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* image);
    ~TGIFSubImage() override;

    void Clear();
    bool Empty() const;
    TGIFVersion RequiredVersion() const override;
    void SaveToStream(TStream& stream) override;
    void LoadFromSource(TGIFSource& source) override;

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int value);
    void SetTop(int value);
    void SetWidth(int value);
    void SetHeight(int value);
    // Changing the size reallocates the pixels (zero-filled) and drops the caches.
    void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
    bool Interlaced() const { return (FPackedFields & 0x40) != 0; }
    void SetInterlaced(bool value);
    uint8_t PackedFields() const { return FPackedFields; }

    TGIFLocalColorMap& ColorMap() { return FColorMap; }
    TGIFColorMap& EffectiveColorTable();
    TGIFExtensionList& Extensions() { return FExtensions; }
    int BitsPerPixel();
    int ColorResolution() { return BitsPerPixel() - 1; }

    // The pixel buffer: Width x Height indices, top row first.
    uint8_t* Data() { return FData.empty() ? nullptr : FData.data(); }
    const uint8_t* Data() const { return FData.empty() ? nullptr : FData.data(); }
    size_t DataSize() const { return FData.size(); }
    uint8_t* ScanLine(int row);
    uint8_t Pixels(int x, int y);
    void SetPixels(int x, int y, uint8_t value);

    bool Transparent() const { return FTransparent; }
    void SetTransparentFlag(bool value) { FTransparent = value; }
    TGIFGraphicControlExtension* ControlBlock() const { return FGCE; }
    void SetControlBlock(TGIFGraphicControlExtension* gce) { FGCE = gce; }
    // A graphic control extension for the frame, created (and linked) when there is none.
    TGIFGraphicControlExtension& EnsureControlBlock();

    // Drawing (the bitmap, mask and palette are caches built on first use).
    TBitmap* Bitmap();
    void SetBitmap(std::unique_ptr<TBitmap> bitmap);
    bool HasBitmap() const { return FBitmap != nullptr; }
    TBitmap* Mask();
    std::vector<TPaletteEntry> Palette();
    void SetPalette(const std::vector<TPaletteEntry>& palette);
    void FreeBitmap();
    void FreeMask();
    void FreePalette();
    void Draw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile);
    void StretchDraw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile);

    // Builds the frame from a frame, a bitmap, any graphic or a picture; nullptr clears.
    void Assign(const TGIFSubImage* source);
    void Assign(const TGraphic* source);
    void Assign(const TPicture* source);
    void AssignTo(TGraphic& dest);
    // Marks the pixels of the mask (non-zero = transparent) with a new transparent colour.
    void AddMask(const std::vector<uint8_t>& mask);

    // Progress reported through the document.
    void Progress(TProgressStage stage, int percent, bool redraw, const std::string& message);
    void ReportWarning(int severity, const std::string& message) override;

private:
    friend class TGIFLocalColorMap;
    void NeedData();
    void AssignBitmap(TBitmap& source);
    void ImportPixels(TBitmap& bitmap);
    std::unique_ptr<TBitmap> BuildBitmap(bool dithered);
    std::unique_ptr<TBitmap> BuildPlainBitmap(std::vector<uint8_t>* mask);
    std::unique_ptr<TBitmap> BuildDitheredBitmap(std::vector<uint8_t>* mask);
    void StoreMask(const std::vector<uint8_t>& rows, int rowBytes);
    void CheckScreen();
    void DropCaches();

    uint8_t FSeparator = 0x2C;
    uint16_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    uint8_t FPackedFields = 0;
    TGIFLocalColorMap FColorMap;
    TGIFExtensionList FExtensions;
    std::vector<uint8_t> FData;
    bool FTransparent = false;
    TGIFGraphicControlExtension* FGCE = nullptr;
    std::unique_ptr<TBitmap> FBitmap;
    std::unique_ptr<TBitmap> FMask;
    bool FNeedMask = true;
    std::vector<TPaletteEntry> FPalette;
    bool FHasPalette = false;
};

// ---- the document

// The painter's hops onto the GUI thread. Synchronize runs a call on the main thread and returns when
// it has run (the Qt side installs a blocking invocation); ProcessPendingCalls lets the main thread run
// what painters are waiting for while it waits for them. By default calls run directly.
struct TGIFThreadHooks {
    std::function<void(const std::function<void()>&)> Synchronize;
    std::function<void()> ProcessPendingCalls;
};
TGIFThreadHooks& GIFThreadHooks();

// Set by the module registration: the number of the "GIF Image" clipboard format.
void SetGIFClipboardFormat(unsigned format);

using TGIFWarning = std::function<void(TObject* sender, int severity, const std::string& message)>;

class TGIFImage : public TGraphic {
public:
    TGIFImage();
    ~TGIFImage() override;

    const char* ClassName() const override { return "TGIFImage"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TGIFImage>(); }

    int Width() const override { return FHeader->ScreenWidth; }
    int Height() const override { return FHeader->ScreenHeight; }
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    bool Empty() const override { return FImages->Count() == 0; }
    std::vector<TPaletteEntry> Palette() const override;
    void SetPalette(const std::vector<TPaletteEntry>& palette);

    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void Assign(const TGraphic& source) override;
    void Assign(std::nullptr_t) { Clear(); }
    void AssignTo(TGraphic& dest) const override;
    void Draw(TCanvas& canvas, const TRect& rect) const override;

    void Clear();
    // Adds a frame built from source (a graphic) and gives its index.
    int Add(const TGraphic& source);
    // Adopts a frame.
    int Add(std::unique_ptr<TGIFSubImage> frame);
    // A graphic, a picture or a frame (copied); anything else fails with "Object type not supported for
    // operation".
    int Add(const TObject* source);
    bool Equals(const TGraphic* other) const { return other == this; }

    TGIFImageList& Images() { return *FImages; }
    TGIFSubImage* Frames(int index) { return FImages->SubImages(index); }
    int FrameCount() const { return FImages->Count(); }
    TGIFHeader& Header() { return *FHeader; }
    TGIFColorMap& GlobalColorMap() { return FHeader->ColorMap(); }
    TGIFVersion Version() const;
    int ColorResolution() const;
    int BitsPerPixel() const;
    TColor BackgroundColor();
    int BackgroundColorIndex() const { return FHeader->BackgroundColorIndex; }
    TBitmap* Bitmap();            // the composite bitmap
    bool IsTransparent() const;   // any frame transparent
    bool DoDither() const;

    void ReportWarning(TObject* sender, int severity, const std::string& message);
    void DoProgress(TProgressStage stage, int percent, bool redraw, const std::string& message);
    void NotifyChanged() { Changed(); }
    void FreeBitmap();
    void FreeGlobalPalette() { FGlobalPalette.clear(); FHasGlobalPalette = false; }
    bool PaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool value) { FPaletteModified = value; }

    // Clipboard: the composed bitmap and the GIF stream under the "GIF Image" format.
    static unsigned ClipboardFormat();
    struct TClipboardData {
        std::unique_ptr<TBitmap> Bitmap;
        std::vector<uint8_t> GIF;
    };
    TClipboardData SaveToClipboardFormat();
    void LoadFromClipboardFormat(unsigned format, const std::vector<uint8_t>& data, const TBitmap* bitmap);

    // Animation (see GIFPainter.h).
    TGIFPainter* CreatePainter(TCanvas& canvas, const TRect& rect, TGIFDrawOptions options,
                               TGIFPainter** reference = nullptr);
    void StopDraw();
    void PaintStop() { StopDraw(); }
    void PaintStart();
    bool Painting();
    void PaintPause();
    void PaintResume();
    void PaintRestart();
    std::vector<TGIFPainter*> Painters();
    TGIFPainter* Painter() const { return FPainter; }

    TGIFDrawOptions PaintOptions = 0;
    TColorReduction ReductionMode = ReduceNetscape;
    int QuantizeBits = 8;
    TDitherMode DitherKind = DitherNearest;
    TGIFEncoderKind EncoderKind = ekLZW;
    TGIFThreadPriority AnimationPriority = tpNormal;
    int SpeedPercent = 100;
    TColor DrawBackgroundColor = clNone;

    TGIFWarning OnFormatWarning;
    TNotifyEvent OnAnimationStart;
    TNotifyEvent OnFrameBegin;
    TNotifyEvent OnFrameDone;
    TNotifyEvent OnPassStart;
    TNotifyEvent OnAnimationEnd;

private:
    friend class TGIFPainter;
    friend class TGIFSubImage;
    void AssignGIF(const TGIFImage& source);
    void InternalDraw(TCanvas& canvas, const TRect& rect);
    void RemovePainter(TGIFPainter* painter);
    void StopAllPainters();

    std::unique_ptr<TGIFHeader> FHeader;
    std::unique_ptr<TGIFImageList> FImages;
    std::recursive_mutex FPainterLock;
    std::vector<TGIFPainter*> FPainters;
    TGIFPainter* FPainter = nullptr;
    std::vector<TPaletteEntry> FGlobalPalette;
    bool FHasGlobalPalette = false;
    bool FDrawing = false;
    mutable bool FInsidePalette = false;
    bool FPaletteModified = false;
    std::unique_ptr<TBitmap> FBitmap;
    int64_t FTotalPixels = 0;
};
