/*
 * Drives the main window with synthetic keys, clicks and wheel turns, then reads back what it
 * shows: list index, picture size, page number, status text and recorded messages. A fixture
 * builds a new form per test, and message boxes and dialogs are answered from a script, so no test
 * waits for a person. The browsing tests write small TGA pictures into a temporary folder, open it
 * through the tree, then send commands and compare. Widths differ from picture to picture, so the
 * width on view tells which file was loaded. The first two tests stand outside the fixture and
 * make their forms themselves.
 */
#include "AppTestSupport.h"

#include "app/Application.h"
#include "app/FileListBox.h"
#include "app/FileListView.h"
#include "app/Forms.h"
#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "app/StatusBar.h"
#include "app/ToolbarPanel.h"
#include "display/ImageColorizer.h"
#include "display/ViewForm.h"
#include "windows/CommandForm.h"
#include "windows/ConfigureForm.h"
#include "windows/InternetForm.h"
#include "windows/ProposForm.h"
#include "windows/ReportTemplates.h"
#include "platform/qt/QtServices.h"
#include "platform/services/ScriptedServices.h"

#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

// gtest constructs this object anew for each test, so recorded calls start empty and indexes such
// as Calls[0] mean the first message of that test.
class MainWindow : public ::testing::Test {
protected:
    // App() comes first because Qt cannot construct a widget without an application object. A
    // failed assertion here keeps the test body from running, so the bodies can use Form without a
    // null check.
    void SetUp() override
    {
        App();
        Form = std::make_unique<TPrincipalForm>();
        ASSERT_TRUE(ShowActiveAtOrigin(*Form));
    }

    // The form goes while the scripted services are still in place.
    void TearDown() override { Form.reset(); }

    // Opens folder the way the user does: a double click on its node in the tree.
    void OpenFolder(const std::string& path) { DoubleClickFolder(*Form, path); }

    // Sent to the focused widget, as a typed key would be, so the tests also cover keys a child
    // widget might take for itself. Without a focused widget the form gets the key. Nothing here
    // tells whether the key was handled; the caller must check its effect.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : Form.get(), key, modifiers);
    }

    // A view counts as empty both with no graphic and with an empty one. The null test has to stay
    // first, as Empty() is called through the pointer.
    bool HasPicture() const
    {
        const TGraphic* g = Form->Image1->Picture().Graphic();
        return g && !g->Empty();
    }

    // Mostly serves as a fingerprint: with pictures 1, 2, 3... pixels wide, a width of 4 means
    // that the fourth was loaded.
    int PictureWidth() const { return Form->Image1->Picture().Width(); }

    // Declared before Form on purpose to be kept so: members are destroyed in reverse order, and
    // the form must not outlive the services it calls.
    TServiceScope Services;
    std::unique_ptr<TPrincipalForm> Form;
};

// ---- start-up and layout

TEST(Forms, NineWindowsInOrderAllHidden)
{
    App();
    // Creation fills the global window pointers and returns the class names, so this test can
    // check the order by name and the windows by pointer.
    const std::vector<std::string> order = CreateForms();
    EXPECT_EQ(order, (std::vector<std::string>{"TPrincipalForm", "TProposForm", "TConfigureForm", "TQuickReportListe",
                                               "TQuickReportMosaic", "TQuickReportImage", "TViewForm", "TCommandForm",
                                               "TInternetForm"}));
    // Has to follow CreateForms, since the array copies the pointers' values at this moment. The
    // sequence is that of the names above.
    const QWidget* windows[] = {PrincipalForm,     ProposForm, ConfigureForm, QuickReportListe, QuickReportMosaic,
                                QuickReportImage, ViewForm,   CommandForm,   InternetForm};
    for (const QWidget* w : windows) {
        // A fatal assertion, because the next line dereferences the pointer.
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    }
    EXPECT_EQ(ProposForm->windowTitle(), QString(" A propos"));
    EXPECT_EQ(ConfigureForm->windowTitle(), QString(" Windows"));
    EXPECT_EQ(CommandForm->windowTitle(), QString(" Commandes"));
    EXPECT_EQ(InternetForm->windowTitle(), QString(" Internet"));
    EXPECT_EQ(ConfigureForm->size(), QSize(572, 396));
    EXPECT_EQ(CommandForm->size(), QSize(572, 426));
    // No fixture cleans up after this test, so it must take the global windows down itself.
    DestroyForms();
    EXPECT_EQ(PrincipalForm, nullptr);
}

// The leading space of the application name is part of the expected value, and the error reports
// checked further down use the same text as their caption. Qt falls back to the application name
// when no display name was set, so an empty display name has to be set explicitly; otherwise some
// platforms append the name to window titles.
TEST(Forms, TitlesAndCaptions)
{
    App();
    SetApplicationTitle();
    EXPECT_EQ(QCoreApplication::applicationName(), QString(" PIXALTO 3.2"));
    EXPECT_TRUE(QGuiApplication::applicationDisplayName().isEmpty()) << "captions get nothing appended";
    EXPECT_EQ(MessageKindCaption(mtConfirmation), QString("Confirmation"));
    TPrincipalForm form;
    EXPECT_EQ(form.windowTitle(), QString("PIXALTO (Version 3.2 - 2011)"));
}

