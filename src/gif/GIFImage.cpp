/*
 * Holds a GIF document, made of a header, a list of frames, a cached composite bitmap and a cached
 * palette, and moves it to and from streams, other graphics and the clipboard. Content usually
 * arrives as frames built for this document and added to the list. Changes to the screen size or
 * the list drop the composite with FreeBitmap and then announce themselves with Changed. The
 * frames share one pixel total, which has to follow a frame when it moves between documents.
 * Loading and assigning start with Clear, so the former contents are gone even if the new ones
 * fail.
 */
#include "GIFImage.h"

#include "GIFPainter.h"

#include "platform/graphics/PixelBudget.h"

#include <algorithm>

// ---- TGIFImage

TGIFThreadHooks& GIFThreadHooks()
{
    // Created on the first call and shared by all callers from then on.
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
    : TGIFDocumentOptions(GIFSettings().Defaults), FHeader(std::make_unique<TGIFHeader>(this)),
      FImages(std::make_unique<TGIFImageList>(this))
{
}

TGIFImage::~TGIFImage()
{
    // Painters are stopped first, and those still registered are detached under the lock before
    // the frames they may refer to are removed.
    StopAllPainters();
    {
        std::lock_guard<std::recursive_mutex> lock(FPainterLock);
        for (TGIFPainter* painter : FPainters)
            painter->Detach();
        FPainters.clear();
        FPainter = nullptr;
    }
    // Done in the body, while the document's members still exist for frames that call back to it.
    FImages->Clear();
}

void TGIFImage::SetWidth(int value)
{
    // Frames are checked before anything changes, so a refused width leaves the document as it
    // was. A frame at Left 10 with Width 90 needs at least 100.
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

// All frames of a document share one pixel budget; these are the only places that change its total.
void TGIFImage::ReservePixels(int width, int height)
{
    // The product is formed in 64 bits because 65535 x 65535 does not fit in 32 signed bits. The
    // total grows only after the check has passed, so a refused frame leaves it unchanged.
    const int64_t size = int64_t(width) * height;
    CheckDecodedBytes<GIFException>(FTotalPixels + size, width, height);
    FTotalPixels += size;
}

// A frame that joins the document brings pixels it already holds: they are counted, not checked.
void TGIFImage::AdoptPixels(int64_t size)
{
    FTotalPixels += size;
}

void TGIFImage::ReleasePixels(int64_t size)
{
    // The size must be the one counted earlier for the same pixels, or the shared total drifts for
    // the rest of the document's life.
    FTotalPixels -= size;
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
    // Painters stop before the bitmap and frames they may be using are released.
    StopAllPainters();
    FreeBitmap();
    FImages->Clear();
    FHeader->ColorMap().Clear();
    FHeader->ScreenWidth = 0;
    FHeader->ScreenHeight = 0;
    // Runs after the tables are emptied, so that the packed byte no longer announces a global
    // colour table.
    FHeader->Prepare();
    FreeGlobalPalette();
}

TGIFVersion TGIFImage::Version() const
{
    if (FImages->Count() == 0)
        return gvUnknown;
    // One frame that needs 89a is enough to make the whole document 89a.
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
    // PaintDither is required in any case. With PaintAutoDither set as well, dithering happens
    // only on a low-colour screen.
    return (PaintOptions & PaintDither) && (!(PaintOptions & PaintAutoDither) || GIFSettings().LowColourScreen);
}

void TGIFImage::LoadFromStream(TStream& stream)
{
    DoProgress(psStarting, 0, false, "Loading...");
    const int64_t start = stream.Position();
    try {
        Clear();
        // The rest of the stream is read at once, though the GIF may end before it does. The
        // position is therefore corrected afterwards: from start 100 with 5000 bytes used, the
        // stream ends up at 5100, ready for what follows.
        const std::vector<uint8_t> data = stream.ReadRemaining();
        TGIFSource source(data.data(), data.size());
        try {
            FHeader->LoadFromSource(source);
            FImages->LoadFromSource(source, this);
            TGIFTrailer trailer(this);
            trailer.LoadFromSource(source);
        } catch (...) {
            // A GIF that cannot be parsed puts the stream back where it was, so the caller can try
            // another format.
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
        // Flushed inside the try, so that an error while writing the last block is reported like
        // an earlier one.
        buffer.Flush();
    } catch (...) {
        DoProgress(psEnding, 0, true, "Saving...");
        throw;
    }
    DoProgress(psEnding, 100, true, "Saving...");
}

// Saves a bitmap through this document, replacing its contents and leaving it empty on success.
// Where possible the frame gets a function that supplies rows on demand instead of a copy of the
// pixels, so the bitmap must stay unchanged until saving ends.
void TGIFImage::SaveBitmap(const TBitmap& bitmap, TStream& stream)
{
    const TPixelFormat format = bitmap.PixelFormat();
    const bool indexed = IsIndexedFormat(format);
    // These cases need the full import: formats that are neither 24-bit nor indexed, true colour
    // without reduction, and transparency, whose mask has to be built from the pixels. An empty
    // bitmap also goes this way.
    if ((format != pf24bit && !indexed) || (!indexed && ReductionMode == ReduceNone) || bitmap.Transparent() ||
        bitmap.Empty()) {
        Assign(bitmap);
        SaveToStream(stream);
        Clear();
        return;
    }
    Clear();
    if (bitmap.Width() > 65535 || bitmap.Height() > 65535)
        throw GIFException(kGIFTooLarge);
    const int width = bitmap.Width();
    if (indexed) {
        // The picture's own indices and palette, unpacked row by row where they are packed.
        std::vector<uint8_t> row(static_cast<size_t>(width));
        auto frame = std::make_unique<TGIFSubImage>(this);
        frame->SetStreamedPixels(width, bitmap.Height(), bitmap.PaletteEntries(), [&](int y) {
            const uint8_t* src = bitmap.ScanLine(y);
            if (format == pf8bit)
                return src;
            // The leftmost pixel sits in the highest bits: the 4-bit byte 0xA7 gives 10 then 7,
            // and a 1-bit row starts with bit 7.
            for (int x = 0; x < width; ++x)
                row[size_t(x)] = format == pf4bit ? uint8_t((x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4))
                                                  : uint8_t((src[x >> 3] >> (7 - (x & 7))) & 1);
            // The cast makes both returns the same type, which the lambda's deduced return type
            // requires.
            return static_cast<const uint8_t*>(row.data());
        });
        Add(std::move(frame));
        try {
            SaveToStream(stream);
        } catch (...) {
            // The frame's row function refers to the local buffer and the caller's bitmap, so the
            // frame must not stay in the document after this method, whether saving worked or not.
            Clear();
            throw;
        }
        Clear();
        return;
    }
    // A 24-bit picture is read as it stands: the reduction neither converts nor copies it.
    TBitmap& source = const_cast<TBitmap&>(bitmap);
    TIndexReduction reduction;
    DoProgress(psStarting, 0, false, "Converting...");
    try {
        if (!reduction.Start(source, ReductionMode, DitherKind, nullptr, QuantizeBits))
            throw GIFException("Invalid image dimensions");
    } catch (...) {
        DoProgress(psEnding, 0, false, "Converting...");
        throw;
    }
    DoProgress(psEnding, 100, false, "Converting...");
    try {
        // The rows object is used by reference from the frame, so it has to live until
        // SaveToStream returns.
        TReducedRows rows(reduction);
        auto frame = std::make_unique<TGIFSubImage>(this);
        frame->SetStreamedPixels(width, bitmap.Height(), reduction.Table(), [&rows](int y) { return rows.Row(y); });
        Add(std::move(frame));
        SaveToStream(stream);
    } catch (...) {
        Clear();
        throw;
    }
    Clear();
}

int TGIFImage::Add(const TGraphic& source)
{
    auto frame = std::make_unique<TGIFSubImage>(this);
    // The frame is filled before it joins the list, so a source that cannot be converted leaves
    // the list untouched.
    frame->Assign(&source);
    const int index = FImages->Add(std::move(frame));
    FreeBitmap();
    Changed();
    return index;
}

int TGIFImage::Add(const TObject* source)
{
    // A null source fails all three casts and ends in the exception, as does a picture that holds
    // no graphic.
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
    // A frame from elsewhere moves its pixel count from the old document's total to this one, and
    // its extensions must point here too. A frame already built for this document is not adopted
    // again.
    if (frame->Image() != this) {
        if (frame->Image())
            frame->Image()->ReleasePixels(int64_t(frame->DataSize()));
        frame->SetImage(this);
        for (int i = 0; i < frame->Extensions().Count(); ++i)
            frame->Extensions().Extensions(i)->SetImage(this);
        AdoptPixels(int64_t(frame->DataSize()));
    }
    const int index = FImages->Add(std::move(frame));
    FreeBitmap();
    Changed();
    return index;
}

void TGIFImage::Assign(const TGraphic& source)
{
    // Clear would otherwise destroy the source before it is read.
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
        // The half-built frame is dropped before the base class tries its own way of assigning.
        frame.reset();
        TGraphic::Assign(source);
        return;
    }
    Add(std::move(frame));
}

// The source must be another document, since this one is cleared first. The source's progress and
// warning handlers are in place during the copy, so they hear about it; the progress handler is
// put back afterwards.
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
            // Counts finished frames: three frames report 33, 66 and 100.
            DoProgress(psRunning, (i + 1) * 100 / n, false, "Copying...");
        }
    } catch (...) {
        DoProgress(psEnding, 0, false, "Copying...");
        // After a failure both handlers return to their earlier values, while settings and frames
        // copied so far stay.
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

// Takes the first palette available: the composite's, the cached one, the dither cube, the global
// table, then the first frame's. The last three are cached on first use; an empty result is not.
std::vector<TPaletteEntry> TGIFImage::Palette() const
{
    // A call that comes back here while the palette is being worked out throws instead of
    // recursing without end. The guard's destructor resets the flag on every way out, exceptions
    // included.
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
    // Only a composite drawn with different colours is dropped and reported as changed. Without a
    // composite the palette is simply stored for later.
    if (FBitmap && FBitmap->PaletteEntries() != palette) {
        FreeBitmap();
        FPaletteModified = true;
        Changed();
    }
}

TGIFImage::TClipboardData TGIFImage::SaveToClipboardFormat()
{
    TClipboardData data;
    // The bitmap stays null when there is no composite. The GIF is saved in any case, and an error
    // there reaches the caller with no data returned.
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
    // The registered format starts at 0, so without the first test a format of 0 would match
    // before registration.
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
