/*
 * Tests the manifest layer and the hashing that feeds it. The digest and format tests fix how a
 * TDigest of either algorithm is written as a sha256sum-style line, and how ParseManifest reads
 * lines back or reports the 1-based number of a bad one. The writer tests check that
 * TManifestWriter keeps the old manifest under its path until Commit, and that it leaves no extra
 * file when abandoned or when a write fails. The remaining tests check two things: that the
 * content check of TComparison hands each source digest to a TCheckedFiles, and that THashReaders
 * returns results in the order jobs were added, also without threads or with a single free
 * descriptor.
 */
#include "Comparison.h"
#include "HashReaders.h"
#include "Manifest.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <string>
#include <vector>

#include "RecordingView.h"
#include "ChildVerdict.h"
#include "TempTree.h"

namespace {

// Modification time given to both sides of the content-check files; only the destination of "other
// time" gets T + 10.
constexpr time_t T = 1095319150;

// The digests of "abc", as published with the two algorithms.
const std::string AbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// 128 hex digits, twice the 64 of the SHA-256 digest; the format tests expect lines carrying this
// digest to be read as dkBlake2b512.
const std::string AbcBlake2b =
    "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533"
    "cc9518d38aa8dbf1925ab92386edd4009923";

// Reference digest made in a single Add, against which pieced, file-read and thread-read hashing
// are compared.
TDigest Hashed(TDigestKind kind, const std::string& bytes) {
    THasher hasher(kind);
    hasher.Add(bytes.data(), bytes.size());
    return hasher.Finish();
}

// Files long enough that the content check reads them in several blocks and
// in several windows of its two passes, the last one short.
const std::string& Huge() {
    static const std::string huge = [] {
        // 2 × 16 MiB + 17 = 33,554,449 bytes, so the last 16 MiB window holds only 17. Every
        // 4093rd byte is set to a letter that depends on its position, so that not all blocks are
        // alike.
        std::string s(2 * 16 * 1024 * 1024 + 17, 'h');
        for (std::size_t i = 0; i < s.size(); i += 4093) s[i] = char('a' + i % 26);
        return s;
    }();
    return huge;
}

// Names in a folder without "." and ".." in readdir order, which is unspecified; callers compare
// only counts or one-element lists. An unopenable folder gives an empty list.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

TEST(Digest, KnownDigestsOfBothAlgorithms) {
    EXPECT_EQ(Hashed(dkSha256, "abc").Hex(), AbcSha256);
    EXPECT_EQ(Hashed(dkBlake2b512, "abc").Hex(), AbcBlake2b);
    // Handed in pieces, as blocks are read.
    THasher pieces(dkSha256);
    pieces.Add("a", 1);
    // An empty piece between the others must leave the result unchanged.
    pieces.Add("", 0);
    pieces.Add("bc", 2);
    EXPECT_EQ(pieces.Finish().Hex(), AbcSha256);
}

// ---- the format ------------------------------------------------------------

TEST(ManifestFormat, LinesAreWrittenAsSha256sumWritesThem) {
    const TDigest abc = Hashed(dkSha256, "abc");
    // Names with a backslash, newline or carriage return get a leading backslash on the line, with
    // those characters written as \\, \n and \r. Other bytes, invalid UTF-8 and leading or
    // trailing blanks included, are written unchanged.
    const struct {
        std::string Path;
        std::string Line;
    } rows[] = {
        {"a.txt", AbcSha256 + " *a.txt\n"},
        {"sub/with space", AbcSha256 + " *sub/with space\n"},
        {"back\\slash", "\\" + AbcSha256 + " *back\\\\slash\n"},
        {"new\nline", "\\" + AbcSha256 + " *new\\nline\n"},
        {"carriage\rreturn", "\\" + AbcSha256 + " *carriage\\rreturn\n"},
        {"bad\xff\xfe", AbcSha256 + " *bad\xff\xfe\n"},
        {" lead and trail ", AbcSha256 + " * lead and trail \n"},
    };
    std::string manifest;
    for (const auto& row : rows) {
        EXPECT_EQ(ManifestLine(row.Path, abc), row.Line);
        manifest += row.Line;
    }
    // And read back as they were.
    const std::vector<TManifestEntry> read = ParseManifest(manifest, "m");
    ASSERT_EQ(read.size(), std::size(rows));
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].Path, rows[i].Path);
        EXPECT_EQ(read[i].Expected, abc);
        // ParseManifest numbers lines from 1, so the i-th line read is line i + 1.
        EXPECT_EQ(read[i].Line, i + 1);
    }
}

