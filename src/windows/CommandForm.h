// The table of keyboard commands: five groups, each a gradient heading over a column of keys and a
// column of what they do.
#pragma once

#include "AuxiliaryForm.h"

class TCommandForm : public TAuxiliaryForm {
    Q_OBJECT
public:
    explicit TCommandForm(QWidget* parent = nullptr);

    // The line spacing of the key and description columns.
    static constexpr int kLineHeight = 13;

    void Image1Click();
};
