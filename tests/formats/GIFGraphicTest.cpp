/*
 * Tests the still GIF reader against files built in memory, two public suites and the output of
 * other programs. For the built files, a TGIFFile holds the settings, MakeGIF turns them into
 * bytes by way of LzwLiterals and SubBlocks, and ExpectPattern compares the decoded indexes with
 * the formula that produced them. The suites and foreign files are compared as RGB pixels with
 * reference pictures instead. Damaged input falls into three groups: a cut before the pixel data
 * raises EReadError, a bad code or signature raises a fixed message, and a cut within the pixel
 * data still gives a picture.
 */
#include "RasterTestSupport.h"
#include "ReferencePng.h"

#include "formats/FormatRegistry.h"
#include "formats/GIFGraphic.h"
#include "formats/PPMGraphic.h"
#include "platform/graphics/Picture.h"

#include <algorithm>
#include <map>
#include <typeinfo>

using namespace rastertest;

namespace {

const char* const kNotGIF = "Not a valid GIF file.";
const char* const kBadCode = "GIF LZW: invalid opcode.";

// Green differs for each i from 0 to 255, so an entry read into the wrong slot cannot compare
// equal. Red and blue exceed 255 for larger i, which does no harm because the file and the
// expectation both come from here.
TPaletteEntry Colour(int i) { return PaletteEntry(i * 40, 255 - i, i * 7); }

// LZW data that writes every index as a literal code, with a clear code often enough that the code
// width never grows.
std::vector<uint8_t> LzwLiterals(const std::vector<uint8_t>& indexes, int minCode)
{
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int held = 0;
    // The clear code is the first value above the literals, the end code is one more, and new
    // strings start at clear + 2. With minCode 2 these are 4, 5 and 6, in codes of 3 bits.
    const int clear = 1 << minCode, width = minCode + 1;
    auto emit = [&](int code) {
        // Codes are packed from the low bit upwards. Fewer than 8 bits are held on entry, so even
        // a 9-bit code fits easily.
        bits |= uint32_t(code) << held;
        held += width;
        while (held >= 8) {
            out.push_back(uint8_t(bits));
            bits >>= 8;
            held -= 8;
        }
    };
    emit(clear);
    int sinceClear = 0;
    for (uint8_t index : indexes) {
        // A decoder adds a string for each code after the first one following a clear, and widens
        // its codes when the next free one needs another bit. With minCode 2, two literals add one
        // string and move the next free code from 6 to 7, still within 3 bits. A few more literals
        // would reach 8, and the fixed width used here would no longer match.
        if (sinceClear == clear - 2) {
            emit(clear);
            sinceClear = 0;
        }
        emit(index);
        ++sinceClear;
    }
    emit(clear + 1);
    // The last byte is padded with zero bits above the end code.
    if (held > 0)
        out.push_back(uint8_t(bits));
    return out;
}

// Splits the data into GIF sub-blocks, each led by its length, and closes them with a zero length.
// 300 bytes become blocks of 255 and 45, then the 0; empty data gives the 0 alone.
std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    out.push_back(0);
    return out;
}

// Settings for one single-image file. MakeGIF checks nothing: Indexes has to hold W * H values
// that fit the table depth, and Interlaced sets just the flag, so the caller must already have put
// the rows in interlaced order.
struct TGIFFile {
    int W = 1, H = 1;
    int Depth = 2;             // colour table bits
    bool Global = true;
    int LocalDepth = 0;        // 0: no local table
    bool Interlaced = false;
    bool ZeroSizeDescriptor = false;
    std::string Signature = "GIF89a";
    std::vector<uint8_t> Extensions;
    std::vector<uint8_t> Indexes; // decoded order
};

// The shift moves the colours along, so a local table made with shift 3 starts with Colour(3) and
// can be told from the global one.
TBytes Table(int depth, int shift)
{
    TBytes b;
    for (int i = 0; i < (1 << depth); ++i) {
        const TPaletteEntry e = Colour(i + shift);
        b.U8(e.peRed).U8(e.peGreen).U8(e.peBlue);
    }
    return b;
}

