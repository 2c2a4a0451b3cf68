/*
 * Tests TIniFile against files made in a TempTree. They cover how it reads integers (decimal, hex
 * with $ or 0x or x, the 32-bit range), booleans and text: section and key names match without
 * regard to case or surrounding blanks, the first match wins, and text is cut at 2047 bytes. They
 * also cover how it writes: only the bytes that must change are changed, line ends, comments, byte
 * order mark, mode and links are kept, no temporary file is left behind, and a failure throws
 * TIniWriteError. Rows that only fail for an ordinary user go through TUserRows and are reported
 * as skipped when run as root.
 */
#include "IniFile.h"

#include "TempTree.h"
#include "UserRows.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The entries of a folder, without "." and "..". A folder that cannot be opened gives an empty
// set. Tests compare these sets from before and after a write to catch leftover files.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

// ---- integers ------------------------------------------------------------

struct TIntegerRow {
    // Used as the gtest parameter name, so it may hold only letters, digits and underscores.
    const char* Name;
    const char* Text;
    std::optional<int32_t> Expected;  // nothing: not a number, the default comes back
};

class IniInteger : public ::testing::TestWithParam<TIntegerRow> {};

TEST_P(IniInteger, ParsesTheWholeValueOrGivesTheDefault) {
    const TIntegerRow& row = GetParam();
    TempTree tree;
    tree.file("s.ini", std::string("[S]\nK=") + row.Text + "\n");
    const TIniFile ini(tree.path("s.ini"));
    // No row expects -99, so getting it back shows that the text was rejected.
    constexpr int32_t def = -99;
    EXPECT_EQ(ini.ReadInteger("S", "K", def), row.Expected.value_or(def));
}

