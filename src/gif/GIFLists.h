// The lists of a GIF document: the extensions of a frame and the frames of the document.
#pragma once

#include "GIFExtensions.h"
#include "GIFItem.h"

#include <memory>
#include <string>
#include <vector>

class TGIFSubImage;

// Owns its items: Add and Insert take ownership, Extract hands it back, and Delete and Clear
// destroy. Deleting shifts the indices of the items behind it.
class TGIFList : public TObject {
public:
    explicit TGIFList(TGIFImage* image) : FImage(image) {}
    TGIFList(const TGIFList&) = delete;
    TGIFList& operator=(const TGIFList&) = delete;
    ~TGIFList() override { Clear(); }

    int Count() const { return static_cast<int>(FItems.size()); }
    // The index is not checked; it must lie between 0 and Count() - 1.
    TGIFItem* Item(int index) const { return FItems[size_t(index)].get(); }
    int Add(std::unique_ptr<TGIFItem> item);
    void Insert(int index, std::unique_ptr<TGIFItem> item);
    // Removes the item from the list without freeing it.
    std::unique_ptr<TGIFItem> Extract(int index);
    int IndexOf(const TGIFItem* item) const;
    void Delete(int index);
    // Deletes from the front.
    void Clear();
    virtual void ReportWarning(int severity, const std::string& message);
    virtual void SaveToStream(TStream& stream);
    virtual void LoadFromSource(TGIFSource& source, TObject* parent) = 0;
    TGIFImage* Image() const { return FImage; }

protected:
    // May be null, in which case warnings are dropped.
    TGIFImage* FImage;
    std::vector<std::unique_ptr<TGIFItem>> FItems;
};

class TGIFExtensionList : public TGIFList {
public:
    explicit TGIFExtensionList(TGIFSubImage* subImage);
    // The cast is unchecked, so nothing but extensions may be added to this list.
    TGIFExtension* Extensions(int index) const { return static_cast<TGIFExtension*>(Item(index)); }
    void LoadFromSource(TGIFSource& source, TObject* parent) override;

private:
    // Not owned and may be null; LoadFromSource takes the image from it and passes it to the
    // extensions it creates.
    TGIFSubImage* FSubImage;
};

class TGIFImageList : public TGIFList {
public:
    using TGIFList::TGIFList;
    TGIFSubImage* SubImages(int index) const;
    void LoadFromSource(TGIFSource& source, TObject* parent) override;
    void SaveToStream(TStream& stream) override;
};
