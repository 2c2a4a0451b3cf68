// vellum-check's manifests, written and verified, against GNU sha256sum and
// b2sum run as peers on the same small trees.
#include "CheckerProcess.h"
#include "TempTree.h"
#include "UserRows.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr time_t Stamp = 1095318550;  // 2004-09-16 07:09:10 UTC
// Stamp as the checker prints file times (month/day/year, two-digit year). The expected output
// lines below are built with it.
const std::string StampText = "09/16/04 07:09:10";

// The threads of process pid that a SIGINT or SIGTERM could interrupt (by
// their names), looked at in /proc.
std::vector<std::string> ThreadsTakingStopSignals(pid_t pid) {
    // Each entry under /proc/PID/task is one thread, and its status file carries that thread's
    // blocked-signal mask.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> taking;
    DIR* dir = ::opendir(tasks.c_str());
    // If the process has already gone, no thread is reported, so the caller's per-thread checks
    // pass with nothing to check.
    if (!dir) return taking;
    while (dirent* e = ::readdir(dir)) {
        const std::string tid = e->d_name;
        if (tid == "." || tid == "..") continue;
        const std::string status = ReadAll(tasks + "/" + tid + "/status");
        const std::size_t at = status.find("\nSigBlk:\t");
        if (at == std::string::npos) continue;  // ended meanwhile
        // "\nSigBlk:\t" is 9 characters long, and 16 hex digits follow, one bit per signal.
        const unsigned long long blocked = std::stoull(status.substr(at + 9, 16), nullptr, 16);
        // Signal n is bit n-1. SIGINT is 2 and SIGTERM is 15, so the mask is 0x4002.
        const unsigned long long stop = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
        // A thread counts when it leaves either of the two signals unblocked.
        if ((blocked & stop) != stop) {
            const std::size_t name = status.find("Name:\t");
            // "Name:\t" is 6 characters; the thread's name runs from there to the end of that
            // line.
            taking.push_back(status.substr(name + 6, status.find('\n', name) - name - 6));
        }
    }
    ::closedir(dir);
    return taking;
}

// Matches may overlap because the search resumes one past each hit, so Count("aaa", "aa") is 2.
// The tests use it mostly to count lines.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Names that need the tools' escaping or are no UTF-8, beside plain ones.
const std::vector<std::string> OddNames = {
    "plain.txt",        "with space",  "back\\slash",           "new\nline",
    "carriage\rreturn", "bad\xff\xfe", "sub/deeper/inner file", "sub/trailing ",
};

// The same files under src and dst, with the same times.
void MakePair(const TempTree& tree, const std::vector<std::string>& names = OddNames) {
    // i restarts for each side, so a name gets the same contents in src and dst. For i below 10,
    // "contents of i\n" is 14 bytes, which is the size the expected lines show.
    for (const char* side : {"src/", "dst/"}) {
        std::size_t i = 0;
        for (const std::string& name : names)
            tree.file(side + name, "contents of " + std::to_string(i++) + "\n", Stamp);
    }
}

struct TTool {
    // Run from the verified folder, so it resolves the manifest's relative paths there.
    const char* Program;  // the peer
    // The value passed to --manifest-hash so that the checker writes a digest this peer reads.
    const char* Hash;     // --manifest-hash
};
const TTool Tools[] = {{"sha256sum", "sha256"}, {"b2sum", "blake2b"}};

// ---- our manifests verified by the standard tools --------------------------

