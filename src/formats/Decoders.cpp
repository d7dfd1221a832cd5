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

enum class TWidthRule {
    Tiff, // the width grows one entry early: 10 bits as soon as entry 510 exists
    Gif,  // the width grows when the entry numbered like the mask has been made
};

void ClearTable(TLZWState& s, int codeSize)
{
    s.CodeSize = codeSize;
    s.CodeMask = (1 << codeSize) - 1;
    s.FreeCode = s.ClearCode + 2;
    s.OldCode = TLZWState::kNoCode;
    s.Phase = TLZWPhase::AfterClear;
}

void StartTable(TLZWState& s, int clearCode, int codeSize, uint8_t* dest, int room)
{
    s.ClearCode = static_cast<uint16_t>(clearCode);
    s.EndCode = static_cast<uint16_t>(clearCode + 1);
    for (int i = 0; i < clearCode; ++i) {
        s.Prefix[i] = TLZWState::kNoCode;
        s.Suffix[i] = static_cast<uint8_t>(i);
        s.Length[i] = 1;
    }
    ClearTable(s, codeSize);
    s.Output = dest;
    s.OutputEnd = dest + std::max(room, 0);
    s.FirstByte = 0;
}

// Writes the string of `code`, followed by `FirstByte` when `repeatFirst` (the code that is being
// defined by this very string), and returns the string's first byte. A string longer than the room
// left is cut at the end of the output. Strings are walked from their last byte back to the first,
// so each byte is written once, in place.
inline uint8_t WriteString(TLZWState& s, int code, bool repeatFirst, bool& cut)
{
    const int length = s.Length[code] + (repeatFirst ? 1 : 0);
    const int64_t room = s.OutputEnd - s.Output;
    int index = length - 1;
    if (repeatFirst) {
        if (index < room)
            s.Output[index] = s.FirstByte;
        --index;
    }
    int c = code;
    if (length <= room) {
        for (; index > 0; --index) {
            s.Output[index] = s.Suffix[c];
            c = static_cast<int>(s.Prefix[c]);
        }
        s.Output[0] = s.Suffix[c];
        s.Output += length;
        cut = false;
    } else {
        for (; index > 0; --index) {
            if (index < room)
                s.Output[index] = s.Suffix[c];
            c = static_cast<int>(s.Prefix[c]);
        }
        if (room > 0)
            s.Output[0] = s.Suffix[c];
        s.Output = s.OutputEnd;
        cut = true;
    }
    return s.Suffix[c];
}

// One code received: the whole transition of the LZW machine. Returns false when decoding stops.
template <TWidthRule Rule>
inline bool TakeCode(TLZWState& s, int code, int initialCodeSize, const char* invalidMessage)
{
    if (code == s.EndCode || s.Output >= s.OutputEnd) {
        s.Phase = TLZWPhase::Ended;
        return false;
    }
    if (code == s.ClearCode) {
        ClearTable(s, initialCodeSize);
        return true;
    }
    if (code > s.FreeCode)
        throw Exception(invalidMessage);
    if (s.Phase == TLZWPhase::AfterClear) {
        // The first string after a clear is a single byte; anything else refers to an entry that
        // does not exist yet.
        if (code >= s.ClearCode)
            throw Exception(invalidMessage);
        *s.Output++ = static_cast<uint8_t>(code);
        s.FirstByte = static_cast<uint8_t>(code);
        s.OldCode = code;
        s.Phase = TLZWPhase::Running;
        return true;
    }
    bool cut = false;
    const bool defining = code == s.FreeCode;
    const uint8_t first = WriteString(s, defining ? s.OldCode : code, defining, cut);
    if (!defining)
        s.FirstByte = first;
    // A full table stays as it is until the next clear code.
    if (s.FreeCode < TLZWState::kTableSize) {
        const int entry = s.FreeCode;
        s.Prefix[entry] = static_cast<uint32_t>(s.OldCode);
        s.Suffix[entry] = s.FirstByte;
        s.Length[entry] = static_cast<uint16_t>(s.Length[s.OldCode] + 1);
        if constexpr (Rule == TWidthRule::Tiff) {
            ++s.FreeCode;
            if (s.FreeCode == s.CodeMask && s.CodeSize < 12) {
                ++s.CodeSize;
                s.CodeMask = (1 << s.CodeSize) - 1;
            }
        } else {
            if (entry == s.CodeMask && s.CodeSize < 12) {
                ++s.CodeSize;
                s.CodeMask = (1 << s.CodeSize) - 1;
            }
            ++s.FreeCode;
        }
    }
    s.OldCode = code;
    if (cut) {
        s.Phase = TLZWPhase::Ended;
        return false;
    }
    return true;
}

} // namespace