TEST_F(MainWindow, StartState)
{
    EXPECT_TRUE(Form->EditREPERTOIRE.empty());
    EXPECT_TRUE(Form->FileEdit.empty());
    // Twelve extensions run together, each with its dot. They decide what the file list shows,
    // which is why the .txt files of later tests stay out of it.
    EXPECT_EQ(Form->EditMask, ".bmp.emf.gif.jpg.pcd.pcx.png.psd.psp.tga.tif.wmf");
    // With nothing loaded the status is one space, not an empty string; later tests compare with
    // the same value.
    EXPECT_EQ(Form->StatusText(), " ");
    EXPECT_EQ(Form->Notebook1->currentIndex(), 0);
    EXPECT_EQ(Form->FileListBox1->Count(), 0);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), -1);
    EXPECT_FALSE(Form->Timer1->isActive());
    EXPECT_FALSE(HasPicture());
    EXPECT_TRUE(Form->Image1->Center());
    EXPECT_TRUE(Form->Image1->Proportional());
    // The details view already has a folder at start, while the file list is still empty. Opening
    // a folder brings the two together.
    EXPECT_EQ(Form->ListView1->Directory(), QDir::homePath().toStdString());
    EXPECT_EQ(Form->ShellTreeView1->topLevelItem(0)->text(0), QString("Ordinateur"));
}

TEST_F(MainWindow, ControlsSitWhereTheLayoutSays)
{
    EXPECT_EQ(Form->ClientArea->size(), QSize(1008, 706));
    EXPECT_FALSE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
    // Equal minimum and maximum sizes are how Qt expresses a window that cannot be resized.
    EXPECT_EQ(Form->minimumSize(), Form->maximumSize()) << "fixed border";
    struct TPlace {
        QWidget* Control;
        QRect Geometry;
    };
    // Positions are relative to the parent widget, so ScrollBox1 at (0, 0) lies in the corner of
    // its page, not of the window. The vertical sums close: the status bar starts at 686 and is 20
    // high, which gives the client height of 706.
    const TPlace places[] = {
        {Form->Panel1, QRect(0, 0, 1008, 32)},          {Form->ShellTreeView1, QRect(10, 40, 223, 170)},
        {Form->FileListBox1, QRect(10, 214, 223, 467)}, {Form->Notebook1, QRect(240, 37, 760, 644)},
        {Form->Image1, QRect(8, 11, 744, 625)},         {Form->ScrollBox1, QRect(0, 0, 760, 644)},
        {Form->ListView1, QRect(0, 3, 760, 641)},       {Form->EStatusBar1, QRect(0, 686, 1008, 20)},
    };
    for (const TPlace& p : places)
        EXPECT_EQ(p.Control->geometry(), p.Geometry) << p.Control->objectName().toStdString();
    // Page 0 holds the picture, page 1 the thumbnails and page 2 the details; F7, F8 and F9 select
    // them in that order.
    EXPECT_EQ(Form->Notebook1->count(), 3);
    EXPECT_EQ(Form->ScrollBox1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(MainWindow, ToolbarButtons)
{
    // Listed from left to right: the position in this list gives the expected x of the button.
    const QStringList names = {"Image17", "Image7", "Image13", "Image16", "Image3", "Image2", "Image4",
                               "Image5",  "Image6", "tiaonImageButton2", "tiaonImageButton1", "Image9",
                               "Image10", "Image14", "Premier", "Precedent", "Suivant", "Dernier", "Image18",
                               "Image8"};
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(Form->ToolButtons().size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        TPictureButton* b = Form->ToolButtons()[i];
        EXPECT_EQ(b->objectName(), names[i]);
        // Buttons stand 26 pixels apart, starting at 8. "Premier" has index 14, hence x = 8 + 26 *
        // 14 = 372.
        EXPECT_EQ(b->x(), 8 + 26 * i) << names[i].toStdString();
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_FALSE(b->icon().isNull());
        // Two buttons differ from the 22 x 22 rule. Image18 is 20 high and sits one pixel lower,
        // so its middle stays on the line of the others: 5 + 10 = 4 + 11 = 15.
        const QSize size = names[i] == "Dernier" ? QSize(21, 22) : names[i] == "Image18" ? QSize(20, 20) : QSize(22, 22);
        EXPECT_EQ(b->size(), size) << names[i].toStdString();
        EXPECT_EQ(b->y(), names[i] == "Image18" ? 5 : 4);
    }
}

TEST_F(MainWindow, MenusCarryTheirCaptionsShortcutsAndSeparators)
{
    const QList<QAction*> menus = Form->menuBar()->actions();
    QStringList titles;
    for (QAction* m : menus)
        titles << m->text();
    EXPECT_EQ(titles, (QStringList{"Fichier", "Edition", "Affichage", "Echelle", "Diaporama", "Aide"}));
    // Items and separators per menu.
    const int items[] = {14, 11, 10, 13, 10, 5};
    // Same index as the titles and the item counts: "Fichier" has 14 items and 4 separators.
    // Adding a command or a separator to a menu means changing these numbers.
    const int separators[] = {4, 4, 3, 2, 2, 1};
    for (int i = 0; i < menus.size(); ++i) {
        // The conditional below yields one of these two variables itself, not a copy, so the
        // increment lands in the right counter.
        int n = 0, s = 0;
        for (QAction* a : menus[i]->menu()->actions())
            (a->isSeparator() ? s : n)++;
        EXPECT_EQ(n, items[i]) << titles[i].toStdString();
        EXPECT_EQ(s, separators[i]) << titles[i].toStdString();
    }
    struct TItem {
        const char* Caption;
        const char* Shortcut;
    };
    // Captions include their leading and trailing spaces, as they serve to look the item up.
    // Several shortcuts differ from common habit: Ctrl+S deletes, Ctrl+F closes the picture and
    // Alt+F4 starts the 8-second slideshow. An empty shortcut means that the item must have none.
    const TItem rows[] = {
        {" Ouvrir ", "Ctrl+O"},
        {" Enregistrer sous                 ", "Ctrl+R"},
        {" Supprimer ", "Ctrl+S"},
        {" Fermer  ", "Ctrl+F"},
        {" Acquérir une image", "Ctrl+A"},
        {" Sélectionner l' imprimante ", ""},
        {" Quitter", "Alt+X"},
        {" Annuler                    ", "Ctrl+Z"},
        {" Réinitialiser l' image    ", ""},
        {" Premier", "F1"},
        {" Reculer ", "F5"},
        {" Voir les images               ", "F7"},
        {" Rafraîchir la liste    ", ""},
        {" Zoom 10 %", "Shift+F1"},
        {" Taille normale 100 %             ", ""},
        {" Zoom 900 %", "Shift+F12"},
        {" 8 secondes", "Alt+F4"},
        {" 90 secondes", "Alt+F9"},
        {" Annuler le diaporama        ", ""},
        {" Windows  ", ""},
        {" A propos              ", ""},
    };
    for (const TItem& row : rows) {
        // The accented captions are UTF-8 in this source, hence the explicit conversion.
        QAction* a = Form->MenuItem(QString::fromUtf8(row.Caption));
        ASSERT_NE(a, nullptr) << row.Caption;
        // PortableText spells the keys the same way on every platform and in every language, so
        // the table can hold plain strings.
        EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText), QString(row.Shortcut)) << row.Caption;
        EXPECT_FALSE(a->icon().isNull()) << row.Caption;
    }
}

