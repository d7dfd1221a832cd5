#include "SafeFileStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kBlock = 256 * 1024;
constexpr int kNotRegular = -1; // our own code: the target is a device, a FIFO, a socket

// ---- the temporary files a signal must not leave behind
//
// A fixed table, so that the handler only reads memory and calls unlink(), both async-signal-safe.

struct TTemporarySlot {
    std::atomic<int> State{0}; // 0 free, 1 being filled or emptied, 2 holds a live name
    char Name[PATH_MAX];
};

TTemporarySlot gSlots[64];
struct sigaction gPrevious[2];
constexpr int kSignals[2] = {SIGTERM, SIGINT};

void RemoveTemporaryFiles()
{
    for (TTemporarySlot& slot : gSlots)
        if (slot.State.load() == 2)
            ::unlink(slot.Name);
}

void OnTerminate(int sig, siginfo_t* info, void* context)
{
    const int saved = errno;
    RemoveTemporaryFiles();
    const struct sigaction& previous = gPrevious[sig == SIGTERM ? 0 : 1];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(sig, info, context);
            errno = saved;
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        errno = saved;
        return;
    }
    // The default action: end the process by the signal, as if we had not been there.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = saved;
}

void InstallSignalCleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < 2; ++i) {
            struct sigaction previous {};
            if (::sigaction(kSignals[i], nullptr, &previous) != 0)
                continue;
            // An ignored signal ends nothing, so there is nothing to clean up.
            if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
                continue;
            gPrevious[i] = previous;
            struct sigaction action {};
            action.sa_sigaction = OnTerminate;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&action.sa_mask);
            ::sigaction(kSignals[i], &action, nullptr);
        }
    });
}

int RegisterTemporary(const std::string& name)
{
    if (name.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < int(std::size(gSlots)); ++i) {
        int expected = 0;
        if (gSlots[i].State.compare_exchange_strong(expected, 1)) {
            std::memcpy(gSlots[i].Name, name.c_str(), name.size() + 1);
            gSlots[i].State.store(2);
            return i;
        }
    }
    return -1; // a full table only costs the clean-up on a signal
}

void UnregisterTemporary(int slot)
{
    if (slot < 0)
        return;
    gSlots[slot].State.store(1);
    gSlots[slot].Name[0] = 0;
    gSlots[slot].State.store(0);
}

// ---- names

std::string ParentFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of symbolic links ends at (the path itself when it is no link). A dangling link
// gives the name it points to, which the write then creates, as writing through the link would.
std::string ResolveLinks(const std::string& path, int& error)
{
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || size_t(n) >= link.size())
            return current;
        const std::string target(link.data(), size_t(n));
        current = target[0] == '/' ? target : ParentFolder(current) + "/" + target;
    }
    error = ELOOP;
    return current;
}

std::string RandomSuffix()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t seed = uint64_t(now.tv_nsec) ^ (uint64_t(::getpid()) << 20) ^ (uint64_t(counter++) << 40);
        for (unsigned char& b : bytes) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += kLetters[b % (sizeof kLetters - 1)];
    return suffix;
}

