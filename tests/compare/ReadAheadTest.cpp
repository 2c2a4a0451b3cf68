// A walk that checks the next files on other threads shows, counts and logs
// exactly what a walk checking one file after the other does.
#include "Comparison.h"
#include "CounterpartLookup.h"
#include "ReadAhead.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "RecordingView.h"
#include "TempTree.h"

namespace {

constexpr time_t T = 1095319150;  // 2004-09-16 07:19:10 UTC

// Every kind of pair the walk meets, in several folders, with more files
// than the read-ahead's threads.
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
    tree.file("src/.hidden/f", "abc", T);
    tree.file("src/top", "abc", T);
    tree.file("dst/top", "abc", T);
}

// Lets the test's user write every file again.
void Unlock(const TempTree& tree) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Root))
        if (!entry.is_symlink()) ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

struct TRunRecord {
    std::vector<std::string> Events;
    std::string Log;
    RunCounters Counters;
};

struct TRunSetup {
    bool ReadAhead = true;
    bool WalkAhead = true;
    bool Contents = true;
    bool Subfolders = true;
    int AbortAt = 0;
    // Called at the first listing line, with the engine.
    std::function<void(TComparison&)> AtFirstListing;
};

TRunRecord Walk(const TempTree& tree, const TRunSetup& setup) {
    TRecordingView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    TRunOptions options;
    options.ReadAhead = setup.ReadAhead;
    options.WalkAhead = setup.WalkAhead;
    options.Suchmethode = setup.Contents;
    options.Subfolders = setup.Subfolders;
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
    engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"));
    log.Close();
    return {view.Events, logFolder.read("run.log"), engine.Counters()};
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

void ExpectSame(const TRunRecord& ahead, const TRunRecord& sequential) {
    EXPECT_EQ(ahead.Events, sequential.Events);
    EXPECT_EQ(ahead.Log, sequential.Log);
    const RunCounters &a = ahead.Counters, &s = sequential.Counters;
    EXPECT_EQ(a.FileCount, s.FileCount);
    EXPECT_EQ(a.FolderCount, s.FolderCount);
    EXPECT_EQ(a.NotFoundCount, s.NotFoundCount);
    EXPECT_EQ(a.DateDiffCount, s.DateDiffCount);
    EXPECT_EQ(a.SizeDiffCount, s.SizeDiffCount);
    EXPECT_EQ(a.CompareErrorCount, s.CompareErrorCount);
    EXPECT_EQ(a.OpenErrorCount, s.OpenErrorCount);
}

// Time and size, nothing read ahead: the walk ahead of the showing thread
// must show, count and log what the walk on the caller's thread does.
// Returns the latter's record.
TRunRecord ExpectWalkAheadAsHere(const TempTree& tree, int abortAt = 0) {
    TRunSetup here;
    here.ReadAhead = here.WalkAhead = here.Contents = false;
    here.AbortAt = abortAt;
    TRunSetup ahead = here;
    ahead.WalkAhead = true;
    TRunRecord expected = Walk(tree, here);
    ExpectSame(Walk(tree, ahead), expected);
    return expected;
}

TEST(ReadAheadTest, SameLinesCountersAndLogAsOneFileAtATime) {
    const auto setup = [](bool contents, int abortAt, bool subfolders, bool readAhead = true,
                          bool walkAhead = true) {
        TRunSetup s;
        s.ReadAhead = readAhead;
        s.WalkAhead = walkAhead;
        s.Contents = contents;
        s.AbortAt = abortAt;
        s.Subfolders = subfolders;
        return s;
    };
    struct {
        const char* Name;
        TRunSetup Setup;
    } const rows[] = {
        {"time and size", setup(false, 0, true)},
        {"contents", setup(true, 0, true)},
        {"contents, aborted in the middle", setup(true, 70, true)},
        {"time and size, aborted in the middle", setup(false, 70, true)},
        {"contents, without subfolders", setup(true, 0, false)},
        {"contents, read ahead, walked here", setup(true, 0, true, true, false)},
        {"contents, aborted, read ahead, walked here", setup(true, 70, true, true, false)},
        {"contents, walked ahead, nothing read ahead", setup(true, 0, true, false, true)},
        {"time and size, aborted, walked ahead only", setup(false, 70, true, false, true)},
    };
    TempTree tree;
    MakeTree(tree);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TRunSetup sequential = row.Setup;
        sequential.ReadAhead = false;
        sequential.WalkAhead = false;
        const TRunRecord expected = Walk(tree, sequential);
        ASSERT_GT(expected.Counters.FileCount, 0);
        ExpectSame(Walk(tree, row.Setup), expected);
    }
    Unlock(tree);
}

int OpenDescriptors() {
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator()));
}