TEST(ManifestFormat, ReadsTextAndBinaryModeOfBothTools) {
    // Mixes a comment, an empty line, leading blanks, text mode (two blanks) and binary mode
    // (blank and asterisk), an escaped name and a CRLF ending; comment and empty lines give no
    // entry but still count as lines.
    const std::string manifest = "# made by hand\n" + AbcSha256 + "  text mode\n" + AbcSha256 +
                                 " *binary mode\n" + AbcBlake2b + "  blake text\n" + AbcBlake2b +
                                 " *blake binary\n\n" + "  " + AbcSha256 + "  indented\n" + "\\" +
                                 AbcBlake2b + "  esc\\\\aped\\n\n" + AbcSha256 + "  crlf\r\n";
    const std::vector<TManifestEntry> read = ParseManifest(manifest, "m");
    const std::vector<std::pair<std::string, TDigestKind>> expected = {
        {"text mode", dkSha256},      {"binary mode", dkSha256},
        {"blake text", dkBlake2b512}, {"blake binary", dkBlake2b512},
        {"indented", dkSha256},       {"esc\\aped\n", dkBlake2b512},
        {"crlf", dkSha256},
    };
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].Path, expected[i].first);
        EXPECT_EQ(read[i].Expected.Kind, expected[i].second);
        EXPECT_EQ(read[i].Expected, Hashed(expected[i].second, "abc"));
    }
    EXPECT_EQ(read[5].Line, 8u);
}

