#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the check of one file found, beside the line that shows it. Several
// differences can come together (time and size, size and contents); a file
// that was not found has no other finding.
enum TOutcomeFlag : uint16_t {
    ofNotFound = 1 << 0,         // no counterpart
    ofTime = 1 << 1,             // modification times in different 2-second steps
    ofSize = 1 << 2,             // sizes differ
    ofContents = 1 << 3,         // the content check found other bytes or lengths
    ofNotOpened = 1 << 4,        // a file could not be examined, opened or read in full
    ofFolderNotListed = 1 << 5,  // a folder whose entries could not be read (Path says which)
    // Found only by walk rules the window does not have:
    ofOnlyInTarget = 1 << 6,    // an entry below the comparison root without a source entry
    ofFolderNotFound = 1 << 7,  // a source folder whose counterpart folder is missing
    ofNameConflict = 1 << 8,    // two source names match this one counterpart by the name rules
    // With ofNotFound: a file whose counterpart is no file but a folder, FIFO,
    // device or socket, which no file agrees with, whatever its size.
    ofOtherKind = 1 << 9,
};

struct TOutcome {
    uint16_t Flags = 0;  // none: the file and its counterpart agree
    // The entry reported is a folder (not listed, missing, or only in the target).
    bool Folder = false;
    // With ofNotOpened and ofFolderNotListed: the display text of the path
    // that could not be read, and the system's reason.
    std::string Path;
    std::string Reason;
    // The same path as bytes, from which it comes back exactly.
    std::string PathBytes;

    bool Equal() const { return Flags == 0; }
    bool Has(TOutcomeFlag flag) const { return (Flags & flag) != 0; }
    // A failure to read something, as opposed to a difference found.
    bool Failed() const { return Has(ofNotOpened) || Has(ofFolderNotListed); }
};

// The beginnings of the result lines of files with a problem; a file that
// agrees has none.
namespace ResultPrefix {
inline constexpr std::string_view NotFound = "File Not Found:";
inline constexpr std::string_view Different = "ERROR: ";
inline constexpr std::string_view NotOpened = "OPEN: ";
// Only with the walk rules of the terminal checker.
inline constexpr std::string_view OnlyInTarget = "Nur im Ziel:";
inline constexpr std::string_view FolderOnlyInTarget = "Verzeichnis nur im Ziel:";
inline constexpr std::string_view FolderNotFound = "Verzeichnis nicht gefunden:";
inline constexpr std::string_view NameConflict = "Namenskonflikt: ";
}  // namespace ResultPrefix

// The beginning of the source list's line of an entry that exists only in
// the comparison folder: the source path it would have follows.
inline constexpr std::string_view NotInSource = "Nicht in der Quelle:";

// What stands for the size and the time of something that could not be examined.
inline constexpr std::string_view UnknownSizeAndTime = ", ?, ?";
