// The viewer on the desktop: its command line, the menu Aide, and what it installs.
#include "AppTestSupport.h"

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/FileListBox.h"
#include "app/Forms.h"
#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "app/ToolbarPanel.h"
#include "display/ImageColorizer.h"
#include "platform/graphics/Exceptions.h"
#include "platform/graphics/Picture.h"
#include "platform/services/ScriptedServices.h"
#include "support/ExternalPrograms.h"
#include "windows/CommandForm.h"
#include "windows/ConfigureForm.h"
#include "windows/HelpForm.h"
#include "windows/InternetForm.h"
#include "windows/ProposForm.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::HaveProgram;
using testsupport::ProgramOutput;
using testsupport::RunProgram;

namespace {

// ---- the arguments

TEST(CommandLine, Arguments)
{
    using A = TCommandLine::TAction;
    // Path is compared for Run only. The rows fix the less obvious rules: an option after a path
    // still wins, everything after "--" is a path even with a leading dash, a lone "-" is a path
    // too, and two paths are an error.
    struct TCase {
        std::vector<const char*> Args;
        A Action;
        const char* Path;
    } cases[] = {
        {{}, A::Run, ""},
        {{"photo.png"}, A::Run, "photo.png"},
        {{"/tmp/pictures"}, A::Run, "/tmp/pictures"},
        {{"--help"}, A::Help, ""},
        {{"-h"}, A::Help, ""},
        {{"photo.png", "--version"}, A::Version, ""},
        {{"--", "-strange name.png"}, A::Run, "-strange name.png"},
        {{"-"}, A::Run, "-"},
        {{"--bogus"}, A::Error, ""},
        {{"a.png", "b.png"}, A::Error, ""},
    };
    for (const TCase& c : cases) {
        // The program's name takes the first place, as in main. No null pointer closes the array,
        // so the parser has to go by the count it is given.
        std::vector<const char*> argv = {"pixalto"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        const TCommandLine command = ParseCommandLine(int(argv.size()), argv.data());
        EXPECT_EQ(command.Action, c.Action) << (c.Args.empty() ? "" : c.Args[0]);
        if (c.Action == A::Run)
            EXPECT_EQ(command.Path, c.Path);
        // A message must be there for an error and must be empty for every other action.
        EXPECT_EQ(command.Action == A::Error, !command.Message.empty());
    }
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputWithoutADisplay)
{
    // applicationDirPath needs an application object. The viewer is expected beside the test
    // program in the build folder.
    App();
    const std::string program = (QCoreApplication::applicationDirPath() + "/pixalto").toStdString();
    ASSERT_TRUE(fs::exists(program));
    // No display at all: the answers must not need one.
    int status = -1;
    // The xcb platform cannot start without a display, so a correct answer here shows that the
    // program replied before it brought up the windowing side.
    const std::string help = ProgramOutput({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb",
                                            program, "--help"},
                                           status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(help, CommandLineHelp());
    EXPECT_NE(help.find("Usage : pixalto [FICHIER | DOSSIER]"), std::string::npos);
    const std::string version = ProgramOutput({"env", "-u", "DISPLAY", "QT_QPA_PLATFORM=xcb", program, "--version"},
                                              status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(version, "pixalto 3.2\n");
    const std::string wrong = ProgramOutput({program, "-platform", "offscreen", "--bogus"}, status);
    // Status 2 tells a wrong command line from the 0 of an answered one.
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(wrong.empty()); // the complaint goes to the error output
}

// ---- opening a path

class OpenPath : public ::testing::Test {
protected:
    // The pictures are written as b, a, c so that a list in the order a, b, c is the program's own
    // doing. The text file must never turn up in the list.
    void SetUp() override
    {
        App();
        Form = std::make_unique<TPrincipalForm>();
        Form->show();
        Folder.Tga("b.tga", 5, 4, 1);
        Folder.Tga("a.tga", 3, 2, 2);
        Folder.Tga("c.tga", 7, 6, 3);
        Folder.Text("notes.txt", "not a picture");
    }
    // The three pictures are 3, 5 and 7 pixels wide (a, b, c), so the width alone tells which one
    // is shown.
    int Width() const { return Form->Image1->Picture().Width(); }

    // Members are destroyed in reverse order: the window goes first, while its folder and the
    // scripted services still exist.
    TServiceScope Services;
    TTempFolder Folder;
    std::unique_ptr<TPrincipalForm> Form;
};

TEST_F(OpenPath, AFolderIsListedWithItsFirstPictureShown)
{
    // The slash at the end must be dropped: the paths expected below have none.
    Form->OpenPath(Folder.Path() + "/");
    EXPECT_EQ(Form->EditREPERTOIRE, Folder.Path());
    EXPECT_EQ(Form->ShellTreeView1->Path(), Folder.Path());
    // Four files are in the folder; notes.txt is the one left out.
    EXPECT_EQ(Form->FileListBox1->Count(), 3);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 0);
    EXPECT_EQ(Form->FileEdit, Folder.File("a.tga"));
    EXPECT_EQ(Width(), 3);
    EXPECT_NE(Form->StatusText().find("a.tga"), std::string::npos);
}

TEST_F(OpenPath, AFileIsSelectedInItsFolderAndShown)
{
    // Given relative to the working folder, as a shell passes it.
    const QString before = QDir::currentPath();
    // The working folder belongs to the whole process, so it is changed for this one call and put
    // back at once.
    QDir::setCurrent(QString::fromStdString(Folder.Path()));
    Form->OpenPath("c.tga");
    QDir::setCurrent(before);
    EXPECT_EQ(Form->EditREPERTOIRE, Folder.Path());
    EXPECT_EQ(Form->ShellTreeView1->Path(), Folder.Path());
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 2);
    // EditNUMBER carries the list index as text, counted from 0.
    EXPECT_EQ(Form->EditNUMBER, "2");
    EXPECT_EQ(Form->FileEdit, Folder.File("c.tga"));
    EXPECT_EQ(Width(), 7);
    // The next picture follows in the list.
    Form->Run(&TPrincipalForm::PrecedentClick);
    // From entry 2 the command goes back to entry 1, b.tga, which is 5 pixels wide.
    EXPECT_EQ(Width(), 5);
    // A file:// address names the same file.
    Form->OpenPath("file://" + Folder.File("a.tga"));
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 0);
    EXPECT_EQ(Form->FileEdit, Folder.File("a.tga"));
}

TEST_F(OpenPath, PicturesTheListLeavesOutAreShownByName)
{
    // A hidden folder, and an extension the list does not offer.
    const std::string hidden = Folder.File(".hidden");
    fs::create_directory(hidden);
    // A binary grey map of 4 x 3 pixels with one byte each, hence the 12 bytes after the header.
    std::ofstream(hidden + "/grey.pgm", std::ios::binary) << "P5\n4 3\n255\n" << std::string(12, '\x80');
    Form->OpenPath(hidden + "/grey.pgm");
    EXPECT_EQ(Form->EditREPERTOIRE, hidden);
    EXPECT_EQ(Form->ShellTreeView1->Path(), hidden);
    // The folder is open but no entry stands for the picture, so nothing is selected while
    // FileEdit still names the file.
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), -1);
    EXPECT_EQ(Form->FileEdit, hidden + "/grey.pgm");
    EXPECT_EQ(Width(), 4);
}