TEST(ManifestFormat, AMalformedLineIsAnErrorWithItsNumber) {
    const std::string good = AbcSha256 + " *a\n";
    // Each text must throw TManifestError carrying the number of the bad line, a reason containing
    // the given fragment, and a what() that begins with the manifest name and that number. A text
    // ending without a newline is an error even after good lines.
    const struct {
        const char* Name;
        std::string Text;
        std::size_t Line;
        const char* Reason;
    } rows[] = {
        {"short digest", good + AbcSha256.substr(1) + " *b\n", 2, "keine Prüfsumme"},
        {"digest of another length", good + AbcSha256 + "00  b\n", 2, "keine Prüfsumme"},
        {"not hex", good + good + std::string(64, 'g') + "  c\n", 3, "keine Prüfsumme"},
        {"no blank after the digest", AbcSha256 + "*a\n", 1, "fehlen Leerzeichen"},
        {"no name", AbcSha256 + " *\n", 1, "kein Dateiname"},
        {"only a digest", AbcSha256 + "\n", 1, "fehlen Leerzeichen"},
        {"unknown escape", "\\" + AbcSha256 + " *a\\tb\n", 1, "Maskierung"},
        {"escape at the end", "\\" + AbcSha256 + " *ab\\\n", 1, "Maskierung"},
        {"tagged format", "SHA256 (a) = " + AbcSha256 + "\n", 1, "keine Prüfsumme"},
        {"cut in the middle of a line", good + good + AbcSha256.substr(0, 20), 3,
         "mitten in der Zeile"},
        {"cut in the name", good + AbcSha256 + " *lon", 2, "mitten in der Zeile"},
        {"a NUL in the name", good + AbcSha256 + " *a" + std::string(1, '\0') + "b\n", 2,
         "NUL-Zeichen"},
        {"a NUL in a comment", good + "# a" + std::string(1, '\0') + "\n", 2, "NUL-Zeichen"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        try {
            ParseManifest(row.Text, "list.sha256");
            ADD_FAILURE() << "read without error";
        } catch (const TManifestError& e) {
            EXPECT_EQ(e.Line, row.Line);
            // The fragment is searched with find, so the full reason may say more than the row
            // gives.
            EXPECT_NE(e.Reason.find(row.Reason), std::string::npos) << e.Reason;
            EXPECT_EQ(std::string(e.what()).rfind(
                          "Manifest »list.sha256«, Zeile " + std::to_string(row.Line) + ": ", 0),
                      0u)
                << e.what();
        }
    }
}

// ---- writing -------------------------------------------------------------

TEST(ManifestWriter, NothingStandsUnderThePathUntilTheWholeManifestIsCommitted) {
    TempTree tree;
    tree.file("m.sha256", "old manifest\n");
    const TDigest abc = Hashed(dkSha256, "abc");
    {
        // Constructed over an existing file, which must stay readable with its old content while
        // entries are added.
        TManifestWriter writer(tree.path("m.sha256"));
        writer.Add("a", abc);
        EXPECT_EQ(tree.read("m.sha256"), "old manifest\n");
        // The new file has no name while it is written, where the file
        // system allows; a file system that does not has it beside the old one.
        const std::size_t entries = writer.TemporaryName().empty() ? 1u : 2u;
        EXPECT_EQ(Entries(tree.path()).size(), entries);
        // Gone without Commit, as when the check is interrupted.
    }
    EXPECT_EQ(tree.read("m.sha256"), "old manifest\n");
    // Leaving the scope without Commit took any named temporary file away, so only the original
    // remains.
    EXPECT_EQ(Entries(tree.path()), std::vector<std::string>{"m.sha256"});
    {
        TManifestWriter writer(tree.path("m.sha256"));
        for (int i = 0; i < 3000; ++i) writer.Add("file " + std::to_string(i), abc);
        writer.Commit();
        EXPECT_EQ(writer.Count(), 3000u);
    }
    // Read back from disk after Commit; the last of 3000 entries shows no line was lost.
    const std::vector<TManifestEntry> read = ReadManifest(tree.path("m.sha256"));
    ASSERT_EQ(read.size(), 3000u);
    EXPECT_EQ(read[2999].Path, "file 2999");
    EXPECT_EQ(Entries(tree.path()), std::vector<std::string>{"m.sha256"});
}

TEST(ManifestWriter, AFailedWriteLeavesTheOldManifestAndNoNewFile) {
    TempTree tree;
    tree.file("m.sha256", "old manifest\n");
    const TDigest abc = Hashed(dkSha256, "abc");
    // A disk that fills up: files of this process may grow to 4 KiB only.
    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // With SIGXFSZ ignored, a write past the file size limit returns EFBIG instead of the signal
    // ending the process.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    // Only the soft limit is lowered, so the setrlimit below can raise it back to the saved value.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        TManifestWriter writer(tree.path("m.sha256"));
        // About 75 bytes a line over 2000 lines is far past 4096 bytes, so a write in Add or
        // Commit fails; both paths end in the same catch.
        for (int i = 0; i < 2000; ++i) writer.Add("file " + std::to_string(i), abc);
        writer.Commit();
    } catch (const TManifestError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    // The limits are restored before these checks so that nothing later in the process runs under
    // them; the message is the manifest path followed by the system text for EFBIG.
    EXPECT_EQ(message, "Manifest »" + tree.path("m.sha256") + "«: " + std::strerror(EFBIG));
    EXPECT_EQ(tree.read("m.sha256"), "old manifest\n");
    EXPECT_EQ(Entries(tree.path()), std::vector<std::string>{"m.sha256"});
}

TEST(ManifestWriter, APathThatCannotTakeAManifestFailsAtOnce) {
    TempTree tree;
    tree.dir("folder");
    // Each path fails in the constructor: its parent folder is missing, it is a folder, or it lies
    // in /proc. The final listing shows none of them left a file behind.
    const struct {
        std::string Path;
        int Error;
    } rows[] = {
        {tree.path("missing/m.sha256"), ENOENT},
        {tree.path("folder"), EISDIR},
        {"/proc/m.sha256", ENOENT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Path);
        try {
            TManifestWriter writer(row.Path);
            ADD_FAILURE() << "made";
        } catch (const TManifestError& e) {
            EXPECT_EQ(e.Reason, std::strerror(row.Error));
        }
    }
    EXPECT_EQ(Entries(tree.path()), std::vector<std::string>{"folder"});
}

// ---- hashing while the content check reads -------------------------------

class TRecordedFiles : public TCheckedFiles {
public:
    // Called for each source file the walk checks. The key is the path relative to the source
    // root, and a digest stays invalid where no source digest was made.
    void Take(const TListedFolder& folder, const std::string& name,
              const TPairCheck& check) override {
        Digests[folder.Relative.empty() ? name : folder.Relative + "/" + name] = check.SourceDigest;
    }
    std::map<std::string, TDigest> Digests;
};

TEST(ContentCheckDigest, TheSourceIsHashedInThePassThatReadsItWhenTheBytesAgree) {
    TempTree tree;
    // Sizes cover an empty file, three bytes, just over 256 KiB and the multi-window Huge(), each
    // identical on both sides.
    const std::map<std::string, std::string> files = {
        {"abc", "abc"},
        {"empty", ""},
        {"sub/block and a bit", std::string(256 * 1024 + 5, 'b')},
        {"sub/deeper/huge", Huge()},
    };
    for (const auto& [name, data] : files) {
        tree.file("src/" + name, data, T);
        tree.file("dst/" + name, data, T);
    }
    tree.file("src/other bytes", "same length", T);
    tree.file("dst/other bytes", "SAME length", T);
    tree.file("src/other time", "t", T);
    tree.file("dst/other time", "t", T + 10);
    tree.file("src/missing", "m", T);

    // Checking ahead of the walk and checking within it must record the same digests.
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "checked ahead" : "checked in the walk");
        TRecordingView view;
        TComparison engine(view, TestRed, TestGreen, TDateText("C"));
        TRecordedFiles recorded;
        TRunOptions options;
        options.Suchmethode = true;
        options.SourceDigest = dkSha256;
        options.CheckedFiles = &recorded;
        TRunStrategy strategy;
        strategy.WalkAhead = ahead;
        engine.SucheInVerzeichnis(options, tree.path("src"), tree.path("src"), tree.path("dst"),
                                  strategy);
        // files.size() + 3: the four equal files plus "other bytes", "other time" and "missing",
        // which are recorded even without a valid digest.
        ASSERT_EQ(recorded.Digests.size(), files.size() + 3);
        EXPECT_EQ(recorded.Digests["abc"].Hex(), AbcSha256);
        for (const auto& [name, data] : files) {
            SCOPED_TRACE(name);
            // As a whole read of the file, block by block, hashes it.
            const THashedFile whole =
                HashFile(TFileRef{AT_FDCWD, tree.path("src/" + name).c_str(), nullptr, nullptr},
                         dkSha256, nullptr);
            EXPECT_EQ(recorded.Digests[name], whole.Digest);
            EXPECT_EQ(recorded.Digests[name], Hashed(dkSha256, data));
        }
        // A digest comes only from a pass whose bytes matched, so differing bytes or a missing
        // counterpart leave it invalid.
        for (const char* name : {"other bytes", "missing"})
            EXPECT_FALSE(recorded.Digests[name].Valid()) << name;
        // The bytes agree; whether a file whose time differs is recorded is
        // the front end's to say.
        EXPECT_EQ(recorded.Digests["other time"], Hashed(dkSha256, "t"));
    }
}

