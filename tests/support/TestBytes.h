// A small little-/big-endian byte builder for test fixtures, and file helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

// Builds test input byte by byte and moves it to and from disk. The appending calls of TTestBytes
// chain and end in one vector, which converts implicitly to what WriteTestFile takes. A size or
// offset not yet known can be written as a placeholder, its place noted with Size(), and filled in
// later by PatchU32LE. TTempFolder gives the files a place that lasts as long as the object.
class TTestBytes {
public:
    TTestBytes& U8(unsigned v)
    {
        // Keeps only the low byte; the 16-bit writers rely on this and pass v unmasked.
        FData.push_back(uint8_t(v));
        return *this;
    }
    TTestBytes& U16LE(unsigned v) { return U8(v).U8(v >> 8); }
    TTestBytes& U32LE(uint32_t v) { return U16LE(v & 0xFFFF).U16LE(v >> 16); }
    TTestBytes& U16BE(unsigned v) { return U8(v >> 8).U8(v); }
    TTestBytes& U32BE(uint32_t v) { return U16BE(v >> 16).U16BE(v & 0xFFFF); }
    TTestBytes& Bytes(std::initializer_list<unsigned> bytes)
    {
        for (unsigned b : bytes)
            U8(b);
        return *this;
    }
    TTestBytes& Append(const std::vector<uint8_t>& bytes)
    {
        FData.insert(FData.end(), bytes.begin(), bytes.end());
        return *this;
    }
    TTestBytes& Text(const std::string& s)
    {
        FData.insert(FData.end(), s.begin(), s.end());
        return *this;
    }
    TTestBytes& Zeros(size_t n)
    {
        FData.insert(FData.end(), n, 0);
        return *this;
    }
    // Pads with zeros to a multiple of `alignment` bytes, counted from `from`.
    TTestBytes& Align(size_t alignment, size_t from = 0)
    {
        // At size 10, Align(4) adds 2 bytes, while Align(4, 2) adds none, as 8 bytes follow the
        // start. from must not exceed the current size, nor alignment be 0.
        while ((FData.size() - from) % alignment)
            FData.push_back(0);
        return *this;
    }
    // Overwrites a little-endian 32-bit value at `at`.
    TTestBytes& PatchU32LE(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            FData[at + size_t(i)] = uint8_t(v >> (8 * i));
        return *this;
    }
    size_t Size() const { return FData.size(); }
    // A reference to the live buffer, so later appends show through it and it must not outlive the
    // builder.
    const std::vector<uint8_t>& Data() const { return FData; }
    operator const std::vector<uint8_t>&() const { return FData; }

private:
    std::vector<uint8_t> FData;
};

// A fresh folder under the system's temporary folder, removed with its files at the end of the scope.
class TTempFolder {
public:
    TTempFolder()
    {
        // A writable array, because mkdtemp replaces the X's in place with the name it made.
        char name[] = "/tmp/pixalto-test-XXXXXX";
        FPath = ::mkdtemp(name) ? name : "/tmp";
    }
    ~TTempFolder()
    {
        std::error_code ignored;
        // When mkdtemp failed, the path is the shared /tmp itself, which must not be deleted.
        if (FPath != "/tmp")
            std::filesystem::remove_all(FPath, ignored);
    }
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

inline void WriteTestFile(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadTestFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
