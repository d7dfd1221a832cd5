// The print commands: the picture, the thumbnails and the file table on the current printer, the
// preview of the picture, and the printer dialogs.
#include "PrincipalForm.h"

#include "FileListBox.h"
#include "FileListView.h"
#include "FolderScan.h"
#include "Forms.h"
#include "StatusBar.h"

#include "display/ImageColorizer.h"
#include "platform/services/DialogService.h"
#include "windows/ReportTemplates.h"

#include <QApplication>

#include <memory>
#include <vector>

namespace {

const char* const kAskImage = "Voulez-vous vraiment imprimer cette image ?            ";
const char* const kAskThumbnails = "Voulez-vous vraiment imprimer les vignettes ?            ";
const char* const kAskFiles = "Voulez-vous vraiment imprimer les fichiers ?            ";

// A print or preview of report may start: none is under way, the template exists and the view shows a
// picture.
bool CanPrint(bool printing, const TQuickRep* report, const TImageColorizer& image)
{
    const TGraphic* graphic = image.Picture().Graphic();
    return !printing && report && graphic && !graphic->Empty();
}

// ... and the user answered yes to question.
bool PrintConfirmed(TPrincipalForm& form, bool printing, const TQuickRep* report, const char* question)
{
    return CanPrint(printing, report, *form.Image1) &&
           form.CenteredMessageDlg(question, mtConfirmation, mbYes | mbNo) == mrYes;
}

// Marks a print under way and shows its progress in the status bar, with a cancel button; puts
// everything back when it ends, failed or not. Between bands the program runs its events, so that the
// window repaints and the cancel button answers.
class TPrintScope {
public:
    // rows: the detail bands expected; 0 shows no progress (the preview draws on its own).
    TPrintScope(bool& printing, TPrincipalForm& form, TQuickRep& report, int rows)
        : FPrinting(printing), FForm(form), FReport(report), FStatus(form.StatusText())
    {
        FPrinting = true;
        QApplication::setOverrideCursor(Qt::BusyCursor);
        if (rows <= 0)
            return;
        FProgress = form.EStatusBar1->StartProgress([&report] { report.Cancel(); });
        report.OnProgress = [this, rows](int page, int details) {
            FForm.SetStatusText(" Impression en cours : page " + std::to_string(page));
            FProgress->SetProgress(details, rows);
            QCoreApplication::processEvents();
        };
    }
    ~TPrintScope()
    {
        FReport.OnProgress = nullptr;
        FProgress.reset();
        FForm.SetStatusText(FStatus);
        QApplication::restoreOverrideCursor();
        FPrinting = false;
    }
    TPrintScope(const TPrintScope&) = delete;
    TPrintScope& operator=(const TPrintScope&) = delete;

private:
    bool& FPrinting;
    TPrincipalForm& FForm;
    TQuickRep& FReport;
    std::string FStatus;
    std::unique_ptr<TStatusProgress> FProgress;
};

} // namespace

// The printer chosen becomes the current one of later prints; not while one is printing on it.
void TPrincipalForm::Slectionnerlimprimante1Click()
{
    if (!FPrinting)
        DialogService().PrintDialog();
}

void TPrincipalForm::Configurerlimpression1Click()
{
    if (!FPrinting)
        DialogService().PrinterSetupDialog();
}

void TPrincipalForm::Aperuavantimpression1Click()
{
    if (!CanPrint(FPrinting, QuickReportImage, *Image1))
        return;
    // The template's picture is replaced before each preview: it always shows the current one.
    QuickReportImage->QRImage1.SetPicture(&Image1->Picture());
    TPrintScope scope(FPrinting, *this, *QuickReportImage, 0);
    QuickReportImage->Preview();
}

void TPrincipalForm::Imprimer1Click()
{
    if (!PrintConfirmed(*this, FPrinting, QuickReportImage, kAskImage))
        return;
    QuickReportImage->QRImage1.SetPicture(&Image1->Picture());
    TPrintScope scope(FPrinting, *this, *QuickReportImage, 1);
    QuickReportImage->Print();
}

void TPrincipalForm::Imprimerlesvignettes1Click()
{
    if (!PrintConfirmed(*this, FPrinting, QuickReportMosaic, kAskThumbnails))
        return;
    TQuickReportMosaic& report = *QuickReportMosaic;
    // The file list's entries in its order, each read from the list's folder. They are taken when the
    // print starts: the window stays usable meanwhile, and the list may change under it.
    auto paths = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < FileListBox1->Count(); ++i)
        paths->push_back(JoinPath(FileListBox1->Directory(), FileListBox1->Item(i)));
    report.FileCount = [paths] { return int(paths->size()); };
    report.FileName = [paths](int index) { return (*paths)[size_t(index)]; };
    TPrintScope scope(FPrinting, *this, report, int(paths->size()));
    report.Print();
}

void TPrincipalForm::Imprimerlesfichiers1Click()
{
    if (!PrintConfirmed(*this, FPrinting, QuickReportListe, kAskFiles))
        return;
    TQuickReportListe& report = *QuickReportListe;
    // The details view's rows as it shows them, taken when the print starts.
    auto rows = std::make_shared<std::vector<std::vector<std::string>>>();
    for (int i = 0; i < ListView1->Count(); ++i)
        rows->push_back(ListView1->Row(i));
    report.RowCount = [rows] { return int(rows->size()); };
    report.Row = [rows](int row) { return (*rows)[size_t(row)]; };
    TPrintScope scope(FPrinting, *this, report, int(rows->size()));
    report.Print();
}
