// The system information window.
#pragma once

#include "AuxiliaryForm.h"

class TConfigureForm : public TAuxiliaryForm {
    Q_OBJECT
public:
    explicit TConfigureForm(QWidget* parent = nullptr);
};
