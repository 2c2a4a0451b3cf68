// vellum-check with the copy on another machine: a real sshd on this one,
// reached through ssh, serving `vellum-check --serve`.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CheckerProcess.h"
#include "SshServer.h"
#include "TempTree.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Removes every occurrence of the host prefix, so output from a run against the far side can be
// compared byte for byte with a local run, whose operands carry no host. Each pass searches again
// from the start, because erasing shifts the text that follows.
std::string WithoutHost(std::string text) {
    const std::string host = TSshServer::Host();
    for (std::size_t at; (at = text.find(host)) != std::string::npos;) text.erase(at, host.size());
    return text;
}

// Counts matches that do not overlap, because the search resumes just past each match. For
// example, "aa" occurs twice in "aaaa", not three times.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

class FarTest : public ::testing::Test {
protected:
    // The sshd is started once and shared by every test of the suite. Where the login shell cannot
    // run commands, Server stays null, and SetUp skips each test before anything dereferences it.
    static void SetUpTestSuite() {
        if (!TSshServer::LoginShellRuns()) return;
        Server = new TSshServer;
    }
    // If the server was never started, Server is null here and the delete does nothing. Resetting
    // it keeps a later suite from seeing a dangling pointer.
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }
    void SetUp() override {
        if (!TSshServer::LoginShellRuns())
            GTEST_SKIP() << "sshd runs every command through the login shell of its user, "
                            "and this user's cannot run one";
        // Stops the test with the server's own reason when sshd failed to come up, so no far run
        // is attempted against it.
        ASSERT_TRUE(Server->Running()) << Server->Why();
    }
    // The arguments that reach the far copy, before the operands.
    static std::vector<std::string> Far(std::vector<std::string> args) {
        // The ssh command and the path of the far program go first, so each caller's own options
        // and operands keep their order after them. The far side runs the same binary that is
        // under test.
        args.insert(args.begin(), {"--rsh", Server->Rsh(), "--remote-program", CheckerPath()});
        return args;
    }
    // A script that stands in for the far program: notes its process and
    // then becomes vellum-check --serve (or runs body instead).
    std::string FarScript(const std::string& body = {}) {
        // The script writes its own pid before exec. Exec keeps that pid, so FarPid names the
        // process that actually does the far work, and the tests stop or watch exactly that
        // process.
        Scripts.file("far.sh", "#!/bin/sh\necho $$ > " + Scripts.path("far.pid") + "\n" +
                                   (body.empty() ? "exec " + CheckerPath() + " --serve\n" : body));
        Scripts.chmod("far.sh", 0755);
        return Scripts.path("far.sh");
    }
    pid_t FarPid() {
        const std::string text = Scripts.read("far.pid");
        // The file is empty until the script has run, which gives -1. Callers therefore poll until
        // the value is positive.
        return text.empty() ? -1 : pid_t(std::atoi(text.c_str()));
    }
    // Server is shared by the whole suite. Scripts belongs to each fixture instance, so every test
    // gets a fresh far.sh and far.pid.
    static TSshServer* Server;
    TempTree Scripts;
};

TSshServer* FarTest::Server = nullptr;

// Both trees of the walk rules' table: every kind of finding once, names
// with a newline and bytes that are not UTF-8 among them.
void MakeTrees(const TempTree& t) {
    // A fixed mtime makes both trees agree on time, except where a file differs on purpose. The
    // copy of time.txt is 100 s later, which the modify_window row (200 s) tolerates.
    const time_t then = 1'600'000'000;
    for (const char* side : {"src/", "dst/"}) {
        const std::string s = side;
        t.file(s + "same.txt", "same", then);
        t.file(s + "time.txt", "time", s == "src/" ? then : then + 100);
        t.file(s + "size.txt", s == "src/" ? "size!" : "size", then);
        t.file(s + "content.txt", s == "src/" ? "abcd" : "abce", then);
        t.file(s + "new\nline.txt", "nl", then);
        t.file(s + "bad\xff\xfe.txt", "bad", then);
        t.file(s + ".dot/inner.txt", "dot", then);
        // The two sides of skip.tmp differ, so it only agrees when the exclude rows leave it out.
        t.file(s + "skip.tmp", s == "src/" ? "one" : "other", then);
        t.file(s + "sub/deep/file.txt", "deep", then);
        t.file(s + "sub/deep/more/last.txt", "last", then);
        t.symlink("nowhere", s + "dangling");
    }
    // The entries below exist on one side only, giving missing, extra, case-only (Case.txt against
    // case.txt) and whole-folder differences.
    t.file("src/missing.txt", "m", then);
    t.file("src/Case.txt", "case", then);
    t.file("dst/case.txt", "case", then);
    t.file("src/sub/lost/f.txt", "f", then);
    t.file("dst/extra.txt", "extra", then);
    t.dir("dst/extradir/inner");
    t.file("dst/sub/deep/extra2.txt", "x", then);
}

