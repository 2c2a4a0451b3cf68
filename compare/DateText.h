#pragma once

#include <ctime>
#include <string>

// The locale's standard date-and-time text: its short date (D_FMT), then,
// unless the time of day is 00:00:00, a blank and its long time (T_FMT),
// in local time. With de_DE.UTF-8: "16.09.2004 07:19:10".
class TDateText {
public:
    // localeName "" means the user's LC_TIME; an unknown name falls back to "C".
    explicit TDateText(const std::string& localeName = "");
    std::string Format(time_t t) const;

private:
    std::string DateFormat;
    std::string TimeFormat;
    std::string LocaleName;
};
