#include "Comparison.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DisplayText.h"
#include "EntryStream.h"
#include "RecordingView.h"
#include "TempTree.h"

namespace {

constexpr time_t T = 1095319150;  // 2004-09-16 07:19:10 UTC

// A source tree "src" and its copy "dst" below one temporary folder.
struct TPair : TempTree {
    void both(const std::string& rel, std::string_view data = "x", time_t t = T) const {
        file("src/" + rel, data, t);
        file("dst/" + rel, data, t);
    }
    std::string src(const std::string& rel = {}) const {
        return rel.empty() ? path("src") : path("src/" + rel);
    }
    std::string dst(const std::string& rel = {}) const {
        return rel.empty() ? path("dst") : path("dst/" + rel);
    }
};

struct TRun {
    explicit TRun(const TDateText& dates = TDateText("C"))
        : Engine(View, TestRed, TestGreen, dates) {}
    void walk(const std::string& source, const std::string& target) {
        Engine.SucheInVerzeichnis(Options, source, source, target, Strategy);
    }
    TRunOptions Options;
    TRunStrategy Strategy;
    TRecordingView View;
    TComparison Engine;
};

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The files of folder in the order readdir gives them, subfolders at their
// place; counts the entries seen on the way.
void ExpectedFiles(const std::string& folder, std::vector<std::string>& files, int& entries) {
    for (const std::string& name : Names(folder)) {
        ++entries;
        const std::string path = folder + "/" + name;
        if (!IsFolder(path))
            files.push_back(path);
        else if (name[0] != '.')
            ExpectedFiles(path, files, entries);
    }
}

// The path part of a listing line "path, size, time" of a name without ", ".
std::string PathOf(const std::string& line) {
    const auto end = line.rfind(", ", line.rfind(", ") - 1);
    return line.substr(0, end);
}

int OpenDescriptors() { return int(Names("/proc/self/fd").size()); }

TEST(WalkTest, FilesComeInListingOrderWithTheirResultsAlongside) {
    TPair tree;
    for (const char* rel : {"m.txt", "b", "zz/q", "zz/a", "zz/deeper/k", "a.dat", "k/x", "k/y", "0",
                            "Y.TXT", "k/z/w"})
        tree.both(rel, rel, T);
    tree.file("src/extra", "only in the source", T);
    tree.file("dst/k/y", "other", T);

    TRun run;
    run.Options.Suchmethode = true;
    run.walk(tree.src(), tree.dst());

    std::vector<std::string> files;
    int entries = 0;
    ExpectedFiles(tree.src(), files, entries);
    ASSERT_EQ(run.View.Listings.size(), files.size());
    ASSERT_EQ(run.View.Results.size(), files.size());
    const TDateText dates("C");
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        struct stat st;
        ASSERT_EQ(::stat(files[i].c_str(), &st), 0);
        EXPECT_EQ(run.View.Listings[i],
                  files[i] + ", " + std::to_string(st.st_size) + ", " + dates.Format(T));
        // Line i of the results belongs to file i of the listing.
        const std::string counterpart = tree.dst() + files[i].substr(tree.src().size());
        const std::string& result = run.View.Results[i].Line;
        if (files[i] == tree.src("extra"))
            EXPECT_EQ(result, "File Not Found:" + counterpart);
        else if (files[i] == tree.src("k/y"))
            EXPECT_EQ(result.rfind("ERROR: " + counterpart + ", ", 0), 0u);
        else
            EXPECT_EQ(PathOf(result), counterpart);
    }
    EXPECT_EQ(run.Engine.Counters().FileCount, int32_t(files.size()));
    EXPECT_EQ(run.Engine.Counters().FolderCount, 4);  // zz, zz/deeper, k, k/z
    EXPECT_EQ(run.Engine.Counters().NotFoundCount, 1);
    EXPECT_EQ(run.Engine.Counters().SizeDiffCount, 1);
    EXPECT_EQ(run.Engine.Counters().CompareErrorCount, 1);
    // Messages are processed once per entry, folders included.
    EXPECT_EQ(run.View.ProcessCalls, entries);
}

