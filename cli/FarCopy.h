#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/FarSide.h"

// A folder operand on another machine, as rsync reads one: [USER@]HOST:PATH,
// a colon before any slash; "./a:b" and "/x/a:b" are local. HOST:: (an rsync
// daemon) is none of ours and is refused by the caller.
struct TFarOperand {
    std::string Host;     // as written, with the user: what ssh is given
    std::string Path;     // on the far machine, bytes; "." for HOST: alone
    std::string Written;  // HOST: as written, shown before the far paths
};
std::optional<TFarOperand> FarOperandOf(const std::string& operand);

// Splits a command such as --rsh's into words at blanks, as a shell would
// for a simple command: '...' and "..." quote, a backslash quotes the next
// character. No other expansion is made.
std::vector<std::string> CommandWords(const std::string& command);

// A far failure that ends the check before or while it runs; what() is the
// German text for the user, without the program name.
class TFarTrouble : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `vellum-check --serve` on another machine, started through ssh (or the
// --rsh command, given the host and the far command as its last two
// arguments), and the protocol's connection to it. The far command names no
// path: the paths travel inside the protocol. ssh keeps the terminal, so its
// password prompt and messages reach the user; its standard input and
// output are the protocol's pipe.
class TFarCopy {
public:
    // Starts rsh and greets the far end, asking stop meanwhile. Throws
    // TFarTrouble: no such command, ssh could not connect, no program on the
    // far machine, another version there.
    TFarCopy(const TFarOperand& operand, const std::string& rsh, const std::string& program,
             const std::string& programVersion, const std::function<bool()>& stop);
    // End() if not yet.
    ~TFarCopy();
    TFarCopy(const TFarCopy&) = delete;
    TFarCopy& operator=(const TFarCopy&) = delete;

    TFarSide& Side() { return *Far; }
    // Ends the requests, so that the far end ends, and waits at most a
    // second for ssh to end before it ends it. Returns the text of a
    // connection lost during the run, empty when none.
    std::string End();

private:
    // ssh's exit status said in German, as a far end that ended at once means it.
    std::string Why(int status) const;
    // Waits for ssh to end, at most ms; its wait status, -1 when it has not.
    int WaitEnd(int ms);

    TFarOperand Operand;
    std::string Program;
    pid_t Pid = -1;
    int Status = -1;
    std::unique_ptr<TFarSide> Far;
    bool Ended = false;
};
