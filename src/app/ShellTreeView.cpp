/*
 * Shows folders as a tree and touches the disk only for the folders that are opened. Each node
 * carries its full path and a flag telling whether its subfolders were listed; AddFolder sets both
 * and Populate turns the flag on. Populate is reached in two ways, when a node expands and when
 * SelectPath walks down to a given path. SelectPath can also add a node that the listing left out.
 */
#include "ShellTreeView.h"

#include "KeptSelection.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMouseEvent>

#include <algorithm>

namespace {
constexpr int kPathRole = Qt::UserRole;
constexpr int kReadRole = Qt::UserRole + 1;
} // namespace

TShellTreeView::TShellTreeView(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    // The top level gets no arrow, since the computer node is meant to stay open.
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
    // The selected node stays highlighted when the tree loses the focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);

    QFileIconProvider icons;
    FFolderIcon = icons.icon(QFileIconProvider::Folder);
    FComputer = new QTreeWidgetItem(this, QStringList(QString::fromUtf8(kComputerPath)));
    FComputer->setIcon(0, icons.icon(QFileIconProvider::Computer));
    FComputer->setData(0, kPathRole, QString::fromUtf8(kComputerPath));
    // Marked as read because its path is a label, not a folder: Populate would otherwise look for
    // a directory of that name.
    FComputer->setData(0, kReadRole, true);
    AddFolder(FComputer, QStringLiteral("/"), QStringLiteral("/"));
    const QString home = QDir::homePath();
    // A home folder that is the root itself would give the same node twice.
    if (home != QLatin1String("/"))
        AddFolder(FComputer, QDir(home).dirName(), home);
    FComputer->setExpanded(true);

    connect(this, &QTreeWidget::itemExpanded, this, &TShellTreeView::Populate);
}

QTreeWidgetItem* TShellTreeView::AddFolder(QTreeWidgetItem* parent, const QString& text, const QString& path)
{
    auto* item = new QTreeWidgetItem(parent, QStringList(text));
    item->setIcon(0, FFolderIcon);
    item->setData(0, kPathRole, path);
    item->setData(0, kReadRole, false);
    // The arrow is offered until the folder is read; an empty folder then loses it.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

// Lists a folder once and does nothing on later calls, so both callers may call it freely. Folders
// created on disk afterwards don't appear by themselves. A folder that can't be read gives an
// empty list and loses its arrow.
void TShellTreeView::Populate(QTreeWidgetItem* item)
{
    if (!item || item->data(0, kReadRole).toBool())
        return;
    item->setData(0, kReadRole, true);
    const QString path = item->data(0, kPathRole).toString();
    QDir dir(path);
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return n.startsWith('.'); }),
                names.end());
    // Sorted here without regard to case, so "apple" comes before "Zoo"; that is why the listing
    // asks for no order.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    for (const QString& name : names)
        AddFolder(item, name, dir.filePath(name));
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

std::string TShellTreeView::Path() const
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    QTreeWidgetItem* item = selected.isEmpty() ? nullptr : selected.first();
    return item ? item->data(0, kPathRole).toString().toStdString() : std::string();
}

bool TShellTreeView::SelectPath(const std::string& path)
{
    // Cleaning removes "..", doubled and trailing slashes, so that paths can be compared as text:
    // "/home/a/../b/" becomes "/home/b".
    const QString target = QDir::cleanPath(QString::fromStdString(path));
    if (target == QString::fromUtf8(kComputerPath)) {
        setCurrentItem(FComputer);
        return true;
    }
    // Walk down from the best starting node: home when the path lies under it, else the root.
    QTreeWidgetItem* node = nullptr;
    for (int i = 0; i < FComputer->childCount(); ++i) {
        QTreeWidgetItem* child = FComputer->child(i);
        const QString base = child->data(0, kPathRole).toString();
        // The added slash keeps "/home/anna" from matching the node "/home/ann". The root already
        // ends with one.
        if (target == base || target.startsWith(base == QLatin1String("/") ? base : base + '/')) {
            if (!node || base.size() > node->data(0, kPathRole).toString().size())
                node = child;
        }
    }
    while (node) {
        const QString base = node->data(0, kPathRole).toString();
        if (base == target) {
            setCurrentItem(node);
            scrollToItem(node);
            return true;
        }
        // Read before expanding, because the children are searched just below; the expansion
        // signal then finds the folder already read.
        Populate(node);
        node->setExpanded(true);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i) {
            const QString childPath = node->child(i)->data(0, kPathRole).toString();
            if (target == childPath || target.startsWith(childPath + '/'))
                next = node->child(i);
        }
        if (!next) {
            // A folder the tree leaves out (a hidden one) gets its node when it is asked for by path.
            const QString rest = target.mid(base == QLatin1String("/") ? 1 : base.size() + 1);
            // With base "/home/ann" and target "/home/ann/.config/app", rest is ".config/app" and
            // name ".config", so one level is added per pass. A name that is no folder ends the
            // walk with false: the selection is unchanged, but the nodes opened on the way stay
            // open.
            const QString name = rest.section('/', 0, 0);
            const QString childPath = base == QLatin1String("/") ? '/' + name : base + '/' + name;
            if (!name.isEmpty() && QFileInfo(childPath).isDir())
                next = AddFolder(node, name, childPath);
        }
        node = next;
    }
    return false;
}

QItemSelectionModel::SelectionFlags TShellTreeView::selectionCommand(const QModelIndex& index,
                                                                     const QEvent* event) const
{
    return KeptSelection(index, QTreeWidget::selectionCommand(index, event));
}

void TShellTreeView::mousePressEvent(QMouseEvent* event)
{
    // A right click selects the node under the pointer.
    if (event->button() == Qt::RightButton) {
        // A right click on empty space leaves the selection alone. The base class isn't called for
        // this button.
        if (QTreeWidgetItem* item = itemAt(event->position().toPoint()))
            setCurrentItem(item);
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void TShellTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidget::mouseDoubleClickEvent(event);
    // Emitted after the base class has handled the click, and also when it falls on empty space.
    if (event->button() == Qt::LeftButton)
        emit DblClick();
}
