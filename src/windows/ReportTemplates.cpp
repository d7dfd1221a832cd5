/*
 * Gives the printing library's reports a Qt side that can print, preview and draw them. The base
 * class reaches the bands through the virtual Report(), which each template answers with itself,
 * so it needs no knowledge of a particular report. Print and Preview both end in PrintReport on
 * the shared printer.
 */
#include "ReportTemplates.h"

#include "platform/qt/QtServices.h"
#include "platform/services/DialogService.h"
#include "printing/ReportPainter.h"

#include <QPainter>
#include <QPrinter>

#include <cmath>

namespace {

int DesignPixels(double mm)
{
    // Converts millimetres to the nearest design pixel. 25.4 mm is one inch and gives exactly
    // kDesignPixelsPerInch.
    return int(std::lround(mm / 25.4 * kDesignPixelsPerInch));
}

} // namespace

TReportTemplate::TReportTemplate(const QString& name, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(name);
    // A template is never shown as a window: it only holds the layout of its pages.
    setAttribute(Qt::WA_DontShowOnScreen);
    // 210 x 297 mm is an A4 sheet.
    resize(DesignPixels(210), DesignPixels(297));
}

void TReportTemplate::Print()
{
    PrintReport(Report(), SharedPrinter());
}

void TReportTemplate::Preview()
{
    TQuickRep& report = Report();
    PreparePrinter(SharedPrinter(), report);
    // The preview calls back from inside its event loop: what fails there is reported once it closes.
    std::string error;
    DialogService().PrintPreview(report.ReportTitle, [&] {
        // Exceptions must not pass through Qt's event loop, so the message is kept and thrown
        // again as EPrinter after the dialog returns. If the callback runs several times, the last
        // failure is the one reported.
        try {
            PrintReport(report, SharedPrinter());
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    if (!error.empty())
        throw EPrinter(error);
}

void TReportTemplate::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const TQuickRep& report = Report();
    const double width = report.Page.PaperWidth - report.Page.LeftMargin - report.Page.RightMargin;
    // Stays in millimetres and is converted for each band, so rounding errors do not add up down
    // the page.
    double top = report.Page.TopMargin;
    for (const TQRBand* band : report.Bands) {
        // A band width of 0 or less means the full width between the margins: 190 mm on 210 mm
        // paper with margins of 10 mm.
        const QRect area(DesignPixels(report.Page.LeftMargin), DesignPixels(top),
                         DesignPixels(band->Width > 0 ? band->Width : width), DesignPixels(band->Height));
        painter.setPen(QPen(Qt::gray, 0, Qt::DotLine));
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        for (const TQRPrintable* p : band->Printables) {
            const QPoint at = area.topLeft() + QPoint(p->Left(), p->Top());
            // Printables that are neither images nor labels are not drawn here.
            if (const auto* image = dynamic_cast<const TQRImageAdapter*>(p)) {
                PaintImageAdapter(painter, *image, at, true);
            } else if (const auto* label = dynamic_cast<const TQRLabel*>(p)) {
                QFont font(QString::fromStdString(label->Font.Name));
                font.setPointSizeF(label->Font.Size);
                font.setBold(label->Font.Bold);
                painter.setFont(font);
                painter.setPen(QColor(GetRValue(label->Font.Color), GetGValue(label->Font.Color),
                                      GetBValue(label->Font.Color)));
                const int align = label->Alignment == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
                painter.drawText(QRect(at, QSize(p->Width(), p->Height())), align | Qt::AlignTop,
                                 QString::fromStdString(label->Caption));
            }
        }
        top += band->Height;
    }
}

TQuickReportListe::TQuickReportListe(QWidget* parent) : TReportTemplate(QStringLiteral("QuickReportListe"), parent) {}

TQuickReportMosaic::TQuickReportMosaic(QWidget* parent) : TReportTemplate(QStringLiteral("QuickReportMosaic"), parent)
{
    // update() only queues a paint, so several requests in a row are merged into one.
    QRImageNOM.OnRepaint = [this] { update(); };
}

TQuickReportImage::TQuickReportImage(QWidget* parent) : TReportTemplate(QStringLiteral("QuickReportImage"), parent)
{
    QRImage1.OnRepaint = [this] { update(); };
}
