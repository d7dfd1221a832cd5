/*
 * Runs the convert command in-process through RunTool on a small generated PPM and compares the
 * output, byte for byte, with pixels computed by reference formulas. The fixture writes the source
 * picture before each test, passes the effects on as repeated options and parses the result. Tone
 * cases send each source pixel through ReferencePixel; filter and noise cases first prepare a
 * filtered picture and a noise layer, then finish with that same pixel step. Noise comes from a
 * generator shared by the whole program, so its seed has to be copied before the conversion, and
 * the reference must draw in the same order.
 */
#include "display/FilterReference.h"
#include "display/NoiseLayers.h"
#include "display/ToneReference.h"
#include "tool/ToolCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Rgb holds three bytes per pixel in R, G, B order with no padding between rows, so it can be
// written and read as the body of a P6 file in one block.
struct TPixels {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgb;
};

class ToolEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep the folders apart when several tests or test
        // processes run at once, since all of them use the same file names inside.
        FDir = fs::temp_directory_path() / ("pixalto-tool-effects-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FDir);
        // 23 x 7: rows padded in the bitmap, every channel value met, mixed channels.
        FSource.Width = 23;
        FSource.Height = 7;
        for (int i = 0; i < FSource.Width * FSource.Height; ++i) {
            FSource.Rgb.push_back(uint8_t(i * 37 % 256));
            FSource.Rgb.push_back(uint8_t(i * 11 % 256));
            // The remainder is taken before the subtraction, so the result stays within 0 to 255:
            // i = 100 gives 300 % 256 = 44, then 255 - 44 = 211.
            FSource.Rgb.push_back(uint8_t(255 - i * 3 % 256));
        }
        // The stream is flushed and closed when SetUp returns, so the file is complete before a
        // test body converts it.
        std::ofstream out(In(), std::ios::binary);
        out << "P6\n" << FSource.Width << " " << FSource.Height << "\n255\n";
        out.write(reinterpret_cast<const char*>(FSource.Rgb.data()), std::streamsize(FSource.Rgb.size()));
    }
    void TearDown() override { fs::remove_all(FDir); }

    std::string In() const { return (FDir / "in.ppm").string(); }
    std::string Out() const { return (FDir / "out.ppm").string(); }

    // Each effect becomes its own "--effect" pair, in the order given, because order decides which
    // of two conflicting effects wins. Returns the tool's exit status; its normal output is
    // dropped, and its error text is handed back when a string is passed.
    int Convert(const std::vector<std::string>& effects, std::string* errors = nullptr)
    {
        std::vector<std::string> args = {"convert", In(), Out()};
        for (const std::string& e : effects) {
            args.push_back("--effect");
            args.push_back(e);
        }
        std::ostringstream out, err;
        const int status = RunTool(args, out, err);
        if (errors)
            *errors = err.str();
        return status;
    }

    static TPixels ReadPpm(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int maxValue = 0;
        TPixels p;
        in >> magic >> p.Width >> p.Height >> maxValue;
        // Extraction stops right after the 255, so the single whitespace byte that ends the header
        // must be consumed here. Otherwise every sample would be read one byte off.
        in.get();
        EXPECT_EQ(magic, "P6");
        EXPECT_EQ(maxValue, 255);
        p.Rgb.resize(size_t(p.Width) * p.Height * 3);
        in.read(reinterpret_cast<char*>(p.Rgb.data()), std::streamsize(p.Rgb.size()));
        // Reading exactly the requested number of bytes leaves the stream good, while a short file
        // sets its end and fail bits.
        EXPECT_TRUE(in.good()) << "short ppm " << path;
        return p;
    }

    // Works for tones alone, where a pixel's result depends on no neighbour. ReferencePixel
    // changes r, g and b in place, and the zero noise triple adds nothing.
    TPixels Expected(const TToneSettings& s) const
    {
        TPixels p = FSource;
        const int none[3] = {0, 0, 0};
        for (size_t i = 0; i < p.Rgb.size(); i += 3) {
            int r = p.Rgb[i], g = p.Rgb[i + 1], b = p.Rgb[i + 2];
            tone_reference::ReferencePixel(s, r, g, b, none);
            p.Rgb[i] = uint8_t(r);
            p.Rgb[i + 1] = uint8_t(g);
            p.Rgb[i + 2] = uint8_t(b);
        }
        return p;
    }

    fs::path FDir;
    TPixels FSource;
};

// Settings is the state the effects should end in after limits and replacements, not a literal
// copy of the option values.
struct TEffectCase {
    std::vector<std::string> Effects;
    TToneSettings Settings;
};

// Starts from default settings, so a case names just the fields it changes. The lambdas must stay
// without captures to convert to this plain function pointer.
TToneSettings Tones(void (*set)(TToneSettings&))
{
    TToneSettings s;
    set(s);
    return s;
}

