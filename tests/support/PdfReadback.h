// Reading PDF pages back with poppler-utils: pages as pixels (pdftoppm), text (pdftotext), page count.
#pragma once

#include "ExternalPrograms.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Reads a PDF back through the poppler-utils programs so that tests can check what a page shows.
// RasterPage has pdftoppm write a PPM file and loads it into a TPageImage, where InkBox finds the
// extent of the marks; PdfText and PdfPages take the programs' standard output instead. Tests
// should ask HavePoppler first, since a missing program otherwise looks like an empty result.
inline bool HavePoppler()
{
    return HaveProgram("pdftoppm") && HaveProgram("pdftotext") && HaveProgram("pdfinfo");
}

struct TPageImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgb;
    // No range check: x and y must lie inside the image, so an empty image has no valid pixel.
    const uint8_t* At(int x, int y) const { return &Rgb[(size_t(y) * size_t(Width) + size_t(x)) * 3]; }
    // With the default tolerance each channel must be at least 231, so faint antialiasing still
    // counts as white.
    bool White(int x, int y, int tolerance = 24) const
    {
        const uint8_t* p = At(x, y);
        return p[0] >= 255 - tolerance && p[1] >= 255 - tolerance && p[2] >= 255 - tolerance;
    }
};

// Page (from 1) of pdf at dpi; an empty image when pdftoppm fails.
inline TPageImage RasterPage(const std::string& pdf, int page, int dpi, const std::string& scratch)
{
    TPageImage image;
    const std::string stem = scratch + "/page";
    const std::string p = std::to_string(page);
    // With -singlefile pdftoppm adds no page number, so the output is exactly stem + ".ppm". Calls
    // sharing a scratch folder use the same file name and must not overlap.
    if (!RunProgram({"pdftoppm", "-r", std::to_string(dpi), "-f", p, "-l", p, "-singlefile", pdf, stem}))
        return image;
    std::ifstream in(stem + ".ppm", std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> image.Width >> image.Height >> maxval;
    // Skips the single whitespace byte after the maximum value; the pixels start right behind it.
    in.get();
    if (magic != "P6" || maxval != 255 || image.Width <= 0 || image.Height <= 0)
        return TPageImage{};
    image.Rgb.resize(size_t(image.Width) * size_t(image.Height) * 3);
    in.read(reinterpret_cast<char*>(image.Rgb.data()), std::streamsize(image.Rgb.size()));
    std::remove((stem + ".ppm").c_str());
    return image;
}

// The smallest rectangle (left, top, right, bottom exclusive) holding every pixel that is not white
// inside the given area; right <= left when there is none.
struct TInkBox {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
inline TInkBox InkBox(const TPageImage& image, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1)
{
    // A negative right or bottom edge stands for the image's own.
    if (x1 < 0)
        x1 = image.Width;
    if (y1 < 0)
        y1 = image.Height;
    // Starts inside out, so the first inked pixel sets all four edges and an area without ink
    // keeps right <= left. A lone pixel at (3, 4) gives 3, 4, 4, 5.
    TInkBox box{x1, y1, x0, y0};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (!image.White(x, y)) {
                box.Left = std::min(box.Left, x);
                box.Top = std::min(box.Top, y);
                box.Right = std::max(box.Right, x + 1);
                box.Bottom = std::max(box.Bottom, y + 1);
            }
    return box;
}

inline std::string PdfText(const std::string& pdf, bool layout = true)
{
    int status = 0;
    std::vector<std::string> args{"pdftotext"};
    if (layout)
        args.push_back("-layout");
    args.push_back(pdf);
    // The dash sends the text to standard output, where ProgramOutput collects it.
    args.push_back("-");
    return ProgramOutput(args, status);
}

inline int PdfPages(const std::string& pdf)
{
    int status = 0;
    const std::string info = ProgramOutput({"pdfinfo", pdf}, status);
    std::istringstream lines(info);
    std::string line;
    // Looks for the line starting with "Pages:"; stoi skips the blanks after those 6 characters.
    // Without such a line the result is -1.
    while (std::getline(lines, line))
        if (line.rfind("Pages:", 0) == 0)
            return std::stoi(line.substr(6));
    return -1;
}

} // namespace testsupport
