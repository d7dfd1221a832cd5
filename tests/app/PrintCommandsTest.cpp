// The print commands driven through the menus of the main window, printing into a PDF file as a PDF
// printer would, with scripted questions and dialogs.
#include "AppTestSupport.h"
#include "support/PdfReadback.h"

#include "app/FileListBox.h"
#include "app/FileListView.h"
#include "app/Forms.h"
#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "app/StatusBar.h"
#include "app/ToolbarPanel.h"
#include "display/ImageColorizer.h"
#include "platform/graphics/Bitmap.h"
#include "platform/qt/QtServices.h"
#include "platform/services/ScriptedServices.h"
#include "tool/ToolCommands.h"
#include "tool/gui/GuiToolCommands.h"
#include "windows/ReportTemplates.h"

#include <QAction>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace testsupport;

namespace {

// Works on the global windows rather than a form of its own, because printing goes through the
// report windows created with them. The printer is shared by the whole process, so its output file
// is set again for each test; whether that file exists tells if something was printed.
class PrintCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping returns before the windows exist, which leaves Form null and the test body
        // unrun.
        if (!HavePoppler())
            GTEST_SKIP() << "poppler-utils (pdftoppm, pdftotext, pdfinfo) not installed";
        App();
        CreateForms();
        Form = PrincipalForm;
        ASSERT_TRUE(ShowActiveAtOrigin(*Form));
        Pdf = Scratch.File("printer.pdf");
        SharedPrinter().setOutputFormat(QPrinter::PdfFormat);
        SharedPrinter().setOutputFileName(QString::fromStdString(Pdf));
    }

    void TearDown() override
    {
        // Null after a skip, when there is nothing to destroy.
        if (Form)
            DestroyForms();
    }

    void OpenFolder(const std::string& path) { DoubleClickFolder(*Form, path); }

    // A failed assertion ends this helper, not the calling test, which goes on to its own checks.
    void Menu(const char* caption)
    {
        QAction* a = Form->MenuItem(QString::fromUtf8(caption));
        ASSERT_NE(a, nullptr) << caption;
        a->trigger();
    }

    // Compares the whole text, trailing spaces included, so it suits entries whose text carries no
    // shortcut after a tab.
    void Popup(const char* caption)
    {
        for (QAction* a : Form->PopupMenu1->actions())
            if (a->text() == QString::fromUtf8(caption)) {
                a->trigger();
                return;
            }
        FAIL() << caption;
    }

    bool Printed() const { return std::filesystem::exists(Pdf); }
    // Removes the earlier output, so that a later Printed() speaks for the new print alone.
    void Forget() const { std::filesystem::remove(Pdf); }

    // Stands first so that it is destroyed last, after the folders.
    TServiceScope Services;
    TTempFolder Scratch;
    TTempFolder Pictures;
    // The null start value is what TearDown relies on after a skip.
    TPrincipalForm* Form = nullptr;
    std::string Pdf;
};

TEST_F(PrintCommands, NothingHappensWithoutAPicture)
{
    const char* menu[] = {" Imprimer l' image", " Imprimer les vignettes", " Imprimer les fichiers"};
    // Five ways to print or preview, run once before a folder is opened and once after the picture
    // was closed. Not even a question may appear, as the empty list of messages shows at the end.
    auto tryAll = [&] {
        for (const char* caption : menu)
            Menu(caption);
        Popup(" Aperçu avant impression");
        Popup(" Imprimer l' image");
    };
    tryAll();
    // A folder opened, then the view emptied by " Fermer  ".
    Pictures.Tga("a.tga", 40, 30);
    OpenFolder(Pictures.Path());
    Menu(" Fermer  ");
    ASSERT_TRUE(Form->Image1->Picture().Graphic() == nullptr || Form->Image1->Picture().Graphic()->Empty());
    tryAll();
    EXPECT_TRUE(Services.Messages.Calls.empty());
    EXPECT_TRUE(Services.Dialogs.PreviewCalls.empty());
    EXPECT_FALSE(Printed());
}

