/*
 * Gathers the figures of a system information window from the C library, /proc, /etc and the
 * processor's own instructions. Text sources are handled in two steps: ReadTextFile fetches the
 * whole text, and a separate function such as CpuInfoName or AddressSpaceFromMaps parses it, so
 * the parsing depends on nothing but its string. A source that fails shows as an empty text,
 * zeros, -1 or a false return. MeasureProcessorTicks and ProcessorMHz belong together: the first
 * gives the ticks and microseconds that the second divides.
 */
#include "SystemInfo.h"

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define PIXALTO_X86 1
#endif

namespace {

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text has no first character to keep; without this return, substr would be given npos
    // and throw.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// os-release values may be quoted with " or '.
std::string Unquote(std::string value)
{
    // Trimming comes first, so that the quotes are the outermost characters when they are tested.
    value = Trim(value);
    // The size check keeps a lone quote from counting as both the opening and the closing mark.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// "key<sep>value" lines: the value of the first line whose key is key.
bool FindValue(const std::string& text, const std::string& key, char separator, std::string& value)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The line is split at its first separator, so the value itself may contain more of them.
        const auto at = line.find(separator);
        if (at == std::string::npos)
            continue;
        // The whole trimmed key is compared: "NAME" does not match a "PRETTY_NAME" line, and the
        // tab padding of /proc/cpuinfo keys does no harm. value is left untouched when no line
        // matches.
        if (Trim(line.substr(0, at)) == key) {
            value = Trim(line.substr(at + 1));
            return true;
        }
    }
    return false;
}

} // namespace

std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // Streams to the end instead of asking for the size first, because files in /proc report a
    // size of 0.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string OsReleaseName(const std::string& osRelease)
{
    std::string name, version;
    if (!FindValue(osRelease, "NAME", '=', name))
        return {};
    name = Unquote(name);
    // Without a VERSION_ID, or with an empty one, the name stands alone and gets no trailing
    // space.
    if (FindValue(osRelease, "VERSION_ID", '=', version) && !Unquote(version).empty())
        name += " " + Unquote(version);
    return name;
}

void KernelVersion(const std::string& release, int& major, int& minor)
{
    major = 0;
    minor = 0;
    // sscanf leaves alone the numbers it cannot read, so the zeros set above remain: "6" gives 6
    // and 0.
    std::sscanf(release.c_str(), "%d.%d", &major, &minor);
}

TSystemNames ReadSystemNames()
{
    TSystemNames names;
    if (const passwd* user = getpwuid(getuid()))
        names.UserName = user->pw_name ? user->pw_name : "";
    // The zeroed array and the length one short of its size keep a terminating zero even when the
    // host name is cut.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        names.ComputerName = host;
    utsname system{};
    const bool haveUname = uname(&system) == 0;
    std::string osRelease = ReadTextFile("/etc/os-release");
    if (osRelease.empty())
        osRelease = ReadTextFile("/usr/lib/os-release");
    names.SystemName = OsReleaseName(osRelease);
    if (names.SystemName.empty() && haveUname)
        names.SystemName = system.sysname;
    if (haveUname)
        KernelVersion(system.release, names.MajorVersion, names.MinorVersion);
    // The system folder is where the C library was loaded from; the installation folder is the prefix
    // above its lib folder.
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&getpid), &where) && where.dli_fname) {
        char resolved[PATH_MAX];
        // Links are resolved first: where /lib is a link to /usr/lib, the folder becomes the one
        // under /usr. If that fails, the path is used as the loader gave it.
        std::string library = realpath(where.dli_fname, resolved) ? resolved : where.dli_fname;
        names.SystemFolder = library.substr(0, library.find_last_of('/'));
        // "/usr/lib/x86_64-linux-gnu" has "/lib" at 4, which leaves "/usr". A library under "/lib"
        // leaves an empty prefix, which becomes "/" below.
        const auto lib = names.SystemFolder.find("/lib");
        names.InstallFolder = lib == std::string::npos ? names.SystemFolder : names.SystemFolder.substr(0, lib);
        if (names.InstallFolder.empty())
            names.InstallFolder = "/";
    }
    return names;
}