TEST(ManifestRoundTrip, OurManifestsAreVerifiedByTheStandardTools) {
    // Each manifest is written by the checker and checked with `-c --strict` by the matching GNU
    // tool. A one-file change must then make the tool report exactly one FAILED.
    for (const TTool& tool : Tools) {
        SCOPED_TRACE(tool.Program);
        TempTree tree;
        MakePair(tree);
        const struct {
            const char* Name;
            std::vector<std::string> Args;
            const char* Folder;  // where the peer verifies it
        } rows[] = {
            {"written by a content check",
             {"--contents", "--manifest-hash", tool.Hash, "--write-manifest", tree.path("check.m"),
              tree.path("src"), tree.path("dst")},
             "dst"},
            {"a folder recorded alone",
             {"--manifest-hash", tool.Hash, "--write-manifest", tree.path("alone.m"),
              tree.path("src")},
             "src"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.Name);
            const TRun written = RunChecker(row.Args);
            ASSERT_EQ(written.Exit.Status, 0) << written.Err;
            EXPECT_EQ(written.Out, "");
            // The manifest's path is found by its place from the end. A check row ends with
            // manifest, src, dst, so it is at size-3 (index 5 of 8); a row recording one folder
            // ends with manifest, src, so it is at size-2.
            const std::string manifest = row.Args[row.Args.size() - (row.Folder[0] == 'd' ? 3 : 2)];
            // One line per file, the odd names included; a newline in a name must not add a line.
            EXPECT_EQ(Count(ReadAll(manifest), "\n"), OddNames.size());
            const TRun peer =
                RunProgram(tool.Program, {"-c", "--strict", manifest}, tree.path(row.Folder));
            EXPECT_EQ(peer.Exit.Status, 0) << peer.Out << peer.Err;
            // Every one of the 8 names is verified, whatever the peer's escaping.
            EXPECT_EQ(Count(peer.Out, ": OK\n"), OddNames.size()) << peer.Out;
            // And the peer finds a change as we would.
            tree.file(std::string(row.Folder) + "/sub/deeper/inner file", "changed", Stamp);
            // Without --strict: only the changed file must fail, and the status must be 1.
            const TRun changed = RunProgram(tool.Program, {"-c", manifest}, tree.path(row.Folder));
            EXPECT_EQ(changed.Exit.Status, 1);
            EXPECT_EQ(Count(changed.Out, ": FAILED\n"), 1u) << changed.Out;
            // Restores the changed file's contents, so the next row starts from two equal trees.
            MakePair(tree);
        }
    }
}

// ---- the standard tools' manifests verified by us ------------------------

TEST(ManifestRoundTrip, TheStandardToolsManifestsAreVerifiedByUs) {
    // Both output styles of each tool are read by the checker: two spaces before the name in text
    // mode, " *" in binary mode.
    for (const TTool& tool : Tools) {
        for (const char* mode : {"--text", "--binary"}) {
            SCOPED_TRACE(std::string(tool.Program) + " " + mode);
            TempTree tree;
            MakePair(tree);
            std::vector<std::string> args{mode};
            args.insert(args.end(), OddNames.begin(), OddNames.end());
            // Run inside src with relative names, so the manifest lists paths that are relative to
            // the folder being verified.
            const TRun made = RunProgram(tool.Program, args, tree.path("src"));
            ASSERT_EQ(made.Exit.Status, 0) << made.Err;
            tree.file("their.m", made.Out);
            // Verified against dst, whose files have the same contents as src.
            const TRun verified = RunChecker(
                {"--verbose", "--verify-manifest", tree.path("their.m"), tree.path("dst")});
            EXPECT_EQ(verified.Exit.Status, 0) << verified.Err;
            // Two lines a file, the second the file as found, agreeing.
            EXPECT_EQ(Count(verified.Out, "\n"), 2 * OddNames.size()) << verified.Out;
            // "with space" is file 1, so its "contents of 1\n" is 14 bytes long and carries time
            // Stamp.
            EXPECT_NE(verified.Out.find("with space\n" + tree.path("dst") + "/with space, 14, " +
                                        StampText + "\n"),
                      std::string::npos)
                << verified.Out;
            // A newline in a name is shown as '?', so that each entry still takes two lines.
            EXPECT_NE(verified.Out.find("new?line\n"), std::string::npos) << verified.Out;
            // The name with bytes that are not UTF-8 must come out in a substituted, printable
            // form, not as raw bytes.
            EXPECT_NE(verified.Out.find("bad\xEF\xBF\xBD\xEF\xBF\xBD\n"), std::string::npos);
            // The summary on stderr counts all 8 files.
            EXPECT_NE(verified.Err.find("Anzahl Dateien:          8\n"), std::string::npos)
                << verified.Err;
        }
    }
}

// ---- what a verification finds -------------------------------------------

struct TFindingRow {
    // A label for SCOPED_TRACE.
    const char* Name;
    std::function<void(const TempTree&)> Change;  // made to dst after the manifest
    // The exit status the verification must end with.
    int Status;
    std::string Out;  // the whole of standard output, DST for the target root
    std::string Err;  // in standard error
    // Rows that depend on access rights; TUserRows decides whether they run and reports the ones
    // it left out.
    bool NeedsUser = false;
};

