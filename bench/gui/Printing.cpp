// The prints as the user waits for them, into a PDF printer at 1200 dpi: a page of 24 thumbnails read
// from 2-megapixel JPEG files, a 6-megapixel picture on its page, and a table of 500 files.
#include "GuiBench.h"
#include "formats/FormatRegistry.h"
#include "formats/JPEGImage.h"
#include "platform/graphics/Bitmap.h"
#include "printing/ImpressionImage.h"
#include "printing/ImpressionListe.h"
#include "printing/ImpressionMosaic.h"
#include "printing/ReportPainter.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Three reports are written to PDF, each set up once outside the timed loop, so an iteration
// measures WriteReportPdf alone, the file's writing included. Gradient supplies synthetic pixels
// both for the JPEG files behind the thumbnails and for the single large picture. The reports with
// many items pull their data through callbacks, and all of them write over the same output path.
// The folders come from MakeFolder, so RunGuiBenchmarks removes them after the run.
void Gradient(TBitmap& bitmap, int width, int height)
{
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            // The cast keeps the low eight bits, so the ramp wraps: x = 40, y = 0 gives 280,
            // stored as 24.
            row[3 * x] = uint8_t(x * 7 + y);
            row[3 * x + 1] = uint8_t(y * 3);
            row[3 * x + 2] = uint8_t(x ^ y);
        }
    }
}

// Built on the first call and kept for the process. One picture is compressed once and its bytes
// are written under 24 names, so the files differ in name only.
const std::vector<std::string>& Photos()
{
    static const std::vector<std::string> paths = [] {
        const std::string folder = MakeFolder();
        TBitmap bitmap;
        Gradient(bitmap, 1600, 1200);
        const std::vector<uint8_t> jpeg = TJPEGImage::Compress(bitmap, 80, false);
        std::vector<std::string> result;
        for (int i = 0; i < 24; ++i) {
            result.push_back(folder + "/photo" + std::to_string(i) + ".jpg");
            // The temporary stream closes at the end of this statement, so the file is complete
            // before a report opens it.
            std::ofstream(result.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        }
        return result;
    }();
    return paths;
}

std::string Output()
{
    static const std::string path = MakeFolder() + "/out.pdf";
    return path;
}

void BM_PrintThumbnailsPage(benchmark::State& state)
{
    const std::vector<std::string>& photos = Photos();
    TQuickReportMosaicCore report;
    // The callbacks hold a reference to the static list, which outlives the report.
    report.FileCount = [&] { return int(photos.size()); };
    report.FileName = [&](int i) { return photos[size_t(i)]; };
    for (auto _ : state)
        WriteReportPdf(report, Output());
    // Measured after the loop, so it is the size of the last PDF written; file_size throws if
    // there is none.
    state.counters["bytes"] = double(std::filesystem::file_size(Output()));
}
BENCHMARK(BM_PrintThumbnailsPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrintPicture6MP(benchmark::State& state)
{
    TBitmap bitmap;
    Gradient(bitmap, 3000, 2000);
    TQuickReportImageCore report;
    // The bitmap is declared before the report and so is destroyed after it.
    report.QRImage1.Picture().SetGraphic(&bitmap);
    for (auto _ : state)
        WriteReportPdf(report, Output());
    state.counters["bytes"] = double(std::filesystem::file_size(Output()));
}
BENCHMARK(BM_PrintPicture6MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrintFileTable500(benchmark::State& state)
{
    TQuickReportListeCore report;
    report.RowCount = [] { return 500; };
    // Only the first cell depends on the row; the names need no files on disk.
    report.Row = [](int i) {
        return std::vector<std::string>{"picture" + std::to_string(i) + ".jpg", "   1234567", "JPEG image",
                                        "21/12/2026  02:17"};
    };
    for (auto _ : state)
        WriteReportPdf(report, Output());
    state.counters["pages"] = report.PageCount();
}
BENCHMARK(BM_PrintFileTable500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return RunGuiBenchmarks(argc, argv);
}
