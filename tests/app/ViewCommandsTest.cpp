// The view commands of the main window, driven by their shortcuts, menu items and toolbar buttons.
#include "AppTestSupport.h"

#include "app/Forms.h"
#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "app/ToolbarPanel.h"
#include "display/ImageColorizer.h"
#include "display/ViewForm.h"
#include "platform/graphics/Bitmap.h"
#include "platform/services/ScriptedServices.h"

#include <QAction>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

class ViewCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        Form = std::make_unique<TPrincipalForm>();
        ASSERT_TRUE(ShowActiveAtOrigin(*Form));
    }

    void TearDown() override
    {
        Form.reset();
        EXPECT_TRUE(Services.Messages.Calls.empty()) << "an error was reported: " << Services.Messages.Calls[0].Text;
    }

    // Opens a folder holding one picture of this size, as a double click on its node does.
    void Show(int width, int height)
    {
        Folder.Tga("a.tga", width, height, 1);
        ASSERT_TRUE(Form->ShellTreeView1->SelectPath(Folder.Path()));
        Form->Run(&TPrincipalForm::ShellTreeView1DblClick);
        ASSERT_EQ(Form->Image1->Picture().Width(), width);
    }

    void Item(const char* caption)
    {
        QAction* action = Form->MenuItem(QString::fromUtf8(caption));
        ASSERT_NE(action, nullptr) << caption;
        action->trigger();
    }

    void Button(const char* name)
    {
        TPictureButton* button = Form->ToolButton(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : Form.get(), key, modifiers);
    }

    TBitmap& Drawn() { return *dynamic_cast<TBitmap*>(Form->Image1->Picture().Graphic()); }
    TColor Source(int x, int y) { return Form->Image1->PictureOriginal().Bitmap()->GetPixel(x, y); }

    TServiceScope Services;
    TTempFolder Folder;
    std::unique_ptr<TPrincipalForm> Form;
};

struct TRectCase {
    const char* Caption;
    Qt::Key Key; // with Shift; Qt::Key_unknown: no shortcut
    int Percent;
    int Left, Top, Right, Bottom;
};

// A 200 x 100 picture centred in the 744 x 625 view: each level adds (percent - 100) % of the picture's
// own size, half on each side.
const TRectCase kLevels[] = {
    {" Zoom 10 %", Qt::Key_F1, 10, 362, 307, 382, 317},
    {" Zoom 25 %", Qt::Key_F2, 25, 347, 299, 397, 325},
    {" Zoom 33 %", Qt::Key_F3, 33, 339, 295, 405, 329},
    {" Zoom 50 %", Qt::Key_F4, 50, 322, 287, 422, 337},
    {" Zoom 66 %", Qt::Key_F5, 66, 306, 279, 438, 345},
    {" Zoom 75 %", Qt::Key_F6, 75, 297, 274, 447, 350},
    {" Taille normale 100 %             ", Qt::Key_unknown, 100, 272, 262, 472, 362},
    {" Zoom 200 %", Qt::Key_F7, 200, 172, 212, 572, 412},
    {" Zoom 300 %", Qt::Key_F8, 300, 72, 162, 672, 462},
    {" Zoom 400 %", Qt::Key_F9, 400, -28, 112, 772, 512},
    {" Zoom 500 %", Qt::Key_F10, 500, -128, 62, 872, 562},
    {" Zoom 750 %", Qt::Key_F11, 750, -378, -63, 1122, 687},
    {" Zoom 900 %", Qt::Key_F12, 900, -528, -138, 1272, 762},
};

TEST_F(ViewCommands, EveryZoomLevelFromItsShortcutAndItsMenuItem)
{
    Show(200, 100);
    for (int byMenu = 0; byMenu < 2; ++byMenu)
        for (const TRectCase& c : kLevels) {
            if (!byMenu && c.Key == Qt::Key_unknown)
                continue;
            Form->Run(&TPrincipalForm::Image1DblClick); // back to the fitted view between levels
            if (byMenu)
                Item(c.Caption);
            else
                Key(c.Key, Qt::ShiftModifier);
            EXPECT_FALSE(Form->Image1->Proportional()) << c.Caption;
            EXPECT_TRUE(Form->Image1->Center()) << c.Caption;
            EXPECT_EQ(Form->Image1->ZoomX(), c.Percent) << c.Caption;
            EXPECT_EQ(Form->Image1->ZoomY(), c.Percent) << c.Caption;
            const TRect r = Form->Image1->DisplayRect();
            EXPECT_EQ((std::array{r.Left, r.Top, r.Right, r.Bottom}), (std::array{c.Left, c.Top, c.Right, c.Bottom}))
                << c.Caption << (byMenu ? " (menu)" : " (key)");
        }
    // What is painted is the part of the zoomed picture inside the view.
    Key(Qt::Key_F12, Qt::ShiftModifier);
    Form->Image1->repaint();
    EXPECT_EQ(Form->Image1->ScaledImageSize(), QSize(744, 625));
}

