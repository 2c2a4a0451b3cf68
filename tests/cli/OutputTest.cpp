/*
 * Runs the checker as a child process against small temporary source and target trees, then checks
 * its exit status, standard error and JSON-lines output. The time cases form a parameterised
 * table: each row places the target file's modification time relative to Stamp and expects
 * agreement or a time finding under the window and hour-shift options. The JSON fixtures build
 * trees holding every kind of finding, plus names that are not UTF-8 or that contain a newline.
 * Each output line is parsed and indexed by the path it carries, with path_base64 taking
 * precedence when present. Further tests cover folders that cannot be listed, interruption by
 * SIGINT, manifest verification, the name-matching rules and the progress line on a terminal.
 */
#include "CheckerProcess.h"
#include "TempTree.h"
#include "UserRows.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// 2004-09-16 07:09:10 UTC, at the start of a 2-second step.
constexpr time_t Stamp = 1095318550;
// One hour in seconds. The hour-shift rows use it to place target times a whole number of hours,
// or half an hour, away from Stamp.
constexpr time_t Hour = 3600;

// Sets both the access and the modification time of a path below the tree to seconds plus ns
// nanoseconds. AT_SYMLINK_NOFOLLOW stamps a link itself rather than what it points to.
void SetTime(const TempTree& tree, const std::string& rel, time_t seconds, long ns = 0) {
    // Slot 0 is the access time and slot 1 the modification time; the checker's time comparison is
    // driven only by the modification time.
    const timespec times[2] = {{seconds, ns}, {seconds, ns}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Appends the tree's src and dst folders after the options, as the two operands of an ordinary
// check. The options vector is taken by value, so the caller's rows stay untouched.
std::vector<std::string> With(std::vector<std::string> options, const TempTree& tree) {
    options.push_back(tree.path("src"));
    options.push_back(tree.path("dst"));
    return options;
}

// Every line of text parsed as JSON; a line that does not parse fails the test.
std::vector<json> JsonLines(const std::string& text) {
    std::vector<json> objects;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        // A last line without its newline is reported here but still parsed: end is npos, so
        // substr takes the rest and pos jumps to the end, which ends the loop.
        EXPECT_NE(end, std::string::npos) << "last line without its end";
        const std::string line = text.substr(pos, end == std::string::npos ? end : end - pos);
        // json::parse throws on text that is not JSON; gtest catches the exception and fails the
        // test.
        objects.push_back(json::parse(line));
        EXPECT_TRUE(objects.back().is_object()) << line;
        // Skips past the newline. An empty text yields an empty vector without entering the loop.
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return objects;
}

// Decodes with OpenSSL's EVP_DecodeBlock. An output buffer as long as the input is always enough,
// because every four characters give at most three bytes.
std::string FromBase64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    const int n =
        ::EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    // A negative count means the text held characters outside the base64 alphabet; the marker
    // string then makes the comparison that follows fail visibly.
    if (n < 0) return "(not base64)";
    // The decoder counts the padding as zero bytes.
    std::size_t length = std::size_t(n);
    // Drops one byte for each trailing '='. For example, "YQ==" is counted as 3 bytes by the
    // decoder and ends up as 1.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --length;
    bytes.resize(length);
    return bytes;
}

// The path of an object as bytes, by the documented rule.
std::string PathOf(const json& object) {
    // Prefers path_base64 because, when it is present, path holds only a readable substitute for
    // the raw bytes. The json value converts implicitly to std::string.
    if (object.contains("path_base64")) return FromBase64(object["path_base64"]);
    return object["path"];
}

// ---- the time options ------------------------------------------------------

struct TTimeRow {
    // Test name; INSTANTIATE_TEST_SUITE_P turns it into the gtest name.
    const char* Name;
    std::vector<std::string> Options;
    time_t TargetSeconds;  // the counterpart's time; the source file's is Stamp
    long TargetNs;
    // Expected exit status: 0 when the times count as equal, 1 when the time finding is raised.
    int Status;
};

// Worked rows: "same 2-second step" puts the target 1.9 s after Stamp, which is still in Stamp's
// step, so the files agree. Stamp+2 starts the next step, so they differ. A window of "0,25" is
// accepted and 0.26 s lies outside it. "--hour-shift 1" with window 2 forgives Stamp+Hour-2 but
// not Stamp+Hour+3. Half an hour is never forgiven, even under shift 2.
const TTimeRow TimeRows[] = {
    {"without options, same 2-second step", {}, Stamp + 1, 900'000'000, 0},
    {"without options, next step", {}, Stamp + 2, 0, 1},
    {"within the window", {"--modify-window", "3"}, Stamp - 3, 0, 0},
    {"outside the window", {"--modify-window", "3"}, Stamp + 3, 1, 1},
    {"window with a fraction", {"--modify-window=0.25"}, Stamp, 250'000'000, 0},
    {"window with a decimal comma", {"--modify-window=0,25"}, Stamp, 260'000'000, 1},
    {"window without a whole part", {"--modify-window", ".5"}, Stamp - 1, 500'000'000, 0},
    {"window 0 to the nanosecond", {"--modify-window", "0"}, Stamp, 1, 1},
    {"an hour off, no shift", {}, Stamp + Hour, 0, 1},
    {"an hour off, shift 1", {"--hour-shift", "1"}, Stamp + Hour, 0, 0},
    {"an hour earlier, shift 1, in the step", {"--hour-shift=1"}, Stamp - Hour + 1, 0, 0},
    {"an hour shift beyond the window",
     {"--hour-shift", "1", "--modify-window", "2"},
     Stamp + Hour + 3,
     0,
     1},
    {"an hour shift within the window",
     {"--hour-shift", "1", "--modify-window", "2"},
     Stamp + Hour - 2,
     0,
     0},
    {"two hours, shift 1", {"--hour-shift", "1"}, Stamp + 2 * Hour, 0, 1},
    {"two hours, shift 2", {"--hour-shift", "2"}, Stamp + 2 * Hour, 0, 0},
    {"three hours, shift 3", {"--hour-shift", "3"}, Stamp - 3 * Hour, 0, 0},
    {"24 hours, shift 24", {"--hour-shift", "24"}, Stamp + 24 * Hour, 0, 0},
    {"half an hour, shift 2", {"--hour-shift", "2"}, Stamp + Hour / 2, 0, 1},
};

// Empty fixture that exists only to give the TEST_P rows a suite to run in.
class CliTimes : public ::testing::TestWithParam<TTimeRow> {};

TEST_P(CliTimes, TimesAgreeByTheWindowAndTheHourShift) {
    const TTimeRow& row = GetParam();
    TempTree tree;
    // Identical contents on both sides, so the time is the only thing that can differ.
    tree.file("src/sub/f", "abc");
    tree.file("dst/sub/f", "abc");
    SetTime(tree, "src/sub/f", Stamp);
    SetTime(tree, "dst/sub/f", row.TargetSeconds, row.TargetNs);
    const TRun run = RunChecker(With(row.Options, tree));
    // The ASSERT stops the row before the status check when the checker died from a signal rather
    // than exiting.
    ASSERT_TRUE(run.Exit.Exited) << "killed by signal " << run.Exit.Signal;
    EXPECT_EQ(run.Exit.Status, row.Status) << run.Out << run.Err;
    // The time counter on standard error must match the exit status: 0 for an agreeing row, 1 for
    // a differing one.
    EXPECT_NE(run.Err.find(std::string("Dateidatum:              ") +
                           (row.Status == 0 ? "0" : "1") + "\n"),
              std::string::npos)
        << run.Err;
}

// gtest names may hold only letters, digits and underscores. Every other character becomes '_', so
// "window 0 to the nanosecond" becomes window_0_to_the_nanosecond. All row names stay distinct
// after this replacement.
INSTANTIATE_TEST_SUITE_P(Rows, CliTimes, ::testing::ValuesIn(TimeRows), [](const auto& info) {
    std::string name;
    // Casting to unsigned char before calling isalnum keeps bytes above 127 from reaching it as
    // negative values.
    for (const char c : std::string(info.param.Name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Each row gives a value the option cannot take. A quoted value in the message shows the checker
// echoes the rejected text back; "1000000000" is one past the stated maximum, and ten decimals are
// finer than a nanosecond.
TEST(CliTimes, ValuesThatCannotBeUsedAreUsageErrors) {
    TempTree tree;
    // Both operand folders exist, so only the option value can cause the usage error.
    tree.dir("src");
    tree.dir("dst");
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        const char* Message;
    } rows[] = {
        {"negative window", {"--modify-window", "-1"}, "--modify-window braucht eine Zahl"},
        {"window not a number", {"--modify-window", "zwei"}, "»zwei«"},
        {"window empty", {"--modify-window="}, "--modify-window braucht eine Zahl"},
        {"window with an exponent", {"--modify-window", "1e3"}, "»1e3«"},
        {"window with a sign", {"--modify-window", "+2"}, "»+2«"},
        {"window of a point alone", {"--modify-window", "."}, "».«"},
        {"window with a point and nothing after it", {"--modify-window", "2."}, "»2.«"},
        {"window beyond the largest", {"--modify-window", "1000000000"}, "0 bis 999999999"},
        {"window too long to fit any number",
         {"--modify-window", "123456789012345678901234567890"},
         "--modify-window braucht"},
        {"window finer than a nanosecond", {"--modify-window", "0.0000000001"}, "»0.0000000001«"},
        {"window without its value", {"--modify-window"}, "--modify-window"},
        {"negative shift", {"--hour-shift", "-1"}, "--hour-shift braucht eine ganze Zahl"},
        {"shift beyond 24", {"--hour-shift", "25"}, "von 0 bis 24, nicht »25«"},
        {"shift with a fraction", {"--hour-shift", "1.5"}, "»1.5«"},
        {"huge shift", {"--hour-shift", "99999999999999999999"}, "--hour-shift braucht"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TRun run = RunChecker(With(row.Options, tree));
        ASSERT_TRUE(run.Exit.Exited);
        // Exit status 2 marks a usage error. Nothing is written to standard output, and the
        // message begins with the program name and points to --help.
        EXPECT_EQ(run.Exit.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err.rfind("vellum-check: ", 0), 0u) << run.Err;
        EXPECT_NE(run.Err.find(row.Message), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("vellum-check --help"), std::string::npos) << run.Err;
    }
}

// Each option is looked up together with its argument placeholder, exactly as the help writes it.
TEST(CliTimes, TheHelpNamesTheNewOptions) {
    const TRun help = RunChecker({"--help"});
    EXPECT_EQ(help.Exit.Status, 0);
    for (const char* option : {"--modify-window SEKUNDEN", "--hour-shift N", "--json"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.Out.find(option), std::string::npos);
    }
}

// ---- JSON lines --------------------------------------------------------------

// Names that a line of text cannot carry as they are.
const std::string NotUtf8 = "caf\xE9.txt";  // Latin-1
// Valid UTF-8 that still needs escaping in a JSON line: a newline, double quotes and a backslash.
const std::string WithNewline = "two\nlines \"quoted\" back\\slash";

// A tree with one case of each file finding: same.txt and WithNewline agree; sub/time.txt differs
// by time; size.txt differs by size and bytes; bytes.txt differs only in its bytes; fifo.txt is a
// pipe on both sides; NotUtf8 exists only in the source; and sub/NotUtf8 plus a newline differs in
// size. That makes 8 files in 1 subfolder.
class CliJson : public ::testing::Test {
protected:
    void SetUp() override {
        // Writes the same data on both sides and stamps both with the same nanosecond time. A side
        // rewritten afterwards must be stamped again, as done below.
        const auto both = [&](const std::string& rel, const std::string& data) {
            Tree.file("src/" + rel, data);
            Tree.file("dst/" + rel, data);
            SetTime(Tree, "src/" + rel, Stamp, 123'456'789);
            SetTime(Tree, "dst/" + rel, Stamp, 123'456'789);
        };
        both("same.txt", "same");
        both("sub/time.txt", "time");
        // Ten seconds is well beyond the default 2-second step, so this file differs by time
        // alone.
        SetTime(Tree, "dst/sub/time.txt", Stamp + 10, 5);
        both("size.txt", "size");
        Tree.file("dst/size.txt", "bigger");
        // Rewriting the target file gave it a new time; restamping leaves only the size and the
        // bytes differing.
        SetTime(Tree, "dst/size.txt", Stamp, 123'456'789);
        both("bytes.txt", "abcd");
        Tree.file("dst/bytes.txt", "abXd");
        // Same length as the source, so with the time restored only a content check can find the
        // difference.
        SetTime(Tree, "dst/bytes.txt", Stamp, 123'456'789);
        // A pipe on both sides: no file on either, which cannot be read. (A
        // file whose counterpart is a pipe has no counterpart file at all.)
        for (const char* side : {"src/fifo.txt", "dst/fifo.txt"}) {
            // A pipe is created on each side; with --contents it cannot be read as a regular file
            // and becomes the not_opened case.
            EXPECT_EQ(::mkfifo(Tree.path(side).c_str(), 0644), 0);
            SetTime(Tree, side, Stamp, 123'456'789);
        }
        Tree.file("src/" + NotUtf8, "x");
        // Only in the source, so this file is reported as not_found.
        SetTime(Tree, "src/" + NotUtf8, Stamp);
        both(WithNewline, "nl");
        Tree.file("src/sub/" + NotUtf8 + "\n", "y", Stamp);
        Tree.file("dst/sub/" + NotUtf8 + "\n", "yy", Stamp);
    }

    // The objects of a run by path, checking that each path comes once and
    // that the last line is the counters'.
    std::map<std::string, json> ByPath(const std::vector<json>& lines) {
        // Stops before the last line, which must be the summary. emplace returns false for a path
        // seen before, which flags any file reported twice.
        std::map<std::string, json> files;
        EXPECT_FALSE(lines.empty());
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_NE(lines[i]["type"], "summary") << lines[i];
            EXPECT_TRUE(files.emplace(PathOf(lines[i]), lines[i]).second) << lines[i];
        }
        return files;
    }

    TempTree Tree;
};

// With --contents every finding kind can appear, and any finding makes the exit status 1.
TEST_F(CliJson, EveryReportedFileIsOneObjectWithItsFindingsSizesAndTimes) {
    const TRun run = RunChecker(With({"--json", "--contents"}, Tree));
    ASSERT_TRUE(run.Exit.Exited);
    EXPECT_EQ(run.Exit.Status, 1) << run.Err;
    const std::vector<json> lines = JsonLines(run.Out);
    std::map<std::string, json> files = ByPath(lines);

    const std::vector<std::string> flags = {"not_found",       "time_differs", "size_differs",
                                            "contents_differ", "not_opened",   "folder_not_listed"};
    const struct {
        std::string Path;
        const char* Status;
        std::vector<std::string> Findings;
        // -1 expects JSON null. Values of 0 and above must match exactly.
        int64_t Size, TargetSize;  // -1: null
        // Nanoseconds since the epoch, computed as seconds × 1 000 000 000 plus ns; for example
        // (Stamp+10)·10⁹ + 5 for the target of sub/time.txt.
        int64_t MTime, TargetMTime;
    } rows[] = {
        {"sub/time.txt",
         "differs",
         {"time_differs"},
         4,
         4,
         Stamp * 1'000'000'000LL + 123'456'789,
         (Stamp + 10) * 1'000'000'000LL + 5},
        {"size.txt",
         "differs",
         {"size_differs", "contents_differ"},
         4,
         6,
         Stamp * 1'000'000'000LL + 123'456'789,
         Stamp * 1'000'000'000LL + 123'456'789},
        {"bytes.txt",
         "differs",
         {"contents_differ"},
         4,
         4,
         Stamp * 1'000'000'000LL + 123'456'789,
         Stamp * 1'000'000'000LL + 123'456'789},
        {"fifo.txt",
         "not_opened",
         {"not_opened"},
         0,
         0,
         Stamp * 1'000'000'000LL + 123'456'789,
         Stamp * 1'000'000'000LL + 123'456'789},
        {NotUtf8, "not_found", {"not_found"}, 1, -1, Stamp * 1'000'000'000LL, -1},
        {"sub/" + NotUtf8 + "\n",
         "differs",
         {"size_differs", "contents_differ"},
         1,
         2,
         Stamp * 1'000'000'000LL,
         Stamp * 1'000'000'000LL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Path);
        ASSERT_EQ(files.count(row.Path), 1u) << run.Out;
        const json& object = files[row.Path];
        EXPECT_EQ(object["type"], "file");
        EXPECT_EQ(object["status"], row.Status);
        // Every flag is present on every object: true only for the row's findings, false for all
        // the others.
        for (const std::string& flag : flags) {
            const bool expected =
                std::find(row.Findings.begin(), row.Findings.end(), flag) != row.Findings.end();
            EXPECT_EQ(object[flag], expected) << flag;
        }
        // -1 means null and a value of 0 or more must match exactly; no row uses any other
        // negative value.
        const auto number = [&](const char* field, int64_t expected) {
            if (expected == -1)
                EXPECT_TRUE(object[field].is_null()) << field;
            else if (expected >= 0)
                EXPECT_EQ(object[field], expected) << field;
            else
                EXPECT_TRUE(object[field].is_number_integer()) << field;
        };
        number("size", row.Size);
        number("target_size", row.TargetSize);
        number("mtime_ns", row.MTime);
        number("target_mtime_ns", row.TargetMTime);
        // failed_path and reason are strings only for the object that could not be opened.
        const bool failed = std::string(row.Status) == "not_opened";
        EXPECT_EQ(object["failed_path"].is_string(), failed);
        EXPECT_EQ(object["reason"].is_string(), failed);
    }
    // The failing side is the target's pipe, given as a full path rather than relative to the
    // tree.
    EXPECT_EQ(files["fifo.txt"]["failed_path"], Tree.path("dst/fifo.txt"));
    EXPECT_EQ(files["fifo.txt"]["reason"], "keine reguläre Datei");
    // A name that is UTF-8 is given as it is, newline and quotes included;
    // one that is not has its bytes beside a readable text.
    EXPECT_EQ(files.count(WithNewline), 0u) << "agrees, not reported";
    // path shows the name with the Latin-1 byte replaced by the bytes the test expects, while
    // path_base64 keeps the original bytes.
    EXPECT_EQ(files[NotUtf8]["path"], "caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(files[NotUtf8]["path_base64"], "Y2Fm6S50eHQ=");
    // A name that is already UTF-8 carries no base64 field.
    EXPECT_FALSE(files["size.txt"].contains("path_base64"));
    // Six objects: the eight files minus same.txt and WithNewline, which agree.
    EXPECT_EQ(files.size(), std::size(rows));

    // Counters: size_differs 2 (size.txt and the non-UTF-8 name with a newline); contents_differ 3
    // (those two plus bytes.txt); the pipe is counted once as not_opened.
    EXPECT_EQ(lines.back(), json::parse(R"({"type": "summary", "files": 8, "folders": 1,
        "not_found": 1, "not_opened": 1, "time_differs": 1, "size_differs": 2,
        "contents_differ": 3, "interrupted": false})"));
    // Standard error says what it says without --json.
    EXPECT_NE(
        run.Err.find("vellum-check: " + Tree.path("dst/fifo.txt") + ": keine reguläre Datei\n"),
        std::string::npos)
        << run.Err;
    // The same size count as in the JSON summary, written on standard error in the plain text
    // form.
    EXPECT_NE(run.Err.find("Dateigröße:              2\n"), std::string::npos) << run.Err;
}

// Without --contents, both bytes.txt and the pipe pass, which leaves 4 problems: sub/time.txt,
// size.txt, NotUtf8 only in the source, and the newline name that differs in size.
TEST_F(CliJson, VerboseReportsEveryFileQuietOnlyTheCounters) {
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        std::size_t Files;  // objects before the counters line
        bool Summary;       // the counters on standard error too
    } rows[] = {
        {"problems", {"--json"}, 4, true},  // no content check: the bytes and the FIFO agree
        {"every file", {"--json", "--verbose"}, 8, true},
        {"only the counters", {"--json", "--quiet"}, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TRun run = RunChecker(With(row.Options, Tree));
        ASSERT_TRUE(run.Exit.Exited);
        EXPECT_EQ(run.Exit.Status, 1);
        const std::vector<json> lines = JsonLines(run.Out);
        // One object per reported file plus the final summary line.
        ASSERT_EQ(lines.size(), row.Files + 1) << run.Out;
        EXPECT_EQ(ByPath(lines).size(), row.Files);
        EXPECT_EQ(lines.back()["type"], "summary");
        EXPECT_EQ(lines.back()["files"], 8);
        // --quiet drops the counters from standard error; the summary line on standard output
        // stays.
        EXPECT_EQ(run.Err.find("Anzahl Dateien:") != std::string::npos, row.Summary) << run.Err;
        // Only the verbose run reports agreeing files, so only there can the newline name be
        // checked. Its path comes back byte for byte after JSON escaping.
        if (row.Files == 8) {
            EXPECT_EQ(ByPath(lines)[WithNewline]["status"], "agrees");
            EXPECT_EQ(ByPath(lines)[WithNewline]["path"], WithNewline);
        }
    }
}

TEST_F(CliJson, TheLogAndTheExitStatusStayAsWithoutJson) {
    // Two separate log files, so the text run's log and the JSON run's log can be compared with
    // each other.
    const std::string logText = Tree.path("text.log"), logJson = Tree.path("json.log");
    const TRun text = RunChecker(With({"--log-all", "--log", logText}, Tree));
    const TRun asJson = RunChecker(With({"--json", "--log-all", "--log", logJson}, Tree));
    EXPECT_EQ(text.Exit.Status, asJson.Exit.Status);
    // --json changes only standard output: the log, standard error and the exit status are the
    // same as in the text run.
    EXPECT_EQ(ReadAll(logText), ReadAll(logJson));
    EXPECT_EQ(text.Err, asJson.Err);

    TempTree same;
    same.file("src/a", "a", Stamp);
    same.file("dst/a", "a", Stamp);
    // A tree where everything agrees: exit status 0 and a single line, the summary.
    const TRun clean = RunChecker(With({"--json"}, same));
    EXPECT_EQ(clean.Exit.Status, 0);
    const std::vector<json> lines = JsonLines(clean.Out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["type"], "summary");
}

TEST(CliJsonFolders, AFolderThatCannotBeListedIsAFolderObject) {
    // root can read any folder regardless of its mode, so the listing failure could not happen.
    if (RunningAsRoot()) GTEST_SKIP() << "root lists every folder";
    TempTree tree;
    tree.file("src/sub/deeper/f", "x", Stamp);
    tree.file("dst/sub/deeper/f", "x", Stamp);
    // Mode 0300 allows writing and entering the folder but not listing it.
    tree.chmod("src/sub/deeper", 0300);
    const TRun run = RunChecker(With({"--json"}, tree));
    // Read right is restored straight after the run, before any ASSERT can end the test.
    tree.chmod("src/sub/deeper", 0755);
    // Exit status 2 for a folder that cannot be read, unlike 1 for findings.
    EXPECT_EQ(run.Exit.Status, 2);
    const std::vector<json> lines = JsonLines(run.Out);
    // The file below the unreadable folder never shows up: only the folder object and the summary.
    ASSERT_EQ(lines.size(), 2u) << run.Out;
    EXPECT_EQ(lines[0]["type"], "folder");
    EXPECT_EQ(lines[0]["path"], "sub/deeper");
    // Its status names the one finding it has.
    EXPECT_EQ(lines[0]["status"], "folder_not_listed");
    EXPECT_EQ(lines[0]["folder_not_listed"], true);
    EXPECT_EQ(lines[0]["not_opened"], false);
    EXPECT_EQ(lines[0]["failed_path"], tree.path("src/sub/deeper"));
    // The reason is the system's own error text for EACCES.
    EXPECT_EQ(lines[0]["reason"], std::strerror(EACCES));
    EXPECT_TRUE(lines[0]["size"].is_null());
    // The summary counts the unlisted folder under not_opened.
    EXPECT_EQ(lines[1]["not_opened"], 1);
    EXPECT_NE(
        run.Err.find("Verzeichnis »" + tree.path("src/sub/deeper") + "« kann nicht gelesen werden"),
        std::string::npos);
}

// The failed path of an object as bytes, by the documented rule.
std::string FailedPathOf(const json& object) {
    // Same rule as PathOf, applied to the failed path. "(null)" stands in for a missing or null
    // field so that the comparison fails with readable output.
    if (object.contains("failed_path_base64")) return FromBase64(object["failed_path_base64"]);
    return object["failed_path"].is_string() ? object["failed_path"].get<std::string>() : "(null)";
}

TEST(CliJsonFailedPaths, TheFailedPathComesBackExactlyFromItsLine) {
    // \xFF is the one byte in these names that makes them not UTF-8; the check at the end of the
    // loop relies on this.
    const std::string bad = "dir\xFF";
    const std::string odd = "new\nline";
    const struct {
        const char* Name;
        std::function<void(const TempTree&)> Make;
        std::vector<std::string> Options;  // before the operands
        bool Manifest;                     // verify a manifest of src against dst
        // Path is relative to the tree as the object reports it. Failed is joined to the tree's
        // own path before comparing.
        std::string Path, Failed;          // the object's path, the failed one below the tree
        const char* Status;
        bool NeedsUser;
    } rows[] = {
        {"a pipe below a folder whose name is no UTF-8",
         [&](const TempTree& t) {
             // Pipes on both sides: a file whose counterpart is a pipe has
             // no counterpart file at all.
             t.dir("src/" + bad);
             t.dir("dst/" + bad);
             ASSERT_EQ(::mkfifo(t.path("src/" + bad + "/f").c_str(), 0644), 0);
             ASSERT_EQ(::mkfifo(t.path("dst/" + bad + "/f").c_str(), 0644), 0);
         },
         {"--json", "--contents"},
         false,
         bad + "/f",
         "dst/" + bad + "/f",
         "not_opened",
         false},
        {"a pipe whose name holds a newline",
         [&](const TempTree& t) {
             t.dir("src");
             t.dir("dst");
             ASSERT_EQ(::mkfifo(t.path("src/" + odd).c_str(), 0644), 0);
             ASSERT_EQ(::mkfifo(t.path("dst/" + odd).c_str(), 0644), 0);
         },
         {"--json", "--contents"},
         false,
         odd,
         "dst/" + odd,
         "not_opened",
         false},
        {"a manifest's file that has become a pipe",
         [&](const TempTree& t) {
             t.file("src/" + bad + "/g", "g", Stamp);
             t.dir("dst/" + bad);
             // The manifest records a file, and the target now holds a pipe at that place, so
             // reading it fails.
             ASSERT_EQ(::mkfifo(t.path("dst/" + bad + "/g").c_str(), 0644), 0);
         },
         {"--json"},
         true,
         bad + "/g",
         "dst/" + bad + "/g",
         "not_opened",
         false},
        {"a source folder without read right whose name is no UTF-8",
         [&](const TempTree& t) {
             t.file("src/" + bad + "/f", "a", Stamp);
             t.file("dst/" + bad + "/f", "a", Stamp);
             // Source folder with write and execute rights but no read right.
             t.chmod("src/" + bad, 0300);
         },
         {"--json"},
         false,
         bad,
         "src/" + bad,
         "folder_not_listed",
         true},
        {"a target folder without read right, with --both",
         [&](const TempTree& t) {
             t.file("src/" + bad + "/f", "a", Stamp);
             t.file("dst/" + bad + "/f", "a", Stamp);
             // Execute only on the target side. --both makes the checker list the target too, so
             // the listing fails there.
             t.chmod("dst/" + bad, 0100);
         },
         {"--json", "--both"},
         false,
         bad,
         "dst/" + bad,
         "folder_not_listed",
         true},
    };
    TUserRows userRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Rows that depend on permission checks go through userRows, which may leave them out.
        // Report is called once after the loop.
        if (row.NeedsUser && userRows.LeaveOut(row.Name)) continue;
        TempTree tree;
        row.Make(tree);
        std::vector<std::string> args = row.Options;
        if (row.Manifest) {
            // The manifest is written from src and then verified against dst, instead of comparing
            // two folders.
            const TRun record = RunChecker({"--write-manifest", tree.path("m"), tree.path("src")});
            ASSERT_EQ(record.Exit.Status, 0) << record.Err;
            args.insert(args.end(), {"--verify-manifest", tree.path("m"), tree.path("dst")});
        } else {
            args = With(args, tree);
        }
        const TRun run = RunChecker(args);
        // Restores read right on both sides before the assertions, so a failed row cannot leave an
        // unlistable folder behind.
        for (const char* folder : {"src/", "dst/"})
            if (row.NeedsUser) tree.chmod(folder + bad, 0755);
        const std::vector<json> lines = JsonLines(run.Out);
        // One object for the failure plus the summary.
        ASSERT_EQ(lines.size(), 2u) << run.Out << run.Err;
        EXPECT_EQ(PathOf(lines[0]), row.Path);
        EXPECT_EQ(lines[0]["status"], row.Status);
        // The status names the single flag the object carries, and that flag is true.
        EXPECT_EQ(lines[0][row.Status], true);
        EXPECT_EQ(FailedPathOf(lines[0]), tree.path(row.Failed));
        // Only a path that is no UTF-8 needs its bytes; one that is has them itself.
        const bool utf8 = row.Failed.find('\xFF') == std::string::npos;
        EXPECT_EQ(lines[0].contains("failed_path_base64"), !utf8);
        if (!utf8) {
            std::string shown = tree.path(row.Failed);
            // The readable failed_path has the one \xFF byte replaced by the expected substitute
            // bytes; every other byte stays as it is.
            shown.replace(shown.find('\xFF'), 1, "\xEF\xBF\xBD");
            EXPECT_EQ(lines[0]["failed_path"], shown);
        }
    }
    userRows.Report();
}

TEST(CliJsonInterrupted, AnInterruptedCheckSaysSoInItsLastLine) {
    // A sparse pair, read at the page cache's speed: its check lasts long
    // enough to be interrupted in the middle.
    TempTree tree;
    tree.dir("src");
    tree.dir("dst");
    // off_t(16) << 30 is 16 GiB. ftruncate creates it as a sparse file, so it takes no disk space
    // yet is read at page-cache speed.
    for (const char* side : {"src/pair", "dst/pair"}) {
        const int fd = ::open(tree.path(side).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(16) << 30), 0);
        ::close(fd);
        SetTime(tree, side, Stamp);
    }
    TempTree io;
    // Output goes to files rather than pipes, so a long run cannot stall on a full pipe while the
    // test is waiting.
    const int out = ::open(io.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(io.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = Start(With({"--json", "--contents"}, tree), out, err);
    ::close(out);
    ::close(err);
    // Until the pair is being read, however long the start takes.
    bool reading = false;
    // Polls up to 40000 times with 500 µs pauses, which is roughly 20 s, until the checker has the
    // source pair open.
    for (int i = 0; i < 40000 && !reading; ++i) {
        reading = HasOpen(pid, tree.path("src/pair"));
        if (!reading) ::usleep(500);
    }
    ASSERT_TRUE(reading) << "the check never read the pair";
    ::usleep(100 * 1000);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    const TExit exit = Wait(pid);
    ASSERT_TRUE(exit.Exited) << "killed by signal " << exit.Signal;
    // 130 is 128 plus the number of SIGINT. Any other status means the check finished, or failed,
    // before the signal reached it.
    ASSERT_EQ(exit.Status, 130) << "the check ended before it could be interrupted";
    const std::vector<json> lines = JsonLines(ReadAll(io.path("out")));
    // The interrupted pair is reported as not_opened, followed by a summary that is flagged as
    // interrupted.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["path"], "pair");
    EXPECT_EQ(lines[0]["status"], "not_opened");
    EXPECT_EQ(lines[0]["reason"], "Prüfung abgebrochen");
    EXPECT_EQ(lines[1]["type"], "summary");
    EXPECT_EQ(lines[1]["interrupted"], true);
    EXPECT_EQ(lines[1]["not_opened"], 1);
}

TEST(CliJsonManifest, AVerificationReportsItsFilesAsJsonLines) {
    TempTree tree;
    tree.file("src/a", "a", Stamp);
    tree.file("src/sub/b", "b", Stamp);
    tree.file("src/" + NotUtf8, "c", Stamp);
    const TRun record = RunChecker({"--write-manifest", tree.path("m"), tree.path("src")});
    ASSERT_EQ(record.Exit.Status, 0) << record.Err;
    // Differs in bytes and lies one second later. Within the 2-second step, so time_differs stays
    // 0, as the summary below expects.
    tree.file("dst/a", "X", Stamp + 1);
    tree.file("dst/" + NotUtf8, "c", Stamp);
    const TRun run =
        RunChecker({"--json", "--verbose", "--verify-manifest", tree.path("m"), tree.path("dst")});
    EXPECT_EQ(run.Exit.Status, 1) << run.Err;
    const std::vector<json> lines = JsonLines(run.Out);
    // Three file objects (a, sub/b, NotUtf8) and the summary.
    ASSERT_EQ(lines.size(), 4u) << run.Out;
    std::map<std::string, json> files;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) files[PathOf(lines[i])] = lines[i];
    EXPECT_EQ(files["a"]["status"], "differs");
    EXPECT_EQ(files["a"]["contents_differ"], true);
    EXPECT_EQ(files["a"]["target_size"], 1);
    EXPECT_EQ(files["a"]["target_mtime_ns"], (Stamp + 1) * 1'000'000'000LL);
    // The manifest stands for the source: it has no size and no time.
    EXPECT_TRUE(files["a"]["size"].is_null());
    EXPECT_TRUE(files["a"]["mtime_ns"].is_null());
    EXPECT_EQ(files["sub/b"]["status"], "not_found");
    // sub/b is missing from the target, so the target size is null too.
    EXPECT_TRUE(files["sub/b"]["target_size"].is_null());
    EXPECT_EQ(files[NotUtf8]["status"], "agrees");
    EXPECT_EQ(lines.back(), json::parse(R"({"type": "summary", "files": 3, "folders": 1,
        "not_found": 1, "not_opened": 0, "time_differs": 0, "size_differs": 0,
        "contents_differ": 1, "interrupted": false})"));

    const TRun quiet =
        RunChecker({"--json", "--quiet", "--verify-manifest", tree.path("m"), tree.path("dst")});
    EXPECT_EQ(quiet.Exit.Status, 1);
    // --quiet leaves only the summary line.
    EXPECT_EQ(JsonLines(quiet.Out).size(), 1u) << quiet.Out;

    // Both ways, what only the copy holds has its flag and its counter, as
    // in a check.
    tree.file("dst/extra", "e", Stamp);
    const TRun both =
        RunChecker({"--json", "--both", "--verify-manifest", tree.path("m"), tree.path("dst")});
    EXPECT_EQ(both.Exit.Status, 1) << both.Err;
    const std::vector<json> bothLines = JsonLines(both.Out);
    ASSERT_FALSE(bothLines.empty()) << both.Out;
    bool extraSeen = false;
    for (const json& line : bothLines) {
        if (line["type"] == "summary") continue;
        // With --both every object carries the only_in_target field, not only the extra file's
        // object.
        EXPECT_TRUE(line.contains("only_in_target")) << line.dump();
        if (PathOf(line) == "extra") {
            extraSeen = true;
            EXPECT_EQ(line["status"], "only_in_target");
            EXPECT_EQ(line["only_in_target"], true);
        }
    }
    EXPECT_TRUE(extraSeen) << both.Out;
    // The summary counts the one file that is only in the target.
    EXPECT_EQ(bothLines.back()["only_in_target"], 1) << both.Out;
}

TEST(CliJsonManifest, OptionsAManifestRunHasNoUseForAreUsageErrors) {
    TempTree tree;
    tree.file("src/a", "a", Stamp);
    tree.file("m", "");
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        const char* Message;
    } rows[] = {
        {"JSON lines of a manifest of one folder",
         {"--json", "--write-manifest", tree.path("n"), tree.path("src")},
         "--json braucht QUELLE und ZIEL oder --verify-manifest"},
        {"a time window for a manifest of one folder",
         {"--modify-window", "2", "--write-manifest", tree.path("n"), tree.path("src")},
         "--modify-window braucht QUELLE und ZIEL"},
        {"an hour shift for a verification",
         {"--hour-shift", "1", "--verify-manifest", tree.path("m"), tree.path("src")},
         "--hour-shift geht nicht mit --verify-manifest"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TRun run = RunChecker(row.Args);
        EXPECT_EQ(run.Exit.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(run.Err.find(row.Message), std::string::npos) << run.Err;
    }
    // n was never written, so the usage error comes before any manifest is created.
    EXPECT_FALSE(tree.exists("n"));
}

// ---- progress on a terminal ---------------------------------------------------

TEST(CliJsonRules, TheWalkRulesKindsAreNamedFlagsOfTheirObjects) {
    TempTree tree;
    // nfd and nfc are two spellings the test expects to match under the nfc rule. notUtf8 holds
    // \xFF.
    const std::string nfd = "Cafe\xCC\x81", nfc = "Caf\xC3\xA9", notUtf8 = "x\xFF";
    tree.file("src/same", "s", Stamp);
    tree.file("dst/same", "s", Stamp);
    tree.file("src/" + nfd, "c", Stamp);
    tree.file("dst/" + nfc, "c", Stamp);
    // Twin and twin both match TWIN once case is ignored, so each becomes a name_conflict.
    tree.file("src/Twin", "t", Stamp);
    tree.file("src/twin", "t", Stamp);
    tree.file("dst/TWIN", "t", Stamp);
    // A source folder with no counterpart is expected as folder_not_found.
    tree.dir("src/empty");
    // A folder only in the target is reported as one folder object; the file x inside it gets no
    // object of its own.
    tree.file("dst/only/x", "x", Stamp);
    tree.file("dst/" + notUtf8, "xy", Stamp);
    tree.file("dst/new\nline", "n", Stamp);
    SetTime(tree, "dst/new\nline", Stamp, 250);
    // --both plus the case and nfc rules switch on the extra flags and fields checked below.
    const TRun run = RunChecker(With({"--json", "-v", "--both", "--match-names=case,nfc"}, tree));
    ASSERT_TRUE(run.Exit.Exited);
    EXPECT_EQ(run.Exit.Status, 1) << run.Err;
    const std::vector<json> lines = JsonLines(run.Out);
    ASSERT_FALSE(lines.empty());
    std::map<std::string, json> byPath;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) byPath[PathOf(lines[i])] = lines[i];
    const struct {
        std::string Path;
        const char* Type;
        const char* Status;
        const char* Flag;  // the one finding, none for agreement
        json TargetName;
    } rows[] = {
        {"same", "file", "agrees", nullptr, nullptr},
        {nfd, "file", "agrees", nullptr, nfc},
        {"Twin", "file", "name_conflict", "name_conflict", "TWIN"},
        {"twin", "file", "name_conflict", "name_conflict", "TWIN"},
        {"empty", "folder", "folder_not_found", "folder_not_found", nullptr},
        {"only", "folder", "only_in_target", "only_in_target", nullptr},
        {notUtf8, "file", "only_in_target", "only_in_target", nullptr},
        {"new\nline", "file", "only_in_target", "only_in_target", nullptr},
    };
    // Exactly the eight rows, so nothing else, such as dst/only/x, is reported.
    EXPECT_EQ(byPath.size(), std::size(rows)) << run.Out;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Path);
        ASSERT_TRUE(byPath.count(row.Path)) << run.Out;
        const json& object = byPath[row.Path];
        EXPECT_EQ(object["type"], row.Type);
        EXPECT_EQ(object["status"], row.Status);
        for (const char* flag :
             {"not_found", "time_differs", "size_differs", "contents_differ", "not_opened",
              "folder_not_listed", "only_in_target", "folder_not_found", "name_conflict"})
            EXPECT_EQ(object[flag], row.Flag && std::strcmp(flag, row.Flag) == 0) << flag;
        // target_name is the name matched on the target side, or null (json nullptr) when there is
        // none.
        EXPECT_EQ(object["target_name"], row.TargetName);
        // Only in the target: nothing of the source, the copy's own size and time.
        if (std::string(row.Status) == "only_in_target" && std::string(row.Type) == "file") {
            EXPECT_EQ(object["size"], nullptr);
            EXPECT_EQ(object["mtime_ns"], nullptr);
            // Sizes and times come from the target file: notUtf8 holds "xy", the others one byte,
            // and the newline name was stamped 250 ns past Stamp.
            EXPECT_EQ(object["target_size"], row.Path == notUtf8 ? 2 : 1);
            EXPECT_EQ(object["target_mtime_ns"],
                      Stamp * 1'000'000'000LL + (row.Path == "new\nline" ? 250 : 0));
        }
    }
    // Source files are same, the two Café spellings share one name so it counts once, Twin and
    // twin: files 4. only_in_target 3 counts only, notUtf8 and the newline name.
    EXPECT_EQ(lines.back(), json::parse(R"({"type": "summary", "files": 4, "folders": 1,
        "not_found": 0, "not_opened": 0, "time_differs": 0, "size_differs": 0,
        "contents_differ": 0, "only_in_target": 3, "folders_not_found": 1,
        "name_conflicts": 2, "interrupted": false})"));
    // Without the rules, their fields are not there.
    const TRun plain = RunChecker(With({"--json", "-v"}, tree));
    // Without --both and --match-names, the rule fields are missing from every line, the summary
    // included.
    for (const json& object : JsonLines(plain.Out))
        for (const char* field : {"only_in_target", "folder_not_found", "name_conflict",
                                  "target_name", "folders_not_found", "name_conflicts"})
            EXPECT_FALSE(object.contains(field)) << object;
}

TEST(CliProgress, ShownOnATerminalOnlyAndErasedBeforeTheSummary) {
    TempTree tree;
    // Fifty 10 000-byte pairs make the run long enough to show progress.
    for (int i = 0; i < 50; ++i) {
        const std::string rel = "f" + std::to_string(i);
        tree.file("src/" + rel, std::string(10000, 'a'), Stamp);
        tree.file("dst/" + rel, std::string(10000, 'a'), Stamp);
    }
    // Same size and time, different bytes: only --contents finds it, which is why the row without
    // options expects status 0.
    tree.file("dst/f7", std::string(10000, 'b'), Stamp);
    // A carriage return and the terminal's erase-to-end-of-line sequence; every progress line
    // starts with it.
    const std::string erase = "\r\033[K";
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        bool Terminal;
        bool Shown;
        bool Speed;
    } rows[] = {
        {"files on a terminal", {}, true, true, false},
        {"files and speed with contents", {"--contents"}, true, true, true},
        {"beside JSON lines", {"--contents", "--json"}, true, true, true},
        {"not with quiet", {"--contents", "--quiet"}, true, false, false},
        {"not into a file", {"--contents", "--verbose"}, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // RunCheckerOnTerminal gives the checker a terminal; the last row writes into a file
        // instead and expects no progress.
        const TRun run = row.Terminal ? RunCheckerOnTerminal(With(row.Options, tree))
                                      : RunChecker(With(row.Options, tree));
        ASSERT_TRUE(run.Exit.Exited);
        EXPECT_EQ(run.Exit.Status, row.Options.empty() ? 0 : 1) << run.Err;
        const std::size_t first = run.Err.find(erase + "Dateien: ");
        EXPECT_EQ(first != std::string::npos, row.Shown) << run.Err;
        // Standard output gets none of it.
        EXPECT_EQ(run.Out.find('\033'), std::string::npos);
        // Checks that the progress output did not leak into the JSON lines on standard output.
        if (row.Options.size() == 2 && row.Options[1] == "--json") JsonLines(run.Out);
        if (!row.Shown) {
            EXPECT_EQ(run.Err.find('\033'), std::string::npos) << run.Err;
            continue;
        }
        const std::size_t summary = run.Err.find("Anzahl Dateien:");
        ASSERT_NE(summary, std::string::npos) << run.Err;
        // The last progress line is erased right before the summary.
        EXPECT_EQ(run.Err.rfind(erase, summary), summary - erase.size()) << run.Err;
        // No progress line comes after the summary.
        EXPECT_EQ(run.Err.find(erase + "Dateien: ", summary), std::string::npos) << run.Err;
        // The first progress line runs up to the next carriage return. A throughput ending in B/s
        // appears only when --contents reads bytes.
        const std::string line = run.Err.substr(first, run.Err.find('\r', first + 1) - first);
        EXPECT_EQ(
            line.find(" B/s, ") != std::string::npos || line.find("B/s, ") != std::string::npos,
            row.Speed)
            << line;
    }
}

}  // namespace