TEST_F(MainWindow, ContextMenuItemsInOrder)
{
    QStringList texts;
    // Text after a tab is what Qt draws in the shortcut column of a menu; it is cut off so that
    // just the captions are compared. Separators become "-" to make their places part of the
    // order.
    for (QAction* a : Form->PopupMenu1->actions())
        texts << (a->isSeparator() ? QString("-") : a->text().section('\t', 0, 0));
    EXPECT_EQ(texts, (QStringList{" Premier", " Précédent", " Suivant", " Dernier", "-", " Couper", " Copier ",
                                  " Coller", "-", " Annuler                        ", "-",
                                  " Configurer l' impression                     ", " Aperçu avant impression",
                                  " Imprimer l' image", "-", " A Propos", "-", " Quitter"}));
}

// ---- browsing

TEST_F(MainWindow, StatusTextAfterAListLoad)
{
    TTempFolder folder;
    // Two digits keep the names in numeric order when sorted as text: a02 comes before a10.
    // "chat.tga" then sorts last, at index 11 of 12.
    for (int i = 1; i <= 11; ++i)
        folder.Tga(Format("a%02d.tga", i), 2, 2, i);
    folder.Tga("chat.tga", 800, 600);
    OpenFolder(folder.Path());
    EXPECT_EQ(Form->FileListBox1->Count(), 12);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 0);
    EXPECT_EQ(Form->FileEdit, folder.File("a01.tga"));

    // A click on the entry, as the user does.
    const int chat = 11;
    // Clicking row 11 proves something just if this file is in it, so the test stops here
    // otherwise.
    ASSERT_EQ(Form->FileListBox1->Item(chat), "chat.tga");
    QListWidgetItem* item = Form->FileListBox1->item(chat);
    // The item's rectangle is in viewport coordinates; a row scrolled out of view would put the
    // click outside the widget.
    Form->FileListBox1->scrollToItem(item);
    QTest::mouseClick(Form->FileListBox1->viewport(), Qt::LeftButton, {},
                      Form->FileListBox1->visualItemRect(item).center());
    EXPECT_EQ(Form->StatusText(), "12 image(s) | chat.tga | 800 x 600 pixels");
    // The index counts from zero, while the status text gives the number of files: entry 11 of "12
    // image(s)".
    EXPECT_EQ(Form->EditNUMBER, "11");
    EXPECT_EQ(Form->EditLargeur, "800");
    EXPECT_EQ(Form->EditHauteur, "600 pixels");
    EXPECT_EQ(Form->FileEdit, folder.File("chat.tga"));
    // The picture is wider than the 744 pixels of Image1, yet both the shown graphic and the
    // original keep 800: fitting to the view does not change the stored size.
    EXPECT_EQ(PictureWidth(), 800);
    EXPECT_EQ(Form->Image1->PictureOriginal().Width(), 800);
    EXPECT_EQ(Form->ListView1->Directory(), folder.Path());
}

TEST_F(MainWindow, NameThatIsNotUtf8StillLoads)
{
    TTempFolder folder;
    // The byte E9 followed by a dot is not valid UTF-8. Decoding such a name to a QString and back
    // would lose the byte and the file would not be found, so the path has to be carried as raw
    // bytes.
    const std::string name = "caf\xe9.tga"; // Latin-1, not UTF-8
    folder.Tga(name, 9, 2);
    OpenFolder(folder.Path());
    ASSERT_EQ(Form->FileListBox1->Count(), 1);
    EXPECT_EQ(Form->FileEdit, folder.File(name));
    EXPECT_EQ(PictureWidth(), 9);
}

TEST_F(MainWindow, FileListIsSortedWithoutCase)
{
    TTempFolder folder;
    // Six files, of which four are listed: the name with a leading dot is left out, and so is
    // z.txt, although it holds a TGA picture, because the extension decides. "c.TGA" is in, so the
    // extension's case does not matter.
    for (const char* name : {"b.tga", "A.tga", "c.TGA", "a2.tga", ".hidden.tga", "z.txt"})
        folder.Tga(name, 1, 1);
    OpenFolder(folder.Path());
    std::vector<std::string> names;
    for (int i = 0; i < Form->FileListBox1->Count(); ++i)
        names.push_back(Form->FileListBox1->Item(i));
    EXPECT_EQ(names, (std::vector<std::string>{"A.tga", "a2.tga", "b.tga", "c.TGA"}));
    EXPECT_EQ(Form->ListView1->Count(), 4);
}

