/*
 * Writes files through TSafeFileStream, or through WriteFileSafely in one call, and checks that
 * the target changes as a whole or not at all. Data goes to a temporary file beside the real
 * target, and Commit puts it in place; without Commit the old content stays. Each failure, from a
 * bad path to a full disk or a signal, is therefore followed by the same two checks: the target
 * still has its old bytes, and no name starting with .px is left. Tests that change process limits
 * or die by a signal do so in a forked child.
 */
#include "platform/graphics/SafeFileStream.h"
#include "support/SmallDisk.h"
#include "support/TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The i >> 9 term changes the pattern every 512 bytes, so that a block written at the wrong place
// shows: with seed 1, byte 0 is 7 and byte 512 is 8. Another seed gives other content of the same
// length.
std::vector<uint8_t> Pattern(size_t size, unsigned seed = 1)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return bytes;
}

// Names in the folder that a safe write left behind.
std::vector<std::string> Temporaries(const std::string& folder)
{
    // Looks at this one folder and not below it, so a test whose real target lies in a subfolder
    // has to ask for that one too.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".px", 0) == 0)
            names.push_back(e.path().filename().string());
    return names;
}

// stat follows links, so this is the mode of the file a link leads to. The mask drops the file
// type and keeps the permission, set-id and sticky bits.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Writes in pieces of every size, as a writer does: rows, then a block larger than the buffer.
void WriteInPieces(TSafeFileStream& stream, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    // Pieces are 1, 4, 13, 40, 121 bytes and so on, the last cut to what is left: 20 bytes go as
    // 1, 4, 13 and 2.
    for (size_t piece = 1; done < bytes.size(); piece = piece * 3 + 1) {
        const size_t n = std::min(piece, bytes.size() - done);
        stream.WriteBuffer(bytes.data() + done, int64_t(n));
        done += n;
    }
}

