#include "TargaGraphic.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"
#include "platform/services/MessageService.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const char* const kInvalidImage = "Targa: invalid image";
const char* const kWriteFailed = "Targa: could not write image data";

[[noreturn]] void InvalidImage()
{
    throw Exception(kInvalidImage);
}

constexpr size_t kHeaderSize = 18;
// Header, identification text and a colour map of 65535 entries of 4 bytes.
constexpr int64_t kMaxHeadSize = 18 + 255 + 65535 * 4;

struct TTargaHeader {
    uint8_t IdLength = 0;
    uint8_t ColorMapType = 0;
    uint8_t ImageType = 0;
    uint16_t ColorMapLength = 0;
    uint8_t ColorMapEntrySize = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PixelDepth = 0;
    uint8_t Descriptor = 0;
};

bool IsGreyType(int imageType)
{
    return imageType == 3 || imageType == 11;
}

// Bytes one colour map entry takes: 24 and 32 bits are whole bytes, entries of up to 8 bits (grey maps,
// which some writers make) one byte, everything else a 16-bit word.
size_t MapEntryBytes(int entrySize)
{
    return entrySize == 24 ? 3 : entrySize == 32 ? 4 : entrySize <= 8 ? 1 : 2;
}

// 5-bit channels are widened the way the bitmap widens its own 15-bit pixels, so that a colour-mapped
// picture and its true-colour twin show the same colours (and white stays white).
uint8_t Widen5(unsigned v)
{
    return uint8_t((v * 255 + 15) / 31);
}

std::vector<TPaletteEntry> ReadColorMap(TByteReader<Exception>& in, const TTargaHeader& h)
{
    const size_t entryBytes = MapEntryBytes(h.ColorMapEntrySize);
    if (in.Remaining() / entryBytes < h.ColorMapLength)
        InvalidImage();
    std::vector<TPaletteEntry> palette;
    palette.reserve(std::min<size_t>(h.ColorMapLength, 256));
    for (int i = 0; i < h.ColorMapLength; ++i) {
        const uint8_t* p = in.Bytes(entryBytes);
        if (i >= 256)
            continue; // a bitmap palette holds 256 entries; the rest is passed over
        if (entryBytes >= 3) {
            palette.push_back(PaletteEntry(p[2], p[1], p[0]));
        } else if (entryBytes == 1) {
            palette.push_back(PaletteEntry(p[0], p[0], p[0]));
        } else {
            const unsigned w = unsigned(p[0]) | (unsigned(p[1]) << 8);
            palette.push_back(PaletteEntry(Widen5((w >> 10) & 31), Widen5((w >> 5) & 31), Widen5(w & 31)));
        }
    }
    return palette;
}

std::vector<TPaletteEntry> GreyRamp()
{
    std::vector<TPaletteEntry> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[size_t(i)] = PaletteEntry(uint8_t(i), uint8_t(i), uint8_t(i));
    return palette;
}

// Run-length packets of the whole picture. A packet may run on into the next row (some writers do
// that), but never past the row being filled.
struct TPacketState {
    enum class TPhase { Header, Raw, Run };
    TPhase Phase = TPhase::Header;
    int Left = 0;
    uint8_t Pixel[4] = {};
};

template <int N>
void UnpackRow(TByteReader<Exception>& in, TPacketState& s, uint8_t* row, int width)
{
    int filled = 0;
    while (filled < width) {
        if (s.Phase == TPacketState::TPhase::Header) {
            if (in.Remaining() < 1)
                InvalidImage();
            const uint8_t h = in.U8();
            s.Left = (h & 127) + 1;
            if (h & 128) {
                if (in.Remaining() < N)
                    InvalidImage();
                std::memcpy(s.Pixel, in.Bytes(N), N);
                s.Phase = TPacketState::TPhase::Run;
            } else {
                s.Phase = TPacketState::TPhase::Raw;
            }
        }
        const int take = std::min(s.Left, width - filled);
        uint8_t* out = row + size_t(filled) * N;
        if (s.Phase == TPacketState::TPhase::Run) {
            for (int i = 0; i < take; ++i)
                std::memcpy(out + size_t(i) * N, s.Pixel, N);
        } else {
            const size_t bytes = size_t(take) * N;
            if (in.Remaining() < bytes)
                InvalidImage();
            std::memcpy(out, in.Bytes(bytes), bytes);
        }
        filled += take;
        s.Left -= take;
        if (s.Left == 0)
            s.Phase = TPacketState::TPhase::Header;
    }
}

