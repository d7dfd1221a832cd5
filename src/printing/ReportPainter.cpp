/*
 * Carries the report engine onto Qt. PrintReport and WriteReportPdf set up the sheet, begin a
 * QPainter, and let Render draw through a TPainterDevice, which maps each drawing call onto that
 * painter. The sheet and resolution have to be set before the painter begins, because the device
 * reads its metrics once, when built. Both then check Cancelled, since a stopped rendering returns
 * normally and its output must be dropped here. PaintImageAdapter is separate: it paints the
 * picture element on screen in pixels.
 */
#include "ReportPainter.h"

#include "display/ThumbnailReduction.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "formats/Metafile.h"
#include "platform/qt/BitmapImage.h"
#include "platform/qt/MetafilePlayer.h"

#include <QFile>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace {

QColor ToQColor(TColor c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

QRect ToQRect(const TRect& r)
{
    // A QRect takes a width and height; its own right() would be one less than TRect's Right.
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

// The graphic itself when it is a bitmap; otherwise storage, the graphic drawn on white at its own size.
const TBitmap& AsBitmap(const TGraphic& graphic, TBitmap& storage)
{
    // The result refers to graphic or to storage, so both must outlive its use.
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic))
        return *bitmap;
    storage.SetPixelFormat(pf24bit);
    storage.SetSize(graphic.Width(), graphic.Height());
    storage.Canvas().Draw(0, 0, graphic);
    return storage;
}

void RenderOn(TQuickRep& report, QPainter& painter, QPagedPaintDevice& device)
{
    TPainterDevice target(painter, device);
    report.Render(target);
}

} // namespace

TPainterDevice::TPainterDevice(QPainter& painter, QPagedPaintDevice& device) : FPainter(painter), FDevice(device)
{
    // Read once: a resolution changed later would not reach the layout.
    FMetrics.DpiX = device.logicalDpiX();
    FMetrics.DpiY = device.logicalDpiY();
}

void TPainterDevice::NewPage()
{
    // The exception leaves through Render, and PrintReport then aborts the job.
    if (!FDevice.newPage())
        throw EPrinter("Impossible de passer à la page suivante");
}

void TPainterDevice::FillRect(const TRect& rect, TColor color)
{
    if (!rect.IsEmpty())
        FPainter.fillRect(ToQRect(rect), ToQColor(color));
}

void TPainterDevice::FrameRect(const TRect& rect, TColor color)
{
    FPainter.save();
    // A pen of width 0 is cosmetic: one device pixel wide at any resolution.
    FPainter.setPen(QPen(ToQColor(color), 0));
    FPainter.setBrush(Qt::NoBrush);
    // Qt draws the right and bottom lines one pixel beyond the rectangle's size. Taking 1 off
    // keeps them inside: a box 100 pixels wide from 0 has its lines at columns 0 and 99.
    FPainter.drawRect(ToQRect(rect).adjusted(0, 0, -1, -1));
    FPainter.restore();
}

void TPainterDevice::SetClipRect(const TRect& rect)
{
    FPainter.setClipRect(ToQRect(rect));
}

void TPainterDevice::ClearClipRect()
{
    // Switches clipping off, which is also what DrawText looks at to choose between intersecting
    // with a clip and setting its own.
    FPainter.setClipping(false);
}

void TPainterDevice::DrawGraphic(const TGraphic& graphic, const TRect& rect)
{
    if (rect.IsEmpty() || graphic.Empty())
        return;
    if (const auto* metafile = dynamic_cast<const TMetafile*>(&graphic)) {
        // Played as drawings: sharp at the printer's resolution.
        FPainter.save();
        PlayMetafile(*metafile, FPainter, QRectF(ToQRect(rect)));
        FPainter.restore();
        return;
    }
    // A picture with more pixels than its place holds (at the device's resolution, when lower) is
    // reduced here, area averaged as the thumbnails page does.
    const double scale = std::min(1.0, kMaxPicturePixelsPerInch / std::max(FMetrics.DpiX, FMetrics.DpiY));
    // At 1200 dpi the scale is 300 / 1200 = 0.25, so a place 4800 pixels wide takes at most 1200
    // picture pixels. A picture of 6000 is reduced to 1200; one of 800 stays at 800 and the
    // painter enlarges it. Rounding up and the minimum of 1 keep a thin place from losing its
    // picture.
    const int w = std::min(graphic.Width(), std::max(1, int(std::ceil(rect.Width() * scale))));
    const int h = std::min(graphic.Height(), std::max(1, int(std::ceil(rect.Height() * scale))));
    TBitmap converted;
    const TBitmap& bitmap = AsBitmap(graphic, converted);
    QImage image;
    if (w < bitmap.Width() || h < bitmap.Height()) {
        TBitmap reduced;
        ReduceByAreaAveraging(bitmap, w, h, reduced);
        image = ToQImage(reduced);
    } else {
        image = ToQImage(bitmap);
    }
    if (!image.isNull())
        FPainter.drawImage(ToQRect(rect), image);
}

