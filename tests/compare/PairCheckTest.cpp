#include "Comparison.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "RecordingView.h"
#include "TempTree.h"
#include "UserRows.h"

namespace {

// 2004-09-16 07:19:10 UTC; an even number, so T and T + 1 share a 2-second step.
constexpr time_t T = 1095319150;

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

TDirEntry SourceEntry(const TempTree& tree, const std::string& rel, const std::string& name) {
    struct stat st;
    const std::string path = tree.path(rel);
    if (::stat(path.c_str(), &st) != 0) ::lstat(path.c_str(), &st);
    return TDirEntry{name, st.st_size, st.st_mtime};
}

struct TCounts {
    int32_t NotFound = 0, DateDiff = 0, SizeDiff = 0, CompareError = 0, OpenError = 0;
};

struct TPairRow {
    const char* Name;
    std::function<void(const TempTree&)> Setup;  // makes src/f and perhaps dst/f
    bool Contents;
    const char* Prefix;  // "ERROR: ", "OPEN: ", "" for green, nullptr for not found
    TCounts Counts;
    bool NeedsNonRoot = false;
};

void Regular(const TempTree& tree, const char* rel, const char* data, time_t t) {
    tree.file(rel, data, t);
}

void Fifo(const TempTree& tree, const char* rel, time_t t) {
    ASSERT_EQ(::mkfifo(tree.path(rel).c_str(), 0644), 0);
    tree.setTime(rel, t);
}

TEST(PairCheckTest, CounterpartOutcomes) {
    const std::string big(600 * 1024, 'q');
    // Files long enough that the two passes go through them in several
    // windows, the last one short.
    const std::size_t window = 16 * 1024 * 1024;
    const std::string huge = [&] {
        std::string s(2 * window + 17, 'h');
        for (std::size_t i = 0; i < s.size(); i += 4093) s[i] = char('a' + i % 26);
        return s;
    }();
    const auto flipped = [&](std::size_t at) {
        std::string s = huge;
        s[at] ^= 1;
        return s;
    };
    const std::string hugeSecondWindow = flipped(window), hugeLastByte = flipped(huge.size() - 1);
    const TPairRow rows[] = {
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
         [&](auto& t) {
             Regular(t, "src/f", big.c_str(), T);
             Regular(t, "dst/f", big.c_str(), T);
         },
         true,
         "",
         {}},
        {"identical over several windows",
         [&](auto& t) {
             Regular(t, "src/f", huge.c_str(), T);
             Regular(t, "dst/f", huge.c_str(), T);
         },
         true,
         "",
         {}},
        {"differs at the first byte of a later window",
         [&](auto& t) {
             Regular(t, "src/f", huge.c_str(), T);
             Regular(t, "dst/f", hugeSecondWindow.c_str(), T);
         },
         true,
         "ERROR: ",
         {.CompareError = 1}},
        {"differs in the last byte of the short last window",
         [&](auto& t) {
             Regular(t, "src/f", huge.c_str(), T);
             Regular(t, "dst/f", hugeLastByte.c_str(), T);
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
             Regular(t, "src/f", "abc", T - 1);
             Regular(t, "dst/f", "abc", T);
         },
         false,
         "ERROR: ",
         {.DateDiff = 1}},
        {"before 1970 within a 2-second step",
         [](auto& t) {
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
        {"counterpart is a folder, contents on",
         [](auto& t) {
             Regular(t, "src/f", "abc", T);
             t.dir("dst/f");
             t.setTime("dst/f", T);
         },
         true,
         "OPEN: ",
         {.SizeDiff = 1, .OpenError = 1}},
        {"counterpart is a FIFO, contents on",
         [](auto& t) {
             Regular(t, "src/f", "", T);
             t.dir("dst");
             Fifo(t, "dst/f", T);
         },
         true,
         "OPEN: ",
         {.OpenError = 1}},
        {"counterpart is a FIFO, contents off",
         [](auto& t) {
             Regular(t, "src/f", "", T);
             t.dir("dst");
             Fifo(t, "dst/f", T);
         },
         false,
         "",
         {}},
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
             t.symlink("/dev/zero", "dst/f");
         },
         true,
         "OPEN: ",
         {.DateDiff = 1, .OpenError = 1}},
        {"dangling link counterpart counts as found with its own size and time",
         [](auto& t) {
             Regular(t, "src/f", "123456789", T);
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
    const TDateText dates("C");
    TUserRows userRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsNonRoot && userRows.LeaveOut(row.Name)) continue;
        TempTree tree;
        row.Setup(tree);
        TRecordingView view;
        TComparison engine(view, TestRed, TestGreen, dates);
        engine.Suchmethode = row.Contents;
        const int descriptors = OpenDescriptors();

        const bool problem = engine.CompareFile(tree.path("src"), tree.path("src"),
                                                tree.path("dst"), SourceEntry(tree, "src/f", "f"));

        EXPECT_EQ(OpenDescriptors(), descriptors);
        ASSERT_EQ(view.Results.size(), 1u);
        const auto& result = view.Results[0];
        std::string expected;
        if (!row.Prefix) {
            expected = "File Not Found:" + tree.path("dst/f");
        } else {
            struct stat st;
            const std::string target = tree.path("dst/f");
            if (::stat(target.c_str(), &st) != 0) ::lstat(target.c_str(), &st);
            expected = row.Prefix + target + ", " + std::to_string(st.st_size) + ", " +
                       dates.Format(st.st_mtime);
        }
        EXPECT_EQ(result.Line, expected);
        const bool green = row.Prefix && *row.Prefix == '\0';
        EXPECT_EQ(result.Colour, green ? &TestGreen : &TestRed);
        EXPECT_EQ(problem, !green);
        const RunCounters& c = engine.Counters;
        EXPECT_EQ(c.NotFoundCount, row.Counts.NotFound);
        EXPECT_EQ(c.DateDiffCount, row.Counts.DateDiff);
        EXPECT_EQ(c.SizeDiffCount, row.Counts.SizeDiff);
        EXPECT_EQ(c.CompareErrorCount, row.Counts.CompareError);
        EXPECT_EQ(c.OpenErrorCount, row.Counts.OpenError);
        EXPECT_EQ(c.FileCount, 0);
        // The only label the pair check refreshes itself, and at once.
        if (row.Counts.OpenError) {
            ASSERT_EQ(view.Shown.size(), 1u);
            EXPECT_EQ(view.Shown[0].Which, ctOpenErrorCount);
            EXPECT_EQ(view.Shown[0].Value, 1);
        } else {
            EXPECT_TRUE(view.Shown.empty());
        }
    }
    userRows.Report();
}

TEST(PairCheckTest, ResultShowsTheCounterpartsSizeAndTimeUnderTheSourceName) {
    TempTree tree;
    tree.file("src/sub/Brief.txt", "abc", T);
    tree.file("dst/sub/Brief.txt", "abcdefg", T + 10);
    TRecordingView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    engine.CompareFile(tree.path("src/sub"), tree.path("src"), tree.path("dst"),
                       TDirEntry{"Brief.txt", 3, T});
    ASSERT_EQ(view.Results.size(), 1u);
    EXPECT_EQ(view.Results[0].Line,
              "ERROR: " + tree.path("dst/sub/Brief.txt") + ", 7, 09/16/04 07:19:20");
}

TEST(PairCheckTest, MissingCounterpartFolderIsNotFound) {
    TempTree tree;
    tree.file("src/sub/a", "abc", T);
    tree.dir("dst");
    TRecordingView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    EXPECT_TRUE(engine.CompareFile(tree.path("src/sub"), tree.path("src"), tree.path("dst"),
                                   TDirEntry{"a", 3, T}));
    ASSERT_EQ(view.Results.size(), 1u);
    EXPECT_EQ(view.Results[0].Line, "File Not Found:" + tree.path("dst/sub/a"));
    EXPECT_EQ(engine.ResultLine, view.Results[0].Line);
}

TEST(AreFileEqualTest, LengthThenEveryByte) {
    const std::size_t block = 256 * 1024;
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
    const int descriptors = OpenDescriptors();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_THROW(TComparison::AreFileEqual(tree.path("file"), row.Other), TFileError);
        EXPECT_THROW(TComparison::AreFileEqual(row.Other, tree.path("file")), TFileError);
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

}  // namespace
