/*
 * Renders frames to 8-bit bitmaps with 1-bit masks, draws them still, and plays them on a thread
 * or in the caller. TGIFImage::InternalDraw picks a still frame, the existing composite or a new
 * painter. CreatePainter registers a painter, Start runs it through Run and Execute, and Finish
 * takes it off the document before it frees itself. FPainterLock guards the painter list and
 * FPainter. Code that waits for a painter thread must let go of that lock and keep calling
 * ProcessPendingCalls, because the thread needs both to finish.
 */
#include "GIFPainter.h"

#include "platform/graphics/PackedIndex.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    // Waits are worked out from differences of this value, so it comes from the steady clock,
    // which a change of the system time does not move.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Without a GUI thread to hop to, painter calls run on the painter's thread under this lock, which the
// document also holds while it shows the composite picture, so that the two never meet in one bitmap.
std::recursive_mutex& DirectCallLock()
{
    // Recursive, because a call running under it may draw the document, and InternalDraw takes the
    // same lock again to show the composite.
    static std::recursive_mutex lock;
    return lock;
}

void RunSynchronized(const std::function<void()>& call)
{
    const auto& hooks = GIFThreadHooks();
    if (hooks.Synchronize) {
        hooks.Synchronize(call);
    } else {
        std::lock_guard<std::recursive_mutex> lock(DirectCallLock());
        call();
    }
}

void ProcessPendingCalls()
{
    const auto& hooks = GIFThreadHooks();
    if (hooks.ProcessPendingCalls)
        hooks.ProcessPendingCalls();
}

TRect IntersectRect(const TRect& a, const TRect& b)
{
    // Disjoint inputs give an inverted rectangle, not a zero one: columns 0 to 10 and 20 to 30
    // give left 20 and right 10. The result has to be tested before use.
    return Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                std::min(a.Bottom, b.Bottom));
}

void FillSurface(TBitmap& bitmap, const TRect& rect, TColor color)
{
    TCanvas& canvas = bitmap.Canvas();
    // The brush is put back afterwards, because the composition surfaces keep their background
    // colour in it.
    const TBrush saved = canvas.Brush;
    canvas.Brush.Color = color;
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(rect);
    canvas.Brush = saved;
}

// Copies the part of canvas under rect into a new 24-bit bitmap of rect's size.
std::unique_ptr<TBitmap> SnapshotOf(TCanvas& canvas, const TRect& rect, TColor background)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(rect.Width(), rect.Height());
    // Painted first, so that any part CopyRect does not write shows the background colour.
    FillSurface(*bitmap, Rect(0, 0, rect.Width(), rect.Height()), background);
    bitmap->Canvas().CopyRect(Rect(0, 0, rect.Width(), rect.Height()), canvas, rect);
    return bitmap;
}

// Stretches source into dest of the canvas, leaving the target unchanged where the mask bit is set.
void MaskedStretch(TCanvas& canvas, const TRect& dest, const TBitmap& source, const TBitmap& mask)
{
    const int dw = dest.Width(), dh = dest.Height();
    const int sw = source.Width(), sh = source.Height();
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return;
    TBitmap& target = canvas.Bitmap();
    // Clipping limits the loops only; source positions are still taken from dest, so a picture
    // partly off the surface keeps its scale. With dest.Left -10, width 20 and a source 10 wide,
    // target column 0 reads source column 10 * 10 / 20 = 5.
    const TRect clip = IntersectRect(dest, Rect(0, 0, target.Width(), target.Height()));
    if (clip.IsEmpty())
        return;
    const TPixelFormat f = target.PixelFormat();
    // These formats are written straight into the row as blue, green, red. In the four-byte ones
    // the last byte keeps its value. Other formats go through SetPixel.
    const bool direct = f == pf24bit || f == pf32bit || f == pfDevice;
    const int bpp = f == pf24bit ? 3 : 4;
    std::vector<uint8_t> row(size_t(sw) * 4);
    int decoded = -1;
    for (int y = clip.Top; y < clip.Bottom; ++y) {
        const int sy = int(int64_t(y - dest.Top) * sh / dh);
        // When the picture is enlarged, neighbouring target rows map to the same source row, which
        // is then decoded once.
        if (sy != decoded) {
            source.DecodeRowBGRA(sy, row.data());
            decoded = sy;
        }
        const uint8_t* m = mask.ScanLine(sy);
        uint8_t* out = direct ? target.ScanLine(y) : nullptr;
        for (int x = clip.Left; x < clip.Right; ++x) {
            const int sx = int(int64_t(x - dest.Left) * sw / dw);
            if (PackedIndexAt<1>(m, size_t(sx)))
                continue;
            const uint8_t* p = row.data() + size_t(sx) * 4;
            if (direct) {
                uint8_t* o = out + size_t(x) * bpp;
                o[0] = p[0];
                o[1] = p[1];
                o[2] = p[2];
            } else {
                target.SetPixel(x, y, RGB(p[2], p[1], p[0]));
            }
        }
    }
    target.Modified();
}

} // namespace

// Scales a by b / c with a 64-bit product, so the multiplication cannot overflow. For non-negative
// values and a positive c it rounds to nearest with halves up: MulDiv(5, 3, 2) is (15 + 1) / 2 =
// 8. A zero divisor gives -1 instead of a fault, so callers that need a usable result check their
// sizes first.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const int64_t p = int64_t(a) * b;
    const int64_t half = (c < 0 ? -c : c) / 2;
    const int64_t q = (p >= 0) == (c > 0) ? (p + (p >= 0 ? half : -half)) / c : (p - (p >= 0 ? half : -half)) / c;
    return int(q);
}

