/*
 * Runs the command line tool inside the test process: arguments go in as a list of strings, and
 * the exit status, the normal output and the error output come back together in one TRun. Small
 * pictures and broken files are written to a temporary folder, commands run on them, and the
 * results are compared byte for byte or read back as letters. The later tests go around the
 * commands: they give the writers a counting stream, read the help text and ask which commands
 * need the drawing tool.
 */
#include "formats/JPEGImage.h"
#include "platform/graphics/Bitmap.h"
#include "support/TestBytes.h"
#include "tool/ToolCommands.h"
#include "tool/ToolTransforms.h"
#include "tool/ToolWriters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// What one run of the tool gave back. info reports a file it cannot read in out, while convert
// puts its errors in err, so a test has to look in the right one.
struct TRun {
    int status;
    std::string out;
    std::string err;
};

TRun Tool(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int status = RunTool(args, out, err);
    return {status, out.str(), err.str()};
}

// 3 x 2, one colour per pixel: r g b / y k w.
void SmallPicture(TBitmap& b, TPixelFormat format = pf24bit)
{
    // The picture is painted at 24 bits and converted afterwards, so the colours are set before
    // any palette is involved. All six survive even pf4bit exactly, as the case without options in
    // the turning test shows.
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 2);
    const TColor colours[6] = {clRed, clLime, clBlue, clYellow, clBlack, clWhite};
    for (int i = 0; i < 6; ++i)
        b.SetPixel(i % 3, i / 3, colours[i]);
    if (format != pf24bit)
        b.SetPixelFormat(format);
}

// Gives one letter per pixel and a bar after each row, so the shape can be compared along with the
// colours: 3 x 2 gives rgb|ykw| and its quarter turn yr|kg|wb|.
std::string Letters(const TBitmap& b)
{
    std::string s;
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            const TColor c = b.GetPixel(x, y);
            // Colours must match exactly; one that is off by a single step becomes a question
            // mark.
            s += c == clRed ? 'r' : c == clLime ? 'g' : c == clBlue ? 'b' : c == clYellow ? 'y' : c == clBlack ? 'k' : c == clWhite ? 'w' : '?';
        }
        s += '|';
    }
    return s;
}

// Sorted, because a directory iterator gives names in no set order. Hidden files are included, so
// a forgotten temporary file shows up in the comparisons.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(Tool, InfoPrintsOneLinePerFile)
{
    TTempFolder folder;
    TBitmap b;
    SmallPicture(b, pf8bit);
    b.SaveToFile(folder.File("a.bmp"));
    TJPEGImage jpeg;
    jpeg.Assign(b);
    jpeg.SaveToFile(folder.File("b.JPG"));
    WriteTestFile(folder.File("bad.bmp"), {'B', 'M', 9});
    const TRun good = Tool({"info", folder.File("a.bmp"), folder.File("b.JPG")});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, folder.File("a.bmp") + ": 3x2 TBitmap pf8bit\n" + folder.File("b.JPG") + ": 3x2 TJPEGImage pf24bit\n");
    // The broken file comes first and the unknown extension last, with a good file between them: a
    // failure must not stop the files after it, yet it makes the whole run end with status 1.
    const TRun bad = Tool({"info", folder.File("bad.bmp"), folder.File("a.bmp"), folder.File("c.xyz")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, folder.File("bad.bmp") + ": error: Image bitmap non valide (fin de fichier inattendue)\n" +
                           folder.File("a.bmp") + ": 3x2 TBitmap pf8bit\n" + folder.File("c.xyz") +
                           ": error: Extension de fichier image inconnue (.xyz)\n");
}

