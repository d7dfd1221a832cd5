/*
 * Turns zlib return codes into short texts that keep the number in brackets, and builds the
 * message of the decompression exception from them.
 */
#include "PngErrors.h"

#include <zlib.h>

const char* const kPngIncompatibleChunks = "The chunks must be compatible to be assigned.";
const char* const kPngNoSuchPaletteEntry = "There is no such palette entry.";

std::string PngZlibErrorText(int code)
{
    switch (code) {
    case Z_VERSION_ERROR: return "incompatible version (-6)";
    case Z_BUF_ERROR: return "buffer error (-5)";
    case Z_MEM_ERROR: return "insufficient memory (-4)";
    case Z_DATA_ERROR: return "data error (-3)";
    case Z_STREAM_ERROR: return "stream error (-2)";
    case Z_ERRNO: return "file error (-1)";
    case Z_OK: return "(0)";
    case Z_STREAM_END: return "stream end (1)";
    case Z_NEED_DICT: return "need dictionary (2)";
    // A code without its own wording still reaches the message as its bare number, so 7 gives
    // "(7)".
    default: return Format("(%d)", code);
    }
}

EPNGZLIBError::EPNGZLIBError(int zlibCode)
    : Exception("Could not decompress the image because it contains invalid compressed data.\r\n Description: " +
                PngZlibErrorText(zlibCode))
{
}
