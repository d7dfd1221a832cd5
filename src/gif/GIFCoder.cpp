/*
 * Decodes GIF image data into pixels and encodes pixels back into it. On the way in, the LZW
 * machine runs until its bytes are used up, then asks for the next sub-block, and the remaining
 * sub-blocks are skipped at the end. On the way out, EncodeFrame sets up the code values, Compress
 * turns rows into codes, and the codes pass as bits through TGIFWriter, which cuts them into
 * sub-blocks. Code widths are not stored in the stream, so both encoders must widen and reset
 * FBitSize at exactly the codes where a decoder's table does.
 */
#include "GIFCoder.h"

#include "formats/GIFInterlace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- TGIFSource

void TGIFSource::Move(int64_t delta)
{
    // The sum is made signed, so a negative delta larger than the position gives a negative
    // target, which the next line turns into 0 instead of a huge unsigned offset.
    const int64_t target = static_cast<int64_t>(Position()) + delta;
    Seek(target < 0 ? 0 : std::min(static_cast<uint64_t>(target), static_cast<uint64_t>(Size())));
}

void TGIFSource::ReadCheck(void* dest, size_t count)
{
    // Checked before anything is read, so a failing call leaves the position where it was.
    if (Remaining() < count)
        throw GIFException("Premature end of data");
    Read(dest, count);
}

// ---- TGIFDecoder

TGIFDecoder::TGIFDecoder(TGIFSource& source, TGIFWarningHandler warn)
    : FSource(source), FWarn(std::move(warn)), FState(std::make_unique<TLZWState>())
{
}

void TGIFDecoder::Warn(const char* message)
{
    if (FWarn)
        FWarn(message);
}

size_t TGIFDecoder::Decode(uint8_t* dest, size_t room)
{
    uint8_t size = 0;
    if (!FSource.ReadByte(size))
        return 0;
    // The first code is one bit wider than this size, so 11 is the last value that still fits
    // 12-bit codes. The sub-blocks are skipped even so, to leave the source at the block that
    // follows.
    if (size < 1 || size > 11) {
        SkipSubBlocks();
        return 0;
    }
    TLZWState& state = *FState;
    // The clear code is 1 << size and the first width size + 1: a size of 8 gives clear code 256
    // and 9-bit codes.
    LZWStart(state, 1 << size, size + 1, dest, room);
    const uint8_t* block = nullptr;
    const uint8_t* blockEnd = nullptr;
    // Both block pointers start as null, so the first pass holds no bytes and the first sub-block
    // is fetched through NextBlock like the later ones.
    for (;;) {
        const TLZWStop stop = LZWDecode<TLZWFlavour::GifDocument>(state, block, blockEnd);
        if (stop == TLZWStop::CircularEntry)
            throw GIFException("Circular decoder table entry");
        if (stop == TLZWStop::Ended || !NextBlock(block, blockEnd))
            break;
    }
    // Whatever ended the codes, the rest of the image data is skipped so that the next block is read
    // from the right place.
    SkipSubBlocks();
    return static_cast<size_t>(state.Output - dest);
}

bool TGIFDecoder::NextBlock(const uint8_t*& block, const uint8_t*& blockEnd)
{
    uint8_t n = 0;
    if (!FSource.ReadByte(n))
        return false;
    // A length of zero is the block terminator. Noting it keeps SkipSubBlocks from reading on into
    // the block after the image.
    if (n == 0) {
        FTerminatorSeen = true;
        // The codes stop at a byte boundary without an end code.
        if (FState->Held == 0)
            Warn("Decoder bit buffer under-run");
        return false;
    }
    size_t count = n;
    if (FSource.Remaining() < count) {
        Warn("Premature end of data");
        // A cut-off last block is still decoded as far as it goes; the next call then finds no
        // length byte and ends the data.
        count = FSource.Remaining();
        if (count == 0)
            return false;
    }
    block = FSource.Bytes(count);
    blockEnd = block + count;
    return true;
}

