// The pages as a printer receives them: PDF files written by the report engine, rasterised and read as
// text again.
#include "support/MetafileBuilder.h"
#include "support/PdfReadback.h"

#include "app/FileListView.h"
#include "formats/FormatRegistry.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "printing/ImpressionImage.h"
#include "printing/ReportPainter.h"
#include "tool/ToolCommands.h"
#include "tool/gui/GuiToolCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace testsupport;

namespace {

// Runs the report engine and the command-line tool inside the test process, then judges the PDF
// they leave behind through the poppler programs: page counts, extracted text and rasterised
// pixels. SetUp gives each test its own temporary folder, which holds the input pictures as well
// as the PDFs and is deleted by TearDown. Expected positions come from the print plan or from
// millimetre arithmetic turned into raster pixels, and expected rows from the file list view, so
// the paper is compared with what the program itself computes or shows.
class ReportPdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here returns before Dir is set and the test body does not run, so TearDown finds
        // an empty Dir and removes nothing.
        if (!HavePoppler())
            GTEST_SKIP() << "poppler-utils (pdftoppm, pdftotext, pdfinfo) not installed";
        EnsureToolApplication();
        RegisterPictureFormats();
        // SetUp runs before each test, but a function-local static is initialised once per
        // process, so the commands are registered a single time.
        static const bool registered = [] {
            RegisterGuiToolCommands();
            return true;
        }();
        (void)registered;
        std::string pattern = (std::filesystem::temp_directory_path() / "pixalto-pdf-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable string; Dir takes the name only
        // once the folder exists.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
    }
    void TearDown() override
    {
        if (!Dir.empty()) {
            // The error_code overload keeps a failed removal from throwing out of TearDown.
            std::error_code ignored;
            std::filesystem::remove_all(Dir, ignored);
        }
    }

    // Writes a one-colour 24-bit bitmap, creating the folder when needed, and returns its path so
    // that it can go straight into a tool call.
    std::string Bmp(const std::string& folder, const std::string& name, int width, int height, TColor colour) const
    {
        std::filesystem::create_directories(folder);
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(width, height);
        b.Canvas().Brush.Color = colour;
        b.Canvas().FillRect(Rect(0, 0, width, height));
        const std::string path = folder + "/" + name;
        b.SaveToFile(path);
        return path;
    }

    // Returns the tool's exit status. The text in errors is replaced, not appended to, so a
    // message from an earlier call cannot satisfy a later check; standard output is dropped.
    int Tool(const std::vector<std::string>& args, std::string* errors = nullptr)
    {
        std::ostringstream out, err;
        const int status = RunTool(args, out, err);
        if (errors)
            *errors = err.str();
        return status;
    }

    std::string Dir;
};

int MmToPixels(double mm, int dpi)
{
    // Rounds to the nearest pixel: 210 mm at 150 dpi is 1240.16, giving 1240, and 297 mm is
    // 1753.9, giving 1754.
    return int(std::lround(mm / 25.4 * dpi));
}

TEST_F(ReportPdf, PictureLandsInItsBoxWithinAPixelOfTheRuleAt150Dpi)
{
    struct TCase {
        int Width;
        int Height;
        bool Stretch;
    } cases[] = {{400, 300, true}, {3000, 2000, true}, {500, 1500, true}, {100, 100, true}, {1200, 1400, false}};
    for (const TCase& c : cases) {
        TQuickReportImageCore report;
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(c.Width, c.Height);
        b.Canvas().Brush.Color = RGB(20, 40, 160);
        b.Canvas().FillRect(Rect(0, 0, c.Width, c.Height));
        report.QRImage1.Picture().SetGraphic(&b);
        report.QRImage1.SetStretch(c.Stretch);
        const std::string pdf = Dir + "/picture.pdf";
        WriteReportPdf(report, pdf); // at the printer's 1200 dpi
        EXPECT_EQ(PdfPages(pdf), 1);
        const TPageImage page = RasterPage(pdf, 1, 150, Dir);
        // A4 in whole points, rasterised in whole pixels.
        ASSERT_NEAR(page.Width, MmToPixels(210, 150), 1);
        ASSERT_NEAR(page.Height, MmToPixels(297, 150), 1);
        // The plan is asked for at the raster's 150 dpi, not the resolution the PDF was written
        // at, so its rectangles are already in the pixels of the page image.
        TDeviceMetrics m;
        m.DpiX = m.DpiY = 150;
        const TImagePrintPlan plan = report.QRImage1.PlanPrint(m, 100, 100);
        TRect expected = plan.Target;
        // Of a clipped picture only the part inside the box leaves ink, so the expected rectangle
        // is the intersection of target and box.
        if (plan.Clipped) {
            expected.Left = std::max(expected.Left, plan.Box.Left);
            expected.Top = std::max(expected.Top, plan.Box.Top);
            expected.Right = std::min(expected.Right, plan.Box.Right);
            expected.Bottom = std::min(expected.Bottom, plan.Box.Bottom);
        }
        const TInkBox ink = InkBox(page);
        const std::string name = std::to_string(c.Width) + "x" + std::to_string(c.Height);
        EXPECT_NEAR(ink.Left, expected.Left, 1) << name;
        EXPECT_NEAR(ink.Top, expected.Top, 1) << name;
        EXPECT_NEAR(ink.Right, expected.Right, 1) << name;
        EXPECT_NEAR(ink.Bottom, expected.Bottom, 1) << name;
        const uint8_t* centre = page.At((ink.Left + ink.Right) / 2, (ink.Top + ink.Bottom) / 2);
        EXPECT_NEAR(centre[0], 20, 8) << name;
        EXPECT_NEAR(centre[2], 160, 8) << name;
    }
}

