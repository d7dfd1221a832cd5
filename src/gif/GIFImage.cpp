#include "GIFImage.h"

#include "GIFPainter.h"

#include "formats/Icon.h"

#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <cctype>
#include <cstring>

TGIFModuleSettings& GIFSettings()
{
    static TGIFModuleSettings settings;
    return settings;
}

namespace {

void WriteByte(TStream& stream, uint8_t value)
{
    stream.WriteBuffer(&value, 1);
}

void WriteU16(TStream& stream, uint16_t value)
{
    const uint8_t b[2] = {uint8_t(value & 0xFF), uint8_t(value >> 8)};
    stream.WriteBuffer(b, 2);
}

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Text lines go out as sub-blocks of at most 255 bytes; an empty line writes nothing.
void WriteTextLines(TStream& stream, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        size_t pos = 0;
        while (pos < line.size()) {
            const size_t n = std::min<size_t>(255, line.size() - pos);
            WriteByte(stream, uint8_t(n));
            stream.WriteBuffer(line.data() + pos, int64_t(n));
            pos += n;
        }
    }
    WriteByte(stream, 0);
}

void ReadTextLines(TGIFSource& source, std::vector<std::string>& lines)
{
    lines.clear();
    uint8_t size = 0;
    char buffer[256];
    while (source.ReadByte(size) && size != 0) {
        source.ReadCheck(buffer, size);
        // The whole sub-block is kept, zero bytes included, so that a comment is written back unchanged.
        lines.emplace_back(buffer, size);
    }
}

// Hoare quicksort by decreasing use count.
void SortPairs(std::array<std::pair<int, int>, 256>& pairs, int left, int right)
{
    int i = 0;
    do {
        i = left;
        int j = right;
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
    int bits = 1;
    while ((1 << bits) < count)
        ++bits;
    return bits;
}

// ---- TGIFItem

void TGIFItem::ReportWarning(int severity, const std::string& message)
{
    if (FImage)
        FImage->ReportWarning(this, severity, message);
}

void TGIFItem::SaveToFile(const std::string& fileName)
{
    TMemoryStream stream;
    SaveToStream(stream);
    stream.SaveToFile(fileName);
}

void TGIFItem::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    const std::vector<uint8_t> data = file.ReadRemaining();
    TGIFSource source(data.data(), data.size());
    LoadFromSource(source);
}

// ---- TGIFColorMap

void TGIFColorMap::Grow(int count)
{
    int capacity = count <= 16 ? 16 : ((count + 31) / 32) * 32;
    capacity = std::min(capacity, 256);
    FCapacity = std::max(FCapacity, capacity);
}

TColor TGIFColorMap::Colors(int index)
{
    if (index < 0 || index >= FCount) {
        ReportWarning(1, "Invalid color index");
        if (FCount == 0)
            throw GIFException("Color table is empty");
        index = 0;
    }
    const TGIFColor& c = FColors[size_t(index)];
    return RGB(c.Red, c.Green, c.Blue);
}

void TGIFColorMap::SetColors(int index, TColor color)
{
    if (index < 0 || index >= FCount)
        throw GIFException("Invalid color index");
    FColors[size_t(index)] = TGIFColor{uint8_t(GetRValue(color)), uint8_t(GetGValue(color)), uint8_t(GetBValue(color))};
    Changed();
}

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
    if (FCount == 0)
        return;
    uint8_t buffer[768] = {};
    for (int i = 0; i < FCount; ++i) {
        buffer[3 * i] = FColors[size_t(i)].Red;
        buffer[3 * i + 1] = FColors[size_t(i)].Green;
        buffer[3 * i + 2] = FColors[size_t(i)].Blue;
    }
    stream.WriteBuffer(buffer, int64_t(3) << BitsPerPixel());
}

void TGIFColorMap::ReportWarning(int, const std::string&) {}

void TGIFColorMap::CountUse(std::array<std::pair<int, int>, 256>& histogram)
{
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
    std::array<int, 256> map;
    for (int i = 0; i < 256; ++i)
        map[size_t(i)] = i;
    for (int i = 0; i < FCount; ++i)
        map[size_t(pairs[size_t(i)].second)] = i;
    RemapPixels(map);
    std::array<TGIFColor, 256> old = FColors;
    int used = 0;
    for (int i = 0; i < FCount; ++i) {
        FColors[size_t(i)] = old[size_t(pairs[size_t(i)].second)];
        if (pairs[size_t(i)].first != 0)
            ++used;
    }
    FCount = used;
    Changed();
    return true;
}

void TGIFGlobalColorMap::ReportWarning(int severity, const std::string& message)
{
    if (FHeader)
        FHeader->ReportWarning(severity, message);
}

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

std::vector<TGIFSubImage*> TGIFLocalColorMap::Users()
{
    return {FSubImage};
}

// ---- TGIFHeader and TGIFTrailer

TGIFHeader::TGIFHeader(TGIFImage* image) : TGIFItem(image), FColorMap(this) {}

void TGIFHeader::Clear()
{
    ScreenWidth = ScreenHeight = 0;
    PackedFields = 0;
    BackgroundColorIndex = 0;
    AspectRatio = 0;
    FColorMap.Clear();
}

int TGIFHeader::ColorResolution() const
{
    return std::max(FColorMap.BitsPerPixel() - 1, 0);
}

void TGIFHeader::Prepare()
{
    uint8_t packed = 0;
    if (FColorMap.Count() > 0) {
        packed |= 0x80;
        if (FColorMap.SortedByUse())
            packed |= 0x08;
    }
    const int resolution = FImage ? FImage->ColorResolution() : ColorResolution();
    packed |= uint8_t((std::clamp(resolution, 0, 7) & 7) << 4);
    if (FColorMap.Count() > 0)
        packed |= uint8_t((FColorMap.BitsPerPixel() - 1) & 7);
    else if (FImage)
        packed |= uint8_t(std::clamp(FImage->BitsPerPixel() - 1, 0, 7));
    PackedFields = packed;
}

void TGIFHeader::SaveToStream(TStream& stream)
{
    const TGIFVersion version = FImage ? FImage->Version() : gvUnknown;
    if (version == gvUnknown)
        throw GIFException("Unsupported GIF version");
    stream.WriteBuffer(version == gv89a ? "GIF89a" : "GIF87a", 6);
    Prepare();
    uint8_t d[7];
    d[0] = uint8_t(ScreenWidth & 0xFF);
    d[1] = uint8_t(ScreenWidth >> 8);
    d[2] = uint8_t(ScreenHeight & 0xFF);
    d[3] = uint8_t(ScreenHeight >> 8);
    d[4] = PackedFields;
    d[5] = BackgroundColorIndex;
    d[6] = AspectRatio;
    stream.WriteBuffer(d, 7);
    if (PackedFields & 0x80)
        FColorMap.SaveToStream(stream);
}