// The navigation keys at the ends of a list of ten pictures; picture i is 1 + i pixels wide.
TEST_F(MainWindow, NavigationAtTheEndsOfTheList)
{
    TTempFolder folder;
    for (int i = 0; i < 10; ++i)
        folder.Tga(Format("f%d.tga", i), 1 + i, 1);
    OpenFolder(folder.Path());
    struct TCase {
        int Start;
        Qt::Key Key;
        int Expected; // -1: nothing selected, view cleared
    };
    // F5 goes back five and F6 forward five, and a step that would leave the list is not taken: 3
    // - 5 = -2 stays at 3, 5 + 5 = 10 stays at 5. The limit below is -1, not 0, so from 4 the step
    // to 4 - 5 = -1 is taken and clears the selection. Starting from -1 the same sums give 4 for
    // F6 and 0 for F3.
    const TCase cases[] = {
        {0, Qt::Key_F2, 0}, {0, Qt::Key_F5, 0},  {2, Qt::Key_F5, 2}, {3, Qt::Key_F5, 3},  {4, Qt::Key_F5, -1},
        {7, Qt::Key_F5, 2}, {9, Qt::Key_F3, 9},  {9, Qt::Key_F6, 9}, {5, Qt::Key_F6, 5},  {4, Qt::Key_F6, 9},
        {3, Qt::Key_F1, 0}, {3, Qt::Key_F4, 9},  {5, Qt::Key_F3, 6}, {5, Qt::Key_F2, 4},  {-1, Qt::Key_F1, 0},
        {-1, Qt::Key_F4, 9}, {-1, Qt::Key_F3, 0}, {-1, Qt::Key_F6, 4}, {-1, Qt::Key_F2, -1}, {-1, Qt::Key_F5, -1},
    };
    for (const TCase& c : cases) {
        // The function key codes are consecutive in Qt, so the difference to F1 plus one is the
        // number on the key.
        SCOPED_TRACE(testing::Message() << "from " << c.Start << " key F" << (c.Key - Qt::Key_F1 + 1));
        // Setting the index is followed by the click handler, so that the view starts from the
        // same entry as the list and nothing is left from the previous case.
        Form->FileListBox1->SetItemIndex(c.Start);
        Form->FileListBox1Click();
        // A marker that shows whether the key wrote this text. Where the selection cannot move, as
        // with F2 at index 0, "0" is still expected, so the entry is loaded again; where nothing
        // is selected the marker must survive.
        Form->EditNUMBER = "before";
        Key(c.Key);
        EXPECT_EQ(Form->FileListBox1->ItemIndex(), c.Expected);
        if (c.Expected >= 0) {
            EXPECT_EQ(PictureWidth(), 1 + c.Expected);
            EXPECT_EQ(Form->EditNUMBER, std::to_string(c.Expected));
            EXPECT_EQ(Form->FileEdit, folder.File(Format("f%d.tga", c.Expected)));
        } else {
            EXPECT_FALSE(HasPicture());
            EXPECT_EQ(Form->Image1->PictureOriginal().Graphic(), nullptr);
            EXPECT_EQ(Form->EditNUMBER, "before");
            EXPECT_TRUE(Form->FileEdit.empty());
        }
    }
}

TEST_F(MainWindow, NavigationInAnEmptyListClearsTheView)
{
    TTempFolder empty;
    // A folder with a file in it, but none with a listed extension: the list stays empty although
    // the folder is not.
    empty.Text("notes.txt", "x");
    OpenFolder(empty.Path());
    for (Qt::Key key : {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5, Qt::Key_F6}) {
        Key(key);
        EXPECT_EQ(Form->FileListBox1->ItemIndex(), -1);
        EXPECT_FALSE(HasPicture());
    }
    EXPECT_EQ(Form->StatusText(), " ");
}

TEST_F(MainWindow, KeysBeforeAnyFolderLoadNothing)
{
    Key(Qt::Key_F1);
    Key(Qt::Key_F3);
    EXPECT_FALSE(HasPicture());
    EXPECT_EQ(Form->StatusText(), " ");
}

TEST_F(MainWindow, ShortcutsActWhateverHasTheFocus)
{
    TTempFolder folder;
    for (int i = 0; i < 4; ++i)
        folder.Tga(Format("f%d.tga", i), 1 + i, 1);
    OpenFolder(folder.Path());
    // Tree, file list and details view get the focus in turn, because such widgets have key
    // handling of their own that could swallow a shortcut.
    Form->ShellTreeView1->setFocus();
    Key(Qt::Key_F4);
    // Four files, so the last index is 3.
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 3);
    Form->FileListBox1->setFocus();
    Key(Qt::Key_F1);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 0);
    Form->ListView1->setFocus();
    Key(Qt::Key_F3);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 1);
    // Alt+F4 is the 8-second slideshow, not the window's close.
    Key(Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(Form->isVisible());
}

