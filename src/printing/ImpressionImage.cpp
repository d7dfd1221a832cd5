/*
 * Lays out one picture, centred and shrunk to fit, above a page footer.
 */
#include "ImpressionImage.h"

TQuickReportImageCore::TQuickReportImageCore()
{
    QRImage1.SetBoundsMm(10.32, 11.64, 169.33, 254.00);
    QRImage1.SetCenter(true);
    QRImage1.SetStretch(true);
    DetailBand1.Printables = {&QRImage1};
    Bands = {&DetailBand1, &PageFooterBand1};
}
