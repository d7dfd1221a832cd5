// The help window: the program's help pages, with their index beside them, back and forward, and
// links between pages. Pages are HTML files installed in share/pixalto/help beside the program.
#pragma once

#include <QUrl>
#include <QWidget>

#include <string>
#include <vector>

class QListWidget;
class QTextBrowser;
class QToolButton;

class THelpForm : public QWidget {
    Q_OBJECT
public:
    explicit THelpForm(QWidget* parent = nullptr);

    // The folder of the help pages: share/pixalto/help above the program's folder (the installed
    // program's prefix, or the build folder). "" when its index is missing.
    static std::string HelpFolder();
    // The pages of the index, in order: file name and title.
    struct TPage {
        const char* File;
        const char* Title;
    };
    static const std::vector<TPage>& Pages();

    // Shows the index page, the history cleared. Raises an error when the help pages are missing.
    void ShowIndex();

    QListWidget* IndexList = nullptr;
    QTextBrowser* Browser = nullptr;
    QToolButton* BackButton = nullptr;
    QToolButton* ForwardButton = nullptr;
    QToolButton* HomeButton = nullptr;

private:
    void SourceChanged(const QUrl& source);
    std::string FFolder;
};
