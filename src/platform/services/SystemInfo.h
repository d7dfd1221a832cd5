// What the system information window shows, read from Linux: user and host names, the system's name and
// kernel version, its folders, the disk of a folder, the processor, its speed and MMX flag, and the memory.
// Plain C++ over the C library; the window formats the figures with the helpers below.
#pragma once

#include <cstdint>
#include <string>

struct TSystemNames {
    std::string UserName;     // login name of the real user id ("" when unknown)
    std::string ComputerName; // host name
    std::string SystemName;   // os-release NAME and VERSION_ID ("Debian GNU/Linux 12"), else uname's sysname
    int MajorVersion = 0;     // the kernel release, "6.1.0-18-amd64" -> 6 and 1
    int MinorVersion = 0;
    std::string InstallFolder; // where the system is installed: the prefix of its libraries ("/usr")
    std::string SystemFolder;  // the folder of the system's C library ("/usr/lib/x86_64-linux-gnu")
};
TSystemNames ReadSystemNames();

// os-release text -> "NAME VERSION_ID" (quotes removed); "" when NAME is missing.
std::string OsReleaseName(const std::string& osRelease);
// "6.1.0-18-amd64" -> {6, 1}; missing numbers are 0.
void KernelVersion(const std::string& release, int& major, int& minor);

struct TDiskSpace {
    int64_t FreeBytes = -1;  // available to this user
    int64_t TotalBytes = -1;
};
// The volume holding folder; both figures -1 when it cannot be asked.
TDiskSpace ReadDiskSpace(const std::string& folder);
// The gauges: free := free / total x 100 and used := (total - free) / total x 100, truncated.
void DiskGauges(const TDiskSpace& disk, int& freePercent, int& usedPercent);

// The "model name" (or "Processor", "cpu model") of the first processor in cpuinfo text; "" when absent.
std::string CpuInfoName(const std::string& cpuinfo);
// The same from /proc/cpuinfo.
std::string ReadProcessorName();

// True where the processor has the identification instruction; then Mmx tells its MMX flag.
bool ReadMmxSupport(bool& mmx);
// Counts time-stamp ticks over about half a second; false where the processor has no counter.
bool MeasureProcessorTicks(uint64_t& ticks, uint64_t& microseconds, int sleepMilliseconds = 500);
// MHz from ticks over microseconds.
double ProcessorMHz(uint64_t ticks, uint64_t microseconds);

struct TMemoryStatus {
    uint64_t TotalPhysical = 0;     // bytes
    uint64_t AvailablePhysical = 0; // bytes the system can give without swapping
    int MemoryLoad = 0;             // percent of physical memory in use
    uint64_t TotalVirtual = 0;      // bytes of address space this process may use
};
TMemoryStatus ReadMemoryStatus();
// MemAvailable of meminfo text in bytes; false when absent.
bool MemAvailableBytes(const std::string& meminfo, uint64_t& bytes);
// The end of the highest user mapping of maps text, rounded up to a power of two; 0 when none.
uint64_t AddressSpaceFromMaps(const std::string& maps);

// Formatting in the window's patterns, with the user's separators (UTF-8 texts).
// "#,#": the value rounded to a whole number with thousands separators.
std::string FormatGrouped(double value, const std::string& thousands);
// "%f": two decimals.
std::string FormatFixed2(double value, const std::string& decimal);

// Whole file as text ("" when unreadable), for the small files of /proc and /etc.
std::string ReadTextFile(const std::string& path);