TEST(WalkTest, FoldersBeginningWithADotAreSkippedFilesAreNot) {
    TPair tree;
    tree.both(".cache/x");
    tree.both(".profile");
    tree.both("sub/.hidden/y");
    tree.both("sub/z");
    tree.dir("src/.empty");
    TRun run;
    run.walk(tree.src(), tree.dst());
    std::vector<std::string> listed;
    for (const auto& line : run.View.Listings) listed.push_back(PathOf(line));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{tree.src(".profile"), tree.src("sub/z")}));
    EXPECT_EQ(run.Engine.Counters().FolderCount, 1);
    EXPECT_EQ(run.Engine.Counters().FileCount, 2);
    EXPECT_EQ(run.View.ProcessCalls, 6);  // .cache .profile sub .empty, .hidden z
}

TEST(WalkTest, WithoutSubfoldersOnlyTheRootsFilesAreCompared) {
    TPair tree;
    tree.both("a");
    tree.both("sub/b");
    tree.both("sub/deeper/c");
    TRun run;
    run.Options.Subfolders = false;
    run.walk(tree.src(), tree.dst());
    ASSERT_EQ(run.View.Listings.size(), 1u);
    EXPECT_EQ(PathOf(run.View.Listings[0]), tree.src("a"));
    EXPECT_EQ(run.Engine.Counters().FolderCount, 0);
    EXPECT_EQ(run.Engine.Counters().FileCount, 1);
    EXPECT_EQ(run.View.ProcessCalls, 2);
}

TEST(WalkTest, FolderCountsAfterItsWalkAndLabelsRefreshAfterFiles) {
    TPair tree;
    tree.both("sub/f", "abc", T);
    TRun run;
    run.walk(tree.src(), tree.dst());
    const std::string date = TDateText("C").Format(T);
    const std::vector<std::string> expected = {
        "L " + tree.src("sub/f") + ", 3, " + date, "R " + tree.dst("sub/f") + ", 3, " + date,
        // FileCount, FolderCount, NotFound, DateDiff, SizeDiff, CompareError:
        // sub has not returned yet, and no file comes after it.
        "C 0=1", "C 1=0", "C 2=0", "C 4=0", "C 5=0", "C 6=0",
        "P",  // after f, in sub
        "P",  // after sub, in the root
    };
    EXPECT_EQ(run.View.Events, expected);
    EXPECT_EQ(run.Engine.Counters().FolderCount, 1);
}

TEST(WalkTest, AbortInADeepFolderStopsEveryLevel) {
    TPair tree;
    for (const char* rel :
         {"r1", "r2", "r3", "a/a1", "a/a2", "a/b/b1", "a/b/b2", "a/b/c/c1", "a/b/c/c2", "a/b/c/c3"})
        tree.both(rel);
    TempTree logFolder;
    TLogFile log;
    log.Create(logFolder.path("run.log"));
    TRun run;
    run.Options.Mode = LogAll;
    run.Options.LogFile = &log;
    std::size_t abortedAfter = 0;
    run.View.OnListing = [&](std::string_view line) {
        if (abortedAfter == 0 && line.find("/a/b/c/") != std::string_view::npos) {
            abortedAfter = run.View.Events.size();
            run.View.AbortAt(run.View.ProcessCalls + 1);
        }
    };
    run.walk(tree.src(), tree.dst());
    log.Close();

    ASSERT_GT(abortedAfter, 0u);
    // The file being handled is finished: its result, its labels, its
    // message processing. After that each level only counts the folder it
    // was in and processes messages once.
    const std::vector<std::string> tail(run.View.Events.begin() + abortedAfter + 1,
                                        run.View.Events.end());
    ASSERT_EQ(tail.size(), 1u + 6u + 4u);
    EXPECT_EQ(tail[0].substr(0, 2), "R ");
    for (std::size_t i = 7; i < tail.size(); ++i) EXPECT_EQ(tail[i], "P");
    EXPECT_EQ(run.Engine.Counters().FolderCount, 3);
    EXPECT_EQ(run.Engine.Counters().FileCount, int32_t(run.View.Listings.size()));
    // The log holds exactly the files handled before the abort.
    const std::string text = logFolder.read("run.log");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * long(run.View.Listings.size()));
}

