/*
 * Keeps a picture as one buffer of padded rows with a pixel format and, for the 1-, 4- and 8-bit
 * formats, a palette. Reallocate sizes the buffer from the current format, so a format change sets
 * the format first and then allocates. Conversions that cannot keep their bytes or indices run
 * each row through DecodeRow into four-byte blue, green, red pixels and back through EncodeRow;
 * GetPixel and SetPixel use the same pair for one direct-colour pixel. Operations that replace the
 * image or palette end with Changed, while writes through ScanLine and SetPixel do not call it.
 */
#include "Bitmap.h"

#include "BmpCodec.h"
#include "ByteOrder.h"
#include "Canvas.h"
#include "PackedIndex.h"
#include "PixelBudget.h"

#include <algorithm>
#include <cstring>
#include <utility>

// ---- formats and fixed palettes

int BitsPerPixelOf(TPixelFormat format)
{
    switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    // 15-bit pixels are stored in 16-bit words, so this is the storage size and cannot tell the
    // two formats apart.
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pfDevice:
    case pf32bit:
    case pfCustom: return 32;
    }
    return 32;
}

const char* PixelFormatName(TPixelFormat format)
{
    switch (format) {
    case pfDevice: return "pfDevice";
    case pf1bit: return "pf1bit";
    case pf4bit: return "pf4bit";
    case pf8bit: return "pf8bit";
    case pf15bit: return "pf15bit";
    case pf16bit: return "pf16bit";
    case pf24bit: return "pf24bit";
    case pf32bit: return "pf32bit";
    case pfCustom: return "pfCustom";
    }
    return "pfCustom";
}

bool IsIndexedFormat(TPixelFormat format)
{
    return format == pf1bit || format == pf4bit || format == pf8bit;
}

namespace {

// Spreads a 3-bit level over 0..255 with rounding: level 3 gives (765 + 3) / 7 = 109, level 7
// gives 255.
int Level7(int i) { return (i * 255 + 3) / 7; }
int Level3(int i) { return (i * 255 + 1) / 3; }

// The index itself encodes the colour: three bits of red, three of green, two of blue, from the
// top down. Index 0xE3 has red 7, green 0 and blue 3, which is (255, 0, 255). Fixed256Index relies
// on this layout, so the two must change together.
std::vector<TPaletteEntry> MakeFixed256()
{
    std::vector<TPaletteEntry> p(256);
    for (int i = 0; i < 256; ++i)
        p[size_t(i)] = PaletteEntry(Level7(i >> 5), Level7((i >> 2) & 7), Level3(i & 3));
    return p;
}

// Rounds each channel to its nearest level and packs the levels, with no palette search. Grey 128
// gives levels 4, 4 and 2, so index 128 + 16 + 2 = 146, whose colour is (146, 146, 170). A colour
// taken from the fixed palette gets its own index back.
inline int Fixed256Index(int r, int g, int b)
{
    return (((r * 7 + 127) / 255) << 5) | (((g * 7 + 127) / 255) << 2) | ((b * 3 + 127) / 255);
}

// The weights add up to 256, so the shift brings the sum back to 0..255. Pure green reaches 149
// and counts as white; pure red reaches 76 and counts as black.
inline bool IsWhiteByLuminance(int r, int g, int b)
{
    return ((r * 77 + g * 150 + b * 29) >> 8) >= 128;
}

// How direct colour is mapped into an indexed target row.
struct TIndexMapper {
    TPixelFormat Format;
    // Not owned: the palette must outlive the mapper, and it is read at each lookup that needs a
    // search.
    const std::vector<TPaletteEntry>* Palette;
    // True when the palette is the default one of Format, which lets 1- and 8-bit targets compute
    // the index instead of searching.
    bool FixedPalette;

