// The walk as one ordered stream: whatever the strategy (helpers listing
// and checking ahead or not, how many, how far ahead), a run shows, counts
// and logs exactly what a walk handling one entry after the other does.
#include "Comparison.h"
#include "EntryStream.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ExcludePattern.h"
#include "RecordingView.h"
#include "ChildVerdict.h"
#include "TempTree.h"

namespace {

constexpr time_t T = 1095319150;  // 2004-09-16 07:19:10 UTC

// Every kind of pair the walk meets, in several folders, with more files
// than a run has readers.
void MakeTree(const TempTree& tree) {
    const std::string big(600 * 1024, 'b');
    for (int folder = 0; folder < 6; ++folder) {
        const std::string base = (folder % 3 == 2 ? "sub/deeper/d" : "d") + std::to_string(folder);
        for (int i = 0; i < 20; ++i) {
            const std::string rel = base + "/f" + std::to_string(i);
            const std::string src = "src/" + rel, dst = "dst/" + rel;
            tree.file(src, "abc", T);
            switch (i % 10) {
                case 0:  // differs in contents only
                    tree.file(dst, "abd", T);
                    break;
                case 1:  // missing
                    tree.dir("dst/" + base);
                    tree.remove(dst);
                    break;
                case 2:  // other size
                    tree.file(dst, "abcd", T);
                    break;
                case 3:  // other time
                    tree.file(dst, "abc", T + 10);
                    break;
                case 4:  // counterpart is a folder
                    tree.remove(dst);
                    tree.dir(dst);
                    tree.setTime(dst, T);
                    break;
                case 5:  // counterpart cannot be read by a user
                    tree.file(dst, "abc", T);
                    tree.chmod(dst, 0);
                    break;
                case 6:  // source cannot be read by a user
                    tree.file(dst, "abc", T);
                    tree.chmod(src, 0);
                    break;
                case 7:  // bigger than a block, equal
                    tree.file(src, big, T);
                    tree.file(dst, big, T);
                    break;
                default:
                    tree.file(dst, "abc", T);
            }
        }
    }
    // A counterpart folder that may be listed but not searched: nothing of
    // its files can be looked up, which a user must see.
    for (int i = 0; i < 3; ++i) {
        tree.file("src/closed/f" + std::to_string(i), "abc", T);
        tree.file("dst/closed/f" + std::to_string(i), "abc", T);
    }
    tree.chmod("dst/closed", 0600);
    // A source folder that cannot be listed, one not walked, one met twice.
    tree.file("src/locked/f", "abc", T);
    tree.chmod("src/locked", 0);
    tree.file("src/.hidden/f", "abc", T);
    if (!tree.exists("src/sub/up")) tree.symlink("..", "src/sub/up");
    tree.file("src/top", "abc", T);
    tree.file("dst/top", "abc", T);
}

// The same tree with what the terminal checker's walk rules look at: what
// is only in the copy (files, a folder with files, a dot folder), source
// folders missing in the copy (one empty), names in other case and form, a
// case conflict, files to leave out, names that are not text.
void MakeRuleTree(const TempTree& tree) {
    MakeTree(tree);
    for (int i = 0; i < 12; ++i) tree.file("dst/d0/only" + std::to_string(i), "abc", T);
    tree.file("dst/d3/newer/x", "abc", T);
    tree.file("dst/.cache/x", "abc", T);
    tree.file("src/.hidden/g", "abc", T);
    tree.dir("src/sub/empty");
    tree.file("src/sub/gone/deeper/f", "abc", T);
    tree.file("src/d1/Upper.TXT", "abc", T);
    tree.file("dst/d1/upper.txt", "abc", T);
    tree.file("src/d4/Cafe\xCC\x81", "abc", T);
    tree.file("dst/d4/Caf\xC3\xA9", "abc", T);
    tree.file("src/d4/Twin", "abc", T);
    tree.file("src/d4/twin", "abc", T);
    tree.file("dst/d4/TWIN", "abc", T);
    tree.file("src/d5/x.tmp", "abc", T);
    tree.file("dst/d5/y.tmp", "abc", T);
    tree.file("dst/d5/bad\xFF", "abc", T);
    tree.file("src/d5/new\nline", "abc", T);
}

// Lets the test's user write every file again.
void Unlock(const TempTree& tree) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             tree.Root, std::filesystem::directory_options::skip_permission_denied))
        if (!entry.is_symlink()) ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(tree.path("src/locked").c_str(), 0755);
}

struct TRunRecord {
    std::vector<std::string> Events;
    std::string Log;
    RunCounters Counters;
    int Helpers = 0;
    std::shared_ptr<const TRunHelpers> RunHelpers;
};

