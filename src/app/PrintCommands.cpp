// The print commands: the picture, the thumbnails and the file table on the current printer, the
// preview of the picture, and the printer dialogs.
#include "PrincipalForm.h"

#include "FileListBox.h"
#include "FileListView.h"
#include "FolderScan.h"
#include "Forms.h"

#include "display/ImageColorizer.h"
#include "platform/services/DialogService.h"
#include "windows/ReportTemplates.h"

#include <QApplication>
#include <QEventLoop>

namespace {

const char* const kAskImage = "Voulez-vous vraiment imprimer cette image ?            ";
const char* const kAskThumbnails = "Voulez-vous vraiment imprimer les vignettes ?            ";
const char* const kAskFiles = "Voulez-vous vraiment imprimer les fichiers ?            ";

bool ViewHasPicture(const TImageColorizer& image)
{
    const TGraphic* graphic = image.Picture().Graphic();
    return graphic && !graphic->Empty();
}

// Marks a print under way, the hourglass up, and puts everything back when it ends, failed or not.
class TPrintScope {
public:
    TPrintScope(bool& printing, TPrincipalForm& form, TQuickRep& report)
        : FPrinting(printing), FForm(form), FReport(report), FStatus(form.StatusText())
    {
        FPrinting = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TPrintScope()
    {
        FReport.OnProgress = nullptr;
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
};

// The status bar follows the print; between bands the window repaints. Input waits until the print
// ends, so that the list being printed cannot change under it.
void ShowProgress(TPrincipalForm& form, TQuickRep& report, int rows)
{
    report.OnProgress = [&form, rows](int page, int details) {
        std::string text = " Impression en cours : page " + std::to_string(page);
        if (rows > 1)
            text += " (" + std::to_string(details) + " / " + std::to_string(rows) + ")";
        form.SetStatusText(text);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
}

} // namespace

void TPrincipalForm::Slectionnerlimprimante1Click()
{
    DialogService().PrintDialog();
}

void TPrincipalForm::Configurerlimpression1Click()
{
    DialogService().PrinterSetupDialog();
}

void TPrincipalForm::Aperuavantimpression1Click()
{
    if (FPrinting || !QuickReportImage || !ViewHasPicture(*Image1))
        return;
    // The template's picture is replaced before each preview: it always shows the current one.
    QuickReportImage->QRImage1.SetPicture(&Image1->Picture());
    TPrintScope scope(FPrinting, *this, *QuickReportImage);
    QuickReportImage->Preview();
}

void TPrincipalForm::Imprimer1Click()
{
    if (FPrinting || !QuickReportImage || !ViewHasPicture(*Image1))
        return;
    if (CenteredMessageDlg(kAskImage, mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    QuickReportImage->QRImage1.SetPicture(&Image1->Picture());
    TPrintScope scope(FPrinting, *this, *QuickReportImage);
    ShowProgress(*this, *QuickReportImage, 1);
    QuickReportImage->Print();
}

void TPrincipalForm::Imprimerlesvignettes1Click()
{
    if (FPrinting || !QuickReportMosaic || !ViewHasPicture(*Image1))
        return;
    if (CenteredMessageDlg(kAskThumbnails, mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    TQuickReportMosaic& report = *QuickReportMosaic;
    // In the order of the file list, each entry read from the list's folder.
    report.FileCount = [this] { return FileListBox1->Count(); };
    report.FileName = [this](int index) { return JoinPath(FileListBox1->Directory(), FileListBox1->Item(index)); };
    TPrintScope scope(FPrinting, *this, report);
    ShowProgress(*this, report, FileListBox1->Count());
    report.Print();
}

void TPrincipalForm::Imprimerlesfichiers1Click()
{
    if (FPrinting || !QuickReportListe || !ViewHasPicture(*Image1))
        return;
    if (CenteredMessageDlg(kAskFiles, mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    TQuickReportListe& report = *QuickReportListe;
    // The details view's rows, as it shows them.
    report.RowCount = [this] { return ListView1->Count(); };
    report.Row = [this](int row) { return ListView1->Row(row); };
    TPrintScope scope(FPrinting, *this, report);
    ShowProgress(*this, report, ListView1->Count());
    report.Print();
}
