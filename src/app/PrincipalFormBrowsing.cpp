// The main window's browsing: the folder tree and the file list, the moves along the list, the open
// dialog and the three pages of the notebook.
#include "PrincipalForm.h"

#include "FileListBox.h"
#include "FileListView.h"
#include "FolderScan.h"
#include "ShellTreeView.h"
#include "StatusBar.h"

#include "display/ImageColorizer.h"
#include "platform/graphics/Exceptions.h"
#include "platform/graphics/Picture.h"
#include "platform/services/DialogService.h"

#include <QStackedWidget>

#include <utility>

// Both pictures go together: the drawn one and the source that LoadSource fills from it, so
// neither outlives the other.
void TPrincipalForm::ClearPictures()
{
    Image1->Picture().SetGraphic(nullptr);
    Image1->PictureOriginal().SetGraphic(nullptr);
}

void TPrincipalForm::FitNewPicture()
{
    Image1->SetProportional(true);
    Image1->SetStretch(false);
    Image1->SetZoomX(100);
}

void TPrincipalForm::TakePictureSize()
{
    // Only the height carries the unit, because the two texts are joined as width x height: 640 by
    // 480 gives "640" and "480 pixels", shown as "640 x 480 pixels".
    EditHauteur = std::to_string(Image1->Picture().Height()) + " pixels";
    EditLargeur = std::to_string(Image1->Picture().Width());
}

void TPrincipalForm::LoadSource(const std::string& path)
{
    // The source takes a copy of what was just read rather than decoding the file a second time; a
    // graphic that cannot copy itself is read again.
    try {
        // Relies on the drawn picture having been loaded from path just before; called earlier, it
        // would copy the previous picture.
        Image1->PictureOriginal().Assign(&Image1->Picture());
    } catch (const EConvertError&) {
        Image1->PictureOriginal().LoadFromFile(path);
    }
}

void TPrincipalForm::LoadSelection()
{
    // Reading the flag also clears it, so one auto-repeated key defers one load only. Each further
    // repeat restarts the single-shot timer, which folds a run of waiting keys into one load of
    // the entry finally selected.
    if (std::exchange(FRepeatedKey, false)) {
        FDeferredLoad->start();
        return;
    }
    // A load still deferred from earlier repeats would otherwise run after this one and load the
    // selection a second time.
    FDeferredLoad->stop();
    LoadSelectionInBackground();
}

void TPrincipalForm::ShellTreeView1DblClick()
{
    const std::string path = ShellTreeView1->Path();
    if (path.empty())
        return; // a double click beside the nodes
    EditREPERTOIRE = path;
    Notebook1->setCurrentIndex(0);
    // The computer node is recorded as the current place, but both lists keep the folder they had.
    if (path == TShellTreeView::kComputerPath)
        return;
    FileListBox1->SetDirectory(path);
    ListView1->SetDirectory(path);
    EStatusBar1->setFocus();
    FileListBox1->SetItemIndex(0);
    // Called directly rather than through LoadSelection, so the load is complete when the next
    // line runs.
    FileListBox1Click();
    FileEdit = FileListBox1->FileName();
}

void TPrincipalForm::Rafrachirlaliste1Click()
{
    if (EditREPERTOIRE.empty())
        return;
    FileListBox1->Update();
    PremierClick();
}

void TPrincipalForm::ScanImageFiles(const std::string& folder, const std::string& mask)
{
    ::ScanImageFiles(folder, mask, ImagePaths);
}

// The load step itself, reached directly or once a background decode has ended. FinishPendingLoad
// moves its job to FReadyJob before calling, so the cancel here drops only a decode that is no
// longer wanted, and LoadPicture can still take the finished one.
void TPrincipalForm::FileListBox1Click()
{
    CancelPendingLoad();
    FileEdit.clear();
    const int count = FileListBox1->Count();
    const int index = FileListBox1->ItemIndex();
    if (index >= 0) {
        const std::string path = FileListBox1->FileName();
        try {
            LoadPicture(path);
            LoadSource(path);
            FitNewPicture();
            TakePictureSize();
            // Set only after every step above has succeeded; a picture that cannot be read leaves
            // it empty.
            FileEdit = path;
            // The index counts from 0 while the status text shows the total: the third of 12 files
            // stores "2" and shows "12 image(s)".
            EditNUMBER = std::to_string(index);
            SetStatusText(std::to_string(count) + " image(s)" + " " + "| " + FileListBox1->Item(index) + " " + "| " +
                          EditLargeur + " x " + EditHauteur);
            LookAhead();
            return;
        } catch (const EInvalidGraphic&) {
            // Not a picture the program reads: the view is emptied below, without a message.
        }
    }
    // Reached without a selection or after an invalid graphic; other exceptions leave the method
    // before this point.
    ClearPictures();
    LookAhead();
}

