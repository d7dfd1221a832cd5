// The web links window.
#pragma once

#include "AuxiliaryForm.h"

class TInternetForm : public TAuxiliaryForm {
    Q_OBJECT
public:
    explicit TInternetForm(QWidget* parent = nullptr);
};
