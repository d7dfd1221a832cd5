/*
 * Gives the main window tests one application object, a shown and active main window, scratch
 * folders and generated Targa pictures. ShowMainWindow calls App first, since Qt allows no widget
 * before the QApplication, and App also registers the picture formats. Both picture writers start
 * from the same header and pass their bytes to Text, which does the writing.
 */
#include "AppTestSupport.h"

#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "formats/FormatRegistry.h"
#include "platform/qt/MetafilePlayer.h"

#include <QTest>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

QApplication& App()
{
    // QApplication keeps references to argc and argv, so both must live as long as it does.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        RegisterPictureFormats();
        InstallMetafilePlayer();
        return a;
    }();
    return *app;
}

TTempFolder::TTempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pixalto-app-XXXXXX").string();
    // mkdtemp writes the real name over the X's, so pattern holds the folder's path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

TTempFolder::~TTempFolder()
{
    // With an error code remove_all reports instead of throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

bool ShowActiveAtOrigin(QWidget& window)
{
    window.move(0, 0);
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

std::unique_ptr<TPrincipalForm> ShowMainWindow()
{
    App();
    auto form = std::make_unique<TPrincipalForm>();
    if (!ShowActiveAtOrigin(*form))
        return nullptr;
    return form;
}

namespace {

std::string TgaHeader(int width, int height)
{
    std::string bytes(18, char(0));
    bytes[2] = 2; // true colour, not compressed
    bytes[12] = char(width & 0xFF);
    // Sizes are stored low byte first: 300 becomes 0x2C, 0x01.
    bytes[13] = char(width >> 8);
    bytes[14] = char(height & 0xFF);
    bytes[15] = char(height >> 8);
    bytes[16] = 24;
    bytes[17] = 0x20; // rows from the top
    return bytes;
}

} // namespace

void TTempFolder::SolidTga(const std::string& name, int width, int height, uint8_t b, uint8_t g, uint8_t r) const
{
    std::string bytes = TgaHeader(width, height);
    for (int i = 0; i < width * height; ++i)
        bytes += {char(b), char(g), char(r)};
    Text(name, bytes);
}

void TTempFolder::Tga(const std::string& name, int width, int height, int seed) const
{
    std::string bytes = TgaHeader(width, height);
    // x counts bytes, three to a pixel; with seed 1, x 2 and y 1 the byte is 43.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            bytes.push_back(char(seed * 40 + x + y));
    Text(name, bytes);
}

void TTempFolder::Text(const std::string& name, const std::string& content) const
{
    std::ofstream(File(name), std::ios::binary) << content;
}

void DoubleClickFolder(TPrincipalForm& form, const std::string& path)
{
    ASSERT_TRUE(form.ShellTreeView1->SelectPath(path)) << path;
    QTreeWidgetItem* item = form.ShellTreeView1->currentItem();
    const QPoint at = form.ShellTreeView1->visualItemRect(item).center();
    QTest::mouseDClick(form.ShellTreeView1->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(form.EditREPERTOIRE, path);
}
