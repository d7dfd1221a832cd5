#include "ToolWriters.h"

#include "platform/graphics/Picture.h"

#include <string>

namespace {

// Binary P6, or P5 with grey = (299 R + 587 G + 114 B) / 1000 rounded, so that grey pixels keep their value.
void WriteNetpbm(const TBitmap& picture, TStream& stream, bool grey)
{
    const int w = picture.Width();
    const int h = picture.Height();
    if (picture.Empty())
        throw EInvalidGraphicOperation(grey ? "Impossible d'enregistrer une image vide au format PGM"
                                            : "Impossible d'enregistrer une image vide au format PPM");
    const std::string header = (grey ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    const size_t channels = grey ? 1 : 3;
    std::vector<uint8_t> out(header.begin(), header.end());
    const size_t start = out.size();
    out.resize(start + size_t(w) * size_t(h) * channels);
    std::vector<uint8_t> row(size_t(w) * 4);
    uint8_t* d = out.data() + start;
    for (int y = 0; y < h; ++y) {
        picture.DecodeRowBGRA(y, row.data());
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = row.data() + size_t(x) * 4;
            if (grey) {
                *d++ = uint8_t((299 * s[2] + 587 * s[1] + 114 * s[0] + 500) / 1000);
            } else {
                *d++ = s[2];
                *d++ = s[1];
                *d++ = s[0];
            }
        }
    }
    stream.WriteBuffer(out.data(), int64_t(out.size()));
}

} // namespace

const std::vector<TToolWriter>& ToolWriters()
{
    static const std::vector<TToolWriter> writers = [] {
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