// The mode a plain new file gets: 0666 less the umask, read without changing it (umask() would race
// with other threads creating files).
mode_t NewFileMode()
{
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        std::fclose(status);
        if (found)
            return 0666 & ~mode_t(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::string FileErrorReason(int error)
{
    switch (error) {
    case kNotRegular:
        return "ce n'est pas un fichier ordinaire";
    case EACCES:
    case EPERM:
        return "accès refusé";
    case EROFS:
        return "le disque est en lecture seule";
    case ENOSPC:
        return "plus d'espace libre sur le disque";
    case EDQUOT:
        return "quota de disque dépassé";
    case EFBIG:
        return "fichier trop volumineux";
    case ENOENT:
        return "le dossier n'existe pas";
    case ENOTDIR:
        return "un élément du chemin n'est pas un dossier";
    case EISDIR:
        return "c'est un dossier";
    case ENAMETOOLONG:
        return "nom trop long";
    case ELOOP:
        return "trop de liens symboliques";
    case EIO:
        return "erreur d'entrée-sortie du disque";
    case EMFILE:
    case ENFILE:
        return "trop de fichiers ouverts";
    case EBUSY:
    case ETXTBSY:
        return "fichier en cours d'utilisation";
    default:
        return Format("erreur système %d (%s)", error, std::strerror(error));
    }
}

TSafeFileStream::TSafeFileStream(const std::string& fileName) : FFileName(fileName)
{
    int error = 0;
    FTarget = ResolveLinks(fileName, error);
    if (error != 0)
        Fail("create", error);
    struct stat st {};
    bool replacing = false;
    if (::stat(FTarget.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            Fail("create", EISDIR);
        // Renaming over a device or a FIFO would replace the node itself.
        if (!S_ISREG(st.st_mode))
            Fail("create", kNotRegular);
        replacing = true;
    } else if (errno != ENOENT) {
        Fail("create", errno); // a name too long, a folder we may not enter: say so before writing
    }
    InstallSignalCleanup();
    const std::string folder = ParentFolder(FTarget);
    // A new file is created as any new file is (umask, default ACLs); one that replaces a file stays
    // private until it takes that file's mode.
    FPrivate = replacing;
    const mode_t mode = replacing ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder + "/.px" + RandomSuffix();
        FHandle = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (FHandle >= 0) {
            FTemporary = name;
            FSlot = RegisterTemporary(name);
            break;
        }
        if (errno != EEXIST)
            Fail("create", errno);
    }
    if (FHandle < 0)
        Fail("create", EEXIST);
    FBuffer.reserve(kBlock);
}

TSafeFileStream::~TSafeFileStream()
{
    if (!FCommitted)
        Discard();
}

void TSafeFileStream::Discard()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
    if (!FTemporary.empty())
        ::unlink(FTemporary.c_str());
    FTemporary.clear();
    UnregisterTemporary(FSlot);
    FSlot = -1;
    FBuffer.clear();
}

void TSafeFileStream::Fail(const char* what, int error)
{
    Discard();
    const std::string reason = FileErrorReason(error);
    if (std::strcmp(what, "create") == 0)
        throw EFCreateError(Format("Impossible de créer le fichier %s : %s", FFileName.c_str(), reason.c_str()));
    if (std::strcmp(what, "replace") == 0)
        throw EWriteError(Format("Impossible de remplacer le fichier %s : %s", FFileName.c_str(), reason.c_str()));
    throw EWriteError(Format("Erreur d'écriture du fichier %s : %s", FFileName.c_str(), reason.c_str()));
}

void TSafeFileStream::CheckOpen()
{
    if (FHandle < 0)
        throw EWriteError(Format("Erreur d'écriture du fichier %s : %s", FFileName.c_str(), "fichier fermé"));
}

void TSafeFileStream::Flush()
{
    CheckOpen();
    const int64_t count = int64_t(FBuffer.size());
    if (count > 0 && WriteHandle(FHandle, FBuffer.data(), count) != count)
        Fail("write", errno);
    FBuffer.clear();
}

int64_t TSafeFileStream::Write(const void* buffer, int64_t count)
{
    CheckOpen();
    if (count <= 0)
        return 0;
    if (FBuffer.size() + size_t(count) > kBlock)
        Flush();
    if (size_t(count) < kBlock) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        FBuffer.insert(FBuffer.end(), bytes, bytes + count);
    } else if (WriteHandle(FHandle, buffer, count) != count) {
        // A large block goes straight to the file.
        Fail("write", errno);
    }
    return count;
}

int64_t TSafeFileStream::Read(void* buffer, int64_t count)
{
    Flush();
    return ReadHandle(FHandle, buffer, count);
}

int64_t TSafeFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    Flush();
    return SeekHandle(FHandle, offset, origin);
}

void TSafeFileStream::SetSize(int64_t size)
{
    Flush();
    if (::ftruncate(FHandle, off_t(size)) != 0)
        Fail("write", errno);
}

void TSafeFileStream::Commit()
{
    Flush();
    struct stat st {};
    const bool replacing = ::stat(FTarget.c_str(), &st) == 0;
    // A file that replaces another reaches the disk before its name does, so that a crash leaves the old
    // file or the new one whole. A new name puts nothing at stake and leaves the disk to its own pace.
    // Some file systems cannot sync; they say EINVAL, which is no reason to fail the save.
    if (replacing && ::fsync(FHandle) != 0 && errno != EINVAL)
        Fail("write", errno);
    if (replacing && S_ISREG(st.st_mode)) {
        // Owner first: changing it clears the set-user-ID bits that the mode then puts back.
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
            ::fchown(FHandle, st.st_uid, st.st_gid) != 0)
            (void)::fchown(FHandle, uid_t(-1), st.st_gid); // at least the group, when we belong to it
        if (::fchmod(FHandle, st.st_mode & 07777) != 0)
            Fail("replace", errno);
    } else if (FPrivate) {
        // Made private for a file that has gone since: it gets a new file's mode.
        (void)::fchmod(FHandle, NewFileMode());
    }
    const int handle = FHandle;
    FHandle = -1;
    if (::close(handle) != 0)
        Fail("write", errno);
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0)
        Fail("replace", errno);
    FCommitted = true;
    UnregisterTemporary(FSlot);
    FSlot = -1;
    FTemporary.clear();
    // The new name lasts a crash too.
    const int folder = replacing ? ::open(ParentFolder(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
}

void WriteFileSafely(const std::string& fileName, const void* data, int64_t count)
{
    TSafeFileStream stream(fileName);
    stream.WriteBuffer(data, count);
    stream.Commit();
}
