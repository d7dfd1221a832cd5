// The folder tree: the computer node "Ordinateur" with the file-system root and the home folder under
// it; folders are read when their node is first opened.
#pragma once

#include <QTreeWidget>

#include <string>

class TShellTreeView : public QTreeWidget {
    Q_OBJECT
public:
    // The path the computer node reads.
    static constexpr const char* kComputerPath = "Ordinateur";

    explicit TShellTreeView(QWidget* parent = nullptr);

    // The path of the selected node ("Ordinateur" for the computer), "" when none is selected.
    std::string Path() const;
    QTreeWidgetItem* ComputerNode() const { return FComputer; }
    // Selects the node of path, opening the nodes above it; false when it is not in the tree.
    bool SelectPath(const std::string& path);

signals:
    void DblClick();

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QTreeWidgetItem* AddFolder(QTreeWidgetItem* parent, const QString& text, const QString& path);
    void Populate(QTreeWidgetItem* item);

    QTreeWidgetItem* FComputer = nullptr;
    QIcon FFolderIcon;
};
