// Vellum installed as a desktop program: the layout cmake --install makes,
// the files the desktop reads, the manual pages, the completion, where the
// installed window keeps its settings, and the Debian package.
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

// The package names of a control file's field (Depends, Recommends), versions
// and alternatives' separators left out.
std::set<std::string> DependedPackages(const std::string& control, const std::string& field) {
    std::set<std::string> names;
    std::istringstream fields(control);
    std::string value;
    for (std::string line; std::getline(fields, line);)
        if (line.rfind(field + ": ", 0) == 0) value = line.substr(field.size() + 2);
    std::istringstream list(value);
    for (std::string item; std::getline(list, item, ',');) {
        const size_t begin = item.find_first_not_of(' ');
        if (begin != std::string::npos)
            names.insert(item.substr(begin, item.find_first_of(" (", begin) - begin));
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
        "usr/share/doc/vellum/copyright",
        "usr/share/doc/vellum/changelog.gz",
        "usr/share/lintian/overrides/vellum",
    };
    for (int size : IconSizes)
        files.insert("usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                     std::to_string(size) + "/apps/" + AppId + ".png");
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
    EXPECT_EQ(keys["Exec"], "Vellum");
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

// The package scripts/package.sh made in this tree; empty when there is none.
std::string BuiltPackage() {
    const std::string arch = RunCommand({"dpkg", "--print-architecture"}).Out;
    const std::string deb = BuildTop + "/packages/vellum_" VELLUM_VERSION "_" +
                            arch.substr(0, arch.find('\n')) + ".deb";
    return ::access(deb.c_str(), R_OK) == 0 ? deb : std::string();
}

#define SKIP_WITHOUT_PACKAGE(deb)                                                              \
    if ((deb).empty())                                                                         \
    GTEST_SKIP() << "the package is not built; scripts/package.sh builds it (scripts/test.sh " \
                    "does)"

TEST_F(InstallTest, DebianPackageCarriesTheInstallAndItsDependencies) {
    const std::string deb = BuiltPackage();
    SKIP_WITHOUT_PACKAGE(deb);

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
    EXPECT_EQ(FilesBelow(unpacked.path()), ExpectedFiles());
    // Stripped as Debian strips: no symbol table, no sections nothing reads.
    for (const char* program : {"usr/bin/Vellum", "usr/bin/vellum-check"}) {
        SCOPED_TRACE(program);
        const TOutcome sections = RunCommand({"readelf", "-SW", unpacked.path(program)});
        ASSERT_EQ(sections.Status, 0) << sections.Err;
        for (const char* section : {" .symtab ", " .comment ", " .note "})
            EXPECT_EQ(sections.Out.find(section), std::string::npos) << section;
        // Linked with every relocation bound at start and made read-only.
        const TOutcome dynamic = RunCommand({"readelf", "-dlW", unpacked.path(program)});
        EXPECT_NE(dynamic.Out.find("GNU_RELRO"), std::string::npos);
        EXPECT_NE(dynamic.Out.find("BIND_NOW"), std::string::npos) << dynamic.Out;
    }
}

TEST_F(InstallTest, LintianFindsNoErrorAndNoWarning) {
    const std::string deb = BuiltPackage();
    SKIP_WITHOUT_PACKAGE(deb);
    // Installed by scripts/setup.sh, which scripts/test.sh runs first.
    // Every level shown, pedantic ones too; only errors and warnings fail.
    const TOutcome lintian = RunCommand({"lintian", "--no-cfg", "--display-info", "--pedantic",
                                         "--info", "--fail-on", "error,warning", deb},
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