void TGIFDecoder::SkipSubBlocks()
{
    if (FTerminatorSeen)
        return;
    uint8_t n = 0;
    // Move stops at the end of the data, so a length that points past it makes the next ReadByte
    // fail and ends the loop.
    while (FSource.ReadByte(n) && n != 0)
        FSource.Move(n);
    // The flag is not reset anywhere, so a decoder serves one frame; DecodeImageData makes a new
    // one for each call.
    FTerminatorSeen = true;
}

void DecodeImageData(TGIFSource& source, uint8_t* pixels, int width, int height, bool interlaced, uint8_t fill,
                     const TGIFWarningHandler& warn)
{
    // Widened before multiplying, so large dimensions do not overflow int. With a count of 0 the
    // decoder still runs with no room, which moves the source past the image data.
    const size_t count = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
    TGIFDecoder decoder(source, warn);
    if (!interlaced || count == 0) {
        const size_t produced = decoder.Decode(pixels, count);
        if (produced < count)
            std::memset(pixels + produced, fill, count - produced);
        return;
    }
    // Interlaced rows are decoded in the order of the passes, then put in their places.
    std::vector<uint8_t> rows(count);
    const size_t produced = decoder.Decode(rows.data(), count);
    std::memset(rows.data() + produced, fill, count - produced);
    PlaceInterlacedRows(rows.data(), size_t(width), height,
                        [pixels, width](int y) { return pixels + size_t(y) * size_t(width); });
}

// ---- TGIFStream and TGIFWriter

int64_t TGIFStream::Read(void*, int64_t)
{
    throw Exception("Invalid stream operation");
}

int64_t TGIFStream::Write(const void*, int64_t)
{
    throw Exception("Invalid stream operation");
}

int64_t TGIFStream::Seek(int64_t, TSeekOrigin)
{
    throw Exception("Invalid stream operation");
}

TGIFWriter::~TGIFWriter()
{
    try {
        // FCount includes the reserved length byte, so 1 means empty. This writes out what is
        // pending when the writer is unwound by an exception; an exception leaving the destructor
        // would end the program.
        if (FCount > 1)
            Flush();
    } catch (...) {
        // A failing target has already raised from the last explicit flush.
    }
}

int64_t TGIFWriter::Write(const void* buffer, int64_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0) {
        // FCount is between 1 and 255 here, so each round takes at least one byte. Writing 300
        // bytes to an empty writer takes 255, flushes, then keeps 45.
        const int64_t n = std::min<int64_t>(left, 256 - FCount);
        std::memcpy(FBuffer + FCount, p, size_t(n));
        FCount += static_cast<int>(n);
        p += n;
        left -= n;
        if (FCount > 255)
            Flush();
    }
    return count;
}

void TGIFWriter::Flush()
{
    // An empty block must not be written: its length byte of 0 would read as the terminator.
    if (FCount <= 1)
        return;
    FBuffer[0] = static_cast<uint8_t>(FCount - 1);
    const int n = FCount;
    // Reset before the write, so that if the target raises, the destructor does not send the same
    // block again.
    FCount = 1;
    FTarget.WriteBuffer(FBuffer, n);
}

// ---- THashTable

THashTable::THashTable() : FCodes(kKeys, kFree)
{
    FUsed.reserve(4096);
}

void THashTable::Clear()
{
    // Resets just the noted cells, so a clear costs as much as the codes made since the last one,
    // not a pass over 2^20 cells.
    for (uint32_t key : FUsed)
        FCodes[key] = kFree;
    FUsed.clear();
}

// ---- TGIFEncoder

void TGIFEncoder::EncodeFrame(TStream& stream, int bitsPerPixel, int colorCount, const uint8_t* pixels,
                              bool interlaced, int height, int width)
{
    const TGIFRowSource rows = [pixels, width](int y) { return pixels + size_t(y) * size_t(width); };
    // Null pixels become an empty row source, which yields a frame holding just the end code.
    EncodeFrame(stream, bitsPerPixel, colorCount, pixels != nullptr ? rows : TGIFRowSource(), interlaced, height,
                width);
}