// ---- frame bitmaps, masks and palettes

std::vector<TPaletteEntry> TGIFSubImage::Palette()
{
    // A finished bitmap decides first, so the caller gets the colours the pixels were really built
    // with; then comes a palette set or worked out earlier.
    if (FBitmap && !FBitmap->PaletteEntries().empty())
        return FBitmap->PaletteEntries();
    if (FHasPalette)
        return FPalette;
    std::vector<TPaletteEntry> palette;
    // Dithering maps pixels to the fixed colour cube, whatever the frame's own table holds. A
    // frame without a table hands out the document's palette and does not store it, so a later
    // change to the document's colours is picked up.
    if (FImage && FImage->DoDither())
        palette = GIFCubePalette();
    else if (FColorMap.Count() == 0)
        return FImage ? FImage->Palette() : std::vector<TPaletteEntry>{};
    else
        palette = FColorMap.ExportPalette();
    FPalette = palette;
    FHasPalette = true;
    return palette;
}

void TGIFSubImage::SetPalette(const std::vector<TPaletteEntry>& palette)
{
    FPalette = palette;
    FHasPalette = true;
    // A bitmap built with other colours is stale, so the caches go and the next Bitmap() call
    // renders again. An equal palette costs nothing and sends no change notice.
    if (FBitmap && FBitmap->PaletteEntries() != palette) {
        DropCaches();
        if (FImage) {
            FImage->SetPaletteModified(true);
            FImage->NotifyChanged();
        }
    }
}

void TGIFSubImage::SetBitmap(std::unique_ptr<TBitmap> bitmap)
{
    // Takes ownership and replaces the cached rendering; the mask is not touched.
    FBitmap = std::move(bitmap);
}

TBitmap* TGIFSubImage::Bitmap()
{
    // Rendering happens once, on demand. The frame keeps ownership, and the pointer is good until
    // the caches are dropped or SetBitmap replaces it. An empty frame with no size gives null.
    if (FBitmap || Empty()) {
        if (!FBitmap && FWidth > 0 && FHeight > 0) {
            // An empty frame still draws as a bitmap of its size.
            FBitmap = std::make_unique<TBitmap>();
            FBitmap->SetPixelFormat(pf8bit);
            FBitmap->SetPalette(Palette());
            FBitmap->SetSize(FWidth, FHeight);
        }
        return FBitmap.get();
    }
    Progress(psStarting, 0, false, "Rendering...");
    try {
        FBitmap = BuildBitmap(FImage && FImage->DoDither());
    } catch (...) {
        // Closes the progress run opened above before the exception goes on, so a listener does
        // not wait for an end that never comes.
        Progress(psEnding, 0, FImage && FImage->PaletteModified(), "Rendering...");
        throw;
    }
    Progress(psEnding, 100, FImage && FImage->PaletteModified(), "Rendering...");
    if (FImage && FImage->PaletteModified())
        FImage->NotifyChanged();
    return FBitmap.get();
}

TBitmap* TGIFSubImage::Mask()
{
    // The mask is a by-product of BuildBitmap, so a bitmap cached without one is dropped and
    // rendered again. Null means that the frame has no transparent pixel or is not transparent.
    if (FNeedMask && FTransparent) {
        DropCaches();
        Bitmap();
    }
    return FMask.get();
}

std::unique_ptr<TBitmap> TGIFSubImage::BuildBitmap(bool dithered)
{
    const bool buildMask = FTransparent && FNeedMask;
    // Cleared before building, so that a frame found to have no transparent pixel is not rendered
    // again at each request for its mask.
    FNeedMask = false;
    // Mask rows are padded to 16 bits: a width of 16 takes 2 bytes and a width of 17 takes 4. The
    // two builders and StoreMask rely on this same row size.
    const int rowBytes = ((FWidth + 15) / 16) * 2;
    std::vector<uint8_t> mask;
    if (buildMask)
        mask.assign(size_t(rowBytes) * FHeight, 0);
    std::unique_ptr<TBitmap> bitmap =
        dithered ? BuildDitheredBitmap(buildMask ? &mask : nullptr) : BuildPlainBitmap(buildMask ? &mask : nullptr);
    if (buildMask)
        StoreMask(mask, rowBytes);
    return bitmap;
}

void TGIFSubImage::StoreMask(const std::vector<uint8_t>& rows, int rowBytes)
{
    FMask.reset();
    // Without a set bit no mask is kept, which lets StretchDraw take the plain stretch.
    if (std::none_of(rows.begin(), rows.end(), [](uint8_t b) { return b != 0; }))
        return;
    auto mask = std::make_unique<TBitmap>();
    mask->SetPixelFormat(pf1bit);
    mask->SetSize(FWidth, FHeight);
    // The bitmap's rows may be padded differently from the packed ones, so the shorter length is
    // copied and the rest of the row stays zero.
    const int n = std::min(rowBytes, mask->BytesPerScanLine());
    for (int y = 0; y < FHeight; ++y) {
        uint8_t* dst = mask->ScanLine(y);
        std::memset(dst, 0, size_t(mask->BytesPerScanLine()));
        std::memcpy(dst, rows.data() + size_t(y) * rowBytes, size_t(n));
    }
    FMask = std::move(mask);
}

