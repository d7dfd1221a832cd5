#include "GIFCoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- TGIFSource

void TGIFSource::Move(int64_t delta)
{
    const int64_t target = static_cast<int64_t>(FPos) + delta;
    if (target < 0)
        FPos = 0;
    else if (static_cast<uint64_t>(target) > FSize)
        FPos = FSize;
    else
        FPos = static_cast<size_t>(target);
}

size_t TGIFSource::Read(void* dest, size_t count)
{
    const size_t n = std::min(count, FSize - FPos);
    if (n > 0)
        std::memcpy(dest, FData + FPos, n);
    FPos += n;
    return n;
}

void TGIFSource::ReadCheck(void* dest, size_t count)
{
    if (Read(dest, count) != count)
        throw GIFException("Premature end of data");
}

// ---- TGIFDecoder

TGIFDecoder::TGIFDecoder(TGIFSource& source, TGIFWarningHandler warn) : FSource(source), FWarn(std::move(warn)) {}

bool TGIFDecoder::Start()
{
    uint8_t size = 0;
    if (!FSource.ReadByte(size)) {
        S.Phase = TGIFDecoderPhase::Ended;
        S.TerminatorSeen = true;
        return false;
    }
    // Codes of more than 12 bits do not fit the 4096-entry tables: such a frame keeps its fill.
    if (size < 1 || size > 11) {
        S.Phase = TGIFDecoderPhase::Ended;
        return false;
    }
    S.MinCodeSize = size;
    S.ClearCode = 1 << size;
    S.EndCode = S.ClearCode + 1;
    S.CodeSize = size + 1;
    S.NextCode = S.ClearCode + 2;
    S.CodeSizeLimit = 2 * S.ClearCode;
    S.PendingClear = true;
    S.Phase = TGIFDecoderPhase::Codes;
    return true;
}

void TGIFDecoder::Warn(const char* message)
{
    if (FWarn)
        FWarn(message);
}

int TGIFDecoder::NextCode()
{
    if (S.PendingClear) {
        S.PendingClear = false;
        return S.ClearCode;
    }
    while (S.BitCount < S.CodeSize) {
        if (S.BlockLeft == 0) {
            if (S.NoMoreData) {
                if (S.BitCount == 0)
                    Warn("Decoder bit buffer under-run");
                return -1;
            }
            if (S.StreamEnded)
                return -1;
            uint8_t n = 0;
            if (!FSource.ReadByte(n)) {
                S.StreamEnded = true;
                return -1;
            }
            if (n == 0) {
                S.NoMoreData = true;
                S.TerminatorSeen = true;
                continue;
            }
            size_t count = n;
            if (FSource.Remaining() < count) {
                Warn("Premature end of data");
                count = FSource.Remaining();
                if (count == 0) {
                    S.StreamEnded = true;
                    return -1;
                }
            }
            S.Block = FSource.Current();
            S.BlockLeft = static_cast<int>(count);
            FSource.Move(static_cast<int64_t>(count));
            continue;
        }
        S.Bits |= uint64_t(*S.Block++) << S.BitCount;
        S.BitCount += 8;
        --S.BlockLeft;
    }
    const int code = static_cast<int>(S.Bits & ((1u << S.CodeSize) - 1));
    S.Bits >>= S.CodeSize;
    S.BitCount -= S.CodeSize;
    return code;
}

void TGIFDecoder::ResetTable()
{
    for (int i = 0; i < S.ClearCode; ++i) {
        S.Prefix[i] = 0;
        S.Suffix[i] = static_cast<uint16_t>(i);
    }
    for (int i = S.ClearCode; i < TGIFDecoderState::kTableSize; ++i) {
        S.Prefix[i] = 0;
        S.Suffix[i] = 0;
    }
    S.CodeSize = S.MinCodeSize + 1;
    S.CodeSizeLimit = 2 * S.ClearCode;
    S.NextCode = S.ClearCode + 2;
    S.StackTop = 0;
}

void TGIFDecoder::SkipSubBlocks()
{
    if (S.TerminatorSeen)
        return;
    for (;;) {
        uint8_t n = 0;
        if (!FSource.ReadByte(n) || n == 0)
            break;
        FSource.Move(n);
    }
    S.TerminatorSeen = true;
    S.NoMoreData = true;
    S.BlockLeft = 0;
}

