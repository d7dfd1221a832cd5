// Image data of PNG pictures: inflating the IDAT stream, unfiltering, Adam7, the conversion of rows into
// the image storage, and the reverse path for writing.
#include "PngChunks.h"

#include "platform/graphics/Streams.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

struct TPass {
    int RowStart, ColStart, RowStep, ColStep;
};
constexpr TPass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                             {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
constexpr TPass kSinglePass = {0, 0, 1, 1};

uint32_t PassSize(uint32_t size, int start, int step)
{
    return size > uint32_t(start) ? (size - uint32_t(start) + uint32_t(step) - 1) / uint32_t(step) : 0;
}

// Bit depth as written: two-bit images are kept, and written, with four bits.
int StoredDepth(const TChunkIHDR& header)
{
    return header.BitDepth == 2 ? 4 : header.BitDepth;
}

size_t RowBytesFor(int colorType, int depth, uint32_t width)
{
    const uint64_t w = width;
    switch (colorType) {
    case 2: return size_t(w * depth * 3 / 8);
    case 4: return size_t(w * depth * 2 / 8);
    case 6: return size_t(w * depth * 4 / 8);
    default: return size_t((w * depth + 7) / 8);
    }
}

int FilterOffsetFor(int colorType, int depth)
{
    int offset = 1;
    switch (colorType) {
    case 0: offset = depth == 16 ? 2 : 1; break;
    case 2: offset = depth * 3 / 8; break;
    case 4: offset = depth / 4; break;
    case 6: offset = depth / 2; break;
    default: offset = 1; break;
    }
    return std::max(offset, 1);
}

inline uint8_t Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// ---- reading the stream

// Where the inflater takes its input from: the IDAT chunk being read, then the ones that follow it.
enum class TInputState { ChunkData, ChunkTruncated, Exhausted };

struct TIdatInput {
    TPNGReader& Reader;
    TInputState State = TInputState::ChunkData;

    // Hands the data of an IDAT chunk of `size` bytes (at the reader) to zlib, after checking its CRC.
    // A chunk cut short by the end of the file gives what it has, unchecked, and is the last.
    void StartChunk(z_stream& z, uint32_t size)
    {
        const uint8_t* data = Reader.Current();
        if (uint64_t(size) + 4 <= Reader.Remaining()) {
            const uint8_t* crc = data + size;
            const uint32_t stored =
                (uint32_t(crc[0]) << 24) | (uint32_t(crc[1]) << 16) | (uint32_t(crc[2]) << 8) | uint32_t(crc[3]);
            if (PngChunkCrc("IDAT", data, size) != stored)
                throw EPngInvalidCRC();
            Reader.Skip(size_t(size) + 4);
            State = TInputState::ChunkData;
        } else {
            size = uint32_t(std::min<size_t>(size, Reader.Remaining()));
            Reader.Skip(size);
            State = TInputState::ChunkTruncated;
        }
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = size;
    }

    // Moves on to the next chunk, which must be an IDAT; false when the file has nothing more.
    bool Refill(z_stream& z)
    {
        if (State != TInputState::ChunkData)
            return false;
        if (Reader.Remaining() < 8) {
            State = TInputState::Exhausted;
            return false;
        }
        const uint32_t length = Reader.U32BE();
        const uint8_t* name = Reader.Bytes(4);
        if (std::memcmp(name, "IDAT", 4) != 0)
            throw EPNGMissingMultipleIDAT();
        StartChunk(z, length);
        return true;
    }
};

// Inflates exactly what the rows ask for, never more, so that the chunks after the image data are only
// reached when the stream really continues into them. Large requests go straight into the caller's
// buffer; small ones are served from a block inflated ahead (bounded by what the image still needs).
class TRowInflater {
public:
    TRowInflater(TIdatInput& input, int64_t totalBytes) : FInput(input), FLeft(totalBytes)
    {
        const int ret = inflateInit(&FZ);
        if (ret != Z_OK)
            throw EPNGZLIBError(ret);
    }
    ~TRowInflater() { inflateEnd(&FZ); }
    TRowInflater(const TRowInflater&) = delete;
    TRowInflater& operator=(const TRowInflater&) = delete;

    z_stream& Stream() { return FZ; }

    // Fills dest with n bytes; false when the data ends first.
    bool Read(uint8_t* dest, size_t n)
    {
        while (n > 0) {
            if (FBufPos < FBufLen) {
                const size_t take = std::min(n, FBufLen - FBufPos);
                std::memcpy(dest, FBuffer.data() + FBufPos, take);
                FBufPos += take;
                dest += take;
                n -= take;
                continue;
            }
            if (n >= kDirect) {
                const size_t got = Inflate(dest, n);
                if (got == 0)
                    return false;
                dest += got;
                n -= got;
                continue;
            }
            if (FBuffer.empty())
                FBuffer.resize(kBlock);
            const size_t want = size_t(std::min<int64_t>(int64_t(kBlock), FLeft));
            FBufPos = 0;
            FBufLen = Inflate(FBuffer.data(), std::max(want, n));
            if (FBufLen == 0)
                return false;
        }
        return true;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    static constexpr size_t kDirect = 4096;

    size_t Inflate(uint8_t* out, size_t n)
    {
        FZ.next_out = out;
        FZ.avail_out = uInt(n);
        while (FZ.avail_out > 0 && !FEnded) {
            if (FZ.avail_in == 0 && !FInput.Refill(FZ))
                break;
            const int ret = inflate(&FZ, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                FEnded = true;
            } else if (ret == Z_BUF_ERROR) {
                if (FZ.avail_in != 0)
                    throw EPNGZLIBError(ret);
            } else if (ret != Z_OK) {
                throw EPNGZLIBError(ret);
            }
        }
        const size_t produced = n - FZ.avail_out;
        FLeft -= int64_t(produced);
        return produced;
    }

    TIdatInput& FInput;
    z_stream FZ{};
    bool FEnded = false;
    int64_t FLeft;
    std::vector<uint8_t> FBuffer;
    size_t FBufPos = 0;
    size_t FBufLen = 0;
};

// ---- rows into the storage

inline unsigned SampleAt(const uint8_t* row, uint32_t i, int depth)
{
    switch (depth) {
    case 1: return (row[i >> 3] >> (7 - (i & 7))) & 1;
    case 2: return (row[i >> 2] >> (6 - 2 * (i & 3))) & 3;
    case 4: return (row[i >> 1] >> (4 - 4 * (i & 1))) & 15;
    default: return row[i];
    }
}

inline void PutIndex(uint8_t* row, uint32_t x, int bits, unsigned v)
{
    switch (bits) {
    case 1: {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = uint8_t((v & 1) ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
        break;
    }
    case 4:
        if (x & 1)
            row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 15));
        else
            row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | ((v & 15) << 4));
        break;
    default: row[x] = uint8_t(v); break;
    }
}