// One case of the walk-rules table: a name for the trace and the options that come before the
// operands.
struct TRow {
    const char* Name;
    std::vector<std::string> Args;
};

TEST_F(FarTest, TheWalkRulesGiveTheSameLinesCountersAndStatusAsLocally) {
    TempTree t;
    MakeTrees(t);
    const std::vector<TRow> rows = {
        {"plain", {}},
        {"verbose", {"-v"}},
        {"both", {"--both", "-v"}},
        {"dot_folders", {"--dot-folders", "-v"}},
        {"exclude", {"--exclude", "*.tmp", "--both"}},
        {"match_names", {"--match-names=case", "-v"}},
        {"match_names_both", {"--match-names=case,nfc", "--both"}},
        {"no_subfolders", {"--no-subfolders", "-v", "--both"}},
        {"contents", {"--contents", "-v"}},
        {"contents_both", {"--contents", "--both", "--exclude", "deep/"}},
        {"modify_window", {"--modify-window", "200", "-v"}},
        {"json", {"--json", "-v", "--both", "--contents"}},
        {"quiet", {"-q", "--both"}},
    };
    // Each row runs once locally and once through sshd, against the same directories. The far run
    // must match the local one in status, stdout and stderr once the host is removed.
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        std::vector<std::string> local = row.Args;
        local.insert(local.end(), {t.path("src"), t.path("dst")});
        std::vector<std::string> far = Far(row.Args);
        // The server is on this machine, so the host prefix followed by the local path reaches the
        // very same dst directory.
        far.insert(far.end(), {t.path("src"), TSshServer::Host() + t.path("dst")});
        const TRun here = RunChecker(local);
        const TRun there = RunChecker(far);
        // The status is only meaningful if the far run exited rather than being killed, so the
        // test stops here otherwise.
        ASSERT_TRUE(there.Exit.Exited);
        EXPECT_EQ(there.Exit.Status, here.Exit.Status) << there.Err;
        EXPECT_EQ(WithoutHost(there.Out), here.Out);
        EXPECT_EQ(WithoutHost(there.Err), here.Err);
        // The far paths are shown after the host.
        if (!here.Out.empty() && (row.Args.empty() || row.Args[0] != std::string("--json"))) {
            EXPECT_NE(there.Out.find(TSshServer::Host() + t.path("dst")), std::string::npos);
        }
    }
}

TEST_F(FarTest, TheLogAndTheManifestAreThoseOfTheLocalCheck) {
    TempTree t;
    MakeTrees(t);
    const TRun here =
        RunChecker({"--contents", "--log", t.path("here.log"), "--log-all", "--write-manifest",
                    t.path("here.sha256"), t.path("src"), t.path("dst")});
    const TRun there = RunChecker(
        Far({"--contents", "--log", t.path("there.log"), "--log-all", "--write-manifest",
             t.path("there.sha256"), t.path("src"), TSshServer::Host() + t.path("dst")}));
    EXPECT_EQ(there.Exit.Status, here.Exit.Status) << there.Err;
    EXPECT_EQ(WithoutHost(t.read("there.log")), t.read("here.log"));
    // Without this check, two empty manifests would pass the equality below without proving
    // anything.
    EXPECT_FALSE(t.read("here.sha256").empty());
    EXPECT_EQ(t.read("there.sha256"), t.read("here.sha256"));
}

TEST_F(FarTest, AManifestIsVerifiedOnTheFarSideAsHere) {
    TempTree t;
    MakeTrees(t);
    // The source's dangling link cannot be recorded: it is named, and the rest is recorded.
    const TRun made = RunChecker({"--write-manifest", t.path("m.sha256"), t.path("src")});
    ASSERT_EQ(made.Exit.Status, 1) << made.Err;
    ASSERT_NE(made.Err.find("dangling: Link ohne Ziel"), std::string::npos) << made.Err;
    // Default, verbose and JSON output are each verified both locally and on the far side.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-v"}, {"--json", "-v"}}) {
        std::vector<std::string> local = args;
        local.insert(local.end(), {"--verify-manifest", t.path("m.sha256"), t.path("dst")});
        std::vector<std::string> far = Far(args);
        far.insert(far.end(),
                   {"--verify-manifest", t.path("m.sha256"), TSshServer::Host() + t.path("dst")});
        const TRun here = RunChecker(local);
        const TRun there = RunChecker(far);
        EXPECT_EQ(there.Exit.Status, here.Exit.Status) << there.Err;
        EXPECT_EQ(WithoutHost(there.Out), here.Out);
        EXPECT_EQ(WithoutHost(there.Err), here.Err);
    }
}