void TGIFHeader::LoadFromSource(TGIFSource& source)
{
    const size_t start = source.Position();
    char sig[6];
    auto isGIF = [&sig] {
        return std::toupper(uint8_t(sig[0])) == 'G' && std::toupper(uint8_t(sig[1])) == 'I' &&
               std::toupper(uint8_t(sig[2])) == 'F';
    };
    source.ReadCheck(sig, 6);
    if (!isGIF()) {
        source.SetPosition(start);
        source.Move(4);
        source.ReadCheck(sig, 6);
        if (!isGIF())
            throw GIFException("Invalid GIF signature");
    }
    std::memcpy(Signature, sig, 3);
    std::memcpy(Version, sig + 3, 3);
    uint8_t d[7];
    source.ReadCheck(d, 7);
    ScreenWidth = U16(d);
    ScreenHeight = U16(d + 2);
    PackedFields = d[4];
    BackgroundColorIndex = d[5];
    AspectRatio = d[6];
    if (PackedFields & 0x80)
        FColorMap.LoadFromSource(source, 2 << (PackedFields & 7));
    else
        FColorMap.Clear();
}

void TGIFTrailer::SaveToStream(TStream& stream)
{
    WriteByte(stream, 0x3B);
}

void TGIFTrailer::LoadFromSource(TGIFSource& source)
{
    uint8_t b = 0;
    if (source.ReadByte(b) && b != 0x3B)
        ReportWarning(1, "Invalid Image trailer");
}

// ---- extensions

TGIFExtension::TGIFExtension(TGIFSubImage* subImage)
    : TGIFItem(subImage ? subImage->Image() : nullptr), FSubImage(subImage)
{
}

void TGIFExtension::SaveToStream(TStream& stream)
{
    WriteByte(stream, 0x21);
    WriteByte(stream, LabelByte());
}

void TGIFExtension::LoadFromSource(TGIFSource& source)
{
    uint8_t b[2];
    source.ReadCheck(b, 2);
    if (b[0] != 0x21)
        throw GIFException("Invalid extension introducer");
    if (b[1] != LabelByte())
        throw GIFException("Internal error: Extension Instance does not match Extension Label");
}

namespace {

const TGIFExtensionClass* RefineSelf(const TGIFExtensionClass* self, TGIFSource&)
{
    return self;
}

const TGIFExtensionClass* RefineApplication(const TGIFExtensionClass* self, TGIFSource& source)
{
    const size_t start = source.Position();
    uint8_t size = 0;
    if (!source.ReadByte(size))
        return self;
    if (size == 10) {
        uint8_t skip[10];
        if (source.Read(skip, 10) < 10)
            return nullptr;
        return &TGIFUnknownAppExtension::ClassInfo;
    }
    // A longer block still starts with the identifier; its surplus is skipped when it is read.
    if (size >= 11) {
        uint8_t ident[11];
        if (source.Read(ident, 11) == 11) {
            const TGIFExtensionClass* cls = TAppExtensionList::Instance().Find(ident);
            return cls ? cls : &TGIFUnknownAppExtension::ClassInfo;
        }
        return &TGIFUnknownAppExtension::ClassInfo;
    }
    source.SetPosition(start);
    return self;
}

template <class T>
std::unique_ptr<TGIFExtension> CreateExtension(TGIFSubImage* subImage)
{
    return std::make_unique<T>(subImage);
}

} // namespace

const TGIFExtensionClass TGIFGraphicControlExtension::ClassInfo{
    "TGIFGraphicControlExtension", 0xF9, &CreateExtension<TGIFGraphicControlExtension>, &RefineSelf};
const TGIFExtensionClass TGIFTextExtension::ClassInfo{"TGIFTextExtension", 0x01, &CreateExtension<TGIFTextExtension>,
                                                      &RefineSelf};
const TGIFExtensionClass TGIFCommentExtension::ClassInfo{"TGIFCommentExtension", 0xFE,
                                                         &CreateExtension<TGIFCommentExtension>, &RefineSelf};
const TGIFExtensionClass TGIFApplicationExtension::ClassInfo{
    "TGIFApplicationExtension", 0xFF, &CreateExtension<TGIFApplicationExtension>, &RefineApplication};
const TGIFExtensionClass TGIFUnknownAppExtension::ClassInfo{"TGIFUnknownAppExtension", 0xFF,
                                                            &CreateExtension<TGIFUnknownAppExtension>, &RefineSelf};
