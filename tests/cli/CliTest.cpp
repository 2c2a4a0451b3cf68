/*
 * Runs the vellum-check program as a child process on temporary trees and checks its exit status,
 * its standard output and error, and its log against expected text. Each group builds a source and
 * a target tree with TempTree, mostly stamped with Stamp so that times agree, then calls
 * RunChecker or Start from CheckerProcess and compares the results. Table-driven groups use
 * parameter rows (CliStatus, CliFailure) or local row arrays under SCOPED_TRACE, and CliLongRun
 * builds one large tree for its whole suite. Per the rows, status 0 means the trees agree, 1 that
 * problems were found, and 2 trouble.
 */
#include "CheckerProcess.h"
#include "HeldLock.h"
#include "TempTree.h"
#include "UserRows.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// 2004-09-16 07:09:10 UTC, an even second.
constexpr time_t Stamp = 1095318550;
// Its date-time text in the C locale, which the checker is run with.
const std::string StampText = "09/16/04 07:09:10";

// Names in folder in readdir order, without . and .., which is the order the checker's walk is
// expected to follow; the list is empty when the folder cannot be opened.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

// Splits on eol and drops a trailing empty piece: "a\r\nb\r\n" and "a\r\nb" both give {"a", "b"},
// and "a\r\n\r\nb" keeps its empty middle line. Empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text, const std::string& eol) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find(eol, pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + eol.size();
    }
    return lines;
}

// ---- exit status ---------------------------------------------------------

struct TStatusRow {
    const char* Name;
    std::function<void(const TempTree&)> Change;  // applied to a pair of identical trees
    // Builds the command line from the tree's paths; With puts the options first and the roots
    // last.
    std::function<std::vector<std::string>(const TempTree&)> Args;
    int Status;
    const char* Message;  // expected in standard error, "" for none in particular
    // Rows that take rights away, which root reads past.
    bool NeedsNonRoot = false;
};

// The two operands, source first.
std::vector<std::string> Roots(const TempTree& t) { return {t.path("src"), t.path("dst")}; }

// Options come first and the two roots last, matching the usage line "OPTION... QUELLE ZIEL".
std::vector<std::string> With(std::vector<std::string> options, const TempTree& t) {
    for (std::string& root : Roots(t)) options.push_back(root);
    return options;
}

void Nothing(const TempTree&) {}

// Every row starts from the same pair of trees, each holding a three-byte a.txt and a two-byte
// sub/b.txt at Stamp. The two OtherBytes rows keep size and time equal, so the checker compares
// time and size unless --contents asks for bytes. The rows with status 2 cover one folder under
// two spellings, roots that are missing or unreadable, and logs that cannot be opened or written.
const TStatusRow StatusRows[] = {
    {"IdenticalTrees", Nothing, Roots, 0, ""},
    {"MissingCounterpart", [](const TempTree& t) { t.remove("dst/sub/b.txt"); }, Roots, 1, ""},
    {"MissingCounterpartFolder", [](const TempTree& t) { t.remove("dst/sub"); }, Roots, 1, ""},
    {"OtherSize", [](const TempTree& t) { t.file("dst/a.txt", "aaaa", Stamp); }, Roots, 1, ""},
    {"OtherTime", [](const TempTree& t) { t.setTime("dst/a.txt", Stamp + 10); }, Roots, 1, ""},
    {"OtherBytesWithoutContentCheck", [](const TempTree& t) { t.file("dst/a.txt", "abc", Stamp); },
     Roots, 0, ""},
    {"OtherBytesWithContentCheck", [](const TempTree& t) { t.file("dst/a.txt", "abc", Stamp); },
     [](const TempTree& t) { return With({"--contents"}, t); }, 1, ""},
    {"ProblemOnlyInSubfolderWithoutSubfolders",
     [](const TempTree& t) { t.remove("dst/sub/b.txt"); },
     [](const TempTree& t) { return With({"--no-subfolders"}, t); }, 0, ""},
    {"EqualRoots", Nothing,
     [](const TempTree& t) {
         return std::vector{t.path("src"), t.path("src")};
     },
     2, "Quell- und Zielverzeichnis sind gleich!"},
    {"OneRootSpelledTwoWays", Nothing,
     [](const TempTree& t) {
         // dst/../src/. with a trailing slash names src, so the roots must be compared as folders,
         // not as text.
         return std::vector{t.path("src"), t.path("dst/../src/.") + "/"};
     },
     2, "vellum-check: Quell- und Zielverzeichnis sind gleich!\n"},
    {"RootAndALinkToIt", [](const TempTree& t) { t.symlink(t.path("src"), "link"); },
     [](const TempTree& t) {
         // A symbolic link to src must count as src itself.
         return std::vector{t.path("link"), t.path("src")};
     },
     2, "vellum-check: Quell- und Zielverzeichnis sind gleich!\n"},
    {"MissingSource", Nothing,
     [](const TempTree& t) {
         return std::vector{t.path("none"), t.path("dst")};
     },
     2, "kann nicht gelesen werden"},
    {"MissingTarget", Nothing,
     [](const TempTree& t) {
         return std::vector{t.path("src"), t.path("none")};
     },
     2, "kann nicht gelesen werden"},
    {"EmptySource", Nothing,
     [](const TempTree& t) {
         // An empty operand is reported as a folder that cannot be read, not as a usage error.
         return std::vector<std::string>{"", t.path("dst")};
     },
     2, "kann nicht gelesen werden"},
    {"UnreadableSource", [](const TempTree& t) { t.chmod("src", 0); }, Roots, 2,
     "kann nicht gelesen werden", true},
    {"LogInMissingFolder", Nothing,
     [](const TempTree& t) {
         return With({"--log", t.path("none/x.log")}, t);
     },
     2, " (Ungültiger Dateiname)\n"},
    {"LogOnAFullDisk", Nothing,
     [](const TempTree& t) {
         // /dev/full takes the open but fails every write; --log-all makes sure something is
         // written, so the failure comes while writing.
         return With({"--log", "/dev/full", "--log-all"}, t);
     },
     2, " (Zu wenig Speicherplatz)\n"},
    {"LogIsAFolder", Nothing,
     [](const TempTree& t) {
         return With({"--log", t.path("src")}, t);
     },
     2, " (E/A-Fehler 21)\n"},
};

class CliStatus : public ::testing::TestWithParam<TStatusRow> {};

