/*
 * Holds a table of up to 256 RGB entries, converts it to and from palettes, raw tables and the
 * file's three-byte form, and can reorder it by how often pixels use each entry. Edits finish with
 * Changed, through which a global or local table tells its owner to free its palette. Sorting asks
 * Users for the frames that index the table, counts their pixel bytes, renumbers those bytes and
 * then moves the colours by the same order, so pixels keep their colours.
 */
#include "GIFColorMap.h"

#include "GIFImage.h"

#include <algorithm>

namespace {

// Hoare quicksort by decreasing use count.
void SortPairs(std::array<std::pair<int, int>, 256>& pairs, int left, int right)
{
    // Lives outside the loops because the outer condition reads it after the inner loop has ended.
    int i = 0;
    do {
        i = left;
        int j = right;
        // Counts 1, 5, 3 take 5 as first pivot: 1 and 5 swap, then the right part 1, 3 swaps to
        // give 5, 3, 1. Equal counts are swapped too, so ties may change places.
        const int pivot = pairs[size_t((left + right) / 2)].first;
        do {
            while (pairs[size_t(i)].first > pivot)
                ++i;
            while (pairs[size_t(j)].first < pivot)
                --j;
            if (i <= j) {
                std::swap(pairs[size_t(i)], pairs[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        // Only the left part recurses; the right part is handled by going round the loop with a
        // new left bound.
        if (left < j)
            SortPairs(pairs, left, j);
        left = i;
    } while (i < right);
}

} // namespace

int BitsForColors(int count)
{
    if (count <= 0)
        return 0;
    // Starting at 1 gives a one-colour table one bit; 5 colours step through 2 and 4 to 8, giving
    // 3.
    int bits = 1;
    while ((1 << bits) < count)
        ++bits;
    return bits;
}

// ---- TGIFColorMap

void TGIFColorMap::Grow(int count)
{
    // Rounds up to 16 or to a multiple of 32: 10 gives 16, 17 gives 32, 40 gives 64. The array
    // itself has a fixed size, so this only changes the reported capacity, which Grow never
    // lowers.
    int capacity = count <= 16 ? 16 : ((count + 31) / 32) * 32;
    capacity = std::min(capacity, 256);
    FCapacity = std::max(FCapacity, capacity);
}

TColor TGIFColorMap::Colors(int index)
{
    if (index < 0 || index >= FCount) {
        // The warning goes out first, so an empty table both warns and throws.
        ReportWarning(1, "Invalid color index");
        if (FCount == 0)
            throw GIFException("Color table is empty");
        index = 0;
    }
    const TGIFColor& c = FColors[size_t(index)];
    return RGB(c.Red, c.Green, c.Blue);
}

// Unlike Colors, a bad index throws here instead of falling back to entry 0. The sorted flag
// stays, as no entry changes its place.
void TGIFColorMap::SetColors(int index, TColor color)
{
    if (index < 0 || index >= FCount)
        throw GIFException("Invalid color index");
    FColors[size_t(index)] = TGIFColor{uint8_t(GetRValue(color)), uint8_t(GetGValue(color)), uint8_t(GetBValue(color))};
    Changed();
}

// Appends even when the colour is already present, and returns the new entry's index. The new
// entry has no known rank by use, so the table stops counting as sorted.
int TGIFColorMap::Add(TColor color)
{
    if (FCount >= 256)
        throw GIFException("Color table overflow");
    Grow(FCount + 1);
    FColors[size_t(FCount)] = TGIFColor{uint8_t(GetRValue(color)), uint8_t(GetGValue(color)), uint8_t(GetBValue(color))};
    FSorted = false;
    ++FCount;
    Changed();
    return FCount - 1;
}

int TGIFColorMap::AddUnique(TColor color)
{
    const int index = IndexOf(color);
    return index >= 0 ? index : Add(color);
}

// With duplicates the flag decides which one is found: for red, blue, red a sorted table gives
// index 0, the most used one, and an unsorted table gives 2, the latest. Gives -1 if the colour is
// absent.
int TGIFColorMap::IndexOf(TColor color) const
{
    const TGIFColor c{uint8_t(GetRValue(color)), uint8_t(GetGValue(color)), uint8_t(GetBValue(color))};
    if (FSorted) {
        for (int i = 0; i < FCount; ++i)
            if (FColors[size_t(i)] == c)
                return i;
    } else {
        for (int i = FCount - 1; i >= 0; --i)
            if (FColors[size_t(i)] == c)
                return i;
    }
    return -1;
}

void TGIFColorMap::Delete(int index)
{
    if (index < 0 || index >= FCount)
        throw GIFException("Invalid color index");
    // Later entries move down by one: deleting 1 of 4 puts old entries 2 and 3 at 1 and 2. Pixels
    // are not renumbered here.
    for (int i = index; i < FCount - 1; ++i)
        FColors[size_t(i)] = FColors[size_t(i + 1)];
    --FCount;
    FSorted = false;
    Changed();
}

void TGIFColorMap::Clear()
{
    FCount = 0;
    FSorted = false;
    Changed();
}

void TGIFColorMap::ImportPalette(const std::vector<TPaletteEntry>& palette)
{
    // Entries past the 256th are dropped without a warning.
    const int n = std::min<int>(256, static_cast<int>(palette.size()));
    Grow(n);
    for (int i = 0; i < n; ++i)
        FColors[size_t(i)] = TGIFColor{palette[size_t(i)].peRed, palette[size_t(i)].peGreen, palette[size_t(i)].peBlue};
    FCount = n;
    FSorted = false;
    Changed();
}

void TGIFColorMap::ImportColorTable(const uint8_t* table, int count)
{
    // A negative count empties the table. The source must hold four bytes for each entry taken;
    // the fourth is skipped.
    const int n = std::clamp(count, 0, 256);
    Grow(n);
    for (int i = 0; i < n; ++i)
        FColors[size_t(i)] = TGIFColor{table[4 * i + 2], table[4 * i + 1], table[4 * i]};
    FCount = n;
    FSorted = false;
    Changed();
}

std::vector<TPaletteEntry> TGIFColorMap::ExportPalette() const
{
    std::vector<TPaletteEntry> palette;
    palette.reserve(size_t(FCount));
    for (int i = 0; i < FCount; ++i) {
        const TGIFColor& c = FColors[size_t(i)];
        palette.push_back(TPaletteEntry{c.Red, c.Green, c.Blue, 4});
    }
    return palette;
}

// Copies the entries and their state but not the owner, so Changed reaches the owner of this
// table, not of the source.
void TGIFColorMap::Assign(const TGIFColorMap& source)
{
    if (&source == this)
        return;
    FColors = source.FColors;
    FCount = source.FCount;
    FCapacity = source.FCapacity;
    FSorted = source.FSorted;
    Changed();
}

void TGIFColorMap::LoadFromSource(TGIFSource& source, int count)
{
    // This check must precede the read, as the buffer has room for exactly 256 entries of 3 bytes.
    // Members change only after the read, so a read that throws leaves the old table whole.
    if (count < 0 || count > 256)
        throw GIFException("Color table overflow");
    uint8_t buffer[768];
    source.ReadCheck(buffer, size_t(count) * 3);
    Grow(count);
    for (int i = 0; i < count; ++i)
        FColors[size_t(i)] = TGIFColor{buffer[3 * i], buffer[3 * i + 1], buffer[3 * i + 2]};
    FCount = count;
    FSorted = false;
    Changed();
}

void TGIFColorMap::SaveToStream(TStream& stream) const
{
    // Without this return an empty table would still write 3 bytes, since its bit count is 0.
    if (FCount == 0)
        return;
    uint8_t buffer[768] = {};
    for (int i = 0; i < FCount; ++i) {
        buffer[3 * i] = FColors[size_t(i)].Red;
        buffer[3 * i + 1] = FColors[size_t(i)].Green;
        buffer[3 * i + 2] = FColors[size_t(i)].Blue;
    }
    // Three colours need 2 bits, so 3 << 2 = 12 bytes go out: 9 of colour and 3 zeros from the
    // cleared buffer.
    stream.WriteBuffer(buffer, int64_t(3) << BitsPerPixel());
}

void TGIFColorMap::ReportWarning(int, const std::string&) {}

void TGIFColorMap::CountUse(std::array<std::pair<int, int>, 256>& histogram)
{
    // Each count carries its original index, which survives the sort. All 256 slots are set up
    // because a pixel byte can exceed the table.
    for (int i = 0; i < 256; ++i)
        histogram[size_t(i)] = {0, i};
    for (TGIFSubImage* frame : Users()) {
        const uint8_t* p = frame->Data();
        if (p == nullptr)
            continue;
        for (size_t i = 0, n = frame->DataSize(); i < n; ++i)
            ++histogram[p[i]].first;
    }
}

void TGIFColorMap::RemapPixels(const std::array<int, 256>& map)
{
    for (TGIFSubImage* frame : Users()) {
        uint8_t* p = frame->Data();
        if (p != nullptr)
            for (size_t i = 0, n = frame->DataSize(); i < n; ++i)
                p[i] = uint8_t(map[p[i]]);
        // The transparent index refers to the same table as the pixels, so it has to follow the
        // same renumbering.
        if (frame->Transparent() && frame->ControlBlock() != nullptr) {
            TGIFGraphicControlExtension* gce = frame->ControlBlock();
            gce->FTransparentColorIndex = uint8_t(map[gce->FTransparentColorIndex]);
        }
        frame->FreeBitmap();
    }
}

bool TGIFColorMap::SortByUse()
{
    if (FCount <= 1)
        return false;
    FSorted = true;
    std::array<std::pair<int, int>, 256> pairs;
    CountUse(pairs);
    // Pixels beyond the table are not entries of it.
    SortPairs(pairs, 0, FCount - 1);
    bool inOrder = true;
    for (int i = 0; i < FCount; ++i)
        if (pairs[size_t(i)].second != i) {
            inOrder = false;
            break;
        }
    if (inOrder)
        return true;
    // Starts as the identity so that pixel values beyond the table stay as they are. Counts 1, 5,
    // 3 then give map[1] = 0, map[2] = 1 and map[0] = 2.
    std::array<int, 256> map;
    for (int i = 0; i < 256; ++i)
        map[size_t(i)] = i;
    for (int i = 0; i < FCount; ++i)
        map[size_t(pairs[size_t(i)].second)] = i;
    RemapPixels(map);
    // The colours are moved from a copy, as moving them in place would overwrite entries still to
    // be read.
    std::array<TGIFColor, 256> old = FColors;
    int used = 0;
    for (int i = 0; i < FCount; ++i) {
        FColors[size_t(i)] = old[size_t(pairs[size_t(i)].second)];
        if (pairs[size_t(i)].first != 0)
            ++used;
    }
    // Unused entries were sorted to the end, so shortening the count removes just those.
    FCount = used;
    Changed();
    return true;
}

void TGIFGlobalColorMap::ReportWarning(int severity, const std::string& message)
{
    if (FHeader)
        FHeader->ReportWarning(severity, message);
}

// With no frame to count, every use would be 0 and sorting could drop the whole table, so it is
// refused.
bool TGIFGlobalColorMap::SortByUse()
{
    if (FHeader == nullptr || FHeader->Image() == nullptr || FHeader->Image()->FrameCount() == 0)
        return false;
    return TGIFColorMap::SortByUse();
}

void TGIFGlobalColorMap::Changed()
{
    if (FHeader && FHeader->Image())
        FHeader->Image()->FreeGlobalPalette();
}

// Compares tables by address, so a frame that draws with another table is left out even if the
// colours are equal.
std::vector<TGIFSubImage*> TGIFGlobalColorMap::Users()
{
    std::vector<TGIFSubImage*> users;
    if (FHeader && FHeader->Image()) {
        TGIFImage* image = FHeader->Image();
        for (int i = 0; i < image->FrameCount(); ++i)
            if (&image->Frames(i)->EffectiveColorTable() == this)
                users.push_back(image->Frames(i));
    }
    return users;
}

void TGIFLocalColorMap::ReportWarning(int severity, const std::string& message)
{
    if (FSubImage)
        FSubImage->ReportWarning(severity, message);
}

void TGIFLocalColorMap::Changed()
{
    if (FSubImage)
        FSubImage->FreePalette();
}

// A local table serves one frame, so counting and renumbering touch that frame alone.
std::vector<TGIFSubImage*> TGIFLocalColorMap::Users()
{
    return {FSubImage};
}
