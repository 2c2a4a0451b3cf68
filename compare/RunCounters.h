#pragma once

#include <array>
#include <cstdint>

// The seven counters of a run, in the order their labels are reset.
enum TCounter : int {
    ctFileCount,
    ctFolderCount,
    ctNotFoundCount,
    ctOpenErrorCount,
    ctDateDiffCount,
    ctSizeDiffCount,
    ctCompareErrorCount,
    // Counted only with the walk rules of the terminal checker, after the
    // window's seven.
    ctOnlyInTargetCount,
    ctFolderNotFoundCount,
    ctNameConflictCount,
};
// The window's counters.
inline constexpr int CounterCount = 7;
// With those of the walk rules.
inline constexpr int AllCounterCount = 10;

struct RunCounters {
    int32_t FileCount = 0;
    int32_t FolderCount = 0;
    int32_t NotFoundCount = 0;
    int32_t DateDiffCount = 0;
    int32_t SizeDiffCount = 0;
    int32_t CompareErrorCount = 0;
    int32_t OpenErrorCount = 0;
    int32_t OnlyInTargetCount = 0;    // files and folders, each folder once
    int32_t FolderNotFoundCount = 0;  // source folders
    int32_t NameConflictCount = 0;    // source entries

    int32_t Get(TCounter which) const;
    void Reset() { *this = RunCounters{}; }
};

inline int32_t RunCounters::Get(TCounter which) const {
    switch (which) {
        case ctFileCount:
            return FileCount;
        case ctFolderCount:
            return FolderCount;
        case ctNotFoundCount:
            return NotFoundCount;
        case ctOpenErrorCount:
            return OpenErrorCount;
        case ctDateDiffCount:
            return DateDiffCount;
        case ctSizeDiffCount:
            return SizeDiffCount;
        case ctCompareErrorCount:
            return CompareErrorCount;
        case ctOnlyInTargetCount:
            return OnlyInTargetCount;
        case ctFolderNotFoundCount:
            return FolderNotFoundCount;
        case ctNameConflictCount:
            return NameConflictCount;
    }
    return 0;
}

// The log choice of a run; the value is what the settings file stores.
enum LogMode : int32_t { LogOff = 0, LogErrors = 1, LogAll = 2 };