void TTIFFLZW::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    TLZWState& s = FState;
    StartTable(s, 256, 9, dest, unpackedSize);
    const uint8_t* src = source;
    const uint8_t* const srcEnd = src + std::max(packedSize, 0);
    // Most significant bit first: codes are taken from the top of the accumulator.
    uint32_t bits = 0;
    int held = 0;
    for (;;) {
        while (held < s.CodeSize) {
            if (src == srcEnd)
                goto done;
            bits |= uint32_t(*src++) << (24 - held);
            held += 8;
        }
        const int code = static_cast<int>(bits >> (32 - s.CodeSize));
        bits <<= s.CodeSize;
        held -= s.CodeSize;
        if (!TakeCode<TWidthRule::Tiff>(s, code, 9, "TIF LZW: invalid opcode."))
            break;
    }
done:
    FBytesRead = static_cast<int>(src - source);
    FBytesWritten = static_cast<int>(s.Output - dest);
}

void TGIFLZW::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    FBytesRead = 0;
    FBytesWritten = 0;
    if (InitialCodeSize < 1 || InitialCodeSize > 11)
        throw Exception("GIF LZW: invalid opcode.");
    TLZWState& s = FState;
    const int codeSize = InitialCodeSize + 1;
    StartTable(s, 1 << InitialCodeSize, codeSize, dest, unpackedSize);
    const uint8_t* src = source;
    const uint8_t* const srcEnd = src + std::max(packedSize, 0);
    // Least significant bit first: codes are taken from the bottom of the accumulator.
    uint32_t bits = 0;
    int held = 0;
    for (;;) {
        while (held < s.CodeSize) {
            if (src == srcEnd)
                goto done;
            bits |= uint32_t(*src++) << held;
            held += 8;
        }
        const int code = static_cast<int>(bits & static_cast<uint32_t>(s.CodeMask));
        bits >>= s.CodeSize;
        held -= s.CodeSize;
        if (!TakeCode<TWidthRule::Gif>(s, code, codeSize, "GIF LZW: invalid opcode."))
            break;
    }
done:
    FBytesRead = static_cast<int>(src - source);
    FBytesWritten = static_cast<int>(s.Output - dest);
}

void TPackbitsRLE::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    const uint8_t* src = source;
    const uint8_t* const srcEnd = src + std::max(packedSize, 0);
    uint8_t* out = dest;
    uint8_t* const outEnd = dest + std::max(unpackedSize, 0);
    while (src < srcEnd && out < outEnd) {
        const int n = static_cast<int8_t>(*src++);
        if (n >= 0) {
            const int64_t count = std::min<int64_t>({n + 1, srcEnd - src, outEnd - out});
            CopyBytes(out, src, count);
            out += count;
            src += std::min<int64_t>(n + 1, srcEnd - src);
        } else if (n != -128) {
            if (src == srcEnd)
                break;
            const int64_t count = std::min<int64_t>(1 - n, outEnd - out);
            FillBytes(out, *src++, count);
            out += count;
        }
    }
    FBytesRead = static_cast<int>(src - source);
    FBytesWritten = static_cast<int>(out - dest);
}

void TPCXRLE::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    const uint8_t* src = source;
    const uint8_t* const srcEnd = src + std::max(packedSize, 0);
    uint8_t* out = dest;
    uint8_t* const outEnd = dest + std::max(unpackedSize, 0);
    while (out < outEnd && src < srcEnd) {
        const uint8_t b = *src++;
        if (b < 192) {
            *out++ = b;
            continue;
        }
        if (src == srcEnd)
            break;
        const int64_t count = std::min<int64_t>(b & 63, outEnd - out);
        FillBytes(out, *src++, count);
        out += count;
    }
    FBytesRead = static_cast<int>(src - source);
    FBytesWritten = static_cast<int>(out - dest);
}

