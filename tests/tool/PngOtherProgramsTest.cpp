// PNG files against other programs: files written by netpbm and ImageMagick in every colour type, depth,
// interlacing and transparency convert to the pixels netpbm's PNG decoder gives (mixed over white);
// files written by pixalto-tool pass pngcheck and read back unchanged in netpbm and ImageMagick.
// Skipped where the programs are absent.
#include "support/TestBytes.h"
#include "tool/ToolCommands.h"

#include "support/ExternalPrograms.h"
#include "support/PnmFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using testsupport::HaveProgram;
using testsupport::RunProgram;

namespace {

int Tool(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    return RunTool(args, out, err);
}

// A binary PNM of any maxval, as 8-bit R, G, B (16-bit samples keep their high byte).
struct Pnm {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;
};

bool ReadPnm(const std::vector<uint8_t>& file, Pnm& pnm)
{
    testsupport::TPnm read;
    if (!testsupport::ParsePnm(file, read))
        return false;
    pnm.Width = read.Width;
    pnm.Height = read.Height;
    pnm.Rgb = read.RgbBytes();
    return true;
}

const char* const kConvert = "convert-im6.q16";

} // namespace

TEST(PngOtherPrograms, FilesOfOtherProgramsDecodeAsNetpbmDoes)
{
    for (const char* program : {kConvert, "pnmtopng", "pngtopnm", "pamdepth"})
        if (!HaveProgram(program))
            GTEST_SKIP() << program << " is not installed";
    TTempFolder d;
    auto f = [&](const std::string& name) { return d.File(name); };
    // Sources: a noisy colour picture (so that no palette fits it), grey levels and an alpha ramp.
    ASSERT_TRUE(RunProgram({kConvert, "-size", "37x23", "gradient:red-blue", "-swirl", "90", "-attenuate", "0.4", "+noise",
                     "Uniform", "-depth", "16", f("src16.ppm")}));
    ASSERT_TRUE(RunProgram({kConvert, f("src16.ppm"), "-depth", "8", f("src.ppm")}));
    ASSERT_TRUE(RunProgram({kConvert, "-size", "37x23", "gradient:white-black", "-depth", "8", f("alpha.pgm")}));
    ASSERT_TRUE(RunProgram({kConvert, f("alpha.pgm"), "-depth", "16", f("alpha16.pgm")}));
    ASSERT_TRUE(RunProgram({kConvert, f("src16.ppm"), "-colorspace", "gray", "-depth", "16", f("grey16.pgm")}));
    ASSERT_TRUE(RunProgram({kConvert, f("grey16.pgm"), "-depth", "8", f("grey.pgm")}));
    ASSERT_TRUE(RunProgram({"pamdepth", "1", f("grey.pgm")}, f("grey1.pgm")));

    Pnm source;
    ASSERT_TRUE(ReadPnm(ReadTestFile(f("src.ppm")), source));
    char firstColour[8];
    std::snprintf(firstColour, sizeof firstColour, "#%02x%02x%02x", source.Rgb[0], source.Rgb[1], source.Rgb[2]);

    struct Case {
        const char* name;
        std::vector<std::string> command; // writes the PNG to stdout when `toStdout`
        bool toStdout;
        bool alpha;
    };
    const std::vector<Case> cases = {
        {"rgb8", {"pnmtopng", f("src.ppm")}, true, false},
        {"rgb8i", {"pnmtopng", "-interlace", f("src.ppm")}, true, false},
        {"rgb16", {"pnmtopng", f("src16.ppm")}, true, false},
        {"rgba8", {"pnmtopng", "-alpha", f("alpha.pgm"), f("src.ppm")}, true, true},
        {"rgba16i", {"pnmtopng", "-interlace", "-alpha", f("alpha16.pgm"), f("src16.ppm")}, true, true},
        {"grey1", {"pnmtopng", f("grey1.pgm")}, true, false},
        {"grey8", {"pnmtopng", f("grey.pgm")}, true, false},
        {"grey16", {"pnmtopng", f("grey16.pgm")}, true, false},
        {"greyalpha16", {"pnmtopng", "-alpha", f("alpha16.pgm"), f("grey16.pgm")}, true, true},
        {"greyalpha8", {kConvert, f("grey.pgm"), f("alpha.pgm"), "-alpha", "off", "-compose", "CopyOpacity",
                        "-composite", "-define", "png:color-type=4", f("greyalpha8.png")}, false, true},
        {"grey2", {kConvert, f("grey.pgm"), "-depth", "2", "-define", "png:color-type=0", "-define",
                   "png:bit-depth=2", f("grey2.png")}, false, false},
        {"grey4i", {kConvert, f("grey.pgm"), "-depth", "4", "-interlace", "PNG", "-define", "png:color-type=0",
                    "-define", "png:bit-depth=4", f("grey4i.png")}, false, false},
        {"pal8", {kConvert, f("src.ppm"), "-colors", "200", "PNG8:" + f("pal8.png")}, false, false},
        {"pal4i", {kConvert, f("src.ppm"), "-colors", "12", "-interlace", "PNG", "-type", "palette", f("pal4i.png")},
         false, false},
        {"pal2", {kConvert, f("src.ppm"), "+dither", "-colors", "4", "-type", "palette", f("pal2.png")}, false, false},
        {"rgba32", {kConvert, f("src.ppm"), f("alpha.pgm"), "-alpha", "off", "-compose", "CopyOpacity", "-composite",
                    "PNG32:" + f("rgba32.png")}, false, true},
        {"rgba64", {kConvert, f("src16.ppm"), f("alpha16.pgm"), "-alpha", "off", "-compose", "CopyOpacity",
                    "-composite", "-depth", "16", "PNG64:" + f("rgba64.png")}, false, true},
        // Palette with one fully transparent entry: a binary alpha over 16 colours.
        {"paltrns", {kConvert, f("src.ppm"), "-colors", "16", "(", f("alpha.pgm"), "-threshold", "50%", ")", "-alpha",
                     "off", "-compose", "CopyOpacity", "-composite", "PNG8:" + f("paltrns.png")}, false, true},
        // RGB with a transparent colour: the colour of the top-left pixel.
        {"rgbtrns", {"pnmtopng", "-transparent", std::string("=") + firstColour, f("src.ppm")}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = f(std::string(c.name) + ".png");
        ASSERT_TRUE(c.toStdout ? RunProgram(c.command, png) : RunProgram(c.command)) << "could not make " << c.name;
        if (HaveProgram("pngcheck")) // says what the case holds, in the log of a failure
            RunProgram({"pngcheck", png}, f(std::string(c.name) + ".check.txt"));
        const std::vector<uint8_t> check = ReadTestFile(f(std::string(c.name) + ".check.txt"));
        SCOPED_TRACE(std::string(check.begin(), check.end()));
        ASSERT_TRUE(RunProgram({"pngtopnm", "-mix", "-background", "white", png}, f(std::string(c.name) + ".ref.pnm")));
        ASSERT_EQ(Tool({"convert", png, f(std::string(c.name) + ".ours.ppm")}), 0);
        Pnm theirs, ours;
        ASSERT_TRUE(ReadPnm(ReadTestFile(f(std::string(c.name) + ".ref.pnm")), theirs))
            << ReadTestFile(f(std::string(c.name) + ".ref.pnm")).size();
        ASSERT_TRUE(ReadPnm(ReadTestFile(f(std::string(c.name) + ".ours.ppm")), ours));
        ASSERT_EQ(ours.Width, theirs.Width);
        ASSERT_EQ(ours.Height, theirs.Height);
        // Blending over white may round differently by one; everything else is exact.
        const int tolerance = c.alpha ? 1 : 0;
        int wrong = 0;
        for (size_t i = 0; i < ours.Rgb.size(); ++i)
            if (std::abs(ours.Rgb[i] - theirs.Rgb[i]) > tolerance && wrong++ < 3)
                ADD_FAILURE() << c.name << " sample " << i << ": " << int(ours.Rgb[i]) << " vs " << int(theirs.Rgb[i]);
    }
}

TEST(PngOtherPrograms, WrittenFilesPassPngcheckAndReadBackUnchanged)
{
    for (const char* program : {kConvert, "pngcheck", "pngtopnm"})
        if (!HaveProgram(program))
            GTEST_SKIP() << program << " is not installed";
    TTempFolder d;
    auto f = [&](const std::string& name) { return d.File(name); };
    ASSERT_TRUE(RunProgram({kConvert, "-size", "41x29", "gradient:yellow-navy", "-swirl", "120", "-attenuate", "0.3",
                     "+noise", "Uniform", "-depth", "8", f("src.ppm")}));
    // Sources of each pixel format the writer meets: 24-bit, 8-, 4- and 1-bit palettes.
    ASSERT_TRUE(RunProgram({kConvert, f("src.ppm"), "-colors", "200", "-type", "palette", "BMP3:" + f("pal8.bmp")}));
    ASSERT_TRUE(RunProgram({kConvert, f("src.ppm"), "-colors", "16", "-type", "palette", "-depth", "4", "BMP3:" + f("pal4.bmp")}));
    ASSERT_TRUE(RunProgram({kConvert, f("src.ppm"), "-monochrome", "-type", "bilevel", "BMP3:" + f("pal1.bmp")}));
    for (const std::string source : {"src.ppm", "pal8.bmp", "pal4.bmp", "pal1.bmp"}) {
        SCOPED_TRACE(source);
        const std::string png = f(source + ".png");
        ASSERT_EQ(Tool({"convert", f(source), png}), 0);
        EXPECT_TRUE(RunProgram({"pngcheck", png}, "/dev/null"));
        // The pixels of the source, as the tool reads it, are what the other decoders read in our file.
        ASSERT_EQ(Tool({"convert", f(source), f(source + ".expected.ppm")}), 0);
        ASSERT_TRUE(RunProgram({"pngtopnm", png}, f(source + ".netpbm.pnm")));
        ASSERT_TRUE(RunProgram({kConvert, png, "-depth", "8", "ppm:" + f(source + ".im.ppm")}));
        Pnm expected, netpbm, im;
        ASSERT_TRUE(ReadPnm(ReadTestFile(f(source + ".expected.ppm")), expected));
        ASSERT_TRUE(ReadPnm(ReadTestFile(f(source + ".netpbm.pnm")), netpbm));
        ASSERT_TRUE(ReadPnm(ReadTestFile(f(source + ".im.ppm")), im));
        EXPECT_EQ(netpbm.Rgb, expected.Rgb);
        EXPECT_EQ(im.Rgb, expected.Rgb);
        EXPECT_EQ(netpbm.Width, 41);
    }
}
