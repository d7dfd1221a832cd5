// The scanner command.
// Each handler is bound already; its code comes with its part of the program.
#include "PrincipalForm.h"

void TPrincipalForm::Acquriruneimage1Click() {}
