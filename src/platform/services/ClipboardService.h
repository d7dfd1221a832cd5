// The system clipboard: bitmaps, and raw data under a MIME type (the GIF format is "image/gif").
//
// The viewer installs the Qt implementation; the default is a clipboard of the process's own memory,
// which is also what tests use.
#pragma once

#include "platform/graphics/Bitmap.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TClipboardService {
public:
    virtual ~TClipboardService() = default;
    virtual bool HasBitmap() = 0;
    // Copies the clipboard's bitmap into bitmap; false (bitmap untouched) when there is none.
    virtual bool GetBitmap(TBitmap& bitmap) = 0;
    // Replaces the clipboard's content by a copy of bitmap.
    virtual void SetBitmap(const TBitmap& bitmap) = 0;
    virtual bool HasFormat(const std::string& mimeType) = 0;
    virtual std::vector<uint8_t> GetData(const std::string& mimeType) = 0;
    // Adds data under mimeType to what the clipboard holds (call after SetBitmap to offer both).
    virtual void SetData(const std::string& mimeType, const std::vector<uint8_t>& data) = 0;
    virtual void Clear() = 0;
};

// A clipboard in memory.
class TMemoryClipboard : public TClipboardService {
public:
    bool HasBitmap() override { return FBitmap != nullptr; }
    bool GetBitmap(TBitmap& bitmap) override;
    void SetBitmap(const TBitmap& bitmap) override;
    bool HasFormat(const std::string& mimeType) override { return FData.count(mimeType) != 0; }
    std::vector<uint8_t> GetData(const std::string& mimeType) override;
    void SetData(const std::string& mimeType, const std::vector<uint8_t>& data) override { FData[mimeType] = data; }
    void Clear() override;

private:
    std::unique_ptr<TBitmap> FBitmap;
    std::map<std::string, std::vector<uint8_t>> FData;
};

// The service in use. Never null.
TClipboardService& ClipboardService();
// Installs a service (nullptr puts the memory clipboard back); the caller keeps ownership.
void SetClipboardService(TClipboardService* service);
