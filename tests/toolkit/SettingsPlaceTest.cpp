// Where the settings file lives: beside the program where that works, in the
// user's configuration folder where the program's folder takes no new file.
#include "SettingsPlace.h"

#include "TempTree.h"
#include "UserRows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

unsigned Mode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(SettingsPlace, BesideTheProgramExtensionReplacedOrAppended) {
    const struct {
        const char* Program;
        const char* Expected;
    } rows[] = {
        {"/usr/bin/Vellum", "/usr/bin/Vellum.ini"},
        {"/opt/Tools/Vergleich.exe", "/opt/Tools/Vergleich.ini"},
        {"/opt/v1.2/Vellum", "/opt/v1.2/Vellum.ini"},
        {"/opt/tools/.hidden", "/opt/tools/.hidden.ini"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Program);
        EXPECT_EQ(BesideProgram(row.Program), row.Expected);
    }
}

// A folder that belongs to someone else and that this user may write into,
// where a program could lie: as root one of the tree's own folders given to
// nobody; as a user the system's /tmp (root's, open to all). Empty when
// there is none.
std::string ForeignFolder(TempTree& tree) {
    if (RunningAsRoot()) {
        tree.dir("shared");
        tree.chmod("shared", 0777);
        if (::chown(tree.path("shared").c_str(), 65534, 65534) != 0) return {};
        return tree.path("shared");
    }
    struct stat st;
    if (::stat("/tmp", &st) == 0 && st.st_uid != ::geteuid() && ::access("/tmp", W_OK | X_OK) == 0)
        return "/tmp";
    return {};
}

TEST(SettingsPlace, ChoosesBesideTheProgramOrTheConfigurationFolder) {
    // The program lives in tree/bin unless a row puts it elsewhere; the
    // user's home is tree/home; the install prefix is tree/usr.
    const struct {
        const char* Name;
        std::function<void(TempTree&)> Setup;
        const char* XdgConfigHome;  // below the tree; nullptr: unset; "": a relative value
        const char* Expected;       // relative to the tree; nullptr: beside the program
        bool NeedsUser;
        // The program's path; empty: tree/bin/Vellum.
        std::function<std::string(TempTree&)> Program = {};
    } rows[] = {
        {"writable folder takes a new file", [](TempTree&) {}, "xdg", "bin/Vellum.ini", false},
        {"existing file in a read-only folder is used",
         [](TempTree& t) {
             t.file("bin/Vellum.ini", "[Pfade]\n");
             t.chmod("bin", 0555);
         },
         "xdg", "bin/Vellum.ini", false},
        {"folder bearing the name stays the settings file",
         [](TempTree& t) {
             t.dir("bin/Vellum.ini");
             t.chmod("bin", 0555);
         },
         "xdg", "bin/Vellum.ini", false},
        {"existing file this user cannot write is not used",
         [](TempTree& t) {
             t.file("bin/Vellum.ini", "[Pfade]\n");
             t.chmod("bin/Vellum.ini", 0444);
         },
         "xdg", "xdg/Vellum/Vellum.ini", true},
        {"read-only folder: XDG_CONFIG_HOME", [](TempTree& t) { t.chmod("bin", 0555); }, "xdg",
         "xdg/Vellum/Vellum.ini", true},
        {"read-only folder: ~/.config without XDG_CONFIG_HOME",
         [](TempTree& t) { t.chmod("bin", 0555); }, nullptr, "home/.config/Vellum/Vellum.ini",
         true},
        {"read-only folder: a relative XDG_CONFIG_HOME is ignored",
         [](TempTree& t) { t.chmod("bin", 0555); }, "", "home/.config/Vellum/Vellum.ini", true},
        {"read-only folder: existing configuration folder kept",
         [](TempTree& t) {
             t.file("xdg/Vellum/other.ini");
             t.chmod("bin", 0555);
         },
         "xdg", "xdg/Vellum/Vellum.ini", true},
        {"installed below the prefix, started by root or a user, in a writable folder",
         [](TempTree& t) { t.file("usr/bin/Vellum", "program"); }, "xdg", "xdg/Vellum/Vellum.ini",
         false, [](TempTree& t) { return t.path("usr/bin/Vellum"); }},
        {"installed below the prefix, with a file beside it from an earlier start",
         [](TempTree& t) { t.file("usr/bin/Vellum.ini", "[Pfade]\nQuellpfad=/root\n"); }, "xdg",
         "xdg/Vellum/Vellum.ini", false, [](TempTree& t) { return t.path("usr/bin/Vellum"); }},
        {"a folder beside the prefix is no part of it",
         [](TempTree& t) { t.file("usrlocal/Vellum", "program"); }, "xdg", "usrlocal/Vellum.ini",
         false, [](TempTree& t) { return t.path("usrlocal/Vellum"); }},
        {"program folder owned by another user, writable by this one", [](TempTree&) {}, "xdg",
         "xdg/Vellum/Vellum.ini", false,
         [](TempTree& t) {
             const std::string folder = ForeignFolder(t);
             return folder.empty() ? std::string()
                                   : folder + "/VellumPlaceTest" + std::to_string(::getpid());
         }},
    };
    TUserRows userRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsUser && userRows.LeaveOut(row.Name)) continue;
        TempTree tree;
        tree.file("bin/Vellum", "program");
        tree.dir("home");
        row.Setup(tree);
        const std::string program = row.Program ? row.Program(tree) : tree.path("bin/Vellum");
        if (program.empty()) {
            ADD_FAILURE() << "no folder owned by another user to try";
            continue;
        }
        TConfigHome config;
        config.Home = tree.path("home");
        if (row.XdgConfigHome)
            config.XdgConfigHome = *row.XdgConfigHome ? tree.path(row.XdgConfigHome) : "xdg";

        const std::string expected = tree.path(row.Expected);
        const std::string folder = expected.substr(0, expected.rfind('/'));
        const bool existed = tree.exists(row.Expected);
        const bool folderExisted = IsFolder(folder);

        const std::string file = SettingsFilePath(program, config, {tree.path("usr")});

        EXPECT_EQ(file, expected);
        EXPECT_TRUE(IsFolder(folder));
        // Only the folders are made; the file is the writer's.
        EXPECT_EQ(tree.exists(row.Expected), existed);
        // A configuration folder made here is the user's alone.
        if (!folderExisted) {
            EXPECT_EQ(Mode(folder), 0700u);
        }
    }
    userRows.Report();
}

TEST(SettingsPlace, TheInstallPrefixesAreThoseOfTheBuildAndThePackage) {
    const std::vector<std::string> prefixes = InstallPrefixes();
    EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), "/usr"), prefixes.end());
    // Wherever the build installs, an installed /usr/bin/Vellum counts as installed for root too.
    TempTree home;
    TConfigHome config{home.path("xdg"), home.path()};
    EXPECT_EQ(SettingsFilePath("/usr/bin/Vellum", config), home.path("xdg/Vellum/Vellum.ini"));
}

TEST(SettingsPlace, ConfigurationFolderThatCannotBeMadeStillGivesThePath) {
    // The writer then reports the failure with this path.
    TempTree tree;
    tree.file("bin/Vellum", "program");
    tree.file("xdg", "a file where the folder should be");
    if (RunningAsRoot()) GTEST_SKIP() << "root writes into a read-only folder";
    tree.chmod("bin", 0555);
    TConfigHome config{tree.path("xdg"), tree.path("home")};
    EXPECT_EQ(SettingsFilePath(tree.path("bin/Vellum"), config),
              tree.path("xdg/Vellum/Vellum.ini"));
    EXPECT_FALSE(tree.exists("xdg/Vellum"));
}
