// Image data of PNG pictures: the IDAT stream decoded into the header's image storage, and the image
// encoded back into IDAT chunks.
#pragma once

#include "PngErrors.h"

#include <cstdint>

class TChunkIHDR;
class TPNGObject;
class TStream;

// Decodes the image data that starts with the IDAT chunk at the reader (its data of `size` bytes).
void PngDecodeImageData(TPNGObject& owner, TChunkIHDR& header, TPNGReader& reader, uint32_t size);
// Writes the header's image as IDAT chunks.
void PngEncodeImageData(const TPNGObject& owner, const TChunkIHDR& header, TStream& stream);