// Converts one unfiltered row of n pixels into storage row y, pixel i going to column x0 + i * dx.
void StoreRow(TChunkIHDR& header, const std::array<uint8_t, 256>& g, bool identity, const uint8_t* src, uint32_t n,
              int y, uint32_t x0, uint32_t dx)
{
    uint8_t* img = header.ImageRow(y);
    const int depth = header.BitDepth;
    switch (header.ColorType) {
    case 0:
    case 3:
        if (depth == 16) { // grey only
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                img[x] = src[2 * i];
                extra[x] = src[2 * i + 1];
            }
        } else if (depth == 2) {
            // Two-bit samples are kept with four bits: indexes unchanged, grey levels spread over the
            // 16-entry ramp (0, 5, 10, 15) so that they keep their brightness.
            const unsigned scale = header.ColorType == 0 ? 5 : 1;
            for (uint32_t i = 0; i < n; ++i)
                PutIndex(img, x0 + i * dx, 4, SampleAt(src, i, 2) * scale);
        } else if (dx == 1 && x0 == 0) {
            std::memcpy(img, src, size_t((uint64_t(n) * depth + 7) / 8));
        } else {
            for (uint32_t i = 0; i < n; ++i)
                PutIndex(img, x0 + i * dx, depth, SampleAt(src, i, depth));
        }
        break;
    case 2:
        if (depth == 8) {
            if (identity) {
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t* o = img + size_t(x0 + i * dx) * 3;
                    const uint8_t* s = src + size_t(i) * 3;
                    o[0] = s[2];
                    o[1] = s[1];
                    o[2] = s[0];
                }
            } else {
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t* o = img + size_t(x0 + i * dx) * 3;
                    const uint8_t* s = src + size_t(i) * 3;
                    o[0] = g[s[2]];
                    o[1] = g[s[1]];
                    o[2] = g[s[0]];
                }
            }
        } else {
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const size_t x = size_t(x0 + i * dx) * 3;
                const uint8_t* s = src + size_t(i) * 6;
                img[x] = g[s[4]];
                img[x + 1] = g[s[2]];
                img[x + 2] = g[s[0]];
                extra[x] = g[s[5]];
                extra[x + 1] = g[s[3]];
                extra[x + 2] = g[s[1]];
            }
        }
        break;
    case 4: {
        uint8_t* alpha = header.AlphaRow(y);
        if (depth == 8) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                img[x] = src[2 * i];
                alpha[x] = src[2 * i + 1];
            }
        } else {
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                img[x] = src[4 * i];
                extra[x] = src[4 * i + 1];
                alpha[x] = src[4 * i + 2];
            }
        }
        break;
    }
    case 6: {
        uint8_t* alpha = header.AlphaRow(y);
        if (depth == 8) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                uint8_t* o = img + size_t(x) * 3;
                const uint8_t* s = src + size_t(i) * 4;
                o[0] = g[s[2]];
                o[1] = g[s[1]];
                o[2] = g[s[0]];
                alpha[x] = s[3];
            }
        } else {
            uint8_t* extra = header.ExtraRow(y);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                const uint8_t* s = src + size_t(i) * 8;
                img[3 * size_t(x)] = g[s[4]];
                img[3 * size_t(x) + 1] = g[s[2]];
                img[3 * size_t(x) + 2] = g[s[0]];
                extra[3 * size_t(x)] = g[s[5]];
                extra[3 * size_t(x) + 1] = g[s[3]];
                extra[3 * size_t(x) + 2] = g[s[1]];
                alpha[x] = s[6];
            }
        }
        break;
    }
    default: break;
    }
}