std::vector<uint8_t> MakeGIF(const TGIFFile& f)
{
    TBytes b;
    b.Str(f.Signature).U16LE(unsigned(f.W)).U16LE(unsigned(f.H));
    // The top bit announces a global table and the low three bits hold its depth less one, so
    // depth 3 gives 0xF2 and 8 entries. The two zeros are the background index and the aspect
    // ratio.
    b.U8(f.Global ? 0x80 | 0x70 | unsigned(f.Depth - 1) : 0x70).U8(0).U8(0);
    if (f.Global)
        b.Append(Table(f.Depth, 0).Data);
    b.Append(f.Extensions);
    b.U8(',').U16LE(0).U16LE(0);
    b.U16LE(f.ZeroSizeDescriptor ? 0 : unsigned(f.W)).U16LE(f.ZeroSizeDescriptor ? 0 : unsigned(f.H));
    b.U8((f.LocalDepth ? 0x80 | unsigned(f.LocalDepth - 1) : 0) | (f.Interlaced ? 0x40 : 0));
    if (f.LocalDepth)
        b.Append(Table(f.LocalDepth, 3).Data);
    const int depth = f.LocalDepth ? f.LocalDepth : f.Depth;
    // GIF data starts from a code size of at least 2, even for a table of two colours.
    const int minCode = std::max(2, depth);
    b.U8(unsigned(minCode)).Append(SubBlocks(LzwLiterals(f.Indexes, minCode))).U8(';');
    return b.Data;
}

// The mask keeps the value inside the table. At (3, 0) with depth 3 the sum is 15 and the index 7.
uint8_t Index(int x, int y, int depth) { return uint8_t((x * 5 + y * 3 + x / 4) & ((1 << depth) - 1)); }

TGIFFile Pattern(int w, int h, int depth)
{
    TGIFFile f;
    f.W = w;
    f.H = h;
    f.Depth = depth;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.Indexes.push_back(Index(x, y, depth));
    return f;
}

// A failed ASSERT leaves this helper but not the test that called it, so later checks in the
// caller still run.
void ExpectPattern(const TGIFGraphic& g, int w, int h, int depth)
{
    ASSERT_EQ(g.PixelFormat(), pf8bit);
    ASSERT_EQ(g.Width(), w);
    ASSERT_EQ(g.Height(), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(g.ScanLine(y)[x], Index(x, y, depth)) << x << "," << y;
}

} // namespace

TEST(GIFGraphic, DecodesEveryTableDepthAtSizesAcrossRowBoundaries)
{
    // The odd widths catch a reader that confuses the row length with the padded length of a scan
    // line. At 300 x 3 the data exceeds 255 bytes at any of these depths, so it spans more than
    // one sub-block.
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {9, 5}, {17, 7}, {300, 3}})
        for (int depth = 1; depth <= 8; ++depth) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " depth " + std::to_string(depth));
            auto g = Load<TGIFGraphic>(MakeGIF(Pattern(w, h, depth)));
            ExpectPattern(*g, w, h, depth);
            ASSERT_EQ(g->PaletteSize(), 1 << depth);
            for (int i = 0; i < (1 << depth); ++i)
                ASSERT_EQ(g->GetPaletteEntry(i), Colour(i));
        }
}

