/*
 * Assembles the bytes of a scan into rows of stored pixels and then into a bitmap. BeginFrame
 * checks the announced layout and sizes the line buffer, Add cuts the incoming pieces into lines,
 * and StoreLine converts each complete line into FRows, which grows as lines arrive. Frames of a
 * single colour run over the same rows again, each filling its own byte of the pixels. TakeBitmap
 * copies the rows out and empties the store.
 */
#include "ScanImageBuilder.h"

#include "platform/graphics/PackedIndex.h"
#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <cstring>

namespace {

int SamplesPerPixel(TScanFrameFormat format)
{
    return format == TScanFrameFormat::RGB ? 3 : 1;
}

bool SingleColour(TScanFrameFormat format)
{
    return format == TScanFrameFormat::Red || format == TScanFrameFormat::Green || format == TScanFrameFormat::Blue;
}

// Byte of a stored blue-green-red pixel that a single-colour frame fills.
int ChannelOf(TScanFrameFormat format)
{
    return format == TScanFrameFormat::Red ? 2 : format == TScanFrameFormat::Green ? 1 : 0;
}

// Sample i of a line, narrowed to 8 bits. Line-art bits count from the high bit of each byte.
inline uint8_t Sample(const uint8_t* line, int64_t i, int depth)
{
    if (depth == 8)
        return line[i];
    if (depth == 16) {
        uint16_t v; // the device's samples come in the machine's byte order
        // Copied instead of read through a cast pointer, because line need not be aligned for
        // 16-bit access. A sample of 0x12F0 becomes 0x12.
        std::memcpy(&v, line + 2 * i, 2);
        return uint8_t(v >> 8);
    }
    return PackedIndexAt<1>(line, size_t(i)) ? 255 : 0;
}

} // namespace

void TScanImageBuilder::BeginFrame(const TScanParameters& p)
{
    if (FInFrame)
        throw EScanError("Le scanner commence une image avant d'avoir fini la précédente");
    if (p.Depth != 1 && p.Depth != 8 && p.Depth != 16)
        throw EScanError(Format("Le scanner envoie %d bits par échantillon, ce que le programme ne lit pas", p.Depth));
    if (p.PixelsPerLine <= 0 || p.BytesPerLine <= 0 || p.Lines < -1)
        throw EScanError(Format("Le scanner annonce une image de taille invalide (%d x %d pixels)", p.PixelsPerLine,
                                p.Lines));
    // Computed in 64 bits so that a huge announced width cannot overflow. The bit count is rounded
    // up to whole bytes: 10 line-art pixels take 10 bits, hence 2 bytes.
    const int64_t bits = int64_t(p.PixelsPerLine) * SamplesPerPixel(p.Format) * p.Depth;
    const int64_t needed = (bits + 7) / 8;
    // Padding beyond this is no scanner's: a line buffer that size would be a forged one.
    if (p.BytesPerLine < needed || p.BytesPerLine > 2 * needed + 4096)
        throw EScanError(Format("Le scanner annonce %d octets par ligne pour %d pixels", p.BytesPerLine,
                                p.PixelsPerLine));

    // Nothing changes until the frame is known to be sound.
    const bool first = FWidth == 0;
    // A first frame of red, green or blue alone already makes a colour picture, so its pixels get
    // three bytes from the start and later passes have room.
    const bool colour = first ? p.Format != TScanFrameFormat::Gray : FColour;
    const int channels = colour ? 3 : 1;
    // A further frame is accepted only when it and the one before are both single-colour and the
    // width is unchanged. Depth and line count may differ between passes.
    if (!first && (!SingleColour(p.Format) || !SingleColour(FFrame.Format) || p.PixelsPerLine != FWidth))
        throw EScanError("Le scanner a envoyé des parties d'image qui ne vont pas ensemble");
    // An unknown height (-1) is checked as one line here; GrowTo checks again with the real count
    // each time a line is added.
    if (!FitsPixelBudget(p.PixelsPerLine, std::max(p.Lines, 1), channels * 8))
        throw EOutOfMemory(PixelBudgetMessage(p.PixelsPerLine, p.Lines));
    if (first) {
        FColour = colour;
        FChannels = channels;
        FWidth = p.PixelsPerLine;
    }

    FFrame = p;
    FChannel = ChannelOf(p.Format);
    if (first) {
        if (p.Lines >= 0) {
            // One frame of three when they come one colour at a time.
            FExpected = int64_t(p.BytesPerLine) * p.Lines * (SingleColour(p.Format) ? 3 : 1);
            // This only reserves memory. FHeight still counts the lines that arrived, so a short
            // scan yields a shorter picture.
            FRows.reserve(size_t(FWidth) * FChannels * size_t(p.Lines));
        } else {
            FExpected = 0;
        }
    }
    // The size of FPending is also the line length by which Add cuts the data, padding included.
    FPending.assign(size_t(p.BytesPerLine), 0);
    FPendingLength = 0;
    FLine = 0;
    FInFrame = true;
}

