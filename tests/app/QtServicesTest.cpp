/*
 * Opens the real Qt dialogs through the message and dialog services and checks what they show and
 * what the calls return; the clipboard is tested without a dialog. The fixture installs the
 * services over a shown owner window and unregisters them after each test. A dialog call blocks
 * until its window closes, so a test arms WhenModalOpens first and makes the call second. The
 * callback then runs inside the dialog's own event loop, copies what it sees into the test's
 * locals and closes the dialog, and the expectations follow once the call has returned.
 */
#include "AppTestSupport.h"

#include "app/Application.h"
#include "platform/qt/QtServices.h"
#include "platform/services/ClipboardService.h"
#include "platform/services/DialogService.h"
#include "platform/services/MessageService.h"
#include "platform/services/WallpaperService.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs inspect on the modal dialog as soon as it is open; inspect closes it.
void WhenModalOpens(std::function<void(QWidget*)> inspect)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    // Polling is needed because the dialog does not exist yet when the test arms this: ticks that
    // find no modal widget do nothing.
    QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before inspect runs, so a dialog is inspected once even if inspect lets
            // events through. The timer is emitting this very signal and owns the lambda with its
            // captures, hence deleteLater and not delete.
            timer->stop();
            timer->deleteLater();
            inspect(modal);
        }
    });
    timer->start();
}

class QtServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stays ahead of the widget below: Qt needs its application object before any QWidget is
        // built.
        App();
        SetApplicationTitle();
        FOwner = std::make_unique<QWidget>();
        FOwner->setGeometry(100, 80, 600, 400);
        FOwner->show();
        InstallQtServices(FOwner.get());
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the services are
        // unregistered while the owner window they were given still exists.
        SetMessageService(nullptr);
        SetDialogService(nullptr);
        SetClipboardService(nullptr);
        SetWallpaperService(nullptr);
    }
    std::unique_ptr<QWidget> FOwner;
    QWidget& Owner() { return *FOwner; }
};

TEST_F(QtServices, ConfirmationAsksInFrench)
{
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    WhenModalOpens([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        // The labels are all collected before this loop, as the click ends the dialog. The
        // ampersand marks the keyboard shortcut and is part of the text compared.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "&Non")
                b->click();
    });
    EXPECT_EQ(MessageService().MessageDlg("Vraiment ?", mtConfirmation, mbYes | mbNo), mrNo);
    EXPECT_EQ(title, QString("Confirmation"));
    EXPECT_EQ(icon, QMessageBox::Question);
    // The platform's style decides the order of the buttons; sorting makes the comparison
    // independent of it.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"&Non", "&Oui"}));
}