    int Map(int r, int g, int b) const
    {
        switch (Format) {
        case pf1bit:
            if (FixedPalette)
                return IsWhiteByLuminance(r, g, b) ? 1 : 0;
            break;
        case pf8bit:
            if (FixedPalette)
                return Fixed256Index(r, g, b);
            break;
        default: break;
        }
        // Reached by 4-bit targets and by 1- and 8-bit targets with a palette of their own. An
        // empty palette gives index 0.
        return Palette->empty() ? 0 : NearestPaletteIndex(*Palette, r, g, b);
    }
};

// 5- and 6-bit channels of 15- and 16-bit pixels spread over 0..255 as v * 255 / max, rounded, and back to
// the nearest level; expanding and reducing again gives every value back.
struct TChannelLevels {
    uint8_t Expand5[32];
    uint8_t Expand6[64];
    uint8_t Reduce5[256];
    uint8_t Reduce6[256];
    // The arrays are initialised in the list because a constexpr constructor had to leave no
    // member uninitialised before C++20. For example, 5-bit 16 expands to 4095 / 31 = 132, and 132
    // reduces to 4219 / 255 = 16 again.
    constexpr TChannelLevels() : Expand5(), Expand6(), Reduce5(), Reduce6()
    {
        for (int v = 0; v < 32; ++v)
            Expand5[v] = uint8_t((v * 255 + 15) / 31);
        for (int v = 0; v < 64; ++v)
            Expand6[v] = uint8_t((v * 255 + 31) / 63);
        for (int v = 0; v < 256; ++v) {
            Reduce5[v] = uint8_t((v * 31 + 127) / 255);
            Reduce6[v] = uint8_t((v * 63 + 127) / 255);
        }
    }
};
constexpr TChannelLevels kLevels;

// Writes four bytes per pixel in the order blue, green, red, fourth byte, so out needs 4 * width
// bytes. The fourth byte is 255 except for 32-bit sources, whose stored byte is copied as it is.
// Decoding starts at the first pixel of src.
void DecodeRow(const uint8_t* src, int width, TPixelFormat format, const std::vector<TPaletteEntry>& palette,
               uint8_t* out)
{
    auto fromIndex = [&](unsigned index, uint8_t* o) {
        if (index < palette.size()) {
            const TPaletteEntry& e = palette[index];
            o[0] = e.peBlue;
            o[1] = e.peGreen;
            o[2] = e.peRed;
        } else {
            // Pixel data may hold indices past the end of a short palette; they decode as black,
            // as in GetPixel.
            o[0] = o[1] = o[2] = 0;
        }
        o[3] = 255;
    };
    switch (format) {
    case pf1bit:
        for (int x = 0; x < width; ++x)
            fromIndex(PackedIndexAt<1>(src, size_t(x)), out + 4 * x);
        break;
    case pf4bit:
        for (int x = 0; x < width; ++x)
            fromIndex(PackedIndexAt<4>(src, size_t(x)), out + 4 * x);
        break;
    case pf8bit:
        for (int x = 0; x < width; ++x)
            fromIndex(src[x], out + 4 * x);
        break;
    case pf15bit:
        for (int x = 0; x < width; ++x) {
            const unsigned w = LoadU16LE(src + 2 * x);
            // Five bits per channel with the top bit ignored: 0x7C00 is red 31, which expands to
            // 255.
            const unsigned r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
            uint8_t* o = out + 4 * x;
            o[0] = kLevels.Expand5[b];
            o[1] = kLevels.Expand5[g];
            o[2] = kLevels.Expand5[r];
            o[3] = 255;
        }
        break;
    case pf16bit:
        for (int x = 0; x < width; ++x) {
            const unsigned w = LoadU16LE(src + 2 * x);
            // Green has six bits here, so it needs its own table: 0x07E0 is green 63, which
            // expands to 255.
            const unsigned r = (w >> 11) & 31, g = (w >> 5) & 63, b = w & 31;
            uint8_t* o = out + 4 * x;
            o[0] = kLevels.Expand5[b];
            o[1] = kLevels.Expand6[g];
            o[2] = kLevels.Expand5[r];
            o[3] = 255;
        }
        break;
    case pf24bit:
        for (int x = 0; x < width; ++x) {
            uint8_t* o = out + 4 * x;
            o[0] = src[3 * x];
            o[1] = src[3 * x + 1];
            o[2] = src[3 * x + 2];
            o[3] = 255;
        }
        break;
    case pfDevice:
    case pf32bit:
    case pfCustom:
        std::memcpy(out, src, size_t(width) * 4);
        break;
    }
}

// The inverse of DecodeRow: the fourth input byte is ignored, and 32-bit targets get 0 there. The
// mapper is consulted only for indexed targets.
void EncodeRow(const uint8_t* bgra, int width, TPixelFormat format, const TIndexMapper& mapper, uint8_t* dst)
{
    switch (format) {
    case pf1bit:
        // Indices are merged into bytes that must start at zero. The count is rounded up to whole
        // bytes, so 10 pixels clear 2 bytes and the row padding is left alone. This also means a
        // single packed pixel cannot be encoded here without wiping its neighbours, so SetPixel
        // writes those itself.
        std::memset(dst, 0, size_t((width + 7) / 8));
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = bgra + 4 * x;
            OrPackedIndex<1>(dst, size_t(x), unsigned(mapper.Map(s[2], s[1], s[0])));
        }
        break;
    case pf4bit:
        std::memset(dst, 0, size_t((width + 1) / 2));
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = bgra + 4 * x;
            OrPackedIndex<4>(dst, size_t(x), unsigned(mapper.Map(s[2], s[1], s[0])));
        }
        break;
    case pf8bit:
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = bgra + 4 * x;
            dst[x] = uint8_t(mapper.Map(s[2], s[1], s[0]));
        }
        break;
    case pf15bit:
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = bgra + 4 * x;
            const unsigned w = (unsigned(kLevels.Reduce5[s[2]]) << 10) | (unsigned(kLevels.Reduce5[s[1]]) << 5) |
                               kLevels.Reduce5[s[0]];
            StoreU16LE(dst + 2 * x, uint16_t(w));
        }
        break;
    case pf16bit:
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = bgra + 4 * x;
            const unsigned w = (unsigned(kLevels.Reduce5[s[2]]) << 11) | (unsigned(kLevels.Reduce6[s[1]]) << 5) |
                               kLevels.Reduce5[s[0]];
            StoreU16LE(dst + 2 * x, uint16_t(w));
        }
        break;
    case pf24bit:
        for (int x = 0; x < width; ++x) {
            dst[3 * x] = bgra[4 * x];
            dst[3 * x + 1] = bgra[4 * x + 1];
            dst[3 * x + 2] = bgra[4 * x + 2];
        }
        break;
    case pfDevice:
    case pf32bit:
    case pfCustom:
        for (int x = 0; x < width; ++x) {
            dst[4 * x] = bgra[4 * x];
            dst[4 * x + 1] = bgra[4 * x + 1];
            dst[4 * x + 2] = bgra[4 * x + 2];
            dst[4 * x + 3] = 0;
        }
        break;
    }
}

