#include "CUTGraphic.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/Streams.h"
#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <climits>
#include <filesystem>

namespace {

std::vector<TPaletteEntry> GreyRamp()
{
    std::vector<TPaletteEntry> ramp(256);
    for (int i = 0; i < 256; ++i)
        ramp[size_t(i)] = PaletteEntry(i, i, i);
    return ramp;
}

// A palette file: blocks of 512 bytes; the entry count less one at offset 12 of the first block, then
// entries of three 16-bit values from offset 40 on, none of them crossing a block's end. A file cut short
// gives the colours it holds and grey for the rest, as a missing one gives grey for all.
std::vector<TPaletteEntry> ReadPaletteFile(const std::string& name)
{
    std::vector<TPaletteEntry> palette = GreyRamp();
    std::vector<uint8_t> data;
    try {
        TFileStream file(name, fmOpenRead | fmShareDenyWrite);
        data = file.ReadRemaining(int64_t(1) << 24);
    } catch (const EStreamError&) {
        return palette; // unreadable: as if missing
    }
    if (data.size() < 14)
        return palette;
    const int count = std::min(LoadU16LE(data.data() + 12) + 1, 256);
    palette.resize(size_t(count));
    size_t offset = 40;
    for (TPaletteEntry& entry : palette) {
        if (offset % 512 > 506)
            offset = (offset / 512 + 1) * 512;
        if (offset + 6 > data.size())
            break;
        const uint8_t* p = data.data() + offset;
        entry = PaletteEntry(p[0], p[2], p[4]); // the low bytes of red, green and blue
        offset += 6;
    }
    return palette;
}

} // namespace

std::string TCUTGraphic::PaletteFileName(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && slash > dot))
        return fileName + ".pal";
    return fileName.substr(0, dot) + ".pal";
}

void TCUTGraphic::LoadFromFile(const std::string& fileName)
{
    // File names are case-sensitive here: PICTURE.CUT may come with PICTURE.PAL.
    std::string palette = PaletteFileName(fileName);
    std::error_code error;
    if (!std::filesystem::exists(palette, error)) {
        const std::string upper = palette.substr(0, palette.size() - 4) + ".PAL";
        if (std::filesystem::exists(upper, error))
            palette = upper;
    }
    FPaletteFile = palette;
    struct TForget {
        std::string& Name;
        ~TForget() { Name.clear(); }
    } forget{FPaletteFile};
    TBitmap::LoadFromFile(fileName);
}

void TCUTGraphic::LoadFromStream(TStream& stream)
{
    SetHandle(0);
    const TLoadedBytes data = stream.LoadRemaining();
    TByteReader<EReadError> reader(data.data(), data.size());
    const int width = reader.U16LE();
    const int height = reader.U16LE();
    reader.U16LE(); // reserved
    ImageByteSize<Exception>(width, height, 8);

    std::vector<TPaletteEntry> palette;
    std::error_code error;
    if (!FPaletteFile.empty() && std::filesystem::is_regular_file(FPaletteFile, error))
        palette = ReadPaletteFile(FPaletteFile);
    else
        palette = GreyRamp();

    SetPixelFormat(pf8bit);
    SetPalette(std::move(palette));
    SetSize(width, height);
    if (Empty())
        return; // a picture without pixels has no rows to fill
    // Each line is unpacked straight into its bitmap row; the decoder moves on to the next line. Lines
    // missing at the end of the file keep the blank rows.
    const uint8_t* source = reader.Current();
    const uint8_t* const end = data.data() + data.size();
    TCUTRLE decoder;
    for (int y = 0; y < height && source < end; ++y)
        decoder.Decode(source, ScanLine(y), int(std::min<ptrdiff_t>(end - source, INT_MAX)), width);
    data.CheckIntact();
}
