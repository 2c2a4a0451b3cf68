#include "FarCopy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "DisplayText.h"
#include "SystemText.h"

namespace {

// How long the end of a check waits for ssh to end once the far end has
// been told; then ssh is ended (SIGHUP, which lets it put a terminal back
// from a password prompt, and at last SIGKILL).
constexpr int EndWithinMs = 1000;
constexpr int HangUpWithinMs = 500;

// The exit statuses of a far shell that could not start the program
// (POSIX: not found, found but not executable), and of ssh's own failure.
constexpr int NotFoundStatus = 127;
constexpr int NotExecutableStatus = 126;
constexpr int SshFailedStatus = 255;

}  // namespace

std::optional<TFarOperand> FarOperandOf(const std::string& operand) {
    const std::size_t colon = operand.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    if (operand.find('/') < colon) return std::nullopt;
    TFarOperand far;
    far.Host = operand.substr(0, colon);
    far.Path = operand.substr(colon + 1);
    far.Written = operand.substr(0, colon + 1);
    // The far shell starts in the user's home folder, as scp and rsync read "HOST:".
    if (far.Path.empty()) far.Path = ".";
    return far;
}

std::vector<std::string> CommandWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < command.size())
                word += command[++i];
            else
                word += c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            inWord = true;
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '\\' && i + 1 < command.size())
                word += command[++i];
            else
                word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

TFarCopy::TFarCopy(const TFarOperand& operand, const std::string& rsh, const std::string& program,
                   const std::string& programVersion, const std::function<bool()>& stop)
    : Operand(operand), Program(program) {
    std::vector<std::string> words = CommandWords(rsh);
    if (words.empty()) throw TFarTrouble("--rsh braucht einen Befehl");
    words.push_back(operand.Host);
    // Only the program and its option reach the far shell; it is the
    // user's to quote (as rsync's --rsync-path), and nothing of a path is in it.
    words.push_back(program + " --serve");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int toFar[2], fromFar[2], execFailed[2];
    if (::pipe2(toFar, O_CLOEXEC) != 0)
        throw TFarTrouble(std::string("pipe: ") + SystemText(errno));
    if (::pipe2(fromFar, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(toFar[0]);
        ::close(toFar[1]);
        throw TFarTrouble(std::string("pipe: ") + SystemText(err));
    }
    if (::pipe2(execFailed, O_CLOEXEC) != 0) {
        const int err = errno;
        for (const int fd : {toFar[0], toFar[1], fromFar[0], fromFar[1]}) ::close(fd);
        throw TFarTrouble(std::string("pipe: ") + SystemText(err));
    }
    Pid = ::fork();
    if (Pid == 0) {
        // Only async-signal-safe calls until exec: other threads may hold locks.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(toFar[0], STDIN_FILENO);
        ::dup2(fromFar[1], STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        const int err = errno;
        [[maybe_unused]] const ssize_t said = ::write(execFailed[1], &err, sizeof err);
        ::_exit(NotFoundStatus);
    }
    const int forkError = errno;
    ::close(toFar[0]);
    ::close(fromFar[1]);
    ::close(execFailed[1]);
    if (Pid < 0) {
        ::close(toFar[1]);
        ::close(fromFar[0]);
        ::close(execFailed[0]);
        throw TFarTrouble(std::string("fork: ") + SystemText(forkError));
    }
    int execError = 0;
    ssize_t got;
    do got = ::read(execFailed[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    ::close(execFailed[0]);
    Far = std::make_unique<TFarSide>(fromFar[0], toFar[1], operand.Written);
    if (got == ssize_t(sizeof execError)) {
        End();
        throw TFarTrouble("--rsh: " + DisplayText(words.front()) +
                          " kann nicht gestartet werden: " + SystemText(execError));
    }
    uint32_t farVersion = 0;
    std::string farProgram;
    const TFarSide::THello hello = Far->Greet(programVersion, stop, farVersion, farProgram);
    if (hello == TFarSide::hlOk) {
        Far->Start();
        return;
    }
    End();
    const std::string host = DisplayText(operand.Host);
    switch (hello) {
        case TFarSide::hlStopped:
            throw TFarTrouble(std::string());
        case TFarSide::hlOtherVersion:
            throw TFarTrouble("vellum-check auf " + host + " spricht das Protokoll in Version " +
                              std::to_string(farVersion) + " (" + DisplayText(farProgram) +
                              "), dieses vellum-check in Version " +
                              std::to_string(FarProtocol::Version) + " (" + programVersion +
                              "); beide Seiten brauchen dieselbe Version");
        case TFarSide::hlNotVellum:
            throw TFarTrouble("auf " + host + " antwortet kein »" + DisplayText(Program) +
                              " --serve«, sondern etwas anderes");
        default:
            throw TFarTrouble(Why(Status));
    }
}

TFarCopy::~TFarCopy() { End(); }

std::string TFarCopy::Why(int status) const {
    const std::string host = DisplayText(Operand.Host);
    const int code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == NotFoundStatus)
        return DisplayText(Program) + " ist auf " + host +
               " nicht zu finden (mit --remote-program=PFAD den Ort dort nennen)";
    if (code == NotExecutableStatus)
        return DisplayText(Program) + " kann auf " + host + " nicht ausgeführt werden";
    if (code == SshFailedStatus)
        return "keine Verbindung zu " + host + " (ssh endet mit Status 255)";
    if (code >= 0)
        return "vellum-check auf " + host + " hat nicht geantwortet (Status " +
               std::to_string(code) + ")";
    if (status >= 0 && WIFSIGNALED(status))
        return "Verbindung zu " + host + " abgebrochen (Signal " +
               std::to_string(WTERMSIG(status)) + ")";
    return "vellum-check auf " + host + " hat nicht geantwortet";
}

int TFarCopy::WaitEnd(int ms) {
    for (int waited = 0;; waited += 10) {
        int status = 0;
        const pid_t done = ::waitpid(Pid, &status, WNOHANG);
        if (done == Pid) return status;
        if (done < 0 && errno != EINTR) return 0;
        if (waited >= ms) return -1;
        const timespec tick{0, 10'000'000};
        ::nanosleep(&tick, nullptr);
    }
}

std::string TFarCopy::End() {
    if (Ended) return {};
    Ended = true;
    const bool lost = Far && Far->Lost();
    std::string lostText;
    // The far end ends at the end of its input; then ssh does. What is
    // still queued is sent on a thread of its own: a pipe that takes
    // nothing more (ssh stuck on a dead link) must not keep ssh's end waiting.
    std::thread ender;
    if (Far) ender = std::thread([this] { Far->EndRequests(); });
    if (Pid > 0) {
        Status = WaitEnd(EndWithinMs);
        if (Status < 0) {
            ::kill(Pid, SIGHUP);
            Status = WaitEnd(HangUpWithinMs);
        }
        if (Status < 0) {
            ::kill(Pid, SIGKILL);
            Status = WaitEnd(1 << 30);
        }
    }
    if (ender.joinable()) ender.join();
    // ssh has ended, so the answers' pipe has: nothing is left to wait for.
    if (Far) Far->Close();
    if (lost) {
        lostText = "Verbindung zu " + DisplayText(Operand.Host) + " abgebrochen";
        const int code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        if (code > 0) lostText += " (ssh endet mit Status " + std::to_string(code) + ")";
        if (WIFSIGNALED(Status))
            lostText += " (ssh durch Signal " + std::to_string(WTERMSIG(Status)) + " beendet)";
    }
    return lostText;
}
