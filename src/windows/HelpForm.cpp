/*
 * Displays local HTML pages in a text browser next to a list of their titles. The home button, the
 * list and the links inside pages all change the browser's source. Its sourceChanged signal then
 * selects the matching row and updates the window title, so the navigation controls need no code
 * for that. The page table both fills the list and turns a row back into a file name, so the list
 * must keep the table's order. ShowIndex has to succeed first, because it sets the folder from
 * which the home button and the list build their addresses.
 */
#include "HelpForm.h"

#include "platform/graphics/Exceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

THelpForm::THelpForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("HelpForm"));
    setWindowTitle(QStringLiteral(" Aide de Pixalto"));
    resize(860, 620);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* bar = new QHBoxLayout;
    // Creates one toolbar button and appends it to the bar, so the buttons stand in the order of
    // the calls below.
    auto button = [&](const char* name, const char* text, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString::fromUtf8(text));
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        bar->addWidget(b);
        return b;
    };
    BackButton = button("BackButton", "Précédent", QStyle::SP_ArrowBack);
    ForwardButton = button("ForwardButton", "Suivant", QStyle::SP_ArrowForward);
    HomeButton = button("HomeButton", "Sommaire", QStyle::SP_DirHomeIcon);
    bar->addStretch(1);
    layout->addLayout(bar);

    auto* splitter = new QSplitter(this);
    IndexList = new QListWidget(splitter);
    IndexList->setObjectName(QStringLiteral("IndexList"));
    for (const TPage& page : Pages())
        IndexList->addItem(QString::fromUtf8(page.Title));
    Browser = new QTextBrowser(splitter);
    Browser->setObjectName(QStringLiteral("Browser"));
    // Addresses outside the pages go to the user's browser or mail program.
    Browser->setOpenExternalLinks(true);
    splitter->addWidget(IndexList);
    splitter->addWidget(Browser);
    // Index 1 is the browser. It takes the extra width when the window grows, while the list stays
    // near its initial 210 pixels.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({210, 650});
    layout->addWidget(splitter, 1);

    BackButton->setEnabled(false);
    ForwardButton->setEnabled(false);
    connect(BackButton, &QToolButton::clicked, Browser, &QTextBrowser::backward);
    connect(ForwardButton, &QToolButton::clicked, Browser, &QTextBrowser::forward);
    // Before a successful ShowIndex the folder is empty and the click does nothing.
    connect(HomeButton, &QToolButton::clicked, this, [this] {
        if (!FFolder.empty())
            Browser->setSource(QUrl::fromLocalFile(QString::fromStdString(FFolder) + QStringLiteral("/index.html")));
    });
    // The browser itself reports whether there is a page to go back or forward to, so the buttons
    // follow its history whichever way a page was reached.
    connect(Browser, &QTextBrowser::backwardAvailable, BackButton, &QWidget::setEnabled);
    connect(Browser, &QTextBrowser::forwardAvailable, ForwardButton, &QWidget::setEnabled);
    connect(Browser, &QTextBrowser::sourceChanged, this, &THelpForm::SourceChanged);
    connect(IndexList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // The list is filled from Pages() in order and not sorted, so the row serves directly as
        // an index into that table.
        const int row = IndexList->row(item);
        if (!FFolder.empty() && row >= 0)
            Browser->setSource(QUrl::fromLocalFile(QString::fromStdString(FFolder) + '/' +
                                                   QString::fromLatin1(Pages()[size_t(row)].File)));
    });
    // Under many styles itemActivated needs a double click or Enter. Forwarding the click signal
    // to it lets a single click open the page through the same handler.
    connect(IndexList, &QListWidget::itemClicked, IndexList, &QListWidget::itemActivated);
}

const std::vector<THelpForm::TPage>& THelpForm::Pages()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<TPage> pages = {
        {"index.html", "Sommaire"},
        {"fichier.html", "Menu Fichier"},
        {"edition.html", "Menu Edition"},
        {"affichage.html", "Menu Affichage"},
        {"echelle.html", "Menu Echelle"},
        {"diaporama.html", "Menu Diaporama"},
        {"aide.html", "Menu Aide"},
        {"barre.html", "Barre d'outils et menu contextuel"},
        {"formats.html", "Formats lus et écrits"},
    };
    return pages;
}

std::string THelpForm::HelpFolder()
{
    // The program's folder, not the working one, so that the pages are found whatever folder is open.
    const QString folder =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/pixalto/help"));
    // cleanPath removes the ".." from the text of the path: a program in /usr/bin looks in
    // /usr/share/pixalto/help. Only index.html is checked, so the other pages may still be absent
    // when a folder is returned.
    return QFileInfo::exists(folder + QStringLiteral("/index.html")) ? folder.toStdString() : std::string();
}

void THelpForm::ShowIndex()
{
    // The folder is looked up again at each call. After a failure it is left empty, which turns
    // the home button and the list into no-ops.
    FFolder = HelpFolder();
    if (FFolder.empty())
        throw EFOpenError(Format("Impossible d'ouvrir l'aide : les pages sont absentes de %s",
                                 QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                 QStringLiteral("/../share/pixalto/help"))
                                     .toLocal8Bit()
                                     .constData()));
    Browser->setSearchPaths({QString::fromStdString(FFolder)});
    Browser->setSource(QUrl::fromLocalFile(QString::fromStdString(FFolder) + QStringLiteral("/index.html")));
    // Cleared after the index has been loaded, so that Back cannot return to a page read during an
    // earlier showing.
    Browser->clearHistory();
    BackButton->setEnabled(false);
    ForwardButton->setEnabled(false);
}

void THelpForm::SourceChanged(const QUrl& source)
{
    // fileName() leaves out the folder and any fragment, so a link to a section of formats.html
    // still selects that page's row. A page that is not in the table leaves the selection as it
    // was.
    const QString file = source.fileName();
    for (size_t i = 0; i < Pages().size(); ++i)
        if (file == QString::fromLatin1(Pages()[i].File)) {
            // Blocks the list's signals while the row changes, so a selection that follows the
            // browser is not announced as a choice made in the list.
            const QSignalBlocker quiet(IndexList);
            IndexList->setCurrentRow(int(i));
        }
    const QString title = Browser->documentTitle();
    setWindowTitle(title.isEmpty() ? QStringLiteral(" Aide de Pixalto") : QStringLiteral(" Aide de Pixalto - ") + title);
}
