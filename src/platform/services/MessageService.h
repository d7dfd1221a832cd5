// Modal messages and questions, and the system beep, as the program's code asks for them.
//
// The viewer installs a Qt implementation; tests install scripted answers; without either, the default
// answers as a batch program would (OK, Yes) and stays silent.
#pragma once

#include <string>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons of a message dialog, combined as a bit set.
enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
};
using TMsgDlgButtons = unsigned;

// The button a modal dialog was closed with.
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

class TMessageService {
public:
    virtual ~TMessageService() = default;
    // Shows text with the kind's icon and the given buttons, modally; returns the button pressed.
    // An empty caption means the kind's own caption ("Confirmation", "Avertissement", ...).
    virtual TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                                    const std::string& caption = "") = 0;
    // A plain message box with an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void Beep() = 0;
};

// The service in use. Never null: the default answers OK (or Yes) at once.
TMessageService& MessageService();
// Installs a service (nullptr puts the default back); the caller keeps ownership.
void SetMessageService(TMessageService* service);
