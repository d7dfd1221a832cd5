/*
 * Writes and reads the start of a GIF, which is a 6-byte signature and version, 7 bytes of screen
 * descriptor and an optional global colour table, and the single byte that ends it. Saving takes
 * the version from the document and calls Prepare to rebuild the packed byte, whose top bit then
 * decides whether the table follows. Loading reads the same bit to know whether a table is there
 * and how long it is.
 */
#include "GIFHeader.h"

#include "GIFBytes.h"
#include "GIFImage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace gifbytes;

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
    // The descriptor stores bits minus one; the lower bound keeps a table of 0 bits from giving
    // -1.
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
    // The document's resolution covers the frames' tables too. With a resolution of 7 and an
    // unsorted global table of 4 bits, the byte is 0x80 | 0x70 | 0x03 = 0xF3.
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
    // Sizes are stored low byte first: 640 is 0x0280 and becomes 0x80, 0x02.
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
        // A signature that is not at the start is looked for once more 4 bytes further on, which
        // lets a 4-byte prefix through. Case is ignored, and the version bytes are stored without
        // being checked.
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
    // The low three bits give the table size: 3 means 2 << 3 = 16 colours, 7 means 256.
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
    // A wrong byte only raises a warning, and a source that ends here is accepted silently, so the
    // frames already read are kept.
    if (source.ReadByte(b) && b != 0x3B)
        ReportWarning(1, "Invalid Image trailer");
}
