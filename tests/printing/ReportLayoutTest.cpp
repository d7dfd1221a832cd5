// Where the three templates put their bands on A4 pages, and what their data callbacks fill in.
#include "RecordingDevice.h"

#include "formats/FormatRegistry.h"
#include "platform/graphics/Bitmap.h"
#include "printing/ImpressionImage.h"
#include "printing/ImpressionListe.h"
#include "printing/ImpressionMosaic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Keeps the bands in the order they were placed, so an index into the result is the running number
// within that type.
std::vector<TPlacedBand> OfType(const std::vector<TPlacedBand>& bands, TQRBandType type)
{
    std::vector<TPlacedBand> result;
    for (const TPlacedBand& b : bands)
        if (b.Type == type)
            result.push_back(b);
    return result;
}

// A folder of its own for each test, removed with its contents when the object goes out of scope.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, which
        // afterwards holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "pixalto-print-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        Path = pattern;
    }
    ~TempFolder()
    {
        // The overload with an error code does not throw for file system errors, which matters
        // because an exception leaving a destructor ends the program.
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::string Bmp(const std::string& name, int width, int height) const
    {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(width, height);
        const std::string path = Path + "/" + name;
        b.SaveToFile(path);
        return path;
    }
    std::string Path;
};

TEST(ReportLayout, PictureTemplateIsOnePageWithTheBoxWhereTheLayoutSays)
{
    TQuickReportImageCore report;
    EXPECT_EQ(report.ReportTitle, " Aperçu avant impression");
    EXPECT_EQ(report.Page.PaperWidth, 210);
    EXPECT_EQ(report.Page.PaperHeight, 297);
    EXPECT_EQ(report.Page.Zoom, 100);
    EXPECT_EQ(report.Font, (TQRFont{"Arial", 10, false, clBlack}));
    EXPECT_EQ(report.QRImage1.Width(), 640);
    EXPECT_EQ(report.QRImage1.Height(), 960);
    TRecordingDevice device(300);
    const std::vector<TPlacedBand> bands = report.Render(device);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(report.PageCount(), 1);
    EXPECT_EQ(bands[0].Type, rbDetail);
    EXPECT_DOUBLE_EQ(bands[0].Left, 10);
    EXPECT_DOUBLE_EQ(bands[0].Top, 10);
    EXPECT_DOUBLE_EQ(bands[0].Width, 189.97);
    EXPECT_DOUBLE_EQ(bands[0].Height, 275.96);
    // The footer sits on the bottom margin, even though the tall detail band reaches into it.
    EXPECT_EQ(bands[1].Type, rbPageFooter);
    // The footer starts at 273.77 mm, while the detail band runs from 10 to 285.96 mm, so the
    // footer's place cannot follow from where the details end.
    EXPECT_NEAR(bands[1].Top, 297 - 10 - 13.23, 1e-9);
    // No picture: the element's box, 20.32 mm from the sheet's left edge and 21.64 mm from its top, is
    // filled with the element's colour.
    // The white bands leave the paper as it is; the element fills its box.
    ASSERT_EQ(device.Fills.size(), 1u);
    // At 300 dpi, 20.32 mm / 25.4 x 300 = 240 and 21.64 mm gives 255.6, rounded to 256. The
    // element's 640 x 960 screen pixels at 96 per inch become 2000 x 3000 device pixels.
    EXPECT_EQ(device.Fills[0].Rect, Rect(240, 256, 2240, 3256));
    EXPECT_EQ(device.Fills[0].Color, clWhite);
    EXPECT_TRUE(device.Graphics.empty());
}

