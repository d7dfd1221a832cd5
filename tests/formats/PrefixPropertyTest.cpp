// Every registered reader faces every prefix of one valid sample of its format: each prefix either
// decodes or raises one of the program's exceptions, never crashes, hangs or reads outside its data (the
// sanitizer build runs this too). A reader is covered as soon as a sample is listed for its extension.
#include "IconTestSupport.h"
#include "JpegTestSupport.h"
#include "PcxTestSupport.h"
#include "PngTestSupport.h"
#include "RasterTestSupport.h"
#include "TiffTestSupport.h"

#include "formats/FormatRegistry.h"
#include "formats/JPEGImage.h"
#include "platform/graphics/Picture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace rastertest;

namespace {

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> SuiteFile(const char* relative)
{
    const auto path = std::filesystem::path(PIXALTO_TESTDATA) / relative;
    return std::filesystem::exists(path) ? ReadFileBytes(path) : std::vector<uint8_t>();
}

std::vector<uint8_t> BmpSample()
{
    // 3 x 2, 24 bits, rows bottom-up padded to 12 bytes.
    TBytes b;
    b.Str("BM").U32LE(54 + 24).U32LE(0).U32LE(54);
    b.U32LE(40).U32LE(3).U32LE(2).U16LE(1).U16LE(24).U32LE(0).U32LE(24).U32LE(2835).U32LE(2835).U32LE(0).U32LE(0);
    for (int i = 0; i < 24; ++i)
        b.U8(unsigned(i * 11));
    return b.Data;
}

std::vector<uint8_t> AutodeskSample()
{
    TBytes b;
    b.U16LE(0x9119).U16LE(3).U16LE(2).U16LE(0).U16LE(0).U8(8).U8(0).U32LE(6).Zeros(16);
    for (int i = 0; i < 768; ++i)
        b.U8(unsigned(i % 64));
    return b.U8(1).U8(2).U8(3).U8(4).U8(5).U8(6).Data;
}

std::vector<uint8_t> SGISample()
{
    // 3 x 2, three channels, run-length rows "copy 3" and "repeat 3".
    TBytes b;
    b.U16BE(474).U8(1).U8(1).U16BE(3).U16BE(3).U16BE(2).U16BE(3).U32BE(0).U32BE(255).Zeros(512 - 20);
    const uint32_t data = 512 + 6 * 8;
    for (int i = 0; i < 6; ++i)
        b.U32BE(data + uint32_t(i) * 5);
    for (int i = 0; i < 6; ++i)
        b.U32BE(5);
    for (int i = 0; i < 6; ++i)
        b.U8(i % 2 ? 0x03 : 0x83).U8(10u * unsigned(i)).U8(i % 2 ? 0 : 20).U8(i % 2 ? 0 : 30).U8(0);
    return b.Data;
}

std::vector<uint8_t> RLASample()
{
    TBytes b;
    b.Zeros(740);
    b.PutU16BE(10, 1).PutU16BE(14, 1).PutU16BE(20, 3).PutU16BE(22, 1).PutU16BE(658, 8).PutU16BE(662, 8);
    b.U32BE(748).U32BE(748 + 4 * 4);
    for (int row = 0; row < 2; ++row)
        for (int c = 0; c < 4; ++c)
            b.U16BE(2).U8(1).U8(unsigned(40 * c + row));
    return b.Data;
}

std::vector<uint8_t> CUTSample()
{
    TBytes b;
    b.U16LE(3).U16LE(2).U16LE(0);
    b.U16LE(4).U8(0x83).U8(7).U8(0);
    b.U16LE(5).U8(0x03).U8(1).U8(2).U8(3).U8(0);
    return b.Data;
}

std::vector<uint8_t> GIFSample()
{
    // 3 x 2, 4 colours, literal codes (width 3) with a clear code every second pixel; interlaced.
    TBytes b;
    b.Str("GIF89a").U16LE(3).U16LE(2).U8(0x81).U8(0).U8(0);
    for (int i = 0; i < 4; ++i)
        b.U8(unsigned(i * 60)).U8(unsigned(255 - i * 60)).U8(unsigned(i * 20));
    b.U8('!').U8(0xF9).U8(4).U8(0).U16LE(0).U8(0).U8(0);
    b.U8(',').U16LE(0).U16LE(0).U16LE(3).U16LE(2).U8(0x40).U8(2);
    const int codes[] = {4, 1, 2, 4, 3, 0, 4, 1, 2, 5};
    std::vector<uint8_t> packed;
    uint32_t bits = 0;
    int held = 0;
    for (int code : codes) {
        bits |= uint32_t(code) << held;
        held += 3;
        while (held >= 8) {
            packed.push_back(uint8_t(bits));
            bits >>= 8;
            held -= 8;
        }
    }
    if (held)
        packed.push_back(uint8_t(bits));
    b.U8(unsigned(packed.size())).Append(packed).U8(0).U8(';');
    return b.Data;
}

std::vector<uint8_t> TargaSample()
{
    TBytes b;
    b.U8(0).U8(0).U8(2).Zeros(5).U16LE(0).U16LE(0).U16LE(3).U16LE(2).U8(24).U8(0x20);
    for (int i = 0; i < 18; ++i)
        b.U8(unsigned(i * 13));
    return b.Data;
}

// A valid file whose prefixes a reader faces, and what a prefix may give besides a decoded picture.
struct TPrefixSample {
    std::string Name;
    std::function<std::vector<uint8_t>()> Bytes;
    // The only messages a prefix may raise; empty: any message of the reader's own class.
    std::vector<std::string> Messages;
    // Only the whole file decodes: every shorter prefix raises.
    bool OnlyWholeDecodes = false;
};

std::vector<uint8_t> JpegSample(bool progressive)
{
    const int w = 9, h = 5;
    std::vector<uint8_t> rgb;
    for (int i = 0; i < w * h; ++i)
        rgb.insert(rgb.end(), {uint8_t(i * 5), uint8_t(i * 3), uint8_t(255 - i)});
    return jpegtest::MakeJpeg(w, h, JCS_RGB, JCS_YCbCr, progressive, rgb);
}

// 17 x 7 in three planes, packed as one stream whose runs cross the line ends.
std::vector<uint8_t> PcxPackedSample()
{
    pcxtest::TPcxSpec s;
    s.Width = 17;
    s.Height = 7;
    s.Planes = 3;
    std::vector<uint8_t> raw;
    for (int i = 0; i < 18 * 3 * 7; ++i)
        raw.push_back(pcxtest::PatternByte(i, i / 54, 0));
    return TBytes().Append(pcxtest::PcxHeader(s)).Append(pcxtest::PcxPack(raw)).Data;
}

std::vector<uint8_t> IconSample()
{
    icontest::TIconLayout layout{7, 3, 8, [](int, int) { return 1; }, nullptr};
    return icontest::IconFile({icontest::IconImage(layout)}, {7});
}

std::vector<uint8_t> TiffStripsSample()
{
    // Big-endian, 9 x 5 RGB in three strips of two rows, the last one short.
    return tifftest::TTiffBuilder(true)
        .Image(9, 5, 3, 8, 2)
        .Short(278, 2)
        .Strips({tifftest::Bytes(54, 7), tifftest::Bytes(54, 9), tifftest::Bytes(27, 3)})
        .Build();
}

std::vector<uint8_t> TiffLzwSample()
{
    return tifftest::TTiffBuilder()
        .Image(17, 7, 1, 8, 1)
        .Short(259, 5)
        .Strips({tifftest::LiteralLZW(tifftest::Bytes(119, 42))})
        .Build();
}

std::function<std::vector<uint8_t>()> Suite(const char* relative)
{
    return [relative] { return SuiteFile(relative); };
}

// The samples of each extension; an alias of an extension faces its first sample only.
std::map<std::string, std::vector<TPrefixSample>> Samples()
{
    std::map<std::string, std::vector<TPrefixSample>> s;
    auto one = [&](std::initializer_list<const char*> extensions, const char* name,
                   std::function<std::vector<uint8_t>()> bytes) {
        for (const char* ext : extensions)
            s[ext].push_back({name, bytes, {}, false});
    };
    one({"bmp", "dib", "rle"}, "3 x 2 BMP", BmpSample);
    one({"pic", "cel"}, "3 x 2 picture", AutodeskSample);
    one({"sgi", "rgb", "rgba", "bw"}, "3 x 2 packed SGI", SGISample);
    one({"rla", "rpf"}, "3 x 2 RLA", RLASample);
    one({"tga", "win", "vst", "vda", "icb"}, "3 x 2 Targa", TargaSample);
    one({"cut"}, "3 x 2 CUT", CUTSample);
    one({"gif"}, "3 x 2 interlaced GIF", GIFSample);
    one({"ppm"}, "P6", [] { return Text("P6\n# sample\n3 2\n255\n" + std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0\x01\x02\x03")); });
    one({"pgm"}, "P2", [] { return Text("P2\n3 2\n255\n0 10 20\n30 40 255\n"); });
    one({"pbm"}, "P4", [] { return Text(std::string("P4\n9 2\n\xA5\x80\x5A\x00", 11)); });
    one({"png"}, "basn2c08.png", Suite("pngsuite/png/basn2c08.png"));
    one({"tif", "tiff"}, "flower-palette-02.tif", Suite("libtiffpic/depth/flower-palette-02.tif"));
    one({"pcx", "pcc", "scr"}, "p_4_planes.pcx", Suite("pillow/p_4_planes.pcx"));
    one({"psd", "pdd"}, "rgba.psd", Suite("pillow/rgba.psd"));
    one({"ico"}, "black_and_white.ico", Suite("pillow/black_and_white.ico"));
    one({"pcd"}, "hopper.pcd", Suite("pillow/hopper.pcd"));
    one({"jpg", "jpeg"}, "rgb24.jpg", Suite("bmpsuite/reference/rgb24.jpg"));

    s["png"].push_back({"9 x 5 RGBA, IDAT in pieces",
                        [] { return pngtest::RandomImage(9, 5, 8, 6, 5).File(true, 3); }, {}, true});
    s["jpg"].push_back({"9 x 5 baseline", [] { return JpegSample(false); }, {}, false});
    s["jpg"].push_back({"9 x 5 progressive", [] { return JpegSample(true); }, {}, false});
    s["ico"].push_back({"7 x 3 8-bit icon", IconSample, {}, false});
    // Packed data that ends early keeps the rows decoded so far; the header cut short is a read error.
    s["pcx"].push_back({"17 x 7 packed 24-bit", PcxPackedSample, {"Erreur de lecture du flux"}, false});
    s["tif"].push_back({"9 x 5 big-endian strips", TiffStripsSample, {}, false});
    s["tif"].push_back({"17 x 7 LZW", TiffLzwSample, {}, false});
    for (const char* f : {"libtiff/rgb-3c-8b.tiff", "libtiff/palette-1c-4b.tiff", "libtiffpic/strike.tif",
                          "libtiffpic/jello.tif", "libtiffpic/oxford.tif"})
        s["tif"].push_back({f, Suite(f), {}, false});
    for (const char* f : {"oov-psd/rgb8bit.psd", "oov-psd/indexed_transparent.psd", "oov-psd/bitmap.psd"})
        s["psd"].push_back({f, Suite(f), {}, false});
    // The files end in a footer the reader does not need, so the last prefixes decode.
    for (const char* f : {"truevision-tga/CBW8.TGA", "truevision-tga/UCM8.TGA", "truevision-tga/CTC16.TGA",
                          "truevision-tga/CTC24.TGA", "truevision-tga/CTC32.TGA"})
        s["tga"].push_back({f, Suite(f), {"Targa: invalid image"}, false});
    return s;
}

// The whole sample decodes (a prefix test of a reader that refuses everything proves nothing), then
// every prefix of a small sample; of a large one, the first 4 KB byte by byte and then about a thousand
// lengths spread over the rest, the last bytes included.
void FacePrefixes(const TFileFormat& reader, const std::vector<uint8_t>& bytes, const TPrefixSample& sample,
                  const std::function<bool(const Exception&)>& ownError)
{
    try {
        auto graphic = reader.GraphicClass.Create();
        TMemoryStream whole(bytes);
        graphic->LoadFromStream(whole);
        EXPECT_FALSE(graphic->Empty());
    } catch (const Exception& e) {
        ADD_FAILURE() << "the whole sample does not decode: " << e.what();
    }
    std::vector<size_t> lengths;
    for (size_t n = 0; n < bytes.size(); ++n)
        if (n < 4096 || n + 64 >= bytes.size() || n % std::max<size_t>(1, bytes.size() / 1000) == 0)
            lengths.push_back(n);
    for (size_t n : lengths) {
        auto graphic = reader.GraphicClass.Create();
        TMemoryStream prefix(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
        try {
            graphic->LoadFromStream(prefix);
            EXPECT_FALSE(sample.OnlyWholeDecodes) << "a prefix of " << n << " bytes decodes";
        } catch (const Exception& e) {
            // a clear error is a fine answer
            EXPECT_FALSE(e.Message().empty()) << "prefix of " << n << " bytes";
            EXPECT_TRUE(ownError(e)) << "prefix of " << n << " bytes: " << e.what();
            if (!sample.Messages.empty()) {
                EXPECT_NE(std::find(sample.Messages.begin(), sample.Messages.end(), e.Message()),
                          sample.Messages.end())
                    << "prefix of " << n << " bytes: " << e.what();
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "prefix of " << n << " bytes raised a foreign exception: " << e.what();
        }
    }
}

} // namespace

TEST(ReaderPrefixes, EveryPrefixDecodesOrRaises)
{
    RegisterPictureFormats();
    const auto samples = Samples();
    // Metafiles are drawings, not rasters: their damaged files are faced in the metafile tests.
    const std::set<std::string> withoutSample = {"emf", "wmf"};
    const bool suitesPresent = std::filesystem::exists(PIXALTO_TESTDATA);
    // Readers with an error class of their own raise only that one.
    auto ownError = [](const std::string& ext, const Exception& e) {
        if (ext == "jpg" || ext == "jpeg")
            return dynamic_cast<const EJPEG*>(&e) != nullptr;
        if (ext == "bmp" || ext == "dib" || ext == "rle" || ext == "ico")
            return dynamic_cast<const EInvalidGraphic*>(&e) != nullptr;
        return true;
    };
    std::set<std::string> done, skipped;
    for (const TFileFormat& format : TPicture::FileFormats()) {
        const TFileFormat* reader = TPicture::FindFileFormat(format.Extension);
        if (format.Extension.empty() || !done.insert(format.Extension).second)
            continue;
        const auto found = samples.find(format.Extension);
        if (found == samples.end()) {
            if (!withoutSample.count(format.Extension))
                ADD_FAILURE() << "no prefix sample for the registered extension " << format.Extension;
            continue;
        }
        for (const TPrefixSample& sample : found->second) {
            const std::vector<uint8_t> bytes = sample.Bytes();
            if (bytes.empty()) {
                // A sample taken from the public suites is missing only where the suites are not installed.
                if (suitesPresent)
                    ADD_FAILURE() << "the sample " << sample.Name << " of " << format.Extension << " is missing";
                else
                    skipped.insert(format.Extension);
                continue;
            }
            SCOPED_TRACE(format.Extension + " read by " + reader->GraphicClass.ClassName + ", " + sample.Name);
            FacePrefixes(*reader, bytes, sample, [&](const Exception& e) { return ownError(format.Extension, e); });
        }
    }
    if (!skipped.empty()) {
        std::string list;
        for (const std::string& ext : skipped)
            list += " " + ext;
        std::printf("public suites not found under %s, not tried:%s\n", PIXALTO_TESTDATA, list.c_str());
    }
}
