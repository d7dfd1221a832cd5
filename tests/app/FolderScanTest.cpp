/*
 * Checks two folder scans against real temporary files, along with the pattern and path helpers
 * beside them. ScanImageFiles fills a caller's list with full paths and accepts loose extension
 * fragments, while ListMatchingFiles returns bare names and matches whole patterns. They also
 * differ on failure: the first leaves an empty list, the second throws.
 */
#include "AppTestSupport.h"

#include "app/FolderScan.h"
#include "platform/graphics/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(FolderScan, ExtensionIsASubstringOfTheMask)
{
    struct TCase {
        const char* Name;
        bool Found;
    };
    // "b.jp" is found because ".jp" occurs inside the mask text, yet ".jpeg" does not. "noext"
    // needs its own rejection, since an empty extension is a substring of any mask.
    const TCase cases[] = {
        {"a.jpg", true},   {"Photo.JPG", true}, {"b.jp", true},     {"c.p", true},       {"notes.ps", true},
        {"d.tg", true},    {"x.g", true},       {"e.psp", true},    {"photo.jpeg", false}, {"scan.tiff", false},
        {"noext", false},  {"f.txt", false},    {"g.tar.gz", false}, {"h.BMP", true},     {".bmp", true},
    };
    TTempFolder folder;
    for (const TCase& c : cases)
        folder.Text(c.Name, "x");
    std::filesystem::create_directory(folder.File("dir.jpg"));

    std::vector<std::string> paths = {"left over"};
    // The folder goes in with its trailing slash, and the expected paths are folder, slash and
    // name.
    ScanImageFiles(folder.Path() + "/", kImageExtensionMask, paths);
    for (const TCase& c : cases)
        EXPECT_EQ(Contains(paths, folder.Path() + "/" + c.Name), c.Found) << c.Name;
    EXPECT_FALSE(Contains(paths, folder.Path() + "/dir.jpg")) << "folders are skipped";
    EXPECT_FALSE(Contains(paths, "left over")) << "the list is emptied first";
}

TEST(FolderScan, UnreadableFolderGivesNoPaths)
{
    std::vector<std::string> paths = {"old"};
    ScanImageFiles("/no/such/folder/", kImageExtensionMask, paths);
    EXPECT_TRUE(paths.empty());
}

TEST(FolderScan, FileListMatchesPatternsWithoutCaseAndHidesDotFiles)
{
    TTempFolder folder;
    for (const char* name : {"Photo.JPG", "a.bmp", "notes.ps", "x.g", "photo.jpeg", ".hidden.png", "b.Tif", "c.psp"})
        folder.Text(name, "x");
    std::filesystem::create_directory(folder.File("sub.png"));
    std::vector<std::string> names = ListMatchingFiles(folder.Path(), SplitPatterns(kFileListMask));
    // Directory order is unspecified, so sort before comparing; uppercase sorts first, putting
    // "Photo.JPG" ahead of "a.bmp".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Photo.JPG", "a.bmp", "b.Tif", "c.psp"}));
}

TEST(FolderScan, FileListRaisesForAFolderItCannotEnter)
{
    EXPECT_THROW(ListMatchingFiles("/no/such/folder", SplitPatterns(kFileListMask)), EInOutError);
}

TEST(FolderScan, Wildcards)
{
    EXPECT_TRUE(MatchesPattern("IMG.Bmp", "*.BMP"));
    EXPECT_TRUE(MatchesPattern("a.b.bmp", "*.bmp"));
    EXPECT_FALSE(MatchesPattern("a.bmpx", "*.bmp"));
    EXPECT_TRUE(MatchesPattern("a1.gif", "a?.gif"));
    // "?" must consume one character: here it takes the dot, leaving "gif" against ".gif".
    EXPECT_FALSE(MatchesPattern("a.gif", "a?.gif"));
    // The trailing semicolon must not yield an empty third pattern.
    EXPECT_EQ(SplitPatterns("*.a;*.b;"), (std::vector<std::string>{"*.a", "*.b"}));
    EXPECT_EQ(JoinPath("/", "x.bmp"), "/x.bmp");
    EXPECT_EQ(JoinPath("/home/u", "x.bmp"), "/home/u/x.bmp");
}

} // namespace