std::unique_ptr<TBitmap> TGIFSubImage::BuildPlainBitmap(std::vector<uint8_t>* mask)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf8bit);
    bitmap->SetPalette(Palette());
    bitmap->SetSize(FWidth, FHeight);
    const int rowBytes = ((FWidth + 15) / 16) * 2;
    // Stays -1, which no pixel can match, unless the frame is transparent and has a control block
    // to name the index.
    const int t = (FTransparent && FGCE) ? FGCE->FTransparentColorIndex : -1;
    for (int y = 0; y < FHeight; ++y) {
        if (y % 32 == 0)
            Progress(psRunning, y * 100 / FHeight, false, "Rendering...");
        // FData holds one index byte per pixel without padding, so row y starts at y * FWidth. It
        // must hold FWidth * FHeight bytes.
        const uint8_t* src = FData.data() + size_t(y) * FWidth;
        std::memcpy(bitmap->ScanLine(y), src, FWidth);
        if (mask && t >= 0) {
            uint8_t* m = mask->data() + size_t(y) * rowBytes;
            for (int x = 0; x < FWidth; ++x)
                if (src[x] == t)
                    OrPackedIndex<1>(m, size_t(x), 1);
        }
    }
    return bitmap;
}

std::unique_ptr<TBitmap> TGIFSubImage::BuildDitheredBitmap(std::vector<uint8_t>* mask)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf8bit);
    bitmap->SetPalette(GIFCubePalette());
    bitmap->SetSize(FWidth, FHeight);
    TGIFColorMap& table = EffectiveColorTable();
    const int rowBytes = ((FWidth + 15) / 16) * 2;
    const int t = (FTransparent && FGCE) ? FGCE->FTransparentColorIndex : -1;
    int fill = 0;
    if (mask && t >= 0 && table.Count() > 0) {
        const TColor c = table.Colors(t);
        // Gives masked pixels a cube index for the transparent colour; white, for example, comes
        // to 30 + 5 + 180 + 1 = 216.
        fill = MulDiv(6, GetGValue(c), 51) + GetBValue(c) / 51 + MulDiv(36, GetRValue(c), 51) + 1;
        fill = std::clamp(fill, 0, 255);
    }
    TGIFCubeDitherer engine(FWidth);
    for (int y = 0; y < FHeight; ++y) {
        if (y % 32 == 0)
            Progress(psRunning, y * 100 / FHeight, false, "Rendering...");
        const uint8_t* src = FData.data() + size_t(y) * FWidth;
        uint8_t* dst = bitmap->ScanLine(y);
        uint8_t* m = mask ? mask->data() + size_t(y) * rowBytes : nullptr;
        // The loop below writes nothing for transparent pixels, so the row is filled beforehand
        // and they keep this value.
        if (m)
            std::memset(dst, fill, FWidth);
        // The ditherer chooses the column, and leaving the row on either side ends it. One of Skip
        // or DitherPixel has to be called in each turn, as nothing else here moves the column on.
        for (int x = engine.Column(); x >= 0 && x < FWidth; x = engine.Column()) {
            const int index = src[x];
            if (m && index == t) {
                OrPackedIndex<1>(m, size_t(x), 1);
                engine.Skip();
                continue;
            }
            // An index past the end of the table takes the default colour instead of reading
            // outside it.
            const TGIFColor c = index < table.Count() ? table.Entry(index) : TGIFColor{};
            dst[x] = engine.DitherPixel(c.Red, c.Green, c.Blue);
        }
        engine.EndRow();
    }
    return bitmap;
}

// ---- drawing frames

void TGIFSubImage::StretchDraw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile)
{
    // Draw splits the area into tiles and calls back with doTile false, so the two methods do not
    // call each other without end.
    if (doTile) {
        Draw(canvas, rect, doTransparent, true);
        return;
    }
    TBitmap* bitmap = Bitmap();
    if (!bitmap || bitmap->Empty())
        return;
    TBitmap* mask = nullptr;
    if (doTransparent && FTransparent) {
        if (FNeedMask)
            mask = Mask();
        else
            mask = FMask.get();
        // Mask() may have dropped and rebuilt the bitmap, which leaves the pointer taken above
        // dangling, so it is fetched again.
        bitmap = FBitmap.get();
    }
    if (mask && bitmap) {
        MaskedStretch(canvas, rect, *bitmap, *mask);
    } else if (bitmap) {
        canvas.StretchBlt(rect, *bitmap, ::Rect(0, 0, bitmap->Width(), bitmap->Height()));
    }
}

