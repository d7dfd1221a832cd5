/*
 * Holds one frame as palette indices with its extensions and local colour table, and loads, edits
 * and saves it as GIF data. Pixels come either from FData, which NeedData allocates on demand, or
 * from FRowSource, which supplies rows during saving. The owning image, when there is one, keeps
 * count of pixel memory, so FData's size is reported to it before the buffer is dropped. FBitmap
 * and FMask are caches that a pixel edit must discard. Loading and saving follow the same order:
 * extensions, descriptor, colour table, image data.
 */
#include "GIFSubImage.h"

#include "GIFBytes.h"
#include "GIFImage.h"

#include "platform/graphics/PixelBudget.h"

#include <algorithm>

using namespace gifbytes;

// ---- TGIFSubImage

TGIFSubImage::TGIFSubImage(TGIFImage* image) : TGIFItem(image), FColorMap(this), FExtensions(this) {}

TGIFSubImage::~TGIFSubImage()
{
    // The extensions unlink themselves from the frame, which must still be whole.
    FExtensions.Clear();
    if (FImage)
        FImage->ReleasePixels(int64_t(FData.size()));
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
        FImage->ReleasePixels(int64_t(FData.size()));
    FData.clear();
    FData.shrink_to_fit();
    FRowSource = nullptr;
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
    return (FData.empty() && !FRowSource) || FWidth == 0 || FHeight == 0;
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
    // A local table wins over the global one. With neither, the empty local table is returned, so
    // callers must check its Count before indexing.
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

uint8_t TGIFSubImage::FillIndex() const
{
    return (FTransparent && FGCE) ? FGCE->FTransparentColorIndex : 0;
}

void TGIFSubImage::NeedData()
{
    if (!FData.empty() || FWidth == 0 || FHeight == 0)
        return;
    // The budget is checked before the allocation, so oversized dimensions from a file raise
    // GIFException instead of a huge request for memory. The product is taken in 64 bits because
    // 65535 * 65535 is 4294836225, beyond a 32-bit int.
    CheckPixelBudget<GIFException>(FWidth, FHeight, 8);
    const int64_t size = int64_t(FWidth) * FHeight;
    if (FImage)
        FImage->ReservePixels(FWidth, FHeight);
    FData.assign(size_t(size), FillIndex());
}

void TGIFSubImage::SetBounds(int left, int top, int width, int height)
{
    left = std::clamp(left, 0, 65535);
    top = std::clamp(top, 0, 65535);
    width = std::clamp(width, 0, 65535);
    height = std::clamp(height, 0, 65535);
    FLeft = uint16_t(left);
    FTop = uint16_t(top);
    // Moving a frame keeps its pixels; a change of size discards them and leaves the new buffer at
    // index 0.
    if (width != FWidth || height != FHeight) {
        if (FImage)
            FImage->ReleasePixels(int64_t(FData.size()));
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
    // The sum is an int and can pass 65535: left 65000 plus width 1000 gives 66000, which is
    // stored as 65535. A screen width of 0 counts as not yet set, so it grows without a warning.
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

// Allocates the pixels on first use and throws if the frame has no area. The pointer lasts until
// the frame is resized or cleared, and writing through it does not drop the caches as SetPixels
// does.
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
        // Constructing or adding the block has to set FGCE, since it is not assigned here and is
        // dereferenced below.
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

// A frame: its extensions, then (unless the data ends or a trailer or zero byte follows, which leaves a
// frame without an image) the descriptor, the local colour table and the image data.
void TGIFSubImage::LoadFromSource(TGIFSource& source)
{
    Clear();
    FExtensions.LoadFromSource(source, this);
    uint8_t next = 0;
    if (!source.ReadByte(next))
        return;
    source.Move(-1);
    if (next == 0x3B || next == 0)
        return;
    ReadDescriptor(source);
    // The low three bits give the table size as a power of two: 0 means 2 entries and 7 means 256.
    if (FPackedFields & 0x80)
        FColorMap.LoadFromSource(source, 2 << (FPackedFields & 7));
    // The extensions are already loaded, so FillIndex can take a transparent index from FGCE when
    // the buffer is filled.
    NeedData();
    DecodeImageData(source, FData.empty() ? nullptr : FData.data(), FData.empty() ? 0 : FWidth, FHeight,
                    Interlaced(), FillIndex(), [this](const std::string& message) { ReportWarning(1, message); });
}

// The 10-byte image descriptor, separator included; a frame without a width or height takes the screen's.
void TGIFSubImage::ReadDescriptor(TGIFSource& source)
{
    uint8_t d[10];
    source.ReadCheck(d, 10);
    FSeparator = d[0];
    GetU16s(d + 1, FLeft, FTop, FWidth, FHeight);
    FPackedFields = d[9];
    if (FWidth == 0 || FHeight == 0) {
        // One zero is enough to replace both sides: 0 by 50 on a 320 by 200 screen becomes 320 by
        // 200. Without an image the size stays as read and NeedData allocates nothing.
        if (FImage) {
            FWidth = FImage->Header().ScreenWidth;
            FHeight = FImage->Header().ScreenHeight;
        }
        ReportWarning(1, "Image exceeds Logical Screen size");
    }
}

void TGIFSubImage::SaveToStream(TStream& stream)
{
    FExtensions.SaveToStream(stream);
    if (Empty())
        return;
    if (FColorMap.Count() > 0) {
        // The size field holds the bit count minus one, so 8 bits is stored as 7 and loads back as
        // 2 << 7 = 256 entries.
        FPackedFields = uint8_t(0x80 | (FColorMap.SortedByUse() ? 0x20 : 0) | ((FColorMap.BitsPerPixel() - 1) & 7));
    } else {
        FPackedFields &= 0x40 | 0x18;
    }
    uint8_t d[10];
    d[0] = FSeparator;
    PutU16s(d + 1, {FLeft, FTop, FWidth, FHeight});
    d[9] = FPackedFields;
    stream.WriteBuffer(d, 10);
    FColorMap.SaveToStream(stream);

    int bits = 0;
    // With a local table, limit is its actual count, such as 200; otherwise it is the full range
    // of the bit depth, 256 for 8 bits.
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
    // Rows from FRowSource go straight to the encoder, so saving a streamed frame does not fill
    // FData.
    if (FRowSource)
        encoder->EncodeFrame(stream, bits, limit, FRowSource, (FPackedFields & 0x40) != 0, FHeight, FWidth);
    else
        encoder->EncodeFrame(stream, bits, limit, FData.data(), (FPackedFields & 0x40) != 0, FHeight, FWidth);
}

void TGIFSubImage::SetStreamedPixels(int width, int height, const std::vector<TPaletteEntry>& table,
                                     TGIFRowSource rows)
{
    // Clearing comes before the checks, so a rejected size leaves the frame empty and its old
    // content gone.
    Clear();
    if (width > 65535 || height > 65535)
        throw GIFException(kGIFTooLarge);
    if (width <= 0 || height <= 0)
        throw GIFException("Invalid image dimensions");
    FWidth = uint16_t(width);
    FHeight = uint16_t(height);
    CheckScreen();
    FColorMap.ImportPalette(table);
    // FData stays empty, so the image reserves no pixel memory for this frame.
    FRowSource = std::move(rows);
}
