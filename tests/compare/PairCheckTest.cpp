/*
 * Tests the pair check that TComparison::SucheInVerzeichnis runs for each source file against its
 * counterpart under dst, and the static byte comparison TComparison::AreFileEqual. Each PairRows
 * entry makes src/f and perhaps dst/f, walks them once through TPairRun, and checks the one result
 * against the row: its line, colour, outcome flags, counters and the order of view events. The row
 * name also becomes the parameterized test's name. Further tests cover paths in subfolders,
 * dangling links, the engine's own failure reasons, and AreFileEqual on length and byte
 * differences and on inputs that cannot be read.
 */
#include "Comparison.h"
#include "ContentCheck.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

#include "RecordingView.h"
#include "TempTree.h"

namespace {

// 2004-09-16 07:19:10 UTC; an even number, so T and T + 1 share a 2-second step.
constexpr time_t T = 1095319150;

// Counts the entries of /proc/self/fd, including "." and ".." and the listing's own descriptor;
// only the difference between two calls is used, so these extras cancel. Gives 0 where the folder
// cannot be opened.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

// The one file src/f walked against dst: what the pair check of the walk
// shows for it.
struct TPairRun {
    // The whole walk runs in the constructor. View is declared before Engine and Engine is built
    // with a reference to it, so that declaration order must stay.
    TPairRun(const TempTree& tree, bool contents)
        : Engine(View, TestRed, TestGreen, TDateText("C")) {
        TRunOptions options;
        options.Suchmethode = contents;
        Engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"));
    }
    TRecordingView View;
    TComparison Engine;
};

// Expected counter values for one row; each is 0 or 1, since a row walks a single file.
struct TCounts {
    int32_t NotFound = 0, DateDiff = 0, SizeDiff = 0, CompareError = 0, OpenError = 0;
};

struct TPairRow {
    const char* Name;
    std::function<void(const TempTree&)> Setup;  // makes src/f and perhaps dst/f
    bool Contents;
    const char* Prefix;  // "ERROR: ", "OPEN: ", "" for green, nullptr for not found
    TCounts Counts;
    // Marks rows that rely on a mode-0 file being unopenable, which root would open anyway.
    bool NeedsNonRoot = false;
};

void Regular(const TempTree& tree, const char* rel, const char* data, time_t t) {
    tree.file(rel, data, t);
}

// ASSERT_EQ in a void helper returns only from the helper on failure, so the caller goes on with
// its setup.
void Fifo(const TempTree& tree, const char* rel, time_t t) {
    ASSERT_EQ(::mkfifo(tree.path(rel).c_str(), 0644), 0);
    tree.setTime(rel, t);
}

const std::string& Big() {
    // 600 KiB of one byte, more than one read block.
    static const std::string big(600 * 1024, 'q');
    return big;
}

// Files long enough that the two passes go through them in several
// windows, the last one short.
constexpr std::size_t Window = 16 * 1024 * 1024;

const std::string& Huge() {
    static const std::string huge = [] {
        // 2 × 16 MiB + 17 bytes, read as windows of 16 MiB, 16 MiB and 17 bytes.
        std::string s(2 * Window + 17, 'h');
        for (std::size_t i = 0; i < s.size(); i += 4093) s[i] = char('a' + i % 26);
        return s;
    }();
    return huge;
}

// Huge() with the lowest bit of one byte flipped. Window is the first byte of the second window,
// and Huge().size() - 1 is the last byte of the 17-byte last window.
std::string HugeFlipped(std::size_t at) {
    std::string s = Huge();
    s[at] ^= 1;
    return s;
}

// With contents off only size and time are compared, so differing bytes stay green; with contents
// on, a size difference also counts as a content error.
const TPairRow PairRows[] = {
    {"identical, contents off",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         Regular(t, "dst/f", "abc", T);
     },
     false,
     "",
     {}},
    {"identical, contents on",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         Regular(t, "dst/f", "abc", T);
     },
     true,
     "",
     {}},
    {"identical and bigger than a block",
     [](auto& t) {
         Regular(t, "src/f", Big().c_str(), T);
         Regular(t, "dst/f", Big().c_str(), T);
     },
     true,
     "",
     {}},
    {"identical over several windows",
     [](auto& t) {
         Regular(t, "src/f", Huge().c_str(), T);
         Regular(t, "dst/f", Huge().c_str(), T);
     },
     true,
     "",
     {}},
    {"differs at the first byte of a later window",
     [](auto& t) {
         Regular(t, "src/f", Huge().c_str(), T);
         Regular(t, "dst/f", HugeFlipped(Window).c_str(), T);
     },
     true,
     "ERROR: ",
     {.CompareError = 1}},
    {"differs in the last byte of the short last window",
     [](auto& t) {
         Regular(t, "src/f", Huge().c_str(), T);
         Regular(t, "dst/f", HugeFlipped(Huge().size() - 1).c_str(), T);
     },
     true,
     "ERROR: ",
     {.CompareError = 1}},
    {"missing",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         t.dir("dst");
     },
     true,
     nullptr,
     {.NotFound = 1}},
    {"same size, different time",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         Regular(t, "dst/f", "abc", T + 10);
     },
     false,
     "ERROR: ",
     {.DateDiff = 1}},
    {"one second apart within a 2-second step",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         Regular(t, "dst/f", "abc", T + 1);
     },
     false,
     "",
     {}},
    {"one second apart across a 2-second step",
     [](auto& t) {
         // T - 1 is odd, so it lies in the 2-second step before T's.
         Regular(t, "src/f", "abc", T - 1);
         Regular(t, "dst/f", "abc", T);
     },
     false,
     "ERROR: ",
     {.DateDiff = 1}},
    {"before 1970 within a 2-second step",
     [](auto& t) {
         // Steps are floor(t / 2): -2 and -1 both fall in step -1, while -1 and 0 fall in steps -1
         // and 0. Division that truncates toward zero would put -1 and 0 together.
         Regular(t, "src/f", "abc", -2);
         Regular(t, "dst/f", "abc", -1);
     },
     false,
     "",
     {}},
    {"before 1970 across a 2-second step",
     [](auto& t) {
         Regular(t, "src/f", "abc", -1);
         Regular(t, "dst/f", "abc", 0);
     },
     false,
     "ERROR: ",
     {.DateDiff = 1}},
    {"different size, contents on",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         Regular(t, "dst/f", "abcd", T);
     },
     true,
     "ERROR: ",
     {.SizeDiff = 1, .CompareError = 1}},
    {"different size, contents off",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         Regular(t, "dst/f", "abcd", T);
     },
     false,
     "ERROR: ",
     {.SizeDiff = 1}},
    {"equal size and time, contents differ, contents on",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         Regular(t, "dst/f", "abd", T);
     },
     true,
     "ERROR: ",
     {.CompareError = 1}},
    {"equal size and time, contents differ, contents off",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         Regular(t, "dst/f", "abd", T);
     },
     false,
     "",
     {}},
    // What is no file is no copy of a file, whatever its size: the file has
    // no counterpart, and nothing is opened.
    {"counterpart is a folder, contents on",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         t.dir("dst/f");
         t.setTime("dst/f", T);
     },
     true,
     nullptr,
     {.NotFound = 1}},
    {"empty file against a folder, contents off",
     [](auto& t) {
         Regular(t, "src/f", "", T);
         t.file("dst/f/inside", "i", T);
         t.setTime("dst/f", T);
     },
     false,
     nullptr,
     {.NotFound = 1}},
    {"file of a folder's listing size against a folder, contents off",
     [](auto& t) {
         // 4096 bytes, a size stat may report for a folder, so comparing sizes alone would not
         // tell the folder from a copy.
         Regular(t, "src/f", std::string(4096, 'x').c_str(), T);
         t.dir("dst/f");
         t.setTime("dst/f", T);
     },
     false,
     nullptr,
     {.NotFound = 1}},
    {"counterpart is a FIFO, contents on",
     [](auto& t) {
         Regular(t, "src/f", "", T);
         t.dir("dst");
         Fifo(t, "dst/f", T);
     },
     true,
     nullptr,
     {.NotFound = 1}},
    {"counterpart is a FIFO, contents off",
     [](auto& t) {
         Regular(t, "src/f", "", T);
         t.dir("dst");
         Fifo(t, "dst/f", T);
     },
     false,
     nullptr,
     {.NotFound = 1}},
    {"FIFOs on both sides, contents on",
     [](auto& t) {
         t.dir("src");
         t.dir("dst");
         Fifo(t, "src/f", T);
         Fifo(t, "dst/f", T);
     },
     true,
     "OPEN: ",
     {.OpenError = 1}},
    {"source is a FIFO, contents on",
     [](auto& t) {
         t.dir("src");
         Fifo(t, "src/f", T);
         Regular(t, "dst/f", "", T);
     },
     true,
     "OPEN: ",
     {.OpenError = 1}},
    {"counterpart is a device, contents on",
     [](auto& t) {
         Regular(t, "src/f", "", T);
         // The link is followed to a character device, which is no regular file and so no
         // counterpart.
         t.symlink("/dev/zero", "dst/f");
     },
     true,
     nullptr,
     {.NotFound = 1}},
    {"a device on both sides, contents on",
     [](auto& t) {
         t.symlink("/dev/zero", "src/f");
         t.symlink("/dev/zero", "dst/f");
     },
     true,
     "OPEN: ",
     {.OpenError = 1}},
    {"dangling link counterpart counts as found with its own size and time",
     [](auto& t) {
         Regular(t, "src/f", "123456789", T);
         // The link text "nowhere/x" is 9 characters, the size lstat reports for the link, so its
         // size equals the 9-byte source and the line is green.
         t.symlink("nowhere/x", "dst/f");
         t.setTime("dst/f", T);
     },
     false,
     "",
     {}},
    {"dangling link counterpart, contents on",
     [](auto& t) {
         Regular(t, "src/f", "123456789", T);
         t.symlink("nowhere/x", "dst/f");
         t.setTime("dst/f", T);
     },
     true,
     "OPEN: ",
     {.OpenError = 1}},
    {"link to a file is followed",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         Regular(t, "dst/real", "abc", T);
         t.symlink("real", "dst/f");
     },
     true,
     "",
     {}},
    {"unreadable counterpart, contents on",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         Regular(t, "dst/f", "abc", T);
         // Mode 0 makes the counterpart unopenable for anyone but root.
         t.chmod("dst/f", 0);
     },
     true,
     "OPEN: ",
     {.OpenError = 1},
     true},
    {"unreadable counterpart, contents off, is never opened",
     [](auto& t) {
         Regular(t, "src/f", "abc", T);
         Regular(t, "dst/f", "abc", T);
         t.chmod("dst/f", 0);
     },
     false,
     "",
     {},
     true},
};

