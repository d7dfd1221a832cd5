/*
 * Puts the program's message, dialog and clipboard services on Qt widgets and keeps the one
 * printer its print dialogs share. InstallQtServices builds the service objects once, gives those
 * that open windows their owner and registers them; callers then reach them through the service
 * interfaces. A file dialog lives on the stack of one call: PrepareFileDialog sets it up from the
 * options, RunFileDialog runs it and turns the answer back into a plain struct. Texts enter Qt
 * through Q and leave through toStdString. The dialogs are modal, so what a call captures by
 * reference stays alive until the user has answered.
 */
#include "QtServices.h"

#include "BitmapImage.h"
#include "GSettingsWallpaper.h"
#include "QtText.h"
#include "ScannerDialogs.h"
#include "platform/graphics/Picture.h"
#include "platform/services/ClipboardService.h"
#include "platform/services/DialogService.h"
#include "platform/services/MessageService.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// A type outside the four named ones gets no icon; MessageKindCaption splits the types the same
// way, so such a box is titled with the application's name.
QMessageBox::Icon IconOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning:
        return QMessageBox::Warning;
    case mtError:
        return QMessageBox::Critical;
    case mtInformation:
        return QMessageBox::Information;
    case mtConfirmation:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

// Ties a button flag to its label, the result it gives and the role by which Qt places it. Rows
// may share a result: mbAll and mbYesToAll both give mrYes, so a caller cannot tell them from
// mbYes.
struct TButtonText {
    TMsgDlgBtn Button;
    const char* Text;
    TModalResult Result;
    QMessageBox::ButtonRole Role;
};

// In the order the buttons appear, left to right.
const TButtonText kButtons[] = {
    {mbYes, "&Oui", mrYes, QMessageBox::YesRole},
    {mbNo, "&Non", mrNo, QMessageBox::NoRole},
    {mbOK, "OK", mrOk, QMessageBox::AcceptRole},
    {mbCancel, "Annuler", mrCancel, QMessageBox::RejectRole},
    {mbAbort, "&Abandonner", mrAbort, QMessageBox::RejectRole},
    {mbRetry, "&Réessayer", mrRetry, QMessageBox::AcceptRole},
    {mbIgnore, "&Ignorer", mrIgnore, QMessageBox::AcceptRole},
    {mbAll, "&Tous", mrYes, QMessageBox::YesRole},
    {mbNoToAll, "N&on à tout", mrNo, QMessageBox::NoRole},
    {mbYesToAll, "Oui à &tout", mrYes, QMessageBox::YesRole},
    {mbHelp, "&Aide", mrNone, QMessageBox::HelpRole},
};

class TQtMessageService : public TMessageService {
public:
    // Turns null by itself when the widget is destroyed, so a late message opens without a parent
    // instead of following a dangling pointer.
    QPointer<QWidget> Owner;

    // Adds a button for each row of kButtons found in the set and remembers it beside its result;
    // after exec the clicked pointer is looked up in that list. With mbYes and mbNo the list has
    // two entries, and a click on the second returns mrNo.
    TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                            const std::string& caption) override
    {
        // A parented box is centred on its parent when it opens.
        QMessageBox box(Owner.data());
        box.setWindowTitle(caption.empty() ? MessageKindCaption(type) : Q(caption));
        box.setIcon(IconOf(type));
        box.setText(Q(text));
        // Otherwise Qt guesses the format, and a text containing something like <b> would lose it
        // to markup.
        box.setTextFormat(Qt::PlainText);
        std::vector<std::pair<QAbstractButton*, TModalResult>> made;
        for (const TButtonText& b : kButtons)
            if (buttons & b.Button)
                made.emplace_back(box.addButton(QString::fromUtf8(b.Text), b.Role), b.Result);
        // A box without buttons gets one from Qt itself, which would be missing from made, so that
        // a click on it would read as mrCancel.
        if (made.empty())
            made.emplace_back(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole), mrOk);
        // The default follows the table and not the caller: with mbCancel and mbYes, Enter answers
        // Yes. The cast recovers the push button type that the list does not keep.
        box.setDefaultButton(qobject_cast<QPushButton*>(made.front().first));
        box.exec();
        for (auto& [button, result] : made)
            if (box.clickedButton() == button)
                return result;
        return mrCancel; // closed by the title bar or Escape
    }

    void ShowMessage(const std::string& text) override
    {
        QMessageBox box(Owner.data());
        box.setWindowTitle(QCoreApplication::applicationName());
        box.setText(Q(text));
        box.setTextFormat(Qt::PlainText);
        box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.exec();
    }

    void Beep() override { QApplication::beep(); }
};

