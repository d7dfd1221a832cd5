// Small helpers shared by the reader tests: a byte builder for hand-made files, loading through a
// memory stream, and pixel access that works whatever the pixel format.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Exceptions.h"
#include "platform/graphics/Streams.h"

#include <gtest/gtest.h>

#include "support/ExternalPrograms.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <typeinfo>
#include <string>
#include <vector>

namespace rastertest {

struct TBytes {
    std::vector<uint8_t> Data;

    TBytes& U8(unsigned v) { Data.push_back(uint8_t(v)); return *this; }
    TBytes& U16LE(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    TBytes& U16BE(unsigned v) { return U8((v >> 8) & 0xFF).U8(v & 0xFF); }
    TBytes& U32LE(uint32_t v) { return U16LE(v & 0xFFFF).U16LE(v >> 16); }
    TBytes& U32BE(uint32_t v) { return U16BE(v >> 16).U16BE(v & 0xFFFF); }
    TBytes& Str(const std::string& s) { Data.insert(Data.end(), s.begin(), s.end()); return *this; }
    TBytes& Append(const std::vector<uint8_t>& v) { Data.insert(Data.end(), v.begin(), v.end()); return *this; }
    TBytes& Zeros(size_t n) { Data.insert(Data.end(), n, 0); return *this; }
    TBytes& Fill(size_t n, unsigned v) { Data.insert(Data.end(), n, uint8_t(v)); return *this; }
    // Writes v at a fixed offset, growing the data as needed.
    TBytes& PutU16BE(size_t at, unsigned v)
    {
        if (Data.size() < at + 2)
            Data.resize(at + 2);
        Data[at] = uint8_t(v >> 8);
        Data[at + 1] = uint8_t(v);
        return *this;
    }
    TBytes& PutU32BE(size_t at, uint32_t v) { return PutU16BE(at, v >> 16).PutU16BE(at + 2, v & 0xFFFF); }
    size_t Size() const { return Data.size(); }
};

template <class T>
std::unique_ptr<T> Load(const std::vector<uint8_t>& bytes)
{
    auto graphic = std::make_unique<T>();
    TMemoryStream stream(bytes);
    graphic->LoadFromStream(stream);
    return graphic;
}

// Loading the bytes as a T must fail: with the platform's read error when readError is set, otherwise
// with the reader's own plain Exception, and then with `message` when one is given.
template <class T>
void ExpectLoadFails(const std::vector<uint8_t>& bytes, bool readError, const char* message = nullptr)
{
    try {
        Load<T>(bytes);
        ADD_FAILURE() << "no exception";
    } catch (const EReadError&) {
        EXPECT_TRUE(readError);
    } catch (const Exception& e) {
        EXPECT_FALSE(readError) << e.what();
        EXPECT_EQ(typeid(e), typeid(Exception));
        if (message) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

// The colour of every pixel, row by row from the top, as 0x00RRGGBB (easier to read in failures).
inline std::vector<uint32_t> PixelsRGB(const TBitmap& bitmap)
{
    std::vector<uint32_t> out;
    std::vector<uint8_t> row(size_t(bitmap.Width()) * 4 + 4);
    for (int y = 0; y < bitmap.Height(); ++y) {
        bitmap.DecodeRowBGRA(y, row.data());
        for (int x = 0; x < bitmap.Width(); ++x) {
            const uint8_t* p = row.data() + 4 * x;
            out.push_back(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        }
    }
    return out;
}

// The message of what fn throws as E, or a failure naming what happened instead.
template <class E>
std::string MessageOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::filesystem::path TestData(const char* folder) { return std::filesystem::path(PIXALTO_TESTDATA) / folder; }

// ---- other programs, to check that files they write read back as they decode them

using testsupport::HaveProgram;
using testsupport::RunProgram;

struct TTempDir {
    std::filesystem::path Path;
    TTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pixalto-test-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            Path = pattern;
    }
    ~TTempDir()
    {
        std::error_code e;
        if (!Path.empty())
            std::filesystem::remove_all(Path, e);
    }
    std::string operator/(const std::string& name) const { return (Path / name).string(); }
    void Write(const std::string& name, const std::vector<uint8_t>& data) const
    {
        std::ofstream(Path / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
    }
};

#define PIXALTO_NEED_PROGRAMS(...)                                                                           \
    do {                                                                                                     \
        for (const char* program : {__VA_ARGS__})                                                            \
            if (!rastertest::HaveProgram(program))                                                           \
                GTEST_SKIP() << program << " is not installed";                                              \
    } while (0)

#define PIXALTO_NEED_TESTDATA(folder)                                                                        \
    do {                                                                                                     \
        if (!std::filesystem::is_directory(rastertest::TestData(folder)))                                    \
            GTEST_SKIP() << "public test suite " << folder << " not found under " << PIXALTO_TESTDATA;       \
    } while (0)

} // namespace rastertest
