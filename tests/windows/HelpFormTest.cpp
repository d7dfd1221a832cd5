/*
 * Drives the real help window with its real pages. The first test walks through it by address,
 * button and index click; its steps depend on each other, since the history grows from one to the
 * next. The second opens no window: it compares the page files on disk with the list the program
 * holds, then reads the links out of the pages and looks for their targets.
 */
#include "windows/HelpForm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

void Ensure()
{
    // Qt allows one application object per process, so it is made only when there is none. The
    // arguments are static because QApplication refers to them for as long as it lives.
    if (!qApp) {
        static int argc = 1;
        static char name[] = "windows_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

QString Read(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty string, which the caller treats as a failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

TEST(HelpForm, OpensAtTheIndexAndGoesBackAndForward)
{
    Ensure();
    const std::string folder = THelpForm::HelpFolder();
    ASSERT_FALSE(folder.empty()) << "help pages missing beside " << QCoreApplication::applicationDirPath().toStdString();
    // Found from the program's folder whatever the working folder is.
    const QString before = QDir::currentPath();
    QDir::setCurrent(QDir::tempPath());
    // EXPECT rather than ASSERT, so that the working folder is put back even when the two folders
    // differ.
    EXPECT_EQ(THelpForm::HelpFolder(), folder);
    QDir::setCurrent(before);

    THelpForm help;
    help.ShowIndex();
    help.show();
    EXPECT_EQ(help.Browser->source().fileName(), QString("index.html"));
    EXPECT_EQ(help.IndexList->currentRow(), 0);
    EXPECT_EQ(help.IndexList->count(), int(THelpForm::Pages().size()));
    EXPECT_FALSE(help.BackButton->isEnabled());
    EXPECT_FALSE(help.ForwardButton->isEnabled());
    EXPECT_TRUE(help.Browser->toPlainText().contains(QStringLiteral("Sommaire")));

    // A link of the index page, then back and forward.
    help.Browser->setSource(QUrl(QStringLiteral("echelle.html")));
    EXPECT_EQ(help.Browser->source().fileName(), QString("echelle.html"));
    // The test does not select this row; the window must follow the browser's page by itself, or
    // the list and the title would stay at the index.
    EXPECT_EQ(help.IndexList->currentItem()->text(), QString("Menu Echelle"));
    EXPECT_EQ(help.windowTitle(), QString(" Aide de Pixalto - Menu Echelle"));
    EXPECT_TRUE(help.Browser->toPlainText().contains(QStringLiteral("Maj+F12")));
    EXPECT_TRUE(help.BackButton->isEnabled());
    QTest::mouseClick(help.BackButton, Qt::LeftButton);
    EXPECT_EQ(help.Browser->source().fileName(), QString("index.html"));
    EXPECT_TRUE(help.ForwardButton->isEnabled());
    QTest::mouseClick(help.ForwardButton, Qt::LeftButton);
    EXPECT_EQ(help.Browser->source().fileName(), QString("echelle.html"));

    // A click in the index.
    QListWidgetItem* formats = help.IndexList->item(int(THelpForm::Pages().size()) - 1);
    QTest::mouseClick(help.IndexList->viewport(), Qt::LeftButton, {}, help.IndexList->visualItemRect(formats).center());
    EXPECT_EQ(help.Browser->source().fileName(), QString("formats.html"));
    QTest::mouseClick(help.HomeButton, Qt::LeftButton);
    EXPECT_EQ(help.Browser->source().fileName(), QString("index.html"));

    // Opening again starts at the index with an empty history.
    help.Browser->setSource(QUrl(QStringLiteral("fichier.html")));
    help.ShowIndex();
    EXPECT_EQ(help.Browser->source().fileName(), QString("index.html"));
    EXPECT_FALSE(help.BackButton->isEnabled());
}

TEST(HelpForm, EveryPageIsListedAndEveryLinkLeadsToAPage)
{
    Ensure();
    const QString folder = QString::fromStdString(THelpForm::HelpFolder());
    ASSERT_FALSE(folder.isEmpty());
    QSet<QString> listed;
    for (const THelpForm::TPage& page : THelpForm::Pages()) {
        listed.insert(QString::fromLatin1(page.File));
        EXPECT_TRUE(QFile::exists(folder + '/' + page.File)) << page.File;
    }
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.html")}, QDir::Files);
    // Equality works both ways: a file that is not listed fails, and so does a listed page without
    // a file.
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()), listed);

    const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    QSet<QString> reachedFromIndex;
    for (const QString& file : files) {
        const QString html = Read(folder + '/' + file);
        ASSERT_FALSE(html.isEmpty()) << file.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("<html lang=\"fr\">"))) << file.toStdString();
        auto it = href.globalMatch(html);
        int links = 0;
        while (it.hasNext()) {
            const QString target = it.next().captured(1);
            // Counted before the outside links are skipped, so a web or mail link is enough for a
            // page to lead somewhere.
            ++links;
            const QUrl url(target);
            if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("mailto"))
                continue;
            EXPECT_TRUE(url.scheme().isEmpty()) << file.toStdString() << ": " << target.toStdString();
            // The path leaves out a fragment, so a link to formats.html#png is looked up as
            // formats.html.
            const QString page = url.path();
            EXPECT_TRUE(QFile::exists(folder + '/' + page)) << file.toStdString() << ": " << target.toStdString();
            if (file == QLatin1String("index.html"))
                reachedFromIndex.insert(page);
        }
        if (file != QLatin1String("index.html"))
            EXPECT_GT(links, 0) << file.toStdString() << " leads nowhere";
    }
    // Only links on the index page itself were collected, so a page reached through another page
    // does not count.
    for (const QString& file : files)
        if (file != QLatin1String("index.html"))
            EXPECT_TRUE(reachedFromIndex.contains(file)) << file.toStdString() << " missing from the index";
}
