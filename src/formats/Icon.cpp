/*
 * Turns Windows icon and cursor files into one 32-bit B,G,R,A picture, and writes, converts and
 * draws that picture. Loading probes the images that the directory lists, picks the best and
 * decodes it as PNG or as a DIB with a 1-bit mask. Both decoders leave FImage as pf32bit with its
 * transparency in the fourth byte, and saving, converting and drawing rely on that layout,
 * stepping four bytes a pixel. Running out of data is signalled by a private exception, which is
 * caught here and becomes either a skipped entry or an EInvalidGraphic.
 */
#include "Icon.h"

#include "platform/graphics/BmpCodec.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PackedIndex.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Constant-initialised, so a decoder installed by another module's static constructor is not
// overwritten later.
TIcon::TPngDecoder TIcon::PngDecoder = nullptr;

namespace {

// Kept apart from EInvalidGraphic so that a read past the end can be told from bad content:
// ProbeImage answers it with false, LoadFromStream with its own message.
class ETruncatedIcon : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void Invalid(const std::string& detail)
{
    throw EInvalidGraphic("Icône non valide (" + detail + ")");
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool IsPng(const uint8_t* p, size_t size)
{
    // The size is tested first, so that memcmp does not read past a short image.
    return size >= 8 && std::memcmp(p, kPngSignature, 8) == 0;
}

// What an entry's own image header says: its real size and depth, which the directory may misstate.
struct TIconImage {
    size_t Offset = 0;
    size_t Size = 0;
    bool Png = false;
    // 64 bits, because LoadFromStream multiplies the two: sides of up to 2^31 - 1 give a product
    // below 2^62.
    int64_t Width = 0;
    int64_t Height = 0;
    int Bits = 0;
};

// Reads just the header at image.Offset, which the caller has checked to lie inside data. False
// makes the caller pass over this entry and go on with the others.
bool ProbeImage(const std::vector<uint8_t>& data, TIconImage& image)
{
    const uint8_t* p = data.data() + image.Offset;
    TByteReader<ETruncatedIcon> r(p, image.Size);
    try {
        if (IsPng(p, image.Size)) {
            image.Png = true;
            // The 8-byte signature, then the length and type of the first chunk (4 bytes each),
            // put the width at 16.
            r.Seek(16);
            image.Width = r.U32BE();
            image.Height = r.U32BE();
            const int depth = r.U8();
            const int colourType = r.U8();
            // Colour type 2 is RGB, 4 grey with alpha, 6 RGB with alpha; grey and palette images
            // have one channel. Depth 8 with type 6 gives 32 bits.
            const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
            image.Bits = depth * channels;
            // PNG sizes stop at 2^31 - 1; anything else is no image at all.
            return image.Width > 0 && image.Height > 0 && image.Width <= 0x7FFFFFFF && image.Height <= 0x7FFFFFFF;
        }
        const uint32_t headerSize = r.U32LE();
        // The 12-byte core header has 16-bit sizes. Its height, as in the longer headers, counts
        // colour and mask rows together, hence the halving.
        if (headerSize == 12) {
            image.Width = r.U16LE();
            image.Height = r.U16LE() / 2;
            r.U16LE();
            image.Bits = r.U16LE();
            return true;
        }
        if (headerSize < 40 || headerSize > 124)
            return false;
        image.Width = r.S32LE();
        const int32_t height = r.S32LE();
        // Widened before the sign is changed, since -2^31 has no positive 32-bit counterpart. A
        // stored height of -64 gives 32; a height of 1 gives 0 and is refused below.
        image.Height = (height < 0 ? -int64_t(height) : int64_t(height)) / 2;
        r.U16LE();
        image.Bits = r.U16LE();
        return image.Width > 0 && image.Height > 0;
    } catch (const ETruncatedIcon&) {
        return false;
    }
}

// A DIB whose height counts the colour rows and the mask rows: the colour image is read as a packed DIB
// of half the height, the 1-bit mask follows it.
void DecodeDib(const uint8_t* p, size_t size, TBitmap& image, int& bitCount)
{
    // A copy, because the height in the header is patched before ReadBmp sees it; the mask is read
    // from this copy afterwards.
    std::vector<uint8_t> dib(p, p + size);
    TByteReader<ETruncatedIcon> r(dib);
    const uint32_t headerSize = r.U32LE();
    int64_t width = 0, height = 0;
    int bits = 0;
    uint32_t compression = 0, colorsUsed = 0;
    if (headerSize == 12) {
        width = r.U16LE();
        height = r.U16LE() / 2;
        dib[6] = uint8_t(height);
        dib[7] = uint8_t(height >> 8);
        r.U16LE();
        bits = r.U16LE();
    } else {
        width = r.S32LE();
        const int32_t h = r.S32LE();
        height = (h < 0 ? -int64_t(h) : int64_t(h)) / 2;
        const uint32_t half = uint32_t(height);
        // The halved height goes back as a positive number, little-endian, at offset 8: a stored
        // 64 becomes the bytes 32, 0, 0, 0.
        dib[8] = uint8_t(half);
        dib[9] = uint8_t(half >> 8);
        dib[10] = uint8_t(half >> 16);
        dib[11] = uint8_t(half >> 24);
        r.U16LE();
        bits = r.U16LE();
        compression = r.U32LE();
        r.Skip(12);
        colorsUsed = r.U32LE();
    }
    // Checked at 32 bits a pixel whatever the file's depth, since the picture ends up as pf32bit.
    ImageByteSize<EInvalidGraphic>(width, height, 32);

    // Decoded in place: a picture near the budget must not exist in several copies at once.
    TBitmap& colours = image;
    {
        TMemoryStream stream(dib);
        try {
            ReadBmp(stream, colours);
        } catch (const EInvalidGraphic& e) {
            throw EInvalidGraphic("Icône non valide : " + e.Message());
        }
    }
    bitCount = bits;

    // Where the mask starts: after the header, the masks of a bit-field image, the palette and the colours.
    uint64_t at = headerSize;
    if (headerSize == 40 && compression == 3)
        at += 12;
    // Palette entries take 3 bytes after a core header and 4 otherwise. With a 40-byte header, 4
    // bits and colorsUsed 0, 16 entries take 64 bytes and the colours start at 104.
    if (bits <= 8) {
        uint64_t count = uint64_t(1) << bits;
        if (colorsUsed != 0 && colorsUsed < count)
            count = colorsUsed;
        at += count * (headerSize == 12 ? 3 : 4);
    }
    // Continuing that example at 32 x 32: 32 rows of 16 bytes put the mask at 616, and its 32 rows
    // of 4 bytes end at 744.
    at += uint64_t(PaddedRowBytes(width, bits)) * uint64_t(height);
    const uint64_t maskStride = uint64_t(PaddedRowBytes(width, 1));
    // Data too short for a whole mask is not an error: the picture is then taken as having none.
    bool hasMask = compression == 0 && at + maskStride * uint64_t(height) <= size;
    // A profile embedded where the mask would be means there is no mask.
    if (hasMask && headerSize == 124) {
        TByteReader<ETruncatedIcon> v5(dib);
        // Offsets 56 and 112 hold the colour space and the profile's position, counted like at
        // from the start of the header. hasMask has already shown that the data reaches past the
        // 124-byte header.
        v5.Seek(56);
        const uint32_t colourSpace = v5.U32LE();
        v5.Seek(112);
        const uint64_t profileAt = v5.U32LE();
        if (colourSpace == 0x4D424544 && profileAt < at + maskStride * uint64_t(height)) // "MBED"
            hasMask = false;
    }

    // The fourth byte comes from the file only if the image had 32 bits and ReadBmp kept them.
    const bool ownAlpha = colours.PixelFormat() == pf32bit && bits == 32;
    // Many 32-bit icons leave the fourth byte 0 throughout and rely on the mask. A single non-zero
    // value makes the file's alpha count and the mask is ignored.
    bool anyAlpha = false;
    if (ownAlpha)
        for (int y = 0; y < colours.Height() && !anyAlpha; ++y) {
            const uint8_t* row = colours.ScanLine(y);
            for (int x = 0; x < colours.Width(); ++x)
                if (row[4 * x + 3] != 0) {
                    anyAlpha = true;
                    break;
                }
        }
    if (!ownAlpha)
        colours.SetPixelFormat(pf32bit);
    const int w = colours.Width();
    const int h = colours.Height();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = colours.ScanLine(y);
        // Mask rows are stored bottom row first: with h = 32, picture row 0 takes mask row 31.
        const uint8_t* mask = hasMask ? dib.data() + at + maskStride * uint64_t(h - 1 - y) : nullptr;
        for (int x = 0; x < w; ++x) {
            if (anyAlpha)
                continue;
            // A set mask bit means transparent; without a mask the pixel is opaque.
            const bool transparent = mask && PackedIndexAt<1>(mask, size_t(x));
            row[4 * x + 3] = transparent ? 0 : 255;
        }
    }
}

void DecodePng(const uint8_t* p, size_t size, TBitmap& image)
{
    if (!TIcon::PngDecoder)
        Invalid("image compressée en PNG non supportée");
    TBitmap& decoded = image;
    TIcon::PngDecoder(p, size, decoded);
    // Noted before the conversion, after which the format no longer tells whether the alpha came
    // from the file.
    const bool alpha = decoded.PixelFormat() == pf32bit;
    if (!alpha)
        decoded.SetPixelFormat(pf32bit);
    if (!alpha)
        for (int y = 0; y < decoded.Height(); ++y) {
            uint8_t* row = decoded.ScanLine(y);
            for (int x = 0; x < decoded.Width(); ++x)
                row[4 * x + 3] = 255;
        }
}

} // namespace