// ---- hashing on reader threads ---------------------------------------------

TEST(HashReaders, ResultsComeInTheOrderAddedWithAnyNumberOfReaders) {
    TempTree tree;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        // File i holds i × 97 bytes, so sizes differ and file 0 is empty.
        tree.file(name, std::string(std::size_t(i * 97), char('a' + i % 26)));
        names.push_back(name);
    }
    // Inserted in ascending order, so each later insert leaves the earlier ones in place: a
    // missing file lands at 17, a file in a missing folder at 40 and a FIFO at 99.
    names.insert(names.begin() + 17, "d1/missing");
    names.insert(names.begin() + 40, "nowhere/at all");
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
    names.insert(names.begin() + 99, "fifo");
    const int root = ::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root, 0);
    // 0, 1 and 4 readers must give the same sequence of results.
    for (const int count : {0, 1, 4}) {
        SCOPED_TRACE(count);
        // THashReaders keeps the descriptor it is given, so each round gets its own duplicate and
        // root stays open for the next round.
        THashReaders readers(::dup(root), "ROOT", count, nullptr);
        std::size_t at = 0;
        for (const std::string& name : names) {
            // Odd positions are hashed with SHA-256 and even ones with Blake2b-512, so both kinds
            // pass through the same queue.
            readers.Add(THashJob{name, at % 2 ? dkSha256 : dkBlake2b512});
            ++at;
        }
        readers.Close();
        // Readers() reports how many were started, which may be fewer than asked but never more.
        EXPECT_LE(readers.Readers(), count);
        THashJob job;
        THashResult result;
        for (std::size_t i = 0; i < names.size(); ++i) {
            ASSERT_TRUE(readers.Next(job, result, nullptr));
            ASSERT_EQ(job.Name, names[i]);
            // A missing file and a missing parent folder ("nowhere/at all", the only name starting
            // with 'n') both give hsMissing. The FIFO fails as not regular, with its path joined
            // to the "ROOT" label.
            if (names[i].find("missing") != std::string::npos || names[i][0] == 'n') {
                EXPECT_EQ(result.State, THashResult::hsMissing) << names[i];
            } else if (names[i] == "fifo") {
                EXPECT_EQ(result.State, THashResult::hsFailed);
                EXPECT_EQ(result.Path, "ROOT/fifo");
                EXPECT_EQ(result.Reason, FailureReason::NotRegular);
            } else {
                ASSERT_EQ(result.State, THashResult::hsHashed) << names[i];
                // The expected digest uses the job's own kind, as returned with the result.
                EXPECT_EQ(result.File.Digest, Hashed(job.Kind, tree.read(names[i])));
                EXPECT_EQ(result.File.Size, int64_t(tree.read(names[i]).size()));
            }
        }
        // After the last result Next returns false, since Close ended the input.
        EXPECT_FALSE(readers.Next(job, result, nullptr));
    }
    ::close(root);
}

