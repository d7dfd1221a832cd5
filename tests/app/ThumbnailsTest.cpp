// The thumbnails page under the offscreen platform: the grid, the squares, and the workers that fill
// them and stop when the user moves on.
#include "AppTestSupport.h"

#include "app/FileListBox.h"
#include "app/FileListView.h"
#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "app/StatusBar.h"
#include "app/ThumbnailImage.h"
#include "display/ImageColorizer.h"
#include "formats/JPEGImage.h"
#include "platform/qt/BitmapImage.h"
#include "platform/services/ScriptedServices.h"
#include "tool/gui/GuiToolCommands.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// Drives the real main window with tree selections, double clicks and key presses, then checks the
// page through its squares' geometry, pixels and counters. OpenFolder has to come before F8, since
// the page is built from the open folder. ShowThumbnails waits for the background workers to
// finish, so tests that want to catch them in mid-run press F8 themselves. A square's tag is its
// place in the grid and its index in ImagePaths, which ties each square to its file.
class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form = ShowMainWindow();
        ASSERT_TRUE(Form);
    }

    // The temporary folders are locals of the test body, so they are already destroyed here while
    // the window still exists.
    void TearDown() override { Form.reset(); }

    // A failed ASSERT in a helper ends only the helper; the calling test carries on.
    void OpenFolder(const std::string& path)
    {
        ASSERT_TRUE(Form->ShellTreeView1->SelectPath(path)) << path;
        Form->ShellTreeView1DblClick();
        ASSERT_EQ(Form->EditREPERTOIRE, path);
    }

    // F8, then waits until every square shows its own file.
    void ShowThumbnails()
    {
        QTest::keyClick(Form.get(), Qt::Key_F8);
        // The wait runs the event loop, which lets the window handle events while the workers
        // finish.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->ThumbnailsWorking(); }, 20000));
        QCoreApplication::processEvents();
        // Squares of unreadable files count as filled too, so this holds for folders with broken
        // pictures.
        ASSERT_EQ(Form->ThumbnailsFilled(), int(Form->Thumbnails.size()));
    }

    // Searches by tag rather than by position in Thumbnails, and returns null when no square
    // carries the tag.
    TThumbnailImage* Square(int tag) const
    {
        for (QWidget* w : Form->Thumbnails)
            if (auto* t = dynamic_cast<TThumbnailImage*>(w); t && t->Tag() == tag)
                return t;
        return nullptr;
    }

    // Declared before Form, so the services are set up before the window and outlive it.
    TServiceScope Services;
    std::unique_ptr<TPrincipalForm> Form;
};

// The mask drops the alpha byte, which is 0xFF in an opaque QRgb; expected values need the same
// mask to compare equal.
QRgb Pixel(const TThumbnailImage* square, int x, int y)
{
    return square->Image().pixel(x, y) & 0xFFFFFF;
}

// TColor keeps red in its lowest byte while QRgb keeps it in the third, so the channels are moved
// one by one: 0x0000FF becomes 0xFF0000.
QRgb Colour(TColor c)
{
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)) & 0xFFFFFF;
}

TEST_F(Thumbnails, TwentyPicturesMakeEightColumnsAndThreeRows)
{
    TTempFolder folder;
    // Numbers from 100 to 119 all have three digits, so sorting the names as text keeps the
    // numeric order and p100.tga comes first.
    for (int i = 0; i < 20; ++i)
        folder.Tga("p" + std::to_string(100 + i) + ".tga", 8 + i, 6, i);
    OpenFolder(folder.Path());
    ShowThumbnails();
    EXPECT_EQ(Form->Notebook1->currentIndex(), 1);
    ASSERT_EQ(Form->Thumbnails.size(), 20u);
    for (int tag = 0; tag < 20; ++tag) {
        const TThumbnailImage* square = Square(tag);
        ASSERT_NE(square, nullptr);
        // The grid step is 92: a square of 89 and a gap of 3, with eight columns to a row.
        EXPECT_EQ(square->geometry(), QRect(92 * (tag % 8) + 3, 92 * (tag / 8) + 3, 89, 89)) << tag;
        EXPECT_TRUE(square->Filled());
    }
    // Tag 19 is column 3, row 2: 3 * 92 + 3 = 279 and 2 * 92 + 3 = 187.
    EXPECT_EQ(Square(19)->pos(), QPoint(279, 187));
    EXPECT_EQ(Form->ScrollBox1->widget()->height(), 92 * 3);

    // The steps after the build: the first list entry is loaded, the details view shows the folder.
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 0);
    EXPECT_EQ(Form->FileEdit, folder.File("p100.tga"));
    EXPECT_EQ(Form->Image1->Picture().Width(), 8);
    EXPECT_EQ(Form->ListView1->Directory(), folder.Path());
    EXPECT_TRUE(Form->EStatusBar1->hasFocus());
    EXPECT_FALSE(QApplication::overrideCursor());

    // F7 and F8 again build the page anew.
    QTest::keyClick(Form.get(), Qt::Key_F7);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 0);
    // Added while the page is hidden: the count of 21 below shows that F8 picks up files new in
    // the folder.
    folder.SolidTga("p200.tga", 4, 4, 0, 0, 0);
    ShowThumbnails();
    EXPECT_EQ(Form->Thumbnails.size(), 21u);
}

