// The public PNG conformance suite: every valid file decodes to the suite's reference pixels (with this
// program's gamma correction and its compositing over white), every damaged file raises its error.
#include "formats/PngFormat.h"
#include "platform/graphics/Bitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Decodes the suite's PNG files through TPNGObject and checks the outcome in two ways. For a valid
// file, the picture is assigned to a TBitmap, and its pixels are compared with integers from a
// JSON file after gamma and blending have been worked out here separately. For a damaged file,
// only the type of the raised exception is checked. CorruptFiles decides which test a file belongs
// to: the first test skips its names and the second walks through them. Both tests are skipped
// when the suite directory does not exist.
fs::path SuiteDir()
{
    return fs::path(PIXALTO_TESTDATA) / "pngsuite";
}

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    // Binary mode matters where text mode translates line ends: the PNG signature itself contains
    // 13, 10 and 26.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The reference files are one JSON array of integers.
std::vector<int> ReadJsonInts(const fs::path& path)
{
    std::ifstream in(path);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty text, hence no values, which the size check in
    // CompareWithReference reports.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int> values;
    const char* p = text.c_str();
    while (*p) {
        // Whatever is not a digit is a separator, so "[12, 0, 255]" gives 12, 0, 255. A minus sign
        // would be dropped too, so this suits non-negative values only.
        if (*p >= '0' && *p <= '9') {
            char* end = nullptr;
            values.push_back(int(std::strtol(p, &end, 10)));
            p = end;
        } else {
            ++p;
        }
    }
    return values;
}

// The gAMA value of a file, 0 when it has none.
uint32_t FileGamma(const std::vector<uint8_t>& file)
{
    // Chunks start after the 8-byte signature.
    size_t pos = 8;
    while (pos + 8 <= file.size()) {
        const uint32_t length = (uint32_t(file[pos]) << 24) | (uint32_t(file[pos + 1]) << 16) |
                                (uint32_t(file[pos + 2]) << 8) | file[pos + 3];
        const std::string name(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        if (name == "gAMA" && pos + 12 <= file.size())
            return (uint32_t(file[pos + 8]) << 24) | (uint32_t(file[pos + 9]) << 16) | (uint32_t(file[pos + 10]) << 8) |
                   file[pos + 11];
        // The search ends at the image data, so a gAMA chunk placed after it counts as none.
        if (name == "IDAT")
            return 0;
        // The 12 bytes are length, name and CRC, which the length field leaves out: IHDR with 13
        // data bytes at 8 puts the next chunk at 33.
        pos += 12 + size_t(length);
    }
    return 0;
}

// Display correction as the picture applies it: 255 × (v / 255)^(1 / (g / 100000 × 2.2)).
std::vector<int> GammaTable(uint32_t g)
{
    // With g = 100000 the exponent is 1 / 2.2, so 128 becomes 186. A g of 0 gives the identity
    // table and avoids a division by zero.
    std::vector<int> table(256);
    for (int v = 0; v < 256; ++v)
        table[size_t(v)] = g == 0 ? v : int(std::lround(255.0 * std::pow(v / 255.0, 1.0 / (g / 100000.0 * 2.2))));
    return table;
}

using ErrorCheck = std::function<bool(const std::exception&)>;

// Builds a check that accepts E and classes derived from it, so an entry naming a base class would
// also accept its more specific errors.
template <class E>
ErrorCheck Is()
{
    return [](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

// Files that must be refused, and the error each one raises.
const std::map<std::string, ErrorCheck>& CorruptFiles()
{
    // Keys are file names without extension, the same form SuiteNames returns. A damaged file not
    // entered here would be treated as valid by the first test.
    static const std::map<std::string, ErrorCheck> files = {
        {"xs1n0g01", Is<EPNGInvalidFileHeader>()},   {"xs2n0g01", Is<EPNGInvalidFileHeader>()},
        {"xs4n0g01", Is<EPNGInvalidFileHeader>()},   {"xs7n0g01", Is<EPNGInvalidFileHeader>()},
        {"xcrn0g04", Is<EPNGInvalidFileHeader>()},   {"xlfn0g04", Is<EPNGInvalidFileHeader>()},
        {"xcsn0g01", Is<EPngInvalidCRC>()},          {"xhdn0g08", Is<EPngInvalidCRC>()},
        {"xc1n0g08", Is<EPngInvalidIHDR>()},         {"xc9n2c08", Is<EPngInvalidIHDR>()},
        {"xd0n2c08", Is<EPngInvalidIHDR>()},         {"xd3n2c08", Is<EPngInvalidIHDR>()},
        {"xd9n2c08", Is<EPngInvalidIHDR>()},         {"xdtn0g01", Is<EPNGNoImageData>()},
    };
    return files;
}

std::vector<std::string> SuiteNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(SuiteDir() / "png"))
        if (entry.path().extension() == ".png")
            names.push_back(entry.path().stem().string());
    // Directory order is unspecified; sorting keeps the order of failures the same from run to
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

// Compares the converted bitmap with the reference; returns a description of the first mismatch.
std::string CompareWithReference(const std::string& name, const TBitmap& bitmap, const std::vector<uint8_t>& file)
{
    // The bit depth is taken from the end of the file name. The reference samples of these files
    // are 16 bits wide, and only their high byte is compared.
    const bool sixteen = name.size() >= 2 && name.substr(name.size() - 2) == "16";
    const std::vector<int> ref = ReadJsonInts(SuiteDir() / "reference-rgba-json" / (name + ".json"));
    const int w = bitmap.Width(), h = bitmap.Height();
    // Four integers per pixel, so 32 x 32 needs 4096. Returning here also keeps the indexing below
    // within the reference.
    if (ref.size() != size_t(w) * size_t(h) * 4)
        return "reference size " + std::to_string(ref.size()) + " for " + std::to_string(w) + "x" + std::to_string(h);
    const std::vector<int> gamma = GammaTable(FileGamma(file));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int* r = &ref[(size_t(y) * size_t(w) + size_t(x)) * 4];
            const int a = sixteen ? r[3] >> 8 : r[3];
            const TColor got = bitmap.GetPixel(x, y);
            const int got3[3] = {GetRValue(got), GetGValue(got), GetBValue(got)};
            bool ok = true;
            // This case demands exact white, whereas the partly transparent one allows a
            // difference of 1.
            if (a == 0) {
                // Fully transparent: the white of the new bitmap under it.
                ok = got == clWhite;
            } else {
                for (int c = 0; c < 3; ++c) {
                    // Gamma applies to the colour before blending and never to alpha. The shift to
                    // 8 bits comes first because the table has 256 entries.
                    const int v = gamma[size_t(sixteen ? r[c] >> 8 : r[c])];
                    // For v = 100 and a = 128 this is (12800 + 32385 + 255) >> 8 = 177. With a =
                    // 255 it returns v unchanged, which is why opaque pixels get no tolerance.
                    const int expected = (v * a + (255 - a) * 255 + 255) >> 8;
                    ok = ok && std::abs(expected - got3[c]) <= (a == 255 ? 0 : 1);
                }
            }
            if (!ok)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(got3[0]) +
                       "," + std::to_string(got3[1]) + "," + std::to_string(got3[2]) + ", reference " +
                       std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) + "," +
                       std::to_string(r[3]);
        }
    return "";
}

} // namespace

