#pragma once

#include <string>

// Where the shell-namespace layer reads the Linux stand-ins of the Windows
// special folders. The program uses FromSystem(); tests point it at fixtures.
struct TShellSources {
    std::string DesktopDir;     // the XDG desktop folder (may not exist)
    std::string HomeDir;        // the user's home folder
    std::string MountInfoFile;  // normally /proc/self/mountinfo
    std::string TrashDir;       // $XDG_DATA_HOME/Trash

    // The real sources of the running user.
    static TShellSources FromSystem();
};
