/*
 * Builds every stream from three primitives, Read, Write and Seek, with the base class deriving
 * size, exact transfers, copying and loading from them. The primitives report a short transfer as
 * a count, and ReadBuffer and WriteBuffer turn it into an exception. The position is FPos in a
 * memory stream, the kernel's file offset in a file stream and the number of accepted bytes in the
 * block writer. Loading the rest of a stream checks the size limit before any memory is taken,
 * then reads, lends or maps the bytes. A block writer's target is complete only after a final
 * Flush.
 */
#include "Streams.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Default for streams that cannot be resized; TBlockWriter inherits it, memory and file streams
// override it.
void TStream::SetSize(int64_t)
{
    throw EStreamError("Opération non supportée par le flux");
}

int64_t TStream::Size()
{
    // Measured by seeking to the end and back, so the position is the same afterwards. A stream
    // that refuses soEnd, such as TBlockWriter, raises here.
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    // A count of zero or less does nothing, so the null data() of an empty vector may be passed.
    // After a short read the position is not put back.
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError("Erreur de lecture du flux");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError("Erreur d'écriture du flux");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    if (count == 0) {
        // Size() is the whole length, so the source has to be rewound first or the copy would run
        // past its end. An empty source leaves count at 0 and nothing is copied.
        source.SetPosition(0);
        count = source.Size();
    }
    // One buffer of at most 1 MiB serves the whole copy: 2.5 MiB goes in rounds of 1, 1 and 0.5
    // MiB.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t left = count;
    while (left > 0) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        left -= n;
    }
    return count;
}

int64_t TStream::RemainingWithin(int64_t maxBytes)
{
    // A position may lie past the end: size 10 and position 15 give 0 left, not -5.
    const int64_t left = std::max<int64_t>(0, Size() - Position());
    if (left > maxBytes)
        throw EReadError(Format("Fichier trop volumineux (%lld octets)", static_cast<long long>(left)));
    return left;
}

std::vector<uint8_t> TStream::ReadRemaining(int64_t maxBytes)
{
    const int64_t left = RemainingWithin(maxBytes);
    std::vector<uint8_t> data(static_cast<size_t>(left));
    ReadBuffer(data.data(), left);
    return data;
}

TLoadedBytes TStream::LoadRemaining(int64_t maxBytes)
{
    const int64_t left = RemainingWithin(maxBytes);
    // ReadBuffer fills the allocation completely or raises, so no caller sees a partly filled
    // result.
    TLoadedBytes bytes = TLoadedBytes::Allocate(size_t(left));
    ReadBuffer(bytes.WritableData(), left);
    return bytes;
}

// ---- file handles