// Each row writes a manifest of an unchanged src, changes dst, then verifies dst. Status, the
// expected stdout piece and the expected stderr piece show what the verification found.
TEST(ManifestVerify, MissingChangedAndUnreadableFilesAreReportedAsACheckReportsThem) {
    const TFindingRow rows[] = {
        {"nothing changed", [](const TempTree&) {}, 0, "", "Vergleichsfehler:        0\n"},
        {"a changed byte with the time restored",
         [](const TempTree& t) {
             // The fourth byte of "contents of …" is 't'; XOR 1 makes it 'u'. The size stays 14,
             // and resetting the time leaves only the digest to differ.
             std::string data = t.read("dst/sub/deeper/inner file");
             data[3] ^= 1;
             t.file("dst/sub/deeper/inner file", data, Stamp);
         },
         1, "sub/deeper/inner file\nERROR: DST/sub/deeper/inner file, 14, " + StampText + "\n",
         "Vergleichsfehler:        1\n"},
        {"a truncated file",
         [](const TempTree& t) { ASSERT_EQ(::truncate(t.path("dst/with space").c_str(), 5), 0); },
         1, "with space\nERROR: DST/with space, 5, ", "Vergleichsfehler:        1\n"},
        {"a missing file", [](const TempTree& t) { t.remove("dst/back\\slash"); }, 1,
         "back\\slash\nFile Not Found:DST/back\\slash\n", "Datei nicht gefunden:    1\n"},
        {"an extra file is no finding without --both",
         [](const TempTree& t) { t.file("dst/sub/extra", "new", Stamp); }, 0, "",
         "Anzahl Dateien:          8\n"},
        {"a file without read right", [](const TempTree& t) { t.chmod("dst/plain.txt", 0); }, 1,
         "plain.txt\nOPEN: DST/plain.txt, 14, " + StampText + "\n",
         "vellum-check: DST/plain.txt: " + std::string(std::strerror(EACCES)) + "\n", true},
        {"a folder without search right", [](const TempTree& t) { t.chmod("dst/sub", 0600); }, 1,
         "sub/deeper/inner file\nOPEN: DST/sub/deeper/inner file, ?, ?\n",
         "Datei exklusiv geöffnet: 2\n", true},
        {"a folder where the file was",
         [](const TempTree& t) {
             // A folder now stands where a regular file was listed, so opening it as a file must
             // fail.
             t.remove("dst/plain.txt");
             t.dir("dst/plain.txt");
         },
         1, "plain.txt\nOPEN: DST/plain.txt, 0, ", "DST/plain.txt: keine reguläre Datei\n"},
    };
    TUserRows userRows;
    for (const TFindingRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // Permission rows are skipped where TUserRows says so; Report lists them at the end.
        if (row.NeedsUser && userRows.LeaveOut(row.Name)) continue;
        TempTree tree;
        MakePair(tree);
        const TRun written =
            RunChecker({"--write-manifest", tree.path("m.sha256"), tree.path("src")});
        ASSERT_EQ(written.Exit.Status, 0) << written.Err;
        row.Change(tree);
        const TRun run = RunChecker({"--verify-manifest", tree.path("m.sha256"), tree.path("dst")});
        // Undoes the one row that takes search right from dst/sub, straight after the run and
        // before anything else enters the tree.
        tree.chmod("dst/sub", 0755);
        // Replaces every "DST" with the real dst path. A row's text uses DST because the path is
        // only known at run time.
        const auto roots = [&](std::string text) {
            for (std::size_t at; (at = text.find("DST")) != std::string::npos;)
                text.replace(at, 3, tree.path("dst"));
            return text;
        };
        EXPECT_EQ(run.Exit.Status, row.Status) << run.Err;
        // An empty expected Out means no output at all; otherwise the text only has to appear
        // somewhere in the output.
        if (row.Out.empty())
            EXPECT_EQ(run.Out, "");
        else
            EXPECT_NE(run.Out.find(roots(row.Out)), std::string::npos) << run.Out;
        EXPECT_NE(run.Err.find(roots(row.Err)), std::string::npos) << run.Err;
    }
    userRows.Report();
}

// The line of the folder counter in a run's summary.
std::string FolderCounter(const std::string& err) {
    // Only the line's text is returned, so two runs compare equal when they count the same
    // folders.
    const std::size_t at = err.find("Anzahl Verzeichnisse:");
    // "(none)" marks a missing counter, so the check below fails instead of two missing counters
    // comparing equal.
    return at == std::string::npos ? "(none)" : err.substr(at, err.find('\n', at) - at);
}

