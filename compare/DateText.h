#pragma once

#include <ctime>
#include <locale.h>
#include <memory>
#include <string>
#include <type_traits>

// The locale's standard date-and-time text: its short date (D_FMT), then,
// unless the time of day is 00:00:00, a blank and its long time (T_FMT),
// in local time. With de_DE.UTF-8: "16.09.2004 07:19:10".
// Copies share the locale; an object is used by one thread at a time.
class TDateText {
public:
    // localeName "" means the user's LC_TIME; an unknown name falls back to "C".
    explicit TDateText(const std::string& localeName = "");
    std::string Format(time_t t) const;
    // Appends the same text as Format to out, reusing out's storage.
    void AppendTo(std::string& out, time_t t) const;

private:
    using TLocale = std::remove_pointer_t<locale_t>;

    std::string DateFormat;
    std::string TimeFormat;
    std::shared_ptr<TLocale> Locale;
    // The last time converted and its text: a copied tree has runs of equal
    // times, and a file and its counterpart usually share theirs.
    mutable time_t CachedTime = 0;
    mutable std::string CachedText;
};
