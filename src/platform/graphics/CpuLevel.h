// How far the fast paths may go in the processor's instruction sets.
//
// Each fast path asks the processor what it has; this adds a ceiling taken from the environment
// variable PIXALTO_CPU ("plain", "ssse3", "avx2"; anything else or unset: no ceiling), so that the
// tests can run, on one machine, the paths that older processors take.
#pragma once

enum class TCpuLevel { Plain = 0, Ssse3 = 1, Avx2 = 2, Avx512 = 3 };

// False when PIXALTO_CPU sets a ceiling below `level`. Read once per process.
bool CpuLevelAllowed(TCpuLevel level) noexcept;