struct TRunSetup {
    TRunStrategy Strategy;
    TWalkRules Rules;
    bool Contents = true;
    bool Subfolders = true;
    int AbortAt = 0;
    // Called at the first listing line, with the engine.
    std::function<void(TComparison&)> AtFirstListing;
};

TRunSetup MakeSetup(bool walkAhead, int readers, bool lookAgain, bool contents, int abortAt = 0,
                    bool subfolders = true) {
    TRunSetup setup;
    setup.Strategy.WalkAhead = walkAhead;
    setup.Strategy.Readers = readers;
    setup.Strategy.LookAgain = lookAgain;
    setup.Contents = contents;
    setup.AbortAt = abortAt;
    setup.Subfolders = subfolders;
    return setup;
}

// The same run, one entry after the other on the caller's thread.
TRunSetup OneAtATime(TRunSetup setup) {
    setup.Strategy = TRunStrategy();
    setup.Strategy.WalkAhead = false;
    return setup;
}

TRunRecord Walk(const TempTree& tree, const TRunSetup& setup) {
    TRecordingView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    TRunOptions options;
    options.Suchmethode = setup.Contents;
    options.Subfolders = setup.Subfolders;
    options.Rules = setup.Rules;
    if (setup.AbortAt) view.AbortAt(setup.AbortAt);
    if (setup.AtFirstListing)
        view.OnListing = [&, first = true](std::string_view) mutable {
            if (first) setup.AtFirstListing(engine);
            first = false;
        };
    TempTree logFolder;
    TLogFile log;
    log.Create(logFolder.path("run.log"));
    options.Mode = LogAll;
    options.LogFile = &log;
    engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"),
                              setup.Strategy);
    log.Close();
    return {view.Events, logFolder.read("run.log"), engine.Counters(), engine.HelpersOfLastRun(),
            engine.LastRunHelpers()};
}

// What differs between two records, empty when nothing does.
std::string Difference(const TRunRecord& a, const TRunRecord& b) {
    if (a.Events != b.Events) {
        std::size_t i = 0;
        while (i < a.Events.size() && i < b.Events.size() && a.Events[i] == b.Events[i]) ++i;
        return "event " + std::to_string(i) + ": " +
               (i < a.Events.size() ? a.Events[i] : "(none)") + " against " +
               (i < b.Events.size() ? b.Events[i] : "(none)");
    }
    if (a.Log != b.Log) return "the logs differ";
    for (int c = 0; c < CounterCount; ++c)
        if (a.Counters.Get(TCounter(c)) != b.Counters.Get(TCounter(c)))
            return "counter " + std::to_string(c) + " differs";
    return {};
}

void ExpectSame(const TRunRecord& helped, const TRunRecord& sequential) {
    EXPECT_EQ(Difference(helped, sequential), "");
}

TEST(StreamTest, EveryStrategyGivesTheLinesCountersAndLogOfOneEntryAtATime) {
    struct {
        const char* Name;
        TRunSetup Setup;
    } const rows[] = {
        {"time and size, walked ahead", MakeSetup(true, 4, false, false)},
        {"contents, walked ahead", MakeSetup(true, 4, false, true)},
        {"contents, walked ahead by one reader", MakeSetup(true, 1, false, true)},
        {"contents, listed ahead, no reader", MakeSetup(true, 0, false, true)},
        {"contents, walked ahead, aborted in the middle", MakeSetup(true, 4, false, true, 70)},
        {"time and size, walked ahead, aborted in the middle",
         MakeSetup(true, 4, false, false, 70)},
        {"contents, without subfolders", MakeSetup(true, 4, false, true, 0, false)},
        {"contents, looked at again", MakeSetup(true, 4, true, true)},
        {"contents, looked at again, aborted", MakeSetup(true, 4, true, true, 70)},
        {"time and size, looked at again", MakeSetup(true, 4, true, false)},
    };
    TempTree tree;
    MakeTree(tree);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TRunRecord expected = Walk(tree, OneAtATime(row.Setup));
        ASSERT_GT(expected.Counters.FileCount, 0);
        // Root reads every file and folder a user cannot; the root alone has none.
        if (!RunningAsRoot() && row.Setup.Subfolders) {
            ASSERT_GT(expected.Counters.OpenErrorCount, 0);
        }
        ExpectSame(Walk(tree, row.Setup), expected);
    }
    Unlock(tree);
}

TWalkRules AllRules() {
    TWalkRules rules;
    rules.BothWays = true;
    rules.DotFolders = true;
    rules.MatchNames = nmCase | nmNfc;
    auto exclude = std::make_shared<TExcludeList>();
    exclude->Add("*.tmp");
    rules.Exclude = exclude;
    return rules;
}