const TGIFExtensionClass TGIFAppExtNSLoop::ClassInfo{"TGIFAppExtNSLoop", 0xFF, &CreateExtension<TGIFAppExtNSLoop>,
                                                     &RefineSelf};

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* subImage) : TGIFExtension(subImage)
{
    if (subImage && subImage->ControlBlock() == nullptr)
        subImage->SetControlBlock(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension()
{
    if (FSubImage && FSubImage->ControlBlock() == this) {
        FSubImage->SetControlBlock(nullptr);
        FSubImage->SetTransparentFlag(false);
    }
}

void TGIFGraphicControlExtension::SetDisposal(int value)
{
    FPacked = uint8_t((FPacked & ~0x1C) | ((value & 7) << 2));
}

void TGIFGraphicControlExtension::SetUserInput(bool value)
{
    FPacked = uint8_t(value ? FPacked | 2 : FPacked & ~2);
}

void TGIFGraphicControlExtension::SetTransparent(bool value)
{
    FPacked = uint8_t(value ? FPacked | 1 : FPacked & ~1);
    if (FSubImage && (value || FSubImage->ControlBlock() == this))
        FSubImage->SetTransparentFlag(value);
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(int value)
{
    if (FSubImage) {
        TGIFColorMap& table = FSubImage->EffectiveColorTable();
        if (table.Count() > 0 && value >= table.Count()) {
            ReportWarning(1, "Invalid color index");
            value = 0;
        }
    }
    FTransparentColorIndex = uint8_t(value);
}

TColor TGIFGraphicControlExtension::TransparentColor() const
{
    return FSubImage ? FSubImage->EffectiveColorTable().Colors(FTransparentColorIndex) : clNone;
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream)
{
    TGIFExtension::SaveToStream(stream);
    const uint8_t b[6] = {FBlockSize, FPacked, uint8_t(FDelay & 0xFF), uint8_t(FDelay >> 8), FTransparentColorIndex,
                          FTerminator};
    stream.WriteBuffer(b, 6);
}

void TGIFGraphicControlExtension::LoadFromSource(TGIFSource& source)
{
    TGIFExtension::LoadFromSource(source);
    uint8_t b[6] = {};
    const size_t n = source.Read(b, 6);
    if (n > 0)
        FBlockSize = b[0];
    if (n > 1)
        FPacked = b[1];
    if (n > 3)
        FDelay = U16(b + 2);
    if (n > 4)
        FTransparentColorIndex = b[4];
    if (n > 5)
        FTerminator = b[5];
    if (n < 6) {
        ReportWarning(1, "Premature end of data");
        return;
    }
    if (Transparent() && FSubImage)
        FSubImage->SetTransparentFlag(true);
}

void TGIFTextExtension::SaveToStream(TStream& stream)
{
    TGIFExtension::SaveToStream(stream);
    uint8_t b[13];
    b[0] = BlockSize;
    const uint16_t w[4] = {Left, Top, GridWidth, GridHeight};
    for (int i = 0; i < 4; ++i) {
        b[1 + 2 * i] = uint8_t(w[i] & 0xFF);
        b[2 + 2 * i] = uint8_t(w[i] >> 8);
    }
    b[9] = CellWidth;
    b[10] = CellHeight;
    b[11] = TextFGColorIndex;
    b[12] = TextBGColorIndex;
    stream.WriteBuffer(b, 13);
    WriteTextLines(stream, Text);
}

void TGIFTextExtension::LoadFromSource(TGIFSource& source)
{
    TGIFExtension::LoadFromSource(source);
    uint8_t b[13];
    source.ReadCheck(b, 13);
    BlockSize = b[0];
    Left = U16(b + 1);
    Top = U16(b + 3);
    GridWidth = U16(b + 5);
    GridHeight = U16(b + 7);
    CellWidth = b[9];
    CellHeight = b[10];
    TextFGColorIndex = b[11];
    TextBGColorIndex = b[12];
    ReadTextLines(source, Text);
}

void TGIFCommentExtension::SaveToStream(TStream& stream)
{
    TGIFExtension::SaveToStream(stream);
    WriteTextLines(stream, Text);
}

void TGIFCommentExtension::LoadFromSource(TGIFSource& source)
{
    TGIFExtension::LoadFromSource(source);
    ReadTextLines(source, Text);
}

TGIFApplicationExtension::TGIFApplicationExtension(TGIFSubImage* subImage) : TGIFExtension(subImage) {}

void TGIFApplicationExtension::SetIdent(const char* elevenBytes)
{
    std::memcpy(Ident.data(), elevenBytes, 11);
}

void TGIFApplicationExtension::SaveToStream(TStream& stream)
{
    TGIFExtension::SaveToStream(stream);
    WriteByte(stream, 11);
    stream.WriteBuffer(Ident.data(), 11);
    WritePayload(stream);
}

void TGIFApplicationExtension::LoadFromSource(TGIFSource& source)
{
    TGIFExtension::LoadFromSource(source);
    uint8_t size = 0;
    source.ReadCheck(&size, 1);
    if (size == 10) {
        // A short block keeps a zero identifier.
        Ident.fill(0);
        uint8_t skip[10];
        source.ReadCheck(skip, 10);
    } else {
        if (size < 11)
            throw GIFException("Unsupported Application Extension block size");
        source.ReadCheck(Ident.data(), 11);
        source.Move(int64_t(size) - 11);
    }
    ReadPayload(source);
}

// The base kind keeps nothing of its data.
void TGIFApplicationExtension::WritePayload(TStream& stream)
{
    WriteByte(stream, 0);
}

void TGIFApplicationExtension::ReadPayload(TGIFSource& source)
{
    uint8_t n = 0;
    while (source.ReadByte(n) && n != 0)
        source.Move(n);
}

void TGIFUnknownAppExtension::WritePayload(TStream& stream)
{
    for (const TGIFBlock& block : Blocks) {
        if (block.Data.empty())
            continue;
        WriteByte(stream, uint8_t(block.Data.size()));
        stream.WriteBuffer(block.Data.data(), int64_t(block.Data.size()));
    }
    WriteByte(stream, 0);
}

void TGIFUnknownAppExtension::ReadPayload(TGIFSource& source)
{
    Blocks.clear();
    uint8_t n = 0;
    while (source.ReadByte(n) && n != 0) {
        TGIFBlock block;
        block.Data.resize(n);
        source.ReadCheck(block.Data.data(), n);
        Blocks.push_back(std::move(block));
    }
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* subImage) : TGIFApplicationExtension(subImage)
{
    SetIdent("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::WritePayload(TStream& stream)
{
    WriteByte(stream, 3);
    WriteByte(stream, 1);
    WriteU16(stream, LoopCount);
    if (BufferSize != 0) {
        WriteByte(stream, 5);
        WriteByte(stream, 2);
        const uint8_t b[4] = {uint8_t(BufferSize), uint8_t(BufferSize >> 8), uint8_t(BufferSize >> 16),
                              uint8_t(BufferSize >> 24)};
        stream.WriteBuffer(b, 4);
    }
    WriteByte(stream, 0);
}

void TGIFAppExtNSLoop::ReadPayload(TGIFSource& source)
{
    uint8_t n = 0;
    uint8_t b[255];
    while (source.ReadByte(n) && n != 0) {
        source.ReadCheck(b, n);
        const int id = b[0] & 7;
        if (id == 1) {
            if (n < 3)
                throw GIFException("Invalid GIF data");
            LoopCount = U16(b + 1);
        } else if (id == 2) {
            if (n < 5)
                throw GIFException("Invalid GIF data");
            BufferSize = uint32_t(b[1]) | (uint32_t(b[2]) << 8) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 24);
        }
    }
}

// An extension whose label no class is registered for. Its sub-blocks are kept raw and written back,
// so that a file with an extension of a newer kind still loads whole.
class TGIFUnknownExtension : public TGIFExtension {
public:
    explicit TGIFUnknownExtension(TGIFSubImage* subImage, uint8_t label = 0) : TGIFExtension(subImage), FLabel(label)
    {
    }
    static const TGIFExtensionClass ClassInfo;
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    uint8_t LabelByte() const override { return FLabel; }
    void SaveToStream(TStream& stream) override
    {
        TGIFExtension::SaveToStream(stream);
        for (const TGIFBlock& block : Blocks) {
            WriteByte(stream, uint8_t(block.Data.size()));
            stream.WriteBuffer(block.Data.data(), int64_t(block.Data.size()));
        }
        WriteByte(stream, 0);
    }
    void LoadFromSource(TGIFSource& source) override
    {
        uint8_t b[2];
        source.ReadCheck(b, 2);
        if (b[0] != 0x21)
            throw GIFException("Invalid extension introducer");
        FLabel = b[1];
        Blocks.clear();
        uint8_t n = 0;
        while (source.ReadByte(n) && n != 0) {
            TGIFBlock block;
            block.Data.resize(n);
            source.ReadCheck(block.Data.data(), n);
            Blocks.push_back(std::move(block));
        }
    }

    std::vector<TGIFBlock> Blocks;

private:
    uint8_t FLabel;
};

const TGIFExtensionClass TGIFUnknownExtension::ClassInfo{"TGIFUnknownExtension", 0,
                                                         &CreateExtension<TGIFUnknownExtension>, &RefineSelf};

TExtensionList::TExtensionList()
{
    FItems.emplace_back(0x01, &TGIFTextExtension::ClassInfo);
    FItems.emplace_back(0xF9, &TGIFGraphicControlExtension::ClassInfo);
    FItems.emplace_back(0xFE, &TGIFCommentExtension::ClassInfo);
    FItems.emplace_back(0xFF, &TGIFApplicationExtension::ClassInfo);
}

TExtensionList& TExtensionList::Instance()
{
    static TExtensionList list;
    return list;
}

void TExtensionList::Add(uint8_t label, const TGIFExtensionClass* cls)
{
    std::lock_guard<std::mutex> lock(FLock);
    FItems.emplace_back(label, cls);
}

const TGIFExtensionClass* TExtensionList::Find(uint8_t label) const
{
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        if (it->first == label)
            return it->second;
    return nullptr;
}

TAppExtensionList::TAppExtensionList()
{
    std::array<uint8_t, 11> id{};
    std::memcpy(id.data(), "NETSCAPE2.0", 11);
    FItems.emplace_back(id, &TGIFAppExtNSLoop::ClassInfo);
    std::memcpy(id.data(), "ANIMEXTS1.0", 11);
    FItems.emplace_back(id, &TGIFAppExtNSLoop::ClassInfo);
}

TAppExtensionList& TAppExtensionList::Instance()
{
    static TAppExtensionList list;
    return list;
}

void TAppExtensionList::Add(const char* ident11, const TGIFExtensionClass* cls)
{
    std::array<uint8_t, 11> id{};
    std::memcpy(id.data(), ident11, 11);
    std::lock_guard<std::mutex> lock(FLock);
    FItems.emplace_back(id, cls);
}

const TGIFExtensionClass* TAppExtensionList::Find(const uint8_t* ident11) const
{
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        if (std::memcmp(it->first.data(), ident11, 11) == 0)
            return it->second;
    return nullptr;
}

const TGIFExtensionClass* ResolveExtensionClass(TGIFSource& source)
{
    const size_t start = source.Position();
    uint8_t label = 0;
    const TGIFExtensionClass* cls = nullptr;
    if (source.ReadByte(label)) {
        cls = TExtensionList::Instance().Find(label);
        while (cls != nullptr) {
            const TGIFExtensionClass* refined = cls->RefineClass(cls, source);
            if (refined == nullptr || refined == cls)
                break;
            cls = refined;
        }
    }
    source.SetPosition(start);
    return cls;
}

// ---- lists

int TGIFList::Add(std::unique_ptr<TGIFItem> item)
{
    FItems.push_back(std::move(item));
    return Count() - 1;
}

void TGIFList::Insert(int index, std::unique_ptr<TGIFItem> item)
{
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
    FImage = FSubImage ? FSubImage->Image() : nullptr;
    uint8_t b = 0;
    if (!source.ReadByte(b))
        return;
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
    source.Move(-1);
}

TGIFSubImage* TGIFImageList::SubImages(int index) const
{
    return static_cast<TGIFSubImage*>(Item(index));
}

void TGIFImageList::LoadFromSource(TGIFSource& source, TObject*)
{
    uint8_t b = 0;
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
        if (FImage && source.Size() > 0)
            FImage->DoProgress(psRunning, int(source.Position() * 100 / source.Size()), false, "Loading...");
        if (!skipZeros())
            return;
    }
    source.Move(-1);
}

void TGIFImageList::SaveToStream(TStream& stream)
{
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        SubImages(i)->SaveToStream(stream);
        if (FImage)
            FImage->DoProgress(psRunning, (i + 1) * 100 / n, false, "Saving...");
    }
}

// ---- TGIFSubImage

TGIFSubImage::TGIFSubImage(TGIFImage* image) : TGIFItem(image), FColorMap(this), FExtensions(this) {}

TGIFSubImage::~TGIFSubImage()
{
    // The extensions unlink themselves from the frame, which must still be whole.
    FExtensions.Clear();
    if (FImage)
        FImage->FTotalPixels -= int64_t(FData.size());
}

void TGIFSubImage::DropCaches()
{
    FBitmap.reset();
    FMask.reset();
    FNeedMask = true;
}

void TGIFSubImage::FreeBitmap()
{
    DropCaches();
}

void TGIFSubImage::FreeMask()
{
    FMask.reset();
    FNeedMask = true;
}

void TGIFSubImage::FreePalette()
{
    FPalette.clear();
    FHasPalette = false;
}

void TGIFSubImage::Clear()
{
    FExtensions.Clear();
    FColorMap.Clear();
    if (FImage)
        FImage->FTotalPixels -= int64_t(FData.size());
    FData.clear();
    FData.shrink_to_fit();
    FLeft = FTop = FWidth = FHeight = 0;
    FPackedFields = 0;
    FSeparator = 0x2C;
    FTransparent = false;
    FGCE = nullptr;
    DropCaches();
    FreePalette();
}

bool TGIFSubImage::Empty() const
{
    return FData.empty() || FWidth == 0 || FHeight == 0;
}

TGIFVersion TGIFSubImage::RequiredVersion() const
{
    if (FColorMap.SortedByUse() || FExtensions.Count() > 0)
        return gv89a;
    return gv87a;
}

TGIFColorMap& TGIFSubImage::EffectiveColorTable()
{
    if (FColorMap.Count() > 0)
        return FColorMap;
    if (FImage && FImage->GlobalColorMap().Count() > 0)
        return FImage->GlobalColorMap();
    return FColorMap;
}

int TGIFSubImage::BitsPerPixel()
{
    return FColorMap.BitsPerPixel();
}

void TGIFSubImage::SetInterlaced(bool value)
{
    FPackedFields = uint8_t(value ? FPackedFields | 0x40 : FPackedFields & ~0x40);
}

void TGIFSubImage::NeedData()
{
    if (!FData.empty() || FWidth == 0 || FHeight == 0)
        return;
    if (!FitsPixelBudget(FWidth, FHeight, 8))
        throw GIFException(PixelBudgetMessage(FWidth, FHeight));
    const int64_t size = int64_t(FWidth) * FHeight;
    if (FImage) {
        // All frames of a document share one budget.
        if (FImage->FTotalPixels + size > kMaxPictureBytes)
            throw GIFException(PixelBudgetMessage(FWidth, FHeight));
        FImage->FTotalPixels += size;
    }
    const uint8_t fill = (FTransparent && FGCE) ? FGCE->FTransparentColorIndex : 0;
    FData.assign(size_t(size), fill);
}

void TGIFSubImage::SetBounds(int left, int top, int width, int height)
{
    left = std::clamp(left, 0, 65535);
    top = std::clamp(top, 0, 65535);
    width = std::clamp(width, 0, 65535);
    height = std::clamp(height, 0, 65535);
    FLeft = uint16_t(left);
    FTop = uint16_t(top);
    if (width != FWidth || height != FHeight) {
        if (FImage)
            FImage->FTotalPixels -= int64_t(FData.size());
        FData.clear();
        FData.shrink_to_fit();
        FWidth = uint16_t(width);
        FHeight = uint16_t(height);
        NeedData();
        if (!FData.empty())
            std::fill(FData.begin(), FData.end(), 0);
        DropCaches();
    }
}

void TGIFSubImage::SetLeft(int value)
{
    SetBounds(value, FTop, FWidth, FHeight);
}

void TGIFSubImage::SetTop(int value)
{
    SetBounds(FLeft, value, FWidth, FHeight);
}

void TGIFSubImage::SetWidth(int value)
{
    SetBounds(FLeft, FTop, value, FHeight);
    CheckScreen();
}

void TGIFSubImage::SetHeight(int value)
{
    SetBounds(FLeft, FTop, FWidth, value);
    CheckScreen();
}

void TGIFSubImage::CheckScreen()
{
    if (FImage == nullptr)
        return;
    TGIFHeader& header = FImage->Header();
    bool warned = false;
    if (FLeft + FWidth > header.ScreenWidth) {
        if (header.ScreenWidth != 0) {
            ReportWarning(1, "Image width too small for contained frames");
            warned = true;
        }
        header.ScreenWidth = uint16_t(std::min(FLeft + FWidth, 65535));
        FImage->FreeBitmap();
    }
    if (FTop + FHeight > header.ScreenHeight) {
        if (header.ScreenHeight != 0) {
            ReportWarning(1, "Image height too small for contained frames");
            warned = true;
        }
        header.ScreenHeight = uint16_t(std::min(FTop + FHeight, 65535));
        FImage->FreeBitmap();
    }
    if (warned)
        ReportWarning(1, "Image exceeds Logical Screen size");
}

uint8_t* TGIFSubImage::ScanLine(int row)
{
    NeedData();
    if (FData.empty())
        throw GIFException("Image is empty");
    if (row < 0 || row >= FHeight)
        throw GIFException("Invalid pixel coordinates");
    return FData.data() + size_t(row) * FWidth;
}

uint8_t TGIFSubImage::Pixels(int x, int y)
{
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
        throw GIFException("Invalid pixel coordinates");
    return ScanLine(y)[x];
}

void TGIFSubImage::SetPixels(int x, int y, uint8_t value)
{
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
        throw GIFException("Invalid pixel coordinates");
    ScanLine(y)[x] = value;
    DropCaches();
}

TGIFGraphicControlExtension& TGIFSubImage::EnsureControlBlock()
{
    if (FGCE == nullptr) {
        auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
        FExtensions.Add(std::move(gce));
    }
    return *FGCE;
}

void TGIFSubImage::ReportWarning(int severity, const std::string& message)
{
    if (FImage)
        FImage->ReportWarning(this, severity, message);
}

void TGIFSubImage::Progress(TProgressStage stage, int percent, bool redraw, const std::string& message)
{
    if (FImage)
        FImage->DoProgress(stage, percent, redraw, message);
}

void TGIFSubImage::LoadFromSource(TGIFSource& source)
{
    Clear();
    FExtensions.LoadFromSource(source, this);
    uint8_t b = 0;
    if (!source.ReadByte(b))
        return;
    source.Move(-1);
    if (b == 0x3B || b == 0)
        return;
    uint8_t d[10];
    source.ReadCheck(d, 10);
    FSeparator = d[0];
    FLeft = U16(d + 1);
    FTop = U16(d + 3);
    FWidth = U16(d + 5);
    FHeight = U16(d + 7);
    FPackedFields = d[9];
    if (FWidth == 0 || FHeight == 0) {
        if (FImage) {
            FWidth = FImage->Header().ScreenWidth;
            FHeight = FImage->Header().ScreenHeight;
        }
        ReportWarning(1, "Image exceeds Logical Screen size");
    }
    if (FPackedFields & 0x80) {
        const int count = 2 << (FPackedFields & 7);
        FColorMap.LoadFromSource(source, count);
    }
    NeedData();
    DecodeImageData(source, FData.empty() ? nullptr : FData.data(), FData.empty() ? 0 : FWidth, FHeight,
                    Interlaced(), [this](const std::string& message) { ReportWarning(1, message); });
}

void TGIFSubImage::SaveToStream(TStream& stream)
{
    FExtensions.SaveToStream(stream);
    if (Empty())
        return;
    if (FColorMap.Count() > 0) {
        FPackedFields = uint8_t(0x80 | (FColorMap.SortedByUse() ? 0x20 : 0) | ((FColorMap.BitsPerPixel() - 1) & 7));
    } else {
        FPackedFields &= 0x40 | 0x18;
    }
    uint8_t d[10];
    d[0] = FSeparator;
    const uint16_t w[4] = {FLeft, FTop, FWidth, FHeight};
    for (int i = 0; i < 4; ++i) {
        d[1 + 2 * i] = uint8_t(w[i] & 0xFF);
        d[2 + 2 * i] = uint8_t(w[i] >> 8);
    }
    d[9] = FPackedFields;
    stream.WriteBuffer(d, 10);
    FColorMap.SaveToStream(stream);

    int bits = 0;
    int limit = 0;
    if (FColorMap.Count() > 0) {
        bits = FColorMap.BitsPerPixel();
        limit = FColorMap.Count();
    } else {
        bits = FImage ? FImage->BitsPerPixel() : 8;
        limit = 1 << bits;
    }
    std::unique_ptr<TGIFEncoder> encoder;
    if (FImage && FImage->EncoderKind == ekRLE)
        encoder = std::make_unique<TRLEEncoder>();
    else
        encoder = std::make_unique<TLZWEncoder>();
    encoder->EncodeFrame(stream, bits, limit, FData.data(), (FPackedFields & 0x40) != 0, FHeight, FWidth);
}

// ---- building frames

void TGIFSubImage::Assign(const TGIFSubImage* source)
{
    if (source == this)
        return;
    Clear();
    if (source == nullptr || source->Empty())
        return;
    FLeft = source->FLeft;
    FTop = source->FTop;
    FWidth = source->FWidth;
    FHeight = source->FHeight;
    FPackedFields = source->FPackedFields;
    FTransparent = source->FTransparent;
    NeedData();
    std::copy(source->FData.begin(), source->FData.end(), FData.begin());
    FColorMap.Assign(source->FColorMap);
    // The extensions become objects of this frame: written out and read back.
    TMemoryStream stream;
    const_cast<TGIFExtensionList&>(source->FExtensions).SaveToStream(stream);
    const uint8_t end = ',';
    stream.WriteBuffer(&end, 1);
    TGIFSource in(stream.Data().data(), stream.Data().size());
    FExtensions.LoadFromSource(in, this);
    FTransparent = source->FTransparent;
    if (source->FBitmap) {
        FBitmap = std::make_unique<TBitmap>();
        FBitmap->Assign(*source->FBitmap);
    }
}

void TGIFSubImage::Assign(const TPicture* source)
{
    Assign(source ? source->Graphic() : static_cast<const TGraphic*>(nullptr));
}

void TGIFSubImage::Assign(const TGraphic* source)
{
    if (source == nullptr) {
        Clear();
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        // 24-bit and indexed pictures are reduced or imported as they stand, which leaves them as they
        // were: no copy of what may be a gigabyte of pixels.
        const TPixelFormat format = bitmap->PixelFormat();
        if (format == pf24bit || IsIndexedFormat(format)) {
            AssignBitmap(const_cast<TBitmap&>(*bitmap));
            return;
        }
        // Work on a copy: the caller's picture keeps its pixel format.
        TBitmap work;
        work.Assign(*bitmap);
        work.SetTransparent(bitmap->Transparent());
        if (bitmap->TransparentMode() == tmFixed)
            work.SetTransparentColor(bitmap->TransparentColor());
        AssignBitmap(work);
        return;
    }
    Clear();
    if (source->Empty())
        return;
    TBitmap work;
    const auto* icon = dynamic_cast<const TIcon*>(source);
    if (icon != nullptr) {
        // Icons are drawn onto a picture of their size, then keep their own mask.
        work.SetPixelFormat(pf24bit);
        work.SetSize(source->Width(), source->Height());
        try {
            source->Draw(work.Canvas(), Rect(0, 0, work.Width(), work.Height()));
        } catch (const Exception&) {
            work.Assign(*source);
        }
    } else {
        try {
            work.Assign(*source);
        } catch (const EConvertError&) {
            work.SetHandle(0);
            work.SetPixelFormat(pf24bit);
            work.SetSize(source->Width(), source->Height());
            source->Draw(work.Canvas(), Rect(0, 0, work.Width(), work.Height()));
        }
        // The bitmap says itself whether a colour of it is transparent (a picture with one transparent
        // colour sets it when assigned); one with graded alpha is drawn over white and has none.
    }
    AssignBitmap(work);
    if (icon != nullptr && !Empty()) {
        const TBitmap& image = icon->Image();
        std::vector<uint8_t> mask(size_t(FWidth) * FHeight, 0);
        bool any = false;
        for (int y = 0; y < FHeight && y < image.Height(); ++y) {
            const uint8_t* row = image.ScanLine(y);
            for (int x = 0; x < FWidth && x < image.Width(); ++x)
                if (row[4 * x + 3] == 0) {
                    mask[size_t(y) * FWidth + size_t(x)] = 1;
                    any = true;
                }
        }
        if (any)
            AddMask(mask);
    }
}

void TGIFSubImage::AssignBitmap(TBitmap& source)
{
    Clear();
    if (source.Empty())
        return;
    SetWidth(source.Width());
    SetHeight(source.Height());

    // The transparency mask of the source, taken before any conversion.
    std::vector<uint8_t> mask;
    if (source.Transparent()) {
        const TColor t = source.TransparentColor();
        const uint8_t tr = uint8_t(GetRValue(t)), tg = uint8_t(GetGValue(t)), tb = uint8_t(GetBValue(t));
        mask.assign(size_t(FWidth) * FHeight, 0);
        std::vector<uint8_t> row(size_t(FWidth) * 4);
        for (int y = 0; y < FHeight; ++y) {
            source.DecodeRowBGRA(y, row.data());
            for (int x = 0; x < FWidth; ++x) {
                const uint8_t* p = row.data() + 4 * x;
                if (p[0] == tb && p[1] == tg && p[2] == tr)
                    mask[size_t(y) * FWidth + size_t(x)] = 1;
            }
        }
    }

    const TPixelFormat format = source.PixelFormat();
    TGIFImage* image = FImage;
    const TColorReduction mode = image ? image->ReductionMode : GIFSettings().ColorReduction;
    const TDitherMode dither = image ? image->DitherKind : GIFSettings().DitherMode;
    const int bits = image ? image->QuantizeBits : GIFSettings().ReductionBits;
    // True-colour pictures are reduced straight into the frame's indices: no 8-bit picture on the way,
    // which would be a second copy of the frame.
    const bool direct = !IsIndexedFormat(format) && mode != ReduceNone;
    if (!direct) {
        FBitmap = std::make_unique<TBitmap>();
        if (IsIndexedFormat(format))
            FBitmap->Assign(source);
        else
            FBitmap = GIFReduceToPalette(source, mode, dither, nullptr, bits);
        if (!FBitmap || FBitmap->Width() != FWidth || FBitmap->Height() != FHeight)
            throw GIFException("Invalid image dimensions");
    }
    Progress(psStarting, 0, false, "Converting...");
    try {
        if (direct) {
            std::vector<TPaletteEntry> table;
            const bool reduced = ReduceToIndices(source, mode, dither, nullptr, bits,
                                                 [&](const std::vector<TPaletteEntry>& colours) {
                                                     table = colours;
                                                     NeedData();
                                                     return TIndexRows([this](int y) {
                                                         return FData.data() + size_t(y) * size_t(FWidth);
                                                     });
                                                 });
            if (!reduced)
                throw GIFException("Invalid image dimensions");
            FColorMap.ImportPalette(table);
        } else {
            NeedData();
            const TPixelFormat f = FBitmap->PixelFormat();
            if (f != pf1bit && f != pf4bit && f != pf8bit && f != pf24bit)
                FBitmap->SetPixelFormat(pf24bit);
            ImportPixels(*FBitmap);
        }
        if (!mask.empty())
            AddMask(mask);
    } catch (...) {
        Progress(psEnding, 0, FImage && FImage->PaletteModified(), "Converting...");
        throw;
    }
    Progress(psEnding, 100, FImage && FImage->PaletteModified(), "Converting...");
}

void TGIFSubImage::ImportPixels(TBitmap& bitmap)
{
    const TPixelFormat f = bitmap.PixelFormat();
    if (f == pf8bit || f == pf4bit || f == pf1bit)
        FColorMap.ImportPalette(bitmap.PaletteEntries());
    // The 8 colours met last, searched from the last hit backwards, spare most table searches.
    TColor cache[8];
    int cacheIndex[8];
    int cacheCount = 0;
    int lastHit = 0;
    for (int y = 0; y < FHeight; ++y) {
        if (y % 32 == 0)
            Progress(psRunning, y * 100 / FHeight, false, "Converting...");
        const uint8_t* src = bitmap.ScanLine(y);
        uint8_t* dst = FData.data() + size_t(y) * FWidth;
        switch (f) {
        case pf8bit:
            std::memcpy(dst, src, FWidth);
            break;
        case pf4bit:
            for (int x = 0; x < FWidth; ++x)
                dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
            break;
        case pf1bit:
            for (int x = 0; x < FWidth; ++x)
                dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
            break;
        default: // pf24bit
            for (int x = 0; x < FWidth; ++x, src += 3) {
                const TColor c = RGB(src[2], src[1], src[0]);
                int index = -1;
                for (int k = 0, i = lastHit; k < cacheCount; ++k) {
                    if (cache[i] == c) {
                        index = cacheIndex[i];
                        lastHit = i;
                        break;
                    }
                    i = i == 0 ? cacheCount - 1 : i - 1;
                }
                if (index < 0) {
                    index = FColorMap.IndexOf(c);
                    if (index < 0)
                        index = FColorMap.Add(c);
                    int slot = cacheCount < 8 ? cacheCount++ : (lastHit + 1) % 8;
                    cache[slot] = c;
                    cacheIndex[slot] = index;
                    lastHit = slot;
                }
                dst[x] = uint8_t(index);
            }
            break;
        }
    }
}

void TGIFSubImage::AddMask(const std::vector<uint8_t>& mask)
{
    FColorMap.SortByUse();
    if (FColorMap.Count() == 0 || FColorMap.Count() >= 256)
        return;
    const int t = FColorMap.Add(clBlack);
    bool changed = false;
    const size_t n = std::min(mask.size(), FData.size());
    for (size_t i = 0; i < n; ++i)
        if (mask[i] != 0) {
            FData[i] = uint8_t(t);
            changed = true;
        }
    if (changed) {
        auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
        gce->SetTransparent(true);
        gce->SetTransparentColorIndex(t);
        FExtensions.Add(std::move(gce));
        FTransparent = true;
        FreeMask();
    } else {
        FColorMap.Delete(t);
    }
}

void TGIFSubImage::AssignTo(TGraphic& dest)
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        TBitmap* own = Bitmap();
        if (own)
            bitmap->Assign(*own);
        else
            bitmap->SetHandle(0);
        return;
    }
    throw EConvertError(Format("Impossible d'affecter un TGIFSubImage à un %s", dest.ClassName()));
}

