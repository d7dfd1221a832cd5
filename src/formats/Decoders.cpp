#include "Decoders.h"
#include "LZWDecoder.h"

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

} // namespace

// Most significant bit first, 9-bit codes to start with.
void TTIFFLZW::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    if (!FState)
        FState = std::make_unique<TLZWState>();
    LZWStart(*FState, 256, 9, dest, static_cast<size_t>(std::max(unpackedSize, 0)));
    const uint8_t* p = source;
    LZWDecode<TLZWFlavour::Tiff>(*FState, p, source + std::max(packedSize, 0));
    FBytesRead = static_cast<int>(p - source);
    FBytesWritten = static_cast<int>(FState->Output - dest);
}

// Least significant bit first, codes one bit wider than the initial code size.
void TGIFLZW::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    FBytesRead = 0;
    FBytesWritten = 0;
    if (InitialCodeSize < 1 || InitialCodeSize > 11)
        throw Exception("GIF LZW: invalid opcode.");
    if (!FState)
        FState = std::make_unique<TLZWState>();
    LZWStart(*FState, 1 << InitialCodeSize, InitialCodeSize + 1, dest, static_cast<size_t>(std::max(unpackedSize, 0)));
    const uint8_t* p = source;
    LZWDecode<TLZWFlavour::Gif>(*FState, p, source + std::max(packedSize, 0));
    FBytesRead = static_cast<int>(p - source);
    FBytesWritten = static_cast<int>(FState->Output - dest);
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
