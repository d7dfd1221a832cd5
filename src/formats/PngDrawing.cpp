// Drawing a PNG picture with its transparency, and its conversions to bitmaps.
#include "PngFormat.h"

#include "Icon.h"
#include "PngChunks.h"

#include "platform/graphics/Canvas.h"
#include "platform/graphics/PackedIndex.h"
#include "platform/graphics/Streams.h"

#include <algorithm>

namespace {

inline uint8_t Blend(int source, int alpha, int dest)
{
    return uint8_t((source * alpha + (255 - alpha) * dest + 255) >> 8);
}

TRect IntersectRect(const TRect& a, const TRect& b)
{
    return Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                std::min(a.Bottom, b.Bottom));
}

} // namespace

void TPNGObject::Draw(TCanvas& canvas, const TRect& rect) const
{
    const TChunkIHDR* header = Header();
    if (!header || header->Image().Empty())
        return;
    const TBitmap& image = header->Image();
    const TRect full = Rect(0, 0, image.Width(), image.Height());
    switch (TransparencyMode()) {
    case TPNGTransparencyMode::None: canvas.StretchBlt(rect, image, full); break;
    case TPNGTransparencyMode::SingleColor: canvas.StretchBlt(rect, image, full, TransparentColor()); break;
    case TPNGTransparencyMode::Partial: DrawPartial(canvas, rect); break;
    }
}

namespace {

// Where the blended pixels go: rows of 24 or 32 bits, the part `clip` of the picture's rectangle `rect`
// lying at `area` of the surface, each column with its source column.
struct TBlendTarget {
    TBitmap& Surface;
    TRect Rect, Clip, Area;
    int Bpp;
    std::vector<int> Columns;
};

// One row loop per pixel routine, so that each routine is inlined into its own copy.
template <class Pixel>
void BlendRows(const TChunkIHDR& header, const TBlendTarget& t, Pixel pixel)
{
    // Locals, not the struct's fields: the pixel stores could otherwise alias them and force reloads.
    const int h = int(header.Height), rh = t.Rect.Height();
    const int bpp = t.Bpp, width = t.Clip.Width();
    const int* columns = t.Columns.data();
    for (int y = t.Clip.Top; y < t.Clip.Bottom; ++y) {
        const int sy = int(int64_t(y - t.Rect.Top) * h / rh);
        const uint8_t* src = header.ImageRow(sy);
        const uint8_t* alpha = header.HasAlpha() ? header.AlphaRow(sy) : nullptr;
        uint8_t* out = t.Surface.ScanLine(y - t.Clip.Top + t.Area.Top) + size_t(t.Area.Left) * bpp;
        for (int x = 0; x < width; ++x, out += bpp)
            pixel(src, alpha, columns[x], out);
    }
}

inline void BlendEntry(const TPaletteEntry& e, int a, uint8_t* out)
{
    out[0] = Blend(e.peBlue, a, out[0]);
    out[1] = Blend(e.peGreen, a, out[1]);
    out[2] = Blend(e.peRed, a, out[2]);
}

// Indexed pictures blend each palette colour with its transparency byte as alpha.
template <int Bits>
void BlendIndexed(const TChunkIHDR& header, const TBlendTarget& t, const std::array<TPaletteEntry, 256>& colors,
                  const std::array<uint8_t, 256>& paletteAlpha)
{
    BlendRows(header, t, [&](const uint8_t* src, const uint8_t*, int sx, uint8_t* out) {
        const unsigned index = PackedIndexAt<Bits>(src, size_t(sx));
        BlendEntry(colors[index], paletteAlpha[index], out);
    });
}

// Blends the picture, with the routine of its colour type, into the target's rows.
void BlendPicture(const TChunkIHDR& header, const TChunktRNS* trns, const TBlendTarget& t)
{
    const std::vector<TPaletteEntry>& palette = header.Image().PaletteEntries();
    std::array<uint8_t, 256> paletteAlpha;
    paletteAlpha.fill(255);
    if (trns)
        paletteAlpha = trns->PaletteValues;
    std::array<TPaletteEntry, 256> colors{};
    std::copy_n(palette.begin(), std::min<size_t>(palette.size(), 256), colors.begin());
    switch (header.ColorType) {
    case 4:
        // Through the grey ramp, which carries the gamma correction as it does for grey pictures
        // without alpha.
        BlendRows(header, t, [&](const uint8_t* src, const uint8_t* alpha, int sx, uint8_t* out) {
            BlendEntry(colors[src[sx]], alpha[sx], out);
        });
        break;
    case 3:
        switch (header.BitCount()) {
        case 1: BlendIndexed<1>(header, t, colors, paletteAlpha); break;
        case 4: BlendIndexed<4>(header, t, colors, paletteAlpha); break;
        default: BlendIndexed<8>(header, t, colors, paletteAlpha); break;
        }
        break;
    case 6:
        BlendRows(header, t, [](const uint8_t* src, const uint8_t* alpha, int sx, uint8_t* out) {
            const uint8_t* s = src + size_t(sx) * 3;
            const int a = alpha[sx];
            if (a == 255) {
                out[0] = s[0];
                out[1] = s[1];
                out[2] = s[2];
            } else if (a != 0) {
                out[0] = Blend(s[0], a, out[0]);
                out[1] = Blend(s[1], a, out[1]);
                out[2] = Blend(s[2], a, out[2]);
            }
        });
        break;
    default: break;
    }
}

} // namespace

