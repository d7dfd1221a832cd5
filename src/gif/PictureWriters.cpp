#include "PictureWriters.h"

#include "GIFImage.h"
#include "formats/JPEGImage.h"
#include "formats/PngFormat.h"
#include "formats/TargaGraphic.h"
#include "formats/TiffWriter.h"
#include "platform/graphics/BmpCodec.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/SafeFileStream.h"

namespace {

void WriteBmpFile(const TBitmap& p, TStream& s)
{
    WriteBmp(s, p);
}

// Colours reduced around the system colours, Floyd-Steinberg; an 8-bit picture keeps its palette and
// indices.
void WriteGifFile(const TBitmap& p, TStream& s)
{
    TGIFImage gif;
    gif.ReductionMode = ReduceQuantizeWindows;
    gif.DitherKind = DitherFloydSteinberg;
    gif.SaveBitmap(p, s);
}

// Quality 80, colour; compressed from the picture itself into the stream.
void WriteJpegFile(const TBitmap& p, TStream& s)
{
    TJPEGImage::CompressToStream(p, 80, false, s);
}

// Sub filter, level 7, IDAT chunks of 65535 bytes.
void WritePngFile(const TBitmap& p, TStream& s)
{
    TPNGObject png;
    png.Assign(p);
    png.SaveToStream(s);
}

void WriteTargaFile(const TBitmap& p, TStream& s)
{
    if (p.PixelFormat() != pf1bit && p.PixelFormat() != pf4bit) {
        TTargaGraphic::WriteTarga(s, p, true, "");
        return;
    }
    // 1- and 4-bit pictures go through the graphic, which asks before it widens them to 8 bits.
    TTargaGraphic targa;
    targa.Assign(p);
    targa.SaveToStream(s);
}

void WriteTiffFile(const TBitmap& p, TStream& s)
{
    WriteTiffToStream(s, p);
}

} // namespace

const std::vector<TPictureWriter>& PictureWriters()
{
    static const std::vector<TPictureWriter> writers = {
        {"bmp", WriteBmpFile},   {"gif", WriteGifFile},  {"jpg", WriteJpegFile},
        {"png", WritePngFile},   {"tga", WriteTargaFile}, {"tif", WriteTiffFile},
        {"jpeg", WriteJpegFile}, {"tiff", WriteTiffFile},
    };
    return writers;
}

const TPictureWriter* FindPictureWriter(const std::string& extension, const std::vector<TPictureWriter>& writers)
{
    const std::string lower = TPicture::LowerCase(extension);
    for (const TPictureWriter& w : writers)
        if (lower == w.Extension)
            return &w;
    return nullptr;
}

void SavePictureFile(const TPictureWriter& writer, const TBitmap& picture, const std::string& fileName)
{
    TSafeFileStream stream(fileName);
    writer.Write(picture, stream);
    stream.Commit();
}
