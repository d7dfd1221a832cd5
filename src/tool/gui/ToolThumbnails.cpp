// pixalto-tool thumbnails FOLDER OUT.png: the thumbnails page of FOLDER as one picture, made by the
// page's own code (scan, grid, workers and squares) and written by the tool's writer of OUT's extension.
#include "GuiToolCommands.h"

#include "app/FolderScan.h"
#include "app/ThumbnailImage.h"
#include "display/ThumbnailReduction.h"
#include "platform/qt/BitmapImage.h"
#include "tool/ToolCommands.h"
#include "tool/ToolWriters.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

#include <filesystem>
#include <mutex>

namespace {

// The page's client width in the main window's fixed layout.
constexpr int kPageWidth = 760;

} // namespace

// Arguments, folder and writer are checked first, each failure returning 1 before Qt is started.
// The folder is then scanned, the loader fills one outcome and one square per path, and the
// squares are painted on a page that the chosen writer saves.
int ThumbnailsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.size() != 3) {
        err << "thumbnails needs FOLDER and OUT.png\n";
        return 1;
    }
    std::string folder = args[1];
    const std::string& target = args[2];
    std::error_code error;
    // The error_code form returns false for a missing path instead of throwing, which matters
    // because this runs outside the try block.
    if (!std::filesystem::is_directory(folder, error)) {
        err << folder << ": error: not a folder\n";
        return 1;
    }
    const TToolWriter* writer = ToolWriterFor(target, err);
    if (!writer)
        return 1;
    try {
        EnsureToolApplication();
        // The folder can't be empty here, since an empty path is not a directory, so back() is
        // valid.
        if (folder.back() != '/')
            folder += '/';
        std::vector<std::string> paths;
        ScanImageFiles(folder, kImageExtensionMask, paths);
        const int count = int(paths.size());
        const TThumbnailGrid grid(kPageWidth, count);
        constexpr int size = TThumbnailGrid::kSize;

        std::mutex lock;
        // Every slot starts as Failed, so a picture for which no result arrived would be drawn and
        // counted as unreadable.
        std::vector<TThumbnailOutcome> outcomes(size_t(count), TThumbnailOutcome::Failed);
        std::vector<TBitmap> squares(static_cast<size_t>(count));
        {
            // The callback writes to the lock and both vectors by reference; they are declared
            // before the loader so that they outlive it. Index ties a result to its path, whatever
            // order results arrive in.
            TThumbnailLoader loader(paths, size, ThumbnailFrameColour(), ThumbnailBackgroundColour(),
                                    [&](TThumbnailLoader::TResult& result) {
                                        std::lock_guard guard(lock);
                                        outcomes[size_t(result.Index)] = result.Outcome;
                                        squares[size_t(result.Index)].Assign(result.Square);
                                    });
            // The painting below reads both vectors without the lock, so it must not start before
            // the loader is finished and destroyed.
            loader.Wait();
        }

        QImage page(kPageWidth, TThumbnailGrid::kStep * grid.Rows + TThumbnailGrid::kGap, QImage::Format_RGB32);
        page.fill(QApplication::palette().color(QPalette::Button));
        const QImage error = ErrorThumbnailSquare(size);
        int failed = 0;
        {
            // The inner block ends the painter before the page is converted, so that no painting
            // is still active on it.
            QPainter painter(&page);
            for (int i = 0; i < count; ++i) {
                const TThumbnailOutcome outcome = outcomes[size_t(i)];
                // The comparison adds 1 for a failed picture and 0 otherwise.
                failed += outcome == TThumbnailOutcome::Failed;
                const QImage square = outcome == TThumbnailOutcome::Failed
                                          ? error
                                          : ThumbnailSquareImage(outcome, squares[size_t(i)], size);
                if (!square.isNull())
                    painter.drawImage(grid.Left(i), grid.Top(i), square);
            }
        }
        TBitmap picture;
        FromQImage(page, picture);
        // The format follows the target's extension, so OUT.ppm gives a ppm file.
        SavePictureFile(*writer, picture, target);
        out << target << ": " << count << " thumbnails, " << grid.Columns << " columns, " << grid.Rows << " rows, "
            << failed << " unreadable\n";
    } catch (const std::exception&) {
        err << target << ": error: " << HandledErrorText() << "\n";
        return 1;
    }
    return 0;
}
