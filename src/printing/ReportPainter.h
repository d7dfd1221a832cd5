// The report engine on Qt: a device over QPainter, the printer's set-up, printing, PDF files, and the
// on-screen painting of the picture element.
#pragma once

#include "QRImageAdapter.h"
#include "QuickRep.h"

#include "platform/graphics/Exceptions.h"

#include <string>

class QImage;
class QPagedPaintDevice;
class QPainter;
class QPoint;
class QPrinter;

// The printer or the file refused the print.
PIXALTO_EXCEPTION(EPrinter, Exception);

// Draws on a painter whose origin is the sheet's corner, at the paged device's resolution.
class TPainterDevice : public TReportDevice {
public:
    TPainterDevice(QPainter& painter, QPagedPaintDevice& device);

    TDeviceMetrics Metrics() const override { return FMetrics; }
    void NewPage() override;
    void FillRect(const TRect& rect, TColor color) override;
    void FrameRect(const TRect& rect, TColor color) override;
    void SetClipRect(const TRect& rect) override;
    void ClearClipRect() override;
    void DrawGraphic(const TGraphic& graphic, const TRect& rect) override;
    void DrawText(const TRect& box, const std::string& text, const TQRFont& font, TAlignment alignment,
                  bool wordWrap) override;

private:
    QPainter& FPainter;
    QPagedPaintDevice& FDevice;
    TDeviceMetrics FMetrics;
};

// The graphic as an image: bitmaps directly, other graphics drawn on white at their own size.
QImage GraphicImage(const TGraphic& graphic);

// Gives printer the report's sheet (A4 portrait) and lets the report place its own margins.
void PreparePrinter(QPrinter& printer, const TQuickRep& report);
// Prints report on printer, prepared first; raises EPrinter when the printer does not start.
void PrintReport(TQuickRep& report, QPrinter& printer);
// Writes report as a PDF file at dpi. The file appears only once complete; raises EPrinter on failure.
void WriteReportPdf(TQuickRep& report, const std::string& fileName, int dpi = 1200);

// Paints the element on screen with its top-left corner at origin: at design, its dashed outline, then
// the picture in PaintRect.
void PaintImageAdapter(QPainter& painter, const TQRImageAdapter& element, const QPoint& origin, bool design);