TEST(GIFGraphic, FileVariants)
{
    {
        // Interlaced rows arrive in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        TGIFFile f;
        f.W = 3;
        f.H = 10;
        f.Depth = 4;
        f.Interlaced = true;
        // Each stored row is filled with its position in the file, so row order[k] of the picture
        // must hold k.
        for (int k = 0; k < 10; ++k)
            f.Indexes.insert(f.Indexes.end(), 3, uint8_t(k));
        auto g = Load<TGIFGraphic>(MakeGIF(f));
        const int order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(g->ScanLine(order[k])[2], k) << k;
    }
    {
        SCOPED_TRACE("local table replaces the global one");
        TGIFFile f = Pattern(9, 5, 3);
        f.LocalDepth = 3;
        auto g = Load<TGIFGraphic>(MakeGIF(f));
        ExpectPattern(*g, 9, 5, 3);
        ASSERT_EQ(g->PaletteSize(), 8);
        EXPECT_EQ(g->GetPaletteEntry(0), Colour(3));
    }
    {
        SCOPED_TRACE("no colour table at all");
        TGIFFile f = Pattern(7, 3, 2);
        // Neither table is written, yet Depth still sets the code size. The reader has to supply a
        // palette of 256 entries by itself.
        f.Global = false;
        auto g = Load<TGIFGraphic>(MakeGIF(f));
        ExpectPattern(*g, 7, 3, 2);
        EXPECT_EQ(g->PaletteSize(), 256);
    }
    {
        SCOPED_TRACE("descriptor of size 0 takes the screen's size");
        TGIFFile f = Pattern(7, 3, 2);
        f.ZeroSizeDescriptor = true;
        ExpectPattern(*Load<TGIFGraphic>(MakeGIF(f)), 7, 3, 2);
    }
    {
        SCOPED_TRACE("lower-case signature");
        TGIFFile f = Pattern(2, 2, 2);
        f.Signature = "gif89a";
        ExpectPattern(*Load<TGIFGraphic>(MakeGIF(f)), 2, 2, 2);
    }
    {
        SCOPED_TRACE("extensions holding zero bytes and commas before the image");
        TGIFFile f = Pattern(9, 5, 2);
        TBytes ext;
        ext.U8('!').U8(0xF9).U8(4).U8(1).U16LE(0).U8(0).U8(0);            // delay 0, transparent index 0
        // The payload holds the bytes that introduce an image, a trailer and an extension, and a
        // zero as well. A reader that searched for the next comma or zero, instead of following
        // the sub-block lengths, would stop inside it.
        ext.U8('!').U8(0xFE).U8(5).Str(",;!").U8(0).U8(',').U8(0);         // comment
        ext.U8('!').U8(0xFF).U8(11).Str("NETSCAPE2.0").U8(3).U8(1).U16LE(0).U8(0);
        ext.U8(0x77);                                                     // a stray byte is dropped
        f.Extensions = ext.Data;
        ExpectPattern(*Load<TGIFGraphic>(MakeGIF(f)), 9, 5, 2);
    }
    {
        SCOPED_TRACE("second image ignored");
        std::vector<uint8_t> file = MakeGIF(Pattern(9, 5, 2));
        file.pop_back();
        const std::vector<uint8_t> again = MakeGIF(Pattern(9, 5, 1));
        // The first file has lost its trailer. The 13 header bytes and the 6 bytes of the
        // two-colour table of the second are skipped, so what follows is another descriptor, its
        // data and a trailer.
        file.insert(file.end(), again.begin() + 13 + 6, again.end());
        ExpectPattern(*Load<TGIFGraphic>(file), 9, 5, 2);
    }
    {
        SCOPED_TRACE("trailer before any image");
        TBytes b;
        b.Str("GIF89a").U16LE(4).U16LE(4).U8(0x81).U8(0).U8(0).Append(Table(2, 0).Data).U8(';');
        auto g = Load<TGIFGraphic>(b.Data);
        EXPECT_TRUE(g->Empty());
        EXPECT_EQ(g->PixelFormat(), pf8bit);
        EXPECT_EQ(g->PaletteSize(), 4);
    }
}