void TGIFSubImage::Draw(TCanvas& canvas, const TRect& rect, bool doTransparent, bool doTile)
{
    const int docWidth = FImage && FImage->Width() > 0 ? FImage->Width() : FWidth;
    const int docHeight = FImage && FImage->Height() > 0 ? FImage->Height() : FHeight;
    if (doTile) {
        if (docWidth <= 0 || docHeight <= 0)
            return;
        // Tiles are drawn unscaled and repeat at the document's size, not the frame's, so the
        // frame keeps its offset inside each tile.
        for (int y = rect.Top + FTop; y < rect.Bottom; y += docHeight)
            for (int x = rect.Left + FLeft; x < rect.Right; x += docWidth)
                StretchDraw(canvas, Bounds(x, y, FWidth, FHeight), doTransparent, false);
        return;
    }
    // Both edges are scaled from document coordinates, not the width on its own, so frames that
    // touch in the document still touch when scaled. With a document 100 wide drawn 50 wide, a
    // frame from 25 to 75 covers MulDiv(25, 50, 100) = 13 to MulDiv(75, 50, 100) = 38.
    const TRect target = ::Rect(rect.Left + MulDiv(FLeft, rect.Width(), docWidth),
                                rect.Top + MulDiv(FTop, rect.Height(), docHeight),
                                rect.Left + MulDiv(FLeft + FWidth, rect.Width(), docWidth),
                                rect.Top + MulDiv(FTop + FHeight, rect.Height(), docHeight));
    StretchDraw(canvas, target, doTransparent, false);
}

// ---- the document

TBitmap* TGIFImage::Bitmap()
{
    if (Empty())
        return nullptr;
    if (!FBitmap) {
        TGIFSubImage* first = Frames(0);
        auto bitmap = std::make_unique<TBitmap>();
        // A first frame that fills the screen is copied as it is, with its indexed pixels; any
        // other needs a surface of the document's size around it.
        if (first->Width() == Width() && first->Height() == Height() && first->Bitmap() != nullptr) {
            bitmap->Assign(*first->Bitmap());
        } else {
            // A new picture is white; the first frame is drawn opaque at its place.
            bitmap->SetPixelFormat(pf24bit);
            bitmap->SetSize(Width(), Height());
            first->Draw(bitmap->Canvas(), ::Rect(0, 0, Width(), Height()), false, false);
        }
        // Installed after the drawing, so building the composite sends no notices but later
        // painting into it makes the document report a change.
        bitmap->OnChange = [this](TObject*) { Changed(); };
        FBitmap = std::move(bitmap);
    }
    return FBitmap.get();
}

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) const
{
    // Drawing is const for callers, yet it may create the composite and a painter, hence the cast.
    const_cast<TGIFImage*>(this)->InternalDraw(canvas, rect);
}

void TGIFImage::InternalDraw(TCanvas& canvas, const TRect& rect)
{
    // Painting can raise change notices and run event handlers that ask for another draw; such
    // nested calls return at once. The guard below clears the flag on early returns and exceptions
    // too.
    if (FDrawing || Empty())
        return;
    FDrawing = true;
    struct TGuard {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{FDrawing};

    auto drawComposite = [&] {
        std::lock_guard<std::recursive_mutex> direct(DirectCallLock());
        TBitmap* composite = Bitmap();
        if (!composite)
            return;
        if (PaintOptions & PaintTile) {
            // The step is at least 1, since a zero document size would keep these loops from
            // ending.
            for (int y = rect.Top; y < rect.Bottom; y += std::max(1, Height()))
                for (int x = rect.Left; x < rect.Right; x += std::max(1, Width()))
                    canvas.StretchBlt(Bounds(x, y, Width(), Height()), *composite,
                                      ::Rect(0, 0, composite->Width(), composite->Height()));
        } else {
            canvas.StretchBlt(rect, *composite, ::Rect(0, 0, composite->Width(), composite->Height()));
        }
    };

    // Nothing to animate: the first frame is drawn straight to the canvas, without a painter or
    // composite.
    if (FrameCount() == 1 || !(PaintOptions & PaintAnimate)) {
        Frames(0)->Draw(canvas, rect, (PaintOptions & PaintTransparent) != 0, (PaintOptions & PaintTile) != 0);
        return;
    }
    // A composed picture exists: it is shown (a running painter keeps it up to date).
    if (FBitmap && !(PaintOptions & PaintDirect)) {
        drawComposite();
        return;
    }
    TGIFPainter* painter = nullptr;
    {
        std::unique_lock<std::recursive_mutex> lock(FPainterLock);
        if (FPainter != nullptr) {
            // When drawing directly, a painter already at work on this canvas and rectangle is
            // left running; starting over would throw the animation back to its first frame at
            // each repaint.
            const bool sameTarget = (PaintOptions & PaintDirect)
                                        ? (FPainter->Canvas() == &canvas && FPainter->Rect() == rect)
                                        : (FBitmap && FPainter->Canvas() == &FBitmap->Canvas());
            if (sameTarget)
                return;
            // The lock must be free here: StopDraw waits for the painter's thread, and that thread
            // takes the same lock in Finish. Holding it would block both.
            lock.unlock();
            StopDraw();
            lock.lock();
        }
        if (PaintOptions & PaintDirect) {
            painter = CreatePainter(canvas, rect, PaintOptions, &FPainter);
        } else {
            auto bitmap = std::make_unique<TBitmap>();
            bitmap->SetPixelFormat(pf24bit);
            bitmap->SetSize(Width(), Height());
            // The composite starts with what the canvas shows, so the picture behind stays visible
            // through transparent parts.
            bitmap->Canvas().CopyRect(::Rect(0, 0, Width(), Height()), canvas, rect);
            bitmap->OnChange = [this](TObject*) { Changed(); };
            FBitmap = std::move(bitmap);
            painter = CreatePainter(FBitmap->Canvas(), ::Rect(0, 0, Width(), Height()), PaintOptions, &FPainter);
        }
        // No painter comes back when it has played in this thread and freed itself; its result is
        // then in the composite, which still has to be shown.
        if (painter == nullptr) {
            if (!(PaintOptions & PaintDirect))
                drawComposite();
            return;
        }
    }
    painter->Start();
    if (PaintOptions & PaintDirect)
        return;
    // Wait for the first frame, letting the painter's main-thread calls through.
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(FPainterLock);
            // The pointer is compared before it is used, because a finished painter deletes
            // itself. Finish clears FPainter under this lock before that, so a match means the
            // painter still exists.
            if (FPainter != painter || painter->Started() || painter->Ended())
                break;
        }
        // Without this the painter, blocked on its main-thread call, and this loop would wait for
        // each other.
        ProcessPendingCalls();
        std::this_thread::yield();
    }
    drawComposite();
}

