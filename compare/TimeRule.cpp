#include "TimeRule.h"

namespace {

// Wide enough for the difference of any two times in nanoseconds: a time_t
// in nanoseconds alone overflows 64 bits beyond the year 2262.
using TWide = __int128;

TWide Magnitude(TWide value) { return value < 0 ? -value : value; }

constexpr int64_t SecondsPerHour = 3600;
constexpr int64_t NsPerSecond = 1'000'000'000;

}  // namespace

bool TTimeRule::Agree(const TFileTime& a, const TFileTime& b) const {
    if (!WindowNs) {
        // The shift of a negative value rounds down (C++20), so times before
        // 1970 fall into the right step. An hour is a whole number of steps,
        // so a shifted time lies in the step shifted by as many.
        const TWide steps = Magnitude(TWide(a.Seconds >> 1) - TWide(b.Seconds >> 1));
        for (int hours = 0; hours <= HourShift; ++hours)
            if (steps == TWide(hours) * (SecondsPerHour / 2)) return true;
        return false;
    }
    const TWide apart = Magnitude((TWide(a.Seconds) - TWide(b.Seconds)) * NsPerSecond +
                                  (TWide(a.Nanoseconds) - TWide(b.Nanoseconds)));
    for (int hours = 0; hours <= HourShift; ++hours)
        if (Magnitude(apart - TWide(hours) * SecondsPerHour * NsPerSecond) <= *WindowNs)
            return true;
    return false;
}
