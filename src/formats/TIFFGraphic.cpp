#include "TIFFGraphic.h"

#include "Decoders.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"
#include "platform/graphics/Streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kPlanarConfiguration = 284;
constexpr uint16_t kPredictor = 317;
constexpr uint16_t kColorMap = 320;
constexpr uint16_t kTileWidth = 322;
constexpr uint16_t kTileLength = 323;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kExtraSamples = 338;

constexpr int kBYTE = 1, kASCII = 2, kSHORT = 3, kLONG = 4, kSBYTE = 6, kSSHORT = 8, kSLONG = 9;

// Rows of strip i: a list shorter than the strips repeats its last value.
uint32_t RowsOfStrip(const std::vector<uint32_t>& rowsPerStrip, size_t i)
{
    return rowsPerStrip[std::min(i, rowsPerStrip.size() - 1)];
}

[[noreturn]] void Invalid()
{
    throw Exception("Invalid TIFF file.");
}

struct TEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Field[4] = {}; // the value-or-offset field as stored
};

// Size of one value of a type whose values we read as integers; 0 for the others.
int TypeSize(int type)
{
    switch (type) {
    case kBYTE:
    case kASCII:
    case kSBYTE: return 1;
    case kSHORT:
    case kSSHORT: return 2;
    case kLONG:
    case kSLONG: return 4;
    default: return 0;
    }
}

// The file as the reader sees it: bounded reads at offsets counted from where the TIFF data starts.
// The file is not loaded whole; strips are read straight into their buffers (or the bitmap).
class TSource {
public:
    explicit TSource(TStream& stream) : FStream(stream), FBase(stream.Position())
    {
        FSize = static_cast<uint64_t>(std::max<int64_t>(0, stream.Size() - FBase));
    }
    uint64_t Size() const { return FSize; }
    // Bytes left from offset to the end of the file.
    uint64_t Available(uint64_t offset) const { return offset < FSize ? FSize - offset : 0; }
    // Exactly n bytes at offset, or EReadError; checked before anything is read or allocated.
    void ReadExact(uint64_t offset, void* dest, size_t n)
    {
        if (n > Available(offset))
            throw EReadError(Format("Unexpected end of data at offset %llu (%zu bytes needed, %llu left)",
                                    static_cast<unsigned long long>(offset), n,
                                    static_cast<unsigned long long>(Available(offset))));
        if (ReadSome(offset, dest, n) != n)
            throw EReadError("Erreur de lecture du flux");
    }
    std::vector<uint8_t> ReadExact(uint64_t offset, size_t n)
    {
        if (n > Available(offset))
            ReadExact(offset, nullptr, n); // raises
        std::vector<uint8_t> bytes(n);
        ReadExact(offset, bytes.data(), n);
        return bytes;
    }
    // Up to n bytes at offset, fewer at the end of the file; returns how many.
    size_t ReadSome(uint64_t offset, void* dest, size_t n)
    {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n, Available(offset)));
        if (want == 0)
            return 0;
        FStream.SetPosition(FBase + static_cast<int64_t>(offset));
        return static_cast<size_t>(std::max<int64_t>(0, FStream.Read(dest, static_cast<int64_t>(want))));
    }

private:
    TStream& FStream;
    int64_t FBase;
    uint64_t FSize = 0;
};

