/*
 * Checks four small windows of the program against fixed texts and pixel positions, and opens them
 * modally to try what a user does in them. The modal call blocks, so WhileShown queues the actions
 * first and has them run inside the window's own event loop. Tests that need a window to centre on
 * use the Owner fixture. Opened links are caught by a handler instead of reaching the desktop, and
 * many of the system figures are compared with values asked directly from Linux.
 */
#include "windows/CommandForm.h"
#include "windows/ConfigureForm.h"
#include "windows/InternetForm.h"
#include "windows/ProjectLinks.h"
#include "windows/ProposForm.h"
#include "windows/WindowControls.h"

#include "platform/services/SystemInfo.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// Created on the first call and kept until the process ends, so tests can call it in whatever
// order they run and get the same object. The arguments are static because QApplication holds on
// to them.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "windows_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Looks only among the direct children. A missing label is reported here, but the null pointer is
// still returned, so the caller needs its own ASSERT before using it.
QLabel* Label(QWidget* form, const QString& name)
{
    auto* label = form->findChild<QLabel*>(name, Qt::FindDirectChildrenOnly);
    EXPECT_NE(label, nullptr) << name.toStdString();
    return label;
}

// The label of form showing text; nullptr when none does.
QLabel* LabelWithText(QWidget* form, const QString& text)
{
    // The text must match to the last space: a key with a space at its end is not found without
    // it.
    for (QLabel* label : form->findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

// Shows form modally, centred on owner, and runs inside while it is shown; returns whether the window
// closed by itself after inside (false: the test had to close it).
bool WhileShown(TAuxiliaryForm* form, QWidget* owner, const std::function<void()>& inside)
{
    bool closedByItself = false;
    // The timer is set before the modal call and fires once that call runs its event loop; set
    // afterwards, it would come too late to act on the window. The locals captured by reference
    // live until the modal call has returned.
    QTimer::singleShot(0, form, [&] {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
        inside();
        // Lets a close that was only queued take effect before the window is looked at.
        QApplication::processEvents();
        // Recorded before reject(), which would make every window look as if it had closed by
        // itself. Without reject() a window that stays open would keep the modal call, and the
        // test, waiting forever.
        closedByItself = !form->isVisible();
        if (form->isVisible())
            form->reject();
    });
    form->ShowModalCentred(owner);
    return closedByItself;
}

class Owner : public ::testing::Test {
protected:
    // The application must exist before the first widget is made. Main is the window the others
    // are centred on and is made anew for each test.
    void SetUp() override
    {
        App();
        Main = std::make_unique<QWidget>();
        Main->setGeometry(40, 30, 1008, 730);
        Main->show();
    }
    std::unique_ptr<QWidget> Main;
};

// ---- closing rules and placement of the four windows

TEST_F(Owner, EveryWindowOpensCentredAndClosesOnARightClickAnywhere)
{
    TCommandForm command;
    TConfigureForm configure;
    configure.SpeedMilliseconds = 20;
    TInternetForm internet;
    TProposForm propos;
    for (TAuxiliaryForm* form : std::initializer_list<TAuxiliaryForm*>{&command, &configure, &internet, &propos}) {
        SCOPED_TRACE(form->objectName().toStdString());
        // Right clicks on the window itself, on a text, on a picture and on a link.
        QList<QWidget*> targets = {form};
        // A window without one of these kinds of child simply gets fewer targets, so the same loop
        // serves all four.
        if (QLabel* label = form->findChild<QLabel*>())
            targets.append(label);
        if (TPictureBox* picture = form->findChild<TPictureBox*>())
            targets.append(picture);
        if (TLinkLabel* link = form->findChild<TLinkLabel*>())
            targets.append(link);
        for (QWidget* target : targets) {
            QPoint centre;
            const bool closed = WhileShown(form, Main.get(), [&] {
                // Taken while the window is shown, since its place is settled only then. The
                // comparison after it allows 4 pixels in all, the x and y distances added
                // together.
                centre = form->frameGeometry().center();
                // Through the window, as the desktop delivers it, so that Qt makes the context menu event.
                QTest::mouseClick(form->windowHandle(), Qt::RightButton, {}, target->mapTo(form, QPoint(3, 3)));
            });
            EXPECT_TRUE(closed) << target->objectName().toStdString();
            EXPECT_LE((centre - Main->frameGeometry().center()).manhattanLength(), 4);
        }
        // The title bar's button.
        EXPECT_TRUE(WhileShown(form, Main.get(), [&] { form->close(); }));
        // A left click on the window closes nothing.
        EXPECT_FALSE(WhileShown(form, Main.get(), [&] { QTest::mouseClick(form, Qt::LeftButton, {}, QPoint(300, 390 - 200)); }));
    }
    // The small icon closes the keyboard commands, web links and system windows.
    for (TAuxiliaryForm* form : std::initializer_list<TAuxiliaryForm*>{&command, &configure, &internet}) {
        auto* icon = form->findChild<TPictureBox*>(QStringLiteral("Image1"));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->size(), QSize(32, 32));
        EXPECT_TRUE(WhileShown(form, Main.get(), [&] { QTest::mouseClick(icon, Qt::LeftButton, {}, QPoint(16, 16)); }));
    }
    // The About window has none: a left click on its pictures leaves it open.
    auto* banner = propos.findChild<TPictureBox*>(QStringLiteral("Image1"));
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(WhileShown(&propos, Main.get(), [&] { QTest::mouseClick(banner, Qt::LeftButton, {}, QPoint(130, 50)); }));
}

TEST(WindowControls, TheProgramIconDrawsAtEverySize)
{
    App();
    const QIcon icon = ProgramIcon();
    for (int size : {16, 32, 256}) {
        // A QIcon may return a smaller picture than asked for, so the size check at 256 fails for
        // an icon that holds only small pictures.
        const QImage image = icon.pixmap(size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // Opaque in the middle, clear in the corner.
        EXPECT_EQ(image.pixelColor(size / 2, size / 2).alpha(), 255) << size;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << size;
    }
}

// ---- keyboard commands

TEST(CommandForm, TextsAndPlaces)
{
    App();
    TCommandForm form;
    EXPECT_EQ(form.windowTitle(), QString(" Commandes"));
    EXPECT_EQ(form.size(), QSize(572, 426));
    auto* picture = form.findChild<TPictureBox*>(QStringLiteral("Image2"));
    ASSERT_NE(picture, nullptr);
    // Centred in the window: (572 - 256) / 2 = 158 and (426 - 256) / 2 = 85.
    EXPECT_EQ(picture->geometry(), QRect(158, 85, 256, 256));
    EXPECT_EQ(form.findChild<TPictureBox*>(QStringLiteral("Image1"))->geometry(), QRect(12, 12, 32, 32));

    // The order matters twice: the labels are found in the order they were added to the window,
    // and the Heading numbers of the lines further down index this table.
    struct THeading {
        const char* Text;
        QPoint At;
    } headings[] = {{" Fichier", {64, 12}}, {" Edition", {64, 164}}, {" Affichage", {64, 252}},
                    {" Echelle", {320, 12}}, {" Diaporama", {320, 204}}};
    const QList<TGradientLabel*> found = form.findChildren<TGradientLabel*>();
    ASSERT_EQ(found.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(found[i]->Text(), QString::fromUtf8(headings[i].Text));
        EXPECT_EQ(found[i]->geometry(), QRect(headings[i].At, QSize(169, 17)));
    }
    // The heading's gradient: gold at its left, the button face from three quarters on.
    found[0]->resize(169, 17);
    const QImage heading = found[0]->grab().toImage();
    const QColor left = heading.pixelColor(0, 1);
    // The three differences are added up, so the colour may be off by 3 steps in all, not per
    // channel.
    EXPECT_LE(std::abs(left.red() - 207) + std::abs(left.green() - 173) + std::abs(left.blue() - 35), 3);
    // Three quarters of the width of 169 are about 127, so column 160 lies well inside the plain
    // part.
    EXPECT_EQ(heading.pixelColor(160, 1), form.palette().color(QPalette::Button));

    // A sample of the 43 lines. Heading is an index into headings and Row counts from 0 under it.
    // The spaces at the end of some keys and descriptions belong to the texts.
    struct TLine {
        int Heading;
        int Row;
        const char* Key;
        const char* Description;
    } lines[] = {
        {0, 0, "Ctrl+O ", "Ouvrir une image"},
        {0, 2, "Ctrl+R", "Enregistrer l' image sous un autre nom"},
        {0, 5, "Ctrl+D ", "Sauvegarder l' image vers un dossier "},
        {0, 8, "Alt+X", "Quitter le programme"},
        {1, 2, "Ctrl+V", "Coller l' image à partir du presse papier"},
        {1, 3, "Ctrl+Z ", "Revenir au dernier fichier ouvert"},
        {2, 4, "F5", "Faire avancer de 5 images"},
        {2, 5, "F6", "Faire reculer de 5 images"},
        {2, 8, "F9", "Voir les fichiers"},
        {3, 0, "Maj+F1", "Zoom de 10 % sur l' image"},
        {3, 8, "Maj+F9 ", "Zoom de 400 % sur l' image"},
        {3, 11, "Maj+F12", "Zoom de 900 % sur l' image"},
        {4, 0, "Alt+F1", "Diaporama avec intervalle de 2 s"},
        {4, 8, "Alt+F9 ", "Diaporama avec intervalle de 90 s "},
    };
    for (const TLine& line : lines) {
        SCOPED_TRACE(line.Key);
        const QPoint head = headings[line.Heading].At;
        // Row 0 under Fichier stands at 12 + 26 = 38, and each further row is one kLineHeight
        // lower.
        const int y = head.y() + 26 + TCommandForm::kLineHeight * line.Row;
        QLabel* key = LabelWithText(&form, QString::fromUtf8(line.Key));
        QLabel* description = LabelWithText(&form, QString::fromUtf8(line.Description));
        ASSERT_NE(key, nullptr);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(key->pos(), QPoint(head.x(), y));
        // Descriptions start 48 pixels after the keys in the left column (64 to 112) and 56 after
        // them in the right one (320 to 376).
        EXPECT_EQ(description->pos(), QPoint(head.x() == 64 ? 112 : 376, y));
        EXPECT_EQ(description->font().family(), QString("MS Sans Serif"));
        EXPECT_EQ(description->font().pointSize(), 8);
    }
    // 9 + 4 + 9 + 12 + 9 lines, each a key and a description, and no two overlapping in a column.
    const QList<QLabel*> labels = form.findChildren<QLabel*>();
    // The count also relies on the headings and the pictures not being QLabels, since findChildren
    // would list them too.
    EXPECT_EQ(labels.size(), 2 * 43);
    for (QLabel* a : labels)
        for (QLabel* b : labels)
            if (a != b && a->x() == b->x())
                EXPECT_FALSE(a->geometry().intersects(b->geometry())) << a->text().toStdString();
}

// ---- web links and About

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    // Has to be a slot taking a QUrl: QDesktopServices calls it by its name, through the
    // meta-object that the moc file included at the end supplies.
    void Open(const QUrl& url) { Opened.append(url); }
};

TEST_F(Owner, LinksShowTheirAddressesAndOpenThemThroughTheDesktop)
{
    UrlCatcher catcher;
    // From here on these schemes go to the catcher instead of a browser or mail program. The
    // setting holds for the whole process, so the end of the test takes it back.
    for (const char* scheme : {"http", "https", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "Open");

    TInternetForm internet;
    EXPECT_EQ(internet.windowTitle(), QString(" Internet"));
    EXPECT_EQ(internet.size(), QSize(572, 396));
    EXPECT_EQ(internet.findChild<TPictureBox*>(QStringLiteral("Image1"))->geometry(), QRect(16, 16, 32, 32));
    EXPECT_EQ(internet.findChild<TPictureBox*>(QStringLiteral("Image2"))->geometry(), QRect(158, 70, 256, 256));
    EXPECT_EQ(internet.Panel1->geometry(), QRect(424, 8, 145, 378));
    const QList<TPictureBox*> pictures = internet.Panel1->findChildren<TPictureBox*>();
    ASSERT_EQ(pictures.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // The pictures stand 94 pixels apart, at 2, 96, 190 and 284; the last one ends at 374,
        // still within the panel's height of 378.
        EXPECT_EQ(pictures[i]->geometry(), QRect(2, 2 + 94 * i, 120, 90));
        TLinkLabel* link = internet.Links[i];
        EXPECT_EQ(link->text(), QString::fromUtf8(kProjectLinks[i]));
        EXPECT_EQ(link->pos(), QPoint(64, 24 + 24 * i));
        EXPECT_EQ(link->height(), 18);
        EXPECT_EQ(link->font().pointSize(), 8);
        EXPECT_FALSE(link->font().underline());
    }
    WhileShown(&internet, Main.get(), [&] {
        TLinkLabel* link = internet.Links[2];
        const QRect before = link->geometry();
        // The events are sent by hand, so the test does not depend on where the real mouse pointer
        // is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), link->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(link, &enter);
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->font().pointSize(), 10);
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
        // The text grows from 8 to 10 points, but the label must keep its place and size.
        EXPECT_EQ(link->geometry(), before);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        EXPECT_FALSE(link->font().underline());
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::black));
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 9));
    });
    // Exactly one: entering and leaving the link must open nothing, only the click does.
    ASSERT_EQ(catcher.Opened.size(), 1);
    EXPECT_EQ(catcher.Opened[0], QUrl(QString::fromUtf8(kProjectLinks[2])));

    TProposForm propos;
    EXPECT_EQ(propos.windowTitle(), QString(" A propos"));
    EXPECT_EQ(propos.size(), QSize(401, 235));
    QLabel* by = LabelWithText(&propos, QString::fromUtf8("Logiciel développé par le"));
    ASSERT_NE(by, nullptr);
    EXPECT_EQ(by->font().family(), QString("Arial"));
    EXPECT_EQ(by->font().pointSize(), 12);
    EXPECT_TRUE(by->font().bold());
    QLabel* author = LabelWithText(&propos, QString::fromUtf8("Les développeurs de Pixalto"));
    ASSERT_NE(author, nullptr);
    EXPECT_EQ(author->font().pointSize(), 16);
    EXPECT_LT(by->y(), author->y());
    EXPECT_EQ(propos.FadingText1->geometry(), QRect(26, 136, 349, 25));
    EXPECT_EQ(propos.FadingText1->Lines().size(), 9);
    EXPECT_EQ(propos.FadingText1->MillisecondsPerLine(), 1250);
    EXPECT_EQ(propos.findChild<TPictureBox*>(QStringLiteral("Image1"))->size(), QSize(261, 101));
    EXPECT_EQ(propos.findChild<TPictureBox*>(QStringLiteral("Image2"))->size(), QSize(160, 160));
    for (const char* caption : {"Site Web :", "E mail :"}) {
        QLabel* label = LabelWithText(&propos, QString::fromUtf8(caption));
        ASSERT_NE(label, nullptr) << caption;
        EXPECT_TRUE(label->font().bold());
        EXPECT_EQ(label->font().pointSize(), 12);
    }
    EXPECT_EQ(propos.WebLink->text(), QString::fromUtf8(kProjectPage));
    EXPECT_EQ(propos.MailLink->Url(), QUrl(QStringLiteral("mailto:") + QString::fromUtf8(kProjectContact)));
    WhileShown(&propos, Main.get(), [&] {
        EXPECT_EQ(propos.FadingText1->CurrentLine(), 0);
        // A line lasts 1250 ms, so after 1350 ms the second one is showing, with 100 ms to spare
        // and well before the third is due at 2500 ms.
        QTest::qWait(1350);
        EXPECT_EQ(propos.FadingText1->CurrentLine(), 1);
        QTest::mouseClick(propos.MailLink, Qt::LeftButton, {}, QPoint(5, 9));
    });
    ASSERT_EQ(catcher.Opened.size(), 2);
    EXPECT_EQ(catcher.Opened[1].scheme(), QString("mailto"));
    for (const char* scheme : {"http", "https", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// ---- system information

TEST_F(Owner, SystemWindowRowsAndTheirFiguresOnThisMachine)
{
    TConfigureForm form;
    form.SpeedMilliseconds = 50;
    EXPECT_EQ(form.windowTitle(), QString(" Windows"));
    EXPECT_EQ(form.size(), QSize(572, 396));
    // Rows stand 18 pixels apart within a group and 24 between groups, as from 110 to 134. Field
    // is the object name by which the label holding the value is found.
    struct TRow {
        int Y;
        const char* Label;
        const char* Field;
    } rows[] = {
        {20, "Nom de l' utilisateur", "Panel2"},   {38, "Nom de l' ordinateur", "Panel3"},
        {56, "Plateforme", "Panel4"},               {74, "Version de Windows", "Panel10"},
        {92, "Répertoire de Windows", "Panel9"},    {110, "Répertoire Système", "Panel11"},
        {134, "Résolution horizontale", "LabelBorder1"}, {152, "Résolution verticale", "LabelBorder2"},
        {170, "Couleurs", "Panel5"},                {194, "Espace libre", "Panel13"},
        {212, "Espace disque total", "Panel12"},    {236, "Processeur", "LabelBorder3"},
        {254, "Vitesse du processeur", "Panel16"},  {272, "Support MMX", "LabelBorder4"},
        {296, "Mémoire virtuelle", "Panel14"},      {314, "Mémoire physique totale", "Panel6"},
        {332, "Mémoire disponible", "Panel7"},      {350, "Mémoire utilisée", "Panel8"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Label);
        QLabel* label = LabelWithText(&form, QString::fromUtf8(row.Label));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->geometry(), QRect(64, row.Y, 128, 13));
        EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
        QLabel* field = Label(&form, QString::fromLatin1(row.Field));
        ASSERT_NE(field, nullptr);
        const bool processor = std::string(row.Field) == "LabelBorder3";
        // The processor's name gets a wider field that starts further left and keeps the same
        // right edge: 168 + 209 = 206 + 171 = 377.
        EXPECT_EQ(field->geometry(), processor ? QRect(168, row.Y, 209, 13) : QRect(206, row.Y, 171, 13));
        EXPECT_EQ(field->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        EXPECT_EQ(field->frameShape(), QFrame::NoFrame);
        EXPECT_TRUE(field->text().isEmpty()); // nothing before the first activation or tick
    }
    // Gauge1 shows the used part of the disk and Gauge2 the free part, matching the captions that
    // stand below them at the same x.
    EXPECT_EQ(form.Gauge1->geometry(), QRect(410, 48, 63, 297));
    EXPECT_EQ(form.Gauge2->geometry(), QRect(490, 48, 63, 297));
    EXPECT_EQ(LabelWithText(&form, QString::fromUtf8("Occupé"))->pos(), QPoint(410, 350));
    EXPECT_EQ(LabelWithText(&form, QString::fromUtf8("Libre"))->pos(), QPoint(490, 350));
    EXPECT_EQ(LabelWithText(&form, QString::fromUtf8("Espace disque"))->pos(), QPoint(410, 20));
    EXPECT_EQ(form.findChild<TPictureBox*>(QStringLiteral("Image2"))->geometry(), QRect(158, 70, 256, 256));
    EXPECT_EQ(form.DiskFolder(), QDir::homePath().toStdString());

    // Every row from the same Linux sources.
    WhileShown(&form, Main.get(), [&] {
        // The fields are filled when the window is activated, which may come a little after it is
        // shown, so the test waits for the first text.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Panel2->text().isEmpty(); }));
        const passwd* user = getpwuid(getuid());
        // The Panel fields begin with a space, the LabelBorder ones do not.
        EXPECT_EQ(form.Panel2->text().toStdString(), std::string(" ") + user->pw_name);
        // The buffer is zeroed and its last byte kept out of the call, so the name is terminated
        // even if it has to be cut.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        EXPECT_EQ(form.Panel3->text().toStdString(), std::string(" ") + host);
        const TSystemNames names = ReadSystemNames();
        EXPECT_EQ(form.Panel4->text().toStdString(), " " + names.SystemName);
        EXPECT_EQ(form.Panel10->text(), QString::fromUtf8(" Version n° %1.%2").arg(names.MajorVersion).arg(names.MinorVersion));
        EXPECT_EQ(form.Panel9->text().toStdString(), " " + names.InstallFolder);
        EXPECT_EQ(form.Panel11->text().toStdString(), " " + names.SystemFolder);
        QScreen* screen = QGuiApplication::primaryScreen();
        EXPECT_EQ(form.LabelBorder1->text(), QStringLiteral("%1 pixels").arg(screen->geometry().width()));
        EXPECT_EQ(form.LabelBorder2->text(), QStringLiteral("%1 pixels").arg(screen->geometry().height()));
        EXPECT_EQ(form.Panel5->text(), QStringLiteral(" %1 bits").arg(screen->depth()));
        struct statvfs volume {};
        ASSERT_EQ(statvfs(QDir::homePath().toLocal8Bit().constData(), &volume), 0);
        // f_blocks counts units of f_frsize, not of f_bsize. The cast comes before the product, so
        // that it is worked out in at least 64 bits.
        const long long total = (long long)volume.f_blocks * volume.f_frsize;
        EXPECT_EQ(form.Panel12->text(), QStringLiteral(" %1 kilooctets").arg(total / 1024));
        // Free space can change between the window's reading and one made here, so only the unit
        // is checked.
        EXPECT_TRUE(form.Panel13->text().endsWith(QStringLiteral(" kilooctets")));
        // Both gauges truncate: together they make 99 or 100.
        const int gauges = form.Gauge1->Progress() + form.Gauge2->Progress();
        EXPECT_TRUE(gauges == 99 || gauges == 100) << gauges;
        EXPECT_EQ(form.LabelBorder3->text().toStdString(), ReadProcessorName());
#if defined(__x86_64__)
        // The measured speed differs from machine to machine, so only its unit is checked. Every
        // x86-64 processor has MMX, so that answer is known beforehand.
        EXPECT_TRUE(form.Panel16->text().endsWith(QStringLiteral(" MHz"))) << form.Panel16->text().toStdString();
        EXPECT_EQ(form.LabelBorder4->text(), QString("Oui"));
#endif
    });

    // The memory rows come with the timer, every second, whether the window is shown or not.
    EXPECT_EQ(form.Timer1->interval(), 1000);
    EXPECT_TRUE(form.Timer1->isActive());
    // The timer may or may not have ticked while the window was shown, so both states are accepted
    // here; the wait after it leaves time for two ticks.
    EXPECT_TRUE(form.Panel6->text().isEmpty() || form.Panel6->text().endsWith(QString::fromUtf8(" mégaoctets")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Panel6->text().isEmpty(); }, 2500));
    struct sysinfo info {};
    ASSERT_EQ(sysinfo(&info), 0);
    // totalram counts units of mem_unit bytes. The total does not move from one moment to the
    // next, so this row can be compared exactly, unlike the memory in use.
    const double megabytes = double(info.totalram) * info.mem_unit / 1024 / 1024;
    const std::string separator = QLocale::system().groupSeparator().toStdString();
    EXPECT_EQ(form.Panel6->text().toStdString(), " " + FormatGrouped(megabytes, separator) + " mégaoctets");
    EXPECT_TRUE(form.Panel7->text().endsWith(QStringLiteral(" kilooctets")));
    EXPECT_TRUE(form.Panel8->text().endsWith(QStringLiteral(" %")));
    EXPECT_TRUE(form.Panel14->text().endsWith(QString::fromUtf8(" mégaoctets")));
}

TEST(ConfigureForm, FigureTexts)
{
    App();
    // The first figure is the free space, which true selects: 10240000000 / 1024 = 10000000. A
    // figure of -1 is shown as 0, not as a negative size.
    EXPECT_EQ(TConfigureForm::DiskText(TDiskSpace{10240000000, 40960000000}, true), QString(" 10000000 kilooctets"));
    EXPECT_EQ(TConfigureForm::DiskText(TDiskSpace{10240000000, 40960000000}, false), QString(" 40000000 kilooctets"));
    EXPECT_EQ(TConfigureForm::DiskText(TDiskSpace{-1, -1}, true), QString(" 0 kilooctets"));
    EXPECT_EQ(TConfigureForm::SpeedText(false, 0), QString(" -"));
    const QString decimal = QLocale::system().decimalPoint();
    // 1200000000 ticks in 500000 microseconds are 2400 per microsecond, which is 2400 MHz.
    EXPECT_EQ(TConfigureForm::SpeedText(true, ProcessorMHz(1200000000, 500000)), " 2400" + decimal + "00 MHz");

    TMemoryStatus memory;
    // The constant is 64 bits wide before the shift, since 16 << 30 does not fit an int. It makes
    // 17179869184 bytes, or 16384 times 1024 x 1024.
    memory.TotalPhysical = uint64_t{16} << 30;
    memory.AvailablePhysical = 2147479552;
    memory.MemoryLoad = 87;
    // 2^47 bytes divided by 2^20 are 2^27 = 134217728, long enough to need two group separators.
    memory.TotalVirtual = uint64_t{1} << 47;
    QString virtualText, physical, available, load;
    TConfigureForm::MemoryTexts(memory, virtualText, physical, available, load);
    const QString g = QLocale::system().groupSeparator();
    EXPECT_EQ(available, " 2" + g + "097" + g + "148 kilooctets");
    EXPECT_EQ(physical, " 16" + g + QString::fromUtf8("384 mégaoctets"));
    EXPECT_EQ(load, QString(" 87 %"));
    EXPECT_EQ(virtualText, " 134" + g + "217" + g + QString::fromUtf8("728 mégaoctets"));

    // A volume that cannot be asked: 0 kilooctets, the free gauge full and the used one empty.
    TConfigureForm form;
    form.ShowDisk(TDiskSpace{-1, -1});
    EXPECT_EQ(form.Panel13->text(), QString(" 0 kilooctets"));
    EXPECT_EQ(form.Gauge2->Progress(), 100);
    EXPECT_EQ(form.Gauge1->Progress(), 0);
    // 10240000000 of 40960000000 is a quarter. The same form is used again, so this also shows
    // that a good reading replaces the failed one before it.
    form.ShowDisk(TDiskSpace{10240000000, 40960000000});
    EXPECT_EQ(form.Gauge2->Progress(), 25);
    EXPECT_EQ(form.Gauge1->Progress(), 75);
}

} // namespace

#include "WindowsTest.moc"
