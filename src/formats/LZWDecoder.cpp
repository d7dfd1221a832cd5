#include "LZWDecoder.h"

#include "platform/graphics/Exceptions.h"

#include <algorithm>
#include <cstring>

namespace {

// Every byte value, for the strings of single bytes, with 8 spare bytes so that a string can always be
// read 8 bytes at a time.
const uint8_t* const kSingleBytes = [] {
    static uint8_t bytes[TLZWState::kTableSize + 8];
    for (int i = 0; i < TLZWState::kTableSize + 8; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}();

template <TLZWFlavour Flavour>
struct TLZWTraits {
    static constexpr bool kMsbFirst = Flavour == TLZWFlavour::Tiff;
    static constexpr const char* kInvalid =
        Flavour == TLZWFlavour::Tiff ? "TIF LZW: invalid opcode." : "GIF LZW: invalid opcode.";
};

enum class TWalkResult { Go, Stop, Circular };

// An entry as the table walk reads it: single bytes below the clear code; the entries made since the
// last clear; every other code (the clear and end codes, codes not made yet) an empty entry.
inline void WalkEntry(const TLZWState& s, int code, int& prefix, int& suffix)
{
    if (code < s.ClearCode) {
        prefix = 0;
        suffix = code;
    } else if (code >= s.ClearCode + 2 && code < s.FreeCode) {
        prefix = s.Prefix[code];
        suffix = s.Suffix[code];
    } else {
        prefix = 0;
        suffix = 0;
    }
}

// One code of a GIF document's table walk (neither clear nor end): the string is unwound onto the stack
// from its prefix chain, a new entry made from the old code and the string's first byte, and the stack
// popped into the output. Stops on a chain longer than the stack or at the end of the room.
TWalkResult WalkCode(TLZWState& s, int code, bool firstAfterClear)
{
    if (firstAfterClear) {
        s.FirstCode = code;
        s.OldCode = code;
        s.Stack[s.StackTop++] = static_cast<uint8_t>(code);
    } else {
        const int incoming = code;
        if (code >= s.FreeCode) {
            s.Stack[s.StackTop++] = static_cast<uint8_t>(s.FirstCode);
            code = s.OldCode;
        }
        while (code >= s.ClearCode) {
            if (s.StackTop >= TLZWState::kStackSize - 1) {
                s.StackTop = 0;
                return TWalkResult::Stop;
            }
            int prefix = 0, suffix = 0;
            WalkEntry(s, code, prefix, suffix);
            s.Stack[s.StackTop++] = static_cast<uint8_t>(suffix);
            if (prefix == code)
                return TWalkResult::Circular;
            code = prefix;
        }
        s.FirstCode = code;
        s.Stack[s.StackTop++] = static_cast<uint8_t>(code);
        if (s.FreeCode < TLZWState::kTableSize) {
            s.Prefix[s.FreeCode] = static_cast<uint16_t>(s.OldCode);
            s.Suffix[s.FreeCode] = static_cast<uint16_t>(s.FirstCode);
            ++s.FreeCode;
            if (s.FreeCode >= (1 << s.CodeSize) && s.CodeSize < 12)
                ++s.CodeSize;
        }
        s.OldCode = incoming;
    }
    // The stack holds the string last byte first.
    int n = static_cast<int>(std::min<int64_t>(s.StackTop, s.OutputEnd - s.Output));
    while (n-- > 0)
        *s.Output++ = s.Stack[--s.StackTop];
    if (s.StackTop > 0) {
        s.StackTop = 0;
        return TWalkResult::Stop;
    }
    return TWalkResult::Go;
}

} // namespace

void LZWStart(TLZWState& s, int clearCode, int codeSize, uint8_t* dest, size_t room)
{
    for (int i = 0; i < clearCode; ++i) {
        s.Start[i] = kSingleBytes + i;
        s.Length[i] = 1;
    }
    s.Phase = TLZWPhase::AfterClear;
    s.ClearCode = clearCode;
    s.InitialCodeSize = codeSize;
    s.CodeSize = codeSize;
    s.FreeCode = clearCode + 2;
    s.OldCode = TLZWState::kNoCode;
    s.OldStart = nullptr;
    s.OldLength = 0;
    s.Bits = 0;
    s.Held = 0;
    s.Output = dest;
    s.OutputEnd = dest + room;
    s.FirstCode = 0;
    s.StackTop = 0;
}

// One pass over the codes, each one a transition of the state. While decoding, the scalar state lives
// in locals, since every byte written through the output pointer could otherwise alias it and force
// reloads; it is stored back into the state record when the machine stops.
template <TLZWFlavour Flavour>
TLZWStop LZWDecode(TLZWState& s, const uint8_t*& input, const uint8_t* const inputEnd)
{
    using Traits = TLZWTraits<Flavour>;
    constexpr bool kMsbFirst = Traits::kMsbFirst;
    constexpr bool kDocument = Flavour == TLZWFlavour::GifDocument;
    if (s.Phase == TLZWPhase::Ended)
        return TLZWStop::Ended;
    const uint8_t** const start = s.Start;
    uint16_t* const length = s.Length;
    const int clearCode = s.ClearCode;
    const int endCode = clearCode + 1;
    const int initialCodeSize = s.InitialCodeSize;
    int codeSize = s.CodeSize;
    int codeMask = (1 << codeSize) - 1;
    int freeCode = s.FreeCode;
    int oldCode = s.OldCode;
    const uint8_t* oldStart = s.OldStart;
    int oldLength = s.OldLength;
    TLZWPhase phase = s.Phase;
    uint8_t* out = s.Output;
    uint8_t* const outEnd = s.OutputEnd;
    const uint8_t* p = input;
    // A 64-bit accumulator refilled four bytes at a time while four are left, then byte by byte.
    uint64_t bits = s.Bits;
    int held = s.Held;
    TLZWStop stop = TLZWStop::Ended;
    for (;;) {
        if (held < codeSize) {
            if (inputEnd - p >= 4) {
                uint64_t word;
                if constexpr (kMsbFirst) {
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
                    if (p == inputEnd) {
                        stop = TLZWStop::NeedInput;
                        goto suspend;
                    }
                    if constexpr (kMsbFirst)
                        bits |= uint64_t(*p++) << (56 - held);
                    else
                        bits |= uint64_t(*p++) << held;
                    held += 8;
                }
            }
        }
        int code;
        if constexpr (kMsbFirst) {
            code = static_cast<int>(bits >> (64 - codeSize));
            bits <<= codeSize;
        } else {
            code = static_cast<int>(bits & uint64_t(codeMask));
            bits >>= codeSize;
        }
        held -= codeSize;

        if (code == endCode)
            break;
        // GIF documents take the request for the pixel after the last one as a request for a code: a clear
        // is done with the codes that follow it, a walked string is unwound (its table may turn out to be
        // circular).
        if (out >= outEnd && !(kDocument && code == clearCode)) {
            if constexpr (kDocument) {
                if (phase == TLZWPhase::TableWalk) {
                    s.CodeSize = codeSize;
                    s.FreeCode = freeCode;
                    s.OldCode = oldCode;
                    s.Output = out;
                    if (WalkCode(s, code, false) == TWalkResult::Circular)
                        stop = TLZWStop::CircularEntry;
                }
            }
            break;
        }
        if (code == clearCode) {
            codeSize = initialCodeSize;
            codeMask = (1 << codeSize) - 1;
            freeCode = clearCode + 2;
            oldCode = TLZWState::kNoCode;
            phase = TLZWPhase::AfterClear;
            continue;
        }
        if constexpr (kDocument) {
            const bool afterClear = phase == TLZWPhase::AfterClear;
            if (phase == TLZWPhase::TableWalk || code > freeCode || (afterClear && code >= clearCode)) {
                if (phase == TLZWPhase::Running)
                    s.FirstCode = oldStart[0];
                s.CodeSize = codeSize;
                s.FreeCode = freeCode;
                s.OldCode = oldCode;
                s.Output = out;
                const TWalkResult walk = WalkCode(s, code, afterClear);
                codeSize = s.CodeSize;
                codeMask = (1 << codeSize) - 1;
                freeCode = s.FreeCode;
                oldCode = s.OldCode;
                out = s.Output;
                if (walk != TWalkResult::Go) {
                    if (walk == TWalkResult::Circular)
                        stop = TLZWStop::CircularEntry;
                    break;
                }
                phase = TLZWPhase::TableWalk;
                continue;
            }
        } else if (code > freeCode) {
            throw Exception(Traits::kInvalid);
        }
        if (phase == TLZWPhase::AfterClear) {
            // The first string after a clear is a single byte; anything else names an entry that
            // does not exist yet.
            if constexpr (!kDocument)
                if (code >= clearCode)
                    throw Exception(Traits::kInvalid);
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
                std::memcpy(out, from, static_cast<size_t>(std::min<int64_t>(len, left)));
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
            if constexpr (kDocument) {
                s.Prefix[entry] = static_cast<uint16_t>(oldCode);
                s.Suffix[entry] = out[0];
            }
            if constexpr (Flavour == TLZWFlavour::Gif) {
                if (entry == codeMask && codeSize < 12) {
                    ++codeSize;
                    codeMask = (1 << codeSize) - 1;
                }
                ++freeCode;
            } else {
                ++freeCode;
                const bool grows = Flavour == TLZWFlavour::Tiff ? freeCode == codeMask : freeCode > codeMask;
                if (grows && codeSize < 12) {
                    ++codeSize;
                    codeMask = (1 << codeSize) - 1;
                }
            }
        }
        oldCode = code;
        oldStart = out;
        oldLength = len;
        if (len > left) {
            // Cut at the end of the room.
            out = outEnd;
            break;
        }
        out += len;
    }
    phase = TLZWPhase::Ended;
suspend:
    s.Phase = phase;
    s.CodeSize = codeSize;
    s.FreeCode = freeCode;
    s.OldCode = oldCode;
    s.OldStart = oldStart;
    s.OldLength = oldLength;
    s.Output = out;
    s.Bits = bits;
    s.Held = held;
    input = p;
    return stop;
}

template TLZWStop LZWDecode<TLZWFlavour::Tiff>(TLZWState&, const uint8_t*&, const uint8_t*);
template TLZWStop LZWDecode<TLZWFlavour::Gif>(TLZWState&, const uint8_t*&, const uint8_t*);
template TLZWStop LZWDecode<TLZWFlavour::GifDocument>(TLZWState&, const uint8_t*&, const uint8_t*);