// The first directory of a TIFF file.
class TDirectory {
public:
    TDirectory(TSource& source, bool bigEndian, uint32_t offset) : FSource(source), FBigEndian(bigEndian)
    {
        uint8_t countBytes[2];
        source.ReadExact(offset, countBytes, 2);
        const size_t count = Get16(countBytes);
        const std::vector<uint8_t> table = source.ReadExact(uint64_t(offset) + 2, count * 12);
        TByteReader<EReadError> r(table);
        FEntries.resize(count);
        for (TEntry& e : FEntries) {
            e.Tag = ReadU16(r);
            e.Type = ReadU16(r);
            e.Count = ReadU32(r);
            r.Read(e.Field, 4);
        }
        // TIFF keeps the entries in ascending tag order, and the lookup relies on it; some writers do
        // not, so such a directory is put in order first (the first of equal tags stays first).
        if (!std::is_sorted(FEntries.begin(), FEntries.end(), [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; }))
            std::stable_sort(FEntries.begin(), FEntries.end(),
                             [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    }

    // Bisection over the entries as stored, which TIFF keeps in ascending tag order.
    const TEntry* Find(uint16_t tag) const
    {
        size_t lo = 0, hi = FEntries.size();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const uint16_t t = FEntries[mid].Tag;
            if (t == tag)
                return &FEntries[mid];
            if (t < tag)
                lo = mid + 1;
            else
                hi = mid;
        }
        return nullptr;
    }

    // One value: the value cut to its type when the count is 1, otherwise the field as a 32-bit number.
    uint32_t Single(uint16_t tag, uint32_t defaultValue) const
    {
        const TEntry* e = Find(tag);
        if (!e)
            return defaultValue;
        if (e->Count != 1)
            return Field32(*e);
        switch (e->Type) {
        case kBYTE: return e->Field[0];
        case kSHORT:
        case kSSHORT: return Get16(e->Field);
        case kLONG:
        case kSLONG: return Field32(*e);
        default: return defaultValue;
        }
    }

    uint32_t Count(uint16_t tag) const
    {
        const TEntry* e = Find(tag);
        return e ? e->Count : 0;
    }

    // The values of an entry, at most `limit` of them: in the entry itself when they fit in 4 bytes,
    // otherwise at the offset it holds, which must lie inside the file. Types without an integer size
    // give no values.
    std::vector<uint32_t> Values(uint16_t tag, uint64_t limit = std::numeric_limits<uint32_t>::max()) const
    {
        std::vector<uint32_t> values;
        const TEntry* e = Find(tag);
        if (!e)
            return values;
        const int size = TypeSize(e->Type);
        if (size == 0)
            return values;
        const uint64_t count = std::min<uint64_t>(e->Count, limit);
        const uint8_t* p = e->Field;
        std::vector<uint8_t> outside;
        if (uint64_t(e->Count) * size > 4) {
            outside = FSource.ReadExact(Field32(*e), size_t(count) * size_t(size));
            p = outside.data();
        }
        values.resize(size_t(count));
        for (size_t i = 0; i < values.size(); ++i) {
            switch (size) {
            case 1: values[i] = p[i]; break;
            case 2: values[i] = Get16(p + 2 * i); break;
            default: values[i] = Get32(p + 4 * i); break;
            }
        }
        return values;
    }

    uint16_t Get16(const uint8_t* p) const
    {
        return FBigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
    }
    uint32_t Get32(const uint8_t* p) const
    {
        return FBigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                          : uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }

private:
    uint16_t ReadU16(TByteReader<EReadError>& r) const { return FBigEndian ? r.U16BE() : r.U16LE(); }
    uint32_t ReadU32(TByteReader<EReadError>& r) const { return FBigEndian ? r.U32BE() : r.U32LE(); }
    uint32_t Field32(const TEntry& e) const { return Get32(e.Field); }

    TSource& FSource;
    bool FBigEndian;
    std::vector<TEntry> FEntries;
};

// How a decoded row becomes a bitmap row.
enum class TRowKind {
    Packed,    // 1, 4 bits: the row as stored
    Expand2,   // 2 bits a pixel widened to 4
    Grey,      // first sample of each pixel, 8 or 16 bits -> 8
    BGR,       // samples 0, 1, 2 reversed
    BGRA,      // samples 0, 1, 2 reversed, then sample 3
    CMYK,      // samples 0..3 as inks
    Lab,       // samples 0..2 as CIE L*a*b*
    Copy24,    // the stored bytes as they are (YCbCr is not interpreted)
};

struct TLayout {
    int Width = 0;
    int Height = 0;
    int BitsPerSample = 1;
    int SamplesPerPixel = 1;
    bool BigEndian = false;
    TRowKind Kind = TRowKind::Packed;
};

uint8_t Clamp255(int64_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void ConvertRow(const TLayout& l, const uint8_t* src, uint8_t* dst, size_t rowBytes, size_t dstBytes)
{
    const int w = l.Width;
    const int spp = l.SamplesPerPixel;
    switch (l.Kind) {
    case TRowKind::Packed:
        std::memcpy(dst, src, std::min(rowBytes, dstBytes));
        return;
    case TRowKind::Expand2:
        for (int x = 0; x < w; x += 2) {
            const uint8_t b = src[x / 4];
            const int hi = (b >> (6 - 2 * (x % 4))) & 3;
            const int lo = x + 1 < w ? (b >> (4 - 2 * (x % 4))) & 3 : 0;
            dst[x / 2] = static_cast<uint8_t>((hi << 4) | lo);
        }
        return;
    case TRowKind::Copy24:
        std::memcpy(dst, src, std::min(rowBytes, dstBytes));
        return;
    default:
        break;
    }
    if (l.BitsPerSample == 8) {
        const uint8_t* s = src;
        switch (l.Kind) {
        case TRowKind::Grey:
            if (spp == 1)
                std::memcpy(dst, src, size_t(w));
            else
                for (int x = 0; x < w; ++x, s += spp)
                    dst[x] = s[0];
            break;
        case TRowKind::BGR:
            for (int x = 0; x < w; ++x, s += spp, dst += 3) {
                dst[0] = s[2];
                dst[1] = s[1];
                dst[2] = s[0];
            }
            break;
        case TRowKind::BGRA:
            for (int x = 0; x < w; ++x, s += spp, dst += 4) {
                dst[0] = s[2];
                dst[1] = s[1];
                dst[2] = s[0];
                dst[3] = s[3];
            }
            break;
        case TRowKind::CMYK:
            for (int x = 0; x < w; ++x, s += spp, dst += 3)
                CMYK8ToBGR(s[0], s[1], s[2], s[3], dst);
            break;
        case TRowKind::Lab:
            for (int x = 0; x < w; ++x, s += spp, dst += 3)
                LabToBGR(s[0], static_cast<int8_t>(s[1]), static_cast<int8_t>(s[2]), dst);
            break;
        default: break;
        }
        return;
    }
    // 16-bit samples in the file's byte order; the high-order byte is kept.
    const int step = 2 * spp;
    const int hi = l.BigEndian ? 0 : 1;
    const uint8_t* s = src + hi;
    auto word = [&](const uint8_t* p, int i) {
        const uint8_t* q = p - hi + 2 * i;
        return l.BigEndian ? (q[0] << 8) | q[1] : q[0] | (q[1] << 8);
    };
    switch (l.Kind) {
    case TRowKind::Grey:
        for (int x = 0; x < w; ++x, s += step)
            dst[x] = s[0];
        break;
    case TRowKind::BGR:
        for (int x = 0; x < w; ++x, s += step, dst += 3) {
            dst[0] = s[4];
            dst[1] = s[2];
            dst[2] = s[0];
        }
        break;
    case TRowKind::BGRA:
        for (int x = 0; x < w; ++x, s += step, dst += 4) {
            dst[0] = s[4];
            dst[1] = s[2];
            dst[2] = s[0];
            dst[3] = s[6];
        }
        break;
    case TRowKind::CMYK:
        for (int x = 0; x < w; ++x, s += step, dst += 3)
            CMYK16ToBGR(word(s, 0), word(s, 1), word(s, 2), word(s, 3), dst);
        break;
    default: break;
    }
}

// Conversions that keep the size of a row can run on the row where it was unpacked.
bool InPlace(const TLayout& l)
{
    switch (l.Kind) {
    case TRowKind::Packed:
    case TRowKind::Copy24: return true;
    case TRowKind::Grey: return l.BitsPerSample == 8 && l.SamplesPerPixel == 1;
    case TRowKind::BGR: return l.BitsPerSample == 8 && l.SamplesPerPixel == 3;
    case TRowKind::BGRA: return l.BitsPerSample == 8 && l.SamplesPerPixel == 4;
    default: return false;
    }
}

#if defined(__x86_64__)
// Red and blue swapped 16 bytes at a time: five RGB pixels and the byte after them, which stays, or
// four RGBA pixels. Returns the number of pixels done; the caller finishes the row.
__attribute__((target("ssse3"))) int SwapRedBlueSSSE3(uint8_t* row, int width, int step)
{
    const __m128i rgb = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    const __m128i rgba = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    if (step == 4) {
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            uint8_t* p = row + size_t(x) * 4;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, rgba));
        }
        return x;
    }
    // RGB blocks overlap by one byte; each block is loaded before the previous one is stored, so no
    // load waits on a store that covers it in part.
    int x = 0;
    if (width < 6)
        return 0;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    for (; (x + 10) * 3 + 1 <= width * 3; x += 5) {
        uint8_t* p = row + size_t(x) * 3;
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 15));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, rgb));
        v = next;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + size_t(x) * 3), _mm_shuffle_epi8(v, rgb));
    x += 5;
    return x;
}
#endif