TEST_F(PrintCommands, PictureAsksFirstAndPrintsTheSamePageAsTheTool)
{
    Pictures.Tga("a.tga", 400, 300, 2);
    OpenFolder(Pictures.Path());
    const std::string status = Form->StatusText();
    Services.Messages.Answers = {mrNo};
    Menu(" Imprimer l' image");
    ASSERT_EQ(Services.Messages.Calls.size(), 1u);
    EXPECT_EQ(Services.Messages.Calls[0].Text, "Voulez-vous vraiment imprimer cette image ?            ");
    EXPECT_EQ(Services.Messages.Calls[0].Type, mtConfirmation);
    EXPECT_EQ(Services.Messages.Calls[0].Buttons, TMsgDlgButtons(mbYes | mbNo));
    EXPECT_FALSE(Printed()) << "No prints nothing";

    Services.Messages.Answers = {mrYes};
    // The same command by way of the toolbar, this time answered with Yes.
    Form->ToolButton("Image2")->click();
    ASSERT_TRUE(Printed());
    EXPECT_EQ(PdfPages(Pdf), 1);
    EXPECT_EQ(Form->StatusText(), status) << "the status bar shows the picture again";

    // A static initialiser runs once per process, so repeating the test does not register the
    // commands again.
    static const bool registered = [] {
        RegisterGuiToolCommands();
        return true;
    }();
    (void)registered;
    std::ostringstream out, err;
    const std::string tool = Scratch.File("tool.pdf");
    // Prints the same file through the command-line tool; its page serves as the expected one.
    ASSERT_EQ(RunTool({"report", "image", Pictures.File("a.tga"), tool}, out, err), 0) << err.str();
    const TPageImage printed = RasterPage(Pdf, 1, 60, Scratch.Path());
    const TPageImage expected = RasterPage(tool, 1, 60, Scratch.Path());
    ASSERT_EQ(printed.Width, expected.Width);
    ASSERT_EQ(printed.Height, expected.Height);
    const TInkBox a = InkBox(printed);
    const TInkBox b = InkBox(expected);
    EXPECT_EQ(std::vector<int>({a.Left, a.Top, a.Right, a.Bottom}), std::vector<int>({b.Left, b.Top, b.Right, b.Bottom}));
    // Keeps two blank pages from passing as equal. 400 pixels at 96 per inch are about 106 mm, or
    // 250 pixels at the 60 dpi used here.
    ASSERT_GT(a.Right - a.Left, 200) << "about 106 mm at 60 dpi";
    int different = 0;
    // Counts colour samples, not pixels. A difference of up to 8 is ignored and fewer than 50
    // larger ones are accepted, which leaves room for rounding at edges.
    for (size_t i = 0; i < printed.Rgb.size(); ++i)
        different += std::abs(int(printed.Rgb[i]) - int(expected.Rgb[i])) > 8;
    EXPECT_LT(different, 50);
}

TEST_F(PrintCommands, PreviewShowsTheCurrentPictureEachTimeWithoutAsking)
{
    Pictures.Tga("a.tga", 200, 100, 1);
    Pictures.Tga("b.tga", 100, 300, 3);
    OpenFolder(Pictures.Path());
    Popup(" Aperçu avant impression");
    EXPECT_TRUE(Services.Messages.Calls.empty());
    ASSERT_EQ(Services.Dialogs.PreviewCalls, (std::vector<std::string>{" Aperçu avant impression"}));
    // With scripted dialogs the previewed page ends up in the printer's PDF, where it can be
    // measured.
    ASSERT_TRUE(Printed());
    const TInkBox first = InkBox(RasterPage(Pdf, 1, 96, Scratch.Path()));
    // At 96 dpi the picture keeps its pixel size on the page.
    EXPECT_NEAR(first.Right - first.Left, 200, 2);
    EXPECT_NEAR(first.Bottom - first.Top, 100, 2);

    Forget();
    // Empties the view, so that the second page can show b.tga just by its being loaded anew; the
    // sizes, 200 x 100 and 100 x 300, tell the two apart.
    Form->Image1->Picture().SetGraphic(nullptr);
    Form->FileListBox1->SetItemIndex(1);
    Form->FileListBox1Click();
    Popup(" Aperçu avant impression");
    ASSERT_EQ(Services.Dialogs.PreviewCalls.size(), 2u);
    ASSERT_TRUE(Printed());
    const TInkBox second = InkBox(RasterPage(Pdf, 1, 96, Scratch.Path()));
    EXPECT_NEAR(second.Right - second.Left, 100, 2);
    EXPECT_NEAR(second.Bottom - second.Top, 300, 2);
}

