/*
 * Reads the program's arguments: --help, -h and --version win wherever they stand before "--", any
 * other dash word before "--" is an error, and the remaining words are up to two folder names.
 */
#include "CommandLine.h"

#include "Texts.h"

#include <cstring>

namespace {
bool Is(const char* arg, const char* option) { return std::strcmp(arg, option) == 0; }
}  // namespace

TCommandLine::TAction EarlyAction(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (Is(argv[i], "--")) break;
        if (Is(argv[i], "--help") || Is(argv[i], "-h")) return TCommandLine::caHelp;
        if (Is(argv[i], "--version")) return TCommandLine::caVersion;
    }
    return TCommandLine::caShow;
}

bool NamesPlatform(int argc, char** argv) {
    // True only when a name follows the option; a -platform at the very end counts as none.
    for (int i = 1; i < argc; ++i) {
        if (Is(argv[i], "--")) break;
        // Qt reads its options with one dash or two.
        if (Is(argv[i], "-platform") || Is(argv[i], "--platform")) return i + 1 < argc;
    }
    return false;
}

TCommandLine ReadCommandLine(int argc, char** argv) {
    TCommandLine line;
    line.Action = EarlyAction(argc, argv);
    if (line.Action != TCommandLine::caShow) return line;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && Is(arg, "--")) {
            options = false;
            continue;
        }
        // A lone "-" is no option and is taken as a folder; after "--" even words starting with a
        // dash are folders.
        if (options && arg[0] == '-' && arg[1] != '\0') {
            line.Action = TCommandLine::caWrong;
            line.Error = std::string(Texts::UnknownOption) + " \u201E" + arg + "\u201C";
            return line;
        }
        line.Folders.emplace_back(arg);
    }
    // With the three folders a, b and c the error names c, and no folder is kept.
    if (line.Folders.size() > 2) {
        line.Action = TCommandLine::caWrong;
        line.Error = std::string(Texts::TooManyFolders) + " \u201E" + line.Folders[2] + "\u201C";
        line.Folders.clear();
    }
    return line;
}

std::string HelpText() { return std::string(Texts::HelpText); }

// VELLUM_VERSION is joined to the space and newline as adjacent string literals at compile time.
std::string VersionText() { return std::string(Texts::ApplicationTitle) + " " VELLUM_VERSION "\n"; }
