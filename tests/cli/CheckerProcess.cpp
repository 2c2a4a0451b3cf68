/*
 * Starts the checker or another program as a child with a fixed time zone and locale, waits for it
 * and collects what it wrote. StartProgram does the fork and exec, and Wait turns the raw waitpid
 * status into a TExit. RunProgram and RunCheckerOnTerminal combine the two with output files in a
 * TempTree, which ReadAll reads back once the child has ended. OpenFiles and HasOpen look at a
 * running child's descriptors through /proc.
 */
#include "CheckerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "TempTree.h"

extern "C" char** environ;

namespace {

// Set once during static initialization; Start, RunChecker and CheckerPath all use this one path.
const std::string Checker = BesideTestProgram(VELLUM_CHECK);

}  // namespace

const std::string& CheckerPath() { return Checker; }

pid_t Start(const std::vector<std::string>& args, int out, int err, bool pipeSignalIgnored) {
    return StartProgram(Checker, args, {}, out, err, pipeSignalIgnored);
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& folder, int out, int err, bool pipeSignalIgnored) {
    std::vector<std::string> env;
    // Copies the inherited environment except TZ, every LC_ variable and every variable whose name
    // starts with LANG (LANGUAGE too), so that the two variables pushed below alone decide dates
    // and messages.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("TZ=", 0) != 0 && entry.rfind("LC_", 0) != 0 && entry.rfind("LANG", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("TZ=UTC");
    env.push_back("LC_ALL=C");
    // argv and envp point into program, args and env, so these must live until exec; the child has
    // its own copy of the memory after fork.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // In the child, the given descriptors become standard output and error and standard input
    // reads /dev/null; status 126 means the folder could not be entered, and 127 means exec
    // failed.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        // A signal ignored before exec stays ignored in the new program, so a write to a closed
        // pipe fails with EPIPE instead of killing it.
        if (pipeSignalIgnored) ::signal(SIGPIPE, SIG_IGN);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execvpe(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent gets the child's pid, or -1 when fork failed; out and err are still the caller's
    // to close.
    return pid;
}

TExit Wait(pid_t pid) {
    int raw = 0;
    // Retries only when a signal interrupted the wait; on any other failure raw keeps 0, which
    // reads as an exit with status 0.
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    TExit result;
    result.Exited = WIFEXITED(raw);
    if (result.Exited) result.Status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) result.Signal = WTERMSIG(raw);
    return result;
}

std::string ReadAll(const std::string& path) {
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY);
    // A file that cannot be opened reads as empty text.
    if (fd < 0) return data;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, std::size_t(n));
    ::close(fd);
    return data;
}

TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& folder) {
    TempTree io;
    // Output goes to files rather than pipes, so the child never waits on a reader, and both
    // streams are read only after Wait.
    const int out = ::open(io.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(io.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = StartProgram(program, args, folder, out, err);
    ::close(out);
    ::close(err);
    TRun run;
    run.Exit = Wait(pid);
    run.Out = ReadAll(io.path("out"));
    run.Err = ReadAll(io.path("err"));
    return run;
}

TRun RunChecker(const std::vector<std::string>& args) { return RunProgram(Checker, args); }

// The slave side of a pseudo-terminal becomes standard error, so the checker sees a terminal
// there; an empty TRun comes back when no terminal can be had.
TRun RunCheckerOnTerminal(const std::vector<std::string>& args) {
    TRun run;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    TempTree io;
    const int out = ::open(io.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = Start(args, out, slave);
    ::close(out);
    ::close(slave);
    // Read while it runs, so that a full terminal never holds it up; the
    // read fails with EIO once its last descriptor of the terminal is closed.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.Err.append(buffer, std::size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(master);
    // Waited for only after the terminal has been drained, so all of standard error is in run.Err.
    run.Exit = Wait(pid);
    run.Out = ReadAll(io.path("out"));
    return run;
}

// Lists each entry of /proc/PID/fd; readlink fails on the dot entries, and the n > 0 check drops
// them. A target longer than the buffer comes back cut, and the list is empty when the folder
// cannot be opened.
std::vector<std::string> OpenFiles(pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::string> files;
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return files;
    while (dirent* e = ::readdir(dir)) {
        char target[4096];
        const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target);
        if (n > 0) files.emplace_back(target, std::size_t(n));
    }
    ::closedir(dir);
    return files;
}

bool HasOpen(pid_t pid, const std::string& file) {
    const std::vector<std::string> open = OpenFiles(pid);
    // Needs an exact match with the link target, so file must be the absolute path as /proc shows
    // it.
    return std::find(open.begin(), open.end(), file) != open.end();
}
