// Shared pieces of the main window tests: the application object, picture files and folders.
#pragma once

#include <QApplication>

#include <filesystem>
#include <memory>
#include <string>

QApplication& App();

class QWidget;
class TPrincipalForm;
// Shows the window at (0, 0) and makes it active; false if it did not become active.
bool ShowActiveAtOrigin(QWidget& window);
// The main window, made, shown at (0, 0) and active (nullptr if it did not become active).
std::unique_ptr<TPrincipalForm> ShowMainWindow();
// Opens the folder as the user does: selects it in the tree and double-clicks it; a failed check is reported
// as a test failure.
void DoubleClickFolder(TPrincipalForm& form, const std::string& path);

// A fresh empty folder under the system's temporary folder, removed at the end of the test.
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }
    // Writes an uncompressed 24-bit Targa picture of the given size; its colours follow seed.
    void Tga(const std::string& name, int width, int height, int seed = 0) const;
    // An uncompressed 24-bit Targa picture of one colour.
    void SolidTga(const std::string& name, int width, int height, uint8_t b, uint8_t g, uint8_t r) const;
    void Text(const std::string& name, const std::string& content) const;

private:
    std::string FPath;
};
