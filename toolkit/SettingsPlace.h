#pragma once

#include <string>
#include <vector>

// Where the user's configuration lives, as the environment names it.
struct TConfigHome {
    std::string XdgConfigHome;  // $XDG_CONFIG_HOME; empty when unset
    std::string Home;           // $HOME, else the account's home folder
};

// The running process's configuration home.
TConfigHome ProcessConfigHome();

// The settings file beside a program: its path with the extension replaced
// by ".ini", or ".ini" appended when the file name has none.
std::string BesideProgram(const std::string& program);

// The folders the program is installed below: the build's install prefix
// and that of the Debian package.
std::vector<std::string> InstallPrefixes();

// The settings file of the program at program (bytes, absolute), for the
// process's effective user:
// - beside the program when the program is not installed (not below one of
//   `prefixes`, in a folder this user owns) and there either this user can
//   write the file of that name, or a folder bears its name (which the
//   writer then refuses, naming it), or no such file exists and the folder
//   takes a new file;
// - otherwise Vellum/Vellum.ini below $XDG_CONFIG_HOME (when absolute) or
//   ~/.config: an installed program never keeps its settings beside itself,
//   for root neither, and a file there that someone else made and this user
//   cannot write is not used in place of the user's own. Its folders are
//   created (mode 0700) when missing; when that fails the path is returned
//   all the same, and writing it reports the failure.
std::string SettingsFilePath(const std::string& program,
                             const TConfigHome& config = ProcessConfigHome(),
                             const std::vector<std::string>& prefixes = InstallPrefixes());