TEST(ReadAheadTest, EveryFileIsCheckedAheadAlsoInMoreFoldersThanAreKeptOpen) {
    // Far more folders with files than the read-ahead keeps open at once:
    // the later ones are read by whole paths, and each check is still of
    // the right pair.
    TempTree tree;
    constexpr int Folders = 300;
    for (int i = 0; i < Folders; ++i) {
        const std::string rel = "d" + std::to_string(i) + "/f";
        tree.file("src/" + rel, "abc", T);
        tree.file("dst/" + rel, i % 3 == 0 ? "abX" : "abc", T);
    }
    const int before = OpenDescriptors();
    {
        TReadAhead ahead(tree.path("src"), tree.path("src"), tree.path("dst"), true, CheckAhead);
        ASSERT_EQ(ahead.WaitChecked(Folders), uint64_t(Folders));
        for (int i = 0; i < Folders; ++i) {
            SCOPED_TRACE(i);
            TAheadCheck check;
            ASSERT_TRUE(
                ahead.Take(tree.path("src") + "/d" + std::to_string(i) + "/f", true, check));
            EXPECT_EQ(check.Equal, i % 3 != 0);
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ReadAheadTest, CounterpartsLookedUpAheadAreThoseOfTheWalkInEveryStretchAndSubfolder) {
    // A folder read in several stretches, its subfolders met among its
    // files (whose counterparts are looked up first), with every kind of
    // lookup result: the walk ahead shows what the walk here shows.
    TempTree tree;
    for (int i = 0; i < 2600; ++i) {
        const std::string rel = "big/f" + std::to_string(i);
        tree.file("src/" + rel, "abc", T);
        if (i % 200 == 0) {
            const std::string sub = "big/s" + std::to_string(i) + "/g";
            tree.file("src/" + sub, "abc", T);
            tree.file("dst/" + sub, "abc", T + 4);
        }
        if (i % 3 == 0) continue;  // missing
        tree.file("dst/" + rel, i % 5 == 0 ? "abcd" : "abc", i % 7 == 0 ? T + 10 : T);
        if (i % 11 == 0) {
            // a dangling link is found as itself
            tree.remove("dst/" + rel);
            tree.symlink("nowhere", "dst/" + rel);
        }
    }
    EXPECT_EQ(ExpectWalkAheadAsHere(tree).Counters.FileCount, 2613);
}

TEST(ReadAheadTest, ALookupAheadFindsTheCounterpartOrThatItIsMissing) {
    TempTree tree;
    tree.file("dst/three", "abc", T);
    tree.symlink("nowhere", "dst/dangling");
    tree.file("dst/sub/f", "abc", T);
    const std::vector<TListedName> names = {
        {"three", DT_REG}, {"gone", DT_REG}, {"dangling", DT_LNK}, {"sub", DT_DIR}};
    const int folder = ::open(tree.path("dst").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    TCounterpartLookup lookups;
    TCounterpartLookup::TStretch stretch;
    lookups.Begin(stretch, folder, names);
    TAheadCheck found[3];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 3; ++i)
        while (!stretch.Take(std::size_t(i), found[i]))
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << names[i].Name;
    // A folder of the listing is the walk's own to enter; nothing is looked up.
    TAheadCheck folderCheck;
    EXPECT_FALSE(stretch.Take(3, folderCheck));
    lookups.End(stretch);
    ::close(folder);

    EXPECT_FALSE(found[0].TargetMissing);
    EXPECT_EQ(found[0].Target.Size, 3);
    EXPECT_EQ(found[0].Target.MTime.tv_sec, T);
    EXPECT_TRUE(found[1].TargetMissing);
    EXPECT_FALSE(found[2].TargetMissing);
    EXPECT_EQ(found[2].Target.Size, off_t(std::string("nowhere").size()));
}

TEST(ReadAheadTest, AWalkAheadStopsWhereTheWalkHereStops) {
    // A stop at any message processing, on any level, leaves the same lines,
    // counters (the folders being walked count as the walk returns from
    // them) and log as on the walk's own thread.
    TempTree tree;
    MakeTree(tree);
    TRunSetup whole;
    whole.ReadAhead = whole.WalkAhead = whole.Contents = false;
    const TRunRecord all = Walk(tree, whole);
    const int calls = int(std::count(all.Events.begin(), all.Events.end(), "P"));
    ASSERT_GT(calls, 121);
    for (int stopAt = 1; stopAt <= calls; ++stopAt) {
        SCOPED_TRACE(stopAt);
        ExpectWalkAheadAsHere(tree, stopAt);
        if (HasFailure()) break;
    }
    Unlock(tree);
}

TEST(ReadAheadTest, AStopWhileTheWalkIsFarAheadEndsTheRunAtOnce) {
    // The walk ahead fills everything it may hand over long before the
    // tenth file is shown; the stop there must still end the run where the
    // walk here ends it, and the walk's thread must not be left waiting.
    TempTree tree;
    for (int i = 0; i < 6000; ++i) {
        const std::string rel = "d" + std::to_string(i / 500) + "/f" + std::to_string(i);
        tree.file("src/" + rel, "", T);
        if (i % 7) tree.file("dst/" + rel, "", T);
    }
    EXPECT_EQ(ExpectWalkAheadAsHere(tree, 10).Counters.FileCount, 10);
}

TEST(ReadAheadTest, AnAbandonedRunGivesUpAContentCheckBetweenBlocks) {
    // What ends a walk ahead whose results nobody waits for any more while
    // it reads a large file: the check stops at its next block.
    TempTree tree;
    const std::string big(4 << 20, 'b');
    tree.file("src/big", big, T);
    tree.file("dst/big", big, T);
    const std::atomic<bool> abandoned{true};
    TRecordingView view;
    TComparison engine(view, TestRed, TestGreen, TDateText("C"));
    TRunOptions options;
    options.Suchmethode = true;
    options.ReadAhead = options.WalkAhead = false;
    options.Abandon = &abandoned;
    engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"));
    ASSERT_EQ(view.Results.size(), 1u);
    EXPECT_TRUE(view.Results[0].Outcome.Has(ofNotOpened));
    EXPECT_EQ(view.Results[0].Outcome.Reason, "stopped");
}

TEST(ReadAheadTest, ALongFileIsShownWhileItsWalkAheadChecksIt) {
    // The walk ahead reads a large pair itself; meanwhile the showing
    // thread has its listing line, and every line before it.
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
    options.ReadAhead = false;
    engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"));
    ASSERT_EQ(view.Results.size(), 1u);
    EXPECT_EQ(view.Results[0].Colour, &TestGreen);
    EXPECT_GT(view.WaitsWithLineShown, 0);
}

TEST(ReadAheadTest, NoThreadToBeHadGivesTheSameRun) {
    // A user whose task limit is reached: no helper can be started, and
    // the run must still show, count and log what it shows with them, in
    // every strategy. Run in a child as an unprivileged user, since the
    // limit does not hold for root.
    TempTree tree;
    MakeTree(tree);
    ::chmod(tree.Root.c_str(), 0755);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string verdict;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            verdict = "SKIP cannot become an unprivileged user";
        const rlimit none{0, 0};
        if (verdict.empty() && ::setrlimit(RLIMIT_NPROC, &none) != 0)
            verdict = "SKIP cannot set the task limit";
        if (verdict.empty()) {
            try {
                std::thread([] {}).join();
                verdict = "SKIP the task limit lets threads start";
            } catch (const std::system_error&) {
            }
        }
        if (verdict.empty()) {
            try {
                for (const bool contents : {true, false}) {
                    TRunSetup sequential;
                    sequential.ReadAhead = sequential.WalkAhead = false;
                    sequential.Contents = contents;
                    const TRunRecord expected = Walk(tree, sequential);
                    for (const bool walkAhead : {true, false}) {
                        TRunSetup helped = sequential;
                        helped.ReadAhead = true;
                        helped.WalkAhead = walkAhead;
                        const std::string difference = Difference(Walk(tree, helped), expected);
                        if (!difference.empty() && verdict.empty())
                            verdict = std::string(contents ? "contents" : "time and size") +
                                      (walkAhead ? ", walked ahead: " : ", read ahead: ") +
                                      difference;
                    }
                }
            } catch (const std::exception& e) {
                verdict = std::string("threw ") + e.what();
            }
        }
        if (verdict.empty()) verdict = "OK";
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], verdict.data(), verdict.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string verdict;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) verdict.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Unlock(tree);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status;
    if (verdict.rfind("SKIP ", 0) == 0) GTEST_SKIP() << verdict.substr(5);
    EXPECT_EQ(verdict, "OK");
}

TEST(ReadAheadTest, FilesChangedAfterBeingReadAheadGetACheckOfWhatIsThere) {
    // At the first file both walks change the same later files; the walk
    // with read-ahead does so only once it has checked all of them.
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
    TRunSetup ahead;
    // The changes are made between the first file and the later ones
    // being shown; a walk ahead would already have looked at them.
    ahead.WalkAhead = false;
    ahead.AtFirstListing = [&](TComparison& engine) {
        ASSERT_NE(engine.ReadAheadOfRun(), nullptr);
        checkedAhead = engine.ReadAheadOfRun()->WaitChecked(121);
        change(tree);
    };
    const TRunRecord withReadAhead = Walk(tree, ahead);
    EXPECT_GE(checkedAhead, 100u);

    Unlock(tree);
    MakeTree(tree);
    TRunSetup sequential;
    sequential.ReadAhead = false;
    sequential.WalkAhead = false;
    sequential.AtFirstListing = [&](TComparison&) { change(tree); };
    ExpectSame(withReadAhead, Walk(tree, sequential));
    Unlock(tree);
}

}  // namespace