TEST(WalkTest, RootsEndingInASeparatorGiveDoubledSeparators) {
    TPair tree;
    tree.both("a");
    tree.both("sub/b");
    TRun run;
    run.walk(tree.src() + "/", tree.dst() + "/");
    std::vector<std::string> listed, results;
    for (const auto& line : run.View.Listings) listed.push_back(PathOf(line));
    for (const auto& result : run.View.Results) {
        results.push_back(PathOf(result.Line));
        EXPECT_EQ(result.Colour, &TestGreen) << result.Line;
    }
    std::sort(listed.begin(), listed.end());
    std::sort(results.begin(), results.end());
    EXPECT_EQ(listed, (std::vector<std::string>{tree.src() + "//a", tree.src() + "//sub/b"}));
    EXPECT_EQ(results, (std::vector<std::string>{tree.dst() + "//a", tree.dst() + "//sub/b"}));
}

TEST(WalkTest, NamesThatAreNotTextAreFoundAndShownSafely) {
    TPair tree;
    tree.both("bad\xFF.txt");
    tree.both("new\nline.txt");
    TempTree logFolder;
    TLogFile log;
    log.Create(logFolder.path("run.log"));
    TRun run;
    run.Options.Mode = LogAll;
    run.Options.LogFile = &log;
    run.Options.Suchmethode = true;
    run.walk(tree.src(), tree.dst());
    log.Close();

    std::vector<std::string> listed, results;
    for (const auto& line : run.View.Listings) listed.push_back(PathOf(line));
    for (const auto& result : run.View.Results) {
        EXPECT_EQ(result.Colour, &TestGreen) << result.Line;
        results.push_back(PathOf(result.Line));
    }
    std::sort(listed.begin(), listed.end());
    std::sort(results.begin(), results.end());
    EXPECT_EQ(listed, (std::vector<std::string>{tree.src() + "/bad\xEF\xBF\xBD.txt",
                                                tree.src() + "/new?line.txt"}));
    EXPECT_EQ(results, (std::vector<std::string>{tree.dst() + "/bad\xEF\xBF\xBD.txt",
                                                 tree.dst() + "/new?line.txt"}));
    const std::string text = logFolder.read("run.log");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4);
}

TEST(WalkTest, DanglingLinkIsAFileWithTheLinksOwnSizeAndTime) {
    TPair tree;
    tree.dir("src");
    tree.dir("dst");
    tree.symlink("nowhere", "src/link");
    tree.setTime("src/link", T);
    tree.symlink("nowhere", "dst/link");
    tree.setTime("dst/link", T);
    tree.symlink("nothing", "src/lonely");
    TRun run;
    run.walk(tree.src(), tree.dst());
    ASSERT_EQ(run.View.Listings.size(), 2u);
    const bool linkFirst = run.View.Listings[0].find("/link,") != std::string::npos;
    const std::size_t link = linkFirst ? 0 : 1, lonely = 1 - link;
    const std::string date = TDateText("C").Format(T);
    EXPECT_EQ(run.View.Listings[link], tree.src("link") + ", 7, " + date);
    EXPECT_EQ(run.View.Results[link].Line, tree.dst("link") + ", 7, " + date);
    EXPECT_EQ(run.View.Results[link].Colour, &TestGreen);
    EXPECT_EQ(run.View.Results[lonely].Line, "File Not Found:" + tree.dst("lonely"));
}

TEST(WalkTest, FolderLinkCycleIsNotEnteredTwice) {
    TPair tree;
    for (const char* side : {"src", "dst"}) {
        const std::string s = side;
        tree.file(s + "/a/x");
        tree.symlink("..", s + "/a/up");   // back to the root
        tree.symlink(".", s + "/a/self");  // to itself
        tree.symlink("a", s + "/b");       // a sibling, walked again below b
    }
    TRun run;
    run.walk(tree.src(), tree.dst());
    std::vector<std::string> listed;
    for (const auto& line : run.View.Listings) listed.push_back(PathOf(line));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{tree.src("a/x"), tree.src("b/x")}));
    for (const auto& result : run.View.Results) EXPECT_EQ(result.Colour, &TestGreen);
    // a, a/up, a/self, b, b/up, b/self: a folder not entered still counts.
    EXPECT_EQ(run.Engine.Counters().FolderCount, 6);
}

