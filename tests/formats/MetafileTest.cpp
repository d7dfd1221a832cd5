// TMetafile without a display: headers and sizes, the records' geometry as the interpreter hands it to
// a drawing surface, and hostile files.
#include "formats/FormatRegistry.h"
#include "formats/Metafile.h"
#include "formats/MetafileDevice.h"
#include "formats/MetafileRenderer.h"
#include "platform/graphics/Picture.h"
#include "support/MetafileBuilder.h"
#include "support/TestBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

using namespace metafile_test;

namespace {

// Remembers what a play asked for.
class TRecordingDevice : public TMetafileDevice {
public:
    struct TCall {
        std::string Kind;
        TMfPath Path;
        TMfBrush Brush;
        TMfPen Pen;
        TMfText Text;
        TMfPoint To[3];
    };
    void FillPath(const TMfPath& path, const TMfBrush& brush, bool, int) override { Calls.push_back({"fill", path, brush, {}, {}, {}}); }
    void StrokePath(const TMfPath& path, const TMfPen& pen, int) override { Calls.push_back({"stroke", path, {}, pen, {}, {}}); }
    void DrawText(const TMfText& text) override { Calls.push_back({"text", {}, {}, {}, text, {}}); }
    void DrawImage(const TBitmap& image, const double*, const TMfPoint to[3], int, uint8_t, int) override
    {
        TCall c{"image", {}, {}, {}, {}, {to[0], to[1], to[2]}};
        ImageWidth = image.Width();
        Calls.push_back(c);
    }
    void PatternBlt(const TMfPath& path, const TMfBrush& brush, int) override { Calls.push_back({"patblt", path, brush, {}, {}, {}}); }
    void Clip(const TMfPath* path, TMfClipMode) override { Calls.push_back({path ? "clip" : "unclip", path ? *path : TMfPath(), {}, {}, {}, {}}); }
    void OffsetClip(double dx, double dy) override { Offsets.push_back({dx, dy}); }
    void PushState() override { ++Depth; }
    void PopState() override { --Depth; }

    std::vector<TCall> Calls;
    std::vector<TMfPoint> Offsets;
    int Depth = 0;
    int ImageWidth = 0;
};

std::unique_ptr<TMetafile> LoadMetafile(const std::vector<uint8_t>& bytes)
{
    auto m = std::make_unique<TMetafile>();
    TMemoryStream s(bytes);
    m->LoadFromStream(s);
    return m;
}

void ExpectNear(TMfPoint p, double x, double y, const char* what)
{
    EXPECT_NEAR(p.X, x, 0.01) << what;
    EXPECT_NEAR(p.Y, y, 0.01) << what;
}

// The corners of a filled rectangle path.
void ExpectRect(const TMfPath& path, double l, double t, double r, double b, const char* what)
{
    ASSERT_GE(path.Points.size(), 4u) << what;
    ExpectNear(path.Points[0], l, t, what);
    ExpectNear(path.Points[2], r, b, what);
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const std::filesystem::path kSamples = std::filesystem::path(PIXALTO_TESTDATA) / "metafiles";

// An EMF+ only file: the EMF+ header, an image object (id 0) of the given compressed data, then a green
// rectangle filled with a direct colour.
std::vector<uint8_t> EmfPlusImageThenFill(const std::vector<uint8_t>& imageData)
{
    const auto plusRecord = [](TTestBytes& out, unsigned type, unsigned flags, const std::vector<uint8_t>& data) {
        out.U16LE(type).U16LE(flags).U32LE(uint32_t(12 + data.size())).U32LE(uint32_t(data.size())).Append(data);
    };
    TTestBytes plus;
    plusRecord(plus, 0x4001, 0, TTestBytes().U32LE(0xDBC01002).U32LE(0).U32LE(96).U32LE(96).Data());
    plusRecord(plus, 0x4008, 0x0500, TTestBytes().U32LE(0xDBC01002).U32LE(1).U32LE(2).U32LE(2).U32LE(8)
                                         .U32LE(0x0026200A).U32LE(1).Append(imageData).Data());
    const float rect[4] = {10, 10, 20, 20};
    TTestBytes fill;
    fill.U32LE(0xFF00FF00).U32LE(1);
    for (float f : rect) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        fill.U32LE(v);
    }
    plusRecord(plus, 0x400A, 0x8000, fill.Data());
    std::vector<uint8_t> comment = TTestBytes().U32LE(uint32_t(4 + plus.Data().size())).U32LE(0x2B464D45).Data();
    comment.insert(comment.end(), plus.Data().begin(), plus.Data().end());
    TEmfBuilder e;
    e.Record(70, comment);
    return e.Build(0, 0, 2540, 2540);
}

} // namespace