// Returns references to static palettes, so callers copy before changing anything. Direct-colour
// formats get an empty palette.
const std::vector<TPaletteEntry>& DefaultPaletteFor(TPixelFormat format)
{
    static const std::vector<TPaletteEntry> none;
    switch (format) {
    case pf1bit: return MonochromePalette();
    case pf4bit: return DefaultPalette16();
    case pf8bit: return FixedPalette256();
    default: return none;
    }
}

} // namespace

const std::vector<TPaletteEntry>& FixedPalette256()
{
    // Built on the first call and shared afterwards.
    static const std::vector<TPaletteEntry> palette = MakeFixed256();
    return palette;
}

const std::vector<TPaletteEntry>& DefaultPalette16()
{
    // Black is index 0 and white is index 15, so a byte of 0xFF is two white pixels; Reallocate
    // uses 15 for the new pixels of a half-kept byte.
    static const std::vector<TPaletteEntry> palette = {
        PaletteEntry(0, 0, 0),       PaletteEntry(128, 0, 0),   PaletteEntry(0, 128, 0),   PaletteEntry(128, 128, 0),
        PaletteEntry(0, 0, 128),     PaletteEntry(128, 0, 128), PaletteEntry(0, 128, 128), PaletteEntry(128, 128, 128),
        PaletteEntry(192, 192, 192), PaletteEntry(255, 0, 0),   PaletteEntry(0, 255, 0),   PaletteEntry(255, 255, 0),
        PaletteEntry(0, 0, 255),     PaletteEntry(255, 0, 255), PaletteEntry(0, 255, 255), PaletteEntry(255, 255, 255),
    };
    return palette;
}

