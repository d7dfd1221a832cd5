// The thumbnails page. The grid of framed squares is built at once; the files are read and reduced on
// worker threads, the visible rows first, and each square is filled on this thread as its picture
// arrives. Another folder, leaving the page or closing the window cancels what is left.
#include "PrincipalForm.h"

#include "FileListBox.h"
#include "FileListView.h"
#include "ShellTreeView.h"
#include "StatusBar.h"
#include "ThumbnailImage.h"

#include "display/ThumbnailReduction.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

namespace {

constexpr int kThumbSize = TThumbnailGrid::kSize;

// The indexes of the squares in the rows that the scroll box shows, first and last.
std::pair<int, int> VisibleSquares(const QScrollArea* box, int columns, int count)
{
    if (columns <= 0 || count <= 0)
        return {0, -1};
    const int top = box->verticalScrollBar()->value();
    const int height = std::max(1, box->viewport()->height());
    const int firstRow = top / TThumbnailGrid::kStep;
    const int lastRow = (top + height - 1) / TThumbnailGrid::kStep;
    return {std::min(firstRow * columns, count - 1), std::min((lastRow + 1) * columns, count) - 1};
}

} // namespace

void TPrincipalForm::ButtonMOSAICClick()
{
    if (EditREPERTOIRE.empty())
        return;
    SetThumbnailCursor(true);
    FreeThumbnails();
    std::string folder = EditREPERTOIRE;
    if (folder.back() != '/')
        folder += '/';
    ScanImageFiles(folder, EditMask);
    const int count = int(ImagePaths.size());
    const TThumbnailGrid grid(ScrollBox1->width(), count);
    QWidget* contents = ScrollBox1->widget();
    contents->resize(ScrollBox1->width(), TThumbnailGrid::kStep * grid.Rows);
    ScrollBox1->verticalScrollBar()->setValue(0);
    if (!FThumbConnected) {
        FThumbConnected = true;
        connect(ScrollBox1->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ThumbnailsScrolled(); });
        connect(Notebook1, &QStackedWidget::currentChanged, this, [this](int page) {
            if (page != 1)
                CancelThumbnails();
        });
    }
    if (count > 0) {
        const QImage empty = EmptyThumbnailSquare(kThumbSize);
        FThumbErrorSquare = ErrorThumbnailSquare(kThumbSize);
        Thumbnails.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            auto* control = new TThumbnailImage(i, kThumbSize, contents);
            control->move(grid.Left(i), grid.Top(i));
            control->SetImage(empty);
            control->show();
            Thumbnails.push_back(control);
        }
        const auto [first, last] = VisibleSquares(ScrollBox1, grid.Columns, count);
        FThumbFirstScreenLeft = last - first + 1;
        FThumbFirstScreenLast = last;
        const int generation = FThumbGeneration;
        FThumbLoader = std::make_unique<TThumbnailLoader>(
            ImagePaths, kThumbSize, ThumbnailFrameColour(), ThumbnailBackgroundColour(),
            [this, generation](TThumbnailLoader::TResult& result) {
                auto square = std::make_shared<TBitmap>();
                square->Assign(result.Square);
                const int index = result.Index, order = result.Order, outcome = int(result.Outcome);
                QMetaObject::invokeMethod(
                    this, [this, generation, index, order, outcome, square] {
                        ThumbnailArrived(generation, index, order, outcome, square);
                    },
                    Qt::QueuedConnection);
            });
        FThumbLoader->Prefer(first, last);
    } else {
        SetThumbnailCursor(false);
    }
    // The framed grid is on the screen before the load of the first entry below, which may take a while.
    Notebook1->repaint();
    FileListBox1->SetItemIndex(0);
    FileListBox1Click();
    FileEdit = FileListBox1->FileName();
    ListView1->SetDirectory(ShellTreeView1->Path());
    EStatusBar1->setFocus();
}

void TPrincipalForm::RenderThumbnail(const std::string& path, int size, QWidget* control, TColor frame,
                                     TColor background)
{
    const TThumbnailOutcome outcome = DrawThumbnail(path, size, frame, background, *WorkPicture, *ThumbBitmap);
    if (auto* image = dynamic_cast<TThumbnailImage*>(control)) {
        image->SetImage(outcome == TThumbnailOutcome::Failed ? ErrorThumbnailSquare(size)
                                                             : ThumbnailSquareImage(outcome, *ThumbBitmap, size));
        image->SetFilled(true);
    }
}

void TPrincipalForm::ThumbnailArrived(int generation, int index, int order, int outcome,
                                      std::shared_ptr<TBitmap> square)
{
    if (generation != FThumbGeneration || index < 0 || index >= int(Thumbnails.size()))
        return;
    auto* control = static_cast<TThumbnailImage*>(Thumbnails[size_t(index)]);
    const auto result = TThumbnailOutcome(outcome);
    control->SetImage(result == TThumbnailOutcome::Failed ? FThumbErrorSquare
                                                          : ThumbnailSquareImage(result, *square, kThumbSize));
    control->SetFilled(true);
    control->SetOrder(order);
    ++FThumbFilled;
    if (FThumbFirstScreenLeft > 0 && index <= FThumbFirstScreenLast && --FThumbFirstScreenLeft == 0)
        SetThumbnailCursor(false);
    if (FThumbFilled == int(Thumbnails.size()) && FThumbLoader) {
        // Every square is in: the workers have ended or are about to.
        FRetiredThumbLoaders.push_back(std::move(FThumbLoader));
    }
}

void TPrincipalForm::ThumbnailsScrolled()
{
    if (!FThumbLoader || Thumbnails.empty())
        return;
    const TThumbnailGrid grid(ScrollBox1->width(), int(Thumbnails.size()));
    const auto [first, last] = VisibleSquares(ScrollBox1, grid.Columns, grid.Count);
    FThumbLoader->Prefer(first, last);
}

void TPrincipalForm::CancelThumbnails()
{
    ++FThumbGeneration;
    FThumbFilled = 0;
    FThumbFirstScreenLeft = 0;
    if (FThumbLoader) {
        FThumbLoader->Cancel();
        FRetiredThumbLoaders.push_back(std::move(FThumbLoader));
    }
    // Those that have ended are joined now; the others end on their own and are joined later.
    std::erase_if(FRetiredThumbLoaders, [](const std::unique_ptr<TThumbnailLoader>& l) { return l->Finished(); });
    SetThumbnailCursor(false);
}

bool TPrincipalForm::ThumbnailsWorking() const
{
    if (FThumbLoader && !FThumbLoader->Finished())
        return true;
    for (const auto& loader : FRetiredThumbLoaders)
        if (!loader->Finished())
            return true;
    return false;
}

void TPrincipalForm::SetThumbnailCursor(bool busy)
{
    if (busy == FThumbBusyCursor)
        return;
    FThumbBusyCursor = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TPrincipalForm::FreeThumbnails()
{
    // No square is left to fill: the workers stop with them.
    CancelThumbnails();
    for (QWidget* thumbnail : Thumbnails)
        delete thumbnail;
    Thumbnails.clear();
}
