// The About window: who made the program, a fading line of facts about it, and the project's web and
// mail addresses.
#pragma once

#include "AuxiliaryForm.h"

class TFadingText;
class TLinkLabel;

class TProposForm : public TAuxiliaryForm {
    Q_OBJECT
public:
    explicit TProposForm(QWidget* parent = nullptr);

    TFadingText* FadingText1 = nullptr;
    TLinkLabel* WebLink = nullptr;
    TLinkLabel* MailLink = nullptr;
};
