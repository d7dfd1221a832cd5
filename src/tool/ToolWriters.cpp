/*
 * Extends the viewer's own list of picture writers with two Netpbm ones and looks writers up in
 * the result. Both new entries share one function that encodes rows into a block and sends each
 * full block to the stream. The lookups go through the same list, which is built on the first call
 * and then stays unchanged.
 */
#include "ToolWriters.h"

#include "platform/graphics/ChannelOrder.h"
#include "platform/graphics/Picture.h"

#include <algorithm>
#include <string>

namespace {

// Binary P6, or P5 with grey = (299 R + 587 G + 114 B) / 1000 rounded, so that grey pixels keep their value.
// Rows go out in blocks of about 256 KB: the file is never held whole.
void WriteNetpbm(const TBitmap& picture, TStream& stream, bool grey)
{
    const int w = picture.Width();
    const int h = picture.Height();
    // Checked before anything is written, and before the division by rowBytes below, which a width
    // of 0 would make 0.
    if (picture.Empty())
        throw EInvalidGraphicOperation(grey ? "Impossible d'enregistrer une image vide au format PGM"
                                            : "Impossible d'enregistrer une image vide au format PPM");
    const std::string header = (grey ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    stream.WriteBuffer(header.data(), int64_t(header.size()));
    const size_t rowBytes = size_t(w) * (grey ? 1 : 3);
    // A P6 picture 1000 wide has 3000-byte rows, so 87 fit a block; a row longer than the block
    // gives 0, raised to 1.
    const size_t rowsPerBlock = std::max<size_t>(1, (size_t(256) << 10) / rowBytes);
    std::vector<uint8_t> block(rowBytes * rowsPerBlock);
    std::vector<uint8_t> bgra(size_t(w) * 4);
    // 24-bit rows need only their red and blue swapped; the other cases are decoded to four bytes
    // a pixel first.
    const bool direct = !grey && picture.PixelFormat() == pf24bit;
    size_t filled = 0;
    for (int y = 0; y < h; ++y) {
        uint8_t* d = block.data() + filled * rowBytes;
        if (direct) {
            SwapRedBlue(picture.ScanLine(y), d, size_t(w), 3);
        } else {
            picture.DecodeRowBGRA(y, bgra.data());
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = bgra.data() + size_t(x) * 4;
                if (grey) {
                    *d++ = uint8_t((299 * s[2] + 587 * s[1] + 114 * s[0] + 500) / 1000);
                } else {
                    *d++ = s[2];
                    *d++ = s[1];
                    *d++ = s[0];
                }
            }
        }
        // The last row flushes a partly filled block: with 87 rows a block, 100 rows go out as 87
        // and then 13.
        if (++filled == rowsPerBlock || y == h - 1) {
            stream.WriteBuffer(block.data(), int64_t(filled * rowBytes));
            filled = 0;
        }
    }
}

} // namespace

const std::vector<TToolWriter>& ToolWriters()
{
    static const std::vector<TToolWriter> writers = [] {
        // A copy, so adding ppm and pgm leaves the save command's list as it was.
        std::vector<TToolWriter> list = PictureWriters();
        list.push_back({"ppm", [](const TBitmap& p, TStream& s) { WriteNetpbm(p, s, false); }});
        list.push_back({"pgm", [](const TBitmap& p, TStream& s) { WriteNetpbm(p, s, true); }});
        return list;
    }();
    return writers;
}

const TToolWriter* FindToolWriter(const std::string& extension)
{
    return FindPictureWriter(extension, ToolWriters());
}

const TToolWriter* ToolWriterFor(const std::string& fileName, std::ostream& err)
{
    const std::string extension = TPicture::ExtractExtension(fileName);
    const TToolWriter* writer = FindToolWriter(extension);
    if (!writer)
        err << fileName << ": error: no writer for the extension ." << extension << "\n";
    return writer;
}
