// Drawing a PNG picture with its transparency, and its conversions to bitmaps.
#include "PngFormat.h"

#include "Icon.h"
#include "PngChunks.h"

#include "platform/graphics/Canvas.h"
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

void TPNGObject::DrawPartial(TCanvas& canvas, const TRect& rect) const
{
    const TChunkIHDR& header = RequireHeader();
    TBitmap& target = canvas.Bitmap();
    const TRect clip = IntersectRect(rect, canvas.ClipRect());
    if (rect.IsEmpty() || clip.IsEmpty())
        return;
    const int w = int(header.Width), h = int(header.Height);
    const int rw = rect.Width(), rh = rect.Height();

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
    const int bpp = surface->PixelFormat() == pf24bit ? 3 : 4;

    std::vector<int> columns(size_t(clip.Width()));
    for (int x = clip.Left; x < clip.Right; ++x)
        columns[size_t(x - clip.Left)] = int(int64_t(x - rect.Left) * w / rw);

    const std::vector<TPaletteEntry>& palette = header.Image().PaletteEntries();
    const TChunktRNS* trns = FChunkList.ItemFromClass<TChunktRNS>();
    std::array<uint8_t, 256> paletteAlpha;
    paletteAlpha.fill(255);
    if (trns)
        paletteAlpha = trns->PaletteValues;
    std::array<TPaletteEntry, 256> colors{};
    std::copy_n(palette.begin(), std::min<size_t>(palette.size(), 256), colors.begin());
    const int bits = header.BitCount();

    // The pixel routine is chosen once for the picture; each is inlined into its own copy of the loop.
    auto drawRows = [&](auto pixel) {
        for (int y = clip.Top; y < clip.Bottom; ++y) {
            const int sy = int(int64_t(y - rect.Top) * h / rh);
            const uint8_t* src = header.ImageRow(sy);
            const uint8_t* alpha = header.HasAlpha() ? header.AlphaRow(sy) : nullptr;
            uint8_t* out = surface->ScanLine(y - clip.Top + area.Top) + size_t(area.Left) * bpp;
            for (int x = 0; x < clip.Width(); ++x, out += bpp)
                pixel(src, alpha, columns[size_t(x)], out);
        }
    };
    auto blendEntry = [](const TPaletteEntry& e, int a, uint8_t* out) {
        out[0] = Blend(e.peBlue, a, out[0]);
        out[1] = Blend(e.peGreen, a, out[1]);
        out[2] = Blend(e.peRed, a, out[2]);
    };
    auto blendIndex = [&](unsigned index, uint8_t* out) { blendEntry(colors[index], paletteAlpha[index], out); };
    switch (header.ColorType) {
    case 4:
        // Through the grey ramp, which carries the gamma correction as it does for grey pictures
        // without alpha.
        drawRows([&](const uint8_t* src, const uint8_t* alpha, int sx, uint8_t* out) {
            blendEntry(colors[src[sx]], alpha[sx], out);
        });
        break;
    case 3:
        if (bits == 1)
            drawRows([&](const uint8_t* src, const uint8_t*, int sx, uint8_t* out) {
                blendIndex((src[sx >> 3] >> (7 - (sx & 7))) & 1, out);
            });
        else if (bits == 4)
            drawRows([&](const uint8_t* src, const uint8_t*, int sx, uint8_t* out) {
                blendIndex((sx & 1) ? (src[sx >> 1] & 0x0F) : (src[sx >> 1] >> 4), out);
            });
        else
            drawRows([&](const uint8_t* src, const uint8_t*, int sx, uint8_t* out) { blendIndex(src[sx], out); });
        break;
    case 6:
        drawRows([&](const uint8_t* src, const uint8_t* alpha, int sx, uint8_t* out) {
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

void PngToAlphaBitmap(const TPNGObject& png, TBitmap& bitmap)
{
    const TChunkIHDR& header = png.RequireHeader();
    const TPNGTransparencyMode mode = png.TransparencyMode();
    if (mode == TPNGTransparencyMode::None) {
        bitmap.Assign(png);
        bitmap.SetPixelFormat(pf24bit);
        return;
    }
    const int w = int(header.Width), h = int(header.Height);
    const TBitmap& image = header.Image();
    const TChunktRNS* trns = png.Chunks().ItemFromClass<TChunktRNS>();
    const TColor transparent = png.TransparentColor();
    bitmap.SetHandle(0);
    bitmap.SetPixelFormat(pf32bit);
    bitmap.NewImage(w, h); // every pixel is written below
    const int bits = header.BitCount();
    // The alpha routine is chosen once for the picture.
    auto alphaRows = [&](auto alphaOf) {
        for (int y = 0; y < h; ++y) {
            image.DecodeRowBGRA(y, bitmap.ScanLine(y));
            uint8_t* out = bitmap.ScanLine(y);
            const uint8_t* src = header.ImageRow(y);
            const uint8_t* alpha = header.HasAlpha() ? header.AlphaRow(y) : nullptr;
            for (int x = 0; x < w; ++x, out += 4)
                out[3] = alphaOf(src, alpha, x, out);
        }
    };
    if (header.HasAlpha()) {
        alphaRows([](const uint8_t*, const uint8_t* alpha, int x, const uint8_t*) { return alpha[x]; });
    } else if (mode == TPNGTransparencyMode::Partial && trns) {
        const auto& values = trns->PaletteValues;
        if (bits == 1)
            alphaRows([&](const uint8_t* src, const uint8_t*, int x, const uint8_t*) {
                return values[(src[x >> 3] >> (7 - (x & 7))) & 1];
            });
        else if (bits == 4)
            alphaRows([&](const uint8_t* src, const uint8_t*, int x, const uint8_t*) {
                return values[(x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4)];
            });
        else
            alphaRows([&](const uint8_t* src, const uint8_t*, int x, const uint8_t*) { return values[src[x]]; });
    } else {
        alphaRows([&](const uint8_t*, const uint8_t*, int, const uint8_t* out) {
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
