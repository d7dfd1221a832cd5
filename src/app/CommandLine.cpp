// The command line of the viewer, and the opening of the path it names.
#include "CommandLine.h"

#include "FileListBox.h"
#include "FileListView.h"
#include "PrincipalForm.h"
#include "ShellTreeView.h"
#include "StatusBar.h"

#include "platform/graphics/Exceptions.h"

#include <QStackedWidget>
#include <QUrl>

#include <filesystem>

#include <unistd.h>

#ifndef PIXALTO_VERSION
#define PIXALTO_VERSION "3.2"
#endif

TCommandLine ParseCommandLine(int argc, const char* const* argv)
{
    TCommandLine command;
    bool options = true;
    int paths = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "--help" || argument == "-h")) {
            command.Action = TCommandLine::TAction::Help;
            return command;
        } else if (options && argument == "--version") {
            command.Action = TCommandLine::TAction::Version;
            return command;
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            command.Action = TCommandLine::TAction::Error;
            command.Message = "option inconnue : " + argument;
            return command;
        } else if (++paths > 1) {
            command.Action = TCommandLine::TAction::Error;
            command.Message = "un seul fichier ou dossier à la fois";
            return command;
        } else {
            command.Path = argument;
        }
    }
    return command;
}

std::string CommandLineHelp()
{
    return "Usage : pixalto [FICHIER | DOSSIER]\n"
           "Visionneuse d'images.\n"
           "\n"
           "  FICHIER      ouvre le dossier du fichier et affiche l'image\n"
           "  DOSSIER      ouvre le dossier et affiche sa première image\n"
           "  -h, --help   affiche cette aide et quitte\n"
           "  --version    affiche la version et quitte\n"
           "\n"
           "Sans argument, la fenêtre s'ouvre sans dossier choisi.\n";
}

std::string CommandLineVersion()
{
    return std::string("pixalto ") + PIXALTO_VERSION + "\n";
}

void TPrincipalForm::OpenPath(const std::string& given)
{
    namespace fs = std::filesystem;
    // Some programs hand over file:// addresses rather than paths.
    std::string argument = given;
    if (argument.rfind("file://", 0) == 0)
        argument = QUrl(QString::fromStdString(argument)).toLocalFile().toStdString();
    std::error_code error;
    const fs::path absolute = argument.empty() ? fs::path() : fs::absolute(argument, error).lexically_normal();
    std::string path = absolute.string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const fs::file_status status = fs::status(absolute, error);
    if (argument.empty() || error || !fs::exists(status))
        throw EFOpenError(Format("Impossible d'ouvrir %s : fichier ou dossier introuvable", given.c_str()));
    const bool folderGiven = fs::is_directory(status);
    const std::string folder = folderGiven ? path : absolute.parent_path().string();
    const std::string name = folderGiven ? std::string() : absolute.filename().string();
    if (!folderGiven && access(path.c_str(), R_OK) != 0)
        throw EFOpenError(Format("Impossible d'ouvrir le fichier %s", path.c_str()));

    // As a double click on the folder in the tree does; the list is read first, so that a folder that
    // cannot be read leaves the window as it was.
    FileListBox1->SetDirectory(folder);
    ShellTreeView1->SelectPath(folder);
    EditREPERTOIRE = folder;
    Notebook1->setCurrentIndex(0);
    ListView1->SetDirectory(folder);
    EStatusBar1->setFocus();
    int index = 0;
    if (!folderGiven) {
        index = -1;
        for (int i = 0; i < FileListBox1->Count() && index < 0; ++i)
            if (FileListBox1->Item(i) == name)
                index = i;
    }
    if (index < 0) {
        // A picture the list does not offer (another extension, a hidden name): shown by name.
        OpenPictureFile(path);
        return;
    }
    // Then as a click on its entry in the list.
    FileListBox1->SetItemIndex(index);
    FileListBox1Click();
    FileEdit = FileListBox1->FileName();
}
