/*
 * Checks the table through which TPicture finds a graphic class for a file extension: how the
 * extension is cut from a name, how lookup treats case, in which order the rows stand, and what
 * the classes found there read and save. The table is reached through static members of TPicture,
 * so it outlives a single test. Every test but the first calls RegisterPictureFormats before it
 * looks anything up, and the exact row count further down holds only if repeated calls add no
 * second set of rows.
 */
#include "formats/FormatRegistry.h"
#include "platform/graphics/Picture.h"

#include <gtest/gtest.h>

#include <string>

TEST(FormatRegistry, ExtensionRule)
{
    struct Case {
        const char* name;
        const char* extension;
    };
    // The extension is what follows the last dot, provided that dot comes after the last slash:
    // "/photos.2010/chat" has none, although its folder does. A trailing dot gives an empty
    // string, and letters keep their case, so "Image.Final.TGA" gives "TGA" and not "tga".
    const Case cases[] = {
        {"Image.Final.TGA", "TGA"}, {"/photos.2010/chat", ""}, {"chat", ""}, {"a.", ""}, {"/x/y.png", "png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPicture::ExtractExtension(c.name), c.extension) << c.name;
}

TEST(FormatRegistry, UnknownExtensionKeepsItsCase)
{
    RegisterPictureFormats();
    // None of these files is created here, so the extension has to be refused before a missing
    // file can raise its own error. "b.PSP" shows that the message repeats the letters as typed,
    // although lookup ignores case.
    for (const char* name : {"a.psp", "a.xyz", "b.PSP"}) {
        TPicture picture;
        try {
            picture.LoadFromFile(name);
            FAIL() << name;
        } catch (const EInvalidGraphic& e) {
            const std::string extension = TPicture::ExtractExtension(name);
            EXPECT_EQ(e.Message(), "Extension de fichier image inconnue (." + extension + ")");
        }
    }
}

TEST(FormatRegistry, NewestEntryWinsAndLookupIgnoresCase)
{
    RegisterPictureFormats();
    const TFileFormat* bmp = TPicture::FindFileFormat("BmP");
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->GraphicClass.ClassName, "TBitmap");
    // An empty extension, as a name without a dot yields, must find no row at all.
    EXPECT_EQ(TPicture::FindFileFormat(""), nullptr);
}

#include "formats/Icon.h"
#include "formats/JPEGImage.h"
#include "support/TestBytes.h"

#include <map>

namespace {

// Position (1 = oldest) of the first entry with an extension, 0 when absent.
size_t PositionOf(const std::string& extension)
{
    // Compares letters exactly, unlike FindFileFormat. Because the result counts from 1, it is
    // also the zero-based index of the row after the match, which RasterModuleRowsInOrder relies
    // on.
    const auto& formats = TPicture::FileFormats();
    for (size_t i = 0; i < formats.size(); ++i)
        if (formats[i].Extension == extension)
            return i + 1;
    return 0;
}

} // namespace

TEST(FormatRegistry, JpegNamesInAnyCaseLoadThroughTJPEGImage)
{
    RegisterPictureFormats();
    TTempFolder folder;
    TBitmap pixels;
    pixels.SetPixelFormat(pf24bit);
    // The pixels are not filled in, since the checks below concern class and width, not colours.
    pixels.SetSize(8, 8);
    TJPEGImage writer;
    writer.Assign(pixels);
    TMemoryStream data;
    writer.SaveToStream(data);
    // The same bytes go out under each name, so the spelling of the extension is the one thing
    // that varies. "x.y.JPEG" also has an earlier dot that must not be taken for the start of the
    // extension.
    for (const char* name : {"PHOTO.JPG", "photo.Jpg", "photo.jpg", "photo.jpeg", "x.y.JPEG"}) {
        data.SaveToFile(folder.File(name));
        TPicture picture;
        ASSERT_NO_THROW(picture.LoadFromFile(folder.File(name))) << name;
        ASSERT_NE(picture.Graphic(), nullptr);
        EXPECT_STREQ(picture.Graphic()->ClassName(), "TJPEGImage") << name;
        EXPECT_EQ(picture.Width(), 8);
    }
}

TEST(FormatRegistry, PlatformFormatsAndTheirPlaces)
{
    RegisterPictureFormats();
    const std::map<std::string, std::string> classes = {
        {"ico", "TIcon"}, {"bmp", "TBitmap"}, {"rle", "TBitmap"}, {"dib", "TBitmap"}, {"jpeg", "TJPEGImage"}, {"jpg", "TJPEGImage"},
    };
    for (const auto& [extension, className] : classes) {
        const TFileFormat* f = TPicture::FindFileFormat(extension);
        ASSERT_NE(f, nullptr) << extension;
        EXPECT_EQ(f->GraphicClass.ClassName, className) << extension;
    }
    // The platform's entries come first, then the JPEG module's after GIF and PNG when they exist.
    EXPECT_LT(PositionOf("ico"), PositionOf("bmp"));
    // PositionOf gives 0 for an absent row, which would pass on the left of EXPECT_LT; the loop
    // above has already required all six extensions. "Less than" leaves room for rows between bmp
    // and jpeg, while jpeg and jpg must be neighbours.
    EXPECT_LT(PositionOf("bmp"), PositionOf("jpeg"));
    EXPECT_EQ(PositionOf("jpeg") + 1, PositionOf("jpg"));
    EXPECT_LT(PositionOf("jpg"), PositionOf("rle"));
    EXPECT_LT(PositionOf("rle"), PositionOf("dib"));
    EXPECT_EQ(TPicture::FindFileFormat("jpg")->Description, "Fichier image JPEG");
    EXPECT_EQ(TPicture::FindFileFormat("ico")->Description, "Icônes");
    EXPECT_EQ(TPicture::FindFileFormat("dib")->Description, "Windows bitmap");
}

TEST(FormatRegistry, BitmapExtensionsShareTheReader)
{
    RegisterPictureFormats();
    TTempFolder folder;
    TBitmap b;
    // The depth has to survive the round trip, so a reader that converted the pixels to another
    // format would show up.
    b.SetPixelFormat(pf8bit);
    b.SetSize(3, 2);
    for (const char* name : {"a.bmp", "a.RLE", "a.dib"}) {
        b.SaveToFile(folder.File(name));
        TPicture picture;
        picture.LoadFromFile(folder.File(name));
        ASSERT_NE(picture.Bitmap(), nullptr);
        EXPECT_EQ(picture.Bitmap()->PixelFormat(), pf8bit) << name;
    }
}

// Pairs of extensions that one reader serves; checked once both are registered.
TEST(FormatRegistry, SiblingExtensionsShareAClass)
{
    RegisterPictureFormats();
    const std::vector<std::vector<std::string>> groups = {
        {"tiff", "tif"}, {"pcx", "pcc", "scr"}, {"tga", "win", "vst", "vda", "icb"}, {"sgi", "rgb", "rgba", "bw"},
        {"ppm", "pgm", "pbm"}, {"psd", "pdd"}, {"pic", "cel"}, {"rla", "rpf"}, {"jpeg", "jpg"},
    };
    int checked = 0;
    for (const auto& group : groups) {
        const TFileFormat* first = TPicture::FindFileFormat(group[0]);
        for (const std::string& other : group) {
            const TFileFormat* f = TPicture::FindFileFormat(other);
            // Unregistered extensions are skipped, not failed. The first member is compared with
            // itself as well, so a group adds to the count as soon as its first extension is
            // registered.
            if (!first || !f)
                continue;
            EXPECT_EQ(f->GraphicClass.ClassName, first->GraphicClass.ClassName) << other;
            ++checked;
        }
    }
    // Keeps the test from passing when every group was skipped.
    EXPECT_GT(checked, 0);
}

// The raster module's rows, oldest first, right after the JPEG module's: extension, description, class.
TEST(FormatRegistry, RasterModuleRowsInOrder)
{
    RegisterPictureFormats();
    struct TRow {
        const char* Extension;
        const char* Description;
        const char* ClassName;
    };
    const TRow rows[] = {
        {"win", "Truevision images", "TTargaGraphic"},
        {"vst", "Truevision images", "TTargaGraphic"},
        {"vda", "Truevision images", "TTargaGraphic"},
        {"tiff", "TIFF images", "TTIFFGraphic"},
        {"tif", "TIFF images", "TTIFFGraphic"},
        {"tga", "Truevision images", "TTargaGraphic"},
        {"sgi", "SGI true color images", "TSGIGraphic"},
        {"scr", "Word 5.x screen capture images", "TPCXGraphic"},
        {"rpf", "SGI Wavefront images", "TRLAGraphic"},
        {"rle", "Windows bitmap", "TBitmap"},
        {"rla", "SGI Wavefront images", "TRLAGraphic"},
        {"rgba", "SGI true color images", "TSGIGraphic"},
        {"rgb", "SGI true color images", "TSGIGraphic"},
        {"psd", "Photoshop images", "TPSDGraphic"},
        {"ppm", "Portable pixel map images", "TPPMGraphic"},
        {"pgm", "Portable grayscale images", "TPPMGraphic"},
        {"pbm", "Portable b&w images", "TPPMGraphic"},
        {"pic", "Autodesk images", "TAutodeskGraphic"},
        {"pcx", "ZSoft PCX images", "TPCXGraphic"},
        {"pdd", "Photoshop images", "TPSDGraphic"},
        {"pcd", "Kodak Photo-CD images", "TPCDGraphic"},
        {"pcc", "ZSoft PCC images", "TPCXGraphic"},
        {"icb", "Truevision images", "TTargaGraphic"},
        {"gif", "CompuServe images", "TGIFGraphic"},
        {"dib", "Windows bitmap", "TBitmap"},
        {"cut", "Dr. Halo images", "TCUTGraphic"},
        {"cel", "Autodesk images", "TAutodeskGraphic"},
        {"bw", "SGI black/white images", "TSGIGraphic"},
    };
    const auto& formats = TPicture::FileFormats();
    const size_t first = PositionOf("jpg"); // the row before, counted from 1
    ASSERT_GT(first, 0u);
    // Nothing may follow these rows, so a format registered after them needs a row here too. The
    // check also keeps formats[first + i] inside the list.
    ASSERT_EQ(formats.size(), first + std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const TFileFormat& f = formats[first + i];
        EXPECT_EQ(f.Extension, rows[i].Extension) << i;
        EXPECT_EQ(f.Description, rows[i].Description) << rows[i].Extension;
        EXPECT_EQ(f.GraphicClass.ClassName, rows[i].ClassName) << rows[i].Extension;
    }
}

// Readers whose class saves nothing, and readers without a writer, which save the bitmap's own form.
TEST(FormatRegistry, WhatTheReadersSave)
{
    RegisterPictureFormats();
    struct TCase {
        const char* Extension;
        bool WritesBitmap;
    };
    const TCase cases[] = {
        {"tif", false}, {"pcx", false}, {"pcd", false}, {"psd", true}, {"sgi", true}, {"pic", true},
        {"ppm", true},  {"cut", true},  {"rla", true},  {"gif", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Extension);
        const TFileFormat* f = TPicture::FindFileFormat(c.Extension);
        ASSERT_NE(f, nullptr);
        std::unique_ptr<TGraphic> graphic = f->GraphicClass.Create();
        auto* bitmap = dynamic_cast<TBitmap*>(graphic.get());
        ASSERT_NE(bitmap, nullptr);
        bitmap->SetPixelFormat(pf24bit);
        // A 3 x 2 picture rather than an empty one, so that no output means the class wrote
        // nothing, not that there was nothing to write.
        bitmap->SetSize(3, 2);
        TMemoryStream out;
        bitmap->SaveToStream(out);
        const std::vector<uint8_t>& bytes = out.Data();
        if (c.WritesBitmap) {
            ASSERT_GE(bytes.size(), 2u);
            EXPECT_EQ(bytes[0], 'B');
            EXPECT_EQ(bytes[1], 'M');
        } else {
            EXPECT_TRUE(bytes.empty());
        }
    }
}
