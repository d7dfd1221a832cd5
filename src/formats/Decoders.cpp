#include "Decoders.h"

#include "platform/graphics/Exceptions.h"

#include <algorithm>
#include <cstring>

namespace {

// memcpy and memset may not be given a null pointer even for 0 bytes; an empty room can be null.
inline void CopyBytes(uint8_t* dest, const uint8_t* source, int64_t n)
{
    if (n > 0)
        std::memcpy(dest, source, static_cast<size_t>(n));
}

inline void FillBytes(uint8_t* dest, uint8_t value, int64_t n)
{
    if (n > 0)
        std::memset(dest, value, static_cast<size_t>(n));
}

// The two cursors of one run-length decode, fixed at both ends at the start: every packet is cut at the end
// of the packed data and at the end of the room, whatever its count says.
struct TRunCursor {
    const uint8_t* const Source;
    const uint8_t* Src;
    const uint8_t* const SrcEnd;
    uint8_t* const Dest;
    uint8_t* Out;
    uint8_t* const OutEnd;

    TRunCursor(const uint8_t* source, uint8_t* dest, int packedSize, int unpackedSize)
        : Source(source), Src(source), SrcEnd(source + std::max(packedSize, 0)), Dest(dest), Out(dest),
          OutEnd(dest + std::max(unpackedSize, 0))
    {
    }

    bool HasInput() const { return Src < SrcEnd; }
    bool HasRoom() const { return Out < OutEnd; }

    // count bytes copied as they stand; false when the data ended before them. Bytes past the room are
    // read and dropped.
    bool Literal(int64_t count)
    {
        const int64_t available = std::min<int64_t>(count, SrcEnd - Src);
        const int64_t n = std::min<int64_t>(available, OutEnd - Out);
        CopyBytes(Out, Src, n);
        Out += n;
        Src += available;
        return available == count;
    }

    // count copies of the next byte; false when there is none.
    bool Run(int64_t count)
    {
        if (Src == SrcEnd)
            return false;
        const int64_t n = std::min<int64_t>(count, OutEnd - Out);
        FillBytes(Out, *Src++, n);
        Out += n;
        return true;
    }