TEST(Metafile, DamagedEmbeddedImagesArePassedOver)
{
    const std::vector<uint8_t> pngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // A PNG whose header chunk fails its check, one whose image data does not inflate, a cut JPEG, a
    // GIF without its screen and a BMP without its header.
    std::vector<uint8_t> badCrc = TTestBytes().Append(pngSignature).U32BE(13).Text("IHDR").U32BE(2).U32BE(2)
                                      .Bytes({8, 2, 0, 0, 0}).U32BE(0x12345678).Data();
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> images = {
        {"PNG, bad CRC", badCrc},
        {"JPEG, cut", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}},
        {"GIF, cut", TTestBytes().Text("GIF89a").Bytes({2, 0}).Data()},
        {"BMP, cut", TTestBytes().Text("BM").Zeros(6).Data()},
    };
    for (const auto& [what, data] : images) {
        const auto m = LoadMetafile(EmfPlusImageThenFill(data));
        ASSERT_TRUE(m->Header().EmfPlus && !m->Header().EmfPlusDual) << what;
        TRecordingDevice d;
        try {
            m->Play(d, 0, 0, 100, 100);
        } catch (const std::exception& e) {
            ADD_FAILURE() << what << ": " << e.what();
            continue;
        }
        ASSERT_EQ(d.Calls.size(), 1u) << what;
        EXPECT_EQ(d.Calls[0].Kind, "fill") << what;
        EXPECT_EQ(d.Calls[0].Brush.Color, RGB(0, 255, 0)) << what;
    }
}


TEST(Metafile, SizesFromTheirHeaders)
{
    TWmfBuilder w;
    w.Rectangle(0, 0, 10, 10);
    // Placeable: bounds in units per inch, at 96 pixels per inch.
    EXPECT_EQ(LoadMetafile(w.Placeable(0, 0, 1440, 720, 1440))->Width(), 96);
    EXPECT_EQ(LoadMetafile(w.Placeable(0, 0, 1440, 720, 1440))->Height(), 48);
    EXPECT_EQ(LoadMetafile(w.Placeable(-100, -50, 100, 50, 96))->Width(), 200);
    EXPECT_EQ(LoadMetafile(w.Placeable(0, 0, 1440, 720, 1440))->Kind(), TMetafileKind::PlaceableWmf);
    // Plain WMF: the window extent.
    TWmfBuilder plain;
    plain.WindowOrg(0, 0).WindowExt(300, 200).Rectangle(0, 0, 10, 10);
    const auto pp = LoadMetafile(plain.Plain());
    const TMetafile& p = *pp;
    EXPECT_EQ(p.Kind(), TMetafileKind::Wmf);
    EXPECT_EQ(p.Width(), 300);
    EXPECT_EQ(p.Height(), 200);
    // Plain WMF without a window: the bounds of what it draws.
    TWmfBuilder bare;
    bare.Rectangle(10, 20, 110, 70).Ellipse(50, 50, 150, 90);
    const auto bp = LoadMetafile(bare.Plain());
    const TMetafile& b = *bp;
    EXPECT_NEAR(b.Width(), 141, 2);
    EXPECT_NEAR(b.Height(), 71, 2);
    // EMF: the frame in 0.01 mm at 96 pixels per inch.
    TEmfBuilder e;
    e.Rectangle(0, 0, 10, 10);
    const auto emp = LoadMetafile(e.Build(0, 0, 2540, 1270));
    const TMetafile& em = *emp;
    EXPECT_TRUE(em.Enhanced());
    EXPECT_EQ(em.Width(), 96);
    EXPECT_EQ(em.Height(), 48);
}

