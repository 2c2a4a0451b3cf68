/*
 * Tests the byte layout of item id lists and how they behave on damaged or oversized input. It
 * also tests the namespace's mapping from id lists to paths, where only file-system items have a
 * path, and the bounded subfolder check with and without a link count. Finally, it tests how the
 * desktop, trash and mount-info locations are taken from the environment and the user-dirs file.
 */
#include "ShellNamespace.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "ItemIdList.h"
#include "ShellFixture.h"
#include "TempTree.h"

using namespace shell;

namespace {
TEST(ItemIdListTest, RecordsAreSizedNamesEndedByTwoZeroBytes) {
    const TItemIdList list = TItemIdList::FromNames({"/home/anna", "caf\xe9"});
    // 2 + 10, 2 + 4, terminator
    EXPECT_EQ(list.Size(), 18u);
    EXPECT_EQ(list.Data()[0], 12);
    EXPECT_EQ(list.Data()[1], 0);
    EXPECT_EQ(list.Data()[18], 0);
    EXPECT_EQ(list.Data()[19], 0);
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"/home/anna", "caf\xe9"}));
    EXPECT_EQ(list.First().Names(), std::vector<std::string>{"/home/anna"});
    EXPECT_EQ(TItemIdList().Append(list).Names(), std::vector<std::string>{"/home/anna"});
}

TEST(ItemIdListTest, DamagedBytesGiveAShorterListAndOversizeThrows) {
    // The first size, 5, covers itself and "abc". The next claims 9 bytes but only 3 remain, so
    // parsing stops after abc.
    const uint8_t bytes[] = {5, 0, 'a', 'b', 'c', 9, 0, 'x'};  // second id runs past the end
    EXPECT_EQ(TItemIdList::FromBytes(bytes, sizeof bytes).Names(), std::vector<std::string>{"abc"});
    const std::string big(40000, 'n');
    const TItemIdList one = TItemIdList::FromName(big);
    // Appending the 40000-byte name to itself must throw length_error instead of building an
    // oversized list.
    EXPECT_THROW(one.Append(one), std::length_error);
}

// An id list starting with a real directory maps below it. Virtual entries such as the drives,
// network and trash containers, and a host, have no path, while a drive or a share maps to its
// mount point and anything below it.
TEST(NamespaceTest, IdListsMapToPathsOnlyForFileSystemItems) {
    TShellFixture f;
    auto ns = TShellNamespace::Create(f.Sources);
    struct Row {
        const char* Name;
        std::vector<std::string_view> Ids;
        bool HasPath;
        std::string Path;
    } rows[] = {
        {"desktop", {}, true, f.Sources.DesktopDir},
        {"desktop folder", {f.Sources.HomeDir, "docs"}, true, f.Sources.HomeDir + "/docs"},
        {"drives container", {"::drives"}, false, ""},
        {"drive", {"::drives", "/"}, true, "/"},
        {"below the root drive", {"::drives", "/", "usr"}, true, "/usr"},
        {"network", {"::network"}, false, ""},
        {"host", {"::network", "nas"}, false, ""},
        {"share", {"::network", "nas", "/mnt/nas"}, true, "/mnt/nas"},
        {"recycle bin", {"::trash"}, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        std::string path;
        EXPECT_EQ(ns->GetPathFromIDList(TItemIdList::FromNames(r.Ids), path), r.HasPath);
        if (r.HasPath) {
            EXPECT_EQ(path, r.Path);
        }
    }
}

// Each row builds its own folder, named by a counter. The many-files row expects true because the
// scan stops before it has seen every entry. A link to a folder counts as a subfolder, and a
// dangling link does not.
TEST(NamespaceTest, SubfolderCheckIsBoundedAndHonest) {
    TempTree t;
    struct Row {
        const char* Name;
        std::function<void(const std::string&)> Make;
        bool Has;
    } rows[] = {
        {"empty", [&](const std::string& d) { t.dir(d); }, false},
        {"a subfolder", [&](const std::string& d) { t.dir(d + "/sub"); }, true},
        {"a few files",
         [&](const std::string& d) {
             for (int i = 0; i < 5; ++i) t.file(d + "/f" + std::to_string(i));
         },
         false},
        {"more files than the scan reads",
         [&](const std::string& d) {
             for (int i = 0; i < 400; ++i) t.file(d + "/f" + std::to_string(i));
         },
         true},
        {"a link to a folder",
         [&](const std::string& d) {
             t.dir(d);
             t.dir("target");
             t.symlink(t.path("target"), d + "/link");
         },
         true},
        {"only a dangling link",
         [&](const std::string& d) {
             t.dir(d);
             t.symlink(t.path("nowhere"), d + "/dangling");
         },
         false},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        const std::string rel = "case" + std::to_string(n++);
        r.Make(rel);
        struct stat st;
        ASSERT_EQ(stat(t.path(rel).c_str(), &st), 0);
        EXPECT_EQ(HasSubfolders(t.path(rel), st.st_nlink), r.Has);
        // Without the link count (file systems that keep none) the scan alone decides.
        EXPECT_EQ(HasSubfolders(t.path(rel), 1), r.Has);
    }
}
}  // namespace

namespace {
// Restores an environment variable when the test is done with it.
struct TEnvGuard {
    TEnvGuard(const char* name, const std::string& value) : Name(name) {
        if (const char* old = getenv(name)) Old = old, Had = true;
        setenv(name, value.c_str(), 1);
    }
    ~TEnvGuard() { Had ? setenv(Name, Old.c_str(), 1) : unsetenv(Name); }
    const char* Name;
    std::string Old;
    bool Had = false;
};

// Each row rewrites the user-dirs file. $HOME is expanded and a trailing slash dropped. Other
// keys, commented lines and unquoted values are passed over and fall back to home/Desktop. Trash
// lies below XDG_DATA_HOME.
TEST(ShellSourcesTest, DesktopComesFromUserDirsElseDesktopInHome) {
    TempTree t;
    t.dir("home/.config");
    TEnvGuard home("HOME", t.path("home"));
    TEnvGuard config("XDG_CONFIG_HOME", t.path("home/.config"));
    TEnvGuard data("XDG_DATA_HOME", t.path("data"));
    struct Row {
        const char* Name;
        const char* File;  // nullptr: no user-dirs.dirs
        std::string Desktop;
    } rows[] = {
        {"no file", nullptr, t.path("home/Desktop")},
        {"below home", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", t.path("home/Schreibtisch")},
        {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", t.path("home")},
        {"absolute", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_DESKTOP_DIR=\"/srv/desk\"\n",
         "/srv/desk"},
        {"commented out", "#XDG_DESKTOP_DIR=\"/srv/desk\"\n", t.path("home/Desktop")},
        {"not understood", "XDG_DESKTOP_DIR=relative\n", t.path("home/Desktop")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        t.remove("home/.config/user-dirs.dirs");
        if (r.File) t.file("home/.config/user-dirs.dirs", r.File);
        const TShellSources s = TShellSources::FromSystem();
        EXPECT_EQ(s.HomeDir, t.path("home"));
        EXPECT_EQ(s.DesktopDir, r.Desktop);
        EXPECT_EQ(s.TrashDir, t.path("data") + "/Trash");
        EXPECT_EQ(s.MountInfoFile, "/proc/self/mountinfo");
    }
}
}  // namespace
