/*
 * Holds one bitmap and data keyed by MIME type in process memory, and passes callers to the
 * installed clipboard, or to this one when none is.
 */
#include "ClipboardService.h"

bool TMemoryClipboard::GetBitmap(TBitmap& bitmap)
{
    if (!FBitmap)
        return false;
    bitmap.Assign(*FBitmap);
    return true;
}

void TMemoryClipboard::SetBitmap(const TBitmap& bitmap)
{
    // The copy is completed before the old content goes, so an exception while copying leaves the
    // clipboard as it was.
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(bitmap);
    FData.clear();
    FBitmap = std::move(copy);
}

std::vector<uint8_t> TMemoryClipboard::GetData(const std::string& mimeType)
{
    auto it = FData.find(mimeType);
    return it == FData.end() ? std::vector<uint8_t>{} : it->second;
}

void TMemoryClipboard::Clear()
{
    FBitmap.reset();
    FData.clear();
}

namespace {
TMemoryClipboard gMemory;
TClipboardService* gService = &gMemory;
} // namespace

TClipboardService& ClipboardService()
{
    return *gService;
}

void SetClipboardService(TClipboardService* service)
{
    gService = service ? service : &gMemory;
}