class PairCheckTest : public ::testing::TestWithParam<TPairRow> {};

TEST_P(PairCheckTest, CounterpartOutcomes) {
    const TPairRow& row = GetParam();
    if (row.NeedsNonRoot && RunningAsRoot()) GTEST_SKIP() << "root opens every file";
    TempTree tree;
    row.Setup(tree);
    // Counted after setup and before the walk, so a descriptor left open by the check shows up as
    // a difference.
    const int descriptors = OpenDescriptors();
    const TPairRun run(tree, row.Contents);
    const TRecordingView& view = run.View;

    EXPECT_EQ(OpenDescriptors(), descriptors);
    ASSERT_EQ(view.Results.size(), 1u);
    const auto& result = view.Results[0];
    const TDateText dates("C");
    std::string expected;
    if (!row.Prefix) {
        expected = "File Not Found:" + tree.path("dst/f");
    } else {
        struct stat st;
        const std::string target = tree.path("dst/f");
        // stat follows a link to its target's size and time; for a dangling link it fails and
        // lstat gives the link's own.
        if (::stat(target.c_str(), &st) != 0) ::lstat(target.c_str(), &st);
        // A folder has the size 0, as listings of folders give it.
        const off_t size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        expected =
            row.Prefix + target + ", " + std::to_string(size) + ", " + dates.Format(st.st_mtime);
    }
    EXPECT_EQ(result.Line, expected);
    // Green only for an empty prefix; "ERROR: ", "OPEN: " and the not-found line are red.
    const bool green = row.Prefix && *row.Prefix == '\0';
    EXPECT_EQ(result.Colour, green ? &TestGreen : &TestRed);
    EXPECT_EQ(result.Outcome.Equal(), green);
    // The outcome says what the line says.
    const TCounts& counts = row.Counts;
    EXPECT_EQ(result.Outcome.Has(ofNotFound), counts.NotFound == 1);
    EXPECT_EQ(result.Outcome.Has(ofTime), counts.DateDiff == 1);
    EXPECT_EQ(result.Outcome.Has(ofSize), counts.SizeDiff == 1);
    EXPECT_EQ(result.Outcome.Has(ofContents), counts.CompareError == 1);
    EXPECT_EQ(result.Outcome.Has(ofNotOpened), counts.OpenError == 1);
    // A file that could not be opened says which one and why.
    EXPECT_EQ(result.Outcome.Reason.empty(), counts.OpenError == 0) << result.Outcome.Reason;
    EXPECT_EQ(result.Outcome.Path.empty(), counts.OpenError == 0) << result.Outcome.Path;
    const RunCounters& c = run.Engine.Counters();
    EXPECT_EQ(c.NotFoundCount, counts.NotFound);
    EXPECT_EQ(c.DateDiffCount, counts.DateDiff);
    EXPECT_EQ(c.SizeDiffCount, counts.SizeDiff);
    EXPECT_EQ(c.CompareErrorCount, counts.CompareError);
    EXPECT_EQ(c.OpenErrorCount, counts.OpenError);
    EXPECT_EQ(c.FileCount, 1);
    // The only label the pair check refreshes itself, and at once: before
    // the file's result line.
    const auto shownAt = std::find(view.Events.begin(), view.Events.end(),
                                   "C " + std::to_string(int(ctOpenErrorCount)) + "=1");
    // The first event starting with "R " is the result line, and the counter event must come
    // before it.
    const auto resultAt = std::find_if(view.Events.begin(), view.Events.end(),
                                       [](const std::string& e) { return e.rfind("R ", 0) == 0; });
    const auto openShown =
        std::count_if(view.Shown.begin(), view.Shown.end(),
                      [](const TRecordingView::TShown& s) { return s.Which == ctOpenErrorCount; });
    // Shown records each counter update the view displayed, so exactly one display of the
    // open-error count is expected, and none without an open error.
    if (counts.OpenError) {
        EXPECT_EQ(openShown, 1);
        EXPECT_LT(shownAt, resultAt);
    } else {
        EXPECT_EQ(openShown, 0);
    }
}