TEST(Tool, ConvertWritesNetpbmBmpAndJpeg)
{
    TTempFolder folder;
    TBitmap b;
    SmallPicture(b, pf8bit);
    b.SaveToFile(folder.File("in.bmp"));

    ASSERT_EQ(Tool({"convert", folder.File("in.bmp"), folder.File("out.ppm")}).status, 0);
    const std::string header = "P6\n3 2\n255\n";
    std::vector<uint8_t> expected(header.begin(), header.end());
    for (unsigned v : {255u, 0u, 0u, 0u, 255u, 0u, 0u, 0u, 255u, 255u, 255u, 0u, 0u, 0u, 0u, 255u, 255u, 255u})
        expected.push_back(uint8_t(v));
    EXPECT_EQ(ReadTestFile(folder.File("out.ppm")), expected);

    ASSERT_EQ(Tool({"convert", folder.File("in.bmp"), folder.File("out.pgm")}).status, 0);
    const std::string greyHeader = "P5\n3 2\n255\n";
    std::vector<uint8_t> grey(greyHeader.begin(), greyHeader.end());
    // Grey follows the usual luma weights, 0.299 red, 0.587 green and 0.114 blue, rounded: red is
    // 0.299 x 255 = 76.2, so 76, and yellow is 0.886 x 255 = 225.9, so 226.
    for (unsigned v : {76u, 150u, 29u, 226u, 0u, 255u})
        grey.push_back(uint8_t(v));
    EXPECT_EQ(ReadTestFile(folder.File("out.pgm")), grey);

    // BMP keeps the pixel format unless --24 is given.
    ASSERT_EQ(Tool({"convert", folder.File("in.bmp"), folder.File("same.BMP")}).status, 0);
    EXPECT_EQ(Tool({"info", folder.File("same.BMP")}).out, folder.File("same.BMP") + ": 3x2 TBitmap pf8bit\n");
    ASSERT_EQ(Tool({"convert", folder.File("in.bmp"), folder.File("deep.bmp"), "--24"}).status, 0);
    EXPECT_EQ(Tool({"info", folder.File("deep.bmp")}).out, folder.File("deep.bmp") + ": 3x2 TBitmap pf24bit\n");

    // JPEG as the save command writes it: quality 80, colour.
    ASSERT_EQ(Tool({"convert", folder.File("in.bmp"), folder.File("out.jpg")}).status, 0);
    TBitmap deep;
    deep.Assign(b);
    deep.SetPixelFormat(pf24bit);
    EXPECT_EQ(ReadTestFile(folder.File("out.jpg")), TJPEGImage::Compress(deep, 80, false));
    EXPECT_EQ(FilesIn(folder.Path()),
              (std::vector<std::string>{"deep.bmp", "in.bmp", "out.jpg", "out.pgm", "out.ppm", "same.BMP"}));
}

TEST(Tool, TurnsMirrorAndFlip)
{
    struct Case {
        std::vector<std::string> options;
        std::string picture;
    };
    // Options are applied in the order given, which the last two cases pin down. Mirroring first
    // gives bgr|wky|, and a clockwise quarter turn of that is wb|kg|yr|; turning first gives
    // yr|kg|wb|, mirrored to ry|gk|bw|.
    const std::vector<Case> cases = {
        {{}, "rgb|ykw|"},
        {{"--rotate", "90"}, "yr|kg|wb|"},
        {{"--rotate", "-90"}, "bw|gk|ry|"},
        {{"--mirror"}, "bgr|wky|"},
        {{"--flip"}, "ykw|rgb|"},
        {{"--mirror", "--rotate", "90"}, "wb|kg|yr|"},
        {{"--rotate", "90", "--mirror"}, "ry|gk|bw|"},
    };
    TTempFolder folder;
    TBitmap b;
    SmallPicture(b, pf4bit);
    b.SaveToFile(folder.File("in.bmp"));
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert", folder.File("in.bmp"), folder.File("out.bmp")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const TRun run = Tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        TBitmap out;
        out.LoadFromFile(folder.File("out.bmp"));
        EXPECT_EQ(Letters(out), c.picture) << c.options.size();
        // Without options the 4-bit format passes through; the turned and mirrored pictures come
        // out with 24 bits.
        EXPECT_EQ(out.PixelFormat(), c.options.empty() ? pf4bit : pf24bit);
    }
}

