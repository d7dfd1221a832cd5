// Every registered reader faces every prefix of one valid sample of its format: each prefix either
// decodes or raises one of the program's exceptions, never crashes, hangs or reads outside its data (the
// sanitizer build runs this too). A reader is covered as soon as a sample is listed for its extension.
#include "RasterTestSupport.h"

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

// One sample per extension; formats whose readers are not written yet may be listed ahead.
std::map<std::string, std::function<std::vector<uint8_t>()>> Samples()
{
    std::map<std::string, std::function<std::vector<uint8_t>()>> s;
    for (const char* ext : {"bmp", "dib", "rle"})
        s[ext] = BmpSample;
    for (const char* ext : {"pic", "cel"})
        s[ext] = AutodeskSample;
    for (const char* ext : {"sgi", "rgb", "rgba", "bw"})
        s[ext] = SGISample;
    for (const char* ext : {"rla", "rpf"})
        s[ext] = RLASample;
    for (const char* ext : {"tga", "win", "vst", "vda", "icb"})
        s[ext] = TargaSample;
    s["cut"] = CUTSample;
    s["gif"] = GIFSample;
    s["ppm"] = [] { return Text("P6\n# sample\n3 2\n255\n" + std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0\x01\x02\x03")); };
    s["pgm"] = [] { return Text("P2\n3 2\n255\n0 10 20\n30 40 255\n"); };
    s["pbm"] = [] { return Text(std::string("P4\n9 2\n\xA5\x80\x5A\x00", 11)); };
    s["png"] = [] { return SuiteFile("pngsuite/png/basn2c08.png"); };
    for (const char* ext : {"tif", "tiff"})
        s[ext] = [] { return SuiteFile("libtiffpic/depth/flower-palette-02.tif"); };
    for (const char* ext : {"pcx", "pcc", "scr"})
        s[ext] = [] { return SuiteFile("pillow/p_4_planes.pcx"); };
    for (const char* ext : {"psd", "pdd"})
        s[ext] = [] { return SuiteFile("pillow/rgba.psd"); };
    s["ico"] = [] { return SuiteFile("pillow/black_and_white.ico"); };
    s["pcd"] = [] { return SuiteFile("pillow/hopper.pcd"); };
    for (const char* ext : {"jpg", "jpeg"})
        s[ext] = [] { return SuiteFile("bmpsuite/reference/rgb24.jpg"); };
    return s;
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
        const auto sample = samples.find(format.Extension);
        const std::vector<uint8_t> bytes = sample == samples.end() ? std::vector<uint8_t>() : sample->second();
        if (bytes.empty()) {
            // A sample taken from the public suites is missing only where the suites are not installed.
            if (withoutSample.count(format.Extension))
                continue;
            if (sample != samples.end() && !suitesPresent)
                skipped.insert(format.Extension);
            else
                ADD_FAILURE() << "no prefix sample for the registered extension " << format.Extension;
            continue;
        }
        SCOPED_TRACE(format.Extension + " read by " + reader->GraphicClass.ClassName);
        // The whole sample decodes: a prefix test of a reader that refuses everything proves nothing.
        try {
            auto graphic = reader->GraphicClass.Create();
            TMemoryStream whole(bytes);
            graphic->LoadFromStream(whole);
            EXPECT_FALSE(graphic->Empty());
        } catch (const Exception& e) {
            ADD_FAILURE() << "the whole sample does not decode: " << e.what();
        }
        // Every prefix of a small sample; of a large one, the first 4 KB byte by byte and then about a
        // thousand lengths spread over the rest, the last bytes included.
        std::vector<size_t> lengths;
        for (size_t n = 0; n < bytes.size(); ++n)
            if (n < 4096 || n + 64 >= bytes.size() || n % std::max<size_t>(1, bytes.size() / 1000) == 0)
                lengths.push_back(n);
        for (size_t n : lengths) {
            auto graphic = reader->GraphicClass.Create();
            TMemoryStream prefix(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
            try {
                graphic->LoadFromStream(prefix);
            } catch (const Exception& e) {
                // a clear error is a fine answer
                EXPECT_FALSE(e.Message().empty()) << "prefix of " << n << " bytes";
                EXPECT_TRUE(ownError(format.Extension, e)) << "prefix of " << n << " bytes: " << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "prefix of " << n << " bytes raised a foreign exception: " << e.what();
            }
        }
    }
    if (!skipped.empty()) {
        std::string list;
        for (const std::string& ext : skipped)
            list += " " + ext;
        std::printf("public suites not found under %s, not tried:%s\n", PIXALTO_TESTDATA, list.c_str());
    }
}