const std::vector<TPaletteEntry>& MonochromePalette()
{
    static const std::vector<TPaletteEntry> palette = {PaletteEntry(0, 0, 0), PaletteEntry(255, 255, 255)};
    return palette;
}

// Compares squared distances over the three channels. The strict comparison keeps the lowest index
// among ties and duplicate entries. An empty palette returns 0, which is then not a valid entry,
// so callers that need one must check first.
int NearestPaletteIndex(const std::vector<TPaletteEntry>& palette, int r, int g, int b)
{
    int best = 0;
    // Above the largest possible distance for 8-bit channels, 3 * 255 * 255 = 195075, so the first
    // entry is accepted at the start.
    int bestDistance = 1 << 30;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = palette[i].peRed - r, dg = palette[i].peGreen - g, db = palette[i].peBlue - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
            if (d == 0)
                break;
        }
    }
    return best;
}

// ---- TBitmap

TBitmap::TBitmap() = default;
// Defined here because destroying the canvas held by FCanvas needs the complete TCanvas type from
// Canvas.h.
TBitmap::~TBitmap() = default;

// Builds the new buffer from the current pixel format and replaces the members only at the end, so
// an exception before that leaves size, stride and pixels unchanged. With keepPixels the rows and
// columns common to both sizes are copied, which is valid only if the old buffer has the same
// format. It does not call Changed; callers do.
void TBitmap::Reallocate(int width, int height, bool keepPixels, bool white)
{
    if (width < 0 || height < 0)
        throw EInvalidGraphicOperation("Taille de bitmap invalide");
    const int bits = BitsPerPixel();
    const int64_t bytes = ImageByteSize<EOutOfMemory>(width, height, bits);
    const int stride = static_cast<int>(PaddedRowBytes(width, bits));
    TPixelBuffer bits2 = TPixelBuffer::Allocate(static_cast<size_t>(bytes), white);
    if (keepPixels && !FBits.empty()) {
        const int rows = std::min(height, FHeight);
        // Rounded up to whole bytes: 10 kept pixels at 1 bit copy 2 bytes, including 6 bits that
        // lay beyond the old width.
        const size_t usedOld = size_t((int64_t(std::min(width, FWidth)) * bits + 7) / 8);
        for (int y = 0; y < rows; ++y)
            std::memcpy(bits2.data() + size_t(y) * stride, std::as_const(FBits).data() + size_t(y) * FStride, usedOld);
        // A partly kept last byte of packed rows gets white in its new pixels.
        if (bits < 8 && width > FWidth) {
            // Those copied spare bits become visible pixels when the row grows. From width 10 to
            // 20 at 1 bit, pixels 10 to 15 are set to 1 and the loop stops at 16, where a new byte
            // begins.
            for (int y = 0; y < rows; ++y) {
                uint8_t* row = bits2.data() + size_t(y) * stride;
                for (int x = FWidth; x < width && (int64_t(x) * bits) % 8 != 0; ++x)
                    PutPackedIndex(row, size_t(x), bits, bits == 1 ? 1 : 15);
            }
        }
    }
    FBits = std::move(bits2);
    FWidth = width;
    FHeight = height;
    FStride = stride;
}

void TBitmap::SetWidth(int value)
{
    SetSize(value, FHeight);
}

void TBitmap::SetHeight(int value)
{
    SetSize(FWidth, value);
}

void TBitmap::SetSize(int width, int height)
{
    // An unchanged size keeps the buffer, and with it pointers from ScanLine, and sends no
    // notification.
    if (width == FWidth && height == FHeight)
        return;
    // An indexed picture without a palette would read as black throughout, so it receives the
    // default of its format.
    if (IsIndexedFormat(FPixelFormat) && FPalette.empty())
        FPalette = DefaultPaletteFor(FPixelFormat);
    Reallocate(width, height, true);
    Changed();
}

