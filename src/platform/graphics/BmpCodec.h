// The BMP format (BMP, DIB and RLE files), read into and written from a TBitmap.
#pragma once

class TBitmap;
class TStream;

// Reads a BMP file from the stream's position into bitmap. Raises EInvalidGraphic on bad data.
void ReadBmp(TStream& stream, TBitmap& bitmap);
// Writes bitmap as a BMP file in its own pixel format.
void WriteBmp(TStream& stream, const TBitmap& bitmap);
