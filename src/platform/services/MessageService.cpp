/*
 * Answers message dialogs without showing anything until another service is installed, and hands
 * callers the current one.
 */
#include "MessageService.h"

namespace {

class TBatchMessageService : public TMessageService {
public:
    TModalResult MessageDlg(const std::string&, TMsgDlgType, TMsgDlgButtons buttons, const std::string&) override
    {
        // OK is tested before Yes: mbOK with mbCancel gives mrOk, while mbNo alone falls through
        // to mrCancel.
        if (buttons & mbOK)
            return mrOk;
        if (buttons & mbYes)
            return mrYes;
        return mrCancel;
    }
    void ShowMessage(const std::string&) override {}
    void Beep() override {}
};

TBatchMessageService gBatch;
TMessageService* gService = &gBatch;

} // namespace

TMessageService& MessageService()
{
    return *gService;
}

void SetMessageService(TMessageService* service)
{
    gService = service ? service : &gBatch;
}