void TPNGObject::DrawPartial(TCanvas& canvas, const TRect& rect) const
{
    const TChunkIHDR& header = RequireHeader();
    TBitmap& target = canvas.Bitmap();
    const TRect clip = IntersectRect(rect, canvas.ClipRect());
    if (rect.IsEmpty() || clip.IsEmpty())
        return;

    // Blending happens on 24- or 32-bit rows; other targets get a 32-bit work copy of the area.
    const TPixelFormat format = target.PixelFormat();
    const bool direct = format == pf24bit || format == pf32bit || format == pfDevice;
    TBitmap work;
    TRect area = clip;
    TBitmap* surface = &target;
    if (!direct) {
        try {
            work.SetPixelFormat(pf32bit);
            work.SetSize(clip.Width(), clip.Height());
        } catch (const EOutOfMemory&) {
            throw EPNGOutMemory();
        }
        work.Canvas().CopyRect(Rect(0, 0, clip.Width(), clip.Height()), canvas, clip);
        surface = &work;
        area = Rect(0, 0, clip.Width(), clip.Height());
    }
    TBlendTarget blend{*surface, rect, clip, area, surface->PixelFormat() == pf24bit ? 3 : 4, {}};
    blend.Columns.resize(size_t(clip.Width()));
    const int w = int(header.Width), rw = rect.Width();
    for (int x = clip.Left; x < clip.Right; ++x)
        blend.Columns[size_t(x - clip.Left)] = int(int64_t(x - rect.Left) * w / rw);

    BlendPicture(header, FChunkList.ItemFromClass<TChunktRNS>(), blend);
    if (!direct)
        canvas.CopyRect(clip, work.Canvas(), area);
    else
        target.Modified();
}

void TPNGObject::AssignToBitmap(TBitmap& dest) const
{
    const TChunkIHDR* header = Header();
    if (!header)
        return;
    const TPNGTransparencyMode mode = TransparencyMode();
    // Transparent pictures are drawn over the new bitmap's white, which needs direct colour: an indexed
    // bitmap would keep the hidden colour in its transparent pixels.
    TPixelFormat format = pf24bit;
    if (mode == TPNGTransparencyMode::None) {
        switch (header->BitDepth) {
        case 1: format = pf1bit; break;
        case 2:
        case 4: format = pf4bit; break;
        default: format = header->ColorType == 3 ? pf8bit : pf24bit; break;
        }
    }
    const TBitmap& image = header->Image();
    dest.SetHandle(0);
    dest.SetPixelFormat(format);
    const bool sameLayout = format == image.PixelFormat();
    if (IsIndexedFormat(format))
        dest.SetPalette(image.PaletteEntries());
    if (sameLayout && mode == TPNGTransparencyMode::None) {
        // The stored image is the picture: the bitmap shares its pixels until one of them changes.
        dest.Assign(image);
    } else {
        dest.SetSize(image.Width(), image.Height());
        Draw(dest.Canvas(), Rect(0, 0, image.Width(), image.Height()));
    }
    if (mode == TPNGTransparencyMode::SingleColor) {
        const TColor color = TransparentColor();
        if (color != clNone) {
            dest.SetTransparentColor(color);
            dest.SetTransparent(true);
        }
    }
}