TEST(HashReaders, NoThreadToBeHadGivesTheSameResults) {
    // A user whose task limit is reached: no reader can be started, and
    // the caller's thread hashes every file itself. Run in a child as an
    // unprivileged user, since the limit does not hold for root.
    TempTree tree;
    for (int i = 0; i < 50; ++i) tree.file("d/f" + std::to_string(i), std::string(i * 1000, 'x'));
    ::chmod(tree.Root.c_str(), 0755);
    ::chmod(tree.path("d").c_str(), 0755);
    const std::string childVerdict = ChildVerdict([&] {
        // The lambda returns an empty verdict when every check passed, and the parent expects
        // "OK"; any other text names what went wrong.
        std::string verdict = RefuseThreads();
        if (verdict.empty()) {
            // The readers' from now on.
            const int root = ::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY);
            THashReaders readers(root, "ROOT", 4, nullptr);
            for (int i = 0; i < 50; ++i) readers.Add(THashJob{"d/f" + std::to_string(i), dkSha256});
            readers.Close();
            THashJob job;
            THashResult result;
            for (int i = 0; i < 50 && verdict.empty(); ++i) {
                if (!readers.Next(job, result, nullptr))
                    verdict = "results missing";
                else if (result.State != THashResult::hsHashed ||
                         !(result.File.Digest == Hashed(dkSha256, std::string(i * 1000, 'x'))))
                    verdict = "another result for " + job.Name;
            }
            // No reader may have started, yet all 50 results must have come.
            if (verdict.empty() && readers.Readers() != 0) verdict = "a reader started";
        }
        return verdict;
    });
    // A verdict starting with "SKIP " means the child could not set up the condition, so the test
    // is skipped with the rest of the text.
    if (childVerdict.rfind("SKIP ", 0) == 0) GTEST_SKIP() << childVerdict.substr(5);
    EXPECT_EQ(childVerdict, "OK");
}

