// The viewer's command line: "pixalto [FICHIER | DOSSIER]", --help and --version.
#pragma once

#include <string>

struct TCommandLine {
    enum class TAction { Run, Help, Version, Error };
    TAction Action = TAction::Run;
    std::string Path;    // the file or folder to open; "" for none
    std::string Message; // what is wrong, for Error
};

// Reads the arguments after the program's name. "--" ends the options.
TCommandLine ParseCommandLine(int argc, const char* const* argv);
// The texts printed on standard output.
std::string CommandLineHelp();
std::string CommandLineVersion();
