// Targa, PCX and Photoshop files of other programs convert to the pixels those programs decode, and our
// Targa files open unchanged in them (skipped where the programs are absent).
#include "support/TestBytes.h"
#include "tool/ToolCommands.h"

#include "support/ExternalPrograms.h"

#include <gtest/gtest.h>

#include <cctype>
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

// The pixels of a binary PPM or PGM with maxval 255 as R, G, B bytes, with the size in front; empty when
// the file is anything else.
std::vector<uint8_t> RgbPixels(const std::string& path)
{
    const std::vector<uint8_t> d = ReadTestFile(path);
    size_t i = 0;
    std::vector<std::string> fields;
    while (fields.size() < 4 && i < d.size()) {
        while (i < d.size() && std::isspace(d[i]))
            ++i;
        if (i < d.size() && d[i] == '#') {
            while (i < d.size() && d[i] != '\n')
                ++i;
            continue;
        }
        std::string field;
        while (i < d.size() && !std::isspace(d[i]))
            field += char(d[i++]);
        fields.push_back(field);
    }
    ++i;
    if (fields.size() < 4 || fields[3] != "255" || (fields[0] != "P6" && fields[0] != "P5"))
        return {};
    const size_t w = std::stoul(fields[1]), h = std::stoul(fields[2]);
    const size_t channels = fields[0] == "P6" ? 3 : 1;
    if (d.size() < i + w * h * channels)
        return {};
    std::vector<uint8_t> out = {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
    for (size_t p = 0; p < w * h; ++p)
        for (int c = 0; c < 3; ++c)
            out.push_back(d[i + p * channels + (channels == 3 ? c : 0)]);
    return out;
}

// A 37 x 23 colour picture with smooth areas, repeated pixels for runs and sharp edges.
std::vector<uint8_t> SourcePpm()
{
    const std::string header = "P6\n37 23\n255\n";
    std::vector<uint8_t> ppm(header.begin(), header.end());
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            ppm.push_back(uint8_t((x / 3) * 19 + y));
            ppm.push_back(uint8_t((x + y) % 7 == 0 ? 255 : y * 11));
            ppm.push_back(uint8_t(x < 18 ? 40 : 220));
        }
    return ppm;
}

const char* const kConvert = "convert-im6.q16";

// The four kinds of source picture, made with ImageMagick from the colour one.
struct TSources {
    TTempFolder Folder;
    std::string Colour, Palette, Palette16, Grey, Bilevel;

    bool Make()
    {
        Colour = Folder.File("colour.ppm");
        Palette = Folder.File("palette.ppm");
        Palette16 = Folder.File("palette16.ppm");
        Grey = Folder.File("grey.pgm");
        Bilevel = Folder.File("bilevel.pbm");
        WriteTestFile(Colour, SourcePpm());
        return RunProgram({kConvert, Colour, "-colors", "100", "-depth", "8", Palette}) &&
               RunProgram({kConvert, Colour, "-colors", "16", "-depth", "8", Palette16}) &&
               RunProgram({kConvert, Colour, "-colorspace", "gray", "-depth", "8", Grey}) &&
               RunProgram({kConvert, Colour, "-threshold", "50%", "-type", "bilevel", Bilevel});
    }
    std::vector<std::string> All() const { return {Colour, Palette, Palette16, Grey, Bilevel}; }
};

// Our decoding of a file, through pixalto-tool, as RGB pixels.
std::vector<uint8_t> Ours(const TTempFolder& folder, const std::string& file)
{
    const std::string out = folder.File("ours.ppm");
    std::remove(out.c_str());
    if (Tool({"convert", file, out}) != 0)
        return {};
    return RgbPixels(out);
}

std::vector<uint8_t> ImageMagicks(const TTempFolder& folder, const std::string& file)
{
    const std::string out = folder.File("im.ppm");
    // Targa pictures keep their stored orientation in ImageMagick until asked to turn upright.
    if (!RunProgram({kConvert, file + "[0]", "-auto-orient", "-alpha", "off", "-depth", "8", "ppm:" + out}))
        return {};
    return RgbPixels(out);
}

