// The Photo-CD reader needs a pack of several hundred kilobytes, so the input is used twice: as a whole
// file, and laid into a valid pack (byte 0 gives resolution and orientation, the rest overwrites the
// start of the image data).
#include "formats/PCDGraphic.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

void Load(std::vector<uint8_t> bytes, int resolution)
{
    TPCDGraphic pcd;
    pcd.SetResolution(resolution);
    try {
        TMemoryStream in(std::move(bytes));
        pcd.LoadFromStream(in);
    } catch (const Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Load(std::vector<uint8_t>(data, data + size), 2);
    if (size == 0)
        return 0;
    const int resolution = data[0] % 4; // 3 is not a resolution
    const size_t offsets[] = {8192, 0xB800, 0x30000, 0x30000};
    std::vector<uint8_t> pack(0x30000 + 768 * 512 * 3 / 2, 0x80);
    std::memcpy(pack.data() + 2048, "PCD_IPI", 7);
    pack[194635] = uint8_t(data[0] >> 2);
    const size_t n = std::min(size - 1, pack.size() - offsets[resolution]);
    std::memcpy(pack.data() + offsets[resolution], data + 1, n);
    // Odd inputs also cut the pack short.
    if (data[0] & 0x80)
        pack.resize(pack.size() - (size * 997) % pack.size());
    Load(std::move(pack), resolution);
    return 0;
}