int64_t ReadHandle(int handle, void* buffer, int64_t count)
{
    int64_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // read may deliver less than asked, so it is repeated until count is reached. End of file and
    // a real error both end the loop with a short count.
    while (done < count) {
        const ssize_t n = ::read(handle, out + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t WriteHandle(int handle, const void* buffer, int64_t count)
{
    int64_t done = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(handle, in + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, and a stale value would mislead whoever reports
        // the failure.
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t SeekHandle(int handle, int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (pos < 0)
        throw EStreamError("Position de flux invalide");
    return pos;
}

// ---- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    const int64_t size = static_cast<int64_t>(FData.size());
    // Seek can leave FPos beyond the data; that reads as the end of the stream.
    if (count <= 0 || FPos >= size)
        return 0;
    const int64_t n = std::min(count, size - FPos);
    std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // Overwriting in the middle keeps what follows. After a seek past the end the gap is filled
    // with zeros: 4 bytes held, position 10 and 2 bytes written give size 12 with bytes 4 to 9
    // zero.
    const int64_t end = FPos + count;
    if (end > static_cast<int64_t>(FData.size()))
        FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPos, buffer, static_cast<size_t>(count));
    FPos = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = 0;
    if (origin == soCurrent)
        base = FPos;
    else if (origin == soEnd)
        base = static_cast<int64_t>(FData.size());
    // Going past the end is allowed and does not grow the data; a later Write does.
    const int64_t pos = base + offset;
    if (pos < 0)
        throw EStreamError("Position de flux invalide");
    FPos = pos;
    return FPos;
}

void TMemoryStream::SetSize(int64_t size)
{
    if (size < 0)
        throw EStreamError("Taille de flux invalide");
    FData.resize(static_cast<size_t>(size));
    // Shrinking pulls the position back to the new end; growing leaves it where it was.
    FPos = std::min(FPos, size);
}

TLoadedBytes TMemoryStream::LoadRemaining(int64_t maxBytes)
{
    const int64_t left = RemainingWithin(maxBytes);
    // The start is kept before FPos moves, because the result points into FData itself.
    const int64_t start = FPos;
    FPos += left;
    return TLoadedBytes::Borrow(FData.data() + start, size_t(left));
}

std::vector<uint8_t> TMemoryStream::TakeData()
{
    FPos = 0;
    // Hands the bytes over without copying and leaves FData definitely empty, which a plain move
    // does not promise.
    return std::exchange(FData, {});
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPos = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
    stream.SetPosition(0);
    // A read that raises leaves the old data and position in place, since the assignment comes
    // after it.
    FData = stream.ReadRemaining();
    FPos = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& stream)
{
    // Writes everything from the first byte, whatever FPos is, and does not move FPos.
    stream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName)
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : FFileName(fileName)
{
    // Tested before the access bits, because the low two bits of fmCreate are 0 and would pass for
    // fmOpenRead. Masking lets a share flag be added: 0xFF20 still creates.
    if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
        FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0)
            throw EFCreateError(Format("Impossible de créer le fichier %s", fileName.c_str()));
        return;
    }
    int flags = O_RDONLY;
    if ((mode & 3) == fmOpenWrite)
        flags = O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags = O_RDWR;
    // Only regular files are opened: a FIFO or a device named like a picture would block a reader
    // forever, or feed it without end. O_NONBLOCK keeps the open itself from waiting for a writer.
    FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // Checking the open handle, not the name, ensures that the file tested is the file used. It is
    // closed by hand because a destructor does not run when its constructor throws.
    if (FHandle >= 0 && (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(FHandle);
        throw EFOpenError(Format("Impossible d'ouvrir le fichier %s : ce n'est pas un fichier ordinaire",
                                 fileName.c_str()));
    }
    if (FHandle < 0)
        throw EFOpenError(Format("Impossible d'ouvrir le fichier %s", fileName.c_str()));
    (void)::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK);
    // Advisory only on Linux, but it keeps cooperating writers away while we read.
    if (mode & fmShareDenyWrite)
        (void)::flock(FHandle, LOCK_SH | LOCK_NB);
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    return ReadHandle(FHandle, buffer, count);
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    return WriteHandle(FHandle, buffer, count);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    return SeekHandle(FHandle, offset, origin);
}

TLoadedBytes TFileStream::LoadRemaining(int64_t maxBytes)
{
    // Below a megabyte a read costs no more than setting up and tearing down a mapping.
    constexpr int64_t kMapFrom = int64_t(1) << 20;
    const int64_t left = RemainingWithin(maxBytes);
    if (left >= kMapFrom) {
        const int64_t start = Position();
        TLoadedBytes mapped = TLoadedBytes::MapFile(FHandle, start, size_t(left));
        // An empty mapping falls through to the ordinary read.
        if (!mapped.empty()) {
            // Mapping does not advance the file offset, so it is moved as a read would have moved
            // it.
            SetPosition(start + left);
            return mapped;
        }
    }
    return TStream::LoadRemaining(maxBytes);
}

void TFileStream::SetSize(int64_t size)
{
    // Unlike in a memory stream, the position stays put even when the file becomes shorter than
    // it.
    if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0)
        throw EWriteError("Erreur d'écriture du flux");
}

// ---- TBlockWriter

TBlockWriter::TBlockWriter(TStream& target, size_t blockSize) : FTarget(target), FBlockSize(blockSize)
{
    FBlock.reserve(blockSize);
}

int64_t TBlockWriter::Read(void*, int64_t)
{
    throw EStreamError("Opération non supportée par le flux");
}

int64_t TBlockWriter::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Older bytes go out first, which keeps the order. With a block size of 10 and 7 bytes held, a
    // write of 5 flushes the 7 and holds the 5; a write of 12 flushes the 7 and goes straight to
    // the target.
    if (FBlock.size() + size_t(count) > FBlockSize)
        Flush();
    if (size_t(count) >= FBlockSize) {
        FTarget.WriteBuffer(bytes, count);
        FFlushed += count;
    } else {
        FBlock.insert(FBlock.end(), bytes, bytes + count);
    }
    return count;
}

int64_t TBlockWriter::Seek(int64_t offset, TSeekOrigin origin)
{
    if (offset != 0 || origin != soCurrent)
        throw EStreamError("Opération non supportée par le flux");
    // Counts from this writer's own start, not from the target's position.
    return FFlushed + int64_t(FBlock.size());
}

void TBlockWriter::Flush()
{
    if (FBlock.empty())
        return;
    FTarget.WriteBuffer(FBlock.data(), int64_t(FBlock.size()));
    // Reached only when the target took the whole block; if WriteBuffer raises, the block and the
    // count stay as they were.
    FFlushed += int64_t(FBlock.size());
    FBlock.clear();
}