TIcon::TIcon()
{
    FTransparent = true;
}

TIcon::~TIcon() = default;

// Offsets in the directory count from the stream's position at the call. Errors found before
// FImage is released leave the previous picture in place.
void TIcon::LoadFromStream(TStream& stream)
{
    const std::vector<uint8_t> data = stream.ReadRemaining();
    TByteReader<ETruncatedIcon> r(data);
    std::vector<TIconImage> images;
    try {
        const unsigned reserved = r.U16LE();
        const unsigned type = r.U16LE();
        const unsigned count = r.U16LE();
        if (reserved != 0 || (type != 1 && type != 2))
            Invalid("en-tête");
        if (count == 0)
            Invalid("aucune image");
        // The whole directory must be there, even if its first entries would be enough to find an
        // image.
        r.Need(size_t(count) * 16);
        for (unsigned i = 0; i < count; ++i) {
            // The size, colour count and depth given by the directory are skipped; ProbeImage
            // takes them from the image itself.
            r.Skip(8);
            TIconImage image;
            image.Size = r.U32LE();
            // In the test below the subtraction cannot wrap, because Offset has been compared with
            // the data size first. 12 bytes is the shortest header accepted.
            image.Offset = r.U32LE();
            // Entries pointing outside the file are passed over.
            if (image.Offset > data.size() || image.Size > data.size() - image.Offset || image.Size < 12)
                continue;
            if (ProbeImage(data, image))
                images.push_back(image);
        }
    } catch (const ETruncatedIcon&) {
        Invalid("répertoire tronqué");
    }
    if (images.empty())
        Invalid("aucune image lisible");
    // Strict comparisons keep the earlier of two equal images. 48 x 48 at 8 bits (2304 pixels)
    // beats 32 x 32 at 32 bits (1024); depth decides only between equal areas.
    const TIconImage* best = &images[0];
    for (const TIconImage& image : images)
        if (image.Width * image.Height > best->Width * best->Height ||
            (image.Width * image.Height == best->Width * best->Height && image.Bits > best->Bits))
            best = &image;

    // The image is decoded straight into the icon, the old one released first, so that a big picture is
    // held once; a failed load leaves the icon empty.
    FImage.SetHandle(0);
    // For a PNG the probed depth stands; DecodeDib replaces it with the one in its header.
    int bits = best->Bits;
    try {
        if (best->Png)
            DecodePng(data.data() + best->Offset, best->Size, FImage);
        else
            DecodeDib(data.data() + best->Offset, best->Size, FImage, bits);
    } catch (const ETruncatedIcon&) {
        FImage.SetHandle(0);
        Invalid("image tronquée");
    } catch (...) {
        FImage.SetHandle(0);
        throw;
    }
    FBitCount = bits;
    Changed();
}

