/*
 * Checks the two text helpers the comparison output relies on: DisplayText, which makes raw
 * file-name bytes printable, and TDateText, which formats a time_t in a chosen locale. The
 * DisplayText rows pass every case through both the returning form and the appending form, so the
 * two must agree byte for byte. The date tests skip themselves when the German locale cannot be
 * created, and compare the C locale's fixed format otherwise.
 */
#include "DateText.h"
#include "DisplayText.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <string>

namespace {

// The three-byte sequence that stands in for each byte that cannot be shown, as the rows below
// expect it.
const std::string Fffd = "\xEF\xBF\xBD";

// Control bytes (newline, carriage return, tab, escape, nul, delete) become '?', so a name can
// never start a new output line. Each invalid byte gets its own replacement: "ab\xE2\x82" yields
// "ab" plus two replacements, one per byte of the cut-off sequence. Overlong forms, surrogates and
// values past the highest code point are rejected byte by byte too, and decoding picks up again at
// the next valid lead byte.
TEST(DisplayTextTest, ValidTextPassesAndEveryBadByteIsReplaced) {
    struct {
        const char* Name;
        std::string Bytes;
        std::string Shown;
    } const rows[] = {
        {"plain ascii", "/home/user/brief.txt", "/home/user/brief.txt"},
        {"empty", "", ""},
        {"umlauts and sharp s",
         "Gr\xC3\xB6\xC3\x9F"
         "e",
         "Gr\xC3\xB6\xC3\x9F"
         "e"},
        {"three-byte euro sign", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"four-byte emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"newline cannot forge a line", "a\nb\r", "a?b?"},
        {"tab, escape and nul", std::string("\t\x1B\0x", 4), "???x"},
        {"delete", "a\x7F", "a?"},
        {"latin-1 byte", "caf\xE9", "caf" + Fffd},
        {"lone continuation byte", "\x80x", Fffd + "x"},
        {"bytes that never occur", "\xFE\xFF", Fffd + Fffd},
        {"truncated at the end", "ab\xE2\x82", "ab" + Fffd + Fffd},
        {"truncated before ascii", "\xE2\x82z", Fffd + Fffd + "z"},
        {"overlong slash", "\xC0\xAF", Fffd + Fffd},
        {"overlong three-byte", "\xE0\x80\xAF", Fffd + Fffd + Fffd},
        {"overlong four-byte", "\xF0\x80\x80\xAF", Fffd + Fffd + Fffd + Fffd},
        {"surrogate", "\xED\xA0\x80", Fffd + Fffd + Fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", Fffd + Fffd + Fffd + Fffd},
        {"valid after invalid", "\xFF\xC3\xA4", Fffd + "\xC3\xA4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(DisplayText(row.Bytes), row.Shown);
        // Starting from "x" shows that the append keeps what is already in the string instead of
        // overwriting it.
        std::string appended = "x";
        AppendDisplayText(appended, row.Bytes);
        EXPECT_EQ(appended, "x" + row.Shown);
    }
}

// newlocale returns null when the locale is not installed; the handle is freed at once, since only
// its existence matters for the skip.
bool HasLocale(const char* name) {
    locale_t loc = newlocale(LC_TIME_MASK, name, locale_t(0));
    if (!loc) return false;
    freelocale(loc);
    return true;
}

// 2004-09-16 07:19:10 and midnight of that day, in UTC (the tests run with TZ=UTC).
constexpr time_t Morning = 1095319150;
constexpr time_t Midnight = 1095292800;

// At an exact midnight only the date is printed; one second later the time comes back. Formatting
// Morning again after the midnight cases shows that an earlier call leaves nothing behind that
// changes a later one.
TEST(DateTextTest, GermanShortDateAndLongTime) {
    if (!HasLocale("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const TDateText text("de_DE.UTF-8");
    EXPECT_EQ(text.Format(Morning), "16.09.2004 07:19:10");
    EXPECT_EQ(text.Format(Midnight), "16.09.2004");
    EXPECT_EQ(text.Format(Midnight + 1), "16.09.2004 00:00:01");
    EXPECT_EQ(text.Format(Morning), "16.09.2004 07:19:10");
    std::string appended = "x, ";
    // One second before midnight falls on the previous day, 23:59:59, and is added after the
    // existing "x, ".
    text.AppendTo(appended, Midnight - 1);
    EXPECT_EQ(appended, "x, 15.09.2004 23:59:59");
}

// A locale name that cannot be loaded still yields a working formatter, with the C locale's
// month/day/two-digit-year form; midnight again drops the time.
TEST(DateTextTest, UnknownLocaleFallsBackToC) {
    const TDateText text("xx_NOWHERE.UTF-8");
    EXPECT_EQ(text.Format(Morning), "09/16/04 07:19:10");
    EXPECT_EQ(text.Format(Midnight), "09/16/04");
}

// The copy starts in "C", so the assignment has to replace its locale; it is then used after the
// original and a copy-constructed second one have both been destroyed, so a copy must not depend
// on the original's lifetime.
TEST(DateTextTest, CopiesOutliveTheOriginal) {
    if (!HasLocale("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    TDateText copy("C");
    {
        const TDateText original("de_DE.UTF-8");
        copy = original;
        TDateText second(original);
        EXPECT_EQ(second.Format(Morning), "16.09.2004 07:19:10");
    }
    EXPECT_EQ(copy.Format(Morning + 2), "16.09.2004 07:19:12");
}

// -1 is one second before the epoch, so negative time_t values must format rather than fail.
TEST(DateTextTest, TimesBefore1970AreShown) {
    const TDateText text("C");
    EXPECT_EQ(text.Format(-1), "12/31/69 23:59:59");
}

}  // namespace