// Keeps alphanumeric characters and upper-cases each one that begins the name or follows a dropped
// character, so "same size, different time" becomes "SameSizeDifferentTime"; the names must stay
// distinct.
INSTANTIATE_TEST_SUITE_P(Rows, PairCheckTest, ::testing::ValuesIn(PairRows),
                         [](const ::testing::TestParamInfo<TPairRow>& info) {
                             std::string name;
                             bool upper = true;
                             for (const char* c = info.param.Name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) {
                                     name += upper ? char(std::toupper(*c)) : *c;
                                     upper = false;
                                 } else {
                                     upper = true;
                                 }
                             }
                             return name;
                         });

TEST(PairCheckWalkTest, ResultShowsTheCounterpartsSizeAndTimeUnderTheSourceName) {
    TempTree tree;
    tree.file("src/sub/Brief.txt", "abc", T);
    tree.file("dst/sub/Brief.txt", "abcdefg", T + 10);
    const TPairRun run(tree, false);
    ASSERT_EQ(run.View.Results.size(), 1u);
    // The counterpart's path, its size of 7 bytes and its time T + 10, written through the "C"
    // date text.
    EXPECT_EQ(run.View.Results[0].Line,
              "ERROR: " + tree.path("dst/sub/Brief.txt") + ", 7, 09/16/04 07:19:20");
}

