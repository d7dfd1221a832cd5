// The commands of the menu Aide.
// Each handler is bound already; its code comes with its part of the program.
#include "PrincipalForm.h"

void TPrincipalForm::Index1Click() {}
void TPrincipalForm::Commandes1Click() {}
void TPrincipalForm::Windows1Click() {}
void TPrincipalForm::Internet1Click() {}
void TPrincipalForm::Apropos1Click() {}
