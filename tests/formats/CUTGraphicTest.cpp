/*
 * Checks TCUTGraphic with pictures and palette files produced by small encoders here. MakeCUT
 * writes the header and one PackLine result per row, and MakePalette writes the separate colour
 * file that the reader looks for beside the picture. Without that file the colours must be a grey
 * ramp, so the palette tests write real files to a temporary folder, while the other decoding
 * tests load from memory. Truncated pictures still load once the 6-byte header is complete.
 */
#include "RasterTestSupport.h"

#include "formats/CUTGraphic.h"
#include "formats/FormatRegistry.h"
#include "platform/graphics/Picture.h"

#include <typeinfo>
#include <unistd.h>

using namespace rastertest;

namespace {

// Dividing x by 3 makes groups of three equal pixels, so rows contain repeat packets; a width such
// as 7 leaves a single pixel at the end that needs a copy packet.
uint8_t Index(int x, int y) { return uint8_t((x / 3) * 19 + y * 7 + 2); }

// One line: its 2-byte length, packets (bit 7 set: repeat the next byte; else copy) and the 0 end.
std::vector<uint8_t> PackLine(const std::vector<uint8_t>& row)
{
    // For the row 5, 6, 7, 7 the body becomes 2, 5, 6, 0x82, 7, 0 and the line starts with the
    // length 6, 0. The length counts the closing 0 but not its own two bytes.
    std::vector<uint8_t> body;
    size_t x = 0;
    while (x < row.size()) {
        size_t run = 1;
        // The count has only the low 7 bits of the packet byte, so a longer run is split at 127.
        while (x + run < row.size() && row[x + run] == row[x] && run < 127)
            ++run;
        if (run >= 2) {
            body.push_back(uint8_t(0x80 | run));
            body.push_back(row[x]);
            x += run;
            continue;
        }
        // At least one byte is copied, as the run test has shown that it does not repeat. A copy
        // packet thus never has the count 0, which would read as the end of the line.
        size_t literal = 1;
        // Stops the copy just before two equal bytes, so that they open a repeat packet of their
        // own.
        while (x + literal < row.size() && literal < 127 &&
               !(x + literal + 1 < row.size() && row[x + literal] == row[x + literal + 1]))
            ++literal;
        body.push_back(uint8_t(literal));
        body.insert(body.end(), row.begin() + long(x), row.begin() + long(x + literal));
        x += literal;
    }
    body.push_back(0);
    std::vector<uint8_t> line{uint8_t(body.size()), uint8_t(body.size() >> 8)};
    line.insert(line.end(), body.begin(), body.end());
    return line;
}

std::vector<uint8_t> MakeCUT(int w, int h)
{
    TBytes b;
    b.U16LE(unsigned(w)).U16LE(unsigned(h)).U16LE(0);
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < w; ++x)
            row.push_back(Index(x, y));
        b.Append(PackLine(row));
    }
    return b.Data;
}

// A palette file of `count` entries; entry i is (i, 255 - i, i * 3) with junk in the high bytes.
std::vector<uint8_t> MakePalette(int count)
{
    std::vector<uint8_t> file(512, 0);
    file[0] = 'A';
    file[1] = 'H';
    // The file stores the highest index, one less than the number of entries, low byte first.
    file[12] = uint8_t(count - 1);
    file[13] = uint8_t((count - 1) >> 8);
    size_t offset = 40;
    for (int i = 0; i < count; ++i) {
        // An entry of 6 bytes may not cross a 512-byte block. From offset 40 the first block holds
        // 78 entries, the last at 502 to 507; offset 508 would cross, so entry 78 goes to 512.
        if (offset % 512 > 506)
            offset = (offset / 512 + 1) * 512;
        if (file.size() < offset + 6)
            file.resize((offset / 512 + 1) * 512, 0);
        const unsigned v[3] = {unsigned(i), unsigned(255 - i), unsigned(i * 3)};
        for (int k = 0; k < 3; ++k) {
            file[offset + 2 * size_t(k)] = uint8_t(v[k]);
            file[offset + 2 * size_t(k) + 1] = 0x7E;
        }
        offset += 6;
    }
    return file;
}

// The process id in the name keeps test programs running at the same time apart. The destructor
// removes the folder even when a failed ASSERT leaves the test early.
struct TTempFolder {
    std::filesystem::path Path;
    TTempFolder()
    {
        Path = std::filesystem::temp_directory_path() / ("pixalto-cut-" + std::to_string(getpid()));
        std::filesystem::create_directories(Path);
    }
    ~TTempFolder() { std::filesystem::remove_all(Path); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& data) const
    {
        const auto p = Path / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a caller loads it.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
        return p.string();
    }
};

} // namespace

TEST(CUTGraphic, DecodesLinesIntoGreyWithoutAPalette)
{
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {9, 5}, {17, 7}, {300, 2}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto g = Load<TCUTGraphic>(MakeCUT(w, h));
        ASSERT_EQ(g->PixelFormat(), pf8bit);
        ASSERT_EQ(g->Width(), w);
        ASSERT_EQ(g->Height(), h);
        ASSERT_EQ(g->PaletteSize(), 256);
        EXPECT_EQ(g->GetPaletteEntry(200), PaletteEntry(200, 200, 200));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(g->ScanLine(y)[x], Index(x, y)) << x << "," << y;
    }
}