// ---- TGIFImage

TGIFThreadHooks& GIFThreadHooks()
{
    static TGIFThreadHooks hooks;
    return hooks;
}

namespace {
unsigned gClipboardFormat = 0;
}

unsigned TGIFImage::ClipboardFormat()
{
    return gClipboardFormat;
}

void SetGIFClipboardFormat(unsigned format)
{
    gClipboardFormat = format;
}

TGIFImage::TGIFImage()
    : FHeader(std::make_unique<TGIFHeader>(this)), FImages(std::make_unique<TGIFImageList>(this))
{
    const TGIFModuleSettings& s = GIFSettings();
    PaintOptions = s.DrawOptions;
    ReductionMode = s.ColorReduction;
    QuantizeBits = s.ReductionBits;
    DitherKind = s.DitherMode;
    EncoderKind = s.Compression;
    AnimationPriority = s.ThreadPriority;
    SpeedPercent = s.AnimationSpeed;
}

TGIFImage::~TGIFImage()
{
    StopAllPainters();
    {
        std::lock_guard<std::recursive_mutex> lock(FPainterLock);
        for (TGIFPainter* painter : FPainters)
            painter->Detach();
        FPainters.clear();
        FPainter = nullptr;
    }
    FImages->Clear();
}

void TGIFImage::SetWidth(int value)
{
    for (int i = 0; i < FrameCount(); ++i) {
        TGIFSubImage* f = Frames(i);
        if (f->Left() + f->Width() > value)
            throw GIFException("Image width too small for contained frames");
    }
    if (value != FHeader->ScreenWidth) {
        FHeader->ScreenWidth = uint16_t(std::clamp(value, 0, 65535));
        FreeBitmap();
        Changed();
    }
}

