/*
 * Cancels each dialog at once until another service is installed, and hands callers whichever
 * service is current.
 */
#include "DialogService.h"

namespace {

class TBatchDialogService : public TDialogService {
public:
    TFileDialogResult OpenFile(const TFileDialogOptions&) override { return {}; }
    TFileDialogResult SaveFile(const TFileDialogOptions&) override { return {}; }
    bool BrowseForFolder(const std::string&, const TRect&, std::string& path) override
    {
        // A cancelled browse still empties path, so a folder the caller had put there does not
        // survive the call.
        path.clear();
        return false;
    }
    bool PrintDialog() override { return false; }
    bool PrinterSetupDialog() override { return false; }
    void PrintPreview(const std::string&, const std::function<void()>&) override {}
};

TBatchDialogService gBatch;
TDialogService* gService = &gBatch;

} // namespace

TDialogService& DialogService()
{
    return *gService;
}

void SetDialogService(TDialogService* service)
{
    gService = service ? service : &gBatch;
}
