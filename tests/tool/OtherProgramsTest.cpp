// Our readers and writers against other programs' decoders and encoders (skipped where they are absent).
#include "support/TestBytes.h"
#include "tool/ToolCommands.h"

#include "support/ExternalPrograms.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <cstdlib>
#include <cstdlib>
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

// A 37 x 23 colour picture as binary PPM, with smooth areas and sharp edges.
std::vector<uint8_t> SourcePpm()
{
    const int w = 37, h = 23;
    const std::string header = "P6\n37 23\n255\n";
    std::vector<uint8_t> ppm(header.begin(), header.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ppm.push_back(uint8_t(x * 7));
            ppm.push_back(uint8_t((x + y) % 5 == 0 ? 255 : y * 11));
            ppm.push_back(uint8_t(x < 18 ? 40 : 220));
        }
    return ppm;
}

const char* const kConvert = "convert-im6.q16";

// Largest difference between two binary PPM files of the same size; -1 when their sizes differ.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return -1;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// ImageMagick spreads 5- and 6-bit channels by repeating their bits; we scale them as v * 255 / max, as the
// BMP suite's reference renderings do, so 16-bit pictures may differ by one level.
int Tolerance(const std::string& name)
{
    return name.find("16") != std::string::npos || name.find("15") != std::string::npos ||
                   name.find("565") != std::string::npos || name.find("555") != std::string::npos
               ? 1
               : 0;
}

} // namespace

// BMP files of every kind ImageMagick writes decode to the pixels ImageMagick reads back from them.
TEST(OtherPrograms, ImageMagickBitmapsDecodeAlike)
{
    if (!HaveProgram(kConvert))
        GTEST_SKIP() << kConvert << " is not installed";
    TTempFolder folder;
    WriteTestFile(folder.File("src.ppm"), SourcePpm());
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"bmp2-24", {"-define", "bmp:format=bmp2"}},
        {"bmp3-8", {"-colors", "200", "-type", "palette", "-define", "bmp:format=bmp3"}},
        {"bmp4-4", {"-colors", "12", "-type", "palette", "-define", "bmp:format=bmp4"}},
        {"bmp3-1", {"-monochrome", "-type", "bilevel", "-define", "bmp:format=bmp3"}},
        {"bmp2-8", {"-colors", "60", "-type", "palette", "-define", "bmp:format=bmp2"}},
        {"rle8", {"-colors", "30", "-type", "palette", "-compress", "RLE"}},
        {"565", {"-define", "bmp:subtype=RGB565"}},
        {"555", {"-define", "bmp:subtype=RGB555"}},
        {"bmp4-32", {"-alpha", "set", "-define", "bmp:format=bmp4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bmp = folder.File(std::string(c.name) + ".bmp");
        std::vector<std::string> args = {kConvert, folder.File("src.ppm")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(bmp);
        ASSERT_TRUE(RunProgram(args));
        const std::string theirs = folder.File(std::string(c.name) + ".im.ppm");
        const std::string ours = folder.File(std::string(c.name) + ".ours.ppm");
        ASSERT_TRUE(RunProgram({kConvert, bmp, "-alpha", "off", "-depth", "8", "ppm:" + theirs}));
        ASSERT_EQ(Tool({"convert", bmp, ours}), 0);
        const int difference = MaxDifference(ReadTestFile(ours), ReadTestFile(theirs));
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, Tolerance(c.name));
    }
}

