#include "ImpressionMosaic.h"

#include "formats/JPEGImage.h"
#include "platform/graphics/Streams.h"

#include <cmath>
#include <exception>

namespace {

// Loads path into the element. A JPEG picture larger than the element is decoded reduced in the DCT,
// keeping at least the pixels its place holds on paper: the page is the same, and a page of
// photographs prints several times faster.
void LoadInto(const std::string& path, TQRImageAdapter& element)
{
    if (!IsJpegFile(path)) {
        element.Picture().LoadFromFile(path);
        return;
    }
    TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
    const std::vector<uint8_t> data = stream.ReadRemaining();
    const double boxWidth = std::ceil(element.Size().Width / 254 * kMaxPicturePixelsPerInch);
    const double boxHeight = std::ceil(element.Size().Height / 254 * kMaxPicturePixelsPerInch);
    auto wanted = [&](int w, int h) -> TJPEGImage::TWantedSize {
        if ((w <= element.Width() && h <= element.Height()) || w <= 0 || h <= 0)
            return {w, h}; // printed at its screen size: in full
        if (double(w) / boxWidth > double(h) / boxHeight)
            return {int(boxWidth), int(std::ceil(boxWidth * h / w))};
        return {int(std::ceil(boxHeight * w / h)), int(boxHeight)};
    };
    TBitmap decoded;
    int width = 0, height = 0;
    TJPEGImage::DecompressScaled(data.data(), data.size(), wanted, decoded, width, height);
    element.Picture().SetGraphic(&decoded);
}

} // namespace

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
        LoadInto(path, QRImageNOM);
    } catch (const std::exception&) {
        QRImageNOM.Picture().SetGraphic(nullptr);
        ++LoadFailures;
    }
}