TEST_F(MainWindow, HeldKeyLoadsOnlyWhereTheSelectionStops)
{
    TTempFolder folder;
    for (int i = 0; i < 8; ++i)
        folder.Tga(Format("f%d.tga", i), 1 + i, 1);
    OpenFolder(folder.Path());
    Form->FileListBox1->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::simulateEvent(Form->FileListBox1, true, Qt::Key_F3, {}, QString(), true);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 3);
    EXPECT_EQ(PictureWidth(), 1) << "no decode while the key is held";
    // The load has been put off to the event loop. Three steps moved the index from 0 to 3 while
    // f0 stayed on view; now one load brings f3, which is 4 pixels wide.
    QCoreApplication::processEvents();
    EXPECT_EQ(PictureWidth(), 4);
    EXPECT_EQ(Form->EditNUMBER, "3");
    EXPECT_EQ(Form->FileEdit, folder.File("f3.tga"));
    // Arrow keys held in the list behave the same.
    for (int i = 0; i < 2; ++i)
        QTest::simulateEvent(Form->FileListBox1, true, Qt::Key_Down, {}, QString(), true);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 5);
    QCoreApplication::processEvents();
    // From 3 two steps down lead to 5, and f5 is 6 pixels wide.
    EXPECT_EQ(PictureWidth(), 6);
    // A single press still loads at once.
    Key(Qt::Key_F1);
    // Checked without processing events first: a load that was put off would still show 6 here.
    EXPECT_EQ(PictureWidth(), 1);
}

TEST_F(MainWindow, ViewCommandsBeforeAndAfterAFolderIsOpened)
{
    // Before a folder is opened, the commands for the other two pages have no effect and the
    // picture page stays in front.
    Key(Qt::Key_F8);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 0);
    Key(Qt::Key_F9);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 0);
    Key(Qt::Key_F7);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 0);

    TTempFolder folder;
    folder.Tga("a.tga", 3, 3);
    OpenFolder(folder.Path());
    Key(Qt::Key_F8);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 1);
    Key(Qt::Key_F9);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 2);
    // Navigation loads into the hidden image view and leaves the page alone.
    Key(Qt::Key_F1);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 2);
    EXPECT_TRUE(HasPicture());
    Key(Qt::Key_F7);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 0);
}

TEST_F(MainWindow, ToolbarContextMenuAndListDoubleClickReachTheirHandlers)
{
    TTempFolder folder;
    for (int i = 0; i < 5; ++i)
        folder.Tga(Format("f%d.tga", i), 1 + i, 1);
    OpenFolder(folder.Path());
    QTest::mouseClick(Form->ToolButton("Dernier"), Qt::LeftButton);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 4);
    QTest::mouseClick(Form->ToolButton("Precedent"), Qt::LeftButton);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 3);
    QTest::mouseClick(Form->ToolButton("Premier"), Qt::LeftButton);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 0);
    QTest::mouseClick(Form->ToolButton("Suivant"), Qt::LeftButton);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 1);
    EXPECT_EQ(PictureWidth(), 2);

    // The caption is matched by its beginning, since the action's text may go on with a tab and a
    // shortcut. Triggering runs the command without opening the menu.
    for (QAction* a : Form->PopupMenu1->actions())
        if (a->text().startsWith(" Dernier"))
            a->trigger();
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 4);

    // A double click on an entry loads it (its first click) and shows the image page.
    Key(Qt::Key_F9);
    ASSERT_EQ(Form->Notebook1->currentIndex(), 2);
    QListWidgetItem* item = Form->FileListBox1->item(2);
    QTest::mouseDClick(Form->FileListBox1->viewport(), Qt::LeftButton, {},
                       Form->FileListBox1->visualItemRect(item).center());
    EXPECT_EQ(Form->Notebook1->currentIndex(), 0);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 2);
    EXPECT_EQ(PictureWidth(), 3);

    // The list always keeps its entry: Ctrl with a click, or Ctrl+Space, never leave it without one.
    QTest::mouseClick(Form->FileListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      Form->FileListBox1->visualItemRect(item).center());
    // In Qt's single selection mode, Ctrl with a click on the selected item deselects it; the list
    // has to prevent that, or the index would become -1 with a picture still on view.
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 2);
    EXPECT_EQ(PictureWidth(), 3);
    Form->FileListBox1->setFocus();
    QTest::keyClick(Form->FileListBox1, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 2);
    EXPECT_EQ(PictureWidth(), 3);
    // Only the left button chooses an entry.
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        // Clicks entry 4 while entry 2 is selected, so a button that did choose would show in the
        // index.
        QTest::mouseClick(Form->FileListBox1->viewport(), button, {},
                          Form->FileListBox1->visualItemRect(Form->FileListBox1->item(4)).center());
        EXPECT_EQ(Form->FileListBox1->ItemIndex(), 2) << int(button);
    }
}

TEST_F(MainWindow, FolderTreeRootsAndRightClick)
{
    QTreeWidgetItem* computer = Form->ShellTreeView1->ComputerNode();
    // The computer node holds the root and the home folder; they fall together when the home
    // folder is the root itself, leaving a single child.
    ASSERT_EQ(computer->childCount(), QDir::homePath() == "/" ? 1 : 2);
    EXPECT_EQ(computer->child(0)->text(0), QString("/"));
    // Moves the selection away from the computer node, so that the right click below has something
    // to change.
    ASSERT_TRUE(Form->ShellTreeView1->SelectPath("/"));
    EXPECT_EQ(Form->ShellTreeView1->Path(), "/");
    const QPoint at = Form->ShellTreeView1->visualItemRect(computer).center();
    QTest::mouseClick(Form->ShellTreeView1->viewport(), Qt::RightButton, {}, at);
    // For the computer node the path is its caption rather than a directory, so code using Path()
    // has to tell the two apart.
    EXPECT_EQ(Form->ShellTreeView1->Path(), "Ordinateur");
    // The selected node stays selected under Ctrl with a click.
    QTest::mouseClick(Form->ShellTreeView1->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    EXPECT_EQ(Form->ShellTreeView1->Path(), "Ordinateur");
}

TEST_F(MainWindow, ComputerNodeSetsTheFolderNameOnly)
{
    TTempFolder folder;
    folder.Tga("a.tga", 3, 3);
    OpenFolder(folder.Path());
    Key(Qt::Key_F9);
    // Double-clicks the node whose path is a caption. The page goes back to the picture, but the
    // list, its folder and the picture stay, and F9 still finds a folder to show.
    OpenFolder("Ordinateur");
    EXPECT_EQ(Form->Notebook1->currentIndex(), 0);
    EXPECT_EQ(Form->FileListBox1->Directory(), folder.Path()) << "the list keeps its folder";
    EXPECT_TRUE(HasPicture());
    Key(Qt::Key_F9);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 2);
}