// JPEG files of the other encoders decode to the pixels of libjpeg's own decoder.
TEST(OtherPrograms, JpegFilesDecodeAsDjpegDoes)
{
    if (!HaveProgram("cjpeg") || !HaveProgram("djpeg"))
        GTEST_SKIP() << "cjpeg and djpeg are not installed";
    TTempFolder folder;
    WriteTestFile(folder.File("src.ppm"), SourcePpm());
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* extension;
    };
    const std::vector<Case> cases = {
        {"baseline", {"-quality", "85"}, "ppm"},
        {"progressive", {"-progressive", "-quality", "70"}, "ppm"},
        {"grey", {"-grayscale"}, "pgm"},
        {"444 optimised", {"-sample", "1x1", "-optimize"}, "ppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpg = folder.File("a.jpg");
        std::vector<std::string> args = {"cjpeg"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(folder.File("src.ppm"));
        ASSERT_TRUE(RunProgram(args, jpg));
        ASSERT_TRUE(RunProgram({"djpeg", jpg}, folder.File("theirs")));
        const std::string ours = folder.File(std::string("ours.") + c.extension);
        ASSERT_EQ(Tool({"convert", jpg, ours}), 0);
        EXPECT_EQ(ReadTestFile(ours), ReadTestFile(folder.File("theirs")));
    }
}

// What we write, ImageMagick reads as the same pixels we read.
TEST(OtherPrograms, OurFilesOpenInImageMagick)
{
    if (!HaveProgram(kConvert))
        GTEST_SKIP() << kConvert << " is not installed";
    TTempFolder folder;
    WriteTestFile(folder.File("src.ppm"), SourcePpm());
    // Sources in each pixel format, made by ImageMagick, re-written by us.
    const std::vector<std::pair<const char*, std::vector<std::string>>> sources = {
        {"1", {"-monochrome", "-type", "bilevel"}}, {"4", {"-colors", "12", "-type", "palette", "-define", "bmp:format=bmp3"}},
        {"8", {"-colors", "200", "-type", "palette"}}, {"15", {"-define", "bmp:subtype=RGB555"}},
        {"16", {"-define", "bmp:subtype=RGB565"}}, {"24", {}}, {"32", {"-alpha", "set", "-define", "bmp:format=bmp4"}},
    };
    for (const auto& [name, options] : sources) {
        SCOPED_TRACE(name);
        const std::string source = folder.File(std::string(name) + ".bmp");
        std::vector<std::string> args = {kConvert, folder.File("src.ppm")};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(source);
        ASSERT_TRUE(RunProgram(args));
        for (const char* extension : {"bmp", "jpg", "gif"}) {
            const std::string written = folder.File(std::string("ours-") + name + "." + extension);
            ASSERT_EQ(Tool({"convert", source, written}), 0);
            ASSERT_EQ(Tool({"convert", written, folder.File("back.ppm")}), 0);
            ASSERT_TRUE(RunProgram({kConvert, written, "-alpha", "off", "-depth", "8", "ppm:" + folder.File("im.ppm")}));
            const int difference = MaxDifference(ReadTestFile(folder.File("back.ppm")), ReadTestFile(folder.File("im.ppm")));
            EXPECT_GE(difference, 0) << extension;
            EXPECT_LE(difference, std::string(extension) == "bmp" ? Tolerance(name) : 0) << extension;
        }
    }
}

// The save command's GIF: GIF87a, one frame with a 256-entry local table whose ends are the system colours,
// accepted by giflib and looking like its source in ImageMagick.
TEST(OtherPrograms, SavedGIFsHoldOneFrameWithSystemColours)
{
    if (!HaveProgram(kConvert))
        GTEST_SKIP() << kConvert << " is not installed";
    TTempFolder folder;
    // A photograph-like source: smooth gradients in every channel, far more than 256 colours.
    const int w = 160, h = 120;
    std::string header = "P6\n160 120\n255\n";
    std::vector<uint8_t> ppm(header.begin(), header.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ppm.push_back(uint8_t(x * 255 / (w - 1)));
            ppm.push_back(uint8_t(y * 255 / (h - 1)));
            ppm.push_back(uint8_t(128 + 100 * ((x / 20 + y / 15) % 2 ? 1 : -1) * (x % 20) / 20));
        }
    WriteTestFile(folder.File("photo.ppm"), ppm);
    const std::string gif = folder.File("photo.gif");
    ASSERT_EQ(Tool({"convert", folder.File("photo.ppm"), gif}), 0);
    const std::vector<uint8_t> bytes = ReadTestFile(gif);
    ASSERT_GT(bytes.size(), 13u + 10u + 768u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
    EXPECT_EQ(bytes[10] & 0x80, 0) << "no global table";
    ASSERT_EQ(bytes[13], 0x2C);
    EXPECT_EQ(bytes[22], 0x87) << "a 256-entry local table, not interlaced";
    const uint8_t* table = bytes.data() + 23;
    const uint8_t system[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                                   {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
                                   {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
                                   {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    for (int i = 0; i < 20; ++i) {
        const int entry = i < 10 ? i : 236 + i;
        EXPECT_EQ(std::vector<uint8_t>(table + 3 * entry, table + 3 * entry + 3),
                  std::vector<uint8_t>(system[i], system[i] + 3))
            << "entry " << entry;
    }
    EXPECT_EQ(bytes[23 + 768], 8) << "minimum code size";
    EXPECT_EQ(bytes.back(), 0x3B);
    // One image, and only one: the trailer follows the frame's data.
    size_t pos = 23 + 768 + 1;
    while (pos < bytes.size() && bytes[pos] != 0)
        pos += bytes[pos] + 1u;
    EXPECT_EQ(pos + 2, bytes.size());
    if (HaveProgram("giftext")) {
        EXPECT_TRUE(RunProgram({"giftext", gif}));
    }
    // ImageMagick sees the source: dithering spreads the error, so every 8 x 8 block keeps its mean colour.
    ASSERT_TRUE(RunProgram({kConvert, gif, "-depth", "8", "ppm:" + folder.File("im.ppm")}));
    const std::vector<uint8_t> im = ReadTestFile(folder.File("im.ppm"));
    ASSERT_EQ(im.size(), ppm.size());
    double worst = 0;
    for (int by = 0; by < h; by += 8)
        for (int bx = 0; bx < w; bx += 8)
            for (int c = 0; c < 3; ++c) {
                int a = 0, b = 0;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        const size_t i = header.size() + (size_t(y) * w + size_t(x)) * 3 + size_t(c);
                        a += ppm[i];
                        b += im[i];
                    }
                worst = std::max(worst, std::abs(a - b) / 64.0);
            }
    EXPECT_LT(worst, 12.0);
}
