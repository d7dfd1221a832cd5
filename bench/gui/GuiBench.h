// What the benches of the viewer's widgets share: folders made for the run and removed at its end, and a
// main() that sets up the application object on the offscreen platform.
#pragma once

#include "formats/FormatRegistry.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <stdlib.h>

inline std::vector<std::string>& MadeFolders()
{
    static std::vector<std::string> folders;
    return folders;
}

// A new empty folder in the temporary folder, removed when the run ends.
inline std::string MakeFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pixalto-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    MadeFolders().push_back(pattern);
    return pattern;
}

// Runs the benchmarks of the program with a QApplication, then removes the folders they made.
inline int RunGuiBenchmarks(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegisterPictureFormats();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& folder : MadeFolders()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    return 0;
}