TEST_F(ViewCommands, ZoomFiftyOfALargePictureAndTheResetKeepsTheZoom)
{
    Show(1000, 800);
    EXPECT_EQ(Form->Image1->DisplayRect(), Rect(0, 15, 744, 610)) << "fitted: 744 x 595";
    Key(Qt::Key_F4, Qt::ShiftModifier);
    EXPECT_EQ(Form->Image1->DisplayRect(), Rect(122, 113, 622, 513));
    Item(" Zoom 200 %");
    Item(" Réinitialiser l' image    ");
    EXPECT_EQ(Form->Image1->ZoomX(), 200);
    EXPECT_TRUE(Form->Image1->Proportional());
    // Fitted first (744 x 595 at (0, 15)), then enlarged by the picture's own size.
    EXPECT_EQ(Form->Image1->DisplayRect(), Rect(-500, -385, 1244, 1010));
}

TEST_F(ViewCommands, DisplayModesFromTheMenu)
{
    Show(300, 200);
    auto* v = Form->Image1;
    ASSERT_TRUE(v->Center() && v->Proportional() && !v->Stretch());

    Item(" Etiré");
    EXPECT_TRUE(v->Stretch());
    EXPECT_FALSE(v->Proportional());
    EXPECT_EQ(v->DisplayRect(), Rect(0, 0, 744, 625));
    Item(" Etiré");
    EXPECT_FALSE(v->Stretch()) << "twice is proportional, not stretched";
    EXPECT_TRUE(v->Proportional());

    Item(" Zoom 300 %");
    Item(" Proportionnel");
    EXPECT_TRUE(v->Proportional());
    EXPECT_EQ(v->ZoomX(), 100);
    Item(" Proportionnel");
    EXPECT_FALSE(v->Proportional() || v->Stretch());
    EXPECT_EQ(v->ZoomX(), 100);
    EXPECT_EQ(v->DisplayRect(), Rect(222, 212, 522, 412)) << "own size, centred";

    Item(" Centré");
    EXPECT_FALSE(v->Center());
    EXPECT_EQ(v->DisplayRect(), Rect(0, 0, 300, 200));
    Item(" Centré");
    EXPECT_TRUE(v->Center());

    Item(" Transparent");
    EXPECT_TRUE(v->Transparent());
    EXPECT_TRUE(Drawn().Transparent());
    Item(" Transparent");
    EXPECT_FALSE(Drawn().Transparent());

    Item(" Niveaux de gris");
    EXPECT_TRUE(v->PicGrayScale());
    const TColor grey = Drawn().GetPixel(5, 5);
    EXPECT_EQ(GetRValue(grey), GetGValue(grey));
    EXPECT_EQ(GetGValue(grey), GetBValue(grey));
    Item(" Négatif");
    EXPECT_TRUE(v->PicInvert());
    EXPECT_EQ(GetRValue(Drawn().GetPixel(5, 5)), 255 - GetRValue(grey));

    Item(" Centré");
    Item(" Etiré");
    Item(" Transparent");
    Item(" Zoom 75 %");
    Item(" Réinitialiser l' image    ");
    EXPECT_TRUE(v->Center() && v->Proportional());
    EXPECT_FALSE(v->Stretch() || v->Transparent() || v->PicGrayScale() || v->PicInvert());
    EXPECT_EQ(v->ZoomX(), 75);
    EXPECT_EQ(Drawn().GetPixel(5, 5), Source(5, 5));

    // Opening a folder shows its picture proportional, not stretched, at 100 %; the centring stays.
    Item(" Etiré");
    Item(" Centré");
    Item(" Zoom 500 %");
    Form->Run(&TPrincipalForm::ShellTreeView1DblClick);
    EXPECT_TRUE(v->Proportional());
    EXPECT_FALSE(v->Stretch() || v->Center());
    EXPECT_EQ(v->ZoomX(), 100);

    // A double click on the picture fits it again, and leaves the stretch alone.
    Item(" Etiré");
    Item(" Zoom 200 %");
    QTest::mouseDClick(v, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_TRUE(v->Proportional());
    EXPECT_TRUE(v->Stretch());
    EXPECT_EQ(v->ZoomX(), 100);
}

TEST_F(ViewCommands, AStretchedPictureNarrowedAndHeightenedFillsTheView)
{
    // 900 x 600 into 744 x 625: narrowed across, heightened down. Every row of the view shows its own
    // share of the picture, down to the last one (this used to divide by zero while painting).
    Show(900, 600);
    Item(" Etiré");
    const QImage shown = Form->Image1->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(744, 625));
    // The picture's rows differ in colour from one to the next: 600 of them fill 625 rows of the view.
    int changes = 0;
    for (int y = 1; y < 625; ++y)
        changes += shown.pixel(10, y) != shown.pixel(10, y - 1);
    EXPECT_GT(changes, 500);
    EXPECT_NE(shown.pixel(10, 600), shown.pixel(10, 624)) << "no band of one repeated row at the bottom";
}

