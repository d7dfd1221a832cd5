// The exceptions of the PNG code, each with its fixed text, and the bounded reader that raises the
// unexpected-end error.
#pragma once

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/Exceptions.h"

#include <string>
#include <utility>

#define PIXALTO_PNG_EXCEPTION(Name, Text)                                  \
    class Name : public Exception {                                        \
    public:                                                                \
        Name() : Exception(Text) {}                                        \
        explicit Name(std::string message) : Exception(std::move(message)) {} \
    }

PIXALTO_PNG_EXCEPTION(EPNGInvalidFileHeader,
                      "The file being readed is not a valid \"Portable Network Graphics\" image because it contains "
                      "an invalid header. This file may be corruped, try obtaining it again.");
PIXALTO_PNG_EXCEPTION(EPngUnexpectedEnd, "This \"Portable Network Graphics\" image is invalid because the decoder "
                                         "found an unexpected end of the file.");
PIXALTO_PNG_EXCEPTION(EPNGIHDRNotFirst, "This \"Portable Network Graphics\" image is not supported or it might be "
                                        "invalid.\r\n(IHDR chunk is not the first)");
PIXALTO_PNG_EXCEPTION(EPNGUnknownCriticalChunk, "This \"Portable Network Graphics\" image contains an unknown "
                                                "critical part which could not be decoded.");
PIXALTO_PNG_EXCEPTION(EPNGNoImageData, "This \"Portable Network Graphics\" image contains no data.");
PIXALTO_PNG_EXCEPTION(EPngInvalidCRC, "This \"Portable Network Graphics\" image is not valid because it contains "
                                      "invalid pieces of data (crc error)");
PIXALTO_PNG_EXCEPTION(EPngInvalidIHDR, "The \"Portable Network Graphics\" image could not be loaded because one of "
                                       "its main piece of data (ihdr) might be corrupted");
PIXALTO_PNG_EXCEPTION(EPNGSizeExceeds, "This \"Portable Network Graphics\" image is not supported because either "
                                       "it's width or height exceeds the maximum size, which is 65535 pixels length.");
PIXALTO_PNG_EXCEPTION(EPNGUnknownCompression, "This \"Portable Network Graphics\" image is encoded with an unknown "
                                              "compression scheme which could not be decoded.");
PIXALTO_PNG_EXCEPTION(EPNGUnknownInterlace, "This \"Portable Network Graphics\" image uses an unknown interlace "
                                            "scheme which could not be decoded.");
PIXALTO_PNG_EXCEPTION(EPNGInvalidPalette, "The \"Portable Network Graphics\" image contains an invalid palette.");
PIXALTO_PNG_EXCEPTION(EPNGMissingMultipleIDAT, "This \"Portable Network Graphics\" image is invalid because it has "
                                               "missing image parts.");
PIXALTO_PNG_EXCEPTION(EPNGOutMemory, "Some operation could not be performed because the system is out of resources. "
                                     "Close some windows and try again.");
PIXALTO_PNG_EXCEPTION(EPNGHeaderNotPresent,
                      "This operation is not valid because the current image contains no valid header.");
PIXALTO_PNG_EXCEPTION(EPNGInvalidNewSize, "The new size provided for image resizing is invalid.");

// Assigning chunks of different kinds, or asking for a palette entry that does not exist.
class EPngError : public Exception {
public:
    using Exception::Exception;
};
extern const char* const kPngIncompatibleChunks; // "The chunks must be compatible to be assigned."
extern const char* const kPngNoSuchPaletteEntry; // "There is no such palette entry."

// The text zlib codes are described with in EPNGZLIBError ("data error (-3)").
std::string PngZlibErrorText(int code);

class EPNGZLIBError : public Exception {
public:
    // "Could not decompress the image ...\r\n Description: " and the code's text.
    explicit EPNGZLIBError(int zlibCode);
};

// Raised by the bounded reader of the PNG code when a file ends inside a chunk: the unexpected-end
// error with its own text, whatever the reader's detail says.
class EPngTruncated : public EPngUnexpectedEnd {
public:
    explicit EPngTruncated(const std::string&) {}
};
using TPNGReader = TByteReader<EPngTruncated>;