TEST(HashReaders, FewDescriptorsGiveTheSameResults) {
    // One descriptor free, all the caller's thread needs to hash a file by
    // itself: readers that take it from it must leave the file to it, never
    // fail it with "Too many open files". Run in a child as an unprivileged
    // user, as a user meets the limit.
    TempTree tree;
    for (int i = 0; i < 50; ++i) tree.file("d/f" + std::to_string(i), std::string(i * 9000, 'x'));
    ::chmod(tree.Root.c_str(), 0755);
    ::chmod(tree.path("d").c_str(), 0755);
    const std::string childVerdict = ChildVerdict([&] {
        std::string verdict;
        // Hashed before the limit, so that the library has loaded what it needs.
        std::vector<TDigest> digests;
        for (int i = 0; i < 50; ++i)
            digests.push_back(Hashed(dkSha256, std::string(i * 9000, 'x')));
        const int root = ::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY);
        // Probes with F_GETFD from 0 upward to find the lowest free descriptor. With 0 to 3 open
        // (the standard three and root), fd is 4 and the limit becomes 5, so only descriptor 4 can
        // still be opened.
        int fd = 0;
        while (::fcntl(fd, F_GETFD) >= 0) ++fd;
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = rlim_t(fd + 1);
        if (verdict.empty() && ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            verdict = "SKIP cannot set the descriptor limit";
        // No THashReaders took root on this path, so it is closed here.
        if (!verdict.empty()) {
            ::close(root);
        } else {
            // The readers' from now on.
            THashReaders readers(root, "ROOT", 4, nullptr);
            for (int i = 0; i < 50; ++i) readers.Add(THashJob{"d/f" + std::to_string(i), dkSha256});
            readers.Close();
            THashJob job;
            THashResult result;
            for (int i = 0; i < 50 && verdict.empty(); ++i) {
                if (!readers.Next(job, result, nullptr))
                    verdict = "results missing";
                else if (result.State != THashResult::hsHashed)
                    verdict = job.Name + ": " + result.Reason;
                else if (!(result.File.Digest == digests[std::size_t(i)]))
                    verdict = "another result for " + job.Name;
            }
        }
        return verdict;
    });
    if (childVerdict.rfind("SKIP ", 0) == 0) GTEST_SKIP() << childVerdict.substr(5);
    EXPECT_EQ(childVerdict, "OK");
}

TEST(HashReaders, AFileWithoutReadRightFailsWithTheSystemsReason) {
    // A file with mode 0 is still readable for root, so there would be nothing to fail.
    if (RunningAsRoot()) GTEST_SKIP() << "root reads every file";
    TempTree tree;
    tree.file("locked", "secret", T);
    tree.chmod("locked", 0);
    const int root = ::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY);
    THashReaders readers(root, "ROOT", 2, nullptr);
    readers.Add(THashJob{"locked", dkSha256});
    readers.Close();
    THashJob job;
    THashResult result;
    ASSERT_TRUE(readers.Next(job, result, nullptr));
    EXPECT_EQ(result.State, THashResult::hsFailed);
    EXPECT_EQ(result.Path, "ROOT/locked");
    EXPECT_EQ(result.Reason, std::strerror(EACCES));
    // Size and time are known although the bytes cannot be read: stat needs no read right on the
    // file itself.
    EXPECT_TRUE(result.Known);
    EXPECT_EQ(result.Size, 6);
    EXPECT_EQ(result.MTime, T);
}

}  // namespace