std::vector<uint8_t> Netpbms(const TTempFolder& folder, const char* program, const std::string& file)
{
    const std::string out = folder.File("netpbm.ppm");
    if (!RunProgram({program, file}, out))
        return {};
    return RgbPixels(out);
}

} // namespace

TEST(RasterOtherPrograms, TargaFilesOfOtherProgramsDecodeAlike)
{
    if (!HaveProgram(kConvert) || !HaveProgram("tgatoppm") || !HaveProgram("ppmtotga"))
        GTEST_SKIP() << kConvert << ", tgatoppm or ppmtotga is not installed";
    TSources s;
    ASSERT_TRUE(s.Make());
    int files = 0;
    for (const std::string& source : s.All()) {
        for (const char* type : {"TrueColor", "Palette", "Grayscale"})
            for (const char* compression : {"None", "RLE"}) {
                SCOPED_TRACE(source + " " + type + " " + compression);
                const std::string tga = s.Folder.File("im.tga");
                ASSERT_TRUE(RunProgram({kConvert, source, "-type", type, "-compress", compression, tga}));
                const std::vector<uint8_t> ours = Ours(s.Folder, tga);
                ASSERT_FALSE(ours.empty());
                EXPECT_EQ(ours, Netpbms(s.Folder, "tgatoppm", tga));
                EXPECT_EQ(ours, ImageMagicks(s.Folder, tga));
                ++files;
            }
        for (std::vector<std::string> options : {std::vector<std::string>{"-rgb"}, {"-rgb", "-norle"}, {"-cmap"},
                                                 {"-cmap", "-norle"}, {"-mono"}, {"-mono", "-norle"}}) {
            const std::string tga = s.Folder.File("netpbm.tga");
            std::vector<std::string> args = {"ppmtotga"};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back(source);
            if (!RunProgram(args, tga))
                continue; // too many colours for a colour map, or colour for -mono
            SCOPED_TRACE(source + " ppmtotga " + options[0] + (options.size() > 1 ? " -norle" : ""));
            const std::vector<uint8_t> ours = Ours(s.Folder, tga);
            ASSERT_FALSE(ours.empty());
            EXPECT_EQ(ours, Netpbms(s.Folder, "tgatoppm", tga));
            EXPECT_EQ(ours, ImageMagicks(s.Folder, tga));
            ++files;
        }
    }
    EXPECT_GE(files, 40);
}

// The PCX files ImageMagick and netpbm write for true-colour, palette, grey and bilevel pictures, and
// netpbm's few-colour kinds (1 bit in 2 to 4 planes, 2 or 4 bits in one plane). 1-bit pictures show
// black and white whatever their header colours, so two-colour pictures in colour are left out.
TEST(RasterOtherPrograms, PcxFilesOfOtherProgramsDecodeAlike)
{
    if (!HaveProgram(kConvert) || !HaveProgram("pcxtoppm") || !HaveProgram("ppmtopcx"))
        GTEST_SKIP() << kConvert << ", pcxtoppm or ppmtopcx is not installed";
    TSources s;
    ASSERT_TRUE(s.Make());
    for (const std::string& source : s.All()) {
        for (const char* type : {"TrueColor", "Palette", "Grayscale", "Bilevel"}) {
            SCOPED_TRACE(source + " " + type);
            const std::string pcx = s.Folder.File("im.pcx");
            ASSERT_TRUE(RunProgram({kConvert, source, "-type", type, pcx}));
            const std::vector<uint8_t> ours = Ours(s.Folder, pcx);
            ASSERT_FALSE(ours.empty());
            EXPECT_EQ(ours, Netpbms(s.Folder, "pcxtoppm", pcx));
            EXPECT_EQ(ours, ImageMagicks(s.Folder, pcx));
        }
        for (std::vector<std::string> options :
             {std::vector<std::string>{}, {"-24bit"}, {"-8bit"}, {"-planes", "4"}, {"-packed"}}) {
            const std::string pcx = s.Folder.File("netpbm.pcx");
            std::vector<std::string> args = {"ppmtopcx"};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back(source);
            if (!RunProgram(args, pcx))
                continue; // more colours than the kind holds
            SCOPED_TRACE(source + " ppmtopcx " + (options.empty() ? "" : options[0]));
            const std::vector<uint8_t> ours = Ours(s.Folder, pcx);
            ASSERT_FALSE(ours.empty());
            EXPECT_EQ(ours, Netpbms(s.Folder, "pcxtoppm", pcx));
        }
    }
    // 3 to 8 colours: netpbm writes 1 bit in 2 or 3 planes, or 2 and 4 bits in one plane.
    for (const char* colours : {"3", "4", "6", "8"})
        for (std::vector<std::string> options : {std::vector<std::string>{}, {"-packed"}}) {
            SCOPED_TRACE(std::string(colours) + " colours" + (options.empty() ? "" : " -packed"));
            const std::string few = s.Folder.File("few.ppm");
            ASSERT_TRUE(RunProgram({kConvert, s.Colour, "-colors", colours, "-depth", "8", few}));
            const std::string pcx = s.Folder.File("few.pcx");
            std::vector<std::string> args = {"ppmtopcx"};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back(few);
            ASSERT_TRUE(RunProgram(args, pcx));
            const std::vector<uint8_t> ours = Ours(s.Folder, pcx);
            ASSERT_FALSE(ours.empty());
            EXPECT_EQ(ours, Netpbms(s.Folder, "pcxtoppm", pcx));
            EXPECT_EQ(ours, RgbPixels(few));
        }
}