TEST_P(CliStatus, TellsAgreementProblemsAndTrouble) {
    const TStatusRow& row = GetParam();
    if (row.NeedsNonRoot && RunningAsRoot()) GTEST_SKIP() << "root can read every folder";
    TempTree tree;
    // Both sides get the same files and times, so the trees agree until Change runs.
    for (const char* side : {"src", "dst"}) {
        tree.file(std::string(side) + "/a.txt", "aaa", Stamp);
        tree.file(std::string(side) + "/sub/b.txt", "bb", Stamp);
    }
    row.Change(tree);
    const TRun run = RunChecker(row.Args(tree));
    ASSERT_TRUE(run.Exit.Exited) << "killed by signal " << run.Exit.Signal;
    EXPECT_EQ(run.Exit.Status, row.Status) << run.Err;
    // An empty Message is found at position 0 of any text, so such rows check nothing in standard
    // error.
    EXPECT_NE(run.Err.find(row.Message), std::string::npos) << run.Err;
    // Trouble must leave standard output empty, with no partial report.
    if (row.Status == 2) {
        EXPECT_EQ(run.Out, "");
    }
}

// Each row's Name becomes its test's name, so it must hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, CliStatus, ::testing::ValuesIn(StatusRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- few descriptors ----------------------------------------------------

// Runs the checker with a descriptor limit (soft and hard, so that it cannot
// raise it) that leaves free descriptors beside those it inherits; its exit
// status and standard output. Set in a child, which the limit binds alone.
std::pair<int, std::string> RunWithFewDescriptors(const std::vector<std::string>& args, int free) {
    // The limit has to be set in a separate child, since in the test process it would bind the
    // test too; the child sends its report back through this pipe.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {-1, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Three more are open when the checker starts: its output, its
        // errors and its input.
        int left = free + 3, fd = 0;
        // Counts closed descriptor numbers upward from 0 until free + 3 have been found, and fd
        // ends on the last one. With free 6 and descriptors 0 to 4 open, the numbers 5 to 13 are
        // counted, fd ends at 13, and the limit of 14 leaves exactly those nine numbers free.
        for (;; ++fd)
            if (::fcntl(fd, F_GETFD) < 0 && --left == 0) break;
        const rlimit few{rlim_t(fd + 1), rlim_t(fd + 1)};
        std::string report;
        // A failed setrlimit reports "-", which has no newline, so the parent returns -1 with that
        // text.
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) {
            report = "-";
        } else {
            const TRun run = RunChecker(args);
            // The first line holds the exit status, or 100 plus the signal when the checker was
            // killed; standard output and then standard error follow it.
            report = std::to_string(run.Exit.Exited ? run.Exit.Status : 100 + run.Exit.Signal) +
                     "\n" + run.Out + run.Err;
        }
        // The report is the child's only result; _exit skips the atexit handlers and stream
        // flushing of the copied test process.
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    // The text before the first newline is the status, and the rest is the checker's output.
    const std::size_t end = report.find('\n');
    if (end == std::string::npos) return {-1, report};
    return {std::stoi(report.substr(0, end)), report.substr(end + 1)};
}

TEST(CliDescriptors, IdenticalTreesAgreeWithFewDescriptorsToSpare) {
    // Few descriptors beyond what the walk needs alone (two a folder, two
    // for the pair it compares): the helpers that read ahead find none, and
    // the check must still agree, with the lines of a run without a limit.
    // A checker built with the sanitizers is left out: their runtime opens
    // descriptors of its own to look at memory, and fails without them.
    if (std::getenv("UBSAN_OPTIONS") || std::getenv("ASAN_OPTIONS") || std::getenv("TSAN_OPTIONS"))
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
    TempTree tree;
    // Every fourth file (i = 3, 7, ...) holds 300 KiB and the rest four bytes, in the root and in
    // subfolder a, so each side has 80 files.
    const std::string big(300 * 1024, 'b');
    for (const char* side : {"src", "dst"})
        for (int i = 0; i < 40; ++i) {
            const std::string& data = i % 4 == 3 ? big : "same";
            tree.file(std::string(side) + "/f" + std::to_string(i), data, Stamp);
            tree.file(std::string(side) + "/a/g" + std::to_string(i), data, Stamp);
        }
    // Each mode first runs without a limit and must agree there, so a failure below comes from the
    // limit.
    for (const bool contents : {true, false}) {
        SCOPED_TRACE(contents ? "contents" : "time and size");
        const std::vector<std::string> args = contents ? With({"--contents"}, tree) : Roots(tree);
        const TRun unlimited = RunChecker(args);
        ASSERT_EQ(unlimited.Exit.Status, 0) << unlimited.Err;
        // Six descriptors are left free beyond the three inherited ones; the limited run's output
        // must equal the unlimited run's standard output followed by its standard error, byte for
        // byte.
        const auto [status, output] = RunWithFewDescriptors(args, 6);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, unlimited.Out + unlimited.Err);
    }
}

// ---- a log that cannot be had --------------------------------------------