void UnpackRowBySize(int pixelSize, TByteReader<Exception>& in, TPacketState& s, uint8_t* row, int width)
{
    switch (pixelSize) {
    case 1: UnpackRow<1>(in, s, row, width); break;
    case 2: UnpackRow<2>(in, s, row, width); break;
    case 3: UnpackRow<3>(in, s, row, width); break;
    default: UnpackRow<4>(in, s, row, width); break;
    }
}

// The header with what follows from it: the bitmap's format and how the pixels are stored.
struct TTargaLayout {
    TTargaHeader Header;
    bool Packed = false;
    bool TopRowFirst = false;
    TPixelFormat Format = pf8bit;
    int PixelSize = 1; // bytes of one stored pixel
    int64_t RowSize() const { return int64_t(Header.Width) * PixelSize; }
};

TTargaLayout ParseHeader(TByteReader<Exception>& in)
{
    TTargaLayout layout;
    TTargaHeader& h = layout.Header;
    h.IdLength = in.U8();
    h.ColorMapType = in.U8();
    h.ImageType = in.U8();
    in.Skip(2); // first colour map entry
    h.ColorMapLength = in.U16LE();
    h.ColorMapEntrySize = in.U8();
    in.Skip(4); // x and y origin
    h.Width = in.U16LE();
    h.Height = in.U16LE();
    h.PixelDepth = in.U8();
    h.Descriptor = in.U8();
    layout.TopRowFirst = (h.Descriptor & 0x20) != 0;

    // Image types and depths we cannot show are refused rather than shown as a blank picture.
    layout.Packed = h.ImageType >= 9 && h.ImageType <= 11;
    if (!layout.Packed && !(h.ImageType >= 1 && h.ImageType <= 3))
        InvalidImage();
    switch (h.PixelDepth) {
    case 8: layout.Format = pf8bit; layout.PixelSize = 1; break;
    case 15:
    case 16: layout.Format = pf15bit; layout.PixelSize = 2; break;
    case 24: layout.Format = pf24bit; layout.PixelSize = 3; break;
    case 32: layout.Format = pf32bit; layout.PixelSize = 4; break;
    default: InvalidImage();
    }
    return layout;
}

// The palette of the picture, read from the colour map at the reader's position (or made up), and the
// reader left at the pixels.
std::vector<TPaletteEntry> ReadPalette(TByteReader<Exception>& in, const TTargaLayout& layout)
{
    const TTargaHeader& h = layout.Header;
    if (IsGreyType(h.ImageType)) {
        // A grey picture has no use for a colour map, but its pixels come after it.
        if (h.ColorMapType == 1) {
            const size_t mapBytes = size_t(h.ColorMapLength) * MapEntryBytes(h.ColorMapEntrySize);
            if (in.Remaining() < mapBytes)
                InvalidImage();
            in.Skip(mapBytes);
        }
        return GreyRamp();
    }
    if (h.ColorMapType == 1)
        return ReadColorMap(in, h);
    if (layout.Format == pf8bit)
        return GreyRamp(); // an index picture without its map: show the indexes as grey levels
    return {};
}

// Before allocating: the picture must fit the budget and the file must hold enough data for it.
void CheckPixelData(const TTargaLayout& layout, int64_t pixelBytes)
{
    const int width = layout.Header.Width, height = layout.Header.Height;
    ImageByteSize<Exception>(width, height, layout.PixelSize * 8);
    if (layout.Packed) {
        const int64_t pixels = int64_t(width) * height;
        const int64_t minimum = (pixels + 127) / 128 * (1 + layout.PixelSize);
        if (pixelBytes < minimum)
            InvalidImage();
    } else if (pixelBytes < layout.RowSize() * height) {
        InvalidImage();
    }
}