TEST_F(OpenPath, AMissingOrUnreadablePathIsReportedAndTheWindowStaysEmpty)
{
    const std::string locked = Folder.File("locked");
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::none);
    const bool root = geteuid() == 0; // root reads any folder
    // The paths are a missing file in a folder that exists, a missing folder, an empty string and
    // a folder that may not be read. Root gets another missing path in place of the last.
    for (const std::string& path : {Folder.File("missing.png"), std::string("/nonexistent/folder"), std::string(),
                                    root ? std::string("/nonexistent/x") : locked}) {
        SCOPED_TRACE(path);
        // The calls of the round before are dropped, so that exactly one report per path can be
        // demanded.
        Services.Messages.Calls.clear();
        RunCommand([&] { Form->OpenPath(path); });
        // This has to stop the test on failure, as the next lines index the first call.
        ASSERT_EQ(Services.Messages.Calls.size(), 1u);
        EXPECT_EQ(Services.Messages.Calls[0].Type, mtError);
        EXPECT_EQ(Services.Messages.Calls[0].Caption, kApplicationTitle);
        EXPECT_TRUE(Form->EditREPERTOIRE.empty());
        EXPECT_EQ(Form->FileListBox1->Count(), 0);
        EXPECT_EQ(Form->Image1->Picture().Graphic(), nullptr);
    }
    // Without its permissions the folder could not be opened for removal, and TTempFolder ignores
    // such errors, so it would stay on the disk.
    fs::permissions(locked, fs::perms::owner_all);
    // A file that is not a picture: its folder is listed, the view stays empty, nothing is reported.
    Services.Messages.Calls.clear();
    RunCommand([&] { Form->OpenPath(Folder.File("notes.txt")); });
    EXPECT_TRUE(Services.Messages.Calls.empty());
    EXPECT_EQ(Form->EditREPERTOIRE, Folder.Path());
    EXPECT_EQ(Form->Image1->Picture().Graphic(), nullptr);
}

