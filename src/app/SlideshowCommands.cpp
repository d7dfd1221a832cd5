// The slideshow: its intervals, its timer and its cancel command.
// Each handler is bound already; its code comes with its part of the program.
#include "PrincipalForm.h"

void TPrincipalForm::N1minute1Click() {}
void TPrincipalForm::N2minutes1Click() {}
void TPrincipalForm::N3minutes1Click() {}
void TPrincipalForm::N4minutes1Click() {}
void TPrincipalForm::N5minutes1Click() {}
void TPrincipalForm::N6minutes1Click() {}
void TPrincipalForm::N7minutes1Click() {}
void TPrincipalForm::N8minutes1Click() {}
void TPrincipalForm::N9minutes1Click() {}
void TPrincipalForm::Programmer1Click() {}
void TPrincipalForm::Timer1Timer() {}
