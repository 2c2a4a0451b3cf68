// vellum-check's exclusion patterns read as rsync reads them: the same
// patterns given to rsync and to the checker leave out the same files of one
// tree, rsync's own answer being the table.
#include "CheckerProcess.h"
#include "TempTree.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr time_t Stamp = 1095318550;

// Names that the patterns below tell apart: backslashes and wildcard
// characters in names, names at several depths, folders.
const char* const Names[] = {
    "backslash", "back\\slash", "back*",     "a*b",
    "ab",        "aXb",         "[x]",       "x",
    "x.tmp",     "sub/x.tmp",   "sub/keep",  "sub/deep/x.tmp",
    "obj/o",     "build/obj/o", "notes.txt", "build/notes.txt",
};

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

// The files rsync would copy from src with the pattern excluded.
std::set<std::string> RsyncKeeps(const TempTree& tree, const std::string& pattern) {
    const TRun run =
        RunProgram("rsync", {"-r", "--dry-run", "--out-format=%n", "--exclude=" + pattern,
                             tree.path("src") + "/", tree.path("nowhere") + "/"});
    EXPECT_EQ(run.Exit.Status, 0) << run.Err;
    std::set<std::string> files;
    for (const std::string& line : Lines(run.Out))
        if (!line.empty() && line.back() != '/') files.insert(line);
    return files;
}

// The files vellum-check compares with the pattern excluded, by their
// listing lines ("SRC/name, size, time").
std::set<std::string> CheckerKeeps(const TempTree& tree, const std::string& pattern, int& status) {
    const TRun run = RunChecker({"-v", "--exclude", pattern, tree.path("src"), tree.path("dst")});
    status = run.Exit.Status;
    std::set<std::string> files;
    const std::string prefix = tree.path("src") + "/";
    for (const std::string& line : Lines(run.Out))
        if (line.rfind(prefix, 0) == 0)
            files.insert(line.substr(prefix.size(), line.rfind(", 1, ") - prefix.size()));
    return files;
}

TEST(CliExclude, PatternsLeaveOutWhatRsyncLeavesOut) {
    TempTree tree;
    for (const char* name : Names) {
        tree.file(std::string("src/") + name, "x", Stamp);
        tree.file(std::string("dst/") + name, "x", Stamp);
    }
    const char* const patterns[] = {
        "back\\slash",  // no wildcard: the backslash is a byte of the name
        "back\\*",      // a wildcard pattern: the backslash escapes the star
        "a\\*b",       "a?b",  "[x]", "\\[x]",     "*.tmp",      "/x.tmp",          "sub/*.tmp",
        "deep/x.tmp",  "obj/", "sub", "notes.txt", "/notes.txt", "build/notes.txt",
    };
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        int status = -1;
        const std::set<std::string> checked = CheckerKeeps(tree, pattern, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(checked, RsyncKeeps(tree, pattern));
        // Each pattern leaves out something, and not everything.
        EXPECT_LT(checked.size(), std::size(Names));
        EXPECT_GT(checked.size(), 0u);
    }
}

TEST(CliExclude, ExclusionsThatLeaveNothingToCheckAreAProblem) {
    TempTree tree;
    tree.file("src/a.txt", "a", Stamp);
    tree.file("src/sub/b.txt", "b", Stamp);
    tree.file("dst/a.txt", "a", Stamp);
    tree.file("dst/sub/b.txt", "b", Stamp);
    tree.dir("empty-src");
    tree.dir("empty-dst");
    const std::string message = "vellum-check: --exclude lässt keine Datei zu prüfen übrig\n";
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        int Status;
        bool Said;
    } rows[] = {
        {"everything", {"--exclude", "*", tree.path("src"), tree.path("dst")}, 1, true},
        {"every file, the folders kept",
         {"--exclude", "*.txt", tree.path("src"), tree.path("dst")},
         1,
         true},
        {"quietly, said all the same",
         {"-q", "--exclude", "*", tree.path("src"), tree.path("dst")},
         1,
         true},
        {"one file kept", {"--exclude", "a.txt", tree.path("src"), tree.path("dst")}, 0, false},
        {"an empty source: nothing was left out",
         {"--exclude", "*", tree.path("empty-src"), tree.path("empty-dst")},
         0,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TRun run = RunChecker(row.Args);
        EXPECT_EQ(run.Exit.Status, row.Status) << run.Err;
        const bool said =
            run.Err.size() >= message.size() &&
            run.Err.compare(run.Err.size() - message.size(), message.size(), message) == 0;
        EXPECT_EQ(said, row.Said) << run.Err;
    }
}

}  // namespace