TEST_F(MainWindow, RefreshPicksUpNewFilesReopeningDoesNot)
{
    TTempFolder folder;
    folder.Tga("b.tga", 2, 2);
    OpenFolder(folder.Path());
    // Written after the list was read, with a name that sorts before b.tga. Opening the same
    // folder again leaves the count at 1; the refresh command gives 2 and loads the new first
    // entry, 5 pixels wide instead of 2.
    folder.Tga("a.tga", 5, 5);
    OpenFolder(folder.Path());
    EXPECT_EQ(Form->FileListBox1->Count(), 1);
    Form->MenuItem(QString::fromUtf8(" Rafraîchir la liste    "))->trigger();
    EXPECT_EQ(Form->FileListBox1->Count(), 2);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 0);
    EXPECT_EQ(PictureWidth(), 5);
}

TEST_F(MainWindow, FolderThatCannotBeEnteredIsReported)
{
    // Made before the tree reads the folder that holds it: the tree does not refresh by itself.
    TTempFolder doomed;
    TTempFolder folder;
    folder.Tga("a.tga", 3, 3);
    OpenFolder(folder.Path());
    const std::string gone = doomed.Path();
    // Selecting the node does not open it. The folder is removed between selection and double
    // click, so the failure occurs inside the handler.
    ASSERT_TRUE(Form->ShellTreeView1->SelectPath(gone));
    std::filesystem::remove_all(gone);
    // Started through Run, and the failure then shows as one error message under the application's
    // name.
    Form->Run(&TPrincipalForm::ShellTreeView1DblClick);
    ASSERT_EQ(Services.Messages.Calls.size(), 1u);
    EXPECT_EQ(Services.Messages.Calls[0].Caption, " PIXALTO 3.2");
    EXPECT_EQ(Services.Messages.Calls[0].Type, mtError);
    EXPECT_EQ(Services.Messages.Calls[0].Buttons, TMsgDlgButtons(mbOK));
    // The folder text already names the missing folder, while list and picture still belong to the
    // previous one: the failure comes after the first step and the rest is left undone.
    EXPECT_EQ(Form->EditREPERTOIRE, gone);
    EXPECT_EQ(Form->FileListBox1->Directory(), folder.Path());
    EXPECT_TRUE(HasPicture());
}

TEST_F(MainWindow, UnreadableFiles)
{
    TTempFolder folder;
    folder.Tga("a.tga", 5, 5);
    folder.Tga("b.tga", 6, 6);
    // ".psp" is among the listed extensions, so the file gets an entry, but its content cannot be
    // read as a picture. That makes the third entry.
    folder.Text("c.psp", "no reader for this one");
    OpenFolder(folder.Path());
    const std::string status = Form->StatusText();
    EXPECT_EQ(status, "3 image(s) | a.tga | 5 x 5 pixels");

    // A file gone from the disk: the general error report, the view keeps its picture.
    std::filesystem::remove(folder.File("b.tga"));
    // The list was not read again, so the removed b.tga still has its entry, and stepping to it
    // fails. The file name is cleared, but the 5-pixel picture and its status text remain.
    Key(Qt::Key_F3);
    ASSERT_EQ(Services.Messages.Calls.size(), 1u);
    EXPECT_EQ(Services.Messages.Calls[0].Caption, " PIXALTO 3.2");
    EXPECT_EQ(Services.Messages.Calls[0].Type, mtError);
    EXPECT_FALSE(Services.Messages.Calls[0].Text.empty());
    EXPECT_TRUE(Form->FileEdit.empty());
    EXPECT_EQ(PictureWidth(), 5);
    EXPECT_EQ(Form->StatusText(), status);

    // A name without a reader: the view is emptied without a word.
    Key(Qt::Key_F3);
    // Still one message, the one from the missing file. The index text and the status keep the
    // values of the last successful load, a.tga at index 0.
    EXPECT_EQ(Services.Messages.Calls.size(), 1u);
    EXPECT_FALSE(HasPicture());
    EXPECT_TRUE(Form->FileEdit.empty());
    EXPECT_EQ(Form->EditNUMBER, "0");
    EXPECT_EQ(Form->StatusText(), status);
}

