// A kernel that does not answer: a lookup, an open, a read or a listing of
// either side that hangs (a shim preloaded into vellum-check blocks the
// call, as a mount that stopped answering does). A stop then ends the run
// within a second, and the lines name the file that hung, on its side.
#include "CheckerProcess.h"
#include "TempTree.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr time_t T = 1095319150;

struct THangRow {
    const char* Name;
    std::vector<std::string> Options;  // before the operands
    bool Verify;                       // --verify-manifest M dst, else a check of src against dst
    const char* Call;                  // the kind of call that hangs
    const char* Path;                  // below the tree, of what hangs
    const char* Named;                 // the file the messages name, below the tree; none: no file
};

// Sets the environment a child started now inherits, for the time it lives.
struct TEnvironment {
    explicit TEnvironment(std::vector<std::pair<std::string, std::string>> values)
        : Values(std::move(values)) {
        for (const auto& [name, value] : Values) {
            const char* old = std::getenv(name.c_str());
            Old.emplace_back(old != nullptr, old ? old : "");
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~TEnvironment() {
        for (std::size_t i = 0; i < Values.size(); ++i) {
            if (Old[i].first)
                ::setenv(Values[i].first.c_str(), Old[i].second.c_str(), 1);
            else
                ::unsetenv(Values[i].first.c_str());
        }
    }
    std::vector<std::pair<std::string, std::string>> Values;
    std::vector<std::pair<bool, std::string>> Old;
};

TEST(CliHang, AStopEndsTheRunWithinASecondWhateverHangsAndNamesTheFileThatHung) {
    const std::string shim = BesideTestProgram("vellum-hang.so");
    ASSERT_EQ(::access(shim.c_str(), R_OK), 0) << shim;
    TempTree tree;
    const std::string big(3 << 20, 's');
    for (const char* side : {"src", "dst"}) {
        const std::string s = side;
        tree.file(s + "/a", "abc", T);
        tree.file(s + "/slow.bin", big, T);
        tree.file(s + "/sub/f", "abc", T);
        tree.file(s + "/z", "abc", T);
    }
    const TRun record = RunChecker({"--write-manifest", tree.path("m.sha256"), tree.path("src")});
    ASSERT_EQ(record.Exit.Status, 0) << record.Err;

    const THangRow rows[] = {
        {"check: the copy's lookup", {}, false, "lookup", "dst/slow.bin", "dst/slow.bin"},
        {"check: the source's lookup", {}, false, "lookup", "src/slow.bin", "src/slow.bin"},
        {"contents: the copy's open",
         {"--contents"},
         false,
         "open",
         "dst/slow.bin",
         "dst/slow.bin"},
        {"contents: the source's open",
         {"--contents"},
         false,
         "open",
         "src/slow.bin",
         "src/slow.bin"},
        {"contents: the source's read",
         {"--contents"},
         false,
         "read",
         "src/slow.bin",
         "src/slow.bin"},
        {"contents: the copy's read",
         {"--contents"},
         false,
         "read",
         "dst/slow.bin",
         "dst/slow.bin"},
        {"check: the source's listing", {}, false, "list", "src/sub", nullptr},
        {"both ways: the copy's listing", {"--both"}, false, "list", "dst/sub", nullptr},
        {"both ways: the source's listing", {"--both"}, false, "list", "src/sub", nullptr},
        {"both ways: the copy's lookup",
         {"--both"},
         false,
         "lookup",
         "dst/slow.bin",
         "dst/slow.bin"},
        {"verification: a read", {}, true, "read", "dst/slow.bin", "dst/slow.bin"},
        {"verification: an open", {}, true, "open", "dst/slow.bin", "dst/slow.bin"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TempTree io;
        std::vector<std::string> args = row.Options;
        if (row.Verify)
            args.insert(args.end(), {"--verify-manifest", tree.path("m.sha256"), tree.path("dst")});
        else
            args.insert(args.end(), {tree.path("src"), tree.path("dst")});
        const std::string mark = io.path("hangs");
        const int out = ::open(io.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(io.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid;
        {
            const char* asan = std::getenv("ASAN_OPTIONS");
            const char* tsan = std::getenv("TSAN_OPTIONS");
            // A sanitizer's runtime would refuse a library preloaded before
            // it, and ThreadSanitizer's waits a second at the end for late
            // reports: neither is the run's.
            const TEnvironment hang(
                {{"LD_PRELOAD", shim},
                 {"VELLUM_HANG_CALL", row.Call},
                 {"VELLUM_HANG_PATH", tree.path(row.Path)},
                 {"VELLUM_HANG_MARK", mark},
                 {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
                 {"TSAN_OPTIONS", std::string(tsan ? tsan : "") + ":atexit_sleep_ms=0"}});
            pid = Start(args, out, err);
        }
        ::close(out);
        ::close(err);
        ASSERT_GT(pid, 0);
        // Until the call hangs.
        bool hangs = false;
        for (int waited = 0; waited < 30000 && !hangs; ++waited) {
            hangs = ::access(mark.c_str(), F_OK) == 0;
            int raw;
            if (!hangs && ::waitpid(pid, &raw, WNOHANG) == pid) break;
            ::usleep(1000);
        }
        if (!hangs) {
            ::kill(pid, SIGKILL);
            Wait(pid);
            FAIL() << "nothing hung: " << ReadAll(io.path("err"));
        }
        // A moment for the run to reach its wait.
        ::usleep(100 * 1000);
        const auto stopped = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(pid, SIGINT), 0);
        int raw = 0;
        bool ended = false;
        while (std::chrono::steady_clock::now() - stopped < std::chrono::seconds(20)) {
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                ended = true;
                break;
            }
            ::usleep(1000);
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - stopped);
        if (!ended) {
            ::kill(pid, SIGKILL);
            Wait(pid);
        }
        ASSERT_TRUE(ended) << "still running 20 s after the stop";
        EXPECT_LT(took.count(), 1000) << "the stop took " << took.count() << " ms";
        ASSERT_TRUE(WIFEXITED(raw)) << "killed by signal " << WTERMSIG(raw);
        EXPECT_EQ(WEXITSTATUS(raw), 130);
        const std::string errText = ReadAll(io.path("err"));
        const std::string outText = ReadAll(io.path("out"));
        EXPECT_NE(errText.find("Abbruch durch Benutzer! Vergleich nicht beendet.\n"),
                  std::string::npos)
            << errText;
        if (row.Named) {
            EXPECT_NE(errText.find(tree.path(row.Named) + ": Prüfung abgebrochen\n"),
                      std::string::npos)
                << errText;
            // The result line of the file cut short, in the form of every such line.
            EXPECT_NE(outText.find("OPEN: " + tree.path("dst/slow.bin") + ", "), std::string::npos)
                << outText;
        }
        // No file after the one that hung is shown.
        EXPECT_EQ(outText.find("/z"), std::string::npos) << outText;
    }
}

}  // namespace