TRunSetup WithRules(TRunSetup setup, TWalkRules rules = AllRules()) {
    setup.Rules = std::move(rules);
    return setup;
}

TEST(StreamTest, TheWalkRulesGiveEveryStrategyTheRunOfOneEntryAtATime) {
    TWalkRules bothWays;
    bothWays.BothWays = true;
    TWalkRules names;
    names.MatchNames = nmCase | nmNfc;
    struct {
        const char* Name;
        TRunSetup Setup;
    } const rows[] = {
        {"all rules, time and size, walked ahead", WithRules(MakeSetup(true, 4, false, false))},
        {"all rules, contents, walked ahead", WithRules(MakeSetup(true, 4, false, true))},
        {"all rules, contents, one reader", WithRules(MakeSetup(true, 1, false, true))},
        {"all rules, contents, no reader", WithRules(MakeSetup(true, 0, false, true))},
        {"all rules, contents, looked at again", WithRules(MakeSetup(true, 4, true, true))},
        {"all rules, aborted in the middle", WithRules(MakeSetup(true, 4, false, true, 90))},
        {"all rules, looked at again, aborted", WithRules(MakeSetup(true, 4, true, false, 90))},
        {"all rules, without subfolders", WithRules(MakeSetup(true, 4, false, true, 0, false))},
        {"both ways alone", WithRules(MakeSetup(true, 4, false, false), bothWays)},
        {"names alone", WithRules(MakeSetup(true, 4, false, true), names)},
    };
    TempTree tree;
    MakeRuleTree(tree);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TRunRecord expected = Walk(tree, OneAtATime(row.Setup));
        ASSERT_GT(expected.Counters.FileCount, 0);
        if (row.Setup.Rules.BothWays && row.Setup.Subfolders && !row.Setup.AbortAt) {
            ASSERT_GT(expected.Counters.OnlyInTargetCount, 12);
            // sub/empty, sub/gone, sub/gone/deeper; locked, which only
            // root can list; .hidden with dot folders.
            ASSERT_EQ(expected.Counters.FolderNotFoundCount,
                      3 + RunningAsRoot() + row.Setup.Rules.DotFolders);
        }
        if (row.Setup.Rules.MatchNames && !row.Setup.AbortAt && row.Setup.Subfolders) {
            ASSERT_EQ(expected.Counters.NameConflictCount, 2);
        }
        ExpectSame(Walk(tree, row.Setup), expected);
    }
    // At every third point a stop leaves the same lines, counters and log.
    const TRunRecord all = Walk(tree, OneAtATime(WithRules(MakeSetup(false, 0, false, false))));
    const int calls = int(std::count(all.Events.begin(), all.Events.end(), "P"));
    for (int stopAt = 1; stopAt <= calls; stopAt += 3) {
        SCOPED_TRACE(stopAt);
        const TRunSetup ahead = WithRules(MakeSetup(true, 4, false, false, stopAt));
        ExpectSame(Walk(tree, ahead), Walk(tree, OneAtATime(ahead)));
        if (HasFailure()) break;
    }
    Unlock(tree);
}

TEST(StreamTest, AStopAtAnyPointEndsEveryStrategyWhereTheWalkHereEnds) {
    // A stop at any message processing, on any level, leaves the same
    // lines, counters (the folders being walked count as the walk returns
    // from them) and log.
    TempTree tree;
    MakeTree(tree);
    const TRunRecord all = Walk(tree, MakeSetup(false, 0, false, false));
    const int calls = int(std::count(all.Events.begin(), all.Events.end(), "P"));
    ASSERT_GT(calls, 121);
    for (int stopAt = 1; stopAt <= calls; ++stopAt) {
        SCOPED_TRACE(stopAt);
        // With contents at every seventh point: the same stream, slower.
        for (const bool contents : {false, true}) {
            if (contents && stopAt % 7 != 0) continue;
            const TRunSetup ahead = MakeSetup(true, 4, false, contents, stopAt);
            ExpectSame(Walk(tree, ahead), Walk(tree, OneAtATime(ahead)));
        }
        if (HasFailure()) break;
    }
    Unlock(tree);
}