void TGIFEncoder::EncodeFrame(TStream& stream, int bitsPerPixel, int colorCount, const TGIFRowSource& rows,
                              bool interlaced, int height, int width)
{
    // GIF requires a minimum code size of at least 2, even for two-colour images.
    if (bitsPerPixel < 2)
        bitsPerPixel = 2;
    if (bitsPerPixel > 8)
        bitsPerPixel = 8;
    FBitsPerPixel = bitsPerPixel;
    FColourLimit = colorCount;
    FWidth = width;
    FHeight = height;
    FInterlaced = interlaced;
    FRows = &rows;
    const uint8_t codeSize = static_cast<uint8_t>(bitsPerPixel);
    stream.WriteBuffer(&codeSize, 1);

    // With 2 bits per pixel: codes start 3 bits wide, the largest is 7, clear is 4, end is 5 and
    // the first table code is 6.
    FInitialBitSize = bitsPerPixel + 1;
    FBitSize = FInitialBitSize;
    FMaxCode = (1 << FBitSize) - 1;
    FClearCode = 1 << bitsPerPixel;
    FEOFCode = FClearCode + 1;
    FBaseCode = FClearCode + 2;
    FOutputBits = 0;
    FOutputBitsCount = 0;
    FClearFlag = false;

    {
        TGIFWriter writer(stream);
        FWriter = &writer;
        try {
            if (rows && width > 0 && height > 0) {
                FirstRow();
                Compress();
            }
            // Called on the base class so that the end code goes out at the width the last data
            // code left, without the width change an encoder's own Output may make.
            TGIFEncoder::Output(FEOFCode);
            FlushBits();
            writer.Flush();
        } catch (...) {
            // FWriter and FRows point at objects that live no longer than this call, so both are
            // dropped on failure too.
            FWriter = nullptr;
            FRows = nullptr;
            throw;
        }
        FWriter = nullptr;
        FRows = nullptr;
    }
    const uint8_t terminator = 0;
    stream.WriteBuffer(&terminator, 1);
}

void TGIFEncoder::FlushBits()
{
    // PutCode leaves fewer than 8 bits, and the zero bits above them pad the last byte. The count
    // may go negative here, so it is set to 0 afterwards.
    while (FOutputBitsCount > 0) {
        FWriter->WriteByte(static_cast<uint8_t>(FOutputBits & 0xFF));
        FOutputBits >>= 8;
        FOutputBitsCount -= 8;
    }
    FOutputBitsCount = 0;
    FOutputBits = 0;
}

void TGIFEncoder::ColourNotInTable()
{
    throw GIFException("Color not in color table");
}

void TGIFEncoder::FirstRow()
{
    FRow = 0;
    FPass = 0;
    FRemaining = FWidth;
    FPixel = (*FRows)(0);
}

bool TGIFEncoder::NextRow()
{
    static const int starts[4] = {0, 4, 2, 1};
    static const int steps[4] = {8, 8, 4, 2};
    if (!FInterlaced) {
        if (++FRow >= FHeight)
            return false;
    } else {
        FRow += steps[FPass];
        // A loop, because low frames have empty passes. With a height of 3, row 0 is followed by
        // 8, then 4 (both too far), then row 2, then 6, then row 1.
        while (FRow >= FHeight) {
            if (++FPass > 3)
                return false;
            FRow = starts[FPass];
        }
    }
    FRemaining = FWidth;
    FPixel = (*FRows)(FRow);
    return true;
}

// ---- TLZWEncoder

void TLZWEncoder::Output(int code)
{
    // The code goes out first: a width change applies to the code after it, and a clear code still
    // has the old width.
    PutCode(code);
    if (FFreeEntry > FMaxCode || FClearFlag) {
        if (FClearFlag) {
            FBitSize = FInitialBitSize;
            FMaxCode = (1 << FBitSize) - 1;
            FClearFlag = false;
        } else {
            ++FBitSize;
            FMaxCode = FBitSize == 12 ? 4096 : (1 << FBitSize) - 1;
        }
    }
}