TEST_F(MainWindow, OpenDialog)
{
    TTempFolder folder;
    folder.Tga("b.tga", 7, 3);
    folder.Tga("a.tga", 2, 2);
    OpenFolder(folder.Path());
    Key(Qt::Key_F9);

    // Cancelled: nothing changes, not even the page.
    Key(Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(Services.Dialogs.OpenCalls.size(), 1u);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 2);
    EXPECT_EQ(PictureWidth(), 2);

    // Refers to an element of the recorded calls. The next dialog adds another call and may move
    // them, so the uses of this reference have to stay above it.
    const TFileDialogOptions& o = Services.Dialogs.OpenCalls[0];
    EXPECT_EQ(o.Title, " Ouvrir une image ");
    EXPECT_EQ(o.InitialDir, "/");
    EXPECT_EQ(o.DefaultExt, "bmp");
    EXPECT_EQ(o.FilterIndex, 1);
    // Checked fatally because entry 12 is read below.
    ASSERT_EQ(o.Filter.size(), 13u);
    EXPECT_EQ(o.Filter[0], (TFileFilter{" Toutes les images (*.*)",
                                        "*.bmp;*.emf;*.gif;*.jpg;*.pcd;*.pcx;*.png;*.psd;*.psp;*.tga;*.tif;*.wmf"}));
    EXPECT_EQ(o.Filter[12], (TFileFilter{" Images Windows Metafiles (*.WMF)", "*.wmf"}));
    EXPECT_TRUE(o.HasPosition);
    // The dialog is placed relative to the window, 170 pixels right of and 230 below its top left
    // corner.
    EXPECT_EQ(o.Position.X, Form->pos().x() + 170);
    EXPECT_EQ(o.Position.Y, Form->pos().y() + 230);

    // The dialog runs inside the command, so its answer must be waiting before the key is sent.
    Services.Dialogs.FileAnswers.push_back({true, folder.File("b.tga"), 1});
    Key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(Form->Notebook1->currentIndex(), 0);
    // A picture opened by dialog is shown with its full path and without a count, unlike one
    // chosen in the list. It has no entry of its own there, so the index becomes -1, and the next
    // step, -1 + 1, gives entry 0.
    EXPECT_EQ(Form->StatusText(), folder.File("b.tga") + " | 7 x 3 pixels");
    EXPECT_EQ(Form->FileEdit, folder.File("b.tga"));
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), -1);
    EXPECT_EQ(Form->EditLargeur, "2") << "an open leaves the size texts alone";
    EXPECT_TRUE(Form->EStatusBar1->hasFocus());
    // Next after an open takes the first entry.
    Key(Qt::Key_F3);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 0);

    // An unreadable pick empties the view silently.
    folder.Text("c.psp", "x");
    // Same kind of file as an unreadable list entry, and the same result: an empty view and no
    // message.
    Services.Dialogs.FileAnswers.push_back({true, folder.File("c.psp"), 1});
    Key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_FALSE(HasPicture());
    EXPECT_TRUE(Services.Messages.Calls.empty());
}

TEST_F(MainWindow, ContextMenuOpensAtItsFixedPlace)
{
    // Near the bottom right corner of the 744 x 625 image, far from the expected place, so a menu
    // that followed the mouse would fail. The fixed place has x = 372, half of 744.
    const QPoint corner(740, 620);
    QContextMenuEvent event(QContextMenuEvent::Mouse, corner, Form->Image1->mapToGlobal(corner));
    QApplication::sendEvent(Form->Image1, &event);
    ASSERT_TRUE(Form->PopupMenu1->isVisible());
    const QPoint at = Form->Image1->mapToGlobal(QPoint(372, 102));
    EXPECT_EQ(at, Form->ContextPopupPoint());
    // Centred on that point, unless Qt had to move it to keep it on a small screen (fonts differ between
    // machines, and so does the menu's width).
    const QRect menu = Form->PopupMenu1->geometry();
    const QRect screen = Form->PopupMenu1->screen()->geometry();
    // The wanted edge is first held back from the right border, then from the left one, which wins
    // if the menu is wider than the screen. QRect::right() is the last pixel inside, hence the +
    // 1: a screen of 1920 starting at 0 gives 1919 + 1. A menu 200 wide centred on 600 starts at
    // 500.
    const int left = std::max(screen.left(), std::min(at.x() - menu.width() / 2, screen.right() + 1 - menu.width()));
    const int top = std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - menu.height()));
    // One pixel of slack for halving an odd width.
    EXPECT_LE(std::abs(menu.left() - left), 1);
    EXPECT_EQ(menu.top(), top);
    // An open popup takes the mouse and keyboard in Qt, so it is closed before the form goes.
    Form->PopupMenu1->hide();
}

