#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// vellum-check as a process, for the tests that run it on temporary trees.

// Starts program (a path, or a name looked up in PATH) with args in folder
// (the current one when empty), TZ=UTC and LC_ALL=C, its standard output and
// error on the given descriptors; SIGPIPE ignored when asked.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& folder, int out, int err, bool pipeSignalIgnored = false);

// Starts vellum-check with the given arguments, TZ=UTC and LC_ALL=C, its
// standard output and error on the given descriptors; SIGPIPE ignored when
// asked, as some programs start their children.
pid_t Start(const std::vector<std::string>& args, int out, int err, bool pipeSignalIgnored = false);

// What process pid has open: the targets of its descriptors' links in
// /proc (an unnamed file shows as "FOLDER/#INODE (deleted)").
std::vector<std::string> OpenFiles(pid_t pid);

struct TExit {
    bool Exited = false;
    int Status = -1;  // exit status when Exited
    int Signal = 0;   // killing signal otherwise
};

TExit Wait(pid_t pid);

std::string ReadAll(const std::string& path);

struct TRun {
    TExit Exit;
    std::string Out;
    std::string Err;
};

// Runs program as StartProgram starts it, to its end, capturing its output in files.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& folder = {});

// Runs vellum-check to its end, capturing its output in files.
TRun RunChecker(const std::vector<std::string>& args);

// The path of the vellum-check the tests run.
const std::string& CheckerPath();

// Runs vellum-check to its end with its standard error on a terminal (a
// pseudo-terminal whose other end the test reads) and its standard output
// in a file. Err is what the terminal received, line ends as the terminal
// makes them (CR LF).
TRun RunCheckerOnTerminal(const std::vector<std::string>& args);

// Whether process pid has file (a whole path) open, by /proc.
bool HasOpen(pid_t pid, const std::string& file);
