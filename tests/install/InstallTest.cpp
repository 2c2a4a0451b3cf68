// Vellum installed as a desktop program: the layout cmake --install makes,
// the files the desktop reads, the manual pages, the completion, where the
// installed window keeps its settings, and the Debian packages.
#include "TempTree.h"
#include "UserRows.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

extern "C" char** environ;

const std::string BuildTop = BesideTestProgram(VELLUM_BUILD_TOP);
const std::string AppId = "de.quorbel.Vellum";

struct TOutcome {
    int Status = -1;  // exit status; -1 when killed by a signal
    std::string Out;
    std::string Err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts argv with the environment changed by env ("NAME=value" sets,
// "-NAME" removes it), in folder cwd (empty: this one), its output into the
// given files.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& cwd, const std::string& out, const std::string& err) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) entries.push_back(*e);
    for (const std::string& change : env) {
        const bool remove = change[0] == '-';
        const std::string name = remove ? change.substr(1) : change.substr(0, change.find('='));
        std::erase_if(entries, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
        if (!remove) entries.push_back(change);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, STDIN_FILENO);
        ::dup2(o, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

int WaitFor(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The exit status once the child has ended (-1 when killed by a signal);
// nothing while it runs.
std::optional<int> Ended(pid_t pid) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) != pid) return std::nullopt;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TOutcome RunCommand(const std::vector<std::string>& argv,
                    const std::vector<std::string>& env = {}) {
    TempTree io;
    TOutcome outcome;
    outcome.Status = WaitFor(Spawn(argv, env, "", io.path("out"), io.path("err")));
    outcome.Out = ReadAll(io.path("out"));
    outcome.Err = ReadAll(io.path("err"));
    return outcome;
}

// Every file below root (links and files, not folders), relative, sorted.
std::set<std::string> FilesBelow(const std::string& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory() || entry.is_symlink())
            files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// The width and height a PNG file's header gives.
std::pair<int, int> PngSize(const std::string& path) {
    const std::string data = ReadAll(path);
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        return int((unsigned char)data[at]) << 24 | int((unsigned char)data[at + 1]) << 16 |
               int((unsigned char)data[at + 2]) << 8 | int((unsigned char)data[at + 3]);
    };
    return {be32(16), be32(20)};
}

// The package names of a control file's field (Depends, Build-Depends),
// also over continuation lines; every alternative, versions, architectures
// and build profiles left out.
std::set<std::string> DependedPackages(const std::string& control, const std::string& field) {
    std::istringstream fields(control);
    std::string value;
    bool inField = false;
    for (std::string line; std::getline(fields, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            inField = true;
            value = line.substr(field.size() + 1);
        } else if (inField && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            value += line;
        } else {
            inField = false;
        }
    }
    std::set<std::string> names;
    std::replace(value.begin(), value.end(), '|', ',');
    std::istringstream list(value);
    for (std::string item; std::getline(list, item, ',');) {
        const size_t begin = item.find_first_not_of(" \t");
        if (begin != std::string::npos)
            names.insert(item.substr(begin, item.find_first_of(" \t([<", begin) - begin));
    }
    return names;
}

const int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

std::set<std::string> ExpectedFiles() {
    std::set<std::string> files = {
        "usr/bin/Vellum",
        "usr/bin/vellum-check",
        "usr/share/applications/" + AppId + ".desktop",
        "usr/share/metainfo/" + AppId + ".metainfo.xml",
        "usr/share/icons/hicolor/scalable/apps/" + AppId + ".svg",
        "usr/share/man/man1/Vellum.1.gz",
        "usr/share/man/man1/vellum-check.1.gz",
        "usr/share/man/de/man1/Vellum.1.gz",
        "usr/share/man/de/man1/vellum-check.1.gz",
        "usr/share/bash-completion/completions/vellum-check",
    };
    for (int size : IconSizes)
        files.insert("usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                     std::to_string(size) + "/apps/" + AppId + ".png");
    return files;
}

// What the Debian package holds beside the install: what Debian asks of
// every package, and lintian's overrides.
std::set<std::string> PackagedFiles() {
    std::set<std::string> files = ExpectedFiles();
    files.insert({"usr/share/doc/vellum/copyright", "usr/share/doc/vellum/changelog.gz",
                  "usr/share/lintian/overrides/vellum"});
    return files;
}

// One installation into a temporary DESTDIR for all tests of the program.
class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dest = new TempTree;
        Installed =
            new TOutcome(RunCommand({CMAKE_COMMAND, "--install", BuildTop, "--prefix", "/usr"},
                                    {"DESTDIR=" + Dest->path()}));
    }
    static void TearDownTestSuite() {
        delete Dest;
        delete Installed;
    }
    void SetUp() override { ASSERT_EQ(Installed->Status, 0) << Installed->Out << Installed->Err; }
    static std::string InstalledPath(const std::string& rel) { return Dest->path(rel); }

    static TempTree* Dest;
    static TOutcome* Installed;
};
TempTree* InstallTest::Dest = nullptr;
TOutcome* InstallTest::Installed = nullptr;

}  // namespace