void TLZWEncoder::Clear()
{
    FClearFlag = true;
    TLZWEncoder::Output(FClearCode);
    FHashTable.Clear();
    FFreeEntry = FClearCode + 2;
}

namespace {

// Pixels walked before the noted codes are packed: at most two codes a pixel (a code and a clear).
constexpr size_t kWalkPixels = 2048;
// Notes a clear among the codes (no code can be it).
constexpr uint16_t kClearMark = 0xFFFF;

} // namespace

// Follows the longest string already in the table. On a miss it notes that string's code, stores
// the string plus the new pixel under the next free code and starts again from the pixel. The open
// string and the free code are handed back, so strings run on across stretches and rows.
void TLZWEncoder::Walk(const uint8_t* p, const uint8_t* end, uint32_t& prefixRef, uint32_t& freeRef)
{
    uint32_t prefix = prefixRef;
    uint32_t free = freeRef;
    uint16_t* out = FCodes.data() + FCodeCount;
    const uint32_t limit = uint32_t(FColourLimit);
    uint16_t* const cells = FHashTable.Cells();
    for (; p < end; ++p) {
        const uint32_t c = *p;
        if (c >= limit)
            ColourNotInTable();
        const uint32_t index = THashTable::CellIndex(prefix, c);
        const uint16_t code = cells[index];
        if (code != THashTable::kFree) {
            prefix = code;
            continue;
        }
        *out++ = uint16_t(prefix);
        prefix = c;
        // The highest code given out is 4094. The miss that finds 4095 next adds no entry but
        // clears the table, and FBaseCode is the first free code again.
        if (free < 4095) [[likely]] {
            cells[index] = uint16_t(free++);
            FHashTable.Filled(index);
        } else {
            *out++ = kClearMark;
            FHashTable.Clear();
            free = uint32_t(FBaseCode);
        }
    }
    FCodeCount = size_t(out - FCodes.data());
    prefixRef = prefix;
    freeRef = free;
}

// FFreeEntry repeats here the count Walk has already run through, since widths depend on the
// entries present at each code. With 2 bits per pixel it is 6, 7, 8 at the first three codes after
// a clear; 8 exceeds FMaxCode 7, so the fourth code is 4 bits wide.
void TLZWEncoder::Pack()
{
    // Ample room: 4096 codes of 12 bits take 6144 bytes.
    uint8_t bytes[2 * kWalkPixels * 2 + 8];
    uint8_t* b = bytes;
    uint64_t bits = FOutputBits;
    int count = FOutputBitsCount;
    for (size_t i = 0; i < FCodeCount; ++i) {
        const uint32_t noted = FCodes[i];
        const uint32_t code = noted == kClearMark ? uint32_t(FClearCode) : noted;
        // Fewer than 32 bits are held before each code, so adding 12 stays well within 64.
        bits |= uint64_t(code) << count;
        count += FBitSize;
        if (count >= 32) {
            const uint32_t word = uint32_t(bits);
            std::memcpy(b, &word, 4);
            b += 4;
            bits >>= 32;
            count -= 32;
        }
        // The width after the code, as Output sets it.
        if (noted == kClearMark) [[unlikely]] {
            FBitSize = FInitialBitSize;
            FMaxCode = (1 << FBitSize) - 1;
            FFreeEntry = FBaseCode;
            continue;
        }
        if (FFreeEntry > FMaxCode) [[unlikely]] {
            ++FBitSize;
            FMaxCode = FBitSize == 12 ? 4096 : (1 << FBitSize) - 1;
        }
        if (FFreeEntry < 4095)
            ++FFreeEntry;
    }
    // Fewer than 8 bits stay behind, the state PutCode expects when the last string and the end
    // code follow.
    for (; count >= 8; count -= 8, bits >>= 8)
        *b++ = uint8_t(bits);
    FOutputBits = uint32_t(bits);
    FOutputBitsCount = count;
    FCodeCount = 0;
    FWriter->Write(bytes, b - bytes);
}