// Runs body in a child process; its exit status (or 128 + the signal that ended it).
int InChild(const std::function<int()>& body)
{
    // The child must leave by _exit: returning would run the rest of the tests twice, and a normal
    // exit would flush output buffers copied from the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 1;
        try {
            status = body();
        } catch (...) {
            // 99 stands for an exception the body did not handle, apart from the body's own
            // results.
            status = 99;
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace

TEST(SafeFileStream, ReplacesTheTargetOnlyWhenCommitted)
{
    TTempFolder folder;
    const std::string target = folder.File("photo.png");
    WriteTestFile(target, {'o', 'l', 'd'});
    const std::vector<uint8_t> bytes = Pattern(3 * 1024 * 1024 + 17);
    {
        TSafeFileStream stream(target);
        WriteInPieces(stream, bytes);
        // A writer may go back to patch a header.
        stream.Seek(0, soBeginning);
        stream.WriteBuffer("HDR", 3);
        stream.Seek(0, soEnd);
        // Everything has been handed over by now, but before Commit a reader of the target still
        // sees the old file.
        EXPECT_EQ(ReadTestFile(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
        ASSERT_EQ(Temporaries(folder.Path()).size(), 1u);
        // Three characters of prefix and six more.
        EXPECT_EQ(Temporaries(folder.Path())[0].size(), 9u); // short, whatever the target's name
        stream.Commit();
    }
    std::vector<uint8_t> expected = bytes;
    std::memcpy(expected.data(), "HDR", 3);
    EXPECT_EQ(ReadTestFile(target), expected);
    EXPECT_TRUE(Temporaries(folder.Path()).empty());

    // Given up (a writer raised, the stream goes out of scope): the old file stays, nothing is left.
    try {
        // The stream is destroyed during unwinding, before the handler runs, so its clean-up is
        // finished when the folder is looked at.
        TSafeFileStream stream(target);
        WriteInPieces(stream, Pattern(500000, 2));
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ReadTestFile(target), expected);
    EXPECT_TRUE(Temporaries(folder.Path()).empty());
}

TEST(SafeFileStream, KeepsTheModeOwnerAndGroupOfTheReplacedFile)
{
    TTempFolder folder;
    // 0444 shows that a file without write permission is still replaced and stays read-only.
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755), mode_t(0444)}) {
        const std::string target = folder.File("m" + std::to_string(mode) + ".bmp");
        WriteTestFile(target, {1});
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        WriteFileSafely(target, "new", 3);
        EXPECT_EQ(ModeOf(target), mode);
        EXPECT_EQ(ReadTestFile(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    }
    // A new file gets what any new file gets: 0666 less the umask.
    const mode_t old = ::umask(027);
    // 0666 without the bits of 027 is 0640. The umask belongs to the whole process, so it is put
    // back before anything is checked.
    WriteFileSafely(folder.File("new.bmp"), "x", 1);
    ::umask(old);
    EXPECT_EQ(ModeOf(folder.File("new.bmp")), mode_t(0640));
    // Giving a file to another user takes root; other users skip this part. The numbers need no
    // existing account.
    if (::geteuid() == 0) {
        const std::string owned = folder.File("owned.bmp");
        WriteTestFile(owned, {1});
        ASSERT_EQ(::chown(owned.c_str(), 1234, 5678), 0);
        WriteFileSafely(owned, "new", 3);
        struct stat st {};
        ASSERT_EQ(::stat(owned.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
}

TEST(SafeFileStream, WritesThroughSymbolicLinks)
{
    TTempFolder folder;
    fs::create_directory(folder.File("real"));
    const std::string real = folder.File("real/picture.tif");
    WriteTestFile(real, {'o', 'l', 'd'});
    ::chmod(real.c_str(), 0600);
    // A relative link to a relative link.
    fs::create_symlink("real/picture.tif", folder.File("hop.tif"));
    // link.tif leads to hop.tif and that to real/picture.tif, each name resolved from the folder
    // of its link. Replacing a link instead of the file at the end would leave the old picture in
    // real.
    fs::create_symlink("hop.tif", folder.File("link.tif"));
    WriteFileSafely(folder.File("link.tif"), "new", 3);
    EXPECT_TRUE(fs::is_symlink(folder.File("link.tif")));
    EXPECT_TRUE(fs::is_symlink(folder.File("hop.tif")));
    EXPECT_EQ(ReadTestFile(real), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(ModeOf(real), mode_t(0600));
    // The temporary file could have been made beside the link or beside the real file, so both
    // folders are checked.
    EXPECT_TRUE(Temporaries(folder.Path()).empty());
    EXPECT_TRUE(Temporaries(folder.File("real")).empty());
    // A dangling link makes the file it names.
    fs::create_symlink(folder.File("real/made.tif"), folder.File("dangling.tif"));
    WriteFileSafely(folder.File("dangling.tif"), "abc", 3);
    EXPECT_TRUE(fs::is_symlink(folder.File("dangling.tif")));
    EXPECT_EQ(ReadTestFile(folder.File("real/made.tif")), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // A loop is an error that says so.
    fs::create_symlink("loop2", folder.File("loop1"));
    // Each link names the other, so following them never reaches a file.
    fs::create_symlink("loop1", folder.File("loop2"));
    try {
        WriteFileSafely(folder.File("loop1"), "x", 1);
        ADD_FAILURE() << "a link loop was written";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("trop de liens symboliques"), std::string::npos) << e.what();
    }
}

TEST(SafeFileStream, NamesUpToTheFileSystemLimit)
{
    TTempFolder folder;
    // 255 bytes is the usual limit for one name. A temporary name built by adding to the target's
    // would not fit there, though the target itself does.
    for (size_t length : {248u, 250u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".png";
        WriteTestFile(folder.File(name), {'o'});
        WriteFileSafely(folder.File(name), "new", 3);
        EXPECT_EQ(ReadTestFile(folder.File(name)), (std::vector<uint8_t>{'n', 'e', 'w'})) << length;
    }
    EXPECT_TRUE(Temporaries(folder.Path()).empty());
}

TEST(SafeFileStream, FailuresSayWhyAndLeaveEverythingAsItWas)
{
    TTempFolder folder;
    const std::vector<uint8_t> original = {'k', 'e', 'e', 'p'};
    WriteTestFile(folder.File("keep.bmp"), original);
    fs::create_directory(folder.File("folder.bmp"));
    ::mkfifo(folder.File("fifo.bmp").c_str(), 0600);
    struct Case {
        std::string target;
        const char* message;
    };
    // The second case uses a file as a folder. Opening a FIFO for writing waits for a reader, so
    // its kind has to be noticed before such an open. 256 characters is one more than a name may
    // have.
    const std::vector<Case> cases = {
        {folder.File("no/such/out.bmp"), "le dossier n'existe pas"},
        {folder.File("keep.bmp/out.bmp"), "un élément du chemin n'est pas un dossier"},
        {folder.File("folder.bmp"), "c'est un dossier"},
        {folder.File("fifo.bmp"), "ce n'est pas un fichier ordinaire"},
        {folder.File(std::string(256, 'n')), "nom trop long"},
    };
    for (const Case& c : cases) {
        try {
            WriteFileSafely(c.target, "data", 4);
            ADD_FAILURE() << c.target << " was written";
        } catch (const EFCreateError& e) {
            // The message must name the target as the caller gave it, not the temporary file, and
            // then give the reason.
            EXPECT_NE(std::string(e.what()).find("Impossible de créer le fichier " + c.target + " : "), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadTestFile(folder.File("keep.bmp")), original);
    EXPECT_TRUE(fs::is_directory(folder.File("folder.bmp")));
    EXPECT_TRUE(Temporaries(folder.Path()).empty());
}

TEST(SafeFileStream, ReadOnlyFolder)
{
    // Root writes into a folder without write permission, so as root the folder is a read-only disk.
    TTempFolder mountPoint;
    // Declared after mountPoint, so it is destroyed first, while the folder it is mounted on still
    // exists.
    TSmallDisk disk(mountPoint.Path(), "size=64k");
    TTempFolder plain;
    std::string folder = plain.Path();
    const std::vector<uint8_t> original = {'o', 'l', 'd'};
    if (disk.Mounted()) {
        folder = disk.Path();
        WriteTestFile(disk.File("keep.jpg"), original);
        ASSERT_TRUE(disk.MakeReadOnly());
    } else {
        // Permission bits do not stop root, so without the mount there would be nothing to refuse
        // the write.
        if (::geteuid() == 0)
            GTEST_SKIP() << "cannot mount a read-only file system here";
        // The file has to be there before the folder loses its write permission.
        WriteTestFile(plain.File("keep.jpg"), original);
        ::chmod(folder.c_str(), 0555);
    }
    const std::string target = folder + "/keep.jpg";
    try {
        WriteFileSafely(target, "new", 3);
        ADD_FAILURE() << "a read-only folder was written";
    } catch (const EFCreateError& e) {
        const std::string why = disk.Mounted() ? "le disque est en lecture seule" : "accès refusé";
        EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadTestFile(target), original);
    // The permission is given back afterwards because entries cannot be removed from a folder
    // without it. On the read-only disk that chmod fails and changes nothing.
    EXPECT_TRUE(Temporaries(folder).empty());
    ::chmod(folder.c_str(), 0755);
}

TEST(SafeFileStream, FullDisk)
{
    const std::vector<uint8_t> original = Pattern(10000, 3);
    // A file too large for the process's limit fails as a full disk does, and needs no privilege.
    TTempFolder folder;
    WriteTestFile(folder.File("keep.png"), original);
    // A child, because a lowered hard limit cannot be raised again without privilege and would hit
    // the later tests. With SIGXFSZ ignored, a write past 64 KiB returns an error instead of
    // ending the process.
    const int status = InChild([&] {
        struct rlimit limit {64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        // Buffered data may reach the disk only in Commit, so the error may come from either call.
        // The child's result is 0 for the expected message, 2 for another and 3 if nothing was
        // thrown.
        try {
            TSafeFileStream stream(folder.File("keep.png"));
            WriteInPieces(stream, Pattern(1 << 20));
            stream.Commit();
        } catch (const EWriteError& e) {
            return std::string(e.what()).find("fichier trop volumineux") != std::string::npos ? 0 : 2;
        }
        return 3;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadTestFile(folder.File("keep.png")), original);
    EXPECT_TRUE(Temporaries(folder.Path()).empty());

    TTempFolder mountPoint;
    TSmallDisk disk(mountPoint.Path(), "size=64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "no small file system to fill (needs root)";
    // 10000 bytes fit on the 64 KiB disk; the megabyte that follows cannot.
    WriteTestFile(disk.File("keep.png"), original);
    try {
        TSafeFileStream stream(disk.File("keep.png"));
        WriteInPieces(stream, Pattern(1 << 20));
        stream.Commit();
        ADD_FAILURE() << "a full disk took 1 MiB";
    } catch (const EWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("Erreur d'écriture du fichier " + disk.File("keep.png") +
                                             " : plus d'espace libre sur le disque"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(ReadTestFile(disk.File("keep.png")), original);
    EXPECT_TRUE(Temporaries(disk.Path()).empty());
}

TEST(SafeFileStream, TerminationDuringAWriteRemovesTheTemporaryFile)
{
    for (int sig : {SIGTERM, SIGINT}) {
        TTempFolder folder;
        const std::vector<uint8_t> original = {'o', 'l', 'd'};
        WriteTestFile(folder.File("keep.gif"), original);
        // The child sends one byte once its data is handed over, so the parent knows without
        // sleeping that the temporary file exists.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Never committed and never destroyed: the child waits in pause until the signal, so
            // no destructor can remove the file.
            TSafeFileStream stream(folder.File("keep.gif"));
            WriteInPieces(stream, Pattern(1 << 20));
            (void)::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(Temporaries(folder.Path()).size(), 1u);
        ::kill(pid, sig);
        // The wait comes before the folder is checked, as the clean-up runs in the dying child.
        // Its status must show the signal itself, not an exit code, so that a parent process sees
        // an ordinary termination.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        // Ended by the signal, as without the clean-up, and nothing left behind.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(Temporaries(folder.Path()).empty()) << sig;
        EXPECT_EQ(ReadTestFile(folder.File("keep.gif")), original);
    }
}
