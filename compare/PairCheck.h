#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "ContentCheck.h"
#include "Digest.h"
#include "FileTrust.h"
#include "Outcome.h"
#include "SourceListing.h"
#include "TimeRule.h"

// The check of one file of the source listing against its counterpart, in
// two steps: the source file is examined (its listing line needs its size
// and time), then its counterpart is looked up and time, size and, when
// asked, contents compared. Neither shows or counts anything, so both can be
// made on any thread while the file's folder stays open.

// Looks the counterpart name up in folder as the walk examines its files:
// links followed, and a link that leads nowhere as itself (the source side
// lists such a link as a file). False with errno set when it is not found.
bool LookUpCounterpart(int folder, const char* name, struct stat& st);
// Looks name up in the counterpart of folder, on this machine or on the far
// one, by the same rule: 0 with st, or errno (the counterpart folder's own
// when it could not be opened). between is asked while a far answer is
// waited for: ECANCELED when it gives up.
int LookUpCounterpartOf(const TListedFolder& folder, const std::string& name, struct stat& st,
                        const TBetweenBlocks& between = nullptr);
// The reason shown for errno err of a lookup or read in folder's counterpart.
std::string CounterpartReason(const TListedFolder& folder, int err);

// The source file as the walk examined it.
struct TExamined {
    bool Gone = false;  // vanished since it was listed: the walk shows nothing of it
    // Its examination was cut short by a stop of the run (a lookup that
    // hung): its size and time are not known.
    bool Stopped = false;
    // errno when it is there but its size and time could not be read (a
    // folder that may be listed but not searched): it is shown and counts as
    // a file that could not be opened, never silently left out.
    int StatError = 0;
    int64_t Size = 0;
    time_t MTime = 0;  // modification time, seconds
    long MTimeNs = 0;  // and its nanoseconds
    // Its identity, when it was examined as what an open reaches (not a
    // dangling link).
    bool Identified = false;
    TFileIdentity Identity;
    // A regular file, links followed: the one kind whose counterpart must be
    // a regular file too.
    bool Regular = false;
};

// Examines the file name of folder, whose listing gave it type.
TExamined ExamineFile(const TListedFolder& folder, const char* name, unsigned char type);

// What the check of a pair found: the outcome and the counterpart's size
// and time, and what it knows of both files for a later look (the trust rule).
struct TPairCheck {
    TOutcome Outcome;
    bool TargetKnown = false;  // the counterpart's size and time were read
    int64_t TargetSize = 0;
    time_t TargetTime = 0;
    long TargetTimeNs = 0;
    TEarlierCheck Made;
    // The content check was given up because the run stops: the file has
    // not been checked and never agrees.
    bool Stopped = false;
    // It could not be made here for want of descriptors or memory; the
    // caller makes it again where they may be had.
    bool Refused = false;
    // Refused for want of descriptors: made again once other threads of the
    // run have given theirs back, it may well succeed.
    bool DescriptorsShort = false;
    // The digest of the source's bytes as the content check read them, when
    // the rule asks for one and the check found the bytes equal; invalid else.
    TDigest SourceDigest;
};

// Takes the counterpart as its lookup found it (st) into check: its size
// (0 for a folder), time and identity.
void TakeCounterpart(TPairCheck& check, const struct stat& st);

// What every pair of a run is checked by.
struct TPairRule {
    bool Contents = false;  // compare the bytes too
    TTimeRule Times;
    // Counts the bytes of source files compared by the first pass of a
    // content check, when set; read by whoever shows the speed, on any thread.
    std::shared_ptr<std::atomic<uint64_t>> BytesCompared;
    // With contents, the source's bytes are hashed as the content check
    // reads them (TPairCheck::SourceDigest); no check made earlier is taken
    // then, since it has no digest.
    TDigestKind Digest = dkNone;
};

// Checks source (the file entry, as examined) against its counterpart, the
// file of the same name in its folder's counterpart (or the name the name
// rules found): lookup, time (by rule.Times), size and, with rule.Contents,
// the bytes (two passes when the first finds them equal). A regular file
// whose counterpart is a folder, FIFO, device or socket has no counterpart
// file (ofNotFound with ofOtherKind), whatever the sizes; nothing else of it
// is compared. A file in a name conflict is only looked
// up: which source file its counterpart is a copy of cannot be told.
// earlier, a check of the pair made ahead, is taken instead of reading the
// files again when it stands for the files as found now (CheckStands).
// between is asked between two blocks of a content check. place, when
// given, is kept at the side of each lookup, open and read.
TPairCheck CheckPair(const TPairRule& rule, const TEntry& entry, const TExamined& source,
                     const TEarlierCheck* earlier, const TBetweenBlocks& between,
                     TCheckPlace* place = nullptr);