TEST(ManifestVerify, FoldersAreCountedAsTheCheckOfTheSameTreeCountsThem) {
    // Trees of different depths, from a single top-level file to a chain four folders deep.
    const std::vector<std::vector<std::string>> trees = {
        {"a/x", "b/c/y", "top"},
        {"top"},
        {"a/b/c/d/deep", "a/b/side", "a/e/f"},
        {"one/x", "one/y", "one/two/z", "three/four/w"},
    };
    for (const std::vector<std::string>& names : trees) {
        SCOPED_TRACE(names.front());
        TempTree tree;
        MakePair(tree, names);
        // The plain time-and-size check of the same trees, as the reference for how folders are
        // counted.
        const TRun check = RunChecker({tree.path("src"), tree.path("dst")});
        ASSERT_EQ(check.Exit.Status, 0) << check.Err;
        const TRun written =
            RunChecker({"--write-manifest", tree.path("m.sha256"), tree.path("src")});
        ASSERT_EQ(written.Exit.Status, 0) << written.Err;
        const TRun run = RunChecker({"--verify-manifest", tree.path("m.sha256"), tree.path("dst")});
        ASSERT_EQ(run.Exit.Status, 0) << run.Err;
        // The reference must have a counter; otherwise two "(none)" values would match and hide a
        // missing counter.
        EXPECT_NE(FolderCounter(check.Err), "(none)") << check.Err;
        EXPECT_EQ(FolderCounter(run.Err), FolderCounter(check.Err));
    }
}

TEST(ManifestVerify, WithBothTheFilesTheManifestDoesNotListAreReportedByTheWalksRules) {
    TempTree tree;
    // The manifest is written into dst itself, and the rows below must never report it as extra.
    MakePair(tree, {"a", "sub/b", ".hidden/c"});
    const TRun written =
        RunChecker({"--write-manifest", tree.path("dst/list.sha256"), tree.path("src")});
    ASSERT_EQ(written.Exit.Status, 0) << written.Err;
    // What the walk does not enter is not recorded either.
    EXPECT_EQ(Count(tree.read("dst/list.sha256"), "\n"), 2u);
    tree.file("dst/sub/extra", "new", Stamp);
    tree.file("dst/.hidden/more", "new", Stamp);
    // The locked/inner file is in no manifest. In the last permission row, locked loses all
    // rights.
    tree.dir("dst/locked/inner");
    tree.file("dst/locked/inner/x", "x", Stamp);
    // The 3 is the size of "new".
    const std::string extra =
        "Nicht in der Quelle:sub/extra\nNur im Ziel:DST/sub/extra, 3, " + StampText + "\n";
    const std::string inner =
        "Nicht in der Quelle:locked/inner/x\nNur im Ziel:DST/locked/inner/x, 1, " + StampText +
        "\n";
    // The file names and sizes from the .hidden folder as reported with --dot-folders: c holds 14
    // bytes, more holds 3.
    const auto hidden = [](const std::string& name, int size) {
        return "Nicht in der Quelle:.hidden/" + name + "\nNur im Ziel:DST/.hidden/" + name + ", " +
               std::to_string(size) + ", " + StampText + "\n";
    };
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        int Status;
        std::vector<std::string> Out;  // all of it, in any order
        const char* Err;
        bool NeedsUser = false;
    } rows[] = {
        {"the files of the target the manifest does not list, and not the manifest",
         {"--both"},
         1,
         {extra, inner},
         "Nur im Ziel:                2\n"},
        {"dot folders too",
         {"--both", "--dot-folders"},
         1,
         {extra, inner, hidden("c", 14), hidden("more", 3)},
         "Nur im Ziel:                4\n"},
        {"exclusions", {"--both", "--exclude", "extra", "--exclude", "locked"}, 0, {}, ""},
        {"a folder of the target that cannot be listed",
         {"--both", "--exclude", "sub"},
         2,
         {"DST/locked, ?, ?\nOPEN: DST/locked, ?, ?\n"},
         "kann nicht gelesen werden",
         true},
        {"without --both, none of them", {}, 0, {}, ""},
    };
    TUserRows userRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsUser && userRows.LeaveOut(row.Name)) continue;
        // Rights are taken only for this row and restored straight after the run, so the following
        // rows can list locked again.
        if (row.NeedsUser) tree.chmod("dst/locked", 0);
        std::vector<std::string> args = row.Options;
        args.insert(args.end(),
                    {"--verify-manifest", tree.path("dst/list.sha256"), tree.path("dst")});
        const TRun run = RunChecker(args);
        tree.chmod("dst/locked", 0755);
        const auto roots = [&](std::string text) {
            for (std::size_t at; (at = text.find("DST")) != std::string::npos;)
                text.replace(at, 3, tree.path("dst"));
            return text;
        };
        EXPECT_EQ(run.Exit.Status, row.Status) << run.Err;
        // The expected pieces add up to the whole output length, so any extra line, such as the
        // manifest itself, fails the row.
        std::size_t length = 0;
        for (const std::string& out : row.Out) {
            EXPECT_NE(run.Out.find(roots(out)), std::string::npos) << run.Out;
            length += roots(out).size();
        }
        // And nothing else: not the manifest, no file in a folder left out.
        if (row.Status != 2) {
            EXPECT_EQ(run.Out.size(), length) << run.Out;
        }
        // The rows with an empty Err pass trivially here, because the empty string is found at
        // position 0.
        EXPECT_NE(run.Err.find(row.Err), std::string::npos) << run.Err;
    }
    userRows.Report();
}