TEST(CliLog, AFailedLogNamesItsPathAndTheSystemsReason) {
    TempTree tree;
    tree.file("src/a.txt", "aaa", Stamp);
    tree.file("dst/a.txt", "aaa", Stamp);
    tree.dir("read-only");
    // Read and search rights without write, so no log can be created inside.
    tree.chmod("read-only", 0555);
    const std::string otherRun = "lines of another run\r\n";
    tree.file("held.log", otherRun);
    // Keeps held.log locked for the whole test, as another run writing it would; Held confirms the
    // lock was taken before any row runs.
    const THeldLock held(tree.path("held.log"));
    ASSERT_TRUE(held.Held());
    // The C library's text for an errno, which each expected message puts before the checker's own
    // reason in parentheses.
    const auto reason = [](int err) { return std::string(std::strerror(err)); };
    const struct {
        const char* Name;
        std::string Log;
        std::string Message;  // the whole of standard error
        bool NeedsUser = false;
    } rows[] = {
        {"missing folder", tree.path("none/x.log"),
         "Logfile »" + tree.path("none/x.log") + "« kann nicht angelegt werden: " + reason(ENOENT) +
             " (Ungültiger Dateiname)"},
        {"folder that takes no new files", "/proc/vellum-check.log",
         "Logfile »/proc/vellum-check.log« kann nicht angelegt werden: " + reason(ENOENT) +
             " (Ungültiger Dateiname)"},
        {"folder without write right", tree.path("read-only/x.log"),
         "Logfile »" + tree.path("read-only/x.log") +
             "« kann nicht angelegt werden: " + reason(EACCES) + " (Dateizugriff verweigert)",
         true},
        {"a folder", tree.path("src"),
         "Logfile »" + tree.path("src") + "« kann nicht angelegt werden: " + reason(EISDIR) +
             " (E/A-Fehler 21)"},
        {"full disk while writing", "/dev/full",
         "Logfile »/dev/full« kann nicht geschrieben werden: " + reason(ENOSPC) +
             " (Zu wenig Speicherplatz)"},
        {"log another run is writing", tree.path("held.log"),
         "Logfile »" + tree.path("held.log") +
             "« kann nicht angelegt werden: von einem anderen Programm gesperrt (E/A-Fehler 32)"},
    };
    TUserRows userRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Only rows marked NeedsUser are put to userRows.LeaveOut, by their name.
        if (row.NeedsUser && userRows.LeaveOut(row.Name)) continue;
        // --quiet keeps standard output empty, and --log-all gives the checker lines to write, so
        // the /dev/full row fails while writing, not at open.
        const TRun run = RunChecker(
            {"--quiet", "--log-all", "--log", row.Log, tree.path("src"), tree.path("dst")});
        ASSERT_TRUE(run.Exit.Exited) << "killed by signal " << run.Exit.Signal;
        EXPECT_EQ(run.Exit.Status, 2);
        // Standard error must be this one line and nothing else, with no summary after it.
        EXPECT_EQ(run.Err, "vellum-check: " + row.Message + "\n");
        EXPECT_EQ(run.Out, "");
    }
    // Checked after all rows: the refused open must not have cut the other run's log.
    EXPECT_EQ(tree.read("held.log"), otherRun) << "the other run's log was cut";
    userRows.Report();
}

// ---- what could not be read ---------------------------------------------

struct TFailureRow {
    const char* Name;
    std::function<void(const TempTree&)> Change;  // applied to a pair of identical trees
    std::vector<std::string> Options;
    int Status;
    // Expected in standard output and standard error, with SRC and DST for
    // the two roots.
    std::vector<std::string> Out;
    std::vector<std::string> Err;
    // True unless a row says otherwise, since most rows take rights away.
    bool NeedsNonRoot = true;
};

// The text the rows expect after a path that could not be entered.
const std::string Denied = std::strerror(EACCES);

const TFailureRow FailureRows[] = {
    {"SourceFolderWithoutReadRight",
     [](const TempTree& t) { t.chmod("src/sub", 0300); },
     {},
     2,
     {"SRC/sub, ?, ?\nOPEN: DST/sub, ?, ?\n"},
     {"vellum-check: Verzeichnis »SRC/sub« kann nicht gelesen werden: " + Denied + "\n",
      "Datei exklusiv geöffnet: 1\n"}},
    {"SourceFolderWithoutReadRightQuiet",
     [](const TempTree& t) { t.chmod("src/sub", 0300); },
     {"--quiet"},
     2,
     {},
     {"vellum-check: Verzeichnis »SRC/sub« kann nicht gelesen werden: " + Denied + "\n"}},
    {"SourceFolderWithoutSearchRight",
     [](const TempTree& t) { t.chmod("src/sub", 0600); },
     {},
     2,
     {"SRC/sub/b.txt, ?, ?\nOPEN: DST/sub/b.txt, 2, " + StampText + "\n",
      "SRC/sub/deeper, ?, ?\nOPEN: DST/sub/deeper, ?, ?\n"},
     {"vellum-check: SRC/sub/b.txt: " + Denied + "\n",
      "vellum-check: Verzeichnis »SRC/sub/deeper« kann nicht gelesen werden: " + Denied + "\n"}},
    {"TargetFolderWithoutReadRight",
     [](const TempTree& t) { t.chmod("dst/sub", 0300); },
     {},
     0,
     {},
     {"Datei exklusiv geöffnet: 0\n"}},
    {"TargetFolderWithoutSearchRight",
     [](const TempTree& t) { t.chmod("dst/sub", 0600); },
     {},
     1,
     {"SRC/sub/b.txt, 2, " + StampText + "\nOPEN: DST/sub/b.txt, ?, ?\n",
      "SRC/sub/deeper/c.txt, 1, " + StampText + "\nOPEN: DST/sub/deeper/c.txt, ?, ?\n"},
     {"vellum-check: DST/sub/b.txt: " + Denied + "\n",
      "vellum-check: DST/sub/deeper: " + Denied + "\n", "Datei exklusiv geöffnet: 2\n"}},
    // A pipe is no copy of a file: the file has no counterpart, and nothing
    // is opened.
    {"CounterpartThatIsNoFileWithContents",
     [](const TempTree& t) {
         t.remove("dst/a.txt");
         ASSERT_EQ(::mkfifo(t.path("dst/a.txt").c_str(), 0644), 0);
         // The pipe gets Stamp as its time, so only the kind of file differs from src/a.txt.
         t.setTime("dst/a.txt", Stamp);
     },
     {"--contents"},
     1,
     {"File Not Found:DST/a.txt\n"},
     {"Datei nicht gefunden:    1\n"},
     false},
};

class CliFailure : public ::testing::TestWithParam<TFailureRow> {};

