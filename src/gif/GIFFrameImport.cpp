// Building a frame from another frame, a bitmap, an icon, any graphic or a picture, and back.
#include "GIFSubImage.h"

#include "GIFImage.h"

#include "formats/Icon.h"
#include "platform/graphics/PackedIndex.h"

#include <algorithm>
#include <cstring>

// Fills a frame with the pixels, colour table and transparency of another frame, a bitmap, an icon
// or another graphic, and copies a frame's picture back into a bitmap. A frame is copied member by
// member, while a graphic is brought into bitmap form and handed to AssignBitmap. That method
// clears the frame, sets its size and fills FData with indices into FColorMap, either straight
// from the colour reduction or through ImportPixels. AddMask comes last, because it rewrites
// indices that must already be there and needs a free entry in the finished colour table.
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
    // The comma is the separator that opens an image in a GIF. It follows the extensions so that
    // the reader meets the same end of the list as in a file.
    const uint8_t end = ',';
    stream.WriteBuffer(&end, 1);
    TGIFSource in(stream.Data().data(), stream.Data().size());
    FExtensions.LoadFromSource(in, this);
    // Set again after the extensions are read, so that the source's value stands whatever loading
    // them did to the flag.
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
        // An icon is drawn first and assigned only if drawing throws. Other graphics go the
        // opposite way below: assigned first, drawn only when they cannot be converted.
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
    // The icon's mask waits for AssignBitmap, which gives the frame its size, indices and colours.
    // The loops stop at the smaller of frame and icon image, so pixels beyond the image get no
    // mask.
    if (icon != nullptr && !Empty()) {
        const TBitmap& image = icon->Image();
        std::vector<uint8_t> mask(size_t(FWidth) * FHeight, 0);
        bool any = false;
        for (int y = 0; y < FHeight && y < image.Height(); ++y) {
            const uint8_t* row = image.ScanLine(y);
            // Rows are read as 4 bytes per pixel with alpha last: x = 2 tests row[11]. Only alpha
            // 0 becomes transparent, since a GIF pixel is either shown or not.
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
    // A frame's sides are 16-bit: a wider picture would be cut to rows shorter than the reduction's.
    if (source.Width() > 65535 || source.Height() > 65535)
        throw GIFException(kGIFTooLarge);
    SetWidth(source.Width());
    SetHeight(source.Height());

    // The transparency mask of the source, taken before any conversion.
    std::vector<uint8_t> mask;
    // One byte per pixel, laid out like FData, 1 where the colour matches exactly. After a
    // reduction, neighbouring colours may share an entry and could no longer be told apart.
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
    // A frame without a document takes its reduction settings from the global defaults.
    const TColorReduction mode = image ? image->ReductionMode : GIFSettings().Defaults.ReductionMode;
    const TDitherMode dither = image ? image->DitherKind : GIFSettings().Defaults.DitherKind;
    const int bits = image ? image->QuantizeBits : GIFSettings().Defaults.QuantizeBits;
    // True-colour pictures are reduced straight into the frame's indices: no 8-bit picture on the way,
    // which would be a second copy of the frame.
    const bool direct = !IsIndexedFormat(format) && mode != ReduceNone;
    if (!direct) {
        FBitmap = std::make_unique<TBitmap>();
        if (IsIndexedFormat(format))
            FBitmap->Assign(source);
        else
            FBitmap = GIFReduceToPalette(source, mode, dither, nullptr, bits);
        // ImportPixels reads FWidth pixels from each of FHeight rows, so a smaller bitmap would be
        // read past its end.
        if (!FBitmap || FBitmap->Width() != FWidth || FBitmap->Height() != FHeight)
            throw GIFException("Invalid image dimensions");
    }
    Progress(psStarting, 0, false, "Converting...");
    try {
        if (direct) {
            std::vector<TPaletteEntry> table;
            // The callback receives the finished colours, keeps them for ImportPalette, allocates
            // FData and returns a function that gives the address of a row: at width 100, row 3
            // starts at byte 300.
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
            // ImportPixels steps 3 bytes per pixel through whatever is not indexed, so any other
            // format has to become 24-bit first.
            if (f != pf1bit && f != pf4bit && f != pf8bit && f != pf24bit)
                FBitmap->SetPixelFormat(pf24bit);
            ImportPixels(*FBitmap);
        }
        if (!mask.empty())
            AddMask(mask);
    } catch (...) {
        // A failure still closes the progress opened by psStarting before the error goes on to the
        // caller.
        Progress(psEnding, 0, FImage && FImage->PaletteModified(), "Converting...");
        throw;
    }
    Progress(psEnding, 100, FImage && FImage->PaletteModified(), "Converting...");
}

// Needs FData allocated and a bitmap of the frame's size. Indexed pixels keep their values, which
// relies on ImportPalette keeping the palette's order; 24-bit pixels build the colour table as new
// colours turn up.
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
                dst[x] = uint8_t(PackedIndexAt<4>(src, size_t(x)));
            break;
        case pf1bit:
            for (int x = 0; x < FWidth; ++x)
                dst[x] = uint8_t(PackedIndexAt<1>(src, size_t(x)));
            break;
        default: // pf24bit
            for (int x = 0; x < FWidth; ++x, src += 3) {
                const TColor c = RGB(src[2], src[1], src[0]);
                int index = -1;
                // Walks back from lastHit and wraps from slot 0 to the last used slot: with 5
                // colours and lastHit 1 the order is 1, 0, 4, 3, 2.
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
                    // Free slots are used first. Once all 8 are taken, the slot after the last hit
                    // is overwritten, the one the search would reach last: lastHit 7 gives slot 0.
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
    // The transparent entry needs a place of its own: 255 colours leave one, 256 leave none, and
    // then the mask is dropped and the indices stay as they are.
    if (FColorMap.Count() == 0 || FColorMap.Count() >= 256)
        return;
    // Black is only a filler, as transparency goes by the index. This relies on Add making a new
    // entry even when the table already holds black. The index is taken after the sort, so no
    // reordering comes between it and its use.
    const int t = FColorMap.Add(clBlack);
    bool changed = false;
    const size_t n = std::min(mask.size(), FData.size());
    for (size_t i = 0; i < n; ++i)
        if (mask[i] != 0) {
            FData[i] = uint8_t(t);
            changed = true;
        }
    if (changed) {
        // The pixels alone do not say which index is transparent; this extension carries that
        // index into the file.
        auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
        gce->SetTransparent(true);
        gce->SetTransparentColorIndex(t);
        FExtensions.Add(std::move(gce));
        FTransparent = true;
        FreeMask();
    } else {
        // No pixel was given the entry, so it is taken out again.
        FColorMap.Delete(t);
    }
}

void TGIFSubImage::AssignTo(TGraphic& dest)
{
    // A frame without a bitmap empties the destination instead of leaving its old picture there.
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
