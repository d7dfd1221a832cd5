// The row filters of PNG: undone when reading, applied when writing.
#pragma once

#include <cstddef>
#include <cstdint>

class TChunkIHDR;

// Bytes per complete pixel for the filters, at least 1.
int PngFilterOffsetFor(int colorType, int depth);
// The same for the header's colour type and depth.
int PngFilterOffset(const TChunkIHDR& header);
// Undoes one row's filter in place; row and previous hold rowBytes bytes, previous zero for the first row.
void PngUnfilterRow(uint8_t filterType, uint8_t* row, const uint8_t* previous, size_t rowBytes, int offset);
// Filters one raw row of n bytes into out (filter byte first) with the type chosen from the filter set.
void PngFilterRow(uint8_t filters, const uint8_t* raw, const uint8_t* previous, size_t n, int offset, uint8_t* out);
