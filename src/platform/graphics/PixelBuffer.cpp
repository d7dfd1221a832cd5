/*
 * Keeps pixel bytes in a reference-counted block that is freed with the last buffer holding it,
 * while each buffer carries its own data pointer and size. Allocate makes the block, and the
 * writable data() swaps in a private one when the count is above one, so FData has to follow each
 * change of FBlock.
 */
#include "PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

} // namespace

struct TPixelBuffer::TBlock {
    uint8_t* Data = nullptr;
    // A mapping of MapSize bytes at MapBase, or memory from malloc when MapBase is null.
    void* MapBase = nullptr;
    size_t MapSize = 0;

    explicit TBlock(size_t size)
    {
        if (size >= kHugePage) {
            // Map one huge page more than needed and keep the aligned part, so that whole huge pages back it.
            const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
            // For 3 MiB, rounded is 4 MiB and mapped 6 MiB: wherever the mapping starts, an
            // aligned 4 MiB lies inside it.
            const size_t mapped = rounded + kHugePage;
            void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (base != MAP_FAILED) {
                const uintptr_t start = (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
                const size_t head = start - reinterpret_cast<uintptr_t>(base);
                if (head > 0)
                    ::munmap(base, head);
                const size_t tail = mapped - head - rounded;
                if (tail > 0)
                    ::munmap(reinterpret_cast<uint8_t*>(start) + rounded, tail);
                // Only the aligned part is recorded, since head and tail are already unmapped and
                // the destructor must release just what remains.
                MapBase = reinterpret_cast<void*>(start);
                MapSize = rounded;
                // Only a wish: where the kernel refuses, small pages serve as well.
                (void)::madvise(MapBase, MapSize, MADV_HUGEPAGE);
                Data = static_cast<uint8_t*>(MapBase);
                return;
            }
        }
        // Small sizes and a failed mmap end here with MapBase still null, which tells the
        // destructor to call free. Asking for at least one byte makes a null result mean failure.
        Data = static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
        if (!Data)
            throw std::bad_alloc();
    }
    ~TBlock()
    {
        if (MapBase)
            ::munmap(MapBase, MapSize);
        else
            std::free(Data);
    }
    TBlock(const TBlock&) = delete;
    TBlock& operator=(const TBlock&) = delete;
};

TPixelBuffer::TPixelBuffer(TPixelBuffer&& other) noexcept
    : FBlock(std::move(other.FBlock)), FData(other.FData), FSize(other.FSize)
{
    // Moving FBlock empties it but leaves the raw pointer and size, so they are reset by hand.
    other.FData = nullptr;
    other.FSize = 0;
}

TPixelBuffer& TPixelBuffer::operator=(TPixelBuffer&& other) noexcept
{
    // Without this test a self-move would null its own FData and FSize.
    if (this != &other) {
        FBlock = std::move(other.FBlock);
        FData = other.FData;
        FSize = other.FSize;
        other.FData = nullptr;
        other.FSize = 0;
    }
    return *this;
}

TPixelBuffer TPixelBuffer::Allocate(size_t size, bool white)
{
    TPixelBuffer buffer;
    if (size == 0)
        return buffer;
    buffer.FBlock = std::make_shared<TBlock>(size);
    buffer.FData = buffer.FBlock->Data;
    buffer.FSize = size;
    if (white)
        std::memset(buffer.FBlock->Data, 0xFF, size);
    return buffer;
}

uint8_t* TPixelBuffer::data()
{
    if (!FBlock)
        return nullptr;
    // Pointers taken earlier from this buffer still point to the shared block after the copy.
    if (FBlock.use_count() > 1) {
        auto copy = std::make_shared<TBlock>(FSize); // every byte is copied over: no clearing needed
        std::memcpy(copy->Data, FBlock->Data, FSize);
        FBlock = std::move(copy);
        FData = FBlock->Data;
    }
    return FData;
}

void TPixelBuffer::clear()
{
    FBlock.reset();
    FData = nullptr;
    FSize = 0;
}