TEST(PngSuite, ValidFilesMatchTheirReference)
{
    if (!fs::exists(SuiteDir()))
        GTEST_SKIP() << "PNG suite not found at " << SuiteDir();
    int checked = 0;
    for (const std::string& name : SuiteNames()) {
        if (CorruptFiles().count(name))
            continue;
        const fs::path path = SuiteDir() / "png" / (name + ".png");
        SCOPED_TRACE(name);
        TPNGObject png;
        try {
            png.LoadFromFile(path.string());
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": " << e.what();
            // A file that fails to load does not stop the others, but it is not counted either.
            continue;
        }
        TBitmap bitmap;
        bitmap.Assign(png);
        EXPECT_EQ(bitmap.Width(), png.Width());
        // The file is read again as raw bytes so that its gamma comes from FileGamma and not from
        // the reader under test.
        const std::string mismatch = CompareWithReference(name, bitmap, ReadFile(path));
        EXPECT_EQ(mismatch, "") << name;
        ++checked;
    }
    // Guards against an incomplete suite, where the loop would pass with fewer files. Mismatching
    // files are still counted, files that failed to load are not.
    EXPECT_EQ(checked, 161);
}

TEST(PngSuite, CorruptFilesRaiseTheirError)
{
    if (!fs::exists(SuiteDir()))
        GTEST_SKIP() << "PNG suite not found at " << SuiteDir();
    for (const auto& [name, check] : CorruptFiles()) {
        TPNGObject png;
        try {
            png.LoadFromFile((SuiteDir() / "png" / (name + ".png")).string());
            ADD_FAILURE() << name << " loaded";
        } catch (const std::exception& e) {
            // Raising some exception is not enough: one of another type fails as well.
            EXPECT_TRUE(check(e)) << name << ": " << e.what();
        }
    }
}