// Qt shows a filter as "description (patterns)"; with the details hidden only the description stays,
// which keeps the program's own texts.
QStringList NameFilters(const std::vector<TFileFilter>& filters)
{
    // Qt separates patterns with blanks: "Images" with "*.bmp;*.dib" becomes "Images (*.bmp
    // *.dib)". The order is kept, because filters are later identified by their place in the list.
    QStringList list;
    for (const TFileFilter& f : filters)
        list << Q(f.Description) + QStringLiteral(" (") + Q(f.Patterns).replace(';', ' ') + QStringLiteral(")");
    return list;
}

// A square panel beside the file list showing the highlighted file. It decodes through TPicture,
// so what it can show is what the program itself can load.
class TPreviewLabel : public QLabel {
public:
    explicit TPreviewLabel(QWidget* parent) : QLabel(parent)
    {
        setFixedSize(170, 170);
        setAlignment(Qt::AlignCenter);
        setFrameShape(QFrame::StyledPanel);
    }

    void ShowFile(const QString& path)
    {
        // Clearing first means that each early return below leaves an empty panel, not the
        // previous file's picture.
        clear();
        // A folder fails isFile as well. The limit is on the size on disk, 67,108,864 bytes, and a
        // file of exactly that size still gets its preview.
        QFileInfo info(path);
        // Pictures of hundreds of megabytes would stall the dialog; they get no preview.
        if (!info.isFile() || info.size() > 64 * 1024 * 1024)
            return;
        // This runs inside signal delivery while the dialog is open; an exception must not travel
        // out through Qt's event loop.
        try {
            TPicture picture;
            picture.LoadFromFile(path.toStdString());
            TBitmap* bitmap = picture.Bitmap();
            if (!bitmap || bitmap->Empty())
                return;
            QImage image = ToQImage(*bitmap);
            // Leaves 4 pixels free on each side: in the remaining 162 by 162, a picture of 1620 by
            // 810 shows at 162 by 81. Smaller pictures are enlarged to fit.
            setPixmap(QPixmap::fromImage(
                image.scaled(size() - QSize(8, 8), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        } catch (...) {
            // No preview for what cannot be read; the dialog goes on.
        }
    }
};

// Shared by opening and saving; the caller has already set the accept and file modes. Qt's own
// dialog is required, since the type list, the sidebar and the grid layout looked up below do not
// exist in a native one.
void PrepareFileDialog(QFileDialog& dialog, const TFileDialogOptions& options)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setWindowTitle(Q(options.Title));
    if (!options.InitialDir.empty())
        dialog.setDirectory(Q(options.InitialDir));
    if (!options.Filter.empty()) {
        QStringList filters = NameFilters(options.Filter);
        dialog.setNameFilters(filters);
        // Read back from the dialog because selecting a filter needs the text as Qt keeps it,
        // after its trimming.
        const QStringList stored = dialog.nameFilters();
        // FilterIndex counts from 1: 2 picks stored[1], while 0 or a number past the end leaves
        // Qt's own choice. The selection comes before the entries are renamed, as it is matched by
        // text.
        int index = options.FilterIndex - 1;
        if (index >= 0 && index < stored.size())
            dialog.selectNameFilter(stored[index]);
        // Qt trims the filters' texts; the type list shows the program's own, blanks included.
        if (auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < combo->count() && i < int(options.Filter.size()); ++i)
                combo->setItemText(i, Q(options.Filter[size_t(i)].Description));
    }
    // Qt adds this only to a typed name that has no suffix.
    if (!options.DefaultExt.empty())
        dialog.setDefaultSuffix(Q(options.DefaultExt));
    // Comes after setDirectory, so that a bare name is looked for in the initial folder.
    if (!options.FileName.empty())
        dialog.selectFile(Q(options.FileName));
    // No places bar.
    if (QWidget* sidebar = dialog.findChild<QWidget*>(QStringLiteral("sidebar")))
        sidebar->hide();
    if (options.Preview) {
        // Adds one column at the right of Qt's grid, the panel spanning three rows from row 1.
        // With another kind of layout the dialog simply has no preview.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* preview = new TPreviewLabel(&dialog);
            grid->addWidget(preview, 1, grid->columnCount(), 3, 1, Qt::AlignTop);
            QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &TPreviewLabel::ShowFile);
        }
    }
    if (options.HasPosition) {
        // Moving before the dialog opens keeps Qt from centring it on its parent.
        dialog.move(options.Position.X, options.Position.Y);
    }
}