// ---- storage into rows, for writing

// Builds one PNG row (PNG sample order, stored depth) of n pixels from storage row y, columns x0 + i * dx.
void LoadRow(const TChunkIHDR& header, const std::array<uint8_t, 256>& inv, uint8_t* dst, size_t rowBytes,
             uint32_t n, int y, uint32_t x0, uint32_t dx)
{
    const uint8_t* img = header.ImageRow(y);
    const int depth = StoredDepth(header);
    std::memset(dst, 0, rowBytes);
    switch (header.ColorType) {
    case 0:
    case 3:
        if (depth == 16) {
            for (uint32_t i = 0; i < n; ++i)
                dst[2 * i] = img[x0 + i * dx];
        } else if (dx == 1 && x0 == 0) {
            std::memcpy(dst, img, rowBytes);
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = x0 + i * dx;
                unsigned v;
                if (depth == 1)
                    v = (img[x >> 3] >> (7 - (x & 7))) & 1;
                else if (depth == 4)
                    v = (x & 1) ? (img[x >> 1] & 15) : (img[x >> 1] >> 4);
                else
                    v = img[x];
                if (depth == 1)
                    dst[i >> 3] |= uint8_t(v << (7 - (i & 7)));
                else if (depth == 4)
                    dst[i >> 1] |= uint8_t((i & 1) ? v : v << 4);
                else
                    dst[i] = uint8_t(v);
            }
        }
        break;
    case 2: {
        const int step = depth == 16 ? 2 : 1;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* s = img + size_t(x0 + i * dx) * 3;
            uint8_t* o = dst + size_t(i) * 3 * step;
            o[0] = inv[s[2]];
            o[step] = inv[s[1]];
            o[2 * step] = inv[s[0]];
        }
        break;
    }
    case 4: {
        const uint8_t* alpha = header.AlphaRow(y);
        const int step = depth == 16 ? 2 : 1;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t x = x0 + i * dx;
            dst[size_t(i) * 2 * step] = img[x];
            dst[size_t(i) * 2 * step + step] = alpha[x];
        }
        break;
    }
    case 6: {
        const uint8_t* alpha = header.AlphaRow(y);
        const int step = depth == 16 ? 2 : 1;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t x = x0 + i * dx;
            const uint8_t* s = img + size_t(x) * 3;
            uint8_t* o = dst + size_t(i) * 4 * step;
            o[0] = inv[s[2]];
            o[step] = inv[s[1]];
            o[2 * step] = inv[s[0]];
            o[3 * step] = alpha[x];
        }
        break;
    }
    default: break;
    }
}