TEST(StreamTest, AStopWhileTheListingIsFarAheadEndsTheRunAtOnce) {
    // The lister is thousands of entries ahead long before the tenth file
    // is shown; the stop there must still end the run where the walk here
    // ends it, and no helper may be left waiting.
    TempTree tree;
    for (int i = 0; i < 6000; ++i) {
        const std::string rel = "d" + std::to_string(i / 500) + "/f" + std::to_string(i);
        tree.file("src/" + rel, "", T);
        if (i % 7) tree.file("dst/" + rel, "", T);
    }
    const TRunSetup ahead = MakeSetup(true, 4, false, false, 10);
    const TRunRecord expected = Walk(tree, OneAtATime(ahead));
    EXPECT_EQ(expected.Counters.FileCount, 10);
    const TRunRecord helped = Walk(tree, ahead);
    ExpectSame(helped, expected);
    ASSERT_NE(helped.RunHelpers, nullptr);
    EXPECT_TRUE(helped.RunHelpers->WaitEnded(std::chrono::seconds(0)));
}

TEST(StreamTest, NoThreadToBeHadGivesTheSameRun) {
    // A user whose task limit is reached: no helper can be started, and
    // the run must still show, count and log what it shows with them, in
    // every strategy. Run in a child as an unprivileged user, since the
    // limit does not hold for root.
    TempTree tree;
    MakeRuleTree(tree);
    ::chmod(tree.Root.c_str(), 0755);
    const std::string childVerdict = ChildVerdict([&] {
        std::string verdict = RefuseThreads();
        if (verdict.empty()) {
            try {
                for (const bool rules : {false, true})
                    for (const bool contents : {true, false})
                        for (const bool lookAgain : {false, true}) {
                            TRunSetup helped = MakeSetup(true, 4, lookAgain, contents);
                            // The walk rules too: what the lister adds needs no helper either.
                            if (rules) helped = WithRules(helped);
                            const TRunRecord run = Walk(tree, helped);
                            const std::string difference =
                                Difference(run, Walk(tree, OneAtATime(helped)));
                            if (verdict.empty() && !difference.empty())
                                verdict = std::string(rules ? "rules, " : "") +
                                          (contents ? "contents" : "time and size") +
                                          (lookAgain ? ", looked at again: " : ": ") + difference;
                            if (verdict.empty() && run.Helpers != 0) verdict = "a helper started";
                        }
            } catch (const std::exception& e) {
                verdict = std::string("threw ") + e.what();
            }
        }
        return verdict;
    });
    Unlock(tree);
    if (childVerdict.rfind("SKIP ", 0) == 0) GTEST_SKIP() << childVerdict.substr(5);
    EXPECT_EQ(childVerdict, "OK");
}

// The lowest descriptor limit below which free descriptors are still free.
rlim_t LimitLeaving(int free) {
    for (int fd = 0;; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && --free == 0) return rlim_t(fd + 1);
}

TEST(StreamTest, FewDescriptorsGiveTheSameRun) {
    // A process allowed few descriptors more than the walk alone needs: the
    // readers that open files ahead of it find none, and the run must still
    // show, count and log what a run without a limit does, in every
    // strategy; never "Too many open files" for a file the walk alone could
    // open. Run in a child as an unprivileged user, as a user meets it.
    TempTree tree;
    const std::string big(600 * 1024, 'b');
    for (int i = 0; i < 40; ++i) {
        for (const std::string folder : {"", "a/", "a/b/"}) {
            const std::string rel = folder + "f" + std::to_string(i);
            const bool large = i % 8 == 7;
            tree.file("src/" + rel, large ? big : "abc", T);
            switch (i % 5) {
                case 1:
                    tree.file("dst/" + rel, large ? big : "abd", T);  // other bytes
                    break;
                case 2:
                    tree.file("dst/" + rel, "abcd", T);  // other size
                    break;
                case 3:
                    tree.dir("dst/" + folder);  // missing
                    break;
                default:
                    tree.file("dst/" + rel, large ? big : "abc", T);
            }
        }
    }
    ::chmod(tree.Root.c_str(), 0755);
    const std::string childVerdict = ChildVerdict([&] {
        std::string verdict;
        try {
            for (const bool contents : {true, false})
                for (const bool lookAgain : {false, true}) {
                    if (!verdict.empty()) break;
                    const TRunSetup helped = MakeSetup(true, 4, lookAgain, contents);
                    const TRunRecord expected = Walk(tree, OneAtATime(helped));
                    rlimit unlimited{};
                    ::getrlimit(RLIMIT_NOFILE, &unlimited);
                    // Two for each of the three folders, two for the pair a
                    // file is checked with, one for the log, one to spare.
                    const rlimit few{LimitLeaving(10), unlimited.rlim_max};
                    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) {
                        verdict = "SKIP cannot set the descriptor limit";
                        break;
                    }
                    const TRunRecord alone = Walk(tree, OneAtATime(helped));
                    const TRunRecord run = Walk(tree, helped);
                    ::setrlimit(RLIMIT_NOFILE, &unlimited);
                    const std::string what = std::string(contents ? "contents" : "time and size") +
                                             (lookAgain ? ", looked at again" : "");
                    if (const std::string d = Difference(alone, expected); !d.empty())
                        verdict = what + ", the walk alone: " + d;
                    else if (const std::string d2 = Difference(run, expected); !d2.empty())
                        verdict = what + ": " + d2;
                }
        } catch (const std::exception& e) {
            verdict = std::string("threw ") + e.what();
        }
        return verdict;
    });
    if (childVerdict.rfind("SKIP ", 0) == 0) GTEST_SKIP() << childVerdict.substr(5);
    EXPECT_EQ(childVerdict, "OK");
}