void TGIFImage::SetHeight(int value)
{
    for (int i = 0; i < FrameCount(); ++i) {
        TGIFSubImage* f = Frames(i);
        if (f->Top() + f->Height() > value)
            throw GIFException("Image height too small for contained frames");
    }
    if (value != FHeader->ScreenHeight) {
        FHeader->ScreenHeight = uint16_t(std::clamp(value, 0, 65535));
        FreeBitmap();
        Changed();
    }
}

void TGIFImage::ReportWarning(TObject* sender, int severity, const std::string& message)
{
    if (OnFormatWarning)
        OnFormatWarning(sender, severity, message);
}

void TGIFImage::DoProgress(TProgressStage stage, int percent, bool redraw, const std::string& message)
{
    Progress(stage, uint8_t(std::clamp(percent, 0, 100)), redraw, Rect(0, 0, 0, 0), message);
}

void TGIFImage::FreeBitmap()
{
    FBitmap.reset();
}

void TGIFImage::Clear()
{
    StopAllPainters();
    FreeBitmap();
    FImages->Clear();
    FHeader->ColorMap().Clear();
    FHeader->ScreenWidth = 0;
    FHeader->ScreenHeight = 0;
    FHeader->Prepare();
    FreeGlobalPalette();
}

TGIFVersion TGIFImage::Version() const
{
    if (FImages->Count() == 0)
        return gvUnknown;
    for (int i = 0; i < FImages->Count(); ++i)
        if (FImages->SubImages(i)->RequiredVersion() == gv89a)
            return gv89a;
    return gv87a;
}