// The folder is examined once, after all the cases in the table, so a leftover from a single one
// of them fails the test.
TEST(Tool, FailuresLeaveNoOutput)
{
    TTempFolder folder;
    TBitmap b;
    SmallPicture(b);
    b.SaveToFile(folder.File("in.bmp"));
    WriteTestFile(folder.File("bad.jpg"), {0xFF, 0xD8, 0xFF});
    // An existing target whose bytes are known. Opening the output before the input has been read
    // would already empty it, and the last comparison would show that.
    WriteTestFile(folder.File("keep.ppm"), {'o', 'l', 'd'});
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"convert", folder.File("bad.jpg"), folder.File("out.ppm")}, "bad.jpg: error: "},
        {{"convert", folder.File("bad.jpg"), folder.File("keep.ppm")}, "bad.jpg: error: "},
        {{"convert", folder.File("missing.bmp"), folder.File("out.ppm")}, "Impossible d'ouvrir le fichier"},
        {{"convert", folder.File("in.bmp"), folder.File("out.xyz")}, "no writer"},
        {{"convert", folder.File("in.bmp"), folder.File("out.ppm"), "--rotate", "45"}, "unknown option"},
        {{"convert", folder.File("in.bmp"), folder.File("out.ppm"), "--effect", "nosuch=3"}, "nosuch"},
        {{"convert", folder.File("in.bmp"), folder.File("out.ppm"), "--effect", "x=abc"}, "bad effect value"},
        {{"convert", folder.File("in.bmp")}, "needs IN and OUT"},
        {{"info"}, "needs at least one FILE"},
        {{"frobnicate"}, "unknown command"},
        {{}, "Usage"},
    };
    for (const Case& c : cases) {
        const TRun run = Tool(c.args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"bad.jpg", "in.bmp", "keep.ppm"}));
    EXPECT_EQ(ReadTestFile(folder.File("keep.ppm")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // A folder that does not exist.
    EXPECT_EQ(Tool({"convert", folder.File("in.bmp"), folder.File("no/such/out.ppm")}).status, 1);
}

// Files the readers take as a picture without pixels, or that are no regular files at all: `info`
// reports each as an error, and converting one onto an existing file leaves that file as it was.
TEST(Tool, EmptyPicturesAndFilesThatAreNotRegularAreErrors)
{
    TTempFolder folder;
    struct TCrafted {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Message; // the start of the error of `info`
    };
    // The BMP is 54 bytes in all, just its headers, with width and height zero. p9.ppm differs
    // from the others: it states a size of 1 x 1 but an unknown format number, so it is refused
    // with another message.
    const std::vector<TCrafted> crafted = {
        {"p9.ppm", TTestBytes().Text("P9\n1 1 255\nabc"), "Not a valid ppm file."},
        {"zero.cut", TTestBytes().Zeros(6), "Image vide (0x0)"},
        {"zero.tga", TTestBytes().Bytes({0, 0, 2}).Zeros(9).U16LE(0).U16LE(0).Bytes({24, 0x20}), "Image vide (0x0)"},
        {"zero.bmp", TTestBytes().Text("BM").U32LE(54).U32LE(0).U32LE(54).U32LE(40).U32LE(0).U32LE(0).U16LE(1)
                         .U16LE(24).Zeros(24), "Image vide (0x0)"},
        {"zero.pic", TTestBytes().U16LE(0x9119).U16LE(0).U16LE(0).Zeros(26).Zeros(768), "Image vide (0x0)"},
    };
    for (const TCrafted& c : crafted)
        WriteTestFile(folder.File(c.Name), c.Bytes);
    // A plain open of a pipe for reading blocks until something writes to it, so the kind of file
    // has to be checked first or the test would hang here.
    ASSERT_EQ(::mkfifo(folder.File("fifo.bmp").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.File("folder.png"));
    // The link leads to a device that gives zeros without end. Reading to the end of the file
    // would never finish, and the check must follow the link to notice the device.
    std::filesystem::create_symlink("/dev/zero", folder.File("zero.ppm"));

    std::vector<std::string> args = {"info"};
    std::string expected;
    for (const TCrafted& c : crafted) {
        args.push_back(folder.File(c.Name));
        expected += folder.File(c.Name) + ": error: " + c.Message + "\n";
    }
    for (const char* name : {"fifo.bmp", "folder.png", "zero.ppm"}) {
        args.push_back(folder.File(name));
        expected += folder.File(name) + ": error: Impossible d'ouvrir le fichier " + folder.File(name) +
                    " : ce n'est pas un fichier ordinaire\n";
    }
    const TRun info = Tool(args);
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, expected);

    // Every writer refuses the picture without pixels; the file in the way keeps its bytes.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    // The old bytes are written once per target and compared after each of the seven inputs, so
    // the trace names the first conversion that touches the file.
    for (const char* extension : {"bmp", "gif", "jpg", "png", "tga", "tif", "ppm", "pgm"}) {
        const std::string out = folder.File(std::string("keep.") + extension);
        WriteTestFile(out, old);
        for (const char* in : {"zero.cut", "zero.tga", "zero.bmp", "zero.pic", "p9.ppm", "fifo.bmp", "zero.ppm"}) {
            SCOPED_TRACE(std::string(in) + " to " + extension);
            const TRun run = Tool({"convert", folder.File(in), out});
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("error: "), std::string::npos) << run.err;
            EXPECT_EQ(ReadTestFile(out), old);
        }
    }
}

