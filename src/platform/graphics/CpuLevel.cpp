/*
 * Turns the environment setting into an upper limit that fast paths compare their level with.
 */
#include "CpuLevel.h"

#include <cstdlib>
#include <cstring>

namespace {

TCpuLevel Ceiling() noexcept
{
    const char* value = std::getenv("PIXALTO_CPU");
    if (!value)
        return TCpuLevel::Avx512;
    if (std::strcmp(value, "plain") == 0)
        return TCpuLevel::Plain;
    if (std::strcmp(value, "ssse3") == 0)
        return TCpuLevel::Ssse3;
    if (std::strcmp(value, "avx2") == 0)
        return TCpuLevel::Avx2;
    return TCpuLevel::Avx512;
}

} // namespace

bool CpuLevelAllowed(TCpuLevel level) noexcept
{
    // Initialised on the first call, safely across threads; later changes to the environment have
    // no effect.
    static const TCpuLevel ceiling = Ceiling();
    return static_cast<int>(level) <= static_cast<int>(ceiling);
}
