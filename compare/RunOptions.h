#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Digest.h"
#include "RunCounters.h"
#include "TimeRule.h"
#include "WalkRules.h"

class TLogFile;
struct TListedFolder;
struct TPairCheck;

// Is handed every file a run shows, in the walk's order, on the thread that
// shows it: a front end that records what was checked (a manifest).
class TCheckedFiles {
public:
    // name (bytes) of folder, and what its check found.
    virtual void Take(const TListedFolder& folder, const std::string& name,
                      const TPairCheck& check) = 0;
    virtual ~TCheckedFiles() = default;
};

// What the user chose for a run, handed to it as one value at its start.
struct TRunOptions {
    bool Subfolders = true;    // walk subfolders ("Suche in Subdirectorys")
    bool Suchmethode = false;  // compare contents
    LogMode Mode = LogOff;
    // The run's open log, or none; written only with LogErrors or LogAll.
    TLogFile* LogFile = nullptr;
    // When the times of a file and its counterpart agree; the window's run
    // keeps the 2-second step.
    TTimeRule Times;
    // Grows by the bytes of source files the content check has compared,
    // when set: a front end that shows the speed reads it during the run.
    std::shared_ptr<std::atomic<uint64_t>> BytesCompared;
    // With a kind and contents, every source file the content check reads
    // is hashed in the pass that reads it anyway (TPairCheck::SourceDigest).
    TDigestKind SourceDigest = dkNone;
    TCheckedFiles* CheckedFiles = nullptr;  // not owned; none: nobody is told
    // The terminal checker's rules; the window walks by the defaults.
    TWalkRules Rules;
};

// How a run is carried out. Whatever it says, a run shows, counts and logs
// what a walk that lists, examines and checks one entry after the other on
// the caller's thread does; only how fast differs.
struct TRunStrategy {
    // List the source tree and examine and check its files on helper
    // threads, ahead of the caller's thread, which then only shows them.
    // Without, no thread is started.
    bool WalkAhead = true;
    // Helper threads that examine and check files ahead, at most (4 at
    // most), started only as the listing gets ahead of them; 0 leaves that
    // to the caller's thread. While they mostly wait for the disk, up to
    // four times as many (16 at most) are started, as a disk serves many
    // requests at a time. With the lister a run has 1 + Readers threads
    // beside the caller's, 1 + 4 * Readers on a disk that keeps them waiting.
    int Readers = 4;
    // Entries listed at most ahead of the one shown.
    int Depth = 4096;
    // The caller's thread examines every file and looks its counterpart up
    // again when it shows it, and takes a content check made ahead only for
    // the very files it read (CheckStands); without contents nothing is
    // checked ahead then. Without, what the helpers found is shown as found:
    // each result is that of a check made during the run, of one moment of
    // each file.
    bool LookAgain = false;
    // Called on a reader's thread before it examines a file (its name's
    // bytes), so that a test can stand in for a kernel that does not
    // answer. Unset in use.
    std::function<void(const std::string& name)> BeforeReading;
};
