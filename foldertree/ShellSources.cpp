/*
 * Builds the running user's TShellSources from the environment and the user's files. The home
 * folder comes first, because the config, desktop and trash folders all default to places under
 * it. The desktop folder is read from XDG_DESKTOP_DIR in user-dirs.dirs and falls back to Desktop
 * under home. The trash lies under the data folder. The mount table and disk label paths are
 * fixed.
 */
#include "ShellSources.h"

#include "Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {
// A variable that is unset or set to the empty string both yield the fallback.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // Used only when HOME is unset or empty; when the password entry also gives no folder, home is
    // "/".
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// user-dirs.dirs holds shell-style lines XDG_DESKTOP_DIR="$HOME/Schreibtisch";
// the value is either relative to $HOME or absolute. Anything else is ignored
// the way xdg-user-dirs itself ignores it.
std::string DesktopFromUserDirs(const std::string& file, const std::string& home) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        const size_t start = line.find_first_not_of(" \t");
        // Leading blanks and tabs are skipped, and the key must follow them at once, so comment
        // lines starting with # never match.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() < 2 || value.front() != '"') continue;
        const size_t close = value.find('"', 1);
        if (close == std::string::npos) continue;
        // Keeps only the text between the first two quotes, e.g. "\"$HOME/Schreibtisch\" # x"
        // gives $HOME/Schreibtisch.
        value = value.substr(1, close - 1);
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            // A backslash makes the next character literal and is itself dropped; a backslash at
            // the very end is kept.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        if (unescaped.rfind("$HOME", 0) == 0) {
            // Slashes are trimmed on both ends before joining, e.g. "$HOME//Schreibtisch/" gives
            // rest "Schreibtisch".
            std::string rest = unescaped.substr(5);
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            while (!rest.empty() && rest.back() == '/') rest.pop_back();
            return JoinHome(home, rest);
        }
        // A value that is neither $HOME-relative nor absolute does not end the scan; the first
        // accepted line in file order wins.
        if (!unescaped.empty() && unescaped.front() == '/') return unescaped;
    }
    // Reached when the file is missing or unreadable, or has no usable line.
    return {};
}
}  // namespace

TShellSources TShellSources::FromSystem() {
    TShellSources s;
    s.HomeDir = HomeFolder();
    const std::string config = EnvOr("XDG_CONFIG_HOME", JoinHome(s.HomeDir, ".config"));
    s.DesktopDir = DesktopFromUserDirs(config + "/user-dirs.dirs", s.HomeDir);
    if (s.DesktopDir.empty()) s.DesktopDir = JoinHome(s.HomeDir, "Desktop");
    s.MountInfoFile = "/proc/self/mountinfo";
    s.TrashDir = EnvOr("XDG_DATA_HOME", JoinHome(s.HomeDir, ".local/share")) + "/Trash";
    s.DiskLabelDir = "/dev/disk/by-label";
    return s;
}