// ---- the menu Aide

TEST(MenuAide, EachItemOpensItsWindowCentredOnTheMainWindow)
{
    App();
    TServiceScope services;
    // Fills the global form pointers. The table below copies them, so it can only be built after
    // this call.
    CreateForms();
    PrincipalForm->move(20, 20);
    PrincipalForm->show();
    struct TCase {
        const char* Caption;
        TAuxiliaryForm* Window;
    } cases[] = {{" Commandes", CommandForm}, {" Windows  ", ConfigureForm}, {" Internet", InternetForm},
                 {" A propos              ", ProposForm}};
    ConfigureForm->SpeedMilliseconds = 20;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Caption);
        bool shown = false;
        // The menu command does not return until its window is closed, so the checks are queued
        // beforehand and run inside the window's own event loop. The captured locals stay alive
        // because trigger is still running then.
        QTimer::singleShot(0, c.Window, [&] {
            shown = c.Window->isVisible() && c.Window->isModal();
            const QPoint offset = c.Window->frameGeometry().center() - PrincipalForm->frameGeometry().center();
            // The distance is the horizontal plus the vertical offset, so 2 and 2 still pass;
            // centres of odd and even sizes differ by rounding.
            EXPECT_LE(offset.manhattanLength(), 4);
            // A right click anywhere closes it.
            QTest::mouseClick(c.Window->windowHandle(), Qt::RightButton, {}, QPoint(200, 200));
        });
        QAction* item = PrincipalForm->MenuItem(QString::fromUtf8(c.Caption));
        ASSERT_NE(item, nullptr);
        item->trigger();
        // Stays false if the command came back without its window having run an event loop.
        EXPECT_TRUE(shown);
        EXPECT_FALSE(c.Window->isVisible());
    }

    // " Index" and the toolbar's help button open the help at its index, whatever folder is open.
    TTempFolder folder;
    const QString before = QDir::currentPath();
    // An empty working folder makes sure that the help pages are not found by a path relative to
    // it.
    QDir::setCurrent(QString::fromStdString(folder.Path()));
    PrincipalForm->MenuItem(QStringLiteral(" Index"))->trigger();
    QDir::setCurrent(before);
    auto* help = PrincipalForm->findChild<THelpForm*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->Browser->source().fileName(), QString("index.html"));
    // Leaves the browser on another page before closing, so the next opening has to bring it back
    // to the index.
    help->Browser->setSource(QUrl(QStringLiteral("fichier.html")));
    help->close();
    QTest::mouseClick(PrincipalForm->ToolButton(QStringLiteral("Image18")), Qt::LeftButton);
    // The toolbar button must show the same help window again and not make a second one.
    EXPECT_EQ(PrincipalForm->findChildren<THelpForm*>().size(), 1);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->Browser->source().fileName(), QString("index.html"));
    // F1 is " Premier", never the help.
    help->close();
    QTest::keyClick(PrincipalForm, Qt::Key_F1);
    EXPECT_FALSE(help->isVisible());
    EXPECT_TRUE(services.Messages.Calls.empty());
    // No local object owns the forms made by CreateForms, so they are destroyed by hand.
    DestroyForms();
}

