// pixalto-tool report image|thumbnails|files FOLDER-OR-FILE OUT.pdf: the print templates into a PDF, filled
// as the viewer fills them: the picture as the view shows it, the file list's entries, the details
// view's rows.
#include "GuiToolCommands.h"

#include "app/FileListBox.h"
#include "app/FileListView.h"
#include "app/FolderScan.h"
#include "display/ImageColorizerCore.h"
#include "platform/graphics/Exceptions.h"
#include "printing/ImpressionImage.h"
#include "printing/ImpressionListe.h"
#include "printing/ImpressionMosaic.h"
#include "printing/ReportPainter.h"
#include "tool/ToolCommands.h"

#include <filesystem>

namespace {

// The picture a folder opens on: its file list's first entry.
std::string FirstEntry(const std::string& folder)
{
    TFileListBox list;
    list.SetDirectory(folder);
    if (list.Count() == 0)
        throw Exception(Format("no picture in %s", folder.c_str()));
    return JoinPath(list.Directory(), list.Item(0));
}

void WriteImage(const std::string& file, const std::string& output, std::ostream& out)
{
    // Loaded as the view loads it, so that the page carries the view's 24-bit picture.
    TImageColorizerCore view;
    view.Picture().LoadFromFile(file);
    try {
        view.PictureOriginal().Assign(&view.Picture());
    } catch (const EConvertError&) {
        view.PictureOriginal().LoadFromFile(file);
    }
    TQuickReportImageCore report;
    report.QRImage1.SetPicture(&view.Picture());
    WriteReportPdf(report, output);
    out << output << ": " << report.PageCount() << " page(s), " << view.Picture().Width() << "x"
        << view.Picture().Height() << "\n";
}

void WriteThumbnails(const std::string& folder, const std::string& output, std::ostream& out, std::ostream& err)
{
    TFileListBox list;
    list.SetDirectory(folder);
    TQuickReportMosaicCore report;
    report.FileCount = [&] { return list.Count(); };
    report.FileName = [&](int index) { return JoinPath(list.Directory(), list.Item(index)); };
    WriteReportPdf(report, output);
    out << output << ": " << report.PageCount() << " page(s), " << list.Count() << " thumbnail(s)\n";
    if (report.LoadFailures > 0)
        err << "report: " << report.LoadFailures << " file(s) could not be read; their places are empty\n";
}

void WriteFiles(const std::string& folder, const std::string& output, std::ostream& out)
{
    TFileListView view;
    view.SetDirectory(folder);
    TQuickReportListeCore report;
    report.RowCount = [&] { return view.Count(); };
    report.Row = [&](int row) { return view.Row(row); };
    WriteReportPdf(report, output);
    out << output << ": " << report.PageCount() << " page(s), " << view.Count() << " file(s)\n";
}

} // namespace

int ReportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.size() != 4 || (args[1] != "image" && args[1] != "thumbnails" && args[1] != "files")) {
        err << "usage: pixalto-tool report image|thumbnails|files FOLDER-OR-FILE OUT.pdf\n";
        return 1;
    }
    const std::string& kind = args[1];
    const std::string& path = args[2];
    const std::string& output = args[3];
    EnsureToolApplication();
    try {
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(path, ec);
        if (!folder && !std::filesystem::exists(path, ec))
            throw Exception(Format("no such file or folder: %s", path.c_str()));
        // A file stands for its folder in the lists; a folder stands for its first picture.
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        const std::string directory = folder ? path : parent.empty() ? std::string(".") : parent.string();
        if (kind == "image")
            WriteImage(folder ? FirstEntry(path) : path, output, out);
        else if (kind == "thumbnails")
            WriteThumbnails(directory, output, out, err);
        else
            WriteFiles(directory, output, out);
    } catch (const std::exception&) {
        err << "report: " << HandledErrorText() << "\n";
        return 1;
    }
    return 0;
}
