// TLoadedBytes: the bytes of a stream from its position to its end, loaded once for a reader to parse.
//
// Readers need the whole file in memory, but a copy into a fresh std::vector costs the kernel's clearing
// of every page and the copy itself, about as much as the decode of an uncompressed picture. So large
// regular files are mapped read-only instead, other streams are read into memory that is not cleared
// first (on huge pages where the kernel gives them), and a memory stream lends its own bytes.
//
// A mapped file that shrinks while it is read (another program rewriting it in place) would kill the
// process with SIGBUS; instead the missing pages read as zeros and CheckIntact() raises afterwards.
#pragma once

#include "PixelBuffer.h"

#include <cstddef>
#include <cstdint>

class TLoadedBytes {
public:
    TLoadedBytes() = default;
    ~TLoadedBytes();
    TLoadedBytes(TLoadedBytes&& other) noexcept;
    TLoadedBytes& operator=(TLoadedBytes&& other) noexcept;
    TLoadedBytes(const TLoadedBytes&) = delete;
    TLoadedBytes& operator=(const TLoadedBytes&) = delete;

    // size bytes of memory that is not cleared: the caller fills all of it.
    static TLoadedBytes Allocate(size_t size);
    // Bytes owned by someone else, who keeps them unchanged while this view lives.
    static TLoadedBytes Borrow(const uint8_t* data, size_t size);
    // size bytes of the file from offset, mapped read-only; empty when the system refuses (the caller
    // then reads them instead).
    static TLoadedBytes MapFile(int handle, int64_t offset, size_t size);

    const uint8_t* data() const { return FData; }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    uint8_t operator[](size_t i) const { return FData[i]; }
    bool Mapped() const { return FMapBase != nullptr; }
    // Raises EReadError ("Erreur de lecture du flux") when part of a mapped file went missing while it was
    // read; a reader calls it once it has taken what it needs, so that no damaged picture passes as read.
    void CheckIntact() const;

    // Writable bytes of an allocated buffer (to read into).
    uint8_t* WritableData() { return FBuffer.data(); }

private:
    void Release() noexcept;

    TPixelBuffer FBuffer;
    const uint8_t* FData = nullptr;
    size_t FSize = 0;
    void* FMapBase = nullptr;
    size_t FMapSize = 0;
    int FGuardSlot = -1; // the slot of the bus-error guard watching the mapping
};