// What a walk shows of a tree a/x, closed/b, closed/deeper/c when the folder
// closed lacks a right in the source or in the comparison tree.
struct TRightsRow {
    const char* Name;
    const char* Folder;  // made without the right
    unsigned Mode;
    // Listing line -> result line, the paths relative to src and dst, "="
    // for the file's own size and time.
    std::map<std::string, std::string> Lines;
    uint8_t ClosedOutcome;  // of every line below closed
    // The display path the reason of each failed line names, relative.
    std::map<std::string, std::string> ReasonPaths;
    int32_t OpenErrors;
    int32_t Files;
};

TEST(WalkRightsTest, FoldersWithoutReadOrSearchRightAreReported) {
    if (RunningAsRoot()) GTEST_SKIP() << "root reads and searches every folder";
    const TRightsRow rows[] = {
        {"source folder without read right",
         "src/closed",
         0300,
         {{"a, =", "a, ="}, {"closed, ?, ?", "OPEN: closed, ?, ?"}},
         ofFolderNotListed,
         {{"closed, ?, ?", "src/closed"}},
         1,
         1},
        {"source folder without search right",
         "src/closed",
         0600,
         {{"a, =", "a, ="},
          {"closed/b, ?, ?", "OPEN: closed/b, ="},
          {"closed/deeper, ?, ?", "OPEN: closed/deeper, ?, ?"}},
         ofNotOpened | ofFolderNotListed,
         {{"closed/b, ?, ?", "src/closed/b"}, {"closed/deeper, ?, ?", "src/closed/deeper"}},
         2,
         2},
        {"comparison folder without read right compares in full",
         "dst/closed",
         0300,
         {{"a, =", "a, ="},
          {"closed/b, =", "closed/b, ="},
          {"closed/deeper/c, =", "closed/deeper/c, ="}},
         0,
         {},
         0,
         3},
        {"comparison folder without search right",
         "dst/closed",
         0600,
         {{"a, =", "a, ="},
          {"closed/b, =", "OPEN: closed/b, ?, ?"},
          {"closed/deeper/c, =", "OPEN: closed/deeper/c, ?, ?"}},
         ofNotOpened,
         {{"closed/b, =", "dst/closed/b"}, {"closed/deeper/c, =", "dst/closed/deeper"}},
         2,
         3},
    };
    const std::string stamp = ", 1, " + TDateText("C").Format(T);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TPair tree;
        for (const char* rel : {"a", "closed/b", "closed/deeper/c"}) tree.both(rel);
        tree.chmod(row.Folder, row.Mode);
        TempTree logFolder;
        TLogFile log;
        log.Create(logFolder.path("run.log"));
        TRun run;
        run.Options.Mode = LogErrors;
        run.Options.LogFile = &log;
        run.walk(tree.src(), tree.dst());
        log.Close();
        tree.chmod(row.Folder, 0755);

        const auto expand = [&](const std::string& side, std::string text) {
            const std::size_t own = text.find(", =");
            if (own != std::string::npos) text.replace(own, 3, stamp);
            const std::size_t open = text.rfind("OPEN: ", 0) == 0 ? 6 : 0;
            return text.insert(open, tree.path(side) + "/");
        };
        std::map<std::string, std::string> expected, shown, reasons, expectedReasons;
        for (const auto& [listing, result] : row.Lines)
            expected[expand("src", listing)] = expand("dst", result);
        for (const auto& [listing, path] : row.ReasonPaths)
            expectedReasons[expand("src", listing)] =
                tree.path(path) + ": " + std::strerror(EACCES);
        std::string logged;
        ASSERT_EQ(run.View.Listings.size(), run.View.Results.size());
        for (std::size_t i = 0; i < run.View.Listings.size(); ++i) {
            const auto& result = run.View.Results[i];
            shown[run.View.Listings[i]] = result.Line;
            const bool below = run.View.Listings[i].find("/closed") != std::string::npos;
            EXPECT_EQ(result.Colour, below && row.ClosedOutcome ? &TestRed : &TestGreen)
                << result.Line;
            if (below) {
                EXPECT_TRUE(row.ClosedOutcome ? (result.Outcome.Flags & row.ClosedOutcome) != 0
                                              : result.Outcome.Equal())
                    << result.Line;
            }
            if (result.Outcome.Failed())
                reasons[run.View.Listings[i]] = result.Outcome.Path + ": " + result.Outcome.Reason;
            if (result.Colour == &TestRed)
                logged += run.View.Listings[i] + "\r\n" + result.Line + "\r\n";
        }
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(reasons, expectedReasons);
        // Every line pair with a problem is in the log like a file's.
        EXPECT_EQ(logFolder.read("run.log"), logged);
        const RunCounters& c = run.Engine.Counters();
        EXPECT_EQ(c.OpenErrorCount, row.OpenErrors);
        EXPECT_EQ(c.FileCount, row.Files);
        EXPECT_EQ(c.NotFoundCount, 0);
        EXPECT_EQ(c.DateDiffCount + c.SizeDiffCount + c.CompareErrorCount, 0);
        // The open errors are shown at once, the last value being the count.
        int32_t lastShown = 0;
        for (const auto& s : run.View.Shown)
            if (s.Which == ctOpenErrorCount) lastShown = s.Value;
        EXPECT_EQ(lastShown, row.OpenErrors);
    }
}

