// The view commands: quarter turns, mirrors, display modes, tone effects, zoom levels and the zoom window.
// Each handler is bound already; its code comes with its part of the program.
#include "PrincipalForm.h"

void TPrincipalForm::Centr1Click() {}
void TPrincipalForm::Proportionnel1Click() {}
void TPrincipalForm::Etir1Click() {}
void TPrincipalForm::ransparent1Click() {}
void TPrincipalForm::Niveauxdegris1Click() {}
void TPrincipalForm::Ngatif1Click() {}
void TPrincipalForm::Vrifier1Click() {}
void TPrincipalForm::Zoom101Click() {}
void TPrincipalForm::Zoom251Click() {}
void TPrincipalForm::Zoom331Click() {}
void TPrincipalForm::Zoom501Click() {}
void TPrincipalForm::Zoom661Click() {}
void TPrincipalForm::Zoom751Click() {}
void TPrincipalForm::aillenormale1001Click() {}
void TPrincipalForm::Zoom2001Click() {}
void TPrincipalForm::Zoom3001Click() {}
void TPrincipalForm::Zoom4001Click() {}
void TPrincipalForm::Zoom5001Click() {}
void TPrincipalForm::Zoom7501Click() {}
void TPrincipalForm::Zoom9001Click() {}
void TPrincipalForm::tiaonImageButton2Click() {}
void TPrincipalForm::tiaonImageButton1Click() {}
void TPrincipalForm::Image9Click() {}
void TPrincipalForm::Image10Click() {}
void TPrincipalForm::Image14Click() {}
void TPrincipalForm::Image1DblClick() {}
