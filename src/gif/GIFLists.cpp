/*
 * Keeps the owned items of a document in order and parses the two sequences a GIF stream has: the
 * frames, and the extensions ahead of a frame's image. Both loaders read one byte to decide what
 * follows and step back so that the item's own loader, or the caller, reads it again. Data that
 * ends early ends a list quietly; an unexpected byte ends it with a warning.
 */
#include "GIFLists.h"

#include "GIFImage.h"

#include <algorithm>

// ---- lists

int TGIFList::Add(std::unique_ptr<TGIFItem> item)
{
    FItems.push_back(std::move(item));
    return Count() - 1;
}

void TGIFList::Insert(int index, std::unique_ptr<TGIFItem> item)
{
    // An index out of range goes to the nearer end: with 3 items, -1 inserts at 0 and 9 inserts at
    // 3.
    index = std::clamp(index, 0, Count());
    FItems.insert(FItems.begin() + index, std::move(item));
}

std::unique_ptr<TGIFItem> TGIFList::Extract(int index)
{
    std::unique_ptr<TGIFItem> item = std::move(FItems[size_t(index)]);
    FItems.erase(FItems.begin() + index);
    return item;
}

int TGIFList::IndexOf(const TGIFItem* item) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == item)
            return static_cast<int>(i);
    return -1;
}

void TGIFList::Delete(int index)
{
    // Taken out of the list first, so that its destructor sees a consistent list.
    std::unique_ptr<TGIFItem> item = Extract(index);
    item.reset();
}

void TGIFList::Clear()
{
    while (!FItems.empty())
        Delete(0);
}

void TGIFList::ReportWarning(int severity, const std::string& message)
{
    if (FImage)
        FImage->ReportWarning(this, severity, message);
}

void TGIFList::SaveToStream(TStream& stream)
{
    for (auto& item : FItems)
        item->SaveToStream(stream);
}

TGIFExtensionList::TGIFExtensionList(TGIFSubImage* subImage)
    : TGIFList(subImage ? subImage->Image() : nullptr), FSubImage(subImage)
{
}

void TGIFExtensionList::LoadFromSource(TGIFSource& source, TObject*)
{
    // Read again here, since the frame may have been given another image after this list was
    // built.
    FImage = FSubImage ? FSubImage->Image() : nullptr;
    uint8_t b = 0;
    if (!source.ReadByte(b))
        return;
    // A comma opens an image descriptor and a semicolon is the trailer; both belong to the caller.
    while (b != ',' && b != ';') {
        if (b != '!') {
            ReportWarning(1, "Invalid extension introducer");
            break;
        }
        const TGIFExtensionClass* cls = ResolveExtensionClass(source);
        source.Move(-1);
        std::unique_ptr<TGIFExtension> extension =
            cls ? cls->Create(FSubImage) : std::make_unique<TGIFUnknownExtension>(FSubImage);
        extension->LoadFromSource(source);
        Add(std::move(extension));
        if (!source.ReadByte(b))
            return;
    }
    // Gives back the byte that ended the loop.
    source.Move(-1);
}

TGIFSubImage* TGIFImageList::SubImages(int index) const
{
    return static_cast<TGIFSubImage*>(Item(index));
}

void TGIFImageList::LoadFromSource(TGIFSource& source, TObject*)
{
    uint8_t b = 0;
    // Skips zero bytes between blocks, leaving the first other byte in b; false means the data ran
    // out.
    auto skipZeros = [&] {
        while (source.ReadByte(b))
            if (b != 0)
                return true;
        return false;
    };
    if (!skipZeros())
        return;
    while (b != 0x3B) {
        source.Move(-1);
        if (b != 0x21 && b != 0x2C) {
            ReportWarning(1, "Unknown GIF block type");
            source.Move(-1);
            return;
        }
        auto frame = std::make_unique<TGIFSubImage>(FImage);
        frame->LoadFromSource(source);
        Add(std::move(frame));
        // The size test guards the division below.
        if (FImage && source.Size() > 0)
            FImage->DoProgress(psRunning, int(source.Position() * 100 / source.Size()), false, "Loading...");
        if (!skipZeros())
            return;
    }
    // Leaves the trailer byte for the caller.
    source.Move(-1);
}

void TGIFImageList::SaveToStream(TStream& stream)
{
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        SubImages(i)->SaveToStream(stream);
        // Counts finished frames, so four frames report 25, 50, 75 and 100.
        if (FImage)
            FImage->DoProgress(psRunning, (i + 1) * 100 / n, false, "Saving...");
    }
}