TEST(Metafile, DamagedFilesRaiseOrKeepWhatCameBefore)
{
    const std::vector<std::vector<uint8_t>> refused = {
        {},
        std::vector<uint8_t>(40, 0),
        TTestBytes().U32LE(0x9AC6CDD7).Zeros(18).Data(),                       // placeable, empty bounds
        TTestBytes().U32LE(1).U32LE(88).Zeros(32).U32LE(0x12345678).Zeros(48).Data(), // EMF without signature
        TTestBytes().U16LE(1).U16LE(9).U16LE(0x300).U32LE(9).U16LE(0).U32LE(0).U16LE(0).Data(), // no records
    };
    for (const auto& bytes : refused) {
        TMetafile m;
        TMemoryStream s(bytes);
        try {
            m.LoadFromStream(s);
            ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Métafichier non valide", 0), 0u) << e.what();
        }
    }
    // A record whose size runs past the end ends the records; those before are kept.
    TWmfBuilder w;
    w.Rectangle(0, 0, 10, 10).Rectangle(20, 20, 30, 30);
    std::vector<uint8_t> bytes = w.Placeable(0, 0, 100, 100, 96);
    const size_t second = 22 + 18 + 14;
    bytes[second] = 0xFF;
    bytes[second + 1] = 0xFF;
    const auto mp = LoadMetafile(bytes);
    const TMetafile& m = *mp;
    TRecordingDevice d;
    m.Play(d, 0, 0, 100, 100);
    int fills = 0;
    for (const auto& c : d.Calls)
        fills += c.Kind == "fill";
    EXPECT_EQ(fills, 1);
}

TEST(Metafile, DrawingWithoutAPlayerRaisesAClearError)
{
    SetMetafilePlayer(nullptr);
    TEmfBuilder e;
    e.Rectangle(0, 0, 10, 10);
    const auto mp = LoadMetafile(e.Build(0, 0, 2540, 2540));
    const TMetafile& m = *mp;
    TBitmap b;
    try {
        b.Assign(m);
        FAIL();
    } catch (const EInvalidGraphicOperation& ex) {
        EXPECT_NE(std::string(ex.what()).find("métafichier"), std::string::npos);
    }
}

// Every map mode puts the same physical rectangle at the same place of the target.
TEST(Metafile, MapModesPlaceLogicalUnits)
{
    // Reference device: 1000 x 1000 pixels over 254 x 254 mm, so 100 pixels per inch; the frame is the
    // whole device (25400 x 25400 in 0.01 mm) drawn into a 1000 x 1000 target.
    struct TCase {
        int Mode;
        int L, T, R, B; // a rectangle from 1 inch to 2 inches, in the mode's units
    };
    const TCase cases[] = {
        {1, 100, 100, 200, 200},             // MM_TEXT: pixels
        {2, 254, -254, 508, -508},           // MM_LOMETRIC: 0.1 mm, y up
        {3, 2540, -2540, 5080, -5080},       // MM_HIMETRIC
        {4, 100, -100, 200, -200},           // MM_LOENGLISH: 0.01 inch
        {5, 1000, -1000, 2000, -2000},       // MM_HIENGLISH
        {6, 1440, -1440, 2880, -2880},       // MM_TWIPS
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        TEmfBuilder e;
        e.MapMode(c.Mode).Rectangle(c.L, c.T, c.R, c.B);
        const auto mp = LoadMetafile(e.Build(0, 0, 25400, 25400));
        const TMetafile& m = *mp;
        TRecordingDevice d;
        m.Play(d, 0, 0, 1000, 1000);
        ASSERT_FALSE(d.Calls.empty());
        ASSERT_EQ(d.Calls[0].Kind, "fill");
        ExpectRect(d.Calls[0].Path, 100, 100, 200, 200, "rect");
    }
    // Anisotropic: window 0..10 onto the viewport 100..300 x 100..200; isotropic keeps the smaller scale.
    for (int mode : {8, 7}) {
        TEmfBuilder e;
        e.MapMode(mode).WindowOrg(0, 0).WindowExt(10, 10).ViewportOrg(100, 100).ViewportExt(200, 100).Rectangle(0, 0, 10, 10);
        const auto mp = LoadMetafile(e.Build(0, 0, 25400, 25400));
        const TMetafile& m = *mp;
        TRecordingDevice d;
        m.Play(d, 0, 0, 1000, 1000);
        ASSERT_FALSE(d.Calls.empty());
        if (mode == 8)
            ExpectRect(d.Calls[0].Path, 100, 100, 300, 200, "anisotropic");
        else
            ExpectRect(d.Calls[0].Path, 100, 100, 200, 200, "isotropic");
    }
    // The same file drawn into a rectangle twice the size lands twice as far, offset by the target's origin.
    TEmfBuilder e;
    e.Rectangle(100, 100, 200, 200);
    const auto mp = LoadMetafile(e.Build(0, 0, 25400, 25400));
    const TMetafile& m = *mp;
    TRecordingDevice d;
    m.Play(d, 50, 60, 2000, 2000);
    ExpectRect(d.Calls[0].Path, 250, 260, 450, 460, "scaled");
}