// Must run on a dialog set up by PrepareFileDialog. On a cancel the result goes back as
// constructed, without a name.
TFileDialogResult RunFileDialog(QFileDialog& dialog)
{
    TFileDialogResult result;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return result;
    result.Accepted = true;
    result.FileName = dialog.selectedFiles().first().toStdString();
    // The type list shows the program's own texts, which Qt's selected filter no longer matches: the
    // entry's place in the list says which one it is.
    int index = dialog.nameFilters().indexOf(dialog.selectedNameFilter());
    if (auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        index = combo->currentIndex();
    // Back to counting from 1, the inverse of the step in PrepareFileDialog: the first entry gives
    // 1, and so does an unknown one.
    result.FilterIndex = index < 0 ? 1 : index + 1;
    return result;
}

// Runs a function when the watched widget is shown, before it is painted.
class TOnShow : public QObject {
public:
    // The widget keeps only a pointer to this filter, and Qt drops it when the filter is
    // destroyed. Whatever the action captures by reference must live as long as this object.
    TOnShow(QWidget& widget, std::function<void()> action) : FAction(std::move(action)) { widget.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            FAction();
        // The base class answers false, so the widget still receives the event.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> FAction;
};

class TQtDialogService : public TDialogService {
public:
    QPointer<QWidget> Owner;

    TFileDialogResult OpenFile(const TFileDialogOptions& options) override
    {
        QFileDialog dialog(Owner.data());
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        PrepareFileDialog(dialog, options);
        return RunFileDialog(dialog);
    }

    TFileDialogResult SaveFile(const TFileDialogOptions& options) override
    {
        QFileDialog dialog(Owner.data());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // An existing file is accepted without a question here; asking before overwriting is left
        // to the caller.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        PrepareFileDialog(dialog, options);
        return RunFileDialog(dialog);
    }

    // owner is a rectangle in screen coordinates, used for placing only. path is emptied at once,
    // so it stays empty whenever the answer is false.
    bool BrowseForFolder(const std::string& title, const TRect& owner, std::string& path) override
    {
        path.clear();
        QFileDialog dialog(Owner.data(), Q(title), QDir::homePath());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setFileMode(QFileDialog::Directory);
        // Centred on the owner, kept inside the screen's work area, with the size the browser has once
        // it is shown.
        const int cx = (owner.Right - owner.Left) / 2 + owner.Left;
        const int cy = (owner.Bottom - owner.Top) / 2 + owner.Top;
        // The size with its frame is not settled before the show event, so the placing waits for
        // it. Declared after dialog, the filter is destroyed before it.
        TOnShow placeIt(dialog, [&dialog, cx, cy] {
            // There is no screen at a centre that lies off the desktop, for instance for a window
            // dragged mostly outside; the primary screen then serves.
            QScreen* screen = QGuiApplication::screenAt(QPoint(cx, cy));
            if (!screen)
                screen = QGuiApplication::primaryScreen();
            const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 15, 1 << 15);
            const QRect frame = dialog.frameGeometry();
            const int w = frame.width();
            const int h = frame.height();
            // right() is the last pixel inside, hence the + 1. In an area 1920 wide from 0, a 800
            // wide dialog centred on 1700 would start at 1300 and end at 2100, so it moves back to
            // 1120.
            int x = cx - w / 2;
            if (x < 0)
                x = 0;
            else if (x + w > area.right() + 1)
                x = area.right() + 1 - w;
            int y = cy - h / 2;
            if (y < 0)
                y = 0;
            else if (y + h > area.bottom() + 1)
                y = area.bottom() + 1 - h;
            dialog.move(x, y);
        });
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        path = dialog.selectedFiles().first().toStdString();
        return !path.empty();
    }

    // Works on the shared printer, so what the user accepts here also holds for the page setup and
    // the preview.
    bool PrintDialog() override
    {
        QPrintDialog dialog(&SharedPrinter(), Owner.data());
        return dialog.exec() == QDialog::Accepted;
    }

    bool PrinterSetupDialog() override
    {
        QPageSetupDialog dialog(&SharedPrinter(), Owner.data());
        return dialog.exec() == QDialog::Accepted;
    }

    // paint receives no printer: it has to draw on SharedPrinter(). It can run several times, as
    // Qt asks for the pages again when the page settings change.
    void PrintPreview(const std::string& title, const std::function<void()>& paint) override
    {
        QPrintPreviewDialog dialog(&SharedPrinter(), Owner.data());
        dialog.setWindowTitle(Q(title));
        // The preview draws on the printer it was given, switched to its own pages meanwhile.
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&paint](QPrinter*) { paint(); });
        if (auto* view = dialog.findChild<QPrintPreviewWidget*>()) {
            // At 100 %, the page as large as on paper.
            view->setZoomMode(QPrintPreviewWidget::CustomZoom);
            view->setZoomFactor(1.0);
        }
        // An owner of 1400 by 800 gives a preview of 900 by 800, one 700 wide keeps its width.
        // Without an owner Qt chooses the size.
        if (Owner)
            dialog.resize(std::min(900, Owner->width()), Owner->height());
        dialog.exec();
    }
};

