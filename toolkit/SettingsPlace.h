#pragma once

#include <string>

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

// The settings file of the program at program (bytes, absolute):
// - beside the program when something of that name is there (a file, or a
//   folder, which the writer then refuses) or the program's folder takes a
//   new file;
// - otherwise, the usual case once installed in a system folder,
//   Vellum/Vellum.ini below $XDG_CONFIG_HOME (when absolute) or ~/.config.
//   Its folders are created (mode 0700) when missing; when that fails the
//   path is returned all the same, and writing it reports the failure.
std::string SettingsFilePath(const std::string& program,
                             const TConfigHome& config = ProcessConfigHome());