TEST(MenuAide, EachMenuHasAHelpPageWithEveryCommandAndItsShortcut)
{
    App();
    TPrincipalForm form;
    const QString folder = QString::fromStdString(THelpForm::HelpFolder());
    ASSERT_FALSE(folder.isEmpty());
    // The keys are the menu titles exactly as the menu bar gives them. A menu without an entry
    // here fails the test, so a new menu needs a page and a line.
    const std::map<QString, QString> pages = {{"Fichier", "fichier.html"},     {"Edition", "edition.html"},
                                              {"Affichage", "affichage.html"}, {"Echelle", "echelle.html"},
                                              {"Diaporama", "diaporama.html"}, {"Aide", "aide.html"}};
    int menus = 0;
    for (QAction* menuAction : form.menuBar()->actions()) {
        QMenu* menu = menuAction->menu();
        ASSERT_NE(menu, nullptr);
        const auto page = pages.find(menuAction->text());
        ASSERT_NE(page, pages.end()) << menuAction->text().toStdString();
        ++menus;
        QTextBrowser browser;
        browser.setSource(QUrl::fromLocalFile(folder + '/' + page->second));
        const QString text = browser.toPlainText();
        for (QAction* item : menu->actions()) {
            if (item->isSeparator())
                continue;
            // Captions may carry blanks around the text, which the pages do not have to repeat.
            const QString caption = item->text().trimmed();
            EXPECT_TRUE(text.contains(caption)) << page->second.toStdString() << ": " << caption.toStdString();
            // The keys as the keyboard commands window writes them.
            QString key = item->shortcut().toString(QKeySequence::PortableText);
            // The portable text always uses the English names, whatever the system's language,
            // while the pages are French: Shift+F2 is looked up as Maj+F2.
            key.replace(QStringLiteral("Shift+"), QStringLiteral("Maj+"));
            if (!key.isEmpty())
                EXPECT_TRUE(text.contains(caption + '\t' + key) || text.contains(key))
                    << page->second.toStdString() << ": " << key.toStdString();
        }
    }
    // As many menus as there are pages in the table, so none of the pages is left over.
    EXPECT_EQ(menus, 6);
}

// ---- installing

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Types by extension from globs2 files: "weight:type:*.ext".
std::map<std::string, std::set<std::string>> GlobTypes(const std::vector<std::string>& files)
{
    std::map<std::string, std::set<std::string>> types;
    for (const std::string& file : files) {
        std::istringstream lines(ReadFile(file));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            // In "50:image/png:*.png" the colons are at 2 and 12, so the type is the 9 characters
            // from 3 on and the glob is the rest.
            const auto a = line.find(':');
            const auto b = line.find(':', a + 1);
            if (a == std::string::npos || b == std::string::npos)
                continue;
            const std::string type = line.substr(a + 1, b - a - 1);
            std::string glob = line.substr(b + 1);
            // A further field with flags may follow the glob; it is cut off. Without one, find
            // returns npos and the whole glob stays.
            glob = glob.substr(0, glob.find(':'));
            // Takes plain endings only: "*.tar.gz" gives "tar.gz", while "README*" and "*.[ch]"
            // are passed over. Lower case joins patterns that differ in case only, and the set
            // keeps every type that claims the same ending.
            if (glob.rfind("*.", 0) == 0 && glob.find_first_of("*?[", 2) == std::string::npos)
                types[TPicture::LowerCase(glob.substr(2))].insert(type);
        }
    }
    return types;
}

