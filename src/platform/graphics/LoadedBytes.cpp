/*
 * Holds bytes that are allocated, borrowed or mapped from a file behind one pointer and size. Each
 * mapping occupies a slot in a process-wide table; on a bus error the signal handler looks the
 * address up there, puts zero pages in place of the lost ones and marks the slot, which
 * CheckIntact later turns into an exception. Release gives up the slot and the mapping together.
 */
#include "LoadedBytes.h"

#include "Exceptions.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace {

// The mappings being read, watched by the bus-error handler. A load that finds no free slot reads the
// file instead of mapping it.
constexpr int kGuardSlots = 64;

// The fields are atomic because the signal handler reads them and cannot take a lock. Begin at 0
// means the slot watches nothing.
struct TGuardSlot {
    std::atomic<bool> Taken{false};
    std::atomic<uintptr_t> Begin{0};
    std::atomic<uintptr_t> End{0};
    std::atomic<bool> Damaged{false};
};

TGuardSlot gSlots[kGuardSlots];
struct sigaction gPrevious {};
std::once_flag gInstalled;
uintptr_t gPageSize = 4096;

void PassOn(int signal, siginfo_t* info, void* context)
{
    // SA_SIGINFO tells which of the two handler forms was installed, and so which field may be
    // called.
    if ((gPrevious.sa_flags & SA_SIGINFO) && gPrevious.sa_sigaction) {
        gPrevious.sa_sigaction(signal, info, context);
        return;
    }
    if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(signal);
        return;
    }
    // Returning repeats the fault, which now ends the process as it would have without us.
    std::signal(signal, SIG_DFL);
}

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (TGuardSlot& slot : gSlots) {
        const uintptr_t begin = slot.Begin.load(std::memory_order_acquire);
        const uintptr_t end = slot.End.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end)
            continue;
        // The file lost the page under the mapping: from it to the end the mapping becomes zeros, so the
        // reader goes on to a clean error instead of the process dying.
        const uintptr_t page = address & ~(gPageSize - 1);
        // MAP_FIXED replaces the pages at the same addresses, so pointers the reader holds stay
        // valid. With 4096-byte pages, a fault at 0x7003A10 clears from 0x7003000 on. If this
        // fails, the signal goes to the earlier handler.
        if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                   0) == MAP_FAILED)
            break;
        slot.Damaged.store(true, std::memory_order_release);
        // Returning repeats the interrupted read, which now finds zeros.
        return;
    }
    PassOn(signal, info, context);
}

void InstallGuard()
{
    // Set before the handler is installed, because the handler masks addresses with it.
    gPageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &gPrevious);
}

// Claims a free slot without a lock by flipping Taken atomically; returns -1 when all are in use.
int TakeSlot(void* base, size_t size)
{
    std::call_once(gInstalled, InstallGuard);
    for (int i = 0; i < kGuardSlots; ++i) {
        bool expected = false;
        if (!gSlots[i].Taken.compare_exchange_strong(expected, true))
            continue;
        gSlots[i].Damaged.store(false);
        // Begin is stored last: once it is non-zero the handler trusts the range, so End and
        // Damaged must already be set.
        gSlots[i].End.store(reinterpret_cast<uintptr_t>(base) + size, std::memory_order_release);
        gSlots[i].Begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
        return i;
    }
    return -1;
}

void FreeSlot(int i)
{
    gSlots[i].Begin.store(0, std::memory_order_release);
    gSlots[i].End.store(0, std::memory_order_release);
    // Freed last, so a new owner cannot claim the slot while its range is still being cleared.
    gSlots[i].Taken.store(false, std::memory_order_release);
}

} // namespace

TLoadedBytes::~TLoadedBytes()
{
    Release();
}

// The source is left empty with no mapping or slot, so its destructor cannot release them a second
// time. FData is carried over unchanged, which relies on the buffer keeping its address when
// moved.
TLoadedBytes::TLoadedBytes(TLoadedBytes&& other) noexcept
    : FBuffer(std::move(other.FBuffer)), FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)),
      FMapBase(std::exchange(other.FMapBase, nullptr)), FMapSize(std::exchange(other.FMapSize, 0)),
      FGuardSlot(std::exchange(other.FGuardSlot, -1))
{
}

TLoadedBytes& TLoadedBytes::operator=(TLoadedBytes&& other) noexcept
{
    if (this != &other) {
        Release();
        FBuffer = std::move(other.FBuffer);
        FData = std::exchange(other.FData, nullptr);
        FSize = std::exchange(other.FSize, 0);
        FMapBase = std::exchange(other.FMapBase, nullptr);
        FMapSize = std::exchange(other.FMapSize, 0);
        FGuardSlot = std::exchange(other.FGuardSlot, -1);
    }
    return *this;
}

void TLoadedBytes::Release() noexcept
{
    if (FMapBase) {
        // The slot goes before the mapping: the system may reuse the addresses at once, and the
        // handler must not then overwrite someone else's pages.
        FreeSlot(FGuardSlot);
        ::munmap(FMapBase, FMapSize);
    }
    FMapBase = nullptr;
    FMapSize = 0;
    FGuardSlot = -1;
    FBuffer.clear();
    FData = nullptr;
    FSize = 0;
}

TLoadedBytes TLoadedBytes::Allocate(size_t size)
{
    TLoadedBytes bytes;
    bytes.FBuffer = TPixelBuffer::Allocate(size, false);
    bytes.FData = bytes.FBuffer.data();
    bytes.FSize = size;
    return bytes;
}

TLoadedBytes TLoadedBytes::Borrow(const uint8_t* data, size_t size)
{
    TLoadedBytes bytes;
    bytes.FData = size ? data : nullptr;
    bytes.FSize = size;
    return bytes;
}

TLoadedBytes TLoadedBytes::MapFile(int handle, int64_t offset, size_t size)
{
    TLoadedBytes bytes;
    if (size == 0 || offset < 0)
        return bytes;
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    // A mapping must start on a page boundary. For offset 5000 and 4096-byte pages, head is 904:
    // the mapping starts at 4096, is 904 bytes longer, and FData skips those bytes.
    const int64_t head = offset % page;
    const size_t mapSize = size + size_t(head);
    void* base = ::mmap(nullptr, mapSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, handle, offset - head);
    if (base == MAP_FAILED)
        return bytes;
    const int slot = TakeSlot(base, mapSize);
    // An unwatched mapping is not handed out; the caller gets an empty result and reads the file
    // instead.
    if (slot < 0) {
        ::munmap(base, mapSize);
        return bytes;
    }
    bytes.FMapBase = base;
    bytes.FMapSize = mapSize;
    bytes.FGuardSlot = slot;
    bytes.FData = static_cast<const uint8_t*>(base) + head;
    bytes.FSize = size;
    return bytes;
}

void TLoadedBytes::CheckIntact() const
{
    if (FGuardSlot >= 0 && gSlots[FGuardSlot].Damaged.load(std::memory_order_acquire))
        throw EReadError("Erreur de lecture du flux");
}
