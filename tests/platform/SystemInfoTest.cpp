/*
 * Checks the figures and texts that describe the computer, in two ways. Formatting, percentages
 * and the parsing of system files are fed fixed input, so their results are exact on any machine.
 * The readings of the running machine are compared with a second source, such as statvfs, getpwuid
 * or gethostname, or held within loose limits where the value varies. Reading and interpreting are
 * separate calls: ticks and microseconds are measured first and then turned into megahertz, and a
 * disk's space is read apart from its gauges.
 */
#include "platform/services/SystemInfo.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

TEST(SystemInfo, GroupedAndFixedFigures)
{
    // The value is rounded to a whole number before it is grouped: 999.4 stays at three digits,
    // while 999.5 becomes 1000 and so gains a separator. The separator is a string because the
    // narrow no-break space takes several bytes in UTF-8.
    struct TCase {
        double Value;
        const char* Separator;
        const char* Expected;
    } cases[] = {
        {2147479552.0 / 1024, " ", "2 097 148"},      // bytes of available memory, in kilobytes
        {2147479552.0 / 1024, "\u202f", "2\u202f097\u202f148"},
        {999.4, ",", "999"},
        {999.5, ",", "1,000"},
        {1234567.0, ".", "1.234.567"},
        {0.0, ",", "0"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FormatGrouped(c.Value, c.Separator), c.Expected) << c.Value;
    // 1 200 000 000 ticks over half a second.
    const double mhz = ProcessorMHz(1200000000, 500000);
    // Ticks per microsecond are megahertz: 1200000000 / 500000 = 2400.
    EXPECT_EQ(FormatFixed2(mhz, "."), "2400.00");
    EXPECT_EQ(FormatFixed2(mhz, ","), "2400,00");
    EXPECT_EQ(FormatFixed2(2893.4567, ","), "2893,46");
    // An interval of zero gives 0 instead of a division by zero.
    EXPECT_EQ(ProcessorMHz(5, 0), 0.0);
}

TEST(SystemInfo, DiskGauges)
{
    // The two percentages are truncated separately, so they need not add up to 100: 999 free of
    // 1000 is 99.9 and 0.1 percent, which gives 99 and 0.
    struct TCase {
        int64_t Free, Total;
        int FreePercent, UsedPercent;
    } cases[] = {
        {10240000000, 40960000000, 25, 75},
        {-1, -1, 100, 0}, // the volume could not be asked
        {0, 1000, 0, 100},
        {999, 1000, 99, 0}, // both truncated
        {0, 0, 0, 0},       // a volume without size: no division by zero
    };
    for (const TCase& c : cases) {
        // No case expects -5, so an output left unwritten shows up as a failure.
        int free = -5, used = -5;
        DiskGauges(TDiskSpace{c.Free, c.Total}, free, used);
        EXPECT_EQ(free, c.FreePercent) << c.Free << "/" << c.Total;
        EXPECT_EQ(used, c.UsedPercent) << c.Free << "/" << c.Total;
    }
    EXPECT_EQ(ReadDiskSpace("/nonexistent/folder").TotalBytes, -1);
    // The home folder's volume, as statvfs gives it.
    const char* home = std::getenv("HOME");
    // Block counts are in units of f_frsize. The total is compared, not the free space, which
    // other processes may change between the two calls.
    struct statvfs volume {};
    ASSERT_EQ(statvfs(home ? home : "/", &volume), 0);
    const TDiskSpace disk = ReadDiskSpace(home ? home : "/");
    EXPECT_EQ(disk.TotalBytes, int64_t(volume.f_blocks) * int64_t(volume.f_frsize));
}

TEST(SystemInfo, TextsOfTheSystemFiles)
{
    // PRETTY_NAME wins over NAME and loses its part in parentheses. Without it, NAME is joined
    // with VERSION_ID if there is one, and quotes of either kind are removed.
    EXPECT_EQ(OsReleaseName("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                            "VERSION_ID=\"12\"\nID=debian\n"),
              "Debian GNU/Linux 12");
    EXPECT_EQ(OsReleaseName("NAME=Arch Linux\nBUILD_ID=rolling\n"), "Arch Linux");
    EXPECT_EQ(OsReleaseName("NAME='Alpine Linux'\nVERSION_ID=3.19.1\n"), "Alpine Linux 3.19.1");
    EXPECT_EQ(OsReleaseName("ID=x\n"), "");

    int major = -1, minor = -1;
    KernelVersion("6.1.0-18-amd64", major, minor);
    EXPECT_EQ(major, 6);
    EXPECT_EQ(minor, 1);
    // Both numbers still hold 6 and 1 from the call before, so this shows that unreadable text
    // resets them to 0.
    KernelVersion("garbage", major, minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);

    // The first model name counts, not that of a later processor. The next case has no such line
    // and takes "Processor" with a capital; the lower-case "processor" line holds just an index.
    EXPECT_EQ(CpuInfoName("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
                          "processor\t: 1\nmodel name\t: other\n"),
              "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(CpuInfoName("processor\t: 0\nBogoMIPS\t: 48.00\nProcessor\t: ARMv7 Processor rev 4 (v7l)\n"),
              "ARMv7 Processor rev 4 (v7l)");
    EXPECT_EQ(CpuInfoName(""), "");

    uint64_t bytes = 0;
    ASSERT_TRUE(MemAvailableBytes("MemTotal:       16310964 kB\nMemFree:  1 kB\nMemAvailable:    2097148 kB\n", bytes));
    // 2097148 kB x 1024 = 2147479552 bytes.
    EXPECT_EQ(bytes, 2147479552u);
    EXPECT_FALSE(MemAvailableBytes("MemTotal: 5 kB\n", bytes));

    // The stack ends at 0x7ffd1c2f1000, just below 2^47. The vsyscall page at the very top of the
    // 64-bit range must not raise the result.
    EXPECT_EQ(AddressSpaceFromMaps("55d0c0000000-55d0c0021000 r--p 00000000 08:01 1 /usr/bin/x\n"
                                   "7ffd1c2d0000-7ffd1c2f1000 rw-p 00000000 00:00 0 [stack]\n"
                                   "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]\n"),
              uint64_t{1} << 47);
    EXPECT_EQ(AddressSpaceFromMaps(""), 0u);
}

TEST(SystemInfo, NamesAndMemoryOfThisMachine)
{
    const TSystemNames names = ReadSystemNames();
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(names.UserName, user->pw_name);
    char host[256] = {};
    // The last byte is kept out of the call, so the zeroed buffer stays terminated even if the
    // name is cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(names.ComputerName, host);
    EXPECT_FALSE(names.SystemName.empty());
    EXPECT_GT(names.MajorVersion, 0);
    // The C library lies in the system folder, which lies in the installation folder.
    EXPECT_EQ(names.SystemFolder.rfind(names.InstallFolder, 0), 0u) << names.SystemFolder;
    EXPECT_NE(names.SystemFolder.find("/lib"), std::string::npos) << names.SystemFolder;

    const TMemoryStatus memory = ReadMemoryStatus();
    EXPECT_GT(memory.TotalPhysical, 0u);
    EXPECT_LE(memory.AvailablePhysical, memory.TotalPhysical);
    EXPECT_GE(memory.MemoryLoad, 0);
    EXPECT_LE(memory.MemoryLoad, 100);
    EXPECT_GE(memory.TotalVirtual, memory.TotalPhysical / 2);
}

TEST(SystemInfo, ProcessorOfThisMachine)
{
    bool mmx = false;
#if defined(__x86_64__)
    // Every 64-bit x86 processor has the identification instruction, MMX and the counter.
    ASSERT_TRUE(ReadMmxSupport(mmx));
    EXPECT_TRUE(mmx);
    uint64_t ticks = 0, microseconds = 0;
    // The measurement is asked to last 50 ms, so at least 50000 microseconds must have passed; the
    // clock rate itself is only held to a plausible range.
    ASSERT_TRUE(MeasureProcessorTicks(ticks, microseconds, 50));
    EXPECT_GE(microseconds, 50000u);
    const double mhz = ProcessorMHz(ticks, microseconds);
    EXPECT_GT(mhz, 100.0);
    EXPECT_LT(mhz, 10000.0);
#else
    (void)mmx;
#endif
    EXPECT_FALSE(ReadProcessorName().empty());
}