TEST(CUTGraphic, PaletteFileBesideThePicture)
{
    TTempFolder folder;
    const std::vector<uint8_t> picture = MakeCUT(9, 5);
    struct TCase {
        const char* Picture;
        const char* Palette; // nullptr: none
        int Entries;
    };
    // The pairs cover an upper-case extension, a name with two dots, more entries than the 256 an
    // index can reach, and a picture with no palette file while others lie in the same folder.
    const TCase cases[] = {
        {"a.cut", "a.pal", 16}, {"b.cut", "b.pal", 256}, {"C.CUT", "C.PAL", 100}, {"d.x.cut", "d.x.pal", 300},
        {"e.cut", nullptr, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Picture);
        const std::string name = folder.Write(c.Picture, picture);
        if (c.Palette)
            folder.Write(c.Palette, MakePalette(c.Entries));
        TPicture p;
        RegisterPictureFormats();
        p.LoadFromFile(name);
        auto* g = dynamic_cast<TCUTGraphic*>(p.Graphic());
        ASSERT_NE(g, nullptr);
        const int expected = c.Palette ? std::min(c.Entries, 256) : 256;
        ASSERT_EQ(g->PaletteSize(), expected);
        for (int i = 0; i < expected; i += 7) {
            const TPaletteEntry e = g->GetPaletteEntry(i);
            if (c.Palette)
                EXPECT_EQ(e, PaletteEntry(i, 255 - i, (i * 3) & 0xFF)) << i;
            else
                EXPECT_EQ(e, PaletteEntry(i, i, i)) << i;
        }
        EXPECT_EQ(g->ScanLine(4)[8], Index(8, 4));
    }
    // The dot in the folder name must not be taken for the start of an extension.
    EXPECT_EQ(TCUTGraphic::PaletteFileName("/x.y/name"), "/x.y/name.pal");
    EXPECT_EQ(TCUTGraphic::PaletteFileName("/x/name.cut"), "/x/name.pal");

    // A palette file cut short gives the colours it holds and grey for the rest, as a missing one does.
    const std::vector<uint8_t> fullPalette = MakePalette(200);
    const std::string shortName = folder.Write("f.cut", picture);
    struct TShort {
        size_t Size;
        int Entries; // palette entries expected
        int FromFile; // entries taken from the file
    };
    // 600 bytes hold the 78 entries of the first block and 14 whole ones of the next, 92 in all.
    // 46 bytes end right after entry 0 and 45 cut it. With 13 bytes the second byte of the highest
    // index is missing, so the size falls back to 256 greys.
    for (TShort s : std::initializer_list<TShort>{{600, 200, 92}, {512, 200, 78}, {46, 200, 1}, {45, 200, 0},
                                                  {13, 256, 0}, {0, 256, 0}}) {
        SCOPED_TRACE(s.Size);
        folder.Write("f.pal", std::vector<uint8_t>(fullPalette.begin(), fullPalette.begin() + long(s.Size)));
        TCUTGraphic g;
        g.LoadFromFile(shortName);
        ASSERT_EQ(g.PaletteSize(), s.Entries);
        for (int i = 0; i < s.Entries; ++i)
            ASSERT_EQ(g.GetPaletteEntry(i), i < s.FromFile ? PaletteEntry(i, 255 - i, (i * 3) & 0xFF)
                                                           : PaletteEntry(i, i, i))
                << i;
        EXPECT_EQ(g.ScanLine(4)[8], Index(8, 4));
    }
}

TEST(CUTGraphic, DamagedFiles)
{
    const std::vector<uint8_t> good = MakeCUT(9, 5);
    for (size_t cut : {size_t(0), size_t(3), size_t(5)}) {
        SCOPED_TRACE(cut);
        EXPECT_THROW(Load<TCUTGraphic>(std::vector<uint8_t>(good.begin(), good.begin() + long(cut))), EReadError);
    }
    // Lines missing at the end leave the rows decoded so far.
    for (size_t cut = 6; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto g = Load<TCUTGraphic>(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
        ASSERT_EQ(g->Height(), 5);
    }
    {
        // A line longer than the row is cut there, and the next line still starts in its place.
        TBytes b;
        b.U16LE(2).U16LE(2).U16LE(0);
        // The stated length is 5 but six bytes follow, so the next line is found by the closing 0
        // and not by the length. Five sevens fill the two pixels and the remaining packets are
        // read without being stored.
        b.U16LE(5).U8(0x85).U8(7).U8(0x02).U8(8).U8(9).U8(0);
        b.U16LE(3).U8(0x82).U8(4).U8(0);
        auto g = Load<TCUTGraphic>(b.Data);
        EXPECT_EQ(g->ScanLine(0)[0], 7);
        EXPECT_EQ(g->ScanLine(0)[1], 7);
        EXPECT_EQ(g->ScanLine(1)[0], 4);
        EXPECT_EQ(g->ScanLine(1)[1], 4);
    }
    {
        TBytes b;
        b.U16LE(65535).U16LE(65535).U16LE(0);
        try {
            Load<TCUTGraphic>(b.Data);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            // Derived exceptions are caught here as well, so the exact type is compared: the size
            // must be refused as such, not end in an EReadError.
            EXPECT_EQ(typeid(e), typeid(Exception)) << e.what();
        }
    }
}

TEST(CUTGraphic, RegisteredForItsExtension)
{
    RegisterPictureFormats();
    const TFileFormat* f = TPicture::FindFileFormat("cut");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GraphicClass.ClassName, "TCUTGraphic");
}