TEST_F(PrintCommands, ThumbnailsPrintEveryEntryOfTheFileList)
{
    for (int i = 0; i < 10; ++i)
        Pictures.Tga("p" + std::to_string(i) + ".tga", 40 + 10 * i, 30, i);
    OpenFolder(Pictures.Path());
    Services.Messages.Answers = {mrNo};
    Menu(" Imprimer les vignettes");
    EXPECT_EQ(Services.Messages.Calls.back().Text, "Voulez-vous vraiment imprimer les vignettes ?            ");
    EXPECT_FALSE(Printed());
    Services.Messages.Answers = {mrYes};
    Menu(" Imprimer les vignettes");
    ASSERT_TRUE(Printed());
    EXPECT_EQ(PdfPages(Pdf), 1);
    const int dpi = 50;
    const TPageImage page = RasterPage(Pdf, 1, dpi, Scratch.Path());
    // From millimetres to the nearest pixel, with 25.4 mm to the inch.
    auto px = [dpi](double mm) { return int(mm / 25.4 * dpi + 0.5); };
    // Looks at twelve places for ten pictures; the last two must be blank. Places run in rows of
    // four: i = 5 is column 1, row 1, so x = 10 + 47.36 + 5.56 = 62.92 mm, pixel 124 at 50 dpi.
    for (int i = 0; i < 12; ++i) {
        const double x = 10 + (i % 4) * 47.36 + 5.56;
        const double y = 10 + (i / 4) * 43.13 + 3.44;
        const TInkBox ink = InkBox(page, px(x), px(y), px(x + 36.25), px(y + 36.25));
        EXPECT_EQ(ink.Right > ink.Left, i < 10) << i;
    }
}

TEST_F(PrintCommands, FileTablePrintsTheDetailsViewsRows)
{
    Pictures.Tga("b.tga", 10, 10);
    Pictures.Tga("a.tga", 20, 10);
    // Not a readable picture, but its extension puts it in the list, and the table needs a file's
    // details, not its content.
    Pictures.Text("c.png", "not really");
    OpenFolder(Pictures.Path());
    Services.Messages.Answers = {mrYes};
    Menu(" Imprimer les fichiers");
    EXPECT_EQ(Services.Messages.Calls.back().Text, "Voulez-vous vraiment imprimer les fichiers ?            ");
    ASSERT_TRUE(Printed());
    const std::string text = PdfText(Pdf);
    ASSERT_EQ(Form->ListView1->Count(), 3);
    // One line per row, its words as the details view shows them, in its order.
    auto words = [](const std::string& line) {
        // Splitting at white space makes the comparison independent of column gaps and of the
        // padding in the size column.
        std::istringstream in(line);
        std::vector<std::string> result;
        for (std::string w; in >> w;)
            result.push_back(w);
        return result;
    };
    std::istringstream lines(text);
    std::vector<std::vector<std::string>> printed;
    // Rows are recognised by the extensions of the three files, which leaves out headings and
    // other text on the page.
    for (std::string line; std::getline(lines, line);)
        if (line.find(".tga") != std::string::npos || line.find(".png") != std::string::npos)
            printed.push_back(words(line));
    ASSERT_EQ(printed.size(), 3u) << text;
    for (int row = 0; row < 3; ++row) {
        std::vector<std::string> expected;
        for (const std::string& cell : Form->ListView1->Row(row))
            for (const std::string& w : words(cell))
                expected.push_back(w);
        EXPECT_EQ(printed[size_t(row)], expected) << row;
    }
}

TEST_F(PrintCommands, PrinterDialogsAndAFailingPrinter)
{
    Menu(" Sélectionner l' imprimante ");
    EXPECT_EQ(Services.Dialogs.PrintCalls, 1);
    Menu(" Configurer l' impression");
    // The context menu's entry has trailing spaces that the main menu's lacks; both lead to the
    // setup dialog, hence the count of 2.
    Popup(" Configurer l' impression                     ");
    EXPECT_EQ(Services.Dialogs.PrinterSetupCalls, 2);

    // A printer that cannot start: the general error report, and the next print works again.
    Pictures.Tga("a.tga", 30, 30);
    OpenFolder(Pictures.Path());
    // The folder in this path does not exist, so the output file cannot be created. The question
    // is still asked first, which makes the error the second message.
    SharedPrinter().setOutputFileName(QString::fromStdString(Scratch.File("no/such/folder/out.pdf")));
    Services.Messages.Answers = {mrYes};
    Menu(" Imprimer l' image");
    ASSERT_EQ(Services.Messages.Calls.size(), 2u);
    EXPECT_EQ(Services.Messages.Calls[1].Type, mtError);
    EXPECT_EQ(Services.Messages.Calls[1].Caption, " PIXALTO 3.2");
    // The shared printer keeps the bad path until it is replaced.
    SharedPrinter().setOutputFileName(QString::fromStdString(Pdf));
    Services.Messages.Answers = {mrYes};
    Menu(" Imprimer l' image");
    EXPECT_TRUE(Printed());
}

} // namespace

