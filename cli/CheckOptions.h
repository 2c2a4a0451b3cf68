#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Digest.h"
#include "RunCounters.h"
#include "TimeRule.h"

// What the command line asks of one check.
struct TCheckOptions {
    // caCheck also writes a manifest with WriteManifest; caRecord writes
    // one of Source alone, caVerify checks Target against VerifyManifest.
    enum TAction { caCheck, caRecord, caVerify, caHelp, caVersion };
    // How many files go to standard output.
    enum TReport { rpProblems, rpAll, rpNothing };

    TAction Action = caCheck;
    bool Subfolders = true;
    bool Contents = false;
    std::optional<std::string> LogPath;
    LogMode Mode = LogOff;  // LogErrors or LogAll when LogPath is set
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
};

// A command line that cannot be used; what() says why, without the program name.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the options the GNU way (getopt_long: long options may be
// abbreviated, options and operands may be mixed, "--" ends the options).
// Throws TUsageError; getopt's own complaint about an unknown option has
// then already gone to standard error.
TCheckOptions ParseCheckOptions(int argc, char** argv);

// The text of --help.
std::string UsageText();
