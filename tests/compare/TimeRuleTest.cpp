/*
 * Tests the rule that decides whether two modification times agree, once through whole comparison
 * runs on temporary trees and once directly on extreme values. Each TTimeRow sets a source file to
 * T and its counterpart to the row's time, runs the engine with the row's window and hour shift,
 * and checks the time flag, the counter and the facts that the engine passes to DescribeResult.
 * Two further walks check the facts for a file without a counterpart and for a source folder that
 * cannot be listed.
 */
#include "Comparison.h"
#include "TimeRule.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "RecordingView.h"
#include "TempTree.h"

namespace {

// 2004-09-16 07:19:10 UTC, at the start of a 2-second step.
constexpr time_t T = 1095319150;
// Seconds in an hour, so rows can state hour shifts as multiples.
constexpr time_t Hour = 3600;
// Nanoseconds per second; converts window seconds to the WindowNs that the rule takes.
constexpr int64_t Ns = 1'000'000'000;

// Sets access and modification time to the same value, to the nanosecond; AT_SYMLINK_NOFOLLOW
// makes a link get its own times rather than its target's.
void SetTime(const TempTree& tree, const std::string& rel, time_t seconds, long ns) {
    const timespec times[2] = {{seconds, ns}, {seconds, ns}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A view that keeps what the engine describes of the last result.
class TFactsView : public TRecordingView {
public:
    // Folder and Name are copied into owned strings so the record does not depend on how long the
    // facts' own storage lives. The "D" event marks where in the event stream the description
    // came, so a test can check it against the results.
    void DescribeResult(const TResultFacts& facts) override {
        Described.push_back({facts.Kind, std::string(facts.Folder), std::string(facts.Name),
                             facts.SourceKnown, facts.SourceSize, facts.SourceTime,
                             facts.TargetKnown, facts.TargetSize, facts.TargetTime});
        Events.push_back("D");
    }
    // A flat copy of one TResultFacts, kept after the call.
    struct TDescribed {
        TResultFacts::TKind Kind;
        std::string Folder, Name;
        bool SourceKnown;
        int64_t SourceSize;
        TFileTime SourceTime;
        bool TargetKnown;
        int64_t TargetSize;
        TFileTime TargetTime;
    };
    std::vector<TDescribed> Described;
};

struct TTimeRow {
    const char* Name;
    std::optional<double> WindowSeconds;  // --modify-window; none: the 2-second step
    // Whole hours a counterpart may be off by and still agree; 0 allows none.
    int HourShift;
    time_t TargetSeconds;  // the counterpart's time; the source file's is T + 0 ns
    long TargetNs;
    // Whether the run should report the times as agreeing, that is, with no ofTime flag.
    bool Agree;
};

// Without a window, times agree when they fall in the same 2-second step: T+1.999999999 s agrees,
// T+2 and T-1 fall in other steps. A shift of N accepts a whole N hours off in either direction
// but not N+1 hours or a part of an hour. A window instead accepts any difference up to and
// including it, to the nanosecond: with 2 s, T+2 agrees but T+2 s+1 ns does not, and with 1 s, T-1
// agrees although it lies in the previous step. With both, a shifted time may also be off by up to
// the window.
const TTimeRow TimeRows[] = {
    // The 2-second step, as the window compares.
    {"same step", std::nullopt, 0, T + 1, 999'999'999, true},
    {"next step", std::nullopt, 0, T + 2, 0, false},
    {"step before", std::nullopt, 0, T - 1, 0, false},
    {"an hour off without a shift", std::nullopt, 0, T + Hour, 0, false},
    {"an hour later, shift 1", std::nullopt, 1, T + Hour, 0, true},
    {"an hour earlier, shift 1", std::nullopt, 1, T - Hour, 0, true},
    {"an hour later in the same step, shift 1", std::nullopt, 1, T + Hour + 1, 0, true},
    {"an hour and a step later, shift 1", std::nullopt, 1, T + Hour + 2, 0, false},
    {"two hours, shift 1", std::nullopt, 1, T + 2 * Hour, 0, false},
    {"two hours, shift 2", std::nullopt, 2, T + 2 * Hour, 0, true},
    {"half an hour, shift 2", std::nullopt, 2, T + Hour / 2, 0, false},
    {"24 hours, shift 24", std::nullopt, 24, T - 24 * Hour, 0, true},
    {"25 hours, shift 24", std::nullopt, 24, T - 25 * Hour, 0, false},
    {"shift 0 is none", std::nullopt, 0, T + 1, 0, true},
    // A window, to the nanosecond.
    {"window 0, same time", 0, 0, T, 0, true},
    {"window 0, a nanosecond later", 0, 0, T, 1, false},
    {"window 2, two seconds later", 2, 0, T + 2, 0, true},
    {"window 2, two seconds earlier", 2, 0, T - 2, 0, true},
    {"window 2, a nanosecond beyond", 2, 0, T + 2, 1, false},
    {"window 2, three seconds earlier", 2, 0, T - 3, 0, false},
    {"window 0.5, half a second", 0.5, 0, T, 500'000'000, true},
    {"window 0.5, 0.6 seconds", 0.5, 0, T - 1, 400'000'000, false},
    {"window 1 across a 2-second step", 1, 0, T - 1, 0, true},
    // An hour shift within the window.
    {"window 2, an hour and 2 s, shift 1", 2, 1, T + Hour + 2, 0, true},
    {"window 2, an hour less 2 s, shift 1", 2, 1, T + Hour - 2, 0, true},
    {"window 2, an hour and 3 s, shift 1 (beyond the window)", 2, 1, T + Hour + 3, 0, false},
    {"window 2, an hour and 2 s, no shift", 2, 0, T + Hour + 2, 0, false},
    {"window 1, three hours less 1 s, shift 3", 1, 3, T - 3 * Hour + 1, 0, true},
    {"window 1, three hours, shift 2 (beyond N)", 1, 2, T + 3 * Hour, 0, false},
};

class TimeRuleWalk : public ::testing::TestWithParam<TTimeRow> {};

// Both files hold "abc", so any flag beyond ofTime would come from something other than the times.
TEST_P(TimeRuleWalk, TheRunComparesTimesByItsRule) {
    const TTimeRow& row = GetParam();
    TempTree tree;
    tree.file("src/sub/f", "abc");
    tree.file("dst/sub/f", "abc");
    SetTime(tree, "src/sub/f", T, 0);
    SetTime(tree, "dst/sub/f", row.TargetSeconds, row.TargetNs);
    TFactsView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    TRunOptions options;
    // Only a row with a window sets one; the others keep the default, the 2-second step. 0.5 s
    // becomes 500'000'000 ns here.
    if (row.WindowSeconds) options.Times.WindowNs = int64_t(*row.WindowSeconds * double(Ns));
    options.Times.HourShift = row.HourShift;
    engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"));

    ASSERT_EQ(view.Results.size(), 1u);
    EXPECT_EQ(view.Results[0].Outcome.Has(ofTime), !row.Agree) << view.Results[0].Line;
    // Masking out ofTime must leave no flags, so an agreeing row's result is fully equal.
    EXPECT_EQ(view.Results[0].Outcome.Flags & ~ofTime, 0);
    // Each disagreeing file counts once as a date difference.
    EXPECT_EQ(engine.Counters().DateDiffCount, row.Agree ? 0 : 1);
    // The facts of the result, as a front end that reports data reads them.
    ASSERT_EQ(view.Described.size(), 1u);
    const auto& facts = view.Described[0];
    EXPECT_EQ(facts.Kind, TResultFacts::rkFile);
    // The folder is given relative to the source root, and the name holds only the last component.
    EXPECT_EQ(facts.Folder, "sub");
    EXPECT_EQ(facts.Name, "f");
    EXPECT_TRUE(facts.SourceKnown);
    EXPECT_EQ(facts.SourceSize, 3);
    EXPECT_EQ(facts.SourceTime.Seconds, T);
    EXPECT_EQ(facts.SourceTime.Nanoseconds, 0);
    EXPECT_TRUE(facts.TargetKnown);
    EXPECT_EQ(facts.TargetSize, 3);
    // The counterpart's time is reported exactly as set, down to its nanoseconds, whether or not
    // the rule let it agree.
    EXPECT_EQ(facts.TargetTime.Seconds, row.TargetSeconds);
    EXPECT_EQ(facts.TargetTime.Nanoseconds, row.TargetNs);
}

// Test names may hold only letters, digits and underscores, so every other character of the row
// name becomes '_'; the cast keeps std::isalnum off negative char values.
INSTANTIATE_TEST_SUITE_P(Rows, TimeRuleWalk, ::testing::ValuesIn(TimeRows), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.Name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Times at the two ends of time_t are far enough apart that a naive subtraction would overflow.
// Neither the default step nor the widest window and shift may report them as agreeing, while
// identical extremes must still agree.
TEST(TimeRule, TimesFarApartNeitherOverflowNorAgree) {
    constexpr time_t Most = std::numeric_limits<time_t>::max();
    constexpr time_t Least = std::numeric_limits<time_t>::min();
    TTimeRule step;
    TTimeRule widest;
    // The widest window the rule allows, converted to nanoseconds.
    widest.WindowNs = TTimeRule::MostWindowSeconds * Ns;
    widest.HourShift = TTimeRule::MostHourShift;
    for (const TTimeRule& rule : {step, widest}) {
        EXPECT_FALSE(rule.Agree({Most, 999'999'999}, {Least, 0}));
        EXPECT_FALSE(rule.Agree({Least, 0}, {Most, 0}));
        EXPECT_TRUE(rule.Agree({Most, 0}, {Most, 0}));
        EXPECT_TRUE(rule.Agree({Least, 0}, {Least, 0}));
    }
}

// A source file with no counterpart is still described: TargetKnown is false, Folder is empty at
// the root, and the source's nanoseconds come through unchanged.
TEST(TimeRuleWalk, TheFactsOfAMissingCounterpart) {
    TempTree tree;
    tree.file("src/a", "abcd");
    SetTime(tree, "src/a", T, 123'456'789);
    tree.dir("dst");
    TFactsView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    engine.SucheInVerzeichnis(TRunOptions(), tree.path("src"), tree.path("src"), tree.path("dst"));
    ASSERT_EQ(view.Described.size(), 1u);
    const auto& facts = view.Described[0];
    EXPECT_EQ(facts.Folder, "");
    EXPECT_EQ(facts.Name, "a");
    EXPECT_EQ(facts.SourceSize, 4);
    EXPECT_EQ(facts.SourceTime.Nanoseconds, 123'456'789);
    EXPECT_FALSE(facts.TargetKnown);
    // Each description comes right before its result.
    std::vector<std::string> order;
    // Keeps only descriptions and results, where rfind at position 0 tests for the "R " prefix and
    // substr reduces each to its first letter, so the check is that "D" is followed by "R".
    for (const std::string& e : view.Events)
        if (e == "D" || e.rfind("R ", 0) == 0) order.push_back(e.substr(0, 1));
    EXPECT_EQ(order, (std::vector<std::string>{"D", "R"}));
}

// Mode 0300 keeps write and search but takes away reading, so the folder cannot be listed; root
// ignores such modes, hence the skip.
TEST(TimeRuleWalk, TheFactsOfAFolderNotListed) {
    if (RunningAsRoot()) GTEST_SKIP() << "root lists every folder";
    TempTree tree;
    tree.file("src/sub/deeper/f", "x");
    tree.file("dst/sub/deeper/f", "x");
    tree.chmod("src/sub/deeper", 0300);
    TFactsView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    engine.SucheInVerzeichnis(TRunOptions(), tree.path("src"), tree.path("src"), tree.path("dst"));
    // The mode is restored before any ASSERT could end the test early, so the folder becomes
    // readable again.
    tree.chmod("src/sub/deeper", 0755);
    ASSERT_EQ(view.Described.size(), 1u);
    // An unlisted folder is described as a folder, by its path relative to the source root, with
    // an empty name and neither side known.
    EXPECT_EQ(view.Described[0].Kind, TResultFacts::rkFolder);
    EXPECT_EQ(view.Described[0].Folder, "sub/deeper");
    EXPECT_EQ(view.Described[0].Name, "");
    EXPECT_FALSE(view.Described[0].SourceKnown);
    EXPECT_FALSE(view.Described[0].TargetKnown);
}

}  // namespace
