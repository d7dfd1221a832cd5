// The metafile player: files written record by record drawn to pixels, the public samples converted,
// and pictures drawn large staying sharp.
#include "formats/FormatRegistry.h"
#include "formats/Metafile.h"
#include "platform/graphics/Picture.h"
#include "platform/qt/MetafilePlayer.h"
#include "support/MetafileBuilder.h"
#include "support/TestBytes.h"
#include "tool/ToolCommands.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace metafile_test;

namespace {

void StartQt()
{
    static int argc = 1;
    static char name[] = "qt_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* a = new QGuiApplication(argc, argv);
        RegisterPictureFormats();
        InstallMetafilePlayer();
        return a;
    }();
    (void)app;
}

std::unique_ptr<TMetafile> LoadMetafile(const std::vector<uint8_t>& bytes)
{
    auto m = std::make_unique<TMetafile>();
    TMemoryStream s(bytes);
    m->LoadFromStream(s);
    return m;
}



struct TProbe {
    int X, Y;
    int R, G, B;
    const char* What;
};

void ExpectProbes(const TBitmap& b, std::initializer_list<TProbe> probes, int tolerance = 40)
{
    for (const TProbe& p : probes) {
        const TColor c = b.GetPixel(p.X, p.Y);
        EXPECT_NEAR(GetRValue(c), p.R, tolerance) << p.What << " at " << p.X << "," << p.Y;
        EXPECT_NEAR(GetGValue(c), p.G, tolerance) << p.What << " at " << p.X << "," << p.Y;
        EXPECT_NEAR(GetBValue(c), p.B, tolerance) << p.What << " at " << p.X << "," << p.Y;
    }
}

// How many pixels of a region differ from white.
int Inked(const TBitmap& b, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += b.GetPixel(x, y) != clWhite;
    return n;
}

double MeanDifference(const TBitmap& a, const TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y) {
        const uint8_t* p = a.ScanLine(y);
        const uint8_t* q = b.ScanLine(y);
        for (int x = 0; x < a.Width() * 3; ++x)
            sum += std::abs(int(p[x]) - int(q[x]));
    }
    return sum / (double(a.Width()) * a.Height() * 3);
}

const std::filesystem::path kSamples = std::filesystem::path(PIXALTO_TESTDATA) / "metafiles";

} // namespace

TEST(MetafilePlayer, WmfRecordByRecord)
{
    StartQt();
    TWmfBuilder w;
    w.Pen(0, 40, ColorRef(255, 0, 0))                // 0: thick red pen
        .Brush(0, ColorRef(0, 0, 255))                 // 1: blue
        .Brush(0, ColorRef(0, 160, 0))                 // 2: green
        .Pen(5, 0, 0)                                  // 3: no outline
        .Font(-120, 700, "Liberation Sans")            // 4
        .Select(0)
        .Select(1)
        .Rectangle(100, 100, 700, 500)
        .Select(3)
        .Select(2)
        .Ellipse(900, 100, 1400, 500)
        .Polygon({{100, 700}, {700, 700}, {400, 1100}})
        .Select(4)
        .TextColor(ColorRef(0, 0, 0))
        .BkMode(1)
        .TextOut(900, 700, "HH")
        .StretchDib(900, 1000, 500, 150, Dib24(2, 1, [](int x, int) { return x == 0 ? 0xFF00FFu : 0x00FFFFu; }), 2, 1);
    // 1600 x 1200 units at 1000 per inch: 154 x 115 pixels.
    const auto mp = LoadMetafile(w.Placeable(0, 0, 1600, 1200, 1000));
    const TMetafile& m = *mp;
    ASSERT_EQ(m.Width(), 154);
    ASSERT_EQ(m.Height(), 115);
    TBitmap b;
    b.Assign(m);
    ASSERT_EQ(b.PixelFormat(), pf24bit);
    ASSERT_EQ(b.Width(), 154);
    const double k = 0.096;
    ExpectProbes(b, {
                        {int(400 * k), int(300 * k), 0, 0, 255, "rectangle inside"},
                        {int(100 * k), int(300 * k), 255, 0, 0, "thick pen on the left edge"},
                        {int(400 * k), int(500 * k), 255, 0, 0, "thick pen on the bottom edge"},
                        {int(1150 * k), int(300 * k), 0, 160, 0, "ellipse centre"},
                        {int(905 * k), int(105 * k), 255, 255, 255, "outside the ellipse, inside its box"},
                        {int(400 * k), int(800 * k), 0, 160, 0, "polygon"},
                        {int(150 * k), int(1050 * k), 255, 255, 255, "beside the polygon"},
                        {int(1000 * k), int(1075 * k), 255, 0, 255, "stretched bitmap, left pixel"},
                        {int(1300 * k), int(1075 * k), 0, 255, 255, "stretched bitmap, right pixel"},
                        {2, 2, 255, 255, 255, "background"},
                    });
    // The text is black ink below and to the right of its reference point (top alignment).
    EXPECT_GT(Inked(b, int(900 * k), int(700 * k), int(1100 * k), int(850 * k)), 20);
    EXPECT_EQ(Inked(b, int(1450 * k), int(650 * k), 154, int(900 * k)), 0);
}