TEST_F(ReportPdf, MetafilesArePlayedOntoThePageAsDrawings)
{
    // A placeable WMF of 100 x 100 pixels: a red square.
    metafile_test::TWmfBuilder w;
    // The colour keeps red in its low byte, so 0x0000FF is red, as the probe of the centre
    // confirms.
    w.Brush(0, 0x0000FF).Select(0).Rectangle(0, 0, 100, 100);
    const std::vector<uint8_t> bytes = w.Placeable(0, 0, 100, 100, 96);
    const std::string folder = Dir + "/drawings";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/square.wmf";
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the tool reads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string pdf = Dir + "/square.pdf";
    // The thumbnails print the files themselves (the picture print takes the view's pixels).
    ASSERT_EQ(Tool({"report", "thumbnails", folder, pdf}), 0);
    // No picture in the file: the square is a drawing.
    if (HaveProgram("pdfimages")) {
        int status = 0;
        const std::string list = ProgramOutput({"pdfimages", "-list", pdf}, status);
        EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list; // the two header lines
    }
    const TPageImage page = RasterPage(pdf, 1, 150, Dir);
    const TInkBox ink = InkBox(page);
    // 100 pixels at 96 per inch are 26.46 mm: 156 pixels at 150 dpi.
    EXPECT_NEAR(ink.Right - ink.Left, 156, 2);
    EXPECT_NEAR(ink.Bottom - ink.Top, 156, 2);
    const uint8_t* centre = page.At((ink.Left + ink.Right) / 2, (ink.Top + ink.Bottom) / 2);
    // White paper would pass the red test alone; the low green value is what tells the square from
    // the page.
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[1], 60);
}

TEST_F(ReportPdf, ToolPrintsThumbnailsFourToARowAndLeavesUnreadableFilesEmpty)
{
    const std::string folder = Dir + "/pictures";
    const TColor colours[10] = {clRed,    clLime, clBlue,   clYellow, clFuchsia,
                                clAqua,   clNavy, clMaroon, clGreen,  clPurple};
    // Widths run from 60 to 240 at a constant height of 50, so the thumbnails differ in shape
    // while the middle of each place must still show its colour.
    for (int i = 0; i < 10; ++i)
        Bmp(folder, "t0" + std::to_string(i) + ".bmp", 60 + 20 * i, 50, colours[i]);
    // The name follows t09.bmp, which puts the unreadable file in the eleventh place. It is
    // reported as an error text, yet the exit status stays 0.
    std::ofstream(folder + "/t10.bmp") << "not a picture";
    const std::string pdf = Dir + "/thumbs.pdf";
    std::string errors;
    ASSERT_EQ(Tool({"report", "thumbnails", folder, pdf}, &errors), 0) << errors;
    EXPECT_NE(errors.find("1 file(s) could not be read"), std::string::npos) << errors;
    EXPECT_EQ(PdfPages(pdf), 1);
    const int dpi = 50;
    const TPageImage page = RasterPage(pdf, 1, dpi, Dir);
    ASSERT_GT(page.Width, 0);
    // Eleven places in the file list's order, four to a row: the eleventh (row 3, column 3) is empty.
    for (int i = 0; i < 12; ++i) {
        // Centre of place i in millimetres: margin, column step, inset, then half the 36.25 mm
        // square. For i = 10, column 2 and row 2 give x = 128.4 and y = 117.8, which is pixel 253,
        // 232 at 50 dpi.
        const double x = 10 + (i % 4) * 47.36 + 5.56 + 36.25 / 2;
        const double y = 10 + (i / 4) * 43.13 + 3.44 + 36.25 / 2;
        const uint8_t* p = page.At(MmToPixels(x, dpi), MmToPixels(y, dpi));
        // Place 10 belongs to the unreadable file and place 11 to no file at all; both must stay
        // white.
        if (i >= 10) {
            EXPECT_TRUE(page.White(MmToPixels(x, dpi), MmToPixels(y, dpi))) << i;
            continue;
        }
        EXPECT_NEAR(p[0], GetRValue(colours[i]), 12) << i;
        EXPECT_NEAR(p[1], GetGValue(colours[i]), 12) << i;
        EXPECT_NEAR(p[2], GetBValue(colours[i]), 12) << i;
    }
}