TEST(GIFGraphic, DamagedFiles)
{
    const std::vector<uint8_t> good = MakeGIF(Pattern(17, 7, 3));
    auto prefix = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
    // header 13, table 24, descriptor 10, code size 1, then data
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> readErrors = {
        {"empty", {}},
        {"signature cut", prefix(5)},
        {"screen cut", prefix(12)},
        {"global table cut", prefix(30)},
        {"no image nor trailer", prefix(37)},
        {"descriptor cut", prefix(42)},
        {"extension cut", [] { TBytes b; b.Str("GIF89a").U16LE(1).U16LE(1).U8(0).U8(0).U8(0).U8('!').U8(0xFE).U8(9).Str("abc"); return b.Data; }()},
        {"local table cut", [] { TGIFFile f = Pattern(2, 2, 2); f.LocalDepth = 3; auto d = MakeGIF(f); d.resize(13 + 12 + 10 + 5); return d; }()},
    };
    for (const auto& [name, file] : readErrors) {
        SCOPED_TRACE(name);
        EXPECT_THROW(Load<TGIFGraphic>(file), EReadError);
    }

    std::vector<uint8_t> other = good;
    other[2] = 'X';
    EXPECT_EQ(MessageOf<Exception>([&] { Load<TGIFGraphic>(other); }), kNotGIF);

    // Code 7 right after a clear, while the next free code is 6.
    TBytes badCode;
    badCode.Str("GIF89a").U16LE(2).U16LE(1).U8(0x81).U8(0).U8(0).Append(Table(2, 0).Data);
    // The 3-bit codes are the clear code 4 in bits 0 to 2, the literal 1 in bits 3 to 5, and 7 in
    // bits 6 to 8, whose top bit is the 0x01 of the next byte. Code 6 would still be legal there,
    // as the string about to be added.
    badCode.U8(',').U16LE(0).U16LE(0).U16LE(2).U16LE(1).U8(0).U8(2).U8(2).U8(0x0C | (1 << 3) | (7 << 6)).U8(0x01).U8(0).U8(';');
    EXPECT_EQ(MessageOf<Exception>([&] { Load<TGIFGraphic>(badCode.Data); }), kBadCode);

    TBytes huge;
    huge.Str("GIF89a").U16LE(65535).U16LE(65535).U8(0).U8(0).U8(0).U8(',').Zeros(4).U16LE(65535).U16LE(65535).U8(0).U8(2).U8(0).U8(';');
    try {
        Load<TGIFGraphic>(huge.Data);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        // The handler also catches derived classes, so comparing the types demands Exception
        // itself for a picture of over four thousand million pixels.
        EXPECT_EQ(typeid(e), typeid(Exception)) << e.what();
    }

    // Data that stops early (sub-block cut, end code missing) gives the pixels decoded so far and
    // index 0 for the rest.
    for (size_t n = 13 + 24 + 10 + 1; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        auto g = Load<TGIFGraphic>(prefix(n));
        ASSERT_EQ(g->Width(), 17);
        ASSERT_EQ(g->Height(), 7);
    }
    // The file has 121 bytes, so this keeps 80, of which 31 are LZW data: 62 codes of 4 bits, or
    // 53 pixels once the clear codes are taken off. That is three rows of 17 and two pixels more.
    // Pixel (3, 0) is therefore decoded as 7, while (16, 6), which is 6 in the full picture, keeps
    // the fill value 0.
    auto g = Load<TGIFGraphic>(prefix(good.size() / 2 + 20));
    EXPECT_EQ(g->ScanLine(0)[3], Index(3, 0, 3));
    EXPECT_EQ(g->ScanLine(6)[16], 0);
}

namespace {

std::map<std::string, std::string> ReadConf(const std::filesystem::path& path)
{
    // Keys are stored as "section.key", so "input" under "[config]" becomes "config.input". A file
    // that cannot be opened gives an empty map.
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line, section;
    auto trim = [](std::string s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
            s.pop_back();
        size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        return s.substr(i);
    };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[section + "." + trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return values;
}

// Compares the still picture with a reference canvas of the same size; pixels transparent in the
// reference are left out, since the still reader shows every index in its colour.
int Mismatches(const TGIFGraphic& g, const TRGBAImage& reference)
{
    // Both sides are compared as 0xRRGGBB. The reference is indexed by the picture's pixel count,
    // so callers must have checked that the sizes agree.
    const std::vector<uint32_t> pixels = PixelsRGB(g);
    int mismatches = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* p = &reference.Pixels[4 * i];
        if (p[3] != 0 && pixels[i] != (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]))
            ++mismatches;
    }
    return mismatches;
}

// Reference compares pixels, Decodes compares just the size given in the manifest, ReadError wants
// EReadError, and Refused wants the message in kBadCode.
enum class TExpect { Reference, Decodes, ReadError, Refused };

} // namespace

