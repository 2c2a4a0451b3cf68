#pragma once

#include <string>
#include <vector>

// What the command line asks of the window program:
//     Vellum [OPTION ...] [SOURCE [TARGET]]
// Qt takes its own options (-style, -platform, -qwindowtitle, ...) out of
// it when the application is made; what is left is read here.
struct TCommandLine {
    enum TAction { caShow, caHelp, caVersion, caWrong };
    TAction Action = caShow;
    // The folders to pick in the source and the comparison tree, as given
    // (bytes); at most two.
    std::vector<std::string> Folders;
    // For caWrong: what is wrong, in German, without the program's name.
    std::string Error;
};

// --help, -h or --version before "--", read before Qt starts, so that they
// need no display; caShow for anything else.
TCommandLine::TAction EarlyAction(int argc, char** argv);
// The whole command line once Qt has taken its own options out of it.
TCommandLine ReadCommandLine(int argc, char** argv);
// Whether the command line names a Qt platform (-platform NAME), which
// needs no display of the environment's.
bool NamesPlatform(int argc, char** argv);

// The texts --help and --version print on standard output.
std::string HelpText();
std::string VersionText();
