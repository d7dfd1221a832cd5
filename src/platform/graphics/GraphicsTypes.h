// Small value types of the picture interface: colours, rectangles, palette entries, events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A colour as 0x00BBGGRR; the special values below sit outside that range.
using TColor = int32_t;

// In these constants the lowest byte is red, so clRed is 0x0000FF and clBlue 0xFF0000.
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
// Compare the whole value before taking channels: the low 24 bits of clNone equal clWhite, and
// those of clDefault equal clBlack.
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// Each channel keeps its low 8 bits, so 256 becomes 0 rather than 255. RGB(255, 128, 0) gives
// 0x0080FF.
constexpr TColor RGB(int r, int g, int b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }
constexpr int GetRValue(TColor c) { return c & 0xFF; }
constexpr int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
constexpr int GetBValue(TColor c) { return (c >> 16) & 0xFF; }

struct TPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TPoint&) const = default;
};

// Right and Bottom lie just outside the area: Left 2 and Right 10 cover columns 2 to 9, a Width of
// 8. Nothing forces the edges into order, so Width and Height can be negative; IsEmpty covers that
// case too.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TRect&) const = default;
};

constexpr TRect Rect(int left, int top, int right, int bottom) { return TRect{left, top, right, bottom}; }
// Takes a size where Rect takes edges: Bounds(5, 5, 10, 20) ends at Right 15, Bottom 25.
constexpr TRect Bounds(int left, int top, int width, int height) { return TRect{left, top, left + width, top + height}; }

// One entry of a logical palette.
struct TPaletteEntry {
    uint8_t peRed = 0;
    uint8_t peGreen = 0;
    uint8_t peBlue = 0;
    uint8_t peFlags = 0;
    bool operator==(const TPaletteEntry&) const = default;
};

// Values are cut to 8 bits, not clamped, and the flags are 0.
constexpr TPaletteEntry PaletteEntry(int r, int g, int b)
{
    return TPaletteEntry{uint8_t(r), uint8_t(g), uint8_t(b), 0};
}

// Base of the objects that events name as their sender.
class TObject {
public:
    // Lets a derived object be deleted through this base and makes dynamic_cast from it possible.
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

enum TProgressStage { psStarting, psRunning, psEnding };
using TProgressEvent = std::function<void(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                                          const TRect& r, const std::string& msg)>;