TEST(GIFGraphic, PublicSuiteAncell)
{
    PIXALTO_NEED_TESTDATA("gif-test-suite");
    const auto root = TestData("gif-test-suite");
    // Single-image files whose first image covers the canvas match the reference; files whose
    // reference is a composite of several images, or an image smaller than the screen, decode at the
    // first image's size. Files without a reference decode or are refused, as listed.
    std::map<std::string, std::pair<TExpect, std::pair<int, int>>> manifest;
    auto set = [&](TExpect e, std::initializer_list<const char*> names, int w = -1, int h = -1) {
        for (const char* n : names)
            manifest[n] = {e, {w, h}};
    };
    set(TExpect::Reference,
        {"depth1", "depth2", "depth3", "depth4", "depth5", "depth6", "depth7", "depth8", "four-colors",
         "local-color-table", "no-global-color-table", "invalid-background", "all-reds", "all-greens", "all-blues",
         "interlace", "image-overlap-bg", "image-outside-bg", "extra-pixels", "extra-data", "no-clear", "no-eoi",
         "no-clear-and-eoi", "many-clears", "double-clears", "max-width", "max-height", "4095-codes-clear",
         "4095-codes", "255-codes", "large-codes", "max-codes", "transparent", "invalid-transparent",
         "disabled-transparent", "unset-transparent", "loop-infinite", "loop-once", "loop-max", "loop-buffer",
         "loop-buffer_max", "loop-animexts", "animation", "animation-speed", "animation-no-delays",
         "animation-zero-delays", "dispose-none", "dispose-keep", "animation-multi-image",
         "animation-multi-image-explicit-zero-delay", "comment", "large-comment", "nul-comment",
         "invalid-ascii-comment", "invalid-utf8-comment", "xmp-data", "xmp-data-empty", "icc-color-profile",
         "icc-color-profile-empty", "unknown-extension", "unknown-application-extension",
         "nul-application-extension", "gif87a", "gif87a-animation", "image-zero-width"});
    set(TExpect::Decodes, {"no-data", "zero-width", "zero-height", "zero-size", "max-size"}, 0, 0);
    set(TExpect::Decodes, {"image-inside-bg", "images-combine", "images-overlap", "missing-pixels", "invalid-colors",
                           "dispose-restore-background"}, 1, 1);
    set(TExpect::Decodes, {"dispose-restore-previous"}, 2, 2);
    set(TExpect::Decodes, {"high-color"}, 16, 16);
    set(TExpect::Decodes, {"plain-text"}, 40, 8);
    set(TExpect::ReadError, {"image-zero-height", "image-zero-size"});
    set(TExpect::Refused, {"invalid-code", "overflow-codes", "overflow-codes-max"});

    std::ifstream list(root / "TESTS");
    std::string name;
    int seen = 0;
    while (list >> name) {
        SCOPED_TRACE(name);
        ++seen;
        // Stops before the lookup below, where operator[] would add an empty entry for an unknown
        // name and so change the size checked at the end.
        ASSERT_TRUE(manifest.count(name)) << "not in the manifest";
        const auto [expect, size] = manifest[name];
        auto conf = ReadConf(root / (name + ".conf"));
        const std::vector<uint8_t> bytes = ReadFileBytes(root / conf["config.input"]);
        ASSERT_FALSE(bytes.empty());
        if (expect == TExpect::ReadError) {
            EXPECT_THROW(Load<TGIFGraphic>(bytes), EReadError);
            continue;
        }
        if (expect == TExpect::Refused) {
            EXPECT_EQ(MessageOf<Exception>([&] { Load<TGIFGraphic>(bytes); }), kBadCode);
            continue;
        }
        auto g = Load<TGIFGraphic>(bytes);
        if (expect == TExpect::Decodes) {
            EXPECT_EQ(g->Width(), size.first);
            EXPECT_EQ(g->Height(), size.second);
            continue;
        }
        const std::string frames = conf["config.frames"];
        // The frame list is separated by commas and its first name leads to the section with the
        // reference: a PNG under "image", or else raw RGBA bytes under "pixels" for the whole
        // canvas. A list of one name is taken whole.
        const std::string frame = frames.substr(0, frames.find(','));
        TRGBAImage reference;
        if (conf.count(frame + ".image")) {
            ASSERT_TRUE(DecodeReferencePng(ReadFileBytes(root / conf[frame + ".image"]), reference));
        } else {
            reference.Width = std::stoi(conf["config.width"]);
            reference.Height = std::stoi(conf["config.height"]);
            reference.Pixels = ReadFileBytes(root / conf[frame + ".pixels"]);
            ASSERT_EQ(reference.Pixels.size(), size_t(reference.Width) * size_t(reference.Height) * 4);
        }
        ASSERT_EQ(g->Width(), reference.Width);
        ASSERT_EQ(g->Height(), reference.Height);
        EXPECT_EQ(Mismatches(*g, reference), 0);
    }
    // Catches manifest entries that the suite's list does not name; the check inside the loop
    // covers the opposite case.
    EXPECT_EQ(seen, int(manifest.size()));
}

