// The public GIF suites: every valid file reads with its frames and extensions, and what we write back
// is read by giflib's tools and ImageMagick with the same frames and the same pixels.
#include "gif/GIFImage.h"

#include "support/ExternalPrograms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kTestData = PIXALTO_TESTDATA;

// Files that are damaged on purpose and that the reader refuses with an error.
const std::map<std::string, std::string> kExpectedErrors = {
    // The descriptor announces a local table that the file does not hold.
    {"image-zero-size.gif", "Premature end of data"},
    {"image-zero-height.gif", "Premature end of data"},
};

// Files that read but cannot be written back: no frame at all, or pixels outside every colour table.
const std::map<std::string, std::string> kExpectedWriteErrors = {
    {"no-data.gif", "Unsupported GIF version"},     {"zero-size.gif", "Unsupported GIF version"},
    {"max-size.gif", "Unsupported GIF version"},
    {"zero-width.gif", "Unsupported GIF version"},  {"zero-height.gif", "Unsupported GIF version"},
    {"invalid-code.gif", "Color not in color table"}, {"invalid-colors.gif", "Color not in color table"},
};

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

std::vector<fs::path> SuiteFiles()
{
    std::vector<fs::path> files;
    for (const fs::path& dir : {kTestData / "gif-test-suite", kTestData / "gif-suite-peterdn" / "gifs"}) {
        if (!fs::is_directory(dir))
            continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".gif")
                files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct TSummary {
    int Images = 0;                      // frames with pixels
    std::map<std::string, int> Extensions; // by class name
};

TSummary Summarize(TGIFImage& image)
{
    TSummary s;
    for (int i = 0; i < image.FrameCount(); ++i) {
        TGIFSubImage* f = image.Frames(i);
        if (!f->Empty())
            ++s.Images;
        for (int k = 0; k < f->Extensions().Count(); ++k)
            ++s.Extensions[f->Extensions().Extensions(k)->Class().Name];
    }
    return s;
}

// The RGBA pixels of one frame as we decode them (transparent pixels have alpha 0).
std::vector<uint8_t> FrameRGBA(TGIFSubImage& f)
{
    std::vector<uint8_t> rgba;
    TGIFColorMap& map = f.EffectiveColorTable();
    const int t = f.Transparent() && f.ControlBlock() ? f.ControlBlock()->TransparentColorIndex() : -1;
    for (size_t i = 0; i < f.DataSize(); ++i) {
        const int index = f.Data()[i];
        const TGIFColor c = index < map.Count() ? map.Entry(index) : TGIFColor{};
        const bool clear = index == t;
        rgba.insert(rgba.end(), {c.Red, c.Green, c.Blue, uint8_t(clear ? 0 : 255)});
    }
    return rgba;
}

} // namespace

TEST(GIFSuites, EveryFileReadsAndWritesBack)
{
    const std::vector<fs::path> files = SuiteFiles();
    if (files.empty())
        GTEST_SKIP() << "the GIF suites are not in " << kTestData;
    const bool giftext = testsupport::HaveProgram("giftext");
    const bool identify = testsupport::HaveProgram("identify-im6.q16");
    const fs::path temp = fs::temp_directory_path() / ("pixalto-gif-suite-" + std::to_string(getpid()));
    fs::create_directories(temp);
    int read = 0;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        TGIFImage image;
        TMemoryStream stream(ReadFile(file));
        std::string error;
        try {
            image.LoadFromStream(stream);
        } catch (const std::exception& e) {
            error = e.what();
        }
        const auto expected = kExpectedErrors.find(name);
        if (expected != kExpectedErrors.end()) {
            EXPECT_NE(error.find(expected->second), std::string::npos) << "error: " << error;
            continue;
        }
        ASSERT_EQ(error, "");
        ++read;
        const TSummary original = Summarize(image);

        // Written back and read again: the same frames, extensions and pixels.
        TMemoryStream saved;
        try {
            image.SaveToStream(saved);
        } catch (const std::exception& e) {
            const auto refused = kExpectedWriteErrors.find(name);
            if (refused == kExpectedWriteErrors.end() || refused->second != e.what())
                ADD_FAILURE() << "writing: " << e.what();
            continue;
        }
        EXPECT_EQ(kExpectedWriteErrors.count(name), 0u) << "written although it should not be";
        const fs::path out = temp / name;
        WriteFile(out, saved.Data());
        TGIFImage again;
        TMemoryStream back(saved.Data());
        again.LoadFromStream(back);
        const TSummary copy = Summarize(again);
        EXPECT_EQ(copy.Images, original.Images);
        EXPECT_EQ(copy.Extensions, original.Extensions);
        ASSERT_EQ(again.FrameCount(), image.FrameCount());
        for (int i = 0; i < image.FrameCount(); ++i)
            EXPECT_EQ(FrameRGBA(*again.Frames(i)), FrameRGBA(*image.Frames(i))) << "frame " << i;

        if (giftext && original.Images > 0) {
            int status = 0;
            const std::string text = testsupport::ProgramOutput({"giftext", out.string()}, status);
            EXPECT_EQ(status, 0) << text;
            EXPECT_NE(text.find("GIF file terminated normally"), std::string::npos);
        }
        int imStatus = 0;
        if (identify)
            testsupport::ProgramOutput({"identify-im6.q16", file.string()}, imStatus);
        // ImageMagick refuses some originals itself (65535-pixel rows over its memory policy).
        if (identify && imStatus == 0 && original.Images > 0) {
            int status = 0;
            const std::string ours = testsupport::ProgramOutput({"identify-im6.q16", "-format", "%w %h %X %Y\n", out.string()}, status);
            EXPECT_EQ(status, 0);
            const int frames = int(std::count(ours.begin(), ours.end(), '\n'));
            EXPECT_EQ(frames, original.Images) << ours;
            // ImageMagick's pixels of every frame are ours, in what we wrote and in the original.
            auto compareFrames = [&](const fs::path& path) {
                int k = 0;
                for (int i = 0; i < image.FrameCount() && k < frames; ++i) {
                    TGIFSubImage* f = image.Frames(i);
                    if (f->Empty())
                        continue;
                    const std::string frameRef = path.string() + "[" + std::to_string(k++) + "]";
                    const std::string rgba = testsupport::ProgramOutput({"convert-im6.q16", frameRef, "-depth", "8", "rgba:-"}, status);
                    const std::vector<uint8_t> mine = FrameRGBA(*f);
                    ASSERT_EQ(rgba.size(), mine.size()) << path << " frame " << i;
                    size_t differ = 0;
                    for (size_t p = 0; p + 3 < mine.size(); p += 4) {
                        const bool bothClear = mine[p + 3] == 0 && uint8_t(rgba[p + 3]) == 0;
                        if (!bothClear && std::memcmp(&mine[p], &rgba[p], 4) != 0)
                            ++differ;
                    }
                    EXPECT_EQ(differ, 0u) << path << " frame " << i;
                }
            };
            compareFrames(out);
            // Minimum code sizes above 11 cannot be decoded with 12-bit codes: such frames keep their fill.
            if (name != "overflow-codes.gif" && name != "overflow-codes-max.gif")
                compareFrames(file);
        }
    }
    EXPECT_GT(read, 80);
    fs::remove_all(temp);
}
