// TPixelBuffer: the pixel memory of a bitmap. Copies share the bytes until one of them is written to
// (copy on write), so that a picture handed from one holder to another costs nothing until it changes.
// Large buffers are mapped on 2 MiB boundaries and offered to the kernel for huge pages: a 6-megapixel
// picture then costs a few dozen page faults instead of thousands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

class TPixelBuffer {
public:
    TPixelBuffer() = default;
    TPixelBuffer(const TPixelBuffer&) = default;
    TPixelBuffer& operator=(const TPixelBuffer&) = default;
    TPixelBuffer(TPixelBuffer&& other) noexcept;
    TPixelBuffer& operator=(TPixelBuffer&& other) noexcept;

    // size bytes, all 0xFF when white, otherwise zeros that the system gives untouched (the caller writes
    // them).
    // Raises std::bad_alloc when the memory cannot be had.
    static TPixelBuffer Allocate(size_t size, bool white);

    bool empty() const { return FSize == 0; }
    size_t size() const { return FSize; }
    const uint8_t* data() const { return FData; }
    // Writable bytes: first a private copy when another buffer shares them.
    uint8_t* data();
    void clear();
    void swap(TPixelBuffer& other) noexcept
    {
        FBlock.swap(other.FBlock);
        std::swap(FData, other.FData);
        std::swap(FSize, other.FSize);
    }
    // True while another buffer holds the same bytes.
    bool Shared() const { return FBlock && FBlock.use_count() > 1; }

private:
    struct TBlock;
    std::shared_ptr<TBlock> FBlock;
    uint8_t* FData = nullptr; // the block's bytes
    size_t FSize = 0;
};
