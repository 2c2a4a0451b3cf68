#pragma once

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
};
