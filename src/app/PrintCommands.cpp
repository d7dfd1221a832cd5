// The print commands.
// Each handler is bound already; its code comes with its part of the program.
#include "PrincipalForm.h"

void TPrincipalForm::Slectionnerlimprimante1Click() {}
void TPrincipalForm::Configurerlimpression1Click() {}
void TPrincipalForm::Aperuavantimpression1Click() {}
void TPrincipalForm::Imprimer1Click() {}
void TPrincipalForm::Imprimerlesvignettes1Click() {}
void TPrincipalForm::Imprimerlesfichiers1Click() {}