TEST_F(MainWindow, WheelScrollsTheThumbnailsOnly)
{
    TTempFolder folder;
    // Enough entries to give the file list a scroll range; without one, the check that the wheel
    // leaves it alone would prove nothing.
    for (int i = 0; i < 60; ++i)
        folder.Tga(Format("f%02d.tga", i), 1, 1);
    OpenFolder(folder.Path());
    // The thumbnails page is laid out while it is shown, as the thumbnails command does.
    Key(Qt::Key_F8);
    // The content is made taller than the 644 pixels of the scroll box, which gives a range of
    // roughly 1350. The wheel is then tried with the picture page in front, so the thumbnails
    // scroll while hidden.
    Form->ScrollBox1->widget()->resize(760, 2000);
    QCoreApplication::processEvents();
    Key(Qt::Key_F7);
    QScrollBar* thumbs = Form->ScrollBox1->verticalScrollBar();
    QScrollBar* list = Form->FileListBox1->verticalScrollBar();
    ASSERT_GT(thumbs->maximum(), 300);
    ASSERT_GT(list->maximum(), 0);
    list->setValue(0);

    // The delta is in eighths of a degree, and 120 stands for one notch; negative scrolls down.
    // The pixel delta is left empty, as with an ordinary mouse. The event goes straight to the
    // target, so each widget can be tried in turn.
    auto wheel = [](QWidget* target, int delta) {
        const QPoint p(20, 20);
        QWheelEvent event(p, target->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    wheel(Form->Image1, -120);
    // One notch moves 92 pixels. The values that follow are 92, 184 and back to 92; two more
    // notches up would give -92 but stop at 0.
    EXPECT_EQ(thumbs->value(), 92);
    wheel(Form->FileListBox1->viewport(), -120);
    EXPECT_EQ(thumbs->value(), 184);
    EXPECT_EQ(list->value(), 0) << "the list never sees the wheel";
    wheel(Form->ShellTreeView1->viewport(), 120);
    EXPECT_EQ(thumbs->value(), 92);
    wheel(Form->Image1, 120);
    wheel(Form->Image1, 120);
    EXPECT_EQ(thumbs->value(), 0) << "the scroll box keeps to its range";
    // Turning the wheel over the picture must not zoom it.
    EXPECT_EQ(Form->Image1->ZoomX(), 100);
    // A sideways wheel moves nothing, nor do the empty marks that open and close a touchpad gesture.
    {
        QWheelEvent sideways(QPointF(20, 20), Form->Image1->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(120, 0),
                             Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Form->Image1, &sideways);
        EXPECT_EQ(thumbs->value(), 0);
        // Touchpads send such events with no movement at the start and end of a gesture; code that
        // looks just at the sign of the delta would take zero for a direction.
        for (Qt::ScrollPhase phase : {Qt::ScrollBegin, Qt::ScrollEnd}) {
            QWheelEvent mark(QPointF(20, 20), Form->Image1->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 0),
                             Qt::NoButton, Qt::NoModifier, phase, false);
            QApplication::sendEvent(Form->Image1, &mark);
            EXPECT_EQ(thumbs->value(), 0) << "phase " << int(phase);
        }
    }
    // Half notches add up to a whole one.
    wheel(Form->Image1, -60);
    EXPECT_EQ(thumbs->value(), 0);
    wheel(Form->Image1, -60);
    EXPECT_EQ(thumbs->value(), 92);
}

TEST_F(MainWindow, QuitAsksFirst)
{
    Services.Messages.Answers = {mrNo};
    Key(Qt::Key_X, Qt::AltModifier);
    ASSERT_EQ(Services.Messages.Calls.size(), 1u);
    // Like other references to recorded calls, to be used before the next message is added.
    const TScriptedMessageService::TCall& call = Services.Messages.Calls[0];
    EXPECT_EQ(call.Text, "Voulez-vous vraiment quitter le programme ?          ");
    EXPECT_EQ(call.Type, mtConfirmation);
    EXPECT_EQ(call.Buttons, TMsgDlgButtons(mbYes | mbNo));
    EXPECT_TRUE(Form->isVisible());

    Services.Messages.Answers = {mrYes};
    QTest::mouseClick(Form->ToolButton("Image8"), Qt::LeftButton);
    // The recorded calls add up over the test: one for the refused question, one for this.
    EXPECT_EQ(Services.Messages.Calls.size(), 2u);
    EXPECT_FALSE(Form->isVisible());
}

TEST_F(MainWindow, EveryKeyOfTheCommandTablesKeepsTheProgramUp)
{
    TTempFolder folder;
    for (int i = 0; i < 7; ++i)
        folder.Tga(Format("f%d.tga", i), 4 + i, 3);
    OpenFolder(folder.Path());
    int keys = 0;
    for (QAction* action : Form->MenuItems()) {
        if (action->shortcut().isEmpty())
            continue;
        // First key combination of the sequence, split so that Key can send it with its modifiers.
        const QKeyCombination k = action->shortcut()[0];
        Key(k.key(), k.keyboardModifiers());
        ++keys;
    }
    // A fixed total, so that a shortcut lost or added in the menus is noticed even if nothing else
    // goes wrong.
    EXPECT_EQ(keys, 43);
    EXPECT_TRUE(Form->isVisible());
    // Questions only, each answered No: nothing was deleted, no wallpaper set, the program still runs.
    std::vector<std::string> asked;
    for (const auto& call : Services.Messages.Calls)
        asked.push_back(call.Text);
    // In the order in which the menu items are walked. A new command that has a shortcut and asks
    // a question belongs in this list.
    EXPECT_EQ(asked, (std::vector<std::string>{"Voulez-vous vraiment supprimer l' image ?          ",
                                               "Voulez-vous installer cette image comme papier peint ?          ",
                                               "Voulez-vous vraiment quitter le programme ?          "}));
}

TEST_F(MainWindow, DetailsView)
{
    const QStringList headers = {"Nom", "Taille", "Type", "Date de Modification"};
    const int widths[] = {329, 90, 190, 130};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Form->ListView1->headerItem()->text(i), headers[i]);
        EXPECT_EQ(Form->ListView1->columnWidth(i), widths[i]);
    }
    EXPECT_FALSE(Form->ListView1->header()->sectionsClickable());

    TTempFolder folder;
    folder.Tga("a.tga", 10, 10);
    folder.Text("b.txt", "x");
    OpenFolder(folder.Path());
    ASSERT_EQ(Form->ListView1->Count(), 1);
    const std::vector<std::string> row = Form->ListView1->Row(0);
    const auto size = std::filesystem::file_size(folder.File("a.tga"));
    EXPECT_EQ(row[0], "a.tga");
    // The size is padded on the left to ten characters, which lines the figures up: 1234 becomes
    // six spaces and four digits. A size of more than ten digits would not be cut.
    EXPECT_EQ(row[1], Format("%10d", int(size)));
    EXPECT_FALSE(row[2].empty());
    EXPECT_NE(row[3].find("  "), std::string::npos);

    EXPECT_EQ(TFileListView::SizeText(1234).toStdString(), "      1234");
    // The values are chosen so that 45 can come from the minutes alone and 59 from the seconds
    // alone, whatever order or hour format the locale uses.
    const QString date = TFileListView::DateText(QDateTime(QDate(2011, 5, 6), QTime(13, 45, 59)));
    EXPECT_TRUE(date.contains("45")) << date.toStdString();
    EXPECT_FALSE(date.contains("59")) << "no seconds: " << date.toStdString();
}

} // namespace
