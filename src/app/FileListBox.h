// The file list of the browser: the image files of one folder, sorted by name without regard to case,
// each behind a small file icon.
#pragma once

#include <QListWidget>

#include <string>
#include <vector>

class TFileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* parent = nullptr);

    // "*.BMP;*.EMF;...": the files the list shows. Takes effect at the next reading of the folder.
    void SetMask(const std::string& mask);

    const std::string& Directory() const { return FDirectory; }
    // Enters folder and reads it, unless it is the folder already shown. Raises EInOutError (the list
    // unchanged) when the folder cannot be read.
    void SetDirectory(const std::string& folder);
    // Reads the list's own folder again.
    void Update();
    // Empties the list; the folder stays.
    void ClearList();

    int Count() const { return count(); }
    // The selected entry, -1 for none.
    int ItemIndex() const;
    // -1 removes the selection; any other index outside the list is refused and changes nothing.
    void SetItemIndex(int index);
    // The folder, '/' and the selected name; "" with nothing selected.
    std::string FileName() const;
    std::string Item(int index) const;
    // The last Click came from a held key.
    bool LastClickRepeated() const { return FRepeated; }

signals:
    // A click on an entry, or a change of the selection by keyboard.
    void Click();
    void DblClick();

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Fill(std::vector<std::string> names);

    std::string FDirectory;
    std::vector<std::string> FPatterns;
    QIcon FFileIcon;
    bool FRepeated = false;
    int FPressIndex = -1;
};
