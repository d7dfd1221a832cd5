// The thumbnails page.
// Each handler is bound already; its code comes with its part of the program.
#include "PrincipalForm.h"

void TPrincipalForm::ButtonMOSAICClick() {}

void TPrincipalForm::FreeThumbnails()
{
    for (QWidget* thumbnail : Thumbnails)
        delete thumbnail;
    Thumbnails.clear();
}
