/*
 * Turns a template of bands into drawing calls on a TReportDevice. Render decides where each band
 * goes in millimetres, a band passes its corner to its printables in tenths of a millimetre, and
 * these convert to device pixels only when they draw. Since rounding comes that late, its errors
 * do not add up down a page. Render keeps its page state (page number, row position, column) in
 * locals shared by its lambdas, so the order startPage, place, endPage matters.
 */
#include "QuickRep.h"

#include <cmath>

// Rounds to the nearest pixel: at 300 dpi, 100 tenths (10 mm) give 100 * 300 / 254 = 118.11, hence
// column 118.
int TDeviceMetrics::Column(double tenths) const
{
    return int(std::lround(tenths * Fx()));
}

int TDeviceMetrics::Row(double tenths) const
{
    return int(std::lround(tenths * Fy()));
}

namespace {

int MmToScreen(double mm)
{
    return int(std::lround(mm / 25.4 * kDesignPixelsPerInch));
}

double ScreenToTenths(int pixels)
{
    return pixels * 254.0 / kDesignPixelsPerInch;
}

// Floating sums of band heights land a hair beside the exact value.
constexpr double kEpsilonMm = 1e-6;

} // namespace

TQRPrintable::TQRPrintable()
{
    SetBounds(0, 0, 105, 105);
}

void TQRPrintable::SetBoundsMm(double left, double top, double width, double height)
{
    // The box comes straight from the millimetres, not from the rounded pixels: a 10 mm width is
    // kept as 100 tenths, while its 38 screen pixels would convert back to 100.54.
    FSize = {left * 10, top * 10, width * 10, height * 10};
    FLeft = MmToScreen(left);
    FTop = MmToScreen(top);
    FWidth = MmToScreen(width);
    FHeight = MmToScreen(height);
}

void TQRPrintable::SetBounds(int left, int top, int width, int height)
{
    FLeft = left;
    FTop = top;
    FWidth = width;
    FHeight = height;
    FSize = {ScreenToTenths(left), ScreenToTenths(top), ScreenToTenths(width), ScreenToTenths(height)};
}

TRect TQRPrintable::DeviceRect(const TDeviceMetrics& m, double ox, double oy) const
{
    // The edges are rounded, not the size, so two elements that touch in the report meet on the
    // same pixel edge.
    return Rect(m.Column(ox + FSize.Left), m.Row(oy + FSize.Top), m.Column(ox + FSize.Left + FSize.Width),
                m.Row(oy + FSize.Top + FSize.Height));
}

void TQRPrintable::PrintFrame(TReportDevice& device, double ox, double oy) const
{
    if (Frame)
        device.FrameRect(DeviceRect(device.Metrics(), ox, oy), clBlack);
}

void TQRLabel::Print(TReportDevice& device, double ox, double oy)
{
    const TRect box = DeviceRect(device.Metrics(), ox, oy);
    if (!Transparent)
        device.FillRect(box, Color);
    if (!Caption.empty())
        device.DrawText(box, Caption, Font, Alignment, WordWrap);
    // The frame comes last, otherwise the fill would cover it.
    PrintFrame(device, ox, oy);
}

void TQRBand::Print(TReportDevice& device, double left, double top, double width) const
{
    const TDeviceMetrics m = device.Metrics();
    // The paper is white: a white band draws nothing, so that the picture's detail band, taller than
    // the room left above the footer, is not cut by the footer printed after it.
    if (Color != clNone && Color != clWhite)
        device.FillRect(Rect(m.Column(left * 10), m.Row(top * 10), m.Column((left + width) * 10),
                             m.Row((top + Height) * 10)),
                        Color);
    // List order is drawing order: a later printable covers an earlier one.
    for (TQRPrintable* p : Printables)
        p->Print(device, left * 10, top * 10);
}

TQuickRep::TQuickRep() = default;

TQRBand* TQuickRep::Band(TQRBandType type) const
{
    for (TQRBand* b : Bands)
        if (b->BandType == type)
            return b;
    return nullptr;
}

std::vector<TPlacedBand> TQuickRep::Render(TReportDevice& device)
{
    std::vector<TPlacedBand> placed;
    // Cleared before the callback, so that a Cancel made from QuickRepBeforePrint still counts.
    // The bands and the page are read after it, which lets the callback change them.
    FCancelled = false;
    QuickRepBeforePrint();
    TQRBand* header = Band(rbColumnHeader);
    TQRBand* detail = Band(rbDetail);
    TQRBand* footer = Band(rbPageFooter);
    const int columns = Page.Columns < 1 ? 1 : Page.Columns;
    const double usableWidth = Page.PaperWidth - Page.LeftMargin - Page.RightMargin;
    // With 190 mm usable, 3 columns and 5 mm between them: (190 - 2 * 5) / 3 = 60 mm each.
    const double columnWidth = (usableWidth - (columns - 1) * Page.ColumnSpace) / columns;
    const double footerTop = Page.PaperHeight - Page.BottomMargin - (footer ? footer->Height : 0);

    int page = 0;
    int details = 0;
    int column = 0;
    int onPage = 0; // detail bands on the current page
    double y = 0;

    auto place = [&](const TQRBand& band, int col, double left, double top, double width) {
        band.Print(device, left, top, width);
        placed.push_back({page, band.BandType, col, left, top, width, band.Height});
    };
    auto startPage = [&] {
        // The device is already on its first page when rendering starts.
        if (page > 0)
            device.NewPage();
        ++page;
        y = Page.TopMargin;
        column = 0;
        onPage = 0;
        if (header) {
            place(*header, 0, Page.LeftMargin, y, header->Width > 0 ? header->Width : usableWidth);
            y += header->Height;
        }
    };
    auto endPage = [&](bool last) {
        if (footer && (!last || LastPageFooter))
            place(*footer, 0, Page.LeftMargin, footerTop, footer->Width > 0 ? footer->Width : usableWidth);
        if (OnProgress)
            OnProgress(page, details);
    };

    startPage();
    if (detail) {
        const bool once = !HasNeedData();
        while (!FCancelled) {
            if (once) {
                if (details > 0)
                    break;
            } else {
                bool more = false;
                // The next row is asked for before any page change, so running out of data never
                // leaves an extra page without details. A callback that leaves more untouched ends
                // the report.
                QuickRepNeedData(more);
                if (!more)
                    break;
            }
            // A row that does not fit goes to the next page; a band taller than an empty page is
            // printed all the same rather than looping.
            if (column == 0 && onPage > 0 && y + detail->Height > footerTop + kEpsilonMm) {
                endPage(false);
                startPage();
            }
            const double width = detail->Width > 0 ? detail->Width : columnWidth;
            const double pitch = (detail->Width > 0 ? detail->Width : columnWidth) + Page.ColumnSpace;
            place(*detail, column, Page.LeftMargin + column * pitch, y, width);
            ++details;
            ++onPage;
            // y moves only when the last column is filled. The fit test above therefore runs at
            // column 0 alone and holds for the whole row.
            if (++column == columns) {
                column = 0;
                y += detail->Height;
            }
            if (OnProgress)
                OnProgress(page, details);
        }
    }
    // Also reached after Cancel: the page under way still gets its footer and a last OnProgress
    // call.
    endPage(true);
    FPageCount = page;
    return placed;
}