TEST_F(Thumbnails, FivePicturesMakeOneRow)
{
    TTempFolder folder;
    for (int i = 0; i < 5; ++i)
        folder.Tga("f" + std::to_string(i) + ".tga", 10, 10, i);
    OpenFolder(folder.Path());
    ShowThumbnails();
    ASSERT_EQ(Form->Thumbnails.size(), 5u);
    for (int tag = 0; tag < 5; ++tag)
        EXPECT_EQ(Square(tag)->pos(), QPoint(92 * tag + 3, 3));
    EXPECT_EQ(Form->ScrollBox1->widget()->height(), 92);
}

TEST_F(Thumbnails, SquaresShowTheReductionOrTheErrorSquare)
{
    TTempFolder folder;
    // The colour arguments run blue, green, red: 0, 0, 255 is checked as pure red below.
    folder.SolidTga("wide.tga", 160, 120, 0, 0, 255); // 87 x 64 at (1, 12)
    folder.SolidTga("small.tga", 60, 40, 255, 0, 0);  // its own size at (14, 24)
    folder.SolidTga("line.tga", 1000, 1, 0, 255, 0);  // one pixel high: 87 x 1 at (1, 44)
    folder.Text("notes.ps", "not a picture at all");
    folder.Text("zz_bad.png", "neither is this");
    OpenFolder(folder.Path());
    ShowThumbnails();
    ASSERT_EQ(Form->Thumbnails.size(), 5u);
    // The frame takes one pixel on each side of the 89, which leaves 87 x 87 for the picture,
    // starting at (1, 1).
    const QRgb frame = Colour(ThumbnailFrameColour()), background = Colour(ThumbnailBackgroundColour());
    int errors = 0;
    for (int tag = 0; tag < 5; ++tag) {
        const TThumbnailImage* square = Square(tag);
        // The checks follow the path of each tag, so the test does not depend on how the folder is
        // sorted.
        const std::string path = Form->ImagePaths[size_t(tag)];
        ASSERT_EQ(square->Image().size(), QSize(89, 89)) << path;
        EXPECT_EQ(Pixel(square, 0, 0), frame);
        EXPECT_EQ(Pixel(square, 88, 88), frame);
        if (path.ends_with("wide.tga")) {
            // The picture is 64 high and centred in 87: it covers rows 12 to 75, so rows 11 and 76
            // must be background.
            EXPECT_EQ(Pixel(square, 1, 11), background);
            EXPECT_EQ(Pixel(square, 1, 12), qRgb(255, 0, 0) & 0xFFFFFF);
            EXPECT_EQ(Pixel(square, 87, 75), qRgb(255, 0, 0) & 0xFFFFFF);
            EXPECT_EQ(Pixel(square, 87, 76), background);
        } else if (path.ends_with("small.tga")) {
            // Small pictures are not enlarged: 60 x 40 from (14, 24) ends at (73, 63), and the
            // pixels just outside are background.
            EXPECT_EQ(Pixel(square, 13, 24), background);
            EXPECT_EQ(Pixel(square, 14, 24), qRgb(0, 0, 255) & 0xFFFFFF);
            EXPECT_EQ(Pixel(square, 73, 63), qRgb(0, 0, 255) & 0xFFFFFF);
            EXPECT_EQ(Pixel(square, 74, 63), background);
        } else if (path.ends_with("line.tga")) {
            // Scaled in proportion, the height would be 0.087 of a pixel; it is kept at one row,
            // centred at 1 + 43 = 44.
            EXPECT_EQ(Pixel(square, 1, 44), qRgb(0, 255, 0) & 0xFFFFFF);
            EXPECT_EQ(Pixel(square, 1, 43), background);
            EXPECT_EQ(Pixel(square, 1, 45), background);
        } else {
            // "FEHLER" in red on the background, inside the frame.
            ++errors;
            int red = 0;
            for (int y = 1; y < 88; ++y)
                for (int x = 1; x < 88; ++x) {
                    const QRgb p = Pixel(square, x, y);
                    red += qRed(p) > 150 && qGreen(p) < 120 && qBlue(p) < 120; // smoothed edges allowed
                    EXPECT_TRUE(p == background || qRed(p) >= qGreen(p)) << x << "," << y;
                }
            // A low bound, because the number of red pixels depends on the font at hand.
            EXPECT_GT(red, 10) << path;
            EXPECT_EQ(Pixel(square, 5, 5), background);
        }
    }
    // Guards the branches above: a name that matched none of them would be counted as an error
    // square.
    EXPECT_EQ(errors, 2);
}

