#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

// When a check made before the walk shows a file still holds.
//
// Helpers look files up and read their contents ahead of the walk that shows
// them. What they found may be shown only for the same state of the same two
// files: a file replaced, written or truncated in between must get a check
// of what is there now. The state of a file is its identity below: device
// and inode say which file it is; size, modification time and change time
// say it has not been written since. The change time matters most: every
// write and every change of the other times sets it to the present, and no
// program can set it back, so a file written after it was read never has
// the identity it had when it was read.

// Which file, in which state.
struct TFileIdentity {
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    timespec MTime{};
    timespec CTime{};

    static TFileIdentity Of(const struct stat& st);
    bool operator==(const TFileIdentity& other) const;
};

// What a check made ahead of the walk knows of a pair.
enum TEarlierKind : unsigned char {
    ekNone,      // nothing: the walk checks the pair itself
    ekLookup,    // the counterpart was looked up: found with Target, or missing
    ekContents,  // also both files were read: Equal says whether their bytes agree
};

struct TEarlierCheck {
    TEarlierKind Kind = ekNone;
    TFileIdentity Source;  // the source file as it was examined or read
    bool TargetFound = false;
    TFileIdentity Target;  // the counterpart as it was found or read
    bool Equal = false;    // ekContents
};

// Whether earlier stands for the pair as the walk shows it: source is the
// source file as the walk examined it, target the counterpart as the walk
// found it (null when it found none). Only a check of the very state of both
// files stands; a lookup says nothing of contents, and nothing stands for a
// file the walk examined in another state.
bool CheckStands(const TEarlierCheck& earlier, TEarlierKind needed, const TFileIdentity& source,
                 const TFileIdentity* target);
