// The public BMP suite against its reference renderings, which are PNG files read by the program's own
// PNG reader. Good files must match; questionable ones that this reader does not render as the suite
// does are listed with the reason; bad files must not crash.
#include "formats/PngFormat.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path SuiteDir()
{
    return fs::path(PIXALTO_TESTDATA) / "bmpsuite";
}

// Files this reader is known to render differently from every reference the suite gives, and why.
const std::map<std::string, std::string>& ExpectedFailures()
{
    static const std::map<std::string, std::string> failures = {
        {"q/rgb24prof2.bmp", "colour profiles are not applied (this one swaps red and green)"},
        {"q/pal1huffmsb.bmp", "OS/2 Huffman 1-D compression is not supported"},
        {"q/rgb24rle24.bmp", "OS/2 24-bit run-length compression is not supported"},
        {"q/rgb24jpeg.bmp", "embedded JPEG data is not supported"},
        {"q/rgb24png.bmp", "embedded PNG data is not supported"},
        {"q/rgba64.bmp", "64-bit pixels are not supported"},
        {"x/ba-bm.bmp", "OS/2 bitmap arrays are a container, not a bitmap"},
    };
    return failures;
}

struct Entry {
    std::string File;
    std::vector<std::string> References;
};

std::vector<Entry> ReadManifest()
{
    std::ifstream in(SuiteDir() / "references.tsv");
    std::vector<Entry> entries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Entry e;
        fields >> e.File;
        std::string ref;
        while (fields >> ref)
            if (ref != "-")
                e.References.push_back(ref);
        entries.push_back(e);
    }
    return entries;
}

bool LoadReference(const fs::path& path, TBitmap& rgba)
{
    try {
        TPNGObject png;
        png.LoadFromFile(path.string());
        PngToAlphaBitmap(png, rgba);
        if (rgba.PixelFormat() != pf32bit) {
            rgba.SetPixelFormat(pf32bit);
            for (int y = 0; y < rgba.Height(); ++y)
                for (int x = 0; x < rgba.Width(); ++x)
                    rgba.ScanLine(y)[4 * x + 3] = 255;
        }
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// Channels of fewer than 8 bits (16-bit pixels, the odd bit-field layouts) are widened by repeating their
// high bits, the references by rounding v × 255 / max: the two differ by at most 1.
int Tolerance(const std::string& file)
{
    for (const char* narrow : {"16", "111110", "1010102", "7187", "61754", "81284"})
        if (file.find(narrow) != std::string::npos)
            return 1;
    return 0;
}

// Opaque reference pixels must match (within the tolerance); partly transparent ones may show their own colour or
// the colour blended over white; fully transparent ones are undefined.
std::string Compare(const TBitmap& bitmap, const TBitmap& reference, int tolerance)
{
    if (bitmap.Width() != reference.Width() || bitmap.Height() != reference.Height())
        return "size " + std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()) + ", reference " +
               std::to_string(reference.Width()) + "x" + std::to_string(reference.Height());
    std::vector<uint8_t> row(size_t(bitmap.Width()) * 4);
    for (int y = 0; y < bitmap.Height(); ++y) {
        bitmap.DecodeRowBGRA(y, row.data());
        const uint8_t* ref = reference.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            const uint8_t* r = ref + 4 * x;
            const uint8_t* g = row.data() + 4 * x;
            const int a = r[3];
            if (a == 0)
                continue;
            bool same = true, blended = true;
            for (int c = 0; c < 3; ++c) {
                same = same && std::abs(g[c] - r[c]) <= tolerance;
                blended = blended && std::abs(g[c] - (r[c] * a + 255 * (255 - a)) / 255) <= tolerance + 1;
            }
            if (!(same || (a < 255 && blended)))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(g[2]) + "," +
                       std::to_string(g[1]) + "," + std::to_string(g[0]) + ", reference " + std::to_string(r[2]) +
                       "," + std::to_string(r[1]) + "," + std::to_string(r[0]) + "," + std::to_string(a);
        }
    }
    return "";
}

} // namespace

TEST(BmpSuite, FilesMatchTheirReferenceRenderings)
{
    if (!fs::exists(SuiteDir() / "references.tsv"))
        GTEST_SKIP() << "BMP suite not found at " << SuiteDir();
    int matched = 0;
    for (const Entry& e : ReadManifest()) {
        if (e.File.rfind("b/", 0) == 0)
            continue;
        const auto expected = ExpectedFailures().find(e.File);
        std::string problem;
        TBitmap bitmap;
        try {
            bitmap.LoadFromFile((SuiteDir() / e.File).string());
        } catch (const std::exception& ex) {
            problem = std::string("error: ") + ex.what();
        }
        if (problem.empty()) {
            problem = "no reference";
            for (const std::string& ref : e.References) {
                if (fs::path(ref).extension() != ".png")
                    continue; // the lossy JPEG rendering cannot be compared pixel for pixel
                TBitmap reference;
                ASSERT_TRUE(LoadReference(SuiteDir() / "reference" / ref, reference)) << ref;
                problem = Compare(bitmap, reference, Tolerance(e.File));
                if (problem.empty())
                    break;
                problem = ref + ": " + problem;
            }
        }
        if (problem.empty())
            ++matched;
        else if (expected == ExpectedFailures().end())
            ADD_FAILURE() << e.File << ": " << problem;
    }
    // All 27 good files and every questionable one outside the list above.
    EXPECT_EQ(matched, 71 - int(ExpectedFailures().size())) << "a listed file now matches: update the list";
}

TEST(BmpSuite, BadFilesDoNotCrash)
{
    if (!fs::exists(SuiteDir() / "b"))
        GTEST_SKIP() << "BMP suite not found at " << SuiteDir();
    for (const auto& entry : fs::directory_iterator(SuiteDir() / "b")) {
        TBitmap bitmap;
        try {
            bitmap.LoadFromFile(entry.path().string());
        } catch (const EInvalidGraphic& e) {
            EXPECT_FALSE(e.Message().empty()) << entry.path();
        }
    }
}
