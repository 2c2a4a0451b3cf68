#include "DateText.h"

#include <langinfo.h>

#include <cstdio>

TDateText::TDateText(const std::string& localeName) {
    locale_t loc = newlocale(LC_TIME_MASK, localeName.c_str(), locale_t(0));
    if (!loc) loc = newlocale(LC_TIME_MASK, "C", locale_t(0));
    // newlocale fails for "C" only when memory is exhausted; the global C
    // locale still gives a text then.
    if (loc) Locale.reset(loc, [](locale_t l) { freelocale(l); });
    const locale_t use = loc ? loc : LC_GLOBAL_LOCALE;
    DateFormat = nl_langinfo_l(D_FMT, use);
    TimeFormat = nl_langinfo_l(T_FMT, use);
}

std::string TDateText::Format(time_t t) const {
    std::string text;
    AppendTo(text, t);
    return text;
}

void TDateText::AppendTo(std::string& out, time_t t) const {
    if (!CachedText.empty() && CachedTime == t) {
        out += CachedText;
        return;
    }
    const locale_t use = Locale ? Locale.get() : LC_GLOBAL_LOCALE;
    std::tm tm{};
    char buffer[256];
    std::size_t length = 0;
    if (localtime_r(&t, &tm)) {
        length = strftime_l(buffer, sizeof buffer, DateFormat.c_str(), &tm, use);
        if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0) {
            buffer[length++] = ' ';
            const std::size_t timeLength =
                strftime_l(buffer + length, sizeof buffer - length, TimeFormat.c_str(), &tm, use);
            if (timeLength == 0) --length;  // nothing fitted: no dangling blank
            length += timeLength;
        }
    } else {
        // A time beyond what the calendar conversion handles must not end
        // the run: its seconds stand in for the text.
        length = std::size_t(std::snprintf(buffer, sizeof buffer, "%lld", (long long)t));
    }
    CachedTime = t;
    CachedText.assign(buffer, length);
    out += CachedText;
}