TEST_F(ViewCommands, TurnsAndMirrorsFromTheToolbarChangeOnlyTheDrawnPicture)
{
    Show(300, 200);
    const std::string status = Form->StatusText();
    const TColor topLeft = Source(0, 0), topRight = Source(299, 0), bottomLeft = Source(0, 199);
    ASSERT_NE(topLeft, topRight);
    Form->Image1->repaint();
    const int scaled = Form->Image1->ScaleCount();

    Button("Image10"); // clockwise
    ASSERT_EQ(Drawn().Width(), 200);
    ASSERT_EQ(Drawn().Height(), 300);
    EXPECT_EQ(Drawn().GetPixel(199, 0), topLeft) << "the top-left pixel becomes the top-right one";
    EXPECT_EQ(Drawn().GetPixel(0, 0), bottomLeft);
    Form->Image1->repaint();
    EXPECT_EQ(Form->Image1->ScaleCount(), scaled + 1) << "the turned picture is scaled once";
    Form->Image1->repaint();
    EXPECT_EQ(Form->Image1->ScaleCount(), scaled + 1);
    EXPECT_EQ(Form->StatusText(), status);
    EXPECT_EQ(Form->EditLargeur, "300");
    EXPECT_EQ(Form->Image1->PictureOriginal().Width(), 300);

    Button("Image9"); // and back
    ASSERT_EQ(Drawn().Width(), 300);
    EXPECT_EQ(Drawn().GetPixel(0, 0), topLeft);
    Button("Image9");
    EXPECT_EQ(Drawn().GetPixel(0, 299), topLeft) << "counter-clockwise: top-left goes to the bottom-left";
    Button("Image10");

    Button("tiaonImageButton2");
    EXPECT_EQ(Drawn().GetPixel(299, 0), topLeft);
    EXPECT_EQ(Drawn().GetPixel(0, 0), topRight);
    // The display modes lay out again and keep the mirror.
    Item(" Zoom 200 %");
    EXPECT_EQ(Drawn().GetPixel(0, 0), topRight);
    Button("tiaonImageButton2");
    Button("tiaonImageButton1");
    EXPECT_EQ(Drawn().GetPixel(0, 199), topLeft);
    EXPECT_EQ(Drawn().GetPixel(0, 0), bottomLeft);

    // The next render draws the source again: grey, unturned.
    Button("Image10");
    Item(" Niveaux de gris");
    EXPECT_EQ(Drawn().Width(), 300);
    EXPECT_EQ(Drawn().Height(), 200);
    const TColor grey = Drawn().GetPixel(0, 0);
    EXPECT_EQ(GetRValue(grey), GetBValue(grey));
}