TEST_F(Thumbnails, ClicksChangeNothing)
{
    TTempFolder folder;
    for (int i = 0; i < 3; ++i)
        folder.Tga("c" + std::to_string(i) + ".tga", 12, 12, i);
    OpenFolder(folder.Path());
    ShowThumbnails();
    // The build loads entry 0; choosing entry 2 makes a fall back to the first entry visible.
    Form->FileListBox1->SetItemIndex(2);
    Form->FileListBox1Click();
    const std::string shown = Form->FileEdit;
    const std::string status = Form->StatusText();
    for (int tag = 0; tag < 3; ++tag) {
        QTest::mouseClick(Square(tag), Qt::LeftButton, {}, QPoint(40, 40));
        QTest::mouseDClick(Square(tag), Qt::LeftButton, {}, QPoint(40, 40));
    }
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 2);
    EXPECT_EQ(Form->FileEdit, shown);
    EXPECT_EQ(Form->StatusText(), status);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 1);
}

// pixalto-tool thumbnails draws the page that F8 builds, square for square.
TEST_F(Thumbnails, ToolWritesThePageAsOnePicture)
{
    TTempFolder folder;
    // Sizes run from 30 x 100 to 350 x 60, so some pictures are limited by height, some by width,
    // and 70 x 85-like ones fit as they are.
    for (int i = 0; i < 9; ++i)
        folder.Tga("t" + std::to_string(i) + ".tga", 30 + 40 * i, 100 - 5 * i, i);
    TBitmap photo;
    photo.SetPixelFormat(pf24bit);
    photo.SetSize(640, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            photo.SetPixel(x, y, RGB(x / 3, y / 2, (x + y) / 5));
    const std::vector<uint8_t> jpeg = TJPEGImage::Compress(photo, 90, false);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // folder is opened.
    std::ofstream(folder.File("photo.jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    folder.Text("notes.ps", "no picture");
    OpenFolder(folder.Path());
    ShowThumbnails();
    ASSERT_EQ(Form->Thumbnails.size(), 11u);

    // Written beside the folder, not into it, so the output cannot become one of the pictures.
    const std::string out = folder.Path() + "/../" + "pixalto-thumbs-test.png";
    std::ostringstream sout, serr;
    ASSERT_EQ(ThumbnailsCommand({"thumbnails", folder.Path(), out}, sout, serr), 0) << serr.str();
    TPicture page;
    page.LoadFromFile(out);
    // Removed at once, so the last check can tell that the failing calls wrote nothing.
    std::filesystem::remove(out);
    ASSERT_EQ(page.Width(), 760);
    ASSERT_EQ(page.Height(), 92 * 2 + 3);
    TBitmap pixels;
    pixels.Assign(*page.Graphic());
    pixels.SetPixelFormat(pf24bit);
    const QImage image = ToQImage(pixels);
    const QRgb background = Colour(ThumbnailBackgroundColour());
    // The bottom-right corner lies outside the grid: the eighth column ends at x = 735 and the
    // second row at y = 183.
    EXPECT_EQ(image.pixel(759, 186) & 0xFFFFFF, background);
    EXPECT_EQ(image.pixel(2, 2) & 0xFFFFFF, background);
    for (int tag = 0; tag < 11; ++tag) {
        // QImage equality also compares the pixel format, so both sides are brought to the same
        // one.
        const QImage square = Square(tag)->Image().convertToFormat(QImage::Format_RGB32);
        const QImage drawn = image.copy(92 * (tag % 8) + 3, 92 * (tag / 8) + 3, 89, 89).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(drawn, square) << Form->ImagePaths[size_t(tag)];
    }
    // Nine TGA files, the JPEG and notes.ps make 11. An unreadable file is counted but does not
    // make the command fail.
    EXPECT_NE(sout.str().find("11 thumbnails, 8 columns, 2 rows, 1 unreadable"), std::string::npos) << sout.str();

    // A folder that is not one, and a wrong number of arguments: an error and no output.
    EXPECT_EQ(ThumbnailsCommand({"thumbnails", folder.File("t0.tga"), out}, sout, serr), 1);
    EXPECT_EQ(ThumbnailsCommand({"thumbnails", folder.Path()}, sout, serr), 1);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Adds a builder of slow folders to the same window and helpers.
class ThumbnailsOfPhotos : public Thumbnails {
protected:
    // Pictures large enough to keep the workers busy for a while.
    static void Photos(const TTempFolder& folder, int count)
    {
        TBitmap picture;
        picture.SetPixelFormat(pf24bit);
        picture.SetSize(1200, 800);
        for (int y = 0; y < 800; ++y)
            for (int x = 0; x < 1200; ++x) {
                uint8_t* p = picture.ScanLine(y) + 3 * x;
                p[0] = uint8_t(x ^ y), p[1] = uint8_t(x * y >> 6), p[2] = uint8_t(y);
            }
        // Not JPEG: a full decode per file, no DCT shortcut. One file under many names.
        TMemoryStream stream;
        picture.SaveToStream(stream);
        const std::string first = folder.File("photo0.bmp");
        std::ofstream(first, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.Data().data()), std::streamsize(stream.Data().size()));
        // Hard links store the 2.88 MB of pixels once, yet each name is a separate file to decode.
        // The loop starts at 1 because photo0.bmp is the link target.
        for (int i = 1; i < count; ++i)
            std::filesystem::create_hard_link(first, folder.File("photo" + std::to_string(i) + ".bmp"));
    }
};

TEST_F(ThumbnailsOfPhotos, OpeningAnotherFolderOrLeavingThePageCancelsTheRest)
{
    TTempFolder folder, other;
    Photos(folder, 300);
    other.Tga("o.tga", 4, 4);
    OpenFolder(folder.Path());
    // Not ShowThumbnails, which would return only after the workers had finished.
    QTest::keyClick(Form.get(), Qt::Key_F8);
    ASSERT_EQ(Form->Thumbnails.size(), 300u);
    // The grid is there at once, each square framed and empty until its picture arrives.
    EXPECT_EQ(Pixel(Square(299), 0, 0), Colour(ThumbnailFrameColour()));
    EXPECT_EQ(Pixel(Square(299), 44, 44), Colour(ThumbnailBackgroundColour()));
    EXPECT_TRUE(Form->ThumbnailsWorking());
    OpenFolder(other.Path());
    EXPECT_FALSE(QApplication::overrideCursor());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->ThumbnailsWorking(); }, 5000));
    // The count is taken once the workers are idle; a result arriving late during the next 50 ms
    // would change it.
    const int filled = Form->ThumbnailsFilled();
    QTest::qWait(50);
    EXPECT_EQ(Form->ThumbnailsFilled(), filled);
    int shown = 0;
    for (QWidget* w : Form->Thumbnails)
        shown += static_cast<TThumbnailImage*>(w)->Filled();
    // The old squares are still in place, and some being empty proves that the build was cut
    // short.
    EXPECT_LT(shown, 300);

    // Leaving the page (F7) stops the workers too; F8 builds the page again from scratch.
    OpenFolder(folder.Path());
    QTest::keyClick(Form.get(), Qt::Key_F8);
    EXPECT_TRUE(Form->ThumbnailsWorking());
    QTest::keyClick(Form.get(), Qt::Key_F7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->ThumbnailsWorking(); }, 5000));

    // Closing the window in the middle of a build ends every worker with it.
    QTest::keyClick(Form.get(), Qt::Key_F8);
    EXPECT_TRUE(Form->ThumbnailsWorking());
    // TearDown resets the pointer again, which does nothing once it is empty.
    Form.reset();
}

