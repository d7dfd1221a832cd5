// Shared pieces of the main window tests: the application object, picture files and folders.
#pragma once

#include <QApplication>

#include <filesystem>
#include <string>

QApplication& App();

// A fresh empty folder under the system's temporary folder, removed at the end of the test.
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }
    // Writes an uncompressed 24-bit Targa picture of the given size; its colours follow seed.
    void Tga(const std::string& name, int width, int height, int seed = 0) const;
    void Text(const std::string& name, const std::string& content) const;

private:
    std::string FPath;
};