TEST_F(ViewCommands, EveryCommandOnAnEmptyView)
{
    ViewForm = new TViewForm;
    const char* items[] = {" Centré", " Proportionnel", " Etiré", " Transparent", " Niveaux de gris", " Négatif",
                           " Réinitialiser l' image    ", " Taille normale 100 %             "};
    for (const char* item : items)
        Item(item);
    for (Qt::Key key : {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5, Qt::Key_F6, Qt::Key_F7, Qt::Key_F8,
                        Qt::Key_F9, Qt::Key_F10, Qt::Key_F11, Qt::Key_F12})
        Key(key, Qt::ShiftModifier);
    EXPECT_EQ(Form->Image1->ZoomX(), 900);
    Button("tiaonImageButton2");
    Button("tiaonImageButton1");
    EXPECT_EQ(Form->Image1->Picture().Graphic(), nullptr) << "mirrors do nothing on an empty view";
    Button("Image14");
    EXPECT_FALSE(ViewForm->isVisible());
    QTest::mouseDClick(Form->Image1, Qt::LeftButton, {}, QPoint(10, 10));

    // A turn leaves an empty bitmap, which the other commands then take for a picture.
    Button("Image10");
    ASSERT_NE(Form->Image1->Picture().Graphic(), nullptr);
    EXPECT_TRUE(Form->Image1->Picture().Graphic()->Empty());
    Button("Image9");
    Button("tiaonImageButton2");
    Button("tiaonImageButton1");
    Item(" Négatif");
    Button("Image14");
    EXPECT_FALSE(ViewForm->isVisible()) << "no file was opened";
    Form->Image1->repaint();
    delete ViewForm;
    ViewForm = nullptr;
}

TEST_F(ViewCommands, EveryCommandAfterThePictureIsClosed)
{
    ViewForm = new TViewForm;
    Show(300, 200);
    Item(" Zoom 200 %");
    Key(Qt::Key_F, Qt::ControlModifier); // " Fermer  "
    ASSERT_EQ(Form->Image1->Picture().Graphic(), nullptr);
    EXPECT_EQ(Form->Image1->ZoomX(), 200) << "closing leaves the view's settings";
    for (const char* item : {" Centré", " Proportionnel", " Etiré", " Transparent", " Niveaux de gris", " Négatif",
                             " Réinitialiser l' image    ", " Zoom 750 %"})
        Item(item);
    Button("tiaonImageButton2");
    Button("tiaonImageButton1");
    Button("Image14");
    EXPECT_FALSE(ViewForm->isVisible()) << "nothing shown";
    // A turn leaves an empty bitmap, and the path of the closed file stays: the window opens on it.
    Button("Image9");
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = ViewForm->isVisible();
        ViewForm->close();
    });
    Button("Image14");
    EXPECT_TRUE(shown);
    // Undo brings the picture back, drawn with the settings in force.
    Item(" Annuler                    ");
    EXPECT_EQ(Form->Image1->Picture().Width(), 300);
    delete ViewForm;
    ViewForm = nullptr;
}

TEST_F(ViewCommands, TheZoomWindowShowsTheDrawnPictureAtTheViewsZoom)
{
    ViewForm = new TViewForm;
    // A pasted picture, with no file opened since start-up, does not open the window.
    TBitmap pasted;
    pasted.SetPixelFormat(pf24bit);
    pasted.SetSize(20, 10);
    Services.Clipboard.SetBitmap(pasted);
    Item(" Coller");
    ASSERT_EQ(Form->Image1->Picture().Width(), 20);
    Button("Image14");
    EXPECT_FALSE(ViewForm->isVisible());

    Show(300, 200);
    Item(" Zoom 300 %");
    Button("Image10");
    bool shown = false;
    QSize size;
    int zoom = 0;
    bool proportional = true;
    QTimer::singleShot(0, [&] {
        shown = ViewForm->isVisible();
        size = QSize(ViewForm->Image1->Picture().Width(), ViewForm->Image1->Picture().Height());
        zoom = ViewForm->Image1->ZoomX();
        proportional = ViewForm->Image1->Proportional();
        ViewForm->close();
    });
    Button("Image14");
    EXPECT_TRUE(shown);
    EXPECT_EQ(size, QSize(200, 300)) << "the picture as the user sees it, turned";
    EXPECT_EQ(zoom, 300);
    EXPECT_FALSE(proportional);
    EXPECT_FALSE(ViewForm->isVisible());
    EXPECT_EQ(ViewForm->Image1->Picture().Graphic(), nullptr) << "closing empties the window";
    delete ViewForm;
    ViewForm = nullptr;
}

} // namespace
