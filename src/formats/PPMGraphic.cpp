#include "PPMGraphic.h"

#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kReadError = "PPM: Stream read error.";

std::vector<TPaletteEntry> GreyRamp()
{
    std::vector<TPaletteEntry> ramp(256);
    for (int i = 0; i < 256; ++i)
        ramp[size_t(i)] = PaletteEntry(i, i, i);
    return ramp;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Samples of files whose maximum is above 255 are scaled to 8 bits; the others are taken as they stand.
struct TSampleScale {
    uint32_t Max;
    uint8_t operator()(uint32_t v) const
    {
        if (Max <= 255)
            return uint8_t(v);
        if (v >= Max)
            return 255;
        return uint8_t((uint64_t(v) * 255 + Max / 2) / Max);
    }
};

} // namespace

uint8_t TPPMGraphic::ReadByte()
{
    if (FPosition >= FData.size())
        throw Exception(kReadError);
    return FData[FPosition++];
}

void TPPMGraphic::NeedBytes(uint64_t count) const
{
    if (count > FData.size() - FPosition)
        throw Exception(kReadError);
}

void TPPMGraphic::SkipToDigit()
{
    for (;;) {
        const uint8_t c = ReadByte();
        if (IsDigit(c)) {
            --FPosition;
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
    while (!AtEnd()) {
        const uint8_t c = FData[FPosition++];
        if (!IsDigit(c))
            break;
        value = std::min<uint64_t>(value * 10 + (c - '0'), 0xFFFFFFFFu);
    }
    return uint32_t(value);
}

uint32_t TPPMGraphic::ReadDigit()
{
    SkipToDigit();
    return uint32_t(FData[FPosition++] - '0');
}

void TPPMGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    FData = stream.ReadRemaining();
    FPosition = 0;
    struct TRelease {
        std::vector<uint8_t>& Data;
        ~TRelease() { std::vector<uint8_t>().swap(Data); }
    } release{FData};

    // The magic stands at the start of the first line; a comment may follow it.
    if (AtEnd())
        throw Exception(kReadError);
    if (ReadByte() != 'P')
        throw Exception("Not a valid ppm file.");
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
    default: break; // an unknown type leaves an empty bitmap
    }
}

void TPPMGraphic::ReadPlainBitmap()
{
    const uint32_t width = ReadNumber();
    const uint32_t height = ReadNumber();
    ImageByteSize<Exception>(width, height, 1);
    // Every pixel takes at least one character.
    NeedBytes(uint64_t(width) * height);
    SetPixelFormat(pf1bit);
    SetPalette({PaletteEntry(255, 255, 255), PaletteEntry(0, 0, 0)});
    SetSize(int(width), int(height));
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = ScanLine(int(y));
        std::memset(row, 0, (width + 7) / 8);
        for (uint32_t x = 0; x < width; ++x)
            if (ReadDigit() & 1)
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

void TPPMGraphic::ReadPlainGrey(int samples)
{
    const uint32_t width = ReadNumber();
    const uint32_t height = ReadNumber();
    const TSampleScale scale{ReadNumber()};
    ImageByteSize<Exception>(width, height, samples * 8);
    NeedBytes(uint64_t(width) * height * unsigned(samples));
    SetPixelFormat(samples == 1 ? pf8bit : pf24bit);
    if (samples == 1)
        SetPalette(GreyRamp());
    SetSize(int(width), int(height));
    for (uint32_t y = 0; y < height; ++y) {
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
    const uint32_t width = ReadNumber();
    const uint32_t height = ReadNumber();
    ImageByteSize<Exception>(width, height, 1);
    const size_t rowBytes = (size_t(width) + 7) / 8;
    NeedBytes(uint64_t(rowBytes) * height);
    SetPixelFormat(pf1bit);
    SetPalette({PaletteEntry(255, 255, 255), PaletteEntry(0, 0, 0)});
    SetSize(int(width), int(height));
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(ScanLine(int(y)), FData.data() + FPosition, rowBytes);
        FPosition += rowBytes;
    }
}

void TPPMGraphic::ReadRawGrey(int samples)
{
    const uint32_t width = ReadNumber();
    const uint32_t height = ReadNumber();
    const TSampleScale scale{ReadNumber()};
    ImageByteSize<Exception>(width, height, samples * 8);
    // Maximum values above 255 take two bytes a sample, most significant first.
    const size_t sampleBytes = scale.Max > 255 ? 2 : 1;
    const size_t rowBytes = size_t(width) * unsigned(samples) * sampleBytes;
    NeedBytes(uint64_t(rowBytes) * height);
    SetPixelFormat(samples == 1 ? pf8bit : pf24bit);
    if (samples == 1)
        SetPalette(GreyRamp());
    SetSize(int(width), int(height));
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = FData.data() + FPosition;
        uint8_t* row = ScanLine(int(y));
        FPosition += rowBytes;
        if (sampleBytes == 1) {
            if (samples == 1) {
                std::memcpy(row, src, width);
            } else {
                for (uint32_t x = 0; x < width; ++x, src += 3, row += 3) {
                    row[0] = src[2];
                    row[1] = src[1];
                    row[2] = src[0];
                }
            }
        } else {
            if (samples == 1) {
                for (uint32_t x = 0; x < width; ++x, src += 2)
                    row[x] = scale(uint32_t(src[0] << 8 | src[1]));
            } else {
                for (uint32_t x = 0; x < width; ++x, src += 6, row += 3) {
                    row[2] = scale(uint32_t(src[0] << 8 | src[1]));
                    row[1] = scale(uint32_t(src[2] << 8 | src[3]));
                    row[0] = scale(uint32_t(src[4] << 8 | src[5]));
                }
            }
        }
    }
}
