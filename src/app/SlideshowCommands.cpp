// The slideshow: its intervals, its timer and its cancel command. The zoom window is its screen; the
// next slide is decoded ahead during the interval, so that each tick shows it at once.
#include "PrincipalForm.h"

#include "FileListBox.h"
#include "Forms.h"

#include "display/ImageColorizer.h"
#include "display/ViewForm.h"
#include "platform/graphics/Exceptions.h"
#include "platform/graphics/FlagScope.h"

void TPrincipalForm::StartSlideshow(int interval)
{
    const TGraphic* graphic = Image1->Picture().Graphic();
    if (FileListBox1->Count() == 0 || !graphic || graphic->Empty())
        return;
    Timer1->setInterval(interval);
    Timer1->start();
    LookAhead();
    if (ViewForm) {
        ViewForm->Image1->SetPicture(graphic);
        ViewForm->ShowModal();
    }
}

void TPrincipalForm::N1minute1Click() { StartSlideshow(2000); }
void TPrincipalForm::N2minutes1Click() { StartSlideshow(4000); }
void TPrincipalForm::N3minutes1Click() { StartSlideshow(6000); }
void TPrincipalForm::N4minutes1Click() { StartSlideshow(8000); }
void TPrincipalForm::N5minutes1Click() { StartSlideshow(10000); }
void TPrincipalForm::N6minutes1Click() { StartSlideshow(20000); }
void TPrincipalForm::N7minutes1Click() { StartSlideshow(30000); }
void TPrincipalForm::N8minutes1Click() { StartSlideshow(60000); }
void TPrincipalForm::N9minutes1Click() { StartSlideshow(90000); }

void TPrincipalForm::Programmer1Click()
{
    Timer1->stop();
}

void TPrincipalForm::Timer1Timer()
{
    // A tick that takes longer than the interval (an error report open, a slow file) delays the next
    // one; it never runs inside another.
    if (FInTick)
        return;
    TFlagScope tick(FInTick);

    CancelPendingLoad();
    FileListBox1->SetItemIndex(FileListBox1->ItemIndex() + 1);
    const int index = FileListBox1->ItemIndex();
    if (index < 0)
        return;
    const std::string path = FileListBox1->FileName();
    try {
        LoadPicture(path);
        if (ViewForm)
            ViewForm->Image1->SetPicture(Image1->Picture().Graphic());
        if (index == FileListBox1->Count() - 1)
            Timer1->stop();
    } catch (const EInvalidGraphic&) {
        // Shown blank for one interval; the show goes on.
        if (ViewForm)
            ViewForm->Image1->SetPicture(static_cast<const TGraphic*>(nullptr));
    }
    LookAhead();
}
