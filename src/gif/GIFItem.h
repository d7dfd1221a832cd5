// The types every part of a GIF document shares: versions, drawing options, module settings and the
// base of the items a document is made of.
#pragma once

#include "GIFCoder.h"
#include "GIFReduction.h"

#include "platform/graphics/Graphic.h"

#include <cstdint>
#include <string>
#include <vector>

class TGIFImage;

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

// The drawing and saving options of a document; a new one takes them from the module settings.
struct TGIFDocumentOptions {
    TGIFDrawOptions PaintOptions = PaintThreaded | PaintTransparent | PaintAnimate | PaintLoop | PaintDither |
                                   PaintAutoDither; // 0x060F
    TColorReduction ReductionMode = ReduceNetscape;
    int QuantizeBits = 8;
    TDitherMode DitherKind = DitherNearest;
    TGIFEncoderKind EncoderKind = ekLZW;
    TGIFThreadPriority AnimationPriority = tpNormal;
    int SpeedPercent = 100;
};

// Module settings: the defaults of every new document and what the painter goes by.
struct TGIFModuleSettings {
    TGIFDocumentOptions Defaults;
    // True when the screen shows at most 256 colours. This build draws into true-colour surfaces.
    bool LowColourScreen = false;
    // Timing of the painter, in milliseconds per delay unit and in units.
    int DelayUnitMs = 12;
    int DefaultDelay = 10;
    int MinimumDelay = 3;
    int MaximumDelay = 1000;
};
TGIFModuleSettings& GIFSettings();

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