int TGIFDecoder::Step()
{
    int code = NextCode();
    if (code < 0)
        return code;
    if (code == S.ClearCode) {
        ResetTable();
        do
            code = NextCode();
        while (code == S.ClearCode);
        if (code < 0)
            return code;
        // An end code right after a clear ends the data; it is not a pixel.
        if (code == S.EndCode) {
            SkipSubBlocks();
            return -2;
        }
        S.FirstCode = code;
        S.OldCode = code;
        S.Stack[S.StackTop++] = static_cast<uint8_t>(code);
        return 0;
    }
    if (code == S.EndCode) {
        SkipSubBlocks();
        return -2;
    }
    const int incoming = code;
    if (code >= S.NextCode) {
        S.Stack[S.StackTop++] = static_cast<uint8_t>(S.FirstCode);
        code = S.OldCode;
    }
    while (code >= S.ClearCode) {
        // A corrupt table can chain entries into a loop; the stack bounds the string.
        if (S.StackTop >= TGIFDecoderState::kStackSize - 1)
            return -3;
        S.Stack[S.StackTop++] = static_cast<uint8_t>(S.Suffix[code]);
        if (S.Prefix[code] == code)
            throw GIFException("Circular decoder table entry");
        code = S.Prefix[code];
    }
    S.FirstCode = S.Suffix[code];
    S.Stack[S.StackTop++] = static_cast<uint8_t>(S.FirstCode);
    if (S.NextCode <= 4095) {
        S.Prefix[S.NextCode] = static_cast<uint16_t>(S.OldCode);
        S.Suffix[S.NextCode] = static_cast<uint16_t>(S.FirstCode);
        ++S.NextCode;
        if (S.NextCode >= S.CodeSizeLimit && S.CodeSizeLimit <= 4095) {
            S.CodeSizeLimit *= 2;
            ++S.CodeSize;
        }
    }
    S.OldCode = incoming;
    return 0;
}

int TGIFDecoder::ReadPixels(uint8_t* dest, int count)
{
    int produced = 0;
    while (produced < count) {
        if (S.StackTop == 0) {
            if (S.Phase == TGIFDecoderPhase::Ended)
                break;
            if (Step() < 0) {
                S.Phase = TGIFDecoderPhase::Ended;
                break;
            }
        }
        // The stack holds the string last character first.
        int n = std::min(S.StackTop, count - produced);
        const uint8_t* top = S.Stack + S.StackTop;
        S.StackTop -= n;
        uint8_t* out = dest + produced;
        produced += n;
        while (n-- > 0)
            *out++ = *--top;
    }
    return produced;
}

void TGIFDecoder::Finish()
{
    // The request after the last pixel normally meets the end code. Whatever it meets, the rest of the
    // image data is skipped so that the next block is read from the right place.
    if (S.Phase == TGIFDecoderPhase::Codes && S.StackTop == 0 && Step() < 0)
        S.Phase = TGIFDecoderPhase::Ended;
    SkipSubBlocks();
}

void DecodeImageData(TGIFSource& source, uint8_t* pixels, int width, int height, bool interlaced,
                     const TGIFWarningHandler& warn)
{
    TGIFDecoder decoder(source, warn);
    if (!decoder.Start()) {
        decoder.Finish();
        return;
    }
    if (width > 0 && height > 0) {
        if (!interlaced) {
            for (int y = 0; y < height; ++y)
                if (decoder.ReadPixels(pixels + size_t(y) * size_t(width), width) < width)
                    break;
        } else {
            static const int starts[4] = {0, 4, 2, 1};
            static const int steps[4] = {8, 8, 4, 2};
            bool ended = false;
            for (int pass = 0; pass < 4 && !ended; ++pass)
                for (int y = starts[pass]; y < height; y += steps[pass])
                    if (decoder.ReadPixels(pixels + size_t(y) * size_t(width), width) < width) {
                        ended = true;
                        break;
                    }
        }
    }
    decoder.Finish();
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
    if (FCount <= 1)
        return;
    FBuffer[0] = static_cast<uint8_t>(FCount - 1);
    const int n = FCount;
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
    for (uint32_t key : FUsed)
        FCodes[key] = kFree;
    FUsed.clear();
}

