#include "InternetForm.h"

TInternetForm::TInternetForm(QWidget* parent) : TAuxiliaryForm(QStringLiteral(" Internet"), 572, 396, parent)
{
    setObjectName(QStringLiteral("InternetForm"));
}
