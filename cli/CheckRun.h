#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "CheckOptions.h"
#include "FarCopy.h"
#include "RunCounters.h"
#include "WalkRules.h"
#include "Zeilenfarbe.h"

// Exit statuses, as diff and cmp users expect them.
enum TExitStatus : int {
    esSame = 0,
    esProblems = 1,
    esTrouble = 2,
    // An interrupted check ends with 128 + the signal's number.
    esSignalBase = 128,
};

// Runs one check as the window runs it: the same walk, pair check, counters
// and log, with the terminal as the view. Catches SIGINT and SIGTERM for the
// time of the walk. When the reader of standard output goes away (| head),
// the walk stops, the log is closed and the program ends quietly by SIGPIPE,
// as diff and grep do; started with SIGPIPE ignored, it says so on standard
// error and returns esTrouble instead. Returns the exit status; every
// message has gone to standard error.
int RunCheck(const TCheckOptions& options);

// Holds SIGINT and SIGTERM back from the calling thread and every thread it
// starts from then on, before the checker's work begins: a stop signal
// then waits for the thread that takes them (CatchStopSignalsOfCheck).
void HoldStopSignals();
// For the checker's other commands, which stop as a check does: catches
// SIGINT and SIGTERM and returns the flag the handler sets to the signal's
// number (0 until one comes).
const std::atomic<int>& CatchStopSignalsOfCheck();
// A message on standard error, after the program's name.
void Message(std::string_view text);
// That the check was stopped before its end, on standard error.
void SayAborted();
// The window's line colours (by index into its table); the terminal shows
// none, but the engine hands every result line one.
TZeilenfarbe LineColour(int index);
// A file (path bytes; null for none) removed when a later signal forces the
// end: the new file of a manifest that is not whole. The text must live
// until it is replaced.
void RemoveOnForcedEnd(const char* path);
// The counters on standard error, one a line, as a check by rules ends.
void PrintCounters(const RunCounters& counters, const TWalkRules& rules);
// Ignores SIGPIPE, so that output to a reader that went away fails as a
// write; true when it was not ignored before, so that the program may end by
// it as diff does once the reader of standard output has gone.
bool PipeSignalEnds();
// Ends as diff and grep end when the reader of their output has gone, as
// after "| head": quietly, killed by SIGPIPE (the shell shows 141). Called
// once the log is closed.
int EndForGoneReader();

// The far copy a check or verification names as its target ([USER@]HOST:PATH),
// started and greeted, and its root listed; none when the target lies here.
// Stop signals must be caught already. On failure, said on standard error,
// status is the exit status to end with (trouble, or that of a signal that
// came while ssh was asking for a password); root is the far root.
struct TFarTarget {
    std::optional<TFarOperand> Operand;
    std::unique_ptr<TFarCopy> Copy;
    std::shared_ptr<TFarFolder> Root;
    int Status = 0;
};
// Whether the source or target operand is one the checker cannot use: a far
// source, a far target not of the form [USER@]HOST:PATH; said on standard error.
bool RefuseFarOperands(const TCheckOptions& options);
TFarTarget ConnectFarTarget(const TCheckOptions& options);

// The walk rules the command line asks for; false, said, when a file of
// patterns cannot be read.
bool MakeRules(const TCheckOptions& options, TWalkRules& rules);
