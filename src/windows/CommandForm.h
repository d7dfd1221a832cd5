// The table of keyboard commands.
#pragma once

#include "AuxiliaryForm.h"

class TCommandForm : public TAuxiliaryForm {
    Q_OBJECT
public:
    explicit TCommandForm(QWidget* parent = nullptr);
};