// Converts the pixels in place. Widening an indexed format keeps indices and palette; narrowing
// one, or moving to or from direct colour, goes through real colours and ends with the default
// palette of the new format or none.
void TBitmap::SetPixelFormat(TPixelFormat value)
{
    if (value == pfCustom)
        throw EInvalidGraphicOperation("Format de pixel non supporté");
    if (value == FPixelFormat)
        return;
    const TPixelFormat old = FPixelFormat;
    const int oldBits = BitsPerPixelOf(old);
    const int newBits = BitsPerPixelOf(value);

    if (Empty()) {
        FPixelFormat = value;
        // With no pixels to convert, an indexed palette survives if it fits the new format: 16
        // entries stay when going from 4 to 8 bits, but 256 entries going to 4 bits are replaced
        // by the default 16.
        if (!IsIndexedFormat(value))
            FPalette.clear();
        else if (!IsIndexedFormat(old) || FPalette.empty() || FPalette.size() > (size_t(1) << newBits))
            FPalette = DefaultPaletteFor(value);
        Reallocate(FWidth, FHeight, false);
        Changed();
        return;
    }

    const TPixelBuffer oldBitsData = std::move(FBits);
    const int oldStride = FStride;
    // Copied because FPalette is replaced below while the old rows still have to be decoded with
    // the old colours.
    const std::vector<TPaletteEntry> oldPalette = FPalette;
    // Set before Reallocate, which takes the bits per pixel from it.
    FPixelFormat = value;
    FBits.clear();
    try {
        Reallocate(FWidth, FHeight, false);
    } catch (...) {
        // A failed conversion leaves the picture as it was.
        FPixelFormat = old;
        FBits = oldBitsData;
        FStride = oldStride;
        throw;
    }

    // Equal bit counts are not enough to keep the bytes: 15- and 16-bit pixels both fill a word
    // but place red and green differently, so they go through the row conversion.
    if (oldBits == newBits && (old == pfDevice || old == pf32bit) && (value == pfDevice || value == pf32bit)) {
        FBits = oldBitsData; // same layout
    } else if (IsIndexedFormat(old) && IsIndexedFormat(value) && newBits > oldBits) {
        // Widening an indexed format keeps the indexes and the palette.
        for (int y = 0; y < FHeight; ++y) {
            const uint8_t* src = oldBitsData.data() + size_t(y) * oldStride;
            uint8_t* dst = FBits.data() + size_t(y) * FStride;
            for (int x = 0; x < FWidth; ++x)
                PutPackedIndex(dst, size_t(x), newBits, PackedIndexAt(src, size_t(x), oldBits));
        }
    } else {
        // The palette has to be in place before the rows are encoded, because the mapper searches
        // it for 4-bit targets. Its fixed flag is true since this is the default palette.
        if (IsIndexedFormat(value))
            FPalette = DefaultPaletteFor(value);
        else
            FPalette.clear();
        const TIndexMapper mapper{value, &FPalette, true};
        std::vector<uint8_t> row(size_t(FWidth) * 4);
        for (int y = 0; y < FHeight; ++y) {
            DecodeRow(oldBitsData.data() + size_t(y) * oldStride, FWidth, old, oldPalette, row.data());
            EncodeRow(row.data(), FWidth, value, mapper, FBits.data() + size_t(y) * FStride);
        }
    }
    Changed();
}

// Row y starts y * FStride bytes into the buffer. The pointer is good until the buffer is
// replaced, for instance by a change of size or format.
uint8_t* TBitmap::ScanLine(int y)
{
    if (y < 0 || y >= FHeight)
        throw EInvalidGraphicOperation("Indice ligne hors limites");
    return FBits.data() + size_t(y) * FStride;
}

const uint8_t* TBitmap::ScanLine(int y) const
{
    if (y < 0 || y >= FHeight)
        throw EInvalidGraphicOperation("Indice ligne hors limites");
    return FBits.data() + size_t(y) * FStride;
}