int OpenDescriptors() {
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator()));
}

TEST(StreamTest, FoldersAheadStayFewAndAreAllClosed) {
    // Far more folders with files than may be open ahead of the walk: each
    // check is still of the right pair, the descriptors open stay bounded,
    // and none is left open after the run.
    TempTree tree;
    constexpr int Folders = 400;
    for (int i = 0; i < Folders; ++i) {
        const std::string rel = "d" + std::to_string(i) + "/f";
        tree.file("src/" + rel, "abc", T);
        tree.file("dst/" + rel, i % 3 == 0 ? "abX" : "abc", T);
    }
    const int before = OpenDescriptors();
    int most = 0;
    TRecordingView view;
    view.OnListing = [&](std::string_view) { most = std::max(most, OpenDescriptors()); };
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    TRunOptions options;
    options.Suchmethode = true;
    engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"));
    EXPECT_EQ(OpenDescriptors(), before);
    // At most 128 folders ahead on each side, and two descriptors for each
    // reader: 4 readers, up to 16 while they wait for the disk (as on a
    // loaded machine).
    EXPECT_LE(most, before + 2 * 128 + 2 * 16 + 16);
    EXPECT_EQ(engine.Counters().FileCount, Folders);
    EXPECT_EQ(engine.Counters().CompareErrorCount, (Folders + 2) / 3);
    ASSERT_EQ(view.Results.size(), std::size_t(Folders));
    for (const auto& result : view.Results) {
        const std::size_t number = result.Line.find("/dst/d") + 6;
        const bool changed = std::stoi(result.Line.substr(number)) % 3 == 0;
        EXPECT_EQ(result.Colour, changed ? &TestRed : &TestGreen) << result.Line;
    }
}

TEST(StreamTest, ThreadsAreFewAndNoMoreThanTheWorkNeeds) {
    TempTree tree;
    tree.file("src/one", "abc", T);
    tree.file("dst/one", "abc", T);
    for (int i = 0; i < 3000; ++i) {
        tree.file("big/src/f" + std::to_string(i), "abc", T);
        tree.file("big/dst/f" + std::to_string(i), "abc", T);
    }
    TRecordingView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    TRunOptions options;
    options.Suchmethode = true;
    engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"));
    // One file: the lister, and at most the reader it was worth.
    EXPECT_LE(engine.HelpersOfLastRun(), 2);
    engine.SucheInVerzeichnis(options, tree.path("big/src"), tree.path("big/src"),
                              tree.path("big/dst"));
    EXPECT_GE(engine.HelpersOfLastRun(), 1);
    EXPECT_LE(engine.HelpersOfLastRun(), 1 + 4);
    TRunStrategy none;
    none.WalkAhead = false;
    engine.SucheInVerzeichnis(options, tree.path("big/src"), tree.path("big/src"),
                              tree.path("big/dst"), none);
    EXPECT_EQ(engine.HelpersOfLastRun(), 0);
    EXPECT_EQ(engine.Counters().FileCount, 3000);
}

// A view that asks to stop the first time the run waits while the line of
// a file whose name holds "big" is shown.
struct TStopWhenWaiting : TRecordingView {
    void ServeWhileWaiting() override {
        ++WaitCalls;
        if (!Listings.empty() && Listings.back().find("/big") != std::string::npos) Stopping = true;
    }
    bool StopRequested() const override { return Stopping || TRecordingView::StopRequested(); }
    bool Stopping = false;
};