TEST_F(FarTest, AFarSideWithoutTheProgramIsTroubleNamingIt) {
    TempTree t;
    t.file("src/a", "a");
    t.file("dst/a", "a");
    const TRun run =
        RunChecker({"--rsh", Server->Rsh(), "--remote-program", "/nonexistent/vellum-check",
                    t.path("src"), TSshServer::Host() + t.path("dst")});
    // A missing far program gives status 2, with nothing on stdout and a message that names the
    // path and the host.
    EXPECT_EQ(run.Exit.Status, 2);
    EXPECT_NE(run.Err.find("/nonexistent/vellum-check ist auf 127.0.0.1 nicht zu finden"),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Out, "");
}

TEST_F(FarTest, AnotherVersionOnTheFarSideIsRefusedNamingBothVersions) {
    TempTree t;
    t.file("src/a", "a");
    t.file("dst/a", "a");
    // A hello of protocol version 9 from a vellum-check 9.9, then nothing.
    const std::string script = FarScript(
        "printf '\\024\\000\\000\\000\\001VELLUMFP\\011\\000\\000\\000\\003\\000\\000\\0009.9'\n"
        "cat >/dev/null\n");
    // The script sends a fixed reply and then reads stdin until it closes. Keeping the connection
    // open means the refusal comes from the version check and not from a closed pipe.
    const TRun run = RunChecker({"--rsh", Server->Rsh(), "--remote-program", script, t.path("src"),
                                 TSshServer::Host() + t.path("dst")});
    EXPECT_EQ(run.Exit.Status, 2);
    EXPECT_NE(run.Err.find("Version 9 (9.9)"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("Version 1 ("), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
}

TEST_F(FarTest, AServerThatRefusesTheConnectionIsTrouble) {
    TempTree t;
    t.file("src/a", "a");
    // Nothing listens on the port of a server that has gone.
    int port = 0;
    {
        // The temporary server is destroyed at the end of this block, so its port is known and no
        // longer served.
        TSshServer gone;
        ASSERT_TRUE(gone.Running()) << gone.Why();
        port = gone.Port();
    }
    std::string rsh = Server->Rsh();
    // Only the port inside the shared server's ssh command is swapped, so the connection is
    // refused while the rest of the command stays valid.
    rsh.replace(rsh.find(std::to_string(Server->Port())), std::to_string(Server->Port()).size(),
                std::to_string(port));
    const TRun run = RunChecker({"--rsh", rsh, t.path("src"), TSshServer::Host() + t.path("dst")});
    EXPECT_EQ(run.Exit.Status, 2);
    EXPECT_NE(run.Err.find("keine Verbindung zu 127.0.0.1"), std::string::npos) << run.Err;
}

TEST_F(FarTest, AFarFolderThatIsNotThereIsTroubleAsALocalOne) {
    TempTree t;
    t.file("src/a", "a");
    const TRun here = RunChecker({t.path("src"), t.path("nothing")});
    // Status 2 and the same stderr as the local run, once the host is removed.
    const TRun there = RunChecker(Far({t.path("src"), TSshServer::Host() + t.path("nothing")}));
    EXPECT_EQ(there.Exit.Status, 2);
    EXPECT_EQ(there.Exit.Status, here.Exit.Status);
    EXPECT_EQ(WithoutHost(there.Err), here.Err);
}

TEST_F(FarTest, AConnectionCutInTheMiddleIsTroubleAndNoFileLeftAgrees) {
    TempTree t;
    // 40 folders of 50 files make 2000 per side, enough for the walk to still be running when it
    // is cut. The 2000 bound below comes from this count.
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 50; ++f) {
            const std::string rel = "/d" + std::to_string(d) + "/f" + std::to_string(f);
            t.file("src" + rel, "same", 1'600'000'000);
            t.file("dst" + rel, "same", 1'600'000'000);
        }
    const std::string script = FarScript();
    // The child writes straight into these files. The parent closes its own descriptors after
    // Start, so reading them later shows only what the child wrote.
    const int out = ::open(t.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(t.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid =
        Start({"--rsh", Server->Rsh(), "--remote-program", script, "-v", "--contents", "--log",
               t.path("log"), "--log-all", t.path("src"), TSshServer::Host() + t.path("dst")},
              out, err);
    ::close(out);
    ::close(err);
    // Once the first files have agreed, the far end stops answering and its
    // connection is cut: its session's sshd ends.
    const auto until = steady_clock::now() + std::chrono::seconds(60);
    // Waits up to 60 s for the first output, so the cut happens after some files have already
    // agreed.
    while (t.read("out").empty() && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(1));
    const pid_t far = FarPid();
    ASSERT_GT(far, 0);
    ::kill(far, SIGSTOP);
    // The far process is stopped first, so it cannot answer or exit cleanly. Killing the sshd
    // session processes then cuts the connection as a network failure would.
    for (const pid_t session : Server->Sessions()) ::kill(session, SIGKILL);
    // The far process is only killed after the near run has been waited on, so a stopped process
    // is not left behind.
    const TExit exit = Wait(pid);
    ::kill(far, SIGKILL);
    EXPECT_TRUE(exit.Exited);
    EXPECT_EQ(exit.Status, 2);
    const std::string stderrText = t.read("err");
    EXPECT_NE(stderrText.find("Verbindung zu 127.0.0.1 abgebrochen"), std::string::npos)
        << stderrText;
    // Every file shown has its result, and fewer agree than there are.
    const std::string shown = t.read("out");
    const std::size_t lines = Count(shown, "\n");
    // The test expects every shown file to take a pair of lines, so an odd count would mean a file
    // shown without its result.
    EXPECT_EQ(lines % 2, 0u);
    // The mentions of far files, minus the OPEN results, must stay below 2000, so the cut cannot
    // have let every file count as agreeing.
    EXPECT_LT(Count(shown, TSshServer::Host() + t.path("dst") + "/d") - Count(shown, "OPEN: "),
              2000u);
    // The log is closed whole: pairs of lines, each with its line end.
    const std::string log = t.read("log");
    ASSERT_FALSE(log.empty());
    // The log must end in CRLF, showing that its last line was written whole before the run ended.
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

TEST_F(FarTest, CtrlCInAFarContentCheckEndsBothEndsWithinASecond) {
    TempTree t;
    // Big enough to hash for a long while on both sides, and taking no disk.
    for (const char* side : {"src/big", "dst/big"}) {
        t.file(side, "");
        // 64 << 30 is 68,719,476,736 bytes. Truncating an empty file to that size makes a sparse
        // file that reads as zeros without using disk blocks.
        ASSERT_EQ(::truncate(t.path(side).c_str(), off_t(64) << 30), 0);
    }
    const std::string script = FarScript();
    const int out = ::open(t.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(t.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = Start({"--rsh", Server->Rsh(), "--remote-program", script, "-v", "--contents",
                             t.path("src"), TSshServer::Host() + t.path("dst")},
                            out, err);
    ::close(out);
    ::close(err);
    const auto until = steady_clock::now() + std::chrono::seconds(60);
    // Polls until far.sh has written its pid, which shows that the far side has started.
    while (FarPid() <= 0 && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(5));
    const pid_t far = FarPid();
    ASSERT_GT(far, 0);
    // Both ends are hashing by now.
    std::this_thread::sleep_for(milliseconds(500));
    // Both ends are timed from this moment of the SIGINT.
    const auto stopped = steady_clock::now();
    ::kill(pid, SIGINT);
    const TExit exit = Wait(pid);
    const auto nearEnded = steady_clock::now();
    // The far end ends by itself once its pipe has gone (it may stay a
    // zombie until sshd takes its status).
    const auto farGone = [far] {
        std::ifstream stat("/proc/" + std::to_string(far) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const std::size_t close = line.rfind(')');
        return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
    };
    // Gives the far end up to 10 s after the near one, but the check below still requires it to
    // end within 1 s of the stop.
    while (!farGone() && steady_clock::now() - nearEnded < std::chrono::seconds(10))
        std::this_thread::sleep_for(milliseconds(5));
    const auto farEnded = steady_clock::now();
    EXPECT_TRUE(farGone());
    EXPECT_TRUE(exit.Exited);
    // On Linux SIGINT is 2, so the expected status is 130.
    EXPECT_EQ(exit.Status, 128 + SIGINT) << t.read("err");
    EXPECT_LT(nearEnded - stopped, std::chrono::seconds(1));
    EXPECT_LT(farEnded - stopped, std::chrono::seconds(1));
    // The file under way has not been checked, so it does not agree.
    EXPECT_NE(t.read("out").find("OPEN: "), std::string::npos) << t.read("out");
}

TEST_F(FarTest, ALocalPathWithAColonIsWrittenWithADotSlash) {
    TempTree t;
    t.file("src/a", "a");
    t.file("d:st/a", "a");
    // The program runs inside the tree with relative operands. The leading ./ makes the operand
    // with a colon a local path, which the run checks with status 0 and shows as "./d:st/a".
    const TRun run = RunProgram(CheckerPath(), {"-v", "src", "./d:st"}, t.path());
    EXPECT_EQ(run.Exit.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("./d:st/a"), std::string::npos);
}

}  // namespace