int TGIFImage::BitsPerPixel() const
{
    int bits = FHeader->BitsPerPixel();
    for (int i = 0; i < FImages->Count(); ++i)
        bits = std::max(bits, FImages->SubImages(i)->BitsPerPixel());
    return bits;
}

int TGIFImage::ColorResolution() const
{
    return BitsPerPixel() - 1;
}

TColor TGIFImage::BackgroundColor()
{
    return FHeader->ColorMap().Colors(FHeader->BackgroundColorIndex);
}

bool TGIFImage::IsTransparent() const
{
    for (int i = 0; i < FImages->Count(); ++i)
        if (FImages->SubImages(i)->Transparent())
            return true;
    return false;
}

bool TGIFImage::DoDither() const
{
    return (PaintOptions & PaintDither) && (!(PaintOptions & PaintAutoDither) || GIFSettings().LowColourScreen);
}

void TGIFImage::LoadFromStream(TStream& stream)
{
    DoProgress(psStarting, 0, false, "Loading...");
    const int64_t start = stream.Position();
    try {
        Clear();
        const std::vector<uint8_t> data = stream.ReadRemaining();
        TGIFSource source(data.data(), data.size());
        try {
            FHeader->LoadFromSource(source);
            FImages->LoadFromSource(source, this);
            TGIFTrailer trailer(this);
            trailer.LoadFromSource(source);
        } catch (...) {
            stream.SetPosition(start);
            throw;
        }
        stream.SetPosition(start + int64_t(source.Position()));
    } catch (...) {
        DoProgress(psEnding, 0, true, "Loading...");
        throw;
    }
    DoProgress(psEnding, 100, true, "Loading...");
    Changed();
}