TEST(StreamTest, AStopReachesAContentCheckBetweenTwoBlocks) {
    // A large pair being read, on the walk's own thread or a helper's: the
    // stop ends the check between two blocks, the file is shown as not
    // checked in full, never as agreeing, and nothing after it is listed.
    struct {
        const char* Name;
        bool WalkAhead;
    } const rows[] = {{"on the thread that shows", false}, {"on a reader", true}};
    TempTree tree;
    tree.file("src/a", "abc", T);
    tree.file("dst/a", "abc", T);
    for (const char* side : {"src/big", "dst/big"}) {
        tree.file(side, "", T);
        ASSERT_EQ(::truncate(tree.path(side).c_str(), off_t(1) << 30), 0);
        tree.setTime(side, T);
    }
    tree.file("src/z/after", "abc", T);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TStopWhenWaiting view;
        TComparison engine(view, TestRed, TestGreen, TDateText("C"));
        TRunOptions options;
        options.Suchmethode = true;
        TRunStrategy strategy;
        strategy.WalkAhead = row.WalkAhead;
        engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"),
                                  strategy);
        ASSERT_FALSE(view.Results.empty());
        const auto big = std::find_if(view.Results.begin(), view.Results.end(), [](auto& r) {
            return r.Line.find("/big") != std::string::npos;
        });
        ASSERT_NE(big, view.Results.end());
        EXPECT_EQ(big->Line.rfind("OPEN: " + tree.path("dst/big"), 0), 0u) << big->Line;
        // Whichever thread the stop found at work, the counterpart was
        // looked up, and the line says what it is.
        EXPECT_NE(big->Line.find(", 1073741824, "), std::string::npos) << big->Line;
        EXPECT_EQ(big->Colour, &TestRed);
        EXPECT_EQ(big->Outcome.Reason, FailureReason::CheckStopped);
        EXPECT_EQ(big + 1, view.Results.end());
        EXPECT_EQ(engine.Counters().OpenErrorCount, 1);
        ASSERT_NE(engine.LastRunHelpers(), nullptr);
        EXPECT_TRUE(engine.LastRunHelpers()->WaitEnded(std::chrono::seconds(60)));
    }
}

TEST(StreamTest, AStopWhileAReaderStillChecksAFileShowsItsCounterpart) {
    // A reader far ahead of the walk is still reading a large pair when the
    // walk, waiting for its result, is asked to stop: the file's line says
    // it was not checked in full and what is known of its counterpart.
    TempTree tree;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "/a" + std::to_string(1000 + i);
        tree.file("src" + name, "abc", T);
        tree.file("dst" + name, "abc", T);
    }
    for (const char* side : {"src/big", "dst/big"}) {
        tree.file(side, "", T);
        ASSERT_EQ(::truncate(tree.path(side).c_str(), off_t(4) << 30), 0);
        tree.setTime(side, T + 2);
    }
    // Takes its time over each file, as a window does, so that the reader
    // is well ahead when the walk comes to the large pair.
    struct TSlowStopView : TStopWhenWaiting {
        void ProcessMessages() override {
            TStopWhenWaiting::ProcessMessages();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    } view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    TRunOptions options;
    options.Suchmethode = true;
    TRunStrategy strategy;
    strategy.Readers = 1;
    engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"),
                              strategy);
    ASSERT_FALSE(view.Results.empty());
    const TRecordingView::TResult& big = view.Results.back();
    EXPECT_EQ(big.Line.rfind("OPEN: " + tree.path("dst/big") + ", 4294967296, ", 0), 0u)
        << big.Line;
    EXPECT_EQ(big.Colour, &TestRed);
    EXPECT_EQ(big.Outcome.Reason, FailureReason::CheckStopped);
    ASSERT_NE(engine.LastRunHelpers(), nullptr);
    EXPECT_TRUE(engine.LastRunHelpers()->WaitEnded(std::chrono::seconds(60)));
}

TEST(StreamTest, ReadersThatWaitForTheDiskAreJoinedByMoreUpToTheirLimit) {
    // Each file keeps its reader asleep for a while and off the processors,
    // as a cold disk does: more readers are started than the four that keep
    // up with the processors, and never more than four times as many as
    // the strategy allows; what is shown is the same as without threads.
    // The view takes its time over each file too, as a window does, so that
    // the files are left to the readers rather than made by the walk.
    TempTree tree;
    constexpr int Files = 600;
    for (int i = 0; i < Files; ++i) {
        tree.file("src/f" + std::to_string(i), "abc", T);
        tree.file("dst/f" + std::to_string(i), i % 7 == 0 ? "abX" : "abc", T);
    }
    TRunOptions options;
    options.Suchmethode = true;
    TRecordingView alone;
    TComparison expected(alone, TestRed, TestGreen, TDateText("C"));
    TRunStrategy none;
    none.WalkAhead = false;
    expected.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"),
                                none);
    const struct {
        int Readers;
        int MostHelpers;
    } rows[] = {{4, 1 + 16}, {1, 1 + 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Readers);
        TRunStrategy strategy;
        strategy.Readers = row.Readers;
        strategy.BeforeReading = [](const std::string&) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        };
        struct TSlowView : TRecordingView {
            void ProcessMessages() override {
                TRecordingView::ProcessMessages();
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        } view;
        TComparison engine(view, TestRed, TestGreen, TDateText("C"));
        engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"),
                                  strategy);
        EXPECT_GT(engine.HelpersOfLastRun(), 1 + row.Readers);
        EXPECT_LE(engine.HelpersOfLastRun(), row.MostHelpers);
        EXPECT_EQ(engine.Counters().CompareErrorCount, (Files + 6) / 7);
        ASSERT_EQ(view.Results.size(), alone.Results.size());
        for (std::size_t i = 0; i < view.Results.size(); ++i) {
            EXPECT_EQ(view.Results[i].Line, alone.Results[i].Line);
            EXPECT_EQ(view.Results[i].Colour, alone.Results[i].Colour);
        }
    }
}