TEST(WalkRightsTest, SourceRootThatCannotBeListedIsReported) {
    TPair tree;
    tree.dir("dst");
    TRun run;
    run.walk(tree.src("missing"), tree.dst());
    ASSERT_EQ(run.View.Listings.size(), 1u);
    EXPECT_EQ(run.View.Listings[0], tree.src("missing") + ", ?, ?");
    EXPECT_EQ(run.View.Results[0].Line, "OPEN: " + tree.dst() + ", ?, ?");
    EXPECT_TRUE(run.View.Results[0].Outcome.Has(ofFolderNotListed));
    EXPECT_EQ(run.View.Results[0].Outcome.Reason, std::strerror(ENOENT));
    EXPECT_EQ(run.Engine.Counters().OpenErrorCount, 1);
}

TEST(WalkTest, FilesOfAFolderThatCannotBeSearchedAreShownAsUnopened) {
    // A folder that may be listed but not searched names its files without
    // their size or time: each is still counted, listed and reported red,
    // never silently left out of a check that would then look clean.
    if (RunningAsRoot()) GTEST_SKIP() << "root can search any folder";
    TPair tree;
    tree.both("a");
    tree.both("listonly/b");
    tree.chmod("src/listonly", 0444);
    TRun run;
    run.walk(tree.src(), tree.dst());
    tree.chmod("src/listonly", 0755);
    ASSERT_EQ(run.View.Listings.size(), 2u);
    ASSERT_EQ(run.View.Results.size(), 2u);
    const std::size_t b = run.View.Listings[0].find("listonly") == std::string::npos ? 1 : 0;
    EXPECT_EQ(run.View.Listings[b], tree.src() + "/listonly/b, ?, ?");
    EXPECT_EQ(run.View.Results[b].Line.rfind("OPEN: " + tree.dst() + "/listonly/b, 1, ", 0), 0u)
        << run.View.Results[b].Line;
    EXPECT_EQ(run.View.Results[b].Colour, &TestRed);
    EXPECT_EQ(run.Engine.Counters().FileCount, 2);
    EXPECT_EQ(run.Engine.Counters().OpenErrorCount, 1);
    EXPECT_EQ(run.Engine.Counters().DateDiffCount + run.Engine.Counters().SizeDiffCount, 0);
}

