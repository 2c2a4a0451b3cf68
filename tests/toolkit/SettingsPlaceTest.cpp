// Where the settings file lives: beside the program where that works, in the
// user's configuration folder where the program's folder takes no new file.
#include "SettingsPlace.h"

#include "TempTree.h"
#include "UserRows.h"

#include <sys/stat.h>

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

TEST(SettingsPlace, ChoosesBesideTheProgramOrTheConfigurationFolder) {
    // The program lives in tree/bin; the user's home is tree/home.
    const struct {
        const char* Name;
        std::function<void(TempTree&)> Setup;
        const char* XdgConfigHome;  // below the tree; nullptr: unset; "": a relative value
        const char* Expected;       // relative to the tree
        bool NeedsUser;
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
    };
    TUserRows userRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsUser && userRows.LeaveOut(row.Name)) continue;
        TempTree tree;
        tree.file("bin/Vellum", "program");
        tree.dir("home");
        row.Setup(tree);
        TConfigHome config;
        config.Home = tree.path("home");
        if (row.XdgConfigHome)
            config.XdgConfigHome = *row.XdgConfigHome ? tree.path(row.XdgConfigHome) : "xdg";

        const std::string expected = tree.path(row.Expected);
        const std::string folder = expected.substr(0, expected.rfind('/'));
        const bool existed = tree.exists(row.Expected);
        const bool folderExisted = IsFolder(folder);

        const std::string file = SettingsFilePath(tree.path("bin/Vellum"), config);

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
