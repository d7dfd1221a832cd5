/*
 * Fills a four-column table from one folder and sorts it by name. SetDirectory gets the names from
 * ListMatchingFiles, asks QFileInfo for the details of each file and hands the finished rows to
 * the tree together. Type texts are cached in FTypes and outlive a change of folder, while the
 * date formats are taken from the locale once for each folder read.
 */
#include "FileListView.h"

#include "FolderScan.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

TFileListView::TFileListView(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(4);
    setHeaderLabels({QStringLiteral("Nom"), QStringLiteral("Taille"), QStringLiteral("Type"),
                     QStringLiteral("Date de Modification")});
    const int widths[] = {329, 90, 190, 130};
    for (int i = 0; i < 4; ++i)
        setColumnWidth(i, widths[i]);
    headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    // Otherwise the last column would grow to fill the view and its width of 130 would not hold.
    header()->setStretchLastSection(false);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    setPalette(p);
    FPatterns = SplitPatterns(kDetailsMask);
}

QString TFileListView::SizeText(qint64 size)
{
    char text[32];
    // Pads on the left to ten characters: 1234 gets six spaces in front. A longer number is
    // written whole, and a 64-bit value takes at most 20 characters, so 32 are enough.
    std::snprintf(text, sizeof text, "%10lld", static_cast<long long>(size));
    return QString::fromLatin1(text);
}

namespace {

// The user's short date and short time without seconds, worked out once for a whole folder.
struct TDateFormat {
    // Must stay the first member: the initialisers of Date and Time read it, and members are
    // initialised in order of declaration.
    QLocale Locale;
    QString Date = Locale.dateFormat(QLocale::ShortFormat);
    QString Time = [this] {
        QString format = Locale.timeFormat(QLocale::ShortFormat);
        // Takes the seconds out with the separator before them: "HH:mm:ss" becomes "HH:mm", and
        // "h:mm:ss AP" becomes "h:mm AP".
        format.remove(QRegularExpression(QStringLiteral("[:.,]?s+")));
        return format.trimmed();
    }();

    QString Text(const QDateTime& time) const
    {
        const QDateTime local = time.toLocalTime();
        return Locale.toString(local.date(), Date) + QStringLiteral("  ") + Locale.toString(local.time(), Time);
    }
};

} // namespace

QString TFileListView::DateText(const QDateTime& time)
{
    return TDateFormat().Text(time);
}

QString TFileListView::TypeText(const QString& fileName)
{
    // Lowered so that "A.JPG" and "b.jpg" share one cache entry; the first file of a suffix
    // settles the text for the later ones.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    auto it = FTypes.constFind(suffix);
    if (it != FTypes.constEnd())
        return *it;
    // By name only: the type follows the extension, and no file is opened to find it.
    const QString type = FMime.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).comment();
    FTypes.insert(suffix, type);
    return type;
}

void TFileListView::SetDirectory(const std::string& folder)
{
    if (folder == FDirectory)
        return;
    // Recorded before the reading, so a folder that cannot be read counts as shown: the view stays
    // empty, and a second call with the same folder returns at once.
    FDirectory = folder;
    clear();
    std::vector<std::string> names;
    try {
        names = ListMatchingFiles(folder, FPatterns);
    } catch (const std::exception&) {
        return;
    }
    std::vector<QString> sorted;
    sorted.reserve(names.size());
    for (const std::string& n : names)
        sorted.push_back(QString::fromStdString(n));
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    const QDir dir(QString::fromStdString(folder));
    const TDateFormat dates;
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(sorted.size()));
    for (const QString& name : sorted) {
        const QFileInfo info(dir.filePath(name));
        auto* item = new QTreeWidgetItem(
            QStringList{name, SizeText(info.size()), TypeText(name), dates.Text(info.lastModified())});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
    }
    // The tree takes ownership of the items here, and the clear() of the next folder change
    // deletes them.
    addTopLevelItems(items);
}

std::vector<std::string> TFileListView::Row(int row) const
{
    std::vector<std::string> texts;
    // topLevelItem gives null for a row outside the table, and the result is then empty.
    if (QTreeWidgetItem* item = topLevelItem(row))
        for (int c = 0; c < 4; ++c)
            texts.push_back(item->text(c).toStdString());
    return texts;
}