TEST(PairCheckWalkTest, MissingCounterpartFolderIsNotFound) {
    TempTree tree;
    tree.file("src/sub/a", "abc", T);
    tree.dir("dst");
    const TPairRun run(tree, false);
    ASSERT_EQ(run.View.Results.size(), 1u);
    EXPECT_EQ(run.View.Results[0].Line, "File Not Found:" + tree.path("dst/sub/a"));
    EXPECT_TRUE(run.View.Results[0].Outcome.Has(ofNotFound));
    EXPECT_EQ(run.Engine.Counters().NotFoundCount, 1);
    // ResultLine() must give the same text the view received.
    EXPECT_EQ(run.Engine.ResultLine(), run.View.Results[0].Line);
}

TEST(PairCheckWalkTest, IdenticalDanglingLinksNameTheCounterpartInLineAndReason) {
    TempTree tree;
    tree.symlink("nowhere", "src/f");
    tree.symlink("nowhere", "dst/f");
    // Both links name nothing, so opening fails with contents on; the line and Outcome.Path must
    // name the counterpart dst/f.
    const TPairRun run(tree, true);
    ASSERT_EQ(run.View.Results.size(), 1u);
    const auto& result = run.View.Results[0];
    EXPECT_EQ(result.Line.rfind("OPEN: " + tree.path("dst/f") + ", ", 0), 0u) << result.Line;
    EXPECT_EQ(result.Outcome.Path, tree.path("dst/f"));
}

