// The slideshow and the look-ahead of the load step, under the offscreen platform. The zoom window is
// modal: each test drives the ticks from inside its loop.
#include "AppTestSupport.h"

#include "app/FileListBox.h"
#include "app/Forms.h"
#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "display/ImageColorizer.h"
#include "display/ViewForm.h"
#include "formats/JPEGImage.h"
#include "platform/graphics/Exceptions.h"
#include "platform/services/ScriptedServices.h"

#include <QContextMenuEvent>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

class Slideshow : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        CreateForms();
        Form = PrincipalForm;
        ASSERT_TRUE(ShowActiveAtOrigin(*Form));
    }

    void TearDown() override { DestroyForms(); }

    void OpenFolder(const std::string& path)
    {
        ASSERT_TRUE(Form->ShellTreeView1->SelectPath(path)) << path;
        Form->ShellTreeView1DblClick();
    }

    // Runs inside the zoom window's modal loop once a start command has shown it.
    void WhileShown(std::function<void()> body)
    {
        QTimer::singleShot(0, Form, [this, body] {
            Shown = ViewForm->isVisible();
            body();
            if (ViewForm->isVisible())
                ViewForm->close();
        });
    }

    void Tick() { Form->Run(&TPrincipalForm::Timer1Timer); }
    // Until no decode runs and no load waits for one.
    void Settle()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->LoadPending() && !Form->LoadsWorking(); }, 5000));
    }
    int ZoomWidth() const { return ViewForm->Image1->Picture().Width(); }
    // A right click in the zoom window, as the user ends a show early.
    void RightClick()
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(50, 50), ViewForm->mapToGlobal(QPoint(50, 50)));
        QApplication::sendEvent(ViewForm, &event);
    }

    TServiceScope Services;
    TPrincipalForm* Form = nullptr;
    bool Shown = false;
};

TEST_F(Slideshow, RunsToTheLastEntryAndStopsThere)
{
    TTempFolder folder;
    folder.Tga("a.tga", 10, 3);
    folder.Tga("b.tga", 11, 3);
    folder.Tga("c.tga", 12, 3);
    OpenFolder(folder.Path());
    const std::string status = Form->StatusText();
    WhileShown([&] {
        EXPECT_TRUE(Form->Timer1->isActive());
        EXPECT_EQ(Form->Timer1->interval(), 2000);
        EXPECT_EQ(ZoomWidth(), 10);
        // The next slide is decoded during the interval.
        EXPECT_EQ(Form->LookAheadPaths().front(), folder.File("b.tga"));
        Tick();
        EXPECT_EQ(Form->FileListBox1->ItemIndex(), 1);
        EXPECT_EQ(ZoomWidth(), 11);
        EXPECT_TRUE(Form->Timer1->isActive());
        Tick();
        EXPECT_EQ(ZoomWidth(), 12);
        EXPECT_FALSE(Form->Timer1->isActive());
        EXPECT_TRUE(ViewForm->isVisible()) << "the last picture stays on the screen";
        RightClick();
        EXPECT_FALSE(ViewForm->isVisible());
    });
    QTest::keyClick(Form, Qt::Key_F1, Qt::AltModifier);
    EXPECT_TRUE(Shown);
    // The main view shows the last slide; the browsing state still describes the file shown before.
    EXPECT_EQ(Form->Image1->Picture().Width(), 12);
    EXPECT_EQ(Form->FileEdit, folder.File("a.tga"));
    EXPECT_EQ(Form->EditNUMBER, "0");
    EXPECT_EQ(Form->StatusText(), status);
    EXPECT_EQ(ZoomWidth(), 0) << "closing empties the zoom window";
}

TEST_F(Slideshow, StartedOnTheLastEntryShowsItAgainAndStops)
{
    TTempFolder folder;
    folder.Tga("a.tga", 10, 3);
    folder.Tga("b.tga", 11, 3);
    OpenFolder(folder.Path());
    QTest::keyClick(Form, Qt::Key_F4);
    WhileShown([&] {
        Tick();
        EXPECT_EQ(Form->FileListBox1->ItemIndex(), 1);
        EXPECT_EQ(ZoomWidth(), 11);
        EXPECT_FALSE(Form->Timer1->isActive());
    });
    Form->Run(&TPrincipalForm::N9minutes1Click);
    EXPECT_TRUE(Shown);
}

