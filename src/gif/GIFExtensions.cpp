/*
 * Reads and writes the extension blocks of a GIF and chooses a class for each from its label.
 * ResolveExtensionClass looks the label up in one registry and, for application blocks, the
 * identifier in a second; the class record it returns has a Create function for the object, whose
 * LoadFromSource then reads the block from its introducer on. Variable data travels as sub-blocks,
 * each a size byte and that many bytes, ended by a size of 0. A graphic control extension also
 * attaches itself to its frame and passes transparency changes on to it.
 */
#include "GIFExtensions.h"

#include "GIFBytes.h"
#include "GIFImage.h"

#include <algorithm>
#include <cstring>

using namespace gifbytes;

namespace {

// Text lines go out as sub-blocks of at most 255 bytes; an empty line writes nothing.
void WriteTextLines(TStream& stream, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        size_t pos = 0;
        while (pos < line.size()) {
            // A line of 600 bytes goes out as 255, 255 and 90. ReadTextLines makes one line of
            // each sub-block, so it comes back as three lines.
            const size_t n = std::min<size_t>(255, line.size() - pos);
            WriteByte(stream, uint8_t(n));
            stream.WriteBuffer(line.data() + pos, int64_t(n));
            pos += n;
        }
    }
    // The closing 0 is written even when there are no lines, because the reader stops on it.
    WriteByte(stream, 0);
}

void ReadTextLines(TGIFSource& source, std::vector<std::string>& lines)
{
    lines.clear();
    uint8_t size = 0;
    char buffer[256];
    // Data that ends where a size byte is due closes the text quietly; bytes missing inside a
    // sub-block are left to ReadCheck. A size is at most 255, so the buffer always has room.
    while (source.ReadByte(size) && size != 0) {
        source.ReadCheck(buffer, size);
        // The whole sub-block is kept, zero bytes included, so that a comment is written back unchanged.
        lines.emplace_back(buffer, size);
    }
}

// Raw data sub-blocks, kept as they were read, up to a size of 0 or the end of the data.
void ReadBlocks(TGIFSource& source, std::vector<TGIFBlock>& blocks)
{
    // Clearing first makes a second load replace the blocks instead of adding to them.
    blocks.clear();
    uint8_t n = 0;
    while (source.ReadByte(n) && n != 0) {
        TGIFBlock block;
        block.Data.resize(n);
        source.ReadCheck(block.Data.data(), n);
        blocks.push_back(std::move(block));
    }
}

// An empty block is left out: its size byte of 0 would end the data early.
void WriteBlocks(TStream& stream, const std::vector<TGIFBlock>& blocks)
{
    for (const TGIFBlock& block : blocks) {
        if (block.Data.empty())
            continue;
        // The size has one byte, so a block may hold at most 255 bytes. ReadBlocks keeps to that;
        // code that fills the list itself must do so too.
        WriteByte(stream, uint8_t(block.Data.size()));
        stream.WriteBuffer(block.Data.data(), int64_t(block.Data.size()));
    }
    WriteByte(stream, 0);
}

} // namespace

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

// The source must stand on the introducer, one byte before the label where ResolveExtensionClass
// starts. The label check catches an object made from the wrong class.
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

// Returning the same class tells ResolveExtensionClass that there is nothing more specific, which
// ends its loop.
const TGIFExtensionClass* RefineSelf(const TGIFExtensionClass* self, TGIFSource&)
{
    return self;
}

// Expects the source just after the label, on the size byte. It may leave the position anywhere,
// since ResolveExtensionClass restores it.
const TGIFExtensionClass* RefineApplication(const TGIFExtensionClass* self, TGIFSource& source)
{
    const size_t start = source.Position();
    uint8_t size = 0;
    if (!source.ReadByte(size))
        return self;
    if (size == 10) {
        uint8_t skip[10];
        // A null result makes ResolveExtensionClass keep the class it already had.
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
    // Sizes below 10 keep the base class, whose LoadFromSource then rejects them.
    source.SetPosition(start);
    return self;
}

// Each instance has the plain function signature that the Create field of a class record needs.
template <class T>
std::unique_ptr<TGIFExtension> CreateExtension(TGIFSubImage* subImage)
{
    return std::make_unique<T>(subImage);
}

} // namespace

// These records are compared by address during refinement, so each class has a single one.
const TGIFExtensionClass TGIFGraphicControlExtension::ClassInfo{
    "TGIFGraphicControlExtension", 0xF9, &CreateExtension<TGIFGraphicControlExtension>, &RefineSelf};
const TGIFExtensionClass TGIFTextExtension::ClassInfo{"TGIFTextExtension", 0x01, &CreateExtension<TGIFTextExtension>,
                                                      &RefineSelf};
const TGIFExtensionClass TGIFCommentExtension::ClassInfo{"TGIFCommentExtension", 0xFE,
                                                         &CreateExtension<TGIFCommentExtension>, &RefineSelf};
