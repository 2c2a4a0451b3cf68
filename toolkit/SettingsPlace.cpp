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

}  // namespace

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

std::string SettingsFilePath(const std::string& program, const TConfigHome& config) {
    const std::string beside = BesideProgram(program);
    struct stat st;
    if (::lstat(beside.c_str(), &st) == 0) return beside;
    if (::access(FolderOf(beside).c_str(), W_OK | X_OK) == 0) return beside;

    // Relative values of XDG_CONFIG_HOME are to be ignored, as the base
    // directory rules say.
    const std::string base = !config.XdgConfigHome.empty() && config.XdgConfigHome[0] == '/'
                                 ? config.XdgConfigHome
                                 : config.Home + "/.config";
    const std::string folder = base + "/Vellum";
    MakeFolders(folder);
    return folder + "/Vellum.ini";
}
