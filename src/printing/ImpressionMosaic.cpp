#include "ImpressionMosaic.h"

#include <exception>

TQuickReportMosaicCore::TQuickReportMosaicCore()
{
    Page.Columns = 4;
    Page.ColumnSpace = 0;
    QRImageNOM.SetBoundsMm(5.56, 3.44, 36.25, 36.25);
    QRImageNOM.SetCenter(true);
    QRImageNOM.SetStretch(true);
    DetailBand1.Printables = {&QRImageNOM};
    Bands = {&DetailBand1, &PageFooterBand1};
}

void TQuickReportMosaicCore::QuickRepBeforePrint()
{
    Counter = 0;
    LoadFailures = 0;
}

void TQuickReportMosaicCore::QuickRepNeedData(bool& moreData)
{
    moreData = FileCount && Counter < FileCount();
    if (!moreData)
        return;
    const std::string path = FileName ? FileName(Counter) : std::string();
    ++Counter;
    // A file that cannot be read leaves its band empty; the other thumbnails still print.
    QRImageNOM.Picture().SetGraphic(nullptr);
    try {
        QRImageNOM.Picture().LoadFromFile(path);
    } catch (const std::exception&) {
        QRImageNOM.Picture().SetGraphic(nullptr);
        ++LoadFailures;
    }
}