// The built-in label list knows only this class for 0xFF; the two application kinds below share
// the label and are reached through RefineApplication.
const TGIFExtensionClass TGIFApplicationExtension::ClassInfo{
    "TGIFApplicationExtension", 0xFF, &CreateExtension<TGIFApplicationExtension>, &RefineApplication};
const TGIFExtensionClass TGIFUnknownAppExtension::ClassInfo{"TGIFUnknownAppExtension", 0xFF,
                                                            &CreateExtension<TGIFUnknownAppExtension>, &RefineSelf};
const TGIFExtensionClass TGIFAppExtNSLoop::ClassInfo{"TGIFAppExtNSLoop", 0xFF, &CreateExtension<TGIFAppExtNSLoop>,
                                                     &RefineSelf};

// Only the first control block of a frame attaches itself; a later one leaves the frame's pointer
// alone.
TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* subImage) : TGIFExtension(subImage)
{
    if (subImage && subImage->ControlBlock() == nullptr)
        subImage->SetControlBlock(this);
}

// Detaches only if the frame points to this very object. Otherwise the frame would lose another
// block's settings; without the reset it would keep a pointer to a destroyed object.
TGIFGraphicControlExtension::~TGIFGraphicControlExtension()
{
    if (FSubImage && FSubImage->ControlBlock() == this) {
        FSubImage->SetControlBlock(nullptr);
        FSubImage->SetTransparentFlag(false);
    }
}

// Disposal sits in bits 2 to 4, the mask 0x1C. A value of 2 is stored as 8, and 9 is cut to its
// low three bits and stored as 4; the other flags stay.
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
    // Any block of the frame can turn its transparent flag on, but only the attached one can turn
    // it off.
    if (FSubImage && (value || FSubImage->ControlBlock() == this))
        FSubImage->SetTransparentFlag(value);
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(int value)
{
    if (FSubImage) {
        TGIFColorMap& table = FSubImage->EffectiveColorTable();
        // With 4 colours, 7 warns and becomes 0. An empty table has nothing to check against and
        // lets the value through, so fill the table before setting the index.
        if (table.Count() > 0 && value >= table.Count()) {
            ReportWarning(1, "Invalid color index");
            value = 0;
        }
    }
    FTransparentColorIndex = uint8_t(value);
}

// Without a frame there is no table to look in, hence clNone. An index outside the table follows
// the rule of Colors: a warning and entry 0.
TColor TGIFGraphicControlExtension::TransparentColor() const
{
    return FSubImage ? FSubImage->EffectiveColorTable().Colors(FTransparentColorIndex) : clNone;
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream)
{
    TGIFExtension::SaveToStream(stream);
    // The delay goes out low byte first: 300 is 0x012C and becomes 2C 01.
    const uint8_t b[6] = {FBlockSize, FPacked, uint8_t(FDelay & 0xFF), uint8_t(FDelay >> 8), FTransparentColorIndex,
                          FTerminator};
    stream.WriteBuffer(b, 6);
}

void TGIFGraphicControlExtension::LoadFromSource(TGIFSource& source)
{
    TGIFExtension::LoadFromSource(source);
    uint8_t b[6] = {};
    // Uses Read and not ReadCheck so that a cut-off block still yields the fields that arrived.
    // With 3 bytes the size and flags are taken, but the delay keeps its value, as it needs both
    // of its bytes.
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
    // A short block ends with a warning, not an exception, and does not touch the frame's
    // transparent flag.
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
    // The four 16-bit values fill bytes 1 to 8, which is why the cell width follows at 9.
    // LoadFromSource uses the same offsets.
    PutU16s(b + 1, {Left, Top, GridWidth, GridHeight});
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
    GetU16s(b + 1, Left, Top, GridWidth, GridHeight);
    CellWidth = b[9];
    CellHeight = b[10];
    TextFGColorIndex = b[11];
    TextBGColorIndex = b[12];
    ReadTextLines(source, Text);
}

// A comment has no fixed fields, so its sub-blocks follow the label directly.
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

// Copies exactly 11 bytes and looks for no terminator, so the argument must be at least that long.
void TGIFApplicationExtension::SetIdent(const char* elevenBytes)
{
    std::memcpy(Ident.data(), elevenBytes, 11);
}

void TGIFApplicationExtension::SaveToStream(TStream& stream)
{
    TGIFExtension::SaveToStream(stream);
    // The size written is 11 whatever was loaded: a 10-byte block goes out with its zero
    // identifier, and surplus bytes of a longer one are not kept.
    WriteByte(stream, 11);
    stream.WriteBuffer(Ident.data(), 11);
    // Each override of WritePayload has to write the closing 0 itself, as nothing follows this
    // call.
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
        // A size of 14 means 11 bytes of identifier and 3 to skip; without the skip those 3 would
        // be taken for sub-blocks.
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
    // The data is stepped over, not ignored, so that the source ends up behind the block.
    while (source.ReadByte(n) && n != 0)
        source.Move(n);
}

