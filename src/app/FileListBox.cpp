/*
 * Turns mouse and keyboard input on a list of names into Click and DblClick signals. A folder is
 * read through ListMatchingFiles with the patterns of the last SetMask, and Fill then sorts the
 * names and rebuilds the rows. Each row carries its name twice, as display text and as bytes under
 * Qt::UserRole, and FileName builds its path from the bytes. For key and button presses
 * QListWidget changes the selection first, and ItemIndex is read afterwards to see what came of
 * it.
 */
#include "FileListBox.h"

#include "FolderScan.h"
#include "KeptSelection.h"

#include <QFileIconProvider>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setIconSize(QSize(16, 16));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
    FFileIcon = QFileIconProvider().icon(QFileIconProvider::File);
    SetMask(kFileListMask);
}

void TFileListBox::SetMask(const std::string& mask)
{
    FPatterns = SplitPatterns(mask);
}

void TFileListBox::SetDirectory(const std::string& folder)
{
    if (folder == FDirectory)
        return;
    // Read before any member changes, so that an exception leaves both FDirectory and the rows as
    // they were.
    std::vector<std::string> names = ListMatchingFiles(folder, FPatterns);
    FDirectory = folder;
    Fill(std::move(names));
}

void TFileListBox::Update()
{
    if (FDirectory.empty()) {
        ClearList();
        return;
    }
    Fill(ListMatchingFiles(FDirectory, FPatterns));
}

void TFileListBox::ClearList()
{
    clear();
}

void TFileListBox::Fill(std::vector<std::string> names)
{
    // Sorted as the user reads them: case folded, then byte order to keep equal names stable.
    std::vector<std::pair<QString, std::string>> keyed;
    keyed.reserve(names.size());
    // std::move is only a cast here: the string is moved inside emplace_back, after the folded key
    // has been made from it.
    for (std::string& n : names)
        keyed.emplace_back(QString::fromStdString(n).toCaseFolded(), std::move(n));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        int c = a.first.compare(b.first);
        return c != 0 ? c < 0 : a.second < b.second;
    });
    setUpdatesEnabled(false);
    clear();
    for (const auto& [key, name] : keyed) {
        auto* item = new QListWidgetItem(FFileIcon, QString::fromStdString(name));
        item->setSizeHint(QSize(0, 16));
        // The name as the file system spells it, for names that are not valid UTF-8.
        item->setData(Qt::UserRole, QByteArray::fromStdString(name));
        addItem(item);
    }
    setUpdatesEnabled(true);
}

int TFileListBox::ItemIndex() const
{
    QListWidgetItem* item = currentItem();
    // Qt keeps the current item and the selection apart: an entry can be current without being
    // selected, and that counts as none.
    if (!item || !item->isSelected())
        return -1;
    return row(item);
}

void TFileListBox::SetItemIndex(int index)
{
    if (index == -1) {
        setCurrentRow(-1);
        clearSelection();
        return;
    }
    if (index < 0 || index >= count())
        return;
    setCurrentRow(index);
    scrollToItem(item(index));
}

std::string TFileListBox::Item(int index) const
{
    QListWidgetItem* it = item(index);
    return it ? it->data(Qt::UserRole).toByteArray().toStdString() : std::string();
}

std::string TFileListBox::FileName() const
{
    int index = ItemIndex();
    if (index < 0)
        return {};
    return JoinPath(FDirectory, Item(index));
}

QItemSelectionModel::SelectionFlags TFileListBox::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const
{
    return KeptSelection(index, QListWidget::selectionCommand(index, event));
}

void TFileListBox::keyPressEvent(QKeyEvent* event)
{
    // The base class moves the selection, so the old row is kept to tell whether the key changed
    // it: Down on the last row emits nothing.
    const int before = ItemIndex();
    QListWidget::keyPressEvent(event);
    if (ItemIndex() != before) {
        FRepeated = event->isAutoRepeat();
        emit Click();
    }
}

void TFileListBox::mousePressEvent(QMouseEvent* event)
{
    // Only the left button chooses an entry; the others leave the selection to what is shown.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint())) {
        // Set before Click goes out, so that a slot calling LastClickRepeated gets the answer for
        // this click.
        FRepeated = false;
        FPressIndex = ItemIndex();
        emit Click();
    }
}

void TFileListBox::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    // A press dragged onto another entry selects that one: it is loaded as well.
    if (event->button() == Qt::LeftButton && FPressIndex >= 0 && ItemIndex() >= 0 && ItemIndex() != FPressIndex) {
        // Pressed on row 2 and released with row 5 selected, the list emits a second Click, for
        // row 5.
        FPressIndex = ItemIndex();
        FRepeated = false;
        emit Click();
    }
    // Forgets the press, so that a later release is not compared with its row.
    FPressIndex = -1;
}

void TFileListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit DblClick();
}