TEST_F(ThumbnailsOfPhotos, ScrollingMovesTheVisibleRowsToTheFront)
{
    TTempFolder folder;
    Photos(folder, 400);
    OpenFolder(folder.Path());
    QTest::keyClick(Form.get(), Qt::Key_F8);
    // Straight to the bottom: the files of the rows shown (the last seven, squares 344 to 399) are the
    // next ones the workers start on.
    QScrollBar* bar = Form->ScrollBox1->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Read right after the scroll: files already started cannot be reordered, so the expected
    // order counts on from here.
    const int startedAtScroll = Form->ThumbnailsStarted();
    // If the workers have come this far in list order, the bottom rows are next anyway and the
    // scroll would prove nothing.
    if (startedAtScroll >= 344)
        GTEST_SKIP() << "the workers reached the bottom before the scroll";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->ThumbnailsWorking(); }, 60000));
    QCoreApplication::processEvents();
    // Seven rows of eight are 56 squares. With 20 files started at the scroll, these must have
    // orders below 76, and square 343 one of 76 or more.
    for (int i = 344; i < 400; ++i)
        EXPECT_LT(static_cast<TThumbnailImage*>(Form->Thumbnails[size_t(i)])->Order(), startedAtScroll + 56) << i;
    // The rows above them come after.
    EXPECT_GE(static_cast<TThumbnailImage*>(Form->Thumbnails[343])->Order(), startedAtScroll + 56);
}

} // namespace
