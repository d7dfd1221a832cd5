// The CRC-32 of PNG chunks (initial value all ones, final complement).
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a running CRC register (start with 0xFFFFFFFF, complement at the end).
uint32_t PngUpdateCrc(uint32_t crc, const uint8_t* data, size_t size);
// The CRC stored after a chunk: over the 4 bytes of the name, then the data.
uint32_t PngChunkCrc(const char* name, const uint8_t* data, size_t size);