    void Finish(int& bytesRead, int& bytesWritten) const
    {
        bytesRead = static_cast<int>(Src - Source);
        bytesWritten = static_cast<int>(Out - Dest);
    }
};

// Every byte value, for the strings of single bytes, with 8 spare bytes so that a string can always be
// read 8 bytes at a time.
const uint8_t* const kSingleBytes = [] {
    static uint8_t bytes[TLZWState::kTableSize + 8];
    for (int i = 0; i < TLZWState::kTableSize + 8; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}();

enum class TWidthRule {
    Tiff, // the width grows one entry early: 10 bits as soon as entry 510 exists
    Gif,  // the width grows when the entry numbered like the mask has been made
};

// The LZW machine: one pass over the codes, each one a transition of the state. While decoding, the
// scalar state lives in locals, since every byte written through the output pointer could otherwise
// alias it and force reloads; it is stored back into the state record at the end.
template <TWidthRule Rule, bool MsbFirst>
void RunLZW(TLZWState& s, int clearCode, int initialCodeSize, const uint8_t* const src, const uint8_t* const srcEnd,
            uint8_t* const dest, int room, const char* invalidMessage, int& bytesRead, int& bytesWritten)
{
    constexpr int kNoCode = TLZWState::kNoCode;
    const uint8_t** const start = s.Start;
    uint16_t* const length = s.Length;
    for (int i = 0; i < clearCode; ++i) {
        start[i] = kSingleBytes + i;
        length[i] = 1;
    }
    const int endCode = clearCode + 1;
    int codeSize = initialCodeSize;
    int codeMask = (1 << codeSize) - 1;
    int freeCode = clearCode + 2;
    int oldCode = kNoCode;
    const uint8_t* oldStart = nullptr;
    int oldLength = 0;
    TLZWPhase phase = TLZWPhase::AfterClear;
    uint8_t* out = dest;
    uint8_t* const outEnd = dest + std::max(room, 0);
    const uint8_t* p = src;
    // A 64-bit accumulator refilled four bytes at a time while four are left, then byte by byte.
    uint64_t bits = 0;
    int held = 0;
    for (;;) {
        if (held < codeSize) {
            if (srcEnd - p >= 4) {
                uint64_t word;
                if constexpr (MsbFirst) {
                    word = uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
                    bits |= word << (32 - held);
                } else {
                    word = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
                    bits |= word << held;
                }
                p += 4;
                held += 32;
            } else {
                while (held < codeSize) {
                    if (p == srcEnd)
                        goto done;
                    if constexpr (MsbFirst)
                        bits |= uint64_t(*p++) << (56 - held);
                    else
                        bits |= uint64_t(*p++) << held;
                    held += 8;
                }
            }
        }
        int code;
        if constexpr (MsbFirst) {
            code = static_cast<int>(bits >> (64 - codeSize));
            bits <<= codeSize;
        } else {
            code = static_cast<int>(bits & uint64_t(codeMask));
            bits >>= codeSize;
        }
        held -= codeSize;

        if (code == endCode || out >= outEnd) {
            phase = TLZWPhase::Ended;
            break;
        }
        if (code == clearCode) {
            codeSize = initialCodeSize;
            codeMask = (1 << codeSize) - 1;
            freeCode = clearCode + 2;
            oldCode = kNoCode;
            phase = TLZWPhase::AfterClear;
            continue;
        }
        if (code > freeCode)
            throw Exception(invalidMessage);
        if (phase == TLZWPhase::AfterClear) {
            // The first string after a clear is a single byte; anything else names an entry that
            // does not exist yet.
            if (code >= clearCode)
                throw Exception(invalidMessage);
            oldStart = out;
            *out++ = static_cast<uint8_t>(code);
            oldCode = code;
            oldLength = 1;
            phase = TLZWPhase::Running;
            continue;
        }
        const int64_t left = outEnd - out;
        int len;
        if (code != freeCode) {
            // A known string; it lies wholly before the output position (or in the byte table), so
            // reading 8 bytes from its start stays inside the room whenever 8 bytes of room are left.
            const uint8_t* from = start[code];
            len = length[code];
            if (len <= 8 && left >= 8) {
                uint64_t chunk;
                std::memcpy(&chunk, from, 8);
                std::memcpy(out, &chunk, 8);
            } else {
                CopyBytes(out, from, std::min<int64_t>(len, left));
            }
        } else {
            // The code being defined right now: the old string followed by its own first byte, a
            // forward copy from the old string's place that reaches the bytes it has just written.
            len = oldLength + 1;
            const int n = static_cast<int>(std::min<int64_t>(len, left));
            const uint8_t* from = oldStart;
            for (int i = 0; i < n; ++i)
                out[i] = from[i];
        }
        // The new entry is the old string and the first byte of this one, which follows it in the output.
        if (freeCode < TLZWState::kTableSize) {
            const int entry = freeCode;
            start[entry] = oldStart;
            length[entry] = static_cast<uint16_t>(oldLength + 1);
            if constexpr (Rule == TWidthRule::Tiff) {
                ++freeCode;
                if (freeCode == codeMask && codeSize < 12) {
                    ++codeSize;
                    codeMask = (1 << codeSize) - 1;
                }
            } else {
                if (entry == codeMask && codeSize < 12) {
                    ++codeSize;
                    codeMask = (1 << codeSize) - 1;
                }
                ++freeCode;
            }
        }
        oldCode = code;
        oldStart = out;
        oldLength = len;
        if (len > left) {
            // Cut at the end of the room.
            out = outEnd;
            phase = TLZWPhase::Ended;
            break;
        }
        out += len;
    }
done:
    s.Phase = phase;
    s.CodeSize = codeSize;
    s.CodeMask = codeMask;
    s.FreeCode = freeCode;
    s.OldCode = oldCode;
    s.OldStart = oldStart;
    s.OldLength = oldLength;
    s.Output = out;
    s.OutputEnd = outEnd;
    s.ClearCode = static_cast<uint16_t>(clearCode);
    s.EndCode = static_cast<uint16_t>(endCode);
    bytesRead = static_cast<int>(p - src);
    bytesWritten = static_cast<int>(out - dest);
}

} // namespace

void TTIFFLZW::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    // Most significant bit first, 9-bit codes to start with.
    RunLZW<TWidthRule::Tiff, true>(FState, 256, 9, source, source + std::max(packedSize, 0), dest, unpackedSize,
                                   "TIF LZW: invalid opcode.", FBytesRead, FBytesWritten);
}

