// Real limits of an unprivileged user (address space, stack, tasks,
// descriptors), in every mode: the checker shows what it shows without
// them, or ends with status 2 and a message naming what was missing.
#include "CheckerProcess.h"
#include "TempTree.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The checker gets its standard output and standard error through two files that the parent opens
// before fork, so the child inherits them. The parent closes them after fork and reads the files
// only once the child has been waited for.
extern "C" char** environ;

namespace {

// One fixed modification time is given to every file of both trees, so the only differences
// between src and dst are the ones chosen on purpose below.
constexpr time_t T = 1095319150;

// A name for the trace, and the resource and value that RunLimited passes to setrlimit in the
// child.
struct TLimit {
    const char* Name;
    // With -1, RunLimited skips setrlimit, so {"none", -1, 0} is the unlimited baseline run.
    int Resource;  // -1: none
    // Becomes both the soft and the hard limit, so the checker cannot raise its soft limit back
    // above it.
    rlim_t Value;
};

// Runs the checker with args as nobody (when the test runs as root) under
// limit, to its end.
TRun RunLimited(const std::vector<std::string>& args, const TLimit& limit, const TempTree& io) {
    const std::string outPath = io.path("out"), errPath = io.path("err");
    // Mode 0666 with O_TRUNC: each run starts with empty files, and a run as nobody can still
    // write to them.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // A fixed environment: TZ=UTC makes the printed times the same on every host, and LC_ALL=C
    // fixes the locale for every run that is compared.
    std::vector<std::string> env{"TZ=UTC", "LC_ALL=C", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    // The pointers point into env's strings, which stay alive until execve, because the child
    // execs inside this function.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(CheckerPath().c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Looked up before fork, so the child calls only setgroups, setgid, setuid, setrlimit, execve
    // and _exit between fork and exec.
    const passwd* nobody = ::getpwnam("nobody");
    // In the child, exit 125 means the switch to nobody failed, 124 means setrlimit failed, and
    // 127 means execve failed. Each of these lies outside the checker's own statuses 0 to 2.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // Limits such as the task limit do not hold for root.
        if (::geteuid() == 0 && nobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
             ::setuid(nobody->pw_uid) != 0))
            ::_exit(125);
        // Set after dropping root, so the limit holds for the user that runs the checker; lowering
        // a limit needs no privilege.
        if (limit.Resource >= 0) {
            const rlimit value{limit.Value, limit.Value};
            if (::setrlimit(limit.Resource, &value) != 0) ::_exit(124);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    TRun run;
    // The checker runs to its end; this test reads Exited, Status and Signal from the result.
    run.Exit = Wait(pid);
    run.Out = ReadAll(outPath);
    run.Err = ReadAll(errPath);
    return run;
}

// The tree and manifest are built once with no limit. Each mode is first run unlimited as the
// reference, then once under each limit. Every limited run must either match the reference exactly
// (status, stdout, stderr, written manifest) or end with status 2 and a message about what it
// lacked.
TEST(CliLimits, EveryModeGivesTheSameLinesOrSaysWhatWasMissing) {
    // The sanitizers' runtimes reserve far more than any of these limits allow.
    if (std::getenv("ASAN_OPTIONS") || std::getenv("TSAN_OPTIONS"))
        GTEST_SKIP() << "a sanitizer's runtime does not run under these limits";
    // Without nobody, RunLimited would stay root, and limits such as RLIMIT_NPROC would not hold.
    if (::geteuid() == 0 && !::getpwnam("nobody")) GTEST_SKIP() << "no user nobody";
    TempTree tree;
    ::chmod(tree.Root.c_str(), 0777);
    // 6 folders of 30 files each per side. File f holds f*997 bytes of 'x', so f=0 is empty and
    // f=29 holds 28913 bytes.
    for (int d = 0; d < 6; ++d)
        for (int f = 0; f < 30; ++f) {
            const std::string rel = "/d" + std::to_string(d) + "/f" + std::to_string(f);
            const std::string data(std::size_t(f) * 997, 'x');
            tree.file("src" + rel, data, T);
            // dst differs on purpose. When f%7==3 (f = 3, 10, 17, 24) the file gets one extra
            // byte, and when f%11==5 (f = 5, 16, 27) its time is T+10. So comparing modes end with
            // status 1.
            tree.file("dst" + rel, f % 7 == 3 ? data + "y" : data, f % 11 == 5 ? T + 10 : T);
        }
    // A file only in dst, which only the --both modes report.
    tree.file("dst/only", "x", T);
    // Opened up so that nobody can walk the trees and write w.sha256 and m.sha256 under the root.
    for (const char* side : {"src", "dst"}) ::chmod(tree.path(side).c_str(), 0777);
    const std::string src = tree.path("src"), dst = tree.path("dst");
    const std::string manifest = tree.path("m.sha256"), written = tree.path("w.sha256");
    {
        TempTree io;
        ::chmod(io.Root.c_str(), 0777);
        // The manifest read by the verify modes is written once, with no limit.
        const TRun made = RunLimited({"--write-manifest", manifest, src}, {"none", -1, 0}, io);
        ASSERT_EQ(made.Exit.Status, 0) << made.Err;
    }
    const struct {
        const char* Name;
        std::vector<std::string> Args;
    } modes[] = {
        {"time and size", {"-v", src, dst}},
        {"contents", {"-v", "--contents", src, dst}},
        {"both ways, contents", {"-v", "--contents", "--both", src, dst}},
        {"json", {"--json", "--contents", src, dst}},
        {"write a manifest", {"--write-manifest", written, src}},
        {"check and write a manifest", {"--contents", "--write-manifest", written, src, dst}},
        {"verify a manifest", {"-v", "--verify-manifest", manifest, dst}},
        {"verify both ways", {"-v", "--both", "--verify-manifest", manifest, dst}},
    };
    // 60u<<20 is 62914560 bytes of address space, and 16u<<10 is a 16384-byte stack. Each limit is
    // tried against every mode.
    const TLimit limits[] = {
        {"60 MiB of address space", RLIMIT_AS, 60u << 20},
        {"a stack of 16 KiB", RLIMIT_STACK, 16u << 10},
        {"a stack of 64 KiB", RLIMIT_STACK, 64u << 10},
        {"no task more", RLIMIT_NPROC, 1},
        {"8 descriptors", RLIMIT_NOFILE, 8},
        {"12 descriptors", RLIMIT_NOFILE, 12},
        {"24 descriptors", RLIMIT_NOFILE, 24},
    };
    // The checker's messages for running out of memory, descriptors or stack. A status-2 run must
    // end its stderr with one of these.
    const std::string missing[] = {
        "vellum-check: Nicht genug Arbeitsspeicher für den Vergleich.\n",
        "vellum-check: Zu wenige Dateideskriptoren für den Vergleich (Grenze RLIMIT_NOFILE)\n",
        "vellum-check: Zu wenig Stapelspeicher (Grenze RLIMIT_STACK), und kein Thread mit "
        "eigenem Stapel zu haben.\n",
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.Name);
        TempTree io;
        ::chmod(io.Root.c_str(), 0777);
        ::unlink(written.c_str());
        // The reference run: the same arguments under the same user, with no limit.
        const TRun expected = RunLimited(mode.Args, {"none", -1, 0}, io);
        ASSERT_TRUE(expected.Exit.Exited);
        // Statuses 0 and 1 are both accepted, because the trees differ and comparing modes report
        // the differences.
        ASSERT_LE(expected.Exit.Status, 1) << expected.Err;
        // For the modes that write w.sha256, the bytes a limited run must reproduce.
        const std::string expectedManifest = ReadAll(written);
        for (const auto& limit : limits) {
            SCOPED_TRACE(limit.Name);
            ::unlink(written.c_str());
            const TRun run = RunLimited(mode.Args, limit, io);
            // Being killed, for example by the stack guard, fails the test outright; only an
            // orderly exit is accepted.
            ASSERT_TRUE(run.Exit.Exited) << "killed by signal " << run.Exit.Signal;
            if (run.Exit.Status == 2) {
                // The engine's own words, or the system's for a file of the
                // checker's own (a manifest's new file) that could not be had.
                std::vector<std::string> texts(std::begin(missing), std::end(missing));
                // Besides the checker's own texts, the system's wording for EMFILE or ENOMEM after
                // ": " is accepted, for when the checker cannot open a manifest file of its own.
                for (const int err : {EMFILE, ENOMEM})
                    texts.push_back(std::string(": ") + std::strerror(err) + "\n");
                bool named = false;
                // Each candidate is tested as a suffix of stderr. The size check comes first, so
                // compare is never called with a start position before the beginning of the text.
                for (const std::string& text : texts)
                    named = named ||
                            (run.Err.size() >= text.size() &&
                             run.Err.compare(run.Err.size() - text.size(), text.size(), text) == 0);
                EXPECT_TRUE(named) << run.Err;
                continue;
            }
            // A run that did not give up must equal the reference byte for byte, including its
            // standard error.
            EXPECT_EQ(run.Exit.Status, expected.Exit.Status) << run.Err;
            EXPECT_EQ(run.Out, expected.Out);
            EXPECT_EQ(run.Err, expected.Err);
            // For modes that write no manifest, both sides read the same absent w.sha256; for the
            // others, the written bytes must be identical.
            EXPECT_TRUE(ReadAll(written) == expectedManifest) << "another manifest";
        }
    }
}

}  // namespace
