#include "PPMGraphic.h"
#include "platform/graphics/CpuLevel.h"

#include "platform/graphics/ByteOrder.h"
#include "platform/graphics/PackedIndex.h"
#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

namespace {

const char* const kReadError = "PPM: Stream read error.";
const char* const kNotPPM = "Not a valid ppm file.";

std::vector<TPaletteEntry> GreyRamp()
{
    std::vector<TPaletteEntry> ramp(256);
    for (int i = 0; i < 256; ++i)
        ramp[size_t(i)] = PaletteEntry(i, i, i);
    return ramp;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Samples are scaled from 0..maximum to 0..255, rounding to the nearest level, as other programs show
// them: a 4-bit grey file taken as it stands would show almost black. Values above the maximum are white,
// as netpbm reads them; a maximum of 0 leaves the samples as they are, up to 255.
struct TSampleScale {
    uint32_t Max;
    uint8_t operator()(uint32_t v) const
    {
        if (Max == 255 || Max == 0)
            return uint8_t(std::min<uint32_t>(v, 255));
        if (v >= Max)
            return 255;
        return uint8_t((uint64_t(v) * 255 + Max / 2) / Max);
    }
    // Scales one-byte samples in place, for maximums below 255.
    void ScaleBytes(uint8_t* p, size_t n) const
    {
        if (Max >= 255 || Max == 0)
            return;
        uint8_t table[256];
        for (uint32_t v = 0; v < 256; ++v)
            table[v] = (*this)(v);
        for (size_t i = 0; i < n; ++i)
            p[i] = table[p[i]];
    }
};

// R,G,B to B,G,R. This pass is most of the time spent on large pixmaps, so processors with byte
// shuffles turn five pixels at a time. Source and destination are separate rows: loads that overlap
// earlier stores would stall.
void SwapRedBlueBytes(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t pixels)
{
    for (size_t x = 0; x < pixels; ++x, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("ssse3"))) void SwapRedBlueShuffle(uint8_t* __restrict dst, const uint8_t* __restrict src,
                                                         size_t pixels)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    // Each step writes 15 turned bytes and one more that the next step writes again.
    for (; x + 6 <= pixels; x += 5, src += 15, dst += 15) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(v, order));
    }
    SwapRedBlueBytes(dst, src, pixels - x);
}

void SwapRedBlue(uint8_t* dst, const uint8_t* src, size_t pixels)
{
    static const bool shuffle = __builtin_cpu_supports("ssse3") && CpuLevelAllowed(TCpuLevel::Ssse3);
    if (shuffle)
        SwapRedBlueShuffle(dst, src, pixels);
    else
        SwapRedBlueBytes(dst, src, pixels);
}
#else
void SwapRedBlue(uint8_t* dst, const uint8_t* src, size_t pixels)
{
    SwapRedBlueBytes(dst, src, pixels);
}
#endif

} // namespace

uint8_t TPPMGraphic::ReadByte()
{
    if (FBufferPos == FBufferLen) {
        FBufferLen = size_t(FStream->Read(FBuffer.data(), int64_t(FBuffer.size())));
        FBufferPos = 0;
        FStreamLeft -= std::min<uint64_t>(FStreamLeft, FBufferLen);
        if (FBufferLen == 0)
            throw Exception(kReadError);
    }
    return FBuffer[FBufferPos++];
}

void TPPMGraphic::ReadRaw(uint8_t* dest, size_t count)
{
    const size_t buffered = std::min(count, FBufferLen - FBufferPos);
    std::memcpy(dest, FBuffer.data() + FBufferPos, buffered);
    FBufferPos += buffered;
    if (buffered == count)
        return;
    const int64_t rest = int64_t(count - buffered);
    if (FStream->Read(dest + buffered, rest) != rest)
        throw Exception(kReadError);
    FStreamLeft -= std::min<uint64_t>(FStreamLeft, uint64_t(rest));
}

uint64_t TPPMGraphic::Remaining() const
{
    return (FBufferLen - FBufferPos) + FStreamLeft;
}

void TPPMGraphic::NeedBytes(uint64_t count) const
{
    if (count > Remaining())
        throw Exception(kReadError);
}

void TPPMGraphic::SkipToDigit()
{
    for (;;) {
        const uint8_t c = ReadByte();
        if (IsDigit(c)) {
            --FBufferPos;
            return;
        }
        if (c == '#') {
            // A comment runs to the end of its line.
            uint8_t d;
            do
                d = ReadByte();
            while (d != '\n' && d != '\r');
        }
    }
}

uint32_t TPPMGraphic::ReadNumber()
{
    SkipToDigit();
    uint64_t value = 0;
    // The number ends at the first non-digit, which is consumed, or at the end of the file.
    while (Remaining() > 0) {
        const uint8_t c = ReadByte();
        if (!IsDigit(c))
            break;
        value = std::min<uint64_t>(value * 10 + (c - '0'), 0xFFFFFFFFu);
    }
    return uint32_t(value);
}

uint32_t TPPMGraphic::ReadDigit()
{
    SkipToDigit();
    return uint32_t(ReadByte() - '0');
}

void TPPMGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    FStream = &stream;
    FBuffer.assign(4096, 0);
    FBufferPos = FBufferLen = 0;
    FStreamLeft = uint64_t(std::max<int64_t>(0, stream.Size() - stream.Position()));
    struct TRelease {
        TPPMGraphic& G;
        ~TRelease()
        {
            std::vector<uint8_t>().swap(G.FBuffer);
            G.FStream = nullptr;
        }
    } release{*this};

    // The magic stands at the start of the first line; a comment may follow it.
    if (ReadByte() != 'P')
        throw Exception(kNotPPM);
    const uint8_t type = ReadByte();
    if (!IsDigit(type))
        throw EConvertError(Format("'%c' n'est pas une valeur entière correcte", type));

    // Width, height and maximum are read from right after the type digit, so that a header written on
    // one line ("P6 3 2 255") is read like one spread over several.
    switch (type) {
    case '1': ReadPlainBitmap(); break;
    case '2': ReadPlainGrey(1); break;
    case '3': ReadPlainGrey(3); break;
    case '4': ReadRawBitmap(); break;
    case '5': ReadRawGrey(1); break;
    case '6': ReadRawGrey(3); break;
    default: throw Exception(kNotPPM); // P7 and others are not read: a picture without pixels would pass as loaded
    }
}

TPPMGraphic::THeader TPPMGraphic::ReadHeader(bool withMaximum, int bitsPerPixel)
{
    THeader header;
    header.Width = ReadNumber();
    header.Height = ReadNumber();
    // A picture without rows or columns is a damaged header; other readers refuse it too.
    if (header.Width == 0 || header.Height == 0)
        throw Exception(kNotPPM);
    if (withMaximum)
        header.Maximum = ReadNumber();
    ImageByteSize<Exception>(header.Width, header.Height, bitsPerPixel);
    return header;
}

bool TPPMGraphic::MakeImage(const THeader& header, TPixelFormat format)
{
    SetPixelFormat(format);
    if (format == pf1bit)
        SetPalette({PaletteEntry(255, 255, 255), PaletteEntry(0, 0, 0)});
    else if (format == pf8bit)
        SetPalette(GreyRamp());
    // Every row is read whole, or the load fails: the bitmap is not whitened first.
    NewImage(int(header.Width), int(header.Height), true);
    return !Empty();
}

void TPPMGraphic::ReadPlainBitmap()
{
    const THeader header = ReadHeader(false, 1);
    const uint32_t width = header.Width;
    // Every pixel takes at least one character.
    NeedBytes(uint64_t(width) * header.Height);
    if (!MakeImage(header, pf1bit))
        return;
    for (uint32_t y = 0; y < header.Height; ++y) {
        uint8_t* row = ScanLine(int(y));
        std::memset(row, 0, (width + 7) / 8);
        for (uint32_t x = 0; x < width; ++x)
            OrPackedIndex<1>(row, x, ReadDigit());
    }
}

void TPPMGraphic::ReadPlainGrey(int samples)
{
    const THeader header = ReadHeader(true, samples * 8);
    const uint32_t width = header.Width;
    const TSampleScale scale{header.Maximum};
    NeedBytes(uint64_t(width) * header.Height * unsigned(samples));
    if (!MakeImage(header, samples == 1 ? pf8bit : pf24bit))
        return;
    for (uint32_t y = 0; y < header.Height; ++y) {
        uint8_t* row = ScanLine(int(y));
        if (samples == 1) {
            for (uint32_t x = 0; x < width; ++x)
                row[x] = scale(ReadNumber());
        } else {
            for (uint32_t x = 0; x < width; ++x, row += 3) {
                row[2] = scale(ReadNumber());
                row[1] = scale(ReadNumber());
                row[0] = scale(ReadNumber());
            }
        }
    }
}

void TPPMGraphic::ReadRawBitmap()
{
    const THeader header = ReadHeader(false, 1);
    const size_t rowBytes = (size_t(header.Width) + 7) / 8;
    NeedBytes(uint64_t(rowBytes) * header.Height);
    if (!MakeImage(header, pf1bit))
        return;
    for (uint32_t y = 0; y < header.Height; ++y)
        ReadRaw(ScanLine(int(y)), rowBytes);
}

void TPPMGraphic::ReadRawGrey(int samples)
{
    const THeader header = ReadHeader(true, samples * 8);
    const uint32_t width = header.Width;
    const uint32_t height = header.Height;
    const TSampleScale scale{header.Maximum};
    // Maximum values above 255 take two bytes a sample, most significant first.
    const size_t sampleBytes = scale.Max > 255 ? 2 : 1;
    const size_t rowBytes = size_t(width) * unsigned(samples) * sampleBytes;
    NeedBytes(uint64_t(rowBytes) * height);
    if (!MakeImage(header, samples == 1 ? pf8bit : pf24bit))
        return;
    // Rows are read in blocks of about 256 KB, one read for many rows, and turned into bitmap rows.
    const size_t rowsPerBlock = std::max<size_t>(1, (size_t(1) << 18) / rowBytes);
    std::vector<uint8_t> block(rowsPerBlock * rowBytes);
    for (uint32_t y0 = 0; y0 < height; y0 += uint32_t(rowsPerBlock)) {
        const size_t rows = std::min<size_t>(rowsPerBlock, height - y0);
        ReadRaw(block.data(), rows * rowBytes);
        for (size_t i = 0; i < rows; ++i) {
            const uint8_t* src = block.data() + i * rowBytes;
            uint8_t* row = ScanLine(int(y0 + i));
            if (sampleBytes == 1) {
                if (samples == 1)
                    std::memcpy(row, src, rowBytes);
                else
                    SwapRedBlue(row, src, width);
                scale.ScaleBytes(row, rowBytes);
            } else if (samples == 1) {
                for (uint32_t x = 0; x < width; ++x, src += 2)
                    row[x] = scale(LoadU16BE(src));
            } else {
                for (uint32_t x = 0; x < width; ++x, src += 6, row += 3) {
                    row[2] = scale(LoadU16BE(src));
                    row[1] = scale(LoadU16BE(src + 2));
                    row[0] = scale(LoadU16BE(src + 4));
                }
            }
        }
    }
}
