#pragma once

#include "Comparison.h"

#include <cstdint>
#include <string>

// The program's options as the settings file stores them; paths are bytes.
struct TSettings {
    std::string Quellpfad;
    std::string Zielpfad;
    bool Unterverzeichnisse = true;
    bool Suchmethode = false;
    int32_t Logfile = LogOff;
    int32_t Blocksize = 1024;

    // The values before the file is read: both paths the current directory
    // (empty when it has been removed), the rest as above.
    static TSettings Defaults();
};

// The settings file with its two sections and six keys. A save is done
// whole while other saves of the same file wait for it, in this program or
// another: two windows that close at once leave the file with the settings
// of one of them, not a mix; a read waits for a save under way. (The wait is
// bounded: a holder that hangs does not hang this program, which then goes
// ahead without waiting.)
class TSettingsFile {
public:
    explicit TSettingsFile(std::string fileName);
    const std::string& FileName() const { return FFileName; }

    // Whether the file is there; a folder of its name counts as missing.
    bool Exists() const;
    // Reads the six keys into `settings`; a key that is missing, or whose
    // value is no valid number, keeps the value there. A file that cannot
    // be read leaves every value.
    void Read(TSettings& settings) const;
    // Writes the six keys in their order, creating the file when missing
    // and leaving its other content alone. Throws TIniWriteError ("In <file>
    // kann nicht geschrieben werden") at the first key that cannot be
    // written; the keys after it are not written.
    void Save(const TSettings& settings) const;

private:
    std::string FFileName;
};
