// The web links window: four addresses of the project that open in the user's browser, and four
// pictures beside them.
#pragma once

#include "AuxiliaryForm.h"

class QWidget;
class TLinkLabel;

class TInternetForm : public TAuxiliaryForm {
    Q_OBJECT
public:
    explicit TInternetForm(QWidget* parent = nullptr);

    TLinkLabel* Links[4] = {};
    QWidget* Panel1 = nullptr; // the pictures' panel

    void Image1Click();
};
