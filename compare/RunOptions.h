#pragma once

#include <functional>
#include <string>

#include "RunCounters.h"

class TLogFile;

// What the user chose for a run, handed to it as one value at its start.
struct TRunOptions {
    bool Subfolders = true;    // walk subfolders ("Suche in Subdirectorys")
    bool Suchmethode = false;  // compare contents
    LogMode Mode = LogOff;
    // The run's open log, or none; written only with LogErrors or LogAll.
    TLogFile* LogFile = nullptr;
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
    // to the caller's thread. With the lister a run has 1 + Readers threads
    // beside the caller's.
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
