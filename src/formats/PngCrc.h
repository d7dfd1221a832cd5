// The CRC-32 of PNG chunks.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC stored after a chunk: over the 4 bytes of the name, then the data.
uint32_t PngChunkCrc(const char* name, const uint8_t* data, size_t size);