// Starts a picture in the current pixel format without keeping old pixels or asking for a white
// fill. Clearing first avoids holding the old and new buffers together.
void TBitmap::NewImage(int width, int height, bool whitePadding)
{
    FBits.clear();
    Reallocate(width, height, false, false);
    const size_t used = size_t((int64_t(FWidth) * BitsPerPixel() + 7) / 8);
    if (whitePadding && used < size_t(FStride)) {
        uint8_t* bits = FBits.data();
        // Only whole bytes after the last pixel are set: if 9 used bytes are padded to 12, the
        // last 3 become 0xFF.
        for (int y = 0; y < FHeight; ++y)
            std::memset(bits + size_t(y) * size_t(FStride) + used, 0xFF, size_t(FStride) - used);
    }
    Changed();
}

// Pixel indices are left as they are, so the picture changes colour, and indices beyond a shorter
// palette read as black. The limit of 256 is what an 8-bit index can reach.
void TBitmap::SetPalette(std::vector<TPaletteEntry> entries)
{
    if (entries.size() > 256)
        throw EInvalidGraphicOperation("Palette de plus de 256 couleurs");
    FPalette = std::move(entries);
    Changed();
}

TPaletteEntry TBitmap::GetPaletteEntry(int index) const
{
    if (index < 0 || index >= PaletteSize())
        throw EInvalidGraphicOperation("Index de palette hors limites");
    return FPalette[size_t(index)];
}

void TBitmap::SetPaletteEntry(int index, TPaletteEntry entry)
{
    if (index < 0 || index >= 256)
        throw EInvalidGraphicOperation("Index de palette hors limites");
    // Unlike reading, writing past the end extends the palette: setting entry 9 of a 2-entry
    // palette makes it 10 long, with value-initialised entries in between.
    if (index >= PaletteSize())
        FPalette.resize(size_t(index) + 1);
    FPalette[size_t(index)] = entry;
    Changed();
}

// The address of the pixel buffer serves as the handle, so it can change whenever the buffer does.
uintptr_t TBitmap::Handle() const
{
    return Empty() ? 0 : reinterpret_cast<uintptr_t>(FBits.data());
}

// Accepts only 0, which drops pixels, size and palette but keeps the pixel format and transparency
// settings. Assign uses this to start from an empty picture.
void TBitmap::SetHandle(uintptr_t value)
{
    if (value != 0)
        throw EInvalidGraphicOperation("Handle de bitmap non supporté");
    FBits.clear();
    FWidth = FHeight = FStride = 0;
    FPalette.clear();
    Changed();
}

// In automatic mode the colour is read from the first pixel of the last row at each call, so it
// follows edits to that pixel.
TColor TBitmap::TransparentColor() const
{
    if (FTransparentMode == tmFixed)
        return FTransparentColor;
    if (Empty())
        return clDefault;
    return GetPixel(0, FHeight - 1);
}

void TBitmap::SetTransparentColor(TColor value)
{
    FTransparentColor = value;
    // Passing clDefault is the way back to automatic mode; other values fix the colour.
    FTransparentMode = value == clDefault ? tmAuto : tmFixed;
    Changed();
}

void TBitmap::SetTransparentMode(TTransparentMode value)
{
    if (value == tmAuto)
        FTransparentColor = clDefault;
    FTransparentMode = value;
    Changed();
}

// Created on first use and tied to this object, which is why AssignBitmap and SwapImage leave the
// canvas where it is.
TCanvas& TBitmap::Canvas()
{
    if (!FCanvas)
        FCanvas = std::make_unique<TCanvas>(*this);
    return *FCanvas;
}

void TBitmap::DecodeRowBGRA(int y, uint8_t* out) const
{
    DecodeRow(ScanLine(y), FWidth, FPixelFormat, FPalette, out);
}

TColor TBitmap::GetPixel(int x, int y) const
{
    if (x < 0 || x >= FWidth)
        throw EInvalidGraphicOperation("Index de colonne hors limites");
    const uint8_t* row = ScanLine(y);
    uint8_t o[4];
    const int bits = BitsPerPixel();
    // Meaningful for whole-byte pixels only: column 5 at 24 bits starts at byte 15. Packed pixels
    // share bytes, so they are read by column number from the row start.
    const size_t offset = size_t((int64_t(x) * bits) / 8);
    if (IsIndexedFormat(FPixelFormat)) {
        const unsigned index = PackedIndexAt(row, size_t(x), bits);
        if (index >= FPalette.size())
            return clBlack;
        const TPaletteEntry& e = FPalette[index];
        return RGB(e.peRed, e.peGreen, e.peBlue);
    }
    DecodeRow(row + offset, 1, FPixelFormat, FPalette, o);
    return RGB(o[2], o[1], o[0]);
}