// ImageMagick's Photoshop files: RGB, grey, CMYK and 16-colour indexed, raw and packed. ImageMagick does
// not read back its own indexed files, so those must give the source picture itself.
TEST(RasterOtherPrograms, PhotoshopFilesOfImageMagickDecodeAlike)
{
    if (!HaveProgram(kConvert))
        GTEST_SKIP() << kConvert << " is not installed";
    TSources s;
    ASSERT_TRUE(s.Make());
    for (const std::string& source : {s.Colour, s.Palette16, s.Grey})
        for (const char* type : {"TrueColor", "Palette", "Grayscale", "ColorSeparation"})
            for (const char* compression : {"None", "RLE"}) {
                if (source != s.Palette16 && std::string(type) == "Palette")
                    continue;
                SCOPED_TRACE(source + " " + type + " " + compression);
                const std::string psd = s.Folder.File("im.psd");
                ASSERT_TRUE(RunProgram({kConvert, source, "-type", type, "-compress", compression, psd}));
                const std::vector<uint8_t> ours = Ours(s.Folder, psd);
                ASSERT_FALSE(ours.empty());
                if (std::string(type) == "Palette")
                    EXPECT_EQ(ours, RgbPixels(source));
                else
                    EXPECT_EQ(ours, ImageMagicks(s.Folder, psd));
            }
}

// Targa files written from true-colour, palette, grey and bilevel pictures open unchanged elsewhere.
TEST(RasterOtherPrograms, OurTargaFilesOpenUnchanged)
{
    if (!HaveProgram(kConvert) || !HaveProgram("tgatoppm") || !HaveProgram("ppmtopcx"))
        GTEST_SKIP() << kConvert << ", tgatoppm or ppmtopcx is not installed";
    TSources s;
    ASSERT_TRUE(s.Make());
    // An 8-bit palette picture comes from a PCX file, which loads as a palette bitmap.
    const std::string palettePcx = s.Folder.File("palette.pcx");
    ASSERT_TRUE(RunProgram({"ppmtopcx", "-8bit", s.Palette}, palettePcx));
    for (const std::string& source : {s.Colour, palettePcx, s.Grey, s.Bilevel}) {
        SCOPED_TRACE(source);
        const std::vector<uint8_t> expected = Ours(s.Folder, source);
        ASSERT_FALSE(expected.empty());
        const std::string tga = s.Folder.File("ours.tga");
        ASSERT_EQ(Tool({"convert", source, tga}), 0);
        EXPECT_EQ(Netpbms(s.Folder, "tgatoppm", tga), expected);
        EXPECT_EQ(ImageMagicks(s.Folder, tga), expected);
        EXPECT_EQ(Ours(s.Folder, tga), expected);
    }
}
