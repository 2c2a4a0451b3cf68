/*
 * Runs the front end's session over a source tree and an agreeing copy, and checks what becomes of
 * the run's log. The log must be written, released after the run, and closed on whole lines
 * whether the run ends normally, is stopped, meets a full disk or throws. Each test builds a fresh
 * TSessionFixture, calls run with a log path or none, and then inspects TRunResult and the file. A
 * log that cannot be created or is held by another run must keep the walk from starting at all.
 */
#include "RunSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "HeldLock.h"
#include "RecordingView.h"
#include "TempTree.h"

namespace {

constexpr time_t T = 1095319150;  // 2004-09-16 07:19:10 UTC
constexpr int Files = 20;

// A source tree "src" of Files files and an agreeing copy "dst", with the
// view, the engine and the session of one front end.
struct TSessionFixture {
    // Members are built in declaration order (Tree, View, Engine, Session), so the engine gets a
    // built view and the session a built engine.
    TSessionFixture() : Engine(View, TestRed, TestGreen, TDateText("C")), Session(Engine, View) {
        for (int i = 0; i < Files; ++i) {
            // Numbers 100 to 119 give every name three digits; the last file, 119, is looked for
            // in the log.
            const std::string name = "file number " + std::to_string(100 + i) + ".txt";
            Tree.file("src/" + name, "same bytes", T);
            Tree.file("dst/" + name, "same bytes", T);
        }
        // LogAll makes every agreeing file write lines too, so a full run's log names every file.
        Options.Mode = LogAll;
    }
    TRunResult run(const std::optional<std::string>& logPath) {
        return Session.Run(Options, logPath, Tree.path("src"), Tree.path("dst"));
    }
    // Whether a run could take the log now, as the next run would.
    bool logFree(const std::string& path) const { return THeldLock(path).Held(); }

    TempTree Tree;
    TRecordingView View;
    TComparison Engine;
    TRunSession Session;
    TRunOptions Options;
};

// An empty log or one ending in CRLF passes; "a\r\n" passes, while "a\r" and any one-character
// text fail.
bool EndsInWholeLine(const std::string& text) {
    return text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
}

TEST(RunSessionTest, AFullRunWritesItsLogAndLetsItGo) {
    TSessionFixture f;
    const std::string path = f.Tree.path("run.log");
    const TRunResult result = f.run(path);
    EXPECT_TRUE(result.Ran);
    EXPECT_FALSE(result.Stopped);
    EXPECT_FALSE(result.Failed());
    EXPECT_EQ(result.FailureText(), "");
    EXPECT_EQ(int(f.View.Results.size()), Files);
    const std::string log = f.Tree.read("run.log");
    EXPECT_NE(log.find("file number 119.txt"), std::string::npos);
    EXPECT_TRUE(EndsInWholeLine(log));
    // A lock still held after the run would make this fresh lock fail.
    EXPECT_TRUE(f.logFree(path)) << "the log stays locked after the run";

    // Without a log nothing is created, whatever the mode says.
    TSessionFixture unlogged;
    const TRunResult plain = unlogged.run(std::nullopt);
    EXPECT_TRUE(plain.Ran);
    EXPECT_FALSE(plain.Failed());
    EXPECT_EQ(int(unlogged.View.Results.size()), Files);
    EXPECT_FALSE(unlogged.Tree.exists("run.log"));
}

TEST(RunSessionTest, ALogThatCannotBeHadMeansNoRun) {
    struct {
        const char* Name;
        const char* Log;
        // With a mode of 0 no folder is made, so the path's folder is missing.
        unsigned FolderMode;  // of the folder "logs", 0 for none
        bool NeedsNonRoot;
        int Code;
        const char* Text;
        int Err;
    } const rows[] = {
        {"missing folder", "missing/run.log", 0, false, 3, "Ungültiger Dateiname", ENOENT},
        {"a folder where the file should be", "logs", 0755, false, EISDIR, "E/A-Fehler 21", EISDIR},
        // Last: as root the skip ends the test.
        {"folder without write right", "logs/run.log", 0555, true, 5, "Dateizugriff verweigert",
         EACCES},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsNonRoot && RunningAsRoot()) GTEST_SKIP() << "root writes into every folder";
        TSessionFixture f;
        if (row.FolderMode != 0) {
            f.Tree.dir("logs");
            f.Tree.chmod("logs", row.FolderMode);
        }
        const std::string path = f.Tree.path(row.Log);
        const TRunResult result = f.run(path);
        EXPECT_FALSE(result.Ran);
        ASSERT_TRUE(result.LogFailure);
        EXPECT_EQ(result.LogFailure->Code, row.Code);
        EXPECT_EQ(result.FailureText(), row.Text);
        EXPECT_EQ(result.LogFailure->Path, path);
        EXPECT_TRUE(result.LogFailure->Creating);
        // Reason must be the system's text for the errno of the failed create.
        EXPECT_EQ(result.LogFailure->Reason, std::strerror(row.Err));
        EXPECT_TRUE(f.View.Listings.empty()) << "walked without its log";
        // The folder gets its write right back before the next row.
        if (row.FolderMode != 0) f.Tree.chmod("logs", 0755);
    }
}

