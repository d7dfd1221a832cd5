// The scanner command: one picture from a scanner into the view, through the scanner component.
#include "PrincipalForm.h"

#include "Application.h"
#include "StatusBar.h"
#include "ToolbarPanel.h"

#include "display/ImageColorizer.h"
#include "platform/qt/SaneScanner.h"
#include "platform/services/ScanImageBuilder.h"

#include <QStackedWidget>

TScannerComponent& TPrincipalForm::TwainComponent()
{
    if (!Twain) {
        Twain = std::make_unique<TSaneScanner>();
        Twain->OnTwainAcquire = [this](TObject* sender, int index, TBitmap& image, bool& cancel) {
            TwainTwainAcquire(sender, index, image, cancel);
        };
        Twain->OnTransferStart = [this](TObject*) {
            FScanProgress = EStatusBar1->StartProgress([this] { Twain->CancelTransfer(); });
        };
        Twain->OnTransferProgress = [this](int64_t done, int64_t total) {
            if (FScanProgress)
                FScanProgress->SetProgress(done, total);
        };
        Twain->OnTransferEnd = [this](const std::string& error) {
            FScanProgress.reset();
            if (!error.empty())
                ShowGeneralError(error);
        };
    }
    return *Twain;
}

void TPrincipalForm::Acquriruneimage1Click()
{
    TScannerComponent& twain = TwainComponent();
    // One acquisition at a time: the one running shows its progress and its cancel button.
    if (twain.Transferring())
        return;
    if (!twain.LoadLibrary()) {
        MessageService().ShowMessage("Le driver Twain n' est pas encore installé !      ");
        return;
    }
    if (!twain.LoadSourceManager())
        throw EScanError("Le gestionnaire des scanners n'a pas pu être ouvert");
    const int index = twain.SelectSource();
    if (index == -1)
        return;
    twain.EnableSource(index);
}

void TPrincipalForm::TwainTwainAcquire(TObject*, int, TBitmap& image, bool& cancel)
{
    // Only what is drawn changes: the source, the display modes, the file and the list stay, so that the
    // next effect or Undo brings the previous picture back.
    Image1->Picture().Assign(&image);
    cancel = true;
    TakePictureSize();
    // The picture is for seeing: the thumbnails or the file list would hide it.
    Notebook1->setCurrentIndex(0);
    Panel1->setFocus();
    SetStatusText(EditLargeur + " x " + EditHauteur);
}