TEST(Metafile, WmfWindowMapsOntoThePicture)
{
    TWmfBuilder w;
    w.MapMode(8).WindowOrg(1000, 1000).WindowExt(2000, 1000).Pen(0, 20, ColorRef(255, 0, 0)).Select(0).Rectangle(1500, 1250, 2500, 1750);
    const auto mp = LoadMetafile(w.Placeable(1000, 1000, 3000, 2000, 1000));
    const TMetafile& m = *mp;
    EXPECT_EQ(m.Width(), 192);
    EXPECT_EQ(m.Height(), 96);
    TRecordingDevice d;
    m.Play(d, 0, 0, 192, 96);
    ASSERT_EQ(d.Calls.size(), 2u);
    ExpectRect(d.Calls[0].Path, 48, 24, 144, 72, "rect");
    EXPECT_EQ(d.Calls[1].Kind, "stroke");
    EXPECT_EQ(d.Calls[1].Pen.Color, TColor(RGB(255, 0, 0)));
    // A pen of 20 logical units: 20 * 192 / 2000.
    EXPECT_NEAR(d.Calls[1].Pen.Width, 1.92, 0.01);
}

TEST(Metafile, ObjectsStatesAndText)
{
    TEmfBuilder e;
    e.Brush(1, 0, ColorRef(0, 0, 255))
        .Select(1)
        .Select(77)                // no such object: ignored
        .Select(0x80000000u | 5)   // NULL_BRUSH
        .Rectangle(0, 0, 10, 10)   // not filled
        .Select(1)
        .SaveDC()
        .IntersectClip(0, 0, 50, 50)
        .Ints(26, {5, 7})           // OFFSETCLIPRGN
        .RestoreDC(-5)              // no such level: ignored
        .RestoreDC(-1)
        .Font(2, -20, 700, "Liberation Sans")
        .Select(2)
        .TextColor(ColorRef(0, 128, 0))
        .TextOutW(10, 30, u"Bonjour");
    const auto mp = LoadMetafile(e.Build(0, 0, 25400, 25400));
    const TMetafile& m = *mp;
    TRecordingDevice d;
    m.Play(d, 0, 0, 1000, 1000);
    EXPECT_EQ(d.Depth, 0);
    std::vector<std::string> kinds;
    for (const auto& c : d.Calls)
        kinds.push_back(c.Kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"stroke", "clip", "text"}));
    ASSERT_EQ(d.Offsets.size(), 1u);
    ExpectNear(d.Offsets[0], 5, 7, "clip offset");
    const TMfText& t = d.Calls.back().Text;
    EXPECT_EQ(t.Text, u"Bonjour");
    EXPECT_NEAR(t.Height, 20, 0.01);
    EXPECT_EQ(t.Weight, 700);
    EXPECT_EQ(t.Face, "Liberation Sans");
    EXPECT_EQ(t.Color, TColor(RGB(0, 128, 0)));
    ExpectNear(t.Origin, 10, 30, "origin");
}

TEST(Metafile, StretchedBitmapsAndHostileCounts)
{
    std::vector<uint8_t> bits;
    const std::vector<uint8_t> header = Dib24(4, 2, [](int x, int) { return x < 2 ? 0xFF0000u : 0x0000FFu; }, &bits);
    TEmfBuilder e;
    e.StretchDIBits(100, 200, 400, 100, header, bits, 4, 2);
    // A polygon that claims more points than it carries ends the play.
    std::vector<uint8_t> hostile(16, 0);
    Put32(hostile, 0x7FFFFFFF);
    e.Record(86, hostile).Rectangle(0, 0, 5, 5);
    const auto mp = LoadMetafile(e.Build(0, 0, 25400, 25400));
    const TMetafile& m = *mp;
    TRecordingDevice d;
    m.Play(d, 0, 0, 1000, 1000);
    ASSERT_EQ(d.Calls.size(), 1u);
    EXPECT_EQ(d.Calls[0].Kind, "image");
    EXPECT_EQ(d.ImageWidth, 4);
    ExpectNear(d.Calls[0].To[0], 100, 200, "top left");
    ExpectNear(d.Calls[0].To[1], 500, 200, "top right");
    ExpectNear(d.Calls[0].To[2], 100, 300, "bottom left");
}

