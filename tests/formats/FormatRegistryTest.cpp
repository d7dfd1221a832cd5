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
    const Case cases[] = {
        {"Image.Final.TGA", "TGA"}, {"/photos.2010/chat", ""}, {"chat", ""}, {"a.", ""}, {"/x/y.png", "png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPicture::ExtractExtension(c.name), c.extension) << c.name;
}

TEST(FormatRegistry, UnknownExtensionKeepsItsCase)
{
    RegisterPictureFormats();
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
    EXPECT_EQ(TPicture::FindFileFormat(""), nullptr);
}