TEST_F(ToolEffects, EveryToneGivesTheBytesOfTheFormula)
{
    // Out-of-range values are expected to act like the nearest limit: brightness -300 as -255,
    // darkness 400 as 255, splitlight 25 as 10.
    const TEffectCase cases[] = {
        {{"grey"}, Tones([](TToneSettings& s) { s.GrayScale = true; })},
        {{"negative"}, Tones([](TToneSettings& s) { s.Invert = true; })},
        {{"brightness=45"}, Tones([](TToneSettings& s) { s.Brightness = 45; })},
        {{"brightness=-300"}, Tones([](TToneSettings& s) { s.Brightness = -255; })},
        {{"contrast=90"}, Tones([](TToneSettings& s) { s.Contrast = 90; })},
        {{"lightness=70"}, Tones([](TToneSettings& s) { s.Lightness = 70; })},
        {{"darkness=400"}, Tones([](TToneSettings& s) { s.Darkness = 255; })},
        {{"saturation=150"}, Tones([](TToneSettings& s) { s.Saturation = 150; })},
        {{"splitlight=25"}, Tones([](TToneSettings& s) { s.Splitlight = 10; })},
        {{"posterize=3"}, Tones([](TToneSettings& s) { s.Posterize = 3; })},
        {{"solarize=120"}, Tones([](TToneSettings& s) { s.Solorize = 120; })},
        // Later settings of a pair clear the earlier one, as on screen.
        {{"posterize=4", "solarize=100"}, Tones([](TToneSettings& s) { s.Solorize = 100; })},
        {{"solarize=100", "posterize=4"}, Tones([](TToneSettings& s) { s.Posterize = 4; })},
        {{"grey", "negative", "brightness=-20", "contrast=30"}, Tones([](TToneSettings& s) {
             s.GrayScale = s.Invert = true;
             s.Brightness = -20;
             s.Contrast = 30;
         })},
        {{"saturation=-80", "lightness=15", "darkness=25", "splitlight=1", "posterize=9"},
         Tones([](TToneSettings& s) {
             s.Saturation = -80;
             s.Lightness = 15;
             s.Darkness = 25;
             s.Splitlight = 1;
             s.Posterize = 9;
         })},
    };
    for (const TEffectCase& c : cases) {
        std::string label;
        for (const std::string& e : c.Effects)
            label += e + " ";
        std::string errors;
        // A failed conversion ends the test here, so the out.ppm left by the preceding case is not
        // mistaken for this one's result.
        ASSERT_EQ(Convert(c.Effects, &errors), 0) << label << errors;
        const TPixels got = ReadPpm(Out());
        const TPixels expected = Expected(c.Settings);
        ASSERT_EQ(got.Width, expected.Width) << label;
        ASSERT_EQ(got.Height, expected.Height) << label;
        EXPECT_EQ(got.Rgb, expected.Rgb) << label;
    }
}