// Indexed pictures take the nearest colour of their own palette, even at 1 bit, where
// SetPixelFormat uses luminance. On a black and white palette pure green therefore becomes black
// here but white in a conversion.
void TBitmap::SetPixel(int x, int y, TColor color)
{
    if (x < 0 || x >= FWidth)
        throw EInvalidGraphicOperation("Index de colonne hors limites");
    uint8_t* row = ScanLine(y);
    const int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    const int bits = BitsPerPixel();
    if (IsIndexedFormat(FPixelFormat)) {
        PutPackedIndex(row, size_t(x), bits, unsigned(FPalette.empty() ? 0 : NearestPaletteIndex(FPalette, r, g, b)));
        return;
    }
    const uint8_t bgra[4] = {uint8_t(b), uint8_t(g), uint8_t(r), 0};
    const TIndexMapper mapper{FPixelFormat, &FPalette, false};
    EncodeRow(bgra, 1, FPixelFormat, mapper, row + size_t((int64_t(x) * bits) / 8));
}

void TBitmap::LoadFromStream(TStream& stream)
{
    ReadBmp(stream, *this);
    Changed();
}

void TBitmap::SaveToStream(TStream& stream)
{
    WriteBmp(stream, *this);
}

// Copies the transparency settings along with the image; assigning a bitmap to itself does nothing
// and sends no notification.
void TBitmap::AssignBitmap(const TBitmap& source)
{
    if (&source == this)
        return;
    FWidth = source.FWidth;
    FHeight = source.FHeight;
    FStride = source.FStride;
    FPixelFormat = source.FPixelFormat;
    FHandleType = source.FHandleType;
    FBits = source.FBits;
    FPalette = source.FPalette;
    FTransparent = source.FTransparent;
    FTransparentColor = source.FTransparentColor;
    FTransparentMode = source.FTransparentMode;
    Changed();
}

// Exchanges buffers, sizes, formats and palettes without copying pixels. Transparency settings
// stay with each object, and both are notified.
void TBitmap::SwapImage(TBitmap& other)
{
    if (&other == this)
        return;
    std::swap(FWidth, other.FWidth);
    std::swap(FHeight, other.FHeight);
    std::swap(FStride, other.FStride);
    std::swap(FPixelFormat, other.FPixelFormat);
    std::swap(FHandleType, other.FHandleType);
    std::swap(FBits, other.FBits);
    FPalette.swap(other.FPalette);
    Changed();
    other.Changed();
}

// Another bitmap is copied directly. Otherwise the source is asked to convert itself, and only
// EConvertError leads to drawing; other exceptions reach the caller.
void TBitmap::Assign(const TGraphic& source)
{
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        AssignBitmap(*bitmap);
        return;
    }
    // A graphic that cannot convert itself is drawn onto a white picture of its size.
    try {
        source.AssignTo(*this);
    } catch (const EConvertError&) {
        // Emptying the picture first means the format change has no pixels to convert, and SetSize
        // then allocates once in 24-bit format.
        SetHandle(0);
        if (FPixelFormat != pf24bit)
            SetPixelFormat(pf24bit);
        SetSize(source.Width(), source.Height());
        source.Draw(Canvas(), Rect(0, 0, FWidth, FHeight));
    }
    Changed();
}

void TBitmap::AssignTo(TGraphic& dest) const
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        bitmap->AssignBitmap(*this);
        return;
    }
    // For a target that is not a bitmap, the base class decides what happens.
    TGraphic::AssignTo(dest);
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) const
{
    // Stretches the whole picture over rect. The transparent colour is looked up only when
    // transparency is on; clNone is passed otherwise.
    canvas.StretchBlt(rect, *this, Rect(0, 0, FWidth, FHeight), Transparent() ? TransparentColor() : clNone);
}

void TBitmap::Changed()
{
    TGraphic::Changed();
}