void TLZWEncoder::Compress()
{
    FCodes.resize(2 * kWalkPixels + 2);
    FCodeCount = 0;
    FFreeEntry = 0;
    // Opens the stream with a clear code and also forgets the entries a previous frame left in the
    // table.
    Clear();
    uint32_t prefix = uint32_t(CurrentPixel());
    uint32_t free = uint32_t(FFreeEntry);
    // Row by row: the pixels of a row are walked here, the rows come from the encoder.
    const uint8_t* p = FPixel + 1;
    const uint8_t* end = FPixel + FRemaining;
    for (;;) {
        while (p < end) {
            const uint8_t* stop = p + std::min<size_t>(size_t(end - p), kWalkPixels);
            Walk(p, stop, prefix, free);
            Pack();
            p = stop;
        }
        if (!NextRow())
            break;
        p = FPixel;
        end = FPixel + FRemaining;
    }
    // The open string has not been noted by Walk yet, so its code is still due.
    TLZWEncoder::Output(int(prefix));
}

// ---- TRLEEncoder

void TRLEEncoder::Output(int code)
{
    TGIFEncoder::Output(code);
}

void TRLEEncoder::Clear()
{
    FBumpThreshold = FBumpInit;
    FClearThreshold = FClearInit;
    FCodesSinceClear = 0;
    FLongestKnownRun = 0;
    FClearFlag = true;
    // Sent before FBitSize is reset, because the clear code itself is still read at the old width.
    Output(FClearCode);
    FBitSize = FInitialBitSize;
}

void TRLEEncoder::PlainOutput(int code)
{
    FClearFlag = false;
    Output(code);
    ++FCodesSinceClear;
    // The decoder's table grows by one per code after the first. With 2 bits per pixel the
    // threshold is 3, then 3 + 8 = 11, the counts at which its next code becomes 8 and 16.
    if (FCodesSinceClear == FBumpThreshold) {
        ++FBitSize;
        FBumpThreshold += 1 << (FBitSize - 1);
    }
    if (FCodesSinceClear == FClearThreshold)
        Clear();
}

// Counts the codes for a run built from an empty table, where successive codes cover 1, 2, 3...
// pixels: k codes reach k (k + 1) / 2. Ten pixels need 4 codes, eleven need 5. Runs too long for
// one table are charged nrepcodes for each full table.
int TRLEEncoder::ComputeTriangleCount(int count, int nrepcodes) const
{
    int cost = 0;
    const int64_t perRep = int64_t(nrepcodes) * (nrepcodes + 1) / 2;
    while (count >= perRep) {
        cost += nrepcodes;
        count -= static_cast<int>(perRep);
    }
    if (count > 0) {
        // The smallest k with k (k + 1) / 2 >= count.
        int k = static_cast<int>((std::sqrt(8.0 * count + 1.0) - 1.0) / 2.0);
        while (int64_t(k) * (k + 1) / 2 < count)
            ++k;
        while (k > 1 && int64_t(k - 1) * k / 2 >= count)
            --k;
        cost += k;
    }
    return cost;
}

