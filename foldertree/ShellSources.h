#pragma once

#include <string>

// Where the shell-namespace layer finds the desktop folder, the home folder,
// the mount table and the trash. The program uses FromSystem(); tests point
// it at fixtures. A plain value: the window only passes it through to its
// trees.
struct TShellSources {
    std::string DesktopDir;     // the XDG desktop folder (may not exist)
    std::string HomeDir;        // the user's home folder
    std::string MountInfoFile;  // normally /proc/self/mountinfo
    std::string TrashDir;       // $XDG_DATA_HOME/Trash
    std::string DiskLabelDir;   // normally /dev/disk/by-label; empty: no volume labels

    // The real sources of the running user: HOME (else the password entry),
    // XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/Desktop),
    // $XDG_DATA_HOME/Trash (else ~/.local/share/Trash).
    static TShellSources FromSystem();
};