void TScanImageBuilder::Add(const uint8_t* data, size_t length)
{
    if (!FInFrame)
        throw EScanError("Le scanner envoie des données hors d'une image");
    FReceived += int64_t(length);
    const size_t lineBytes = FPending.size();
    while (length > 0) {
        // With nothing pending, whole lines are converted straight from the caller's buffer. For
        // 100-byte lines, a piece of 250 bytes stores two lines here and leaves 50 bytes in
        // FPending; the next piece's first 50 bytes complete the third line.
        if (FPendingLength == 0 && length >= lineBytes) {
            StoreLine(data);
            data += lineBytes;
            length -= lineBytes;
            continue;
        }
        const size_t n = std::min(length, lineBytes - FPendingLength);
        std::memcpy(FPending.data() + FPendingLength, data, n);
        FPendingLength += n;
        data += n;
        length -= n;
        if (FPendingLength == lineBytes) {
            StoreLine(FPending.data());
            FPendingLength = 0;
        }
    }
}

void TScanImageBuilder::GrowTo(int64_t lines)
{
    CheckPixelBudget<EOutOfMemory>(FWidth, lines, FChannels * 8);
    // Missing colours of a short pass stay black.
    FRows.resize(size_t(lines) * size_t(FWidth) * FChannels, 0);
    FHeight = lines;
}

void TScanImageBuilder::StoreLine(const uint8_t* line)
{
    // FLine restarts at 0 with each frame while FHeight stays, so a second or third pass finds the
    // rows of the first and adds new ones only when it is longer.
    if (FLine >= FHeight)
        GrowTo(FLine + 1);
    uint8_t* row = FRows.data() + size_t(FLine) * size_t(FWidth) * FChannels;
    const int depth = FFrame.Depth;
    const int64_t width = FWidth;
    switch (FFrame.Format) {
    case TScanFrameFormat::Gray:
        if (depth == 8)
            std::memcpy(row, line, size_t(width));
        else if (depth == 16)
            for (int64_t x = 0; x < width; ++x)
                row[x] = Sample(line, x, 16);
        else // line-art: a set bit is black
            for (int64_t x = 0; x < width; ++x)
                row[x] = uint8_t(~Sample(line, x, 1));
        break;
    case TScanFrameFormat::RGB:
        // The samples arrive red, green, blue and are stored blue first, matching ChannelOf.
        // Unlike grey line-art, 1-bit colour is not inverted: a set bit gives 255.
        for (int64_t x = 0; x < width; ++x) {
            row[3 * x + 2] = Sample(line, 3 * x, depth);
            row[3 * x + 1] = Sample(line, 3 * x + 1, depth);
            row[3 * x] = Sample(line, 3 * x + 2, depth);
        }
        break;
    default:
        // Writes one byte in three and leaves the other two as the other passes set them, so the
        // colours may come in any order.
        for (int64_t x = 0; x < width; ++x)
            row[3 * x + FChannel] = Sample(line, x, depth);
        break;
    }
    ++FLine;
}

void TScanImageBuilder::EndFrame()
{
    // A line cut short at the end is not a line the device sent.
    FInFrame = false;
    FPendingLength = 0;
}

std::unique_ptr<TBitmap> TScanImageBuilder::TakeBitmap()
{
    if (FHeight == 0)
        throw EScanError("Le scanner n'a envoyé aucune ligne de l'image");
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(FColour ? pf24bit : pf8bit);
    // The grey palette maps each index to the same level, so the stored samples serve directly as
    // palette indexes.
    if (!FColour) {
        std::vector<TPaletteEntry> grey(256);
        for (int i = 0; i < 256; ++i)
            grey[size_t(i)] = PaletteEntry(i, i, i);
        bitmap->SetPalette(std::move(grey));
    }
    bitmap->SetSize(FWidth, int(FHeight));
    const size_t rowBytes = size_t(FWidth) * FChannels;
    // Going through ScanLine for each row avoids assuming that the bitmap's rows lie one after
    // another without padding, as those in FRows do.
    for (int y = 0; y < int(FHeight); ++y)
        std::memcpy(bitmap->ScanLine(y), FRows.data() + size_t(y) * rowBytes, rowBytes);
    FRows.clear();
    FRows.shrink_to_fit();
    FHeight = 0;
    // BeginFrame takes a zero width as the sign of a first frame, so the next one settles width
    // and colour anew.
    FWidth = 0;
    return bitmap;
}