// Each code makes the decoder add a run one pixel longer, so FBaseCode + k - 2 stands for k
// pixels. Eleven pixels go out as runs of 1, 2, 3 and 4, then a single pixel.
void TRLEEncoder::FlushFromClear(int count)
{
    // Raised so that the usual early clear does not cut the growing series short.
    FClearThreshold = FRunCodeLimit;
    FTablePixel = FRunPixel;
    int k = 1;
    while (count > 0) {
        if (k == 1) {
            FLongestKnownRun = 1;
            PlainOutput(FRunPixel);
            count -= 1;
        } else if (k <= count) {
            // Set before the output, since a clear inside PlainOutput must leave it at 0.
            FLongestKnownRun = k;
            PlainOutput(FBaseCode + k - 2);
            count -= k;
        } else {
            ++FLongestKnownRun;
            PlainOutput(count == 1 ? FRunPixel : FBaseCode + count - 2);
            break;
        }
        // No codes since a clear means PlainOutput has just emptied the table, so the series
        // begins again at one pixel.
        k = FCodesSinceClear == 0 ? 1 : k + 1;
    }
    FClearThreshold = FClearInit;
    // The count may have passed the lower threshold while the higher one held, and PlainOutput
    // tests for equality, so it would miss it.
    if (FCodesSinceClear >= FClearThreshold)
        Clear();
}

void TRLEEncoder::FlushClearOrRepeat(int count)
{
    // The 1 is the clear code. Four pixels cost 4 either way and are repeated; five cost 3 + 1
    // after a clear, which is cheaper.
    if (CodesNeeded(count) + 1 < count) {
        Clear();
        FlushFromClear(count);
    } else {
        for (int i = 0; i < count; ++i)
            PlainOutput(FRunPixel);
    }
}

// Covers the run with copies of the longest known run and one code for the rest. With a longest
// run of 4, eleven pixels become 4, 4 and 3. FlushRun makes sure the longest run is above 1 and of
// this colour.
void TRLEEncoder::FlushWithTable(int count)
{
    int q = count / FLongestKnownRun;
    int r = count % FLongestKnownRun;
    int e = r > 0 ? 1 : 0;
    // When the table would fill up, only the copies that still fit are used; the rest is costed as
    // a clear plus a new series.
    if (q + FCodesSinceClear + e > FRunCodeLimit) {
        q = FRunCodeLimit - FCodesSinceClear;
        r = count - FLongestKnownRun * q;
        e = CodesNeeded(r) + 1;
    }
    if (CodesNeeded(count) + 1 < q + e) {
        Clear();
        FlushFromClear(count);
        return;
    }
    FClearThreshold = FRunCodeLimit;
    for (int i = 0; i < q; ++i)
        PlainOutput(FBaseCode + FLongestKnownRun - 2);
    if (r > 0) {
        // The last copy may have filled the table and caused a clear, after which the code for r
        // no longer exists.
        if (FClearFlag)
            FlushFromClear(r);
        else
            PlainOutput(r == 1 ? FRunPixel : FBaseCode + r - 2);
    }
    FClearThreshold = FClearInit;
    if (FCodesSinceClear >= FClearThreshold)
        Clear();
}

void TRLEEncoder::FlushRun()
{
    const int n = FRunLength;
    // Zeroed first, so a second call without new pixels emits nothing.
    FRunLength = 0;
    if (n <= 0)
        return;
    if (n == 1)
        PlainOutput(FRunPixel);
    else if (FClearFlag)
        FlushFromClear(n);
    else if (FLongestKnownRun > 1 && FTablePixel == FRunPixel)
        FlushWithTable(n);
    else
        FlushClearOrRepeat(n);
}

void TRLEEncoder::Compress()
{
    // These limits must be set before Clear, which copies the first two into the working
    // thresholds.
    FBumpInit = FClearCode - 1;
    FClearInit = FBitsPerPixel <= 3 ? 9 : FClearCode - 2;
    FRunCodeLimit = 4095 - FBaseCode;
    FRunPixel = -1;
    FRunLength = 0;
    Clear();
    for (;;) {
        const int p = CurrentPixel();
        if (FRunLength > 0 && p != FRunPixel)
            FlushRun();
        if (FRunLength > 0 && p == FRunPixel) {
            ++FRunLength;
        } else {
            FRunPixel = p;
            FRunLength = 1;
        }
        if (!Advance())
            break;
    }
    // The loop flushes a run when the colour changes, so the last one is still pending here.
    FlushRun();
}