// Filters one raw row into out (filter byte first) with the type chosen from the filter set.
void FilterRow(uint8_t filters, const uint8_t* raw, const uint8_t* previous, size_t n, int offset, uint8_t* out)
{
    uint8_t type = 0;
    if (filters & pngfSub)
        type = 1;
    else if (filters & pngfUp)
        type = 2;
    else if (filters & pngfAverage)
        type = 3;
    else if (filters & pngfPaeth)
        type = 4;
    out[0] = type;
    uint8_t* o = out + 1;
    const size_t off = size_t(offset);
    switch (type) {
    case 1:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - (i >= off ? raw[i - off] : 0));
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - previous[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - (((i >= off ? raw[i - off] : 0) + previous[i]) >> 1));
        break;
    case 4:
        for (size_t i = 0; i < n; ++i)
            o[i] = uint8_t(raw[i] - Paeth(i >= off ? raw[i - off] : 0, previous[i], i >= off ? previous[i - off] : 0));
        break;
    default: std::memcpy(o, raw, n); break;
    }
}

// Collects deflate output and writes it as IDAT chunks of the buffer's size.
struct TIdatWriter {
    TStream& Stream;
    z_stream Z{};
    std::vector<uint8_t> Out;
    bool Ok = false;

    TIdatWriter(TStream& stream, int level, size_t chunkSize) : Stream(stream), Out(chunkSize)
    {
        Ok = deflateInit(&Z, level) == Z_OK;
        Z.next_out = Out.data();
        Z.avail_out = uInt(Out.size());
    }
    ~TIdatWriter()
    {
        if (Ok)
            deflateEnd(&Z);
    }

    void FlushFull()
    {
        PngWriteChunk(Stream, "IDAT", Out.data(), Out.size());
        Z.next_out = Out.data();
        Z.avail_out = uInt(Out.size());
    }

    void Feed(const uint8_t* data, size_t size)
    {
        if (!Ok)
            return;
        Z.next_in = const_cast<Bytef*>(data);
        Z.avail_in = uInt(size);
        while (Z.avail_in > 0) {
            if (deflate(&Z, Z_NO_FLUSH) == Z_STREAM_ERROR)
                return;
            if (Z.avail_out == 0)
                FlushFull();
        }
    }

    void Finish()
    {
        if (!Ok)
            return;
        Z.next_in = nullptr;
        Z.avail_in = 0;
        for (;;) {
            const int ret = deflate(&Z, Z_FINISH);
            if (Z.avail_out == 0)
                FlushFull();
            if (ret == Z_STREAM_END || ret == Z_STREAM_ERROR)
                break;
        }
        const size_t left = Out.size() - Z.avail_out;
        if (left > 0)
            PngWriteChunk(Stream, "IDAT", Out.data(), left);
    }
};

} // namespace

size_t PngRowBytes(const TChunkIHDR& header, uint32_t width)
{
    return RowBytesFor(header.ColorType, header.BitDepth, width);
}

int PngFilterOffset(const TChunkIHDR& header)
{
    return FilterOffsetFor(header.ColorType, header.BitDepth);
}

void PngUnfilterRow(uint8_t filterType, uint8_t* row, const uint8_t* previous, size_t rowBytes, int offset)
{
    const size_t off = std::min(size_t(offset), rowBytes);
    switch (filterType) {
    case 1:
        for (size_t i = off; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + row[i - off]);
        break;
    case 2:
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + previous[i]);
        break;
    case 3:
        for (size_t i = 0; i < off; ++i)
            row[i] = uint8_t(row[i] + (previous[i] >> 1));
        for (size_t i = off; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + ((row[i - off] + previous[i]) >> 1));
        break;
    case 4:
        for (size_t i = 0; i < off; ++i)
            row[i] = uint8_t(row[i] + previous[i]);
        for (size_t i = off; i < rowBytes; ++i)
            row[i] = uint8_t(row[i] + Paeth(row[i - off], previous[i], previous[i - off]));
        break;
    default: break;
    }
}