// ---- TGIFEncoder

void TGIFEncoder::EncodeFrame(TStream& stream, int bitsPerPixel, int colorCount, const uint8_t* pixels,
                              bool interlaced, int height, int width)
{
    const TGIFRowSource rows = [pixels, width](int y) { return pixels + size_t(y) * size_t(width); };
    EncodeFrame(stream, bitsPerPixel, colorCount, pixels != nullptr ? rows : TGIFRowSource(), interlaced, height,
                width);
}

void TGIFEncoder::EncodeFrame(TStream& stream, int bitsPerPixel, int colorCount, const TGIFRowSource& rows,
                              bool interlaced, int height, int width)
{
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
            TGIFEncoder::Output(FEOFCode);
            FlushBits();
            writer.Flush();
        } catch (...) {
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

void TGIFEncoder::Output(int code)
{
    if (FOutputBitsCount > 0)
        FOutputBits = (uint32_t(code) << FOutputBitsCount) | (FOutputBits & ((1u << FOutputBitsCount) - 1));
    else
        FOutputBits = uint32_t(code);
    FOutputBitsCount += FBitSize;
    while (FOutputBitsCount >= 8) {
        FWriter->WriteByte(static_cast<uint8_t>(FOutputBits & 0xFF));
        FOutputBits >>= 8;
        FOutputBitsCount -= 8;
    }
}

void TGIFEncoder::FlushBits()
{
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
    TGIFEncoder::Output(code);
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

void TLZWEncoder::Compress()
{
    FFreeEntry = 0;
    Clear();
    int prefix = CurrentPixel();
    // Row by row: the pixels of a row are walked here, the rows come from the encoder.
    const uint8_t* p = FPixel + 1;
    const uint8_t* end = FPixel + FRemaining;
    const int limit = FColourLimit;
    for (;;) {
        for (; p < end; ++p) {
            const int c = *p;
            if (c >= limit)
                ColourNotInTable();
            const uint32_t key = (uint32_t(prefix) << 8) | uint32_t(c);
            const int code = FHashTable.Lookup(key);
            if (code >= 0) {
                prefix = code;
                continue;
            }
            TLZWEncoder::Output(prefix);
            prefix = c;
            if (FFreeEntry < 4095) {
                FHashTable.Insert(key, FFreeEntry);
                ++FFreeEntry;
            } else {
                Clear();
            }
        }
        if (!NextRow())
            break;
        p = FPixel;
        end = FPixel + FRemaining;
    }
    TLZWEncoder::Output(prefix);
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
    Output(FClearCode);
    FBitSize = FInitialBitSize;
}

void TRLEEncoder::PlainOutput(int code)
{
    FClearFlag = false;
    Output(code);
    ++FCodesSinceClear;
    if (FCodesSinceClear == FBumpThreshold) {
        ++FBitSize;
        FBumpThreshold += 1 << (FBitSize - 1);
    }
    if (FCodesSinceClear == FClearThreshold)
        Clear();
}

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

void TRLEEncoder::FlushFromClear(int count)
{
    FClearThreshold = FRunCodeLimit;
    FTablePixel = FRunPixel;
    int k = 1;
    while (count > 0) {
        if (k == 1) {
            FLongestKnownRun = 1;
            PlainOutput(FRunPixel);
            count -= 1;
        } else if (k <= count) {
            FLongestKnownRun = k;
            PlainOutput(FBaseCode + k - 2);
            count -= k;
        } else {
            ++FLongestKnownRun;
            PlainOutput(count == 1 ? FRunPixel : FBaseCode + count - 2);
            break;
        }
        k = FCodesSinceClear == 0 ? 1 : k + 1;
    }
    FClearThreshold = FClearInit;
    if (FCodesSinceClear >= FClearThreshold)
        Clear();
}

void TRLEEncoder::FlushClearOrRepeat(int count)
{
    if (CodesNeeded(count) + 1 < count) {
        Clear();
        FlushFromClear(count);
    } else {
        for (int i = 0; i < count; ++i)
            PlainOutput(FRunPixel);
    }
}

void TRLEEncoder::FlushWithTable(int count)
{
    int q = count / FLongestKnownRun;
    int r = count % FLongestKnownRun;
    int e = r > 0 ? 1 : 0;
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
    FlushRun();
}
