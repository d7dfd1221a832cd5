// A small file system of a test's own (tmpfs) over an empty folder, to fill up or make read-only.
// Only root may mount one: elsewhere Mounted() is false and the test skips that case.
#pragma once

#include <string>
#include <sys/mount.h>
#include <unistd.h>

class TSmallDisk {
public:
    // options: tmpfs options, such as "size=64k".
    TSmallDisk(const std::string& folder, const std::string& options) : FFolder(folder)
    {
        if (::geteuid() == 0)
            FMounted = ::mount("tmpfs", FFolder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TSmallDisk()
    {
        if (FMounted)
            ::umount2(FFolder.c_str(), MNT_DETACH);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return FMounted; }
    bool MakeReadOnly() const
    {
        return FMounted && ::mount(nullptr, FFolder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    std::string File(const std::string& name) const { return FFolder + "/" + name; }
    const std::string& Path() const { return FFolder; }

private:
    std::string FFolder;
    bool FMounted = false;
};
