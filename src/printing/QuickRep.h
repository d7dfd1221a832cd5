// The report engine: templates made of bands that hold printables, laid out in millimetres on the page
// and drawn onto a device. Pure C++: the Qt painter device and the printer live in ReportPainter.h.
#pragma once

#include "platform/graphics/Graphic.h"
#include "platform/graphics/GraphicsTypes.h"

#include <functional>
#include <string>
#include <vector>

enum TQRBandType { rbPageFooter, rbColumnHeader, rbDetail };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

struct TQRFont {
    std::string Name = "Arial";
    double Size = 10; // points
    bool Bold = false;
    TColor Color = clBlack;
    bool operator==(const TQRFont&) const = default;
};

// How a device's pixels relate to the report's tenths of a millimetre. The device's origin is the
// corner of the sheet.
struct TDeviceMetrics {
    double DpiX = 300;
    double DpiY = 300;
    // Device pixels per tenth of a millimetre.
    double Fx() const { return DpiX / 254.0; }
    double Fy() const { return DpiY / 254.0; }
    // A position (column, row) or a length (width, height) in tenths of a millimetre, in device pixels.
    int Column(double tenths) const;
    int Row(double tenths) const;
    int Width(double tenths) const { return Column(tenths); }
    int Height(double tenths) const { return Row(tenths); }
};

// Where a report draws: a printer, a PDF, the preview, or a recorder in the tests.
class TReportDevice {
public:
    virtual ~TReportDevice() = default;
    virtual TDeviceMetrics Metrics() const = 0;
    // Ends the current page and starts the next one (never called before the first page).
    virtual void NewPage() = 0;
    virtual void FillRect(const TRect& rect, TColor color) = 0;
    virtual void FrameRect(const TRect& rect, TColor color) = 0;
    virtual void SetClipRect(const TRect& rect) = 0;
    virtual void ClearClipRect() = 0;
    // Draws graphic scaled into rect.
    virtual void DrawGraphic(const TGraphic& graphic, const TRect& rect) = 0;
    // Draws text inside box, cut at its edges; one line unless wordWrap.
    virtual void DrawText(const TRect& box, const std::string& text, const TQRFont& font, TAlignment alignment,
                          bool wordWrap) = 0;
    // Selects a palette for the drawings that follow and gives back the one it replaces. Devices of
    // direct colour have none and ignore it.
    virtual std::vector<TPaletteEntry> SelectPalette(const std::vector<TPaletteEntry>&) { return {}; }
};

// Screen pixels per inch of the templates' design.
inline constexpr int kDesignPixelsPerInch = 96;
// Pictures reach the page with at most this many pixels per inch of paper: paper shows no more, and the
// printer receives a fraction of the data of a large photograph.
inline constexpr double kMaxPicturePixelsPerInch = 300;

// An element of a band. Its box is kept in tenths of a millimetre relative to the band, and its size on
// screen in pixels at the design resolution.
class TQRPrintable {
public:
    struct TQRSize {
        double Left = 0;
        double Top = 0;
        double Width = 0;
        double Height = 0;
    };

    TQRPrintable();
    virtual ~TQRPrintable() = default;
    TQRPrintable(const TQRPrintable&) = delete;
    TQRPrintable& operator=(const TQRPrintable&) = delete;

    const TQRSize& Size() const { return FSize; }
    // Places the element, in millimetres from the band's top-left corner; the on-screen size follows.
    void SetBoundsMm(double left, double top, double width, double height);
    // Places the element in screen pixels; the box in tenths of a millimetre follows.
    void SetBounds(int left, int top, int width, int height);
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    TColor Color = clWhite;
    bool Frame = false;

    // Draws the element for a band whose top-left corner is (ox, oy) tenths of a millimetre on the page.
    virtual void Print(TReportDevice& device, double ox, double oy) = 0;

protected:
    // The element's rectangle on the device.
    TRect DeviceRect(const TDeviceMetrics& m, double ox, double oy) const;
    void PrintFrame(TReportDevice& device, double ox, double oy) const;

private:
    TQRSize FSize;
    int FLeft = 0;
    int FTop = 0;
    int FWidth = 0;
    int FHeight = 0;
};

class TQRLabel : public TQRPrintable {
public:
    std::string Caption;
    TAlignment Alignment = taLeftJustify;
    TQRFont Font;
    bool Transparent = false;
    bool WordWrap = false;
    bool AutoSize = false;

    void Print(TReportDevice& device, double ox, double oy) override;
};

class TQRBand {
public:
    TQRBand(TQRBandType type, double heightMm, double widthMm = 0) : BandType(type), Height(heightMm), Width(widthMm) {}

    TQRBandType BandType;
    double Height; // mm
    double Width;  // mm; 0 takes the column's width
    TColor Color = clWhite;
    // The band's elements, owned by the template.
    std::vector<TQRPrintable*> Printables;

    // Draws the band with its top-left corner at (left, top) millimetres on the page.
    void Print(TReportDevice& device, double left, double top, double width) const;
};

struct TQRPage {
    double PaperWidth = 210; // A4, mm
    double PaperHeight = 297;
    bool Portrait = true;
    double LeftMargin = 10;
    double TopMargin = 10;
    double RightMargin = 10;
    double BottomMargin = 10;
    int Zoom = 100; // percent, for the preview
    int Columns = 1;
    double ColumnSpace = 0; // mm
};

// One band as it was placed by the last rendering.
struct TPlacedBand {
    int Page = 0; // from 1
    TQRBandType Type = rbDetail;
    int Column = 0;
    double Left = 0; // mm from the sheet's corner
    double Top = 0;
    double Width = 0;
    double Height = 0;
};

// A report template. Bands are printed in this order on every page: the column header at the top, the
// detail bands below it across the columns (left to right, then down), the page footer at the bottom.
class TQuickRep {
public:
    TQuickRep();
    virtual ~TQuickRep() = default;
    TQuickRep(const TQuickRep&) = delete;
    TQuickRep& operator=(const TQuickRep&) = delete;

    std::string ReportTitle = " Aperçu avant impression";
    TQRPage Page;
    TQRFont Font;
    // The page footer is printed on the last page too. A report without data still prints its page.
    bool LastPageFooter = true;
    // The templates' bands, owned by them; at most one of each kind.
    std::vector<TQRBand*> Bands;

    // Called after every detail band and at the end of every page: the page being printed, the detail
    // bands printed so far. Long reports show their progress and keep the program responsive through it.
    std::function<void(int page, int details)> OnProgress;

    // Runs the callbacks and draws every page on device; gives the bands as they were placed.
    std::vector<TPlacedBand> Render(TReportDevice& device);
    // Stops the rendering under way after the band being drawn (from OnProgress, or from what it lets
    // run); the printer then discards the job.
    void Cancel() { FCancelled = true; }
    // The last rendering was stopped by Cancel.
    bool Cancelled() const { return FCancelled; }
    // Pages of the last rendering.
    int PageCount() const { return FPageCount; }

    // The band kind's band, or nullptr.
    TQRBand* Band(TQRBandType type) const;

protected:
    // Before the report is rendered.
    virtual void QuickRepBeforePrint() {}
    // Reports with a data callback print one detail band per call that sets moreData; the others print
    // their detail band once.
    virtual bool HasNeedData() const { return false; }
    virtual void QuickRepNeedData(bool& moreData) { moreData = false; }

private:
    int FPageCount = 0;
    bool FCancelled = false;
};