void TPainterDevice::DrawText(const TRect& box, const std::string& text, const TQRFont& font, TAlignment alignment,
                              bool wordWrap)
{
    QFont f(QString::fromStdString(font.Name));
    f.setPointSizeF(font.Size);
    f.setBold(font.Bold);
    // Saves the clip as well as font and pen, so the box set below does not cut later drawings.
    FPainter.save();
    FPainter.setFont(f);
    FPainter.setPen(ToQColor(font.Color));
    int flags = Qt::AlignTop;
    flags |= alignment == taRightJustify ? Qt::AlignRight : alignment == taCenter ? Qt::AlignHCenter : Qt::AlignLeft;
    // With TextSingleLine, Qt treats line breaks in the text as spaces.
    flags |= wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine;
    // Cut at the box, so that a long name never runs into the next column or row.
    FPainter.setClipRect(ToQRect(box), FPainter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    FPainter.drawText(ToQRect(box), flags, QString::fromStdString(text));
    FPainter.restore();
}

QImage GraphicImage(const TGraphic& graphic)
{
    TBitmap converted;
    return ToQImage(AsBitmap(graphic, converted));
}

namespace {

// The report's paper size and orientation, on a printer or a PDF file alike.
void SetReportPage(QPagedPaintDevice& device, const TQuickRep& report)
{
    // FuzzyMatch lets a size close to a standard one be taken as that standard size, so 210 x 297
    // mm is selected as A4 rather than as a custom sheet.
    device.setPageSize(QPageSize(QSizeF(report.Page.PaperWidth, report.Page.PaperHeight), QPageSize::Millimeter,
                                 QString(), QPageSize::FuzzyMatch));
    device.setPageOrientation(report.Page.Portrait ? QPageLayout::Portrait : QPageLayout::Landscape);
}

} // namespace

void PreparePrinter(QPrinter& printer, const TQuickRep& report)
{
    // Puts the painter's origin at the sheet's corner instead of the printable area's. Render
    // already adds the report's margins, which would otherwise be offset by the printer's own.
    printer.setFullPage(true);
    SetReportPage(printer, report);
    // Trimmed because the default ReportTitle begins with a space.
    printer.setDocName(QString::fromStdString(report.ReportTitle).trimmed());
}

void PrintReport(TQuickRep& report, QPrinter& printer)
{
    PreparePrinter(printer, report);
    QPainter painter;
    if (!painter.begin(&printer))
        throw EPrinter("Impossible de commencer l'impression");
    try {
        RenderOn(report, painter, printer);
    } catch (...) {
        // The abort comes before end, which would otherwise finish the job and let the partial
        // pages out. The original exception then goes on to the caller.
        printer.abort();
        painter.end();
        throw;
    }
    if (report.Cancelled()) {
        // Same order as for a failure. A PDF file is removed only after end, once the painter has
        // finished with it.
        const bool aborted = printer.abort();
        painter.end();
        // A PDF printer cannot drop what it was given: the half-written file goes instead.
        if (!aborted && printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
            QFile::remove(printer.outputFileName());
        return;
    }
    if (!painter.end())
        throw EPrinter("L'impression n'a pas pu être terminée");
}

void WriteReportPdf(TQuickRep& report, const std::string& fileName, int dpi)
{
    const QString name = QString::fromStdString(fileName);
    // Writes to a temporary file that takes the final name at commit. Leaving by an exception
    // discards it, and an existing file of that name stays as it was.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        throw EPrinter(Format("Impossible de créer le fichier %s", fileName.c_str()));
    {
        // The block ends the painter and the writer before commit, so that everything the writer
        // has to output is in the file by then.
        QPdfWriter writer(&file);
        writer.setResolution(dpi);
        SetReportPage(writer, report);
        // Without margins the origin is the sheet's corner, as full page gives on a printer.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        writer.setTitle(QString::fromStdString(report.ReportTitle).trimmed());
        writer.setCreator(QStringLiteral("Pixalto"));
        QPainter painter;
        if (!painter.begin(&writer))
            throw EPrinter(Format("Impossible de créer le fichier %s", fileName.c_str()));
        RenderOn(report, painter, writer);
        painter.end();
    }
    if (report.Cancelled()) {
        // Drops the temporary file, so a cancelled report leaves no PDF under the requested name.
        file.cancelWriting();
        return;
    }
    if (!file.commit())
        throw EPrinter(Format("Impossible d'écrire le fichier %s", fileName.c_str()));
}

void PaintImageAdapter(QPainter& painter, const TQRImageAdapter& element, const QPoint& origin, bool design)
{
    const QRect client(origin, QSize(element.Width(), element.Height()));
    if (design) {
        painter.save();
        painter.setPen(QPen(Qt::black, 0, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        // One pixel less each way, so that the outline stays inside the element. The picture is
        // painted afterwards and covers it where they meet.
        painter.drawRect(client.adjusted(0, 0, -1, -1));
        painter.restore();
    }
    const TGraphic* graphic = element.Picture().Graphic();
    if (!graphic || graphic->Empty())
        return;
    const TRect r = element.PaintRect();
    // PaintRect is relative to the element, hence the added origin; the image is scaled to that
    // rectangle.
    painter.drawImage(QRect(origin.x() + r.Left, origin.y() + r.Top, r.Width(), r.Height()), GraphicImage(*graphic));
}