TEST(Metafile, RegistryRowsComeFirst)
{
    RegisterPictureFormats();
    const auto& formats = TPicture::FileFormats();
    ASSERT_GE(formats.size(), 2u);
    EXPECT_EQ(formats[0].Extension, "wmf");
    EXPECT_EQ(formats[0].Description, "Métafichiers");
    EXPECT_EQ(formats[0].GraphicClass.ClassName, "TMetafile");
    EXPECT_EQ(formats[1].Extension, "emf");
    EXPECT_EQ(formats[1].Description, "Métafichiers évolués");
    EXPECT_EQ(formats[1].GraphicClass.ClassName, "TMetafile");
    EXPECT_EQ(formats[2].Extension, "ico");
}

TEST(Metafile, SavesTheBytesItRead)
{
    TWmfBuilder w;
    w.Rectangle(0, 0, 10, 10);
    const std::vector<uint8_t> bytes = w.Placeable(0, 0, 100, 100, 96);
    auto mp = LoadMetafile(bytes);
    TMetafile& m = *mp;
    TMemoryStream out;
    m.SaveToStream(out);
    EXPECT_EQ(out.Data(), bytes);
    TMetafile copy;
    copy.Assign(m);
    EXPECT_EQ(copy.Width(), 100);
    EXPECT_EQ(copy.Data(), bytes);
}

// Every public sample, whole and cut short, loads or raises; playing what loads never fails.
TEST(Metafile, PublicSamplesLoadAndPlay)
{
    if (!std::filesystem::exists(kSamples))
        GTEST_SKIP() << "no samples in " << kSamples;
    int loaded = 0, refused = 0;
    std::set<std::string> refusedNames;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSamples)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".emf" && ext != ".wmf")
            continue;
        SCOPED_TRACE(entry.path().string());
        const std::vector<uint8_t> bytes = ReadFile(entry.path());
        const bool damaged = entry.path().parent_path().filename() == "emf2svg-corrupted";
        for (size_t cut : {bytes.size(), bytes.size() / 2, size_t(200), size_t(90)}) {
            if (cut > bytes.size())
                continue;
            TMetafile m;
            TMemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
            try {
                m.LoadFromStream(s);
            } catch (const EInvalidGraphic&) {
                if (cut == bytes.size()) {
                    EXPECT_TRUE(damaged) << "refused";
                    refusedNames.insert(entry.path().filename().string());
                    ++refused;
                }
                continue;
            }
            if (cut == bytes.size())
                ++loaded;
            EXPECT_GT(m.Width(), 0);
            EXPECT_GT(m.Height(), 0);
            TRecordingDevice d;
            m.Play(d, 0, 0, 200, 150);
            EXPECT_EQ(d.Depth, 0);
        }
    }
    EXPECT_GE(loaded, 185 + 12 + 17);
    // The manifest of the damaged files: these two have a broken header and are refused; the other 19
    // draw what comes before their damage.
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(refusedNames, (std::set<std::string>{"bad_corrupted_2014-12-02-215338.emf", "bad_corrupted_2014-12-02-215428.emf"}));
}

// 8-bit text: Windows-1252, Cyrillic, and the Symbol font's letters, operators and bracket pieces.
TEST(Metafile, EightBitTextByCharacterSet)
{
    const uint8_t ansi[] = {'E', 0x80, 0xE9, 0x93};
    EXPECT_EQ(DecodeAnsi(ansi, 4, 0), u"E\u20AC\u00E9\u201C");
    const uint8_t russian[] = {0xC0, 0xFF};
    EXPECT_EQ(DecodeAnsi(russian, 2, 204), u"\u0410\u044F");
    const uint8_t symbol[] = {0x61, 0x2D, 0xE9, 0xFB, 0xD6, 0};
    EXPECT_EQ(DecodeAnsi(symbol, 6, 2), u"\u03B1\u2212\u23A1\u23A6\u221A");
}
