// Binary PNM files (P4, P5, P6) that other programs write, read back to compare with our pixels: every
// sample as 8 bits (16-bit samples by their high byte, smaller maximums scaled to 255), bilevel black as 0.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

struct TPnm {
    int Width = 0;
    int Height = 0;
    int Channels = 0;             // 1 for bilevel and grey, 3 for colour
    std::vector<uint8_t> Samples; // Channels samples a pixel, red first, rows from the top

    // Pixel i as 0xRRGGBB.
    uint32_t Rgb(size_t i) const
    {
        const uint8_t* p = Samples.data() + i * size_t(Channels);
        return Channels == 3 ? uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2] : p[0] * 0x010101u;
    }
    std::vector<uint32_t> RgbPixels() const
    {
        std::vector<uint32_t> out(size_t(Width) * size_t(Height));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = Rgb(i);
        return out;
    }
    // Three bytes a pixel, red first; grey samples repeated.
    std::vector<uint8_t> RgbBytes() const
    {
        std::vector<uint8_t> out;
        out.reserve(size_t(Width) * size_t(Height) * 3);
        for (size_t i = 0; i < size_t(Width) * size_t(Height); ++i) {
            const uint32_t c = Rgb(i);
            out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
        return out;
    }
};

// False when the file is not a binary PNM or holds fewer samples than its header says.
inline bool ParsePnm(const std::vector<uint8_t>& file, TPnm& pnm)
{
    if (file.size() < 3 || file[0] != 'P' || (file[1] != '4' && file[1] != '5' && file[1] != '6'))
        return false;
    const bool bilevel = file[1] == '4';
    size_t at = 2;
    auto number = [&] {
        // Blanks and comments, which run to the end of their line, come before each number.
        while (at < file.size() && (std::isspace(file[at]) || file[at] == '#')) {
            if (file[at] == '#')
                while (at < file.size() && file[at] != '\n')
                    ++at;
            else
                ++at;
        }
        long long v = 0;
        while (at < file.size() && std::isdigit(file[at]) && v < 1000000)
            v = v * 10 + (file[at++] - '0');
        return int(v);
    };
    pnm.Width = number();
    pnm.Height = number();
    const int maximum = bilevel ? 1 : number();
    ++at; // the one blank after the header
    pnm.Channels = file[1] == '6' ? 3 : 1;
    if (pnm.Width <= 0 || pnm.Height <= 0 || maximum <= 0 || maximum > 65535)
        return false;
    const size_t pixels = size_t(pnm.Width) * size_t(pnm.Height);
    pnm.Samples.clear();
    if (bilevel) {
        const size_t stride = (size_t(pnm.Width) + 7) / 8;
        if (file.size() < at + stride * size_t(pnm.Height))
            return false;
        for (int y = 0; y < pnm.Height; ++y)
            for (int x = 0; x < pnm.Width; ++x) {
                const bool black = (file[at + size_t(y) * stride + size_t(x / 8)] >> (7 - x % 8)) & 1;
                pnm.Samples.push_back(black ? 0 : 255);
            }
        return true;
    }
    const size_t bytes = maximum > 255 ? 2 : 1;
    const size_t count = pixels * size_t(pnm.Channels);
    if (file.size() < at + count * bytes)
        return false;
    for (size_t i = 0; i < count; ++i)
        pnm.Samples.push_back(bytes == 2 ? file[at + 2 * i] : uint8_t(file[at + i] * 255 / maximum));
    return true;
}

inline bool ReadPnmFile(const std::string& path, TPnm& pnm)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParsePnm(file, pnm);
}

} // namespace testsupport