void ConvertInPlace(const TLayout& l, uint8_t* row)
{
    const int step = l.Kind == TRowKind::BGR ? 3 : l.Kind == TRowKind::BGRA ? 4 : 0;
    if (step == 0)
        return;
    int x = 0;
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        x = SwapRedBlueSSSE3(row, l.Width, step);
#endif
    uint8_t* p = row + size_t(x) * size_t(step);
    for (; x < l.Width; ++x, p += step) {
        const uint8_t r = p[0];
        p[0] = p[2];
        p[2] = r;
    }
}

// Undoes horizontal differencing on one row: each sample adds the same sample of the pixel before.
void UndoPredictor(uint8_t* row, int width, int stride, int bitsPerSample, bool bigEndian)
{
    if (bitsPerSample == 8) {
        const int n = (width - 1) * stride;
        for (int i = 0; i < n; ++i)
            row[i + stride] = static_cast<uint8_t>(row[i + stride] + row[i]);
    } else if (bitsPerSample == 16) {
        const int n = (width - 1) * stride;
        for (int i = 0; i < n; ++i) {
            uint8_t* a = row + 2 * i;
            uint8_t* b = row + 2 * (i + stride);
            if (bigEndian) {
                const int v = ((b[0] << 8) | b[1]) + ((a[0] << 8) | a[1]);
                b[0] = static_cast<uint8_t>(v >> 8);
                b[1] = static_cast<uint8_t>(v);
            } else {
                const int v = (b[0] | (b[1] << 8)) + (a[0] | (a[1] << 8));
                b[0] = static_cast<uint8_t>(v);
                b[1] = static_cast<uint8_t>(v >> 8);
            }
        }
    }
}

} // namespace

void CMYK8ToBGR(int c, int m, int y, int k, uint8_t* bgr)
{
    // x*y/255 rounded to the nearest integer (255 is odd, so there are no halves).
    auto mul = [](int a, int b) { return (2 * a * b + 255) / 510; };
    bgr[2] = Clamp255(255 - c - k + mul(c, k));
    bgr[1] = Clamp255(255 - m - k + mul(m, k));
    bgr[0] = Clamp255(255 - y - k + mul(y, k));
}

void CMYK16ToBGR(int c, int m, int y, int k, uint8_t* bgr)
{
    auto mul = [](int64_t a, int64_t b) { return (2 * a * b + 65535) / 131070; };
    bgr[2] = Clamp255(255 - ((c + k - mul(c, k)) >> 8));
    bgr[1] = Clamp255(255 - ((m + k - mul(m, k)) >> 8));
    bgr[0] = Clamp255(255 - ((y + k - mul(y, k)) >> 8));
}