// The words of a text, blanks of any length between them.
std::vector<std::string> Words(const std::string& text)
{
    // Stream extraction drops leading and trailing blanks and counts line ends and form feeds as
    // blanks too; an empty text gives no words.
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

TEST_F(ReportPdf, ToolPrintsTheDetailsRowsInFourColumnsOverPages)
{
    const std::string folder = Dir + "/files";
    std::filesystem::create_directories(folder);
    // Zero-padded names sort in numeric order, and sizes from 100 to 2283 bytes differ from file
    // to file, so a swapped or repeated row shows up.
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.png", i);
        std::ofstream(folder + "/" + name) << std::string(size_t(100 + 37 * i), 'x');
    }
    std::ofstream(folder + "/notes.txt") << "not listed";
    const std::string pdf = Dir + "/files.pdf";
    ASSERT_EQ(Tool({"report", "files", folder, pdf}), 0);
    ASSERT_EQ(PdfPages(pdf), 2) << "48 rows to a page";
    // The files' dates are those of the test run, so the expected rows are taken from the view
    // instead of being written out here.
    TFileListView view;
    view.SetDirectory(folder);
    ASSERT_EQ(view.Count(), 60);
    const std::string text = PdfText(pdf);
    EXPECT_EQ(text.find("notes.txt"), std::string::npos);
    // Each page starts with the four captions.
    size_t headers = 0;
    // The count stands for pages only as long as no row contains the word itself, for instance in
    // its type column.
    for (size_t at = text.find("Fichier"); at != std::string::npos; at = text.find("Fichier", at + 1))
        ++headers;
    EXPECT_EQ(headers, 2u);
    // Six words for four captions, because the last caption is three words long.
    EXPECT_EQ(Words(text.substr(0, text.find('\n'))),
              (std::vector<std::string>{"Fichier", "Taille", "Type", "Date", "de", "modification"}));
    // Each row on one line, its columns in order, as the details view shows them.
    std::istringstream lines(text);
    std::vector<std::vector<std::string>> printed;
    for (std::string line; std::getline(lines, line);)
        if (line.find(".png") != std::string::npos)
            printed.push_back(Words(line));
    // Must stop the test on a mismatch, since the loop below indexes sixty rows.
    ASSERT_EQ(printed.size(), 60u);
    for (int row = 0; row < 60; ++row) {
        std::vector<std::string> expected;
        // Extracted text has no column borders, so the columns are flattened into one run of
        // words; their order is still checked.
        for (const std::string& column : view.Row(row))
            for (const std::string& w : Words(column))
                expected.push_back(w);
        EXPECT_EQ(printed[size_t(row)], expected) << row;
    }
}

TEST_F(ReportPdf, ToolRefusesBadArgumentsAndLeavesNoFile)
{
    const std::string pdf = Dir + "/out.pdf";
    std::string errors;
    EXPECT_EQ(Tool({"report", "image", Dir + "/missing.png", pdf}, &errors), 1);
    EXPECT_NE(errors.find("no such file or folder"), std::string::npos) << errors;
    EXPECT_EQ(Tool({"report", "poster", Dir, pdf}), 1);
    EXPECT_EQ(Tool({"report", "files", Dir}), 1);
    // Covers all three refusals above: a missing picture, an unknown report kind and a missing
    // output path.
    EXPECT_FALSE(std::filesystem::exists(pdf));
    // A picture that cannot be read keeps an existing file as it was.
    std::ofstream(pdf) << "old";
    std::ofstream(Dir + "/zz.bmp") << "not a bitmap";
    EXPECT_EQ(Tool({"report", "image", Dir + "/zz.bmp", pdf}), 1);
    std::ifstream in(pdf);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    // A folder that cannot take the file.
    const std::string picture = Bmp(Dir, "ok.bmp", 10, 10, clRed);
    EXPECT_EQ(Tool({"report", "image", picture, Dir + "/no/such/folder/out.pdf"}, &errors), 1);
    EXPECT_NE(errors.find("Impossible"), std::string::npos) << errors;
    // A folder for the picture: its first entry, as opening it in the viewer shows.
    EXPECT_EQ(Tool({"report", "image", Dir, pdf}), 0);
    // The file held only "old" until now, so a page count of one also shows that a successful
    // print replaces an existing file.
    EXPECT_EQ(PdfPages(pdf), 1);
}

} // namespace