TEST(GIFGraphic, PublicSuitePeterdn)
{
    PIXALTO_NEED_TESTDATA("gif-suite-peterdn");
    const auto root = TestData("gif-suite-peterdn") / "gifs";
    // Every file is valid; the first frame's canvas is the reference for the first image.
    const char* const manifest[] = {
        "animated_loop", "animated_loop_interlaced", "animated_loop_variable_delay", "animated_noloop",
        "animated_transparent_firstframerestoreprev_loop", "animated_transparent_frame_norestore_loop",
        "animated_transparent_frame_restorebackground_loop", "animated_transparent_frame_restoreprev_loop",
        "animated_transparent_loop", "animated_transparent_loop_frames_out_of_bounds",
        "animated_transparent_restoreprev_loop", "static_nontransparent", "static_transparent",
    };
    for (const std::string name : manifest) {
        SCOPED_TRACE(name);
        auto g = Load<TGIFGraphic>(ReadFileBytes(root / (name + ".gif")));
        TRGBAImage reference;
        // Still files have one reference, such as "static_transparent.png"; animations have one
        // per frame, so "animated_loop" is compared with "animated_loop-0.png".
        const std::string frame = name.rfind("static", 0) == 0 ? name + ".png" : name + "-0.png";
        ASSERT_TRUE(DecodeReferencePng(ReadFileBytes(root / "frames" / frame), reference));
        ASSERT_EQ(g->Width(), reference.Width);
        ASSERT_EQ(g->Height(), reference.Height);
        EXPECT_EQ(Mismatches(*g, reference), 0);
    }
}

TEST(GIFGraphic, RegisteredAfterTheAnimatedClass)
{
    RegisterPictureFormats();
    const TFileFormat* f = TPicture::FindFileFormat("GIF");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GraphicClass.ClassName, "TGIFGraphic");
    EXPECT_EQ(f->Description, "CompuServe images");
}

namespace {

// A 37 x 23 pixmap of 40 colours, so that GIF writers keep every colour as it is.
std::vector<uint8_t> SourcePixmap()
{
    std::string header = "P6\n37 23\n255\n";
    std::vector<uint8_t> f(header.begin(), header.end());
    uint32_t seed = 11;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The fixed seed gives the same picture in every run. One block of 5 x 4 pixels in
            // three is a flat colour and the others are noise, which gives the compressors both
            // long repeats and fresh strings.
            const int colour = (x / 5 + y / 4) % 3 == 0 ? 0 : int((seed >> 16) % 40);
            f.push_back(uint8_t(colour * 6));
            f.push_back(uint8_t(255 - colour * 5));
            f.push_back(uint8_t((colour * 37) & 0xFF));
        }
    return f;
}

} // namespace

TEST(GIFGraphic, FilesOfOtherProgramsReadAsTheirDecoderReadsThem)
{
    PIXALTO_NEED_PROGRAMS("pamtogif", "giftopnm", "convert-im6.q16");
    TTempDir dir;
    dir.Write("source.ppm", SourcePixmap());
    const std::vector<std::pair<const char*, std::vector<std::string>>> writers = {
        {"netpbm", {"pamtogif", dir / "source.ppm"}},
        {"netpbm interlaced", {"pamtogif", "-interlace", dir / "source.ppm"}},
        {"netpbm without clear codes", {"pamtogif", "-noclear", dir / "source.ppm"}},
        {"ImageMagick", {"convert-im6.q16", dir / "source.ppm", "gif:-"}},
        {"ImageMagick interlaced", {"convert-im6.q16", dir / "source.ppm", "-interlace", "GIF", "gif:-"}},
        {"ImageMagick GIF87a", {"convert-im6.q16", dir / "source.ppm", "gif87:-"}},
    };
    auto source = Load<TPPMGraphic>(SourcePixmap());
    for (const auto& [name, args] : writers) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(RunProgram(args, dir / "out.gif"));
        auto ours = Load<TGIFGraphic>(ReadFileBytes(dir / "out.gif"));
        ASSERT_TRUE(RunProgram({"giftopnm", dir / "out.gif"}, dir / "back.ppm"));
        auto theirs = Load<TPPMGraphic>(ReadFileBytes(dir / "back.ppm"));
        ASSERT_EQ(ours->Width(), 37);
        ASSERT_EQ(ours->Height(), 23);
        EXPECT_EQ(PixelsRGB(*ours), PixelsRGB(*theirs));
        // Agreement with giftopnm checks the reading of this particular file; agreement with the
        // source also shows that no colour was changed on the way through the writer.
        EXPECT_EQ(PixelsRGB(*ours), PixelsRGB(*source));
    }
}
