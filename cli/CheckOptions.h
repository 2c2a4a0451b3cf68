#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Digest.h"
#include "RunCounters.h"
#include "TimeRule.h"

// What the command line asks of one check.
struct TCheckOptions {
    // caCheck also writes a manifest with WriteManifest; caRecord writes
    // one of Source alone, caVerify checks Target against VerifyManifest.
    enum TAction { caCheck, caRecord, caVerify, caHelp, caVersion, caServe };
    // How many files go to standard output.
    enum TReport { rpProblems, rpAll, rpNothing };

    TAction Action = caCheck;
    bool Subfolders = true;
    bool Contents = false;
    std::optional<std::string> LogPath;
    LogMode Mode = LogOff;  // LogErrors or LogAll when LogPath is set (LogErrors unless asked)
    TReport Report = rpProblems;
    // --modify-window and --hour-shift; without either the 2-second step.
    TTimeRule Times;
    // Reported files and the counters as JSON lines on standard output.
    bool Json = false;
    // Walk rules beyond the window's.
    bool Both = false;
    bool DotFolders = false;
    std::vector<std::string> Excludes;      // patterns, as given
    std::vector<std::string> ExcludeFiles;  // files of patterns, one a line
    uint8_t MatchNames = 0;                 // TNameMatch flags
    std::string Source;
    std::string Target;
    std::optional<std::string> WriteManifest;
    TDigestKind ManifestDigest = dkSha256;  // of the manifest written
    std::optional<std::string> VerifyManifest;
    // A folder on another machine ([USER@]HOST:PATH) is reached by Rsh
    // (words, as rsync's -e), which starts RemoteProgram --serve there.
    std::string Rsh = "ssh";
    std::string RemoteProgram = "vellum-check";
};

// A command line that cannot be used; what() says why, without the program name.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The kinds of run a command line can ask for, as a set of bits: which an
// option goes with.
enum TRunKind : uint8_t {
    rkCheck = 1,   // QUELLE ZIEL, with or without --write-manifest
    rkRecord = 2,  // --write-manifest DATEI QUELLE
    rkVerify = 4,  // --verify-manifest DATEI ZIEL
    rkAny = rkCheck | rkRecord | rkVerify,
};

// What the shell offers for an option's argument.
enum TCompletion : uint8_t {
    cpNothing,  // the option takes none
    cpFree,     // a number or a pattern the user types
    cpFile,     // a file name; an empty one is refused
    cpWords,    // one of TOptionRow::Words
};

// One option of the checker. The table of them is the one place an option
// is written down: getopt_long, --help, the checks of what goes together
// and the bash completion are made from it.
struct TOptionRow {
    std::string_view Long = {};  // without the leading "--"
    char Short = 0;              // 0: none
    // The argument's name in --help ("DATEI"); empty: the option takes none.
    std::string_view Value = {};
    // Whether --help and the completion write the argument after "=", for
    // an option whose argument reads as part of it (--match-names=case).
    bool Joined = false;
    TCompletion Completion = cpNothing;
    std::string_view Words = {};  // for cpWords, separated by blanks
    uint8_t Runs = rkAny;         // TRunKind bits
    std::string_view Needs = {};  // the long name of an option it needs; empty: none
    // The long name of an option it cannot be given with; empty: none.
    std::string_view Excludes = {};
    // Its lines in --help, beside its name; '\n' between lines.
    std::string_view Help = {};
    // Takes the option into options; throws TUsageError for an argument
    // that cannot be used. The argument is null for an option without one.
    void (*Take)(TCheckOptions& options, const char* argument) = nullptr;
};

// Every option of the checker, in the order of --help.
std::span<const TOptionRow> CheckOptionRows();

// Reads the options the GNU way (getopt_long: long options may be
// abbreviated, options and operands may be mixed, "--" ends the options).
// Throws TUsageError; getopt's own complaint about an unknown option has
// then already gone to standard error.
TCheckOptions ParseCheckOptions(int argc, char** argv);

// The text of --help.
std::string UsageText();

// The bash completion of the checker: the template's line "@OPTION_TABLE@"
// replaced by the table's words and arguments as bash data.
std::string CompletionScript(std::string_view script);
