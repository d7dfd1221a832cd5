#include "ReportPainter.h"

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/qt/BitmapImage.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>

namespace {

QColor ToQColor(TColor c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

QRect ToQRect(const TRect& r)
{
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

void RenderOn(TQuickRep& report, QPainter& painter, QPagedPaintDevice& device)
{
    TPainterDevice target(painter, device);
    report.Render(target);
}

} // namespace

TPainterDevice::TPainterDevice(QPainter& painter, QPagedPaintDevice& device) : FPainter(painter), FDevice(device)
{
    FMetrics.DpiX = device.logicalDpiX();
    FMetrics.DpiY = device.logicalDpiY();
}

void TPainterDevice::NewPage()
{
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
    FPainter.setPen(QPen(ToQColor(color), 0));
    FPainter.setBrush(Qt::NoBrush);
    FPainter.drawRect(ToQRect(rect).adjusted(0, 0, -1, -1));
    FPainter.restore();
}

void TPainterDevice::SetClipRect(const TRect& rect)
{
    FPainter.setClipRect(ToQRect(rect));
}

void TPainterDevice::ClearClipRect()
{
    FPainter.setClipping(false);
}

void TPainterDevice::DrawGraphic(const TGraphic& graphic, const TRect& rect)
{
    if (rect.IsEmpty() || graphic.Empty())
        return;
    QImage image = GraphicImage(graphic);
    if (image.isNull())
        return;
    // A picture with more pixels than the device gives it is reduced here, so that the printer or the
    // file receives no more than it can show.
    if (image.width() > rect.Width() || image.height() > rect.Height())
        image = image.scaled(std::min(image.width(), rect.Width()), std::min(image.height(), rect.Height()),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    FPainter.drawImage(ToQRect(rect), image);
}

void TPainterDevice::DrawText(const TRect& box, const std::string& text, const TQRFont& font, TAlignment alignment,
                              bool wordWrap)
{
    QFont f(QString::fromStdString(font.Name));
    f.setPointSizeF(font.Size);
    f.setBold(font.Bold);
    FPainter.save();
    FPainter.setFont(f);
    FPainter.setPen(ToQColor(font.Color));
    int flags = Qt::AlignTop;
    flags |= alignment == taRightJustify ? Qt::AlignRight : alignment == taCenter ? Qt::AlignHCenter : Qt::AlignLeft;
    flags |= wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine;
    // Cut at the box, so that a long name never runs into the next column or row.
    FPainter.setClipRect(ToQRect(box), FPainter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    FPainter.drawText(ToQRect(box), flags, QString::fromStdString(text));
    FPainter.restore();
}

QImage GraphicImage(const TGraphic& graphic)
{
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic))
        return ToQImage(*bitmap);
    TBitmap converted;
    converted.SetPixelFormat(pf24bit);
    converted.SetSize(graphic.Width(), graphic.Height());
    converted.Canvas().Draw(0, 0, graphic);
    return ToQImage(converted);
}

void PreparePrinter(QPrinter& printer, const TQuickRep& report)
{
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(QSizeF(report.Page.PaperWidth, report.Page.PaperHeight), QPageSize::Millimeter,
                                  QString(), QPageSize::FuzzyMatch));
    printer.setPageOrientation(report.Page.Portrait ? QPageLayout::Portrait : QPageLayout::Landscape);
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
        printer.abort();
        painter.end();
        throw;
    }
    if (!painter.end())
        throw EPrinter("L'impression n'a pas pu être terminée");
}

void WriteReportPdf(TQuickRep& report, const std::string& fileName, int dpi)
{
    const QString name = QString::fromStdString(fileName);
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        throw EPrinter(Format("Impossible de créer le fichier %s", fileName.c_str()));
    {
        QPdfWriter writer(&file);
        writer.setResolution(dpi);
        writer.setPageSize(QPageSize(QSizeF(report.Page.PaperWidth, report.Page.PaperHeight), QPageSize::Millimeter,
                                     QString(), QPageSize::FuzzyMatch));
        writer.setPageOrientation(report.Page.Portrait ? QPageLayout::Portrait : QPageLayout::Landscape);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        writer.setTitle(QString::fromStdString(report.ReportTitle).trimmed());
        writer.setCreator(QStringLiteral("Pixalto"));
        QPainter painter;
        if (!painter.begin(&writer))
            throw EPrinter(Format("Impossible de créer le fichier %s", fileName.c_str()));
        RenderOn(report, painter, writer);
        painter.end();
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
        painter.drawRect(client.adjusted(0, 0, -1, -1));
        painter.restore();
    }
    const TGraphic* graphic = element.Picture().Graphic();
    if (!graphic || graphic->Empty())
        return;
    const TRect r = element.PaintRect();
    painter.drawImage(QRect(origin.x() + r.Left, origin.y() + r.Top, r.Width(), r.Height()), GraphicImage(*graphic));
}
