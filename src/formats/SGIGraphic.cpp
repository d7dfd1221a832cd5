#include "SGIGraphic.h"

#include "PlanarRows.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

const char* const kNotSGI = "Not a valid sgi, bw or rgb(a) image.";
constexpr size_t kHeaderSize = 512;

} // namespace

const uint8_t* TSGIGraphic::ReadChannelRow(int y, int c, int slot)
{
    uint8_t* row = FChannelRows.data() + size_t(slot) * size_t(FImageWidth);
    const size_t width = size_t(FImageWidth);
    const size_t fileSize = FData.size();
    if (FRunLength) {
        const size_t index = size_t(y) + size_t(c) * size_t(FImageHeight);
        const uint64_t start = FRowStart[index];
        // A row whose start or length lies outside the file gets what the file holds of it.
        const uint64_t length = uint64_t(FRowLength[index]) * uint64_t(FBytesPerChannel);
        std::memset(row, 0, width);
        if (start >= fileSize)
            return row;
        const uint64_t packed = std::min<uint64_t>({length, fileSize - start, uint64_t(INT_MAX)});
        const uint8_t* source = FData.data() + start;
        FDecoder.Decode(source, row, int(packed), int(width));
        return row;
    }
    // Verbatim channels are stored one after the other, rows bottom first, samples of
    // FBytesPerChannel bytes of which the first (high-order) byte is kept.
    const uint64_t sampleBytes = uint64_t(FBytesPerChannel);
    const uint64_t offset = kHeaderSize + (uint64_t(c) * uint64_t(FImageHeight) + uint64_t(y)) * width * sampleBytes;
    const uint64_t rowBytes = width * sampleBytes;
    if (sampleBytes == 1 && offset <= fileSize && rowBytes <= fileSize - offset)
        return FData.data() + offset;
    std::memset(row, 0, width);
    if (offset >= fileSize)
        return row;
    const size_t available = size_t(std::min<uint64_t>(rowBytes, fileSize - offset) / sampleBytes);
    const uint8_t* src = FData.data() + offset;
    for (size_t x = 0; x < available; ++x)
        row[x] = src[x * sampleBytes];
    return row;
}

TPixelFormat TSGIGraphic::ParseHeader(TByteReader<Exception>& reader, int& channels)
{
    if (FData.size() < 2 || reader.U16BE() != 474)
        throw Exception(kNotSGI);
    reader.Need(kHeaderSize - 2);
    FRunLength = reader.U8() == 1;
    FBytesPerChannel = reader.U8() == 2 ? 2 : 1;
    const int dimension = reader.U16BE();
    FImageWidth = reader.U16BE();
    FImageHeight = reader.U16BE();
    // A one-dimensional file is a single row, whatever its height field says.
    if (dimension == 1 && FImageHeight == 0)
        FImageHeight = 1;
    // Grey files may say 0 channels; they still hold one.
    channels = std::max<int>(reader.U16BE(), 1);
    if (FImageWidth == 0 || FImageHeight == 0)
        throw Exception(kNotSGI); // a damaged header; other readers refuse it too

    const TPixelFormat format = channels == 3 ? pf24bit : channels == 4 ? pf32bit : pf8bit;
    ImageByteSize<Exception>(FImageWidth, FImageHeight, BitsPerPixelOf(format));
    return format;
}

void TSGIGraphic::ReadRowTables(TByteReader<Exception>& reader, int channels)
{
    // Row start table, then row length table; entry y + c * height is row y of channel c.
    const size_t entries = size_t(FImageHeight) * size_t(channels);
    reader.Seek(kHeaderSize);
    reader.Need(entries * 8);
    FRowStart.resize(entries);
    FRowLength.resize(entries);
    for (size_t i = 0; i < entries; ++i)
        FRowStart[i] = reader.U32BE();
    for (size_t i = 0; i < entries; ++i)
        FRowLength[i] = reader.U32BE();
    FDecoder.SampleSize = FBytesPerChannel;
}

void TSGIGraphic::CheckVerbatimSize(TPixelFormat format) const
{
    // Verbatim channels are the file's own bytes: a file that cannot hold the ones we read is refused
    // before a bitmap at the budget is allocated for a header alone.
    const uint64_t channelsRead = format == pf8bit ? 1 : format == pf24bit ? 3 : 4;
    const uint64_t needed = kHeaderSize + channelsRead * uint64_t(FImageWidth) * uint64_t(FImageHeight) *
                                              uint64_t(FBytesPerChannel);
    if (needed > FData.size())
        throw EReadError(Format("SGI image data too short (%llu bytes for %llu)",
                                static_cast<unsigned long long>(FData.size()),
                                static_cast<unsigned long long>(needed)));
}

void TSGIGraphic::ConvertRow(int y, TPixelFormat format, uint8_t* out)
{
    if (format == pf8bit) {
        std::memcpy(out, ReadChannelRow(y, 0, 0), size_t(FImageWidth));
        return;
    }
    const uint8_t* red = ReadChannelRow(y, 0, 0);
    const uint8_t* green = ReadChannelRow(y, 1, 1);
    const uint8_t* blue = ReadChannelRow(y, 2, 2);
    if (format == pf24bit)
        PlanesToBGR(red, green, blue, FImageWidth, out);
    else
        PlanesToBGRA(red, green, blue, ReadChannelRow(y, 3, 3), FImageWidth, out);
}

void TSGIGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    FData = stream.LoadRemaining();
    struct TRelease {
        TSGIGraphic& G;
        ~TRelease()
        {
            G.FData = TLoadedBytes();
            std::vector<uint32_t>().swap(G.FRowStart);
            std::vector<uint32_t>().swap(G.FRowLength);
            std::vector<uint8_t>().swap(G.FChannelRows);
        }
    } release{*this};

    TByteReader<Exception> reader(FData.data(), FData.size());
    int channels = 1;
    const TPixelFormat format = ParseHeader(reader, channels);
    if (FRunLength)
        ReadRowTables(reader, channels);
    else
        CheckVerbatimSize(format);

    SetPixelFormat(format);
    if (format == pf8bit) {
        std::vector<TPaletteEntry> ramp(256);
        for (int i = 0; i < 256; ++i)
            ramp[size_t(i)] = PaletteEntry(i, i, i);
        SetPalette(std::move(ramp));
    }
    // Every row below is written whole (missing data as zeros): the bitmap is not cleared first.
    NewImage(FImageWidth, FImageHeight);
    if (Empty())
        return; // a picture without pixels has no rows to fill
    FChannelRows.assign(size_t(FImageWidth) * 4, 0);
    // The first stored row is the bottom one.
    for (int y = 0; y < FImageHeight; ++y)
        ConvertRow(y, format, ScanLine(FImageHeight - 1 - y));
    FData.CheckIntact();
}