void LabToBGR(uint8_t l8, int8_t a8, int8_t b8, uint8_t* bgr)
{
    const double l = l8 / 2.55;
    const double a = a8;
    const double b = b8;
    double x, y, z;
    if (l < 7.9996) {
        y = l / 903.3;
        x = y + a / 3893.5;
        z = y - b / 1557.4;
    } else {
        const double fy = (l + 16) / 116;
        x = std::pow(fy + a / 500, 3);
        y = fy * fy * fy;
        z = std::pow(fy - b / 200, 3);
    }
    // nearbyint rounds halves to even in the default rounding mode.
    auto channel = [](double v) {
        const double r = std::nearbyint(255 * v);
        return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    };
    bgr[2] = channel(2.998 * x - 1.458 * y - 0.541 * z);
    bgr[1] = channel(-0.952 * x + 1.893 * y + 0.059 * z);
    bgr[0] = channel(0.099 * x - 0.198 * y + 1.099 * z);
}

TTIFFGraphic::TTIFFGraphic()
{
    SetPixelFormat(pf24bit);
}

void TTIFFGraphic::SaveToStream(TStream& /*stream*/) {}

void TTIFFGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    TSource source(stream);
    uint8_t headerBytes[8];
    source.ReadExact(0, headerBytes, 8);
    TByteReader<EReadError> header(headerBytes, 8);
    const bool bigEndian = header.U16LE() == 0x4D4D;
    const uint16_t version = bigEndian ? header.U16BE() : header.U16LE();
    const uint32_t directoryOffset = bigEndian ? header.U32BE() : header.U32LE();
    if (version != 42)
        Invalid();
    // Only the first directory is read; the chain of further directories is never followed.
    const TDirectory dir(source, bigEndian, directoryOffset);

    TLayout l;
    l.BigEndian = bigEndian;
    const uint32_t photometric = dir.Single(kPhotometric, 0);
    const uint32_t samples = dir.Single(kSamplesPerPixel, 1);
    if (samples == 0 || samples > 16)
        throw Exception(Format("TIFF: Unsupported number of samples per pixel (%u)", samples));
    l.SamplesPerPixel = static_cast<int>(samples);
    std::vector<uint32_t> bitsList = dir.Values(kBitsPerSample, samples);
    if (bitsList.empty())
        bitsList.push_back(1);
    const uint32_t bits = bitsList[0];
    for (uint32_t b : bitsList)
        if (b != bits)
            throw Exception("TIFF: Samples of different bit depths are not supported");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        throw Exception(Format("TIFF: Unsupported bit depth (%u bits per sample)", bits));
    l.BitsPerSample = static_cast<int>(bits);
    // The number of extra samples (alpha and the like) is the count of the entry; its values say what
    // each extra sample means.
    const uint32_t extra = dir.Count(kExtraSamples);
    if (extra >= samples)
        Invalid();
    const int k = static_cast<int>(samples - extra);
    const bool planar = dir.Single(kPlanarConfiguration, 1) == 2 && samples > 1;

    TPixelFormat format = pf24bit;
    bool layoutOk = true;
    if (k == 1) {
        if (bits < 8 && samples != 1)
            layoutOk = false;
        else if (bits == 1)
            format = pf1bit, l.Kind = TRowKind::Packed;
        else if (bits == 2)
            format = pf4bit, l.Kind = TRowKind::Expand2;
        else if (bits == 4)
            format = pf4bit, l.Kind = TRowKind::Packed;
        else
            format = pf8bit, l.Kind = TRowKind::Grey;
    } else if (bits < 8) {
        layoutOk = false;
    } else if (k == 3 && photometric == 2) {
        format = extra > 0 ? pf32bit : pf24bit;
        l.Kind = extra > 0 ? TRowKind::BGRA : TRowKind::BGR;
    } else if (k == 3 && photometric == 6 && bits == 8 && !planar) {
        format = pf24bit, l.Kind = TRowKind::Copy24;
    } else if (k == 3 && photometric == 8 && bits == 8) {
        format = pf24bit, l.Kind = TRowKind::Lab;
    } else if (k == 4 && photometric == 2) {
        format = pf32bit, l.Kind = TRowKind::BGRA;
    } else if (k == 4 && photometric == 5) {
        format = pf24bit, l.Kind = TRowKind::CMYK;
    } else {
        layoutOk = false;
    }
    if (!layoutOk)
        throw Exception(Format("TIFF: Unsupported image layout (%u samples of %u bits, photometric %u)", samples,
                               bits, photometric));
    if (planar && bits < 8)
        throw Exception("TIFF: Unsupported image layout (separate planes of less than 8 bits)");

    // The palette of one-sample images.
    std::vector<TPaletteEntry> palette;
    if (k == 1) {
        const int paletteBits = static_cast<int>(std::min<uint32_t>(bits, 8));
        const int used = 1 << paletteBits;
        if (photometric == 3) {
            if (bits > 8)
                throw Exception("TIFF: Palette images of more than 8 bits per pixel are not supported");
            const std::vector<uint32_t> map = dir.Values(kColorMap, uint64_t(3) * used);
            if (map.size() < size_t(3) * used)
                throw Exception("TIFF: Palette image without a complete colour map");
            palette.resize(size_t(used));
            for (int i = 0; i < used; ++i) {
                palette[size_t(i)].peRed = static_cast<uint8_t>(map[size_t(i)] >> 8);
                palette[size_t(i)].peGreen = static_cast<uint8_t>(map[size_t(used + i)] >> 8);
                palette[size_t(i)].peBlue = static_cast<uint8_t>(map[size_t(2 * used + i)] >> 8);
            }
        } else {
            // White is zero for photometric 0; black is zero otherwise. The levels spread over 0..255, so
            // that the brightest level is white as other programs show it (16 * 15 would be 240).
            palette.resize(size_t(used));
            for (int i = 0; i < used; ++i) {
                const int level = i * 255 / (used - 1);
                const uint8_t g = static_cast<uint8_t>(photometric == 0 ? 255 - level : level);
                palette[size_t(i)] = TPaletteEntry{g, g, g, 0};
            }
        }
        // Two-bit pictures are held as four bits: the palette's unused entries stay black.
        if (format == pf4bit)
            palette.resize(16, TPaletteEntry{0, 0, 0, 0});
    }

    l.Width = static_cast<int>(std::min<uint32_t>(dir.Single(kImageWidth, 0), INT32_MAX));
    l.Height = static_cast<int>(std::min<uint32_t>(dir.Single(kImageLength, 0), INT32_MAX));
    if (l.Width == 0 || l.Height == 0)
        Invalid();
    const uint32_t compression = dir.Single(kCompression, 0);
    if (compression != 1 && compression != 5 && compression != 32773)
        throw Exception("TIFF: Unknown compression scheme");
    const bool tiled = !dir.Find(kStripOffsets) && dir.Find(kTileOffsets);
    if (!tiled && !dir.Find(kStripOffsets))
        Invalid();

    // Every size is checked before anything is allocated: the bitmap against the budget, and the
    // decoded rows too, which may hold more bits a pixel than the bitmap.
    ImageByteSize<Exception>(l.Width, l.Height, BitsPerPixelOf(format));
    const int planes = planar ? l.SamplesPerPixel : 1;
    const int64_t planeBits = int64_t(l.BitsPerSample) * (planar ? 1 : l.SamplesPerPixel);
    const int64_t rowBytes = (CheckedMul<Exception>(l.Width, planeBits) + 7) / 8;
    const int64_t imageBytes = CheckedMul<Exception>(CheckedMul<Exception>(rowBytes, l.Height), planes);
    if (imageBytes > kMaxPictureBytes)
        throw Exception(PixelBudgetMessage(l.Width, l.Height));

    // Rows per strip: a missing entry (or one strip) means the whole image, as TIFF has it; a zero
    // would mean strips without rows and is read the same way.
    const uint32_t stripCount = dir.Count(kStripOffsets);
    std::vector<uint32_t> rowsPerStrip = dir.Values(kRowsPerStrip, uint64_t(l.Height) * planes + 1);
    if (stripCount < 2 || rowsPerStrip.empty())
        rowsPerStrip.assign(1, uint32_t(l.Height));
    for (uint32_t& r : rowsPerStrip)
        if (r == 0 || r > uint32_t(l.Height))
            r = uint32_t(l.Height);
    // No more strips are needed than there are rows in all planes.
    const uint64_t stripLimit = uint64_t(l.Height) * planes;
    const std::vector<uint32_t> offsets = dir.Values(kStripOffsets, stripLimit);
    const std::vector<uint32_t> byteCounts = dir.Values(kStripByteCounts, stripLimit);
    const bool predictor = dir.Single(kPredictor, 1) == 2;

    // Tiles are checked, and their tables read, before the bitmap is allocated.
    uint32_t tileWidth = 0, tileLength = 0;
    uint64_t tileRowBytes = 0, across = 0, down = 0, perPlane = 0;
    int64_t tileBytes = 0;
    std::vector<uint32_t> tileOffsets, tileCounts;
    if (tiled) {
        tileWidth = dir.Single(kTileWidth, 0);
        tileLength = dir.Single(kTileLength, 0);
        if (tileWidth == 0 || tileLength == 0)
            Invalid();
        if (uint64_t(tileWidth) * uint64_t(planeBits) % 8 != 0)
            throw Exception(Format("TIFF: Unsupported tile width (%u)", tileWidth));
        tileRowBytes = uint64_t(tileWidth) * uint64_t(planeBits) / 8;
        tileBytes = CheckedMul<Exception>(int64_t(tileRowBytes), tileLength);
        if (tileBytes > kMaxPictureBytes)
            throw Exception(PixelBudgetMessage(tileWidth, tileLength));
        // A tile may overhang the picture, but not be a picture of its own far beyond it.
        if (tileBytes > std::max<int64_t>(imageBytes, int64_t(1) << 24))
            throw Exception(Format("TIFF: Unsupported tile size (%ux%u)", tileWidth, tileLength));
        across = (uint64_t(l.Width) + tileWidth - 1) / tileWidth;
        down = (uint64_t(l.Height) + tileLength - 1) / tileLength;
        perPlane = across * down;
        // Every row of the picture is unpacked at the whole width of its tiles: tiles far wider than
        // the picture would make each row cost that width, days of work for a file of a few kilobytes.
        const int64_t paddedBytes =
            CheckedMul<Exception>(CheckedMul<Exception>(int64_t(across * tileRowBytes), l.Height), planes);
        if (paddedBytes > 2 * imageBytes + (int64_t(1) << 24))
            throw Exception(Format("TIFF: Unsupported tile size (%ux%u)", tileWidth, tileLength));
        tileOffsets = dir.Values(kTileOffsets, perPlane * uint64_t(planes));
        tileCounts = dir.Values(kTileByteCounts, perPlane * uint64_t(planes));
    }
    // Uncompressed pixels are the file's own bytes: a file that cannot hold them is refused before a
    // bitmap at the budget is allocated for a header of a hundred bytes. Packed data may end early and
    // keeps the rows it reaches.
    if (compression == 1) {
        uint64_t held = 0, needed = uint64_t(imageBytes);
        if (tiled) {
            // A tile must hold its rows down to the last one inside the picture, and of that one the
            // columns inside it.
            needed = 0;
            for (uint64_t i = 0; i < perPlane * uint64_t(planes); ++i) {
                const uint64_t tx = i % perPlane % across, ty = i % perPlane / across;
                const uint64_t rows = std::min<uint64_t>(tileLength, uint64_t(l.Height) - ty * tileLength);
                const uint64_t last = std::min<uint64_t>(tileRowBytes, uint64_t(rowBytes) - tx * tileRowBytes);
                const uint64_t need = (rows - 1) * tileRowBytes + last;
                needed += need;
                if (i < tileOffsets.size())
                    held += std::min<uint64_t>(source.Available(tileOffsets[i]), need);
            }
        } else {
            const uint64_t perStrip = planar ? rowsPerStrip[0] : 0;
            const uint64_t stripsPerPlane = planar ? (uint64_t(l.Height) + perStrip - 1) / perStrip : 0;
            uint64_t y = 0;
            for (size_t i = 0; i < offsets.size(); ++i) {
                uint64_t rows;
                if (planar) {
                    const uint64_t j = i % stripsPerPlane;
                    if (i >= stripsPerPlane * uint64_t(planes))
                        break;
                    rows = std::min<uint64_t>(perStrip, uint64_t(l.Height) - j * perStrip);
                } else {
                    if (y >= uint64_t(l.Height))
                        break;
                    rows = std::min<uint64_t>(RowsOfStrip(rowsPerStrip, i), uint64_t(l.Height) - y);
                    y += rows;
                }
                held += std::min<uint64_t>(source.Available(offsets[i]), rows * uint64_t(rowBytes));
            }
        }
        if (held < needed)
            throw EReadError(Format("TIFF image data too short (%llu bytes for %llu)",
                                    static_cast<unsigned long long>(held), static_cast<unsigned long long>(needed)));
    }

    SetPixelFormat(format);
    SetSize(l.Width, l.Height);
    if (!palette.empty())
        SetPalette(palette);

    TTIFFLZW lzw;
    TGIFLZW oldLzw; // LZW of files older than TIFF 6.0: codes least significant bit first
    oldLzw.InitialCodeSize = 8;
    TPackbitsRLE packbits;
    std::vector<uint8_t> packed;
    const int predictorStride = planar ? 1 : l.SamplesPerPixel;

    // Undoes the predictor on lines of lineBytes holding `width` pixels (rows of a strip or of a tile).
    auto undoPredictor = [&](uint8_t* target, size_t bytes, size_t lineBytes, int width) {
        if (predictor)
            for (size_t r = 0; r < bytes / lineBytes; ++r)
                UndoPredictor(target + r * lineBytes, width, predictorStride, l.BitsPerSample, bigEndian);
    };
    // Uncompressed rows at offset; whatever the file lacks is 0.
    auto readPlain = [&](uint64_t offset, uint8_t* target, size_t bytes) {
        const size_t got = source.ReadSome(offset, target, bytes);
        std::memset(target + got, 0, bytes - got);
        undoPredictor(target, bytes, size_t(rowBytes), l.Width);
    };
    // Unpacks one strip or tile at offset (count bytes of packed data, or to the end of the file when
    // the count is missing) into target, `unpacked` bytes; whatever it lacks is 0.
    // Strips and tiles may all point at the same bytes: all of them together take no more packed bytes
    // than twice the file holds, or a 1.5 MB file of 60000 strips over one megabyte would take minutes.
    // Blocks past that read as missing.
    uint64_t packedLeft = 2 * source.Size();
    auto unpackBlock = [&](uint64_t offset, const uint32_t* count, uint8_t* target, size_t unpacked, size_t lineBytes,
                           int width) {
        const uint64_t available = source.Available(offset);
        size_t written = 0;
        if (compression == 1) {
            written = source.ReadSome(offset, target, unpacked);
        } else {
            const uint64_t packedCount = count ? *count : available;
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>({packedCount, available, packedLeft, uint64_t(INT32_MAX)}));
            packedLeft -= n;
            packed.resize(n);
            const int got = static_cast<int>(source.ReadSome(offset, packed.data(), n));
            const uint8_t* begin = packed.data();
            TDecoder* decoder = &packbits;
            if (compression == 5)
                decoder = got >= 2 && begin[0] == 0 && (begin[1] & 1) ? static_cast<TDecoder*>(&oldLzw)
                                                                      : static_cast<TDecoder*>(&lzw);
            try {
                decoder->Decode(begin, target, got, static_cast<int>(unpacked));
            } catch (const Exception&) {
                if (decoder == &oldLzw)
                    throw Exception("TIF LZW: invalid opcode.");
                throw;
            }
            written = static_cast<size_t>(decoder->BytesWritten());
        }
        std::memset(target + written, 0, unpacked - written);
        undoPredictor(target, unpacked, lineBytes, width);
    };
    auto unpackInto = [&](size_t i, uint8_t* target, size_t unpacked) {
        unpackBlock(offsets[i], i < byteCounts.size() ? &byteCounts[i] : nullptr, target, unpacked, size_t(rowBytes),
                    l.Width);
    };
    auto rowsOfStrip = [&](size_t i) { return RowsOfStrip(rowsPerStrip, i); };
    // How many of `rows` rows packed strip i can reach: an LZW code of 9 bits or more gives at most 4096
    // bytes, two PackBits bytes 128. A few bytes announcing a big strip so get a small buffer; the rows
    // they cannot reach are 0.
    auto packedReach = [&](size_t i, uint64_t rows) {
        const uint64_t available = source.Available(offsets[i]);
        const uint64_t packedBytes = std::min<uint64_t>(i < byteCounts.size() ? byteCounts[i] : available, available);
        const uint64_t most = packedBytes * (compression == 5 ? 4096 : 128);
        return std::min<uint64_t>(rows, (most + uint64_t(rowBytes) - 1) / uint64_t(rowBytes));
    };

    uint8_t* const bits0 = Bits();
    const size_t stride = size_t(BytesPerScanLine());
    if (!planar && !tiled) {
        // Rows whose stored form has the bitmap's size are unpacked straight into the bitmap and
        // converted in place; the others go through a buffer.
        const bool inPlace = size_t(rowBytes) == stride && InPlace(l);
        std::vector<uint8_t> buffer;
        int y = 0;
        for (size_t i = 0; i < offsets.size() && y < l.Height; ++i) {
            const int rows = static_cast<int>(std::min<uint32_t>(rowsOfStrip(i), uint32_t(l.Height - y)));
            if (inPlace) {
                uint8_t* target = bits0 + size_t(y) * stride;
                unpackInto(i, target, size_t(rows) * stride);
                for (int r = 0; r < rows; ++r)
                    ConvertInPlace(l, target + size_t(r) * stride);
                y += rows;
                continue;
            }
            // Uncompressed strips go through the buffer about a megabyte at a time.
            const int chunk = compression == 1 ? static_cast<int>(std::max<int64_t>(1, (int64_t(1) << 20) / rowBytes)) : rows;
            for (int r0 = 0; r0 < rows; r0 += chunk) {
                const int n = std::min(chunk, rows - r0);
                const size_t reach = compression == 1 ? size_t(n) : size_t(packedReach(i, uint64_t(n)));
                // One spare row of zeros after the reached ones stands for the rows the data cannot reach.
                const size_t have = reach < size_t(n) ? reach + 1 : reach;
                buffer.resize(std::max(buffer.size(), have * size_t(rowBytes)));
                if (compression == 1)
                    readPlain(uint64_t(offsets[i]) + uint64_t(r0) * uint64_t(rowBytes), buffer.data(),
                              size_t(n) * size_t(rowBytes));
                else
                    unpackInto(i, buffer.data(), have * size_t(rowBytes));
                for (int r = 0; r < n; ++r, ++y) {
                    // Past the reached rows every row converts the same zeros: the first is copied.
                    if (size_t(r) > reach) {
                        std::memcpy(bits0 + size_t(y) * stride, bits0 + size_t(y - 1) * stride, stride);
                        continue;
                    }
                    ConvertRow(l, buffer.data() + size_t(r) * size_t(rowBytes), bits0 + size_t(y) * stride,
                               size_t(rowBytes), stride);
                }
            }
        }
        // Rows that no strip reached keep 0.
        for (; y < l.Height; ++y)
            std::memset(bits0 + size_t(y) * stride, 0, stride);
    } else {
        // Separate planes in strips, or tiles: the image is read band by band, each band interleaved (when
        // there are planes) and converted. A header may announce a picture at the budget; one band of it
        // is held, not every plane whole. Plane p of a band starts at p * planeStride, its rows lineBytes apart.
        const size_t sampleBytes = size_t(l.BitsPerSample / 8);
        const size_t chunkyBytes = size_t(l.Width) * size_t(planes) * sampleBytes;
        std::vector<uint8_t> chunky(planes > 1 ? chunkyBytes : 0);
        // Rows of plane p from present[p] on (all rows without `present`) are not in the band: they are 0.
        const std::vector<uint8_t> zeros(planes > 1 ? size_t(rowBytes) : 0);
        auto convertBand = [&](const uint8_t* band, size_t planeStride, size_t lineBytes, int y, int rows,
                               const size_t* present = nullptr) {
            const size_t reached = present ? *std::max_element(present, present + planes) : size_t(rows);
            for (int r = 0; r < rows; ++r, ++y) {
                // Past the rows any plane reaches every row converts the same zeros: the first is copied.
                if (size_t(r) > reached) {
                    std::memcpy(bits0 + size_t(y) * stride, bits0 + size_t(y - 1) * stride, stride);
                    continue;
                }
                if (planes == 1) {
                    ConvertRow(l, band + size_t(r) * lineBytes, bits0 + size_t(y) * stride, size_t(rowBytes), stride);
                    continue;
                }
                const size_t step = size_t(planes) * sampleBytes;
                for (int p = 0; p < planes; ++p) {
                    const uint8_t* src = present && size_t(r) >= present[p]
                                             ? zeros.data()
                                             : band + size_t(p) * planeStride + size_t(r) * lineBytes;
                    uint8_t* dst = chunky.data() + size_t(p) * sampleBytes;
                    if (sampleBytes == 1)
                        for (int x = 0; x < l.Width; ++x, dst += step)
                            *dst = src[x];
                    else
                        for (int x = 0; x < l.Width; ++x, src += sampleBytes, dst += step)
                            std::memcpy(dst, src, sampleBytes);
                }
                ConvertRow(l, chunky.data(), bits0 + size_t(y) * stride, chunkyBytes, stride);
            }
        };
        if (!tiled) {
            // Strip j of every plane holds the same rows: a band is a strip, or about a megabyte of
            // uncompressed rows.
            const int64_t perStrip = rowsPerStrip[0];
            const size_t stripsPerPlane = size_t((l.Height + perStrip - 1) / perStrip);
            const int64_t band =
                compression == 1 ? std::clamp<int64_t>((int64_t(1) << 20) / rowBytes, 1, perStrip) : perStrip;
            // Packed strips get a buffer of the rows they can reach, grown only as the data warrants; planes
            // without this strip have no rows.
            std::vector<uint8_t> bandData;
            std::vector<size_t> present(static_cast<size_t>(planes), 0);
            for (int y = 0; y < l.Height;) {
                const size_t j = size_t(y / perStrip);
                const int64_t inStrip = y % perStrip;
                const int rows = int(std::min<int64_t>({band, perStrip - inStrip, int64_t(l.Height) - y}));
                size_t mostRows = 0;
                for (int p = 0; p < planes; ++p) {
                    const size_t i = size_t(p) * stripsPerPlane + j;
                    uint64_t reach = uint64_t(rows);
                    if (i >= offsets.size()) {
                        reach = 0;
                    } else if (compression != 1) {
                        reach = packedReach(i, reach);
                    }
                    present[size_t(p)] = size_t(reach);
                    mostRows = std::max(mostRows, size_t(reach));
                }
                const size_t planeStride = mostRows * size_t(rowBytes);
                if (bandData.size() < planeStride * size_t(planes))
                    bandData.resize(planeStride * size_t(planes));
                for (int p = 0; p < planes; ++p) {
                    const size_t i = size_t(p) * stripsPerPlane + j;
                    uint8_t* target = bandData.data() + size_t(p) * planeStride;
                    const size_t bytes = present[size_t(p)] * size_t(rowBytes);
                    if (bytes == 0)
                        continue;
                    if (compression == 1)
                        readPlain(uint64_t(offsets[i]) + uint64_t(inStrip) * uint64_t(rowBytes), target, bytes);
                    else
                        unpackInto(i, target, bytes);
                }
                convertBand(bandData.data(), planeStride, size_t(rowBytes), y, rows, present.data());
                y += rows;
            }
        } else {
            // A band is a row of tiles: each tile is unpacked (its rows inside the picture), its visible part
            // copied into the band, plane after plane; missing tiles leave 0. When one tile spans the
            // width, it is unpacked straight into the band, or into the bitmap when its rows are the
            // bitmap's and convert in place.
            const bool direct = across == 1;
            const bool inPlace = direct && planes == 1 && tileRowBytes == stride && InPlace(l);
            const uint64_t bandRows = std::min<uint64_t>(tileLength, uint64_t(l.Height));
            const size_t lineBytes = size_t(direct ? tileRowBytes : uint64_t(rowBytes));
            const size_t planeStride = size_t(bandRows) * lineBytes;
            std::vector<uint8_t> bandData(inPlace ? 0 : planeStride * size_t(planes));
            std::vector<uint8_t> tile(direct ? 0 : size_t(bandRows * tileRowBytes));
            for (uint64_t ty = 0; ty < down; ++ty) {
                const uint64_t y0 = ty * tileLength;
                const uint64_t rows = std::min<uint64_t>(tileLength, uint64_t(l.Height) - y0);
                const size_t unpacked = size_t(rows * tileRowBytes);
                if (inPlace) {
                    uint8_t* target = bits0 + size_t(y0) * stride;
                    if (ty < tileOffsets.size())
                        unpackBlock(tileOffsets[ty], ty < tileCounts.size() ? &tileCounts[ty] : nullptr, target,
                                    unpacked, size_t(tileRowBytes), static_cast<int>(tileWidth));
                    else
                        std::memset(target, 0, unpacked);
                    for (uint64_t r = 0; r < rows; ++r)
                        ConvertInPlace(l, target + r * stride);
                    continue;
                }
                for (int p = 0; p < planes; ++p) {
                    uint8_t* planeBand = bandData.data() + size_t(p) * planeStride;
                    if (!direct)
                        std::memset(planeBand, 0, planeStride);
                    for (uint64_t tx = 0; tx < across; ++tx) {
                        const uint64_t i = uint64_t(p) * perPlane + ty * across + tx;
                        if (i >= tileOffsets.size()) {
                            if (direct)
                                std::memset(planeBand, 0, unpacked);
                            continue;
                        }
                        const uint32_t* count = i < tileCounts.size() ? &tileCounts[i] : nullptr;
                        if (direct) {
                            unpackBlock(tileOffsets[i], count, planeBand, unpacked, size_t(tileRowBytes),
                                        static_cast<int>(tileWidth));
                            continue;
                        }
                        unpackBlock(tileOffsets[i], count, tile.data(), unpacked, size_t(tileRowBytes),
                                    static_cast<int>(tileWidth));
                        const uint64_t x0 = tx * tileRowBytes;
                        const uint64_t bytes = std::min<uint64_t>(tileRowBytes, uint64_t(rowBytes) - x0);
                        for (uint64_t r = 0; r < rows; ++r)
                            std::memcpy(planeBand + r * uint64_t(rowBytes) + x0, tile.data() + r * tileRowBytes,
                                        size_t(bytes));
                    }
                }
                convertBand(bandData.data(), planeStride, lineBytes, int(y0), int(rows));
            }
        }
    }
    Modified();
}