TDiskSpace ReadDiskSpace(const std::string& folder)
{
    TDiskSpace disk;
    struct statvfs volume {};
    if (statvfs(folder.c_str(), &volume) != 0)
        return disk;
    // f_bavail leaves out the blocks reserved for root, so the used gauge counts them as used.
    // Widening before the multiplication keeps large volumes from overflowing.
    disk.FreeBytes = static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
    disk.TotalBytes = static_cast<int64_t>(volume.f_blocks) * static_cast<int64_t>(volume.f_frsize);
    return disk;
}

void DiskGauges(const TDiskSpace& disk, int& freePercent, int& usedPercent)
{
    // A volume reporting no size at all shows empty gauges rather than dividing by zero.
    if (disk.TotalBytes == 0) {
        freePercent = 0;
        usedPercent = 0;
        return;
    }
    const double total = static_cast<double>(disk.TotalBytes);
    const double free = static_cast<double>(disk.FreeBytes);
    // Each gauge is truncated on its own, so the two need not add up to 100: 1 byte free of 3
    // gives 33 and 66.
    freePercent = static_cast<int>(free / total * 100);
    usedPercent = static_cast<int>((total - free) / total * 100);
}

std::string CpuInfoName(const std::string& cpuinfo)
{
    std::string value;
    // The order of the keys is the order of preference, wherever their lines stand in the text. A
    // key with an empty value falls through to the next one.
    for (const char* key : {"model name", "Processor", "cpu model", "cpu"})
        if (FindValue(cpuinfo, key, ':', value) && !value.empty())
            return value;
    return {};
}

std::string ReadProcessorName()
{
    return CpuInfoName(ReadTextFile("/proc/cpuinfo"));
}

bool ReadMmxSupport(bool& mmx)
{
    mmx = false;
#ifdef PIXALTO_X86
    // __get_cpuid_max checks that the identification instruction exists (the ID flag can be toggled).
    if (__get_cpuid_max(0, nullptr) < 1)
        return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    // Bit 23 of EDX in leaf 1 is the MMX flag. The return value only says that the question could
    // be asked, so a processor without MMX still returns true.
    mmx = (edx & (1u << 23)) != 0;
    return true;
#else
    return false;
#endif
}

bool MeasureProcessorTicks(uint64_t& ticks, uint64_t& microseconds, int sleepMilliseconds)
{
    ticks = 0;
    microseconds = 0;
#ifdef PIXALTO_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Bit 4 of EDX tells whether the time-stamp counter exists; it must be tested before __rdtsc
    // is used.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(edx & (1u << 4)))
        return false;
    // Real-time scheduling keeps other work from stretching the interval; without the right to it the
    // request fails and the measurement runs at the usual priority.
    int policy = 0;
    sched_param old{};
    const bool havePolicy = pthread_getschedparam(pthread_self(), &policy, &old) == 0;
    sched_param high{};
    high.sched_priority = sched_get_priority_max(SCHED_FIFO);
    // Remembered so that the old policy and priority are put back only if they were really
    // changed.
    const bool raised = havePolicy && pthread_setschedparam(pthread_self(), SCHED_FIFO, &high) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto c1 = std::chrono::steady_clock::now();
    // The counter is read inside the two clock readings, so the ticks never cover more than the
    // measured time; the gap is tiny beside the sleep.
    const uint64_t t1 = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMilliseconds));
    const uint64_t t2 = __rdtsc();
    const auto c2 = std::chrono::steady_clock::now();
    if (raised)
        pthread_setschedparam(pthread_self(), policy, &old);
    ticks = t2 - t1;
    // The sleep may last longer than asked: the speed is taken over the time that really passed.
    microseconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(c2 - c1).count());
    return microseconds > 0;
#else
    (void)sleepMilliseconds;
    return false;
#endif
}

double ProcessorMHz(uint64_t ticks, uint64_t microseconds)
{
    // Ticks per microsecond are already MHz: 1,500,000,000 ticks over 500,000 microseconds give
    // 3000.
    return microseconds == 0 ? 0.0 : static_cast<double>(ticks) / static_cast<double>(microseconds);
}