TGIFPainter* TGIFImage::CreatePainter(TCanvas& canvas, const TRect& rect, TGIFDrawOptions options,
                                      TGIFPainter** reference)
{
    if (Empty() || rect.IsEmpty()) {
        if (reference)
            *reference = nullptr;
        return nullptr;
    }
    // One frame needs no thread and no animation, so its painter plays at once and this method
    // returns null.
    if (FrameCount() == 1)
        options &= TGIFDrawOptions(~(PaintThreaded | PaintAnimate));
    // The painter owns itself. A threaded one is returned unstarted, and the caller has to call
    // Start, which leads to its deletion.
    auto* painter = new TGIFPainter(this, canvas, rect, options);
    painter->FReference = reference;
    // Set before the painter can run, because Finish clears the same variable when it ends.
    if (reference)
        *reference = painter;
    {
        std::lock_guard<std::recursive_mutex> lock(FPainterLock);
        FPainters.push_back(painter);
    }
    painter->OnAnimationStart = OnAnimationStart;
    painter->OnFrameBegin = OnFrameBegin;
    painter->OnFrameDone = OnFrameDone;
    painter->OnPassStart = OnPassStart;
    painter->OnAnimationEnd = OnAnimationEnd;
    if (options & PaintThreaded)
        return painter;
    // Not threaded: it plays at once and frees itself.
    painter->Start();
    return nullptr;
}

void TGIFImage::RemovePainter(TGIFPainter* painter)
{
    std::lock_guard<std::recursive_mutex> lock(FPainterLock);
    // Takes the pointer out of the list only; the painter frees itself later, in Start.
    FPainters.erase(std::remove(FPainters.begin(), FPainters.end(), painter), FPainters.end());
    if (FPainter == painter)
        FPainter = nullptr;
}

std::vector<TGIFPainter*> TGIFImage::Painters()
{
    std::lock_guard<std::recursive_mutex> lock(FPainterLock);
    // Returns a copy, so the list may change meanwhile. The lock ends with the call, so a pointer
    // in the copy holds just as long as its painter runs.
    return FPainters;
}

bool TGIFImage::Painting()
{
    std::lock_guard<std::recursive_mutex> lock(FPainterLock);
    // Looks at the document's own painter; one made through CreatePainter with another reference
    // does not count.
    return FPainter != nullptr;
}

void TGIFImage::StopDraw()
{
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(FPainterLock);
            if (FPainter == nullptr)
                break;
            TGIFPainter* painter = FPainter;
            // Called under the lock, which keeps the painter from finishing and freeing itself in
            // between. Repeating the call in later turns does no harm.
            painter->Stop();
            // An unthreaded painter runs further up this same call stack, so waiting for it would
            // never end; it sees the flag once control returns to it.
            if (!painter->Threaded())
                break;
        }
        // A stopping thread still has its end event and Finish to run on the main thread, so these
        // calls must get through before FPainter becomes null.
        ProcessPendingCalls();
        std::this_thread::yield();
    }
    FreeBitmap();
}

void TGIFImage::StopAllPainters()
{
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(FPainterLock);
            bool anyThreaded = false;
            // Newest first, and repeated until the threaded painters have taken themselves off the
            // list. Unthreaded ones are flagged but not waited for, as in StopDraw.
            for (auto it = FPainters.rbegin(); it != FPainters.rend(); ++it) {
                (*it)->Stop();
                anyThreaded = anyThreaded || (*it)->Threaded();
            }
            if (FPainters.empty() || !anyThreaded)
                break;
        }
        ProcessPendingCalls();
        std::this_thread::yield();
    }
}

void TGIFImage::PaintStart()
{
    if (TBitmap* composite = Bitmap())
        InternalDraw(composite->Canvas(), ::Rect(0, 0, Width(), Height()));
}

void TGIFImage::PaintPause()
{
    StopDraw();
}

void TGIFImage::PaintResume()
{
    PaintStart();
}

void TGIFImage::PaintRestart()
{
    std::lock_guard<std::recursive_mutex> lock(FPainterLock);
    // Under the lock the painter cannot go away between the test and the call.
    if (FPainter)
        FPainter->Restart();
}

// ---- TGIFPainter

