#include "SettingsPlace.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p; existing folders are left as they are.
void MakeFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos) break;
    }
}

// Whether path lies below folder (a whole component at a time: /usr/localx
// is not below /usr/local).
bool Below(const std::string& path, std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return false;
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Whether the program's folder is the user's own working place rather than
// where a package, an administrator or another user put it.
bool OwnFolder(const std::string& folder, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes)
        if (Below(folder + "/", prefix)) return false;
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

}  // namespace

std::vector<std::string> InstallPrefixes() {
    return {VELLUM_INSTALL_PREFIX, VELLUM_PACKAGE_PREFIX};
}

TConfigHome ProcessConfigHome() {
    TConfigHome config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) config.XdgConfigHome = xdg;
    if (const char* home = std::getenv("HOME"); home && *home) {
        config.Home = home;
    } else if (const passwd* account = ::getpwuid(::getuid())) {
        config.Home = account->pw_dir;
    }
    return config;
}

std::string BesideProgram(const std::string& program) {
    const size_t slash = program.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = program.rfind('.');
    if (dot != std::string::npos && dot > nameStart) return program.substr(0, dot) + ".ini";
    return program + ".ini";
}

std::string SettingsFilePath(const std::string& program, const TConfigHome& config,
                             const std::vector<std::string>& prefixes) {
    const std::string beside = BesideProgram(program);
    const std::string folder = FolderOf(beside);
    if (OwnFolder(folder, prefixes)) {
        struct stat st;
        if (::stat(beside.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode) || ::access(beside.c_str(), W_OK) == 0) return beside;
        } else if (::access(folder.c_str(), W_OK | X_OK) == 0) {
            // Missing (or a link to nothing, which the writer replaces).
            return beside;
        }
    }

    // Relative values of XDG_CONFIG_HOME are to be ignored, as the base
    // directory rules say.
    const std::string base = !config.XdgConfigHome.empty() && config.XdgConfigHome[0] == '/'
                                 ? config.XdgConfigHome
                                 : config.Home + "/.config";
    const std::string own = base + "/Vellum";
    MakeFolders(own);
    return own + "/Vellum.ini";
}