TEST(RunSessionTest, ALogAnotherRunHoldsIsLeftAsItIsAndNothingIsWalked) {
    TSessionFixture f;
    f.Tree.file("held.log", "the other run's lines\r\n");
    const std::string path = f.Tree.path("held.log");
    // This lock stays held for the whole test, so the run meets it while opening the log.
    const THeldLock other(path);
    ASSERT_TRUE(other.Held());
    const TRunResult result = f.run(path);
    EXPECT_FALSE(result.Ran);
    ASSERT_TRUE(result.LogFailure);
    EXPECT_EQ(result.LogFailure->Code, 32);
    EXPECT_EQ(result.FailureText(), "E/A-Fehler 32");
    EXPECT_EQ(result.LogFailure->Reason, "von einem anderen Programm gesperrt");
    EXPECT_TRUE(f.View.Listings.empty());
    // The run must neither truncate nor append to a log it could not lock.
    EXPECT_EQ(f.Tree.read("held.log"), "the other run's lines\r\n");
}

TEST(RunSessionTest, AFullDiskEndsTheRunWithTheSystemsReason) {
    struct {
        const char* Name;
        int Files;  // of the source tree's, the first ones
        LogMode Mode;
        bool EndsEarly;
    } const rows[] = {
        // The lines of every file fill the write buffer during the walk,
        // which stops at the failed write.
        {"while writing", Files, LogAll, true},
        // One problem's two short lines stay buffered up to the close.
        {"at the close", 1, LogErrors, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TSessionFixture f;
        // Keeps only the first row.Files source files: 20 for the first row, 1 for the second.
        for (int i = row.Files; i < Files; ++i)
            f.Tree.remove("src/file number " + std::to_string(100 + i) + ".txt");
        // Removing this counterpart gives each row exactly one problem file, file number 100.
        f.Tree.remove("dst/file number 100.txt");
        f.Options.Mode = row.Mode;
        // Every write to /dev/full fails with ENOSPC while the open succeeds, so the failure comes
        // after creating, as Creating false shows.
        const TRunResult result = f.run(std::string("/dev/full"));
        EXPECT_TRUE(result.Ran);
        ASSERT_TRUE(result.LogFailure);
        EXPECT_EQ(result.LogFailure->Code, 101);
        EXPECT_EQ(result.FailureText(), "Zu wenig Speicherplatz");
        EXPECT_EQ(result.LogFailure->Path, "/dev/full");
        EXPECT_FALSE(result.LogFailure->Creating);
        EXPECT_EQ(result.LogFailure->Reason, std::strerror(ENOSPC));
        // The full disk is reported only as LogFailure; the run itself has no Failure.
        EXPECT_FALSE(result.Failure);
        if (row.EndsEarly)
            EXPECT_LT(int(f.View.Results.size()), row.Files);
        else
            EXPECT_EQ(int(f.View.Results.size()), row.Files);
    }
}

TEST(RunSessionTest, AnAbortClosesTheLogWithWholeLines) {
    TSessionFixture f;
    // Stops in the fifth message processing, after some files have been shown and before all 20.
    f.View.AbortAt(5);
    const std::string path = f.Tree.path("run.log");
    const TRunResult result = f.run(path);
    EXPECT_TRUE(result.Ran);
    EXPECT_TRUE(result.Stopped);
    EXPECT_FALSE(result.Failed());
    EXPECT_GT(f.View.Results.size(), 0u);
    EXPECT_LT(int(f.View.Results.size()), Files);
    // Each shown file has its two lines in the log, nothing more.
    const std::string log = f.Tree.read("run.log");
    EXPECT_TRUE(EndsInWholeLine(log));
    // Counts CRLF pairs; for example, 3 shown files must leave 6 line ends in the log.
    std::size_t lines = 0;
    for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 2 * f.View.Results.size());
    EXPECT_TRUE(f.logFree(path));
}

TEST(RunSessionTest, AnyOtherFailureOfTheRunClosesTheLogAndIsReported) {
    TSessionFixture f;
    int listed = 0;
    f.View.OnListing = [&](std::string_view) {
        // The exception comes out of the view on the third listing line and must surface as
        // Failure with its own text.
        if (++listed == 3) throw std::runtime_error("Speicher reicht nicht");
    };
    const std::string path = f.Tree.path("run.log");
    const TRunResult result = f.run(path);
    EXPECT_TRUE(result.Ran);
    EXPECT_FALSE(result.LogFailure);
    ASSERT_TRUE(result.Failure);
    EXPECT_EQ(result.FailureText(), "Speicher reicht nicht");
    EXPECT_TRUE(EndsInWholeLine(f.Tree.read("run.log")));
    EXPECT_TRUE(f.logFree(path));
}

TEST(RunSessionTest, TheLogsDescriptorIsSharedOnlyWhileTheLogIsOpen) {
    TSessionFixture f;
    std::atomic<int> shared{-1};
    f.Session.ShareLogDescriptor(shared);
    const std::string path = f.Tree.path("run.log");
    struct stat log {};
    bool sameFile = false;
    f.View.OnListing = [&](std::string_view) {
        struct stat st {};
        const int fd = shared.load();
        // Equal inode and device numbers prove the shared descriptor is this log, whatever path it
        // was opened by.
        sameFile = fd >= 0 && ::fstat(fd, &st) == 0 && ::stat(path.c_str(), &log) == 0 &&
                   st.st_ino == log.st_ino && st.st_dev == log.st_dev;
    };
    EXPECT_FALSE(f.run(path).Failed());
    EXPECT_TRUE(sameFile) << "no descriptor of the log during the run";
    // After the run the shared value must be back at -1, so no descriptor of a closed log is
    // handed out.
    EXPECT_EQ(shared.load(), -1);
    EXPECT_TRUE(f.logFree(path)) << "the shared descriptor still holds the lock";

    // A log that cannot be created leaves nothing to share.
    f.View.OnListing = nullptr;
    // With the log held elsewhere, creation fails, and the shared value must stay -1.
    const THeldLock other(path);
    EXPECT_FALSE(f.run(path).Ran);
    EXPECT_EQ(shared.load(), -1);
}

}  // namespace