// The write path: .jpeg and .tiff are .jpg and .tif; a replaced file keeps its mode; a link stays a link;
// a name at the file system's limit works.
TEST(Tool, ConvertReplacesFilesSafely)
{
    TTempFolder folder;
    TBitmap b;
    SmallPicture(b);
    b.SaveToFile(folder.File("in.bmp"));
    for (const char* pair : {"jpg jpeg", "tif tiff"}) {
        const std::string short_ = std::string(pair).substr(0, 3);
        const std::string long_ = std::string(pair).substr(4);
        ASSERT_EQ(Tool({"convert", folder.File("in.bmp"), folder.File("a." + short_)}).status, 0);
        // The target exists beforehand with mode 0600, narrower than what a new file usually gets,
        // so a replacement that did not carry the mode over would show in the stat below.
        WriteTestFile(folder.File("b." + long_), {'o', 'l', 'd'});
        ::chmod(folder.File("b." + long_).c_str(), 0600);
        ASSERT_EQ(Tool({"convert", folder.File("in.bmp"), folder.File("b." + long_)}).status, 0);
        EXPECT_EQ(ReadTestFile(folder.File("b." + long_)), ReadTestFile(folder.File("a." + short_))) << long_;
        struct stat st {};
        ASSERT_EQ(::stat(folder.File("b." + long_).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << long_;
    }
    // The link is relative and resolved from its own folder. --mirror makes the new picture differ
    // from a.jpg, to which b.jpeg was equal until now; the difference shows that the write went
    // through the link to the file behind it.
    std::filesystem::create_symlink("b.jpeg", folder.File("link.jpg"));
    ASSERT_EQ(Tool({"convert", folder.File("in.bmp"), folder.File("link.jpg"), "--mirror"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.File("link.jpg")));
    EXPECT_NE(ReadTestFile(folder.File("b.jpeg")), ReadTestFile(folder.File("a.jpg")));
    // 251 letters and .png make 255 characters, the longest name the usual Linux file systems
    // accept. A temporary file named by adding something to this name would be too long.
    const std::string longName = std::string(251, 'l') + ".png";
    ASSERT_EQ(Tool({"convert", folder.File("in.bmp"), folder.File(longName)}).status, 0);
    EXPECT_EQ(Tool({"info", folder.File(longName)}).status, 0);
    for (const std::string& name : FilesIn(folder.Path()))
        EXPECT_NE(name[0], '.') << name;
    // A failed write says why, and leaves what was there.
    const TRun missing = Tool({"convert", folder.File("in.bmp"), folder.File("no/such/out.png")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("le dossier n'existe pas"), std::string::npos) << missing.err;
}

namespace {

// A stream that keeps count of what it is given and may fail after a number of bytes, as a full disk does.
class TRecordingStream : public TStream {
public:
    explicit TRecordingStream(int64_t room = INT64_MAX) : FRoom(room) {}
    int64_t Read(void*, int64_t) override { return 0; }
    // Takes what still fits and returns that number. With room 10 and 8 bytes written, a block of
    // 5 is cut to 2; nothing is thrown here, so the writer itself must notice the short count.
    int64_t Write(const void*, int64_t count) override
    {
        const int64_t n = std::min(count, FRoom - FSize);
        FSize += n;
        FLargest = std::max(FLargest, n);
        ++FWrites;
        return n;
    }
    // Gives the size as the current position and moves nothing: later bytes are counted as added
    // at the end, wherever a writer has sought to.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        return origin == soCurrent ? FSize : origin == soEnd ? FSize + offset : offset;
    }
    int64_t FSize = 0, FLargest = 0, FRoom, FWrites = 0;
};

} // namespace

// The writers hand their output to the stream in blocks as they make it, never the whole file at once,
// and a stream that fails on the way makes the writer fail.
TEST(Tool, WritersStreamTheirOutputInBlocks)
{
    TBitmap picture;
    picture.SetPixelFormat(pf24bit);
    picture.SetSize(1500, 1000); // 4.5 MB of pixels
    // A fixed seed gives the same picture on every run. The noise keeps the compressing formats
    // from shrinking the output to almost nothing, which the lower limit of 100000 bytes relies
    // on.
    uint32_t seed = 5;
    for (int y = 0; y < picture.Height(); ++y)
        for (int i = 0; i < picture.Width() * 3; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The noise is at most 63 and the slope at most 4499 / 40 = 112, together 175, so the
            // byte never wraps.
            picture.ScanLine(y)[i] = uint8_t((seed >> 16) & 0x3F) + uint8_t(i / 40);
        }
    for (const char* extension : {"bmp", "gif", "jpg", "tga", "tif", "ppm", "pgm"}) {
        SCOPED_TRACE(extension);
        const TToolWriter* writer = FindToolWriter(extension);
        ASSERT_NE(writer, nullptr);
        TRecordingStream whole;
        writer->Write(picture, whole);
        EXPECT_GT(whole.FSize, 100000);
        // The limit is 1048576 bytes. Even the PGM, with 1500 x 1000 = 1500000 bytes of pixels,
        // would be over it if written in one piece.
        EXPECT_LE(whole.FLargest, int64_t(1) << 20) << whole.FSize << " bytes in " << whole.FWrites << " writes";
        // Room for ten bytes fails near the start, half the size in the middle, and one byte too
        // few only at the very end, where an unchecked last write would go unnoticed.
        for (int64_t room : {int64_t(10), whole.FSize / 2, whole.FSize - 1}) {
            TRecordingStream full(room);
            EXPECT_THROW(writer->Write(picture, full), Exception) << room;
        }
    }
}

TEST(Tool, HelpListsWhatTheToolReadsAndWrites)
{
    const TRun run = Tool({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("pixalto-tool convert IN OUT"), std::string::npos);
    const size_t writes = run.out.find("Writes:");
    ASSERT_NE(writes, std::string::npos);
    // A space is added so that the last extension on the line is enclosed by spaces like the
    // others; the spaces keep a name from matching inside a longer word.
    const std::string line = run.out.substr(writes, run.out.find('\n', writes) - writes) + " ";
    for (const char* extension : {" bmp ", " jpg ", " ppm ", " pgm "})
        EXPECT_NE(line.find(extension), std::string::npos) << extension;
    EXPECT_NE(run.out.find(" ico "), std::string::npos);
}

TEST(Tool, CommandsThatDrawGoToTheDrawingTool)
{
    struct Row {
        std::vector<std::string> Args;
        bool Draws;
    };
    // The extension is matched in either case and taken from the file name, not from the dot in
    // dir.x. For info the second file is an input too, so a metafile there counts.
    const Row rows[] = {
        {{"thumbnails", "folder", "out.png"}, true},
        {{"report", "image", "a.png", "out.pdf"}, true},
        {{"convert", "a.wmf", "b.png"}, true},
        {{"convert", "dir.x/A.EMF", "b.png"}, true},
        {{"convert", "a.png", "b.wmf"}, false}, // only the input is drawn
        {{"info", "a.png", "b.emf"}, true},
        {{"info", "a.png", "b.jpg"}, false},
        {{"convert", "a.tif", "b.png", "--24"}, false},
        {{}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CommandNeedsDrawing(row.Args), row.Draws) << (row.Args.empty() ? "" : row.Args[0]);
}
