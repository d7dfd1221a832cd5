#include "ProposForm.h"

TProposForm::TProposForm(QWidget* parent) : TAuxiliaryForm(QStringLiteral(" A propos"), 401, 235, parent)
{
    setObjectName(QStringLiteral("ProposForm"));
}