// Reads the pixels at the stream's position into the bitmap and leaves the stream after them.
void ReadPixels(TStream& stream, const TTargaLayout& layout, TBitmap& bitmap)
{
    const int width = layout.Header.Width, height = layout.Header.Height;
    const int64_t rowSize = layout.RowSize();
    auto storedRow = [&](int n) { return bitmap.ScanLine(layout.TopRowFirst ? n : height - 1 - n); };
    if (layout.Packed) {
        const int64_t pixelStart = stream.Position();
        const TLoadedBytes data = stream.LoadRemaining();
        TByteReader<Exception> packets(data.data(), data.size());
        TPacketState state;
        for (int n = 0; n < height; ++n)
            UnpackRowBySize(layout.PixelSize, packets, state, storedRow(n), width);
        data.CheckIntact();
        stream.Seek(pixelStart + int64_t(packets.Position()), soBeginning);
    } else if (layout.TopRowFirst && rowSize == bitmap.BytesPerScanLine()) {
        // Rows without padding, in bitmap order: one read straight into the pixels.
        if (stream.Read(bitmap.Bits(), rowSize * height) != rowSize * height)
            InvalidImage();
    } else {
        for (int n = 0; n < height; ++n)
            if (stream.Read(storedRow(n), rowSize) != rowSize)
                InvalidImage();
    }
}

template <int N>
uint32_t PixelAt(const uint8_t* p)
{
    uint32_t v = p[0];
    if constexpr (N > 1)
        v |= uint32_t(p[1]) << 8;
    if constexpr (N > 2)
        v |= uint32_t(p[2]) << 16;
    if constexpr (N > 3)
        v |= uint32_t(p[3]) << 24;
    return v;
}

template <int N>
size_t PackRow(const uint8_t* pixels, int count, uint8_t* dest)
{
    uint8_t* out = dest;
    int i = 0;
    while (i < count) {
        const int m = count - i;
        const uint8_t* cur = pixels + size_t(i) * N;
        int d;
        if (m == 1) {
            d = 1;
        } else {
            // Raw pixels go up to the first one that equals its right neighbour.
            const int limit = std::min(m - 1, 128);
            d = 0;
            while (d < limit && PixelAt<N>(cur + size_t(d) * N) != PixelAt<N>(cur + size_t(d + 1) * N))
                ++d;
        }
        if (d > 0) {
            *out++ = uint8_t(d - 1);
            std::memcpy(out, cur, size_t(d) * N);
            out += size_t(d) * N;
            i += d;
        } else {
            const uint32_t v = PixelAt<N>(cur);
            const int limit = std::min(m, 128);
            int s = 1;
            while (s < limit && PixelAt<N>(cur + size_t(s) * N) == v)
                ++s;
            *out++ = uint8_t(128 + s - 1);
            std::memcpy(out, cur, N);
            out += N;
            i += s;
        }
    }
    return size_t(out - dest);
}

void WriteAll(TStream& stream, const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    if (stream.Write(data, int64_t(size)) != int64_t(size))
        throw Exception(kWriteFailed);
}

} // namespace

size_t PackTargaRow(const uint8_t* pixels, int count, int pixelSize, uint8_t* dest)
{
    switch (pixelSize) {
    case 1: return PackRow<1>(pixels, count, dest);
    case 2: return PackRow<2>(pixels, count, dest);
    case 3: return PackRow<3>(pixels, count, dest);
    default: return PackRow<4>(pixels, count, dest);
    }
}

void TTargaGraphic::SetImageID(std::string value)
{
    if (value.size() > 255)
        value.resize(255);
    FImageID = std::move(value);
}

void TTargaGraphic::Assign(const TGraphic& source)
{
    TBitmap::Assign(source);
    if (const auto* targa = dynamic_cast<const TTargaGraphic*>(&source))
        FImageID = targa->FImageID;
}

void TTargaGraphic::LoadFromStream(TStream& stream)
{
    const int64_t start = stream.Position();
    const int64_t available = std::max<int64_t>(0, stream.Size() - start);
    // The header, the identification text and the colour map come first; the largest possible is read.
    std::vector<uint8_t> head(size_t(std::min<int64_t>(available, kMaxHeadSize)));
    if (stream.Read(head.data(), int64_t(head.size())) != int64_t(head.size()) || head.size() < kHeaderSize)
        InvalidImage();
    TByteReader<Exception> in(head);

    const TTargaLayout layout = ParseHeader(in);
    if (in.Remaining() < layout.Header.IdLength)
        InvalidImage();
    std::string id(reinterpret_cast<const char*>(in.Bytes(layout.Header.IdLength)), layout.Header.IdLength);
    std::vector<TPaletteEntry> palette = ReadPalette(in, layout);
    const int64_t pixelStart = int64_t(in.Position());
    CheckPixelData(layout, available - pixelStart);

    SetHandle(0);
    SetPixelFormat(layout.Format);
    // Every row is read or unpacked whole, or the file is refused: the bitmap is not cleared first.
    NewImage(layout.Header.Width, layout.Header.Height);
    if (!palette.empty() && layout.Format == pf8bit)
        SetPalette(std::move(palette));

    stream.Seek(start + pixelStart, soBeginning);
    if (layout.Header.Width > 0 && layout.Header.Height > 0)
        ReadPixels(stream, layout, *this);
    FImageID = std::move(id);
    Changed();
}

