// Byte streams: the abstract TStream, a file stream and a growable memory stream.
#pragma once

#include "Exceptions.h"
#include "LoadedBytes.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// Open modes of TFileStream.
constexpr unsigned fmOpenRead = 0x0000;
constexpr unsigned fmOpenWrite = 0x0001;
constexpr unsigned fmOpenReadWrite = 0x0002;
constexpr unsigned fmShareDenyWrite = 0x0020;
constexpr unsigned fmCreate = 0xFF00;

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes; returns how many were read.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes count bytes; returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(int64_t size);

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    int64_t Size();

    // Read or write exactly count bytes, or raise EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source (all of it from its start when count is 0).
    int64_t CopyFrom(TStream& source, int64_t count);
    // Everything from the current position to the end, read at once. Raises EReadError when that is
    // more than maxBytes.
    std::vector<uint8_t> ReadRemaining(int64_t maxBytes = int64_t(1) << 31);
    // The same bytes for a reader to parse, without clearing or copying them where the stream allows: a
    // memory stream lends its own (valid while it lives unchanged), a file stream maps large files. The
    // position ends after them. Raises EReadError as ReadRemaining does.
    virtual TLoadedBytes LoadRemaining(int64_t maxBytes = int64_t(1) << 31);

protected:
    // How many bytes are left from the position, or EReadError when more than maxBytes.
    int64_t RemainingWithin(int64_t maxBytes);
};

// Reads, writes and seeks on a file handle, retried after a signal; shared by the file streams.
int64_t ReadHandle(int handle, void* buffer, int64_t count);
// How many bytes went; when fewer than count, errno says why (ENOSPC for a write that took none).
int64_t WriteHandle(int handle, const void* buffer, int64_t count);
// Raises EStreamError ("Position de flux invalide").
int64_t SeekHandle(int handle, int64_t offset, TSeekOrigin origin);

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : FData(std::move(data)) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    TLoadedBytes LoadRemaining(int64_t maxBytes = int64_t(1) << 31) override;

    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Data() const { return FData; }
    std::vector<uint8_t> TakeData();
    void Clear();
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& stream);
    void SaveToFile(const std::string& fileName);

private:
    std::vector<uint8_t> FData;
    int64_t FPos = 0;
};

class TFileStream : public TStream {
public:
    // Raises EFOpenError ("Impossible d'ouvrir le fichier %s") or, with fmCreate, EFCreateError
    // ("Impossible de créer le fichier %s").
    TFileStream(const std::string& fileName, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    TLoadedBytes LoadRemaining(int64_t maxBytes = int64_t(1) << 31) override;
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
};

// Gathers small writes into blocks on their way to another stream, for encoders that write a few bytes
// at a time: the target sees few large writes and the output is never held whole. Flush() hands over
// the rest; what is not flushed is dropped, as a failed write drops it.
class TBlockWriter : public TStream {
public:
    explicit TBlockWriter(TStream& target, size_t blockSize = size_t(1) << 18);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Only tells the position (offset 0 from soCurrent); the data is written in order.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void Flush();

private:
    TStream& FTarget;
    std::vector<uint8_t> FBlock;
    size_t FBlockSize;
    int64_t FFlushed = 0;
};