TEST(StreamTest, AHelperThatDoesNotReturnDoesNotHoldUpTheEndOfAStoppedRun) {
    // A reader stuck in the kernel (a network mount that stopped
    // answering): the run stops without it, the file it holds is not shown
    // as agreeing, and once it returns it ends on its own, touching
    // nothing the run has freed.
    TempTree tree;
    for (int i = 0; i < 2000; ++i) {
        tree.file("src/f" + std::to_string(i), "abc", T);
        tree.file("dst/f" + std::to_string(i), "abc", T);
    }
    struct TStuck {
        mutable std::mutex Lock;
        std::condition_variable Changed;
        std::string Name;  // of the file a reader is stuck on
        bool Released = false;
    } stuck;
    TRunStrategy strategy;
    strategy.Readers = 1;
    strategy.BeforeReading = [&stuck](const std::string& name) {
        std::unique_lock<std::mutex> guard(stuck.Lock);
        if (!stuck.Name.empty()) return;
        stuck.Name = name;
        stuck.Changed.notify_all();
        stuck.Changed.wait(guard, [&stuck] { return stuck.Released; });
    };
    // Stops once a reader is stuck.
    struct TStopWhenStuck : TRecordingView {
        explicit TStopWhenStuck(const TStuck& stuck) : Stuck(stuck) {}
        bool StopRequested() const override {
            const std::lock_guard<std::mutex> guard(Stuck.Lock);
            return !Stuck.Name.empty();
        }
        const TStuck& Stuck;
    } view(stuck);
    std::shared_ptr<const TRunHelpers> helpers;
    {
        TComparison engine(view, TestRed, TestGreen, TDateText("C"));
        TRunOptions options;
        options.Suchmethode = true;
        engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"),
                                  strategy);
        helpers = engine.LastRunHelpers();
    }
    ASSERT_NE(helpers, nullptr);
    std::string name;
    {
        const std::lock_guard<std::mutex> guard(stuck.Lock);
        name = stuck.Name;
    }
    ASSERT_FALSE(name.empty()) << "no reader took a file";
    EXPECT_LT(view.Results.size(), 2000u);
    for (const auto& result : view.Results) {
        if (result.Line.find("/" + name + ",") != std::string::npos) {
            EXPECT_NE(result.Colour, &TestGreen) << result.Line;
        }
    }
    EXPECT_FALSE(helpers->WaitEnded(std::chrono::milliseconds(0)));
    {
        const std::lock_guard<std::mutex> guard(stuck.Lock);
        stuck.Released = true;
        stuck.Changed.notify_all();
    }
    EXPECT_TRUE(helpers->WaitEnded(std::chrono::seconds(60)));
}

TEST(StreamTest, ALongFileIsShownWhileAHelperChecksIt) {
    // A reader checks a large pair; meanwhile the showing thread has its
    // listing line, and every line before it.
    struct TWatchingView : TRecordingView {
        void ServeWhileWaiting() override {
            if (Listings.size() > Results.size()) ++WaitsWithLineShown;
        }
        int WaitsWithLineShown = 0;
    };
    TempTree tree;
    const std::string big(64 << 20, 'b');
    tree.file("src/big", big, T);
    tree.file("dst/big", big, T);
    TWatchingView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    TRunOptions options;
    options.Suchmethode = true;
    engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"));
    ASSERT_EQ(view.Results.size(), 1u);
    EXPECT_EQ(view.Results[0].Colour, &TestGreen);
    EXPECT_GT(view.WaitsWithLineShown, 0);
}