TEST(Install, PutsTheProgramsHelpIconDesktopFileAndMimePackageInThePrefix)
{
    App();
    TTempFolder prefix;
    // Installs from the finished build tree into a scratch prefix, so the system's own folders are
    // not touched.
    ASSERT_TRUE(RunProgram({PIXALTO_CMAKE, "--install", PIXALTO_BUILD_DIR, "--prefix", prefix.Path()}));
    const std::string share = prefix.Path() + "/share";
    for (const std::string& file :
         {std::string("/bin/pixalto"), std::string("/bin/pixalto-tool"), std::string("/bin/pixalto-tool-gui"),
          std::string("/share/pixalto/help/index.html"),
          std::string("/share/pixalto/help/formats.html"), std::string("/share/icons/hicolor/scalable/apps/pixalto.svg"),
          std::string("/share/applications/pixalto.desktop"), std::string("/share/mime/packages/pixalto.xml")})
        EXPECT_TRUE(fs::exists(prefix.Path() + file)) << file;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string png = share + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                "/apps/pixalto.png";
        // An image that cannot be loaded has the size 0 x 0, so a missing or damaged icon fails
        // the size check.
        const QImage icon(QString::fromStdString(png));
        EXPECT_EQ(icon.size(), QSize(size, size)) << png;
        EXPECT_TRUE(icon.hasAlphaChannel()) << png;
    }
    // The installed program finds the installed pages.
    int status = -1;
    EXPECT_EQ(ProgramOutput({prefix.Path() + "/bin/pixalto", "--version"}, status), "pixalto 3.2\n");

    // Placed after the checks that need no outside program, so those run on every system.
    if (!HaveProgram("desktop-file-validate") || !HaveProgram("update-mime-database"))
        GTEST_SKIP() << "desktop-file-utils or shared-mime-info missing";
    const std::string desktop = share + "/applications/pixalto.desktop";
    const std::string complaints = ProgramOutput({"desktop-file-validate", desktop}, status);
    EXPECT_EQ(status, 0) << complaints;
    // The validator can print a warning or hint and still end with status 0, so its output has to
    // be empty as well.
    EXPECT_TRUE(complaints.empty()) << complaints;
    // Compiles the installed package in place: it writes globs2 and one XML file per type, which
    // the next two lines look for.
    ASSERT_TRUE(RunProgram({"update-mime-database", share + "/mime"}));
    EXPECT_TRUE(fs::exists(share + "/mime/globs2"));
    EXPECT_TRUE(fs::exists(share + "/mime/image/x-pixalto-wavefront-rla.xml"));
}

TEST(Install, TheDesktopFileOffersEveryTypeTheRegistryReads)
{
    App();
    if (!HaveProgram("update-mime-database") || !fs::exists("/usr/share/mime/globs2"))
        GTEST_SKIP() << "the shared MIME database is missing";
    // Our package, compiled on its own beside the shared database.
    TTempFolder mime;
    // The tool writes its results beside the packages folder, so it works on a copy and leaves the
    // source tree alone.
    fs::create_directories(mime.Path() + "/packages");
    fs::copy_file(std::string(PIXALTO_SOURCE_DIR) + "/share/mime/packages/pixalto.xml", mime.Path() + "/packages/pixalto.xml");
    ASSERT_TRUE(RunProgram({"update-mime-database", mime.Path()}));
    // Both databases are merged: an ending may be known to the system, to the program's package or
    // to both.
    const auto types = GlobTypes({"/usr/share/mime/globs2", mime.Path() + "/globs2"});

    const std::string desktop = ReadFile(std::string(PIXALTO_SOURCE_DIR) + "/share/applications/pixalto.desktop");
    // The line break in the search text ties the key to the start of a line.
    const auto at = desktop.find("\nMimeType=");
    ASSERT_NE(at, std::string::npos);
    std::set<std::string> offered;
    // The value begins 10 characters after the match, one for the line break and 9 for
    // "MimeType=", and runs to the next line break, which is searched from at + 1 to pass over the
    // first.
    std::istringstream list(desktop.substr(at + 10, desktop.find('\n', at + 1) - at - 10));
    std::string type;
    while (std::getline(list, type, ';'))
        if (!type.empty())
            offered.insert(type);

    // A set, so an ending registered more than once is checked once.
    std::set<std::string> extensions = {"wmf", "emf"}; // the metafiles, whatever the registry holds today
    for (const TFileFormat& format : TPicture::FileFormats())
        extensions.insert(TPicture::LowerCase(format.Extension));
    std::set<std::string> needed;
    for (const std::string& extension : extensions) {
        SCOPED_TRACE(extension);
        const auto found = types.find(extension);
        ASSERT_NE(found, types.end()) << "no MIME type names *." << extension;
        bool image = false;
        // An ending can belong to several types. Each image type among them must be offered; the
        // others, say a text type with the same ending, are not asked for.
        for (const std::string& t : found->second)
            if (t.rfind("image/", 0) == 0) {
                image = true;
                needed.insert(t);
                EXPECT_TRUE(offered.count(t)) << t << " (*." << extension << ") missing from MimeType=";
            }
        EXPECT_TRUE(image) << "*." << extension << " has no image type";
    }
    // Nothing offered that the program cannot read.
    for (const std::string& t : offered)
        EXPECT_TRUE(needed.count(t)) << t << " is offered but no registered extension has it";
}

} // namespace
