// The file commands: clipboard, undo, close, save, rename, backup copy, deletion and wallpaper.
// Each handler is bound already; its code comes with its part of the program.
#include "PrincipalForm.h"

void TPrincipalForm::Couper1Click() {}
void TPrincipalForm::Copier1Click() {}
void TPrincipalForm::Coller1Click() {}
void TPrincipalForm::Annuler1Click() {}
void TPrincipalForm::Image3Click() {}
void TPrincipalForm::Enregistrer1Click() {}
void TPrincipalForm::Enregistrersous1Click() {}
void TPrincipalForm::Image16Click() {}
void TPrincipalForm::Sauvegarderlimage1Click() {}
void TPrincipalForm::Installerlimagecommepapierpeint1Click() {}
