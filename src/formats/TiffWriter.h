// The TIFF writer of the save command: one uncompressed little-endian image in one strip.
//
// 1-bit bitmaps become bilevel files (black-is-zero or white-is-zero when the palette is black and
// white, a two-colour palette file otherwise); 4- and 8-bit bitmaps palette files; every other format
// an RGB file of 8 bits a sample (the fourth byte of 32-bit pixels is dropped, 15- and 16-bit pixels
// are widened first).
#pragma once

#include "platform/graphics/Graphic.h"
#include "platform/graphics/Streams.h"

#include <cstdint>
#include <string>
#include <vector>

// The whole file for a graphic. Raises EInvalidGraphicOperation for an empty picture, which a TIFF
// file cannot describe.
std::vector<uint8_t> EncodeTiff(const TGraphic& graphic);

// Writes the file at the stream's position, in blocks as it is encoded.
void WriteTiffToStream(TStream& stream, const TGraphic& graphic);

// Creates (or replaces) the file through a safe file stream, so that a picture that cannot be written
// leaves an existing file as it was.
void WriteTiffToFile(const std::string& fileName, const TGraphic& graphic);