void TSGIRLE::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    const uint8_t* src = source;
    const uint8_t* const srcEnd = src + std::max(packedSize, 0);
    uint8_t* out = dest;
    uint8_t* const outEnd = dest + std::max(unpackedSize, 0);
    if (SampleSize == 2) {
        // Big-endian words: the count is in the second byte, a sample keeps its first (high) byte.
        while (out < outEnd && srcEnd - src >= 2) {
            const int b = src[1];
            src += 2;
            const int count = b & 127;
            if (count == 0)
                break;
            if (b & 128) {
                const int64_t words = std::min<int64_t>(count, (srcEnd - src) / 2);
                const int64_t n = std::min<int64_t>(words, outEnd - out);
                for (int64_t i = 0; i < n; ++i)
                    out[i] = src[2 * i];
                out += n;
                src += 2 * words;
                if (words < count)
                    break;
            } else {
                if (srcEnd - src < 2)
                    break;
                const int64_t n = std::min<int64_t>(count, outEnd - out);
                FillBytes(out, src[0], n);
                out += n;
                src += 2;
            }
        }
    } else {
        while (out < outEnd && src < srcEnd) {
            const int b = *src++;
            const int count = b & 127;
            if (count == 0)
                break;
            if (b & 128) {
                const int64_t available = std::min<int64_t>(count, srcEnd - src);
                const int64_t n = std::min<int64_t>(available, outEnd - out);
                CopyBytes(out, src, n);
                out += n;
                src += available;
                if (available < count)
                    break;
            } else {
                if (src == srcEnd)
                    break;
                const int64_t n = std::min<int64_t>(count, outEnd - out);
                FillBytes(out, *src++, n);
                out += n;
            }
        }
    }
    FBytesRead = static_cast<int>(src - source);
    FBytesWritten = static_cast<int>(out - dest);
}

void TCUTRLE::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    const uint8_t* src = source;
    const uint8_t* const srcEnd = src + std::max(packedSize, 0);
    uint8_t* out = dest;
    uint8_t* const outEnd = dest + std::max(unpackedSize, 0);
    // The 2-byte length in front of the line.
    src += std::min<int64_t>(2, srcEnd - src);
    // A line longer than the room goes on being parsed without output, so that the source pointer
    // still ends at the start of the next line.
    while (src < srcEnd) {
        const int b = *src++;
        if (b == 0)
            break;
        const int count = b & 127;
        if (b & 128) {
            if (src == srcEnd)
                break;
            const int64_t n = std::min<int64_t>(count, outEnd - out);
            FillBytes(out, *src++, n);
            out += n;
        } else {
            const int64_t available = std::min<int64_t>(count, srcEnd - src);
            const int64_t n = std::min<int64_t>(available, outEnd - out);
            CopyBytes(out, src, n);
            out += n;
            src += available;
        }
    }
    FBytesRead = static_cast<int>(src - source);
    FBytesWritten = static_cast<int>(out - dest);
    source = src;
}

void TRLADecoder::Decode(const uint8_t*& source, uint8_t* dest, int packedSize, int unpackedSize)
{
    const uint8_t* src = source;
    const uint8_t* const srcEnd = src + std::max(packedSize, 0);
    uint8_t* out = dest;
    uint8_t* const outEnd = dest + std::max(unpackedSize, 0);
    while (src < srcEnd && out < outEnd) {
        const int n = static_cast<int8_t>(*src++);
        if (n < 0) {
            const int64_t available = std::min<int64_t>(-n, srcEnd - src);
            const int64_t count = std::min<int64_t>(available, outEnd - out);
            CopyBytes(out, src, count);
            out += count;
            src += available;
        } else {
            if (src == srcEnd)
                break;
            const int64_t count = std::min<int64_t>(n + 1, outEnd - out);
            FillBytes(out, *src++, count);
            out += count;
        }
    }
    FBytesRead = static_cast<int>(src - source);
    FBytesWritten = static_cast<int>(out - dest);
}