TEST(ReportLayout, TenThumbnailsFillRowsOfFourOnOnePage)
{
    TempFolder folder;
    // The bands load their files by name while rendering, so the formats are registered before
    // Render.
    RegisterPictureFormats();
    std::vector<std::string> files;
    // Each file has a width of its own, 20 to 29, which later tells which file a band drew.
    for (int i = 0; i < 10; ++i)
        files.push_back(folder.Bmp("p" + std::to_string(i) + ".bmp", 20 + i, 10));
    TQuickReportMosaicCore report;
    report.FileCount = [&] { return int(files.size()); };
    report.FileName = [&](int i) { return files[size_t(i)]; };
    TRecordingDevice device(300);
    const std::vector<TPlacedBand> bands = report.Render(device);
    const std::vector<TPlacedBand> details = OfType(bands, rbDetail);
    ASSERT_EQ(details.size(), 10u);
    EXPECT_EQ(report.PageCount(), 1);
    EXPECT_EQ(report.Counter, 10);
    // Four columns, filled row by row: thumbnail 5 is in column 1 of the second row, at 10 + 47.36
    // = 57.36 mm from the left and 10 + 43.13 = 53.13 mm from the top.
    for (size_t i = 0; i < details.size(); ++i) {
        EXPECT_EQ(details[i].Column, int(i % 4)) << i;
        EXPECT_NEAR(details[i].Left, 10 + 47.36 * double(i % 4), 1e-9) << i;
        EXPECT_NEAR(details[i].Top, 10 + 43.13 * double(i / 4), 1e-9) << i;
        EXPECT_DOUBLE_EQ(details[i].Width, 47.36);
    }
    EXPECT_EQ(details.back().Column, 1) << "the last row holds two";
    // Each band drew its own file, in the list's order.
    ASSERT_EQ(device.Graphics.size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(device.Graphics[i].Width, 20 + int(i));
    EXPECT_EQ(OfType(bands, rbPageFooter).size(), 1u);
}

TEST(ReportLayout, ThumbnailsPaginateAtSixRowsAndUnreadableFilesLeaveEmptyBands)
{
    TempFolder folder;
    RegisterPictureFormats();
    const std::string good = folder.Bmp("good.bmp", 30, 30);
    const std::string bad = folder.Path + "/bad.bmp";
    std::ofstream(bad) << "not a bitmap";
    TQuickReportMosaicCore report;
    report.FileCount = [] { return 30; };
    // Two kinds of failure side by side: file 3 exists but is no bitmap, file 4 does not exist.
    // Both must keep their band, so that the thumbnails after them stay in place.
    report.FileName = [&](int i) { return i == 3 ? bad : i == 4 ? folder.Path + "/missing.png" : good; };
    std::vector<std::pair<int, int>> progress;
    report.OnProgress = [&](int page, int details) { progress.emplace_back(page, details); };
    TRecordingDevice device(150);
    const std::vector<TPlacedBand> bands = report.Render(device);
    const std::vector<TPlacedBand> details = OfType(bands, rbDetail);
    ASSERT_EQ(details.size(), 30u);
    EXPECT_EQ(report.PageCount(), 2);
    // Six rows end at 10 + 6 x 43.13 = 268.78 mm, and a seventh would end at 311.91, past the
    // sheet's 297. A page thus holds 24 thumbnails, and number 24, counted from 0, opens the
    // second page.
    EXPECT_EQ(details[23].Page, 1);
    EXPECT_NEAR(details[23].Top, 10 + 5 * 43.13, 1e-9);
    EXPECT_EQ(details[24].Page, 2);
    EXPECT_NEAR(details[24].Top, 10, 1e-9);
    EXPECT_EQ(OfType(bands, rbPageFooter).size(), 2u);
    EXPECT_EQ(report.LoadFailures, 2);
    EXPECT_EQ(device.Graphics.size(), 28u) << "two bands without a picture";
    ASSERT_FALSE(progress.empty());
    // Progress gives the page and the details done so far: 24 when the first page is full, 30 at
    // the end.
    EXPECT_EQ(progress.back(), std::make_pair(2, 30));
    EXPECT_NE(std::find(progress.begin(), progress.end(), std::make_pair(1, 24)), progress.end());
}

TEST(ReportLayout, FileTableRepeatsItsHeaderOnEveryPageAndFillsEachColumnWithItsOwnText)
{
    // 100 rows at 48 to a page make 48 + 48 + 4, so the last page is only partly filled.
    const int rows = 100;
    TQuickReportListeCore report;
    report.RowCount = [] { return rows; };
    report.Row = [](int i) {
        const std::string n = std::to_string(i);
        return std::vector<std::string>{"name" + n, "size" + n, "type" + n, "date" + n};
    };
    TRecordingDevice device(300);
    const std::vector<TPlacedBand> bands = report.Render(device);
    const std::vector<TPlacedBand> headers = OfType(bands, rbColumnHeader);
    const std::vector<TPlacedBand> details = OfType(bands, rbDetail);
    ASSERT_EQ(details.size(), size_t(rows));
    // 297 - 2 x 10 margins - 13.23 footer - 8.47 header leaves room for 48 rows of 5.29 mm.
    EXPECT_EQ(report.PageCount(), 3);
    ASSERT_EQ(headers.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(headers[size_t(p)].Page, p + 1);
        EXPECT_NEAR(headers[size_t(p)].Top, 10, 1e-9);
        EXPECT_DOUBLE_EQ(headers[size_t(p)].Width, 190);
    }
    EXPECT_EQ(details[47].Page, 1);
    // Rows start below the header, at 10 + 8.47 = 18.47 mm, on the second page as on the first.
    EXPECT_NEAR(details[47].Top, 18.47 + 47 * 5.29, 1e-9);
    EXPECT_EQ(details[48].Page, 2);
    EXPECT_NEAR(details[48].Top, 18.47, 1e-9);
    EXPECT_EQ(details[99].Page, 3);

    // The texts: four captions per page, then four labels per row, each in its own column's box.
    const TDeviceMetrics m = device.Metrics();
    // Column takes tenths of a millimetre from the sheet's edge, hence the 10 mm margin and the
    // factor of 10.
    auto left = [&](double mm) { return m.Column((10 + mm) * 10); };
    ASSERT_EQ(device.Texts.size(), size_t(3 * 4 + rows * 4));
    EXPECT_EQ(device.Texts[0].Text, "Fichier");
    EXPECT_EQ(device.Texts[0].Font, (TQRFont{"Arial", 8, true, clMaroon}));
    EXPECT_EQ(device.Texts[1].Text, "Taille");
    EXPECT_EQ(device.Texts[1].Alignment, taRightJustify);
    EXPECT_EQ(device.Texts[2].Text, "Type");
    EXPECT_EQ(device.Texts[3].Text, "Date de modification");
    EXPECT_EQ(device.Texts[3].Box.Left, left(148.17));
    const char* kinds[] = {"name", "size", "type", "date"};
    const double lefts[] = {9.53, 71.97, 101.60, 148.17};
    const double widths[] = {61.65, 26.46, 45.77, 31.49};
    const TAlignment alignments[] = {taLeftJustify, taRightJustify, taLeftJustify, taRightJustify};
    // The rows on both sides of the first page break, and the first and last of the table.
    for (int row : {0, 47, 48, 99}) {
        // The captions of every page up to the row's own come before it, four each. Row 48 is on
        // page 2, so its texts start at 4 x 2 + 4 x 48 = 200; row 47 is on page 1 and starts at 4
        // + 188 = 192.
        const size_t first = size_t(4 * (row / 48 + 1) + 4 * row);
        for (size_t c = 0; c < 4; ++c) {
            const TRecordedText& t = device.Texts[first + c];
            EXPECT_EQ(t.Text, kinds[c] + std::to_string(row));
            EXPECT_EQ(t.Box.Left, left(lefts[c]));
            // The width is the difference of two converted edges, not a converted width: rounding
            // the width by itself could differ by a pixel.
            EXPECT_EQ(t.Box.Width(), m.Column((10 + lefts[c] + widths[c]) * 10) - left(lefts[c]));
            EXPECT_EQ(t.Alignment, alignments[c]);
            EXPECT_EQ(t.Font, (TQRFont{"Arial", 8, false, clBlack}));
            EXPECT_TRUE(t.WordWrap);
        }
    }
    // The captions sit on white; the row labels are transparent (no fill of their own).
    EXPECT_EQ(report.QRLabel1.Color, clWhite);
    EXPECT_FALSE(report.QRLabel1.Transparent);
    EXPECT_TRUE(report.QRLabelNOM.Transparent);
}

TEST(ReportLayout, EmptyFileTableStillPrintsItsPage)
{
    // Row is left unset here, since a table without rows has no text to ask for.
    TQuickReportListeCore report;
    report.RowCount = [] { return 0; };
    TRecordingDevice device;
    const std::vector<TPlacedBand> bands = report.Render(device);
    EXPECT_EQ(report.PageCount(), 1);
    EXPECT_EQ(OfType(bands, rbDetail).size(), 0u);
    EXPECT_EQ(OfType(bands, rbColumnHeader).size(), 1u);
    EXPECT_EQ(OfType(bands, rbPageFooter).size(), 1u);
    // A second print starts again from the first row.
    report.RowCount = [] { return 2; };
    report.Row = [](int i) { return std::vector<std::string>{std::to_string(i), "", "", ""}; };
    report.Render(device);
    // The same report is rendered twice; a counter that ran on from the first rendering, or was
    // not reset, would miss the two new rows.
    EXPECT_EQ(report.Counter, 2);
}

TEST(ReportLayout, DeviceConversionsFollowTheResolution)
{
    // 254 tenths of a millimetre are one inch, so the first two cases give the resolution itself.
    // The others need rounding to the nearest pixel: 1200 / 254 = 4.72 gives 5, and 150 x 100 /
    // 254 = 59.06 gives 59.
    struct TCase {
        double Dpi;
        double Tenths;
        int Pixels;
    } cases[] = {{300, 254, 300}, {600, 254, 600}, {150, 100, 59}, {1200, 1, 5}, {72, 2100, 595}};
    for (const TCase& c : cases) {
        TDeviceMetrics m;
        m.DpiX = m.DpiY = c.Dpi;
        EXPECT_EQ(m.Column(c.Tenths), c.Pixels) << c.Dpi << " " << c.Tenths;
        EXPECT_EQ(m.Height(c.Tenths), c.Pixels);
        EXPECT_DOUBLE_EQ(m.Fx(), c.Dpi / 254);
    }
}

} // namespace