// The first image/... type of the data that Qt can decode, or "".
QString EncodedImageFormat(const QMimeData& data)
{
    // The data's list is walked, not Qt's, so among several readable encodings the one the source
    // offers first wins.
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QString& format : data.formats())
        if (format.startsWith(QLatin1String("image/")) && readable.contains(format.toLatin1()))
            return format;
    return QString();
}

class TQtClipboardService : public TClipboardService {
public:
    // Looks at the offered types without decoding, so GetBitmap can still fail on damaged data
    // after a true here.
    bool HasBitmap() override
    {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data && (data->hasImage() || !EncodedImageFormat(*data).isEmpty());
    }

    // bitmap is left untouched when the answer is false.
    bool GetBitmap(TBitmap& bitmap) override
    {
        QImage image = QGuiApplication::clipboard()->image();
        // Where the platform does not decode it (a browser's or an editor's image/png), we do.
        if (image.isNull())
            if (const QMimeData* data = QGuiApplication::clipboard()->mimeData()) {
                const QString format = EncodedImageFormat(*data);
                if (!format.isEmpty())
                    image = QImage::fromData(data->data(format));
            }
        if (image.isNull())
            return false;
        // Screenshots and pictures copied from a browser often carry transparency: it shows white.
        if (image.hasAlphaChannel()) {
            // RGB32 has no alpha, so the picture is blended in for good: a half transparent black
            // pixel ends up mid grey.
            QImage flat(image.size(), QImage::Format_RGB32);
            flat.fill(Qt::white);
            QPainter painter(&flat);
            painter.drawImage(0, 0, image);
            // Ended before the assignment, because Qt makes a full copy of an image that is still
            // being painted on.
            painter.end();
            image = flat;
        }
        FromQImage(image, bitmap);
        return true;
    }

    void SetBitmap(const TBitmap& bitmap) override
    {
        // The clipboard takes ownership, so nothing is deleted here. The new data replaces all the
        // old; to offer a picture and a private format together, call SetBitmap first and SetData
        // after it.
        auto* data = new QMimeData;
        data->setImageData(ToQImage(bitmap));
        QGuiApplication::clipboard()->setMimeData(data);
    }

    bool HasFormat(const std::string& mimeType) override
    {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasFormat(Q(mimeType));
    }

    // Empty both for a missing format and for one without bytes; HasFormat tells them apart.
    std::vector<uint8_t> GetData(const std::string& mimeType) override
    {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data)
            return {};
        QByteArray bytes = data->data(Q(mimeType));
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    void SetData(const std::string& mimeType, const std::vector<uint8_t>& bytes) override
    {
        // The clipboard's data cannot be changed in place: copy what it holds, then add.
        auto* data = new QMimeData;
        // The copying has to come before setMimeData, which discards the old data. A decoded
        // picture travels through imageData, so its byte forms are not copied again.
        if (const QMimeData* old = QGuiApplication::clipboard()->mimeData()) {
            if (old->hasImage())
                data->setImageData(old->imageData());
            for (const QString& format : old->formats())
                if (format != QLatin1String("application/x-qt-image") && !format.startsWith(QLatin1String("image/")))
                    data->setData(format, old->data(format));
        }
        // Set last, so it replaces an older entry of the same type. QByteArray copies the bytes,
        // and the caller's vector may go away afterwards.
        data->setData(Q(mimeType), QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        QGuiApplication::clipboard()->setMimeData(data);
    }

    void Clear() override { QGuiApplication::clipboard()->clear(); }
};

} // namespace

QString MessageKindCaption(int type)
{
    switch (type) {
    case mtWarning:
        return QStringLiteral("Avertissement");
    case mtError:
        return QStringLiteral("Erreur");
    case mtInformation:
        return QStringLiteral("Information");
    case mtConfirmation:
        return QStringLiteral("Confirmation");
    default:
        return QCoreApplication::applicationName();
    }
}

// Built at the first call, which must come after the application object exists, as QPrinter needs
// one. Settings made in the dialogs last until the program ends.
QPrinter& SharedPrinter()
{
    static QPrinter printer(QPrinter::HighResolution);
    return printer;
}

// Calling again creates nothing new: the same objects get the new owner and are registered once
// more. Owners are set before registering, so no service is reachable with a stale one.
void InstallQtServices(QWidget* owner)
{
    static TQtMessageService messages;
    static TQtDialogService dialogs;
    static TQtClipboardService clipboard;
    static TGSettingsWallpaper wallpaper;
    static TQtScannerDialogs scanner;
    messages.Owner = owner;
    dialogs.Owner = owner;
    scanner.Owner = owner;
    SetMessageService(&messages);
    SetDialogService(&dialogs);
    SetClipboardService(&clipboard);
    SetWallpaperService(&wallpaper);
    SetScannerDialogService(&scanner);
}
