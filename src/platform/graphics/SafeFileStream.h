// The one way the program writes a file that may replace one of the user's: the bytes go to a
// temporary file in the target's folder, and only Commit() puts the complete, flushed file in place.
#pragma once

#include "Streams.h"

#include <string>
#include <vector>

class TSafeFileStream : public TStream {
public:
    // Creates the temporary file (".pxXXXXXX" beside the target, so that any name the folder takes
    // still works). A symbolic link as fileName is followed: the file it points to is replaced and the
    // link stays. Raises EFCreateError ("Impossible de créer le fichier %s : <why>").
    explicit TSafeFileStream(const std::string& fileName);
    // Without Commit(), removes the temporary file: the target stays as it was.
    ~TSafeFileStream() override;
    TSafeFileStream(const TSafeFileStream&) = delete;
    TSafeFileStream& operator=(const TSafeFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    // Writes or raises EWriteError with the system's reason (no space left, quota, ...).
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;

    // Flushes the data to the disk, gives the file the mode (and, where the process may, the owner
    // and group) of the file it replaces, 0666 less the umask for a new one, and renames it over the
    // target. On failure the temporary file is removed and EWriteError says why.
    void Commit();

    // The name as given, and the file that is replaced (the link's target, if it is a link).
    const std::string& FileName() const { return FFileName; }
    const std::string& TargetName() const { return FTarget; }
    const std::string& TemporaryName() const { return FTemporary; }

private:
    void CheckOpen();
    void Flush();
    void Discard();
    [[noreturn]] void Fail(const char* what, int error);

    std::string FFileName;
    std::string FTarget;
    std::string FTemporary;
    int FHandle = -1;
    int FSlot = -1; // the temporary name's place in the table the signal handler clears
    bool FCommitted = false;
    bool FPrivate = false; // created 0600 because it replaces a file whose mode it takes at the end
    std::vector<uint8_t> FBuffer;
};

// Why a file operation failed, in words the user reads ("plus d'espace libre sur le disque").
std::string FileErrorReason(int error);

// Writes a whole file the safe way.
void WriteFileSafely(const std::string& fileName, const void* data, int64_t count);
