/*
 * Loads the rest of a file or memory stream as one block and compares it with known content. Large
 * remainders of files come back mapped, so the later tests cut a file while its mapping is alive:
 * pages lost from a loaded file read as zeros and make CheckIntact throw, while a bus error in a
 * mapping made elsewhere still ends the process.
 */
#include "platform/graphics/LoadedBytes.h"
#include "platform/graphics/Streams.h"
#include "support/TestBytes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Multiplying by 7 alone would make all 4096-byte pages alike, so i >> 12 tells them apart: byte 1
// is 7 and byte 4097 is 9.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t((i * 7 + (i >> 12)) | 1); // never 0, so that zeros show lost pages
    return bytes;
}

} // namespace

TEST(LoadedBytes, StreamsGiveTheBytesFromTheirPositionAndEndAfterThem)
{
    TTempFolder folder;
    struct TCase {
        size_t Size;
        int64_t Start;
        bool Mapped; // files of a megabyte and more are mapped
    };
    // What counts is the length left, not the file's size: the last case leaves 1048575 bytes, one
    // short of a megabyte, and is not mapped. 4097 starts a mapping off a page boundary.
    for (const TCase& c : {TCase{0, 0, false}, TCase{5, 2, false}, TCase{(1 << 20) + 77, 0, true},
                           TCase{(3 << 20) + 5, 4097, true}, TCase{(1 << 20) + 10, 11, false}}) {
        const std::vector<uint8_t> content = Pattern(c.Size);
        const std::string path = folder.File("f.bin");
        WriteTestFile(path, content);
        const size_t left = c.Size > size_t(c.Start) ? c.Size - size_t(c.Start) : 0;
        const std::vector<uint8_t> expected(content.begin() + std::min<size_t>(c.Start, c.Size), content.end());

        TFileStream file(path, fmOpenRead);
        file.SetPosition(c.Start);
        const TLoadedBytes fromFile = file.LoadRemaining();
        ASSERT_EQ(fromFile.size(), left) << c.Size;
        EXPECT_EQ(fromFile.Mapped(), c.Mapped) << c.Size;
        // With nothing left the pointers may be null, which memcmp must not be given.
        EXPECT_TRUE(left == 0 || std::memcmp(fromFile.data(), expected.data(), left) == 0) << c.Size;
        EXPECT_EQ(file.Position(), int64_t(c.Size));
        EXPECT_NO_THROW(fromFile.CheckIntact());

        // A memory stream lends its own bytes.
        TMemoryStream memory(content);
        memory.SetPosition(c.Start);
        const TLoadedBytes fromMemory = memory.LoadRemaining();
        ASSERT_EQ(fromMemory.size(), left);
        if (left) {
            EXPECT_EQ(fromMemory.data(), memory.Memory() + c.Start);
        }
        EXPECT_EQ(memory.Position(), int64_t(std::max<size_t>(c.Size, size_t(c.Start))));
    }

    // 100 bytes against a limit of 99: one byte too many is refused, and the message gives the
    // size found.
    TMemoryStream big(Pattern(100));
    try {
        (void)big.LoadRemaining(99);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Fichier trop volumineux (100 octets)");
    }
}

TEST(LoadedBytes, AFileThatShrinksWhileMappedReadsAsZerosAndFailsTheCheck)
{
    TTempFolder folder;
    const std::string path = folder.File("shrinks.bin");
    const size_t size = size_t(4) << 20;
    WriteTestFile(path, Pattern(size));
    TFileStream file(path, fmOpenRead);
    const TLoadedBytes bytes = file.LoadRemaining();
    ASSERT_TRUE(bytes.Mapped());

    // Another program cuts the file to a megabyte and a half while the picture is read.
    ASSERT_EQ(::truncate(path.c_str(), off_t(3) << 19), 0);
    // Pattern depends on the index alone, so the shorter one equals the start of the longer.
    const std::vector<uint8_t> kept = Pattern(size_t(3) << 19);
    EXPECT_EQ(std::memcmp(bytes.data(), kept.data(), kept.size()), 0);
    // volatile makes the compiler really read the lost pages, at 3 MiB and at the last byte, both
    // beyond the 1.5 MiB kept.
    volatile const uint8_t* p = bytes.data();
    EXPECT_EQ(p[size_t(3) << 20], 0);
    EXPECT_EQ(p[size - 1], 0);
    EXPECT_THROW(bytes.CheckIntact(), EReadError);

    // The next file starts undamaged.
    WriteTestFile(path, Pattern(size));
    TFileStream again(path, fmOpenRead);
    const TLoadedBytes fresh = again.LoadRemaining();
    EXPECT_EQ(fresh.data()[size - 1], Pattern(size)[size - 1]);
    EXPECT_NO_THROW(fresh.CheckIntact());
}

TEST(LoadedBytesDeathTest, BusErrorsOutsideTheLoadedFilesStillEndTheProcess)
{
    TTempFolder folder;
    const std::string path = folder.File("other.bin");
    WriteTestFile(path, Pattern(size_t(2) << 20));
    // The statement runs in a child. Its own mapping loses its pages, so the read at 1 MiB raises
    // SIGBUS; were that swallowed, the child would exit with 0 and the test would fail.
    EXPECT_DEATH(
        {
            // The guard is in place once a file has been mapped.
            TFileStream file(path, fmOpenRead);
            const TLoadedBytes bytes = file.LoadRemaining();
            const int handle = ::open(path.c_str(), O_RDONLY);
            auto* own = static_cast<volatile const uint8_t*>(
                ::mmap(nullptr, size_t(2) << 20, PROT_READ, MAP_PRIVATE, handle, 0));
            (void)::truncate(path.c_str(), 0);
            (void)own[size_t(1) << 20];
            std::_Exit(0);
        },
        ""); // killed by SIGBUS, or by the sanitizer's report of it
}
