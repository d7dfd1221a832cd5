// The About window.
#pragma once

#include "AuxiliaryForm.h"

class TProposForm : public TAuxiliaryForm {
    Q_OBJECT
public:
    explicit TProposForm(QWidget* parent = nullptr);
};
