// The one LZW decoding machine of the readers: TIFF strips, the still GIF reader and the frames of GIF
// documents, each a flavour of the same state and the same transitions.
//
// A table entry is the string (earlier code's string + one byte); since that string has already been
// written once, an entry is kept as the place of that copy in the output and its length, and decoding a
// code copies those bytes. Short strings are copied 8 bytes at a time, so the machine may leave other
// values in the room past what it has produced (never past the room).
//
// The machine is resumable: it takes its input in pieces (the sub-blocks of a GIF frame) and stops when a
// piece runs out in the middle of a code, keeping the bits it holds.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TLZWFlavour : uint8_t {
    // Most significant bit first; the width grows one entry early (10 bits as soon as entry 510 exists).
    // A code that names no entry yet raises "TIF LZW: invalid opcode.".
    Tiff,
    // Least significant bit first; the width grows when the entry numbered like the mask has been made.
    // A code that names no entry yet raises "GIF LZW: invalid opcode.".
    Gif,
    // A frame of a GIF document: the width grows as soon as the free code reaches the next power of two.
    // A code that names no entry yet is read as a string grown from the old one and its first byte, and
    // from there until the next clear the machine walks the prefix chains of the table (a damaged
    // table may link an entry to itself, or loop). After the output is full, one more code is taken
    // as a request for the next pixel would take it.
    GifDocument,
};

enum class TLZWPhase : uint8_t {
    AfterClear, // the next code starts a new string table (old code is "none")
    Running,    // the next code extends the string of the old code
    TableWalk,  // GIF documents after a code that named no entry: strings come from the prefix chains
    Ended,      // end code met, output full, or a string that cannot be decoded: no code is used any more
};

// Why the machine stopped.
enum class TLZWStop : uint8_t {
    NeedInput,     // the input ran out before a whole code
    Ended,         // see TLZWPhase::Ended
    CircularEntry, // GIF documents: a table entry is its own prefix
};

struct TLZWState {
    static constexpr int kTableSize = 4096;
    static constexpr int kNoCode = 4096;
    static constexpr int kStackSize = 8192;

    TLZWPhase Phase = TLZWPhase::AfterClear;
    int ClearCode = 256;
    int InitialCodeSize = 9;
    int CodeSize = 9;
    int FreeCode = 258;
    int OldCode = kNoCode;
    const uint8_t* OldStart = nullptr; // the old code's string: place and length
    int OldLength = 0;
    // The bit accumulator, with the bits it holds that no code has taken yet.
    uint64_t Bits = 0;
    int Held = 0;
    uint8_t* Output = nullptr;
    uint8_t* OutputEnd = nullptr;
    // Where each code's string can be read: single bytes in a constant table, longer strings in the
    // output where they were written.
    const uint8_t* Start[kTableSize];
    uint16_t Length[kTableSize];
    // GIF documents: the table as prefix code and last byte of each entry made since the last clear,
    // the first byte of the last string, and the stack on which the table walk unwinds a string.
    uint16_t Prefix[kTableSize];
    uint16_t Suffix[kTableSize];
    int FirstCode = 0;
    int StackTop = 0;
    uint8_t Stack[kStackSize];
};

// Starts a code stream whose clear code is clearCode, codes codeSize bits wide, into room bytes at dest.
void LZWStart(TLZWState& state, int clearCode, int codeSize, uint8_t* dest, size_t room);

// Decodes codes from input up to inputEnd; input is left after the bytes taken into the accumulator.
template <TLZWFlavour Flavour>
TLZWStop LZWDecode(TLZWState& state, const uint8_t*& input, const uint8_t* inputEnd);