TEST(WalkTest, FileVanishingBetweenListingAndCheck) {
    struct {
        const char* Name;
        const char* Removed;
        const char* Prefix;
    } const rows[] = {
        {"source file gone before its contents are read", "src/f", "OPEN: "},
        {"counterpart gone before its lookup", "dst/f", "File Not Found:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TPair tree;
        tree.both("f", "abc");
        TRun run;
        run.Options.Suchmethode = true;
        // The removal must come between the listing and the check, which
        // only a walk on this thread lets the listing line's hook do; and
        // the check must be the walk's own.
        run.Strategy.WalkAhead = false;
        run.View.OnListing = [&](std::string_view) { tree.remove(row.Removed); };
        run.walk(tree.src(), tree.dst());
        ASSERT_EQ(run.View.Results.size(), 1u);
        EXPECT_EQ(run.View.Results[0].Line.rfind(row.Prefix + tree.dst("f"), 0), 0u)
            << run.View.Results[0].Line;
        EXPECT_EQ(run.View.Results[0].Colour, &TestRed);
    }
}

// Folders nested deeper than PATH_MAX can name, built and removed through
// descriptors.
class TDeepChain {
public:
    TDeepChain(const std::string& base, const std::string& name, int depth)
        : Base(base), Name(name), Depth(depth) {
        int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < depth && fd >= 0; ++level) {
            ::mkdirat(fd, name.c_str(), 0755);
            const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
            EXPECT_EQ(::write(file, "abc", 3), 3);
            const timespec times[2] = {{T, 0}, {T, 0}};
            ::futimens(file, times);
            ::close(file);
        }
        if (fd >= 0) ::close(fd);
    }
    ~TDeepChain() {
        const int fd = ::open(Base.c_str(), O_RDONLY | O_DIRECTORY);
        Remove(fd, Depth);
        ::close(fd);
    }

private:
    void Remove(int parent, int levels) {
        if (levels == 0) return;
        const int fd = ::openat(parent, Name.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return;
        Remove(fd, levels - 1);
        ::unlinkat(fd, "f", 0);
        ::close(fd);
        ::unlinkat(parent, Name.c_str(), AT_REMOVEDIR);
    }

    std::string Base, Name;
    int Depth;
};

TEST(WalkTest, IdenticalTreesDeeperThanPathMaxCompareClean) {
    // Counterpart folders are opened relative to their parent counterpart,
    // as the source walk opens its folders, and contents are read relative
    // to both: no path length limits either side.
    const struct {
        const char* Name;
        std::string Folder;
        int Depth;
    } rows[] = {
        {"1000 folders of 8 characters", "level-09", 1000},
        {"20 folders of 250 characters", std::string(250, 'n'), 20},
    };
    rlimit files;
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Two descriptors a level, the source's and the counterpart's.
    if (files.rlim_max < 2 * 1000 + 100) GTEST_SKIP() << "too few descriptors for two per level";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const rlim_t needed = 2 * rlim_t(row.Depth) + 100;
        const rlimit wanted{std::max<rlim_t>(files.rlim_cur, needed), files.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &wanted);

        TPair tree;
        tree.dir("src");
        tree.dir("dst");
        TDeepChain source(tree.src(), row.Folder, row.Depth);
        TDeepChain target(tree.dst(), row.Folder, row.Depth);
        TRun run;
        run.Options.Suchmethode = true;
        run.walk(tree.src(), tree.dst());
        ::setrlimit(RLIMIT_NOFILE, &files);

        EXPECT_EQ(run.Engine.Counters().FileCount, row.Depth);
        EXPECT_EQ(run.Engine.Counters().FolderCount, row.Depth);
        EXPECT_EQ(run.Engine.Counters().NotFoundCount, 0);
        EXPECT_EQ(run.Engine.Counters().OpenErrorCount, 0);
        EXPECT_EQ(run.Engine.Counters().CompareErrorCount, 0);
        ASSERT_EQ(run.View.Results.size(), std::size_t(row.Depth));
        std::string counterpart = tree.dst();
        int green = 0;
        for (int level = 0; level < row.Depth; ++level) {
            counterpart += "/" + row.Folder;
            const auto& result = run.View.Results[level];
            if (result.Colour == &TestGreen && result.Line.rfind(counterpart + "/f, 3, ", 0) == 0)
                ++green;
        }
        EXPECT_EQ(green, row.Depth);
        EXPECT_GT(counterpart.size(), std::size_t(PATH_MAX));
    }
}