void TGIFImage::SaveToStream(TStream& stream)
{
    // A picture without pixels makes a 0 x 0 GIF that other programs reject. Files read with a screen
    // and no frames are written back as they were.
    bool pixels = FImages->Count() == 0 || (FHeader->ScreenWidth > 0 && FHeader->ScreenHeight > 0);
    for (int i = 0; i < FImages->Count() && !pixels; ++i)
        pixels = !FImages->SubImages(i)->Empty();
    if (!pixels)
        throw GIFException("Impossible d'enregistrer une image vide au format GIF");
    DoProgress(psStarting, 0, false, "Saving...");
    try {
        // The encoders write many small sub-blocks: they gather in blocks of 256 KB on their way to the
        // stream, so that the file is never held whole.
        TBlockWriter buffer(stream);
        FHeader->SaveToStream(buffer);
        FImages->SaveToStream(buffer);
        TGIFTrailer trailer(this);
        trailer.SaveToStream(buffer);
        buffer.Flush();
    } catch (...) {
        DoProgress(psEnding, 0, true, "Saving...");
        throw;
    }
    DoProgress(psEnding, 100, true, "Saving...");
}

int TGIFImage::Add(const TGraphic& source)
{
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->Assign(&source);
    const int index = FImages->Add(std::move(frame));
    FreeBitmap();
    Changed();
    return index;
}