TGIFPainter::TGIFPainter(TGIFImage* image, TCanvas& canvas, const TRect& rect, TGIFDrawOptions options)
    : FImage(image), FCanvas(&canvas), FRect(rect), FDrawOptions(options)
{
    Speed = image->SpeedPercent;
    // The event is needed just where the thread may sleep between frames; elsewhere Stop and
    // Restart set their flags and have nobody to wake.
    FHasEvent = Threaded() && (options & PaintAnimate) && image->FrameCount() > 1 && Speed >= 0;

    if (image->DrawBackgroundColor != clNone)
        FBackgroundColor = image->DrawBackgroundColor;
    else if (image->GlobalColorMap().Count() == 0)
        FBackgroundColor = clWhite; // the window colour
    else
        FBackgroundColor = image->GlobalColorMap().Colors(image->BackgroundColorIndex());

    // The disposal field of a GIF control block has three bits, hence eight entries. Modes found
    // here decide which off-screen surfaces are worth their memory.
    bool used[8] = {};
    for (int i = 0; i < image->FrameCount(); ++i) {
        TGIFSubImage* frame = image->Frames(i);
        for (int k = 0; k < frame->Extensions().Count(); ++k)
            if (auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(frame->Extensions().Extensions(k)))
                used[gce->Disposal()] = true;
    }
    // Clearing on a new pass uses RestoreBackground, which needs the same surfaces as disposal 2.
    if (options & PaintClearOnLoop)
        used[2] = true;
    // Keeps the canvas as it was before the first frame, so that clearing a transparent frame
    // brings back what lay behind it instead of a flat colour.
    if (used[2] && (options & PaintTransparent))
        FCanvasSnapshot = SnapshotOf(canvas, rect, FBackgroundColor);
    // Disposal 2 and 3 need a picture that differs from what is on the canvas. Without them
    // FComposition stays null and DoPaint draws straight to the canvas.
    if (used[2] || used[3]) {
        FComposition = SnapshotOf(canvas, rect, FBackgroundColor);
        FComposition->Canvas().Brush.Color = FBackgroundColor;
        FScratchBuffer = std::make_unique<TBitmap>();
        FScratchBuffer->SetPixelFormat(pf24bit);
        FScratchBuffer->SetSize(rect.Width(), rect.Height());
        FScratchBuffer->Canvas().Brush.Color = FBackgroundColor;
    }
}

TGIFPainter::~TGIFPainter() = default;

void TGIFPainter::Start()
{
    // Both ways end in deletion, so the caller must not touch the painter after Start unless it
    // checks under the document's lock that it is still registered.
    if (Threaded()) {
        FThread = std::thread([this] {
            Run();
            // The document forgets the painter on the main thread, then the painter frees itself.
            Synchronize([this] { Finish(); });
            delete this;
        });
        FThread.detach();
        return;
    }
    Run();
    Finish();
    // Copied out because the member dies with the painter. An unthreaded failure reaches the
    // caller this way.
    std::exception_ptr error = FException;
    delete this;
    if (error)
        std::rethrow_exception(error);
}

void TGIFPainter::Run()
{
    try {
        // Nothing may escape from here: an exception leaving a thread function ends the program.
        // The first error is kept, and OnAnimationEnd fires after a failure as well.
        Execute();
    } catch (...) {
        FTerminated = true;
        FException = std::current_exception();
    }
    ActiveImage = -1;
    try {
        FireEvent(OnAnimationEnd);
    } catch (...) {
        if (!FException)
            FException = std::current_exception();
    }
    // Set after the end event, so that InternalDraw stops waiting even when no frame was ever
    // painted.
    FEnded = true;
}

void TGIFPainter::Finish()
{
    if (FImage) {
        std::lock_guard<std::recursive_mutex> lock(FImage->FPainterLock);
        // The reference may already name a newer painter, which must not be cleared.
        if (FReference && *FReference == this)
            *FReference = nullptr;
        FImage->RemovePainter(this);
    }
    FImage = nullptr;
}

void TGIFPainter::Stop()
{
    // The flag comes before the wake-up, so a thread that wakes finds it set. FEventSet remembers
    // a signal sent before the wait begins.
    FTerminated = true;
    if (FHasEvent) {
        std::lock_guard<std::mutex> lock(FEventLock);
        FEventSet = true;
        FEventSignal.notify_all();
    }
}

void TGIFPainter::Restart()
{
    // Wakes the wait like Stop, but Execute then begins its outer loop again instead of ending.
    FRestart = true;
    if (FHasEvent) {
        std::lock_guard<std::mutex> lock(FEventLock);
        FEventSet = true;
        FEventSignal.notify_all();
    }
}

void TGIFPainter::Detach()
{
    FTerminated = true;
    // Execute and DoPaint test the image before using it, so a detached painter draws nothing
    // more.
    FImage = nullptr;
    FReference = nullptr;
    Stop();
}

void TGIFPainter::Synchronize(const std::function<void()>& call)
{
    if (Threaded())
        RunSynchronized(call);
    else
        call();
}

void TGIFPainter::FireEvent(const TNotifyEvent& event)
{
    if (event)
        Synchronize([&] { event(this); });
}

bool TGIFPainter::WaitForEvent(int ms)
{
    std::unique_lock<std::mutex> lock(FEventLock);
    bool woken = false;
    // A negative time waits without limit. The condition rejects spurious wake-ups, and the signal
    // is used up on the way out, so one Stop or Restart ends one wait.
    if (ms < 0)
        FEventSignal.wait(lock, [this] { return FEventSet; });
    else
        FEventSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FEventSet; });
    woken = FEventSet;
    FEventSet = false;
    return woken;
}