void TIcon::SaveToStream(TStream& stream)
{
    const int w = FImage.Width();
    const int h = FImage.Height();
    const size_t xorBytes = size_t(w) * 4 * size_t(h);
    const size_t maskStride = size_t(PaddedRowBytes(w, 1));
    // Header, colour rows and mask rows: a 32 x 32 icon takes 40 + 4096 + 128 = 4264 bytes, after
    // 22 bytes of file header and directory entry.
    const size_t imageBytes = 40 + xorBytes + maskStride * size_t(h);
    std::vector<uint8_t> out(6 + 16 + imageBytes, 0);
    StoreU16LE(out.data() + 2, 1);
    StoreU16LE(out.data() + 4, 1);
    // The directory has one byte per side, where 0 stands for 256; the full size is in the image
    // header.
    out[6] = uint8_t(w >= 256 ? 0 : w);
    out[7] = uint8_t(h >= 256 ? 0 : h);
    StoreU16LE(out.data() + 10, 1);
    StoreU16LE(out.data() + 12, 32);
    StoreU32LE(out.data() + 14, uint32_t(imageBytes));
    StoreU32LE(out.data() + 18, 22);
    size_t at = 22;
    StoreU32LE(out.data() + at, 40);
    StoreU32LE(out.data() + at + 4, uint32_t(w));
    // Doubled to count the mask rows too, which DecodeDib halves again.
    StoreU32LE(out.data() + at + 8, uint32_t(h) * 2);
    StoreU16LE(out.data() + at + 12, 1);
    StoreU16LE(out.data() + at + 14, 32);
    StoreU32LE(out.data() + at + 20, uint32_t(xorBytes + maskStride * size_t(h)));
    at += 40;
    for (int y = h - 1; y >= 0; --y, at += size_t(w) * 4)
        std::memcpy(out.data() + at, FImage.ScanLine(y), size_t(w) * 4);
    // Only fully clear pixels set a mask bit; partial transparency lives in the alpha bytes. An
    // icon that is clear all over needs this mask to load back as clear, since its alpha bytes are
    // all 0. The buffer starts zeroed, so bits are just added.
    for (int y = h - 1; y >= 0; --y, at += maskStride) {
        const uint8_t* row = FImage.ScanLine(y);
        for (int x = 0; x < w; ++x)
            if (row[4 * x + 3] == 0)
                OrPackedIndex<1>(out.data() + at, size_t(x), 1);
    }
    stream.WriteBuffer(out.data(), int64_t(out.size()));
}

