// What vellum-check writes (its log, its manifests) when the writes cannot
// finish: a file size limit (ulimit -f) and a kill while a manifest is
// written. Each run says what failed and leaves no file cut off or behind.
#include "ChildVerdict.h"
#include "CheckerProcess.h"
#include "TempTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr time_t Stamp = 1095318550;

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Source and copy of many files with long names, so that their lines soon
// pass a small limit, and a folder anyone may write the outputs into.
void MakeTrees(const TempTree& tree) {
    for (int i = 0; i < 300; ++i) {
        const std::string name = "datei-mit-einem-langen-namen-" + std::to_string(i) + ".txt";
        tree.file("src/" + name, "abc", Stamp);
        tree.file("dst/" + name, "abc", Stamp);
    }
    tree.dir("out");
    for (const char* folder : {"", "src", "dst"}) ::chmod(tree.path(folder).c_str(), 0755);
    ::chmod(tree.path("out").c_str(), 0777);
}

TEST(WriteLimit, AWritePastTheFileSizeLimitIsReportedAndLeavesNoCutLine) {
    TempTree tree;
    MakeTrees(tree);
    const std::string log = tree.path("out/run.log"), manifest = tree.path("out/m.sha256");
    const std::string src = tree.path("src"), dst = tree.path("dst");
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::string Message;
        bool LogWritten;
    } rows[] = {
        {"the log",
         {"--log", log, "--log-all", src, dst},
         "vellum-check: Logfile »" + log + "« kann nicht geschrieben werden: " +
             std::strerror(EFBIG) + " (E/A-Fehler " + std::to_string(EFBIG) + ")\n",
         true},
        {"a manifest of one folder",
         {"--write-manifest", manifest, src},
         "vellum-check: Manifest »" + manifest + "«: " + std::strerror(EFBIG) + "\n",
         false},
        {"a manifest of a check",
         {"--contents", "--write-manifest", manifest, src, dst},
         "vellum-check: Manifest »" + manifest + "«: " + std::strerror(EFBIG) + "\n",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // As a user meets the limit: in a child of its own, unprivileged,
        // with the signal as a shell leaves it.
        TRun run;
        const std::string verdict = ChildVerdict([&] {
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{4096, 4096};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return std::string("SKIP no file size limit");
            run = RunChecker(row.Args);
            // The parent sees only the verdict: the findings travel in it.
            if (!run.Exit.Exited) return "ended by signal " + std::to_string(run.Exit.Signal);
            if (run.Exit.Status != 2) return "status " + std::to_string(run.Exit.Status);
            if (run.Err.size() < row.Message.size() ||
                run.Err.compare(run.Err.size() - row.Message.size(), row.Message.size(),
                                row.Message) != 0)
                return "standard error: " + run.Err;
            return std::string();
        });
        if (verdict.rfind("SKIP ", 0) == 0) GTEST_SKIP() << verdict.substr(5);
        EXPECT_EQ(verdict, "OK");
        if (row.LogWritten) {
            const std::string text = ReadAll(log);
            EXPECT_GT(text.size(), 0u);
            EXPECT_LE(text.size(), 4096u);
            // Whole lines only: the last one written in part is cut off.
            EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << text.substr(text.size() - 80);
            ::unlink(log.c_str());
        }
        // A manifest that could not be written whole is not there, nor any
        // file of the attempt.
        EXPECT_EQ(Entries(tree.path("out")), std::vector<std::string>{});
    }
}

// Whether process pid has a file open in folder, named or unnamed (an
// unnamed file shows as "folder/#inode (deleted)").
bool HasOpenIn(pid_t pid, const std::string& folder) {
    for (const std::string& file : OpenFiles(pid))
        if (file.rfind(folder + "/", 0) == 0) return true;
    return false;
}

TEST(WriteLimit, AKillWhileAManifestIsWrittenLeavesNoFile) {
    TempTree tree;
    tree.dir("out");
    tree.file("src/a", "a", Stamp);
    tree.file("dst/a", "a", Stamp);
    // A large file without blocks keeps the hashing busy for a while.
    for (const char* side : {"src/big", "dst/big"}) {
        const int fd = ::open(tree.path(side).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(2) << 30), 0);
        ::close(fd);
    }
    const std::string out = tree.path("out");
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "a check" : "a manifest of one folder");
        std::vector<std::string> args{"--write-manifest", out + "/m.sha256", tree.path("src")};
        if (check) {
            args.insert(args.begin(), "--contents");
            args.push_back(tree.path("dst"));
        }
        const int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = Start(args, none, none);
        ::close(none);
        ASSERT_GT(pid, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!HasOpenIn(pid, out) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const bool open = HasOpenIn(pid, out);
        ::kill(pid, SIGKILL);
        const TExit exit = Wait(pid);
        ASSERT_TRUE(open) << "the manifest's new file was never seen open";
        EXPECT_EQ(exit.Signal, SIGKILL);
        EXPECT_EQ(Entries(out), std::vector<std::string>{});
    }
}

}  // namespace