bool MemAvailableBytes(const std::string& meminfo, uint64_t& bytes)
{
    std::string value;
    if (!FindValue(meminfo, "MemAvailable", ':', value))
        return false;
    // The conversion stops at the space before the unit: "8000000 kB" gives 8,192,000,000 bytes.
    bytes = std::strtoull(value.c_str(), nullptr, 10) * 1024; // given in kB
    return true;
}

uint64_t AddressSpaceFromMaps(const std::string& maps)
{
    // Each line starts "start-end"; kernel pages mapped into every process ([vsyscall]) lie above the
    // user's half and are left out.
    uint64_t highest = 0;
    std::istringstream lines(maps);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("[vsyscall]") != std::string::npos)
            continue;
        const auto dash = line.find('-');
        if (dash == std::string::npos)
            continue;
        // The addresses are hexadecimal without a prefix, and the conversion stops at the space
        // after the end address.
        const uint64_t end = std::strtoull(line.c_str() + dash + 1, nullptr, 16);
        if (end > highest)
            highest = end;
    }
    if (highest == 0)
        return 0;
    uint64_t size = 1;
    // A highest end of 0x7ffffffff000 gives 0x800000000000, which is 2^47. The second condition
    // stops at 2^63, since one more shift would make size 0 and the loop would never end.
    while (size < highest && size < (uint64_t{1} << 63))
        size <<= 1;
    return size;
}

TMemoryStatus ReadMemoryStatus()
{
    TMemoryStatus status;
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        // sysinfo counts in units of mem_unit bytes; a 0 there is taken as plain bytes.
        const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
        status.TotalPhysical = static_cast<uint64_t>(info.totalram) * unit;
        status.AvailablePhysical = (static_cast<uint64_t>(info.freeram) + info.bufferram) * unit;
    }
    // The kernel's own estimate counts the caches it can drop; plain free memory would look nearly full.
    uint64_t available = 0;
    if (MemAvailableBytes(ReadTextFile("/proc/meminfo"), available))
        status.AvailablePhysical = available;
    // Keeps the unsigned subtraction below from wrapping round. The two figures come from
    // different sources, and the total is still 0 if sysinfo failed.
    if (status.AvailablePhysical > status.TotalPhysical)
        status.AvailablePhysical = status.TotalPhysical;
    // With 16 GB in all and 4 GB available the load is 75; an unknown total leaves it at 0.
    if (status.TotalPhysical > 0)
        status.MemoryLoad = static_cast<int>(
            std::lround(100.0 * static_cast<double>(status.TotalPhysical - status.AvailablePhysical) /
                        static_cast<double>(status.TotalPhysical)));
    // A limit set on the process wins; otherwise the user half of the address space, which does not change.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        status.TotalVirtual = limit.rlim_cur;
    } else {
        // Worked out at the first call that finds no limit and then kept, so later calls do not
        // read the maps again.
        static const uint64_t space = AddressSpaceFromMaps(ReadTextFile("/proc/self/maps"));
        status.TotalVirtual = space;
    }
    return status;
}

std::string FormatGrouped(double value, const std::string& thousands)
{
    // Halves round away from zero. The sign is set aside while grouping and put back at the end,
    // so -0.4 becomes "0", not "-0".
    const long long whole = std::llround(value);
    std::string digits = std::to_string(whole < 0 ? -whole : whole);
    std::string text;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        // A separator goes wherever a multiple of three digits is left: 1234567 gets one before
        // its digits 2 and 5, giving "1,234,567" with a comma.
        if (i > 0 && (n - i) % 3 == 0)
            text += thousands;
        text += digits[i];
    }
    return whole < 0 ? "-" + text : text;
}

std::string FormatFixed2(double value, const std::string& decimal)
{
    // to_chars ignores the C locale that the GUI library sets from the environment.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2).ptr;
    std::string text(buffer, end);
    // to_chars writes a point, which is swapped for the user's separator: 3.14159 with a comma
    // gives "3,14".
    const auto dot = text.find('.');
    if (dot != std::string::npos)
        text.replace(dot, 1, decimal);
    return text;
}