void TTargaGraphic::SaveToStream(TStream& stream)
{
    SaveTarga(stream, true);
}

void TTargaGraphic::SaveTarga(TStream& stream, bool packed)
{
    if (PixelFormat() == pf1bit || PixelFormat() == pf4bit) {
        if (MessageService().MessageDlg("Targa image: 1 or 4 bit color depth not allowed. Convert to 256 colors?",
                                        mtWarning, mbOK | mbCancel) != mrOk)
            return;
        SetPixelFormat(pf8bit);
    }
    WriteTarga(stream, *this, packed, FImageID);
}

void TTargaGraphic::WriteTarga(TStream& stream, const TBitmap& bitmap, bool packed, const std::string& imageID)
{
    if (bitmap.PixelFormat() == pf1bit || bitmap.PixelFormat() == pf4bit)
        throw EInvalidGraphicOperation("Targa image: 1 or 4 bit color depth not allowed");
    int pixelSize;
    switch (bitmap.PixelFormat()) {
    case pf8bit: pixelSize = 1; break;
    case pf15bit:
    case pf16bit: pixelSize = 2; break;
    case pf24bit: pixelSize = 3; break;
    default: pixelSize = 4; break; // pf32bit, and device bitmaps, which are 32 bits here
    }
    // An empty file would be written over the user's one and reported as saved.
    if (bitmap.Empty())
        throw EInvalidGraphicOperation("Impossible d'enregistrer une image vide au format Targa");

    const int width = bitmap.Width(), height = bitmap.Height();
    std::vector<uint8_t> head;
    head.reserve(kHeaderSize + imageID.size() + 768);
    auto put16 = [&head](unsigned v) {
        head.push_back(uint8_t(v));
        head.push_back(uint8_t(v >> 8));
    };
    head.push_back(uint8_t(imageID.size()));
    head.push_back(pixelSize == 1 ? 1 : 0);
    head.push_back(uint8_t((pixelSize == 1 ? 1 : 2) + (packed ? 8 : 0)));
    put16(0);
    put16(256);
    head.push_back(24);
    put16(0);
    put16(0);
    put16(unsigned(width));
    put16(unsigned(height));
    head.push_back(uint8_t(pixelSize * 8));
    head.push_back(32);
    head.insert(head.end(), imageID.begin(), imageID.end());
    if (pixelSize == 1) {
        const std::vector<TPaletteEntry>& palette = bitmap.PaletteEntries();
        for (size_t i = 0; i < 256; ++i) {
            const TPaletteEntry e = i < palette.size() ? palette[i] : TPaletteEntry{};
            head.push_back(i < palette.size() ? e.peBlue : 0);
            head.push_back(i < palette.size() ? e.peGreen : 0);
            head.push_back(i < palette.size() ? e.peRed : 0);
        }
    }
    WriteAll(stream, head.data(), head.size());

    const size_t rowSize = size_t(width) * size_t(pixelSize);
    // Rows are gathered into a large buffer so that the stream sees few writes.
    const size_t flushAt = size_t(1) << 18;
    std::vector<uint8_t> out;
    out.reserve(flushAt + 2 * rowSize + 2);
    std::vector<uint8_t> converted;
    if (bitmap.PixelFormat() == pf16bit)
        converted.resize(rowSize);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        if (bitmap.PixelFormat() == pf16bit) {
            // Targa's 16-bit pixels are 5-5-5: the green channel of a 5-6-5 bitmap loses its low bit.
            for (int x = 0; x < width; ++x) {
                const unsigned w = LoadU16LE(row + 2 * x);
                StoreU16LE(converted.data() + 2 * x, uint16_t(((w >> 1) & 0x7FE0) | (w & 0x1F)));
            }
            row = converted.data();
        }
        const size_t at = out.size();
        if (packed) {
            out.resize(at + 2 * rowSize + 2);
            out.resize(at + PackTargaRow(row, width, pixelSize, out.data() + at));
        } else {
            out.insert(out.end(), row, row + rowSize);
        }
        if (out.size() >= flushAt) {
            WriteAll(stream, out.data(), out.size());
            out.clear();
        }
    }
    WriteAll(stream, out.data(), out.size());
}