TEST(MetafilePlayer, EmfRecordByRecordAndClipping)
{
    StartQt();
    std::vector<uint8_t> bits;
    const std::vector<uint8_t> header = Dib24(2, 2, [](int x, int y) { return y == 0 ? (x ? 0xFF0000u : 0x00FF00u) : 0x0000FFu; }, &bits);
    TEmfBuilder e;
    e.Pen(1, 0, 30, ColorRef(0, 0, 0))
        .Brush(2, 2, ColorRef(255, 0, 0), 4) // red cross hatch
        .Brush(3, 0, ColorRef(255, 200, 0))
        .Select(1)
        .Select(2)
        .BkMode(1)
        .Rectangle(100, 100, 400, 400)
        .SaveDC()
        .IntersectClip(500, 100, 650, 400)
        .Select(3)
        .Ellipse(500, 100, 800, 400) // only its left half shows
        .RestoreDC(-1)
        .StretchDIBits(100, 500, 300, 300, header, bits, 2, 2)
        .Select(3) // the restore brought the hatch back
        .Polygon16({{500, 500}, {800, 500}, {800, 800}});
    // 1000 x 1000 pixels at 100 per inch drawn at 96: 960 x 960 ... use a 10 inch frame.
    const auto mp = LoadMetafile(e.Build(0, 0, 25400, 25400));
    const TMetafile& m = *mp;
    ASSERT_EQ(m.Width(), 960);
    TBitmap b;
    b.Assign(m);
    const double k = 0.96;
    ExpectProbes(b, {
                        {int(100 * k), int(250 * k), 0, 0, 0, "thick outline"},
                        {int(600 * k), int(250 * k), 255, 200, 0, "ellipse inside the clip"},
                        {int(700 * k), int(250 * k), 255, 255, 255, "ellipse outside the clip"},
                        {int(175 * k), int(575 * k), 0, 255, 0, "bitmap top left"},
                        {int(325 * k), int(575 * k), 255, 0, 0, "bitmap top right"},
                        {int(250 * k), int(725 * k), 0, 0, 255, "bitmap bottom"},
                        {int(750 * k), int(600 * k), 255, 200, 0, "polygon"},
                        {int(550 * k), int(750 * k), 255, 255, 255, "beside the polygon"},
                    });
    // The hatch leaves most of the rectangle white (transparent background) and inks some of it red.
    int red = 0, white = 0;
    for (int y = int(150 * k); y < int(350 * k); ++y)
        for (int x = int(150 * k); x < int(350 * k); ++x) {
            const TColor c = b.GetPixel(x, y);
            red += GetRValue(c) > 200 && GetGValue(c) < 80;
            white += c == clWhite;
        }
    EXPECT_GT(red, 1000);
    EXPECT_GT(white, red);
}

