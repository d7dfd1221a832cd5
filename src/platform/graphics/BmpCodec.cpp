#include "BmpCodec.h"

#include "Bitmap.h"

void ReadBmp(TStream&, TBitmap&)
{
    throw EInvalidGraphic("Bitmap reading is not available yet");
}

void WriteBmp(TStream&, const TBitmap&)
{
    throw EInvalidGraphic("Bitmap writing is not available yet");
}
