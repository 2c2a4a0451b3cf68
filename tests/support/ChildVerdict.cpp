/*
 * Runs a test body in a forked child, dropping root rights first, and passes its text verdict back
 * through a pipe. RefuseThreads is a body that sets a task limit of 0 and checks that thread
 * starts then fail.
 */
#include "ChildVerdict.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <system_error>
#include <thread>

std::string ChildVerdict(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe to the child";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return "no child";
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string verdict;
        // Drops supplementary groups and the group ids before the user id, because once it is no
        // longer root the process cannot change its groups.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            verdict = "SKIP cannot become an unprivileged user";
        if (verdict.empty()) {
            try {
                verdict = body();
            } catch (const std::exception& e) {
                verdict = std::string("threw ") + e.what();
            }
        }
        if (verdict.empty()) verdict = "OK";
        // The child leaves with _exit, so exit handlers and static objects copied from the parent
        // do not run twice.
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
    // A signal or non-zero exit becomes a failure verdict with the raw status and any text the
    // child already sent.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with " + std::to_string(status) +
               (verdict.empty() ? "" : ": " + verdict);
    return verdict;
}

std::string RefuseThreads() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return "SKIP cannot set the task limit";
    try {
        // If the task limit holds, starting a thread throws std::system_error and the function
        // returns "".
        std::thread([] {}).join();
        return "SKIP the task limit lets threads start";
    } catch (const std::system_error&) {
    }
    return "";
}