// ---- alpha bitmaps and icons

namespace {

// Fills the 32-bit bitmap with the picture's colours and each pixel's alpha from alphaOf; one row loop
// per alpha routine.
template <class AlphaOf>
void AlphaRows(const TChunkIHDR& header, TBitmap& bitmap, AlphaOf alphaOf)
{
    const int w = int(header.Width), h = int(header.Height);
    for (int y = 0; y < h; ++y) {
        header.Image().DecodeRowBGRA(y, bitmap.ScanLine(y));
        uint8_t* out = bitmap.ScanLine(y);
        const uint8_t* src = header.ImageRow(y);
        const uint8_t* alpha = header.HasAlpha() ? header.AlphaRow(y) : nullptr;
        for (int x = 0; x < w; ++x, out += 4)
            out[3] = alphaOf(src, alpha, x, out);
    }
}

// Indexed pictures take each pixel's alpha from the transparency byte of its index.
template <int Bits>
void IndexedAlphaRows(const TChunkIHDR& header, TBitmap& bitmap, const std::array<uint8_t, 256>& values)
{
    AlphaRows(header, bitmap, [&](const uint8_t* src, const uint8_t*, int x, const uint8_t*) {
        return values[PackedIndexAt<Bits>(src, size_t(x))];
    });
}

} // namespace

void PngToAlphaBitmap(const TPNGObject& png, TBitmap& bitmap)
{
    const TChunkIHDR& header = png.RequireHeader();
    const TPNGTransparencyMode mode = png.TransparencyMode();
    if (mode == TPNGTransparencyMode::None) {
        bitmap.Assign(png);
        bitmap.SetPixelFormat(pf24bit);
        return;
    }
    const TChunktRNS* trns = png.Chunks().ItemFromClass<TChunktRNS>();
    const TColor transparent = png.TransparentColor();
    bitmap.SetHandle(0);
    bitmap.SetPixelFormat(pf32bit);
    bitmap.NewImage(int(header.Width), int(header.Height)); // every pixel is written below
    // The alpha routine is chosen once for the picture.
    if (header.HasAlpha()) {
        AlphaRows(header, bitmap, [](const uint8_t*, const uint8_t* alpha, int x, const uint8_t*) { return alpha[x]; });
    } else if (mode == TPNGTransparencyMode::Partial && trns) {
        switch (header.BitCount()) {
        case 1: IndexedAlphaRows<1>(header, bitmap, trns->PaletteValues); break;
        case 4: IndexedAlphaRows<4>(header, bitmap, trns->PaletteValues); break;
        default: IndexedAlphaRows<8>(header, bitmap, trns->PaletteValues); break;
        }
    } else {
        AlphaRows(header, bitmap, [&](const uint8_t*, const uint8_t*, int, const uint8_t* out) {
            return uint8_t(RGB(out[2], out[1], out[0]) == transparent ? 0 : 255);
        });
    }
    bitmap.Modified();
}

void InstallPngIconDecoder()
{
    TIcon::PngDecoder = [](const uint8_t* data, size_t size, TBitmap& bitmap) {
        try {
            TMemoryStream stream(std::vector<uint8_t>(data, data + size));
            TPNGObject png;
            png.LoadFromStream(stream);
            PngToAlphaBitmap(png, bitmap);
        } catch (const EInvalidGraphic&) {
            throw;
        } catch (const Exception& e) {
            throw EInvalidGraphic(e.Message());
        }
    };
}
