#include "display/ToneReference.h"
#include "tool/ToolCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TPixels {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgb;
};

class ToolEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDir = fs::temp_directory_path() / ("pixalto-tool-effects-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FDir);
        // 23 x 7: rows padded in the bitmap, every channel value met, mixed channels.
        FSource.Width = 23;
        FSource.Height = 7;
        for (int i = 0; i < FSource.Width * FSource.Height; ++i) {
            FSource.Rgb.push_back(uint8_t(i * 37 % 256));
            FSource.Rgb.push_back(uint8_t(i * 11 % 256));
            FSource.Rgb.push_back(uint8_t(255 - i * 3 % 256));
        }
        std::ofstream out(In(), std::ios::binary);
        out << "P6\n" << FSource.Width << " " << FSource.Height << "\n255\n";
        out.write(reinterpret_cast<const char*>(FSource.Rgb.data()), std::streamsize(FSource.Rgb.size()));
    }
    void TearDown() override { fs::remove_all(FDir); }

    std::string In() const { return (FDir / "in.ppm").string(); }
    std::string Out() const { return (FDir / "out.ppm").string(); }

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
        in.get();
        EXPECT_EQ(magic, "P6");
        EXPECT_EQ(maxValue, 255);
        p.Rgb.resize(size_t(p.Width) * p.Height * 3);
        in.read(reinterpret_cast<char*>(p.Rgb.data()), std::streamsize(p.Rgb.size()));
        EXPECT_TRUE(in.good()) << "short ppm " << path;
        return p;
    }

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

struct TEffectCase {
    std::vector<std::string> Effects;
    TToneSettings Settings;
};

TToneSettings Tones(void (*set)(TToneSettings&))
{
    TToneSettings s;
    set(s);
    return s;
}

TEST_F(ToolEffects, EveryToneGivesTheBytesOfTheFormula)
{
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
        ASSERT_EQ(Convert(c.Effects, &errors), 0) << label << errors;
        const TPixels got = ReadPpm(Out());
        const TPixels expected = Expected(c.Settings);
        ASSERT_EQ(got.Width, expected.Width) << label;
        ASSERT_EQ(got.Height, expected.Height) << label;
        EXPECT_EQ(got.Rgb, expected.Rgb) << label;
    }
}

TEST_F(ToolEffects, BadEffectsFailWithoutWritingTheOutput)
{
    for (const std::vector<std::string>& effects : std::vector<std::vector<std::string>>{
             {"sepia"}, {"grey=1"}, {"contrast"}, {"brightness=10", "emboss"}}) {
        std::string errors;
        EXPECT_EQ(Convert(effects, &errors), 1) << effects.back();
        EXPECT_NE(errors.find("error"), std::string::npos) << errors;
        EXPECT_FALSE(fs::exists(Out())) << effects.back();
    }
}

} // namespace