TEST_F(Slideshow, NothingHappensWithoutAPicture)
{
    // Before any folder, and after the picture was closed.
    bool opened = false;
    QTimer::singleShot(0, Form, [&] {
        opened = ViewForm->isVisible();
        ViewForm->close();
    });
    QTest::keyClick(Form, Qt::Key_F4, Qt::AltModifier);
    EXPECT_FALSE(Form->Timer1->isActive());
    TTempFolder folder;
    folder.Tga("a.tga", 4, 4);
    OpenFolder(folder.Path());
    Form->Image1->Picture().SetGraphic(nullptr);
    Form->Run(&TPrincipalForm::N1minute1Click);
    EXPECT_FALSE(Form->Timer1->isActive());
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
}

TEST_F(Slideshow, AltF4StartsTheEightSecondShowAndEachIntervalIsItsCommands)
{
    TTempFolder folder;
    folder.Tga("a.tga", 4, 4);
    folder.Tga("b.tga", 5, 4);
    OpenFolder(folder.Path());
    const std::pair<Qt::Key, int> keys[] = {{Qt::Key_F1, 2000},  {Qt::Key_F2, 4000},  {Qt::Key_F3, 6000},
                                            {Qt::Key_F4, 8000},  {Qt::Key_F5, 10000}, {Qt::Key_F6, 20000},
                                            {Qt::Key_F7, 30000}, {Qt::Key_F8, 60000}, {Qt::Key_F9, 90000}};
    for (const auto& [key, interval] : keys) {
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form));
        int seen = 0;
        WhileShown([&] { seen = Form->Timer1->isActive() ? Form->Timer1->interval() : -1; });
        QTest::keyClick(Form, key, Qt::AltModifier);
        EXPECT_EQ(seen, interval) << key;
        EXPECT_FALSE(Form->Timer1->isActive()) << "closing the zoom window stops the show";
        EXPECT_TRUE(Form->isVisible());
    }
    // The cancel command stops a running timer.
    Form->Timer1->start(1000);
    Form->Run(&TPrincipalForm::Programmer1Click);
    EXPECT_FALSE(Form->Timer1->isActive());
}

TEST_F(Slideshow, UnreadableFilesLeaveTheScreenBlankOtherErrorsAreReported)
{
    TTempFolder folder;
    folder.Tga("a.tga", 10, 3);
    folder.Text("b.psp", "no reader");
    folder.Tga("c.tga", 12, 3);
    folder.Tga("d.tga", 13, 3);
    OpenFolder(folder.Path());
    WhileShown([&] {
        Tick();
        EXPECT_EQ(Form->FileListBox1->ItemIndex(), 1);
        EXPECT_EQ(ZoomWidth(), 0);
        EXPECT_TRUE(Form->Timer1->isActive());
        std::filesystem::remove(folder.File("c.tga"));
        Tick();
        EXPECT_EQ(Services.Messages.Calls.size(), 1u);
        EXPECT_TRUE(Form->Timer1->isActive()) << "the show goes on after an error report";
        Tick();
        EXPECT_EQ(ZoomWidth(), 13);
        EXPECT_FALSE(Form->Timer1->isActive());
    });
    Form->Run(&TPrincipalForm::N1minute1Click);
    EXPECT_TRUE(Shown);
}

// ---- the look-ahead and the background load of the load step