// The reference files of each map mode draw the same picture.
TEST(MetafilePlayer, EveryMapModeDrawsTheSamePicture)
{
    StartQt();
    const std::filesystem::path folder = kSamples / "uemf";
    if (!std::filesystem::exists(folder))
        GTEST_SKIP() << "no samples in " << folder;
    TPicture reference;
    reference.LoadFromFile((folder / "test_mm_text_ref.emf").string());
    TBitmap expected;
    expected.Assign(*reference.Graphic());
    for (const char* mode : {"anisotropic", "isotropic", "lometric", "himetric", "loenglish", "hienglish", "twips"}) {
        TPicture picture;
        picture.LoadFromFile((folder / (std::string("test_mm_") + mode + "_ref.emf")).string());
        TBitmap drawn;
        drawn.Assign(*picture.Graphic());
        EXPECT_LT(MeanDifference(expected, drawn), 3.0) << mode;
    }
    // And a few probes of what it is: a yellow page with a red T and L.
    ExpectProbes(expected, {{20, 20, 255, 255, 192, "page"}}, 30);
}

// Every public sample converts at its own size; damaged ones give a picture or the class's exception.
TEST(MetafilePlayer, PublicSamplesConvert)
{
    StartQt();
    if (!std::filesystem::exists(kSamples))
        GTEST_SKIP() << "no samples in " << kSamples;
    int converted = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSamples)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".emf" && ext != ".wmf")
            continue;
        SCOPED_TRACE(entry.path().string());
        const bool damaged = entry.path().parent_path().filename() == "emf2svg-corrupted";
        TPicture picture;
        try {
            picture.LoadFromFile(entry.path().string());
        } catch (const EInvalidGraphic& e) {
            EXPECT_TRUE(damaged) << e.what();
            continue;
        }
        TBitmap b;
        b.Assign(*picture.Graphic());
        EXPECT_EQ(b.Width(), picture.Width());
        EXPECT_EQ(b.Height(), picture.Height());
        EXPECT_EQ(b.PixelFormat(), pf24bit);
        converted += !damaged;
    }
    EXPECT_EQ(converted, 185 + 12 + 17);
}

// Drawn nine times larger, an edge stays a sharp step instead of a ramp of enlarged pixels.
TEST(MetafilePlayer, DrawnLargeStaysSharp)
{
    StartQt();
    TEmfBuilder e;
    e.Brush(1, 0, ColorRef(0, 0, 0)).Select(1).Select(0x80000008u).Rectangle(10, 10, 55, 90);
    const auto mp = LoadMetafile(e.Build(0, 0, 2540, 2540, 100, 100, 25, 25));
    const TMetafile& m = *mp;
    ASSERT_EQ(m.Width(), 96);
    QImage big(96 * 9, 96 * 9, QImage::Format_RGB32);
    big.fill(Qt::white);
    {
        QPainter painter(&big);
        PlayMetafile(m, painter, QRectF(0, 0, big.width(), big.height()));
    }
    // Along a row through the middle, the step from black to white takes at most two pixels.
    const int y = big.height() / 2;
    int grey = 0, black = 0;
    for (int x = 0; x < big.width(); ++x) {
        const int v = qGray(big.pixel(x, y));
        grey += v > 30 && v < 225;
        black += v <= 30;
    }
    EXPECT_LE(grey, 4);
    EXPECT_NEAR(black, 45 * 96 * 9 / 100, 12);
}

// pixalto-tool converts metafiles like any other picture, at the metafile's own size.
TEST(MetafilePlayer, ToolConverts)
{
    StartQt();
    TTempFolder folder;
    TWmfBuilder w;
    w.Brush(0, ColorRef(0, 0, 255)).Select(0).Rectangle(0, 0, 960, 480);
    const std::vector<uint8_t> bytes = w.Placeable(0, 0, 960, 480, 960);
    TMemoryStream(bytes).SaveToFile(folder.File("a.wmf"));
    std::ostringstream out, err;
    ASSERT_EQ(RunTool({"convert", folder.File("a.wmf"), folder.File("a.bmp")}, out, err), 0) << err.str();
    TBitmap b;
    b.LoadFromFile(folder.File("a.bmp"));
    EXPECT_EQ(b.Width(), 96);
    EXPECT_EQ(b.Height(), 48);
    ExpectProbes(b, {{48, 24, 0, 0, 255, "filled"}});
}