TEST_P(CliFailure, WhatCouldNotBeReadIsReportedWithItsReason) {
    const TFailureRow& row = GetParam();
    if (row.NeedsNonRoot && RunningAsRoot()) GTEST_SKIP() << "root reads every folder";
    TempTree tree;
    for (const char* side : {"src", "dst"}) {
        tree.file(std::string(side) + "/a.txt", "aaa", Stamp);
        tree.file(std::string(side) + "/sub/b.txt", "bb", Stamp);
        tree.file(std::string(side) + "/sub/deeper/c.txt", "c", Stamp);
    }
    row.Change(tree);
    std::vector<std::string> args = row.Options;
    args.push_back(tree.path("src"));
    args.push_back(tree.path("dst"));
    const TRun run = RunChecker(args);
    // Rights are given back right after the run, before any assertion can end the test early.
    tree.chmod("src/sub", 0755);
    tree.chmod("dst/sub", 0755);
    // Replaces every SRC and DST mark by its root path; 3 is the length of either mark.
    const auto roots = [&](std::string text) {
        for (const auto& [mark, root] :
             {std::pair{"SRC", tree.path("src")}, {"DST", tree.path("dst")}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, 3, root);
        return text;
    };
    ASSERT_TRUE(run.Exit.Exited) << "killed by signal " << run.Exit.Signal;
    EXPECT_EQ(run.Exit.Status, row.Status) << run.Err;
    // Each expected piece must occur somewhere in the output; order and other lines are not
    // checked.
    for (const std::string& out : row.Out)
        EXPECT_NE(run.Out.find(roots(out)), std::string::npos) << run.Out;
    for (const std::string& err : row.Err)
        EXPECT_NE(run.Err.find(roots(err)), std::string::npos) << run.Err;
    // A row without expected output demands an empty standard output.
    if (row.Out.empty()) {
        EXPECT_EQ(run.Out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CliFailure, ::testing::ValuesIn(FailureRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- what is reported ----------------------------------------------------

const std::string Summary =
    "Anzahl Dateien:          4\n"
    "Anzahl Verzeichnisse:    1\n"
    "Datei nicht gefunden:    1\n"
    "Datei exklusiv geöffnet: 0\n"
    "Dateidatum:              0\n"
    "Dateigröße:              1\n"
    "Vergleichsfehler:        0\n";

class CliReport : public ::testing::Test {
protected:
    void SetUp() override {
        Tree.file("src/a.txt", "aaa", Stamp);
        Tree.file("dst/a.txt", "aaa", Stamp);
        Tree.file("src/b.txt", "bbb", Stamp);
        Tree.file("src/c.txt", "ccc", Stamp);
        Tree.file("dst/c.txt", "ccccc", Stamp);
        Tree.file("src/sub/d.txt", "dddd", Stamp);
        Tree.file("dst/sub/d.txt", "dddd", Stamp);
        Tree.setTime("src/sub", Stamp);
        Tree.setTime("dst/sub", Stamp);
    }

    // The two lines of every file in walk order (the file system's listing
    // order, a subfolder where its entry comes), only of files with a problem
    // when problemsOnly.
    std::vector<std::string> Expected(bool problemsOnly) const {
        // Looks each source entry up in lines, whose at() throws on a name it lacks; "sub" stands
        // for the lines of sub/d.txt, which come where the walk meets sub.
        const std::string src = Tree.path("src"), dst = Tree.path("dst");
        const std::map<std::string, std::pair<std::string, std::string>> lines = {
            {"a.txt", {src + "/a.txt, 3, " + StampText, dst + "/a.txt, 3, " + StampText}},
            {"b.txt", {src + "/b.txt, 3, " + StampText, "File Not Found:" + dst + "/b.txt"}},
            {"c.txt",
             {src + "/c.txt, 3, " + StampText, "ERROR: " + dst + "/c.txt, 5, " + StampText}},
            {"sub", {src + "/sub/d.txt, 4, " + StampText, dst + "/sub/d.txt, 4, " + StampText}},
        };
        std::vector<std::string> result;
        for (const std::string& name : Entries(src)) {
            const auto& [listing, outcome] = lines.at(name);
            // a.txt and the file in sub agree, so with problemsOnly only b.txt and c.txt are left.
            if (problemsOnly && (name == "a.txt" || name == "sub")) continue;
            result.push_back(listing);
            result.push_back(outcome);
        }
        return result;
    }

    TempTree Tree;
};

// Every line ends with eol, the last one too; no lines give empty text.
std::string Joined(const std::vector<std::string>& lines, const std::string& eol) {
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

TEST_F(CliReport, LogStandardOutputAndSummaryAsDocumented) {
    const std::string log = Tree.path("check.log");
    // Per these rows, the log uses CR LF and standard output uses LF, and a log without a mode
    // holds the problems. With --log-all the log lists every file, while standard output keeps its
    // own mode.
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        std::optional<std::string> Log;  // expected log content, nothing: no log written
        std::string Out;
        std::string Err;
    } rows[] = {
        {"problems to standard output, summary to standard error",
         {},
         std::nullopt,
         Joined(Expected(true), "\n"),
         Summary},
        {"every file with --verbose",
         {"--verbose"},
         std::nullopt,
         Joined(Expected(false), "\n"),
         Summary},
        {"every file with -v", {"-v"}, std::nullopt, Joined(Expected(false), "\n"), Summary},
        {"nothing with -q", {"-q"}, std::nullopt, "", ""},
        {"log of every file",
         {"--log", log, "--log-all"},
         Joined(Expected(false), "\r\n"),
         Joined(Expected(true), "\n"),
         Summary},
        {"log without a mode holds the problems",
         {"--quiet", "--log=" + log},
         Joined(Expected(true), "\r\n"),
         "",
         ""},
        {"log of problems",
         {"--log-errors", "--quiet", "--log", log},
         Joined(Expected(true), "\r\n"),
         "",
         ""},
    };
    // The log is removed before each row, so a row that expects no log sees only what this run
    // did.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Tree.remove("check.log");
        std::vector<std::string> args = row.Options;
        args.push_back(Tree.path("src"));
        args.push_back(Tree.path("dst"));
        const TRun run = RunChecker(args);
        ASSERT_TRUE(run.Exit.Exited);
        // Every row ends with status 1: the problems count whether or not anything is printed.
        EXPECT_EQ(run.Exit.Status, 1);
        EXPECT_EQ(run.Out, row.Out);
        EXPECT_EQ(run.Err, row.Err);
        if (row.Log) {
            EXPECT_EQ(ReadAll(log), *row.Log);
        } else {
            EXPECT_FALSE(Tree.exists("check.log"));
        }
    }
}

TEST_F(CliReport, LogOfAllFilesHasTwoLinesPerFile) {
    const std::string log = Tree.path("check.log");
    const TRun run =
        RunChecker({"--quiet", "--log-all", "--log", log, Tree.path("src"), Tree.path("dst")});
    const std::string text = ReadAll(log);
    // Four files, two lines each, every one of them ended by CR LF.
    EXPECT_EQ(SplitLines(text, "\r\n").size(), 2u * 4u);
    // The first LF must belong to a CR LF pair.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
}

TEST_F(CliReport, RootsAreJoinedAsGiven) {
    const TRun run = RunChecker({Tree.path("src") + "/", Tree.path("dst") + "/"});
    EXPECT_EQ(run.Exit.Status, 1);
    // A root typed with a trailing slash is joined to its names as typed, which gives a double
    // slash in the reported paths.
    EXPECT_NE(run.Out.find(Tree.path("src") + "//b.txt, 3, " + StampText + "\n" +
                           "File Not Found:" + Tree.path("dst") + "//b.txt\n"),
              std::string::npos)
        << run.Out;
}

// ---- interruption and a vanished reader -----------------------------------

constexpr int BigFolders = 20;
constexpr int BigFilesPerFolder = 1000;

// Two identical trees of 20,000 files: long enough a run to interrupt it.
class CliLongRun : public ::testing::Test {
protected:
    // Built once for the suite: 20 folders of 1000 files on each side, every pair equal, so under
    // --log-all each file adds a listing line and a result line.
    static void SetUpTestSuite() {
        Big = new TempTree;
        for (int f = 0; f < BigFolders; ++f) {
            for (int i = 0; i < BigFilesPerFolder; ++i) {
                std::string rel = "f";
                rel += std::to_string(f);
                rel += "/file";
                rel += std::to_string(i);
                Big->file("src/" + rel, "content of " + rel, Stamp);
                Big->file("dst/" + rel, "content of " + rel, Stamp);
            }
        }
    }
    static void TearDownTestSuite() {
        delete Big;
        Big = nullptr;
    }

    // The log is complete: whole CR LF lines, a listing line and a result
    // line for each file. Returns the number of files in it.
    static std::size_t CheckCompleteLog(const std::string& text) {
        EXPECT_GE(text.size(), 2u);
        // The last two bytes must be CR LF, so a run stopped in the middle of a line shows here.
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "log ends inside a line";
        const std::vector<std::string> lines = SplitLines(text, "\r\n");
        // An odd count would mean a listing line without its result line.
        EXPECT_EQ(lines.size() % 2, 0u);
        for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
            // Only prefixes are checked: since every file agrees, a listing line starts with the
            // source root and its result line with the target root.
            EXPECT_EQ(lines[i].rfind(Big->path("src"), 0), 0u) << lines[i];
            EXPECT_EQ(lines[i + 1].rfind(Big->path("dst"), 0), 0u) << lines[i + 1];
        }
        return lines.size() / 2;
    }

    static TempTree* Big;
};

TempTree* CliLongRun::Big = nullptr;

TEST_F(CliLongRun, SignalAbortsWithACompleteLog) {
    // Each status is 128 plus the signal's number (SIGINT 2, SIGTERM 15), as a shell reports a
    // program killed by that signal; the test also demands a real exit with that status, not a
    // death by the signal.
    const struct {
        const char* Name;
        int Signal;
        int Status;
        int Times;  // signals sent one right after the other
    } rows[] = {{"SIGINT", SIGINT, 130, 1},
                {"SIGTERM", SIGTERM, 143, 1},
                // As "timeout -s INT" sends it, to the program and then its group.
                {"SIGINT twice at once", SIGINT, 130, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TempTree io;
        const std::string log = io.path("run.log");
        const int out = ::open(io.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(io.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid =
            Start({"--contents", "--log", log, "--log-all", Big->path("src"), Big->path("dst")},
                  out, err);
        ::close(out);
        ::close(err);

        // Wait until the run is under way: its log has grown.
        bool running = true;
        // Polls every millisecond until the log has content; a checker that ended first has
        // already been reaped here, so the row fails instead of signalling it.
        for (;;) {
            struct stat st;
            if (::stat(log.c_str(), &st) == 0 && st.st_size > 0) break;
            int raw;
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                running = false;
                break;
            }
            ::usleep(1000);
        }
        ASSERT_TRUE(running) << "the check ended before it could be interrupted";
        // For two signals, both are sent before the checker can react, and the second must not
        // turn the orderly stop into a death by signal.
        for (int i = 0; i < row.Times; ++i) ASSERT_EQ(::kill(pid, row.Signal), 0);
        const TExit exit = Wait(pid);

        ASSERT_TRUE(exit.Exited) << "killed by signal " << exit.Signal;
        EXPECT_EQ(exit.Status, row.Status);
        const std::string errText = ReadAll(io.path("err"));
        EXPECT_NE(errText.find("Abbruch durch Benutzer! Vergleich nicht beendet.\n"),
                  std::string::npos)
            << errText;
        // Fewer files than the tree holds proves that the run really stopped early.
        const std::size_t files = CheckCompleteLog(ReadAll(log));
        EXPECT_LT(files, std::size_t(BigFolders * BigFilesPerFolder));
        // Every file the walk reached is in the log, and no more.
        const std::string counted = "Anzahl Dateien:          " + std::to_string(files) + "\n";
        EXPECT_NE(errText.find(counted), std::string::npos) << errText;
    }
}

TEST_F(CliLongRun, AGoneReaderEndsTheCheckAsItEndsDiffAndTheLogIsClosed) {
    const struct {
        const char* Name;
        bool PipeSignalIgnored;
        int Signal;       // the signal that ends the check, 0: it exits
        int Status;       // when it exits
        const char* Err;  // the whole of standard error
    } rows[] = {
        // As after "| head": no message and no counters below what the reader took.
        {"pipe signal as usual", false, SIGPIPE, 0, ""},
        // Whoever ignores the signal wants the failed write said, as diff and grep say it.
        {"pipe signal ignored", true, 0, 2, "vellum-check: Standardausgabe: Broken pipe\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TempTree io;
        const std::string log = io.path("run.log");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        // The reader is gone before the first line, as after "| head -1" has read its line.
        ::close(pipeFds[0]);
        const int err = ::open(io.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard output is the write end of a pipe whose reader is already closed, and --verbose
        // writes a line for each file there, so the very first write finds no reader.
        const pid_t pid =
            Start({"--verbose", "--log", log, "--log-all", Big->path("src"), Big->path("dst")},
                  pipeFds[1], err, row.PipeSignalIgnored);
        ::close(pipeFds[1]);
        ::close(err);
        // With the default action SIGPIPE kills the checker; with the signal ignored, the write
        // fails with EPIPE and the checker is expected to exit with status 2.
        const TExit exit = Wait(pid);

        if (row.Signal != 0) {
            EXPECT_FALSE(exit.Exited) << "exit status " << exit.Status;
            EXPECT_EQ(exit.Signal, row.Signal);
        } else {
            ASSERT_TRUE(exit.Exited) << "killed by signal " << exit.Signal;
            EXPECT_EQ(exit.Status, row.Status);
        }
        // Standard error must be exactly the row's text: nothing at all, not even a summary, when
        // the signal kills the checker.
        EXPECT_EQ(ReadAll(io.path("err")), row.Err);
        const std::size_t files = CheckCompleteLog(ReadAll(log));
        // Even after a death by SIGPIPE, the log must hold whole line pairs only, and fewer of
        // them than the tree has files.
        EXPECT_LT(files, std::size_t(BigFolders * BigFilesPerFolder)) << "the walk went on";
    }
}

TEST_F(CliLongRun, ASecondRunOnTheSameLogLeavesTheFirstWhole) {
    TempTree io;
    const std::string log = io.path("same.log");
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open(io.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The first run compares contents and keeps the log open while it works.
    const pid_t first = Start(
        {"--quiet", "--contents", "--log-all", "--log", log, Big->path("src"), Big->path("dst")},
        out, err);
    ::close(out);
    ::close(err);
    // Wait until the first run is under way: its log has grown.
    bool running = true;
    for (;;) {
        struct stat st;
        if (::stat(log.c_str(), &st) == 0 && st.st_size > 0) break;
        int raw;
        if (::waitpid(first, &raw, WNOHANG) == first) {
            running = false;
            break;
        }
        ::usleep(1000);
    }
    ASSERT_TRUE(running) << "the first run ended before the second could start";
    // Held where it is, so that it is still writing whenever the second comes.
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    int raw = 0;
    // WUNTRACED waits until the stop has happened, so the second run starts only once the first is
    // frozen with its log open.
    ASSERT_EQ(::waitpid(first, &raw, WUNTRACED), first);
    ASSERT_TRUE(WIFSTOPPED(raw)) << "the first run ended before the second could start";

    // The second run asks only for problems and must still be refused, because the first run has
    // the log locked.
    const TRun second =
        RunChecker({"--quiet", "--log-errors", "--log", log, Big->path("src"), Big->path("dst")});
    ::kill(first, SIGINT);
    ::kill(first, SIGCONT);
    // SIGINT stays pending while the first run is stopped and is delivered after SIGCONT, so the
    // first run ends as an interrupted one with status 130.
    const TExit firstExit = Wait(first);

    ASSERT_TRUE(second.Exit.Exited);
    EXPECT_EQ(second.Exit.Status, 2);
    EXPECT_EQ(second.Err, "vellum-check: Logfile »" + log +
                              "« kann nicht angelegt werden: von einem anderen Programm "
                              "gesperrt (E/A-Fehler 32)\n");
    ASSERT_TRUE(firstExit.Exited) << "killed by signal " << firstExit.Signal;
    EXPECT_EQ(firstExit.Status, 130) << ReadAll(io.path("err"));
    // Whole lines of the first run only, none cut and none of the second.
    CheckCompleteLog(ReadAll(log));
}

// ---- the command line ----------------------------------------------------

TEST(CliCommandLine, HelpAndVersion) {
    const TRun help = RunChecker({"--help"});
    EXPECT_EQ(help.Exit.Status, 0);
    EXPECT_EQ(help.Err, "");
    // rfind at position 0 checks that the text starts with the usage line.
    EXPECT_EQ(help.Out.rfind("Aufruf: vellum-check [OPTION]... QUELLE ZIEL\n", 0), 0u) << help.Out;
    for (const char* option : {"--no-subfolders", "--contents", "--log DATEI", "--log-errors",
                               "--log-all", "--verbose", "--quiet", "--help", "--version"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.Out.find(option), std::string::npos);
    }

    const TRun shortHelp = RunChecker({"-h"});
    EXPECT_EQ(shortHelp.Exit.Status, 0);
    // -h must print exactly what --help prints.
    EXPECT_EQ(shortHelp.Out, help.Out);
    for (const char* option : {"-h, --help", "-q, --quiet", "-v, --verbose"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.Out.find(option), std::string::npos);
    }

    const TRun version = RunChecker({"--version"});
    EXPECT_EQ(version.Exit.Status, 0);
    EXPECT_EQ(version.Out.rfind("vellum-check (Vellum) ", 0), 0u) << version.Out;
}

TEST(CliCommandLine, BadCommandLinesAreTrouble) {
    TempTree tree;
    tree.dir("src");
    tree.dir("dst");
    const std::string src = tree.path("src"), dst = tree.path("dst");
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        const char* Message;
    } rows[] = {
        {"unknown option", {"--bogus", src, dst}, "--bogus"},
        {"log without its file", {src, dst, "--log"}, "--log"},
        {"log mode without a log", {"--log-all", src, dst}, "--log-all braucht --log DATEI"},
        {"no operands", {}, "QUELLE und ZIEL fehlen"},
        {"one operand", {src}, "ZIEL fehlt"},
        {"three operands", {src, dst, dst}, "zu viele Argumente"},
        {"argument to a plain option", {"--contents=yes", src, dst}, "--contents"},
        {"unknown short option", {"-x", src, dst}, "-- 'x'"},
        {"quiet and verbose",
         {"--quiet", "--verbose", src, dst},
         "--quiet und --verbose schließen einander aus"},
        {"verbose and quiet, short and joined",
         {"-vq", src, dst},
         "--quiet und --verbose schließen einander aus"},
        {"an unknown name rule", {"--match-names=case,upper", src, dst}, "»upper«"},
        {"no name rule", {"--match-names=", src, dst}, "--match-names"},
        {"name rules without their list", {src, dst, "--match-names"}, "--match-names"},
        {"an empty pattern", {"--exclude=", src, dst}, "--exclude braucht ein Muster"},
        {"a pattern of slashes only", {"--exclude", "//", src, dst}, "--exclude braucht"},
        {"a file of patterns without its name", {"--exclude-from=", src, dst}, "--exclude-from"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TRun run = RunChecker(row.Args);
        ASSERT_TRUE(run.Exit.Exited);
        // Every bad command line is trouble: status 2, no standard output, and a message.
        EXPECT_EQ(run.Exit.Status, 2);
        EXPECT_EQ(run.Out, "");
        // The program's name, not the path it was started by.
        EXPECT_EQ(run.Err.rfind("vellum-check: ", 0), 0u) << run.Err;
        EXPECT_NE(run.Err.find(row.Message), std::string::npos) << run.Err;
        // Every usage error points the user to --help.
        EXPECT_NE(run.Err.find("vellum-check --help"), std::string::npos) << run.Err;
    }
}

// ---- the walk rules beyond the window's -----------------------------------

class CliRules : public ::testing::Test {
protected:
    // Builds differences that only some rules report: a dot folder whose file exists only in the
    // source, files and a folder found only in the target, a target name with a newline and an
    // empty source folder. It also adds .tmp files on each side, Foo and foo that differ only by
    // letter case, and cafeNfd and cafeNfc, which the rows expect to agree only under the nfc
    // rule.
    void SetUp() override {
        Tree.file("src/a.txt", "aaa", Stamp);
        Tree.file("dst/a.txt", "aaa", Stamp);
        Tree.file("src/.ssh/id_rsa", "key", Stamp);
        Tree.dir("dst/.ssh");
        Tree.file("dst/extra.txt", "ex", Stamp);
        // The rows expect this name printed with ? for the newline, so each report line stays one
        // line.
        Tree.file("dst/new\nline", "n", Stamp);
        Tree.file("dst/newdir/x", "x", Stamp);
        Tree.dir("src/empty");
        Tree.file("src/x.tmp", "t", Stamp);
        Tree.file("dst/y.tmp", "t", Stamp);
        Tree.file("src/Foo", "f", Stamp);
        Tree.file("dst/foo", "f", Stamp);
        Tree.file("src/Cafe\xCC\x81", "c", Stamp);
        Tree.file("dst/Caf\xC3\xA9", "c", Stamp);
    }

    // Standard output as line pairs, sorted: the order of the source's
    // entries is the file system's.
    static std::vector<std::string> Pairs(const std::string& out) {
        // Joins each listing line to its result line and sorts the pairs, so rows do not depend on
        // readdir order; a trailing line without a partner is dropped.
        const std::vector<std::string> lines = SplitLines(out, "\n");
        std::vector<std::string> pairs;
        for (std::size_t i = 0; i + 1 < lines.size(); i += 2)
            pairs.push_back(lines[i] + " | " + lines[i + 1]);
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    }

    std::string S(const std::string& rel) const { return Tree.path("src/" + rel); }
    std::string D(const std::string& rel) const { return Tree.path("dst/" + rel); }

    TempTree Tree;
};

// Puts each value one space past the widest caption, with widths counted in characters: bytes of
// the form 10xxxxxx continue a UTF-8 character and are not counted. "Datei exklusiv geöffnet:" is
// 24 characters (25 bytes), so "Anzahl Dateien:" (15) gets 24 + 1 - 15 = 10 spaces before its
// value.
std::string SummaryOf(const std::vector<std::pair<std::string, int>>& rows) {
    std::size_t column = 0;
    const auto width = [](const std::string& s) {
        return std::size_t(std::count_if(s.begin(), s.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    for (const auto& [caption, value] : rows) column = std::max(column, width(caption));
    std::string text;
    for (const auto& [caption, value] : rows)
        text +=
            caption + std::string(column + 1 - width(caption), ' ') + std::to_string(value) + "\n";
    return text;
}

TEST_F(CliRules, LinesCountersAndStatusOfEachRule) {
    const std::string notFound = "File Not Found:";
    const std::string only = "Nicht in der Quelle:";
    const std::string cafeNfd = "Cafe\xCC\x81", cafeNfc = "Caf\xC3\xA9";
    const auto file = [&](const std::string& rel, int size) {
        return S(rel) + ", " + std::to_string(size) + ", " + StampText;
    };
    const auto onlyFile = [&](const std::string& rel, int size) {
        return only + S(rel) + " | Nur im Ziel:" + D(rel) + ", " + std::to_string(size) + ", " +
               StampText;
    };
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        std::vector<std::string> Pairs;
        std::vector<std::pair<std::string, int>> ExtraCounters;
        int Files;
        int Folders;
        int NotFound;
    } rows[] = {
        {"the window's walk",
         {},
         {file("Foo", 1) + " | " + notFound + D("Foo"),
          file(cafeNfd, 1) + " | " + notFound + D(cafeNfd),
          file("x.tmp", 1) + " | " + notFound + D("x.tmp")},
         {},
         4,
         1,
         3},
        {"both ways, a pattern and the name rules",
         {"--both", "--exclude", "*.tmp", "--match-names=case,nfc"},
         {only + S("extra.txt") + " | Nur im Ziel:" + D("extra.txt") + ", 2, " + StampText,
          only + S("new?line") + " | Nur im Ziel:" + D("new?line") + ", 1, " + StampText,
          only + S("newdir") + " | Verzeichnis nur im Ziel:" + D("newdir"),
          S("empty") + " | Verzeichnis nicht gefunden:" + D("empty")},
         {{"Nur im Ziel:", 3}, {"Verzeichnis nicht gefunden:", 1}, {"Namenskonflikt:", 0}},
         3,
         1,
         0},
        {"dot folders, both ways",
         {"--dot-folders", "--both"},
         {file(".ssh/id_rsa", 3) + " | " + notFound + D(".ssh/id_rsa"),
          file("Foo", 1) + " | " + notFound + D("Foo"),
          file(cafeNfd, 1) + " | " + notFound + D(cafeNfd),
          file("x.tmp", 1) + " | " + notFound + D("x.tmp"), onlyFile(cafeNfc, 1),
          onlyFile("extra.txt", 2), onlyFile("foo", 1),
          only + S("new?line") + " | Nur im Ziel:" + D("new?line") + ", 1, " + StampText,
          only + S("newdir") + " | Verzeichnis nur im Ziel:" + D("newdir"), onlyFile("y.tmp", 1),
          S("empty") + " | Verzeichnis nicht gefunden:" + D("empty")},
         {{"Nur im Ziel:", 6}, {"Verzeichnis nicht gefunden:", 1}},
         5,
         2,
         4},
        {"letter case only",
         {"--match-names", "case", "--exclude=/x.tmp"},
         {file(cafeNfd, 1) + " | " + notFound + D(cafeNfd)},
         {{"Namenskonflikt:", 0}},
         3,
         1,
         1},
    };
    // The first row is the default walk: one way, dot folders left out, and names compared byte
    // for byte, so Foo, the cafe name and x.tmp each lack a counterpart among 4 files. Options
    // such as --both and --match-names bring counters of their own.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        std::vector<std::string> args = row.Options;
        args.push_back(Tree.path("src"));
        args.push_back(Tree.path("dst"));
        const TRun run = RunChecker(args);
        ASSERT_TRUE(run.Exit.Exited);
        EXPECT_EQ(run.Exit.Status, 1);
        std::vector<std::string> expected = row.Pairs;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Pairs(run.Out), expected);
        // The seven counters every run prints, in this order, followed by the row's extras.
        std::vector<std::pair<std::string, int>> counters = {
            {"Anzahl Dateien:", row.Files},
            {"Anzahl Verzeichnisse:", row.Folders},
            {"Datei nicht gefunden:", row.NotFound},
            {"Datei exklusiv geöffnet:", 0},
            {"Dateidatum:", 0},
            {"Dateigröße:", 0},
            {"Vergleichsfehler:", 0}};
        counters.insert(counters.end(), row.ExtraCounters.begin(), row.ExtraCounters.end());
        // Standard error must be the summary alone, aligned as SummaryOf aligns it.
        EXPECT_EQ(run.Err, SummaryOf(counters));
    }
}

TEST_F(CliRules, WhatIsOnlyInTheCopyComesLastInItsFolderAndIsLogged) {
    const std::string log = Tree.path("check.log");
    // --quiet with --log and no mode writes only the problems; with the name rules and patterns,
    // the only problems left are entries found only in the target. "new\nline" sorts before
    // "newdir" because the newline byte is below "d".
    const TRun run =
        RunChecker({"--both", "--quiet", "--log", log, "--exclude", "*.tmp", "--exclude", "/empty/",
                    "--match-names=case,nfc", Tree.path("src"), Tree.path("dst")});
    EXPECT_EQ(run.Exit.Status, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "");
    const std::string only = "Nicht in der Quelle:";
    // The root's entries only in the copy, sorted by bytes, after all the rest.
    EXPECT_EQ(ReadAll(log), only + S("extra.txt") + "\r\nNur im Ziel:" + D("extra.txt") + ", 2, " +
                                StampText + "\r\n" + only + S("new?line") + "\r\nNur im Ziel:" +
                                D("new?line") + ", 1, " + StampText + "\r\n" + only + S("newdir") +
                                "\r\nVerzeichnis nur im Ziel:" + D("newdir") + "\r\n");
}

TEST_F(CliRules, TheSameNameTwiceByTheRulesIsAConflict) {
    Tree.file("src/foo", "f", Stamp);
    const TRun run = RunChecker({"--match-names=case", "-v", Tree.path("src"), Tree.path("dst")});
    EXPECT_EQ(run.Exit.Status, 1);
    const std::vector<std::string> pairs = Pairs(run.Out);
    // foo finds its own name; Foo, by case, finds nothing left.
    EXPECT_NE(std::find(pairs.begin(), pairs.end(),
                        S("foo") + ", 1, " + StampText + " | " + D("foo") + ", 1, " + StampText),
              pairs.end());
    EXPECT_NE(std::find(pairs.begin(), pairs.end(),
                        S("Foo") + ", 1, " + StampText + " | File Not Found:" + D("Foo")),
              pairs.end());
    Tree.remove("src/foo");
    Tree.file("src/FOO", "f", Stamp);
    // FOO and Foo both match foo by case and neither matches it exactly, so both are reported as a
    // name conflict against dst/foo.
    const TRun conflict = RunChecker({"--match-names=case", Tree.path("src"), Tree.path("dst")});
    EXPECT_EQ(conflict.Exit.Status, 1);
    const std::vector<std::string> lines = Pairs(conflict.Out);
    for (const char* name : {"FOO", "Foo"})
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            S(name) + ", 1, " + StampText + " | Namenskonflikt: " + D("foo") +
                                ", 1, " + StampText),
                  lines.end())
            << name;
    // Aligned with the window's counters: "Datei exklusiv geöffnet:" is the widest.
    EXPECT_NE(conflict.Err.find("\nNamenskonflikt:          2\n"), std::string::npos)
        << conflict.Err;
}

TEST(CliRulesStatus, OnlyWhatTheRulesFindMakesTheCheckFail) {
    TempTree tree;
    tree.file("src/a", "a", Stamp);
    tree.file("dst/a", "a", Stamp);
    tree.file("dst/b.tmp", "b", Stamp);
    // These exist only in the target, which a one-way check never looks at, so the first row
    // agrees.
    tree.file("dst/lost+found/x", "x", Stamp);
    const std::string src = tree.path("src"), dst = tree.path("dst");
    const std::string patterns = tree.path("patterns");
    {
        const int fd = ::open(patterns.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A comment line, an anchored folder pattern and a name pattern: the file must cover both
        // differences, as the two --exclude options do.
        const std::string text = "# what never counts\n/lost+found/\n*.tmp\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
    }
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        int Status;
    } rows[] = {
        {"one way", {src, dst}, 0},
        {"both ways", {"--both", src, dst}, 1},
        {"both ways, one pattern", {"--both", "--exclude", "*.tmp", src, dst}, 1},
        {"both ways, both patterns",
         {"--both", "--exclude=*.tmp", "--exclude=lost+found/", src, dst},
         0},
        {"both ways, a file of patterns", {"--both", "--exclude-from", patterns, src, dst}, 0},
        {"a file of patterns that is not there",
         {"--both", "--exclude-from", tree.path("none"), src, dst},
         2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TRun run = RunChecker(row.Args);
        ASSERT_TRUE(run.Exit.Exited);
        EXPECT_EQ(run.Exit.Status, row.Status) << run.Err;
        if (row.Status == 2) {
            // The missing pattern file's message ends with the C library's text, which LC_ALL=C
            // keeps in English.
            EXPECT_EQ(run.Err, "vellum-check: --exclude-from »" + tree.path("none") +
                                   "«: No such file or directory\n");
            EXPECT_EQ(run.Out, "");
        }
    }
}

TEST(CliCommandLine, OptionsMayFollowTheOperandsAndEndAtDoubleDash) {
    TempTree tree;
    tree.file("src/a.txt", "aaa", Stamp);
    tree.file("dst/a.txt", "abc", Stamp);
    // An option after the operands still applies: --contents finds the differing bytes of two
    // a.txt files that agree in size and time.
    EXPECT_EQ(RunChecker({tree.path("src"), tree.path("dst"), "--contents"}).Exit.Status, 1);
    // After "--" a word that looks like an option is a folder.
    const TRun run = RunChecker({"--", "--contents", tree.path("dst")});
    EXPECT_EQ(run.Exit.Status, 2) << "relative folder --contents is not in the test's folder";
    EXPECT_NE(run.Err.find("Verzeichnis »--contents« kann nicht gelesen werden"), std::string::npos)
        << run.Err;
}

}  // namespace