namespace {

TEST(ReportLayout, CancelStopsAfterTheBandBeingDrawn)
{
    TQuickReportListeCore report;
    report.RowCount = [] { return 200; };
    report.Row = [](int) { return std::vector<std::string>{"a", "b", "c", "d"}; };
    // Cancels from inside the rendering, as a progress window would. The 50th row has been placed
    // by then and stays; no 51st follows.
    report.OnProgress = [&](int, int details) {
        if (details == 50)
            report.Cancel();
    };
    TRecordingDevice device;
    const std::vector<TPlacedBand> bands = report.Render(device);
    EXPECT_TRUE(report.Cancelled());
    EXPECT_EQ(OfType(bands, rbDetail).size(), 50u);
    // With 48 rows to a page, the 50th is the second row of page 2.
    EXPECT_EQ(report.PageCount(), 2);
    // Without this the callback would cancel the second rendering at row 50 as well.
    report.OnProgress = nullptr;
    report.Render(device);
    EXPECT_FALSE(report.Cancelled()) << "each rendering starts afresh";
    EXPECT_EQ(report.Counter, 200);
}

} // namespace

#include "formats/JPEGImage.h"

namespace {

TEST(ReportLayout, LargeJpegThumbnailsAreDecodedReducedButPlacedAsInFull)
{
    TempFolder folder;
    RegisterPictureFormats();
    auto jpeg = [&](const std::string& name, int width, int height) {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(width, height);
        const std::vector<uint8_t> data = TJPEGImage::Compress(b, 80, false);
        const std::string path = folder.Path + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed out for reading.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return path;
    };
    const std::vector<std::string> files = {jpeg("big.jpg", 2000, 1000), jpeg("small.jpg", 100, 80)};
    TQuickReportMosaicCore report;
    report.FileCount = [&] { return 2; };
    report.FileName = [&](int i) { return files[size_t(i)]; };
    // The device has 600 dpi, yet the reduction below is worked out for 300 per inch, so the
    // decoded size does not follow the device's resolution here.
    TRecordingDevice device(600);
    report.Render(device);
    ASSERT_EQ(device.Graphics.size(), 2u);
    // 36.25 mm hold 429 pixels at 300 per inch: a quarter of 2000 is the strongest reduction that keeps them.
    EXPECT_EQ(device.Graphics[0].Width, 500);
    EXPECT_EQ(device.Graphics[0].Height, 250);
    EXPECT_EQ(device.Graphics[1].Width, 100) << "printed at its screen size, in full";
    // The reference for the placement: an element with the thumbnail's bounds, holding a picture
    // of the full 2000 x 1000 pixels.
    TQRImageAdapter full;
    full.SetBoundsMm(5.56, 3.44, 36.25, 36.25);
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(2000, 1000);
    full.Picture().SetGraphic(&b);
    // The origin of 100, 100 is the 10 mm margins in tenths of a millimetre, where the first band
    // starts. Equal rectangles show that the reduced decoding changes the number of pixels drawn
    // but not the place on paper.
    EXPECT_EQ(device.Graphics[0].Rect, full.PlanPrint(device.Metrics(), 100, 100).Target);
}

} // namespace