TEST(PairCheckWalkTest, TheEnginesOwnReasonsAreInTheProgramsLanguage) {
    // A file system file that says it is longer than what it gives (sysfs
    // files say 4,096 bytes) stands for a file that ends early.
    const char* const shortFiles[] = {"/sys/kernel/uevent_seqnum",
                                      "/sys/kernel/mm/transparent_hugepage/enabled"};
    const char* shortFile = nullptr;
    // Takes a candidate that is a readable regular file reporting 4096 bytes; if several qualify,
    // the last in the list is kept, and with none the row is skipped.
    for (const char* candidate : shortFiles) {
        struct stat st;
        if (::stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 4096 &&
            ::access(candidate, R_OK) == 0)
            shortFile = candidate;
    }
    struct {
        const char* Name;
        std::function<void(const TempTree&)> Setup;
        std::string_view Reason;
        bool Needed;
    } const rows[] = {
        {"not a regular file",
         [](const TempTree& t) {
             t.dir("src");
             t.dir("dst");
             Fifo(t, "src/f", T);
             Fifo(t, "dst/f", T);
         },
         FailureReason::NotRegular, true},
        {"file ended early",
         [shortFile](const TempTree& t) {
             t.symlink(shortFile, "src/f");
             t.symlink(shortFile, "dst/f");
         },
         FailureReason::EndedEarly, shortFile != nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Rows whose condition this system cannot offer are passed over without failing.
        if (!row.Needed) continue;
        TempTree tree;
        row.Setup(tree);
        const TPairRun run(tree, true);
        ASSERT_EQ(run.View.Results.size(), 1u);
        EXPECT_EQ(run.View.Results[0].Outcome.Reason, row.Reason);
    }
    // Both reasons are fixed text in the program's language, not texts the system returns.
    EXPECT_EQ(FailureReason::NotRegular, "keine reguläre Datei");
    EXPECT_EQ(FailureReason::EndedEarly, "Datei endet vorzeitig");
}

TEST(AreFileEqualTest, LengthThenEveryByte) {
    const std::size_t block = 256 * 1024;
    // 2 × 256 KiB + 17 = 524,305 bytes ends in a partial block, while exact fills one block
    // completely; the rows flip the first or last byte in each.
    const std::string large(2 * block + 17, 'x');
    const std::string exact(block, 'y');
    auto lastByte = [](std::string s) {
        s.back() ^= 1;
        return s;
    };
    auto firstByte = [](std::string s) {
        s.front() ^= 1;
        return s;
    };
    struct {
        const char* Name;
        std::string A, B;
        bool Equal;
    } const rows[] = {
        {"both empty", "", "", true},
        {"same bytes", "hello\n", "hello\n", true},
        {"one byte longer", "hello", "hello!", false},
        {"empty and not", "", "x", false},
        {"several blocks, equal", large, large, true},
        {"several blocks, last byte differs", large, lastByte(large), false},
        {"several blocks, first byte differs", large, firstByte(large), false},
        {"exactly a block, equal", exact, exact, true},
        {"exactly a block, last byte differs", exact, lastByte(exact), false},
    };
    TempTree tree;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        tree.file("a", row.A);
        tree.file("b", row.B);
        // Each pair is compared in both orders, so the result must not depend on which side is
        // named first.
        EXPECT_EQ(TComparison::AreFileEqual(tree.path("a"), tree.path("b")), row.Equal);
        EXPECT_EQ(TComparison::AreFileEqual(tree.path("b"), tree.path("a")), row.Equal);
    }
}

TEST(AreFileEqualTest, WhatCannotBeReadThrowsWithoutLeakingOrBlocking) {
    TempTree tree;
    tree.file("file", "abc");
    tree.dir("folder");
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
    struct {
        const char* Name;
        std::string Other;
    } const rows[] = {
        {"missing", tree.path("missing")},
        {"folder", tree.path("folder")},
        {"FIFO without a writer", tree.path("fifo")},
        {"character device", "/dev/zero"},
    };
    // A TFileError must come from either side with the descriptor count unchanged, so any file
    // opened before the failure must be closed. The FIFO has no writer, so an open that waited for
    // one would hang the test.
    const int descriptors = OpenDescriptors();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_THROW(TComparison::AreFileEqual(tree.path("file"), row.Other), TFileError);
        EXPECT_THROW(TComparison::AreFileEqual(row.Other, tree.path("file")), TFileError);
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

}  // namespace
