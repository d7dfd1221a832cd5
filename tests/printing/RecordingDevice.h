// A report device that keeps what was drawn on it, page by page.
#pragma once

#include "printing/QuickRep.h"

#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds this overload by the argument's type and uses it to show rectangles in failure
// messages.
inline void PrintTo(const TRect& r, std::ostream* os)
{
    *os << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}

struct TRecordedText {
    int Page;
    TRect Box;
    std::string Text;
    TQRFont Font;
    TAlignment Alignment;
    bool WordWrap;
};

struct TRecordedGraphic {
    int Page;
    TRect Rect;
    TRect Clip; // empty when drawing was not cut
    int Width;
    int Height;
};

// Draws nothing: each call is appended to a list in call order, so a test can compare what a
// report sent, with the page and clip in force at that moment.
class TRecordingDevice : public TReportDevice {
public:
    explicit TRecordingDevice(double dpi = 300) { FMetrics.DpiX = FMetrics.DpiY = dpi; }

    TDeviceMetrics Metrics() const override { return FMetrics; }
    void NewPage() override { ++Page; }
    void FillRect(const TRect& rect, TColor color) override { Fills.push_back({rect, color}); }
    void FrameRect(const TRect& rect, TColor) override { Frames.push_back(rect); }
    void SetClipRect(const TRect& rect) override { Clip = rect; }
    void ClearClipRect() override { Clip = TRect{}; }
    // Copies the clip and the size of the graphic rather than keeping a reference, since a report
    // may load another picture into the same element for the next band.
    void DrawGraphic(const TGraphic& graphic, const TRect& rect) override
    {
        Graphics.push_back({Page, rect, Clip, graphic.Width(), graphic.Height()});
    }
    void DrawText(const TRect& box, const std::string& text, const TQRFont& font, TAlignment alignment,
                  bool wordWrap) override
    {
        Texts.push_back({Page, box, text, font, alignment, wordWrap});
    }
    // Hands back the palette selected before, as the caller needs it to restore the device. The
    // log keeps sizes: selecting 256 colours and putting back none reads 256, 0.
    std::vector<TPaletteEntry> SelectPalette(const std::vector<TPaletteEntry>& palette) override
    {
        Palettes.push_back(palette.size());
        std::vector<TPaletteEntry> old = Selected;
        Selected = palette;
        return old;
    }

    struct TFill {
        TRect Rect;
        TColor Color;
    };
    // Counts from 1 and is not reset between renderings, so a device used twice goes on counting.
    int Page = 1;
    std::vector<TFill> Fills;
    std::vector<TRect> Frames;
    std::vector<TRecordedGraphic> Graphics;
    std::vector<TRecordedText> Texts;
    std::vector<size_t> Palettes;
    std::vector<TPaletteEntry> Selected;
    TRect Clip;

private:
    TDeviceMetrics FMetrics;
};