void PngDecodeImageData(TPNGObject& owner, TChunkIHDR& header, TPNGReader& reader, uint32_t size)
{
    // Grey images take their ramp through the gamma known now.
    if (header.IsGrey())
        header.SetImagePalette(header.GreyRamp(1 << header.BitCount()));

    const bool interlaced = header.InterlaceMethod == 1;
    const TPass* passes = interlaced ? kAdam7 : &kSinglePass;
    const int passCount = interlaced ? 7 : 1;
    int64_t total = 0;
    for (int p = 0; p < passCount; ++p) {
        const uint32_t pw = PassSize(header.Width, passes[p].ColStart, passes[p].ColStep);
        const uint32_t ph = PassSize(header.Height, passes[p].RowStart, passes[p].RowStep);
        if (pw > 0 && ph > 0)
            total += int64_t(ph) * int64_t(PngRowBytes(header, pw) + 1);
    }

    TIdatInput input{reader};
    TRowInflater inflater(input, total);
    input.StartChunk(inflater.Stream(), size);

    const int offset = PngFilterOffset(header);
    const size_t maxRow = PngRowBytes(header, header.Width) + 1;
    std::vector<uint8_t> current(maxRow), previous(maxRow);
    const auto& gamma = owner.GammaTable();
    const bool identity = owner.GammaIsIdentity();

    for (int p = 0; p < passCount; ++p) {
        const TPass& pass = passes[p];
        const uint32_t pw = PassSize(header.Width, pass.ColStart, pass.ColStep);
        const uint32_t ph = PassSize(header.Height, pass.RowStart, pass.RowStep);
        if (pw == 0 || ph == 0)
            continue;
        const size_t rowBytes = PngRowBytes(header, pw);
        std::fill(previous.begin(), previous.end(), 0);
        for (uint32_t r = 0; r < ph; ++r) {
            // Data that ends early leaves the rest of the image as it was.
            if (!inflater.Read(current.data(), rowBytes + 1))
                return;
            PngUnfilterRow(current[0], current.data() + 1, previous.data() + 1, rowBytes, offset);
            StoreRow(header, gamma, identity, current.data() + 1, pw, int(pass.RowStart + r * pass.RowStep),
                     uint32_t(pass.ColStart), uint32_t(pass.ColStep));
            current.swap(previous);
        }
    }
}

void PngEncodeImageData(const TPNGObject& owner, const TChunkIHDR& header, TStream& stream)
{
    const bool interlaced = owner.InterlaceMethod() == 1;
    const TPass* passes = interlaced ? kAdam7 : &kSinglePass;
    const int passCount = interlaced ? 7 : 1;
    const int depth = StoredDepth(header);
    const int offset = FilterOffsetFor(header.ColorType, depth);
    const size_t maxRow = RowBytesFor(header.ColorType, depth, header.Width);
    std::vector<uint8_t> raw(maxRow), previous(maxRow);
    // Rows are filtered into a batch that deflate takes in one call.
    std::vector<uint8_t> batch;
    batch.reserve(std::max<size_t>(maxRow + 1, 256 * 1024));
    const auto& inverse = owner.InverseGamma();

    TIdatWriter writer(stream, owner.CompressionLevel(), size_t(owner.MaxIdatSize()));
    for (int p = 0; p < passCount; ++p) {
        const TPass& pass = passes[p];
        const uint32_t pw = PassSize(header.Width, pass.ColStart, pass.ColStep);
        const uint32_t ph = PassSize(header.Height, pass.RowStart, pass.RowStep);
        if (pw == 0 || ph == 0)
            continue;
        const size_t rowBytes = RowBytesFor(header.ColorType, depth, pw);
        std::fill(previous.begin(), previous.end(), 0);
        for (uint32_t r = 0; r < ph; ++r) {
            LoadRow(header, inverse, raw.data(), rowBytes, pw, int(pass.RowStart + r * pass.RowStep),
                    uint32_t(pass.ColStart), uint32_t(pass.ColStep));
            if (batch.size() + rowBytes + 1 > batch.capacity()) {
                writer.Feed(batch.data(), batch.size());
                batch.clear();
            }
            const size_t at = batch.size();
            batch.resize(at + rowBytes + 1);
            FilterRow(owner.Filters(), raw.data(), previous.data(), rowBytes, offset, batch.data() + at);
            raw.swap(previous);
        }
    }
    writer.Feed(batch.data(), batch.size());
    writer.Finish();
}
