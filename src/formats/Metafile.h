// TMetafile: Windows metafiles, WMF (placeable or plain) and EMF (with or without EMF+ records).
//
// Loading reads and checks the file's framing (header, every record's size, the record count); the
// records are interpreted only when the picture is drawn, at the size it is drawn at, so that a
// metafile stays sharp however large it is shown. The painting itself needs Qt: the program installs
// a player at start (SetMetafilePlayer); without one, drawing raises a clear error.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Graphic.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMetafileDevice;

enum class TMetafileKind { None, Wmf, PlaceableWmf, Emf };

// One record of the file: its type (the WMF function or the EMF type) and its bytes, header included.
struct TMetafileRecord {
    uint32_t Type = 0;
    uint32_t Offset = 0;
    uint32_t Size = 0;
};

class TMetafile : public TGraphic {
public:
    TMetafile();
    ~TMetafile() override;

    const char* ClassName() const override { return "TMetafile"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TMetafile>(); }

    // Size in pixels at 96 pixels per inch: the placeable header's bounds, a plain WMF's window extent
    // (or the bounds of its drawing), an EMF's frame.
    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    bool Empty() const override { return FKind == TMetafileKind::None; }
    bool DrawsAtAnySize() const override { return true; }

    // Raises EInvalidGraphic "Métafichier non valide (...)" on data that is not a metafile or whose
    // framing is broken before any drawing record.
    void LoadFromStream(TStream& stream) override;
    // Writes the file as it was read.
    void SaveToStream(TStream& stream) override;

    void Assign(const TGraphic& source) override;
    // A bitmap: pf24bit, white, the metafile drawn at its own size.
    void AssignTo(TGraphic& dest) const override;
    // Plays the records into rect of the canvas, over what is there.
    void Draw(TCanvas& canvas, const TRect& rect) const override;

    TMetafileKind Kind() const { return FKind; }
    bool Enhanced() const { return FKind == TMetafileKind::Emf; }
    const std::vector<uint8_t>& Data() const { return FData; }
    const std::vector<TMetafileRecord>& Records() const { return FRecords; }

    // Placeable WMF: the bounds in logical units and the units per inch. EMF: the frame in 0.01 mm,
    // the reference device in pixels and in micrometres.
    struct THeader {
        int32_t Left = 0, Top = 0, Right = 0, Bottom = 0; // WMF bounds or EMF frame
        int Inch = 96;
        int32_t BoundsLeft = 0, BoundsTop = 0, BoundsRight = 0, BoundsBottom = 0; // EMF bounds, device pixels
        double DeviceWidth = 0, DeviceHeight = 0;         // EMF reference device, pixels
        double DeviceWidthUm = 0, DeviceHeightUm = 0;     // and in micrometres
        uint32_t Handles = 0;                             // size of the object table
        bool HasWindow = false;                           // plain WMF: the first window origin and extent
        int32_t WindowX = 0, WindowY = 0, WindowWidth = 0, WindowHeight = 0;
        bool EmfPlus = false, EmfPlusDual = false;        // EMF+ records, and GDI records beside them
    };
    const THeader& Header() const { return FHeader; }

    // Plays the records onto a device that covers the target rectangle (x, y, width, height) in its own
    // pixels. Damaged records end the drawing where they are; what came before stays drawn.
    // emfPlus plays the EMF+ records of a dual file instead of its GDI ones (they draw the same picture).
    void Play(TMetafileDevice& device, double x, double y, double width, double height, bool emfPlus = false) const;

private:
    void Parse();
    void ParseWmf(size_t start);
    void ParseEmf();
    void MeasurePlainWmf();

    TMetafileKind FKind = TMetafileKind::None;
    std::vector<uint8_t> FData;
    std::vector<TMetafileRecord> FRecords;
    THeader FHeader;
    int FWidth = 0;
    int FHeight = 0;
};

// Paints a metafile into rect of a bitmap (any pixel format). Installed by the Qt layer.
using TMetafilePlayer = std::function<void(const TMetafile& metafile, TBitmap& bitmap, const TRect& rect)>;
void SetMetafilePlayer(TMetafilePlayer player);
const TMetafilePlayer& MetafilePlayer();

// Caps on the work one file may ask for.
constexpr size_t kMaxMetafileBytes = size_t(1) << 28;
constexpr size_t kMaxMetafileRecords = size_t(1) << 22;