TEST_F(QtServices, GeneralErrorReport)
{
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    WhenModalOpens([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        box->buttons().first()->click();
    });
    // RunCommand has to turn the exception into the error box: one that escaped would end the test
    // here with no dialog to inspect.
    RunCommand([] { throw EReadError("Erreur de lecture du flux"); });
    EXPECT_EQ(title, QString(" PIXALTO 3.2"));
    EXPECT_EQ(text, QString("Erreur de lecture du flux"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QStringList{"OK"});
}

TEST_F(QtServices, OpenDialogIsPlacedAndKeepsTheProgramsTexts)
{
    TFileDialogOptions options;
    options.Title = " Ouvrir une image ";
    options.InitialDir = "/";
    options.DefaultExt = "bmp";
    options.Filter = {{" Toutes les images (*.*)", "*.bmp;*.gif"}, {" Images Bitmaps (*.BMP)", "*.bmp"}};
    options.HasPosition = true;
    // Screen coordinates, taken from the owner's actual place because x() and y() include any
    // window frame. An owner at (100, 80) puts the dialog at (270, 310).
    options.Position = TPoint{Owner().x() + 170, Owner().y() + 230};
    options.Preview = true;
    // Counted from 1, while the combo box counts from 0: 2 selects the bitmap entry, which is
    // index 1 there.
    options.FilterIndex = 2;
    int selectedType = -1;
    QPoint at;
    QString title, directory, suffix;
    QStringList types;
    // Starts at the failing value, like selectedType at -1, so a child widget that is not found
    // fails the test instead of passing unnoticed.
    bool sidebarShown = true;
    WhenModalOpens([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        at = dialog->pos();
        title = dialog->windowTitle();
        directory = dialog->directory().absolutePath();
        suffix = dialog->defaultSuffix();
        // "fileTypeCombo" and "sidebar" are object names inside Qt's own file dialog; a native
        // system dialog would have no such children.
        if (auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo"))
        {
            for (int i = 0; i < combo->count(); ++i)
                types << combo->itemText(i);
            selectedType = combo->currentIndex();
        }
        if (QWidget* sidebar = dialog->findChild<QWidget*>("sidebar"))
            sidebarShown = sidebar->isVisible();
        dialog->reject();
    });
    const TFileDialogResult result = DialogService().OpenFile(options);
    EXPECT_FALSE(result.Accepted);
    EXPECT_EQ(at, QPoint(Owner().x() + 170, Owner().y() + 230));
    EXPECT_EQ(title, QString(" Ouvrir une image "));
    EXPECT_EQ(directory, QString("/"));
    EXPECT_EQ(suffix, QString("bmp"));
    // The first label says *.* while its patterns are *.bmp;*.gif, so the text must be shown as
    // given, leading space included, and not rebuilt from the patterns.
    EXPECT_EQ(types, (QStringList{" Toutes les images (*.*)", " Images Bitmaps (*.BMP)"}));
    EXPECT_EQ(selectedType, 1);
    EXPECT_FALSE(sidebarShown);
}

// The save command takes its format from the type chosen: the dialog must say which entry it was.
TEST_F(QtServices, SaveDialogReportsTheTypeChosen)
{
    TFileDialogOptions options;
    options.Filter = {{" Images Bitmaps (*.BMP)", "*.bmp"},
                      {" Images Compuserve Graphical (*.GIF)", "*.gif"},
                      {" Images Portable Network Graphic (*.PNG)", "*.png"}};
    options.InitialDir = "/tmp";
    // The extension matches none of the filters, so the reported type can come only from the combo
    // box.
    options.FileName = "/tmp/shot.xyz";
    WhenModalOpens([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(combo, nullptr);
        combo->setCurrentIndex(2);
        // QFileDialog makes accept() protected; it is public in QDialog, and the virtual call
        // still reaches the file dialog's version.
        static_cast<QDialog*>(dialog)->accept();
    });
    const TFileDialogResult result = DialogService().SaveFile(options);
    EXPECT_TRUE(result.Accepted);
    // Combo index 2 comes back as 3, the same counting from 1 as in the options.
    EXPECT_EQ(result.FilterIndex, 3);
}

// The folder browser is centred on its owner and kept inside the screen's work area; it gives the
// folder chosen.
TEST_F(QtServices, FolderBrowserIsCentredAndStaysOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        TRect owner;
        bool centred; // the owner leaves room all round
    };
    // An owner of 600 by 500 in the middle of the work area, one hanging over its bottom right
    // corner, and one up and left of the origin.
    const Case cases[] = {
        {{area.center().x() - 300, area.center().y() - 250, area.center().x() + 300, area.center().y() + 250}, true},
        {{area.right() - 100, area.bottom() - 50, area.right() + 100, area.bottom() + 50}, false},
        {{-200, -150, 0, 0}, false},
    };
    for (const Case& c : cases) {
        QRect placed;
        QString title;
        WhenModalOpens([&](QWidget* modal) {
            placed = modal->frameGeometry();
            title = modal->windowTitle();
            static_cast<QDialog*>(modal)->reject();
        });
        // A non-empty start value shows that cancelling clears the path.
        std::string path = "x";
        EXPECT_FALSE(DialogService().BrowseForFolder("Choisissez le dossier de sauvegarde", c.owner, path));
        EXPECT_EQ(path, "");
        EXPECT_EQ(title, QString("Choisissez le dossier de sauvegarde"));
        EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                           << placed.height();
        if (c.centred) {
            // Both halves are rounded down separately, so the order of the operations matters. An
            // owner from 340 to 940 and a dialog 401 wide give 300 + 340 - 200 = 440.
            EXPECT_EQ(placed.x(), (c.owner.Right - c.owner.Left) / 2 + c.owner.Left - placed.width() / 2);
            EXPECT_EQ(placed.y(), (c.owner.Bottom - c.owner.Top) / 2 + c.owner.Top - placed.height() / 2);
        }
    }
    const QString folder = QDir::tempPath();
    WhenModalOpens([&](QWidget* modal) {
        static_cast<QFileDialog*>(modal)->setDirectory(folder);
        static_cast<QDialog*>(modal)->accept();
    });
    std::string path;
    EXPECT_TRUE(DialogService().BrowseForFolder("Choisissez le dossier de sauvegarde", {0, 0, 100, 100}, path));
    // Canonical paths resolve symbolic links, so a temporary folder reached through a link still
    // compares equal.
    EXPECT_EQ(QDir(QString::fromStdString(path)).canonicalPath(), QDir(folder).canonicalPath());
}

TEST_F(QtServices, FileDialogsLeaveNoSettingsBehind)
{
    // Must come before the dialog: QFileDialog saves its state under the user's QtProject
    // settings, the place read back below.
    KeepNoSettings();
    TFileDialogOptions options;
    options.InitialDir = "/";
    WhenModalOpens([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    EXPECT_FALSE(DialogService().OpenFile(options).Accepted);
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    EXPECT_TRUE(settings.allKeys().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(settings.fileName())) << settings.fileName().toStdString();
}

TEST_F(QtServices, ClipboardCarriesBitmapsAndNamedData)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(3, 2);
    // Three different components reveal swapped channels, and a pixel in the second of two rows
    // reveals a picture turned upside down.
    bitmap.SetPixel(1, 1, RGB(10, 20, 30));
    ClipboardService().SetBitmap(bitmap);
    // Added after the bitmap on purpose: the checks below require both to be present, so SetData
    // may not replace what SetBitmap stored.
    ClipboardService().SetData("image/gif", {'G', 'I', 'F'});
    ASSERT_TRUE(ClipboardService().HasBitmap());
    EXPECT_TRUE(ClipboardService().HasFormat("image/gif"));
    EXPECT_EQ(ClipboardService().GetData("image/gif"), (std::vector<uint8_t>{'G', 'I', 'F'}));
    TBitmap back;
    ASSERT_TRUE(ClipboardService().GetBitmap(back));
    EXPECT_EQ(back.Width(), 3);
    EXPECT_EQ(back.Height(), 2);
    EXPECT_EQ(back.GetPixel(1, 1), RGB(10, 20, 30));
}

} // namespace
