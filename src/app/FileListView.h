// The details view: one folder's picture files with their size, type and modification date.
#pragma once

#include <QHash>
#include <QMimeDatabase>
#include <QTreeWidget>

#include <string>
#include <vector>

class QDateTime;

class TFileListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TFileListView(QWidget* parent = nullptr);

    const std::string& Directory() const { return FDirectory; }
    // Shows folder's files; a folder that is already shown is not read again. A folder that cannot be
    // read shows no files.
    void SetDirectory(const std::string& folder);

    int Count() const { return topLevelItemCount(); }
    // The texts of row's four columns.
    std::vector<std::string> Row(int row) const;

    // The column texts, as the view writes them.
    static QString SizeText(qint64 size);
    static QString DateText(const QDateTime& time);

private:
    QString TypeText(const QString& fileName);

    std::string FDirectory;
    std::vector<std::string> FPatterns;
    QMimeDatabase FMime;
    QHash<QString, QString> FTypes; // by lower-case suffix
};