// Waits out the delay before the next frame, delay in hundredths of a second. Half of the time the last
// frame took beyond its own wait is taken off this one, so that a slow frame does not slow the whole run.
void TGIFPainter::WaitBeforeFrame(TGIFSubImage& frame, int delay, TFrameClock& clock)
{
    const TGIFModuleSettings& settings = GIFSettings();
    if (delay <= 0) {
        std::this_thread::yield();
        return;
    }
    // The next frame's bitmap is built before the wait, which absorbs the work.
    Synchronize([&frame] { frame.Bitmap(); });
    const int64_t now = NowMs();
    int wait = 0;
    if (Speed > 0) {
        // With delay 10 and 12 ms units the base is 120 ms. If 160 ms have passed since the last
        // wait began and that wait was 120, the frame overran by 40; half of it is taken off,
        // leaving 100 ms at speed 100 or 50 ms at speed 200.
        wait = MulDiv(int(delay * settings.DelayUnitMs - (now - clock.PreviousTime - clock.PreviousWait) / 2), 100,
                      Speed);
        clock.PreviousWait = wait;
    } else {
        // Speed 0 stands still: a thread waits for Stop or Restart, while the caller's thread
        // waits at most 1000 units, 12 seconds by default. A negative speed in a thread skips the
        // wait.
        wait = Threaded() ? -1 : 1000 * settings.DelayUnitMs;
    }
    clock.PreviousTime = now;
    if (Threaded()) {
        if ((wait > 0 || Speed == 0) && FHasEvent) {
            if (WaitForEvent(Speed == 0 ? -1 : wait)) {
                // The wait was cut short, so the planned time no longer fits the clock; starting
                // afresh keeps it out of the next overrun.
                clock.PreviousWait = 0;
                clock.PreviousTime = NowMs();
            }
        } else if (wait > 0 || Speed == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(wait, 0)));
        }
        return;
    }
    // In the caller's thread the wait goes in slices, so that posted calls still run.
    if (wait < 1)
        wait = 1;
    // The time really slept is taken off, since a sleep can last longer than asked. Slices of at
    // most 100 ms bound how late a stop or restart is noticed.
    while (wait > 0 && !FTerminated && !FRestart) {
        const int64_t t0 = NowMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 100)));
        wait -= int(NowMs() - t0);
        ProcessPendingCalls();
    }
}

// The frame's disposal (the last control block's) and its first control block; the first looping
// extension of the run fixes the loop count and where the loop starts.
TGIFGraphicControlExtension* TGIFPainter::ReadFrameControls(TGIFSubImage& frame, TLoopState& loop)
{
    // A frame without a control block is left in place, as with disposal 1.
    FDisposal = 1;
    TGIFGraphicControlExtension* first = nullptr;
    for (int k = 0; k < frame.Extensions().Count(); ++k) {
        TGIFExtension* ext = frame.Extensions().Extensions(k);
        if (auto* looping = dynamic_cast<TGIFAppExtNSLoop*>(ext)) {
            if (!loop.Seen) {
                loop.Seen = true;
                // A count of 3 gives three passes, as Execute takes one off after each, the
                // current one included. A count of 0 means endless, and -1 serves for that because
                // Execute lowers positive counts only. In the caller's thread 0 stays 0 and ends
                // after this pass, since an endless run would not return.
                loop.Left = looping->LoopCount;
                if ((Threaded() && loop.Left == 0) || (FDrawOptions & PaintLoopForever))
                    loop.Left = -1;
                loop.Start = ActiveImage;
            }
        } else if (auto* control = dynamic_cast<TGIFGraphicControlExtension*>(ext)) {
            FDisposal = control->Disposal();
            if (first == nullptr)
                first = control;
        }
    }
    return first;
}

// The delay after a frame: its control block's, at least the minimum (and, unthreaded, at most the
// maximum), or the default when it has none.
int TGIFPainter::DelayAfter(const TGIFGraphicControlExtension* control) const
{
    const TGIFModuleSettings& settings = GIFSettings();
    // A missing or zero delay gets the default of 10 units, not the minimum: 120 ms by default,
    // while a delay of 1 is raised to 3 units, 36 ms.
    if (control == nullptr || control->Delay() <= 0)
        return settings.DefaultDelay;
    const int delay = std::max(control->Delay(), settings.MinimumDelay);
    return Threaded() ? delay : std::min(delay, settings.MaximumDelay);
}