TEST(WalkTest, CounterpartFoldersAreLookedUpAnewInEveryRun) {
    // One engine serves every run of a window: what a run found of the
    // comparison tree must not carry over into the next.
    TPair tree;
    tree.file("src/sub/a", "x", T);
    tree.file("src/sub/b", "x", T);
    tree.dir("dst");
    TRun run;
    run.walk(tree.src(), tree.dst());
    EXPECT_EQ(run.Engine.Counters().NotFoundCount, 2);

    tree.file("dst/sub/a", "x", T);
    tree.file("dst/sub/b", "x", T);
    run.View.Results.clear();
    run.walk(tree.src(), tree.dst());
    EXPECT_EQ(run.Engine.Counters().NotFoundCount, 0);
    ASSERT_EQ(run.View.Results.size(), 2u);
    EXPECT_EQ(run.View.Results[0].Colour, &TestGreen);
    EXPECT_EQ(run.View.Results[1].Colour, &TestGreen);
}

TEST(WalkLogTest, LogHoldsTwoLinesPerLoggedFile) {
    struct {
        const char* Name;
        LogMode Mode;
        bool Broken;
        std::size_t Lines;
    } const rows[] = {
        {"all files, one of them missing", LogAll, true, 10},
        {"only problems, identical trees give an empty log", LogErrors, false, 0},
        {"only problems, the broken file is logged", LogErrors, true, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TPair tree;
        for (const char* rel : {"a", "b", "sub/c", "sub/d"}) tree.both(rel);
        if (row.Broken) tree.file("src/missing");
        TempTree logFolder;
        TLogFile log;
        log.Create(logFolder.path("run.log"));
        TRun run;
        run.Options.Mode = row.Mode;
        run.Options.LogFile = &log;
        run.walk(tree.src(), tree.dst());
        log.Close();
        std::string expected;
        for (std::size_t i = 0; i < run.View.Listings.size(); ++i)
            if (row.Mode == LogAll || run.View.Results[i].Colour == &TestRed)
                expected += run.View.Listings[i] + "\r\n" + run.View.Results[i].Line + "\r\n";
        const std::string written = logFolder.read("run.log");
        EXPECT_EQ(written, expected);
        EXPECT_EQ(std::size_t(std::count(written.begin(), written.end(), '\n')), row.Lines);
    }
}

TEST(WalkLogTest, WriteErrorEndsTheWalkAndClosesEveryListing) {
    TPair tree;
    for (int i = 0; i < 40; ++i) tree.both("sub/deeper/file-" + std::to_string(i));
    TLogFile log;
    log.Create("/dev/full");
    TRun run;
    run.Options.Mode = LogAll;
    run.Options.LogFile = &log;
    // A helper of an earlier run in this process that was let go still
    // ending may hold descriptors now and give them back meanwhile.
    const int descriptors = OpenDescriptors();
    try {
        run.walk(tree.src(), tree.dst());
        FAIL() << "the full disk went unnoticed";
    } catch (const TLogError& e) {
        EXPECT_EQ(e.Code, 101);
        EXPECT_STREQ(e.what(), "Zu wenig Speicherplatz");
    }
    // A helper still at work when the walk ended holds its folders until it
    // has seen the stop; on a loaded machine that may take longer than the
    // walk waits for it.
    ASSERT_NE(run.Engine.LastRunHelpers(), nullptr);
    EXPECT_TRUE(run.Engine.LastRunHelpers()->WaitEnded(std::chrono::seconds(60)));
    EXPECT_LE(OpenDescriptors(), descriptors);
    // The walk stopped at the file whose lines filled the buffer.
    EXPECT_LT(run.View.Listings.size(), 40u);
    EXPECT_EQ(run.View.Results.size(), run.View.Listings.size());
    EXPECT_EQ(run.View.ProcessCalls, 0);
    log.Close();

    // Nothing of the broken walk is left behind in the engine: a new walk
    // of the same root sees every file.
    run.Options.LogFile = nullptr;
    run.View.Listings.clear();
    run.walk(tree.src(), tree.dst());
    EXPECT_EQ(run.View.Listings.size(), 40u);
}

}  // namespace
