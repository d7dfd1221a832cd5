#include "CUTGraphic.h"

#include "platform/graphics/ByteReader.h"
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
// entries of three 16-bit values from offset 40 on, none of them crossing a block's end.
std::vector<TPaletteEntry> ReadPaletteFile(const std::string& name)
{
    TFileStream file(name, fmOpenRead | fmShareDenyWrite);
    const std::vector<uint8_t> data = file.ReadRemaining(int64_t(1) << 24);
    TByteReader<EReadError> reader(data);
    reader.Seek(12);
    const int count = std::min(reader.U16LE() + 1, 256);
    std::vector<TPaletteEntry> palette(static_cast<size_t>(count));
    size_t offset = 40;
    for (TPaletteEntry& entry : palette) {
        if (offset % 512 > 506)
            offset = (offset / 512 + 1) * 512;
        reader.Seek(offset);
        const uint16_t r = reader.U16LE(), g = reader.U16LE(), b = reader.U16LE();
        entry = PaletteEntry(r & 0xFF, g & 0xFF, b & 0xFF);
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
    const std::vector<uint8_t> data = stream.ReadRemaining();
    TByteReader<EReadError> reader(data);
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
}