void TGIFPainter::Execute()
{
    // Set to enter the loop the first time; Restart sets it again to come back here.
    FRestart = true;
    while (FRestart && !FTerminated) {
        ActiveImage = 0;
        FireEvent(OnAnimationStart);
        FStarted = false;
        FRestart = false;
        TLoopState loop;
        int delay = Threaded() ? 0 : 1;
        FPreviousDisposal = 1;
        TFrameClock clock{NowMs(), 0};
        bool drawn = false;

        while ((loop.Left != 0 || (FDrawOptions & PaintLoopForever)) && !FTerminated && !FRestart) {
            ActiveImage = loop.Start;
            if (drawn)
                FireEvent(OnPassStart);
            for (;;) {
                // Read anew for each frame because Detach may have cleared it. The index is
                // checked too, as handlers may move it or frames may be removed.
                TGIFImage* image = FImage;
                if (image == nullptr || FTerminated || FRestart || ActiveImage >= image->FrameCount() ||
                    ActiveImage < 0)
                    break;
                TGIFSubImage* frame = image->Frames(ActiveImage);
                if (frame->Empty())
                    break;
                WaitBeforeFrame(*frame, delay, clock);
                // Waits and events let other code run, which may call Stop, so the flag is tested
                // after each of them.
                if (FTerminated)
                    break;
                FireEvent(OnFrameBegin);
                if (FTerminated)
                    break;

                // Has to come before DoPaint, which reads the FDisposal set here.
                const TGIFGraphicControlExtension* control = ReadFrameControls(*frame, loop);
                Synchronize([this] { DoPaint(); });
                FStarted = true;
                drawn = true;
                FPreviousDisposal = FDisposal;
                if (FTerminated)
                    break;

                delay = DelayAfter(control);
                const int before = ActiveImage;
                FireEvent(OnFrameDone);
                if (FTerminated)
                    break;
                // A handler may jump by setting ActiveImage; the step forward is made when it left
                // the index alone. Setting the same index therefore does not repeat the frame.
                if (ActiveImage == before)
                    ++ActiveImage;
                if (!(FDrawOptions & PaintAnimate))
                    break;
            }
            if (loop.Left > 0)
                --loop.Left;
            if (!((FDrawOptions & PaintAnimate) && (FDrawOptions & PaintLoop)))
                break;
        }
    }
}

void TGIFPainter::DoPaint()
{
    // Tested again because this runs through Synchronize, and the painter may have been stopped or
    // the frames changed before its turn came.
    if (FImage == nullptr || FTerminated)
        return;
    const int index = ActiveImage;
    if (index < 0 || index >= FImage->FrameCount())
        return;
    TGIFSubImage& frame = *FImage->Frames(index);
    if (FComposition)
        DisposalDraw(frame);
    else
        frame.Draw(*FCanvas, FRect, (FDrawOptions & PaintTransparent) != 0, (FDrawOptions & PaintTile) != 0);
}

void TGIFPainter::DisposalDraw(TGIFSubImage& frame)
{
    const bool transparent = (FDrawOptions & PaintTransparent) != 0;
    const bool tile = (FDrawOptions & PaintTile) != 0;
    const TRect area = ::Rect(0, 0, FRect.Width(), FRect.Height());
    const bool clearOnLoop = (FDrawOptions & PaintClearOnLoop) && ActiveImage == 0;
    auto copyToTarget = [&](TBitmap& surface) { FCanvas->CopyRect(FRect, surface.Canvas(), area); };
    switch (FDisposal) {
    case 0:
    case 1:
    case 2:
        // A new pass clears the first frame's area before drawing, so remains of the last pass do
        // not show through it.
        if (clearOnLoop)
            RestoreBackground(frame);
        frame.Draw(FComposition->Canvas(), area, transparent, tile);
        copyToTarget(*FComposition);
        // Clears the composition alone; the canvas keeps showing this frame until the next one is
        // copied over it.
        if (FDisposal == 2)
            RestoreBackground(frame);
        break;
    case 3:
        // After disposal 0 or 1 the canvas matches the composition, so drawing there suffices.
        // After 2 or 3 it still shows a frame that should be gone, so the picture is put together
        // in the scratch buffer. Either way the composition stays as it was before this frame,
        // which is what disposal 3 asks for.
        if (FPreviousDisposal == 0 || FPreviousDisposal == 1) {
            frame.Draw(*FCanvas, FRect, transparent, tile);
        } else if (FPreviousDisposal == 2 || FPreviousDisposal == 3) {
            FScratchBuffer->Canvas().CopyRect(area, FComposition->Canvas(), area);
            frame.Draw(FScratchBuffer->Canvas(), area, transparent, tile);
            copyToTarget(*FScratchBuffer);
        }
        break;
    default:
        break;
    }
}

void TGIFPainter::RestoreBackground(TGIFSubImage& frame)
{
    if (!FComposition || !FImage)
        return;
    const TRect area = ::Rect(0, 0, FRect.Width(), FRect.Height());
    const int docWidth = std::max(1, FImage->Width());
    const int docHeight = std::max(1, FImage->Height());
    // Scales the frame's edges as TGIFSubImage::Draw does; the two have to agree, or clearing
    // would leave strips of the old frame.
    auto place = [&](const TRect& r) {
        return ::Rect(r.Left + MulDiv(frame.Left(), r.Width(), docWidth), r.Top + MulDiv(frame.Top(), r.Height(), docHeight),
                      r.Left + MulDiv(frame.Left() + frame.Width(), r.Width(), docWidth),
                      r.Top + MulDiv(frame.Top() + frame.Height(), r.Height(), docHeight));
    };
    const bool tile = (FDrawOptions & PaintTile) != 0;
    std::vector<TRect> places;
    if (tile) {
        for (int y = frame.Top(); y < area.Bottom; y += docHeight)
            for (int x = frame.Left(); x < area.Right; x += docWidth)
                places.push_back(Bounds(x, y, frame.Width(), frame.Height()));
    } else {
        places.push_back(place(area));
    }
    TCanvas& canvas = FComposition->Canvas();
    for (const TRect& r : places) {
        // Snapshot and composition are both the size of FRect with their origin at 0, so the same
        // rectangle serves for source and target.
        if ((FDrawOptions & PaintTransparent) && FCanvasSnapshot)
            canvas.CopyRect(r, FCanvasSnapshot->Canvas(), r);
        else
            FillSurface(*FComposition, r, FBackgroundColor);
    }
}