void TPrincipalForm::FileListBox1DblClick()
{
    Notebook1->setCurrentIndex(0);
}

void TPrincipalForm::Image17Click()
{
    TFileDialogOptions options;
    options.Title = " Ouvrir une image ";
    options.InitialDir = "/";
    options.DefaultExt = "bmp";
    options.Filter = {
        {" Toutes les images (*.*)", "*.bmp;*.emf;*.gif;*.jpg;*.pcd;*.pcx;*.png;*.psd;*.psp;*.tga;*.tif;*.wmf"},
        {" Images Bitmaps (*.BMP)", "*.bmp"},
        {" Images Enhanced Metafiles (*.EMF)", "*.emf"},
        {" Images Compuserve Graphical (*.GIF)", "*.gif"},
        {" Images File Interchange Format (*.JPG)", "*.jpg"},
        {" Images Kodak Photo CD (*.PCD)", "*.pcd"},
        {" Images Paintbrush (*.PCX)", "*.pcx"},
        {" Images Portable Network Graphic (*.PNG)", "*.png"},
        {" Images Adobe Photoshop (*.PSD)", "*.psd"},
        {" Images Paintshop (*.PSP)", "*.psp"},
        {" Images Truevision (*.TGA)", "*.tga"},
        {" Images Tagged Image Files (*.TIF)", "*.tif"},
        {" Images Windows Metafiles (*.WMF)", "*.wmf"},
    };
    options.FilterIndex = 1;
    options.HasPosition = true;
    const QPoint at = FileDialogPosition();
    options.Position = TPoint{at.x(), at.y()};
    options.Preview = true;
    const TFileDialogResult chosen = DialogService().OpenFile(options);
    if (!chosen.Accepted)
        return;
    OpenPictureFile(chosen.FileName);
}

void TPrincipalForm::OpenPictureFile(const std::string& fileName)
{
    Notebook1->setCurrentIndex(0);
    Image1->Picture().SetGraphic(nullptr);
    try {
        Image1->Picture().LoadFromFile(fileName);
        LoadSource(fileName);
        FitNewPicture();
        FileEdit = fileName;
        // The picture is shown outside the list, so no entry may stay selected; SuivantClick then
        // starts at -1 + 1 = 0, the first entry.
        FileListBox1->SetItemIndex(-1);
        EStatusBar1->setFocus();
        SetStatusText(fileName + " " + "| " + std::to_string(Image1->Picture().Width()) + " x " +
                      std::to_string(Image1->Picture().Height()) + " pixels");
    } catch (const EInvalidGraphic&) {
        ClearPictures();
    }
}

void TPrincipalForm::SelectAndLoad(std::optional<int> index)
{
    // Without an index the selection stays and its entry is loaded again.
    if (index)
        FileListBox1->SetItemIndex(*index);
    // Cleared here as well as in the load step, since a held key may put that step off.
    FileEdit.clear();
    LoadSelection();
}

std::optional<int> TPrincipalForm::StepBack(int step) const
{
    const int i = FileListBox1->ItemIndex();
    // From 7 a step of 5 gives 2; at 0 or with no selection there is no index to return.
    if (i > 0)
        return i - step;
    return std::nullopt;
}

void TPrincipalForm::PremierClick()
{
    SelectAndLoad(0);
}

void TPrincipalForm::PrecedentClick()
{
    SelectAndLoad(StepBack(1));
}

void TPrincipalForm::SuivantClick()
{
    SelectAndLoad(FileListBox1->ItemIndex() + 1);
}

void TPrincipalForm::DernierClick()
{
    // With 12 files this is 11; an empty list gives -1, no selection, and the load step then
    // empties the view.
    SelectAndLoad(FileListBox1->Count() - 1);
}

void TPrincipalForm::Reculer1Click()
{
    SelectAndLoad(StepBack(5));
}

void TPrincipalForm::Avancer1Click()
{
    // Not clamped to the end: from 8 in a list of 10 it asks for 13, which the list refuses, so
    // entry 8 stays selected and is loaded again.
    SelectAndLoad(FileListBox1->ItemIndex() + 5);
}

void TPrincipalForm::Images2Click()
{
    Notebook1->setCurrentIndex(0);
}

void TPrincipalForm::Vignettes1Click()
{
    if (EditREPERTOIRE.empty())
        return;
    // Page numbers follow the order in which BuildControls adds them: 0 the image, 1 the
    // thumbnails, 2 the file details.
    Notebook1->setCurrentIndex(1);
    ButtonMOSAICClick();
}

void TPrincipalForm::Fichiers1Click()
{
    if (EditREPERTOIRE.empty())
        return;
    // Nothing to fill here: ShellTreeView1DblClick has already given the details view its folder.
    Notebook1->setCurrentIndex(2);
}