void TIcon::Assign(const TGraphic& source)
{
    if (&source == this)
        return;
    if (const auto* icon = dynamic_cast<const TIcon*>(&source)) {
        FImage.Assign(icon->FImage);
        FBitCount = icon->FBitCount;
        Changed();
        return;
    }
    // Other pictures become an opaque icon.
    TBitmap pixels;
    pixels.Assign(source);
    pixels.SetPixelFormat(pf32bit);
    for (int y = 0; y < pixels.Height(); ++y) {
        uint8_t* row = pixels.ScanLine(y);
        // Overwrites whatever the fourth byte held, so alpha in a source bitmap is not carried
        // over.
        for (int x = 0; x < pixels.Width(); ++x)
            row[4 * x + 3] = 255;
    }
    FImage.Assign(pixels);
    FBitCount = 32;
    Changed();
}

void TIcon::AssignTo(TGraphic& dest) const
{
    auto* bitmap = dynamic_cast<TBitmap*>(&dest);
    if (!bitmap) {
        TGraphic::AssignTo(dest);
        return;
    }
    // Written straight into the destination, reset to a fresh bitmap's state, rather than through a copy.
    TBitmap& flat = *bitmap;
    flat.Assign(TBitmap());
    flat.SetHandle(0);
    flat.SetPixelFormat(pf24bit);
    flat.NewImage(FImage.Width(), FImage.Height(), true); // every pixel is written below
    for (int y = 0; y < FImage.Height(); ++y) {
        const uint8_t* s = FImage.ScanLine(y);
        uint8_t* d = flat.ScanLine(y);
        for (int x = 0; x < FImage.Width(); ++x, s += 4, d += 3) {
            const int a = s[3];
            // Opaque and clear pixels, nearly all of them, give what the blend gives without dividing.
            if (a == 255) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            } else if (a == 0) {
                d[0] = d[1] = d[2] = 255;
            } else {
                // Adding 127 rounds to the nearest value: 100 at alpha 128 gives (12800 + 32385 +
                // 127) / 255 = 177.
                for (int c = 0; c < 3; ++c)
                    d[c] = uint8_t((s[c] * a + 255 * (255 - a) + 127) / 255);
            }
        }
    }
    flat.Modified();
}

void TIcon::Draw(TCanvas& canvas, const TRect& rect) const
{
    const int dw = rect.Width(), dh = rect.Height();
    if (Empty() || dw <= 0 || dh <= 0)
        return;
    // Clipping narrows the loops only; the scale is still measured from rect, so a partly hidden
    // icon keeps its proportions.
    const TRect clip = canvas.ClipRect();
    const int left = std::max(rect.Left, clip.Left), right = std::min(rect.Right, clip.Right);
    const int top = std::max(rect.Top, clip.Top), bottom = std::min(rect.Bottom, clip.Bottom);
    const int w = FImage.Width(), h = FImage.Height();
    for (int y = top; y < bottom; ++y) {
        // Nearest source row, with the product in 64 bits. For h = 32 and dh = 48, the last row,
        // 47, gives 31; as y - rect.Top stays below dh, the result stays below h.
        const int sy = int(int64_t(y - rect.Top) * h / dh);
        const uint8_t* row = FImage.ScanLine(sy);
        for (int x = left; x < right; ++x) {
            const uint8_t* s = row + 4 * (int64_t(x - rect.Left) * w / dw);
            const int a = s[3];
            if (a == 0)
                continue;
            if (a == 255) {
                canvas.SetPixel(x, y, RGB(s[2], s[1], s[0]));
                continue;
            }
            const TColor below = canvas.Pixel(x, y);
            // The same rounding as in AssignTo, with the canvas's own colour in place of white.
            // FImage holds B,G,R, so s[2] is the red that RGB takes first.
            auto mix = [a](int top, int under) { return (top * a + under * (255 - a) + 127) / 255; };
            canvas.SetPixel(x, y, RGB(mix(s[2], GetRValue(below)), mix(s[1], GetGValue(below)),
                                      mix(s[0], GetBValue(below))));
        }
    }
    canvas.Bitmap().Modified();
}
