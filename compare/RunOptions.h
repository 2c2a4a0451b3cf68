#pragma once

#include <atomic>
#include <functional>

#include "RunCounters.h"

class TLogFile;

// Everything a run is asked to do, handed to it as one value at its start.
struct TRunOptions {
    bool Subfolders = true;    // walk subfolders ("Suche in Subdirectorys")
    bool Suchmethode = false;  // compare contents
    LogMode Mode = LogOff;
    // The run's open log, or none; written only with LogErrors or LogAll.
    TLogFile* LogFile = nullptr;
    // Check the next files on other threads while the current ones are
    // shown. Lines, their order, counters and log stay those of a walk that
    // checks one file after the other: a check made ahead is taken only
    // while both files are still those it read.
    bool ReadAhead = true;
    // Walk on a thread of its own, a few thousand files at most ahead of
    // the caller's thread, which makes every call of the view (lines,
    // counters, message processing, the stop question) and writes the log
    // in the walk's order. The caller's thread then only shows the run, so
    // the time a window spends drawing and serving input is no longer added
    // to the walk's. A stop question answered yes ends the run exactly
    // where the walk on the caller's thread would have ended it.
    bool WalkAhead = true;
    // A check made ahead stands as it was made, without a second look at the
    // counterpart when the walk reaches the file, and without contents the
    // counterparts are looked up ahead for the walk too. Set for the walk of
    // a WalkAhead run: its results are shown only a few thousand files later
    // anyway, so a second look there could not keep a change made after it
    // from being shown either. Each result is still that of a check made
    // during the run, and of one moment of each file.
    bool AheadStands = false;
    // Raised once nobody waits for the run's results any more: a content
    // check under way gives up between two blocks of its files, so that a
    // large file does not hold up the end of a run that has stopped.
    const std::atomic<bool>* Abandon = nullptr;
    // Called now and then on the walk's thread while one file takes long:
    // between two blocks of its content check, and while the walk waits
    // for the check of it made ahead.
    std::function<void()> WhileLong;
};
