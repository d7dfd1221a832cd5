#include "CommandForm.h"

TCommandForm::TCommandForm(QWidget* parent) : TAuxiliaryForm(QStringLiteral(" Commandes"), 572, 426, parent)
{
    setObjectName(QStringLiteral("CommandForm"));
}