TEST_F(InstallTest, LayoutIsWhatADesktopExpects) {
    EXPECT_EQ(FilesBelow(Dest->path()), ExpectedFiles());
    for (const char* program : {"usr/bin/Vellum", "usr/bin/vellum-check"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(::access(InstalledPath(program).c_str(), X_OK), 0);
    }
    for (int size : IconSizes) {
        SCOPED_TRACE(size);
        const std::string png =
            InstalledPath("usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                          std::to_string(size) + "/apps/" + AppId + ".png");
        EXPECT_EQ(PngSize(png), std::make_pair(size, size));
    }
}

TEST_F(InstallTest, DesktopEntryNamesTheProgramAndItsIcon) {
    std::map<std::string, std::string> keys;
    std::istringstream entry(
        ReadAll(InstalledPath("usr/share/applications/" + AppId + ".desktop")));
    for (std::string line; std::getline(entry, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Vellum");
    // English where no language is asked for, German for a German desktop.
    EXPECT_EQ(keys["GenericName"], "Folder Comparison");
    EXPECT_EQ(keys["GenericName[de]"], "Ordnervergleich");
    EXPECT_EQ(keys["Comment"], "Check a copy of a folder against its original, file by file");
    EXPECT_EQ(keys["Comment[de]"],
              "Eine Kopie eines Ordners Datei für Datei gegen das Original prüfen");
    EXPECT_TRUE(keys.count("Keywords") && keys.count("Keywords[de]"));
    EXPECT_EQ(keys["Exec"], "Vellum %F");
    EXPECT_EQ(keys["MimeType"], "inode/directory;");
    EXPECT_EQ(keys["Icon"], AppId);
    EXPECT_EQ(keys["Categories"], "Utility;FileTools;");
}

TEST_F(InstallTest, DesktopFilesPassTheDesktopsValidators) {
    const struct {
        const char* Name;
        std::vector<std::string> Command;
    } rows[] = {
        {"desktop entry",
         {"desktop-file-validate", InstalledPath("usr/share/applications/" + AppId + ".desktop")}},
        {"AppStream metainfo",
         {"appstreamcli", "validate", "--pedantic", "--no-net", "--no-color",
          InstalledPath("usr/share/metainfo/" + AppId + ".metainfo.xml")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TOutcome outcome = RunCommand(row.Command);
        EXPECT_EQ(outcome.Status, 0) << outcome.Out << outcome.Err;
        // desktop-file-validate says nothing about a good file; appstreamcli
        // reports its verdict and at most pedantic remarks.
        EXPECT_EQ(outcome.Out.find("W:"), std::string::npos) << outcome.Out;
        EXPECT_EQ(outcome.Out.find("E:"), std::string::npos) << outcome.Out;
    }
}

TEST_F(InstallTest, ManualPagesRenderWithoutWarningsInTheUsersLanguage) {
    const std::vector<std::string> english = {"NAME",        "SYNOPSIS", "DESCRIPTION",
                                              "EXIT STATUS", "FILES",    "EXAMPLES"};
    const std::vector<std::string> german = {"BEZEICHNUNG", "ÜBERSICHT", "BESCHREIBUNG",
                                             "EXIT-STATUS", "DATEIEN",   "BEISPIELE"};
    const struct {
        const char* Name;
        const char* Page;
        const char* Locale;  // the user's
        const char* Title;
        const std::vector<std::string>& Sections;
    } rows[] = {
        {"window, English", "Vellum", "C.UTF-8", "VELLUM(1)", english},
        {"window, German", "Vellum", "de_DE.UTF-8", "VELLUM(1)", german},
        {"checker, English", "vellum-check", "C.UTF-8", "VELLUM-CHECK(1)", english},
        {"checker, German", "vellum-check", "de_DE.UTF-8", "VELLUM-CHECK(1)", german},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Looked up by name, as a user asks for it, among the installed pages
        // (man -M would not look into the language folders).
        const TOutcome outcome =
            RunCommand({"man", "--warnings", row.Page},
                       {"MANWIDTH=80", "MAN_KEEP_FORMATTING=", std::string("LC_ALL=") + row.Locale,
                        "MANPATH=" + InstalledPath("usr/share/man"), "-LANGUAGE", "-MANOPT",
                        "-MANPAGER", "-PAGER"});
        EXPECT_EQ(outcome.Status, 0);
        EXPECT_EQ(outcome.Err, "");
        EXPECT_EQ(outcome.Out.rfind(row.Title, 0), 0u) << outcome.Out.substr(0, 200);
        for (const std::string& section : row.Sections)
            EXPECT_NE(outcome.Out.find("\n" + section + "\n"), std::string::npos) << section;
        EXPECT_NE(outcome.Out.find("Vellum " VELLUM_VERSION), std::string::npos);
    }
}

TEST_F(InstallTest, VersionComesFromTheProject) {
    const TOutcome outcome = RunCommand({InstalledPath("usr/bin/vellum-check"), "--version"});
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(outcome.Out, "vellum-check (Vellum) " VELLUM_VERSION "\n");
}

TEST_F(InstallTest, BashCompletesOptionsAndFolders) {
    TempTree here;
    here.dir("Quelle");
    here.file("Quelldatei");
    const struct {
        const char* Name;
        const char* Words;  // the command line so far, the last word being completed
        const char* Expected;
    } rows[] = {
        {"options", "vellum-check --lo", "--log --log-all --log-errors"},
        {"operands are folders", "vellum-check Quell", "Quelle"},
        {"the log is a file", "vellum-check --log Quell", "Quelldatei Quelle"},
        {"the output options", "vellum-check --j", "--json"},
        {"a number after the time options", "vellum-check --hour-shift ''", ""},
        {"a manifest is a file", "vellum-check --verify-manifest Quell", "Quelldatei Quelle"},
        {"the manifest's checksums", "vellum-check --manifest-hash b", "blake2b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string script =
            "cd '" + here.path() + "' && source '" +
            InstalledPath("usr/share/bash-completion/completions/vellum-check") +
            "' && COMP_WORDS=(" + row.Words +
            ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _vellum_check; "
            "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '";
        const TOutcome outcome = RunCommand({"bash", "--norc", "-c", script});
        EXPECT_EQ(outcome.Status, 0) << outcome.Err;
        EXPECT_EQ(outcome.Out, std::string(row.Expected) + "\n");
    }
}

TEST_F(InstallTest, InstalledWindowKeepsItsSettingsWhereTheUserCanWrite) {
    // The window is started as a user starts it; it writes its settings
    // file at once when there is none, and shows an error box instead when
    // that write fails, so a complete file proves there was no box at start.
    const struct {
        const char* Name;
        const char* Program;   // below the run's own tree
        bool ReadOnlyFolder;   // the program's folder
        bool WithXdg;          // XDG_CONFIG_HOME set
        const char* Settings;  // where the file must appear
        bool NeedsUser;
    } rows[] = {
        {"installed, read-only folder", "usr/bin/Vellum", true, true, "xdg/Vellum/Vellum.ini",
         true},
        {"installed, read-only folder, no XDG_CONFIG_HOME", "usr/bin/Vellum", true, false,
         "home/.config/Vellum/Vellum.ini", true},
        {"copy in a writable folder", "tools/Vellum", false, true, "tools/Vellum.ini", false},
    };
    TUserRows userRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsUser && userRows.LeaveOut(row.Name)) continue;
        TempTree tree;
        tree.dir("home");
        tree.dir("work");
        const std::string program = tree.path(row.Program);
        fs::create_directories(fs::path(program).parent_path());
        fs::copy_file(InstalledPath("usr/bin/Vellum"), program);
        if (row.ReadOnlyFolder) tree.chmod(fs::path(row.Program).parent_path().string(), 0555);

        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + tree.path("home"),
                                        "LC_ALL=C.UTF-8"};
        env.push_back(row.WithXdg ? "XDG_CONFIG_HOME=" + tree.path("xdg") : "-XDG_CONFIG_HOME");
        const pid_t window =
            Spawn({program}, env, tree.path("work"), tree.path("work/out"), tree.path("work/err"));
        // Awaited with a generous limit: the file is complete with its last key.
        const std::string settings = tree.path(row.Settings);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::optional<int> status;
        while (!(status = Ended(window)) &&
               ReadAll(settings).find("Blocksize=") == std::string::npos &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(status) << "the window ended by itself: " << ReadAll(tree.path("work/err"));
        // SIGTERM closes the window as its close box does; the settings are
        // written again, and a box about that would keep the program from
        // ending.
        ::kill(window, SIGTERM);
        limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(status = Ended(window)) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!status) {
            ::kill(window, SIGKILL);
            WaitFor(window);
        }
        EXPECT_EQ(status, 0) << ReadAll(tree.path("work/err"));

        EXPECT_EQ(ReadAll(settings), "[Pfade]\nQuellpfad=" + tree.path("work") +
                                         "\nZielpfad=" + tree.path("work") +
                                         "\n[Einstellungen]\nUnterverzeichnisse=1\n"
                                         "Suchmethode=0\nLogfile=0\nBlocksize=1024\n")
            << ReadAll(tree.path("work/err"));
        // Only the one settings file: nothing beside an installed program,
        // no configuration folder for a program that keeps its own.
        EXPECT_EQ(tree.exists(fs::path(row.Program).replace_extension(".ini").string()),
                  !row.ReadOnlyFolder);
        EXPECT_EQ(tree.exists("xdg") || tree.exists("home/.config"), row.ReadOnlyFolder);
    }
    userRows.Report();
}

// What scripts/package.sh made in this tree: the source package and the
// binary packages built from it.
std::string PackagesFolder() { return BuildTop + "/packages/"; }

std::string Architecture() {
    const std::string arch = RunCommand({"dpkg", "--print-architecture"}).Out;
    return arch.substr(0, arch.find('\n'));
}

// The binary package of that name; empty when there is none.
std::string BuiltPackage(const std::string& name = "vellum") {
    const std::string deb =
        PackagesFolder() + name + "_" VELLUM_VERSION "_" + Architecture() + ".deb";
    return ::access(deb.c_str(), R_OK) == 0 ? deb : std::string();
}

std::string SourcePackage() {
    const std::string dsc = PackagesFolder() + "vellum_" VELLUM_VERSION ".dsc";
    return ::access(dsc.c_str(), R_OK) == 0 ? dsc : std::string();
}

#define SKIP_WITHOUT(file)                                                        \
    if ((file).empty())                                                           \
    GTEST_SKIP() << "the packages are not built; scripts/package.sh builds them " \
                    "(scripts/test.sh does)"

// What readelf shows of an ELF file with options, lines not cut.
TOutcome Readelf(const std::string& options, const std::string& file) {
    return RunCommand({"readelf", options, "-W", file});
}

// The GNU build ID readelf -n shows for an ELF file, in hex; empty without one.
std::string BuildId(const std::string& file) {
    const std::string notes = Readelf("-n", file).Out;
    const size_t at = notes.find("Build ID: ");
    if (at == std::string::npos) return {};
    const size_t begin = at + 10;
    return notes.substr(begin, notes.find_first_not_of("0123456789abcdef", begin) - begin);
}

TEST_F(InstallTest, DebianPackageCarriesTheInstallAndItsDependencies) {
    const std::string deb = BuiltPackage();
    SKIP_WITHOUT(deb);

    const TOutcome fields = RunCommand(
        {"dpkg-deb", "--field", deb, "Package", "Version", "Maintainer", "Depends", "Recommends"});
    ASSERT_EQ(fields.Status, 0) << fields.Err;
    EXPECT_NE(fields.Out.find("Package: vellum\n"), std::string::npos) << fields.Out;
    EXPECT_NE(fields.Out.find("Version: " VELLUM_VERSION "\n"), std::string::npos) << fields.Out;
    EXPECT_NE(fields.Out.find("Maintainer: " VELLUM_CONTACT "\n"), std::string::npos) << fields.Out;
    // From the binaries (dpkg-shlibdeps), and the font they load without
    // linking; nothing the programs do not use.
    const std::set<std::string> depends = DependedPackages(fields.Out, "Depends");
    for (const char* package : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libstdc++6",
                                "libc6", "fonts-liberation2"})
        EXPECT_TRUE(depends.count(package)) << package << " missing in " << fields.Out;
    EXPECT_FALSE(depends.count("qt6-qpa-plugins")) << fields.Out;
    // A Wayland session needs Qt's Wayland plugin.
    EXPECT_TRUE(DependedPackages(fields.Out, "Recommends").count("qt6-wayland")) << fields.Out;

    TempTree unpacked;
    const TOutcome extracted = RunCommand({"dpkg-deb", "--extract", deb, unpacked.path()});
    ASSERT_EQ(extracted.Status, 0) << extracted.Err;
    EXPECT_EQ(FilesBelow(unpacked.path()), PackagedFiles());
    // Stripped as Debian strips: no symbol table, no sections nothing reads,
    // but the build ID that finds the debug symbols.
    for (const char* program : {"usr/bin/Vellum", "usr/bin/vellum-check"}) {
        SCOPED_TRACE(program);
        const TOutcome sections = Readelf("-S", unpacked.path(program));
        ASSERT_EQ(sections.Status, 0) << sections.Err;
        for (const char* section : {" .symtab ", " .comment ", " .note ", " .debug_info "})
            EXPECT_EQ(sections.Out.find(section), std::string::npos) << section;
        EXPECT_NE(BuildId(unpacked.path(program)), "");
        // Linked with every relocation bound at start and made read-only.
        const TOutcome dynamic = Readelf("-dl", unpacked.path(program));
        EXPECT_NE(dynamic.Out.find("GNU_RELRO"), std::string::npos);
        EXPECT_NE(dynamic.Out.find("BIND_NOW"), std::string::npos) << dynamic.Out;
    }
    // The packaged programs run: the checker from where the package puts it
    // checks a copy, and the window, with no display at all, says so.
    TempTree trees;
    trees.file("source/a", "same");
    trees.file("copy/a", "same");
    const TOutcome check = RunCommand({unpacked.path("usr/bin/vellum-check"), "--contents", "-q",
                                       trees.path("source"), trees.path("copy")});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
    const TOutcome version = RunCommand({unpacked.path("usr/bin/vellum-check"), "--version"});
    EXPECT_EQ(version.Out, "vellum-check (Vellum) " VELLUM_VERSION "\n");
    const TOutcome window =
        RunCommand({unpacked.path("usr/bin/Vellum")},
                   {"-DISPLAY", "-WAYLAND_DISPLAY", "-QT_QPA_PLATFORM", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(window.Status, 1) << window.Out << window.Err;
    EXPECT_NE(window.Err, "");
}

TEST_F(InstallTest, EveryFileOfThePackagesCarriesTheChangelogsDate) {
    // A build of the same source package gives the same bytes: the times in
    // the packages are the newest changelog entry's (SOURCE_DATE_EPOCH), not
    // the time of the build. scripts/package.sh builds twice and compares.
    const std::string deb = BuiltPackage();
    SKIP_WITHOUT(deb);
    TempTree unpacked;
    ASSERT_EQ(RunCommand({"dpkg-deb", "--extract", deb, unpacked.path("vellum")}).Status, 0);
    const TOutcome changelog = RunCommand(
        {"sh", "-c", "zcat \"$0\" >\"$1\" && dpkg-parsechangelog -l \"$1\" -S Timestamp",
         unpacked.path("vellum/usr/share/doc/vellum/changelog.gz"), unpacked.path("changelog")});
    ASSERT_EQ(changelog.Status, 0) << changelog.Err;
    const time_t date = std::stoll(changelog.Out);
    const std::string dbgsym = BuiltPackage("vellum-dbgsym");
    ASSERT_NE(dbgsym, "") << "vellum-dbgsym was not built";
    ASSERT_EQ(RunCommand({"dpkg-deb", "--extract", dbgsym, unpacked.path("dbgsym")}).Status, 0);
    for (const char* package : {"vellum", "dbgsym"}) {
        SCOPED_TRACE(package);
        std::vector<std::string> others;
        for (const auto& entry : fs::recursive_directory_iterator(unpacked.path(package))) {
            struct stat st {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
            if (st.st_mtime != date) others.push_back(entry.path().string());
        }
        EXPECT_EQ(others, std::vector<std::string>{}) << "not dated " << date;
    }
}

TEST_F(InstallTest, DebugSymbolsPackageHoldsTheProgramsDebugInformation) {
    const std::string deb = BuiltPackage();
    SKIP_WITHOUT(deb);
    const std::string dbgsym = BuiltPackage("vellum-dbgsym");
    ASSERT_NE(dbgsym, "") << "dh_strip made no vellum-dbgsym beside " << deb;
    const TOutcome fields =
        RunCommand({"dpkg-deb", "--field", dbgsym, "Package", "Depends", "Section"});
    EXPECT_NE(fields.Out.find("Package: vellum-dbgsym\n"), std::string::npos) << fields.Out;
    EXPECT_NE(fields.Out.find("Depends: vellum (= " VELLUM_VERSION ")\n"), std::string::npos)
        << fields.Out;
    EXPECT_NE(fields.Out.find("Section: debug\n"), std::string::npos) << fields.Out;

    TempTree unpacked;
    ASSERT_EQ(RunCommand({"dpkg-deb", "--extract", deb, unpacked.path("vellum")}).Status, 0);
    ASSERT_EQ(RunCommand({"dpkg-deb", "--extract", dbgsym, unpacked.path("dbgsym")}).Status, 0);
    // Where gdb and debuginfod look for a program's symbols: below the
    // program's build ID; the file carries the symbols and the source lines.
    for (const char* program : {"usr/bin/Vellum", "usr/bin/vellum-check"}) {
        SCOPED_TRACE(program);
        const std::string id = BuildId(unpacked.path("vellum/" + std::string(program)));
        ASSERT_GT(id.size(), 2u);
        const std::string debug = unpacked.path("dbgsym/usr/lib/debug/.build-id/" +
                                                id.substr(0, 2) + "/" + id.substr(2) + ".debug");
        ASSERT_TRUE(fs::is_regular_file(debug)) << debug;
        EXPECT_EQ(BuildId(debug), id);
        const TOutcome sections = Readelf("-S", debug);
        for (const char* section : {" .symtab ", " .debug_info ", " .debug_line "})
            EXPECT_NE(sections.Out.find(section), std::string::npos) << section;
        // The functions are named, the project's own among them.
        const TOutcome symbols = Readelf("-s", debug);
        EXPECT_NE(symbols.Out.find(" main\n"), std::string::npos);
    }
}

TEST_F(InstallTest, LintianFindsNoErrorAndNoWarning) {
    const std::string deb = BuiltPackage();
    SKIP_WITHOUT(deb);
    const std::string dsc = SourcePackage();
    const std::string dbgsym = BuiltPackage("vellum-dbgsym");
    ASSERT_NE(dsc, "") << "no source package beside " << deb;
    ASSERT_NE(dbgsym, "") << "no vellum-dbgsym beside " << deb;
    // Installed by scripts/setup.sh, which scripts/test.sh runs first.
    // Every level shown, pedantic ones too; only errors and warnings fail.
    const TOutcome lintian = RunCommand({"lintian", "--no-cfg", "--display-info", "--pedantic",
                                         "--info", "--fail-on", "error,warning", dsc, deb, dbgsym},
                                        {"LC_ALL=C.UTF-8", "-LINTIAN_PROFILE"});
    ASSERT_NE(lintian.Status, 127) << "lintian is not installed: scripts/setup.sh installs it";
    std::vector<std::string> findings;
    std::istringstream lines(lintian.Out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) findings.push_back(line);
    EXPECT_EQ(findings, std::vector<std::string>{}) << lintian.Out << lintian.Err;
    EXPECT_EQ(lintian.Status, 0) << lintian.Out << lintian.Err;
    // What it still says, for whoever reads the test log.
    std::cout << lintian.Out;
}

// The installed package that is or provides name (debhelper-compat is
// debhelper's); name itself when none is.
std::string InstalledPackageFor(const std::string& name,
                                const std::map<std::string, std::set<std::string>>& provided) {
    for (const auto& [package, provides] : provided)
        if (package == name) return package;
    for (const auto& [package, provides] : provided)
        if (provides.count(name)) return package;
    return name;
}

TEST_F(InstallTest, BuildDependsAreThePackagesSetupInstallsForTheBuild) {
    // Both from the source package: its Build-Depends (debian/control's) and
    // the list scripts/setup.sh installs, so that neither can gain a
    // package the other lacks.
    const std::string dsc = SourcePackage();
    SKIP_WITHOUT(dsc);
    TempTree work;
    const TOutcome setup =
        RunCommand({"sh", "-c",
                    "tar -xOf \"$0\" --wildcards '*/scripts/setup.sh' >\"$1\" && bash \"$1\" "
                    "--build-depends",
                    PackagesFolder() + "vellum_" VELLUM_VERSION ".tar.xz", work.path("setup.sh")});
    ASSERT_EQ(setup.Status, 0) << setup.Err;
    std::set<std::string> installed;
    std::istringstream names(setup.Out);
    for (std::string name; std::getline(names, name);) installed.insert(name);
    ASSERT_TRUE(installed.count("cmake")) << setup.Out;

    // What every Debian build has without naming it: build-essential, what
    // it depends on, and the essential packages.
    const TOutcome essential =
        RunCommand({"dpkg-query", "-W", "-f", "${Package}\\t${Essential}\\t${Provides}\\n"});
    ASSERT_EQ(essential.Status, 0) << essential.Err;
    std::map<std::string, std::set<std::string>> provided;
    std::set<std::string> implied = {"build-essential"};
    std::istringstream rows(essential.Out);
    for (std::string row; std::getline(rows, row);) {
        std::istringstream cells(row);
        std::string package, isEssential, provides;
        std::getline(cells, package, '\t');
        std::getline(cells, isEssential, '\t');
        std::getline(cells, provides);
        if (isEssential == "yes") implied.insert(package);
        provided[package] = DependedPackages("Provides: " + provides, "Provides");
    }
    const TOutcome buildEssential =
        RunCommand({"dpkg-query", "-W", "-f", "Depends: ${Depends}\\n", "build-essential"});
    ASSERT_EQ(buildEssential.Status, 0) << "build-essential is not installed";
    for (const std::string& package : DependedPackages(buildEssential.Out, "Depends"))
        implied.insert(package);
    for (const std::string& package : implied) installed.erase(package);

    std::set<std::string> declared;
    for (const std::string& name : DependedPackages(ReadAll(dsc), "Build-Depends"))
        declared.insert(InstalledPackageFor(name, provided));
    std::vector<std::string> onlyDeclared, onlyInstalled;
    std::set_difference(declared.begin(), declared.end(), installed.begin(), installed.end(),
                        std::back_inserter(onlyDeclared));
    std::set_difference(installed.begin(), installed.end(), declared.begin(), declared.end(),
                        std::back_inserter(onlyInstalled));
    EXPECT_EQ(onlyDeclared, std::vector<std::string>{})
        << "in debian/control's Build-Depends, not installed by scripts/setup.sh";
    EXPECT_EQ(onlyInstalled, std::vector<std::string>{})
        << "installed by scripts/setup.sh for the build, not in debian/control's Build-Depends "
           "(with <!nocheck> when only the tests need it)";
}