TEST_F(Slideshow, NeighboursAreDecodedAheadAndDroppedWithTheFolder)
{
    TTempFolder folder, other;
    for (int i = 0; i < 5; ++i)
        folder.Tga("n" + std::to_string(i) + ".tga", 20 + i, 2);
    other.Tga("x.tga", 3, 3);
    OpenFolder(folder.Path());
    EXPECT_EQ(Form->LookAheadPaths(), std::vector<std::string>{folder.File("n1.tga")});
    QTest::keyClick(Form, Qt::Key_F3);
    QTest::keyClick(Form, Qt::Key_F3);
    EXPECT_EQ(Form->Image1->Picture().Width(), 22);
    EXPECT_EQ(Form->LookAheadPaths(), (std::vector<std::string>{folder.File("n3.tga"), folder.File("n1.tga")}));
    // What is shown is the file as it is now: a file changed after its decode ahead is read again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->LoadsWorking(); }, 5000));
    folder.Tga("n3.tga", 40, 2);
    QTest::keyClick(Form, Qt::Key_F3);
    EXPECT_EQ(Form->Image1->Picture().Width(), 40);
    EXPECT_EQ(Form->FileEdit, folder.File("n3.tga"));
    EXPECT_EQ(Form->StatusText(), "5 image(s) | n3.tga | 40 x 2 pixels");
    OpenFolder(other.Path());
    EXPECT_TRUE(Form->LookAheadPaths().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->LoadsWorking(); }, 5000));
}

TEST_F(Slideshow, ALongLoadGoesOnInTheBackgroundAndMovingOnDropsIt)
{
    TTempFolder folder;
    // A large JPEG takes long enough for a zero wait to leave it in the background.
    TBitmap photo;
    photo.SetPixelFormat(pf24bit);
    photo.SetSize(2400, 1600);
    for (int y = 0; y < 1600; ++y)
        for (int x = 0; x < 2400; ++x) {
            uint8_t* p = photo.ScanLine(y) + 3 * x;
            p[0] = uint8_t(x ^ y), p[1] = uint8_t(x * y >> 7), p[2] = uint8_t(y);
        }
    folder.Tga("a.tga", 7, 7);
    folder.Text("b.jpg", [&] {
        const std::vector<uint8_t> data = TJPEGImage::Compress(photo, 90, false);
        return std::string(data.begin(), data.end());
    }());
    folder.Tga("c.tga", 9, 9);
    OpenFolder(folder.Path());
    Settle();
    Form->SetLoadWait(0);
    // Dropping what was decoded ahead makes b.jpg a fresh decode.
    Form->FileListBox1->SetItemIndex(-1);
    Form->FileListBox1Click();
    Form->FileListBox1->SetItemIndex(0);
    Form->Run(&TPrincipalForm::LoadSelectionInBackground);
    Settle();

    Form->FileListBox1->SetItemIndex(1);
    Form->Run(&TPrincipalForm::LoadSelectionInBackground);
    // b.jpg was ahead already and decoded: shown at once.
    EXPECT_FALSE(Form->LoadPending());
    EXPECT_EQ(Form->Image1->Picture().Width(), 2400);

    // Back to a, then c and b again fresh: the user moves on to c before b is done.
    Form->FileListBox1->SetItemIndex(0);
    Form->FileListBox1Click();
    Form->FileListBox1->SetItemIndex(-1);
    Form->FileListBox1Click(); // nothing ahead any more
    Settle();
    Form->FileListBox1->SetItemIndex(1);
    Form->Run(&TPrincipalForm::LoadSelectionInBackground);
    ASSERT_TRUE(Form->LoadPending());
    EXPECT_TRUE(Form->FileEdit.empty());
    Form->FileListBox1->SetItemIndex(2);
    Form->Run(&TPrincipalForm::LoadSelectionInBackground);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->LoadPending(); }, 5000));
    QTest::qWait(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->FileEdit == folder.File("c.tga"); }, 5000));
    EXPECT_EQ(Form->Image1->Picture().Width(), 9);
    EXPECT_EQ(Form->EditNUMBER, "2");
    QTest::qWait(100);
    EXPECT_EQ(Form->Image1->Picture().Width(), 9) << "the abandoned decode never shows";

    // Another command waits for the load under way, as if the load had held the window.
    Form->FileListBox1->SetItemIndex(-1);
    Form->FileListBox1Click();
    Settle();
    Form->FileListBox1->SetItemIndex(1);
    Form->Run(&TPrincipalForm::LoadSelectionInBackground);
    ASSERT_TRUE(Form->LoadPending());
    Form->Run(&TPrincipalForm::Images2Click);
    EXPECT_FALSE(Form->LoadPending());
    EXPECT_EQ(Form->Image1->Picture().Width(), 2400);
    EXPECT_EQ(Form->FileEdit, folder.File("b.jpg"));
}

} // namespace