namespace {

TEST_F(PrintCommands, LongPrintShowsProgressAndCanBeCancelled)
{
    // Starting at 100 gives equally long numbers, so the names sort in the order they were made.
    for (int i = 0; i < 30; ++i)
        Pictures.Tga("p" + std::to_string(100 + i) + ".tga", 40, 30, i);
    OpenFolder(Pictures.Path());
    const std::string status = Form->StatusText();
    bool seen = false;
    std::string during;
    // Runs from the print's own event processing, between two bands.
    QTimer::singleShot(0, Form, [&] {
        seen = Form->EStatusBar1->InProgress();
        // Copied now, because the status text is put back once the print ends.
        during = Form->StatusText();
        // Neither a second print nor the printer dialogs start meanwhile.
        Menu(" Imprimer les fichiers");
        Menu(" Sélectionner l' imprimante ");
        Menu(" Configurer l' impression");
        Form->EStatusBar1->CancelButton()->click();
    });
    Services.Messages.Answers = {mrYes};
    Menu(" Imprimer les vignettes");
    EXPECT_TRUE(seen);
    EXPECT_EQ(during, " Impression en cours : page 1");
    // Had the nested print command started, its own question would be a second message.
    EXPECT_EQ(Services.Messages.Calls.size(), 1u) << "only the thumbnails' question";
    EXPECT_EQ(Services.Dialogs.PrintCalls + Services.Dialogs.PrinterSetupCalls, 0);
    EXPECT_TRUE(QuickReportMosaic->Cancelled());
    EXPECT_LT(QuickReportMosaic->Counter, 30);
    EXPECT_FALSE(Form->EStatusBar1->InProgress());
    EXPECT_EQ(Form->StatusText(), status);
    EXPECT_FALSE(Printed()) << "a cancelled print leaves no document";
    // The next print goes through whole.
    Services.Messages.Answers = {mrYes};
    Menu(" Imprimer les vignettes");
    // The counter starts over with each print: it stopped below 30 when cancelled and reaches all
    // 30 pictures here, on two pages.
    EXPECT_EQ(QuickReportMosaic->Counter, 30);
    EXPECT_EQ(PdfPages(Pdf), 2);
}

} // namespace

namespace {

TEST_F(PrintCommands, TemplateWindowsDrawTheirBandsAtDesignSize)
{
    // Never shown by the program, but drawn as designed: the page at 96 pixels per inch, the picture in
    // its element, the captions of the table.
    TBitmap red;
    red.SetPixelFormat(pf24bit);
    red.SetSize(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            red.SetPixel(x, y, clRed);
    QuickReportImage->QRImage1.Picture().SetGraphic(&red);
    // Grabbing renders a widget that has not been shown.
    const QImage page = QuickReportImage->grab().toImage();
    // A4, 210 x 297 mm, at 96 pixels per inch and rounded.
    EXPECT_EQ(page.size(), QSize(794, 1123));
    // Band at (38, 38) in design pixels, element at (39, 44) within it, 640 x 960, the picture centred.
    const QPoint centre(38 + 39 + 320, 38 + 44 + 480);
    EXPECT_EQ(page.pixelColor(centre), QColor(Qt::red));
    // The red square reaches 32 pixels from its centre, so 40 to the right must be white; a
    // picture stretched to the element would still be red there.
    EXPECT_EQ(page.pixelColor(centre + QPoint(40, 0)), QColor(Qt::white));
    const QImage table = QuickReportListe->grab().toImage();
    int maroon = 0;
    // Covers the band from x = 38 to 756, which leaves the same margin of 38 on the right of the
    // 794-pixel page.
    for (int y = 38; y < 38 + 32; ++y)
        for (int x = 38; x < 38 + 718; ++x)
            maroon += table.pixelColor(x, y).red() > 90 && table.pixelColor(x, y).green() < 60;
    // White paper has a high green value and black text a low red one, so neither is counted; a
    // threshold of 20 pixels allows for fonts that differ between machines.
    EXPECT_GT(maroon, 20) << "the captions in maroon";
}

} // namespace