void TGIFUnknownAppExtension::WritePayload(TStream& stream)
{
    WriteBlocks(stream, Blocks);
}

void TGIFUnknownAppExtension::ReadPayload(TGIFSource& source)
{
    ReadBlocks(source, Blocks);
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* subImage) : TGIFApplicationExtension(subImage)
{
    // This is only the default. Loading overwrites it with the identifier found, so a block read
    // as ANIMEXTS1.0 is written back under that name.
    SetIdent("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::WritePayload(TStream& stream)
{
    // The size 3 covers the id byte 1 and the two-byte loop count.
    WriteByte(stream, 3);
    WriteByte(stream, 1);
    WriteU16(stream, LoopCount);
    // The size 5 covers the id byte 2 and four bytes, lowest first. A buffer size of 0 is left
    // out, which reads back as 0 in a new object.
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
        // Only the low three bits choose the meaning, so 0x41 counts as 1. Reading b[0] is valid
        // because the loop ends on a size of 0.
        const int id = b[0] & 7;
        if (id == 1) {
            // The id and a 16-bit count take 3 bytes. Bytes beyond them are ignored, and
            // sub-blocks with other ids are skipped whole, as the full sub-block has been read by
            // now.
            if (n < 3)
                throw GIFException("Invalid GIF data");
            LoopCount = U16(b + 1);
        } else if (id == 2) {
            if (n < 5)
                throw GIFException("Invalid GIF data");
            BufferSize = LoadU32LE(b + 1);
        }
    }
}

void TGIFUnknownExtension::SaveToStream(TStream& stream)
{
    TGIFExtension::SaveToStream(stream);
    WriteBlocks(stream, Blocks);
}

// Does not call the base version, which would compare the label with FLabel; here the label is
// only learned from the data.
void TGIFUnknownExtension::LoadFromSource(TGIFSource& source)
{
    uint8_t b[2];
    source.ReadCheck(b, 2);
    if (b[0] != 0x21)
        throw GIFException("Invalid extension introducer");
    FLabel = b[1];
    ReadBlocks(source, Blocks);
}

// The 0 is no label to match: the real one is kept in each object. ResolveExtensionClass gives
// nullptr for an unregistered label, so the caller has to pick this class.
const TGIFExtensionClass TGIFUnknownExtension::ClassInfo{"TGIFUnknownExtension", 0,
                                                         &CreateExtension<TGIFUnknownExtension>, &RefineSelf};

TExtensionList::TExtensionList()
{
    FItems.emplace_back(0x01, &TGIFTextExtension::ClassInfo);
    FItems.emplace_back(0xF9, &TGIFGraphicControlExtension::ClassInfo);
    FItems.emplace_back(0xFE, &TGIFCommentExtension::ClassInfo);
    FItems.emplace_back(0xFF, &TGIFApplicationExtension::ClassInfo);
}

// The list is built on first use, and the language makes that initialisation happen once even with
// several threads.
TExtensionList& TExtensionList::Instance()
{
    static TExtensionList list;
    return list;
}

// Adding a label that is already there hides the older entry without removing it. Only the pointer
// is stored, so the record must outlive its use through the list.
void TExtensionList::Add(uint8_t label, const TGIFExtensionClass* cls)
{
    std::lock_guard<std::mutex> lock(FLock);
    FItems.emplace_back(label, cls);
}

const TGIFExtensionClass* TExtensionList::Find(uint8_t label) const
{
    std::lock_guard<std::mutex> lock(FLock);
    // Searches from the newest entry back, so an added class wins over a built-in one.
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        if (it->first == label)
            return it->second;
    return nullptr;
}

// Both identifiers lead to the same loop class, so they share one payload format.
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
    // The identifier is copied, so the caller's 11 bytes need to last only for this call.
    std::memcpy(id.data(), ident11, 11);
    std::lock_guard<std::mutex> lock(FLock);
    FItems.emplace_back(id, cls);
}

const TGIFExtensionClass* TAppExtensionList::Find(const uint8_t* ident11) const
{
    std::lock_guard<std::mutex> lock(FLock);
    // Newest first, as in the label list. All 11 bytes must match exactly, letter case included.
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
        // For label 0xFF, size 11 and NETSCAPE2.0 the class goes from TGIFApplicationExtension to
        // TGIFAppExtNSLoop, which returns itself and ends the loop. A null result ends it too and
        // keeps the last class found.
        while (cls != nullptr) {
            const TGIFExtensionClass* refined = cls->RefineClass(cls, source);
            if (refined == nullptr || refined == cls)
                break;
            cls = refined;
        }
    }
    // Restored on every path, to the label byte and not to the introducer.
    source.SetPosition(start);
    return cls;
}
