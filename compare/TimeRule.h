#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

// A modification time as the file system keeps it.
struct TFileTime {
    time_t Seconds = 0;
    long Nanoseconds = 0;  // 0 to 999,999,999
};

// When the modification times of a file and its counterpart agree.
//
// Without a window, as the window's run has always compared them: when both
// lie in the same 2-second step (the resolution of FAT's times), so 10 and 11
// seconds agree, 11 and 12 do not. With a window, when they lie at most that
// far apart, to the nanosecond. An hour shift lets times also agree that
// differ by exactly 1 to HourShift whole hours, by either rule: a copy on a
// FAT or exFAT stick, which keeps local time, shows every time an hour off
// after a change of daylight saving time.
struct TTimeRule {
    static constexpr int64_t MostWindowSeconds = 999'999'999;
    static constexpr int MostHourShift = 24;

    // Nanoseconds, 0 to MostWindowSeconds seconds; none: the 2-second step.
    std::optional<int64_t> WindowNs;
    int HourShift = 0;  // 0 to MostHourShift

    bool Agree(const TFileTime& a, const TFileTime& b) const;
};