void TGIFLZW::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    FBytesRead = 0;
    FBytesWritten = 0;
    if (InitialCodeSize < 1 || InitialCodeSize > 11)
        throw Exception("GIF LZW: invalid opcode.");
    // Least significant bit first, codes one bit wider than the initial code size.
    RunLZW<TWidthRule::Gif, false>(FState, 1 << InitialCodeSize, InitialCodeSize + 1, source,
                                   source + std::max(packedSize, 0), dest, unpackedSize, "GIF LZW: invalid opcode.",
                                   FBytesRead, FBytesWritten);
}

void TPackbitsRLE::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    TRunCursor c(source, dest, packedSize, unpackedSize);
    while (c.HasInput() && c.HasRoom()) {
        const int n = static_cast<int8_t>(*c.Src++);
        if (n >= 0)
            c.Literal(n + 1);
        else if (n != -128 && !c.Run(1 - n))
            break;
    }
    c.Finish(FBytesRead, FBytesWritten);
}

void TPCXRLE::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    TRunCursor c(source, dest, packedSize, unpackedSize);
    while (c.HasRoom() && c.HasInput()) {
        const uint8_t b = *c.Src++;
        if (b < 192)
            *c.Out++ = b;
        else if (!c.Run(b & 63))
            break;
    }
    c.Finish(FBytesRead, FBytesWritten);
}

void TSGIRLE::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    TRunCursor c(source, dest, packedSize, unpackedSize);
    if (SampleSize == 2) {
        // Big-endian words: the count is in the second byte, a sample keeps its first (high) byte.
        while (c.HasRoom() && c.SrcEnd - c.Src >= 2) {
            const int b = c.Src[1];
            c.Src += 2;
            const int count = b & 127;
            if (count == 0)
                break;
            if (b & 128) {
                const int64_t words = std::min<int64_t>(count, (c.SrcEnd - c.Src) / 2);
                const int64_t n = std::min<int64_t>(words, c.OutEnd - c.Out);
                for (int64_t i = 0; i < n; ++i)
                    c.Out[i] = c.Src[2 * i];
                c.Out += n;
                c.Src += 2 * words;
                if (words < count)
                    break;
            } else {
                if (c.SrcEnd - c.Src < 2)
                    break;
                const int64_t n = std::min<int64_t>(count, c.OutEnd - c.Out);
                FillBytes(c.Out, c.Src[0], n);
                c.Out += n;
                c.Src += 2;
            }
        }
    } else {
        while (c.HasRoom() && c.HasInput()) {
            const int b = *c.Src++;
            const int count = b & 127;
            if (count == 0 || !((b & 128) ? c.Literal(count) : c.Run(count)))
                break;
        }
    }
    c.Finish(FBytesRead, FBytesWritten);
}

void TCUTRLE::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    TRunCursor c(source, dest, packedSize, unpackedSize);
    // The 2-byte length in front of the line.
    c.Src += std::min<int64_t>(2, c.SrcEnd - c.Src);
    // A line longer than the room goes on being parsed without output, so that the source pointer
    // still ends at the start of the next line.
    while (c.HasInput()) {
        const int b = *c.Src++;
        if (b == 0)
            break;
        const int count = b & 127;
        if (b & 128) {
            if (!c.Run(count))
                break;
        } else {
            c.Literal(count);
        }
    }
    c.Finish(FBytesRead, FBytesWritten);
    source = c.Src;
}

void TRLADecoder::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    TRunCursor c(source, dest, packedSize, unpackedSize);
    while (c.HasInput() && c.HasRoom()) {
        const int n = static_cast<int8_t>(*c.Src++);
        if (n < 0)
            c.Literal(-n);
        else if (!c.Run(n + 1))
            break;
    }
    c.Finish(FBytesRead, FBytesWritten);
}
