#include "ConfigureForm.h"

TConfigureForm::TConfigureForm(QWidget* parent) : TAuxiliaryForm(QStringLiteral(" Windows"), 572, 396, parent)
{
    setObjectName(QStringLiteral("ConfigureForm"));
}