// Dual files carry the same picture twice: drawn from their EMF+ records, they look like their GDI
// drawing.
TEST(MetafilePlayer, EmfPlusRecordsDrawWhatTheGdiRecordsDraw)
{
    StartQt();
    if (!std::filesystem::exists(kSamples))
        GTEST_SKIP() << "no samples in " << kSamples;
    const char* dir = std::getenv("PIXALTO_METAFILE_DUMP");
    int compared = 0, far = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSamples)) {
        if (entry.path().extension() != ".emf" || entry.path().parent_path().filename() == "emf2svg-corrupted")
            continue;
        TMetafile m;
        m.LoadFromFile(entry.path().string());
        if (!m.Header().EmfPlus || !m.Header().EmfPlusDual)
            continue;
        SCOPED_TRACE(entry.path().string());
        const int w = 400, h = std::max(1, 400 * m.Height() / std::max(1, m.Width()));
        QImage gdi(w, h, QImage::Format_RGB32), plus(w, h, QImage::Format_RGB32);
        gdi.fill(Qt::white);
        plus.fill(Qt::white);
        {
            QPainter p(&gdi);
            PlayMetafile(m, p, QRectF(0, 0, w, h), false);
        }
        {
            QPainter p(&plus);
            PlayMetafile(m, p, QRectF(0, 0, w, h), true);
        }
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                sum += std::abs(qGray(gdi.pixel(x, y)) - qGray(plus.pixel(x, y)));
        const double mean = sum / (double(w) * h);
        if (dir) {
            gdi.save(QString::fromStdString(std::string(dir) + "/" + entry.path().stem().string() + "-gdi.png"));
            plus.save(QString::fromStdString(std::string(dir) + "/" + entry.path().stem().string() + "-plus.png"));
            std::printf("%s %.2f\n", entry.path().filename().c_str(), mean);
        }
        // Text given as glyph indexes draws only from GDI, and an embedded metafile image is framed a
        // little differently: a few files differ more, none entirely.
        EXPECT_LT(mean, 40.0);
        far += mean >= 8.0;
        ++compared;
    }
    EXPECT_GE(compared, 17);
    EXPECT_LE(far, 3);
}

// A few real files, drawn 160 pixels wide, against renderings that were looked at and found right
// (tests/data/metafiles; PIXALTO_WRITE_EXPECTED=1 writes them anew).
TEST(MetafilePlayer, RealFilesLookAsTheyDid)
{
    StartQt();
    if (!std::filesystem::exists(kSamples))
        GTEST_SKIP() << "no samples in " << kSamples;
    const std::filesystem::path expected = std::filesystem::path(PIXALTO_TESTS_DIR) / "data" / "metafiles";
    const bool write = std::getenv("PIXALTO_WRITE_EXPECTED") != nullptr;
    for (const char* name : {"libwmf/ant.wmf", "libwmf/2doorvan.wmf", "libwmf/sample.wmf", "libwmf/fulltest.wmf",
                             "emf2svg/test-180.emf", "uemf/test_libuemf_p_ref.emf"}) {
        SCOPED_TRACE(name);
        TMetafile m;
        m.LoadFromFile((kSamples / name).string());
        const int w = 160, h = std::max(1, 160 * m.Height() / m.Width());
        QImage drawn(w, h, QImage::Format_RGB32);
        drawn.fill(Qt::white);
        {
            QPainter p(&drawn);
            PlayMetafile(m, p, QRectF(0, 0, w, h));
        }
        const std::string file = (expected / (std::filesystem::path(name).stem().string() + ".png")).string();
        if (write) {
            std::filesystem::create_directories(expected);
            drawn.save(QString::fromStdString(file));
            continue;
        }
        const QImage reference(QString::fromStdString(file));
        ASSERT_FALSE(reference.isNull()) << file;
        ASSERT_EQ(reference.size(), drawn.size());
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb a = reference.pixel(x, y), b = drawn.pixel(x, y);
                sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        // Antialiasing and fonts may move an edge by a fraction of a pixel, no more.
        EXPECT_LT(sum / (3.0 * w * h), 4.0);
    }
}