// The structural filters and noises, alone and with tone settings: the filter reads the source, the
// noise and the tones are added by the pixel pass, in the order the control combines them.
TEST_F(ToolEffects, EveryFilterAndNoiseGivesTheBytesOfItsFormula)
{
    using namespace filter_reference;
    // At most one of the two noise amounts is above zero, and zero means no noise layer. Cases
    // that leave them out get the zero defaults.
    struct TFilterCase {
        std::vector<std::string> Effects;
        std::function<void(TImage&)> Filter; // nullptr: none
        TToneSettings Tones;
        int ColorNoise = 0;
        int MonoNoise = 0;
    };
    const TToneSettings none;
    // Oversized values show the limits here too: mosaic 999 must equal 23, the picture's width,
    // splitblur 300 equals 255 and trace 12 equals 10. Some effects are repeated passes: blur=2 is
    // three split blurs of 3, and antialias=3 is three passes of AntiAlias.
    const TFilterCase cases[] = {
        {{"emboss"}, Emboss, none},
        {{"mosaic=4"}, [](TImage& p) { Mosaic(p, 4); }, none},
        {{"mosaic=999"}, [](TImage& p) { Mosaic(p, 23); }, none},
        {{"splitblur=2"}, [](TImage& p) { SplitBlur(p, 2); }, none},
        {{"splitblur=300"}, [](TImage& p) { SplitBlur(p, 255); }, none},
        {{"blur=2"}, [](TImage& p) { for (int i = 0; i < 3; ++i) SplitBlur(p, 3); }, none},
        {{"antialias=3"}, [](TImage& p) { for (int i = 0; i < 3; ++i) AntiAlias(p); }, none},
        {{"trace=1"}, [](TImage& p) { Trace(p, 1); }, none},
        {{"trace=12"}, [](TImage& p) { Trace(p, 10); }, none},
        {{"tile=2"}, [](TImage& p) { Tile(p, 2); }, none},
        {{"tile=30"}, [](TImage& p) { Tile(p, 30); }, none}, // 23 x 7: tiles of 10 x 10
        {{"colornoise=60"}, nullptr, none, 60},
        {{"mononoise=301"}, nullptr, none, 0, 301},
        {{"colornoise=1"}, nullptr, none, 1},
        // A later filter or noise replaces the earlier one; tones combine with both.
        {{"emboss", "mosaic=3"}, [](TImage& p) { Mosaic(p, 3); }, none},
        {{"colornoise=50", "mononoise=20"}, nullptr, none, 0, 20},
        {{"emboss", "negative", "brightness=12"}, Emboss, Tones([](TToneSettings& s) {
             s.Invert = true;
             s.Brightness = 12;
         })},
        {{"grey", "trace=2", "mononoise=40", "contrast=50"}, [](TImage& p) { Trace(p, 2); },
         Tones([](TToneSettings& s) {
             s.GrayScale = true;
             s.Contrast = 50;
         }),
         0, 40},
        {{"tile=2", "colornoise=30", "posterize=5", "saturation=90"}, [](TImage& p) { Tile(p, 2); },
         Tones([](TToneSettings& s) {
             s.Posterize = 5;
             s.Saturation = 90;
         }),
         30},
    };
    for (const TFilterCase& c : cases) {
        std::string label;
        for (const std::string& e : c.Effects)
            label += e + " ";
        // The tool draws from the program's generator, which goes on from wherever earlier runs left it.
        TLcg random{ProgramRandom().Seed()};
        std::string errors;
        ASSERT_EQ(Convert(c.Effects, &errors), 0) << label << errors;

        // The reference filters work on B, G, R bytes, so the first and third channels are swapped
        // on the way in and swapped back when the expected pixels are built.
        TImage image{FSource.Width, FSource.Height, std::vector<uint8_t>(FSource.Rgb.size())};
        for (size_t i = 0; i < FSource.Rgb.size(); i += 3) {
            image.Bgr[i] = FSource.Rgb[i + 2];
            image.Bgr[i + 1] = FSource.Rgb[i + 1];
            image.Bgr[i + 2] = FSource.Rgb[i];
        }
        // Noises set before a replacing one drew their layer too.
        if (c.Effects.size() > 1 && c.Effects[0].rfind("colornoise=", 0) == 0)
            ColorNoise(image.W, image.H, std::stoi(c.Effects[0].substr(11)), random);
        // Continues from the copied seed, after any replaced colour layer has been drawn. For
        // colornoise=50 followed by mononoise=20, the discarded colour layer advances random first
        // and the mono layer of 20 is the one kept. Without noise the layer is all zeros, so the
        // pixel step below needs no special case.
        const TImage noise = c.ColorNoise > 0 ? ColorNoise(image.W, image.H, c.ColorNoise, random)
                             : c.MonoNoise > 0 ? MonoNoise(image.W, image.H, c.MonoNoise, random)
                                               : TImage{image.W, image.H, std::vector<uint8_t>(image.Bgr.size())};
        // A case given nullptr holds an empty function, and calling that would throw.
        if (c.Filter)
            c.Filter(image);
        // The copy supplies the size; all its bytes are overwritten. Tones and noise are applied
        // to the filtered pixel, not to the source one.
        TPixels expected = FSource;
        for (size_t i = 0; i < expected.Rgb.size(); i += 3) {
            int r = image.Bgr[i + 2], g = image.Bgr[i + 1], b = image.Bgr[i];
            const int n[3] = {noise.Bgr[i + 2], noise.Bgr[i + 1], noise.Bgr[i]};
            tone_reference::ReferencePixel(c.Tones, r, g, b, n);
            expected.Rgb[i] = uint8_t(r);
            expected.Rgb[i + 1] = uint8_t(g);
            expected.Rgb[i + 2] = uint8_t(b);
        }
        const TPixels got = ReadPpm(Out());
        ASSERT_EQ(got.Width, expected.Width) << label;
        ASSERT_EQ(got.Height, expected.Height) << label;
        EXPECT_EQ(got.Rgb, expected.Rgb) << label;
        // Equal pixels alone could hide an extra draw made after the layer was finished. Since the
        // seed is copied afresh for each case, a mismatch here does not spill into the following
        // cases.
        EXPECT_EQ(ProgramRandom().Seed(), random.Seed) << label << ": every draw accounted for";
    }
}

TEST_F(ToolEffects, BadEffectsFailWithoutWritingTheOutput)
{
    // Covers an unknown name, a value given to an effect that takes none, and a missing value. The
    // pair starting with brightness=10 shows that one bad effect fails the whole command even
    // after a valid one.
    for (const std::vector<std::string>& effects : std::vector<std::vector<std::string>>{
             {"sepia"}, {"grey=1"}, {"contrast"}, {"brightness=10", "emboss=2"}, {"mosaic"}}) {
        std::string errors;
        EXPECT_EQ(Convert(effects, &errors), 1) << effects.back();
        EXPECT_NE(errors.find("error"), std::string::npos) << errors;
        // The folder is new for this test and no case should create the file, so its presence
        // means a failing command wrote output.
        EXPECT_FALSE(fs::exists(Out())) << effects.back();
    }
}

} // namespace