TEST(ManifestWrite, AFolderIsRecordedByTheWalksRules) {
    TempTree tree;
    // skip.tmp and .hidden/c are the files that --exclude and --dot-folders act on.
    MakePair(tree, {"a", "sub/b", ".hidden/c", "sub/skip.tmp"});
    const struct {
        std::vector<std::string> Options;
        std::vector<std::string> Recorded;
    } rows[] = {
        {{}, {" *a\n", " *sub/b\n", " *sub/skip.tmp\n"}},
        {{"--dot-folders"}, {" *a\n", " *sub/b\n", " *sub/skip.tmp\n", " *.hidden/c\n"}},
        {{"--exclude", "*.tmp"}, {" *a\n", " *sub/b\n"}},
        {{"--no-subfolders"}, {" *a\n"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Options.empty() ? "" : row.Options[0]);
        std::vector<std::string> args = row.Options;
        args.insert(args.end(), {"--write-manifest", tree.path("m"), tree.path("src")});
        const TRun run = RunChecker(args);
        EXPECT_EQ(run.Exit.Status, 0) << run.Err;
        const std::string manifest = tree.read("m");
        EXPECT_EQ(Count(manifest, "\n"), row.Recorded.size()) << manifest;
        for (const std::string& line : row.Recorded)
            EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
    }
}

TEST(ManifestWrite, ALinkThatLeadsNowhereIsNamedAndCountedAsLeftOut) {
    TempTree tree;
    MakePair(tree, {"a"});
    // A link whose target does not exist, inside the folder being recorded.
    tree.symlink("nowhere", "src/dangling");
    const TRun run = RunChecker({"--write-manifest", tree.path("m"), tree.path("src")});
    // Status 1: the manifest is still written, but one file is left out and named.
    EXPECT_EQ(run.Exit.Status, 1) << run.Err;
    EXPECT_NE(run.Err.find("vellum-check: " + tree.path("src/dangling") + ": Link ohne Ziel\n"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("1 Dateien in " + tree.path("m") + " aufgenommen, 1 nicht aufgenommen."),
              std::string::npos)
        << run.Err;
    // Only a is recorded; the link gets no line.
    EXPECT_EQ(Count(tree.read("m"), "\n"), 1u);
}

TEST(ManifestVerify, APathIsMadePlainByItsTextBeforeItIsJudged) {
    TempTree tree;
    MakePair(tree, {"sub/x"});
    const TRun written = RunChecker({"--write-manifest", tree.path("m"), tree.path("src")});
    ASSERT_EQ(written.Exit.Status, 0) << written.Err;
    const std::string line = tree.read("m");
    // The digest is everything up to the first space of the single line.
    const std::string digest = line.substr(0, line.find(' '));
    // Each names sub/x, inside the copy.
    for (const char* path : {"./sub/../sub/x", "sub//x", "sub/./x", "other/../sub/x"}) {
        SCOPED_TRACE(path);
        // A text-style line with two spaces, holding the digest of the real file.
        tree.file("n", digest + "  " + path + "\n");
        const TRun run = RunChecker({"-v", "--verify-manifest", tree.path("n"), tree.path("dst")});
        EXPECT_EQ(run.Exit.Status, 0) << run.Err;
        EXPECT_NE(run.Out.find(tree.path("dst") + "/sub/x, "), std::string::npos) << run.Out;
    }
}

TEST(ManifestVerify, AManifestThatCannotBeUsedIsTroubleWithItsLineNumber) {
    TempTree tree;
    MakePair(tree, {"a", "b"});
    const TRun written = RunChecker({"--write-manifest", tree.path("m"), tree.path("src")});
    ASSERT_EQ(written.Exit.Status, 0) << written.Err;
    const std::string whole = tree.read("m");
    const struct {
        const char* Name;
        std::string Text;
        std::string Err;
    } rows[] = {
        {"cut in the middle of a line", whole.substr(0, whole.size() - 30),
         "Zeile 2: Datei endet mitten in der Zeile\n"},
        {"a line that is no line of the format", whole + "not a checksum line\n",
         "Zeile 3: keine Prüfsumme aus 64 oder 128 Hexziffern\n"},
        {"a path outside the folder checked", whole + std::string(64, 'a') + "  ../../etc/passwd\n",
         "Zeile 3: Pfad liegt nicht unter ZIEL: ../../etc/passwd\n"},
        {"a whole path", std::string(64, 'a') + "  /etc/passwd\n" + whole,
         "Zeile 1: Pfad liegt nicht unter ZIEL: /etc/passwd\n"},
        {"a path that climbs out on the way", whole + std::string(64, 'a') + "  sub/../../x\n",
         "Zeile 3: Pfad liegt nicht unter ZIEL: sub/../../x\n"},
        {"a NUL in a line", whole + std::string(64, 'a') + "  a" + std::string(1, '\0') + "b\n",
         "Zeile 3: NUL-Zeichen in der Zeile\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        tree.file("bad", row.Text);
        const TRun run = RunChecker({"--verify-manifest", tree.path("bad"), tree.path("dst")});
        EXPECT_EQ(run.Exit.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "vellum-check: Manifest »" + tree.path("bad") + "«, " + row.Err);
    }
    // A manifest that does not exist gives the system's message instead of a line number.
    const TRun missing = RunChecker({"--verify-manifest", tree.path("none"), tree.path("dst")});
    EXPECT_EQ(missing.Exit.Status, 2);
    EXPECT_EQ(missing.Err, "vellum-check: Manifest »" + tree.path("none") +
                               "«: " + std::strerror(ENOENT) + "\n");
}

// ---- writing during a check ----------------------------------------------

TEST(ManifestWrite, FilesThatDidNotAgreeAreLeftOutAndNamed) {
    TempTree tree;
    MakePair(tree, {"same", "other bytes", "other time", "missing", "sub/same too"});
    // "contents of 9\n" keeps the size of 14 bytes and the time, so only --contents sees the
    // difference.
    tree.file("dst/other bytes", "contents of 9\n", Stamp);
    // A newer time in dst is a disagreement even though the bytes are equal.
    tree.setTime("dst/other time", Stamp + 60);
    tree.remove("dst/missing");
    const TRun run = RunChecker({"--quiet", "--contents", "--write-manifest", tree.path("m"),
                                 tree.path("src"), tree.path("dst")});
    EXPECT_EQ(run.Exit.Status, 1) << run.Err;
    for (const char* name : {"other bytes", "other time", "missing"})
        EXPECT_NE(run.Err.find("vellum-check: nicht ins Manifest aufgenommen: " + tree.path("src") +
                               "/" + name + "\n"),
                  std::string::npos)
            << run.Err;
    const std::string manifest = tree.read("m");
    // Only the 2 files that agreed are recorded.
    EXPECT_EQ(Count(manifest, "\n"), 2u) << manifest;
    EXPECT_NE(manifest.find(" *same\n"), std::string::npos);
    EXPECT_NE(manifest.find(" *sub/same too\n"), std::string::npos);
    // The manifest lists only agreeing files, so sha256sum finds all of them unchanged in dst.
    const TRun peer = RunProgram("sha256sum", {"-c", "--strict", tree.path("m")}, tree.path("dst"));
    EXPECT_EQ(peer.Exit.Status, 0) << peer.Out;
}

TEST(ManifestWrite, AManifestThatCannotBeWrittenIsNamedWithTheReasonAndLeavesNoFile) {
    TempTree tree;
    MakePair(tree, {"a", "sub/b"});
    tree.dir("read-only");
    // The old manifest in the read-only folder must still be there, unchanged, after the failed
    // attempts.
    tree.file("read-only/m", "the old manifest\n");
    tree.chmod("read-only", 0555);
    const struct {
        const char* Name;
        std::string Path;
        std::string Reason;
        bool NeedsUser = false;
    } rows[] = {
        {"missing folder", tree.path("none/m"), std::strerror(ENOENT)},
        {"a folder that takes no files", "/proc/m", std::strerror(ENOENT)},
        {"a folder", tree.path("src"), std::strerror(EISDIR)},
        {"a folder without write right", tree.path("read-only/m"), std::strerror(EACCES), true},
    };
    TUserRows userRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsUser && userRows.LeaveOut(row.Name)) continue;
        // Each bad path is tried both during a check and when recording a folder alone, and the
        // message must be the same.
        for (const bool check : {true, false}) {
            std::vector<std::string> args{"--write-manifest", row.Path, tree.path("src")};
            if (check) {
                // Writing with two trees needs --contents, as the refused command lines below
                // show.
                args.insert(args.begin(), "--contents");
                args.push_back(tree.path("dst"));
            }
            const TRun run = RunChecker(args);
            EXPECT_EQ(run.Exit.Status, 2);
            EXPECT_EQ(run.Out, "");
            EXPECT_EQ(run.Err, "vellum-check: Manifest »" + row.Path + "«: " + row.Reason + "\n");
        }
    }
    // A failed write leaves the earlier file untouched and creates no missing folder.
    EXPECT_EQ(tree.read("read-only/m"), "the old manifest\n");
    EXPECT_FALSE(tree.exists("none"));
    userRows.Report();
}

TEST(ManifestWrite, AFolderRecordedIntoItselfLeavesItsManifestOut) {
    TempTree tree;
    MakePair(tree, {"a", "sub/b"});
    // The second round finds the first round's SHA256SUMS inside src and must still leave it out.
    for (int round = 0; round < 2; ++round) {
        const TRun run =
            RunChecker({"--write-manifest", tree.path("src/SHA256SUMS"), tree.path("src")});
        EXPECT_EQ(run.Exit.Status, 0) << run.Err;
        EXPECT_EQ(Count(tree.read("src/SHA256SUMS"), "\n"), 2u) << tree.read("src/SHA256SUMS");
    }
    // Run inside src, so the relative names resolve there.
    const TRun peer = RunProgram("sha256sum", {"-c", "--strict", "SHA256SUMS"}, tree.path("src"));
    EXPECT_EQ(peer.Exit.Status, 0) << peer.Out;
}

// A check that writes its manifest into the tree it walks, on either side
// and in either direction, neither reports nor records the manifest's own
// files, also under a name that reads as a pattern.
TEST(ManifestWrite, ACheckWritingItsManifestIntoATreeItWalksLeavesItOut) {
    const struct {
        const char* Manifest;
        bool Both;
    } rows[] = {{"src/SHA256SUMS", false},
                {"src/sub/[x]*.sha256", true},
                {"dst/SHA256SUMS", true},
                {"dst/sub/SHA256SUMS", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Manifest);
        TempTree tree;
        MakePair(tree, {"a", "sub/b"});
        std::vector<std::string> args{"--quiet", "--contents", "--write-manifest",
                                      tree.path(row.Manifest)};
        if (row.Both) args.push_back("--both");
        args.push_back(tree.path("src"));
        args.push_back(tree.path("dst"));
        // Each second round walks a tree that already holds the manifest from the first round.
        for (int round = 0; round < 2; ++round) {
            const TRun run = RunChecker(args);
            EXPECT_EQ(run.Exit.Status, 0) << run.Out << run.Err;
            // The manifest is never reported as a file that was left out.
            EXPECT_EQ(run.Err.find("nicht ins Manifest"), std::string::npos) << run.Err;
        }
        const std::string written = tree.read(row.Manifest);
        EXPECT_EQ(Count(written, "\n"), 2u) << written;
        const TRun peer =
            RunProgram("sha256sum", {"-c", "--strict", tree.path(row.Manifest)}, tree.path("dst"));
        EXPECT_EQ(peer.Exit.Status, 0) << peer.Out << peer.Err;
    }
}

TEST(ManifestInterrupted, AnInterruptedRunLeavesNoManifestAndEndsAsACheckEnds) {
    TempTree tree;
    // A sparse pair, read at the page cache's speed: seconds of reading.
    for (const std::string side : {"src", "dst"}) {
        tree.file(side + "/big.dat", "");
        // off_t(8)<<30 is 8589934592 bytes. The file is sparse, so it takes no disk space but
        // seconds to read.
        ASSERT_EQ(::truncate(tree.path(side + "/big.dat").c_str(), off_t(8) << 30), 0);
        tree.setTime(side + "/big.dat", Stamp);
    }
    tree.dir("out");
    // The digest is only there so that verifying means reading big.dat; it need not match.
    tree.file("listed", std::string(64, 'a') + "  big.dat\n");
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        const char* Read;  // the file that is read when the signal comes
    } rows[] = {
        {"a check that writes a manifest",
         {"--contents", "--write-manifest", tree.path("out/m"), tree.path("src"), tree.path("dst")},
         "src/big.dat"},
        {"a folder recorded alone",
         {"--write-manifest", tree.path("out/m"), tree.path("src")},
         "src/big.dat"},
        {"a verification",
         {"--verify-manifest", tree.path("listed"), tree.path("dst")},
         "dst/big.dat"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const int out = ::open(tree.path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(tree.path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The run keeps going in the background while the test waits for it to open the file.
        const pid_t pid = Start(row.Args, out, err);
        ::close(out);
        ::close(err);
        bool reading = false;
        // Polls at most 20000 times, 500 µs apart, which is about 10 s, until the file is seen
        // open.
        for (int i = 0; i < 20000 && !reading; ++i) {
            reading = HasOpen(pid, tree.path(row.Read));
            if (!reading) ::usleep(500);
        }
        ASSERT_TRUE(reading) << "the run ended or never read the file";
        // Every thread holds the request back but the one that waits for
        // it: it interrupts no other, nor is it given to a helper that is
        // ending.
        for (const std::string& thread : ThreadsTakingStopSignals(pid))
            EXPECT_EQ(thread, "vellum-signals");
        ASSERT_EQ(::kill(pid, SIGINT), 0);
        // 130 is 128 plus SIGINT (2).
        EXPECT_EQ(Wait(pid).Status, 130);
        const std::string said = ReadAll(tree.path("stderr"));
        EXPECT_NE(said.find("Abbruch durch Benutzer! Vergleich nicht beendet.\n"),
                  std::string::npos)
            << said;
        // Neither the manifest nor its new file.
        DIR* dir = ::opendir(tree.path("out").c_str());
        ASSERT_NE(dir, nullptr);
        std::vector<std::string> left;
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") left.push_back(name);
        }
        ::closedir(dir);
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

TEST(ManifestOptions, CommandLinesThatCannotBeUsedAreRefused) {
    const struct {
        std::vector<std::string> Args;
        const char* Err;
    } rows[] = {
        {{"--write-manifest", "m", "src", "dst"},
         "--write-manifest mit QUELLE und ZIEL braucht --contents"},
        {{"--write-manifest", "m", "--verify-manifest", "n", "dst"},
         "--write-manifest und --verify-manifest schließen einander aus"},
        {{"--verify-manifest", "m"}, "ZIEL fehlt"},
        {{"--verify-manifest", "m", "a", "b"}, "zu viele Argumente: »b«"},
        {{"--verify-manifest", "m", "--contents", "dst"},
         "--contents geht nicht mit --verify-manifest"},
        {{"--verify-manifest", "m", "--log", "l", "dst"}, "--log geht nicht mit --verify-manifest"},
        {{"--verify-manifest", "m", "--no-subfolders", "dst"},
         "--no-subfolders geht nicht mit --verify-manifest"},
        {{"--write-manifest", "", "src"}, "--write-manifest braucht einen Dateinamen"},
        {{"--manifest-hash", "md5", "--write-manifest", "m", "src"},
         "--manifest-hash kennt sha256 und blake2b, nicht »md5«"},
        {{"--manifest-hash", "sha256", "--verify-manifest", "m", "dst"},
         "--manifest-hash braucht --write-manifest DATEI"},
        {{"--contents", "--write-manifest", "m", "src"}, "ZIEL fehlt"},
        {{"--both", "--write-manifest", "m", "src"}, "--both braucht QUELLE und ZIEL"},
        {{"--match-names=case", "--write-manifest", "m", "src"},
         "--match-names braucht QUELLE und ZIEL"},
        {{"--log", "l", "--write-manifest", "m", "src"}, "--log braucht QUELLE und ZIEL"},
        {{"--write-manifest", "m", "--verify-manifest", "", "dst"},
         "--verify-manifest braucht einen Dateinamen"},
        {{"--match-names", "case", "--verify-manifest", "m", "dst"},
         "--match-names geht nicht mit --verify-manifest"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Err);
        const TRun run = RunChecker(row.Args);
        EXPECT_EQ(run.Exit.Status, 2);
        // rfind at position 0 matches only at the start, so the message must begin with the
        // checker's name and the row's text.
        EXPECT_EQ(run.Err.rfind("vellum-check: " + std::string(row.Err), 0), 0u) << run.Err;
    }
}

}  // namespace