// Hex takes at most eight significant digits and reads them as a 32-bit pattern: "x80000000" gives
// INT32_MIN and "XFFFFFFFF" gives -1. Nine digits fail, but "$000000001" gives 1 because its
// leading zero does not count. A sign before hex, decimal text outside the int32 range, or
// anything after the digits gives the default rather than a wrapped or partial value.
const TIntegerRow IntegerRows[] = {
    {"Plain", "12", 12},
    {"LeadingBlanks", "  12", 12},
    {"LeadingTab", "\t12", 12},
    {"Zero", "0", 0},
    {"LeadingZeros", "007", 7},
    {"Plus", "+7", 7},
    {"Minus", "-2", -2},
    {"Smallest", "-2147483648", INT32_MIN},
    {"Largest", "2147483647", INT32_MAX},
    {"JustAboveLargest", "2147483648", std::nullopt},
    {"JustBelowSmallest", "-2147483649", std::nullopt},
    {"ManyDigits", "99999999999999999999", std::nullopt},
    {"Dollar", "$FF", 255},
    {"DollarLowerCase", "$ff", 255},
    {"ZeroX", "0x7fffffff", INT32_MAX},
    {"ZeroXUpper", "0X10", 16},
    {"XFrom80000000IsNegative", "x80000000", INT32_MIN},
    {"XUpperAllOnes", "XFFFFFFFF", -1},
    {"NineHexDigits", "0X123456789", std::nullopt},
    {"NineDigitsEightSignificant", "$000000001", 1},
    {"HexPrefixOnly", "0x", std::nullopt},
    {"DollarOnly", "$", std::nullopt},
    {"SignedHex", "-$10", std::nullopt},
    {"HexWithBadDigit", "$1G", std::nullopt},
    {"SignOnly", "-", std::nullopt},
    {"Empty", "", std::nullopt},
    {"Word", "yes", std::nullopt},
    {"TrailingGarbage", "12abc", std::nullopt},
    {"InnerBlank", "1 2", std::nullopt},
    {"Fraction", "1.5", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Rows, IniInteger, ::testing::ValuesIn(IntegerRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// "0" reads as false and any other number, -1 included, as true. A word, an empty value or a
// missing key gives back the default, whichever it is.
TEST(IniBool, NonZeroIsTrueAndNoNumberKeepsTheDefault) {
    TempTree tree;
    tree.file("s.ini", "[S]\nZero=0\nTwo=2\nMinus=-1\nWord=yes\nEmpty=\n");
    const TIniFile ini(tree.path("s.ini"));
    const struct {
        const char* Key;
        bool Def;
        bool Expected;
    } rows[] = {
        {"Zero", true, false},   {"Two", false, true},      {"Minus", false, true},
        {"Word", true, true},    {"Word", false, false},    {"Empty", true, true},
        {"Missing", true, true}, {"Missing", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.Key) + (row.Def ? " def true" : " def false"));
        EXPECT_EQ(ini.ReadBool("S", row.Key, row.Def), row.Expected);
    }
}

// ---- reading -------------------------------------------------------------

TEST(IniRead, MatchesNamesIgnoringCaseAndBlanksFirstSectionAndKeyWin) {
    // The file mixes CRLF and LF lines, has a key before any section, has comments starting with
    // ";", and ends without a line break. By the rows, the value "  /home/a b \t" comes back as
    // "/home/a b", trimmed at both ends but with its inner blank kept. The later "quellpfad" line
    // and everything in the second [PFADE] section go unread, so "Nur" gives the default. A value
    // of blanks only reads as "", not as the default.
    TempTree tree;
    tree.file("s.ini",
              "Quellpfad=before any section\r\n"
              "; Vellum settings\r\n"
              "[ pfade ]\r\n"
              ";Zielpfad=commented out\r\n"
              "  QUELLPFAD \t=  /home/a b \t\r\n"
              "quellpfad=second line of the key\r\n"
              "Zielpfad=\r\n"
              "Leer=   \r\n"
              "not a key line\r\n"
              "\r\n"
              "[Einstellungen]\n"
              "Logfile=2\n"
              "[PFADE]\n"
              "Quellpfad=second section\n"
              "Nur=in the second section\n"
              "[Letzte]\n"
              "Ende=ohne Zeilenende");
    const TIniFile ini(tree.path("s.ini"));
    const struct {
        const char* Section;
        const char* Key;
        const char* Expected;
    } rows[] = {
        {"Pfade", "Quellpfad", "/home/a b"}, {"PFADE", "quellPFAD", "/home/a b"},
        {"Pfade", "Zielpfad", ""},           {"Pfade", "Leer", ""},
        {"Pfade", "Nur", "<def>"},           {"Pfade", "not a key line", "<def>"},
        {"einstellungen", "LOGFILE", "2"},   {"Einstellungen", "Quellpfad", "<def>"},
        {"Fehlt", "Logfile", "<def>"},       {"Letzte", "Ende", "ohne Zeilenende"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.Section) + "/" + row.Key);
        EXPECT_EQ(ini.ReadString(row.Section, row.Key, "<def>"), row.Expected);
    }
}

TEST(IniRead, CutsTextValuesAt2047Bytes) {
    TempTree tree;
    // 2047 bytes is the longest value that comes back whole; from "Longer", only the first 2047
    // bytes are returned.
    const std::string exact(2047, 'a');
    const std::string longer = std::string(2047, 'b') + "cut off";
    tree.file("s.ini", "[S]\nExact=" + exact + "\nLonger=" + longer + "\n");
    const TIniFile ini(tree.path("s.ini"));
    EXPECT_EQ(ini.ReadString("S", "Exact", ""), exact);
    EXPECT_EQ(ini.ReadString("S", "Longer", ""), std::string(2047, 'b'));
}

TEST(IniRead, FileThatCannotBeReadGivesDefaults) {
    TempTree tree;
    tree.dir("folder.ini");
    // A blocking open of a FIFO for reading waits for a writer, so this row only completes if the
    // reader does not wait.
    ASSERT_EQ(::mkfifo(tree.path("fifo.ini").c_str(), 0644), 0);
    tree.file("locked.ini", "[S]\nK=1\n");
    // Mode 0 blocks only an ordinary user, since root reads the file anyway; hence this row needs
    // an unprivileged user.
    tree.chmod("locked.ini", 0);
    const struct {
        const char* Name;
        bool NeedsNonRoot;
    } rows[] = {
        {"missing.ini", false}, {"folder.ini", false}, {"fifo.ini", false}, {"locked.ini", true}};
    TUserRows userRows;
    for (const auto& row : rows) {
        if (row.NeedsNonRoot && userRows.LeaveOut(row.Name)) continue;
        SCOPED_TRACE(row.Name);
        const TIniFile ini(tree.path(row.Name));
        EXPECT_EQ(ini.ReadString("S", "K", "def"), "def");
        EXPECT_EQ(ini.ReadInteger("S", "K", 5), 5);
    }
    userRows.Report();
}

// ---- writing -------------------------------------------------------------

struct TWriteRow {
    const char* Name;
    std::optional<std::string> Before;  // nothing: the file does not exist
    const char* Section;
    const char* Key;
    std::string Value;
    std::string After;
};

class IniWrite : public ::testing::TestWithParam<TWriteRow> {};

TEST_P(IniWrite, ChangesOnlyWhatItMust) {
    const TWriteRow& row = GetParam();
    TempTree tree;
    if (row.Before) tree.file("s.ini", *row.Before);
    TIniFile ini(tree.path("s.ini"));
    ini.WriteString(row.Section, row.Key, row.Value);
    EXPECT_EQ(tree.read("s.ini"), row.After);
    // The folder must hold s.ini alone, so a write that goes through a temporary file must not
    // leave it behind.
    EXPECT_EQ(Names(tree.Root), std::set<std::string>{"s.ini"}) << "temporary file left behind";
}

// CRLF lines, comments and a blank line that ends [Pfade]. The write rows check that all of these
// survive.
const std::string Settings =
    "; Vellum\r\n"
    "\r\n"
    "[Pfade]\r\n"
    "Quellpfad = /old\r\n"
    "Zielpfad=/z\r\n"
    "\r\n"
    "[Einstellungen]\r\n"
    "; 0 aus, 1 Fehler, 2 alles\r\n"
    "Logfile=0\r\n";

// "Quellpfad = /old" becomes "Quellpfad = /new", so the blanks around "=" are kept. A new key goes
// before the blank lines that end its section, and added lines take the file's own line end, CRLF
// here and LF in the LF rows. A missing or empty file is started with LF. Section names match
// without regard to case, and only the first matching section is changed or added to. A value is
// cut at its first line break, so "a\r\nb" is stored as "a".
const TWriteRow WriteRows[] = {
    {"ReplacesTheValueOnly", Settings, "pfade", "QUELLPFAD", "/new",
     "; Vellum\r\n\r\n[Pfade]\r\nQuellpfad = /new\r\nZielpfad=/z\r\n\r\n"
     "[Einstellungen]\r\n; 0 aus, 1 Fehler, 2 alles\r\nLogfile=0\r\n"},
    {"ReplacesWithEmptyValue", Settings, "Einstellungen", "Logfile", "",
     "; Vellum\r\n\r\n[Pfade]\r\nQuellpfad = /old\r\nZielpfad=/z\r\n\r\n"
     "[Einstellungen]\r\n; 0 aus, 1 Fehler, 2 alles\r\nLogfile=\r\n"},
    {"AddsKeyBeforeTheBlankLinesEndingItsSection", Settings, "Pfade", "Neu", "1",
     "; Vellum\r\n\r\n[Pfade]\r\nQuellpfad = /old\r\nZielpfad=/z\r\nNeu=1\r\n\r\n"
     "[Einstellungen]\r\n; 0 aus, 1 Fehler, 2 alles\r\nLogfile=0\r\n"},
    {"AddsKeyAtTheEndOfTheLastSection", Settings, "Einstellungen", "Blocksize", "1024",
     Settings + "Blocksize=1024\r\n"},
    {"AddsSectionAtTheEnd", Settings, "Neu", "k", "v", Settings + "[Neu]\r\nk=v\r\n"},
    {"EndsAnUnfinishedLastLineFirst", std::string("[A]\nx=1"), "A", "y", "2", "[A]\nx=1\ny=2\n"},
    {"AddsToSectionWithoutKeys", std::string("[A]\n"), "A", "k", "v", "[A]\nk=v\n"},
    {"ChangesOnlyTheFirstOfTwoEqualSections", std::string("[A]\nk=1\n[a]\nk=2\n"), "A", "K", "3",
     "[A]\nk=3\n[a]\nk=2\n"},
    {"AddsToTheFirstOfTwoEqualSections", std::string("[A]\nx=1\n[A]\nk=2\n"), "A", "k", "3",
     "[A]\nx=1\nk=3\n[A]\nk=2\n"},
    {"LeavesCommentedKeyAlone", std::string("[A]\n;k=1\n"), "A", "k", "2", "[A]\n;k=1\nk=2\n"},
    {"KeepsByteOrderMark", std::string("\xEF\xBB\xBF[A]\nk=1\n"), "A", "k", "2",
     "\xEF\xBB\xBF[A]\nk=2\n"},
    {"StoresValueUpToItsFirstLineBreak", std::string("[A]\nk=1\n"), "A", "k", "a\r\nb",
     "[A]\nk=a\n"},
    {"StartsMissingFileWithLf", std::nullopt, "Pfade", "Quellpfad", "/a",
     "[Pfade]\nQuellpfad=/a\n"},
    {"StartsEmptyFile", std::string(), "Pfade", "Quellpfad", "/a", "[Pfade]\nQuellpfad=/a\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, IniWrite, ::testing::ValuesIn(WriteRows),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(IniWrite, SettingsWrittenInOrderReadBack) {
    TempTree tree;
    TIniFile ini(tree.path("Vellum.ini"));
    // Writes into a file that does not exist yet, so the expected bytes show how each write
    // appends. WriteBool stores 1 or 0, and WriteInteger stores plain decimal, INT32_MIN as
    // "-2147483648".
    ini.WriteString("Pfade", "Quellpfad", "/q");
    ini.WriteString("Pfade", "Zielpfad", "");
    ini.WriteBool("Einstellungen", "Unterverzeichnisse", true);
    ini.WriteBool("Einstellungen", "Suchmethode", false);
    ini.WriteInteger("Einstellungen", "Logfile", 2);
    ini.WriteInteger("Einstellungen", "Blocksize", INT32_MIN);
    EXPECT_EQ(tree.read("Vellum.ini"),
              "[Pfade]\nQuellpfad=/q\nZielpfad=\n[Einstellungen]\nUnterverzeichnisse=1\n"
              "Suchmethode=0\nLogfile=2\nBlocksize=-2147483648\n");
    EXPECT_EQ(ini.ReadString("Pfade", "Zielpfad", "def"), "");
    EXPECT_TRUE(ini.ReadBool("Einstellungen", "Unterverzeichnisse", false));
    EXPECT_FALSE(ini.ReadBool("Einstellungen", "Suchmethode", true));
    EXPECT_EQ(ini.ReadInteger("Einstellungen", "Blocksize", 0), INT32_MIN);
}

TEST(IniWrite, KeepsTheModeOfTheOldFileAndGivesANewOneTheUmasksMode) {
    TempTree tree;
    tree.file("old.ini", "[S]\nK=1\n");
    tree.chmod("old.ini", 0640);
    TIniFile(tree.path("old.ini")).WriteString("S", "K", "2");
    struct stat st;
    ASSERT_EQ(::stat(tree.path("old.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // With umask 027 a new file gets 0666 & ~027 = 0640. The old umask is restored at once so that
    // later tests are unaffected.
    const mode_t saved = ::umask(027);
    TIniFile(tree.path("new.ini")).WriteString("S", "K", "1");
    ::umask(saved);
    ASSERT_EQ(::stat(tree.path("new.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IniWrite, ThroughALinkChangesTheLinkedFile) {
    TempTree tree;
    tree.file("real/s.ini", "[S]\nK=1\n");
    tree.symlink(tree.path("real/s.ini"), "link.ini");
    TIniFile(tree.path("link.ini")).WriteString("S", "K", "2");
    struct stat st;
    // lstat looks at the link itself, so it must still be a link after the write rather than
    // having been replaced by a regular file.
    ASSERT_EQ(::lstat(tree.path("link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(tree.read("real/s.ini"), "[S]\nK=2\n");
}

TEST(IniWrite, FailureThrowsTheMessageAndLeavesNothingBehind) {
    const struct {
        const char* Name;
        bool NeedsNonRoot;
        const char* Key;
    } rows[] = {
        {"MissingFolder", false, "K"},       {"FolderBearingTheName", false, "K"},
        {"ReadOnlyFile", true, "K"},         {"ReadOnlyFileInReadOnlyFolder", true, "K"},
        {"KeyWithEqualsSign", false, "K=1"},
    };
    TUserRows userRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsNonRoot && userRows.LeaveOut(row.Name)) continue;
        TempTree tree;
        std::string file = tree.path("d/s.ini");
        const std::string name = row.Name;
        if (name == "FolderBearingTheName") tree.dir("d/s.ini");
        if (name.starts_with("ReadOnlyFile")) {
            tree.file("d/s.ini", "[S]\nK=1\n");
            tree.chmod("d/s.ini", 0444);
        }
        if (name == "ReadOnlyFileInReadOnlyFolder") tree.chmod("d", 0555);
        if (name == "KeyWithEqualsSign") tree.file("d/s.ini", "[S]\nK=1\n");
        const std::set<std::string> before = Names(tree.path("d"));

        TIniFile ini(file);
        try {
            ini.WriteString("S", row.Key, "2");
            // Reached only if WriteString did not throw.
            ADD_FAILURE() << "no TIniWriteError";
        } catch (const TIniWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "In " + file + " kann nicht geschrieben werden");
        }
        EXPECT_EQ(Names(tree.path("d")), before);
        if (name == "FolderBearingTheName") {
            EXPECT_TRUE(Names(tree.path("d/s.ini")).empty());
        } else if (name != "MissingFolder") {
            EXPECT_EQ(tree.read("d/s.ini"), "[S]\nK=1\n");
        }
    }
    userRows.Report();
}

TEST(IniWrite, WritableFileKeepsItsPlaceWhereNoNewFileCanGo) {
    // A folder that takes no new files, and a file with a second name: in
    // both the value is written into the file itself.
    const struct {
        const char* Name;
        bool NeedsNonRoot;
    } rows[] = {{"ReadOnlyFolder", true}, {"HardLink", false}};
    TUserRows userRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsNonRoot && userRows.LeaveOut(row.Name)) continue;
        TempTree tree;
        tree.file("d/s.ini", "; Kommentar\n[S]\nK=1\nL=lang genug\n");
        const std::string name = row.Name;
        if (name == "HardLink") {
            ASSERT_EQ(::link(tree.path("d/s.ini").c_str(), tree.path("other.ini").c_str()), 0);
        }
        if (name == "ReadOnlyFolder") tree.chmod("d", 0555);

        TIniFile(tree.path("d/s.ini")).WriteString("S", "K", "2");
        EXPECT_EQ(tree.read("d/s.ini"), "; Kommentar\n[S]\nK=2\nL=lang genug\n");
        if (name == "HardLink") {
            EXPECT_EQ(tree.read("other.ini"), tree.read("d/s.ini"));
        }
        // "L=lang genug" shrinks to "L=", so the file must end at its new length with no old bytes
        // left over, and d must still hold s.ini alone.
        TIniFile(tree.path("d/s.ini")).WriteString("S", "L", "");
        EXPECT_EQ(tree.read("d/s.ini"), "; Kommentar\n[S]\nK=2\nL=\n");
        EXPECT_EQ(Names(tree.path("d")), std::set<std::string>{"s.ini"});
    }
    userRows.Report();
}

}  // namespace
