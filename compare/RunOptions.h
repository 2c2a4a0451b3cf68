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
};