int TGIFImage::Add(const TObject* source)
{
    if (const auto* graphic = dynamic_cast<const TGraphic*>(source))
        return Add(*graphic);
    if (const auto* picture = dynamic_cast<const TPicture*>(source)) {
        if (picture->Graphic() != nullptr)
            return Add(*picture->Graphic());
    }
    if (const auto* frame = dynamic_cast<const TGIFSubImage*>(source)) {
        auto copy = std::make_unique<TGIFSubImage>(this);
        copy->Assign(frame);
        return Add(std::move(copy));
    }
    throw GIFException("Object type not supported for operation");
}

int TGIFImage::Add(std::unique_ptr<TGIFSubImage> frame)
{
    if (!frame)
        throw GIFException("Object type not supported for operation");
    if (frame->Image() != this) {
        if (frame->Image())
            frame->Image()->FTotalPixels -= int64_t(frame->DataSize());
        frame->SetImage(this);
        for (int i = 0; i < frame->Extensions().Count(); ++i)
            frame->Extensions().Extensions(i)->SetImage(this);
        FTotalPixels += int64_t(frame->DataSize());
    }
    const int index = FImages->Add(std::move(frame));
    FreeBitmap();
    Changed();
    return index;
}

void TGIFImage::Assign(const TGraphic& source)
{
    if (&source == this)
        return;
    if (const auto* gif = dynamic_cast<const TGIFImage*>(&source)) {
        AssignGIF(*gif);
        return;
    }
    Clear();
    auto frame = std::make_unique<TGIFSubImage>(this);
    try {
        frame->Assign(&source);
    } catch (const EConvertError&) {
        frame.reset();
        TGraphic::Assign(source);
        return;
    }
    Add(std::move(frame));
}

void TGIFImage::AssignGIF(const TGIFImage& source)
{
    Clear();
    const TProgressEvent savedProgress = OnProgress;
    const TGIFWarning savedWarning = OnFormatWarning;
    OnProgress = source.OnProgress;
    OnFormatWarning = source.OnFormatWarning;
    DoProgress(psStarting, 0, false, "Copying...");
    try {
        FHeader->ScreenWidth = source.FHeader->ScreenWidth;
        FHeader->ScreenHeight = source.FHeader->ScreenHeight;
        FHeader->PackedFields = source.FHeader->PackedFields;
        FHeader->BackgroundColorIndex = source.FHeader->BackgroundColorIndex;
        FHeader->AspectRatio = source.FHeader->AspectRatio;
        FHeader->ColorMap().Assign(source.FHeader->ColorMap());
        AnimationPriority = source.AnimationPriority;
        DrawBackgroundColor = source.DrawBackgroundColor;
        PaintOptions = source.PaintOptions;
        ReductionMode = source.ReductionMode;
        DitherKind = source.DitherKind;
        OnAnimationStart = source.OnAnimationStart;
        OnFrameBegin = source.OnFrameBegin;
        OnFrameDone = source.OnFrameDone;
        OnPassStart = source.OnPassStart;
        OnAnimationEnd = source.OnAnimationEnd;
        const int n = source.FrameCount();
        for (int i = 0; i < n; ++i) {
            auto frame = std::make_unique<TGIFSubImage>(this);
            frame->Assign(source.FImages->SubImages(i));
            FImages->Add(std::move(frame));
            DoProgress(psRunning, (i + 1) * 100 / n, false, "Copying...");
        }
    } catch (...) {
        DoProgress(psEnding, 0, false, "Copying...");
        OnProgress = savedProgress;
        OnFormatWarning = savedWarning;
        throw;
    }
    DoProgress(psEnding, 100, false, "Copying...");
    OnProgress = savedProgress;
    // The warning handler is part of what is copied.
    OnFormatWarning = source.OnFormatWarning;
    FreeBitmap();
    Changed();
}

void TGIFImage::AssignTo(TGraphic& dest) const
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        TBitmap* composite = const_cast<TGIFImage*>(this)->Bitmap();
        if (composite)
            bitmap->Assign(*composite);
        else
            bitmap->SetHandle(0);
        return;
    }
    TGraphic::AssignTo(dest);
}

std::vector<TPaletteEntry> TGIFImage::Palette() const
{
    if (FInsidePalette)
        throw GIFException("No global or local color table defined");
    FInsidePalette = true;
    struct TGuard {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{FInsidePalette};
    auto* self = const_cast<TGIFImage*>(this);
    if (FBitmap && !FBitmap->PaletteEntries().empty())
        return FBitmap->PaletteEntries();
    if (FHasGlobalPalette)
        return FGlobalPalette;
    std::vector<TPaletteEntry> palette;
    if (DoDither())
        palette = GIFCubePalette();
    else if (FHeader->ColorMap().Count() > 0)
        palette = FHeader->ColorMap().ExportPalette();
    else if (FImages->Count() > 0)
        palette = self->Frames(0)->Palette();
    else
        return {};
    self->FGlobalPalette = palette;
    self->FHasGlobalPalette = true;
    return palette;
}

void TGIFImage::SetPalette(const std::vector<TPaletteEntry>& palette)
{
    FGlobalPalette = palette;
    FHasGlobalPalette = true;
    if (FBitmap && FBitmap->PaletteEntries() != palette) {
        FreeBitmap();
        FPaletteModified = true;
        Changed();
    }
}

TGIFImage::TClipboardData TGIFImage::SaveToClipboardFormat()
{
    TClipboardData data;
    if (TBitmap* composite = Bitmap()) {
        data.Bitmap = std::make_unique<TBitmap>();
        data.Bitmap->Assign(*composite);
    }
    TMemoryStream stream;
    SaveToStream(stream);
    data.GIF = stream.TakeData();
    return data;
}

void TGIFImage::LoadFromClipboardFormat(unsigned format, const std::vector<uint8_t>& data, const TBitmap* bitmap)
{
    if (format != 0 && format == ClipboardFormat()) {
        TMemoryStream stream(data);
        LoadFromStream(stream);
        return;
    }
    // 2 is the platform's bitmap format.
    if (format == 2 && bitmap != nullptr) {
        Assign(*bitmap);
        return;
    }
    throw EInvalidGraphic("Format de Presse-papiers non supporté");
}