TEST(StreamTest, FilesChangedAfterBeingCheckedAheadGetACheckOfWhatIsThere) {
    // At the first file both walks change the same later files; the walk
    // that looks at every file again does so only once they have all been
    // checked ahead.
    const auto change = [](const TempTree& tree) {
        tree.file("dst/d0/f9", "abX", T);  // same size and time, other bytes
        tree.file("src/d1/f9", "aXc", T);
        tree.remove("dst/d3/f9");
        tree.file("dst/d4/f0", "abc", T);  // now equal
        tree.file("dst/sub/deeper/d5/f8", "abcdef", T);
        tree.chmod("dst/d0/f8", 0);
        tree.remove("src/d1/f8");
    };
    TempTree tree;
    MakeTree(tree);
    uint64_t checkedAhead = 0;
    TRunSetup ahead = MakeSetup(true, 4, true, true);
    ahead.AtFirstListing = [&](TComparison& engine) {
        ASSERT_NE(engine.StreamOfRun(), nullptr);
        checkedAhead = engine.StreamOfRun()->WaitCheckedAhead(121);
        change(tree);
    };
    const TRunRecord lookedAgain = Walk(tree, ahead);
    EXPECT_GE(checkedAhead, 100u);

    Unlock(tree);
    MakeTree(tree);
    TRunSetup sequential = OneAtATime(ahead);
    sequential.AtFirstListing = [&](TComparison&) { change(tree); };
    ExpectSame(lookedAgain, Walk(tree, sequential));
    Unlock(tree);
}

// The kinds and names of a stream's entries, in order.
std::vector<std::string> Entries(const TempTree& tree, bool walkAhead, bool subfolders) {
    TRunOptions options;
    options.Subfolders = subfolders;
    TRunStrategy strategy;
    strategy.WalkAhead = walkAhead;
    TEntryStream stream(options, strategy, tree.path("src"), tree.path("src"), tree.path("dst"),
                        TWaiter{});
    std::vector<std::string> entries;
    while (stream.Next() == TEntryStream::tkEntry) {
        const TEntry& entry = stream.Current();
        static const char* const kinds[] = {"file ", "skipped ", "entered ", "left", "not listed "};
        std::string text = kinds[entry.Kind];
        if (entry.Kind == enNotListed)
            text += entry.Text.substr(tree.path("src").size()) + " " +
                    entry.CounterpartText.substr(tree.path("dst").size());
        else
            text += entry.Name;
        entries.push_back(text);
    }
    return entries;
}

TEST(StreamTest, EntriesComeInTheWalksOrderByItsRules) {
    // One folder at a time, so that the listing order is that of one entry.
    TempTree tree;
    tree.file("src/a/f", "x", T);
    tree.file("src/.dot/f", "x", T);
    tree.file("src/.profile", "x", T);
    tree.symlink("..", "src/a/cycle");
    tree.symlink("nowhere", "src/a/dangling");
    tree.dir("dst");
    const bool user = !RunningAsRoot();
    if (user) {
        tree.file("src/locked/f", "x", T);
        tree.chmod("src/locked", 0);
    }
    std::vector<std::string> expected;
    // readdir's order of each folder, as the walk takes it.
    const auto order = [&](const std::string& rel) {
        std::vector<std::string> names;
        DIR* dir = ::opendir(tree.path(rel).c_str());
        while (const dirent* d = ::readdir(dir))
            if (std::string(d->d_name) != "." && std::string(d->d_name) != "..")
                names.push_back(d->d_name);
        ::closedir(dir);
        return names;
    };
    for (const bool subfolders : {true, false}) {
        SCOPED_TRACE(subfolders ? "with subfolders" : "without");
        expected.clear();
        for (const std::string& name : order("src")) {
            if (name == ".profile") {
                expected.push_back("file .profile");
            } else if (name == ".dot" || !subfolders) {
                expected.push_back("skipped " + name);
            } else if (name == "locked") {
                expected.insert(expected.end(),
                                {"entered locked", "not listed /locked /locked", "left"});
            } else {
                expected.push_back("entered a");
                for (const std::string& inner : order("src/a")) {
                    if (inner == "cycle")
                        expected.insert(expected.end(), {"entered cycle", "left"});
                    else
                        expected.push_back("file " + inner);
                }
                expected.push_back("left");
            }
        }
        for (const bool walkAhead : {false, true}) {
            SCOPED_TRACE(walkAhead ? "listed ahead" : "listed as taken");
            EXPECT_EQ(Entries(tree, walkAhead, subfolders), expected);
        }
    }
    if (user) ::chmod(tree.path("src/locked").c_str(), 0755);
}

}  // namespace
